// Envelope: attack-decay-sustain-release generator with power-curve segments,
// optional retrigger from the current level and optional release during the
// attack and decay. Driven by the voice's gate (or input 0) through the
// node's per-voice gate detector.
#include "engine/nodes/envelope.h"

#include <cmath>
#include <cstdint>

#include "engine/core/float_constants.h"
#include "engine/nodes/node_math.h"
#include "engine/nodes/nodes.h"
#include "engine/nodes/params.h"
#include "engine/nodes/registry.h"
#include "engine/platform/fp.h"

namespace synth {

namespace {

// 600 s at 44100 samples per second. A voice that has never had an onset starts this far along its
// timeline, and together with finished = 1 it outputs 0.
constexpr int32_t kIdleElapsed = 26460000;   // 600 s of samples
// This is far beyond any t an int32 sample count can reach (about 48700 s), so while the gate is
// held neither the release nor the finish test can fire.
constexpr double kHeldRelease = 10000000.0;  // release start while held, seconds

// Two's-complement int32 sum (the stored counters are int32).
inline int32_t addInt32(int32_t a, int32_t b) {
  // Adding as uint32 wraps on overflow instead of overflowing a signed int.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// x^c for a segment's curve. A straight segment (c = 1) is x itself, which
// is what pow gives for every x; the call is skipped.
inline double curve(double x, double c) { return c == 1.0 ? x : std::pow(x, c); }

// kAnywhere picks, at compile time, whether a release before the end of the decay cuts in at once
// (true) or waits for the decay to end (false).
template <bool kAnywhere>
double levelAt(float t, float r, const EnvelopeSegments& seg, uint8_t& finished) {
  const double a = seg.attack;
  const double d = seg.decay;
  const double s = seg.sustain;
  const double q = seg.release;
  const double end = a + d;  // S, the end of the decay

  // Release start R, whether the level is frozen at R (release during the
  // attack or decay with kAnywhere), and the release factor M.
  double releaseStart;
  bool frozen = false;
  double factor = 1.0;
  // r < 0 means the gate is held; the sentinel keeps every later release test false.
  if (r < 0.0f) {
    releaseStart = kHeldRelease;
  } else if (r > end) {
    releaseStart = r;
  } else if constexpr (!kAnywhere) {
    // An early release is deferred. For example, with a = 0.1, d = 0.2, s = 0.5, q = 0.4, straight
    // curves and r = 0.05, the release runs from 0.3 and t = 0.5 gives 0.5 * (1 - 0.2/0.4) = 0.25.
    releaseStart = end;
  } else {
    releaseStart = r;
    // Once past r, the attack or decay level reached at r is held and scaled by the release curve.
    // With the numbers above and t = 0.25, factor = 1 - 0.2/0.4 = 0.5 and the level at 0.05 is
    // 0.05/0.1 = 0.5, giving 0.25.
    if (t > r) {
      frozen = true;
      factor = 1.0 - curve((t - static_cast<double>(r)) / q, static_cast<double>(seg.releaseCurve));
    }
  }

  // After the release has run its full length q, the voice is marked finished and renderVoice
  // stops calling this until the next onset.
  if (t > releaseStart + q) {
    finished = 1;
    return 0.0;
  }
  if (t > releaseStart && !frozen) {
    return s * (1.0 - curve((t - releaseStart) / q, static_cast<double>(seg.releaseCurve)));
  }
  // The sustain plateau only applies when not frozen; a frozen level keeps using the attack or
  // decay shape evaluated at r.
  if (t > end && !frozen) return s;
  const double moment = frozen ? releaseStart : static_cast<double>(t);
  // Decay goes from 1 at t = a to s at t = a + d. For example, t = 0.2 gives 1 + (0.5 - 1) *
  // 0.1/0.2 = 0.75.
  if (a < moment) {
    return factor *
           (1.0 + (s - 1.0) * curve((moment - a) / d, static_cast<double>(seg.decayCurve)));
  }
  // A near-zero attack time skips the division moment / a, and t <= 0 gives 0 before the attack
  // starts.
  if (a <= 1e-8 || t <= 0.0f) return 0.0;
  return factor * curve(moment / a, static_cast<double>(seg.attackCurve));
}

template <bool kAnywhere>
void renderVoice(EnvelopeVoice& rec, GateDetector& gate, const float* gateIn, float* out,
                 const EnvelopeSegments& seg, bool retrigger) {
  // Working on local copies and writing them back after the loop keeps rec and gate consistent for
  // the whole block.
  EnvelopeVoice v = rec;
  GateDetector g = gate;
  for (int i = 0; i < kBlockFrames; ++i) {
    const int edge = g.update(gateIn[i]);
    if (edge == GateDetector::kOnset) {
      // A retriggered attack resumes where the attack curve equals lastLevel. With lastLevel 0.25,
      // ka = 1 and a 0.1 s attack, 0.25 * 0.1 * 44100 = 1102.5 samples, rounded by the thread's
      // rule.
      v.elapsed = 0;
      // The time (samples) at which the attack curve reaches the level the
      // voice has now: level = (t/a)^ka solved for t.
      v.startOffset = retrigger
                          ? roundByThreadRule(std::pow(static_cast<double>(v.lastLevel),
                                                       1.0 / static_cast<double>(seg.attackCurve)) *
                                              seg.attack * 44100.0)
                          : 0;
      v.releaseAt = -1;
      v.finished = 0;
    } else if (edge == GateDetector::kRelease) {
      // The release time uses the same base as t (startOffset + elapsed), so the release starts on
      // the sample where the edge is seen. At that sample t equals r, so its level is unchanged.
      v.releaseAt = addInt32(v.startOffset, v.elapsed);
    }
    double level = 0.0;
    if (v.finished == 0) {
      // t and r are both rounded to single precision the same way, so comparisons between them are
      // consistent.
      const float t = f32(addInt32(v.startOffset, v.elapsed) * static_cast<double>(kSampleSeconds));
      const float r = f32(v.releaseAt * static_cast<double>(kSampleSeconds));
      level = levelAt<kAnywhere>(t, r, seg, v.finished);
    }
    // lastLevel is kept for a later retrigger. It is 0 while the voice is finished.
    v.lastLevel = f32(level);
    out[i] = v.lastLevel;
    ++v.elapsed;
  }
  rec = v;
  gate = g;
}

}  // namespace

double envelopeLevel(float t, float r, const EnvelopeSegments& seg, uint8_t& finished) {
  // Chooses the template at run time from seg.anywhere, matching what processEnvelope does per
  // block.
  return seg.anywhere ? levelAt<true>(t, r, seg, finished) : levelAt<false>(t, r, seg, finished);
}

void initEnvelope(Node& node, InitContext&) {
  EnvelopeState& state = nodeState<EnvelopeState>(node);
  for (EnvelopeVoice& v : state.voice) {
    // Only elapsed and finished are set here; with finished = 1 the output stays 0 until the first
    // onset.
    v.elapsed = kIdleElapsed;
    v.finished = 1;
  }
}

void processEnvelope(Node& node) {
  const VoiceContext& ctx = *node.context;
  const int v = ctx.voiceIndex;

  // The three times are multiplied by timeScale before rounding to float. Sustain is used as read.
  const double timeScale = node.param(kEnvTimeScale);
  EnvelopeSegments seg;
  seg.attack = f32(node.param(kEnvAttackTime) * timeScale);
  seg.decay = f32(node.param(kEnvDecayTime) * timeScale);
  seg.sustain = f32(node.param(kEnvSustainLevel));
  seg.release = f32(node.param(kEnvReleaseTime) * timeScale);
  // A curve parameter of 0 gives exponent 10^0 = 1, a straight line. Positive values give
  // exponents above 1, which rise slowly at first; negative values give exponents below 1.
  seg.attackCurve = f32(std::pow(10.0, static_cast<double>(node.param(kEnvAttackCurve))));
  seg.decayCurve = f32(std::pow(10.0, static_cast<double>(node.param(kEnvDecayCurve))));
  seg.releaseCurve = f32(std::pow(10.0, static_cast<double>(node.param(kEnvReleaseCurve))));
  const bool retrigger = static_cast<int>(node.param(kEnvRetrigger)) != 0;
  seg.anywhere = static_cast<int>(node.param(kEnvReleaseAnywhere)) != 0;

  // When input 0 is unconnected, the voice's gate signal drives the detector.
  const float* gateIn = pullInput(node, 0, ctx.gateSignal);
  EnvelopeVoice& rec = nodeState<EnvelopeState>(node).voice[v];
  if (seg.anywhere) {
    renderVoice<true>(rec, node.gates[v], gateIn, node.output, seg, retrigger);
  } else {
    renderVoice<false>(rec, node.gates[v], gateIn, node.output, seg, retrigger);
  }
}

// --- Node-type record --------------------------------------------------------

namespace {

// processEnvelope reads the times, sustain, timeScale and curves as numbers each block. It reads
// retrigger and releaseAnywhere as integers, with nonzero meaning on.
constexpr ParamDescriptor kEnvelopeParams[] = {
    {kHundredth, 0, 127, true, "param0", "kept in the stream; changes nothing", readsIn("")},
    {kHundredth, 0, 127, true, "attackTime",
     "rise from the current level to the peak 1, in units of timeScale seconds",
     readsTimes(kEnvTimeScale, "s")},
    {kHundredth, 0, 127, true, "decayTime",
     "fall from the peak to the sustain level, in units of timeScale seconds",
     readsTimes(kEnvTimeScale, "s")},
    {kHundredth, 0, 127, true, "sustainLevel", "level held while the note is down (the peak is 1)",
     readsIn("of the peak")},
    {kHundredth, 0, 127, true, "releaseTime",
     "fall to 0 after the note is released, in units of timeScale seconds",
     readsTimes(kEnvTimeScale, "s")},
    {kScale1_32, 0, 127, true, "timeScale", "seconds per unit of the three times",
     readsIn("s per unit")},
    {kTenth, -16, 16, true, "attackCurve",
     "bend of the attack: exponent 10^x of the curve (0: straight line)",
     readsIn("(exponent 10^x)")},
    {kTenth, -16, 16, true, "decayCurve",
     "bend of the decay: exponent 10^x of the curve (0: straight line)",
     readsIn("(exponent 10^x)")},
    {kTenth, -16, 16, true, "releaseCurve",
     "bend of the release: exponent 10^x of the curve (0: straight line)",
     readsIn("(exponent 10^x)")},
    {kScale1, 0, 1, false, "retrigger",
     "on: a new onset restarts the attack from the level reached", readsAs(kOffOnLabels)},
    {kScale1, 0, 1, false, "releaseAnywhere", "on: a release may start during the attack or decay",
     readsAs(kOffOnLabels)},
    kEndOfParams};
// The single input is the gate pulled by processEnvelope.
constexpr InputInfo kEnvelopeInputs[] = {{"gate: high while the note is held", "the voice's gate"}};

}  // namespace

SYNTH_NAMED(kEnvelopeParams, kEnvParam0, "param0");
SYNTH_NAMED(kEnvelopeParams, kEnvAttackTime, "attackTime");
SYNTH_NAMED(kEnvelopeParams, kEnvDecayTime, "decayTime");
SYNTH_NAMED(kEnvelopeParams, kEnvSustainLevel, "sustainLevel");
SYNTH_NAMED(kEnvelopeParams, kEnvReleaseTime, "releaseTime");
SYNTH_NAMED(kEnvelopeParams, kEnvTimeScale, "timeScale");
SYNTH_NAMED(kEnvelopeParams, kEnvAttackCurve, "attackCurve");
SYNTH_NAMED(kEnvelopeParams, kEnvDecayCurve, "decayCurve");
SYNTH_NAMED(kEnvelopeParams, kEnvReleaseCurve, "releaseCurve");
SYNTH_NAMED(kEnvelopeParams, kEnvRetrigger, "retrigger");
SYNTH_NAMED(kEnvelopeParams, kEnvReleaseAnywhere, "releaseAnywhere");

// init puts every voice in the idle, finished state before process renders blocks from it.
const NodeTypeRecord kEnvelopeRecord = {.type = kEnvelope,
                                        .name = "Envelope",
                                        .params = kEnvelopeParams,
                                        .paramCount = countParams(kEnvelopeParams),
                                        .inputs = kEnvelopeInputs,
                                        .inputCount = countOf(kEnvelopeInputs),
                                        .init = initEnvelope,
                                        .process = processEnvelope};

}  // namespace synth
