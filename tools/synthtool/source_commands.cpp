// synthtool compile and decompile: song source text to a compiled stream and
// back.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "output_file.h"
#include "song_file.h"
#include "source.h"

namespace synthtool {

namespace {

namespace fs = std::filesystem;

const std::vector<OptionSpec> kCompileOptions = {
    {"output", 'o', "OUT", "write the stream to OUT (default: SOURCE with .bin)"},
};

const std::vector<OptionSpec> kDecompileOptions = {
    {"output", 'o', "OUT", "write the source to OUT (default: STREAM with .yaml); - for stdout"},
    {"embedded", 0, nullptr, "decompile the song built into the programs (no STREAM)"},
};

std::string outputPath(const ParsedArgs& args, const std::string& input, const char* extension) {
  if (args.has("output")) {
    const std::string out = args.value("output");
    if (out.empty()) throw UsageError("--output needs a file name");
    return out;
  }
  return fs::path(input).replace_extension(extension).string();
}

void refuseOverwritingInput(const std::string& input, const std::string& output) {
  std::error_code ec;
  if (fs::equivalent(input, output, ec)) {
    throw UsageError("the output " + output + " would overwrite the input");
  }
}

}  // namespace

int compileCommand(int argc, char** argv) {
  const ParsedArgs args = parseArgs(argc, argv, kCompileOptions);
  if (args.has("help")) {
    std::printf(
        "Usage: synthtool compile [OPTIONS] SOURCE\n"
        "\n"
        "Compile song source (YAML) to the song stream the programs embed and render.\n"
        "The stream is checked by loading it before it is written.\n"
        "\n"
        "Options:\n%s",
        formatOptions(kCompileOptions).c_str());
    return kExitOk;
  }
  const std::string input = args.onePositional("SOURCE");
  const SongFile song = readSongFile(input);
  if (!song.fromSource) throw ToolError(input + ": this is a compiled stream, not song source");
  const std::string output = outputPath(args, input, ".bin");
  refuseOverwritingInput(input, output);
  loadEngineChecked(song, /*workers=*/false);
  writeFileAtomically(output, song.stream);
  std::printf("%s: %zu bytes\n", output.c_str(), song.stream.size());
  return kExitOk;
}

int decompileCommand(int argc, char** argv) {
  const ParsedArgs args = parseArgs(argc, argv, kDecompileOptions);
  if (args.has("help")) {
    std::printf(
        "Usage: synthtool decompile [OPTIONS] STREAM\n"
        "       synthtool decompile [OPTIONS] --embedded\n"
        "\n"
        "Turn a compiled song stream into song source (YAML) that compiles back to the\n"
        "same bytes.\n"
        "\n"
        "Options:\n%s",
        formatOptions(kDecompileOptions).c_str());
    return kExitOk;
  }
  const std::optional<std::string> stream = args.positionalOrEmbedded("STREAM", "decompiles");
  SongFile song;
  std::string output;
  if (!stream) {
    song = embeddedSongFile();
    output = args.has("output") ? outputPath(args, "", ".yaml") : "quillmarsh.yaml";
  } else {
    const std::string& input = *stream;
    song.path = input;
    song.stream = readWholeFile(input);
    if (looksLikeSongSource(song.stream)) {
      throw ToolError(input + ": this is song source already, not a compiled stream");
    }
    output = outputPath(args, input, ".yaml");
    if (output != "-") refuseOverwritingInput(input, output);
  }
  loadEngineChecked(song, /*workers=*/false);
  const std::string text = decompileSongStream(song.stream, song.path);
  if (output == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else {
    writeFileAtomically(output,
                        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    std::printf("%s: %zu bytes\n", output.c_str(), text.size());
  }
  return kExitOk;
}

}  // namespace synthtool
