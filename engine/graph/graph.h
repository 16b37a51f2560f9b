// A track's instrument: nodes in stream order, node 0 the output. Loading,
// initialisation through the node-type records, and demand-driven
// evaluation with stamps.
#pragma once

#include <cstdint>

#include "engine/graph/node.h"
#include "engine/graph/voice_context.h"

namespace synth {

class BlockAllocator;
class StreamReader;
class StreamWriter;
struct ByteShuffleRandom;
struct SawTableChoice;

inline constexpr int kMaxGraphNodes = 255;

struct NodeGraph {
  uint8_t format = kGraphFormat;  // format byte as stored (any value when there are no nodes)
  int nodeCount = 0;
  Node* nodes[kMaxGraphNodes] = {};
  int32_t evalStamp = 0;  // the track's evaluation counter
  // The nodes with a parameter answering to the velocity key, in node order:
  // the ones a voice's velocity modulates.
  Node* velocityNodes[kMaxGraphNodes] = {};
  int velocityNodeCount = 0;

  Node* outputNode() const { return nodeCount > 0 ? nodes[0] : nullptr; }
};

// What node initialisation may use besides the node itself.
struct InitContext {
  int initVoiceCount = 0;                // voices the kept-state types size for
  BlockAllocator* allocator = nullptr;   // buffers of the node types
  ByteShuffleRandom* shuffle = nullptr;  // the loader's byte generator (Chorus)
  int32_t* preRenderStamp = nullptr;     // stamps of Sampler pre-renders, from 2^30
  SawTableChoice* sawTables = nullptr;   // the song's saw table set (Oscillator)
};

// Reads a node block at the reader's position, creates, connects and
// initialises the nodes, and runs the Sampler pre-renders. Throws
// GraphFormatError for a format byte other than 2 in a graph with nodes, and
// LoadError for a stream that ends early.
void loadGraph(NodeGraph& graph, StreamReader& reader, InitContext& init);
// Writes the node block loadGraph reads (graph_writer.cpp): the format byte
// and the connection bytes as they were stored.
void writeGraph(const NodeGraph& graph, StreamWriter& writer);

// Creates a node of the given type from the allocator: zero output, stamp 0,
// no inputs, cleared state (parameters zero).
Node* createNode(BlockAllocator& allocator, int32_t type);

// Clears the state area (unless `first` is false and the type's record says
// it keeps its state: Reverb, SpectralPad, Sampler, Delay, Chorus), clears
// the gate detectors and runs the type's own initialisation.
void initNode(Node& node, bool first, InitContext& init);

// Runs the Sampler pre-renders of a loaded, connected graph in node order,
// re-initialising every node after each.
void runSamplerPreRenders(NodeGraph& graph, InitContext& init);

// The node's output block for ctx's stamp, processing it if not yet done.
const float* evaluate(Node& node, const VoiceContext& ctx);

// Input k of the node for the evaluation in progress: the connected node's
// output, or `fallback` (a constant signal) when input k is unconnected.
inline const float* pullInput(Node& node, int k, const float* fallback) {
  Node* in = node.inputs[k];
  return in == nullptr ? fallback : evaluate(*in, *node.context);
}

// Whether a type keeps its state area across a repeated initialisation.
bool keepsStateOnReinit(int32_t type);
// Whether a type has a processing step (the others are inert).
bool hasProcessing(int32_t type);

}  // namespace synth
