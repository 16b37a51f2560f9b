// Sampler: the node's state record and constants, shared with its tests and
// benchmarks.
#pragma once

#include <cstdint>

#include "engine/graph/constants.h"
#include "engine/nodes/params.h"

namespace synth {

inline constexpr int kSamplerCapacity = 176410;        // samples: 4 s at 44100 Hz plus 10
inline constexpr int kSamplerParkedPosition = 176409;  // a one-shot voice at rest, past any region
inline constexpr double kLoopSearchFactor = 0.499;     // search windows never meet

// Per node. The sample buffer comes from the loader's allocator at the first
// initialisation; the graph engine keeps this record across re-initialisation,
// so the pre-rendered sample and loop points survive it.
struct SamplerState {
  float* sample;                // kSamplerCapacity samples, 0 beyond the rendered length
  int32_t loopStart;            // first sample of the played region, 0..176409
  int32_t loopEnd;              // last sample of the played region, 0..176409
  double position[kMaxVoices];  // per voice, samples from loopStart
};

// The rendered note's frequency in Hz, f(440 * 2^((12 octave + note - 57) / 12)),
// computed at the calling thread's rounding.
float samplerNoteFrequency(float note, float octave);

}  // namespace synth
