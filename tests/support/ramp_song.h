// A synthetic song whose frames are all different and none silent, so that
// a lost, repeated or reordered frame shows in what a device played: frame f
// holds left (f mod 30000) + 1 and right -(f / 30000 + 1) as 16-bit values.
#pragma once

#include <cstdint>

#include "engine/graph/constants.h"

namespace synth::testing {

inline int16_t rampLeft(int64_t f) { return static_cast<int16_t>(f % 30000 + 1); }
inline int16_t rampRight(int64_t f) { return static_cast<int16_t>(-(f / 30000 + 1)); }

// Block b as a renderer leaves it in mixBlock: value / 32767, which the
// rendering thread's conversion turns back into exactly the 16-bit value.
inline void rampBlock(int32_t b, float* out) {
  for (int i = 0; i < kBlockFrames; ++i) {
    const int64_t f = static_cast<int64_t>(b) * kBlockFrames + i;
    out[2 * i] = static_cast<float>(rampLeft(f) / 32767.0);
    out[2 * i + 1] = static_cast<float>(rampRight(f) / 32767.0);
  }
}

}  // namespace synth::testing
