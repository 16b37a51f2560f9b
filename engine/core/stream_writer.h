// Writes the song stream: the inverse of StreamReader, field by field.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace synth {

class StreamWriter {
 public:
  void byte(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
  // A field of `width` bits: ((width - 1) >> 3) + 1 bytes, little-endian.
  void field(uint32_t v, int width) {
    if (width == 0) return;
    const int bytes = ((width - 1) >> 3) + 1;
    for (int i = 0; i < bytes; ++i) byte(v >> (8 * i));
  }
  void zigzag(int32_t v) {
    byte(v >= 0 ? static_cast<uint32_t>(v) * 2u : static_cast<uint32_t>(-v) * 2u - 1u);
  }
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

}  // namespace synth
