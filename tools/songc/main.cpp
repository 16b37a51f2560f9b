// songc: the song compiler.
//   songc compile IN.yaml -o OUT.bin [--werror]   source -> song stream
//   songc decompile IN.bin -o OUT.yaml            song stream -> source
//   songc reference                               parameter reference (Markdown)
// "-o -" writes to standard output. Exit status 0 on success, 1 when the
// input has errors (or warnings, with --werror) or the output cannot be
// written, 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "engine/song/load_error.h"
#include "tools/songsource/song_source.h"

namespace {

constexpr int kExitUsage = 2;

struct Command {
  const char* name;
  const char* usage;  // after "songc NAME "
  const char* about;
};

constexpr Command kCommands[] = {
    {"compile", "IN.yaml -o OUT.bin [--werror]",
     "Compile song source (YAML) to a song stream. Diagnostics go to stderr as\n"
     "FILE:LINE:COLUMN: error|warning: message."},
    {"decompile", "IN.bin -o OUT.yaml", "Turn a song stream into song source (YAML)."},
    {"reference", "", "Print the parameter reference of every node type (Markdown)."},
};

void printHelp() {
  std::printf("Usage: songc COMMAND [OPTIONS] [ARGS]\n\nThe song compiler.\n\nCommands:\n");
  for (const Command& c : kCommands) {
    std::printf("  songc %s %s\n", c.name, c.usage);
  }
  std::printf(
      "\n"
      "Options:\n"
      "  -h, --help  show this help and exit\n"
      "\n"
      "Run 'songc COMMAND --help' for the options of a command. OUT may be - for\n"
      "standard output. Exit status: 0 on success, 1 when the input has errors (or\n"
      "warnings, with --werror) or the output cannot be written, 2 for a wrong\n"
      "command line.\n");
}

bool readFile(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes through a temporary file so that a failed run leaves no partial output.
bool writeFile(const std::string& path, const void* data, size_t size) {
  if (path == "-") {
    std::cout.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(std::cout);
  }
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace synth::songsource;
  if (argc < 2) {
    std::fprintf(stderr, "songc: no command given (see 'songc --help')\n");
    return kExitUsage;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    printHelp();
    return 0;
  }
  const Command* spec = nullptr;
  for (const Command& c : kCommands) {
    if (command == c.name) spec = &c;
  }
  if (spec == nullptr) {
    std::fprintf(stderr, "songc: unknown %s '%s' (see 'songc --help')\n",
                 command.rfind("-", 0) == 0 ? "option" : "command", command.c_str());
    return kExitUsage;
  }

  std::string in, out;
  bool werror = false;
  CLI::App app(spec->about, "songc " + command);
  synth::cmdline::setUpCommand(app, "Usage: songc " + command + " " + spec->usage + "\n",
                               spec->about);
  if (command != "reference") {
    const bool source = command == "compile";
    app.add_option("IN", in, source ? "the song source (YAML)" : "the song stream")
        ->option_text(source ? "IN.yaml" : "IN.bin");
    app.add_option("-o,--output", out,
                   source ? "write the stream to OUT; - for stdout"
                          : "write the source to OUT; - for stdout")
        ->option_text("OUT");
  }
  if (command == "compile") {
    app.add_flag("--werror", werror, "treat warnings as errors: write nothing, exit 1");
  }
  try {
    if (!synth::cmdline::parseCommand(app, argc - 1, argv + 1)) return 0;
    if (command != "reference") {
      if (in.empty()) throw synth::cmdline::UsageError("no input file given");
      if (out.empty()) throw synth::cmdline::UsageError("no output named (-o OUT)");
    }
  } catch (const synth::cmdline::UsageError& e) {
    std::fprintf(stderr, "songc %s: %s (see 'songc %s --help')\n", command.c_str(), e.what(),
                 command.c_str());
    return kExitUsage;
  }

  if (command == "reference") {
    std::cout << parameterReference();
    return 0;
  }

  std::string data;
  if (!readFile(in, data)) {
    std::cerr << in << ": error: cannot read the file\n";
    return 1;
  }

  if (command == "compile") {
    try {
      const CompileResult result = compileSong(data, in, CompileOptions{werror});
      for (const Diagnostic& w : result.warnings) std::cerr << w.text() << "\n";
      if (!writeFile(out, result.stream.data(), result.stream.size())) {
        std::cerr << out << ": error: cannot write the file\n";
        return 1;
      }
    } catch (const SourceError& e) {
      for (const Diagnostic& d : e.diagnostics()) std::cerr << d.text() << "\n";
      return 1;
    }
    return 0;
  }

  try {
    const std::vector<uint8_t> stream(data.begin(), data.end());
    const std::string text = decompileSong(stream);
    if (!writeFile(out, text.data(), text.size())) {
      std::cerr << out << ": error: cannot write the file\n";
      return 1;
    }
  } catch (const synth::LoadError& e) {
    std::cerr << in << ": error: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << in << ": error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
