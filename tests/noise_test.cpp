/*
 * Checks two pseudo-random generators and the Noise node built on them. MultiplicativeRandom must
 * reproduce a fixed sequence from seed 10 and stay in its ranges, and ByteShuffleRandom must give
 * set draws after seeding and keep its 256-entry table a permutation. The Noise node runs in a
 * NodeFixture of two voices. By default its voices continue one white sequence, while kind 1 gives
 * coloured noise whose filters are kept per voice, start from 0 and settle near zero mean.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/random.h"
#include "engine/nodes/params.h"
#include "support/node_fixture.h"

namespace synth {
namespace {

TEST(MultiplicativeRandom, SequenceFromSeedTen) {
  struct Step {
    uint32_t seed;
    float sign;
    float unsign;
  };
  // The first two seeds are 10 × 16807 and 168070 × 16807; each unsigned draw is the signed one
  // moved from [-1, 1) onto [0, 1), as (-0.99992 + 1) / 2 ≈ 3.91e-05 shows.
  const Step steps[] = {
      {168070u, -0.9999217987060547f, 3.910064697265625e-05f},
      {2824752490u, 0.31537771224975586f, 0.6576888561248779f},
      {3341576742u, 0.5560429096221924f, 0.7780214548110962f},
  };
  MultiplicativeRandom s, u;
  s.setSeed(10);
  u.setSeed(10);
  for (const Step& step : steps) {
    EXPECT_EQ(s.nextSigned(), step.sign);
    EXPECT_EQ(s.seed, step.seed);
    EXPECT_EQ(u.nextUnsigned(), step.unsign);
    EXPECT_EQ(u.seed, step.seed);
  }
}

TEST(MultiplicativeRandom, StaysInRange) {
  MultiplicativeRandom r;
  r.setSeed(12345);
  for (int i = 0; i < 100000; ++i) {
    const float s = r.nextSigned();
    ASSERT_GE(s, -1.0f);
    ASSERT_LT(s, 1.0f);
    const float u = r.nextUnsigned();
    ASSERT_GE(u, 0.0f);
    ASSERT_LT(u, 1.0f);
  }
}

TEST(ByteShuffleRandom, DrawsAfterSeed) {
  struct Case {
    int32_t seed;
    std::vector<int> draws;
  };
  const Case cases[] = {
      {0, {0, 6, 12, 18, 24, 30, 31, 42}},
      {1, {0, 66, 107, 44, 86, 74, 186, 138}},
      {-5, {0, 6, 12, 18, 24, 30, 31, 42}},  // a negative seed draws nothing
  };
  for (const Case& c : cases) {
    ByteShuffleRandom r;
    r.next();  // seeding must reset the position and the table
    r.setSeed(c.seed);
    for (size_t k = 0; k < c.draws.size(); ++k) {
      EXPECT_EQ(r.next(), c.draws[k]) << "seed " << c.seed << " draw " << k;
    }
  }
}

TEST(ByteShuffleRandom, TableStaysAPermutation) {
  ByteShuffleRandom r;
  r.setSeed(3);
  for (int k = 0; k < 5000; ++k) r.next();
  std::vector<int> seen(256, 0);
  // After 5000 draws each of the 256 byte values must appear exactly once, so drawing only
  // reorders the table.
  for (uint8_t b : r.table) ++seen[b];
  for (int k = 0; k < 256; ++k) EXPECT_EQ(seen[k], 1) << k;
}

TEST(NoiseNode, WhiteVoicesContinueTheNodeSequence) {
  testing::NodeFixture fx(2);
  Node* noise = fx.add(kNoise);
  fx.initialise(noise);

  MultiplicativeRandom ref;
  ref.setSeed(10);
  // The two voices run in turn, block by block, and their samples must follow one seed-10
  // sequence: voice 0's block, then voice 1's, then voice 0's next; the order of run calls decides
  // which voice gets which samples.
  for (int block = 0; block < 2; ++block) {
    for (int voice = 0; voice < 2; ++voice) {
      const float* out = fx.run(noise, voice);
      for (int i = 0; i < kBlockFrames; ++i) {
        ASSERT_EQ(out[i], ref.nextSigned())
            << "block " << block << " voice " << voice << " i " << i;
      }
    }
  }

  // Initialisation restarts the sequence.
  fx.initialise(noise);
  ref.setSeed(10);
  // Running voice 1 first after the restart still yields the sequence's first value.
  EXPECT_EQ(fx.run(noise, 1)[0], ref.nextSigned());
}

class ColouredNoise : public ::testing::Test {
 protected:
  Node* make() {
    Node* n = fx.add(kNoise);
    // kNoiseKind is stored before initialise so the node starts out as coloured noise.
    testing::NodeFixture::setStored(n, kNoiseKind, 1);
    fx.initialise(n);
    return n;
  }
  testing::NodeFixture fx{2};
};

TEST_F(ColouredNoise, FreshVoiceStartsNearMinusThreeThenCentres) {
  Node* noise = make();
  const float* out = fx.run(noise);
  // Worked out independently from the first draws 41, 18467, 6334, ...
  EXPECT_EQ(out[0], -3.0105180740356445f);
  EXPECT_EQ(out[1], -2.758397102355957f);
  EXPECT_EQ(out[2], -2.5263752937316895f);
  EXPECT_EQ(out[3], -2.3432674407958984f);

  double sum = 0.0, sumSq = 0.0;
  const int blocks = 40;
  for (int b = 1; b <= blocks; ++b) {
    out = fx.run(noise);
    if (b == 5) {
      // Settled values, where the unrounded third filter term shows.
      const float settled[] = {0.11611318588256836f, 0.0988689512014389f,  -0.037922944873571396f,
                               0.06956528127193451f, 0.14422227442264557f, 0.07193344831466675f};
      for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], settled[i]) << i;
    }
    for (int i = 0; i < kBlockFrames; ++i) {
      sum += out[i];
      sumSq += static_cast<double>(out[i]) * out[i];
    }
  }
  // Over 40 blocks the standard deviation is taken as the square root of the mean square minus the
  // squared mean.
  const double n = blocks * kBlockFrames;
  const double mean = sum / n;
  EXPECT_NEAR(mean, 0.0, 0.03);
  EXPECT_NEAR(std::sqrt(sumSq / n - mean * mean), 0.23, 0.05);
}

TEST_F(ColouredNoise, VoicesKeepTheirOwnFilters) {
  Node* noise = make();
  for (int b = 0; b < 4; ++b) fx.run(noise, 0);
  // Voice 1 has not run yet: its filters still start from 0.
  EXPECT_NEAR(fx.run(noise, 1)[0], -2.9, 0.2);
  EXPECT_GT(fx.run(noise, 0)[0], -1.5);
}

TEST_F(ColouredNoise, EachNodeRestartsItsSourceOnInitialisation) {
  Node* first = make();
  // Both nodes are initialised before either runs; if they shared one source, the second's block
  // would continue the first's draws instead of repeating them.
  Node* second = make();
  const float* firstOut = fx.run(first);
  const std::vector<float> a(firstOut, firstOut + kBlockFrames);
  const float* b = fx.run(second);
  for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(b[i], a[i]) << i;

  // Re-initialising clears the filters and the source alike.
  fx.run(first);
  fx.initialise(first);
  const float* again = fx.run(first);
  for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(again[i], a[i]) << i;
}

}  // namespace
}  // namespace synth
