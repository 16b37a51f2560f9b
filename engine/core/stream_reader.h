// Reads the song stream: positions in bits, fields in whole bytes,
// little-endian. Every read is bounds-checked and a read past the end is a
// LoadError carrying the byte offset.
#pragma once

#include <cstdint>
#include <span>

#include "engine/core/load_error.h"

namespace synth {

inline constexpr int kPositionStackDepth = 32;

class StreamReader {
 public:
  explicit StreamReader(std::span<const uint8_t> stream) : stream_(stream) {}

  // Reads ((width - 1) >> 3) + 1 bytes, least significant first; width 0
  // reads nothing and returns 0. `field` names what is read, for errors.
  uint32_t readField(uint8_t width, const char* field = "field");
  // One byte b decoded as (b >> 1) ^ -(b & 1): -128..127.
  int32_t readZigzag(const char* field = "field");
  void pushPosition();
  void popPosition();

  int32_t position() const { return position_; }  // bits
  size_t byteOffset() const { return static_cast<size_t>(position_) >> 3; }
  size_t size() const { return stream_.size(); }
  bool atEnd() const { return byteOffset() >= stream_.size(); }

 private:
  std::span<const uint8_t> stream_;
  int32_t position_ = 0;
  int32_t stack_[kPositionStackDepth] = {};
  int32_t top_ = 0;
};

// Width in bits (1..32) of a parameter field whose stored range is min..max:
// floor(ln d / ln 2) + 1 with truncation, d = max - min wrapping; 32 when d
// is negative; 1 when d is 0.
int fieldWidth(int32_t min, int32_t max);

}  // namespace synth
