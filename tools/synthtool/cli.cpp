#include "cli.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace synthtool {

bool ParsedArgs::has(const std::string& name) const {
  for (const auto& [n, v] : options) {
    if (n == name) return true;
  }
  return false;
}

std::string ParsedArgs::value(const std::string& name, const std::string& fallback) const {
  std::string result = fallback;
  for (const auto& [n, v] : options) {
    if (n == name) result = v;
  }
  return result;
}

std::string ParsedArgs::onePositional(const std::string& what) const {
  if (positional.empty()) throw UsageError("no " + what + " given");
  if (positional.size() > 1) throw UsageError("unexpected argument '" + positional[1] + "'");
  return positional[0];
}

std::optional<std::string> ParsedArgs::positionalOrEmbedded(const std::string& what,
                                                            const std::string& embeddedDoes) const {
  if (!has("embedded")) return onePositional(what);
  if (!positional.empty()) {
    throw UsageError("--embedded " + embeddedDoes + " the built-in song; drop '" + positional[0] +
                     "'");
  }
  return std::nullopt;
}

ParsedArgs parseArgs(int argc, char** argv, const std::vector<OptionSpec>& specs) {
  std::vector<OptionSpec> all = specs;
  all.push_back({"help", 'h', nullptr, "show this help and exit"});

  // Long-only options get values above the char range.
  constexpr int kLongOnly = 256;
  std::string shortOpts = ":";  // report a missing value as ':'
  std::vector<option> longOpts;
  for (size_t i = 0; i < all.size(); ++i) {
    const OptionSpec& s = all[i];
    const int val = s.shortName != 0 ? s.shortName : kLongOnly + static_cast<int>(i);
    longOpts.push_back(
        {s.longName, s.value != nullptr ? required_argument : no_argument, nullptr, val});
    if (s.shortName != 0) {
      shortOpts += s.shortName;
      if (s.value != nullptr) shortOpts += ':';
    }
  }
  longOpts.push_back({nullptr, 0, nullptr, 0});

  auto specOf = [&](int val) -> const OptionSpec* {
    for (size_t i = 0; i < all.size(); ++i) {
      const int v = all[i].shortName != 0 ? all[i].shortName : kLongOnly + static_cast<int>(i);
      if (v == val) return &all[i];
    }
    return nullptr;
  };

  ParsedArgs parsed;
  opterr = 0;
  optind = 0;  // a full reinitialisation of GNU getopt
  for (;;) {
    const int c = getopt_long(argc, argv, shortOpts.c_str(), longOpts.data(), nullptr);
    if (c == -1) break;
    const std::string arg = argv[optind - 1] != nullptr ? argv[optind - 1] : "";
    if (c == '?') {
      if (optopt != 0 && arg.rfind("--", 0) != 0) {
        throw UsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
      }
      throw UsageError("unknown option '" + arg + "'");
    }
    if (c == ':') {
      const OptionSpec* s = optopt != 0 ? specOf(optopt) : nullptr;
      const std::string name = s != nullptr ? std::string("--") + s->longName : arg;
      throw UsageError("option '" + name + "' needs a value");
    }
    const OptionSpec* s = specOf(c);
    parsed.options.emplace_back(s->longName, optarg != nullptr ? optarg : "");
  }
  for (int i = optind; i < argc; ++i) parsed.positional.emplace_back(argv[i]);
  return parsed;
}

std::string formatOptions(const std::vector<OptionSpec>& specs) {
  std::vector<OptionSpec> all = specs;
  all.push_back({"help", 'h', nullptr, "show this help and exit"});
  std::vector<std::string> heads;
  size_t width = 0;
  for (const OptionSpec& s : all) {
    std::string head = s.shortName != 0 ? std::string("-") + s.shortName + ", " : "    ";
    head += std::string("--") + s.longName;
    if (s.value != nullptr) head += std::string(" ") + s.value;
    width = std::max(width, head.size());
    heads.push_back(head);
  }
  std::string out;
  for (size_t i = 0; i < all.size(); ++i) {
    out += "  " + heads[i] + std::string(width - heads[i].size() + 2, ' ') + all[i].help + "\n";
  }
  return out;
}

int64_t parsePositiveInteger(const std::string& option, const std::string& text) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end || v <= 0) {
    throw UsageError("--" + option + " needs a positive whole number, not '" + text + "'");
  }
  return v;
}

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
