// A loaded song read as a stream of frames: what a synth_song handle holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/render/engine.h"

namespace synth::library {

struct PlayerOptions {
  int threads = 0;  // 0 one per core, 1 the calling thread only, N at most N
  int repeat = 0;   // extra passes; -1 forever
};

// Where a frame comes from: order position, row and block in the row.
struct SongPosition {
  int order = 0;
  int row = 0;
  int blockInRow = 0;
};

class Player {
 public:
  // Loads the song (the caller has set the loading environment). Throws what
  // the engine's loader throws, and UnrunnableNode for a graph that would end
  // the process.
  Player(std::span<const uint8_t> stream, const PlayerOptions& options);

  // Frames into `out` (interleaved stereo), rendering blocks as needed (the
  // caller has set the rendering environment). Returns the frames written.
  size_t readFloat(size_t frames, float* out);
  size_t readInt16(size_t frames, int16_t* out);

  double durationSeconds() const;
  void position(int* order, int* row, double* seconds) const;
  bool isPosition(int order, int row) const;
  // exact: as played through from the start (reloading the song when the
  // position is behind the current one). Otherwise a fresh start there.
  // False for a position the song does not have.
  bool setPosition(int order, int row, bool exact);

  const Song& song() const { return *engine_->song; }
  int rowsAt(int order) const;

 private:
  std::unique_ptr<Engine> load() const;
  int64_t blockInPass(int order, int row) const;
  // Renders the next block into block_; false at the end of the song.
  bool nextBlock();
  template <class Sink>
  size_t read(size_t frames, Sink sink);

  std::vector<uint8_t> stream_;  // kept for an exact seek backwards
  PlayerOptions options_;
  std::unique_ptr<Engine> engine_;
  std::vector<int64_t> orderStartBlock_;  // first block of each order position in a pass
  int64_t passBlocks_ = 0;

  int64_t ticks_ = 0;             // blocks rendered since the song was loaded
  bool playedThrough_ = true;     // no fresh start since loading: ticks_ is the song position
  int64_t blocksLeft_ = 0;        // blocks still to render; -1 forever
  const float* block_ = nullptr;  // the block being read (the engine's mix)
  int blockOffset_ = 0;           // frames of it already read; kBlockFrames when none left
  SongPosition blockPosition_;    // where the block being read comes from
};

}  // namespace synth::library
