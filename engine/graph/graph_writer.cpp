// A graph back to the stream: the inverse of loadGraph (graph.cpp), field by
// field in the same order.
#include "engine/core/stream_writer.h"
#include "engine/graph/graph.h"

namespace synth {

void writeGraph(const NodeGraph& graph, StreamWriter& writer) {
  writer.byte(graph.format);
  writer.byte(static_cast<uint32_t>(graph.nodeCount));
  for (int i = 0; i < graph.nodeCount; ++i) {
    const Node& node = *graph.nodes[i];
    writer.byte(static_cast<uint32_t>(node.type - kFirstNodeType));
    writeParameters(node, writer);
  }
  for (int i = 0; i < graph.nodeCount; ++i) {
    for (int k = 0; k < kMaxInputs; ++k) writer.byte(graph.nodes[i]->inputBytes[k]);
  }
}

}  // namespace synth
