// Parameter indices of every node family, named after the parameter lists of
// the node-type records (at the end of each family's source file, which checks
// every name and index here at compile time: reordering a list without these
// fails to build).
#pragma once

namespace synth {

// StereoOut: four sends, send j reading input kFirstSendInput + j and going
// to the bus in parameter kSendBus + j, scaled by the track volume / 255 when
// parameter kSendScaled + j is non-zero.
enum StereoOutParam : int {
  kSendBus = 0,     // 0..3: send j's bus, 0..7
  kSendScaled = 4,  // 4..7: send j scaled by the track volume, 0 or 1
};
inline constexpr int kSendCount = 4;
inline constexpr int kFirstSendInput = 2;  // inputs 2..5: what send j sends
inline constexpr int sendInput(int j) { return kFirstSendInput + j; }
inline constexpr int sendBusParam(int j) { return kSendBus + j; }
inline constexpr int sendScaledParam(int j) { return kSendScaled + j; }

enum OscillatorParam : int {
  kOscWaveform = 0,     // 0 sine, 1 triangle, 2 saw, 3 pulse
  kOscPhaseOffset = 1,  // cycles, 0..1
  kOscResetOnGate = 2,  // 0 or 1
  kOscQuality = 3,      // 0..7: harmonic limit of the band-limited saw and pulse
};

enum EnvelopeParam : int {
  kEnvParam0 = 0,      // read by nothing
  kEnvAttackTime = 1,  // units of timeScale seconds, 0..1.27
  kEnvDecayTime = 2,
  kEnvSustainLevel = 3,  // 0..1.27 of the attack peak
  kEnvReleaseTime = 4,
  kEnvTimeScale = 5,    // seconds per time unit, 0..3.97
  kEnvAttackCurve = 6,  // exponent x of the curve 10^x, -1.6..1.6
  kEnvDecayCurve = 7,
  kEnvReleaseCurve = 8,
  kEnvRetrigger = 9,         // 0 or 1
  kEnvReleaseAnywhere = 10,  // 0 or 1
};

enum ReverbParam : int {
  kReverbLevel = 0,            // gain of the reverberated signal, 0..1
  kReverbRoomSeconds = 1,      // room length, seconds, 0..3.98
  kReverbCombFeedback = 2,     // 0..1
  kReverbAllpassFeedback = 3,  // 0..1
  kReverbCombLowpass = 4,      // weight of the newest comb output, 0..1 (1: no damping)
  kReverbMix = 5,              // dry/wet balance, 0..1
};

enum FilterParam : int {
  kFilterMode = 0,            // 0 low-pass, 1 high-pass, 2 band-pass
  kFilterCutoff = 1,          // Hz, 0..10000
  kFilterResonance = 2,       // 0..99
  kFilterCutoffDepth = 3,     // Hz per unit of input 1
  kFilterResonanceDepth = 4,  // resonance per unit of input 2
};

enum ArithmeticParam : int {
  kArithOperation = 0,  // 0 add, 1 multiply, 2 signed power; others end the process
  kArithOffsetA = 1,    // -15.9..15.9
  kArithOffsetB = 2,
  kArithGainA = 3,
  kArithGainB = 4,
  kArithMixMode = 5,  // 0..3: how input 2 mixes the result with input 0
};

enum NoiseParam : int {
  kNoiseKind = 0,  // 0 white, 1 coloured
};

enum SpectralPadParam : int {
  kPadHarmonicCount = 0,   // 1..50
  kPadBandwidthCents = 1,  // 1..127 cents, harmonic 1
  kPadBandwidthScale = 2,  // -1..1, exponent of k on the bandwidth
  kPadFalloff = 3,         // 0..3, exponent of k dividing the level
  kPadFirstLevel = 4,      // 4..53: level of harmonic k at 3 + k, 0..1
  kPadSeed = 54,           // 1..64
};
inline constexpr int kPadMaxHarmonics = 50;

enum SamplerParam : int {
  kSamplerNote = 0,               // 0..11, semitone of the rendered note
  kSamplerOctave = 1,             // 0..9
  kSamplerSeconds = 2,            // 0..4 s rendered
  kSamplerLoopSearch = 3,         // 0..1 of half the loop span
  kSamplerLoopStartFraction = 4,  // 0..256/255 of the sample
  kSamplerLoopEndFraction = 5,    // 0..256/255 of the sample
  kSamplerLoopMode = 6,           // 0 once, else looping
  kSamplerRetrigger = 7,          // non-zero: gate onset restarts the voice
};

enum NotePitchParam : int {
  kNotePitchParam0 = 0,       // read by nothing
  kNotePitchVoiceSource = 1,  // 0 this voice, 1..8 voice 0..7
};

enum PitchOffsetParam : int {
  kPitchOffsetMode = 0,    // 0..6: cents, semitones, octaves, steps of 0.1, 1, 10, 100
  kPitchOffsetAmount = 1,  // -100..100
};

enum ConstantParam : int {
  kConstantValue = 0,
};

enum SmootherParam : int {
  kSmootherSmoothing = 0,  // samples, 0..65535
};

enum DelayParam : int {
  kDelayTime = 0,        // seconds, 0..0.3715 (stored as samples)
  kDelayModDepth = 1,    // seconds of extra delay per unit of input 1, 0..1
  kDelayFeedback = 2,    // feedback and output gain while feedback is on, 0..1
  kDelayFeedbackOn = 3,  // 0 or 1
};

enum ChorusParam : int {
  kChorusSeed = 0,         // 0..65535
  kChorusTapCount = 1,     // 0..8
  kChorusParam2 = 2,       // read by nothing
  kChorusBaseDelay = 3,    // samples, 0..2048
  kChorusDepth = 4,        // fraction of a tap's delay, 0..0.992
  kChorusRate = 5,         // radians per second, 0.016..3.98
  kChorusDelaySpread = 6,  // 0..0.992
  kChorusDepthSpread = 7,  // 0..0.992
  kChorusRateSpread = 8,   // 0..0.992
};

enum TrackInputParam : int {
  kTrackInputSource = 0,  // 0..7 send bus, 8 track input left, 9 right
};

// Eight bands; band b's parameter is the first index + b.
enum EqualiserParam : int {
  kEqBandKind = 0,       // -1 off, 0 peaking, 1 low shelf, 2 high shelf, 3..6 silence
  kEqBandFrequency = 8,  // Hz
  kEqBandGain = 16,      // units of 1.6 dB
  kEqBandQ = 24,         // Q = 2^(x/8)
};
inline constexpr int kEqBands = 8;

enum ShaperParam : int {
  kShapeMode = 0,  // 0 none, 1 cubic, 2 arctangent, 3 exponential
  kShapeAmount = 1,
  kShapeDrive = 2,
  kShapeOutputGain = 3,
  kShapeClip = 4,  // 0 or 1
};

enum CompressorParam : int {
  kCompThreshold = 0,  // dB, -60..0
  kCompSlope = 1,      // 0..1
  kCompAttackMs = 2,   // ms
  kCompReleaseMs = 3,  // ms
};

// Input k's gain is parameter kMixerGain + k.
enum MixerParam : int {
  kMixerGain = 0,
};
inline constexpr int kMixerInputs = 4;

enum CrossfadeParam : int {
  kCrossfadeControlA = 0,
  kCrossfadeControlB = 1,
  kCrossfadeInputA = 2,  // 0..3
  kCrossfadeInputB = 3,  // 0..3
};

enum Type547Param : int {
  kType547Param0 = 0,  // read by nothing
};

enum GateParam : int {
  kGateOpenSeconds = 0,  // 0..31
};

}  // namespace synth
