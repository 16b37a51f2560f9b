#include "engine/nodes/envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/nodes/params.h"
#include "support/node_fixture.h"

namespace synth {
namespace {

using synth::testing::NodeFixture;

// The level curve on its own, with times that are exact in binary so every
// expected level is exact: a = 0.5, d = 0.5, s = 0.5, q = 0.25 seconds.
TEST(EnvelopeLevel, SegmentsAndReleaseRules) {
  struct Case {
    const char* what;
    float t, r;
    bool anywhere;
    float ka, kd, kq;
    double level;
    bool finished;
  };
  const Case cases[] = {
      {"start of attack", 0.0f, -1.0f, false, 1, 1, 1, 0.0, false},
      {"linear attack", 0.25f, -1.0f, false, 1, 1, 1, 0.5, false},
      {"attack peak", 0.5f, -1.0f, false, 1, 1, 1, 1.0, false},
      {"curved attack", 0.25f, -1.0f, false, 2, 1, 1, 0.25, false},
      {"linear decay", 0.75f, -1.0f, false, 1, 1, 1, 0.75, false},
      {"curved decay", 0.75f, -1.0f, false, 1, 2, 1, 0.875, false},
      {"sustain", 1.0625f, -1.0f, false, 1, 1, 1, 0.5, false},
      {"held for long", 500.0f, -1.0f, true, 1, 1, 1, 0.5, false},
      {"release from sustain", 1.375f, 1.25f, false, 1, 1, 1, 0.25, false},
      {"curved release", 1.375f, 1.25f, false, 1, 1, 2, 0.375, false},
      {"release ran out", 1.5625f, 1.25f, false, 1, 1, 1, 0.0, true},
      // Released at 0.125 s, during the attack.
      {"waits for the decay", 0.25f, 0.125f, false, 1, 1, 1, 0.5, false},
      {"decay after early release", 0.75f, 0.125f, false, 1, 1, 1, 0.75, false},
      {"then releases from sustain", 1.125f, 0.125f, false, 1, 1, 1, 0.25, false},
      {"finished after S + q", 1.3125f, 0.125f, false, 1, 1, 1, 0.0, true},
      {"anywhere: at the release", 0.125f, 0.125f, true, 1, 1, 1, 0.25, false},
      {"anywhere: frozen and scaled", 0.25f, 0.125f, true, 1, 1, 1, 0.125, false},
      {"anywhere: curved attack", 0.25f, 0.125f, true, 2, 1, 1, 0.03125, false},
      {"anywhere: finished after r + q", 0.4375f, 0.125f, true, 1, 1, 1, 0.0, true},
      {"anywhere: released in decay", 0.875f, 0.75f, true, 1, 1, 1, 0.375, false},
  };
  for (const Case& c : cases) {
    const EnvelopeSegments seg{0.5f, 0.5f, 0.5f, 0.25f, c.ka, c.kd, c.kq, c.anywhere};
    uint8_t finished = 0;
    EXPECT_EQ(envelopeLevel(c.t, c.r, seg, finished), c.level) << c.what;
    EXPECT_EQ(finished != 0, c.finished) << c.what;
  }
}

TEST(EnvelopeLevel, ZeroAttackAndZeroRelease) {
  const EnvelopeSegments seg{0.0f, 0.5f, 0.5f, 0.0f, 1, 1, 1, false};
  uint8_t finished = 0;
  EXPECT_EQ(envelopeLevel(0.0f, -1.0f, seg, finished), 0.0);  // the onset sample
  EXPECT_EQ(envelopeLevel(0.125f, -1.0f, seg, finished), 0.875);
  EXPECT_EQ(envelopeLevel(0.5f, 0.5f, seg, finished), 0.5);  // t = R: not yet released
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(envelopeLevel(0.50001f, 0.5f, seg, finished), 0.0);
  EXPECT_EQ(finished, 1);
}

// An envelope node driven by the voice gate, rendered sample by sample.
struct EnvelopeRig {
  NodeFixture fx;
  Node* env;
  std::vector<float> gateBlock = std::vector<float>(kBlockFrames);

  // Times in hundredths of a `timeScale` unit (stored values); timeScale 32
  // makes the unit one second. Curves are stored exponents of ten, in tenths.
  EnvelopeRig(int attack, int decay, int sustain, int release, int retrigger = 0,
              int anywhere = 0) {
    env = fx.add(kEnvelope);
    NodeFixture::setStored(env, kEnvAttackTime, attack);
    NodeFixture::setStored(env, kEnvDecayTime, decay);
    NodeFixture::setStored(env, kEnvSustainLevel, sustain);
    NodeFixture::setStored(env, kEnvReleaseTime, release);
    NodeFixture::setStored(env, kEnvTimeScale, 32);
    for (int i = 6; i <= 8; ++i) NodeFixture::setStored(env, i, 0);
    NodeFixture::setStored(env, kEnvRetrigger, retrigger);
    NodeFixture::setStored(env, kEnvReleaseAnywhere, anywhere);
    fx.initialise(env);
  }
  // Renders `blocks` blocks with the gate given per sample number.
  std::vector<float> run(int blocks, const std::function<float(int)>& gate, int voice = 0) {
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
      for (int i = 0; i < kBlockFrames; ++i) gateBlock[i] = gate(sampleCount + i);
      fx.ctx.gateSignal = gateBlock.data();
      const float* block = fx.run(env, voice);
      out.insert(out.end(), block, block + kBlockFrames);
      sampleCount += kBlockFrames;
    }
    return out;
  }
  EnvelopeVoice& voice(int v = 0) { return nodeState<EnvelopeState>(*env).voice[v]; }
  int sampleCount = 0;
};

const auto kHeld = [](int) { return 1.0f; };
const auto kLow = [](int) { return 0.0f; };

TEST(Envelope, IdleUntilTheFirstOnset) {
  EnvelopeRig rig(10, 10, 50, 10);
  EXPECT_EQ(rig.voice().elapsed, 26460000);
  const std::vector<float> out = rig.run(2, kLow);
  for (float x : out) ASSERT_EQ(x, 0.0f);
  EXPECT_EQ(rig.voice().finished, 1);
  EXPECT_EQ(rig.voice().elapsed, 26460000 + 300);
}

TEST(Envelope, LinearAttackReachesOneThenHoldsSustain) {
  // attackTime 1 (the float just below 1 after loading), no decay.
  EnvelopeRig rig(100, 0, 50, 10);
  const std::vector<float> out = rig.run(310, kHeld);
  const float sustain = rig.env->param(kEnvSustainLevel);
  const double attack = rig.env->param(kEnvAttackTime);
  for (int n : {0, 1, 4410, 22050, 33075, 44099}) {
    EXPECT_NEAR(out[n], n / 44100.0 / attack, 1e-6) << "sample " << n;
  }
  EXPECT_NEAR(out[44099], 1.0, 3e-5);
  for (size_t n = 44100; n < out.size(); ++n) ASSERT_EQ(out[n], sustain) << "sample " << n;
}

TEST(Envelope, HeldGateSettlesOnSustainAfterAttackAndDecay) {
  EnvelopeRig rig(30, 20, 40, 10);
  const std::vector<float> out = rig.run(200, kHeld);
  const int end = static_cast<int>(0.5 * 44100) + 1;          // a + d, rounded up
  EXPECT_GT(out[end - 2], rig.env->param(kEnvSustainLevel));  // still decaying just before
  for (size_t n = end; n < out.size(); ++n)
    ASSERT_EQ(out[n], rig.env->param(kEnvSustainLevel)) << n;
}

// Gate released 0.1 s after the onset, a = d = 0.5 s, s = 0.5, q = 0.25 s.
TEST(Envelope, EarlyReleaseWaitsForDecayUnlessReleaseAnywhere) {
  const auto gate = [](int n) { return n < 4410 ? 1.0f : 0.0f; };
  struct Point {
    double seconds, level;
  };
  struct Case {
    int anywhere;
    std::vector<Point> points;
    double silentFrom;  // seconds
  };
  const Case cases[] = {
      // Runs through attack and decay, releases from the sustain level at 1 s.
      {0, {{0.05, 0.1}, {0.25, 0.5}, {0.5, 1.0}, {0.75, 0.75}, {1.0, 0.5}, {1.125, 0.25}}, 1.25},
      // Frozen at the attack level of 0.1 s, (0.1/0.5)^1, and released from there.
      {1, {{0.05, 0.1}, {0.1, 0.2}, {0.1 + 0.125, 0.1}, {0.1 + 0.2, 0.04}}, 0.35},
  };
  for (const Case& c : cases) {
    EnvelopeRig rig(50, 50, 50, 25, 0, c.anywhere);
    const std::vector<float> out = rig.run(400, gate);
    for (const Point& p : c.points) {
      EXPECT_NEAR(out[static_cast<int>(p.seconds * 44100)], p.level, 1e-4)
          << "anywhere " << c.anywhere << " at " << p.seconds << " s";
    }
    const int silent = static_cast<int>(c.silentFrom * 44100) + 2;
    EXPECT_GT(out[silent - 4], 0.0f) << "anywhere " << c.anywhere;
    for (size_t n = silent; n < out.size(); ++n) ASSERT_EQ(out[n], 0.0f) << n;
    EXPECT_EQ(rig.voice().finished, 1);
    EXPECT_EQ(rig.voice().releaseAt, 4410);
  }
}

TEST(Envelope, RetriggerStartsTheAttackFromTheLastLevel) {
  struct Case {
    int retrigger;
    int rounding;  // of the evaluating thread
    int32_t startOffset;
    double firstLevel;
  };
  // 0.25 * a * 44100 with a the float just below 1 is 11024.9993: to nearest
  // on a rendering thread, truncated in a pre-render on the loading thread.
  const Case cases[] = {
      {1, FE_TONEAREST, 11025, 0.25}, {1, FE_TOWARDZERO, 11024, 0.25}, {0, FE_TONEAREST, 0, 0.0}};
  for (const Case& c : cases) {
    EnvelopeRig rig(100, 0, 50, 10, c.retrigger);  // linear attack of 1 s
    rig.run(1, kLow);
    rig.voice().lastLevel = 0.25f;
    rig.fx.ctx.gateSignal = OneSignal;
    rig.fx.ctx.evalStamp = ++rig.fx.stamp;
    const float* out = [&] {
      ScopedRounding mode(c.rounding);
      return evaluate(*rig.env, rig.fx.ctx);
    }();
    const std::string what = "retrigger " + std::to_string(c.retrigger) +
                             (c.rounding == FE_TOWARDZERO ? " toward zero" : "");
    EXPECT_EQ(rig.voice().startOffset, c.startOffset) << what;
    EXPECT_NEAR(out[0], c.firstLevel, 1e-4) << what;
    EXPECT_NEAR(out[149], c.firstLevel + 149 / 44100.0, 1e-4) << what;
  }
}

TEST(Envelope, RetriggerContinuesSmoothlyThroughAGateDip) {
  // A one-sample dip in the gate at 0.25 s: release, then a new onset.
  const auto gate = [](int n) { return n == 11000 ? 0.0f : 1.0f; };
  for (int retrigger : {0, 1}) {
    EnvelopeRig rig(100, 0, 50, 10, retrigger);
    const std::vector<float> out = rig.run(80, gate);
    if (retrigger != 0) {
      EXPECT_NEAR(out[11001], out[11000], 2.0 / 44100) << "no jump at the onset";
      EXPECT_GT(out[11002], out[11001]);
    } else {
      EXPECT_EQ(out[11001], 0.0f);
      EXPECT_NEAR(out[11002], 1 / 44100.0, 1e-6);
    }
  }
}

TEST(Envelope, FinishedStaysSilentUntilTheNextOnset) {
  EnvelopeRig rig(1, 1, 50, 1);
  const auto gate = [](int n) { return n < 600 ? 1.0f : 0.0f; };
  rig.run(10, gate);
  ASSERT_EQ(rig.voice().finished, 1);
  // Longer times and a higher sustain would put a live envelope far from 0.
  NodeFixture::setStored(rig.env, kEnvSustainLevel, 127);
  NodeFixture::setStored(rig.env, kEnvReleaseTime, 127);
  NodeFixture::setStored(rig.env, kEnvAttackTime, 127);
  for (float x : rig.run(3, kLow)) ASSERT_EQ(x, 0.0f);
  const std::vector<float> again = rig.run(1, kHeld);
  EXPECT_EQ(again[0], 0.0f);
  EXPECT_GT(again[1], 0.0f);
  EXPECT_EQ(rig.voice().finished, 0);
}

TEST(Envelope, Input0ReplacesTheVoiceGateAndVoicesAreIndependent) {
  EnvelopeRig rig(10, 10, 50, 10);
  NodeFixture::connect(rig.env, 0, rig.fx.constantSource(1.0f));
  const std::vector<float> voice2 = rig.run(1, kLow, 2);  // the voice gate is low
  EXPECT_EQ(voice2[0], 0.0f);
  EXPECT_GT(voice2[149], 0.0f);
  EXPECT_EQ(rig.voice(0).finished, 1);
  EXPECT_EQ(rig.voice(0).elapsed, 26460000);
}

}  // namespace
}  // namespace synth
