// Oscillator shapes and the band-limited saw tables they read.
#pragma once

#include <cstdint>

#include "engine/graph/constants.h"

namespace synth {

inline constexpr int kSawTableCount = 64;      // tables 1..64: saws of 1..64 harmonics
inline constexpr int kSawTableLength = 44100;  // samples per cycle

// The shared saw tables, built on the first call (the first caller builds them
// in its own rounding mode; concurrent callers wait for the build). Table k
// (1..64) starts at sawTables() + (k - 1) * kSawTableLength.
const float* sawTables();

// Saw at angle x (radians): the naive saw for h = 0 (and, from damaged
// frequencies, h < 0), otherwise table h (1..64). -1..+1, rising through 0 at
// x = 0, jump at x = pi.
double sawWave(int h, float x);

// Pulse at angle x (radians) with width w (-1..1, 0 is a square wave) and
// harmonic count h (0 or below: naive). +1 during the first (1 + w) / 2 of
// the cycle, -1 for the rest.
double pulseWave(float x, float w, int h);

// Oscillator per-voice state.
struct OscillatorState {
  double phase[kMaxVoices];  // cycles; wrapped into [0, 1] at each block start, grows within it
};

}  // namespace synth
