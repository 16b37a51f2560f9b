/*
 * Turns a loaded engine into a pulled stream of interleaved stereo frames. The constructor loads
 * the song and records the first block of each order position in one pass. nextBlock renders one
 * block per sequencer tick, and read hands frames of the current block to a sink until the request
 * is met or the block budget in blocksLeft_ runs out. A blockOffset_ of kBlockFrames means the
 * block is used up, so the next read renders a new one first. position and setPosition convert
 * between order/row and block counts through orderStartBlock_.
 */
#include "library/player.h"

#include <algorithm>
#include <cfenv>
#include <cstring>

#include "engine/nodes/nodes.h"
#include "engine/platform/fp.h"
#include "engine/render/pcm.h"
#include "engine/sequencer/start_position.h"
#include "library/fp_environment.h"

namespace synth::library {

Player::Player(std::span<const uint8_t> stream, const PlayerOptions& options)
    : stream_(stream.begin(), stream.end()), options_(options) {
  // engine_ must be set before the loop below, since rowsAt reads the song through it.
  engine_ = load();
  const Song& song = *engine_->song;
  orderStartBlock_.resize(song.orderCount);
  int64_t blocks = 0;
  for (int l = 0; l < song.orderCount; ++l) {
    orderStartBlock_[l] = blocks;
    // Orders of 64 and 32 rows at 6 blocks per row start at blocks 0 and 384, and a pass is 576
    // blocks. rowsAt counts an empty pattern as one row.
    blocks += static_cast<int64_t>(rowsAt(l)) * song.blocksPerRow;
  }
  passBlocks_ = blocks;
  // In that example, repeat 2 means three passes, or 1728 blocks. With -1 the counter never
  // reaches zero.
  blocksLeft_ = options_.repeat < 0 ? -1 : passBlocks_ * (1 + int64_t{options_.repeat});
  // No block is in hand yet, so the first read renders one.
  blockOffset_ = kBlockFrames;
}

std::unique_ptr<Engine> Player::load() const {
  // A Sampler pre-render that reaches a node which cannot run throws here
  // instead of ending the process; any other such node is refused before it
  // is ever evaluated.
  NodeEndThrows throws;
  std::unique_ptr<Engine> engine = loadEngine(stream_, options_.threads);
  const std::string problem = processEndingProblem(*engine->song);
  if (!problem.empty()) throw UnrunnableNode(problem);
  return engine;
}

int Player::rowsAt(int order) const {
  const Song& song = *engine_->song;
  return std::max<int>(1, song.patterns[song.orderList[order]].rowCount);
}

int64_t Player::blockInPass(int order, int row) const {
  return orderStartBlock_[order] + static_cast<int64_t>(row) * engine_->song->blocksPerRow;
}

bool Player::nextBlock() {
  if (blocksLeft_ == 0) return false;
  const SequencerState& seq = engine_->seq;
  // The sequencer state names the block this tick renders, so it is read before the tick.
  blockPosition_ = {seq.orderPosition, seq.row, seq.blockInRow};
  sequencerTick(*engine_);
  ++ticks_;
  if (blocksLeft_ > 0) --blocksLeft_;
  block_ = finishedBlock(*engine_).data();
  blockOffset_ = 0;
  return true;
}

template <class Sink>
size_t Player::read(size_t frames, Sink sink) {
  size_t done = 0;
  while (done < frames) {
    // Once blocksLeft_ is zero no block is rendered, and the caller gets fewer frames than it
    // asked for.
    if (blockOffset_ == kBlockFrames && !nextBlock()) break;
    const size_t n = std::min<size_t>(frames - done, kBlockFrames - blockOffset_);
    sink(done, block_ + 2 * blockOffset_, n);
    blockOffset_ += static_cast<int>(n);
    done += n;
  }
  return done;
}

size_t Player::readFloat(size_t frames, float* out) {
  return read(frames, [out](size_t at, const float* src, size_t n) {
    std::memcpy(out + 2 * at, src, sizeof(float) * 2 * n);
  });
}

size_t Player::readInt16(size_t frames, int16_t* out) {
  return read(frames, [out](size_t at, const float* src, size_t n) {
    int16_t* dst = out + 2 * at;
    for (size_t i = 0; i < 2 * n; ++i) dst[i] = static_cast<int16_t>(pcmValue(src[i]));
  });
}

double Player::durationSeconds() const {
  return static_cast<double>(passBlocks_) * kBlockFrames / kSampleRate;
}

void Player::position(int* order, int* row, double* seconds) const {
  SongPosition p = blockPosition_;
  int offset = blockOffset_;
  if (offset == kBlockFrames) {  // nothing left of the block: the next one
    const SequencerState& seq = engine_->seq;
    p = {seq.orderPosition, seq.row, seq.blockInRow};
    offset = 0;
  }
  if (order != nullptr) *order = p.order;
  if (row != nullptr) *row = p.row;
  if (seconds != nullptr) {
    // The time counts from the start of the current pass, so on a repeat it starts again near
    // zero.
    const int64_t block = blockInPass(p.order, p.row) + p.blockInRow;
    *seconds = static_cast<double>(block * kBlockFrames + offset) / kSampleRate;
  }
}

bool Player::isPosition(int order, int row) const { return isSongPosition(*engine_, order, row); }

bool Player::setPosition(int order, int row, bool exact) {
  if (!isPosition(order, row)) return false;
  const int64_t target = blockInPass(order, row);
  if (exact) {
    // ticks_ equals the song position only while playedThrough_ holds. A reload is needed after a
    // fresh start or to go backwards; otherwise ticking resumes from here.
    if (!playedThrough_ || ticks_ > target) {
      std::unique_ptr<Engine> fresh;
      {
        // The loading environment covers only the load, and the caller's rendering mode returns
        // before the ticks below.
        EngineFpEnvironment loading(FE_TOWARDZERO);
        fresh = load();
      }
      // The old engine is replaced only after the load succeeds. If it throws, the player keeps
      // its current engine.
      engine_ = std::move(fresh);
      ticks_ = 0;
      playedThrough_ = true;
    }
    while (ticks_ < target) {
      // The blocks are ticked but never read, so the state at the target matches playing through.
      sequencerTick(*engine_);
      ++ticks_;
    }
  } else {
    startAtPosition(*engine_, order, row);
    // After this, ticks_ no longer tracks the position, and the next exact seek reloads.
    playedThrough_ = false;
  }
  const int64_t rest = passBlocks_ - target;
  // The rest of this pass plus every full repeat pass.
  blocksLeft_ = options_.repeat < 0 ? -1 : rest + passBlocks_ * int64_t{options_.repeat};
  blockOffset_ = kBlockFrames;
  return true;
}

}  // namespace synth::library
