// The song source format: a YAML document a musician edits in a text editor,
// compiled into the song stream and decompiled back from it. The format is
// described in docs/song-format.md.
//
// compile(decompile(s)) is byte-identical to s for every stream the loader
// accepts: the source keeps raw parameter values beyond their range, stored
// connection bytes, the format byte of an empty graph and every cell byte.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace synth {
struct Song;
}

namespace synth::songsource {

enum class Severity { kWarning, kError };

// One message about a place in a source file. line and column count from 1
// (0 when the message is about the whole file).
struct Diagnostic {
  Severity severity = Severity::kError;
  std::string file;
  int line = 0;
  int column = 0;
  std::string field;    // where in the song: "track 'bass', node 'cut', cutoff"
  std::string message;  // what is wrong, with the value and the allowed range

  // "file:line:column: error: field: message"
  std::string text() const;
};

// A source that cannot be compiled. Holds the error (or, with warnings
// treated as errors, every warning).
class SourceError : public std::runtime_error {
 public:
  explicit SourceError(std::vector<Diagnostic> diagnostics);
  const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }

 private:
  std::vector<Diagnostic> diagnostics_;
};

struct CompileOptions {
  bool warningsAsErrors = false;
};

struct CompileResult {
  std::vector<uint8_t> stream;
  std::vector<Diagnostic> warnings;  // loads, but cannot sound as meant
};

// Builds the song model from source text. `file` names the source in
// diagnostics. Throws SourceError. Fills only the loaded fields of `song`
// (header, order list, tracks with their graphs, patterns, step tables).
void buildSongModel(Song& song, const std::string& text, const std::string& file,
                    std::vector<Diagnostic>& warnings);

// Source text -> song stream. Throws SourceError.
CompileResult compileSong(const std::string& text, const std::string& file,
                          const CompileOptions& options = {});

// Song model -> source text.
std::string decompileSongModel(const Song& song);

// Song stream -> source text. Throws the loader's LoadError for a stream it
// does not accept.
std::string decompileSong(std::span<const uint8_t> stream);

// The tempo a header gives: 44100 * 60 / (150 * blocksPerRow * rowsPerBeat)
// beats per minute.
double tempoBpm(int blocksPerRow, int rowsPerBeat);

// The blocksPerRow (1..255) whose tempo is nearest to `bpm`.
int nearestBlocksPerRow(double bpm, int rowsPerBeat);

// The node type and parameter reference of the format documentation, in
// Markdown, generated from the parameter schema.
std::string parameterReference();

// What a file holds, told by its content: song source text, a compiled song
// stream (which always holds bytes 0..8, as every track header starts with
// a note column count of 0..8, and text never does), or audio a song was
// rendered to.
enum class FileKind { kSource, kStream, kWav, kFlac };
FileKind fileKindOf(std::span<const uint8_t> bytes);

// How messages name a kind: "song source", "a compiled song stream", "a WAV
// file", "a FLAC file".
const char* fileKindName(FileKind kind);

}  // namespace synth::songsource
