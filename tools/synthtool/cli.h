// Command-line plumbing shared by the synthtool commands: the two kinds of
// failure with their exit statuses, the CLI11 set-up of a command and number
// arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "command_line.h"

namespace synthtool {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // bad input or failed output
inline constexpr int kExitUsage = 2;    // the command line itself is wrong

// The command line is wrong: an unknown option, a missing or malformed
// argument. Reported as one line; exit status 2.
using UsageError = synth::cmdline::UsageError;

// An input cannot be used or an output cannot be written. The message names
// the file and, where there is one, the position. Exit status 1.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command's parser: `command` is its name ("render"), `usage` the text
// after "synthtool COMMAND " on each usage line ("[OPTIONS] SONG"; lines
// separated by '\n'), `about` what the command does. Options are added to the
// returned app; parse it with parseCommand (command_line.h).
class CommandLine {
 public:
  CommandLine(const std::string& command, const std::string& usage, const std::string& about);
  CLI::App& app() { return app_; }
  // Parses argv (argv[0] is the command name); false when --help was given
  // and printed. Throws UsageError.
  bool parse(int argc, char** argv) { return synth::cmdline::parseCommand(app_, argc, argv); }

 private:
  CLI::App app_;
};

// The command's one positional argument, called `what` in the message when
// it is missing (empty `value`). Throws UsageError.
std::string requirePositional(const std::string& value, const std::string& what);
// The same, where --embedded may stand in for it (no value then);
// `embeddedDoes` says what --embedded does, e.g. "renders".
std::optional<std::string> positionalOrEmbedded(const std::string& value, bool embedded,
                                                const std::string& what,
                                                const std::string& embeddedDoes);

// Number arguments; the whole text must be the number. Throw UsageError
// naming the option.
int64_t parsePositiveInteger(const std::string& option, const std::string& text);
double parsePositiveSeconds(const std::string& option, const std::string& text);

}  // namespace synthtool
