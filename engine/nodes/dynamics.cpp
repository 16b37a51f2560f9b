// Tone and dynamics nodes: an eight-band equaliser, a side-chain compressor
// and a waveshaper.
#include <cmath>

#include "engine/graph/constant_signals.h"
#include "engine/nodes/node_math.h"
#include "engine/nodes/nodes.h"
#include "engine/nodes/params.h"
#include "engine/nodes/registry.h"
#include "engine/platform/fp.h"

namespace synth {
namespace {

// ---------------------------------------------------------------------------
// Equaliser (534): up to eight second-order bands in series, designed once at
// initialisation from the Audio EQ Cookbook (R. Bristow-Johnson) formulas and
// run per voice in double precision.
// Parameters, band b = 0..7: b bandKind (-1 off, 0 peaking, 1 low shelf,
// 2 high shelf, 3..6 no design: zero coefficients, silence), 8 + b
// bandFrequency (Hz, 0..65535), 16 + b bandGain (steps of 1.6 dB, -15..15),
// 24 + b bandQ (eighths of an octave of Q, Q = 2^(bandQ/8), -32..32).
// ---------------------------------------------------------------------------

// One band's biquad coefficients, divided by a0, each rounded to single
// precision and flushed of denormals.
struct BiquadCoefficients {
  double b0, b1, b2, a1, a2;
};

// One voice's history: the last two inputs and outputs of every band.
struct EqualiserHistory {
  double x1[kEqBands];
  double x2[kEqBands];
  double y1[kEqBands];
  double y2[kEqBands];
};

struct EqualiserState {
  BiquadCoefficients bands[kEqBands];   // shared by all voices
  EqualiserHistory voices[kMaxVoices];  // per voice, zero after initialisation
};

constexpr double kRadiansPerHz = 0.00014247585730565955;  // 2 pi / 44100

// ---------------------------------------------------------------------------
// Compressor (537): gain stage on input 0 driven by an envelope follower on
// input 1 (the side-chain; unconnected it reads zeros and input 0 passes
// unchanged).
// Parameters: 0 threshold (dB, -60..0), 1 slope (0..1), 2 attackMs
// (0.078125..10 ms), 3 releaseMs (1..256 ms).
// ---------------------------------------------------------------------------

struct CompressorState {
  float envelope[kMaxVoices];  // detector level relative to the threshold, 0..1
};

// Single-precision 0.05: dB to the exponent of 10 for an amplitude.
constexpr double kDbToLog = 0.05000000074505806;

// Gain of a compressor whose envelope is above the threshold.
inline double compressorGain(float env, double threshold, double slope) {
  return std::pow(
      10.0,
      (threshold + slope * (20.0 * std::log10(static_cast<double>(env)) - threshold)) * kDbToLog);
}

// Envelope coefficient that covers 99% of a step in `ms` milliseconds.
float envelopeCoefficient(double ms) { return f32(std::pow(0.01, 1.0 / (ms * 44100.0 * 0.001))); }

// ---------------------------------------------------------------------------
// Shaper (535): input gain, optional hard clip to [-1, 1], a saturation curve,
// output gain. Stateless.
// Parameters: 0 shapeMode (0 none, 1 cubic, 2 arctangent, 3 exponential),
// 1 shapeAmount (0..25.5, modes 1 and 2), 2 drive (0..31.875),
// 3 outputGain (0..7.96875), 4 clip (non-zero clamps the driven signal).
// ---------------------------------------------------------------------------

constexpr double kTwoOverPi = 0.6366197723675814;

template <int Mode, bool Clip>
void shaperLoop(float* out, const float* in, double amount, double drive, double gain) {
  for (int i = 0; i < kBlockFrames; ++i) {
    float driven = f32(in[i] * drive);
    if constexpr (Clip) driven = fminTie(fmaxTie(driven, -1.0f), 1.0f);
    double y = driven;
    if constexpr (Mode == 1) {
      y = y - amount * std::pow(y, 3.0);
    } else if constexpr (Mode == 2) {
      y = std::atan(amount * y) * kTwoOverPi;  // tends to +-1
    } else if constexpr (Mode == 3) {
      y = y > 0.0 ? 1.0 - std::exp(-y) : std::exp(y) - 1.0;  // odd, bounded by +-1
    }
    // The curve stays in double precision; one rounding at the output.
    out[i] = f32(y * gain);
  }
}

using ShaperLoopFn = void (*)(float*, const float*, double, double, double);

template <bool Clip>
ShaperLoopFn shaperLoopFor(int mode) {
  switch (mode) {
    case 1:
      return shaperLoop<1, Clip>;
    case 2:
      return shaperLoop<2, Clip>;
    case 3:
      return shaperLoop<3, Clip>;
    default:
      return shaperLoop<0, Clip>;
  }
}

}  // namespace

void initEqualiser(Node& node, InitContext&) {
  EqualiserState& s = nodeState<EqualiserState>(node);
  for (int b = 0; b < kEqBands; ++b) {
    const int kind = static_cast<int>(node.param(kEqBandKind + b));
    if (kind < 0 || kind > 2) continue;  // no design: coefficients stay zero

    const double w0 = node.param(kEqBandFrequency + b) * kRadiansPerHz;
    const double c = std::cos(w0);
    const double sn = std::sin(w0);
    const double q = std::pow(2.0, node.param(kEqBandQ + b) * 0.125);
    const double alpha = sn / (2.0 * q);
    const double A = std::pow(10.0, node.param(kEqBandGain + b) * 1.6 * 0.025);  // 10^(dB/40)

    double a0, b0, b1, b2, a1, a2;
    if (kind == 0) {  // peaking
      a0 = 1.0 + alpha / A;
      b0 = 1.0 + alpha * A;
      b1 = -2.0 * c;
      b2 = 1.0 - alpha * A;
      a1 = -2.0 * c;
      a2 = 1.0 - alpha / A;
    } else {
      const double rootTerm = 2.0 * std::sqrt(A) * alpha;
      if (kind == 1) {  // low shelf
        a0 = (A + 1.0) + (A - 1.0) * c + rootTerm;
        b0 = A * ((A + 1.0) - (A - 1.0) * c + rootTerm);
        b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
        b2 = A * ((A + 1.0) - (A - 1.0) * c - rootTerm);
        a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
        a2 = (A + 1.0) + (A - 1.0) * c - rootTerm;
      } else {  // high shelf
        a0 = (A + 1.0) - (A - 1.0) * c + rootTerm;
        b0 = A * ((A + 1.0) + (A - 1.0) * c + rootTerm);
        b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
        b2 = A * ((A + 1.0) + (A - 1.0) * c - rootTerm);
        a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
        a2 = (A + 1.0) - (A - 1.0) * c - rootTerm;
      }
    }
    BiquadCoefficients& k = s.bands[b];
    k.b0 = flushDenormal(b0 / a0);
    k.b1 = flushDenormal(b1 / a0);
    k.b2 = flushDenormal(b2 / a0);
    k.a1 = flushDenormal(a1 / a0);
    k.a2 = flushDenormal(a2 / a0);
  }
}

namespace {

struct BandHistory {
  double x1, x2, y1, y2;
};

// The n bands in use over one block. Each sample passes through every band
// before the next sample starts: a band's recursion waits only on its own
// previous sample, so the processor overlaps the bands, and each band still
// sees the rounded output of the one before it, as when the bands run one
// after another over the whole block. kNearest: the thread rounds to nearest
// (the flush takes its short form).
template <bool kNearest>
void runBands(const float* in, float* out, const BiquadCoefficients* k, int n,
              BandHistory* history) {
  for (int i = 0; i < kBlockFrames; ++i) {
    float x = in[i];
    for (int j = 0; j < n; ++j) {
      BandHistory& h = history[j];
      const double xd = x;
      const double sum =
          k[j].b0 * xd + k[j].b1 * h.x1 + k[j].b2 * h.x2 - (k[j].a1 * h.y1 + k[j].a2 * h.y2);
      const double y = flushDenormalRounded<kNearest>(sum, x);
      h.x2 = h.x1;
      h.x1 = xd;
      h.y2 = h.y1;
      h.y1 = y;
    }
    out[i] = x;
  }
}

}  // namespace

void processEqualiser(Node& node) {
  const float* in = pullInput(node, 0, OneSignal);
  float* out = node.output;
  EqualiserState& s = nodeState<EqualiserState>(node);
  EqualiserHistory& h = s.voices[node.context->voiceIndex];

  // The bands in use, in order, with their coefficients and histories.
  int band[kEqBands];
  BiquadCoefficients k[kEqBands];
  BandHistory bandHistory[kEqBands];
  int n = 0;
  for (int b = 0; b < kEqBands; ++b) {
    if (static_cast<int>(node.param(kEqBandKind + b)) < 0) continue;  // band off
    band[n] = b;
    k[n] = s.bands[b];
    bandHistory[n] = {h.x1[b], h.x2[b], h.y1[b], h.y2[b]};
    ++n;
  }
  if (roundsToNearest()) {
    runBands<true>(in, out, k, n, bandHistory);
  } else {
    runBands<false>(in, out, k, n, bandHistory);
  }
  for (int j = 0; j < n; ++j) {
    const int b = band[j];
    h.x1[b] = bandHistory[j].x1;
    h.x2[b] = bandHistory[j].x2;
    h.y1[b] = bandHistory[j].y1;
    h.y2[b] = bandHistory[j].y2;
  }
}

void initCompressor(Node& node, InitContext&) {
  CompressorState& s = nodeState<CompressorState>(node);
  for (float& e : s.envelope) e = 0.0f;
}

void processCompressor(Node& node) {
  const float* in0 = pullInput(node, 0, OneSignal);
  const float* in1 = pullInput(node, 1, ZeroSignal);

  // Recomputed every block: slope and the times can be modulated.
  const double threshold = node.param(kCompThreshold);
  const double slope = node.param(kCompSlope);
  const double attack = envelopeCoefficient(node.param(kCompAttackMs));
  const double release = envelopeCoefficient(node.param(kCompReleaseMs));
  const float t = f32(std::pow(10.0, threshold * kDbToLog));  // threshold as an amplitude
  const double inv = 1.0 / static_cast<double>(t);

  CompressorState& s = nodeState<CompressorState>(node);
  const int v = node.context->voiceIndex;
  float env = s.envelope[v];
  float* out = node.output;
  // The gain above the threshold depends on the envelope alone within a
  // block; an envelope that holds its value (it settles on one float) reuses
  // the gain it last gave.
  float gainEnv = t;  // no envelope above the threshold yet
  double gainAbove = 0.0;
  for (int i = 0; i < kBlockFrames; ++i) {
    const double x = in0[i];
    // Detector level relative to the threshold, capped at 1.
    const float k = fminTie(f32(std::fabs(in1[i] * inv)), 1.0f);
    const double coefficient = k > env ? attack : release;
    env = f32(k + (static_cast<double>(env) - k) * coefficient);
    double g;
    if (env > t) {
      if (env != gainEnv) {
        gainEnv = env;
        gainAbove = compressorGain(env, threshold, slope);
      }
      g = gainAbove;
    } else {
      g = env;  // the envelope itself, not unity gain
    }
    out[i] = f32(x + (g * x - x) * env);
  }
  s.envelope[v] = env;
}

void processShaper(Node& node) {
  const float* in0 = pullInput(node, 0, ZeroSignal);
  const int mode = static_cast<int>(node.param(kShapeMode));
  const bool clip = node.param(kShapeClip) != 0.0f;
  const ShaperLoopFn loop = clip ? shaperLoopFor<true>(mode) : shaperLoopFor<false>(mode);
  loop(node.output, in0, node.param(kShapeAmount), node.param(kShapeDrive),
       node.param(kShapeOutputGain));
}

// --- Node-type records -------------------------------------------------------

namespace {

constexpr const char* kBandKindLabels[] = {"off", "peaking", "low shelf", "high shelf",
                                           "no design: silences the node"};
constexpr const char* kBandKindMeaning =
    "filter of band N; kinds 3..6 have no design and silence the node";
constexpr const char* kBandFrequencyMeaning = "centre or corner frequency of band N, in Hz";
constexpr const char* kBandGainMeaning = "gain of band N in steps of 1.6 dB (-24..+24 dB)";
constexpr const char* kBandQMeaning = "width of band N: Q = 2^(x/8), 1/16..16";
// clang-format off
constexpr ParamDescriptor kEqualiserParams[] = {
    {kScale1, -1, 6, false, "bandKind0", kBandKindMeaning, readsAs(kBandKindLabels, -1, true)},
    {kScale1, -1, 6, false, "bandKind1", kBandKindMeaning, readsAs(kBandKindLabels, -1, true)},
    {kScale1, -1, 6, false, "bandKind2", kBandKindMeaning, readsAs(kBandKindLabels, -1, true)},
    {kScale1, -1, 6, false, "bandKind3", kBandKindMeaning, readsAs(kBandKindLabels, -1, true)},
    {kScale1, -1, 6, false, "bandKind4", kBandKindMeaning, readsAs(kBandKindLabels, -1, true)},
    {kScale1, -1, 6, false, "bandKind5", kBandKindMeaning, readsAs(kBandKindLabels, -1, true)},
    {kScale1, -1, 6, false, "bandKind6", kBandKindMeaning, readsAs(kBandKindLabels, -1, true)},
    {kScale1, -1, 6, false, "bandKind7", kBandKindMeaning, readsAs(kBandKindLabels, -1, true)},
    {kScale1, 0, 65535, false, "bandFrequency0", kBandFrequencyMeaning, readsIn("Hz")},
    {kScale1, 0, 65535, false, "bandFrequency1", kBandFrequencyMeaning, readsIn("Hz")},
    {kScale1, 0, 65535, false, "bandFrequency2", kBandFrequencyMeaning, readsIn("Hz")},
    {kScale1, 0, 65535, false, "bandFrequency3", kBandFrequencyMeaning, readsIn("Hz")},
    {kScale1, 0, 65535, false, "bandFrequency4", kBandFrequencyMeaning, readsIn("Hz")},
    {kScale1, 0, 65535, false, "bandFrequency5", kBandFrequencyMeaning, readsIn("Hz")},
    {kScale1, 0, 65535, false, "bandFrequency6", kBandFrequencyMeaning, readsIn("Hz")},
    {kScale1, 0, 65535, false, "bandFrequency7", kBandFrequencyMeaning, readsIn("Hz")},
    {kScale1, -15, 15, false, "bandGain0", kBandGainMeaning, readsIn("dB", 1.6)},
    {kScale1, -15, 15, false, "bandGain1", kBandGainMeaning, readsIn("dB", 1.6)},
    {kScale1, -15, 15, false, "bandGain2", kBandGainMeaning, readsIn("dB", 1.6)},
    {kScale1, -15, 15, false, "bandGain3", kBandGainMeaning, readsIn("dB", 1.6)},
    {kScale1, -15, 15, false, "bandGain4", kBandGainMeaning, readsIn("dB", 1.6)},
    {kScale1, -15, 15, false, "bandGain5", kBandGainMeaning, readsIn("dB", 1.6)},
    {kScale1, -15, 15, false, "bandGain6", kBandGainMeaning, readsIn("dB", 1.6)},
    {kScale1, -15, 15, false, "bandGain7", kBandGainMeaning, readsIn("dB", 1.6)},
    {kScale1, -32, 32, false, "bandQ0", kBandQMeaning, readsPowerOfTwo("Q", 0.125)},
    {kScale1, -32, 32, false, "bandQ1", kBandQMeaning, readsPowerOfTwo("Q", 0.125)},
    {kScale1, -32, 32, false, "bandQ2", kBandQMeaning, readsPowerOfTwo("Q", 0.125)},
    {kScale1, -32, 32, false, "bandQ3", kBandQMeaning, readsPowerOfTwo("Q", 0.125)},
    {kScale1, -32, 32, false, "bandQ4", kBandQMeaning, readsPowerOfTwo("Q", 0.125)},
    {kScale1, -32, 32, false, "bandQ5", kBandQMeaning, readsPowerOfTwo("Q", 0.125)},
    {kScale1, -32, 32, false, "bandQ6", kBandQMeaning, readsPowerOfTwo("Q", 0.125)},
    {kScale1, -32, 32, false, "bandQ7", kBandQMeaning, readsPowerOfTwo("Q", 0.125)},
    kEndOfParams};
// clang-format on
constexpr InputInfo kEqualiserInputs[] = {{"audio", "1"}};
// A band of kind 3..6 has no design: its zero coefficients silence the node.
constexpr UnusableValue kEqualiserUnusable[] = {
    {kEqBandKind, kEqBandKind + kEqBands - 1, 3, INT32_MAX, false, "band kind",
     "has no filter design", "has no filter design and silences the node",
     "-1 off, 0 peaking, 1 low shelf, 2 high shelf"}};

constexpr const char* kShapeModeLabels[] = {"none", "cubic", "arctangent", "exponential"};
constexpr ParamDescriptor kShaperParams[] = {
    {kScale1, 0, 3, false, "shapeMode", "curve applied to the driven signal",
     readsAs(kShapeModeLabels)},
    {kTenth, 0, 255, true, "shapeAmount", "strength of the cubic and arctangent curves",
     readsIn("")},
    {kScale1_8, 0, 255, true, "drive", "gain before the curve", readsIn("x")},
    {kScale1_32, 0, 255, true, "outputGain", "gain after the curve", readsIn("x")},
    {kScale1, 0, 1, false, "clip", "on: the driven signal is clamped to -1..1 before the curve",
     readsAs(kOffOnLabels)},
    kEndOfParams};
constexpr InputInfo kShaperInputs[] = {{"audio", "0"}};

constexpr ParamDescriptor kCompressorParams[] = {
    {kScale1, -60, 0, false, "threshold", "level in dB above which the gain is reduced",
     readsIn("dB")},
    {kScale1_16, 0, 16, true, "slope",
     "how strongly the level above the threshold reduces the gain (0..1)", readsIn("")},
    {kScale5_64, 1, 128, true, "attackMs", "time for the detector to follow a rise, in ms",
     readsIn("ms")},
    {kScale1, 1, 256, true, "releaseMs", "time for the detector to follow a fall, in ms",
     readsIn("ms")},
    kEndOfParams};
constexpr InputInfo kCompressorInputs[] = {
    {"signal to compress", "1"},
    {"detector (side chain): its level sets the gain", "0 (input 0 passes unchanged)"}};

}  // namespace

SYNTH_NAMED(kEqualiserParams, kEqBandKind, "bandKind0");
SYNTH_NAMED(kEqualiserParams, kEqBandFrequency, "bandFrequency0");
SYNTH_NAMED(kEqualiserParams, kEqBandGain, "bandGain0");
SYNTH_NAMED(kEqualiserParams, kEqBandQ, "bandQ0");
SYNTH_NAMED(kEqualiserParams, kEqBandQ + kEqBands - 1, "bandQ7");
static_assert(countParams(kEqualiserParams) == 4 * kEqBands);

SYNTH_NAMED(kShaperParams, kShapeMode, "shapeMode");
SYNTH_NAMED(kShaperParams, kShapeAmount, "shapeAmount");
SYNTH_NAMED(kShaperParams, kShapeDrive, "drive");
SYNTH_NAMED(kShaperParams, kShapeOutputGain, "outputGain");
SYNTH_NAMED(kShaperParams, kShapeClip, "clip");

SYNTH_NAMED(kCompressorParams, kCompThreshold, "threshold");
SYNTH_NAMED(kCompressorParams, kCompSlope, "slope");
SYNTH_NAMED(kCompressorParams, kCompAttackMs, "attackMs");
SYNTH_NAMED(kCompressorParams, kCompReleaseMs, "releaseMs");

const NodeTypeRecord kEqualiserRecord = {.type = kEqualiser,
                                         .name = "Equaliser",
                                         .params = kEqualiserParams,
                                         .paramCount = countParams(kEqualiserParams),
                                         .inputs = kEqualiserInputs,
                                         .inputCount = countOf(kEqualiserInputs),
                                         .init = initEqualiser,
                                         .process = processEqualiser,
                                         .unusable = kEqualiserUnusable,
                                         .unusableCount = countOf(kEqualiserUnusable)};

const NodeTypeRecord kShaperRecord = {.type = kShaper,
                                      .name = "Shaper",
                                      .params = kShaperParams,
                                      .paramCount = countParams(kShaperParams),
                                      .inputs = kShaperInputs,
                                      .inputCount = countOf(kShaperInputs),
                                      .process = processShaper};

const NodeTypeRecord kCompressorRecord = {.type = kCompressor,
                                          .name = "Compressor",
                                          .params = kCompressorParams,
                                          .paramCount = countParams(kCompressorParams),
                                          .inputs = kCompressorInputs,
                                          .inputCount = countOf(kCompressorInputs),
                                          .init = initCompressor,
                                          .process = processCompressor};

}  // namespace synth
