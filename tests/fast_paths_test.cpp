// The kernels' shortcuts against the plain computations they replace: the
// same bits for every input tried, in both rounding modes the engine uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "engine/core/float_constants.h"
#include "engine/nodes/envelope.h"
#include "engine/nodes/node_math.h"
#include "engine/nodes/params.h"
#include "engine/nodes/sources.h"
#include "engine/platform/fp.h"
#include "support/node_fixture.h"

namespace synth {
namespace {

using testing::NodeFixture;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The bits are compared rather than the values, so -0.0 and +0.0 count as different and a NaN must
// match a NaN bit for bit. A plain ASSERT_EQ on doubles would accept -0 == +0 and reject every
// NaN.
uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
// This is the float overload, used for node outputs, which are float blocks.
uint32_t bitsOf(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Doubles of every magnitude and both signs, the multiples of m and their
// neighbours, zeros, infinities, NaN and subnormals.
std::vector<double> testValues(double m) {
  // The fixed special values come first, then the random magnitudes, then the multiples of m.
  std::vector<double> v = {0.0,
                           -0.0,
                           kInf,
                           -kInf,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::denorm_min(),
                           -4.9e-320,
                           1e300,
                           -1e300,
                           4503599627370496.0,
                           4503599627370495.5,
                           9007199254740993.0};
  // The unsigned 64-bit state wraps on overflow, so every call produces the same sequence and a
  // failing value can be reproduced.
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  for (int e = -70; e <= 80; ++e) {
    for (int k = 0; k < 40; ++k) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      // seed >> 11 keeps the top 53 bits, and scaling by 0x1p-53 gives a fraction below 1. Adding
      // 1 fills the mantissa without rounding.
      const double unit = 1.0 + static_cast<double>(seed >> 11) * 0x1p-53;  // [1, 2)
      // This covers exponents -70 through 80 (151 of them), with 40 mantissas each and both signs:
      // 12080 values.
      v.push_back(std::ldexp(unit, e));
      v.push_back(-std::ldexp(unit, e));
    }
  }
  // This adds each multiple of m from -40m to 40m and the doubles on either side of it, 81 * 3 =
  // 243 values. These are where a remainder jumps between near 0 and near m.
  for (int k = -40; k <= 40; ++k) {
    // k * m is rounded, so for m = kTwoPi x is the double nearest the multiple, not an exact one.
    const double x = k * m;
    v.push_back(x);
    v.push_back(std::nextafter(x, kInf));
    v.push_back(std::nextafter(x, -kInf));
  }
  return v;
}

// r = fmod(x, 1); r for x >= 0, 1 - |r| for x < 0.
double plainWrapUnit(double x) {
  // fmod keeps the sign of x. For x = 2.5, r = 0.5 and the result is 0.5. For x = -0.25, r = -0.25
  // and the result is 0.75. For x = -1.0, r = -0.0 and the result is 1.0, not 0.
  const double r = std::fmod(x, 1.0);
  // A NaN fails x >= 0.0 and takes the second branch, where 1 - |NaN| stays NaN.
  return x >= 0.0 ? r : 1.0 - std::fabs(r);
}

TEST(FastPaths, RemaindersMatchTheLibrary) {
  // Each fast path is checked under round-toward-zero as well as round-to-nearest, so any shortcut
  // whose result depends on the rounding mode shows up.
  for (const int mode : {FE_TONEAREST, FE_TOWARDZERO}) {
    ScopedRounding rounding(mode);
    // fmodSmallQuotient is tried with three moduli. fmodPowerOfTwo below gets only 1 and 32768,
    // both powers of two, and kTwoPi is left out.
    for (const double m : {1.0, kTwoPi, 32768.0}) {
      // testValues is rebuilt for each modulus, so the multiples and their neighbours follow m.
      for (const double x : testValues(m)) {
        ASSERT_EQ(bitsOf(fmodSmallQuotient(x, m)), bitsOf(std::fmod(x, m))) << x << " mod " << m;
      }
    }
    for (const double m : {1.0, 32768.0}) {
      for (const double x : testValues(m)) {
        ASSERT_EQ(bitsOf(fmodPowerOfTwo(x, m)), bitsOf(std::fmod(x, m))) << x << " mod " << m;
      }
    }
    // wrapUnit must agree with plainWrapUnit on every value, including the infinities, NaN and the
    // negative integers that wrap to 1.0.
    for (const double x : testValues(1.0)) {
      ASSERT_EQ(bitsOf(wrapUnit(x)), bitsOf(plainWrapUnit(x))) << x;
    }
  }
}

// A block of values from a seed: each of the given values, then the seed's
// sequence through `span` around `centre`.
std::vector<float> block(uint32_t seed, float centre, float span) {
  // The block has kBlockFrames samples. The same seed always gives the same block, so a test can
  // rebuild its input when forming the expectation.
  std::vector<float> v(kBlockFrames);
  for (float& x : v) {
    // The 32-bit state wraps modulo 2^32.
    seed = seed * 1664525u + 1013904223u;
    // seed >> 8 keeps 24 bits, and dividing by 16777216 gives a value in [0, 1). Subtracting 0.5
    // centres it, so samples lie within about span/2 of centre. For centre 440 and span 800 that
    // is roughly 40 to 840.
    x = centre + span * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
  }
  return v;
}

// ---------------------------------------------------------------------------
// PitchOffset: with a block-constant input 1 the power of two is computed once.

TEST(FastPaths, PitchOffsetWithAConstantInputMatchesThePlainPower) {
  // For each stored mode index, k scales and o offsets the amount parameter when the expected
  // shift is formed.
  struct Mode {
    float k;
    double o;
  };
  const Mode modes[3] = {{kHundredth, 0.0}, {1.0f, 88.0}, {12.0f, 90.0}};
  // The constants for input 1 include both zeros, a tiny value and large magnitudes of either
  // sign.
  const float inputs[] = {1.0f, 0.0f, -0.0f, 0.37f, -2.5f, 1e-30f, 300.0f, -300.0f};
  for (int mode = 0; mode < 3; ++mode) {
    for (const int amount : {-100, -37, 0, 12, 100}) {
      // connected runs one past the end of inputs, and that last index is the case with input 1
      // left unconnected. That makes nine cases per mode and amount.
      for (int connected = 0; connected <= static_cast<int>(std::size(inputs)); ++connected) {
        NodeFixture fx;
        Node* node = fx.add(kPitchOffset);
        NodeFixture::setStored(node, kPitchOffsetMode, mode);
        NodeFixture::setStored(node, kPitchOffsetAmount, amount);
        // The base signal depends on the mode, not on the amount or the input.
        const std::vector<float> base = block(7u + static_cast<uint32_t>(mode), 440.0f, 800.0f);
        NodeFixture::connect(node, 0, fx.source(base));
        // The last case leaves input 1 unconnected (a constant 1).
        const float c = connected < static_cast<int>(std::size(inputs)) ? inputs[connected] : 1.0f;
        // Only the listed constants are wired. The extra index leaves input 1 open, and c is then
        // 1.
        if (connected < static_cast<int>(std::size(inputs))) {
          NodeFixture::connect(node, 1, fx.constantSource(c));
        }
        const float* out = fx.run(node);
        // The reference is computed with round-to-nearest after the node has run.
        ScopedRounding nearest(FE_TONEAREST);
        // The shift d is rounded to float before use, so the reference raises 2 to a float shift
        // times c, widened to double.
        const float d =
            static_cast<float>(modes[mode].k * (node->param(kPitchOffsetAmount) + modes[mode].o));
        for (int i = 0; i < kBlockFrames; ++i) {
          // The power is evaluated for every sample. The kernel's block-constant path must give
          // the same float for each i, even though each base[i] differs.
          const float plain = static_cast<float>(
              base[i] * std::pow(2.0, static_cast<double>(c) * d * kSemitoneOctaves));
          ASSERT_EQ(bitsOf(out[i]), bitsOf(plain))
              << "mode " << mode << " amount " << amount << " input " << c << " sample " << i;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Mixer: inputs summed in order, rounded after each; unconnected inputs add
// nothing; an input wired to the mixer itself reads the sum so far.

std::vector<float> plainMixer(const std::vector<const float*>& in, const double gain[4],
                              const float* self) {
  // The sum starts at +0 and the loop over k is outermost. Every sample receives input k before
  // any receives input k + 1, which is the order a self-connected input observes.
  std::vector<float> out(kBlockFrames, 0.0f);
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < kBlockFrames; ++i) {
      // An input wired to the mixer is recognised by its pointer, and the running sum out[i] is
      // read instead of the node's buffer. For "self last" this gives sum + sum * gain[3].
      const float x = in[k] == self ? out[i] : in[k][i];
      // The float sample is widened by the double gain, the sum is formed in double, and it is
      // rounded to float after each input.
      out[i] = static_cast<float>(out[i] + x * gain[k]);
    }
  }
  return out;
}

TEST(FastPaths, MixerMatchesThePlainSum) {
  struct Case {
    const char* name;
    int connected[4];  // 0 unconnected, 1 a source, 2 the mixer itself
    int gains[4];      // stored integers, 0..255
  };
  // Unconnected inputs, inputs wired to the mixer first or last, and full gain 255 are each
  // exercised.
  const Case cases[] = {
      {"all four", {1, 1, 1, 1}, {64, 24, 255, 1}},  {"gaps", {0, 1, 0, 1}, {64, 24, 200, 3}},
      {"none", {0, 0, 0, 0}, {64, 64, 64, 64}},      {"self first", {2, 1, 1, 0}, {100, 64, 32, 0}},
      {"self last", {1, 1, 0, 2}, {64, 64, 0, 255}},
  };
  for (const Case& c : cases) {
    NodeFixture fx;
    Node* node = fx.add(kMixer);
    std::vector<Node*> sources;
    for (int k = 0; k < 4; ++k) {
      // The gains are the mixer's parameters 0 to 3, one per input.
      NodeFixture::setStored(node, k, c.gains[k]);
      sources.push_back(
          fx.source(block(31u * static_cast<uint32_t>(k + 1), 0.0f, k == 2 ? 1e6f : 2.0f)));
      if (c.connected[k] == 1) NodeFixture::connect(node, k, sources[k]);
      if (c.connected[k] == 2) NodeFixture::connect(node, k, node);
    }
    // Tiny, huge, infinite and NaN samples too.
    sources[1]->output[3] = 1e-40f;
    sources[1]->output[4] = std::numeric_limits<float>::infinity();
    sources[3]->output[5] = std::numeric_limits<float>::quiet_NaN();
    sources[0]->output[6] = -0.0f;
    // Each run rebuilds the reference from the node's current parameters and checks again, so
    // state kept from earlier blocks must not change the sum.
    for (int run = 0; run < 3; ++run) {
      std::vector<const float*> in;
      double gain[4];
      for (int k = 0; k < 4; ++k) {
        // Unconnected inputs read ZeroSignal. A self input passes node->output, which plainMixer
        // replaces by its running sum, so the reference can be built before the node runs.
        in.push_back(c.connected[k] == 0   ? ZeroSignal
                     : c.connected[k] == 1 ? sources[k]->output
                                           : node->output);
        // param(k) is the value derived from the stored integer, which is the form the kernel
        // multiplies by.
        gain[k] = node->param(k);
      }
      const std::vector<float> want = plainMixer(in, gain, node->output);
      const float* out = fx.run(node);
      for (int i = 0; i < kBlockFrames; ++i) {
        ASSERT_EQ(bitsOf(out[i]), bitsOf(want[i])) << c.name << " run " << run << " sample " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Delay: the read position's remainder without the library call.

TEST(FastPaths, DelayMatchesThePlainLine) {
  struct Case {
    const char* name;
    float modCentre, modSpan;
    int delay, modDepth, feedback, feedbackOn;
  };
  const Case cases[] = {
      {"plain", 0.0f, 0.0f, 3000, 0, 0, 0},
      {"modulated", 0.0f, 0.5f, 1200, 40, 90, 1},
      {"long", 200.0f, 50.0f, 16384, 255, 127, 1},  // delays past 2^23 samples
      {"negative", -3.0f, 1.0f, 100, 255, 60, 0},   // reads ahead of the write
  };
  for (const Case& c : cases) {
    NodeFixture fx;
    Node* node = fx.add(kDelay);
    NodeFixture::setStored(node, kDelayTime, c.delay);
    NodeFixture::setStored(node, kDelayModDepth, c.modDepth);
    NodeFixture::setStored(node, kDelayFeedback, c.feedback);
    NodeFixture::setStored(node, kDelayFeedbackOn, c.feedbackOn);
    // The sources start empty, and their output buffers are overwritten with fresh input and
    // modulation before every block.
    Node* in0 = fx.source({});
    Node* in1 = fx.source({});
    NodeFixture::connect(node, 0, in0);
    NodeFixture::connect(node, 1, in1);
    // initialise is called once, after every connection and stored parameter is set.
    fx.initialise(node);

    // The reference line mirrors the delay's ring of 32768 samples. Its length is a power of two,
    // so & 32767 wraps an index.
    std::vector<float> line(32768, 0.0f);
    int32_t pos = 0;
    for (int b = 0; b < 300; ++b) {
      const std::vector<float> x = block(100u + static_cast<uint32_t>(b), 0.0f, 2.0f);
      std::vector<float> mod = block(900u + static_cast<uint32_t>(b), c.modCentre, c.modSpan);
      // The modulation receives a NaN in block 7 and an infinity in block 8. Both reach the read
      // position through d.
      if (b == 7) mod[10] = std::numeric_limits<float>::quiet_NaN();
      if (b == 8) mod[11] = std::numeric_limits<float>::infinity();
      std::memcpy(in0->output, x.data(), sizeof(float) * kBlockFrames);
      std::memcpy(in1->output, mod.data(), sizeof(float) * kBlockFrames);
      const float* out = fx.run(node);

      ScopedRounding nearest(FE_TONEAREST);
      // The parameters are read back from the node, so the reference uses the same converted
      // values as the kernel.
      const double delayTime = node->param(kDelayTime), depth = node->param(kDelayModDepth),
                   fb = node->param(kDelayFeedback);
      for (int i = 0; i < kBlockFrames; ++i) {
        // The delay in samples is the modulated time multiplied by 44100.
        const double d = (static_cast<double>(mod[i]) * depth + delayTime) * 44100.0;
        double r = std::fmod(static_cast<double>(pos) - d + 8388608.0, 32768.0);
        // A read position still negative after fmod is moved into the ring by one length.
        if (r < 0.0) r += 32768.0;
        // This catches NaN, which comes from a NaN or infinite d, and also r rounding up to
        // exactly 32768 after the addition. For example, -1e-20 + 32768 gives 32768. Both cases
        // read cell 0.
        if (!(r < 32768.0)) r = 0.0;
        const double k = std::floor(r);
        // r is in [0, 32768), so cell is in [0, 32767].
        const int32_t cell = static_cast<int32_t>(k);
        const double a = line[cell];
        // This is linear interpolation between a cell and the next one, wrapping 32767 to 0. For r
        // = 100.25 the result is line[100] + (line[101] - line[100]) * 0.25.
        const double value = a + (static_cast<double>(line[(cell + 1) & 32767]) - a) * (r - k);
        // pos advances before the write. A delay of 0 therefore reads the cell written on the
        // previous sample.
        pos = (pos + 1) & 32767;
        float want;
        // With feedback on, the line stores fb * value plus the input, rounded once to float, and
        // the output is value * fb. With feedback off, the line stores the raw input and the
        // output is the interpolated value.
        if (c.feedbackOn != 0) {
          line[pos] = static_cast<float>(fb * value + static_cast<double>(x[i]));
          want = static_cast<float>(value * fb);
        } else {
          line[pos] = x[i];
          want = static_cast<float>(value);
        }
        ASSERT_EQ(bitsOf(out[i]), bitsOf(want)) << c.name << " block " << b << " sample " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Oscillator: the phase wrap and the shapes' remainders without the library
// call, for every shape over frequencies from negative to far above Nyquist.

constexpr double kInvPi = 0.3183098861837907;
constexpr double kInvTwoPi = 0.15915494309189535;

// x is widened before π is added. For x = 0 the sum is π, which gives π / π - 1 = 0.
double plainNaiveSaw(float x) { return std::fmod(x + kPi, kTwoPi) * kInvPi - 1.0; }

double plainPulse(float x, float w, int h) {
  // Without harmonics the pulse is high while the offset phase modulo 2π is below (w + 1)π. For w
  // = 0 that is half of each cycle.
  if (h <= 0) return std::fmod(x + 100.53096491487338, kTwoPi) < (w + 1.0) * kPi ? 1.0 : -1.0;
  // The band-limited pulse is a difference of two saws shifted by e, plus a correction c taken
  // from the naive saw. Each intermediate is rounded to float at the point shown.
  const double sawAtPi = static_cast<float>(plainNaiveSaw(kPiF));
  const double e = static_cast<float>(1.0 - w) * kPi;
  const double c = static_cast<float>(sawAtPi - plainNaiveSaw(static_cast<float>(e + kPi)));
  // a is the phase shifted by the float π, summed in double and then rounded to float.
  const float a = static_cast<float>(x + static_cast<double>(kPiF));
  return 1.0 - (sawWave(h, a) - sawWave(h, static_cast<float>(a + e))) + c;
}

TEST(FastPaths, OscillatorMatchesThePlainShapes) {
  struct Shape {
    int waveform, quality;
  };
  // Sine and triangle are tried with quality 0 only. Saw and pulse are also tried with quality 5
  // and 7, which set a harmonic limit.
  const Shape shapes[] = {{0, 0}, {1, 0}, {2, 0}, {2, 5}, {3, 0}, {3, 7}};
  // The centres include a negative frequency and 3e6, far above Nyquist.
  const float centres[] = {0.5f, 110.0f, 2000.0f, 30000.0f, -440.0f, 3e6f};
  for (const Shape& s : shapes) {
    for (const float centre : centres) {
      NodeFixture fx;
      Node* node = fx.add(kOscillator);
      NodeFixture::setStored(node, kOscWaveform, s.waveform);
      NodeFixture::setStored(node, kOscPhaseOffset, 77);  // phase offset 0.30 cycle
      NodeFixture::setStored(node, kOscQuality, s.quality);
      Node* freq = fx.source({});
      Node* width = fx.source({});
      NodeFixture::connect(node, 0, freq);
      NodeFixture::connect(node, 1, width);
      fx.initialise(node);
      // quality 5 allows 16 harmonics and quality 7 allows 64. Zero selects the naive saw and
      // pulse.
      const int hMax = s.quality == 5 ? 16 : s.quality == 7 ? 64 : 0;

      double phase = 0.0;
      for (int b = 0; b < 40; ++b) {
        const std::vector<float> f =
            block(5u + static_cast<uint32_t>(b), centre, std::fabs(centre) * 0.2f);
        // The pulse width varies within about ±0.95.
        const std::vector<float> w = block(50u + static_cast<uint32_t>(b), 0.0f, 1.9f);
        std::memcpy(freq->output, f.data(), sizeof(float) * kBlockFrames);
        std::memcpy(width->output, w.data(), sizeof(float) * kBlockFrames);
        const float* out = fx.run(node);

        ScopedRounding nearest(FE_TONEAREST);
        // The reference phase is wrapped only at block starts. Within a block it grows and is
        // wrapped together with the offset at each sample, so the kernel's cheaper wrap must agree
        // at every sample.
        phase = plainWrapUnit(phase);
        for (int i = 0; i < kBlockFrames; ++i) {
          // The angle in radians is the wrapped offset plus phase, multiplied by 2π.
          const double angle = plainWrapUnit(node->param(kOscPhaseOffset) + phase) * kTwoPi;
          // The saw and pulse take the angle rounded to float, while sine and triangle use the
          // double angle.
          const float x = static_cast<float>(angle);
          // The harmonic count is floor(22050 / f), with f at least 2, capped at max(hMax, 1). For
          // example, f = 2000 gives 11 under either cap, and f = 30000 gives 0, which falls back
          // to the naive shapes.
          const int h = std::min(static_cast<int>(std::floor(22050.0 / std::max(2.0f, f[i]))),
                                 std::max(hMax, 1));
          double want;
          switch (s.waveform) {
            case 0:
              want = std::sin(angle);
              break;
            case 1:
              // For angle 0 this gives fmod(π/2) / 2π = 0.25, then |0.25 - 0.5| = 0.25, so the
              // value is 0. For angle π/2 it gives 0.5, so the value is 1.
              want = 1.0 - 4.0 * std::fabs(std::fmod(angle + kPi / 2, kTwoPi) * kInvTwoPi - 0.5);
              break;
            case 2:
              want = hMax == 0 || h <= 0 ? plainNaiveSaw(x) : sawWave(h, x);
              break;
            default:
              want = plainPulse(x, w[i], hMax == 0 ? 0 : h);
              break;
          }
          ASSERT_EQ(bitsOf(out[i]), bitsOf(static_cast<float>(want)))
              << "waveform " << s.waveform << " quality " << s.quality << " at " << centre
              << " Hz, block " << b << " sample " << i;
          // The phase advances after the comparison, so each sample uses the phase reached before
          // it. The sum is in double.
          phase = phase + f[i] * static_cast<double>(kSampleSeconds);
        }
      }
    }
  }
}

}  // namespace
}  // namespace synth

namespace synth {
namespace {

// ---------------------------------------------------------------------------
// Envelope: a straight segment (curve 1) skips the power.

TEST(FastPaths, PowerOfOneIsTheBaseItself) {
  // A curve of 1 takes the shortcut only if pow(x, 1.0) returns x bit for bit, including NaN, the
  // infinities, -0 and subnormals, and in both rounding modes.
  for (const int mode : {FE_TONEAREST, FE_TOWARDZERO}) {
    ScopedRounding rounding(mode);
    for (const double x : testValues(1.0)) {
      ASSERT_EQ(bitsOf(std::pow(x, 1.0)), bitsOf(x)) << x;
    }
  }
}

// The level with a power for every segment.
template <bool kAnywhere>
double plainLevelAt(float t, float r, const EnvelopeSegments& seg, uint8_t& finished) {
  // The segment lengths and the sustain level are widened to double. end is the moment the decay
  // finishes.
  const double a = seg.attack, d = seg.decay, s = seg.sustain, q = seg.release;
  const double end = a + d;
  double releaseStart;
  bool frozen = false;
  double factor = 1.0;
  // A negative r means the note has not been released. The release start is put far past every t
  // the test uses.
  if (r < 0.0f) {
    releaseStart = 10000000.0;
  } else if (r > end) {
    releaseStart = r;
  } else if constexpr (!kAnywhere) {
    releaseStart = end;
  } else {
    // With kAnywhere, release begins at r itself. Past r, the attack or decay level at r is frozen
    // and scaled by the falling release curve in factor.
    releaseStart = r;
    if (t > r) {
      frozen = true;
      factor = 1.0 - std::pow((t - static_cast<double>(r)) / q, seg.releaseCurve);
    }
  }
  // finished is only ever set to 1, never cleared here, so the caller must zero it before each
  // call.
  if (t > releaseStart + q) {
    finished = 1;
    return 0.0;
  }
  if (t > releaseStart && !frozen)
    return s * (1.0 - std::pow((t - releaseStart) / q, seg.releaseCurve));
  if (t > end && !frozen) return s;
  // A frozen level is evaluated at the release moment, not at t.
  const double moment = frozen ? releaseStart : static_cast<double>(t);
  // The decay falls from 1 towards s. With a = 0.05, d = 0.5, s = 0.6, t = 0.3 and curve 1: (0.25
  // / 0.5) = 0.5, so the level is 1 - 0.4 * 0.5 = 0.8.
  if (a < moment) return factor * (1.0 + (s - 1.0) * std::pow((moment - a) / d, seg.decayCurve));
  // A negligible attack or a time at or before 0 gives level 0, not a division by a.
  if (a <= 1e-8 || t <= 0.0f) return 0.0;
  return factor * std::pow(moment / a, seg.attackCurve);
}

TEST(FastPaths, EnvelopeMatchesThePlainCurves) {
  ScopedRounding nearest(FE_TONEAREST);
  // Curve 1 is the case that skips the power. The other curves bend each segment both ways.
  const float curves[] = {1.0f, 0.1f, 10.0f, 0.025118864f};
  // The zero and 1e-9 lengths reach the boundary cases of each segment.
  const float times[] = {0.0f, 1e-9f, 0.05f, 0.5f};
  const float sustains[] = {0.0f, 0.6f, 1.27f};
  for (const bool anywhere : {false, true}) {
    for (const float ka : curves) {
      for (const float kd : curves) {
        for (const float kq : curves) {
          for (const float a : times) {
            for (const float d : times) {
              for (const float q : times) {
                for (const float s : sustains) {
                  // The initialiser follows EnvelopeSegments' field order: lengths, sustain, the
                  // three curves, then the anywhere flag.
                  const EnvelopeSegments seg = {a, d, s, q, ka, kd, kq, anywhere};
                  // There are 2 * 4^3 * 4^3 * 3 = 24576 segment sets. Each is checked at 40 times
                  // and 5 release moments, 4915200 comparisons in all.
                  for (int ti = 0; ti < 40; ++ti) {
                    const float t = 0.03f * static_cast<float>(ti);
                    // -1 means not released. The others fall before, inside and after the
                    // attack-plus-decay span for most lengths tried.
                    for (const float r : {-1.0f, 0.0f, 0.02f, 0.3f, 0.7f}) {
                      uint8_t fastDone = 0, plainDone = 0;
                      const double fast = envelopeLevel(t, r, seg, fastDone);
                      const double plain = anywhere ? plainLevelAt<true>(t, r, seg, plainDone)
                                                    : plainLevelAt<false>(t, r, seg, plainDone);
                      ASSERT_EQ(bitsOf(fast), bitsOf(plain))
                          << "t " << t << " r " << r << " a " << a << " d " << d << " q " << q
                          << " curves " << ka << " " << kd << " " << kq;
                      // The finished flags must agree as well as the levels.
                      ASSERT_EQ(fastDone, plainDone);
                    }
                  }
                }
              }
            }
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Compressor: an envelope that holds its value reuses the gain it gave.

TEST(FastPaths, CompressorMatchesThePlainGain) {
  struct Case {
    const char* name;
    int threshold, slope, attack, release;
    float level, span;  // detector input around `level`
  };
  const Case cases[] = {
      {"settles above", -30, 8, 1, 256, 0.5f, 0.0f},  // the envelope sticks on one float
      {"varies", -20, 12, 10, 40, 0.3f, 0.6f},
      {"around the threshold", -12, 16, 128, 1, 0.25f, 0.1f},
      {"below", -6, 4, 5, 5, 0.01f, 0.01f},
  };
  for (const Case& c : cases) {
    NodeFixture fx;
    Node* node = fx.add(kCompressor);
    NodeFixture::setStored(node, kCompThreshold, c.threshold);
    NodeFixture::setStored(node, kCompSlope, c.slope);
    NodeFixture::setStored(node, kCompAttackMs, c.attack);
    NodeFixture::setStored(node, kCompReleaseMs, c.release);
    Node* in0 = fx.source({});
    Node* in1 = fx.source({});
    NodeFixture::connect(node, 0, in0);
    NodeFixture::connect(node, 1, in1);
    fx.initialise(node);

    // The reference envelope carries across blocks, as the node's state does.
    float env = 0.0f;
    for (int b = 0; b < 200; ++b) {
      const std::vector<float> x = block(300u + static_cast<uint32_t>(b), 0.0f, 2.0f);
      const std::vector<float> det = block(700u + static_cast<uint32_t>(b), c.level, c.span);
      std::memcpy(in0->output, x.data(), sizeof(float) * kBlockFrames);
      std::memcpy(in1->output, det.data(), sizeof(float) * kBlockFrames);
      const float* out = fx.run(node);

      ScopedRounding nearest(FE_TONEAREST);
      const double threshold = node->param(kCompThreshold), slope = node->param(kCompSlope);
      // Each coefficient is a power of 0.01 rounded to float and then widened. For 1 ms the
      // exponent is 1 / 44.1, which gives about 0.9008.
      const double attack =
          static_cast<float>(std::pow(0.01, 1.0 / (node->param(kCompAttackMs) * 44100.0 * 0.001)));
      const double release =
          static_cast<float>(std::pow(0.01, 1.0 / (node->param(kCompReleaseMs) * 44100.0 * 0.001)));
      const float t = static_cast<float>(std::pow(10.0, threshold * 0.05000000074505806));
      // The detector is multiplied by the reciprocal of the float threshold, not divided by it.
      const double inv = 1.0 / static_cast<double>(t);
      for (int i = 0; i < kBlockFrames; ++i) {
        // k is the detector's level relative to the threshold, capped at 1.
        const float k = fminTie(static_cast<float>(std::fabs(det[i] * inv)), 1.0f);
        // This is a one-pole follower, using the attack coefficient when k rises above env and the
        // release coefficient otherwise. When k equals env the result is env again, which is where
        // the node may reuse its previous gain.
        env = static_cast<float>(k + (static_cast<double>(env) - k) * (k > env ? attack : release));
        // Above the threshold the gain follows the slope in decibels. At or below it, the gain is
        // env itself.
        const double g =
            env > t
                ? std::pow(10.0, (threshold + slope * (20.0 * std::log10(static_cast<double>(env)) -
                                                       threshold)) *
                                     0.05000000074505806)
                : env;
        const double xi = x[i];
        // The output moves from the dry sample towards the gained one by env.
        const float want = static_cast<float>(xi + (g * xi - xi) * env);
        ASSERT_EQ(bitsOf(out[i]), bitsOf(want)) << c.name << " block " << b << " sample " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Equaliser: every sample passes through all bands before the next one; the
// plain order runs each band over the whole block in turn, which a chain of
// one-band equalisers does.

TEST(FastPaths, EqualiserMatchesItsBandsOneAfterAnother) {
  struct Band {
    int kind, hz, gainSteps, qEighths;
  };
  // Kind -1 switches a band off.
  constexpr Band kOff = {-1, 0, 0, 0};
  struct Case {
    const char* name;
    Band bands[kEqBands];
    float span;  // input amplitude
  };
  const Case cases[] = {
      {"eight bands",
       {{1, 80, 6, 0},
        {0, 250, -10, 12},
        {0, 1000, 15, 24},
        {0, 3000, -15, -8},
        {2, 8000, 9, 4},
        {0, 12000, 4, 40},
        {1, 40, -3, -32},
        {2, 16000, -12, 0}},
       2.0f},
      {"gaps and a silencing kind",
       {kOff, {0, 500, 12, 8}, kOff, kOff, {3, 2000, 0, 0}, {2, 6000, -6, 0}, kOff, {0, 100, 5, 2}},
       1.0f},
      {"above Nyquist",
       {{0, 30000, 15, -40}, {1, 65535, 10, 0}, kOff, kOff, kOff, kOff, kOff, kOff},
       1.0f},
      {"decaying into the flushed range",
       {{0, 300, -15, 40}, {0, 300, -15, 40}, {1, 30, -15, 0}, kOff, kOff, kOff, kOff, kOff},
       1e-30f},
  };
  for (const Case& c : cases) {
    NodeFixture fx;
    Node* in = fx.source({});
    // The generic parameter lets this lambda accept both lambdas below. A band that keep rejects
    // is set to kOff.
    auto equaliser = [&](auto keep) {
      Node* n = fx.add(kEqualiser);
      for (int b = 0; b < kEqBands; ++b) {
        const Band band = keep(b) ? c.bands[b] : kOff;
        NodeFixture::setStored(n, kEqBandKind + b, band.kind);
        NodeFixture::setStored(n, kEqBandFrequency + b, band.hz);
        NodeFixture::setStored(n, kEqBandGain + b, band.gainSteps);
        NodeFixture::setStored(n, kEqBandQ + b, band.qEighths);
      }
      fx.initialise(n);
      return n;
    };
    Node* all = equaliser([](int) { return true; });
    NodeFixture::connect(all, 0, in);
    // The chain has one single-band equaliser for each active band, in band order, each fed by the
    // previous one. For "gaps" that is four nodes, for bands 1, 4, 5 and 7.
    Node* chain = in;
    for (int b = 0; b < kEqBands; ++b) {
      if (c.bands[b].kind < 0) continue;
      Node* one = equaliser([b](int k) { return k == b; });
      NodeFixture::connect(one, 0, chain);
      chain = one;
    }

    for (int blk = 0; blk < 60; ++blk) {
      // Two voices in turn keep separate histories.
      const int voice = blk % 2;
      // Silence after block 40 lets the recursions decay.
      const float span = blk < 40 ? c.span : 0.0f;
      const std::vector<float> x = block(40u + static_cast<uint32_t>(blk), 0.0f, span);
      std::memcpy(in->output, x.data(), sizeof(float) * kBlockFrames);
      std::vector<float> got(kBlockFrames);
      // The combined node's output is copied out before the chain runs.
      std::memcpy(got.data(), fx.run(all, voice), sizeof(float) * kBlockFrames);
      const float* want = fx.run(chain, voice);
      for (int i = 0; i < kBlockFrames; ++i) {
        ASSERT_EQ(bitsOf(got[i]), bitsOf(want[i])) << c.name << " block " << blk << " sample " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The denormal flush on a thread that rounds to nearest, and the Filter whose
// settings hold over the block, which uses it.

TEST(FastPaths, FlushNearestMatchesTheGuardedFlush) {
  ScopedRounding nearest(FE_TONEAREST);
  std::vector<double> values = testValues(0x1p-76);
  // That is 51 exponents, 4 mantissas and both signs, 408 values. The mantissas just below 1 and 2
  // sit at the edges of each exponent.
  for (int e = -110; e <= -60; ++e) {  // around the shortcut's threshold
    for (const double m : {1.0, 1.5, 1.9999999, 0.99999999}) {
      values.push_back(std::ldexp(m, e));
      values.push_back(-std::ldexp(m, e));
    }
  }
  for (const double y : values) {
    float rounded;
    // The shortcut returns the flushed double and writes its float rounding through rounded. Both
    // are checked against the guarded flush.
    const double got = flushDenormalRounded<true>(y, rounded);
    const double want = flushDenormal(y);
    ASSERT_EQ(bitsOf(got), bitsOf(want)) << y;
    ASSERT_EQ(bitsOf(rounded), bitsOf(static_cast<float>(want))) << y;
  }
}

// A Filter with input 1 connected (to silence) takes the per-sample path,
// which designs and flushes plainly; unconnected, it runs the biquad alone.
TEST(FastPaths, SteadyFilterMatchesThePerSamplePath) {
  struct Case {
    const char* name;
    int mode, cutoff, resonance;
    float span;
  };
  const Case cases[] = {
      {"low-pass", 0, 800, 60, 2.0f},
      {"high-pass", 1, 3000, 0, 1.0f},
      {"band-pass", 2, 1200, 90, 1.0f},
      {"decaying into the flushed range", 0, 20, 99, 1e-25f},
  };
  for (const Case& c : cases) {
    NodeFixture fx;
    Node* in = fx.source({});
    Node* silence = fx.constantSource(0.0f);
    Node* nodes[2];
    // The two filters have identical settings, each fed from in, and each is initialised before
    // the silence wiring.
    for (Node*& n : nodes) {
      n = fx.add(kFilter);
      NodeFixture::setStored(n, kFilterMode, c.mode);
      NodeFixture::setStored(n, kFilterCutoff, c.cutoff);
      NodeFixture::setStored(n, kFilterResonance, c.resonance);
      NodeFixture::connect(n, 0, in);
      fx.initialise(n);
    }
    // Only the second filter has input 1 wired, so it alone takes the per-sample path.
    NodeFixture::connect(nodes[1], 1, silence);
    for (int blk = 0; blk < 80; ++blk) {
      // After block 30 the input is silence. For the 1e-25 case the recursion then decays through
      // the range where values are flushed.
      const float span = blk < 30 ? c.span : 0.0f;  // then the recursion decays
      const std::vector<float> x = block(70u + static_cast<uint32_t>(blk), 0.0f, span);
      std::memcpy(in->output, x.data(), sizeof(float) * kBlockFrames);
      std::vector<float> got(kBlockFrames);
      // The steady filter's block is copied out before the reference filter runs.
      std::memcpy(got.data(), fx.run(nodes[0]), sizeof(float) * kBlockFrames);
      const float* want = fx.run(nodes[1]);
      for (int i = 0; i < kBlockFrames; ++i) {
        ASSERT_EQ(bitsOf(got[i]), bitsOf(want[i])) << c.name << " block " << blk << " sample " << i;
      }
    }
  }
}

}  // namespace
}  // namespace synth
