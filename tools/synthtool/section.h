// Parts of a song: a section given by order positions (an index into the
// order list or, for a song source, the name of an order entry's pattern),
// with an optional row, and the tail that lets the sound ring out after it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/render/engine.h"
#include "song_file.h"

namespace synthtool {

// A place in the song: order entry and row in its pattern.
struct SongPosition {
  int order = 0;
  int row = 0;
};

// The rows each order entry plays, in order (a pattern of no rows plays one).
std::vector<int> playedRows(const synth::Song& song);

// "POS" or "POS:ROW" (rows only where `rowAllowed`). POS is an order index
// or the name of the pattern at an order entry: when the order list plays
// it more than once, its first entry from `searchFrom` on (else its first
// entry). `rows` holds the rows each order entry plays (playedRows). Throws
// UsageError naming `option`.
SongPosition parseSongPosition(const std::string& option, const std::string& text,
                               const SongFile& file, std::span<const int> rows, bool rowAllowed,
                               int searchFrom = 0);

// Blocks from the start of the song to `at`.
int64_t blocksBefore(const synth::Song& song, SongPosition at);
// Blocks from the start of the song to the end of order entry `order`.
int64_t blocksThrough(const synth::Song& song, int order);

// The order position and row a song block falls in (block 0: the start).
SongPosition positionOfBlock(const synth::Song& song, int64_t block);

// "themeA1 (4)" for a song source, "4" for a stream: how messages name an
// order entry.
std::string orderEntryLabel(const SongFile& file, int order);

// What follows the section: nothing, a fixed length, or until the output
// has stayed below -90 dBFS for one second (at most 60 seconds).
struct Tail {
  enum Kind { kNone, kFixed, kAuto } kind = kNone;
  int64_t blocks = 0;  // kFixed: its length; kAuto: the most it may take
};

inline constexpr int64_t kAutoTailLimitBlocks = 60LL * 44100 / 150;
inline constexpr int64_t kQuietBlocks = 44100 / 150;           // one second
inline constexpr double kQuietLevel = 3.1622776601683795e-05;  // -90 dBFS

// "auto" or seconds. Throws UsageError.
Tail parseTail(const std::string& text);

// render's --from, --to and --tail as given (empty: not given).
struct SectionOptions {
  std::string from, to, tail;
};

// What a render keeps: song blocks [first, end), then the tail.
struct RenderSpan {
  int64_t first = 0;
  int64_t end = 0;
  Tail tail;
};

// The span for the options; `blocks` is the length --blocks or --seconds
// asked for (0: not given), counted from --from. Throws UsageError.
RenderSpan resolveRenderSpan(const SectionOptions& options, const SongFile& file,
                             const synth::Song& song, int64_t blocks);

// Drives the engine through a render: the blocks before the section are
// rendered but not kept (so that the section sounds exactly as in the whole
// song), then the section, then the tail with no new notes.
class RenderCursor {
 public:
  // Blocks [first, end) of the song's timeline are kept, then `tail`.
  RenderCursor(synth::Engine& engine, int64_t first, int64_t end, Tail tail);

  bool done() const { return done_; }
  // Renders the next block (synth::finishedBlock gives it). Returns whether it
  // belongs to the output.
  bool tick();

  int64_t ticked() const { return ticked_; }
  int64_t kept() const { return kept_; }
  int64_t tailBlocks() const { return tailTicked_; }
  // Blocks the render takes at most, skipped ones included.
  int64_t mostBlocks() const { return end_ + tail_.blocks; }

 private:
  synth::Engine& engine_;
  int64_t first_, end_;
  Tail tail_;
  int64_t ticked_ = 0, kept_ = 0, tailTicked_ = 0, quiet_ = 0;
  bool done_ = false;
};

// ", with a tail of 1.234 s" after a render with a tail, else "".
std::string tailNote(const RenderCursor& cursor);

}  // namespace synthtool
