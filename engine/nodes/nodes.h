// The processing and initialisation steps of every node type, one source file
// per node family. The node-type records (registry.h) refer to these.
#pragma once

#include <stdexcept>

#include "engine/graph/graph.h"
#include "engine/graph/node.h"

namespace synth {

using NodeInitFn = void (*)(Node&, InitContext&);
using NodeProcessFn = void (*)(Node&);

// sources.cpp: output node and simple sources.
void processStereoOut(Node& node);
void initOscillator(Node& node, InitContext& init);
void processOscillator(Node& node);
void processNotePitch(Node& node);
void processConstant(Node& node);
void processTempoRate(Node& node);

// envelope.cpp
void initEnvelope(Node& node, InitContext& init);
void processEnvelope(Node& node);

// filters.cpp
void initFilter(Node& node, InitContext& init);
void processFilter(Node& node);
void processSmoother(Node& node);

// noise.cpp
void initNoise(Node& node, InitContext& init);
void processNoise(Node& node);

// spectral_pad.cpp
void initSpectralPad(Node& node, InitContext& init);
void processSpectralPad(Node& node);

// sampler.cpp
void initSampler(Node& node, InitContext& init);
void processSampler(Node& node);
// Renders the sub-graph on input 0 into the sample and picks the loop points.
void preRenderSampler(Node& node, InitContext& init);

// delay_chorus.cpp
void initDelay(Node& node, InitContext& init);
void processDelay(Node& node);
void initChorus(Node& node, InitContext& init);
void processChorus(Node& node);

// reverb.cpp
void initReverb(Node& node, InitContext& init);
void processReverb(Node& node);

// dynamics.cpp: equaliser, compressor, waveshaper.
void initEqualiser(Node& node, InitContext& init);
void processEqualiser(Node& node);
void initCompressor(Node& node, InitContext& init);
void processCompressor(Node& node);
void processShaper(Node& node);

// routing.cpp: arithmetic and routing nodes.
void processArithmetic(Node& node);
void processPitchOffset(Node& node);
void processTrackInput(Node& node);
void processMultiply(Node& node);
void processMixer(Node& node);
void processCrossfade(Node& node);
void processVoiceSelect(Node& node);
void processReciprocal(Node& node);
void processGate(Node& node);

// Ends the process with `status` after flushing standard output: the outcome
// the programs give a graph that cannot run (an invalid Arithmetic operation).
// On a thread inside a NodeEndThrows scope it throws UnrunnableNode instead.
[[noreturn]] void endProcessForNode(int status);

// What endProcessForNode throws inside a NodeEndThrows scope.
class UnrunnableNode : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// For its lifetime, a node that would end the process throws on this thread
// instead: the library loads songs in this scope, because a Sampler
// pre-render (run on the loading thread) may evaluate such a node.
class NodeEndThrows {
 public:
  NodeEndThrows();
  ~NodeEndThrows();
  NodeEndThrows(const NodeEndThrows&) = delete;
  NodeEndThrows& operator=(const NodeEndThrows&) = delete;

 private:
  bool saved_;
};

}  // namespace synth
