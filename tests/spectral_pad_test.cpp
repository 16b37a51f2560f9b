/*
 * Checks the spectral pad node end to end through NodeFixture. addPad stores the parameters as the
 * loader would, initialise builds the spectrum, random phases and real wavetable, and run reads
 * the table for one voice. The tests cover peak normalisation, where a single harmonic's energy
 * lands, silence from zero levels, a bitwise match with a reference spectrum swept over every bin,
 * reproducibility from the seed, seeded start phases, the read rate and wrapping at the table end.
 * Reading tests overwrite the table after initialisation with a ramp or a short period, so the
 * output reveals read positions.
 */
#include "engine/nodes/spectral_pad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <complex>
#include <cstring>
#include <unsupported/Eigen/FFT>
#include <vector>

#include "engine/core/float_constants.h"
#include "engine/core/random.h"
#include "engine/nodes/node_math.h"
#include "support/node_fixture.h"

namespace synth {
namespace {

using testing::NodeFixture;

// Stored parameter values (as in the stream, before scaling).
struct PadParams {
  int harmonics = 1;
  int cents = 1;
  int bandwidthScale = 0;  // -127..127
  int falloff = 0;
  std::vector<int> levels = {32767};  // harmonic 1, 2, ...; missing ones 0
  int seed = 1;
};

// Each field goes through setStored, which converts it to raw = stored - min under toward-zero
// rounding. Levels go to consecutive parameters from kPadFirstLevel, so a shorter vector leaves
// the later levels as add() set them.
Node* addPad(NodeFixture& fx, const PadParams& p) {
  Node* pad = fx.add(kSpectralPad);
  NodeFixture::setStored(pad, kPadHarmonicCount, p.harmonics);
  NodeFixture::setStored(pad, kPadBandwidthCents, p.cents);
  NodeFixture::setStored(pad, kPadBandwidthScale, p.bandwidthScale);
  NodeFixture::setStored(pad, kPadFalloff, p.falloff);
  for (size_t k = 0; k < p.levels.size(); ++k) {
    NodeFixture::setStored(pad, kPadFirstLevel + static_cast<int>(k), p.levels[k]);
  }
  NodeFixture::setStored(pad, kPadSeed, p.seed);
  return pad;
}

// Views the node's state as SpectralPadState; the tests read and overwrite its table, spectrum and
// phase arrays directly.
SpectralPadState& padState(Node* pad) { return nodeState<SpectralPadState>(*pad); }

// Only the real part is returned; the first test checks separately that every imaginary part is
// exactly zero.
double tableAt(Node* pad, int i) { return padState(pad).table[i].real(); }

// Levels fall by 611 per harmonic from full scale, so even 50 harmonics stay positive: harmonic 50
// gets 32767 - 611 * 49 = 2828.
std::vector<int> rampLevels(int count) {
  std::vector<int> levels;
  for (int k = 0; k < count; ++k) levels.push_back(32767 - 611 * k);
  return levels;
}

TEST(SpectralPad, TablePeakIsNormalisedTo1Over1_4142) {
  const PadParams cases[] = {
      {},  // one harmonic at full level: a single noisy partial
      {50, 127, 127, 0, rampLevels(50), 9},
      {12, 30, -64, 2, rampLevels(12), 64},
  };
  // Each case uses a fresh fixture, so no allocator or node state carries over between parameter
  // sets.
  for (const PadParams& p : cases) {
    SCOPED_TRACE(::testing::Message() << "harmonics " << p.harmonics << " seed " << p.seed);
    NodeFixture fx;
    Node* pad = addPad(fx, p);
    fx.initialise(pad);
    double peak = 0.0;
    bool imaginaryZero = true;
    for (int i = 0; i < kPadTableSize; ++i) {
      peak = std::max(peak, std::fabs(tableAt(pad, i)));
      imaginaryZero = imaginaryZero && padState(pad).table[i].imag() == 0.0;
    }
    // A tolerance of 1e-15 allows only double rounding, so the largest magnitude must be 1 /
    // 1.4142 whatever the harmonic count, widths or levels.
    EXPECT_NEAR(peak, 1.0 / 1.4142, 1e-15);
    EXPECT_TRUE(imaginaryZero);
  }
}

TEST(SpectralPad, SingleHarmonicSitsAtTheBaseFrequencyBins) {
  // 1 cent around 130.81 Hz: bins 777.6 +- 0.9 (bin width 44100 / 2^18 Hz).
  NodeFixture fx;
  Node* pad = addPad(fx, {});
  fx.initialise(pad);
  std::vector<std::complex<double>> in(kPadTableSize), out(kPadTableSize);
  for (int i = 0; i < kPadTableSize; ++i) in[i] = tableAt(pad, i);
  Eigen::FFT<double> fft;
  // A forward FFT of the real table recovers its spectrum; only the first half is summed because a
  // real signal's negative-frequency half mirrors it.
  fft.fwd(out.data(), in.data(), kPadTableSize);
  double inside = 0.0;
  double total = 0.0;
  for (int i = 0; i < kPadHalfSize; ++i) {
    const double e = std::norm(out[i]);
    total += e;
    if (i == 777 || i == 778) inside += e;
  }
  EXPECT_GT(inside, 0.0);
  // Almost all the energy must sit in bins 777 and 778, either side of 777.6, while the first
  // check keeps a silent table from passing.
  EXPECT_GT(inside / total, 1.0 - 1e-12);
}

TEST(SpectralPad, AllLevelsZeroGiveASilentTable) {
  NodeFixture fx;
  Node* pad = addPad(fx, {3, 50, 0, 0, {0, 0, 0}, 5});
  fx.initialise(pad);
  // Every 997th entry keeps the assertion count low over 2^18 entries; the run then shows that a
  // zero table also gives a zero block.
  for (int i = 0; i < kPadTableSize; i += 997) ASSERT_EQ(tableAt(pad, i), 0.0) << i;
  const float* out = fx.run(pad);
  for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], 0.0f);
}

// The profile accumulated over every bin of the positive half, as written in
// the method's description, followed by the random phases: the initialised
// spectrum must match it bit for bit, whatever range the node visits.
std::vector<std::complex<double>> referenceSpectrum(Node* pad) {
  // Toward-zero rounding matches the mode initialise runs under, which the bitwise comparison
  // needs.
  ScopedRounding tz(FE_TOWARDZERO);
  std::vector<double> re(kPadHalfSize, 0.0);
  const int count = static_cast<int>(pad->param(kPadHarmonicCount));
  const double bwBase =
      (std::pow(2.0, pad->param(kPadBandwidthCents) * 0.0008333333535119891) - 1.0) *
      130.80999755859375;
  for (int k = 1; k <= count; ++k) {
    float amp = f32(pad->param(kPadFirstLevel + k - 1) /
                    std::pow(static_cast<double>(k), pad->param(kPadFalloff)));
    // Even harmonics are doubled after the falloff division.
    if (k % 2 == 0) amp *= 2.0f;
    const float bw = f32(std::pow(static_cast<double>(k), pad->param(kPadBandwidthScale)) * bwBase *
                         1.1337868272676133e-05);
    const float centre = f32(k * 130.80999755859375 * static_cast<double>(kSampleSeconds));
    for (int i = 0; i < kPadHalfSize; ++i) {
      // i * 2^-18 is bin i's frequency in cycles per sample, the same unit as centre, so x is the
      // distance from the harmonic's centre.
      const float x = f32(i * 0x1p-18 - centre);
      const double q = (x / static_cast<double>(bw)) * (x / static_cast<double>(bw));
      // Beyond the cutoff on q the profile is exactly zero. The reference applies this to every
      // bin, whereas the node may visit only a range around each band.
      const double profile = q <= 14.71280603 ? std::exp(-q) / bw : 0.0;
      re[i] += profile * amp;
    }
  }
  MultiplicativeRandom rng;
  // Phases are drawn in bin order from the seed after all amplitudes are summed; the upper half of
  // the spectrum stays zero.
  rng.setSeed(static_cast<uint32_t>(pad->param(kPadSeed)));
  std::vector<std::complex<double>> spectrum(kPadTableSize);
  for (int i = 0; i < kPadHalfSize; ++i) {
    const double phi = rng.nextSigned() * static_cast<double>(kPiF);
    spectrum[i] = {re[i] * std::cos(phi), re[i] * std::sin(phi)};
  }
  return spectrum;
}

TEST(SpectralPad, BandsVisitedByRangeMatchTheFullSweep) {
  const PadParams cases[] = {
      {50, 127, 127, 0, rampLevels(50), 3},  // widest bands, reaching the top bins
      {50, 1, -127, 1, rampLevels(50), 4},   // bands narrower than a bin
      {7, 40, 64, 3, rampLevels(7), 11},
      {2, 1, 0, 0, {32767, 16000}, 64},
  };
  for (const PadParams& p : cases) {
    SCOPED_TRACE(::testing::Message() << "harmonics " << p.harmonics << " cents " << p.cents
                                      << " scale " << p.bandwidthScale);
    NodeFixture fx;
    Node* pad = addPad(fx, p);
    fx.initialise(pad);
    const std::vector<std::complex<double>> expected = referenceSpectrum(pad);
    // memcmp demands bitwise equality, so any difference in rounding, summation order or the bins
    // visited fails the case.
    EXPECT_EQ(std::memcmp(expected.data(), padState(pad).spectrum,
                          sizeof(std::complex<double>) * kPadTableSize),
              0);
  }
}

TEST(SpectralPad, EqualParametersAndSeedBuildEqualTablesAndPhases) {
  NodeFixture fx;
  const PadParams p{20, 64, 30, 1, rampLevels(20), 17};
  PadParams other = p;
  other.seed = 18;
  Node* a = addPad(fx, p);
  Node* b = addPad(fx, p);
  Node* c = addPad(fx, other);
  // Nodes a and b share parameters and seed; c differs only in its seed, which must change both
  // the table and voice 0's start phase.
  fx.initialiseAll();
  const size_t bytes = sizeof(std::complex<double>) * kPadTableSize;
  EXPECT_EQ(std::memcmp(padState(a).table, padState(b).table, bytes), 0);
  EXPECT_EQ(std::memcmp(padState(a).phase, padState(b).phase, sizeof padState(a).phase), 0);
  EXPECT_NE(std::memcmp(padState(a).table, padState(c).table, bytes), 0);
  EXPECT_NE(padState(a).phase[0], padState(c).phase[0]);

  // A repeated initialisation rebuilds the same table in the same buffers.
  std::vector<std::complex<double>> before(padState(a).table, padState(a).table + kPadTableSize);
  const std::complex<double>* table = padState(a).table;
  const size_t allocated = fx.allocator.bytesAllocated();
  fx.run(a);  // moves voice 0
  // A non-first initialisation must reuse the table buffer without allocating, rebuild identical
  // contents, and reset voice 0's phase to the seeded value that b still holds.
  fx.initialise(a, false);
  EXPECT_EQ(padState(a).table, table);
  EXPECT_EQ(fx.allocator.bytesAllocated(), allocated);
  EXPECT_EQ(std::memcmp(before.data(), padState(a).table, bytes), 0);
  EXPECT_EQ(padState(a).phase[0], padState(b).phase[0]);
}

TEST(SpectralPad, StartPhasesComeFromTheSeed) {
  struct Case {
    int seed;
    double phase[3];  // voices 0..2, table samples
  };
  const Case cases[] = {
      // seeds 16807, 282475249, 1622647863: top 23 bits 32, 551709, 3169234
      {1, {1.0, 17240.90625, 99038.5625}},
      // the generator's unsigned draws from seed 10, times 2^18
      {10,
       {3.910064697265625e-05 * 262144, 0.6576888561248779 * 262144, 0.7780214548110962 * 262144}},
  };
  for (const Case& c : cases) {
    NodeFixture fx;
    Node* pad = addPad(fx, {1, 1, 0, 0, {32767}, c.seed});
    fx.initialise(pad);
    // Each voice's expected phase is a generator draw scaled by 2^18, the table length, so voices
    // start at seeded table positions.
    for (int v = 0; v < 3; ++v) EXPECT_EQ(padState(pad).phase[v], c.phase[v]) << c.seed;
  }
}

// A ramp table (sample j holds j) makes the Catmull-Rom read return the
// position itself, so the output shows where each voice reads.
void fillRamp(Node* pad) {
  for (int j = 0; j < kPadTableSize; ++j) padState(pad).table[j] = {static_cast<double>(j), 0.0};
}

TEST(SpectralPad, ReadsFreqOver130_81TableSamplesPerSample) {
  struct Case {
    const char* name;
    bool connected;
    float freq;  // Hz on input 0 (unconnected: 1 Hz)
    double samplesPerSample;
  };
  const Case cases[] = {
      {"unconnected", false, 1.0f, 1.0 / 130.81},
      {"middle C", true, 261.62f, 261.62 / 130.81},
      {"zero", true, 0.0f, 0.0},
      {"negative holds", true, -440.0f, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture fx;
    Node* pad = addPad(fx, {});
    if (c.connected) fx.connect(pad, 0, fx.constantSource(c.freq));
    fx.initialise(pad);
    fillRamp(pad);
    // Voice 2 starts at a fractional position, so interpolation between ramp samples is exercised.
    padState(pad).phase[2] = 10.25;
    const float* out = fx.run(pad, 2);
    double phase = 10.25;
    for (int i = 0; i < kBlockFrames; ++i) {
      // The expected position advances before each read, by the frequency clamped at zero times
      // 1/130.81 rounded to float, so negative frequencies hold the phase.
      phase += std::max(0.0f, c.freq) * 0.007644675672054291;
      ASSERT_EQ(out[i], f32(phase)) << i;
    }
    EXPECT_EQ(padState(pad).phase[2], phase);
    // The near check ties the float step back to freq / 130.81 over one block.
    EXPECT_NEAR(padState(pad).phase[2] - 10.25, kBlockFrames * c.samplesPerSample, 1e-4);
    if (c.samplesPerSample == 0.0) {
      EXPECT_EQ(out[kBlockFrames - 1], 10.25f);
    }
  }
}

TEST(SpectralPad, PhasePastTheTableEndWrapsAndIsReducedNextBlock) {
  // A table with period 8 is seamless across its end, so a voice reading
  // across the end must sound exactly like one reading 262136 samples
  // earlier. 64 Hz steps by 64 * f(1/130.81), exact in double from both
  // starts.
  NodeFixture fx;
  Node* pad = addPad(fx, {});
  fx.connect(pad, 0, fx.constantSource(64.0f));
  fx.initialise(pad);
  for (int j = 0; j < kPadTableSize; ++j) {
    padState(pad).table[j] = {static_cast<double>(j % 8) * 0.125 - 0.4, 0.0};
  }
  const double step = 64.0 * 0.007644675672054291;
  // Voice 0 starts half a sample before the end and voice 1 exactly 262136 earlier, so both read
  // the same table values.
  padState(pad).phase[0] = 262143.5;
  padState(pad).phase[1] = 7.5;
  for (int block = 0; block < 2; ++block) {
    const float* out = fx.run(pad, 0);
    const std::vector<float> nearEnd(out, out + kBlockFrames);
    const float* early = fx.run(pad, 1);
    // Voice 0's block is copied before voice 1 runs, so the second run cannot overwrite what is
    // compared.
    for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(nearEnd[i], early[i]) << block << ' ' << i;
  }
  // Past 2^18 after the first block, reduced before the second one.
  EXPECT_EQ(padState(pad).phase[0], 262143.5 + 300 * step - 262144.0);
  // Voice 1 never reaches the end, so its phase is the plain sum with no reduction.
  EXPECT_EQ(padState(pad).phase[1], 7.5 + 300 * step);
}

}  // namespace
}  // namespace synth
