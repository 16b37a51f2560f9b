#include "player/player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/platform/threads.h"
#include "engine/render/engine.h"
#include "engine/render/pcm.h"
#include "engine/sequencer/sequencer.h"

namespace synth {

BlockSource engineBlockSource(Engine& engine) {
  return [&engine]() -> const float* {
    sequencerTick(engine);
    return finishedBlock(engine).data();
  };
}

SongBuffer::SongBuffer(int32_t blocks)
    : blocks_(blocks), samples_(static_cast<size_t>(blocks) * kStereoBlock, 0.0f) {}

void SongBuffer::storeBlock(const float* stereoBlock) {
  const int32_t b = renderedBlocks_.load(std::memory_order_relaxed);  // only this thread writes it
  if (b == blocks_) return;
  float* dst = samples_.data() + static_cast<size_t>(b) * kStereoBlock;
  for (int i = 0; i < kStereoBlock; ++i) dst[i] = pcmValue(stereoBlock[i]);
  renderedBlocks_.store(b + 1, std::memory_order_release);
}

int32_t FillRoutine::fill(int16_t* staging, int32_t n) {
  // Acquire: every block below this count has been stored.
  const int32_t rendered = song_.renderedBlocks();
  if (!started_) started_ = rendered > leadBlocks_ || rendered == song_.blocks();
  int32_t count = 0;
  if (started_) {
    const int64_t available = static_cast<int64_t>(rendered) * kBlockFrames - playPosition_;
    count = static_cast<int32_t>(std::min<int64_t>(n, available));
  }
  for (int32_t i = 0; i < count; ++i) {
    const float* f = song_.frame(playPosition_ + i);
    // The values are integral already; the conversion is exact.
    staging[2 * i] = static_cast<int16_t>(std::lrint(f[0]));
    staging[2 * i + 1] = static_cast<int16_t>(std::lrint(f[1]));
  }
  playPosition_ += count;
  std::memset(staging + 2 * count, 0, static_cast<size_t>(n - count) * kDeviceFrameBytes);
  return count;
}

PlayResult streamSong(SoundDevice& device, FrameSource& fill, const PlayerConfig& config) {
  using Clock = std::chrono::steady_clock;
  PlayResult result;
  const int32_t size = device.bufferBytes();
  std::vector<int16_t> staging(static_cast<size_t>(size / kDeviceFrameBytes) * 2, 0);

  // Byte counts since play started. The silence the buffer holds at the start
  // counts as written: the device plays it during the first loop.
  int64_t written = size;
  int64_t songEnd = -1;  // count at which the device has taken the last song frame
  int64_t lastPlayed = -1;
  Clock::time_point lastMove = Clock::now();

  if (!device.play(&result.error)) return result;
  for (;;) {
    if (!device.healthy(&result.error)) return result;
    const int64_t played = device.playedBytes();
    if (songEnd >= 0 && played >= songEnd + device.trailingBytes()) {
      result.ok = true;
      return result;
    }
    const Clock::time_point now = Clock::now();
    if (played != lastPlayed) {
      lastPlayed = played;
      lastMove = now;
    } else if (now - lastMove >= config.stallTimeout) {
      result.error = "the audio device stopped playing";
      return result;
    }
    if (played > written) {
      // The writer fell a whole loop behind and the device played silence
      // (the buffer clears what it plays): carry on at the play cursor.
      result.underrunBytes += played - written;
      written = played;
    }

    // Free: the bytes from the write position up to the play cursor, i.e.
    // (size - writePosition + cursor) mod size while the writer keeps up.
    const int32_t frames = static_cast<int32_t>((size - (written - played)) / kDeviceFrameBytes);
    const int32_t bytes = frames * kDeviceFrameBytes;
    if (bytes >= config.writeThresholdBytes) {
      const int32_t songFrames = fill.fill(staging.data(), frames);
      if (songEnd < 0 && fill.finished())
        songEnd = written + int64_t{songFrames} * kDeviceFrameBytes;
      const auto* src = reinterpret_cast<const uint8_t*>(staging.data());
      const BufferRegions r = device.lock(static_cast<int32_t>(written % size), bytes);
      std::memcpy(r.data[0], src, static_cast<size_t>(r.bytes[0]));
      if (r.bytes[1] > 0) std::memcpy(r.data[1], src + r.bytes[0], static_cast<size_t>(r.bytes[1]));
      device.unlock();
      written += bytes;
    }
    std::this_thread::sleep_for(config.pollInterval);
  }
}

PlayResult runPlayer(SoundDevice& device, const PlayerConfig& config, BlockSource source) {
  SongBuffer song(config.songBlocks);
  std::atomic<bool> stopRendering{false};
  std::thread renderer = startThread(
      [&](int) {
        for (int32_t b = 0; b < song.blocks(); ++b) {
          if (stopRendering.load(std::memory_order_relaxed)) return;
          song.storeBlock(source());
        }
      },
      0);

  FillRoutine fill(song, config.leadBlocks);
  PlayResult result;
  std::thread streamer = startThread([&](int) { result = streamSong(device, fill, config); }, 0);
  streamer.join();
  // Normally long finished; after a device failure it stops at the next block.
  stopRendering.store(true, std::memory_order_relaxed);
  renderer.join();
  return result;
}

}  // namespace synth
