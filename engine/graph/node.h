// The node record, its parameters and the per-type parameter schema.
//
// Every node is the same record whatever its type; behaviour is selected by
// the numeric type through the dispatch tables of the graph engine. The
// type-specific state lives in a fixed byte area that each node family views
// through its own plain state record (nodeState<T>).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/graph/constants.h"
#include "engine/graph/voice_context.h"

namespace synth {

class StreamReader;
class StreamWriter;

// Node type numbers: stored type byte + 512.
enum NodeType : int32_t {
  kStereoOut = 512,
  kOscillator = 513,
  kEnvelope = 514,
  kReverb = 515,
  kFilter = 516,
  kArithmetic = 517,
  kNoise = 518,
  kSpectralPad = 519,
  kSampler = 521,
  kNotePitch = 522,
  kPitchOffset = 523,
  kConstant = 524,
  kTempoRate = 526,
  kSmoother = 527,
  kDelay = 529,
  kChorus = 530,
  kTrackInput = 532,
  kEqualiser = 534,
  kShaper = 535,
  kCompressor = 537,
  kMultiply = 539,
  kMixer = 540,
  kCrossfade = 541,
  kVoiceSelect = 543,
  kReciprocal = 546,
  kUnusedParam547 = 547,
  kGate = 548,
};
inline constexpr int32_t kFirstNodeType = 512;
inline constexpr int kNodeTypeCount = 256;  // 512..767

// How a parameter's value reads to a musician: decompiled sources show it in
// a comment after the value, the format reference in its tables. The value is
// the engine's, stored integer x scale.
struct ValueReading {
  enum Kind : uint8_t {
    kUnset,       // not stated
    kPlain,       // the stored integer says it all: nothing is shown
    kNumber,      // value x factor, then the unit ("2000 Hz")
    kLabels,      // a name for each stored integer from labelBase on
    kTimesParam,  // value, and value x parameter `other` in the unit ("2 x timeScale = 1 s")
    kPowerOfTwo,  // the unit, then 2^(value x factor) ("Q 1.41")
  };
  Kind kind = kUnset;
  double factor = 1.0;
  const char* unit = "";
  const char* const* labels = nullptr;
  int labelBase = 0;
  int labelCount = 0;
  bool lastLabelCoversAbove = false;  // the last label also names every higher integer
  int other = -1;
};

// One parameter of a type: how the stream stores it, its name, what it does
// and how its value reads. An entry with scale 0 ends a type's list. The
// lists are part of the node-type records (engine/nodes/registry.h).
struct ParamDescriptor {
  float scale;       // stored integer -> value multiplier
  int32_t min;       // added to the stored integer before scaling
  int32_t max;       // sizes the stream field only; never clamps
  bool modulatable;  // carries key/low/high in the stream, answers modulate()
  const char* name = nullptr;
  const char* meaning = nullptr;  // one line: its effect and unit
  ValueReading reads{};
};

// One parameter of a node.
struct ParamSlot {
  int32_t modHigh = 0;  // stored integer for modulation position 1
  int32_t modLow = 0;   // stored integer for modulation position 0
  int32_t modKey = 0;   // key this parameter answers to (-128..127)
  uint32_t raw = 0;     // integer read from the stream
  float value = 0.0f;   // current value: what processing reads
};

// Gate edge detector, one per voice in every node. Thresholds are the
// single-precision values of 0.00009 and 0.00011.
struct GateDetector {
  static constexpr float kLow = 9.000000136438757e-05f;
  static constexpr float kHigh = 0.00011000000085914508f;
  enum Edge { kNone = 0, kOnset = 1, kRelease = 2 };

  float last = 0.0f;

  int update(float x) {
    int edge = kNone;
    if (last <= kLow && x > kHigh) {
      edge = kOnset;
    } else if (last > kHigh && x <= kLow) {
      edge = kRelease;
    }
    last = x;
    return edge;
  }
};

// Bytes of the type-specific state area of every node.
inline constexpr size_t kNodeStateBytes = 4864;

struct Node {
  ParamSlot params[kMaxParams];
  int32_t type = 0;
  alignas(16) float output[kStereoBlock] = {};  // mono nodes use the first 150
  int32_t stamp = 0;
  Node* inputs[kMaxInputs] = {};
  uint8_t inputBytes[kMaxInputs] = {};  // connection bytes as stored (0 or >= N: unconnected)
  const VoiceContext* context = nullptr;
  GateDetector gates[kMaxVoices];
  alignas(64) unsigned char state[kNodeStateBytes];

  float param(int i) const { return params[i].value; }
};

// The state area viewed as a node family's own record. T must be a plain
// record that fits; a cleared area is a zero-initialised T.
template <class T>
T& nodeState(Node& node) {
  static_assert(std::is_trivially_copyable_v<T>, "node state must be a plain record");
  static_assert(sizeof(T) <= kNodeStateBytes, "node state does not fit the state area");
  static_assert(alignof(T) <= 64, "node state alignment too large");
  return *reinterpret_cast<T*>(node.state);
}

// The parameter schema, read from the node-type records: one list per type
// 512..767, each ended by scale 0.
const ParamDescriptor* descriptors(int32_t type);
// Number of parameters of a type (entries before the terminator).
int paramCount(int32_t type);
// Name of a type ("Oscillator"), or nullptr for the unnamed ones.
const char* nodeTypeName(int32_t type);
// Name of parameter `index` of a type ("cutoff"); unnamed ones are "paramN".
const char* paramName(int32_t type, int index);
// What parameter `index` of a type does, in one line with its unit.
const char* paramMeaning(int32_t type, int index);

// Stored values a node type cannot work with: when the node runs it ends the
// program (endsProcess) or outputs silence.
struct UnusableValue {
  int firstParam, lastParam;  // the parameters it applies to
  int64_t lowest, highest;    // the unusable stored values
  bool endsProcess;
  const char* label;   // "operation", "band kind"
  const char* rule;    // "is not 0, 1 or 2"
  const char* effect;  // "ends the program when the node runs"
  const char* usable;  // the usable values and what they mean
};
// The entry that makes `stored` unusable for parameter `index` of `type`, or
// nullptr.
const UnusableValue* unusableValue(int32_t type, int index, int64_t stored);

// One input of a type: what it carries and what it reads unconnected.
struct InputInfo {
  const char* meaning;
  const char* unconnected;
};
// Number of inputs a type reads (0 for the types that read none).
int inputCount(int32_t type);
// Input k (0 <= k < inputCount(type)) of a type.
const InputInfo& inputInfo(int32_t type, int k);

// Sets parameter i from the integer the stream holds for it (stored value
// min + raw): value = stored × scale, converted by the calling thread's
// rounding (the loading thread truncates).
void setParameterRaw(Node& node, int i, uint32_t raw);

// Reads the node's parameters from the stream at the reader's position.
void readParameters(Node& node, StreamReader& reader);
// Writes them back as readParameters reads them.
void writeParameters(const Node& node, StreamWriter& writer);

// Recomputes every modulatable parameter of the node whose modKey is `key`
// from its modulation bounds at position x (0..1).
void modulate(Node& node, int32_t key, float x);

}  // namespace synth
