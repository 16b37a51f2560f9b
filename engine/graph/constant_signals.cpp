#include "engine/graph/constant_signals.h"

#include <mutex>

namespace synth {

namespace {
// Region A: first float 0, all others 1. Region B: first float 1, others 0.
float gRegionA[kConstantRegionFloats];
float gRegionB[kConstantRegionFloats];
std::once_flag gBuilt;
}  // namespace

const float* ZeroSignal = gRegionB + 1;
const float* OneSignal = gRegionA + 1;
const float* GateOnset = gRegionA;
const float* GateRelease = gRegionB;

void initConstantSignals() {
  std::call_once(gBuilt, [] {
    for (float& x : gRegionA) x = 1.0f;
    for (float& x : gRegionB) x = 0.0f;
    gRegionB[0] = 1.0f;
    gRegionA[0] = 0.0f;
  });
}

}  // namespace synth
