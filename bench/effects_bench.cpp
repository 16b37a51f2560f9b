// Cost of the delay-line effects per voice per 150-sample block.
#include <benchmark/benchmark.h>

#include <cfenv>
#include <cmath>
#include <vector>

#include "engine/nodes/params.h"
#include "support/node_fixture.h"

namespace synth {
namespace {

using testing::NodeFixture;

std::vector<float> benchSignal(float scale) {
  std::vector<float> v(kStereoBlock);
  uint32_t seed = 2024;
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * scale;
  }
  return v;
}

// Evaluates `node` for voice 0 once per iteration, rounding to nearest as the
// rendering threads do.
void runBlocks(benchmark::State& state, NodeFixture& fx, Node* node) {
  ScopedRounding nearest(FE_TONEAREST);
  fx.ctx.voiceIndex = 0;
  for (auto _ : state) {
    fx.ctx.evalStamp = ++fx.stamp;
    benchmark::DoNotOptimize(evaluate(*node, fx.ctx));
  }
  state.SetItemsProcessed(state.iterations() * kBlockFrames);  // samples
}

// Feedback on, delay time swept by a modulation input.
void BM_Delay(benchmark::State& state) {
  NodeFixture fx;
  Node* node = fx.add(kDelay);
  NodeFixture::connect(node, 0, fx.source(benchSignal(1.0f)));
  NodeFixture::connect(node, 1, fx.source(benchSignal(0.01f)));
  NodeFixture::setStored(node, kDelayTime, 9000);
  NodeFixture::setStored(node, kDelayModDepth, 40);
  NodeFixture::setStored(node, kDelayFeedback, 90);
  NodeFixture::setStored(node, kDelayFeedbackOn, 1);
  fx.initialise(node);
  runBlocks(state, fx, node);
}
BENCHMARK(BM_Delay);

// Argument: tap count.
void BM_Chorus(benchmark::State& state) {
  NodeFixture fx;
  Node* node = fx.add(kChorus);
  NodeFixture::connect(node, 0, fx.source(benchSignal(1.0f)));
  NodeFixture::setStored(node, kChorusSeed, 77);
  NodeFixture::setStored(node, kChorusTapCount, static_cast<uint32_t>(state.range(0)));
  NodeFixture::setStored(node, kChorusBaseDelay, 800);
  NodeFixture::setStored(node, kChorusDepth, 40);
  NodeFixture::setStored(node, kChorusRate, 120);
  NodeFixture::setStored(node, kChorusDelaySpread, 60);
  NodeFixture::setStored(node, kChorusDepthSpread, 60);
  NodeFixture::setStored(node, kChorusRateSpread, 60);
  fx.initialise(node);
  runBlocks(state, fx, node);
}
BENCHMARK(BM_Chorus)->Arg(1)->Arg(8);

// One-second room. Argument: 1 renders as a worker thread (vector denormals
// flushed), 0 as the rendering thread.
void BM_Reverb(benchmark::State& state) {
  setThreadFlushesVectorDenormals(state.range(0) != 0);
  NodeFixture fx;
  Node* node = fx.add(kReverb);
  NodeFixture::connect(node, 0, fx.source(benchSignal(1.0f)));
  NodeFixture::setStored(node, kReverbLevel, 12);
  NodeFixture::setStored(node, kReverbRoomSeconds, 64);
  NodeFixture::setStored(node, kReverbCombFeedback, 55);
  NodeFixture::setStored(node, kReverbAllpassFeedback, 32);
  NodeFixture::setStored(node, kReverbCombLowpass, 40);
  NodeFixture::setStored(node, kReverbMix, 31);
  fx.initialise(node);
  runBlocks(state, fx, node);
  setThreadFlushesVectorDenormals(false);
}
BENCHMARK(BM_Reverb)->Arg(0)->Arg(1);

}  // namespace
}  // namespace synth
