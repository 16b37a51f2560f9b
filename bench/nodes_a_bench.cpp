// Per-block cost of the oscillator, envelope and filter: one iteration is one
// 150-sample block of one voice.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/nodes/params.h"
#include "engine/nodes/sources.h"
#include "support/node_fixture.h"

namespace synth {
namespace {

using synth::testing::NodeFixture;

// Evaluates `node` for voice 0 with a fresh stamp per iteration, rounding to
// nearest as the rendering threads do.
void runBlocks(benchmark::State& state, NodeFixture& fx, Node* node) {
  ScopedRounding rn(FE_TONEAREST);
  fx.ctx.voiceIndex = 0;
  for (auto _ : state) {
    fx.ctx.evalStamp = ++fx.stamp;
    benchmark::DoNotOptimize(evaluate(*node, fx.ctx));
  }
  state.SetItemsProcessed(state.iterations() * kBlockFrames);
}

// A gliding frequency, 220 to 880 Hz over the block.
std::vector<float> glide() {
  std::vector<float> hz(kBlockFrames);
  for (int i = 0; i < kBlockFrames; ++i) hz[i] = 220.0f + 4.4f * i;
  return hz;
}

// Args: waveform, quality, glide (0: a held 440 Hz note; 1: 220 to 880 Hz
// within the block, so the band-limited shapes change table every sample).
void BM_Oscillator(benchmark::State& state) {
  sawTables();  // built once, outside the timing
  NodeFixture fx;
  Node* osc = fx.add(kOscillator);
  NodeFixture::setStored(osc, kOscWaveform, state.range(0));
  NodeFixture::setStored(osc, kOscQuality, state.range(1));
  fx.initialise(osc);
  NodeFixture::connect(osc, 0, state.range(2) != 0 ? fx.source(glide()) : fx.constantSource(440));
  NodeFixture::connect(osc, 1, fx.constantSource(0.25f));
  runBlocks(state, fx, osc);
}
BENCHMARK(BM_Oscillator)
    ->ArgNames({"waveform", "quality", "glide"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({2, 0, 0})
    ->Args({2, 7, 0})
    ->Args({2, 7, 1})
    ->Args({3, 0, 0})
    ->Args({3, 7, 0})
    ->Args({3, 7, 1});

// Arg 0: held gate in sustain; 1: a fresh onset every block, so every sample
// evaluates the curved attack.
void BM_Envelope(benchmark::State& state) {
  NodeFixture fx;
  Node* env = fx.add(kEnvelope);
  NodeFixture::setStored(env, kEnvAttackTime, 50);
  NodeFixture::setStored(env, kEnvDecayTime, 50);
  NodeFixture::setStored(env, kEnvSustainLevel, 60);
  NodeFixture::setStored(env, kEnvReleaseTime, 50);
  NodeFixture::setStored(env, kEnvTimeScale, 32);
  NodeFixture::setStored(env, kEnvAttackCurve, 3);
  NodeFixture::setStored(env, kEnvDecayCurve, -3);
  NodeFixture::setStored(env, kEnvReleaseCurve, -3);
  fx.initialise(env);
  if (state.range(0) == 0) {
    fx.ctx.gateSignal = OneSignal;
    for (int b = 0; b < 400; ++b) fx.run(env);  // past attack and decay
  } else {
    fx.ctx.gateSignal = GateOnset;
  }
  runBlocks(state, fx, env);
}
BENCHMARK(BM_Envelope)->ArgName("retriggered")->Arg(0)->Arg(1);

// Args: mode, modulation (0 none, 1 cutoff by a sine LFO, 2 resonance by a
// sine LFO).
void BM_Filter(benchmark::State& state) {
  NodeFixture fx;
  Node* filter = fx.add(kFilter);
  NodeFixture::setStored(filter, kFilterMode, state.range(0));
  NodeFixture::setStored(filter, kFilterCutoff, 1200);
  NodeFixture::setStored(filter, kFilterResonance, 30);
  NodeFixture::setStored(filter, kFilterCutoffDepth, 800);
  NodeFixture::setStored(filter, kFilterResonanceDepth, 20);
  fx.initialise(filter);
  std::vector<float> in(kBlockFrames), lfo(kBlockFrames);
  for (int i = 0; i < kBlockFrames; ++i) {
    in[i] = static_cast<float>(std::sin(0.37 * i) + 0.3 * std::sin(2.1 * i));
    lfo[i] = static_cast<float>(std::sin(0.02 * i));
  }
  NodeFixture::connect(filter, 0, fx.source(in));
  if (state.range(1) != 0)
    NodeFixture::connect(filter, static_cast<int>(state.range(1)), fx.source(lfo));
  runBlocks(state, fx, filter);
}
BENCHMARK(BM_Filter)
    ->ArgNames({"mode", "modulated"})
    ->Args({0, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({0, 2});

void BM_Smoother(benchmark::State& state) {
  NodeFixture fx;
  Node* smoother = fx.add(kSmoother);
  NodeFixture::setStored(smoother, kSmootherSmoothing, 500);
  fx.initialise(smoother);
  NodeFixture::connect(smoother, 0, fx.source(glide()));
  runBlocks(state, fx, smoother);
}
BENCHMARK(BM_Smoother);

}  // namespace
}  // namespace synth
