// The engine's two pseudo-random generators.
#pragma once

#include <cstdint>
#include <cstring>

namespace synth {

// 32-bit multiplicative congruential generator whose top 23 bits become the
// mantissa of a float.
struct MultiplicativeRandom {
  uint32_t seed = 0;

  void setSeed(uint32_t n) { seed = n; }

  // k * 2^-22 - 1, in [-1, 1).
  float nextSigned() {
    seed *= 16807u;
    return fromBits(0x40000000u | (seed >> 9)) - 3.0f;
  }
  // k * 2^-23, in [0, 1).
  float nextUnsigned() {
    seed *= 16807u;
    return fromBits(0x3F800000u | (seed >> 9)) - 1.0f;
  }

 private:
  static float fromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
};

// Byte generator over a 256-entry permutation table; used while loading only.
struct ByteShuffleRandom {
  uint8_t i = 0;
  uint8_t table[256] = {};

  void setSeed(int32_t n) {
    i = 0;
    for (int k = 0; k < 256; ++k) table[k] = static_cast<uint8_t>(k);
    const int64_t draws =
        static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(n) * 256u));
    for (int64_t k = 0; k < draws; ++k) next();
  }

  uint8_t next() {
    const uint8_t d = table[i];
    const uint8_t j = static_cast<uint8_t>(5 * i + d);
    const uint8_t out = table[j];
    table[j] = d;
    table[i] = out;
    ++i;
    return out;
  }
};

}  // namespace synth
