// The sound device as the player sees it: a looping output buffer of 16-bit
// stereo frames at 44100 Hz that the device plays round and round, a play
// cursor that can be read at any time, region lock and unlock for writing,
// and looping play.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace synth {

inline constexpr int32_t kDeviceFrameBytes = 4;  // 16-bit left + 16-bit right

// A span of the looping buffer, split in two where it wraps past the end.
struct BufferRegions {
  uint8_t* data[2] = {nullptr, nullptr};
  int32_t bytes[2] = {0, 0};
};

// The bytes of a looping buffer and its play cursor. Holds no lock: the
// device that owns it serialises writer and player.
class LoopingBuffer {
 public:
  explicit LoopingBuffer(int32_t bytes);  // all silence

  int32_t size() const { return static_cast<int32_t>(bytes_.size()); }

  // The part of the buffer from `offset` (0..size-1) for `bytes` bytes
  // (0..size), as one region or, when it wraps, two.
  BufferRegions regions(int32_t offset, int32_t bytes);

  // Device side: copies the `n` bytes at the play cursor to `out` and moves
  // the cursor past them. The bytes are cleared behind the cursor, so a
  // writer that falls a whole loop behind makes the device play silence, not
  // the same audio a second time.
  void consume(uint8_t* out, int32_t n);

  // Bytes taken by the device since play started; the play cursor is this
  // modulo size().
  int64_t playedBytes() const { return played_.load(std::memory_order_acquire); }

 private:
  std::vector<uint8_t> bytes_;
  std::atomic<int64_t> played_{0};
};

class SoundDevice {
 public:
  virtual ~SoundDevice() = default;

  virtual int32_t bufferBytes() const = 0;
  // Bytes the device still holds, after taking them from the buffer, before
  // they are heard.
  virtual int32_t trailingBytes() const = 0;
  // Starts looping play from byte 0. False with *error set when it fails.
  virtual bool play(std::string* error) = 0;
  // Bytes played since play(); the play cursor is this modulo bufferBytes().
  virtual int64_t playedBytes() = 0;
  // Locks `bytes` bytes from `offset` for writing; unlock() ends the write.
  virtual BufferRegions lock(int32_t offset, int32_t bytes) = 0;
  virtual void unlock() = 0;
  // Whether the device is still there and playing; *error says why not.
  virtual bool healthy(std::string* error) = 0;
};

}  // namespace synth
