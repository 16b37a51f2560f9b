/*
 * Tests the filter and smoother nodes by building a NodeFixture graph around one node, feeding it
 * fixed or rewritable input blocks and running it block by block per voice. Outputs are checked
 * against sample recurrences recomputed here, and stored coefficient sets against fresh
 * designFilter results. Coefficient arrays are read in the order b0, b1, b2, a1, a2, with the a
 * terms subtracted in the recurrence and added in the transfer function's denominator. Bit-exact
 * comparisons pin round-to-nearest on both sides.
 */
#include "engine/nodes/filters.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "engine/core/float_constants.h"
#include "engine/nodes/node_math.h"
#include "engine/nodes/params.h"
#include "support/node_fixture.h"

namespace synth {
namespace {

using synth::testing::NodeFixture;
using Coefficients = std::array<float, 5>;

// Kept in double so the frequency response and the phase in degrees are computed without float
// rounding.
constexpr double kPi = 3.141592653589793;

// A reproducible test signal in -0.5..0.5.
std::vector<float> noise(uint32_t seed, int n = kBlockFrames) {
  // Each seed gives the same block on every run, so the twin rigs below can be fed identical
  // input.
  std::vector<float> out(n);
  for (float& x : out) {
    // A linear congruential step taken modulo 2^32 through unsigned wraparound.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits over 2^24 give 0..1, shifted to -0.5..0.5; seed 0 steps to 1013904223, whose
    // top bits 3960563 give 0.23607 - 0.5 = -0.26393.
    x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  return out;
}

// The design for one cutoff and resonance, as a first computation makes it.
Coefficients designed(float cutoff, float resonance, int form) {
  // The design runs in round-to-nearest whatever mode the caller left set, so its result can be
  // compared bit for bit.
  ScopedRounding rn(FE_TONEAREST);
  FilterVoice rec{};
  // A lastCutoff of -1 is what a voice holds before its first design, as the first test checks.
  rec.lastCutoff = -1.0f;
  designFilter(rec, cutoff, resonance, form);
  Coefficients k;
  std::copy(rec.coeff, rec.coeff + 5, k.begin());
  return k;
}

Coefficients coefficientsOf(const float* k) {
  Coefficients c;
  std::copy(k, k + 5, c.begin());
  return c;
}

// |H(e^jw)| of a coefficient set at `hz`.
double gainAt(const float* k, double hz) {
  // z^-1 on the unit circle at a 44100 Hz sample rate.
  const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / 44100.0);
  const std::complex<double> z2 = z1 * z1;
  const double b0 = k[0], b1 = k[1], b2 = k[2], a1 = k[3], a2 = k[4];
  // b terms over 1 plus the a terms, matching the recurrence that subtracts a1*y1 and a2*y2.
  return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

struct FilterRig {
  NodeFixture fx;
  Node* filter;

  // All five stored parameters are set before initialise, so the node starts from them.
  FilterRig(int mode, int cutoff, int resonance, int cutoffDepth = 0, int resonanceDepth = 0) {
    filter = fx.add(kFilter);
    NodeFixture::setStored(filter, kFilterMode, mode);
    NodeFixture::setStored(filter, kFilterCutoff, cutoff);
    NodeFixture::setStored(filter, kFilterResonance, resonance);
    NodeFixture::setStored(filter, kFilterCutoffDepth, cutoffDepth);
    NodeFixture::setStored(filter, kFilterResonanceDepth, resonanceDepth);
    fx.initialise(filter);
  }
  // Input k of the filter becomes a source whose block can be rewritten.
  Node* feed(int input, const std::vector<float>& block) {
    Node* src = fx.source(block);
    NodeFixture::connect(filter, input, src);
    return src;
  }
  static void refill(Node* src, const std::vector<float>& block) {
    std::copy(block.begin(), block.end(), src->output);
  }
  std::vector<float> run(int voice = 0) {
    const float* out = fx.run(filter, voice);
    return std::vector<float>(out, out + kBlockFrames);
  }
  // Per-voice state inside the filter node, for reading coefficients and the design bookkeeping.
  FilterVoice& voice(int v = 0) { return nodeState<FilterState>(*filter).voice[v]; }
};

TEST(Filter, ConstantInputSettlesAndCoefficientsAreComputedOnce) {
  struct Case {
    int mode;
    double settled, tolerance;
  };
  // The low-pass settles to 1 within the rounding of its float coefficients.
  const Case cases[] = {{0, 1.0, 3e-6}, {1, 0.0, 1e-9}};
  for (const Case& c : cases) {
    FilterRig rig(c.mode, 1000, 0);
    rig.feed(0, std::vector<float>(kBlockFrames, 1.0f));
    EXPECT_EQ(rig.voice().lastCutoff, -1.0f);
    std::vector<float> out;
    // Sixty blocks give the filter well over enough samples to reach its fixed point.
    for (int b = 0; b < 60; ++b) out = rig.run();
    EXPECT_NEAR(out[149], c.settled, c.tolerance) << "mode " << c.mode;
    // Two equal neighbouring samples show the output no longer moves at all, not just that it is
    // close.
    EXPECT_EQ(out[149], out[148]) << "mode " << c.mode;

    // One computation, without a blend: nothing was ever moved to the
    // previous set, which the generic reset left at zero.
    const FilterVoice& v0 = rig.voice(0);
    EXPECT_EQ(v0.lastCutoff, 1000.0f);
    EXPECT_EQ(coefficientsOf(v0.prevCoeff), Coefficients{}) << "mode " << c.mode;
    EXPECT_EQ(coefficientsOf(v0.coeff), designed(1000.0f, 0.0f, c.mode));
    EXPECT_EQ(v0.blendPending, 0);

    // Another voice computes its own on its first sample.
    EXPECT_EQ(rig.voice(3).lastCutoff, -1.0f);
    rig.run(3);
    // Voice 3 is run once only, yet reaches the same set as voice 0, so voices share no design
    // state.
    EXPECT_EQ(coefficientsOf(rig.voice(3).coeff), coefficientsOf(v0.coeff));
    EXPECT_EQ(coefficientsOf(rig.voice(3).prevCoeff), Coefficients{});
  }
}

// Unconnected modulation inputs take a shortcut after the first sample;
// connecting them to zero signals must not change a single bit.
TEST(Filter, UnmodulatedBlocksMatchTheGeneralPath) {
  for (int mode : {0, 1, 2}) {
    FilterRig plain(mode, 800, 40, 300, 20);
    // The twin rig differs only in having zero signals connected to its two modulation inputs.
    FilterRig general(mode, 800, 40, 300, 20);
    Node* in1 = plain.feed(0, noise(1));
    Node* in2 = general.feed(0, noise(1));
    general.feed(1, std::vector<float>(kBlockFrames, 0.0f));
    general.feed(2, std::vector<float>(kBlockFrames, 0.0f));
    for (int b = 0; b < 8; ++b) {
      // Stored cutoff and resonance change on both rigs at blocks 3 and 6, so the shortcut is also
      // checked across a redesign.
      if (b == 3 || b == 6) {
        for (FilterRig* r : {&plain, &general}) {
          NodeFixture::setStored(r->filter, kFilterCutoff, 2500 + 100 * b);
          NodeFixture::setStored(r->filter, kFilterResonance, b == 6 ? 95 : 12);
        }
      }
      FilterRig::refill(in1, noise(b + 7));
      FilterRig::refill(in2, noise(b + 7));
      EXPECT_EQ(plain.run(), general.run()) << "mode " << mode << " block " << b;
    }
  }
}

TEST(Filter, BandPassAt1000HzGainAndPhase) {
  // Mode 2 scales resonance by 0.4, so the stored 10 designs with 4.
  FilterRig rig(2, 1000, 10);  // scaled resonance 4
  Node* sine = rig.fx.add(kOscillator);
  Node* cosine = rig.fx.add(kOscillator);
  NodeFixture::setStored(cosine, kOscPhaseOffset, 64);  // a quarter cycle ahead
  for (Node* osc : {sine, cosine}) {
    NodeFixture::connect(osc, 0, rig.fx.constantSource(1000.0f));
    rig.fx.initialise(osc);
  }
  NodeFixture::connect(rig.filter, 0, sine);
  std::vector<float> in, quad, out;
  for (int b = 0; b < 60; ++b) {
    const std::vector<float> y = rig.run();
    const float* c = rig.fx.run(cosine);
    out.insert(out.end(), y.begin(), y.end());
    in.insert(in.end(), sine->output, sine->output + kBlockFrames);
    quad.insert(quad.end(), c, c + kBlockFrames);
  }
  // Project the settled output on sine and cosine over the last 441 samples
  // (ten cycles): out = g (cos(phi) sin + sin(phi) cos).
  double ss = 0, cc = 0, ys = 0, yc = 0;
  for (size_t i = out.size() - 441; i < out.size(); ++i) {
    ss += in[i] * in[i];
    cc += quad[i] * quad[i];
    ys += out[i] * in[i];
    yc += out[i] * quad[i];
  }
  // Over whole cycles sine and cosine are almost orthogonal, so ys/ss is g cos(phi) and yc/cc is g
  // sin(phi); their hypotenuse is the gain and atan2 the phase.
  const double gain = std::hypot(ys / ss, yc / cc);
  const double phase = std::atan2(yc / cc, ys / ss) * 180.0 / kPi;
  EXPECT_NEAR(gain, 1.98, 0.01);
  EXPECT_NEAR(std::fabs(phase), 171.0, 1.5);
  // The measured gain is cross-checked against the stored coefficients' response at the same
  // frequency.
  EXPECT_NEAR(gainAt(rig.voice().coeff, 1000.0), 1.98, 0.005);
}

TEST(Filter, BandPassPeakFrequency) {
  struct Case {
    int resonance;  // scaled by 0.4
    double peakHz;
  };
  // Lowering the resonance from 10 to 1 (4 to 0.4 after scaling) moves the peak from about 991 Hz
  // down to about 624 Hz while its height stays near 2.
  const Case cases[] = {{10, 991.0}, {1, 624.0}};
  for (const Case& c : cases) {
    FilterRig rig(2, 1000, c.resonance);
    rig.run();
    const float* k = rig.voice().coeff;
    EXPECT_LT(k[0], 0.0f) << "inverted sign";
    double bestHz = 0, bestGain = 0;
    // A sweep in 0.25 Hz steps; the peak is the first frequency with the highest gain.
    for (double hz = 300; hz <= 1500; hz += 0.25) {
      const double g = gainAt(k, hz);
      if (g > bestGain) bestGain = g, bestHz = hz;
    }
    EXPECT_NEAR(bestHz, c.peakHz, 2.0) << "resonance " << c.resonance;
    EXPECT_NEAR(bestGain, 2.0, 0.01) << "resonance " << c.resonance;
  }
}

TEST(Filter, CutoffIsClampedForTheDesignOnly) {
  struct Case {
    int mode, cutoff, depth;
    float modulation, designedAs, lastCutoff;
  };
  // The modulated cutoff is cutoff + depth * modulation; 0 - 500 * 1 = -500 and 5 are designed as
  // 10, and 10000 + 10000 * 2 = 30000 and 9000 + 10000 * 1.5 = 24000 as 21950, while lastCutoff
  // keeps the unclamped value.
  const Case cases[] = {
      {0, 0, -500, 1.0f, 10.0f, -500.0f},
      {0, 5, 0, 0.0f, 10.0f, 5.0f},
      {1, 10000, 10000, 2.0f, 21950.0f, 30000.0f},
      {2, 9000, 10000, 1.5f, 21950.0f, 24000.0f},
  };
  for (const Case& c : cases) {
    FilterRig rig(c.mode, c.cutoff, 20, c.depth);
    rig.feed(0, noise(3));
    rig.feed(1, std::vector<float>(kBlockFrames, c.modulation));
    rig.run();
    const float resonance = rig.voice().lastResonance;
    EXPECT_EQ(rig.voice().lastCutoff, c.lastCutoff) << "cutoff " << c.lastCutoff;
    EXPECT_EQ(coefficientsOf(rig.voice().coeff), designed(c.designedAs, resonance, c.mode))
        << "cutoff " << c.lastCutoff;
  }
}

TEST(Filter, CutoffStepAtBlockStartUsesOldCoefficientsForOneSample) {
  FilterRig steady(0, 1000, 30);
  FilterRig stepped(0, 1000, 30);
  Node* a = steady.feed(0, noise(11));
  Node* b = stepped.feed(0, noise(11));
  for (int blk = 0; blk < 3; ++blk) {
    FilterRig::refill(a, noise(20 + blk));
    FilterRig::refill(b, noise(20 + blk));
    ASSERT_EQ(steady.run(), stepped.run());
  }
  // Only the stepped rig's stored cutoff changes, between blocks, with the steady rig as
  // reference.
  NodeFixture::setStored(stepped.filter, kFilterCutoff, 2000);  // as an automation step would
  FilterRig::refill(a, noise(30));
  FilterRig::refill(b, noise(30));
  const std::vector<float> old = steady.run();
  const std::vector<float> out = stepped.run();

  // The first sample of the block still matches the steady rig; the new set takes over from the
  // second sample on.
  EXPECT_NEAR(out[0], old[0], 1e-7);
  EXPECT_GT(std::fabs(out[1] - old[1]), 1e-3);
  const FilterVoice& v = stepped.voice();
  // The old set is moved to prevCoeff and no blend is left pending after the block.
  EXPECT_EQ(coefficientsOf(v.prevCoeff), coefficientsOf(steady.voice().coeff));
  EXPECT_EQ(coefficientsOf(v.coeff), designed(2000.0f, v.lastResonance, 0));
  EXPECT_EQ(v.blendPending, 0);
}

// Sample i of a block whose coefficients changed on that sample: the new
// set's output blended with the old set's by (150 - i)/150.
float blendedSample(const Coefficients& now, const Coefficients& before, const float* in,
                    const float* out, int i) {
  // All terms are taken in double from the filter's actual past inputs and outputs.
  const double x = in[i], x1 = in[i - 1], x2 = in[i - 2], y1 = out[i - 1], y2 = out[i - 2];
  double y = flushDenormal(now[0] * x + now[1] * x1 + now[2] * x2 - (now[3] * y1 + now[4] * y2));
  const double old =
      before[0] * x + before[1] * x1 + before[2] * x2 - (before[3] * y1 + before[4] * y2);
  // The constant is 1/150 rounded to float and widened to double; at i = 75 the old set's output
  // weighs (150 - 75)/150 = 0.5.
  y = y + (old - y) * (150 - i) * 0.006666666828095913;
  return static_cast<float>(y);
}

TEST(Filter, CoefficientChangeMidBlockBlendsByPosition) {
  // Cutoff depth 1000 with the step from 0 to 1 at sample 75 moves the modulated cutoff from 1000
  // to 2000 on that sample.
  FilterRig rig(0, 1000, 30, 1000);
  const std::vector<float> in = noise(5);
  rig.feed(0, in);
  std::vector<float> step(kBlockFrames, 0.0f);
  std::fill(step.begin() + 75, step.end(), 1.0f);
  rig.feed(1, step);
  const std::vector<float> out = rig.run();
  const FilterVoice& v = rig.voice();
  ASSERT_EQ(v.lastCutoff, 2000.0f);
  const Coefficients now = coefficientsOf(v.coeff), before = coefficientsOf(v.prevCoeff);
  EXPECT_EQ(before, designed(1000.0f, v.lastResonance, 0));
  ScopedRounding rn(FE_TONEAREST);
  EXPECT_EQ(out[75], blendedSample(now, before, in.data(), out.data(), 75));
  // Passing the same set twice turns the blend off, so sample 76 uses only the new coefficients.
  EXPECT_EQ(out[76], blendedSample(now, now, in.data(), out.data(), 76));
}

TEST(Filter, ModulatedResonanceRecomputesAndBlendsEverySample) {
  for (int mode : {0, 1, 2}) {
    // Resonance depth 30 with a ramp from 0.3 up to about 0.91 gives a different resonance on
    // every sample.
    FilterRig rig(mode, 1500, 20, 0, 30);
    const std::vector<float> in = noise(9);
    std::vector<float> ramp(kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i) ramp[i] = 0.3f + 0.0041f * i;
    rig.feed(0, in);
    rig.feed(2, ramp);
    rig.run();  // a first block, so every sample below has a set to blend from
    const std::vector<float> out = rig.run();

    ScopedRounding rn(FE_TONEAREST);
    // Mode 2 scales resonance by float 0.4 widened to double, the other modes by kHundredth.
    const double scale = mode == 2 ? 0.4000000059604645 : static_cast<double>(kHundredth);
    // Each product is rounded to float before use, as the node's own design inputs are.
    const double rho0 = static_cast<float>(rig.filter->param(kFilterResonance) * scale);
    const double rho1 = static_cast<float>(rig.filter->param(kFilterResonanceDepth) * scale);
    auto setAt = [&](int i) {
      return designed(1500.0f, static_cast<float>(ramp[i] * rho1 + rho0), mode);
    };
    // Starts at 2 because blendedSample reads two earlier inputs and outputs from the same block.
    for (int i = 2; i < kBlockFrames; ++i) {
      ASSERT_EQ(out[i], blendedSample(setAt(i), setAt(i - 1), in.data(), out.data(), i))
          << "mode " << mode << " sample " << i;
    }
  }
}

TEST(Filter, UnknownModeDesignsNothing) {
  FilterRig rig(0, 1000, 0);
  NodeFixture::setRaw(rig.filter, 0, 3);  // only a damaged song stores this
  rig.feed(0, noise(2));
  for (int b = 0; b < 3; ++b) {
    // With the unrecognised mode every sample of three blocks stays exactly zero.
    for (float y : rig.run()) ASSERT_EQ(y, 0.0f);
  }
}

TEST(Smoother, FollowsAStepExponentially) {
  NodeFixture fx;
  Node* smoother = fx.add(kSmoother);
  // A smoothing of 1000 makes each sample move 0.001 of the way toward the input, so after n
  // samples the output is 1 - 0.999^n; n = 1 gives 0.001.
  NodeFixture::setStored(smoother, kSmootherSmoothing, 1000);
  fx.initialise(smoother);
  NodeFixture::connect(smoother, 0, fx.constantSource(1.0f));
  for (int b = 0; b < 20; ++b) {
    const float* out = fx.run(smoother);
    for (int i = 0; i < kBlockFrames; i += 7) {
      const int n = b * kBlockFrames + i + 1;  // samples taken so far
      EXPECT_NEAR(out[i], 1.0 - std::pow(1.0 - 0.001, n), 2e-6) << "after " << n;
    }
  }
  // Another voice starts from 0.
  EXPECT_NEAR(fx.run(smoother, 1)[0], 0.001, 1e-9);
}

TEST(Smoother, ZeroSmoothingPassesTheInputThrough) {
  NodeFixture fx;
  Node* smoother = fx.add(kSmoother);
  // Left at its default, smoothing makes the output equal the input bit for bit.
  fx.initialise(smoother);
  const std::vector<float> in = noise(4);
  NodeFixture::connect(smoother, 0, fx.source(in));
  const float* out = fx.run(smoother);
  EXPECT_EQ(std::vector<float>(out, out + kBlockFrames), in);
}

}  // namespace
}  // namespace synth
