#include "tools/songsource/schema_view.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/stream_reader.h"
#include "engine/platform/fp.h"

namespace synth::songsource {

int fieldBytes(const ParamDescriptor& d) {
  // The width rule is evaluated as the loader evaluates it.
  ScopedRounding tz(FE_TOWARDZERO);
  return ((fieldWidth(d.min, d.max) - 1) >> 3) + 1;
}

int64_t lowestStored(const ParamDescriptor& d) { return d.min; }

int64_t highestStored(const ParamDescriptor& d) {
  return static_cast<int64_t>(d.min) + ((int64_t{1} << (8 * fieldBytes(d))) - 1);
}

int64_t neutralStored(const ParamDescriptor& d) { return d.min <= 0 && d.max >= 0 ? 0 : d.min; }

std::string typeLabel(int32_t type) {
  const char* name = nodeTypeName(type);
  return name != nullptr ? std::string(name) : "type " + std::to_string(type);
}

std::optional<int32_t> nodeTypeByName(std::string_view name) {
  for (int32_t t = kFirstNodeType; t < kFirstNodeType + kNodeTypeCount; ++t) {
    const char* n = nodeTypeName(t);
    if (n != nullptr && name == n) return t;
  }
  return std::nullopt;
}

int paramIndexByName(int32_t type, std::string_view name) {
  for (int i = 0; i < paramCount(type); ++i) {
    if (name == paramName(type, i)) return i;
  }
  return -1;
}

namespace {

// How a parameter's value reads to a musician. The value is the engine's
// (stored integer) x scale; `factor` and `unit` turn it into the quantity
// shown, `labels` name stored integers from `labelBase` on.
struct Meaning {
  int32_t type;
  const char* param;  // exact name, or a prefix ending in '*'
  double factor;      // shown quantity = value * factor; 0 shows no number
  const char* unit;
  const char* const* labels = nullptr;
  int labelBase = 0;
  int labelCount = 0;
};

constexpr const char* kWaveforms[] = {"sine", "triangle", "saw", "pulse"};
constexpr const char* kFilterModes[] = {"low-pass", "high-pass", "band-pass"};
constexpr const char* kOperations[] = {"add", "multiply", "signed power"};
constexpr const char* kNoiseKinds[] = {"white", "coloured"};
constexpr const char* kOffsetModes[] = {"cents",      "semitones",   "octaves",     "steps of 0.1",
                                        "steps of 1", "steps of 10", "steps of 100"};
constexpr const char* kBandKinds[] = {"off", "peaking", "low shelf", "high shelf",
                                      "no design: silences the node"};
constexpr const char* kShapeModes[] = {"none", "cubic", "arctangent", "exponential"};
constexpr const char* kNoteLetters[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                        "F#", "G",  "G#", "A",  "A#", "B"};
constexpr const char* kOffOn[] = {"off", "on"};
constexpr const char* kLoopModes[] = {"once", "loop"};
constexpr const char* kSources[] = {
    "send bus 0", "send bus 1", "send bus 2", "send bus 3",       "send bus 4",
    "send bus 5", "send bus 6", "send bus 7", "track input left", "track input right"};
constexpr const char* kVoiceSources[] = {"this voice", "voice 0", "voice 1", "voice 2", "voice 3",
                                         "voice 4",    "voice 5", "voice 6", "voice 7"};
constexpr const char* kMixModes[] = {"m", "1 - m", "sqrt m", "sqrt(1 - m)"};

#define LABELS(list, base) list, base, static_cast<int>(sizeof(list) / sizeof(list[0]))

constexpr Meaning kMeanings[] = {
    {kStereoOut, "sendScaled*", 0, nullptr, LABELS(kOffOn, 0)},
    {kOscillator, "waveform", 0, nullptr, LABELS(kWaveforms, 0)},
    {kOscillator, "phaseOffset", 1, "cycle"},
    {kOscillator, "resetOnGate", 0, nullptr, LABELS(kOffOn, 0)},
    {kEnvelope, "sustainLevel", 1, "of the peak"},
    {kEnvelope, "timeScale", 1, "s per unit"},
    {kEnvelope, "attackCurve", 1, "(exponent 10^x)"},
    {kEnvelope, "decayCurve", 1, "(exponent 10^x)"},
    {kEnvelope, "releaseCurve", 1, "(exponent 10^x)"},
    {kEnvelope, "retrigger", 0, nullptr, LABELS(kOffOn, 0)},
    {kEnvelope, "releaseAnywhere", 0, nullptr, LABELS(kOffOn, 0)},
    {kReverb, "level", 1, "gain"},
    {kReverb, "roomSeconds", 1, "s"},
    {kReverb, "combFeedback", 1, ""},
    {kReverb, "allpassFeedback", 1, ""},
    {kReverb, "combLowpass", 1, ""},
    {kReverb, "mix", 1, "wet"},
    {kFilter, "filterMode", 0, nullptr, LABELS(kFilterModes, 0)},
    {kFilter, "cutoff", 1, "Hz"},
    {kFilter, "cutoffDepth", 1, "Hz per unit of input 1"},
    {kArithmetic, "operation", 0, nullptr, LABELS(kOperations, 0)},
    {kArithmetic, "offset*", 1, ""},
    {kArithmetic, "gain*", 1, "x"},
    {kArithmetic, "mixMode", 0, nullptr, LABELS(kMixModes, 0)},
    {kNoise, "noiseKind", 0, nullptr, LABELS(kNoiseKinds, 0)},
    {kSpectralPad, "bandwidthCents", 1, "cents"},
    {kSpectralPad, "bandwidthScale", 1, "(power of the harmonic number)"},
    {kSpectralPad, "harmonicLevel*", 1, ""},
    {kSampler, "sampleNote", 0, nullptr, LABELS(kNoteLetters, 0)},
    {kSampler, "sampleSeconds", 1, "s"},
    {kSampler, "loopSearch", 1, ""},
    {kSampler, "loop*Fraction", 1, "of the sample"},
    {kSampler, "loopMode", 0, nullptr, LABELS(kLoopModes, 0)},
    {kSampler, "retrigger", 0, nullptr, LABELS(kOffOn, 0)},
    {kNotePitch, "voiceSource", 0, nullptr, LABELS(kVoiceSources, 0)},
    {kPitchOffset, "offsetMode", 0, nullptr, LABELS(kOffsetModes, 0)},
    {kConstant, "constantValue", 1, ""},
    {kSmoother, "smoothing", 1, "samples"},
    {kDelay, "delayTime", 1, "s"},
    {kDelay, "modulationDepth", 1, "s per unit of input 1"},
    {kDelay, "feedback", 1, ""},
    {kDelay, "feedbackOn", 0, nullptr, LABELS(kOffOn, 0)},
    {kChorus, "baseDelay", 1, "samples"},
    {kChorus, "depth", 1, ""},
    {kChorus, "rate", 1, "rad/s"},
    {kChorus, "*Spread", 1, ""},
    {kTrackInput, "source", 0, nullptr, LABELS(kSources, 0)},
    {kEqualiser, "bandKind*", 0, nullptr, LABELS(kBandKinds, -1)},
    {kEqualiser, "bandFrequency*", 1, "Hz"},
    {kEqualiser, "bandGain*", 1.6, "dB"},
    {kShaper, "shapeMode", 0, nullptr, LABELS(kShapeModes, 0)},
    {kShaper, "shapeAmount", 1, ""},
    {kShaper, "drive", 1, "x"},
    {kShaper, "outputGain", 1, "x"},
    {kShaper, "clip", 0, nullptr, LABELS(kOffOn, 0)},
    {kCompressor, "threshold", 1, "dB"},
    {kCompressor, "slope", 1, ""},
    {kCompressor, "attackMs", 1, "ms"},
    {kCompressor, "releaseMs", 1, "ms"},
    {kMixer, "gain*", 1, "x"},
    {kCrossfade, "control*", 1, ""},
    {kGate, "openSeconds", 1, "s"},
};
#undef LABELS

bool nameMatches(const char* pattern, const char* name) {
  const char* star = std::strchr(pattern, '*');
  if (star == nullptr) return std::strcmp(pattern, name) == 0;
  const size_t head = static_cast<size_t>(star - pattern);
  const size_t tail = std::strlen(star + 1);
  const size_t len = std::strlen(name);
  return len >= head + tail && std::strncmp(pattern, name, head) == 0 &&
         std::strcmp(name + len - tail, star + 1) == 0;
}

const Meaning* meaningOf(int32_t type, const char* name) {
  for (const Meaning& m : kMeanings) {
    if (m.type == type && nameMatches(m.param, name)) return &m;
  }
  return nullptr;
}

std::string number(double v) {
  char buf[32];
  // Six digits read well; large values (Constant) need more to show them whole.
  std::snprintf(buf, sizeof buf, std::fabs(v) < 1e5 ? "%.6g" : "%.10g", v);
  return buf;
}

double valueOf(int32_t type, int index, int64_t stored) {
  return static_cast<double>(stored) * static_cast<double>(descriptors(type)[index].scale);
}

}  // namespace

std::string valueNote(int32_t type, int index, const int64_t* stored) {
  const char* name = paramName(type, index);
  const ParamDescriptor& d = descriptors(type)[index];
  const double value = valueOf(type, index, stored[index]);
  if (type == kEnvelope && nameMatches("*Time", name)) {
    // Durations count in units of timeScale seconds.
    const int ts = paramIndexByName(type, "timeScale");
    return number(value) + " x timeScale = " + number(value * valueOf(type, ts, stored[ts])) + " s";
  }
  if (type == kEqualiser && nameMatches("bandQ*", name)) {
    return "Q " + number(std::pow(2.0, value / 8.0));
  }
  const Meaning* m = meaningOf(type, name);
  if (m != nullptr && m->labels != nullptr) {
    const int64_t i = stored[index] - m->labelBase;
    if (type == kEqualiser && i >= 4) return m->labels[4];
    if (i >= 0 && i < m->labelCount) return m->labels[i];
    return "";
  }
  if (m != nullptr && m->factor != 0) {
    std::string s = number(value * m->factor);
    if (m->unit != nullptr && m->unit[0] != '\0') s += std::string(" ") + m->unit;
    return s;
  }
  if (d.scale != 1.0f) return number(value);
  return "";
}

}  // namespace synth::songsource
