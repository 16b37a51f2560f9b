// The node-type records: every type's record is complete, and its flags agree
// with what the type does when it is initialised.
#include "engine/nodes/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "engine/graph/graph.h"
#include "engine/nodes/delay_chorus.h"
#include "engine/nodes/reverb.h"
#include "engine/nodes/sampler.h"
#include "engine/nodes/spectral_pad.h"
#include "support/node_fixture.h"

namespace synth {
namespace {

using testing::NodeFixture;

// Types with a record of their own: a name or parameters.
std::vector<int32_t> definedTypes() {
  std::vector<int32_t> types;
  for (int32_t t = kFirstNodeType; t < kFirstNodeType + kNodeTypeCount; ++t) {
    if (nodeTypeRecord(t).name != nullptr || nodeTypeRecord(t).paramCount > 0) types.push_back(t);
  }
  return types;
}

TEST(NodeTypeRegistry, EveryRecordIsComplete) {
  std::set<std::string> typeNames;
  for (int32_t type = kFirstNodeType; type < kFirstNodeType + kNodeTypeCount; ++type) {
    SCOPED_TRACE("type " + std::to_string(type));
    const NodeTypeRecord& r = nodeTypeRecord(type);
    ASSERT_NE(r.params, nullptr);
    if (r.name == nullptr && r.paramCount == 0) {
      // Undefined: nothing to read, nothing to run.
      EXPECT_EQ(r.inputCount, 0);
      EXPECT_EQ(r.init, nullptr);
      EXPECT_EQ(r.process, nullptr);
      EXPECT_FALSE(r.keepsStateOnReinit || r.sizesStatePerVoice);
      continue;
    }
    EXPECT_EQ(r.type, type) << "the record is filed under another type";
    if (r.name != nullptr) {
      EXPECT_TRUE(typeNames.insert(r.name).second) << "a second type named " << r.name;
      EXPECT_NE(r.process, nullptr) << r.name << " has a name but no process function";
    }
    EXPECT_LE(r.paramCount, kMaxParams);
    EXPECT_EQ(r.params[r.paramCount].scale, 0.0f) << "the list does not end after paramCount";
    EXPECT_LE(r.inputCount, kMaxInputs);
    std::set<std::string> paramNames;
    for (int i = 0; i < r.paramCount; ++i) {
      const ParamDescriptor& p = r.params[i];
      SCOPED_TRACE("parameter " + std::to_string(i));
      ASSERT_NE(p.name, nullptr);
      EXPECT_TRUE(paramNames.insert(p.name).second) << "a second parameter named " << p.name;
      EXPECT_TRUE(p.meaning != nullptr && p.meaning[0] != '\0') << p.name << " has no meaning";
      EXPECT_LE(p.min, p.max);
      const ValueReading& v = p.reads;
      switch (v.kind) {
        case ValueReading::kUnset:
          ADD_FAILURE() << p.name << " does not say how its value reads";
          break;
        case ValueReading::kNumber:
        case ValueReading::kPowerOfTwo:
          EXPECT_NE(v.unit, nullptr) << p.name << " has no unit";
          break;
        case ValueReading::kTimesParam:
          EXPECT_NE(v.unit, nullptr) << p.name << " has no unit";
          EXPECT_TRUE(v.other >= 0 && v.other < r.paramCount && v.other != i) << p.name;
          break;
        case ValueReading::kLabels:
          // Every value of the range the node is made for has a name.
          ASSERT_NE(v.labels, nullptr);
          for (int64_t s = p.min; s <= p.max; ++s) {
            int64_t k = s - v.labelBase;
            if (v.lastLabelCoversAbove) k = std::min<int64_t>(k, v.labelCount - 1);
            EXPECT_TRUE(k >= 0 && k < v.labelCount) << p.name << " has no label for " << s;
          }
          break;
        case ValueReading::kPlain:
          break;
      }
    }
    for (int u = 0; u < r.unusableCount; ++u) {
      const UnusableValue& uv = r.unusable[u];
      EXPECT_TRUE(0 <= uv.firstParam && uv.firstParam <= uv.lastParam &&
                  uv.lastParam < r.paramCount);
      EXPECT_LE(uv.lowest, uv.highest);
      EXPECT_TRUE(uv.label != nullptr && uv.rule != nullptr && uv.effect != nullptr &&
                  uv.usable != nullptr);
    }
  }
}

// Every stored integer at the middle of its range: the node is built as a
// song would use it (lines of some length, harmonics, a sample to hold).
void setMidRange(Node* n) {
  const ParamDescriptor* d = descriptors(n->type);
  for (int i = 0; d[i].scale != 0.0f; ++i) {
    NodeFixture::setStored(n, i, (static_cast<int64_t>(d[i].min) + d[i].max) / 2);
  }
}

// The marker sits in the last byte of the state area, beyond every family's
// record of the types that keep their state.
static_assert(sizeof(DelayState) < kNodeStateBytes && sizeof(ChorusState) < kNodeStateBytes &&
              sizeof(ReverbState) < kNodeStateBytes && sizeof(SamplerState) < kNodeStateBytes &&
              sizeof(SpectralPadState) < kNodeStateBytes);

TEST(NodeTypeRegistry, RepeatedInitialisationKeepsStateExactlyForTheFlaggedTypes) {
  for (int32_t type : definedTypes()) {
    const NodeTypeRecord& r = nodeTypeRecord(type);
    SCOPED_TRACE(r.name != nullptr ? r.name : std::to_string(type));
    NodeFixture fx(2);
    Node* n = fx.add(type);
    setMidRange(n);
    fx.initialise(n);
    n->state[kNodeStateBytes - 1] = 0x5a;
    const size_t bytes = fx.allocator.bytesAllocated();
    fx.initialise(n, /*first=*/false);
    EXPECT_EQ(n->state[kNodeStateBytes - 1] == 0x5a, r.keepsStateOnReinit);
    // A type whose buffers come from the allocator must keep them: a second
    // initialisation that allocated again would grow the track's memory at
    // every Sampler pre-render.
    EXPECT_EQ(fx.allocator.bytesAllocated(), bytes) << "a repeated initialisation allocated";
  }
}

TEST(NodeTypeRegistry, PerVoiceFlagMarksTheTypesWhoseStateGrowsWithTheVoices) {
  for (int32_t type : definedTypes()) {
    const NodeTypeRecord& r = nodeTypeRecord(type);
    SCOPED_TRACE(r.name != nullptr ? r.name : std::to_string(type));
    size_t bytes[2] = {};
    for (int voices : {1, 3}) {
      NodeFixture fx(voices);
      Node* n = fx.add(type);
      setMidRange(n);
      fx.initialise(n);
      bytes[voices == 1 ? 0 : 1] = fx.allocator.bytesAllocated();
    }
    EXPECT_EQ(bytes[1] > bytes[0], r.sizesStatePerVoice) << bytes[0] << " vs " << bytes[1];
  }
}

}  // namespace
}  // namespace synth
