#include "engine/nodes/delay_chorus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "support/node_fixture.h"

namespace synth {
namespace {

using testing::NodeFixture;

// Parameter indices as stored.
enum { kDelayTime = 0, kModDepth = 1, kFeedback = 2, kFeedbackOn = 3 };
enum {
  kSeed = 0,
  kTapCount = 1,
  kBaseDelay = 3,
  kDepth = 4,
  kRate = 5,
  kDelaySpread = 6,
  kDepthSpread = 7,
  kRateSpread = 8
};

// A deterministic signal with no two neighbouring samples alike.
std::vector<float> noise(size_t n) {
  std::vector<float> v(n);
  uint32_t seed = 12345;
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  return v;
}

std::vector<float> impulse(size_t n) {
  std::vector<float> v(n, 0.0f);
  v[0] = 1.0f;
  return v;
}

// Feeds `input` block by block through the preset source `src` and returns
// everything `node` outputs for `voice`.
std::vector<float> render(NodeFixture& fx, Node* node, Node* src, const std::vector<float>& input,
                          int voice = 0) {
  std::vector<float> out;
  for (size_t start = 0; start < input.size(); start += kBlockFrames) {
    for (int i = 0; i < kBlockFrames; ++i) {
      src->output[i] = start + i < input.size() ? input[start + i] : 0.0f;
    }
    const float* block = fx.run(node, voice);
    out.insert(out.end(), block, block + kBlockFrames);
  }
  return out;
}

// ---- Delay ------------------------------------------------------------------

TEST(DelayTest, ZeroDelayIsOneSampleLate) {
  NodeFixture fx;
  Node* delay = fx.add(kDelay);
  Node* src = fx.constantSource(0.0f);
  NodeFixture::connect(delay, 0, src);
  fx.initialise(delay);

  const std::vector<float> in = noise(3 * kBlockFrames);
  const std::vector<float> out = render(fx, delay, src, in);
  EXPECT_EQ(out[0], 0.0f);
  for (size_t n = 1; n < in.size(); ++n) ASSERT_EQ(out[n], in[n - 1]) << "sample " << n;
}

struct Echo {
  size_t at;
  float value;
};

struct DelayImpulseCase {
  const char* name;
  uint32_t storedDelay;  // stored delayTime (samples) when delayValue is 0
  float delayValue;      // delayTime in seconds as modulation delivers it, or 0
  bool feedbackOn;
  float feedback;
  size_t samples;
  std::vector<Echo> echoes;  // every other sample must be exactly 0
};

TEST(DelayTest, ImpulseResponse) {
  const DelayImpulseCase cases[] = {
      // Parameters are read rounding toward zero, so a stored 100 gives D a
      // hair under 100 samples: the trace of weight 100 - D falls one sample
      // before the main arrival at D + 1.
      {"stored 100, no feedback",
       100,
       0.0f,
       false,
       0.0f,
       300,
       {{100, 8.89413058757782e-06f}, {101, 0.9999911189079285f}}},
      // 0.25 s is exactly 11025 samples; each pass through the loop is
      // scaled by the feedback, the first one included.
      {"feedback 0.5",
       0,
       0.25f,
       true,
       0.5f,
       33150,
       {{11026, 0.5f}, {22052, 0.25f}, {33078, 0.125f}}},
  };
  for (const DelayImpulseCase& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture fx;
    Node* delay = fx.add(kDelay);
    Node* src = fx.constantSource(0.0f);
    NodeFixture::connect(delay, 0, src);
    NodeFixture::setStored(delay, kDelayTime, c.storedDelay);
    NodeFixture::setStored(delay, kFeedbackOn, c.feedbackOn ? 1 : 0);
    fx.initialise(delay);
    if (c.delayValue != 0.0f) delay->params[kDelayTime].value = c.delayValue;
    delay->params[kFeedback].value = c.feedback;

    const std::vector<float> out = render(fx, delay, src, impulse(c.samples));
    std::vector<float> expected(out.size(), 0.0f);
    for (const Echo& e : c.echoes) expected[e.at] = e.value;
    for (size_t n = 0; n < out.size(); ++n) ASSERT_EQ(out[n], expected[n]) << "sample " << n;
  }
}

TEST(DelayTest, ReadPositionWrapsFromLastCellToFirst) {
  NodeFixture fx;
  Node* delay = fx.add(kDelay);
  Node* src = fx.constantSource(0.0f);
  Node* mod = fx.constantSource(0.375f);  // x 1 s per unit = 16537.5 samples
  NodeFixture::connect(delay, 0, src);
  NodeFixture::connect(delay, 1, mod);
  NodeFixture::setStored(delay, kModDepth, 255);
  ASSERT_EQ(delay->param(kModDepth), 1.0f);
  fx.initialise(delay);

  // Sample n writes cell (n + 1) mod 32768: cell 32767 holds input 32766,
  // cell 0 input 32767 and cell 1 (second pass) input 32768. At
  // n = 32768 + 16537 the read position is 16537 - 16537.5 + 2^23 mod 32768 =
  // 32767.5: halfway between the last cell and the first.
  const size_t at = 32768 + 16537;
  const std::vector<float> in = noise(at + 2);
  const std::vector<float> out = render(fx, delay, src, in);
  const struct {
    size_t n;
    size_t lower, upper;  // inputs held by the two cells read
  } reads[] = {{at - 1, 32765, 32766}, {at, 32766, 32767}, {at + 1, 32767, 32768}};
  for (const auto& r : reads) {
    const double a = in[r.lower];
    const double b = in[r.upper];
    EXPECT_EQ(out[r.n], static_cast<float>(a + (b - a) * 0.5)) << "sample " << r.n;
  }
}

TEST(DelayTest, AnyDelayReadsInsideTheRing) {
  NodeFixture fx;
  Node* delay = fx.add(kDelay);
  Node* src = fx.constantSource(1.0f);
  Node* mod = fx.constantSource(0.0f);
  NodeFixture::connect(delay, 0, src);
  NodeFixture::connect(delay, 1, mod);
  NodeFixture::setStored(delay, kModDepth, 255);
  fx.initialise(delay);
  // Fill the whole ring with ones: any read inside it then gives exactly 1.
  for (int b = 0; b < 220; ++b) fx.run(delay);

  const float modulations[] = {200.0f,  // 8820000 samples: beyond 2^23, the remainder goes negative
                               1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
  for (float m : modulations) {
    SCOPED_TRACE(m);
    std::fill(mod->output, mod->output + kBlockFrames, m);
    const float* out = fx.run(delay);
    for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], 1.0f) << "sample " << i;
  }
}

// ---- Chorus -----------------------------------------------------------------

TEST(ChorusTest, OneSteadyTapIsPureDelayOfBaseDelayPlusOne) {
  for (uint32_t base : {0u, 37u, 2048u}) {
    SCOPED_TRACE(base);
    NodeFixture fx;
    Node* chorus = fx.add(kChorus);
    Node* src = fx.constantSource(0.0f);
    NodeFixture::connect(chorus, 0, src);
    NodeFixture::setStored(chorus, kTapCount, 1);
    NodeFixture::setStored(chorus, kBaseDelay, base);
    NodeFixture::setStored(chorus, kRate, 255);  // sweeps, but with depth 0
    fx.initialise(chorus);

    const std::vector<float> in = noise(base + 1 + 3 * kBlockFrames);
    const std::vector<float> out = render(fx, chorus, src, in);
    for (size_t n = 0; n < in.size(); ++n) {
      const float expected = n > base ? in[n - base - 1] : 0.0f;
      ASSERT_EQ(out[n], expected) << "sample " << n;
    }
  }
}

TEST(ChorusTest, TapSettingsComeFromTheSeededDraws) {
  NodeFixture fx;
  Node* chorus = fx.add(kChorus);
  NodeFixture::setStored(chorus, kSeed, 0);  // draws 0, 6, 12, 18, 24, 30
  NodeFixture::setStored(chorus, kTapCount, 2);
  NodeFixture::setStored(chorus, kBaseDelay, 1000);
  NodeFixture::setStored(chorus, kDelaySpread, 64);  // 0.5
  NodeFixture::setStored(chorus, kDepth, 64);        // 0.5
  NodeFixture::setStored(chorus, kDepthSpread, 32);  // 0.25
  NodeFixture::setStored(chorus, kRate, 128);        // 2 rad/s
  NodeFixture::setStored(chorus, kRateSpread, 64);   // 0.5
  fx.initialise(chorus);

  // Worked out with every operation rounded toward zero, as on the loading
  // thread. The single-precision 1/127 lies below 1/127, so tap 0's delay
  // 1000 x (1 + 63.5/127) truncates to 1499, not 1500.
  struct Expected {
    int32_t delay;
    float depth, rate, step;
  };
  const Expected expected[] = {
      {1499, 0x1.748baap+9f, 0x1.73e7cep+1f, 0x1.14571p-14f},
      {1429, 0x1.5cd816p+9f, 0x1.61c386p+1f, 0x1.06dc3p-14f},
  };
  const ChorusState& s = nodeState<ChorusState>(*chorus);
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(s.taps[t].delay, expected[t].delay);
    EXPECT_EQ(s.taps[t].depth, expected[t].depth);
    EXPECT_EQ(s.taps[t].rate, expected[t].rate);
    EXPECT_EQ(s.taps[t].phaseStep, expected[t].step);
  }
}

TEST(ChorusTest, EqualSeedsGiveIdenticalTaps) {
  NodeFixture fx;
  Node* src = fx.constantSource(0.0f);
  auto make = [&](uint32_t seed) {
    Node* c = fx.add(kChorus);
    NodeFixture::connect(c, 0, src);
    NodeFixture::setStored(c, kSeed, seed);
    NodeFixture::setStored(c, kTapCount, 8);
    NodeFixture::setStored(c, kBaseDelay, 700);
    NodeFixture::setStored(c, kDepth, 90);
    NodeFixture::setStored(c, kRate, 200);
    NodeFixture::setStored(c, kDelaySpread, 100);
    NodeFixture::setStored(c, kDepthSpread, 60);
    NodeFixture::setStored(c, kRateSpread, 80);
    fx.initialise(c);
    return c;
  };
  Node* a = make(4321);
  Node* other = make(4322);
  Node* b = make(4321);  // the generator was reseeded in between
  const ChorusState& sa = nodeState<ChorusState>(*a);
  const ChorusState& sb = nodeState<ChorusState>(*b);
  EXPECT_EQ(std::memcmp(sa.taps, sb.taps, sizeof sa.taps), 0);
  EXPECT_NE(std::memcmp(sa.taps, nodeState<ChorusState>(*other).taps, sizeof sa.taps), 0);

  const std::vector<float> in = noise(20 * kBlockFrames);
  EXPECT_EQ(render(fx, a, src, in), render(fx, b, src, in));
}

TEST(ChorusTest, NoTapsIsSilent) {
  NodeFixture fx;
  Node* chorus = fx.add(kChorus);
  Node* src = fx.constantSource(0.0f);
  NodeFixture::connect(chorus, 0, src);
  NodeFixture::setStored(chorus, kTapCount, 0);
  NodeFixture::setStored(chorus, kBaseDelay, 10);
  fx.initialise(chorus);

  const std::vector<float> out = render(fx, chorus, src, noise(4 * kBlockFrames));
  EXPECT_EQ(out, std::vector<float>(out.size(), 0.0f));
  const ChorusState& s = nodeState<ChorusState>(*chorus);
  EXPECT_EQ(s.writePos[0], 4 * kBlockFrames);  // time still runs; zeros are written
  const std::vector<float> line(s.lines, s.lines + kChorusLineFloats);
  EXPECT_EQ(line, std::vector<float>(kChorusLineFloats, 0.0f));
}

TEST(ChorusTest, SweepMovesTheReadPositionInQuarterSamples) {
  // A ramp input turns the output into the read position itself: the cell
  // written at sample m holds m, so linear interpolation at a delay q gives
  // n - 1 - q. One tap of 1000 samples swept by 992.1875 at 4 rad/s.
  NodeFixture fx(2);
  Node* chorus = fx.add(kChorus);
  Node* src = fx.constantSource(0.0f);
  NodeFixture::connect(chorus, 0, src);
  NodeFixture::setStored(chorus, kTapCount, 1);
  NodeFixture::setStored(chorus, kBaseDelay, 1000);
  NodeFixture::setStored(chorus, kDepth, 127);
  NodeFixture::setStored(chorus, kRate, 255);
  fx.initialise(chorus);
  const ChorusTap& tap = nodeState<ChorusState>(*chorus).taps[0];
  ASSERT_EQ(tap.delay, 1000);
  ASSERT_EQ(tap.depth, 992.1875f);

  const size_t samples = 140 * kBlockFrames;  // stays inside one pass of the ring
  std::vector<float> ramp(samples);
  for (size_t n = 0; n < samples; ++n) ramp[n] = static_cast<float>(n);
  std::vector<float> voice0, voice1;
  for (size_t start = 0; start < samples; start += kBlockFrames) {
    std::copy(ramp.begin() + start, ramp.begin() + start + kBlockFrames, src->output);
    const float* out = fx.run(chorus, 0);
    voice0.insert(voice0.end(), out, out + kBlockFrames);
    out = fx.run(chorus, 1);
    voice1.insert(voice1.end(), out, out + kBlockFrames);
  }
  // Voices keep their own lines and phases.
  EXPECT_EQ(voice0, voice1);

  double largest = 0.0;
  for (size_t n = 2000; n < samples; ++n) {
    const double q = static_cast<double>(n) - 1.0 - voice0[n];
    ASSERT_EQ(q * 4.0, std::floor(q * 4.0)) << "sample " << n;  // whole quarter samples
    // Against the ideal sweep; the float phase accumulates a little drift.
    const double ideal = 1000.0 + 992.1875 * std::sin(static_cast<double>(n) * tap.phaseStep);
    ASSERT_NEAR(q, ideal, 2.0) << "sample " << n;
    largest = std::max(largest, q);
  }
  EXPECT_GT(largest, 1990.0);  // the sweep reached its crest
}

// ---- Both -------------------------------------------------------------------

struct LineNodeCase {
  const char* name;
  int32_t type;
  void (*configure)(Node*);
};

const LineNodeCase kLineNodes[] = {
    {"Delay", kDelay, [](Node*) {}},  // delay 0: echoes the input a sample late
    {"Chorus", kChorus,
     [](Node* n) {
       NodeFixture::setStored(n, kTapCount, 3);
       NodeFixture::setStored(n, kBaseDelay, 5);
       NodeFixture::setStored(n, kDepth, 50);
       NodeFixture::setStored(n, kRate, 255);
     }},
};

TEST(DelayChorusTest, VoicesBeyondInitVoiceCountAreSilentAndTouchNoState) {
  for (const LineNodeCase& c : kLineNodes) {
    SCOPED_TRACE(c.name);
    NodeFixture fx(2);
    Node* node = fx.add(c.type);
    Node* src = fx.constantSource(0.0f);
    NodeFixture::connect(node, 0, src);
    c.configure(node);
    fx.initialise(node);
    render(fx, node, src, noise(2 * kBlockFrames), 0);
    ASSERT_NE(node->output[kBlockFrames - 1], 0.0f);

    unsigned char before[kNodeStateBytes];
    std::memcpy(before, node->state, sizeof before);
    const float* out = fx.run(node, 2);
    EXPECT_EQ(src->stamp, fx.stamp);  // the input was still pulled
    EXPECT_EQ(std::vector<float>(out, out + kBlockFrames), std::vector<float>(kBlockFrames, 0.0f));
    EXPECT_EQ(std::memcmp(before, node->state, sizeof before), 0);
  }
}

TEST(DelayChorusTest, ReinitialisationClearsLinesInTheSameStorage) {
  for (const LineNodeCase& c : kLineNodes) {
    SCOPED_TRACE(c.name);
    NodeFixture fx(2);
    Node* node = fx.add(c.type);
    Node* src = fx.constantSource(0.0f);
    NodeFixture::connect(node, 0, src);
    c.configure(node);
    fx.initialise(node);
    for (int v = 0; v < 2; ++v) render(fx, node, src, noise(3 * kBlockFrames), v);

    const float* lines =
        c.type == kDelay ? nodeState<DelayState>(*node).lines : nodeState<ChorusState>(*node).lines;
    const ChorusState chorusBefore = nodeState<ChorusState>(*node);
    const int32_t delayPosBefore = nodeState<DelayState>(*node).writePos[1];
    const size_t bytes = fx.allocator.bytesAllocated();
    fx.initialise(node, /*first=*/false);

    EXPECT_EQ(fx.allocator.bytesAllocated(), bytes);
    for (int v = 0; v < 2; ++v) {
      const std::vector<float> out =
          render(fx, node, src, std::vector<float>(kBlockFrames, 0.0f), v);
      EXPECT_EQ(out, std::vector<float>(kBlockFrames, 0.0f)) << "voice " << v;
    }
    if (c.type == kDelay) {
      const DelayState& s = nodeState<DelayState>(*node);
      EXPECT_EQ(s.lines, lines);
      EXPECT_EQ(s.writePos[1], (delayPosBefore + kBlockFrames) % kDelayLineFloats);  // kept
    } else {
      const ChorusState& s = nodeState<ChorusState>(*node);
      EXPECT_EQ(s.lines, lines);
      EXPECT_EQ(s.writePos[1], kBlockFrames);  // back to 0 at the re-initialisation
      for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(s.taps[t].delay, chorusBefore.taps[t].delay);  // drawn again, same seed
        EXPECT_NE(s.taps[t].phase[1], 0.0f);                     // phases kept
        EXPECT_GT(s.taps[t].phase[1], chorusBefore.taps[t].phase[1]);
      }
    }
  }
}

}  // namespace
}  // namespace synth
