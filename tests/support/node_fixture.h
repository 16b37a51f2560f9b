// Test fixture for node types: builds nodes outside a song, sets parameters
// as the loader would, feeds fixed input blocks and evaluates voices.
#pragma once

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <vector>

#include "engine/core/block_allocator.h"
#include "engine/core/random.h"
#include "engine/graph/constant_signals.h"
#include "engine/graph/graph.h"
#include "engine/platform/fp.h"

namespace synth::testing {

class NodeFixture {
 public:
  explicit NodeFixture(int initVoiceCount = 1) {
    initConstantSignals();
    init.initVoiceCount = initVoiceCount;
    init.allocator = &allocator;
    init.shuffle = &shuffle;
    init.preRenderStamp = &preRenderStamp;
    ctx.gateSignal = ZeroSignal;
    ctx.voiceCount = 1;
    ctx.bpm = 120;
  }

  // A node of `type` with all stored integers 0 (value = min * scale),
  // not yet initialised.
  Node* add(int32_t type) {
    Node* n = createNode(allocator, type);
    const ParamDescriptor* d = descriptors(type);
    for (int i = 0; d[i].scale != 0.0f; ++i) setRaw(n, i, 0);
    nodes.push_back(n);
    return n;
  }

  // Sets parameter i from its stored integer exactly as the loader does
  // (value = (min + raw) * scale, rounded toward zero).
  static void setRaw(Node* n, int i, uint32_t raw) {
    ScopedRounding tz(FE_TOWARDZERO);
    setParameterRaw(*n, i, raw);
  }
  // Sets parameter i by its stored value (min..max), i.e. raw = stored - min.
  static void setStored(Node* n, int i, int64_t stored) {
    setRaw(n, i, static_cast<uint32_t>(stored - descriptors(n->type)[i].min));
  }

  // A source whose output block is fixed (an inert node with a preset
  // output): feed it as an input with connect().
  Node* source(const std::vector<float>& samples) {
    Node* n = createNode(allocator, 544);
    std::copy_n(samples.begin(), std::min<size_t>(samples.size(), 300), n->output);
    nodes.push_back(n);
    return n;
  }
  Node* constantSource(float v) { return source(std::vector<float>(300, v)); }

  static void connect(Node* to, int input, Node* from) { to->inputs[input] = from; }

  // First initialisation, on the loading thread's rounding.
  void initialise(Node* n, bool first = true) {
    ScopedRounding tz(FE_TOWARDZERO);
    initNode(*n, first, init);
  }
  void initialiseAll() {
    for (Node* n : nodes) initialise(n);
  }

  // Evaluates node n for `voice` with a fresh stamp (round to nearest, as the
  // rendering threads do). Returns the output block.
  const float* run(Node* n, int voice = 0) {
    ScopedRounding rn(FE_TONEAREST);
    ctx.voiceIndex = voice;
    ctx.evalStamp = ++stamp;
    return evaluate(*n, ctx);
  }

  BlockAllocator allocator;
  ByteShuffleRandom shuffle;
  int32_t preRenderStamp = kPreRenderStampBase;
  InitContext init;
  VoiceContext ctx;
  int32_t stamp = 0;
  std::vector<Node*> nodes;
};

}  // namespace synth::testing
