// Output node and simple sources: StereoOut, Oscillator (with the shared
// band-limited saw tables), NotePitch, Constant, TempoRate.
#include "engine/nodes/sources.h"

#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "engine/core/float_constants.h"
#include "engine/graph/constant_signals.h"
#include "engine/nodes/node_math.h"
#include "engine/nodes/nodes.h"
#include "engine/nodes/params.h"
#include "engine/nodes/registry.h"

namespace synth {

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kInvPi = 0.3183098861837907;
constexpr double kInvTwoPi = 0.15915494309189535;
constexpr double kThirtyTwoPi = 100.53096491487338;  // keeps the naive pulse argument positive
constexpr double kTableSamplesPerRadian = 7018.73291015625;  // f(44100 / (2 pi))

// ---------------------------------------------------------------------------
// SawTableSet: 64 tables x 44100 floats (11 MB), one cycle each of a saw built
// from its first k harmonics, the Fourier series of the saw
//   saw(x) = (2/pi) * sum_j (-1)^(j+1) sin(j x) / j.
// One set per rounding mode, in static storage (untouched until built), each
// written once, in its own mode, by the first caller that needs it.

constexpr int kRoundingModes = 4;
float gSawTables[kRoundingModes][kSawTableCount][kSawTableLength];
std::once_flag gSawTablesOnce[kRoundingModes];

int roundingModeIndex(int mode) {
  switch (mode) {
    case FE_TOWARDZERO:
      return 1;
    case FE_UPWARD:
      return 2;
    case FE_DOWNWARD:
      return 3;
    default:
      return 0;  // FE_TONEAREST
  }
}

// Runs on the thread that needs the set, in the set's rounding mode.
void buildSawTables(float (&tables)[kSawTableCount][kSawTableLength]) {
  constexpr double kAmplitude = 0.6366197466850281;  // f(2/pi)
  constexpr double kStep = 0.00014247585204429924;   // f(2 pi / 44100), radians per sample
  // Table k is the partial sum of the first k terms, so one running sum per
  // sample position fills all 64 tables with the same additions, in the same
  // order, as summing each table separately.
  double x = 0.0;
  for (int i = 0; i < kSawTableLength; ++i) {
    double sum = 0.0;
    for (int j = 1; j <= kSawTableCount; ++j) {
      const double sign = (j & 1) != 0 ? 1.0 : -1.0;
      sum += sign * kAmplitude / j * std::sin(j * x);
      tables[j - 1][i] = f32(sum);
    }
    x += kStep;
  }
}

// Harmonic limit H of the quality code: 0, 3, 4, 6, then 8 * 2^(n - 4).
// Codes above 7 occur only in damaged songs; they get the largest table.
int harmonicLimit(int quality) {
  static constexpr int kLimits[8] = {0, 3, 4, 6, 8, 16, 32, 64};
  if (quality < 0) return 0;
  return quality < 8 ? kLimits[quality] : kSawTableCount;
}

// Integer conversion of an integral double as the x86 converter does it:
// out-of-range values and NaN give the "integer indefinite" INT32_MIN.
inline int32_t toInt32(double v) {
  return (v >= -2147483648.0 && v < 2147483648.0) ? static_cast<int32_t>(v) : INT32_MIN;
}

// Harmonics that stay at or below 22050 Hz at frequency `hz`, at most hMax
// (hMax > 0). 11025 below 2 Hz, 0 above 22050 Hz, INT32_MIN for NaN.
inline int harmonicCount(float hz, int hMax) {
  const int32_t n = toInt32(std::floor(22050.0 / fmaxTie(2.0f, hz)));
  return n < hMax ? n : hMax;
}

inline double fmodTwoPi(double x) { return fmodSmallQuotient(x, kTwoPi); }

inline double naiveSaw(float x) { return fmodTwoPi(x + kPi) * kInvPi - 1.0; }

// table[i] with i = floor(x * 44100 / (2 pi) + 0.5) reduced into 0..44099.
inline float tableSaw(const float* table, float x) {
  const int32_t n = toInt32(std::floor(x * kTableSamplesPerRadian + 0.5));
  const int32_t r = n % kSawTableLength;
  return table[r < 0 ? r + kSawTableLength : r];
}

inline const float* sawTable(const float* tables, int h) {
  return tables + static_cast<ptrdiff_t>(h - 1) * kSawTableLength;
}

inline double naivePulse(float x, float w) {
  const double r = fmodTwoPi(x + kThirtyTwoPi);
  return r < (w + 1.0) * kPi ? 1.0 : -1.0;
}

// The part of the band-limited pulse that depends on the width only: the
// distance e (radians) between the two saws' jumps and the DC offset c that
// their difference carries. Recomputed only when the width changes.
struct PulseWidthTerms {
  float width;  // the width these terms were computed for (NaN: none yet)
  double e;     // (1 - w) * pi, radians
  double c;     // f(f(saw0(f(pi))) - saw0(f(e + pi)))
};

inline void pulseWidthTerms(PulseWidthTerms& terms, float w, float sawAtPi) {
  terms.width = w;
  terms.e = f32(1.0 - w) * kPi;
  terms.c = f32(sawAtPi - naiveSaw(f32(terms.e + kPi)));
}

// Band-limited pulse (h >= 1): 1 - (saw_h(a) - saw_h(a + e)) + c, a = f(x + f(pi)).
inline double tablePulse(const float* table, float x, const PulseWidthTerms& terms) {
  const float a = f32(x + static_cast<double>(kPiF));
  const double u = tableSaw(table, a);
  const double z = tableSaw(table, f32(a + terms.e));
  return 1.0 - (u - z) + terms.c;
}

// ---------------------------------------------------------------------------
// Oscillator: sine, triangle, saw and pulse at the frequency of input 0 (Hz,
// per sample), pulse width from input 1 (-1..1). Each voice keeps its own
// phase in cycles; with resetOnGate it restarts at every onset of the voice's
// gate. Saw and pulse are read from the tables with as many harmonics as fit
// below 22050 Hz at the instantaneous frequency, capped by the quality code.

enum class Wave { kSine, kTriangle, kNaiveSaw, kTableSaw, kNaivePulse, kTablePulse, kSilent };

// What a block's sample loop reads besides the phase.
struct OscillatorBlock {
  const float* freq;    // Hz per sample
  const float* width;   // pulse width per sample, -1..1
  float* out;           // 150 samples
  const float* tables;  // the saw table set
  double offset;        // phaseOffset, cycles 0..0.99609375
  int hMax;             // harmonic limit of the quality code, 1..64 (table shapes only)
  float sawAtPi;        // f(saw0(f(pi))), the fixed half of the pulse DC offset
};

// Renders samples [begin, end) and returns the advanced phase.
template <Wave kWave>
SYNTH_CLONED_KERNEL double renderSpan(const OscillatorBlock& blk, double phase, int begin, int end,
                                      PulseWidthTerms& terms) {
  for (int i = begin; i < end; ++i) {
    const double angle = wrapUnit(blk.offset + phase) * kTwoPi;
    double sample;
    if constexpr (kWave == Wave::kSine) {
      sample = std::sin(angle);
    } else if constexpr (kWave == Wave::kTriangle) {
      sample = 1.0 - 4.0 * std::fabs(fmodTwoPi(angle + kHalfPi) * kInvTwoPi - 0.5);
    } else if constexpr (kWave == Wave::kNaiveSaw) {
      sample = naiveSaw(f32(angle));
    } else if constexpr (kWave == Wave::kTableSaw) {
      const int h = harmonicCount(blk.freq[i], blk.hMax);
      sample = h > 0 ? tableSaw(sawTable(blk.tables, h), f32(angle)) : naiveSaw(f32(angle));
    } else if constexpr (kWave == Wave::kNaivePulse) {
      sample = naivePulse(f32(angle), blk.width[i]);
    } else if constexpr (kWave == Wave::kTablePulse) {
      const int h = harmonicCount(blk.freq[i], blk.hMax);
      const float w = blk.width[i];
      if (h > 0) {
        if (!(w == terms.width)) pulseWidthTerms(terms, w, blk.sawAtPi);
        sample = tablePulse(sawTable(blk.tables, h), f32(angle), terms);
      } else {
        sample = naivePulse(f32(angle), w);
      }
    } else {
      // Waveform codes above 3 (damaged songs only): silence, the phase still runs.
      sample = 0.0;
    }
    blk.out[i] = f32(sample);
    phase = phase + blk.freq[i] * static_cast<double>(kSampleSeconds);
  }
  return phase;
}

// One block of one voice. Without phase restart the gate detector's only
// effect is its stored last sample; with it, the block is rendered in spans
// between onsets and the phase restarts at each.
template <Wave kWave>
double renderBlock(const OscillatorBlock& blk, double phase, bool restart, GateDetector& gate,
                   const float* gateSignal) {
  PulseWidthTerms terms{NAN, 0.0, 0.0};
  if (!restart) {
    gate.last = gateSignal[kBlockFrames - 1];
    return renderSpan<kWave>(blk, phase, 0, kBlockFrames, terms);
  }
  int begin = 0;
  for (int i = 0; i < kBlockFrames; ++i) {
    if (gate.update(gateSignal[i]) == GateDetector::kOnset) {
      phase = renderSpan<kWave>(blk, phase, begin, i, terms);
      phase = 0.0;
      begin = i;
    }
  }
  return renderSpan<kWave>(blk, phase, begin, kBlockFrames, terms);
}

}  // namespace

const float* sawTables() {
  const int m = roundingModeIndex(std::fegetround());
  std::call_once(gSawTablesOnce[m], [m] { buildSawTables(gSawTables[m]); });
  return &gSawTables[m][0][0];
}

const float* chosenSawTables(SawTableChoice& choice) {
  const float* tables = choice.tables.load(std::memory_order_acquire);
  if (tables != nullptr) return tables;
  // Evaluations that race for the first choice run in one mode (all in the
  // loading thread's pre-renders, or all in rendering); the first store wins.
  const float* mine = sawTables();
  if (choice.tables.compare_exchange_strong(tables, mine, std::memory_order_acq_rel)) return mine;
  return tables;
}

void initOscillator(Node& node, InitContext& init) {
  nodeState<OscillatorState>(node).tableChoice = init.sawTables;
}

double sawWave(int h, float x) {
  if (h <= 0) return naiveSaw(x);
  return tableSaw(sawTable(sawTables(), h), x);
}

double pulseWave(float x, float w, int h) {
  if (h <= 0) return naivePulse(x, w);
  PulseWidthTerms terms;
  pulseWidthTerms(terms, w, f32(naiveSaw(kPiF)));
  return tablePulse(sawTable(sawTables(), h), x, terms);
}

// ---------------------------------------------------------------------------
// StereoOut: input 0 left, input 1 right, interleaved. Its parameters and
// inputs 2..5 (the track's sends) are read by the track renderer.

void processStereoOut(Node& node) {
  const float* left = pullInput(node, 0, ZeroSignal);
  const float* right = pullInput(node, 1, ZeroSignal);
  for (int i = 0; i < kBlockFrames; ++i) {
    node.output[2 * i] = left[i];
    node.output[2 * i + 1] = right[i];
  }
}

void processOscillator(Node& node) {
  OscillatorState& state = nodeState<OscillatorState>(node);
  const float* tables =
      state.tableChoice != nullptr ? chosenSawTables(*state.tableChoice) : sawTables();
  const VoiceContext& ctx = *node.context;
  const int v = ctx.voiceIndex;

  const int waveform = static_cast<int>(node.param(kOscWaveform));
  const bool restart = node.param(kOscResetOnGate) != 0.0f;
  const int hMax = harmonicLimit(static_cast<int>(node.param(kOscQuality)));

  OscillatorBlock blk;
  blk.freq = pullInput(node, 0, OneSignal);
  blk.width = pullInput(node, 1, ZeroSignal);
  blk.out = node.output;
  blk.tables = tables;
  blk.offset = node.param(kOscPhaseOffset);
  blk.hMax = hMax;
  blk.sawAtPi = f32(naiveSaw(kPiF));

  const double phase = wrapUnit(state.phase[v]);
  GateDetector& gate = node.gates[v];
  const float* gs = ctx.gateSignal;
  double end;
  switch (waveform) {
    case 0:
      end = renderBlock<Wave::kSine>(blk, phase, restart, gate, gs);
      break;
    case 1:
      end = renderBlock<Wave::kTriangle>(blk, phase, restart, gate, gs);
      break;
    case 2:
      end = hMax == 0 ? renderBlock<Wave::kNaiveSaw>(blk, phase, restart, gate, gs)
                      : renderBlock<Wave::kTableSaw>(blk, phase, restart, gate, gs);
      break;
    case 3:
      end = hMax == 0 ? renderBlock<Wave::kNaivePulse>(blk, phase, restart, gate, gs)
                      : renderBlock<Wave::kTablePulse>(blk, phase, restart, gate, gs);
      break;
    default:
      end = renderBlock<Wave::kSilent>(blk, phase, restart, gate, gs);
      break;
  }
  state.phase[v] = end;
}

// NotePitch: the note frequency (Hz) of the voice being rendered
// (voiceSource 0) or of voice voiceSource - 1. Voices at or beyond the
// track's voice count hold 0 in the context.
void processNotePitch(Node& node) {
  const VoiceContext& ctx = *node.context;
  const int source = static_cast<int>(node.param(kNotePitchVoiceSource));
  const int voice = source == 0 ? ctx.voiceIndex : source - 1;
  const float hz = voice < kMaxVoices ? ctx.noteFrequency[voice] : 0.0f;
  for (int i = 0; i < kBlockFrames; ++i) node.output[i] = hz;
}

// Constant: the parameter value as a signal.
void processConstant(Node& node) {
  const float value = node.param(kConstantValue);
  for (int i = 0; i < kBlockFrames; ++i) node.output[i] = value;
}

// TempoRate: the song tempo in beats per second.
void processTempoRate(Node& node) {
  const float rate = f32(node.context->bpm * 0.01666666753590107);  // f(1/60)
  for (int i = 0; i < kBlockFrames; ++i) node.output[i] = rate;
}

// --- Node-type records -------------------------------------------------------

namespace {

// Send N reads input 2 + N of the StereoOut (engine/nodes/params.h).
constexpr const char* kSendBusMeaning =
    "bus (0..7) that send N, read from input 2 + N, is added to";
constexpr const char* kSendScaledMeaning =
    "on: send N is multiplied by the track volume (byte / 255) and by 1/255; off: gain 1";
constexpr ParamDescriptor kStereoOutParams[] = {
    {kScale1, 0, 7, false, "sendBus0", kSendBusMeaning, readsPlain()},
    {kScale1, 0, 7, false, "sendBus1", kSendBusMeaning, readsPlain()},
    {kScale1, 0, 7, false, "sendBus2", kSendBusMeaning, readsPlain()},
    {kScale1, 0, 7, false, "sendBus3", kSendBusMeaning, readsPlain()},
    {kScale1, 0, 1, false, "sendScaled0", kSendScaledMeaning, readsAs(kOffOnLabels)},
    {kScale1, 0, 1, false, "sendScaled1", kSendScaledMeaning, readsAs(kOffOnLabels)},
    {kScale1, 0, 1, false, "sendScaled2", kSendScaledMeaning, readsAs(kOffOnLabels)},
    {kScale1, 0, 1, false, "sendScaled3", kSendScaledMeaning, readsAs(kOffOnLabels)},
    kEndOfParams};
constexpr InputInfo kStereoOutInputs[] = {
    {"left channel", "0"},
    {"right channel", "0"},
    {"send 0: added to bus sendBus0 (read by the track, not the node)", "nothing sent"},
    {"send 1: added to bus sendBus1", "nothing sent"},
    {"send 2: added to bus sendBus2", "nothing sent"},
    {"send 3: added to bus sendBus3", "nothing sent"}};

constexpr const char* kWaveformLabels[] = {"sine", "triangle", "saw", "pulse"};
constexpr ParamDescriptor kOscillatorParams[] = {
    {kScale1, 0, 3, false, "waveform", "shape of the wave", readsAs(kWaveformLabels)},
    {kScale1_256, 0, 255, false, "phaseOffset", "start of the wave within its cycle, in cycles",
     readsIn("cycle")},
    {kScale1, 0, 1, false, "resetOnGate", "on: every note onset restarts the wave at its start",
     readsAs(kOffOnLabels)},
    {kScale1, 0, 7, false, "quality",
     "harmonics of the band-limited saw and pulse: 0 none (plain shapes), 1..3 give 3, 4, 6, n >= "
     "4 gives 8 x 2^(n-4)",
     readsPlain()},
    kEndOfParams};
constexpr InputInfo kOscillatorInputs[] = {{"frequency in Hz", "1 (a 1 Hz wave)"},
                                           {"pulse width, -1..1 (0: a square wave)", "0"}};

constexpr const char* kVoiceSourceLabels[] = {"this voice", "voice 0", "voice 1",
                                              "voice 2",    "voice 3", "voice 4",
                                              "voice 5",    "voice 6", "voice 7"};
constexpr ParamDescriptor kNotePitchParams[] = {
    {kScale1, 0, 1, false, "param0", "kept in the stream; changes nothing", readsPlain()},
    {kScale1, 0, 8, false, "voiceSource", "whose pitch: the voice being rendered, or a fixed voice",
     readsAs(kVoiceSourceLabels)},
    kEndOfParams};

constexpr ParamDescriptor kConstantParams[] = {
    {kThousandth, -2147483647, 2147483647, false, "constantValue",
     "the value output on every sample", readsIn("")},
    kEndOfParams};

}  // namespace

SYNTH_NAMED(kStereoOutParams, kSendBus, "sendBus0");
SYNTH_NAMED(kStereoOutParams, sendBusParam(kSendCount - 1), "sendBus3");
SYNTH_NAMED(kStereoOutParams, kSendScaled, "sendScaled0");
SYNTH_NAMED(kStereoOutParams, sendScaledParam(kSendCount - 1), "sendScaled3");
static_assert(countParams(kStereoOutParams) == 2 * kSendCount);
static_assert(countOf(kStereoOutInputs) == kFirstSendInput + kSendCount);

SYNTH_NAMED(kOscillatorParams, kOscWaveform, "waveform");
SYNTH_NAMED(kOscillatorParams, kOscPhaseOffset, "phaseOffset");
SYNTH_NAMED(kOscillatorParams, kOscResetOnGate, "resetOnGate");
SYNTH_NAMED(kOscillatorParams, kOscQuality, "quality");

SYNTH_NAMED(kNotePitchParams, kNotePitchParam0, "param0");
SYNTH_NAMED(kNotePitchParams, kNotePitchVoiceSource, "voiceSource");

SYNTH_NAMED(kConstantParams, kConstantValue, "constantValue");

const NodeTypeRecord kStereoOutRecord = {.type = kStereoOut,
                                         .name = "StereoOut",
                                         .params = kStereoOutParams,
                                         .paramCount = countParams(kStereoOutParams),
                                         .inputs = kStereoOutInputs,
                                         .inputCount = countOf(kStereoOutInputs),
                                         .process = processStereoOut};

const NodeTypeRecord kOscillatorRecord = {.type = kOscillator,
                                          .name = "Oscillator",
                                          .params = kOscillatorParams,
                                          .paramCount = countParams(kOscillatorParams),
                                          .inputs = kOscillatorInputs,
                                          .inputCount = countOf(kOscillatorInputs),
                                          .init = initOscillator,
                                          .process = processOscillator};

const NodeTypeRecord kNotePitchRecord = {.type = kNotePitch,
                                         .name = "NotePitch",
                                         .params = kNotePitchParams,
                                         .paramCount = countParams(kNotePitchParams),
                                         .process = processNotePitch};

const NodeTypeRecord kConstantRecord = {.type = kConstant,
                                        .name = "Constant",
                                        .params = kConstantParams,
                                        .paramCount = countParams(kConstantParams),
                                        .process = processConstant};

const NodeTypeRecord kTempoRateRecord = {
    .type = kTempoRate, .name = "TempoRate", .params = kNoParams, .process = processTempoRate};

}  // namespace synth
