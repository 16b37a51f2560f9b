// One voice-block (150 samples) of the noise, routing and dynamics nodes.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/core/random.h"
#include "engine/nodes/params.h"
#include "support/node_fixture.h"

namespace synth {
namespace {

using testing::NodeFixture;

// Runs `node` once per iteration on a fresh stamp; inputs are fixed blocks.
void runBlocks(benchmark::State& state, NodeFixture& fx, Node* node) {
  // DoNotOptimize keeps each block's result from being discarded, so every iteration really
  // evaluates the node.
  for (auto _ : state) benchmark::DoNotOptimize(fx.run(node));
  state.SetItemsProcessed(state.iterations() * kBlockFrames);
}

// One fixed block of pseudo-random values in [-1, 1), seeded with 5 so every benchmark and every
// run gets the same input.
Node* noiseSource(NodeFixture& fx) {
  std::vector<float> block(kBlockFrames);
  MultiplicativeRandom r;
  r.setSeed(5);
  for (float& x : block) x = r.nextSigned();
  return fx.source(block);
}

// No stored parameter is set here; BM_NoiseColoured differs only by storing 1 in kNoiseKind.
void BM_NoiseWhite(benchmark::State& state) {
  NodeFixture fx;
  Node* n = fx.add(kNoise);
  fx.initialise(n);
  runBlocks(state, fx, n);
}
BENCHMARK(BM_NoiseWhite);

void BM_NoiseColoured(benchmark::State& state) {
  NodeFixture fx;
  Node* n = fx.add(kNoise);
  NodeFixture::setStored(n, kNoiseKind, 1);
  fx.initialise(n);
  runBlocks(state, fx, n);
}
BENCHMARK(BM_NoiseColoured);

void BM_EqualiserEightBands(benchmark::State& state) {
  NodeFixture fx;
  Node* n = fx.add(kEqualiser);
  // Slot b of the eight bands takes b % 3 (cycling 0, 1, 2), frequency 200 + 1500 * b (200 up to
  // 10700), gain b - 4 (-4 up to 3) and Q value 0.
  for (int b = 0; b < 8; ++b) {
    NodeFixture::setStored(n, b, b % 3);
    NodeFixture::setStored(n, kEqBandFrequency + b, 200 + 1500 * b);
    NodeFixture::setStored(n, kEqBandGain + b, b - 4);
    NodeFixture::setStored(n, kEqBandQ + b, 0);
  }
  fx.initialise(n);
  NodeFixture::connect(n, 0, noiseSource(fx));
  runBlocks(state, fx, n);
}
BENCHMARK(BM_EqualiserEightBands);

void BM_Compressor(benchmark::State& state) {
  NodeFixture fx;
  Node* n = fx.add(kCompressor);
  NodeFixture::setStored(n, kCompThreshold, -24);
  NodeFixture::setStored(n, kCompSlope, 4);
  NodeFixture::setStored(n, kCompAttackMs, 20);
  NodeFixture::setStored(n, kCompReleaseMs, 60);
  fx.initialise(n);
  Node* src = noiseSource(fx);
  // The same noise node feeds both input 0 and input 1.
  NodeFixture::connect(n, 0, src);
  NodeFixture::connect(n, 1, src);
  runBlocks(state, fx, n);
}
BENCHMARK(BM_Compressor);

void BM_ShaperArctangent(benchmark::State& state) {
  NodeFixture fx;
  Node* n = fx.add(kShaper);
  NodeFixture::setStored(n, kShapeMode, 2);
  NodeFixture::setStored(n, kShapeAmount, 30);
  NodeFixture::setStored(n, kShapeDrive, 16);
  NodeFixture::setStored(n, kShapeOutputGain, 32);
  NodeFixture::connect(n, 0, noiseSource(fx));
  runBlocks(state, fx, n);
}
BENCHMARK(BM_ShaperArctangent);

void BM_ArithmeticSignedPower(benchmark::State& state) {
  NodeFixture fx;
  Node* n = fx.add(kArithmetic);
  NodeFixture::setStored(n, kArithOperation, 2);
  NodeFixture::setStored(n, kArithGainA, 8);
  NodeFixture::setStored(n, kArithGainB, 8);
  NodeFixture::setStored(n, kArithMixMode, 2);
  // Input 0 is the noise block, and inputs 1 and 2 are constant blocks of 0.5 and 0.25.
  NodeFixture::connect(n, 0, noiseSource(fx));
  NodeFixture::connect(n, 1, fx.constantSource(0.5f));
  NodeFixture::connect(n, 2, fx.constantSource(0.25f));
  runBlocks(state, fx, n);
}
BENCHMARK(BM_ArithmeticSignedPower);

void BM_Crossfade(benchmark::State& state) {
  NodeFixture fx;
  Node* n = fx.add(kCrossfade);
  NodeFixture::setStored(n, kCrossfadeControlA, -16);
  NodeFixture::setStored(n, kCrossfadeControlB, 16);
  NodeFixture::setStored(n, kCrossfadeInputA, 0);
  NodeFixture::setStored(n, kCrossfadeInputB, 3);
  // Inputs 0 to 3 are constant blocks holding 0, 1, 2 and 3, so each input gives a different
  // value, and input 4 is noise.
  for (int k = 0; k < 4; ++k) NodeFixture::connect(n, k, fx.constantSource(static_cast<float>(k)));
  NodeFixture::connect(n, 4, noiseSource(fx));
  runBlocks(state, fx, n);
}
BENCHMARK(BM_Crossfade);

}  // namespace
}  // namespace synth
