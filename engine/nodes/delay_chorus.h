// State records of the Delay and Chorus nodes, viewed in the node's state
// area through nodeState<T>(). The ring buffers themselves come from the
// block allocator at the first initialisation and are reused (cleared) by
// every later one; the state area keeps the pointers across a repeated
// initialisation.
#pragma once

#include <cstdint>

#include "engine/graph/constants.h"

namespace synth {

inline constexpr int kDelayLineFloats = 32768;   // ring of every Delay voice, samples
inline constexpr int kChorusLineFloats = 22050;  // ring of every Chorus voice, samples
inline constexpr int kChorusMaxTaps = 8;

// ---- Delay ------------------------------------------------------------------

struct DelayState {
  int32_t voiceCount;            // voices with a line: initVoiceCount at the last init, 0..16
  int32_t allocatedVoices;       // lines the storage below holds, 0..16
  float* lines;                  // allocatedVoices x kDelayLineFloats samples
  int32_t writePos[kMaxVoices];  // per voice, 0..32767; kept across a re-initialisation
};

// ---- Chorus -----------------------------------------------------------------

// One tap, shared by all voices of the node except for its phases.
struct ChorusTap {
  int32_t delay;            // centre delay, samples, 0..2 x baseDelay
  float depth;              // sweep depth, samples, 0..delay
  float rate;               // sweep rate, radians per second
  float phaseStep;          // radians per sample
  float phase[kMaxVoices];  // radians, one per voice; kept across a re-initialisation
};

struct ChorusState {
  int32_t voiceCount;              // voices with a line: initVoiceCount at the last init, 0..16
  int32_t allocatedVoices;         // lines the storage below holds, 0..16
  float* lines;                    // allocatedVoices x kChorusLineFloats samples
  int32_t writePos[kMaxVoices];    // per voice, 0..22049; 0 after every initialisation
  ChorusTap taps[kChorusMaxTaps];  // taps 0..tapCount-1 drawn at initialisation
};

}  // namespace synth
