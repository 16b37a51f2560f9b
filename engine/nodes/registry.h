// The node-type registry: one record per node type, saying everything the
// engine and the tools know about it. Each node family defines its records at
// the end of its own source file (engine/nodes/*.cpp); registry.cpp collects
// them in a table indexed by type. The loader and the writer (through the
// schema functions of engine/graph/node.h), the dispatch of graph.cpp, the
// song compiler and decompiler, `synthtool info` and the generated parameter
// reference all read the records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/core/float_constants.h"
#include "engine/graph/node.h"
#include "engine/nodes/nodes.h"

namespace synth {

struct NodeTypeRecord {
  int32_t type = 0;
  const char* name = nullptr;  // nullptr: the type is written by number
  // Parameters in stream order, ended by an entry of scale 0.
  const ParamDescriptor* params = nullptr;
  int paramCount = 0;
  const InputInfo* inputs = nullptr;  // the inputs the type reads, in order
  int inputCount = 0;
  NodeInitFn init = nullptr;        // nullptr: nothing to prepare beyond the cleared state
  NodeProcessFn process = nullptr;  // nullptr: the type is inert (its output stays as it is)
  // Keeps its state area when the graph is initialised again (after a
  // Sampler pre-render): buffers sized and filled at the first initialisation.
  bool keepsStateOnReinit = false;
  // Sizes its state by the voices the track declares (its note columns);
  // voices beyond them have no state.
  bool sizesStatePerVoice = false;
  // Stored values the type cannot work with.
  const UnusableValue* unusable = nullptr;
  int unusableCount = 0;
};

// The records, each defined at the end of its family's source file.
extern const NodeTypeRecord kStereoOutRecord;    // sources.cpp
extern const NodeTypeRecord kOscillatorRecord;   // sources.cpp
extern const NodeTypeRecord kNotePitchRecord;    // sources.cpp
extern const NodeTypeRecord kConstantRecord;     // sources.cpp
extern const NodeTypeRecord kTempoRateRecord;    // sources.cpp
extern const NodeTypeRecord kEnvelopeRecord;     // envelope.cpp
extern const NodeTypeRecord kFilterRecord;       // filters.cpp
extern const NodeTypeRecord kSmootherRecord;     // filters.cpp
extern const NodeTypeRecord kNoiseRecord;        // noise.cpp
extern const NodeTypeRecord kSpectralPadRecord;  // spectral_pad.cpp
extern const NodeTypeRecord kSamplerRecord;      // sampler.cpp
extern const NodeTypeRecord kDelayRecord;        // delay_chorus.cpp
extern const NodeTypeRecord kChorusRecord;       // delay_chorus.cpp
extern const NodeTypeRecord kReverbRecord;       // reverb.cpp
extern const NodeTypeRecord kEqualiserRecord;    // dynamics.cpp
extern const NodeTypeRecord kShaperRecord;       // dynamics.cpp
extern const NodeTypeRecord kCompressorRecord;   // dynamics.cpp
extern const NodeTypeRecord kArithmeticRecord;   // routing.cpp
extern const NodeTypeRecord kPitchOffsetRecord;  // routing.cpp
extern const NodeTypeRecord kTrackInputRecord;   // routing.cpp
extern const NodeTypeRecord kMultiplyRecord;     // routing.cpp
extern const NodeTypeRecord kMixerRecord;        // routing.cpp
extern const NodeTypeRecord kCrossfadeRecord;    // routing.cpp
extern const NodeTypeRecord kVoiceSelectRecord;  // routing.cpp
extern const NodeTypeRecord kReciprocalRecord;   // routing.cpp
extern const NodeTypeRecord kGateRecord;         // routing.cpp

// The registry: the record of every type 512..767, indexed by type - 512.
// Types nobody defines share one record with no name, no parameters, no
// inputs and no processing.
extern const std::array<const NodeTypeRecord*, kNodeTypeCount> kNodeTypeRegistry;

// The record of a type; a number outside 512..767 gets the empty record.
const NodeTypeRecord& nodeTypeRecord(int32_t type);

// The record of a node's type, without the range check (a node's type is
// always 512..767): what the graph engine dispatches through.
inline const NodeTypeRecord& recordOf(const Node& node) {
  return *kNodeTypeRegistry[static_cast<size_t>(node.type - kFirstNodeType)];
}

// Whether a type sizes its state per declared voice.
bool sizesStatePerVoice(int32_t type);

// --- For the records ---------------------------------------------------------

// Parameter scales that are exact binary fractions; the rounded ones are in
// engine/core/float_constants.h.
inline constexpr float kScale1 = 1.0f;
inline constexpr float kScale1_8 = 0.125f;
inline constexpr float kScale1_16 = 0.0625f;
inline constexpr float kScale1_32 = 0.03125f;
inline constexpr float kScale1_64 = 0.015625f;
inline constexpr float kScale1_128 = 0.0078125f;
inline constexpr float kScale1_256 = 0.00390625f;
inline constexpr float kScale5_64 = 0.078125f;

// Ends a parameter list.
inline constexpr ParamDescriptor kEndOfParams = {0.0f, 0, 0, false};
inline constexpr ParamDescriptor kNoParams[] = {kEndOfParams};

inline constexpr const char* kOffOnLabels[] = {"off", "on"};

// How a value reads (ValueReading), written the short way in the records.
constexpr ValueReading readsPlain() { return {ValueReading::kPlain}; }
constexpr ValueReading readsIn(const char* unit, double factor = 1.0) {
  return {ValueReading::kNumber, factor, unit};
}
template <size_t N>
constexpr ValueReading readsAs(const char* const (&labels)[N], int base = 0,
                               bool lastCoversAbove = false) {
  return {ValueReading::kLabels, 1.0, "", labels, base, static_cast<int>(N), lastCoversAbove};
}
constexpr ValueReading readsTimes(int other, const char* unit) {
  return {ValueReading::kTimesParam, 1.0, unit, nullptr, 0, 0, false, other};
}
constexpr ValueReading readsPowerOfTwo(const char* unit, double factor) {
  return {ValueReading::kPowerOfTwo, factor, unit};
}

template <class T, size_t N>
constexpr int countOf(const T (&)[N]) {
  return static_cast<int>(N);
}

// Entries before the end of a parameter list.
template <size_t N>
constexpr int countParams(const ParamDescriptor (&)[N]) {
  static_assert(N - 1 <= kMaxParams, "more parameters than a node holds");
  return static_cast<int>(N) - 1;
}

// Index of the parameter with this name in a list, or -1: the families check
// their parameter names (engine/nodes/params.h) against their lists with it.
constexpr int paramIndexIn(const ParamDescriptor* list, const char* name) {
  for (int i = 0; list[i].scale != 0.0f; ++i) {
    const char* a = list[i].name;
    const char* b = name;
    while (*a != '\0' && *a == *b) {
      ++a;
      ++b;
    }
    if (*a == *b) return i;
  }
  return -1;
}

#define SYNTH_NAMED(list, index, name) \
  static_assert(paramIndexIn(list, name) == (index), "parameter " name " is not at " #index)

}  // namespace synth
