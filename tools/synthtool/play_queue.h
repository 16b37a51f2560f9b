// The blocks synthtool play has rendered and the device has not yet taken:
// a rendering thread pushes finished blocks of 16-bit samples with their
// place in the song, the streaming thread takes them frame by frame. The
// queue holds a bounded stretch of audio, so what is rendered is heard soon
// after, and an edited song takes over quickly.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "player/player.h"

namespace synthtool {

// Where a block is in the song.
struct BlockPlace {
  int order = 0;
  int row = 0;
  double seconds = 0.0;  // song time at the block's start
};

class PlayQueue final : public synth::FrameSource {
 public:
  // Holds at most `capacityBlocks`; playing starts once more than
  // `leadBlocks` are queued (or the rendering has finished).
  PlayQueue(int32_t capacityBlocks, int32_t leadBlocks);

  // Rendering thread: waits for room, then queues the block (150 stereo
  // frames). Returns false, queueing nothing, once the queue is stopped.
  bool push(const int16_t* stereoBlock, const BlockPlace& place);
  // Rendering thread: no more blocks will come.
  void finishRendering();
  // Any thread: ends playing now; what is queued is dropped.
  void stop();

  int32_t fill(int16_t* staging, int32_t n) override;
  bool finished() const override;

  // For the status line: the place of the block last handed to the device
  // (nothing before playing starts), and the audio queued beyond it.
  bool playing(BlockPlace* place) const;
  double queuedSeconds() const;

 private:
  const int32_t capacity_;
  const int32_t lead_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::vector<int16_t> samples_;    // capacity_ blocks, used as a ring
  std::vector<BlockPlace> places_;  // one per block slot
  int64_t pushedBlocks_ = 0;
  int64_t takenFrames_ = 0;  // frames handed to the device
  bool started_ = false;
  bool rendered_ = false;
  bool stopped_ = false;
  bool anyTaken_ = false;
  BlockPlace current_;
};

}  // namespace synthtool
