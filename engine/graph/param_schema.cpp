// The parameter schema: for every node type, its parameters in stream order,
// how each is stored, scaled and modulated, and its name. This table is the
// single source of truth for the loader, the stream writer, the song
// compiler and decompiler and the format documentation.
#include <array>
#include <cstdio>
#include <string_view>

#include "engine/core/float_constants.h"
#include "engine/graph/node.h"
#include "engine/nodes/params.h"

namespace synth {

namespace {

// Scales that are exact binary fractions; the rounded ones are in
// engine/core/float_constants.h.
constexpr float k1 = 1.0f;
constexpr float k1_256 = 0.00390625f;
constexpr float k1_32 = 0.03125f;
constexpr float k1_16 = 0.0625f;
constexpr float k1_64 = 0.015625f;
constexpr float k1_8 = 0.125f;
constexpr float k1_128 = 0.0078125f;
constexpr float k5_64 = 0.078125f;

struct Entry {
  ParamDescriptor d;
  const char* name;
};

constexpr Entry kEnd = {{0.0f, 0, 0, false}, nullptr};

constexpr Entry kStereoOutList[] = {
    {{k1, 0, 7, false}, "sendBus0"},    {{k1, 0, 7, false}, "sendBus1"},
    {{k1, 0, 7, false}, "sendBus2"},    {{k1, 0, 7, false}, "sendBus3"},
    {{k1, 0, 1, false}, "sendScaled0"}, {{k1, 0, 1, false}, "sendScaled1"},
    {{k1, 0, 1, false}, "sendScaled2"}, {{k1, 0, 1, false}, "sendScaled3"},
    kEnd};

constexpr Entry kOscillatorList[] = {{{k1, 0, 3, false}, "waveform"},
                                     {{k1_256, 0, 255, false}, "phaseOffset"},
                                     {{k1, 0, 1, false}, "resetOnGate"},
                                     {{k1, 0, 7, false}, "quality"},
                                     kEnd};

constexpr Entry kEnvelopeList[] = {{{kHundredth, 0, 127, true}, "param0"},
                                   {{kHundredth, 0, 127, true}, "attackTime"},
                                   {{kHundredth, 0, 127, true}, "decayTime"},
                                   {{kHundredth, 0, 127, true}, "sustainLevel"},
                                   {{kHundredth, 0, 127, true}, "releaseTime"},
                                   {{k1_32, 0, 127, true}, "timeScale"},
                                   {{kTenth, -16, 16, true}, "attackCurve"},
                                   {{kTenth, -16, 16, true}, "decayCurve"},
                                   {{kTenth, -16, 16, true}, "releaseCurve"},
                                   {{k1, 0, 1, false}, "retrigger"},
                                   {{k1, 0, 1, false}, "releaseAnywhere"},
                                   kEnd};

constexpr Entry kReverbList[] = {{{k1_16, 0, 16, true}, "level"},
                                 {{k1_64, 0, 255, true}, "roomSeconds"},
                                 {{kOneOver63, 0, 63, true}, "combFeedback"},
                                 {{kOneOver63, 0, 63, true}, "allpassFeedback"},
                                 {{kOneOver63, 0, 63, true}, "combLowpass"},
                                 {{kOneOver62, 0, 62, true}, "mix"},
                                 kEnd};

constexpr Entry kFilterList[] = {{{k1, 0, 2, false}, "filterMode"},
                                 {{k1, 0, 10000, true}, "cutoff"},
                                 {{k1, 0, 99, true}, "resonance"},
                                 {{k1, -10000, 10000, false}, "cutoffDepth"},
                                 {{k1, 0, 100, false}, "resonanceDepth"},
                                 kEnd};

constexpr Entry kArithmeticList[] = {{{k1, 0, 2, false}, "operation"},
                                     {{k1_8, -127, 127, true}, "offsetA"},
                                     {{k1_8, -127, 127, true}, "offsetB"},
                                     {{k1_8, -127, 127, true}, "gainA"},
                                     {{k1_8, -127, 127, true}, "gainB"},
                                     {{k1, 0, 3, false}, "mixMode"},
                                     kEnd};

constexpr Entry kNoiseList[] = {{{k1, 0, 1, false}, "noiseKind"}, kEnd};

#define SYNTH_LEVEL(k) {{kOneOver32767, 0, 32767, false}, "harmonicLevel" #k}
constexpr Entry kSpectralPadList[] = {
    {{k1, 1, 50, false}, "harmonicCount"},
    {{k1, 1, 127, false}, "bandwidthCents"},
    {{kOneOver127, -127, 127, false}, "bandwidthScale"},
    {{k1, 0, 3, false}, "falloff"},
    SYNTH_LEVEL(1),  SYNTH_LEVEL(2),  SYNTH_LEVEL(3),  SYNTH_LEVEL(4),  SYNTH_LEVEL(5),
    SYNTH_LEVEL(6),  SYNTH_LEVEL(7),  SYNTH_LEVEL(8),  SYNTH_LEVEL(9),  SYNTH_LEVEL(10),
    SYNTH_LEVEL(11), SYNTH_LEVEL(12), SYNTH_LEVEL(13), SYNTH_LEVEL(14), SYNTH_LEVEL(15),
    SYNTH_LEVEL(16), SYNTH_LEVEL(17), SYNTH_LEVEL(18), SYNTH_LEVEL(19), SYNTH_LEVEL(20),
    SYNTH_LEVEL(21), SYNTH_LEVEL(22), SYNTH_LEVEL(23), SYNTH_LEVEL(24), SYNTH_LEVEL(25),
    SYNTH_LEVEL(26), SYNTH_LEVEL(27), SYNTH_LEVEL(28), SYNTH_LEVEL(29), SYNTH_LEVEL(30),
    SYNTH_LEVEL(31), SYNTH_LEVEL(32), SYNTH_LEVEL(33), SYNTH_LEVEL(34), SYNTH_LEVEL(35),
    SYNTH_LEVEL(36), SYNTH_LEVEL(37), SYNTH_LEVEL(38), SYNTH_LEVEL(39), SYNTH_LEVEL(40),
    SYNTH_LEVEL(41), SYNTH_LEVEL(42), SYNTH_LEVEL(43), SYNTH_LEVEL(44), SYNTH_LEVEL(45),
    SYNTH_LEVEL(46), SYNTH_LEVEL(47), SYNTH_LEVEL(48), SYNTH_LEVEL(49), SYNTH_LEVEL(50),
    {{k1, 1, 64, false}, "seed"},
    kEnd};
#undef SYNTH_LEVEL

constexpr Entry kSamplerList[] = {{{k1, 0, 11, false}, "sampleNote"},
                                  {{k1, 0, 9, false}, "sampleOctave"},
                                  {{kFourOver255, 0, 255, false}, "sampleSeconds"},
                                  {{kOneOver255, 0, 255, false}, "loopSearch"},
                                  {{kOneOver255, 0, 256, false}, "loopStartFraction"},
                                  {{kOneOver255, 0, 256, false}, "loopEndFraction"},
                                  {{k1, 0, 1, false}, "loopMode"},
                                  {{k1, 0, 1, false}, "retrigger"},
                                  kEnd};

constexpr Entry kNotePitchList[] = {
    {{k1, 0, 1, false}, "param0"}, {{k1, 0, 8, false}, "voiceSource"}, kEnd};

constexpr Entry kPitchOffsetList[] = {
    {{k1, 0, 6, false}, "offsetMode"}, {{k1, -100, 100, true}, "amount"}, kEnd};

constexpr Entry kConstantList[] = {{{kThousandth, -2147483647, 2147483647, false}, "constantValue"},
                                   kEnd};

constexpr Entry kSmootherList[] = {{{k1, 0, 65535, true}, "smoothing"}, kEnd};

constexpr Entry kDelayList[] = {{{kSampleSeconds, 0, 16384, true}, "delayTime"},
                                {{kOneOver255, 0, 255, true}, "modulationDepth"},
                                {{kOneOver127, 0, 127, true}, "feedback"},
                                {{k1, 0, 1, false}, "feedbackOn"},
                                kEnd};

constexpr Entry kChorusList[] = {{{k1, 0, 65535, false}, "seed"},
                                 {{k1, 0, 8, false}, "tapCount"},
                                 {{k1_128, 0, 127, false}, "param2"},
                                 {{k1, 0, 2048, false}, "baseDelay"},
                                 {{k1_128, 0, 127, false}, "depth"},
                                 {{k1_64, 1, 255, false}, "rate"},
                                 {{k1_128, 0, 127, false}, "delaySpread"},
                                 {{k1_128, 0, 127, false}, "depthSpread"},
                                 {{k1_128, 0, 127, false}, "rateSpread"},
                                 kEnd};

constexpr Entry kTrackInputList[] = {{{k1, 0, 9, false}, "source"}, kEnd};

#define SYNTH_BAND(field, lo, hi, width) \
  {{k1, lo, hi, false}, field "0"}, {{k1, lo, hi, false}, field "1"}, \
  {{k1, lo, hi, false}, field "2"}, {{k1, lo, hi, false}, field "3"}, \
  {{k1, lo, hi, false}, field "4"}, {{k1, lo, hi, false}, field "5"}, \
  {{k1, lo, hi, false}, field "6"}, {{k1, lo, hi, false}, field "7"}
constexpr Entry kEqualiserList[] = {SYNTH_BAND("bandKind", -1, 6, 1),
                                    SYNTH_BAND("bandFrequency", 0, 65535, 2),
                                    SYNTH_BAND("bandGain", -15, 15, 1),
                                    SYNTH_BAND("bandQ", -32, 32, 1),
                                    kEnd};
#undef SYNTH_BAND

constexpr Entry kShaperList[] = {{{k1, 0, 3, false}, "shapeMode"},
                                 {{kTenth, 0, 255, true}, "shapeAmount"},
                                 {{k1_8, 0, 255, true}, "drive"},
                                 {{k1_32, 0, 255, true}, "outputGain"},
                                 {{k1, 0, 1, false}, "clip"},
                                 kEnd};

constexpr Entry kCompressorList[] = {{{k1, -60, 0, false}, "threshold"},
                                     {{k1_16, 0, 16, true}, "slope"},
                                     {{k5_64, 1, 128, true}, "attackMs"},
                                     {{k1, 1, 256, true}, "releaseMs"},
                                     kEnd};

constexpr Entry kMixerList[] = {{{k1_64, 0, 255, true}, "gain0"},
                                {{k1_64, 0, 255, true}, "gain1"},
                                {{k1_64, 0, 255, true}, "gain2"},
                                {{k1_64, 0, 255, true}, "gain3"},
                                kEnd};

constexpr Entry kCrossfadeList[] = {{{k1_16, -127, 127, true}, "controlA"},
                                    {{k1_16, -127, 127, true}, "controlB"},
                                    {{k1, 0, 3, false}, "inputA"},
                                    {{k1, 0, 3, false}, "inputB"},
                                    kEnd};

constexpr Entry kType547List[] = {{{k1, 1, 256, false}, "param0"}, kEnd};

constexpr Entry kGateList[] = {{{k1, 0, 31, false}, "openSeconds"}, kEnd};

constexpr Entry kEmptyList[] = {kEnd};

// The nodes' parameter names (engine/nodes/params.h) checked against the
// lists above: a list reordered or renamed without them fails to build.
constexpr int indexIn(const Entry* list, std::string_view name) {
  for (int i = 0; list[i].name != nullptr; ++i) {
    if (name == list[i].name) return i;
  }
  return -1;
}

constexpr int countOf(const Entry* list) {
  int n = 0;
  while (list[n].d.scale != 0.0f) ++n;
  return n;
}

#define SYNTH_NAMED(list, index, name) \
  static_assert(indexIn(list, name) == (index), "parameter " name " is not at " #index)

SYNTH_NAMED(kStereoOutList, kSendBus, "sendBus0");
SYNTH_NAMED(kStereoOutList, sendBusParam(kSendCount - 1), "sendBus3");
SYNTH_NAMED(kStereoOutList, kSendScaled, "sendScaled0");
SYNTH_NAMED(kStereoOutList, sendScaledParam(kSendCount - 1), "sendScaled3");
static_assert(countOf(kStereoOutList) == 2 * kSendCount);

SYNTH_NAMED(kOscillatorList, kOscWaveform, "waveform");
SYNTH_NAMED(kOscillatorList, kOscPhaseOffset, "phaseOffset");
SYNTH_NAMED(kOscillatorList, kOscResetOnGate, "resetOnGate");
SYNTH_NAMED(kOscillatorList, kOscQuality, "quality");

SYNTH_NAMED(kEnvelopeList, kEnvParam0, "param0");
SYNTH_NAMED(kEnvelopeList, kEnvAttackTime, "attackTime");
SYNTH_NAMED(kEnvelopeList, kEnvDecayTime, "decayTime");
SYNTH_NAMED(kEnvelopeList, kEnvSustainLevel, "sustainLevel");
SYNTH_NAMED(kEnvelopeList, kEnvReleaseTime, "releaseTime");
SYNTH_NAMED(kEnvelopeList, kEnvTimeScale, "timeScale");
SYNTH_NAMED(kEnvelopeList, kEnvAttackCurve, "attackCurve");
SYNTH_NAMED(kEnvelopeList, kEnvDecayCurve, "decayCurve");
SYNTH_NAMED(kEnvelopeList, kEnvReleaseCurve, "releaseCurve");
SYNTH_NAMED(kEnvelopeList, kEnvRetrigger, "retrigger");
SYNTH_NAMED(kEnvelopeList, kEnvReleaseAnywhere, "releaseAnywhere");

SYNTH_NAMED(kReverbList, kReverbLevel, "level");
SYNTH_NAMED(kReverbList, kReverbRoomSeconds, "roomSeconds");
SYNTH_NAMED(kReverbList, kReverbCombFeedback, "combFeedback");
SYNTH_NAMED(kReverbList, kReverbAllpassFeedback, "allpassFeedback");
SYNTH_NAMED(kReverbList, kReverbCombLowpass, "combLowpass");
SYNTH_NAMED(kReverbList, kReverbMix, "mix");

SYNTH_NAMED(kFilterList, kFilterMode, "filterMode");
SYNTH_NAMED(kFilterList, kFilterCutoff, "cutoff");
SYNTH_NAMED(kFilterList, kFilterResonance, "resonance");
SYNTH_NAMED(kFilterList, kFilterCutoffDepth, "cutoffDepth");
SYNTH_NAMED(kFilterList, kFilterResonanceDepth, "resonanceDepth");

SYNTH_NAMED(kArithmeticList, kArithOperation, "operation");
SYNTH_NAMED(kArithmeticList, kArithOffsetA, "offsetA");
SYNTH_NAMED(kArithmeticList, kArithOffsetB, "offsetB");
SYNTH_NAMED(kArithmeticList, kArithGainA, "gainA");
SYNTH_NAMED(kArithmeticList, kArithGainB, "gainB");
SYNTH_NAMED(kArithmeticList, kArithMixMode, "mixMode");

SYNTH_NAMED(kNoiseList, kNoiseKind, "noiseKind");

SYNTH_NAMED(kSpectralPadList, kPadHarmonicCount, "harmonicCount");
SYNTH_NAMED(kSpectralPadList, kPadBandwidthCents, "bandwidthCents");
SYNTH_NAMED(kSpectralPadList, kPadBandwidthScale, "bandwidthScale");
SYNTH_NAMED(kSpectralPadList, kPadFalloff, "falloff");
SYNTH_NAMED(kSpectralPadList, kPadFirstLevel, "harmonicLevel1");
SYNTH_NAMED(kSpectralPadList, kPadFirstLevel + kPadMaxHarmonics - 1, "harmonicLevel50");
SYNTH_NAMED(kSpectralPadList, kPadSeed, "seed");

SYNTH_NAMED(kSamplerList, kSamplerNote, "sampleNote");
SYNTH_NAMED(kSamplerList, kSamplerOctave, "sampleOctave");
SYNTH_NAMED(kSamplerList, kSamplerSeconds, "sampleSeconds");
SYNTH_NAMED(kSamplerList, kSamplerLoopSearch, "loopSearch");
SYNTH_NAMED(kSamplerList, kSamplerLoopStartFraction, "loopStartFraction");
SYNTH_NAMED(kSamplerList, kSamplerLoopEndFraction, "loopEndFraction");
SYNTH_NAMED(kSamplerList, kSamplerLoopMode, "loopMode");
SYNTH_NAMED(kSamplerList, kSamplerRetrigger, "retrigger");

SYNTH_NAMED(kNotePitchList, kNotePitchParam0, "param0");
SYNTH_NAMED(kNotePitchList, kNotePitchVoiceSource, "voiceSource");

SYNTH_NAMED(kPitchOffsetList, kPitchOffsetMode, "offsetMode");
SYNTH_NAMED(kPitchOffsetList, kPitchOffsetAmount, "amount");

SYNTH_NAMED(kConstantList, kConstantValue, "constantValue");

SYNTH_NAMED(kSmootherList, kSmootherSmoothing, "smoothing");

SYNTH_NAMED(kDelayList, kDelayTime, "delayTime");
SYNTH_NAMED(kDelayList, kDelayModDepth, "modulationDepth");
SYNTH_NAMED(kDelayList, kDelayFeedback, "feedback");
SYNTH_NAMED(kDelayList, kDelayFeedbackOn, "feedbackOn");

SYNTH_NAMED(kChorusList, kChorusSeed, "seed");
SYNTH_NAMED(kChorusList, kChorusTapCount, "tapCount");
SYNTH_NAMED(kChorusList, kChorusParam2, "param2");
SYNTH_NAMED(kChorusList, kChorusBaseDelay, "baseDelay");
SYNTH_NAMED(kChorusList, kChorusDepth, "depth");
SYNTH_NAMED(kChorusList, kChorusRate, "rate");
SYNTH_NAMED(kChorusList, kChorusDelaySpread, "delaySpread");
SYNTH_NAMED(kChorusList, kChorusDepthSpread, "depthSpread");
SYNTH_NAMED(kChorusList, kChorusRateSpread, "rateSpread");

SYNTH_NAMED(kTrackInputList, kTrackInputSource, "source");

SYNTH_NAMED(kEqualiserList, kEqBandKind, "bandKind0");
SYNTH_NAMED(kEqualiserList, kEqBandFrequency, "bandFrequency0");
SYNTH_NAMED(kEqualiserList, kEqBandGain, "bandGain0");
SYNTH_NAMED(kEqualiserList, kEqBandQ, "bandQ0");
SYNTH_NAMED(kEqualiserList, kEqBandQ + kEqBands - 1, "bandQ7");
static_assert(countOf(kEqualiserList) == 4 * kEqBands);

SYNTH_NAMED(kShaperList, kShapeMode, "shapeMode");
SYNTH_NAMED(kShaperList, kShapeAmount, "shapeAmount");
SYNTH_NAMED(kShaperList, kShapeDrive, "drive");
SYNTH_NAMED(kShaperList, kShapeOutputGain, "outputGain");
SYNTH_NAMED(kShaperList, kShapeClip, "clip");

SYNTH_NAMED(kCompressorList, kCompThreshold, "threshold");
SYNTH_NAMED(kCompressorList, kCompSlope, "slope");
SYNTH_NAMED(kCompressorList, kCompAttackMs, "attackMs");
SYNTH_NAMED(kCompressorList, kCompReleaseMs, "releaseMs");

SYNTH_NAMED(kMixerList, kMixerGain, "gain0");
SYNTH_NAMED(kMixerList, kMixerGain + kMixerInputs - 1, "gain3");
static_assert(countOf(kMixerList) == kMixerInputs);

SYNTH_NAMED(kCrossfadeList, kCrossfadeControlA, "controlA");
SYNTH_NAMED(kCrossfadeList, kCrossfadeControlB, "controlB");
SYNTH_NAMED(kCrossfadeList, kCrossfadeInputA, "inputA");
SYNTH_NAMED(kCrossfadeList, kCrossfadeInputB, "inputB");

SYNTH_NAMED(kType547List, kType547Param0, "param0");

SYNTH_NAMED(kGateList, kGateOpenSeconds, "openSeconds");

#undef SYNTH_NAMED

struct TypeInfo {
  const Entry* list;
  const char* name;
};

constexpr std::array<TypeInfo, kNodeTypeCount> makeTypeTable() {
  std::array<TypeInfo, kNodeTypeCount> t{};
  for (auto& e : t) e = {kEmptyList, nullptr};
  auto set = [&t](int32_t type, const Entry* list, const char* name) {
    t[static_cast<size_t>(type - kFirstNodeType)] = {list, name};
  };
  set(kStereoOut, kStereoOutList, "StereoOut");
  set(kOscillator, kOscillatorList, "Oscillator");
  set(kEnvelope, kEnvelopeList, "Envelope");
  set(kReverb, kReverbList, "Reverb");
  set(kFilter, kFilterList, "Filter");
  set(kArithmetic, kArithmeticList, "Arithmetic");
  set(kNoise, kNoiseList, "Noise");
  set(kSpectralPad, kSpectralPadList, "SpectralPad");
  set(kSampler, kSamplerList, "Sampler");
  set(kNotePitch, kNotePitchList, "NotePitch");
  set(kPitchOffset, kPitchOffsetList, "PitchOffset");
  set(kConstant, kConstantList, "Constant");
  set(kTempoRate, kEmptyList, "TempoRate");
  set(kSmoother, kSmootherList, "Smoother");
  set(kDelay, kDelayList, "Delay");
  set(kChorus, kChorusList, "Chorus");
  set(kTrackInput, kTrackInputList, "TrackInput");
  set(kEqualiser, kEqualiserList, "Equaliser");
  set(kShaper, kShaperList, "Shaper");
  set(kCompressor, kCompressorList, "Compressor");
  set(kMultiply, kEmptyList, "Multiply");
  set(kMixer, kMixerList, "Mixer");
  set(kCrossfade, kCrossfadeList, "Crossfade");
  set(kVoiceSelect, kEmptyList, "VoiceSelect");
  set(kReciprocal, kEmptyList, "Reciprocal");
  set(kUnusedParam547, kType547List, nullptr);
  set(kGate, kGateList, "Gate");
  return t;
}

constexpr std::array<TypeInfo, kNodeTypeCount> kTypes = makeTypeTable();

// The descriptor lists as ParamDescriptor arrays (the Entry lists carry names
// beside them).
struct DescriptorTable {
  ParamDescriptor lists[kNodeTypeCount][kMaxParams + 1];
  int counts[kNodeTypeCount];
};

constexpr DescriptorTable makeDescriptorTable() {
  DescriptorTable t{};
  for (int ty = 0; ty < kNodeTypeCount; ++ty) {
    int n = 0;
    for (const Entry* e = kTypes[ty].list; e->d.scale != 0.0f; ++e) t.lists[ty][n++] = e->d;
    t.lists[ty][n] = kEnd.d;
    t.counts[ty] = n;
  }
  return t;
}

constexpr DescriptorTable kDescriptorTable = makeDescriptorTable();

bool validType(int32_t type) {
  return type >= kFirstNodeType && type < kFirstNodeType + kNodeTypeCount;
}

}  // namespace

const ParamDescriptor* descriptors(int32_t type) {
  if (!validType(type)) return kDescriptorTable.lists[kNodeTypeCount - 1];
  return kDescriptorTable.lists[type - kFirstNodeType];
}

int paramCount(int32_t type) {
  if (!validType(type)) return 0;
  return kDescriptorTable.counts[type - kFirstNodeType];
}

const char* nodeTypeName(int32_t type) {
  if (!validType(type)) return nullptr;
  return kTypes[type - kFirstNodeType].name;
}

const char* paramName(int32_t type, int index) {
  if (index < 0 || index >= paramCount(type)) return nullptr;
  return kTypes[type - kFirstNodeType].list[index].name;
}

}  // namespace synth
