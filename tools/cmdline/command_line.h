// Command lines of the tools on CLI11: help text in the tools' layout
// (usage first, then what the command does, then its arguments and
// options), the last of a repeated option wins, and one kind of error for
// everything wrong with a command line, worded for the user.
#pragma once

#include <CLI/CLI.hpp>
#include <stdexcept>
#include <string>

namespace synth::cmdline {

// The command line is wrong: an unknown option, a missing or malformed
// argument. Reported as one line; exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Prepares `app` for a command: `usage` is the usage line or lines printed
// first by --help ("Usage: synthtool render [OPTIONS] SONG\n"), `about` the
// paragraph that follows. Call it before adding options; -h/--help is added.
void setUpCommand(CLI::App& app, const std::string& usage, const std::string& about);

// Parses argv (argv[0] is the command name). Returns false when --help was
// given: the help has been printed to stdout and the command should end with
// status 0. Throws UsageError for a wrong command line.
bool parseCommand(CLI::App& app, int argc, char** argv);

}  // namespace synth::cmdline
