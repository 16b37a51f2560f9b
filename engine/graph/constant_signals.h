// The four read-only constant signals: default inputs and voice gates.
// Each is long enough to be read as a whole mono or stereo block from its
// start without a copy.
#pragma once

namespace synth {

inline constexpr int kConstantRegionFloats = 480000;

// Builds the two regions. Safe to call more than once (built once).
void initConstantSignals();

extern const float* ZeroSignal;   // 0, 0, 0, ...
extern const float* OneSignal;    // 1, 1, 1, ...
extern const float* GateOnset;    // 0, 1, 1, ...
extern const float* GateRelease;  // 1, 0, 0, ...

}  // namespace synth
