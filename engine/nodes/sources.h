// Oscillator shapes and the band-limited saw tables they read.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/graph/constants.h"

namespace synth {

inline constexpr int kSawTableCount = 64;      // tables 1..64: saws of 1..64 harmonics
inline constexpr int kSawTableLength = 44100;  // samples per cycle

// The saw tables: one set per rounding mode, each built on the first call
// made in that mode (concurrent callers wait for the build), so that the last
// bits of a set depend only on the mode it was built in. sawTables() is the
// set of the calling thread's mode. Table k (1..64) starts at
// sawTables() + (k - 1) * kSawTableLength.
const float* sawTables();

// The set a song's oscillators read. The song's first Oscillator evaluation
// chooses it: the set of the rounding mode in force then (toward zero when it
// falls in a Sampler pre-render while loading, to nearest when it falls in
// rendering). The song keeps that set for all its later evaluations, on any
// thread, whatever other songs in the process chose.
struct SawTableChoice {
  std::atomic<const float*> tables{nullptr};
};

// The chosen set, choosing it on the first call.
const float* chosenSawTables(SawTableChoice& choice);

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
  // The song's table choice (from the initialisation context); null for a
  // node outside a song, which reads the set of the calling thread's mode.
  SawTableChoice* tableChoice;
};

}  // namespace synth
