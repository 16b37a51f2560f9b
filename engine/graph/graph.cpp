/*
 * Builds a track's node graph from the stream and evaluates it on demand. loadGraph reads every
 * node's type and parameters, then all connection bytes, then lists the velocity-modulated nodes
 * and runs the Sampler pre-renders. evaluate memoises through the node's stamp and pullInput
 * recurses into it, so a node feeding several inputs runs once per stamp. Each type's behaviour
 * comes from the record looked up by its type number.
 */
#include "engine/graph/graph.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/core/block_allocator.h"
#include "engine/core/stream_reader.h"
#include "engine/nodes/nodes.h"
#include "engine/nodes/registry.h"

namespace synth {

bool keepsStateOnReinit(int32_t type) { return nodeTypeRecord(type).keepsStateOnReinit; }

bool hasProcessing(int32_t type) { return nodeTypeRecord(type).process != nullptr; }

Node* createNode(BlockAllocator& allocator, int32_t type) {
  void* memory = allocator.allocate(sizeof(Node), alignof(Node));
  Node* node = new (memory) Node();
  std::memset(node->state, 0, sizeof node->state);
  node->type = type;
  return node;
}

void initNode(Node& node, bool first, InitContext& init) {
  const NodeTypeRecord& record = recordOf(node);
  // The state is cleared before the type's init runs, so init sees either zeros or, when a
  // keeps-state type is re-initialised, its earlier state. The gate detectors restart every time.
  if (first || !record.keepsStateOnReinit) std::memset(node.state, 0, sizeof node.state);
  for (GateDetector& g : node.gates) g = GateDetector{};
  if (record.init != nullptr) record.init(node, init);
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
    // The format is only checked once a node has been read, so a graph with no nodes accepts any
    // format byte. The error still points at the format byte's offset.
    if (format != kGraphFormat) {
      throw GraphFormatError("graph format byte", formatOffset,
                             "graph format " + std::to_string(format) + " is not 2");
    }
    // A stream can ask for more memory than the allocator grants (many
    // nodes, long rooms on many voices): refused like any malformed field.
    try {
      Node* node = createNode(*init.allocator, type);
      graph.nodes[i] = node;
      // nodeCount is set before the parameters are read, so after a throw it covers every node
      // already created.
      graph.nodeCount = i + 1;
      readParameters(*node, reader);
      initNode(*node, true, init);
    } catch (const std::bad_alloc& e) {
      const char* name = nodeTypeName(type);
      // MemoryLimitExceeded derives from std::bad_alloc and carries its own message; any other
      // bad_alloc reads "out of memory". An unnamed type is named by its stored type byte.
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
      // Byte 0 and any byte at or past the count leave the input unconnected, so node 0, the
      // output, never feeds another node. With 5 nodes, byte 3 links nodes[3] and byte 5 reads the
      // fallback.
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
        // The break lists a node once, however many of its parameters answer to the velocity key.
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
    // first is false here, so the types whose record keeps state retain it and every other node is
    // cleared before the next Sampler or playback.
    for (int j = 0; j < graph.nodeCount; ++j) initNode(*graph.nodes[j], false, init);
  }
}

const float* evaluate(Node& node, const VoiceContext& ctx) {
  // The context is set even when the stamp matches, so pullInput from this node always uses the
  // current voice's context.
  node.context = &ctx;
  if (node.stamp == ctx.evalStamp) return node.output;
  node.stamp = ctx.evalStamp;
  const NodeProcessFn fn = recordOf(node).process;
  if (fn != nullptr) fn(node);
  return node.output;
}

namespace {
thread_local bool tNodeEndThrows = false;
}

// The enclosing scope's flag is saved, so nested scopes restore it on exit.
NodeEndThrows::NodeEndThrows() : saved_(tNodeEndThrows) { tNodeEndThrows = true; }
NodeEndThrows::~NodeEndThrows() { tNodeEndThrows = saved_; }

void endProcessForNode(int status) {
  if (tNodeEndThrows) {
    throw UnrunnableNode("a Sampler pre-render evaluates a node that cannot run (status " +
                         std::to_string(status) +
                         "): an Arithmetic operation other than 0, 1 or 2");
  }
  // _Exit skips stdio flushing and destructors, so buffered output is flushed here first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace synth
