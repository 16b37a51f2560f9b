// A short song that plays every node type with processing, rendered through
// the whole engine: loader, sequencer, worker pool and master path.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "engine/render/engine.h"
#include "tools/songsource/song_source.h"

namespace synth {
namespace {

std::vector<uint8_t> tourStream() {
  const std::string path = std::string(SYNTH_SOURCE_DIR) + "/tests/songs/node_tour.yaml";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // Reads the whole file into a string through its stream buffer before compiling it.
  return songsource::compileSong(text.str(), path).stream;
}

constexpr int kTourBlocks = 640;  // both patterns: 32 rows of 20 blocks

struct Rendered {
  std::vector<float> mix;                // every finished block, interleaved
  std::map<int32_t, double> peakByType;  // largest |output| seen per node type
};

// Each tick advances the engine one block; after the finished stereo block is copied, every node
// of every track is scanned, StereoOut over its stereo block and the rest over one mono block.
Rendered render(std::unique_ptr<Engine> engine) {
  Rendered r;
  r.mix.reserve(static_cast<size_t>(kTourBlocks) * kStereoBlock);
  const Song& song = *engine->song;
  for (int b = 0; b < kTourBlocks; ++b) {
    sequencerTick(*engine);
    const std::span<const float, kStereoBlock> block = finishedBlock(*engine);
    r.mix.insert(r.mix.end(), block.begin(), block.end());
    for (int t = 0; t < song.trackCount; ++t) {
      const NodeGraph& g = song.tracks[t].graph;
      for (int i = 0; i < g.nodeCount; ++i) {
        const Node& n = *g.nodes[i];
        const int len = n.type == kStereoOut ? kStereoBlock : kBlockFrames;
        // operator[] creates the entry at 0, so every type present gets a key even if it stays
        // silent; that lets the test tell a type missing from the song from one that never
        // sounded.
        double& peak = r.peakByType[n.type];
        for (int k = 0; k < len; ++k)
          peak = std::max(peak, std::fabs(static_cast<double>(n.output[k])));
      }
    }
  }
  return r;
}

TEST(NodeTour, EveryNodeTypeIsHeardAndTheMixIsClean) {
  const std::vector<uint8_t> stream = tourStream();
  const Rendered r = render(loadEngine(stream));

  const int32_t processing[] = {
      kStereoOut,   kOscillator, kEnvelope,    kReverb,      kFilter,   kArithmetic, kNoise,
      kSpectralPad, kSampler,    kNotePitch,   kPitchOffset, kConstant, kTempoRate,  kSmoother,
      kDelay,       kChorus,     kTrackInput,  kEqualiser,   kShaper,   kCompressor, kMultiply,
      kMixer,       kCrossfade,  kVoiceSelect, kReciprocal,  kGate};
  for (int32_t type : processing) {
    ASSERT_TRUE(r.peakByType.count(type)) << nodeTypeName(type) << " is not in the song";
    EXPECT_GT(r.peakByType.at(type), 1e-3) << nodeTypeName(type) << " never produced signal";
  }

  double energy[2] = {0, 0}, difference = 0, peak = 0;
  for (size_t i = 0; i < r.mix.size(); ++i) {
    ASSERT_TRUE(std::isfinite(r.mix[i])) << "sample " << i;
    energy[i % 2] += r.mix[i] * r.mix[i];
    peak = std::max(peak, std::fabs(static_cast<double>(r.mix[i])));
    // At even i, r.mix[i] and r.mix[i + 1] are one frame's left and right, so this sums their gap
    // frame by frame.
    if (i % 2 == 0) difference += std::fabs(static_cast<double>(r.mix[i]) - r.mix[i + 1]);
  }
  const double frames = static_cast<double>(r.mix.size()) / 2;
  // The RMS of each channel over all 640 blocks must exceed 0.01.
  EXPECT_GT(std::sqrt(energy[0] / frames), 0.01);  // both channels clearly audible
  EXPECT_GT(std::sqrt(energy[1] / frames), 0.01);
  EXPECT_GT(difference / frames, 1e-3);  // and not the same
  // No sample of the finished mix may exceed 1.0 in size.
  EXPECT_LE(peak, 1.0);
}

TEST(NodeTour, RenderingIsIdenticalAcrossRunsAndThreading) {
  const std::vector<uint8_t> stream = tourStream();
  const Rendered first = render(loadEngine(stream));
  const Rendered second = render(loadEngine(stream));
  // Two threaded loads and one single-threaded load must give bit-identical mixes, so neither the
  // run nor the threading may change a sample.
  const Rendered single = render(loadEngineSingleThreaded(stream));
  ASSERT_EQ(first.mix.size(), second.mix.size());
  EXPECT_TRUE(first.mix == second.mix);
  EXPECT_TRUE(first.mix == single.mix);
}

}  // namespace
}  // namespace synth
