// synthtool: the command-line tool for making and checking songs.
//   synthtool render|info|compile|decompile|analyze|plot ...
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "cli.h"
#include "commands.h"
#include "engine/io/output_file.h"

namespace {

using namespace synthtool;

// One entry per subcommand: the name matched against argv[1], its entry point, and its line in the
// help.
struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* summary;
};

// --help prints the commands in this order.
constexpr Command kCommands[] = {
    {"render", renderCommand, "render a song to a WAV or FLAC file, optionally with stems"},
    {"play", playCommand, "play a song through the sound device, optionally watching its file"},
    {"info", infoCommand, "show what a song holds: header, tracks, patterns, order list"},
    {"compile", compileCommand, "compile song source (YAML) to a song stream"},
    {"decompile", decompileCommand, "turn a song stream into song source (YAML)"},
    {"analyze", analyzeCommand, "measure peak, RMS, DC offset and loudness of an audio file"},
    {"plot", plotCommand, "draw waveform, spectrogram and loudness of a song as PNG or SVG"},
};

void printHelp() {
  std::printf(
      "Usage: synthtool COMMAND [OPTIONS] [ARGS]\n"
      "\n"
      "Render, inspect and convert songs, and measure rendered audio. A song is\n"
      "given as song source (YAML) or as a compiled stream; the tool tells them\n"
      "apart by their content.\n"
      "\n"
      "Commands:\n");
  for (const Command& c : kCommands) std::printf("  %-10s %s\n", c.name, c.summary);
  std::printf(
      "\n"
      "Options:\n"
      "  -h, --help     show this help and exit\n"
      "  -V, --version  show the version and exit\n"
      "\n"
      "Run 'synthtool COMMAND --help' for the options of a command.\n"
      "Exit status: 0 on success, 1 for unusable input or failed output, 2 for a\n"
      "wrong command line.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "synthtool: no command given (see 'synthtool --help')\n");
    return kExitUsage;
  }
  const std::string first = argv[1];
  // Help and version are recognised only as argv[1]; after a command name they go to that command.
  if (first == "--help" || first == "-h" || first == "help") {
    printHelp();
    return kExitOk;
  }
  if (first == "--version" || first == "-V") {
    std::printf("synthtool %s\n", SYNTHTOOL_VERSION);
    return kExitOk;
  }
  const Command* command = nullptr;
  // Exact match, no prefixes; the names differ, so at most one entry matches.
  for (const Command& c : kCommands) {
    if (first == c.name) command = &c;
  }
  if (command == nullptr) {
    // Text starting with '-' is reported as an unknown option rather than an unknown command.
    if (first.rfind("-", 0) == 0) {
      std::fprintf(stderr, "synthtool: unknown option '%s' (see 'synthtool --help')\n",
                   first.c_str());
    } else {
      std::fprintf(stderr, "synthtool: unknown command '%s' (see 'synthtool --help')\n",
                   first.c_str());
    }
    return kExitUsage;
  }

  synth::io::installSignalCleanup();
  // A UsageError gets the command's --help hint and exit status kExitUsage; ToolError, bad_alloc
  // and any other std::exception give kExitFailure.
  try {
    // The command gets argv shifted by one, so its argv[0] is its own name.
    const int status = command->run(argc - 1, argv + 1);
    // Results printed to a full disk or a closed pipe are a failed output.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      throw ToolError(std::string("cannot write the results to standard output: ") +
                      std::strerror(errno));
    }
    return status;
  } catch (const UsageError& e) {
    // stdout is flushed before each message, so whatever the command printed comes before the
    // error.
    std::fflush(stdout);
    std::fprintf(stderr, "synthtool %s: %s (see 'synthtool %s --help')\n", command->name, e.what(),
                 command->name);
    return kExitUsage;
  } catch (const ToolError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "synthtool %s: %s\n", command->name, e.what());
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "synthtool %s: out of memory\n", command->name);
    return kExitFailure;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "synthtool %s: %s\n", command->name, e.what());
    return kExitFailure;
  }
}
