/*
 * Implements the bounds-checked reads of the song stream. readField takes whole little-endian
 * bytes at the current bit position and advances it, and readZigzag decodes one byte read through
 * readField. pushPosition saves the position and restarts reads from bit 0 until popPosition
 * restores it. fieldWidth gives the bit width that a parameter range needs.
 */
#include "engine/core/stream_reader.h"

#include <cmath>
#include <string>

namespace synth {

uint32_t StreamReader::readField(uint8_t width, const char* field) {
  if (width == 0) return 0;
  // Width 1..8 reads one byte, 9..16 two, and 32 four.
  const int bytes = ((width - 1) >> 3) + 1;
  const size_t at = byteOffset();
  // The end check comes before any byte is consumed, so a failed read leaves the position where it
  // was.
  if (at + static_cast<size_t>(bytes) > stream_.size()) {
    throw LoadError(field, at, "unexpected end of song stream");
  }
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= static_cast<uint32_t>(stream_[at + i]) << (8 * i);
    position_ += 8;
  }
  return value;
}

int32_t StreamReader::readZigzag(const char* field) {
  const uint32_t b = readField(7, field);
  // For example, b = 3 gives 1 ^ -1 = -2, and b = 4 gives 2.
  return static_cast<int32_t>(b >> 1) ^ -static_cast<int32_t>(b & 1);
}

void StreamReader::pushPosition() {
  if (top_ >= kPositionStackDepth) {
    throw LoadError("position stack", byteOffset(), "stream position stack overflow");
  }
  stack_[top_++] = position_;
  position_ = 0;
}

void StreamReader::popPosition() {
  if (top_ <= 0) {
    throw LoadError("position stack", byteOffset(), "stream position stack underflow");
  }
  position_ = stack_[--top_];
}

int fieldWidth(int32_t min, int32_t max) {
  const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(max) - static_cast<uint32_t>(min));
  if (d < 0) return 32;
  // For example, 0..255 gives d = 255, and ln 255 / ln 2 = 7.99 truncates to 7, so the width is 8
  // bits (one byte); 0..256 needs 9 bits (two bytes).
  if (d == 0) return 1;
  // The truncating conversion is the loading thread's rule; with rounding to
  // nearest, 0..255 would take two bytes.
  return static_cast<int>(std::log(static_cast<double>(d)) / std::log(2.0)) + 1;
}

}  // namespace synth
