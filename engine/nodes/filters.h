// Biquad filter and one-pole smoother: per-voice records and the design.
#pragma once

#include <cstdint>

#include "engine/graph/constants.h"

namespace synth {

// One voice of a Filter node.
struct FilterVoice {
  float coeff[5];        // b0, b1, b2, a1, a2 in use
  float prevCoeff[5];    // the set in use before the last recomputation
  uint8_t blendPending;  // 1: the next sample blends old and new coefficients
  float lastCutoff;      // Hz of the last recomputation, before clamping; -1 after initialisation
  float lastResonance;   // resonance of the last recomputation (after the form factor)
  int32_t lastForm;      // filterMode of the last recomputation
  float x1, x2;          // the previous two input samples
  float y1, y2;          // the previous two output samples
};

struct FilterState {
  FilterVoice voice[kMaxVoices];
};

// Replaces rec's coefficients with the design for cutoff (Hz, clamped to
// 10..21950) and resonance in form 0 low-pass, 1 high-pass, 2 band-pass
// (other forms keep the coefficients). Saves the old set and arms the blend
// unless rec has never had coefficients (lastCutoff still -1).
void designFilter(FilterVoice& rec, float cutoff, float resonance, int form);

// Smoother per-voice state.
struct SmootherState {
  float value[kMaxVoices];  // the smoothed value, the last output sample
};

}  // namespace synth
