/*
 * Tests the equaliser, compressor and shaper nodes. Each maker function adds a node to a
 * NodeFixture, writes its stored parameter steps and wires source nodes to its inputs. The fill
 * helpers then overwrite a source's output buffer in place before each fx.run, so the next
 * evaluation reads the new block. Checks are of three kinds: exact equality for pass-through and
 * bit-exact reference cases, tolerances on steady-state gain after enough blocks for filters and
 * envelopes to settle, and per-case tables run in fresh fixtures.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/random.h"
#include "engine/nodes/params.h"
#include "support/node_fixture.h"

namespace synth {
namespace {

using testing::NodeFixture;

constexpr double kPi = 3.141592653589793;

// Fills a source block with sample n = block * 150 + i of a sine.
void fillSine(Node* src, int block, double hz, double amplitude = 1.0) {
  for (int i = 0; i < kBlockFrames; ++i) {
    // n is a running sample index, so phase carries across blocks without a jump: block 2, i 0
    // gives n 300.
    const double n = block * kBlockFrames + i;
    // With kSampleRate 44100, one period lasts kSampleRate / hz samples, so 1470 Hz repeats every
    // 30 samples.
    src->output[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * n / kSampleRate));
  }
}

// Fills a source block with white noise in [-1, 1).
void fillNoise(Node* src, MultiplicativeRandom& r) {
  for (int i = 0; i < kBlockFrames; ++i) src->output[i] = r.nextSigned();
}

// Accumulates in double over exactly one block. For a unit sine holding whole periods it returns
// 1/sqrt(2), so a ratio of two such values gives the amplitude gain.
double blockRms(const float* x) {
  double sum = 0.0;
  for (int i = 0; i < kBlockFrames; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / kBlockFrames);
}

// ---------------------------------------------------------------------------
// Equaliser

enum BandKind { kOff = -1, kPeaking = 0, kLowShelf = 1, kHighShelf = 2 };

// Holds one band in stored-step units. makeEqualiser writes band b into slot b of each parameter
// group (kind, frequency, gain, Q), so a vector's position selects the band.
struct Band {
  int kind;
  int hz;
  int gainSteps;  // 1.6 dB each
  // Examples: q -16 gives Q 0.25, q 8 gives Q 2, q 24 gives Q 8.
  int qEighths;   // Q = 2^(q/8)
};

Node* makeEqualiser(NodeFixture& fx, const std::vector<Band>& bands) {
  Node* n = fx.add(kEqualiser);
  for (size_t b = 0; b < bands.size(); ++b) {
    const int i = static_cast<int>(b);
    NodeFixture::setStored(n, i, bands[b].kind);
    NodeFixture::setStored(n, kEqBandFrequency + i, bands[b].hz);
    NodeFixture::setStored(n, kEqBandGain + i, bands[b].gainSteps);
    NodeFixture::setStored(n, kEqBandQ + i, bands[b].qEighths);
  }
  // Runs after every stored value is written, so initialisation sees the final band settings.
  fx.initialise(n);
  return n;
}

// Amplitude gain of a cookbook band at its full shelf or peak: A^2 = 10^(dB/20).
double fullGain(int gainSteps) { return std::pow(10.0, gainSteps * 1.6 / 20.0); }

TEST(Equaliser, AllBandsOffPassesInputExactly) {
  NodeFixture fx;
  // Switched-off bands leave the input untouched whatever their other settings.
  Node* eq = makeEqualiser(fx, std::vector<Band>(8, {kOff, 1000, 10, 0}));
  // The constant source serves only as a writable buffer; fillNoise replaces its contents before
  // every run.
  Node* src = fx.constantSource(0.0f);
  NodeFixture::connect(eq, 0, src);
  MultiplicativeRandom r;
  r.setSeed(7);
  for (int block = 0; block < 4; ++block) {
    fillNoise(src, r);
    const float* out = fx.run(eq);
    // Exact equality: an off band must copy samples, not run them through a filter that merely
    // rounds to the same values.
    for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], src->output[i]) << block << " " << i;
  }
}

// Zero gain makes each peaking band flat in theory, whatever its Q (0.25, 1, 8 and 2 here), so any
// difference comes only from coefficient rounding and must stay within 1e-7.
TEST(Equaliser, FlatPeakingBandsAreIdentityUpToCoefficientRounding) {
  NodeFixture fx;
  Node* eq = makeEqualiser(fx, {{kPeaking, 100, 0, -16},
                                {kPeaking, 1000, 0, 0},
                                {kPeaking, 5000, 0, 24},
                                {kPeaking, 15000, 0, 8}});
  Node* src = fx.constantSource(0.0f);
  NodeFixture::connect(eq, 0, src);
  MultiplicativeRandom r;
  r.setSeed(3);
  for (int block = 0; block < 20; ++block) {
    fillNoise(src, r);
    const float* out = fx.run(eq);
    for (int i = 0; i < kBlockFrames; ++i) {
      ASSERT_NEAR(out[i], src->output[i], 1e-7) << block << " " << i;
    }
  }
}

// DC is measured on the unconnected input and Nyquist on an alternating ±1 source. At each extreme
// a shelf gives either its full gain or unity, and a peaking band gives unity.
TEST(Equaliser, BandGainsAtDcAndNyquist) {
  struct Case {
    const char* name;
    std::vector<Band> bands;
    bool nyquist;  // alternating +-1 instead of the unconnected input (constant 1)
    double gain;
  };
  // In the series case the peaking and high-shelf bands give 1 at DC and the off band does
  // nothing, so only the two low shelves count: 10^(7 × 1.6 / 20) ≈ 3.63.
  const Case cases[] = {
      {"low shelf at DC", {{kLowShelf, 500, 5, 0}}, false, fullGain(5)},
      {"low shelf cut at DC", {{kLowShelf, 300, -7, 4}}, false, fullGain(-7)},
      {"high shelf at DC", {{kHighShelf, 2000, 5, 0}}, false, 1.0},
      {"peaking at DC", {{kPeaking, 1000, 9, 0}}, false, 1.0},
      {"low shelf at Nyquist", {{kLowShelf, 500, 5, 0}}, true, 1.0},
      {"high shelf at Nyquist", {{kHighShelf, 2000, 5, 0}}, true, fullGain(5)},
      {"bands in series multiply",
       {{kPeaking, 1000, 9, 0},
        {kOff, 0, 0, 0},
        {kLowShelf, 400, 4, 0},
        {kLowShelf, 800, 3, -8},
        {kHighShelf, 3000, -6, 0}},
       false,
       fullGain(4) * fullGain(3)},
  };
  for (const Case& c : cases) {
    NodeFixture fx;
    Node* eq = makeEqualiser(fx, c.bands);
    if (c.nyquist) {
      std::vector<float> alternating(kBlockFrames);
      for (int i = 0; i < kBlockFrames; ++i) alternating[i] = i % 2 == 0 ? 1.0f : -1.0f;
      NodeFixture::connect(eq, 0, fx.source(alternating));
    }
    const float* out = nullptr;
    // Sixty blocks of 150 frames (9000 samples) let the biquad transients die before the last
    // block is read.
    for (int block = 0; block < 60; ++block) out = fx.run(eq);
    // Single-precision coefficients move a low shelf's DC gain by up to about 1e-4.
    EXPECT_NEAR(std::fabs(out[148]), c.gain, 3e-4 * c.gain) << c.name;
    // fabs covers the alternating sign at Nyquist. Samples 148 and 149 give one sample of each
    // polarity.
    EXPECT_NEAR(std::fabs(out[149]), c.gain, 3e-4 * c.gain) << c.name;
  }
}

TEST(Equaliser, PeakingBandGainAtItsCentre) {
  // 1470 Hz has a period of 30 samples: a block holds 5 whole periods.
  NodeFixture fx;
  Node* eq = makeEqualiser(fx, {{kPeaking, 1470, 5, 8}});
  Node* src = fx.constantSource(0.0f);
  NodeFixture::connect(eq, 0, src);
  const float* out = nullptr;
  for (int block = 0; block < 40; ++block) {
    fillSine(src, block, 1470.0);
    out = fx.run(eq);
  }
  // Forty blocks settle the band. Five steps are 8 dB, so the expected ratio is 10^0.4 ≈ 2.512.
  EXPECT_NEAR(blockRms(out) / blockRms(src->output), fullGain(5), 1e-3);
}

TEST(Equaliser, MatchesAReferenceToTheBit) {
  // Reference values from an independent model of the cookbook bands: design
  // rounding toward zero (the loading thread), coefficients rounded to single
  // precision and flushed, then the per-sample biquads rounding to nearest.
  NodeFixture fx;
  Node* eq = makeEqualiser(
      fx, {{kLowShelf, 300, 6, -4}, {kPeaking, 2500, -9, 12}, {kHighShelf, 6000, 4, 3}});
  Node* src = fx.constantSource(0.0f);
  NodeFixture::connect(eq, 0, src);
  // Indexing by the running sample number keeps the 8-sample cycle going across blocks: 150 is not
  // a multiple of 8, so block 1 starts at pattern[6].
  const float pattern[8] = {1.0f, 0.5f, -0.25f, 0.75f, -1.0f, 0.125f, 0.0f, -0.5f};
  std::vector<float> out;
  for (int block = 0; block < 2; ++block) {
    for (int i = 0; i < kBlockFrames; ++i) src->output[i] = pattern[(block * kBlockFrames + i) % 8];
    const float* o = fx.run(eq);
    out.insert(out.end(), o, o + kBlockFrames);
  }
  const struct {
    int n;
    float value;
  } expected[] = {
      {0, 1.5939944982528687f},    {1, -0.04640559107065201f}, {2, -1.212436318397522f},
      {3, 1.3103821277618408f},    {4, -1.7782312631607056f},  {5, 1.1083279848098755f},
      {290, -1.1048052310943604f}, {291, 1.3829035758972168f}, {292, -1.696455955505371f},
      {293, 1.199456810951233f},   {294, 0.5830000638961792f}, {295, -0.641798734664917f},
  };
  // Exact float comparison over the start of block 0 and the end of block 1.
  for (const auto& e : expected) EXPECT_EQ(out[e.n], e.value) << e.n;
}

TEST(Equaliser, UndesignedKindsSilenceTheNode) {
  // Kinds 3 to 6 fall outside the enum. Even with a valid peaking band first, the whole output
  // must be zero.
  for (int kind = 3; kind <= 6; ++kind) {
    NodeFixture fx;
    Node* eq = makeEqualiser(fx, {{kPeaking, 1000, 3, 0}, {kind, 1000, 3, 0}});
    const float* out = fx.run(eq);
    for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], 0.0f) << kind << " " << i;
  }
}

TEST(Equaliser, VoicesKeepSeparateHistories) {
  // Two voices share one node. Voice 1's first block must equal voice 0's first block, even after
  // voice 0 has run five more blocks, so filter history must be kept per voice.
  NodeFixture fx(2);
  Node* eq = makeEqualiser(fx, {{kLowShelf, 200, 8, 0}, {kHighShelf, 4000, -4, 0}});
  const float* out = fx.run(eq, 0);
  const std::vector<float> fresh(out, out + kBlockFrames);
  for (int block = 0; block < 5; ++block) fx.run(eq, 0);
  out = fx.run(eq, 1);
  for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], fresh[i]) << i;
}

// ---------------------------------------------------------------------------
// Compressor

Node* makeCompressor(NodeFixture& fx, int thresholdDb, int slopeSixteenths, int attackStored,
                     int releaseMs) {
  Node* n = fx.add(kCompressor);
  NodeFixture::setStored(n, kCompThreshold, thresholdDb);
  NodeFixture::setStored(n, kCompSlope, slopeSixteenths);
  NodeFixture::setStored(n, kCompAttackMs, attackStored);  // x 0.078125 ms
  NodeFixture::setStored(n, kCompReleaseMs, releaseMs);
  fx.initialise(n);
  return n;
}

TEST(Compressor, UnconnectedDetectorPassesInputExactly) {
  for (int threshold : {-60, -12, 0}) {
    NodeFixture fx;
    // Input 1, the detector, is left unconnected. For every threshold the output must equal the
    // input bit for bit.
    Node* comp = makeCompressor(fx, threshold, 4, 10, 20);
    Node* src = fx.constantSource(0.0f);
    NodeFixture::connect(comp, 0, src);
    MultiplicativeRandom r;
    r.setSeed(11);
    for (int block = 0; block < 3; ++block) {
      fillNoise(src, r);
      const float* out = fx.run(comp);
      for (int i = 0; i < kBlockFrames; ++i)
        ASSERT_EQ(out[i], src->output[i]) << threshold << " " << i;
    }
  }
}

TEST(Compressor, SteadyGainAtFullDetectorLevel) {
  struct Case {
    int thresholdDb;
    int slopeSixteenths;
    float detector;  // at or above the threshold
  };
  // The -3.0 detector checks that a negative detector level counts by its size. Slope 16
  // sixteenths is 1, which gives unity gain.
  const Case cases[] = {
      {-20, 0, 0.1f}, {-20, 0, 0.8f}, {-6, 0, -3.0f},  {-60, 0, 0.5f},
      {0, 0, 1.0f},   {-20, 8, 0.5f}, {-12, 16, 1.0f},
  };
  for (const Case& c : cases) {
    NodeFixture fx;
    // An attack of 1 stored step (0.078125 ms) and a 5 ms release settle well within ten blocks.
    Node* comp = makeCompressor(fx, c.thresholdDb, c.slopeSixteenths, 1, 5);
    NodeFixture::connect(comp, 0, fx.constantSource(0.7f));
    NodeFixture::connect(comp, 1, fx.constantSource(c.detector));
    const float* out = nullptr;
    for (int block = 0; block < 10; ++block) out = fx.run(comp);
    const double slope = c.slopeSixteenths / 16.0;
    // Worked cases: threshold -20 with slope 0 gives 0.7 × 0.1 = 0.07; with slope 0.5 it gives 0.7
    // × 10^-0.5 ≈ 0.221; threshold -12 with slope 1 gives 0.7.
    const double expected = 0.7 * std::pow(10.0, c.thresholdDb * (1.0 - slope) / 20.0);
    EXPECT_NEAR(out[149], expected, 1e-6 * expected)
        << "threshold " << c.thresholdDb << " slope " << slope << " detector " << c.detector;
  }
}

TEST(Compressor, AtOrBelowTheThresholdTheEnvelopeIsTheGain) {
  // Threshold -20 dB (0.1): a detector of 0.005 settles the envelope at
  // 0.05, below the threshold, so g = 0.05 and out = x (1 - 0.95 * 0.05).
  NodeFixture fx;
  Node* comp = makeCompressor(fx, -20, 0, 1, 5);
  NodeFixture::connect(comp, 0, fx.constantSource(0.7f));
  // The detector is negative and still settles the envelope as the header describes.
  NodeFixture::connect(comp, 1, fx.constantSource(-0.005f));
  const float* out = nullptr;
  for (int block = 0; block < 10; ++block) out = fx.run(comp);
  EXPECT_NEAR(out[149], 0.7 * (1.0 - 0.95 * 0.05), 1e-6);
}

TEST(Compressor, AttackAndReleaseCoverNinetyNinePercentInTheirTimes) {
  // Threshold -60 dB and slope 0: above the threshold the output is
  // x (1 - 0.999 env), so the envelope can be read back from a unit input.
  NodeFixture fx;
  Node* comp = makeCompressor(fx, -60, 0, 128, 50);  // attack 10 ms, release 50 ms
  Node* detector = fx.constantSource(1.0f);
  NodeFixture::connect(comp, 1, detector);
  std::vector<float> out;
  for (int block = 0; block < 3; ++block) {
    const float* o = fx.run(comp);
    out.insert(out.end(), o, o + kBlockFrames);
  }
  // Input 0 is unconnected, so the output equals 1 - 0.999 env, and this lambda inverts that.
  const auto envelope = [&](int i) { return (1.0 - out[i]) / 0.999; };
  EXPECT_NEAR(envelope(440), 0.99, 1e-3);  // 441 samples = 10 ms
  // Sample 300 must still be short of 98%, which shows the attack is gradual and not a jump.
  EXPECT_LT(envelope(300), 0.98);

  // Clears the whole stereo block of the detector so that every following run releases.
  std::fill(detector->output, detector->output + kStereoBlock, 0.0f);
  out.clear();
  for (int block = 0; block < 15; ++block) {
    const float* o = fx.run(comp);
    out.insert(out.end(), o, o + kBlockFrames);
  }
  // From the level left after the attack, 2205 samples (50 ms) leave 1%.
  const double start = envelope(0) / std::pow(0.01, 1.0 / 2205.0);
  EXPECT_NEAR(envelope(2204) / start, 0.01, 1e-4);
}

TEST(Compressor, MatchesAReferenceToTheBit) {
  // Reference values from an independent model of the envelope follower and
  // gain law (threshold -18 dB, slope 0.375, attack 1.5625 ms, release 30 ms);
  // the first two samples fall below the threshold.
  NodeFixture fx;
  Node* comp = makeCompressor(fx, -18, 6, 20, 30);
  Node* signal = fx.constantSource(0.0f);
  Node* detector = fx.constantSource(0.0f);
  NodeFixture::connect(comp, 0, signal);
  NodeFixture::connect(comp, 1, detector);
  std::vector<float> out;
  for (int block = 0; block < 2; ++block) {
    for (int i = 0; i < kBlockFrames; ++i) {
      const int n = block * kBlockFrames + i;
      // Deterministic patterns that cycle every 89 and 101 samples. At n = 0 the signal is -1.1
      // and the detector -1.0.
      signal->output[i] = static_cast<float>(((n * 53) % 89 - 44) / 40.0);
      detector->output[i] = static_cast<float>(((n * 37) % 101 - 50) / 50.0);
    }
    const float* o = fx.run(comp);
    out.insert(out.end(), o, o + kBlockFrames);
  }
  const struct {
    int n;
    float value;
  } expected[] = {
      {0, -1.0334844589233398f},     {1, 0.2003709375858307f},    {2, -0.570083498954773f},
      {3, 0.5217651128768921f},      {149, 0.1452428698539734f},  {150, -0.10367672890424728f},
      {298, -0.020683880895376205f}, {299, -0.2696545124053955f},
  };
  for (const auto& e : expected) EXPECT_EQ(out[e.n], e.value) << e.n;
}

// ---------------------------------------------------------------------------
// Shaper

struct ShaperSetting {
  // Each field is a stored step; the trailing comments give its scale.
  int mode;
  int amountTenths;  // x 0.1
  int driveEighths;  // x 0.125
  int gain32nds;     // x 0.03125
  int clip;
};

// makeShaper makes no initialise call, unlike makeEqualiser and makeCompressor; the tests run the
// node directly.
Node* makeShaper(NodeFixture& fx, const ShaperSetting& s, const std::vector<float>& input) {
  Node* n = fx.add(kShaper);
  NodeFixture::setStored(n, kShapeMode, s.mode);
  NodeFixture::setStored(n, kShapeAmount, s.amountTenths);
  NodeFixture::setStored(n, kShapeDrive, s.driveEighths);
  NodeFixture::setStored(n, kShapeOutputGain, s.gain32nds);
  NodeFixture::setStored(n, kShapeClip, s.clip);
  NodeFixture::connect(n, 0, fx.source(input));
  return n;
}

TEST(Shaper, CurvesOnFixedInputs) {
  struct Case {
    const char* name;
    ShaperSetting setting;
    std::vector<float> in;
    std::vector<float> expected;
  };
  // Drive and gain in worked form: 16 eighths × 16 32nds = 2 × 0.5 = 1. In the second case 0.5 × 3
  // × 0.25 = 0.375. With clip, 0.9 becomes 0.5. Mode 1 at 0.5 gives 0.5 - 0.125. Mode 3 at 1 gives
  // 1 - e^-1.
  const Case cases[] = {
      {"mode 0: drive 2, gain 0.5 is exact unity",
       {0, 0, 16, 16, 0},
       {0.1f, -0.3f, 5.0f, -17.25f},
       {0.1f, -0.3f, 5.0f, -17.25f}},
      {"mode 0: drive 3, gain 0.25", {0, 0, 24, 8, 0}, {0.5f, -2.0f}, {0.375f, -1.5f}},
      {"mode 0 with clip", {0, 0, 16, 16, 1}, {0.9f, -3.0f, 0.25f}, {0.5f, -0.5f, 0.25f}},
      {"mode 1: y - y^3",
       {1, 10, 8, 32, 0},
       {0.5f, -0.5f, 1.0f, 0.0f},
       {0.375f, -0.375f, 0.0f, 0.0f}},
      {"mode 2: rounded once, after the output gain",
       {2, 10, 8, 96, 0},
       {0.5f, 0.3f},
       {0.8855016827583313f, 0.5566415190696716f}},
      {"mode 3: 1 - e^-y",
       {3, 0, 8, 32, 0},
       {1.0f, -1.0f, 0.0f},
       {0.6321205496788025f, -0.6321205496788025f, 0.0f}},
      {"damaged mode: no curve", {9, 10, 8, 32, 0}, {0.5f, -2.0f}, {0.5f, -2.0f}},
  };
  for (const Case& c : cases) {
    NodeFixture fx;
    // Only the first expected.size() samples are compared; the rest of the block is ignored.
    const float* out = fx.run(makeShaper(fx, c.setting, c.in));
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(out[i], c.expected[i]) << c.name << " " << i;
  }
}

TEST(Shaper, ArctangentWithLargeDriveApproachesOutputGain) {
  NodeFixture fx;
  const std::vector<float> in = {1.0f, -1.0f, 0.2f, -0.1f};
  // Drive 255 eighths is 31.875 and the amount is 25.5. Even an input of 0.1 is driven far into
  // saturation.
  const float* out = fx.run(makeShaper(fx, {2, 255, 255, 64, 0}, in));  // output gain 2
  for (size_t i = 0; i < in.size(); ++i) {
    const float sign = in[i] > 0 ? 1.0f : -1.0f;
    EXPECT_NEAR(out[i], 2.0f * sign, 0.02) << i;
    // The curve nears the output gain but must stay strictly below it.
    EXPECT_LT(std::fabs(out[i]), 2.0f) << i;
  }
}

TEST(Shaper, ExponentialCurveIsOddAndBounded) {
  NodeFixture fx;
  std::vector<float> in(kBlockFrames);
  // Inputs run symmetrically about index 75, so indices 75 ± d for d up to 74 form pairs of
  // opposite inputs.
  for (int i = 0; i < kBlockFrames; ++i) in[i] = (i - 75) * 0.25f;  // -18.75..18.5, 0 at 75
  const float* out = fx.run(makeShaper(fx, {3, 0, 8, 32, 0}, in));
  EXPECT_EQ(out[75], 0.0f);
  for (int d = 1; d <= 74; ++d) {
    // Oddness is checked by exact equality, so the curve must treat negative inputs as a mirror of
    // positive ones, down to rounding.
    ASSERT_EQ(out[75 - d], -out[75 + d]) << d;
    ASSERT_LE(std::fabs(out[75 + d]), 1.0f) << d;
    ASSERT_GE(out[75 + d], out[75 + d - 1]) << d;  // rising, up to rounding at 1
  }
}

}  // namespace
}  // namespace synth
