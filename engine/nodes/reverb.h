// State records of the Reverb node, viewed in the node's state area through
// nodeState<ReverbState>(). The comb and allpass lines come from the block
// allocator at the first initialisation and are reused (cleared) by every
// later one; the state area keeps the pointers across a repeated
// initialisation.
#pragma once

#include <cstdint>

#include "engine/graph/constants.h"

namespace synth {

inline constexpr int kReverbCombs = 8;
inline constexpr int kReverbAllpasses = 4;
inline constexpr int kAllpassCapacity = 8000;  // samples per allpass line
inline constexpr int32_t kMaxAllpassLength = kAllpassCapacity - 1;

// Comb delay lengths in seconds: the float nearest to 1116 ... 1617 samples
// at 44100 Hz divided by 44100. Scaled by the room length in samples.
inline constexpr float kReverbCombTuning[kReverbCombs] = {
    0.02530612237751484f, 0.026938775554299355f, 0.02895691618323326f, 0.03074829839169979f,
    0.03224489837884903f, 0.03380952402949333f,  0.03530612215399742f, 0.036666665226221085f};
// Allpass delay lengths in seconds: 556, 441, 341, 225 samples / 44100.
inline constexpr float kReverbAllpassTuning[kReverbAllpasses] = {
    0.012607709504663944f, 0.009999999776482582f, 0.007732426282018423f, 0.005102040711790323f};
inline constexpr float kReverbInputGain = 0.014999999664723873f;  // f(0.015)

// The eight combs of one voice. Combs 0..3 and 4..7 are processed as two
// four-lane single-precision vectors, so the per-comb float fields are
// 16-byte aligned groups of four.
struct alignas(16) ReverbCombBank {
  float* buffer[kReverbCombs];              // line of comb c, combCapacity samples
  int32_t position[kReverbCombs];           // read/write cell, 0..length (inclusive)
  int32_t length[kReverbCombs];             // last cell before the wrap, 0..combCapacity-1
  alignas(16) float damping[kReverbCombs];  // damping lowpass state of comb c
  alignas(16) float feedback[4];            // combFeedback broadcast to the four lanes, 0..1
};

struct ReverbAllpass {
  float feedback;                  // allpassFeedback, 0..1; set every block
  int32_t length;                  // cycle length, samples, 0..7999; set every block
  int32_t position;                // read/write cell, 0..7998
  float buffer[kAllpassCapacity];  // the line, samples
};

struct ReverbState {
  int32_t voiceCount;             // voices with state: initVoiceCount at the last init, 0..16
  int32_t allocatedVoices;        // voices the storage below serves, 0..16
  int32_t combCapacity;           // samples per comb line: floor(roomSeconds x 44100) + 1
  int32_t allocatedCombCapacity;  // samples per comb line in the storage, >= combCapacity
  float* combStorage;             // allocatedVoices x 8 x allocatedCombCapacity samples
  ReverbAllpass* allpasses;       // allocatedVoices x 4 records, voice v at 4v
  ReverbCombBank banks[kMaxVoices];
};

}  // namespace synth
