// Spectral pad and sampler: playback per voice per 150-sample block, and the
// pad's table build (load time).
#include <benchmark/benchmark.h>

#include <cfenv>

#include "engine/nodes/nodes.h"
#include "engine/nodes/sampler.h"
#include "engine/nodes/spectral_pad.h"
#include "support/node_fixture.h"

namespace synth {
namespace {

// A rich pad: 50 harmonics with bands growing with the harmonic number;
// `widest` takes the largest bandwidth and growth the stream allows.
Node* addRichPad(testing::NodeFixture& fx, bool widest = false) {
  Node* pad = fx.add(kSpectralPad);
  testing::NodeFixture::setStored(pad, kPadHarmonicCount, 50);
  testing::NodeFixture::setStored(pad, kPadBandwidthCents, widest ? 127 : 60);
  testing::NodeFixture::setStored(pad, kPadBandwidthScale, widest ? 127 : 64);
  testing::NodeFixture::setStored(pad, kPadFalloff, 1);
  for (int k = 1; k <= 50; ++k) {
    testing::NodeFixture::setStored(pad, kPadFirstLevel + k - 1, 32767 - 300 * k);
  }
  testing::NodeFixture::setStored(pad, kPadSeed, 7);
  return pad;
}

void BM_PadInit50Harmonics(benchmark::State& state) {
  testing::NodeFixture fx;
  Node* pad = addRichPad(fx, state.range(0) != 0);
  fx.initialise(pad);
  for (auto _ : state) {
    fx.initialise(pad, false);  // a re-initialisation rebuilds the table in place
    benchmark::DoNotOptimize(nodeState<SpectralPadState>(*pad).table);
  }
}
BENCHMARK(BM_PadInit50Harmonics)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"widest"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_PadPlaybackBlock(benchmark::State& state) {
  testing::NodeFixture fx;
  Node* pad = addRichPad(fx);
  fx.connect(pad, 0, fx.constantSource(220.0f));
  fx.initialise(pad);
  for (auto _ : state) benchmark::DoNotOptimize(fx.run(pad, 3));
  state.SetItemsProcessed(state.iterations() * kBlockFrames);
}
BENCHMARK(BM_PadPlaybackBlock);

// A looping and a one-shot sampler over a 4-second sample, both restarted at
// every block so that the one-shot voice never falls silent.
void BM_SamplerPlaybackBlock(benchmark::State& state) {
  const bool looping = state.range(0) != 0;
  testing::NodeFixture fx;
  std::vector<float> block(300);
  for (int i = 0; i < 300; ++i) block[i] = 0.001f * static_cast<float>(i % 150) - 0.07f;
  Node* src = fx.source(block);
  Node* smp = fx.add(kSampler);
  testing::NodeFixture::setStored(smp, kSamplerNote, 9);
  testing::NodeFixture::setStored(smp, kSamplerOctave, 4);
  testing::NodeFixture::setStored(smp, kSamplerSeconds, 255);
  testing::NodeFixture::setStored(smp, kSamplerLoopSearch, 128);
  testing::NodeFixture::setStored(smp, kSamplerLoopStartFraction, 20);
  testing::NodeFixture::setStored(smp, kSamplerLoopEndFraction, 240);
  testing::NodeFixture::setStored(smp, kSamplerLoopMode, looping ? 1 : 0);
  testing::NodeFixture::setStored(smp, kSamplerRetrigger, 1);
  fx.connect(smp, 0, src);
  fx.connect(smp, 1, fx.constantSource(523.25f));  // a little above the rendered 440 Hz
  fx.initialise(smp);
  {
    ScopedRounding tz(FE_TOWARDZERO);
    preRenderSampler(*smp, fx.init);
  }
  fx.initialise(smp, false);
  // A gate onset at the start of every block keeps the one-shot voice playing.
  std::vector<float> gate(300, 1.0f);
  gate[0] = 0.0f;
  fx.connect(smp, 2, fx.source(gate));
  for (auto _ : state) benchmark::DoNotOptimize(fx.run(smp));
  state.SetItemsProcessed(state.iterations() * kBlockFrames);
}
BENCHMARK(BM_SamplerPlaybackBlock)->Arg(0)->Arg(1)->ArgNames({"looping"});

}  // namespace
}  // namespace synth
