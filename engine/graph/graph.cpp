#include "engine/graph/graph.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/core/block_allocator.h"
#include "engine/core/stream_reader.h"
#include "engine/nodes/nodes.h"

namespace synth {

namespace {

struct DispatchTables {
  std::array<NodeInitFn, kNodeTypeCount> init{};
  std::array<NodeProcessFn, kNodeTypeCount> process{};
};

constexpr DispatchTables makeDispatch() {
  DispatchTables t{};
  auto in = [&t](int32_t type, NodeInitFn fn) { t.init[type - kFirstNodeType] = fn; };
  auto pr = [&t](int32_t type, NodeProcessFn fn) { t.process[type - kFirstNodeType] = fn; };
  in(kOscillator, initOscillator);
  in(kEnvelope, initEnvelope);
  in(kReverb, initReverb);
  in(kFilter, initFilter);
  in(kNoise, initNoise);
  in(kSpectralPad, initSpectralPad);
  in(kSampler, initSampler);
  in(kDelay, initDelay);
  in(kChorus, initChorus);
  in(kEqualiser, initEqualiser);
  in(kCompressor, initCompressor);

  pr(kStereoOut, processStereoOut);
  pr(kOscillator, processOscillator);
  pr(kNotePitch, processNotePitch);
  pr(kConstant, processConstant);
  pr(kTempoRate, processTempoRate);
  pr(kEnvelope, processEnvelope);
  pr(kFilter, processFilter);
  pr(kSmoother, processSmoother);
  pr(kNoise, processNoise);
  pr(kSpectralPad, processSpectralPad);
  pr(kSampler, processSampler);
  pr(kDelay, processDelay);
  pr(kChorus, processChorus);
  pr(kReverb, processReverb);
  pr(kEqualiser, processEqualiser);
  pr(kShaper, processShaper);
  pr(kCompressor, processCompressor);
  pr(kArithmetic, processArithmetic);
  pr(kPitchOffset, processPitchOffset);
  pr(kTrackInput, processTrackInput);
  pr(kMultiply, processMultiply);
  pr(kMixer, processMixer);
  pr(kCrossfade, processCrossfade);
  pr(kVoiceSelect, processVoiceSelect);
  pr(kReciprocal, processReciprocal);
  pr(kGate, processGate);
  return t;
}

constexpr DispatchTables kDispatch = makeDispatch();

}  // namespace

bool keepsStateOnReinit(int32_t type) {
  return type == kReverb || type == kSpectralPad || type == kSampler || type == kDelay ||
         type == kChorus;
}

bool hasProcessing(int32_t type) {
  return type >= kFirstNodeType && type < kFirstNodeType + kNodeTypeCount &&
         kDispatch.process[type - kFirstNodeType] != nullptr;
}

Node* createNode(BlockAllocator& allocator, int32_t type) {
  void* memory = allocator.allocate(sizeof(Node), alignof(Node));
  Node* node = new (memory) Node();
  std::memset(node->state, 0, sizeof node->state);
  node->type = type;
  return node;
}

void initNode(Node& node, bool first, InitContext& init) {
  if (first || !keepsStateOnReinit(node.type)) std::memset(node.state, 0, sizeof node.state);
  for (GateDetector& g : node.gates) g = GateDetector{};
  const NodeInitFn fn = kDispatch.init[node.type - kFirstNodeType];
  if (fn != nullptr) fn(node, init);
}

void loadGraph(NodeGraph& graph, StreamReader& reader, InitContext& init) {
  graph.evalStamp = 0;
  graph.nodeCount = 0;
  const size_t formatOffset = reader.byteOffset();
  const uint32_t format = reader.readField(8, "graph format byte");
  graph.format = static_cast<uint8_t>(format);
  const int count = static_cast<int>(reader.readField(8, "graph node count"));
  for (int i = 0; i < count; ++i) {
    const size_t nodeOffset = reader.byteOffset();
    const int32_t type = static_cast<int32_t>(reader.readField(8, "node type")) + kFirstNodeType;
    if (format != kGraphFormat) {
      throw GraphFormatError("graph format byte", formatOffset,
                             "graph format " + std::to_string(format) + " is not 2");
    }
    // A stream can ask for more memory than the allocator grants (many
    // nodes, long rooms on many voices): refused like any malformed field.
    try {
      Node* node = createNode(*init.allocator, type);
      graph.nodes[i] = node;
      graph.nodeCount = i + 1;
      readParameters(*node, reader);
      initNode(*node, true, init);
    } catch (const std::bad_alloc& e) {
      const char* name = nodeTypeName(type);
      const bool limit = dynamic_cast<const MemoryLimitExceeded*>(&e) != nullptr;
      throw LoadError("node type", nodeOffset,
                      "node " + std::to_string(i) + " (" +
                          (name != nullptr ? std::string(name)
                                           : "type " + std::to_string(type - kFirstNodeType)) +
                          "): " + (limit ? e.what() : "out of memory"));
    }
  }
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < kMaxInputs; ++k) {
      const uint32_t b = reader.readField(8, "node input");
      graph.nodes[i]->inputBytes[k] = static_cast<uint8_t>(b);
      graph.nodes[i]->inputs[k] =
          (b >= 1 && b < static_cast<uint32_t>(count)) ? graph.nodes[b] : nullptr;
    }
  }
  graph.velocityNodeCount = 0;
  for (int i = 0; i < count; ++i) {
    const Node& node = *graph.nodes[i];
    const ParamDescriptor* d = descriptors(node.type);
    for (int p = 0; d[p].scale != 0.0f; ++p) {
      if (d[p].modulatable && node.params[p].modKey == kVelocityKey) {
        graph.velocityNodes[graph.velocityNodeCount++] = graph.nodes[i];
        break;
      }
    }
  }
  runSamplerPreRenders(graph, init);
}

void runSamplerPreRenders(NodeGraph& graph, InitContext& init) {
  for (int i = 0; i < graph.nodeCount; ++i) {
    if (graph.nodes[i]->type != kSampler) continue;
    preRenderSampler(*graph.nodes[i], init);
    for (int j = 0; j < graph.nodeCount; ++j) initNode(*graph.nodes[j], false, init);
  }
}

const float* evaluate(Node& node, const VoiceContext& ctx) {
  node.context = &ctx;
  if (node.stamp == ctx.evalStamp) return node.output;
  node.stamp = ctx.evalStamp;
  const NodeProcessFn fn = kDispatch.process[node.type - kFirstNodeType];
  if (fn != nullptr) fn(node);
  return node.output;
}

namespace {
thread_local bool tNodeEndThrows = false;
}

NodeEndThrows::NodeEndThrows() : saved_(tNodeEndThrows) { tNodeEndThrows = true; }
NodeEndThrows::~NodeEndThrows() { tNodeEndThrows = saved_; }

void endProcessForNode(int status) {
  if (tNodeEndThrows) {
    throw UnrunnableNode("a Sampler pre-render evaluates a node that cannot run (status " +
                         std::to_string(status) +
                         "): an Arithmetic operation other than 0, 1 or 2");
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace synth
