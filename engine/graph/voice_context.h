// What a node learns about the voice it processes in a block.
#pragma once

#include <cstdint>

#include "engine/graph/constants.h"

namespace synth {

struct VoiceContext {
  int32_t evalStamp = 0;                 // evaluation stamp of this voice evaluation
  float noteFrequency[kMaxVoices] = {};  // Hz; entries >= voiceCount are 0
  int32_t bpm = 0;                       // integer tempo, beats per minute
  int32_t voiceCount = 0;                // voices of the track in this block
  int32_t voiceIndex = 0;                // voice being rendered, 0-based
  int32_t lastVoice = 0;                 // voice of the most recent note-on
  const float* gateSignal = nullptr;     // OneSignal, ZeroSignal, GateOnset or GateRelease
  int32_t noteAge[kMaxVoices] = {};      // samples since each voice's note-on
  const float* sendBuffers = nullptr;    // 8 x 150 floats read this block; null in a pre-render
  const float* trackInput = nullptr;     // 300 floats interleaved; null in a pre-render
};

}  // namespace synth
