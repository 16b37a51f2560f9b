// synthtool compile and decompile: song source text to a compiled stream and
// back.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "engine/io/output_file.h"
#include "song_file.h"
#include "source.h"
#include "tools/songsource/song_source.h"

namespace synthtool {

namespace {

namespace fs = std::filesystem;

// OUT as given by -o, else the input's name with `extension`.
std::string outputPath(const CLI::App& app, const std::string& output, const std::string& input,
                       const char* extension) {
  // count tells -o given with an empty value apart from -o not given: the first is an error, the
  // second takes the default name.
  if (app.count("--output") > 0) {
    if (output.empty()) throw UsageError("--output needs a file name");
    return output;
  }
  // replace_extension swaps the extension or adds one: song.yaml with ".bin" gives song.bin.
  return fs::path(input).replace_extension(extension).string();
}

void refuseOverwritingInput(const std::string& input, const std::string& output) {
  std::error_code ec;
  // With the error_code overload, equivalent does not throw. When the output does not exist yet,
  // it returns false and the write goes ahead, so only an existing file that is the input itself
  // is refused.
  if (fs::equivalent(input, output, ec)) {
    throw UsageError("the output " + output + " would overwrite the input");
  }
}

}  // namespace

int compileCommand(int argc, char** argv) {
  std::string source, output;
  CommandLine cl("compile", "[OPTIONS] SOURCE",
                 "Compile song source (YAML) to the song stream the programs embed and render.\n"
                 "The stream is checked by loading it with the library before it is written.");
  cl.app().add_option("SOURCE", source, "the song source (YAML)")->option_text("SOURCE");
  cl.app()
      .add_option("-o,--output", output, "write the stream to OUT (default: SOURCE with .bin)")
      ->option_text("OUT");
  // A false parse ends the command with success and does no work.
  if (!cl.parse(argc, argv)) return kExitOk;
  const std::string input = requirePositional(source, "SOURCE");
  const SongFile song = readSongFile(input);
  // readSongFile accepts both kinds, so compile refuses a stream itself rather than copying it
  // through unchanged.
  if (!song.fromSource) throw ToolError(input + " is a compiled song stream; use decompile");
  output = outputPath(cl.app(), output, input, ".bin");
  refuseOverwritingInput(input, output);
  // Loads the compiled stream through the public library on one thread and drops the Song. A
  // failure throws ToolError, so no output file is written.
  openLibrarySong(song, /*threads=*/1);  // the check an embedding program makes
  synth::io::writeWholeFile(output, song.stream.data(), song.stream.size());
  // When the output names standard output, the size report goes to stderr so it does not mix into
  // the stream's bytes.
  std::fprintf(synth::io::namesStandardOutput(output) ? stderr : stdout, "%s: %zu bytes\n",
               output.c_str(), song.stream.size());
  return kExitOk;
}

int decompileCommand(int argc, char** argv) {
  std::string streamPath, given;
  bool embedded = false;
  CommandLine cl("decompile", "[OPTIONS] STREAM\n[OPTIONS] --embedded",
                 "Turn a compiled song stream into song source (YAML) that compiles back to the\n"
                 "same bytes.");
  cl.app().add_option("STREAM", streamPath, "the compiled song stream")->option_text("STREAM");
  cl.app()
      .add_option("-o,--output", given,
                  "write the source to OUT (default: STREAM with .yaml); - for stdout")
      ->option_text("OUT");
  cl.app().add_flag("--embedded", embedded,
                    "decompile the song built into the programs (no STREAM)");
  if (!cl.parse(argc, argv)) return kExitOk;
  const std::optional<std::string> stream =
      positionalOrEmbedded(streamPath, embedded, "STREAM", "decompiles");
  SongFile song;
  std::string output;
  // No value here selects the built-in song.
  if (!stream) {
    song = embeddedSongFile();
    // The built-in song has no input path, so the default is a fixed file name and no overwrite
    // check is made.
    output = cl.app().count("--output") > 0 ? outputPath(cl.app(), given, "", ".yaml")
                                            : "quillmarsh.yaml";
  } else {
    const std::string& input = *stream;
    song.path = input;
    song.stream = readWholeFile(input);
    if (song.stream.empty()) throw ToolError(input + ": the file is empty");
    const synth::songsource::FileKind kind = synth::songsource::fileKindOf(song.stream);
    if (kind == synth::songsource::FileKind::kSource) {
      throw ToolError(input + " is song source; use compile");
    }
    if (kind != synth::songsource::FileKind::kStream) {
      throw ToolError(input + " is " + synth::songsource::fileKindName(kind) + ", not a song");
    }
    output = outputPath(cl.app(), given, input, ".yaml");
    // "-" sends the text to standard output, which cannot overwrite the input, so the check is
    // skipped.
    if (output != "-") refuseOverwritingInput(input, output);
  }
  openLibrarySong(song, /*threads=*/1);  // the check an embedding program makes
  const std::string text = decompileSongStream(song.stream, song.path);
  synth::io::OutputFile out(output);
  out.write(text.data(), text.size());
  out.commit();
  // The size line is printed only for a real file, so standard output carries the source text
  // alone.
  if (!out.toStandardOutput()) std::printf("%s: %zu bytes\n", output.c_str(), text.size());
  return kExitOk;
}

}  // namespace synthtool
