// Command-line plumbing shared by the synthtool commands: the two kinds of
// failure with their exit statuses, option parsing on top of getopt_long and
// number arguments.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace synthtool {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // bad input or failed output
inline constexpr int kExitUsage = 2;    // the command line itself is wrong

// The command line is wrong: an unknown option, a missing or malformed
// argument. Reported as one line; exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An input cannot be used or an output cannot be written. The message names
// the file and, where there is one, the position. Exit status 1.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One option of a command. `value` names the argument in the help text and
// is empty for flags.
struct OptionSpec {
  const char* longName;
  char shortName;  // 0 when there is none
  const char* value;
  const char* help;
};

// What the command line gave: options by long name, in order, and the
// positional arguments.
struct ParsedArgs {
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> positional;

  bool has(const std::string& name) const;
  // The value of the last occurrence, or `fallback` when absent.
  std::string value(const std::string& name, const std::string& fallback = "") const;

  // The command's one positional argument, called `what` in the message when
  // it is missing. Throws UsageError.
  std::string onePositional(const std::string& what) const;
  // The same, where --embedded may stand in for it (no value then);
  // `embeddedDoes` says what --embedded does, e.g. "renders".
  std::optional<std::string> positionalOrEmbedded(const std::string& what,
                                                  const std::string& embeddedDoes) const;
};

// Parses argv (argv[0] is the command name) against `specs`; "--help"/"-h"
// is always accepted. Throws UsageError naming the offending argument.
ParsedArgs parseArgs(int argc, char** argv, const std::vector<OptionSpec>& specs);

// Help text lines for the options, aligned.
std::string formatOptions(const std::vector<OptionSpec>& specs);

// Number arguments; the whole text must be the number. Throw UsageError
// naming the option.
int64_t parsePositiveInteger(const std::string& option, const std::string& text);
double parsePositiveSeconds(const std::string& option, const std::string& text);

}  // namespace synthtool
