/*
 * Implements the looping buffer: regions() splits a writer's span at the wrap point into at most
 * two pieces, and consume() copies the device's bytes from the play cursor, silences them, then
 * publishes the new played count.
 */
#include "player/sound_device.h"

#include <algorithm>
#include <cstring>

namespace synth {

LoopingBuffer::LoopingBuffer(int32_t bytes) : bytes_(static_cast<size_t>(bytes), 0) {}

BufferRegions LoopingBuffer::regions(int32_t offset, int32_t bytes) {
  BufferRegions r;
  // With size 100, offset 90 and bytes 30, first is 10, so the second region starts at byte 0 with
  // 20 bytes.
  const int32_t first = std::min(bytes, size() - offset);
  r.data[0] = bytes_.data() + offset;
  r.bytes[0] = first;
  if (bytes > first) {
    r.data[1] = bytes_.data();
    r.bytes[1] = bytes - first;
  }
  return r;
}

void LoopingBuffer::consume(uint8_t* out, int32_t n) {
  int64_t played = played_.load(std::memory_order_relaxed);
  while (n > 0) {
    const int32_t cursor = static_cast<int32_t>(played % size());
    const int32_t run = std::min(n, size() - cursor);
    std::memcpy(out, bytes_.data() + cursor, static_cast<size_t>(run));
    std::memset(bytes_.data() + cursor, 0, static_cast<size_t>(run));
    out += run;
    n -= run;
    played += run;
  }
  // The release store pairs with playedBytes()'s acquire load, so a reader that sees the new count
  // also sees the cleared bytes.
  played_.store(played, std::memory_order_release);
}

}  // namespace synth
