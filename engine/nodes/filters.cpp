// Filters: the modulatable biquad (Filter) and the one-pole smoother
// (Smoother).
#include "engine/nodes/filters.h"

#include <cmath>
#include <cstdint>

#include "engine/core/float_constants.h"
#include "engine/graph/constant_signals.h"
#include "engine/nodes/node_math.h"
#include "engine/nodes/nodes.h"
#include "engine/nodes/params.h"
#include "engine/nodes/registry.h"
#include "engine/platform/fp.h"

namespace synth {

namespace {

constexpr double kInvSampleRate = 2.2675736961451248e-05;  // 1/44100 as a double
constexpr double kInvBlock = 0.006666666828095913;         // f(1/150)
constexpr float kLowHighResonanceScale = kHundredth;
constexpr float kBandResonanceScale = 0.4000000059604645f;  // f(0.4)

enum FilterForm { kLowPass = 0, kHighPass = 1, kBandPass = 2 };

// ---------------------------------------------------------------------------
// Filter: two-pole two-zero filter, low-pass, high-pass or band-pass, with
// cutoff and resonance modulated per sample by inputs 1 and 2. A change of
// coefficients is softened on the sample where it happens by blending the
// outputs of the old and new sets, weighted (150 - i)/150 towards the old.

// Coefficients as doubles, kForm < 0 for a form that designs nothing.
template <int kForm>
void designCoefficients(float cutoffIn, float resonance, double k[5]) {
  float c = cutoffIn;
  if (c < 10.0f) c = 10.0f;
  if (c > 21950.0f) c = 21950.0f;
  const double r = resonance;
  if constexpr (kForm == kLowPass || kForm == kHighPass) {
    // Bilinear transform with pre-warped cutoff (Butterworth at g = sqrt(2)),
    // g the damping: (1 - r) * 1.4132135623255977.
    const double g = (1.0 - r) * 1.4132135623255977;
    const double t = std::tan(kPi * c * kInvSampleRate);
    if constexpr (kForm == kLowPass) {
      const double h = 1.0 / t;
      const double l = 1.0 / (1.0 + g * h + h * h);
      k[0] = l;
      k[1] = 2.0 * l;
      k[2] = l;
      k[3] = 2.0 * l * (1.0 - h * h);
      k[4] = l * (1.0 - g * h + h * h);
    } else {
      const double l = 1.0 / (1.0 + g * t + t * t);
      k[0] = l;
      k[1] = -2.0 * l;
      k[2] = l;
      k[3] = 2.0 * l * (t * t - 1.0);
      k[4] = l * (1.0 - g * t + t * t);
    }
  } else if constexpr (kForm == kBandPass) {
    // Centre gain about -2, narrowing as q grows; centre near the cutoff for
    // narrow bands, below it for wide ones.
    const double q = fmaxTie(resonance, 9.999999747378752e-06f);  // f(0.00001)
    const double w = kPi * c * kInvSampleRate;
    const double ww = w * w;
    const double q2 = q * q;
    const double q3 = q2 * q;
    const double kk = 4.0 * q2 + 1.0;
    const double s = std::sqrt(ww * q2 / kk);
    const double den = q + 4.0 * ww * q3 + 4.0 * q3 + s + 4.0 * s * q2;
    k[0] = -2.0 * kk * s / den;
    k[1] = 0.0;
    k[2] = 2.0 * kk * s / den;
    k[3] = (8.0 * ww * q3 - 2.0 * q - 8.0 * q3) / den;
    k[4] = (4.0 * ww * q3 + 4.0 * q3 + q - 4.0 * s * q2 - s) / den;
  }
}

template <int kForm>
void design(FilterVoice& rec, float cutoff, float resonance) {
  double k[5];
  for (int j = 0; j < 5; ++j) {
    rec.prevCoeff[j] = rec.coeff[j];
    k[j] = rec.coeff[j];
  }
  designCoefficients<kForm>(cutoff, resonance, k);
  for (int j = 0; j < 5; ++j) rec.coeff[j] = f32(flushDenormal(k[j]));
  rec.blendPending = rec.lastCutoff != -1.0f ? 1 : 0;
}

// One sample of the general path: recompute the coefficients when the
// cutoff, resonance or form changed, filter, blend on the sample of a change.
template <int kForm>
inline float filterSample(FilterVoice& rec, float x, float cutoff, double resonance, int form,
                          int i) {
  if (cutoff != rec.lastCutoff || resonance != static_cast<double>(rec.lastResonance) ||
      form != rec.lastForm) {
    rec.lastResonance = f32(resonance);
    rec.lastForm = form;
    design<kForm>(rec, cutoff, rec.lastResonance);
    rec.lastCutoff = cutoff;
  }
  const float* b = rec.coeff;
  double y = b[0] * static_cast<double>(x) + b[1] * static_cast<double>(rec.x1) +
             b[2] * static_cast<double>(rec.x2) -
             (b[3] * static_cast<double>(rec.y1) + b[4] * static_cast<double>(rec.y2));
  y = flushDenormal(y);
  if (rec.blendPending != 0) {
    const float* p = rec.prevCoeff;
    const double old = p[0] * static_cast<double>(x) + p[1] * static_cast<double>(rec.x1) +
                       p[2] * static_cast<double>(rec.x2) -
                       (p[3] * static_cast<double>(rec.y1) + p[4] * static_cast<double>(rec.y2));
    y = y + (old - y) * (kBlockFrames - i) * kInvBlock;
  }
  const float out = f32(y);
  rec.y2 = rec.y1;
  rec.y1 = out;
  rec.x2 = rec.x1;
  rec.x1 = x;
  rec.blendPending = 0;
  return out;
}

// The biquad with the voice's present coefficients over samples [begin, 150).
// kNearest: the thread rounds to nearest (the flush takes its short form).
template <bool kNearest>
void runBiquad(FilterVoice& rec, const float* in, float* out, int begin) {
  const double b0 = rec.coeff[0], b1 = rec.coeff[1], b2 = rec.coeff[2];
  const double a1 = rec.coeff[3], a2 = rec.coeff[4];
  double x1 = rec.x1, x2 = rec.x2, y1 = rec.y1, y2 = rec.y2;  // float values
  for (int i = begin; i < kBlockFrames; ++i) {
    const double x = in[i];
    const double y = b0 * x + b1 * x1 + b2 * x2 - (a1 * y1 + a2 * y2);
    float rounded;
    flushDenormalRounded<kNearest>(y, rounded);
    out[i] = rounded;
    y2 = y1;
    y1 = rounded;
    x2 = x1;
    x1 = x;
  }
  rec.x1 = static_cast<float>(x1);
  rec.x2 = static_cast<float>(x2);
  rec.y1 = static_cast<float>(y1);
  rec.y2 = static_cast<float>(y2);
}

struct FilterBlock {
  const float* in;        // signal
  const float* cutMod;    // input 1, cutoff modulation
  const float* resMod;    // input 2, resonance modulation
  float* out;             // 150 samples
  double cutoff;          // base cutoff, Hz
  double cutoffDepth;     // Hz per unit of input 1
  double resonance;       // rho0 = f(resonance * g_r)
  double resonanceDepth;  // rho1 = f(resonanceDepth * g_r)
  int form;               // filterMode as an integer
  bool modulated;         // input 1 or 2 connected
};

template <int kForm>
void filterBlock(FilterVoice& rec, const FilterBlock& blk) {
  int i = 0;
  if (!blk.modulated) {
    // Cutoff and resonance are the same in every sample: only the first can
    // change the coefficients, so after it the plain biquad runs unless the
    // settings still count as changed (a NaN cutoff).
    const double rho = blk.resMod[0] * blk.resonanceDepth + blk.resonance;
    const float c = f32(blk.cutMod[0] * blk.cutoffDepth + blk.cutoff);
    blk.out[0] = filterSample<kForm>(rec, blk.in[0], c, rho, blk.form, 0);
    i = 1;
    if (c == rec.lastCutoff && rho == static_cast<double>(rec.lastResonance)) {
      if (roundsToNearest()) {
        runBiquad<true>(rec, blk.in, blk.out, i);
      } else {
        runBiquad<false>(rec, blk.in, blk.out, i);
      }
      return;
    }
  }
  for (; i < kBlockFrames; ++i) {
    const double rho = blk.resMod[i] * blk.resonanceDepth + blk.resonance;
    const float c = f32(blk.cutMod[i] * blk.cutoffDepth + blk.cutoff);
    blk.out[i] = filterSample<kForm>(rec, blk.in[i], c, rho, blk.form, i);
  }
}

}  // namespace

void designFilter(FilterVoice& rec, float cutoff, float resonance, int form) {
  switch (form) {
    case kLowPass:
      design<kLowPass>(rec, cutoff, resonance);
      break;
    case kHighPass:
      design<kHighPass>(rec, cutoff, resonance);
      break;
    case kBandPass:
      design<kBandPass>(rec, cutoff, resonance);
      break;
    default:
      design<-1>(rec, cutoff, resonance);
      break;
  }
}

void initFilter(Node& node, InitContext&) {
  for (FilterVoice& v : nodeState<FilterState>(node).voice) {
    v.lastCutoff = -1.0f;
    v.x1 = v.x2 = v.y1 = v.y2 = 0.0f;
  }
}

void processFilter(Node& node) {
  const VoiceContext& ctx = *node.context;
  FilterBlock blk;
  blk.form = static_cast<int>(node.param(kFilterMode));
  const float resonanceScale = blk.form == kBandPass ? kBandResonanceScale : kLowHighResonanceScale;
  blk.resonance = f32(node.param(kFilterResonance) * static_cast<double>(resonanceScale));
  blk.resonanceDepth = f32(node.param(kFilterResonanceDepth) * static_cast<double>(resonanceScale));
  blk.cutoff = node.param(kFilterCutoff);
  blk.cutoffDepth = node.param(kFilterCutoffDepth);
  blk.in = pullInput(node, 0, ZeroSignal);
  blk.cutMod = pullInput(node, 1, ZeroSignal);
  blk.resMod = pullInput(node, 2, ZeroSignal);
  blk.out = node.output;
  blk.modulated = node.inputs[1] != nullptr || node.inputs[2] != nullptr;

  FilterVoice& stored = nodeState<FilterState>(node).voice[ctx.voiceIndex];
  FilterVoice rec = stored;
  switch (blk.form) {
    case kLowPass:
      filterBlock<kLowPass>(rec, blk);
      break;
    case kHighPass:
      filterBlock<kHighPass>(rec, blk);
      break;
    case kBandPass:
      filterBlock<kBandPass>(rec, blk);
      break;
    default:
      filterBlock<-1>(rec, blk);
      break;
  }
  stored = rec;
}

// ---------------------------------------------------------------------------
// Smoother: one-pole exponential moving average, time constant `smoothing`
// samples (0 passes the input through).

void processSmoother(Node& node) {
  const double smoothing = node.param(kSmootherSmoothing);
  const double k = smoothing != 0.0 ? f32(1.0 / smoothing) : 1.0;
  const float* in = pullInput(node, 0, ZeroSignal);
  float& stored = nodeState<SmootherState>(node).value[node.context->voiceIndex];
  float state = stored;
  for (int i = 0; i < kBlockFrames; ++i) {
    state = f32(state + (in[i] - static_cast<double>(state)) * k);
    node.output[i] = state;
  }
  stored = state;
}

// --- Node-type records -------------------------------------------------------

namespace {

constexpr const char* kFilterModeLabels[] = {"low-pass", "high-pass", "band-pass"};
constexpr ParamDescriptor kFilterParams[] = {
    {kScale1, 0, 2, false, "filterMode", "filter form", readsAs(kFilterModeLabels)},
    {kScale1, 0, 10000, true, "cutoff", "cutoff (or centre) frequency in Hz", readsIn("Hz")},
    {kScale1, 0, 99, true, "resonance",
     "emphasis at the cutoff: x 0.01 for low- and high-pass, x 0.4 for band-pass", readsPlain()},
    {kScale1, -10000, 10000, false, "cutoffDepth", "Hz added to the cutoff per unit of input 1",
     readsIn("Hz per unit of input 1")},
    {kScale1, 0, 100, false, "resonanceDepth",
     "resonance added per unit of input 2 (same scaling as resonance)", readsPlain()},
    kEndOfParams};
constexpr InputInfo kFilterInputs[] = {{"audio", "0"},
                                       {"cutoff modulation: x cutoffDepth Hz added", "0"},
                                       {"resonance modulation: x resonanceDepth added", "0"}};

constexpr ParamDescriptor kSmootherParams[] = {
    {kScale1, 0, 65535, true, "smoothing", "time constant in samples (0 passes the input through)",
     readsIn("samples")},
    kEndOfParams};
constexpr InputInfo kSmootherInputs[] = {{"signal to smooth", "0"}};

}  // namespace

SYNTH_NAMED(kFilterParams, kFilterMode, "filterMode");
SYNTH_NAMED(kFilterParams, kFilterCutoff, "cutoff");
SYNTH_NAMED(kFilterParams, kFilterResonance, "resonance");
SYNTH_NAMED(kFilterParams, kFilterCutoffDepth, "cutoffDepth");
SYNTH_NAMED(kFilterParams, kFilterResonanceDepth, "resonanceDepth");

SYNTH_NAMED(kSmootherParams, kSmootherSmoothing, "smoothing");

const NodeTypeRecord kFilterRecord = {.type = kFilter,
                                      .name = "Filter",
                                      .params = kFilterParams,
                                      .paramCount = countParams(kFilterParams),
                                      .inputs = kFilterInputs,
                                      .inputCount = countOf(kFilterInputs),
                                      .init = initFilter,
                                      .process = processFilter};

const NodeTypeRecord kSmootherRecord = {.type = kSmoother,
                                        .name = "Smoother",
                                        .params = kSmootherParams,
                                        .paramCount = countParams(kSmootherParams),
                                        .inputs = kSmootherInputs,
                                        .inputCount = countOf(kSmootherInputs),
                                        .process = processSmoother};

}  // namespace synth
