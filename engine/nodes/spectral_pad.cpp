// Spectral pad generator (type 519).
//
// At initialisation the node synthesises one long, seamlessly looping wave
// table from a harmonic description: every harmonic of a 130.81 Hz
// fundamental becomes a Gaussian band in the spectrum, the bins get random
// phases, and one unnormalised inverse complex FFT of 2^18 points yields the
// table (the PADsynth algorithm, P. Nasca, "PADsynth algorithm", ZynAddSubFX
// documentation, 2005). Voices read the table at freq / 130.81 samples per
// sample with four-point Catmull-Rom interpolation, each from its own random
// start, so voices of one pad never sound in phase.
#include "engine/nodes/spectral_pad.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unsupported/Eigen/FFT>

#include "engine/core/block_allocator.h"
#include "engine/core/float_constants.h"
#include "engine/core/random.h"
#include "engine/graph/constant_signals.h"
#include "engine/nodes/node_math.h"
#include "engine/nodes/nodes.h"
#include "engine/nodes/params.h"
#include "engine/nodes/registry.h"

namespace synth {

namespace {

constexpr double kCentsToOctaves = 0.0008333333535119891;  // f(1/1200)
constexpr double kHalfOverRate = 1.1337868272676133e-05;   // f(0.5/44100)
constexpr double kBinWidth = 0x1p-18;                      // cycles per sample per bin
constexpr double kStepPerHz = 0.007644675672054291;        // f(1/130.81): table samples per Hz
constexpr int64_t kTableMask = kPadTableSize - 1;

// Adds one harmonic's Gaussian band, profile(x, b) = e^-(x/b)^2 / b, to the
// real parts of the positive half. The band is exactly zero wherever
// (x/b)^2 exceeds the cutoff, so only the bins within b * sqrt(cutoff) of
// the centre are visited; the range is widened by two bins on each side to
// cover the rounding of x to single precision, and the exact test still
// decides every bin, so the sum is the same as over all 131072 bins.
void addBand(double* spectrum, float centre, float bw, float amp) {
  const double b = bw;
  const double reach = b * std::sqrt(kPadProfileCutoff);
  const double lo = std::floor((centre - reach) * kPadTableSize) - 2.0;
  const double hi = std::ceil((centre + reach) * kPadTableSize) + 2.0;
  const int first = static_cast<int>(std::max(lo, 0.0));
  const int last = static_cast<int>(std::min(hi, static_cast<double>(kPadHalfSize - 1)));
  for (int i = first; i <= last; ++i) {
    const float x = f32(i * kBinWidth - centre);
    const double q = x / b;
    const double q2 = q * q;
    if (q2 <= kPadProfileCutoff) spectrum[2 * i] += std::exp(-q2) / b * amp;
  }
}

}  // namespace

void initSpectralPad(Node& node, InitContext& init) {
  SpectralPadState& s = nodeState<SpectralPadState>(node);
  if (s.spectrum == nullptr) {
    s.spectrum = init.allocator->allocateArray<std::complex<double>>(kPadTableSize);
    s.table = init.allocator->allocateArray<std::complex<double>>(kPadTableSize);
  }
  std::memset(static_cast<void*>(s.spectrum), 0, sizeof(std::complex<double>) * kPadTableSize);

  // The stream field can hold up to 256, but levels exist for 50 harmonics.
  const int count =
      std::clamp(static_cast<int>(node.param(kPadHarmonicCount)), 0, kPadMaxHarmonics);
  const double cents = node.param(kPadBandwidthCents);
  const double bandwidthScale = node.param(kPadBandwidthScale);
  const double falloff = node.param(kPadFalloff);

  // Bandwidth of harmonic 1 in Hz.
  const double bwBase = (std::pow(2.0, cents * kCentsToOctaves) - 1.0) * kPadBaseFrequency;
  double* re = reinterpret_cast<double*>(s.spectrum);  // re[2i], im[2i+1]
  for (int k = 1; k <= count; ++k) {
    float amp = f32(node.param(kPadFirstLevel + k - 1) / std::pow(static_cast<double>(k), falloff));
    if (k % 2 == 0) amp *= 2.0f;
    const float bw = f32(std::pow(static_cast<double>(k), bandwidthScale) * bwBase * kHalfOverRate);
    const float centre = f32(k * kPadBaseFrequency * static_cast<double>(kSampleSeconds));
    addBand(re, centre, bw, amp);
  }

  // Random phases over the positive half; the upper half stays 0.
  MultiplicativeRandom rng;
  rng.setSeed(static_cast<uint32_t>(static_cast<int32_t>(node.param(kPadSeed))));
  for (int i = 0; i < kPadHalfSize; ++i) {
    const double phi = rng.nextSigned() * static_cast<double>(kPiF);
    const double m = re[2 * i];
    s.spectrum[i] = std::complex<double>(m * std::cos(phi), m * std::sin(phi));
  }

  Eigen::FFT<double> fft;
  fft.SetFlag(Eigen::FFT<double>::Unscaled);
  fft.inv(s.table, s.spectrum, kPadTableSize);

  double* t = reinterpret_cast<double*>(s.table);
  double peak = 0.0;
  for (int i = 0; i < kPadTableSize; ++i) peak = std::max(peak, std::fabs(t[2 * i]));
  if (peak < kPadMinPeak) peak = kPadMinPeak;
  const double d = peak * kPadPeakScale;
  for (int i = 0; i < kPadTableSize; ++i) {
    t[2 * i] = t[2 * i] / d;
    t[2 * i + 1] = 0.0;
  }

  rng.setSeed(static_cast<uint32_t>(static_cast<int32_t>(node.param(kPadSeed))));
  for (double& p : s.phase) p = rng.nextUnsigned() * static_cast<double>(kPadTableSize);
}

void processSpectralPad(Node& node) {
  SpectralPadState& s = nodeState<SpectralPadState>(node);
  const float* freq = pullInput(node, 0, OneSignal);
  const int v = node.context->voiceIndex;
  const double* table = reinterpret_cast<const double*>(s.table);  // real parts at even indices
  float* out = node.output;

  double phase = std::fmod(s.phase[v], static_cast<double>(kPadTableSize));
  for (int i = 0; i < kBlockFrames; ++i) {
    phase = phase + fmaxTie(0.0f, freq[i]) * kStepPerHz;
    const double k = std::floor(phase);
    const double t = phase - k;
    int64_t ki;
    if (k >= -0x1p62 && k < 0x1p62) {
      ki = static_cast<int64_t>(k);
    } else {  // absurd frequencies only: keeps the conversion defined
      ki = std::isfinite(k) ? static_cast<int64_t>(std::fmod(k, kPadTableSize)) : 0;
    }
    const double ym1 = table[2 * ((ki - 1) & kTableMask)];
    const double y0 = table[2 * (ki & kTableMask)];
    const double y1 = table[2 * ((ki + 1) & kTableMask)];
    const double y2 = table[2 * ((ki + 2) & kTableMask)];
    out[i] = f32(catmullRom(ym1, y0, y1, y2, t));
  }
  s.phase[v] = phase;
}

// --- Node-type record --------------------------------------------------------

namespace {

#define SYNTH_LEVEL(k) \
  { kOneOver32767, 0, 32767, false, "harmonicLevel" #k, "level of harmonic N, 0..1", readsIn("") }
constexpr ParamDescriptor kSpectralPadParams[] = {
    {kScale1, 1, 50, false, "harmonicCount", "harmonics in the wavetable", readsPlain()},
    {kScale1, 1, 127, false, "bandwidthCents", "width of the first harmonic's band, in cents",
     readsIn("cents")},
    {kOneOver127, -127, 127, false, "bandwidthScale",
     "band width grows as the harmonic number to this power",
     readsIn("(power of the harmonic number)")},
    {kScale1, 0, 3, false, "falloff", "level of harmonic k is divided by k to this power",
     readsPlain()},
    SYNTH_LEVEL(1),
    SYNTH_LEVEL(2),
    SYNTH_LEVEL(3),
    SYNTH_LEVEL(4),
    SYNTH_LEVEL(5),
    SYNTH_LEVEL(6),
    SYNTH_LEVEL(7),
    SYNTH_LEVEL(8),
    SYNTH_LEVEL(9),
    SYNTH_LEVEL(10),
    SYNTH_LEVEL(11),
    SYNTH_LEVEL(12),
    SYNTH_LEVEL(13),
    SYNTH_LEVEL(14),
    SYNTH_LEVEL(15),
    SYNTH_LEVEL(16),
    SYNTH_LEVEL(17),
    SYNTH_LEVEL(18),
    SYNTH_LEVEL(19),
    SYNTH_LEVEL(20),
    SYNTH_LEVEL(21),
    SYNTH_LEVEL(22),
    SYNTH_LEVEL(23),
    SYNTH_LEVEL(24),
    SYNTH_LEVEL(25),
    SYNTH_LEVEL(26),
    SYNTH_LEVEL(27),
    SYNTH_LEVEL(28),
    SYNTH_LEVEL(29),
    SYNTH_LEVEL(30),
    SYNTH_LEVEL(31),
    SYNTH_LEVEL(32),
    SYNTH_LEVEL(33),
    SYNTH_LEVEL(34),
    SYNTH_LEVEL(35),
    SYNTH_LEVEL(36),
    SYNTH_LEVEL(37),
    SYNTH_LEVEL(38),
    SYNTH_LEVEL(39),
    SYNTH_LEVEL(40),
    SYNTH_LEVEL(41),
    SYNTH_LEVEL(42),
    SYNTH_LEVEL(43),
    SYNTH_LEVEL(44),
    SYNTH_LEVEL(45),
    SYNTH_LEVEL(46),
    SYNTH_LEVEL(47),
    SYNTH_LEVEL(48),
    SYNTH_LEVEL(49),
    SYNTH_LEVEL(50),
    {kScale1, 1, 64, false, "seed", "seed of the random phases (same seed, same table)",
     readsPlain()},
    kEndOfParams};
#undef SYNTH_LEVEL
constexpr InputInfo kSpectralPadInputs[] = {{"playback frequency in Hz", "1 (1 Hz)"}};

}  // namespace

SYNTH_NAMED(kSpectralPadParams, kPadHarmonicCount, "harmonicCount");
SYNTH_NAMED(kSpectralPadParams, kPadBandwidthCents, "bandwidthCents");
SYNTH_NAMED(kSpectralPadParams, kPadBandwidthScale, "bandwidthScale");
SYNTH_NAMED(kSpectralPadParams, kPadFalloff, "falloff");
SYNTH_NAMED(kSpectralPadParams, kPadFirstLevel, "harmonicLevel1");
SYNTH_NAMED(kSpectralPadParams, kPadFirstLevel + kPadMaxHarmonics - 1, "harmonicLevel50");
SYNTH_NAMED(kSpectralPadParams, kPadSeed, "seed");

const NodeTypeRecord kSpectralPadRecord = {.type = kSpectralPad,
                                           .name = "SpectralPad",
                                           .params = kSpectralPadParams,
                                           .paramCount = countParams(kSpectralPadParams),
                                           .inputs = kSpectralPadInputs,
                                           .inputCount = countOf(kSpectralPadInputs),
                                           .init = initSpectralPad,
                                           .process = processSpectralPad,
                                           .keepsStateOnReinit = true};

}  // namespace synth
