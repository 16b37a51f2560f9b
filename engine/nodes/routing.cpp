// Arithmetic and routing nodes: combine, scale, select and route signals
// inside an instrument graph. All arithmetic is in double precision; every
// output sample is rounded once to single precision.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/float_constants.h"
#include "engine/graph/constant_signals.h"
#include "engine/nodes/node_math.h"
#include "engine/nodes/nodes.h"
#include "engine/nodes/params.h"
#include "engine/nodes/registry.h"

namespace synth {
namespace {

// Copies one mono block; the source may be the output itself (a self-loop).
void copyBlock(float* out, const float* in) { std::memmove(out, in, sizeof(float) * kBlockFrames); }
void clearBlock(float* out) { std::memset(out, 0, sizeof(float) * kBlockFrames); }

// ---------------------------------------------------------------------------
// Arithmetic (517): r = op(in0 * gainA + offsetA, in1 * gainB + offsetB),
// then mixed with the unscaled in0 by the amount on input 2.
// Parameters: 0 operation (0 add, 1 multiply, 2 signed power), 1 offsetA,
// 2 offsetB, 3 gainA, 4 gainB (all -15.875..15.875), 5 mixMode (0..3).
// ---------------------------------------------------------------------------

enum ArithmeticOp { kAdd = 0, kMul = 1, kSignedPow = 2 };

template <int Op, int Mix>
void arithmeticLoop(float* out, const float* in0, const float* in1, const float* in2, double gainA,
                    double offsetA, double gainB, double offsetB) {
  for (int i = 0; i < kBlockFrames; ++i) {
    const double x = in0[i];
    const double a = x * gainA + offsetA;
    const double b = in1[i] * gainB + offsetB;
    double r;
    if constexpr (Op == kAdd) {
      r = a + b;
    } else if constexpr (Op == kMul) {
      r = a * b;
    } else {
      // Sign-preserving power: a plain power of a negative base would fail.
      r = std::pow(std::fabs(a), b);
      if (a < 0.0) r = -r;
    }
    const double m = in2[i];
    if constexpr (Mix == 0) {
      out[i] = f32(x + (r - x) * m);
    } else if constexpr (Mix == 1) {
      out[i] = f32(x + (r - x) * (1.0 - m));
    } else if constexpr (Mix == 2) {
      out[i] = f32(x + (r - x) * std::sqrt(m));
    } else if constexpr (Mix == 3) {
      out[i] = f32(x + (r - x) * std::sqrt(1.0 - m));
    } else {
      out[i] = f32(r);
    }
  }
}

using ArithmeticLoopFn = void (*)(float*, const float*, const float*, const float*, double, double,
                                  double, double);

template <int Op>
constexpr ArithmeticLoopFn arithmeticRow(int mix) {
  switch (mix) {
    case 0:
      return arithmeticLoop<Op, 0>;
    case 1:
      return arithmeticLoop<Op, 1>;
    case 2:
      return arithmeticLoop<Op, 2>;
    case 3:
      return arithmeticLoop<Op, 3>;
    default:
      return arithmeticLoop<Op, 4>;
  }
}

// ---------------------------------------------------------------------------
// PitchOffset (523): d = f(k * (amount + o)); modes 0..2 transpose
// exponentially, in0 * 2^(in1 * d / 12); modes 3..6 add, in0 + in1 * d.
// Parameters: 0 offsetMode (0..6; above 6 acts as 4), 1 amount (-100..100).
// ---------------------------------------------------------------------------

struct PitchOffsetMode {
  float k;           // multiplier of (amount + o)
  double o;          // offset added to amount
  bool exponential;  // transposes by in1 * d semitones; otherwise adds in1 * d
};
constexpr PitchOffsetMode kPitchOffsetModes[7] = {
    {kHundredth, 0.0, true},  // cents
    {1.0f, 88.0, true},       // semitones, -88 means none
    {12.0f, 90.0, true},      // octaves, -90 means none
    {kTenth, 0.0, false},     // steps of 0.1
    {1.0f, 0.0, false},       // steps of 1
    {10.0f, 0.0, false},      // steps of 10
    {100.0f, 0.0, false},     // steps of 100
};

// ---------------------------------------------------------------------------
// Gate (548): passes input 0 for 294 x openSeconds whole blocks from the block
// of the last gate onset. Parameter 0 openSeconds (0..31).
// ---------------------------------------------------------------------------

inline constexpr uint32_t kBlocksPerSecond = 294;  // 294 x 150 samples = 1 s at 44100 Hz

struct GateState {
  uint32_t blocks[kMaxVoices];  // blocks since the last onset, per voice
};

}  // namespace

void processArithmetic(Node& node) {
  const float* in0 = pullInput(node, 0, ZeroSignal);
  const float* in1 = pullInput(node, 1, ZeroSignal);
  const float* in2 = pullInput(node, 2, OneSignal);

  const int op = static_cast<int>(node.param(kArithOperation));
  const int mix = static_cast<int>(node.param(kArithMixMode));
  ArithmeticLoopFn loop;
  switch (op) {
    case kAdd:
      loop = arithmeticRow<kAdd>(mix);
      break;
    case kMul:
      loop = arithmeticRow<kMul>(mix);
      break;
    case kSignedPow:
      loop = arithmeticRow<kSignedPow>(mix);
      break;
    default:
      endProcessForNode(-20);  // only a damaged song holds another operation
  }
  loop(node.output, in0, in1, in2, node.param(kArithGainA), node.param(kArithOffsetA),
       node.param(kArithGainB), node.param(kArithOffsetB));
}

void processPitchOffset(Node& node) {
  const float* in0 = pullInput(node, 0, OneSignal);
  const float* in1 = pullInput(node, 1, OneSignal);

  int mode = static_cast<int>(node.param(kPitchOffsetMode));
  if (mode < 0 || mode > 6) mode = 4;
  const PitchOffsetMode& m = kPitchOffsetModes[mode];
  const float d = f32(m.k * (node.param(kPitchOffsetAmount) + m.o));
  float* out = node.output;
  if (m.exponential) {
    if (isBlockConstant(in1)) {
      // The same exponent in every sample: one power for the block.
      const double p = std::pow(2.0, static_cast<double>(in1[0]) * d * kSemitoneOctaves);
      for (int i = 0; i < kBlockFrames; ++i) out[i] = f32(in0[i] * p);
    } else {
      for (int i = 0; i < kBlockFrames; ++i) {
        out[i] = f32(in0[i] * std::pow(2.0, static_cast<double>(in1[i]) * d * kSemitoneOctaves));
      }
    }
  } else {
    for (int i = 0; i < kBlockFrames; ++i) {
      out[i] = f32(in0[i] + static_cast<double>(in1[i]) * d);
    }
  }
}

// TrackInput (532): send bus 0..7 of the previous block, or the left (8) or
// right (9) channel of the track input. Parameter 0 source (0..9). A source
// above 9, or a context without buses or track input (a Sampler pre-render),
// gives silence.
void processTrackInput(Node& node) {
  const VoiceContext& ctx = *node.context;
  const int s = static_cast<int>(node.param(kTrackInputSource));
  float* out = node.output;
  if (s >= 0 && s < kSendBuses && ctx.sendBuffers != nullptr) {
    copyBlock(out, ctx.sendBuffers + s * kBlockFrames);
  } else if ((s == 8 || s == 9) && ctx.trackInput != nullptr) {
    const float* in = ctx.trackInput + (s - 8);
    for (int i = 0; i < kBlockFrames; ++i) out[i] = in[2 * i];
  } else {
    clearBlock(out);
  }
}

// Multiply (539): in1 x in0. Input 1 is pulled first.
void processMultiply(Node& node) {
  const float* in1 = pullInput(node, 1, ZeroSignal);
  const float* in0 = pullInput(node, 0, ZeroSignal);
  float* out = node.output;
  for (int i = 0; i < kBlockFrames; ++i) {
    out[i] = f32(static_cast<double>(in1[i]) * in0[i]);
  }
}

// Mixer (540): sum of inputs 0..3 weighted by gain0..gain3 (0..3.984375),
// rounded to single precision after each input. Every input is pulled, even
// at gain 0, so the sub-graphs behind them keep running.
//
// The sum is formed in a local block. An unconnected input adds nothing: its
// samples are +0 and its gain finite and not negative, so it adds +0, which
// changes no sum (a sum that starts at +0 and rounds to nearest is never -0).
// An input wired to the mixer itself reads the sum so far, as it would from
// the cleared output.
void processMixer(Node& node) {
  const float* in[kMixerInputs];
  for (int k = 0; k < kMixerInputs; ++k) in[k] = pullInput(node, k, ZeroSignal);
  alignas(16) float sum[kBlockFrames] = {};
  for (int k = 0; k < kMixerInputs; ++k) {
    if (node.inputs[k] == nullptr) continue;
    const double g = node.param(kMixerGain + k);
    const float* x = in[k] == node.output ? sum : in[k];
    for (int i = 0; i < kBlockFrames; ++i) sum[i] = f32(sum[i] + x[i] * g);
  }
  std::memcpy(node.output, sum, sizeof sum);
}

// Crossfade (541): the control on input 4 moving from c0 to c1 fades through
// inputs lo, lo + 1, ..., hi in equal steps, holding the end inputs beyond
// the range. Parameters: 0 controlA, 1 controlB (-7.9375..7.9375), 2 inputA,
// 3 inputB (0..3; a damaged larger index is taken as 3).
void processCrossfade(Node& node) {
  const float* in[5];
  for (int k = 0; k < 5; ++k) in[k] = pullInput(node, k, ZeroSignal);

  const int inputA = std::min(static_cast<int>(node.param(kCrossfadeInputA)), 3);
  const int inputB = std::min(static_cast<int>(node.param(kCrossfadeInputB)), 3);
  int lo, hi;
  float c0, c1;
  if (inputB > inputA) {
    lo = inputA, hi = inputB, c0 = node.param(kCrossfadeControlA),
    c1 = node.param(kCrossfadeControlB);
  } else {
    lo = inputB, hi = inputA, c0 = node.param(kCrossfadeControlB),
    c1 = node.param(kCrossfadeControlA);
  }
  const double range = f32(static_cast<double>(c1) - c0);
  const double n = hi - lo;
  const float* control = in[4];
  float* out = node.output;
  for (int i = 0; i < kBlockFrames; ++i) {
    // A NaN quotient (range 0 with the control at c0) gives 0.
    const float t =
        fminTie(fmaxTie(f32((control[i] - static_cast<double>(c0)) / range), 0.0f), 1.0f);
    const float p = f32(t * n);
    const int j0 = lo + static_cast<int>(std::floor(p));
    const int j1 = std::min(j0 + 1, hi);
    const double y0 = in[j0][i];
    out[i] = f32(y0 + std::fmod(static_cast<double>(p), 1.0) * f32(in[j1][i] - y0));
  }
}

// VoiceSelect (543): voices 0..4 hear inputs 0..4, voices 5 and above input 5.
// Only the selected input is pulled.
void processVoiceSelect(Node& node) {
  const int k = std::min(node.context->voiceIndex, 5);
  copyBlock(node.output, pullInput(node, k, ZeroSignal));
}

// Reciprocal (546): 1 / max(f(0.001), in0), so at most 999.9999389648438.
void processReciprocal(Node& node) {
  const float* in0 = pullInput(node, 0, OneSignal);
  float* out = node.output;
  for (int i = 0; i < kBlockFrames; ++i) {
    out[i] = f32(1.0 / static_cast<double>(fmaxTie(kThousandth, in0[i])));
  }
}

void processGate(Node& node) {
  const int v = node.context->voiceIndex;
  GateState& s = nodeState<GateState>(node);
  GateDetector& detector = node.gates[v];
  uint32_t blocks = s.blocks[v];

  const float* gate = pullInput(node, 1, node.context->gateSignal);
  for (int i = 0; i < kBlockFrames; ++i) {
    if (detector.update(gate[i]) == GateDetector::kOnset) blocks = 0;
  }
  // The raw integer, which equals the value of this unscaled parameter.
  if (blocks < kBlocksPerSecond * node.params[kGateOpenSeconds].raw) {
    copyBlock(node.output, pullInput(node, 0, ZeroSignal));
  } else {
    clearBlock(node.output);
  }
  s.blocks[v] = blocks + 1;
}

// --- Node-type records -------------------------------------------------------

namespace {

constexpr const char* kOperationLabels[] = {"add", "multiply", "signed power"};
constexpr const char* kMixModeLabels[] = {"m", "1 - m", "sqrt m", "sqrt(1 - m)"};
constexpr ParamDescriptor kArithmeticParams[] = {
    {kScale1, 0, 2, false, "operation",
     "how A = input 0 x gainA + offsetA and B = input 1 x gainB + offsetB combine; other values "
     "end the program when the node runs",
     readsAs(kOperationLabels)},
    {kScale1_8, -127, 127, true, "offsetA", "added to input 0 after gainA", readsIn("")},
    {kScale1_8, -127, 127, true, "offsetB", "added to input 1 after gainB", readsIn("")},
    {kScale1_8, -127, 127, true, "gainA", "multiplies input 0", readsIn("x")},
    {kScale1_8, -127, 127, true, "gainB", "multiplies input 1", readsIn("x")},
    {kScale1, 0, 3, false, "mixMode",
     "output = input 0 + (result - input 0) x w, w from the amount m on input 2",
     readsAs(kMixModeLabels)},
    kEndOfParams};
constexpr InputInfo kArithmeticInputs[] = {
    {"first operand (A), and the dry signal of the mix", "0"},
    {"second operand (B)", "0"},
    {"mix amount m (see mixMode)", "1"}};
// The loop ends the program for an operation above 2 (processArithmetic).
constexpr UnusableValue kArithmeticUnusable[] = {
    {kArithOperation, kArithOperation, 3, INT32_MAX, true, "operation", "is not 0, 1 or 2",
     "ends the program when the node runs", "0 add, 1 multiply, 2 signed power"}};

constexpr const char* kOffsetModeLabels[] = {
    "cents", "semitones", "octaves", "steps of 0.1", "steps of 1", "steps of 10", "steps of 100"};
constexpr ParamDescriptor kPitchOffsetParams[] = {
    {kScale1, 0, 6, false, "offsetMode",
     "unit of amount, and whether it transposes (modes 0-2) or adds (3-6)",
     readsAs(kOffsetModeLabels)},
    {kScale1, -100, 100, true, "amount",
     "the offset in the mode's unit (semitones -88 and octaves -90 mean none), scaled by input 1",
     readsPlain()},
    kEndOfParams};
constexpr InputInfo kPitchOffsetInputs[] = {{"base value, usually a frequency in Hz", "1"},
                                            {"control: scales the offset", "1"}};

constexpr const char* kSourceLabels[] = {
    "send bus 0", "send bus 1", "send bus 2", "send bus 3",       "send bus 4",
    "send bus 5", "send bus 6", "send bus 7", "track input left", "track input right"};
constexpr ParamDescriptor kTrackInputParams[] = {
    {kScale1, 0, 9, false, "source",
     "what the node outputs: a send bus (last block), or one channel of the track input",
     readsAs(kSourceLabels)},
    kEndOfParams};

constexpr InputInfo kMultiplyInputs[] = {{"factor", "0"}, {"factor", "0"}};

constexpr const char* kMixerGainMeaning = "gain of input N";
constexpr ParamDescriptor kMixerParams[] = {
    {kScale1_64, 0, 255, true, "gain0", kMixerGainMeaning, readsIn("x")},
    {kScale1_64, 0, 255, true, "gain1", kMixerGainMeaning, readsIn("x")},
    {kScale1_64, 0, 255, true, "gain2", kMixerGainMeaning, readsIn("x")},
    {kScale1_64, 0, 255, true, "gain3", kMixerGainMeaning, readsIn("x")},
    kEndOfParams};
constexpr InputInfo kMixerInputList[] = {{"signal 0, x gain0", "0"},
                                         {"signal 1, x gain1", "0"},
                                         {"signal 2, x gain2", "0"},
                                         {"signal 3, x gain3", "0"}};

constexpr ParamDescriptor kCrossfadeParams[] = {
    {kScale1_16, -127, 127, true, "controlA", "control value at which input inputA is heard alone",
     readsIn("")},
    {kScale1_16, -127, 127, true, "controlB", "control value at which input inputB is heard alone",
     readsIn("")},
    {kScale1, 0, 3, false, "inputA", "one end of the run of inputs faded through", readsPlain()},
    {kScale1, 0, 3, false, "inputB", "the other end of the run of inputs", readsPlain()},
    kEndOfParams};
constexpr InputInfo kCrossfadeInputs[] = {{"signal 0", "0"},
                                          {"signal 1", "0"},
                                          {"signal 2", "0"},
                                          {"signal 3", "0"},
                                          {"control: moves between controlA and controlB", "0"}};

constexpr InputInfo kVoiceSelectInputs[] = {
    {"heard by voice 0", "0"}, {"heard by voice 1", "0"}, {"heard by voice 2", "0"},
    {"heard by voice 3", "0"}, {"heard by voice 4", "0"}, {"heard by voices 5 and above", "0"}};

constexpr InputInfo kReciprocalInputs[] = {{"x: the output is 1 / max(0.001, x)", "1"}};

constexpr ParamDescriptor kGateParams[] = {
    {kScale1, 0, 31, false, "openSeconds",
     "seconds the gate passes input 0 after each onset (0: always shut)", readsIn("s")},
    kEndOfParams};
constexpr InputInfo kGateInputs[] = {
    {"signal passed while the gate is open", "0"},
    {"gate: each onset opens it for openSeconds", "the voice's gate"}};

}  // namespace

SYNTH_NAMED(kArithmeticParams, kArithOperation, "operation");
SYNTH_NAMED(kArithmeticParams, kArithOffsetA, "offsetA");
SYNTH_NAMED(kArithmeticParams, kArithOffsetB, "offsetB");
SYNTH_NAMED(kArithmeticParams, kArithGainA, "gainA");
SYNTH_NAMED(kArithmeticParams, kArithGainB, "gainB");
SYNTH_NAMED(kArithmeticParams, kArithMixMode, "mixMode");

SYNTH_NAMED(kPitchOffsetParams, kPitchOffsetMode, "offsetMode");
SYNTH_NAMED(kPitchOffsetParams, kPitchOffsetAmount, "amount");

SYNTH_NAMED(kTrackInputParams, kTrackInputSource, "source");

SYNTH_NAMED(kMixerParams, kMixerGain, "gain0");
SYNTH_NAMED(kMixerParams, kMixerGain + kMixerInputs - 1, "gain3");
static_assert(countParams(kMixerParams) == kMixerInputs);

SYNTH_NAMED(kCrossfadeParams, kCrossfadeControlA, "controlA");
SYNTH_NAMED(kCrossfadeParams, kCrossfadeControlB, "controlB");
SYNTH_NAMED(kCrossfadeParams, kCrossfadeInputA, "inputA");
SYNTH_NAMED(kCrossfadeParams, kCrossfadeInputB, "inputB");

SYNTH_NAMED(kGateParams, kGateOpenSeconds, "openSeconds");

const NodeTypeRecord kArithmeticRecord = {.type = kArithmetic,
                                          .name = "Arithmetic",
                                          .params = kArithmeticParams,
                                          .paramCount = countParams(kArithmeticParams),
                                          .inputs = kArithmeticInputs,
                                          .inputCount = countOf(kArithmeticInputs),
                                          .process = processArithmetic,
                                          .unusable = kArithmeticUnusable,
                                          .unusableCount = countOf(kArithmeticUnusable)};

const NodeTypeRecord kPitchOffsetRecord = {.type = kPitchOffset,
                                           .name = "PitchOffset",
                                           .params = kPitchOffsetParams,
                                           .paramCount = countParams(kPitchOffsetParams),
                                           .inputs = kPitchOffsetInputs,
                                           .inputCount = countOf(kPitchOffsetInputs),
                                           .process = processPitchOffset};

const NodeTypeRecord kTrackInputRecord = {.type = kTrackInput,
                                          .name = "TrackInput",
                                          .params = kTrackInputParams,
                                          .paramCount = countParams(kTrackInputParams),
                                          .process = processTrackInput};

const NodeTypeRecord kMultiplyRecord = {.type = kMultiply,
                                        .name = "Multiply",
                                        .params = kNoParams,
                                        .inputs = kMultiplyInputs,
                                        .inputCount = countOf(kMultiplyInputs),
                                        .process = processMultiply};

const NodeTypeRecord kMixerRecord = {.type = kMixer,
                                     .name = "Mixer",
                                     .params = kMixerParams,
                                     .paramCount = countParams(kMixerParams),
                                     .inputs = kMixerInputList,
                                     .inputCount = countOf(kMixerInputList),
                                     .process = processMixer};

const NodeTypeRecord kCrossfadeRecord = {.type = kCrossfade,
                                         .name = "Crossfade",
                                         .params = kCrossfadeParams,
                                         .paramCount = countParams(kCrossfadeParams),
                                         .inputs = kCrossfadeInputs,
                                         .inputCount = countOf(kCrossfadeInputs),
                                         .process = processCrossfade};

const NodeTypeRecord kVoiceSelectRecord = {.type = kVoiceSelect,
                                           .name = "VoiceSelect",
                                           .params = kNoParams,
                                           .inputs = kVoiceSelectInputs,
                                           .inputCount = countOf(kVoiceSelectInputs),
                                           .process = processVoiceSelect};

const NodeTypeRecord kReciprocalRecord = {.type = kReciprocal,
                                          .name = "Reciprocal",
                                          .params = kNoParams,
                                          .inputs = kReciprocalInputs,
                                          .inputCount = countOf(kReciprocalInputs),
                                          .process = processReciprocal};

const NodeTypeRecord kGateRecord = {.type = kGate,
                                    .name = "Gate",
                                    .params = kGateParams,
                                    .paramCount = countParams(kGateParams),
                                    .inputs = kGateInputs,
                                    .inputCount = countOf(kGateInputs),
                                    .process = processGate};

}  // namespace synth
