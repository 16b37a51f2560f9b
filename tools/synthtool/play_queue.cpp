/*
 * Holds rendered stereo blocks in a ring of capacity_ slots, all guarded by one mutex. push waits
 * on room_ until a slot is free; fill copies frames out across block edges and then wakes it.
 * Pushes are counted in blocks and takes in frames, so a partly played block keeps its slot.
 */
#include "play_queue.h"

#include <algorithm>
#include <cstring>

#include "engine/graph/constants.h"

namespace synthtool {

using synth::kBlockFrames;
using synth::kStereoBlock;

// The lead is held below the capacity so that the start condition can be met. Capacity 8 with lead
// 10 becomes lead 7, and playing starts once 8 blocks are queued.
PlayQueue::PlayQueue(int32_t capacityBlocks, int32_t leadBlocks)
    : capacity_(std::max(capacityBlocks, 1)),
      lead_(std::min(leadBlocks, std::max(capacityBlocks, 1) - 1)),
      samples_(static_cast<size_t>(capacity_) * kStereoBlock),
      places_(static_cast<size_t>(capacity_)) {}

bool PlayQueue::push(const int16_t* stereoBlock, const BlockPlace& place) {
  std::unique_lock lock(mutex_);
  room_.wait(lock,
             [&] { return stopped_ || pushedBlocks_ - takenFrames_ / kBlockFrames < capacity_; });
  if (stopped_) return false;
  const size_t slot = static_cast<size_t>(pushedBlocks_ % capacity_);
  std::memcpy(samples_.data() + slot * kStereoBlock, stereoBlock, sizeof(int16_t) * kStereoBlock);
  places_[slot] = place;
  ++pushedBlocks_;
  return true;
}

void PlayQueue::finishRendering() {
  std::lock_guard lock(mutex_);
  rendered_ = true;
}

void PlayQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  room_.notify_all();
}

int32_t PlayQueue::fill(int16_t* staging, int32_t n) {
  int32_t count = 0;
  {
    std::lock_guard lock(mutex_);
    const int64_t queued = pushedBlocks_ * kBlockFrames - takenFrames_;
    // This latches once, so a later shortfall gives silence rather than a new wait for the lead.
    if (!started_) started_ = pushedBlocks_ > lead_ || rendered_;
    if (started_ && !stopped_) count = static_cast<int32_t>(std::min<int64_t>(n, queued));
    for (int32_t i = 0; i < count; ++i) {
      const int64_t f = takenFrames_ + i;
      // Frame f lies in block f / kBlockFrames, stored in that block number modulo capacity_, at
      // two samples per frame.
      const size_t at = static_cast<size_t>((f / kBlockFrames) % capacity_) * kStereoBlock +
                        static_cast<size_t>(f % kBlockFrames) * 2;
      staging[2 * i] = samples_[at];
      staging[2 * i + 1] = samples_[at + 1];
    }
    if (count > 0) {
      current_ =
          places_[static_cast<size_t>(((takenFrames_ + count - 1) / kBlockFrames) % capacity_)];
      anyTaken_ = true;
    }
    takenFrames_ += count;
  }
  if (count > 0) room_.notify_all();
  // The rest of staging is zeroed, so a stop or a shortfall yields silence.
  std::memset(staging + 2 * count, 0, static_cast<size_t>(n - count) * 2 * sizeof(int16_t));
  return count;
}

bool PlayQueue::finished() const {
  std::lock_guard lock(mutex_);
  return stopped_ || (rendered_ && takenFrames_ == pushedBlocks_ * kBlockFrames);
}

bool PlayQueue::playing(BlockPlace* place) const {
  std::lock_guard lock(mutex_);
  if (!anyTaken_) return false;
  *place = current_;
  return true;
}

double PlayQueue::queuedSeconds() const {
  std::lock_guard lock(mutex_);
  return static_cast<double>(pushedBlocks_ * kBlockFrames - takenFrames_) / synth::kSampleRate;
}

}  // namespace synthtool
