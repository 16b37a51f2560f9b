// songc: the song compiler.
//   songc compile IN.yaml -o OUT.bin [--werror]   source -> song stream
//   songc decompile IN.bin -o OUT.yaml            song stream -> source
//   songc reference                               parameter reference (Markdown)
// "-o -" writes to standard output; a file is replaced only by a complete
// one. Exit status 0 on success, 1 when the input has errors (or warnings,
// with --werror) or the output cannot be written, 2 for a wrong command line.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "engine/core/load_error.h"
#include "engine/io/input_file.h"
#include "engine/io/output_file.h"
#include "tools/songsource/song_source.h"

namespace {

// Status for a wrong command line; input errors and unwritable output return 1.
constexpr int kExitUsage = 2;

struct Command {
  const char* name;
  const char* usage;  // after "songc NAME "
  const char* about;
};

// Each entry gives a command's name, the tail of its usage line and its description. printHelp,
// the name lookup and setUpCommand all read this table.
constexpr Command kCommands[] = {
    {"compile", "IN.yaml -o OUT.bin [--werror]",
     "Compile song source (YAML) to a song stream. Diagnostics go to stderr as\n"
     "FILE:LINE:COLUMN: error|warning: message."},
    {"decompile", "IN.bin -o OUT.yaml", "Turn a song stream into song source (YAML)."},
    {"reference", "", "Print the parameter reference of every node type (Markdown)."},
};

// Top-level help, printed only when the first argument asks for help.
void printHelp() {
  std::printf("Usage: songc COMMAND [OPTIONS] [ARGS]\n\nThe song compiler.\n\nCommands:\n");
  for (const Command& c : kCommands) {
    std::printf("  songc %s %s\n", c.name, c.usage);
  }
  std::printf(
      "\n"
      "Options:\n"
      "  -h, --help     show this help and exit\n"
      "  -V, --version  show the version and exit\n"
      "\n"
      "Run 'songc COMMAND --help' for the options of a command. OUT may be - for\n"
      "standard output. Exit status: 0 on success, 1 when the input has errors (or\n"
      "warnings, with --werror) or the output cannot be written, 2 for a wrong\n"
      "command line.\n");
}

// Reads the input; a file of another kind than `expected` is named.
bool readInput(const std::string& path, synth::songsource::FileKind expected, std::string& data) {
  using synth::songsource::FileKind;
  std::vector<uint8_t> bytes;
  try {
    bytes = synth::io::readInputFile(path);
  } catch (const synth::io::FileError& e) {
    std::cerr << "songc: " << e.what() << "\n";
    return false;
  }
  // An empty file skips the kind check and is passed on as empty data.
  const FileKind kind = synth::songsource::fileKindOf(bytes);
  if (!bytes.empty() && kind != expected) {
    std::cerr << "songc: " << path << " is " << synth::songsource::fileKindName(kind);
    // When the file is the other song format, the message names the command that handles it.
    if (kind == FileKind::kStream) {
      std::cerr << "; use decompile\n";
    } else if (kind == FileKind::kSource) {
      std::cerr << "; use compile\n";
    } else {
      std::cerr << ", not a song\n";
    }
    return false;
  }
  data.assign(bytes.begin(), bytes.end());
  return true;
}

// Writes the whole output, or leaves the target as it was.
bool writeOutput(const std::string& path, const void* data, size_t size) {
  // Failures of writeWholeFile are reported with the program prefix and become false.
  try {
    synth::io::writeWholeFile(path, data, size);
    return true;
  } catch (const synth::io::FileError& e) {
    std::cerr << "songc: " << e.what() << "\n";
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace synth::songsource;
  // Installed before any output file is written.
  synth::io::installSignalCleanup();
  if (argc < 2) {
    std::fprintf(stderr, "songc: no command given (see 'songc --help')\n");
    return kExitUsage;
  }
  const std::string command = argv[1];
  // The word "help" is accepted as well as the two flags.
  if (command == "--help" || command == "-h" || command == "help") {
    printHelp();
    return 0;
  }
  if (command == "--version" || command == "-V") {
    std::printf("songc %s\n", SONGC_VERSION);
    return 0;
  }
  const Command* spec = nullptr;
  for (const Command& c : kCommands) {
    if (command == c.name) spec = &c;
  }
  if (spec == nullptr) {
    // The leading dash picks the wording: "songc --frob" says unknown option, "songc build" says
    // unknown command.
    std::fprintf(stderr, "songc: unknown %s '%s' (see 'songc --help')\n",
                 command.rfind("-", 0) == 0 ? "option" : "command", command.c_str());
    return kExitUsage;
  }

  std::string in, out;
  bool werror = false;
  CLI::App app(spec->about, "songc " + command);
  synth::cmdline::setUpCommand(app, "Usage: songc " + command + " " + spec->usage + "\n",
                               spec->about);
  // reference takes no IN and no -o, so parseCommand reports any argument given to it as
  // unexpected.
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
    // Shifting argv makes the command name CLI11's argv[0]. A false return means help was printed,
    // so the status is 0.
    if (!synth::cmdline::parseCommand(app, argc - 1, argv + 1)) return 0;
    if (command != "reference") {
      // IN and -o are not marked required with CLI11; their absence is checked here so the wording
      // is the tool's own.
      if (in.empty()) throw synth::cmdline::UsageError("no input file given");
      if (out.empty()) throw synth::cmdline::UsageError("no output named (-o OUT)");
    }
  } catch (const synth::cmdline::UsageError& e) {
    // Example: "songc compile: no output named (-o OUT) (see 'songc compile --help')".
    std::fprintf(stderr, "songc %s: %s (see 'songc %s --help')\n", command.c_str(), e.what(),
                 command.c_str());
    return kExitUsage;
  }

  if (command == "reference") {
    std::cout << parameterReference();
    return 0;
  }

  std::string data;
  const FileKind expected = command == "compile" ? FileKind::kSource : FileKind::kStream;
  if (!readInput(in, expected, data)) return 1;

  if (command == "compile") {
    try {
      // Warnings are printed only after a successful compile and before writing. A SourceError
      // carries all diagnostics, and then no output is written.
      const CompileResult result = compileSong(data, in, CompileOptions{werror});
      for (const Diagnostic& w : result.warnings) std::cerr << w.text() << "\n";
      if (!writeOutput(out, result.stream.data(), result.stream.size())) return 1;
    } catch (const SourceError& e) {
      for (const Diagnostic& d : e.diagnostics()) std::cerr << d.text() << "\n";
      return 1;
    }
    return 0;
  }

  try {
    const std::vector<uint8_t> stream(data.begin(), data.end());
    const std::string text = decompileSong(stream);
    if (!writeOutput(out, text.data(), text.size())) return 1;
  } catch (const synth::LoadError& e) {
    std::cerr << in << ": error: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << in << ": error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
