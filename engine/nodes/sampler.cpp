// Sampler (type 521).
//
// While the song loads, the node renders the sub-graph on its input 0 for one
// held note of a fixed pitch, up to four seconds, into its sample buffer, and
// moves the loop points to quiet samples near two chosen fractions of it.
// While rendering, each voice replays the sample at in1 / f0 samples per
// sample with four-point Catmull-Rom interpolation, once (restartable by a
// gate onset) or looping between the loop points. A costly sound is thus
// computed once and replayed cheaply by every voice.
#include "engine/nodes/sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/block_allocator.h"
#include "engine/core/float_constants.h"
#include "engine/graph/constant_signals.h"
#include "engine/nodes/node_math.h"
#include "engine/nodes/nodes.h"
#include "engine/nodes/params.h"
#include "engine/nodes/registry.h"

namespace synth {

namespace {

constexpr float kSearchBound = 1000.0f;  // larger than any sample magnitude searched
constexpr int kLastIndex = kSamplerCapacity - 1;

int loopMode(const Node& node) { return static_cast<int>(node.param(kSamplerLoopMode)); }

int32_t clampToBuffer(int64_t i) {
  return static_cast<int32_t>(std::clamp<int64_t>(i, 0, kLastIndex));
}

// trunc(x) for the loop-point arithmetic, kept defined for values a stream
// cannot produce.
int64_t truncate(double x) {
  constexpr double kLimit = 0x1p62;
  return static_cast<int64_t>(std::clamp(x, -kLimit, kLimit));
}

// The sample at floor(loopStart + p). Every index is clamped into the buffer:
// regions made from out-of-range loop fractions, or offsets on input 3, never
// read outside it (NaN reads the first sample).
inline float tapAt(const float* sample, int32_t loopStart, double p) {
  const double fi = std::floor(loopStart + p);
  const int32_t idx = fi >= 0.0 ? (fi <= kLastIndex ? static_cast<int32_t>(fi) : kLastIndex) : 0;
  return sample[idx];
}

// One-shot placement: f(p) held within 0..len.
inline double placeOnce(double p, float len) { return fminTie(fmaxTie(f32(p), 0.0f), len); }

// Looping placement: f(p) wrapped into the region, from its end when negative.
// |q| below len is its own remainder, which spares the division almost always.
inline double placeLoop(double p, double len) {
  const float q = f32(p);
  const double a = std::fabs(static_cast<double>(q));
  const double r = a < len ? a : std::fmod(a, len);
  return q < 0.0f ? len - r : r;
}

struct PlaybackInputs {
  const float* freq;    // in1, Hz
  const float* gate;    // in2
  const float* offset;  // in3, samples
};

template <bool kLooping>
double playVoice(const SamplerState& s, double pos, GateDetector& gate, bool retrigger, double fs,
                 const PlaybackInputs& in, float* out) {
  const float* sample = s.sample;
  const int32_t loopStart = s.loopStart;
  const int32_t len = s.loopEnd - s.loopStart;
  const float lenF = static_cast<float>(len);
  const double lenD = len;
  auto place = [&](double p) { return kLooping ? placeLoop(p, lenD) : placeOnce(p, lenF); };

  // A loop of no length (both points clamped onto the same sample) has
  // nothing to play: the voice is silent rather than NaN, the wrap of any
  // position into it being a remainder modulo 0. Gate edges are still taken.
  if (kLooping && len <= 0) {
    for (int i = 0; i < kBlockFrames; ++i) {
      if (gate.update(in.gate[i]) == GateDetector::kOnset && retrigger) pos = 0.0;
      out[i] = 0.0f;
    }
    return pos;
  }

  for (int i = 0; i < kBlockFrames; ++i) {
    if (gate.update(in.gate[i]) == GateDetector::kOnset && retrigger) pos = 0.0;
    if (!kLooping) {
      pos = fmaxTie(0.0f, f32(pos));
      if (pos >= lenD) {  // finished or parked: silent, the position stays
        out[i] = 0.0f;
        continue;
      }
    }
    const double p0 = place(pos + in.offset[i]);
    const double p1 = place(p0 + 1.0);
    const double p2 = place(p1 + 1.0);
    const double p3 = place(p2 + 1.0);
    const float y0 = tapAt(sample, loopStart, p0);
    const float y1 = tapAt(sample, loopStart, p1);
    const float y2 = tapAt(sample, loopStart, p2);
    const float y3 = tapAt(sample, loopStart, p3);
    const double t = pos - std::floor(pos);
    out[i] = f32(catmullRom(y0, y1, y2, y3, t));
    pos = pos + in.freq[i] / fs;
    if (kLooping) pos = placeLoop(pos, lenD);
  }
  return pos;
}

}  // namespace

float samplerNoteFrequency(float note, float octave) {
  return f32(440.0 *
             std::pow(2.0, (12.0 * octave + note - 57.0) * static_cast<double>(kSemitoneOctaves)));
}

void initSampler(Node& node, InitContext& init) {
  SamplerState& s = nodeState<SamplerState>(node);
  if (s.sample == nullptr) {
    s.sample = init.allocator->allocateArray<float>(kSamplerCapacity);
    std::memset(s.sample, 0, sizeof(float) * kSamplerCapacity);
  }
  const double start = loopMode(node) == 0 ? kSamplerParkedPosition : 0.0;
  for (double& p : s.position) p = start;
}

// Runs on the loading thread, which rounds toward zero: the truncations below
// are explicit, and so are those of every node evaluated for the sample.
void preRenderSampler(Node& node, InitContext& init) {
  SamplerState& s = nodeState<SamplerState>(node);
  if (s.sample == nullptr) s.sample = init.allocator->allocateArray<float>(kSamplerCapacity);
  std::memset(s.sample, 0, sizeof(float) * kSamplerCapacity);

  // Rendered samples: trunc(seconds * 44100), at most 176400 from a stream.
  const int64_t total =
      std::clamp<int64_t>(truncate(static_cast<double>(node.param(kSamplerSeconds)) * kSampleRate),
                          0, kSamplerCapacity);

  if (node.inputs[0] != nullptr) {
    // One held note: the gate rises at the second sample and stays high.
    VoiceContext ctx;
    ctx.noteFrequency[0] =
        samplerNoteFrequency(node.param(kSamplerNote), node.param(kSamplerOctave));
    ctx.bpm = 1;
    ctx.voiceCount = 1;
    ctx.voiceIndex = 0;
    ctx.gateSignal = GateOnset;
    for (int64_t i = 0; i < total; i += kBlockFrames) {
      ctx.evalStamp = (*init.preRenderStamp)++;
      ctx.noteAge[0] = static_cast<int32_t>(i);
      const float* block = evaluate(*node.inputs[0], ctx);
      ctx.gateSignal = OneSignal;
      const int64_t n = std::min<int64_t>(kBlockFrames, total - i);
      std::memcpy(s.sample + i, block, sizeof(float) * n);
    }
  }

  // Loop points: the region between two fractions of the sample, each end
  // then moved to the quietest sample within count samples inwards.
  const int64_t last = total - 1;
  const int64_t a = truncate(node.param(kSamplerLoopStartFraction) * static_cast<double>(last));
  const int64_t b = truncate(node.param(kSamplerLoopEndFraction) * static_cast<double>(last));
  const int64_t start = std::min(a, b);
  const int64_t end = a == b ? start + 1 : std::max(a, b);
  const int64_t count = truncate(static_cast<double>(end - start) * node.param(kSamplerLoopSearch) *
                                 kLoopSearchFactor);
  int64_t loopStart = start;
  int64_t loopEnd = end;
  float quietStart = kSearchBound;
  float quietEnd = kSearchBound;
  for (int64_t i = 0; i < count; ++i) {
    const float u = std::fabs(s.sample[clampToBuffer(start + i)]);
    if (u < quietStart) {  // strictly: the earliest of equal minima
      quietStart = u;
      loopStart = start + i;
    }
    const float w = std::fabs(s.sample[clampToBuffer(end - i)]);
    if (w < quietEnd) {  // strictly: the one nearest to end
      quietEnd = w;
      loopEnd = end - i;
    }
  }
  // Fractions above 1, or an empty sample, can put the points outside the
  // buffer; clamped, a parked one-shot position (176409) stays past the end.
  s.loopStart = clampToBuffer(loopStart);
  s.loopEnd = clampToBuffer(loopEnd);
}

void processSampler(Node& node) {
  SamplerState& s = nodeState<SamplerState>(node);
  const VoiceContext& ctx = *node.context;
  const int v = ctx.voiceIndex;
  PlaybackInputs in;
  in.freq = pullInput(node, 1, ZeroSignal);
  in.gate = pullInput(node, 2, ctx.gateSignal);
  in.offset = pullInput(node, 3, ZeroSignal);
  const bool retrigger = node.param(kSamplerRetrigger) != 0.0f;
  const double fs = samplerNoteFrequency(node.param(kSamplerNote), node.param(kSamplerOctave));
  if (loopMode(node) == 0) {
    s.position[v] =
        playVoice<false>(s, s.position[v], node.gates[v], retrigger, fs, in, node.output);
  } else {
    s.position[v] =
        playVoice<true>(s, s.position[v], node.gates[v], retrigger, fs, in, node.output);
  }
}

// --- Node-type record --------------------------------------------------------

namespace {

constexpr const char* kNoteLetterLabels[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                             "F#", "G",  "G#", "A",  "A#", "B"};
constexpr const char* kLoopModeLabels[] = {"once", "loop"};
constexpr ParamDescriptor kSamplerParams[] = {
    {kScale1, 0, 11, false, "sampleNote", "semitone of the note the sample is rendered at",
     readsAs(kNoteLetterLabels)},
    {kScale1, 0, 9, false, "sampleOctave", "octave of the note the sample is rendered at",
     readsPlain()},
    {kFourOver255, 0, 255, false, "sampleSeconds",
     "seconds of input 0 rendered into the sample at load", readsIn("s")},
    {kOneOver255, 0, 255, false, "loopSearch",
     "how far the loop points may move to a quiet sample, as a fraction of half the loop span",
     readsIn("")},
    {kOneOver255, 0, 256, false, "loopStartFraction", "loop start as a fraction of the sample",
     readsIn("of the sample")},
    {kOneOver255, 0, 256, false, "loopEndFraction", "loop end as a fraction of the sample",
     readsIn("of the sample")},
    {kScale1, 0, 1, false, "loopMode", "play once or loop between the loop points",
     readsAs(kLoopModeLabels)},
    {kScale1, 0, 1, false, "retrigger", "on: a gate onset restarts the voice at the loop start",
     readsAs(kOffOnLabels)},
    kEndOfParams};
constexpr InputInfo kSamplerInputs[] = {
    {"source, rendered into the sample once at load (not read while playing)",
     "nothing rendered: the sample is silent"},
    {"playback frequency in Hz: the rendered note's frequency plays at its own pitch",
     "0 (the position stays put)"},
    {"gate: an onset restarts a one-shot or retriggered voice", "the voice's gate"},
    {"read offset in samples, added to the position", "0"}};

}  // namespace

SYNTH_NAMED(kSamplerParams, kSamplerNote, "sampleNote");
SYNTH_NAMED(kSamplerParams, kSamplerOctave, "sampleOctave");
SYNTH_NAMED(kSamplerParams, kSamplerSeconds, "sampleSeconds");
SYNTH_NAMED(kSamplerParams, kSamplerLoopSearch, "loopSearch");
SYNTH_NAMED(kSamplerParams, kSamplerLoopStartFraction, "loopStartFraction");
SYNTH_NAMED(kSamplerParams, kSamplerLoopEndFraction, "loopEndFraction");
SYNTH_NAMED(kSamplerParams, kSamplerLoopMode, "loopMode");
SYNTH_NAMED(kSamplerParams, kSamplerRetrigger, "retrigger");

const NodeTypeRecord kSamplerRecord = {.type = kSampler,
                                       .name = "Sampler",
                                       .params = kSamplerParams,
                                       .paramCount = countParams(kSamplerParams),
                                       .inputs = kSamplerInputs,
                                       .inputCount = countOf(kSamplerInputs),
                                       .init = initSampler,
                                       .process = processSampler,
                                       .keepsStateOnReinit = true};

}  // namespace synth
