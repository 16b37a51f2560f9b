/*
 * Builds the CLI11 parser each synthtool command starts from, with its usage lines, and turns the
 * positional and number arguments into values, throwing UsageError with a one-line message for
 * anything missing or malformed.
 */
#include "cli.h"

#include <charconv>
#include <cmath>

namespace synthtool {

// Each '\n'-separated part of `usage` becomes one line prefixed with "synthtool COMMAND "; the
// first line is headed "Usage: " and later ones are indented by seven spaces to line up. Because
// the loop runs while start <= size, an empty usage or a trailing '\n' still yields a line.
// Example: usage "A\nB" for render gives "Usage: synthtool render A" and "       synthtool render
// B".
CommandLine::CommandLine(const std::string& command, const std::string& usage,
                         const std::string& about)
    : app_(about, "synthtool " + command) {
  std::string lines;
  size_t start = 0;
  while (start <= usage.size()) {
    const size_t end = std::min(usage.find('\n', start), usage.size());
    lines += (lines.empty() ? "Usage: " : "       ") + std::string("synthtool ") + command + " " +
             usage.substr(start, end - start) + "\n";
    start = end + 1;
  }
  synth::cmdline::setUpCommand(app_, lines, about);
}

std::string requirePositional(const std::string& value, const std::string& what) {
  if (value.empty()) throw UsageError("no " + what + " given");
  return value;
}

// Without --embedded this is requirePositional. With --embedded, a given positional is a usage
// error and the result is nullopt, meaning the built-in song is used.
std::optional<std::string> positionalOrEmbedded(const std::string& value, bool embedded,
                                                const std::string& what,
                                                const std::string& embeddedDoes) {
  if (!embedded) return requirePositional(value, what);
  if (!value.empty()) {
    throw UsageError("--embedded " + embeddedDoes + " the built-in song; drop '" + value + "'");
  }
  return std::nullopt;
}

// from_chars must consume the whole text. So "", "12x", "0", "-3" and "+5" are all rejected,
// because from_chars takes no leading '+'. A number too large for int64_t fails with
// result_out_of_range.
int64_t parsePositiveInteger(const std::string& option, const std::string& text) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end || v <= 0) {
    throw UsageError("--" + option + " needs a positive whole number, not '" + text + "'");
  }
  return v;
}

// from_chars accepts "1e3" (1000 s) and also "inf" and "nan", which the isfinite test then
// rejects.
double parsePositiveSeconds(const std::string& option, const std::string& text) {
  double v = 0.0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end || !std::isfinite(v) || v <= 0.0) {
    throw UsageError("--" + option + " needs a positive number of seconds, not '" + text + "'");
  }
  return v;
}

}  // namespace synthtool
