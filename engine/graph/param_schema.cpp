// The parameter schema as the loader, the stream writer and the tools read
// it: each function answers from the node-type records (engine/nodes/registry.h).
#include <cstdint>

#include "engine/graph/node.h"
#include "engine/nodes/registry.h"

namespace synth {

const ParamDescriptor* descriptors(int32_t type) { return nodeTypeRecord(type).params; }

int paramCount(int32_t type) { return nodeTypeRecord(type).paramCount; }

const char* nodeTypeName(int32_t type) { return nodeTypeRecord(type).name; }

const char* paramName(int32_t type, int index) {
  // An out-of-range index gives nullptr; descriptors and inputInfo make no such check.
  if (index < 0 || index >= paramCount(type)) return nullptr;
  return nodeTypeRecord(type).params[index].name;
}

const char* paramMeaning(int32_t type, int index) {
  if (index < 0 || index >= paramCount(type)) return nullptr;
  return nodeTypeRecord(type).params[index].meaning;
}

int inputCount(int32_t type) { return nodeTypeRecord(type).inputCount; }

const InputInfo& inputInfo(int32_t type, int k) { return nodeTypeRecord(type).inputs[k]; }

const UnusableValue* unusableValue(int32_t type, int index, int64_t stored) {
  const NodeTypeRecord& r = nodeTypeRecord(type);
  // Entries are tried in order. The first whose parameter range and stored-value range both
  // contain the arguments, bounds included, is returned.
  for (int i = 0; i < r.unusableCount; ++i) {
    const UnusableValue& u = r.unusable[i];
    if (index >= u.firstParam && index <= u.lastParam && stored >= u.lowest &&
        stored <= u.highest) {
      return &u;
    }
  }
  // nullptr comes back when no entry matches, including for a type with no unusable entries.
  return nullptr;
}

}  // namespace synth
