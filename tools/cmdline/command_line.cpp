/*
 * Fits CLI11 to the tools' help layout and error wording. setUpCommand gives an app a
 * HelpFormatter that holds the usage text, the help flag, leave to collect extra arguments, and a
 * last-one-wins policy for repeated options. Call it before adding options, since option_defaults
 * shapes options added afterwards. parseCommand then runs the parse, prints help when it is asked
 * for, and turns each CLI11 parse error and each leftover argument into a UsageError. The
 * formatter builds help as usage, description, arguments, option groups and footer, with the
 * descriptions of a group starting in one column.
 */
#include "command_line.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

namespace synth::cmdline {

namespace {

// Help in the tools' layout:
//   Usage: ...
//
//   What the command does.
//
//   Arguments:
//     SONG                 ...
//   Options:
//     -o, --output OUT     ...
//         --float          ...
class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(std::string usage) : usage_(std::move(usage)) {
    // CLI11 titles the positional group "Positionals"; this renames that heading.
    label("Positionals", "Arguments");
  }

  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    // An empty usage falls back to the usage line CLI11 generates from the app's name.
    std::string out = usage_.empty() ? make_usage(app, std::move(name)) : usage_;
    if (!app->get_description().empty()) out += "\n" + app->get_description() + "\n";
    const std::string positionals = make_positionals(app);
    const std::string groups = make_groups(app, mode);
    // Each part gets a leading blank line only when it has text, so an app without positionals
    // shows no empty Arguments block.
    if (!positionals.empty()) out += "\n" + positionals;
    if (!groups.empty()) out += "\n" + groups;
    if (!app->get_footer().empty()) out += "\n" + app->get_footer() + "\n";
    return out;
  }

  // One line per option; the descriptions start in one column for the
  // group, continuation lines of a description under its first.
  std::string make_group(std::string group, bool isPositional,
                         std::vector<const CLI::Option*> opts) const override {
    std::vector<std::string> heads;
    size_t width = 0;
    for (const CLI::Option* opt : opts) {
      heads.push_back(make_option_name(opt, isPositional) +
                      (isPositional ? "" : make_option_opts(opt)));
      // The widest head sets the column: with "-o, --output OUT" (16) and "    --float" (11), the
      // padding is 2 and 7, so both descriptions start at column 20.
      width = std::max(width, heads.back().size());
    }
    std::string out = group + ":\n";
    for (size_t i = 0; i < opts.size(); ++i) {
      std::string line = "  " + heads[i] + std::string(width - heads[i].size() + 2, ' ');
      // Continuation lines of a description are padded by the full width of the head, so they sit
      // under its first line.
      const std::string indent(line.size(), ' ');
      std::istringstream desc(make_option_desc(opts[i]));
      std::string part;
      bool first = true;
      while (std::getline(desc, part)) {
        out += (first ? line : indent) + part + "\n";
        first = false;
      }
      // getline yields nothing for an empty description, so the head line is written on its own
      // here.
      if (first) out += line + "\n";
    }
    return out;
  }

  // "-o, --output"; a long-only option is indented to line up with them.
  std::string make_option_name(const CLI::Option* opt, bool isPositional) const override {
    if (isPositional) {
      // A positional shows its option_text (such as "IN.yaml") when one is set, otherwise its
      // name.
      return opt->get_option_text().empty() ? opt->get_name(true, false) : opt->get_option_text();
    }
    std::string name;
    for (const std::string& s : opt->get_snames()) name += "-" + s + ", ";
    // With no short name, four spaces stand for the width of "-o, " so that long names line up.
    if (name.empty()) name = "    ";
    bool first = true;
    for (const std::string& l : opt->get_lnames()) {
      name += (first ? "--" : ", --") + l;
      first = false;
    }
    return name;
  }

  std::string make_option_opts(const CLI::Option* opt) const override {
    if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
    // option_text takes the place of the type name; a flag (type size 0) shows nothing after its
    // name.
    if (opt->get_type_size() == 0) return "";
    return " " + opt->get_type_name();
  }

 private:
  std::string usage_;
};

// "--blocks: 1 required TEXT missing" names the option before the colon.
std::string missingValueOption(const std::string& message) {
  // Both markers must be present; otherwise the caller keeps CLI11's own message. Example:
  // "--blocks: 1 required TEXT missing" gives "--blocks".
  if (message.find(" required ") == std::string::npos ||
      message.find(" missing") == std::string::npos) {
    return "";
  }
  const size_t colon = message.find(':');
  return colon == std::string::npos ? "" : message.substr(0, colon);
}

}  // namespace

void setUpCommand(CLI::App& app, const std::string& usage, const std::string& about) {
  app.description(about);
  app.formatter(std::make_shared<HelpFormatter>(usage));
  app.set_help_flag("-h,--help", "show this help and exit");
  app.allow_extras();  // reported by parseCommand, in its own words
  // With TakeLast, "-o a -o b" keeps "b" instead of failing.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

bool parseCommand(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // app.help() goes through the HelpFormatter; false tells the caller to end with status 0.
    const std::string help = app.help();
    std::fwrite(help.data(), 1, help.size(), stdout);
    return false;
  } catch (const CLI::ArgumentMismatch& e) {
    // CallForHelp and ArgumentMismatch are ParseErrors too, so they must be caught before the
    // general handler below.
    const std::string option = missingValueOption(e.what());
    if (!option.empty()) throw UsageError("option '" + option + "' needs a value");
    throw UsageError(e.what());
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what());
  }
  bool optionsEnded = false;  // by "--": what follows is an argument
  // The first leftover decides the error.
  for (const std::string& extra : app.remaining()) {
    if (!optionsEnded && extra == "--") {
      optionsEnded = true;
      continue;
    }
    // "--foo=1" is reported as unknown option '--foo'. A lone "-", or anything after "--", is
    // reported as an unexpected argument.
    if (!optionsEnded && extra.size() > 1 && extra[0] == '-') {
      throw UsageError("unknown option '" + extra.substr(0, extra.find('=')) + "'");
    }
    throw UsageError("unexpected argument '" + extra + "'");
  }
  return true;
}

}  // namespace synth::cmdline
