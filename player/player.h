// The real-time player: a rendering thread fills the song buffer as fast as
// it can while a streaming thread keeps the sound device's looping buffer
// topped up from it, starting once the rendering is far enough ahead.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/graph/constants.h"
#include "player/sound_device.h"

namespace synth {

struct Engine;

// What the program plays with; tests shorten the song and the lead.
struct PlayerConfig {
  int32_t songBlocks = kSongBlocks;
  // Playback starts once more than this many blocks are rendered (150,000
  // frames, about 3.4 s ahead of the first frame).
  int32_t leadBlocks = 1000;
  int32_t deviceBufferBytes = 44100;  // 11025 frames, 0.25 s
  std::chrono::milliseconds pollInterval{50};
  int32_t writeThresholdBytes = 128;  // fewer free bytes wait for the next poll
  // A play cursor that stands still this long is a device that has failed.
  std::chrono::milliseconds stallTimeout{2000};
};

// Renders the next block of the song: 150 interleaved stereo frames, valid
// until the next call.
using BlockSource = std::function<const float*()>;

// The program's source: one sequencer tick per block, the finished block in
// mixBlock.
BlockSource engineBlockSource(Engine& engine);

// The whole song as 16-bit values held in floats, block b at frames
// b * 150 .. b * 150 + 149, filled in order by one rendering thread and read
// by the streaming thread. renderedBlocks() is the publication point: a block
// is read only once it is covered.
class SongBuffer {
 public:
  explicit SongBuffer(int32_t blocks);

  int32_t blocks() const { return blocks_; }
  int64_t frames() const { return static_cast<int64_t>(blocks_) * kBlockFrames; }

  // Rendering thread: stores the next block, each sample as pcmValue (the
  // calling thread rounds to nearest), then publishes it.
  void storeBlock(const float* stereoBlock);
  int32_t renderedBlocks() const { return renderedBlocks_.load(std::memory_order_acquire); }
  // Left and right value of frame f; f must be in a rendered block.
  const float* frame(int64_t f) const { return samples_.data() + 2 * f; }

 private:
  int32_t blocks_;
  std::vector<float> samples_;
  std::atomic<int32_t> renderedBlocks_{0};
};

// What the streaming thread hands to the device, chunk by chunk.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Writes `n` stereo frames of 16-bit samples to `staging`, silence where
  // there is nothing to play yet or any more. Returns the number of frames
  // that were sound of the song (the first ones of the chunk).
  virtual int32_t fill(int16_t* staging, int32_t n) = 0;
  // Whether the last frame has been handed out.
  virtual bool finished() const = 0;
};

// Hands the song out frame by frame, in order, into the staging block.
class FillRoutine final : public FrameSource {
 public:
  FillRoutine(const SongBuffer& song, int32_t leadBlocks) : song_(song), leadBlocks_(leadBlocks) {}

  // Writes `n` stereo frames of 16-bit samples to `staging`. Until playback
  // has started they are silence. Playback starts when more than leadBlocks
  // blocks are rendered (or the whole song is, should it be shorter); from
  // then on every song frame is handed out exactly once, in order. A frame
  // whose block is not rendered yet is not read: silence stands in for it and
  // the next fill resumes at that frame. After the last frame: silence.
  // Returns the number of song frames written (the first ones of the chunk).
  int32_t fill(int16_t* staging, int32_t n) override;

  int64_t playPosition() const { return playPosition_; }  // song frames handed out
  bool finished() const override { return playPosition_ == song_.frames(); }

 private:
  const SongBuffer& song_;
  int32_t leadBlocks_;
  bool started_ = false;
  int64_t playPosition_ = 0;
};

struct PlayResult {
  bool ok = false;
  std::string error;          // why playing stopped when !ok
  int64_t underrunBytes = 0;  // bytes the device played before they were written
};

// The streaming thread's loop: starts looping play, then every poll interval
// reads the play cursor and, when at least the threshold is free, fills that
// many bytes and writes them behind the cursor. Returns once the device has
// played the song's last frame (and the bytes it still held), or when the
// device fails or stalls.
PlayResult streamSong(SoundDevice& device, FrameSource& fill, const PlayerConfig& config);

// Renders the song on a rendering thread and streams it on a streaming thread
// (both round to nearest); returns when the streaming ends, after stopping
// the rendering thread if it is still busy.
PlayResult runPlayer(SoundDevice& device, const PlayerConfig& config, BlockSource source);

// The program's run on the system sound device (SDL; SDL_AUDIODRIVER picks a
// driver): 0 once the device has played the whole song; 1 after one line on
// stderr, "<program>: ...", when there is no device or it fails. `result`
// receives the details when not null.
int playOnSoundDevice(const char* program, const PlayerConfig& config, BlockSource source,
                      PlayResult* result = nullptr);

// The streaming loop alone on the system sound device, for a caller that
// fills `source` from threads of its own: streams until the source is
// finished and the device has played it. Returns and reports like
// playOnSoundDevice.
int streamOnSoundDevice(const char* program, const PlayerConfig& config, FrameSource& source,
                        PlayResult* result = nullptr);

}  // namespace synth
