// Attack-decay-sustain-release envelope: per-voice record and level curve.
#pragma once

#include <cstdint>

#include "engine/graph/constants.h"

namespace synth {

// One voice of an Envelope node.
struct EnvelopeVoice {
  int32_t elapsed;      // samples since the last onset; 26460000 (600 s) after initialisation
  int32_t releaseAt;    // startOffset + elapsed at the last release, samples; -1 while held
  int32_t startOffset;  // samples added to elapsed so a retriggered attack starts at lastLevel
  float lastLevel;      // the last output sample, 0..1.27
  uint8_t finished;     // 1 once the release has run out: output 0 until the next onset
};

struct EnvelopeState {
  EnvelopeVoice voice[kMaxVoices];
};

// The segment settings of a block, each rounded to single precision.
struct EnvelopeSegments {
  float attack;        // a, seconds
  float decay;         // d, seconds
  float sustain;       // s, level 0..1.27 (the attack peak is 1)
  float release;       // q, seconds
  float attackCurve;   // ka, exponent 10^-1.6..10^1.6 (1: straight line)
  float decayCurve;    // kd
  float releaseCurve;  // kq
  bool anywhere;       // a release may cut into the attack and decay
};

// The level at elapsed time t (seconds) for a release at r (seconds, < 0
// while the gate is held). Sets `finished` to 1 once the release has run out.
double envelopeLevel(float t, float r, const EnvelopeSegments& seg, uint8_t& finished);

}  // namespace synth
