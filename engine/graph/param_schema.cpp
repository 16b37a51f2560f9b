// The parameter schema: for every node type, its parameters in stream order,
// how each is stored, scaled and modulated, and its name. This table is the
// single source of truth for the loader, the stream writer, the song
// compiler and decompiler and the format documentation.
#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>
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

// One parameter: how it is stored, its name, and a line saying what it does
// and in which unit (the generated format reference shows it).
struct Entry {
  ParamDescriptor d;
  const char* name;
  const char* meaning;
};

constexpr Entry kEnd = {{0.0f, 0, 0, false}, nullptr, nullptr};

// Send N reads input 2 + N of the StereoOut (engine/nodes/params.h).
constexpr const char* kSendBusMeaning =
    "bus (0..7) that send N, read from input 2 + N, is added to";
constexpr const char* kSendScaledMeaning =
    "on: send N is multiplied by the track volume (byte / 255) and by 1/255; off: gain 1";
constexpr Entry kStereoOutList[] = {{{k1, 0, 7, false}, "sendBus0", kSendBusMeaning},
                                    {{k1, 0, 7, false}, "sendBus1", kSendBusMeaning},
                                    {{k1, 0, 7, false}, "sendBus2", kSendBusMeaning},
                                    {{k1, 0, 7, false}, "sendBus3", kSendBusMeaning},
                                    {{k1, 0, 1, false}, "sendScaled0", kSendScaledMeaning},
                                    {{k1, 0, 1, false}, "sendScaled1", kSendScaledMeaning},
                                    {{k1, 0, 1, false}, "sendScaled2", kSendScaledMeaning},
                                    {{k1, 0, 1, false}, "sendScaled3", kSendScaledMeaning},
                                    kEnd};

constexpr Entry kOscillatorList[] = {
    {{k1, 0, 3, false}, "waveform", "shape of the wave"},
    {{k1_256, 0, 255, false}, "phaseOffset", "start of the wave within its cycle, in cycles"},
    {{k1, 0, 1, false}, "resetOnGate", "on: every note onset restarts the wave at its start"},
    {{k1, 0, 7, false},
     "quality",
     "harmonics of the band-limited saw and pulse: 0 none (plain shapes), 1..3 give 3, 4, 6, n >= "
     "4 gives 8 x 2^(n-4)"},
    kEnd};

constexpr Entry kEnvelopeList[] = {
    {{kHundredth, 0, 127, true}, "param0", "kept in the stream; changes nothing"},
    {{kHundredth, 0, 127, true},
     "attackTime",
     "rise from the current level to the peak 1, in units of timeScale seconds"},
    {{kHundredth, 0, 127, true},
     "decayTime",
     "fall from the peak to the sustain level, in units of timeScale seconds"},
    {{kHundredth, 0, 127, true},
     "sustainLevel",
     "level held while the note is down (the peak is 1)"},
    {{kHundredth, 0, 127, true},
     "releaseTime",
     "fall to 0 after the note is released, in units of timeScale seconds"},
    {{k1_32, 0, 127, true}, "timeScale", "seconds per unit of the three times"},
    {{kTenth, -16, 16, true},
     "attackCurve",
     "bend of the attack: exponent 10^x of the curve (0: straight line)"},
    {{kTenth, -16, 16, true},
     "decayCurve",
     "bend of the decay: exponent 10^x of the curve (0: straight line)"},
    {{kTenth, -16, 16, true},
     "releaseCurve",
     "bend of the release: exponent 10^x of the curve (0: straight line)"},
    {{k1, 0, 1, false}, "retrigger", "on: a new onset restarts the attack from the level reached"},
    {{k1, 0, 1, false}, "releaseAnywhere", "on: a release may start during the attack or decay"},
    kEnd};

constexpr Entry kReverbList[] = {
    {{k1_16, 0, 16, true}, "level", "gain of the reverberated signal"},
    {{k1_64, 0, 255, true}, "roomSeconds", "room length in seconds: scales every delay line"},
    {{kOneOver63, 0, 63, true},
     "combFeedback",
     "feedback gain of the eight combs: longer tail towards 1"},
    {{kOneOver63, 0, 63, true},
     "allpassFeedback",
     "feedback gain of the four allpasses: denser echoes towards 1"},
    {{kOneOver63, 0, 63, true},
     "combLowpass",
     "brightness: weight of the newest comb sample in the damping (1: no damping)"},
    {{kOneOver62, 0, 62, true},
     "mix",
     "dry/wet balance: 0 only the input, 1 only the reverberation"},
    kEnd};

constexpr Entry kFilterList[] = {
    {{k1, 0, 2, false}, "filterMode", "filter form"},
    {{k1, 0, 10000, true}, "cutoff", "cutoff (or centre) frequency in Hz"},
    {{k1, 0, 99, true},
     "resonance",
     "emphasis at the cutoff: x 0.01 for low- and high-pass, x 0.4 for band-pass"},
    {{k1, -10000, 10000, false}, "cutoffDepth", "Hz added to the cutoff per unit of input 1"},
    {{k1, 0, 100, false},
     "resonanceDepth",
     "resonance added per unit of input 2 (same scaling as resonance)"},
    kEnd};

constexpr Entry kArithmeticList[] = {
    {{k1, 0, 2, false},
     "operation",
     "how A = input 0 x gainA + offsetA and B = input 1 x gainB + offsetB combine; other values "
     "end the program when the node runs"},
    {{k1_8, -127, 127, true}, "offsetA", "added to input 0 after gainA"},
    {{k1_8, -127, 127, true}, "offsetB", "added to input 1 after gainB"},
    {{k1_8, -127, 127, true}, "gainA", "multiplies input 0"},
    {{k1_8, -127, 127, true}, "gainB", "multiplies input 1"},
    {{k1, 0, 3, false},
     "mixMode",
     "output = input 0 + (result - input 0) x w, w from the amount m on input 2"},
    kEnd};

constexpr Entry kNoiseList[] = {{{k1, 0, 1, false},
                                 "noiseKind",
                                 "white (flat spectrum) or coloured (falling towards the highs)"},
                                kEnd};

#define SYNTH_LEVEL(k) \
  { {kOneOver32767, 0, 32767, false}, "harmonicLevel" #k, "level of harmonic N, 0..1" }
constexpr Entry kSpectralPadList[] = {
    {{k1, 1, 50, false}, "harmonicCount", "harmonics in the wavetable"},
    {{k1, 1, 127, false}, "bandwidthCents", "width of the first harmonic's band, in cents"},
    {{kOneOver127, -127, 127, false},
     "bandwidthScale",
     "band width grows as the harmonic number to this power"},
    {{k1, 0, 3, false}, "falloff", "level of harmonic k is divided by k to this power"},
    SYNTH_LEVEL(1),
    SYNTH_LEVEL(2),
    SYNTH_LEVEL(3),
    SYNTH_LEVEL(4),
    SYNTH_LEVEL(5),
    SYNTH_LEVEL(6),
    SYNTH_LEVEL(7),
    SYNTH_LEVEL(8),
    SYNTH_LEVEL(9),
    SYNTH_LEVEL(10),
    SYNTH_LEVEL(11),
    SYNTH_LEVEL(12),
    SYNTH_LEVEL(13),
    SYNTH_LEVEL(14),
    SYNTH_LEVEL(15),
    SYNTH_LEVEL(16),
    SYNTH_LEVEL(17),
    SYNTH_LEVEL(18),
    SYNTH_LEVEL(19),
    SYNTH_LEVEL(20),
    SYNTH_LEVEL(21),
    SYNTH_LEVEL(22),
    SYNTH_LEVEL(23),
    SYNTH_LEVEL(24),
    SYNTH_LEVEL(25),
    SYNTH_LEVEL(26),
    SYNTH_LEVEL(27),
    SYNTH_LEVEL(28),
    SYNTH_LEVEL(29),
    SYNTH_LEVEL(30),
    SYNTH_LEVEL(31),
    SYNTH_LEVEL(32),
    SYNTH_LEVEL(33),
    SYNTH_LEVEL(34),
    SYNTH_LEVEL(35),
    SYNTH_LEVEL(36),
    SYNTH_LEVEL(37),
    SYNTH_LEVEL(38),
    SYNTH_LEVEL(39),
    SYNTH_LEVEL(40),
    SYNTH_LEVEL(41),
    SYNTH_LEVEL(42),
    SYNTH_LEVEL(43),
    SYNTH_LEVEL(44),
    SYNTH_LEVEL(45),
    SYNTH_LEVEL(46),
    SYNTH_LEVEL(47),
    SYNTH_LEVEL(48),
    SYNTH_LEVEL(49),
    SYNTH_LEVEL(50),
    {{k1, 1, 64, false}, "seed", "seed of the random phases (same seed, same table)"},
    kEnd};
#undef SYNTH_LEVEL

constexpr Entry kSamplerList[] = {
    {{k1, 0, 11, false}, "sampleNote", "semitone of the note the sample is rendered at"},
    {{k1, 0, 9, false}, "sampleOctave", "octave of the note the sample is rendered at"},
    {{kFourOver255, 0, 255, false},
     "sampleSeconds",
     "seconds of input 0 rendered into the sample at load"},
    {{kOneOver255, 0, 255, false},
     "loopSearch",
     "how far the loop points may move to a quiet sample, as a fraction of half the loop span"},
    {{kOneOver255, 0, 256, false}, "loopStartFraction", "loop start as a fraction of the sample"},
    {{kOneOver255, 0, 256, false}, "loopEndFraction", "loop end as a fraction of the sample"},
    {{k1, 0, 1, false}, "loopMode", "play once or loop between the loop points"},
    {{k1, 0, 1, false}, "retrigger", "on: a gate onset restarts the voice at the loop start"},
    kEnd};

constexpr Entry kNotePitchList[] = {
    {{k1, 0, 1, false}, "param0", "kept in the stream; changes nothing"},
    {{k1, 0, 8, false}, "voiceSource", "whose pitch: the voice being rendered, or a fixed voice"},
    kEnd};

constexpr Entry kPitchOffsetList[] = {
    {{k1, 0, 6, false},
     "offsetMode",
     "unit of amount, and whether it transposes (modes 0-2) or adds (3-6)"},
    {{k1, -100, 100, true},
     "amount",
     "the offset in the mode's unit (semitones -88 and octaves -90 mean none), scaled by input 1"},
    kEnd};

constexpr Entry kConstantList[] = {{{kThousandth, -2147483647, 2147483647, false},
                                    "constantValue",
                                    "the value output on every sample"},
                                   kEnd};

constexpr Entry kSmootherList[] = {
    {{k1, 0, 65535, true}, "smoothing", "time constant in samples (0 passes the input through)"},
    kEnd};

constexpr Entry kDelayList[] = {
    {{kSampleSeconds, 0, 16384, true}, "delayTime", "delay in seconds (stored as samples)"},
    {{kOneOver255, 0, 255, true}, "modulationDepth", "seconds of extra delay per unit of input 1"},
    {{kOneOver127, 0, 127, true},
     "feedback",
     "gain of each repetition, and of the output while feedback is on"},
    {{k1, 0, 1, false}, "feedbackOn", "on: the output feeds back into the line"},
    kEnd};

constexpr Entry kChorusList[] = {
    {{k1, 0, 65535, false}, "seed", "seed of the random spread of the taps"},
    {{k1, 0, 8, false}, "tapCount", "number of taps (voices of the chorus)"},
    {{k1_128, 0, 127, false}, "param2", "kept in the stream; changes nothing"},
    {{k1, 0, 2048, false}, "baseDelay", "centre delay of the taps, in samples"},
    {{k1_128, 0, 127, false}, "depth", "sweep depth as a fraction of a tap's delay"},
    {{k1_64, 1, 255, false}, "rate", "sweep rate in radians per second"},
    {{k1_128, 0, 127, false}, "delaySpread", "random spread of the taps' delays (fraction)"},
    {{k1_128, 0, 127, false}, "depthSpread", "random reduction of the taps' depths (fraction)"},
    {{k1_128, 0, 127, false}, "rateSpread", "random spread of the taps' rates (fraction)"},
    kEnd};

constexpr Entry kTrackInputList[] = {
    {{k1, 0, 9, false},
     "source",
     "what the node outputs: a send bus (last block), or one channel of the track input"},
    kEnd};

#define SYNTH_BAND(field, lo, hi, meaning)                                                  \
  {{k1, lo, hi, false}, field "0", meaning}, {{k1, lo, hi, false}, field "1", meaning},     \
      {{k1, lo, hi, false}, field "2", meaning}, {{k1, lo, hi, false}, field "3", meaning}, \
      {{k1, lo, hi, false}, field "4", meaning}, {{k1, lo, hi, false}, field "5", meaning}, \
      {{k1, lo, hi, false}, field "6", meaning}, {                                          \
    {k1, lo, hi, false}, field "7", meaning                                                 \
  }
constexpr Entry kEqualiserList[] = {
    SYNTH_BAND("bandKind", -1, 6,
               "filter of band N; kinds 3..6 have no design and silence the node"),
    SYNTH_BAND("bandFrequency", 0, 65535, "centre or corner frequency of band N, in Hz"),
    SYNTH_BAND("bandGain", -15, 15, "gain of band N in steps of 1.6 dB (-24..+24 dB)"),
    SYNTH_BAND("bandQ", -32, 32, "width of band N: Q = 2^(x/8), 1/16..16"), kEnd};
#undef SYNTH_BAND

constexpr Entry kShaperList[] = {
    {{k1, 0, 3, false}, "shapeMode", "curve applied to the driven signal"},
    {{kTenth, 0, 255, true}, "shapeAmount", "strength of the cubic and arctangent curves"},
    {{k1_8, 0, 255, true}, "drive", "gain before the curve"},
    {{k1_32, 0, 255, true}, "outputGain", "gain after the curve"},
    {{k1, 0, 1, false}, "clip", "on: the driven signal is clamped to -1..1 before the curve"},
    kEnd};

constexpr Entry kCompressorList[] = {
    {{k1, -60, 0, false}, "threshold", "level in dB above which the gain is reduced"},
    {{k1_16, 0, 16, true},
     "slope",
     "how strongly the level above the threshold reduces the gain (0..1)"},
    {{k5_64, 1, 128, true}, "attackMs", "time for the detector to follow a rise, in ms"},
    {{k1, 1, 256, true}, "releaseMs", "time for the detector to follow a fall, in ms"},
    kEnd};

constexpr Entry kMixerList[] = {{{k1_64, 0, 255, true}, "gain0", "gain of input N"},
                                {{k1_64, 0, 255, true}, "gain1", "gain of input N"},
                                {{k1_64, 0, 255, true}, "gain2", "gain of input N"},
                                {{k1_64, 0, 255, true}, "gain3", "gain of input N"},
                                kEnd};

constexpr Entry kCrossfadeList[] = {
    {{k1_16, -127, 127, true}, "controlA", "control value at which input inputA is heard alone"},
    {{k1_16, -127, 127, true}, "controlB", "control value at which input inputB is heard alone"},
    {{k1, 0, 3, false}, "inputA", "one end of the run of inputs faded through"},
    {{k1, 0, 3, false}, "inputB", "the other end of the run of inputs"},
    kEnd};

constexpr Entry kType547List[] = {
    {{k1, 1, 256, false},
     "param0",
     "kept in the stream; changes nothing (the type has no processing)"},
    kEnd};

constexpr Entry kGateList[] = {
    {{k1, 0, 31, false},
     "openSeconds",
     "seconds the gate passes input 0 after each onset (0: always shut)"},
    kEnd};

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

// ---------------------------------------------------------------------------
// Inputs: what each input of a type carries and what it reads unconnected.

constexpr InputInfo kNoInput = {nullptr, nullptr};

constexpr InputInfo kStereoOutInputs[] = {
    {"left channel", "0"},
    {"right channel", "0"},
    {"send 0: added to bus sendBus0 (read by the track, not the node)", "nothing sent"},
    {"send 1: added to bus sendBus1", "nothing sent"},
    {"send 2: added to bus sendBus2", "nothing sent"},
    {"send 3: added to bus sendBus3", "nothing sent"},
    kNoInput};
constexpr InputInfo kOscillatorInputs[] = {{"frequency in Hz", "1 (a 1 Hz wave)"},
                                           {"pulse width, -1..1 (0: a square wave)", "0"},
                                           kNoInput};
constexpr InputInfo kEnvelopeInputs[] = {{"gate: high while the note is held", "the voice's gate"},
                                         kNoInput};
constexpr InputInfo kAudioInputs[] = {{"audio", "0"}, kNoInput};
constexpr InputInfo kFilterInputs[] = {{"audio", "0"},
                                       {"cutoff modulation: x cutoffDepth Hz added", "0"},
                                       {"resonance modulation: x resonanceDepth added", "0"},
                                       kNoInput};
constexpr InputInfo kArithmeticInputs[] = {
    {"first operand (A), and the dry signal of the mix", "0"},
    {"second operand (B)", "0"},
    {"mix amount m (see mixMode)", "1"},
    kNoInput};
constexpr InputInfo kFrequencyInputs[] = {{"playback frequency in Hz", "1 (1 Hz)"}, kNoInput};
constexpr InputInfo kSamplerInputs[] = {
    {"source, rendered into the sample once at load (not read while playing)",
     "nothing rendered: the sample is silent"},
    {"playback frequency in Hz: the rendered note's frequency plays at its own pitch",
     "0 (the position stays put)"},
    {"gate: an onset restarts a one-shot or retriggered voice", "the voice's gate"},
    {"read offset in samples, added to the position", "0"},
    kNoInput};
constexpr InputInfo kPitchOffsetInputs[] = {
    {"base value, usually a frequency in Hz", "1"}, {"control: scales the offset", "1"}, kNoInput};
constexpr InputInfo kSmootherInputs[] = {{"signal to smooth", "0"}, kNoInput};
constexpr InputInfo kDelayInputs[] = {
    {"audio", "0"}, {"delay modulation: x modulationDepth seconds added", "0"}, kNoInput};
constexpr InputInfo kEqualiserInputs[] = {{"audio", "1"}, kNoInput};
constexpr InputInfo kCompressorInputs[] = {
    {"signal to compress", "1"},
    {"detector (side chain): its level sets the gain", "0 (input 0 passes unchanged)"},
    kNoInput};
constexpr InputInfo kMultiplyInputs[] = {{"factor", "0"}, {"factor", "0"}, kNoInput};
constexpr InputInfo kMixerInputList[] = {{"signal 0, x gain0", "0"},
                                         {"signal 1, x gain1", "0"},
                                         {"signal 2, x gain2", "0"},
                                         {"signal 3, x gain3", "0"},
                                         kNoInput};
constexpr InputInfo kCrossfadeInputs[] = {{"signal 0", "0"},
                                          {"signal 1", "0"},
                                          {"signal 2", "0"},
                                          {"signal 3", "0"},
                                          {"control: moves between controlA and controlB", "0"},
                                          kNoInput};
constexpr InputInfo kVoiceSelectInputs[] = {{"heard by voice 0", "0"},
                                            {"heard by voice 1", "0"},
                                            {"heard by voice 2", "0"},
                                            {"heard by voice 3", "0"},
                                            {"heard by voice 4", "0"},
                                            {"heard by voices 5 and above", "0"},
                                            kNoInput};
constexpr InputInfo kReciprocalInputs[] = {{"x: the output is 1 / max(0.001, x)", "1"}, kNoInput};
constexpr InputInfo kGateInputs[] = {
    {"signal passed while the gate is open", "0"},
    {"gate: each onset opens it for openSeconds", "the voice's gate"},
    kNoInput};
constexpr InputInfo kNoInputs[] = {kNoInput};

// ---------------------------------------------------------------------------
// Values that end the program or silence the node. The Arithmetic loop ends
// the program for an operation above 2 (engine/nodes/routing.cpp); an
// Equaliser band of kind 3..6 has no design, so its zero coefficients
// silence the node (engine/nodes/dynamics.cpp).

constexpr UnusableValue kUnusableValues[] = {
    {kArithOperation, kArithOperation, 3, INT32_MAX, true, "operation", "is not 0, 1 or 2",
     "ends the program when the node runs", "0 add, 1 multiply, 2 signed power"},
    {kEqBandKind, kEqBandKind + kEqBands - 1, 3, INT32_MAX, false, "band kind",
     "has no filter design", "has no filter design and silences the node",
     "-1 off, 0 peaking, 1 low shelf, 2 high shelf"},
};
constexpr int32_t kUnusableValueTypes[] = {kArithmetic, kEqualiser};
static_assert(std::size(kUnusableValues) == std::size(kUnusableValueTypes));

struct TypeInfo {
  const Entry* list;
  const char* name;
  const InputInfo* inputs;
};

constexpr std::array<TypeInfo, kNodeTypeCount> makeTypeTable() {
  std::array<TypeInfo, kNodeTypeCount> t{};
  for (auto& e : t) e = {kEmptyList, nullptr, kNoInputs};
  auto set = [&t](int32_t type, const Entry* list, const char* name,
                  const InputInfo* inputs = kNoInputs) {
    t[static_cast<size_t>(type - kFirstNodeType)] = {list, name, inputs};
  };
  set(kStereoOut, kStereoOutList, "StereoOut", kStereoOutInputs);
  set(kOscillator, kOscillatorList, "Oscillator", kOscillatorInputs);
  set(kEnvelope, kEnvelopeList, "Envelope", kEnvelopeInputs);
  set(kReverb, kReverbList, "Reverb", kAudioInputs);
  set(kFilter, kFilterList, "Filter", kFilterInputs);
  set(kArithmetic, kArithmeticList, "Arithmetic", kArithmeticInputs);
  set(kNoise, kNoiseList, "Noise");
  set(kSpectralPad, kSpectralPadList, "SpectralPad", kFrequencyInputs);
  set(kSampler, kSamplerList, "Sampler", kSamplerInputs);
  set(kNotePitch, kNotePitchList, "NotePitch");
  set(kPitchOffset, kPitchOffsetList, "PitchOffset", kPitchOffsetInputs);
  set(kConstant, kConstantList, "Constant");
  set(kTempoRate, kEmptyList, "TempoRate");
  set(kSmoother, kSmootherList, "Smoother", kSmootherInputs);
  set(kDelay, kDelayList, "Delay", kDelayInputs);
  set(kChorus, kChorusList, "Chorus", kAudioInputs);
  set(kTrackInput, kTrackInputList, "TrackInput");
  set(kEqualiser, kEqualiserList, "Equaliser", kEqualiserInputs);
  set(kShaper, kShaperList, "Shaper", kAudioInputs);
  set(kCompressor, kCompressorList, "Compressor", kCompressorInputs);
  set(kMultiply, kEmptyList, "Multiply", kMultiplyInputs);
  set(kMixer, kMixerList, "Mixer", kMixerInputList);
  set(kCrossfade, kCrossfadeList, "Crossfade", kCrossfadeInputs);
  set(kVoiceSelect, kEmptyList, "VoiceSelect", kVoiceSelectInputs);
  set(kReciprocal, kEmptyList, "Reciprocal", kReciprocalInputs);
  set(kUnusedParam547, kType547List, nullptr);
  set(kGate, kGateList, "Gate", kGateInputs);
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

const char* paramMeaning(int32_t type, int index) {
  if (index < 0 || index >= paramCount(type)) return nullptr;
  return kTypes[type - kFirstNodeType].list[index].meaning;
}

int inputCount(int32_t type) {
  if (!validType(type)) return 0;
  int n = 0;
  while (kTypes[type - kFirstNodeType].inputs[n].meaning != nullptr) ++n;
  return n;
}

const InputInfo& inputInfo(int32_t type, int k) { return kTypes[type - kFirstNodeType].inputs[k]; }

const UnusableValue* unusableValue(int32_t type, int index, int64_t stored) {
  for (size_t i = 0; i < std::size(kUnusableValues); ++i) {
    const UnusableValue& u = kUnusableValues[i];
    if (kUnusableValueTypes[i] == type && index >= u.firstParam && index <= u.lastParam &&
        stored >= u.lowest && stored <= u.highest) {
      return &u;
    }
  }
  return nullptr;
}

const char* paramName(int32_t type, int index) {
  if (index < 0 || index >= paramCount(type)) return nullptr;
  return kTypes[type - kFirstNodeType].list[index].name;
}

}  // namespace synth
