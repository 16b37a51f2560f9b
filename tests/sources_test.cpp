#include "engine/nodes/sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/nodes/node_math.h"
#include "engine/nodes/params.h"
#include "support/node_fixture.h"

namespace synth {
namespace {

using synth::testing::NodeFixture;

constexpr double kTwoPi = 6.283185307179586;

TEST(NodeMath, WrapUnit) {
  struct Case {
    double x, wrapped;
  };
  const Case cases[] = {{2.25, 0.25}, {-0.25, 0.75}, {-1.0, 1.0}, {-3.0, 1.0},
                        {0.0, 0.0},   {1.0, 0.0},    {-2.5, 0.5}, {0.75, 0.75}};
  for (const Case& c : cases) EXPECT_EQ(wrapUnit(c.x), c.wrapped) << "x = " << c.x;
}

TEST(NodeMath, FloatMinMaxGiveSecondArgumentOnTiesAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(fmaxTie(3.0f, 2.0f), 3.0f);
  EXPECT_EQ(fmaxTie(2.0f, 3.0f), 3.0f);
  EXPECT_EQ(fminTie(2.0f, 3.0f), 2.0f);
  EXPECT_EQ(fminTie(3.0f, 2.0f), 2.0f);
  // Ties: +0 and -0 compare equal, so the second one comes back.
  EXPECT_TRUE(std::signbit(fmaxTie(0.0f, -0.0f)));
  EXPECT_FALSE(std::signbit(fminTie(-0.0f, 0.0f)));
  EXPECT_EQ(fmaxTie(nan, 1.0f), 1.0f);
  EXPECT_TRUE(std::isnan(fmaxTie(1.0f, nan)));
  EXPECT_EQ(fminTie(nan, 1.0f), 1.0f);
  EXPECT_TRUE(std::isnan(fminTie(1.0f, nan)));
}

// Table k at sample i, summed straight from the Fourier series with the angle
// accumulated sample by sample.
float referenceSawTable(int k, int i) {
  double x = 0.0;
  for (int n = 0; n < i; ++n) x += 0.00014247585204429924;
  double sum = 0.0;
  for (int j = 1; j <= k; ++j) {
    sum += ((j & 1) != 0 ? 1.0 : -1.0) * 0.6366197466850281 / j * std::sin(j * x);
  }
  return static_cast<float>(sum);
}

// Each rounding mode has its own set, equal to the series summed in that mode.
TEST(SawTables, EachRoundingModeHasTheSeriesSummedInThatMode) {
  struct Case {
    int k, i;
  };
  const Case cases[] = {{1, 1},      {1, 11025},  {2, 300}, {22, 7000},  {22, 22049},
                        {22, 22051}, {63, 33333}, {64, 1},  {64, 22050}, {64, 44099}};
  const float* sets[2];
  const int modes[2] = {FE_TONEAREST, FE_TOWARDZERO};
  for (int m = 0; m < 2; ++m) {
    ScopedRounding mode(modes[m]);
    sets[m] = sawTables();
    EXPECT_EQ(sawTables(), sets[m]) << "built once";
    for (const Case& c : cases) {
      EXPECT_EQ(sets[m][(c.k - 1) * kSawTableLength + c.i], referenceSawTable(c.k, c.i))
          << "mode " << m << " table " << c.k << " sample " << c.i;
    }
  }
  // The modes give different last bits somewhere: a song must read the set
  // its own first evaluation chose.
  ASSERT_NE(sets[0], sets[1]);
  EXPECT_NE(std::memcmp(sets[0], sets[1], sizeof(float) * kSawTableCount * kSawTableLength), 0);

  // A saw rising through 0: 0 at the start, about 0.5 a quarter cycle in,
  // about -0.5 three quarters in.
  const float* t64 = sets[0] + 63 * kSawTableLength;
  EXPECT_EQ(t64[0], 0.0f);
  EXPECT_NEAR(t64[11025], 0.5, 0.01);
  EXPECT_NEAR(t64[33075], -0.5, 0.01);
}

// An oscillator with a fixed frequency (or none: 1 Hz), evaluated block by
// block for voice 0.
struct OscillatorRig {
  NodeFixture fx;
  Node* osc;

  OscillatorRig(int waveform, int phaseOffset, int resetOnGate, int quality) {
    osc = fx.add(kOscillator);
    NodeFixture::setStored(osc, kOscWaveform, waveform);
    NodeFixture::setStored(osc, kOscPhaseOffset, phaseOffset);
    NodeFixture::setStored(osc, kOscResetOnGate, resetOnGate);
    NodeFixture::setStored(osc, kOscQuality, quality);
    fx.initialise(osc);
  }
  void frequency(float hz) { NodeFixture::connect(osc, 0, fx.constantSource(hz)); }
  void width(float w) { NodeFixture::connect(osc, 1, fx.constantSource(w)); }
  std::vector<float> run(int blocks, int voice = 0) {
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
      const float* block = fx.run(osc, voice);
      out.insert(out.end(), block, block + kBlockFrames);
    }
    return out;
  }
};

TEST(Oscillator, UnconnectedFrequencyGivesOneHertzSineFromPhaseOffset) {
  OscillatorRig rig(0, 32, 0, 0);  // phase offset 1/8 cycle
  const std::vector<float> out = rig.run(300);
  EXPECT_EQ(out[0], static_cast<float>(std::sin(0.125 * kTwoPi)));
  for (int n : {1, 149, 150, 11025, 30000, 44099, 44100}) {
    EXPECT_NEAR(out[n], std::sin(kTwoPi * (0.125 + n / 44100.0)), 1e-5) << "sample " << n;
  }
}

TEST(Oscillator, SineAt441HzRepeatsEvery100Samples) {
  OscillatorRig rig(0, 0, 0, 0);
  rig.frequency(441.0f);
  const std::vector<float> out = rig.run(4);
  float peak = 0.0f;
  for (size_t n = 0; n + 100 < out.size(); ++n) {
    EXPECT_NEAR(out[n + 100], out[n], 2e-6) << "sample " << n;
    peak = std::max(peak, out[n]);
  }
  EXPECT_GT(peak, 0.999f);
  EXPECT_NEAR(out[25], 1.0, 1e-6);
  EXPECT_NEAR(out[75], -1.0, 1e-6);
}

// The first output sample sits at phase 0 plus the phase offset, so the
// offset picks the point of the cycle to look at.
TEST(Oscillator, NaiveShapesAtPointsOfTheCycle) {
  struct Case {
    int waveform, offset;  // offset in 1/256 cycle
    double expected;
  };
  const Case cases[] = {
      // Triangle: 0, +1, 0, -1 at phase 0, 1/4, 1/2, 3/4, like the sine.
      {1, 0, 0.0},
      {1, 64, 1.0},
      {1, 128, 0.0},
      {1, 192, -1.0},
      {1, 32, 0.5},
      // Saw: x/pi in the first half, x/pi - 2 from half a cycle on.
      {2, 0, 0.0},
      {2, 64, 0.5},
      {2, 127, 0.9921875},
      {2, 128, -1.0},
      {2, 192, -0.5},
      {2, 255, -0.0078125},
      // Square: high for the first half cycle, low for the second.
      {3, 0, 1.0},
      {3, 127, 1.0},
      {3, 129, -1.0},
      {3, 255, -1.0},
  };
  for (const Case& c : cases) {
    OscillatorRig rig(c.waveform, c.offset, 0, 0);
    EXPECT_NEAR(rig.run(1)[0], c.expected, 1e-6)
        << "waveform " << c.waveform << " offset " << c.offset;
  }
}

TEST(Oscillator, NaivePulseFollowsWidth) {
  struct Case {
    float width;
    int edge;  // first low sample of a 100-sample cycle at 441 Hz
  };
  const Case cases[] = {{0.0f, 50}, {0.5f, 75}, {-0.5f, 25}, {1.0f, 100}, {-1.0f, 0}};
  for (const Case& c : cases) {
    OscillatorRig rig(3, 0, 0, 0);
    rig.frequency(441.0f);
    rig.width(c.width);
    const std::vector<float> out = rig.run(2);
    for (int n = 0; n < 300; ++n) {
      const int p = n % 100;
      // On an edge (the cycle start included) the phase rounding decides.
      if (p == c.edge || (p == 0 && n > 0)) continue;
      EXPECT_EQ(out[n], p < c.edge ? 1.0f : -1.0f) << "width " << c.width << " sample " << n;
    }
  }
}

// The harmonic count follows floor(22050 / max(2, f)) capped by the quality
// code; with phase offset o the first sample is shape(H, f(o * 2 pi)).
TEST(Oscillator, HarmonicCountChoosesTheTable) {
  struct Case {
    float hz;
    int quality, harmonics;
  };
  const Case cases[] = {
      {1000.0f, 7, 22},  // table 22 of 64
      {1000.0f, 3, 6},  {1000.0f, 0, 0},  {30000.0f, 7, 0},
      {22050.0f, 7, 1}, {11025.0f, 6, 2}, {1.0f, 5, 16},  // below 2 Hz: 11025, capped
      {-440.0f, 7, 64},                                   // negative: counted as 2 Hz
  };
  const int offset = 120;  // just before the jump, where the tables differ most
  const float x = static_cast<float>(offset / 256.0 * kTwoPi);
  ScopedRounding rn(FE_TONEAREST);
  for (const Case& c : cases) {
    OscillatorRig saw(2, offset, 0, c.quality);
    OscillatorRig square(3, offset, 0, c.quality);
    saw.frequency(c.hz);
    square.frequency(c.hz);
    const float gotSaw = saw.run(1)[0];
    const float gotSquare = square.run(1)[0];
    const std::string where = std::to_string(c.hz) + " Hz, quality " + std::to_string(c.quality);
    EXPECT_EQ(gotSaw, static_cast<float>(sawWave(c.harmonics, x))) << where;
    EXPECT_EQ(gotSquare, static_cast<float>(pulseWave(x, 0.0f, c.harmonics))) << where;
    // The neighbouring counts give other saw samples, so the count is pinned.
    if (c.harmonics > 0) {
      EXPECT_NE(gotSaw, static_cast<float>(sawWave(c.harmonics - 1, x))) << where;
    }
    if (c.harmonics > 0 && c.harmonics < kSawTableCount) {
      EXPECT_NE(gotSaw, static_cast<float>(sawWave(c.harmonics + 1, x))) << where;
    }
  }
}

TEST(Oscillator, AboveNyquistEveryQualityFallsBackToTheNaiveShape) {
  for (int waveform : {2, 3}) {
    OscillatorRig naive(waveform, 17, 0, 0);
    OscillatorRig limited(waveform, 17, 0, 7);
    naive.frequency(30000.0f);
    limited.frequency(30000.0f);
    EXPECT_EQ(naive.run(2), limited.run(2)) << "waveform " << waveform;
  }
}

TEST(Oscillator, BandLimitedSquareCrossesZeroAtTheEdges) {
  OscillatorRig rig(3, 0, 0, 7);
  rig.frequency(441.0f);  // 100 samples per cycle, H = 50
  const std::vector<float> out = rig.run(2);
  for (int cycle = 0; cycle < 3; ++cycle) {
    const int n = 100 * cycle;
    EXPECT_NEAR(out[n], 0.0, 0.02) << "rising edge, sample " << n;
    EXPECT_NEAR(out[n + 50], 0.0, 0.02) << "falling edge, sample " << n + 50;
    EXPECT_NEAR(out[n + 25], 1.0, 0.05) << "high half, sample " << n + 25;
    EXPECT_NEAR(out[n + 75], -1.0, 0.05) << "low half, sample " << n + 75;
  }
  // Band-limited edges ring: the high half overshoots 1, as a partial
  // Fourier sum does (Gibbs), where the naive square stays at exactly 1.
  const float peak = *std::max_element(out.begin(), out.begin() + 100);
  EXPECT_GT(peak, 1.05f);
  EXPECT_LT(peak, 1.25f);
}

TEST(Oscillator, GateOnsetRestartsThePhaseOnlyWhenEnabled) {
  std::vector<float> gate(kBlockFrames, 0.0f);
  for (int i = 40; i < kBlockFrames; ++i) gate[i] = 1.0f;

  for (int waveform : {0, 1, 2, 3}) {
    OscillatorRig restart(waveform, 32, 1, 4);
    OscillatorRig runOn(waveform, 32, 0, 4);
    OscillatorRig freshShape(waveform, 32, 0, 4);
    for (OscillatorRig* r : {&restart, &runOn, &freshShape}) r->frequency(441.0f);
    const std::vector<float> freshOut = freshShape.run(2);

    restart.fx.ctx.gateSignal = gate.data();
    runOn.fx.ctx.gateSignal = gate.data();
    std::vector<float> restarted = restart.run(1);
    std::vector<float> continued = runOn.run(1);
    // The gate stays high: no second restart in the next block.
    restart.fx.ctx.gateSignal = OneSignal;
    runOn.fx.ctx.gateSignal = OneSignal;
    const std::vector<float> restarted2 = restart.run(1);
    const std::vector<float> continued2 = runOn.run(1);
    restarted.insert(restarted.end(), restarted2.begin(), restarted2.end());
    continued.insert(continued.end(), continued2.begin(), continued2.end());

    for (int n = 0; n < 300; ++n) {
      EXPECT_EQ(continued[n], freshOut[n]) << "waveform " << waveform << " sample " << n;
      const float want = n < 40 ? freshOut[n] : freshOut[n - 40];
      EXPECT_EQ(restarted[n], want) << "waveform " << waveform << " sample " << n;
    }
  }
  // Sample 40 of the restarted sine sits exactly at the phase offset.
  OscillatorRig sine(0, 32, 1, 0);
  sine.frequency(441.0f);
  sine.fx.ctx.gateSignal = gate.data();
  EXPECT_EQ(sine.run(1)[40], static_cast<float>(std::sin(0.125 * kTwoPi)));
}

TEST(Oscillator, VoicesKeepTheirOwnPhase) {
  OscillatorRig rig(2, 0, 0, 5);
  rig.frequency(300.0f);
  const std::vector<float> first = rig.run(1, 0);
  const std::vector<float> second = rig.run(1, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(rig.run(1, 3), first);
  EXPECT_EQ(rig.run(1, 3), second);
}

TEST(Oscillator, PhaseStaysBoundedAndRunsBackwardsForNegativeFrequencies) {
  OscillatorRig forward(0, 0, 0, 0);
  OscillatorRig backward(0, 0, 0, 0);
  forward.frequency(1234.5f);
  backward.frequency(-1234.5f);
  const std::vector<float> f = forward.run(400);
  const std::vector<float> b = backward.run(400);
  // sin(-x) = -sin(x): the backward run mirrors the forward one.
  for (size_t n = 0; n < f.size(); n += 97) EXPECT_NEAR(b[n], -f[n], 2e-5) << "sample " << n;
  const double phase = nodeState<OscillatorState>(*forward.osc).phase[0];
  EXPECT_GE(phase, 0.0);
  EXPECT_LT(phase, 1.0 + 150 * 1234.5 / 44100.0);
}

TEST(StereoOut, InterleavesLeftAndRightWithSilentDefaults) {
  NodeFixture fx;
  Node* out = fx.add(kStereoOut);
  fx.initialise(out);
  std::vector<float> left(kBlockFrames);
  for (int i = 0; i < kBlockFrames; ++i) left[i] = 0.01f * i - 0.7f;
  NodeFixture::connect(out, 0, fx.source(left));
  const float* block = fx.run(out);
  for (int i = 0; i < kBlockFrames; ++i) {
    EXPECT_EQ(block[2 * i], left[i]) << "left " << i;
    EXPECT_EQ(block[2 * i + 1], 0.0f) << "right " << i;
  }
}

TEST(NotePitch, SelectsTheRenderedOrAFixedVoice) {
  struct Case {
    int voiceSource, voice;
    float expected;
  };
  // Voices 0..5 sound; entries from voiceCount on hold 0.
  const Case cases[] = {
      {3, 5, 300.0f}, {0, 5, 600.0f}, {1, 4, 100.0f}, {0, 0, 100.0f}, {8, 2, 0.0f}};
  for (const Case& c : cases) {
    NodeFixture fx;
    fx.ctx.voiceCount = 6;
    for (int v = 0; v < 6; ++v) fx.ctx.noteFrequency[v] = 100.0f * (v + 1);
    Node* pitch = fx.add(kNotePitch);
    NodeFixture::setStored(pitch, kNotePitchVoiceSource, c.voiceSource);
    fx.initialise(pitch);
    const float* block = fx.run(pitch, c.voice);
    for (int i = 0; i < kBlockFrames; ++i) {
      ASSERT_EQ(block[i], c.expected) << "voiceSource " << c.voiceSource << " voice " << c.voice;
    }
  }
}

TEST(ConstantAndTempoRate, FillTheBlock) {
  NodeFixture fx;
  Node* one = fx.add(kConstant);
  NodeFixture::setRaw(one, 0, 2147484647u);  // stored 1000
  Node* negative = fx.add(kConstant);
  NodeFixture::setStored(negative, kConstantValue, -1500);
  Node* tempo = fx.add(kTempoRate);
  fx.initialiseAll();
  struct Case {
    Node* node;
    int bpm;
    float expected;
  };
  const Case cases[] = {{one, 120, 1.0f},
                        {negative, 120, -1.5f},
                        {tempo, 120, 2.0f},
                        {tempo, 137, static_cast<float>(137 * 0.01666666753590107)}};
  for (const Case& c : cases) {
    fx.ctx.bpm = c.bpm;
    const float* block = fx.run(c.node);
    for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(block[i], c.expected) << "bpm " << c.bpm;
  }
}

}  // namespace
}  // namespace synth
