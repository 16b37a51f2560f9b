/*
 * Turns the renderer's 44100 Hz interleaved stereo float mix into the delivered file.
 * deliverySpecFromArgs checks the option texts that addDeliveryOptions collected and builds a
 * DeliverySpec. deliver resamples with libsoxr and measures the levels. When a loudness target is
 * set, it applies one gain limited by the true-peak ceiling and measures again. It then rounds the
 * samples (with optional TPDF dither) and writes WAV or FLAC through libsndfile into an
 * OutputFile, which is committed only after a clean close. reportDelivery prints the summary from
 * the spec and the DeliveryResult that deliver returns.
 */
#include "deliver.h"

#include <ebur128.h>
#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>

#include "audio_writer.h"
#include "cli.h"
#include "engine/io/output_file.h"
#include "engine/platform/fp.h"

namespace synthtool {

namespace {

// The rate of the mix that deliver receives; resample returns its input unchanged at this rate.
constexpr int kSourceRate = 44100;

// Parses a level for --normalize or --true-peak. from_chars must consume the whole text, so
// "-14dB" fails, and the value must be finite and within [-70, 0]: "-14" gives -14.0, while "5" is
// rejected. The option and unit only shape the error message.
double parseDecibels(const std::string& option, const std::string& text, const char* unit) {
  double v = 0.0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end || !std::isfinite(v) || v > 0.0 || v < -70.0) {
    throw UsageError("--" + option + " needs a level in " + unit + " from -70 to 0, not '" + text +
                     "'");
  }
  return v;
}

// The mix at the output rate.
std::vector<double> resample(const std::vector<float>& mix, int rate) {
  // Widens to double first, so gain, measurement and rounding all work in double even at 44100 Hz,
  // where this copy is returned as is.
  std::vector<double> in(mix.begin(), mix.end());
  if (rate == kSourceRate) return in;
  // Frames are stereo pairs; the output length is the input length scaled by the rate ratio and
  // rounded, so 44100 input frames at 48000 Hz give 48000 output frames.
  const size_t inFrames = in.size() / 2;
  const size_t outFrames =
      static_cast<size_t>(std::llround(static_cast<double>(inFrames) * rate / kSourceRate));
  std::vector<double> out(outFrames * 2);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // the same bytes every run
  size_t done = 0;
  // One-shot conversion of the whole mix, interleaved doubles in and out; done reports how many
  // output frames soxr actually wrote, which can be fewer than outFrames.
  const soxr_error_t error = soxr_oneshot(kSourceRate, rate, 2, in.data(), inFrames, nullptr,
                                          out.data(), outFrames, &done, &io, &quality, &runtime);
  if (error != nullptr) throw ToolError(std::string("cannot resample: ") + error);
  // Trims to the frames soxr produced, so the unwritten zero tail is neither measured nor written.
  out.resize(done * 2);
  return out;
}

// A fresh LevelMeter on each call, so the second measurement after the gain starts from zero
// rather than adding to the first.
Levels measure(const std::vector<double>& x, int rate) {
  LevelMeter meter(2, rate);
  meter.add(x.data(), x.size() / 2);
  return meter.finish();
}

// Uniform in [0, 1) from 32 random bits, the same on every platform.
double unit(std::mt19937& gen) { return static_cast<double>(gen()) * 0x1p-32; }

}  // namespace

// Binds the five options to strings in `a`; an option left out stays an empty string, which
// deliverySpecFromArgs reads as the default.
void addDeliveryOptions(CLI::App& app, DeliveryArgs& a) {
  app.add_option("--bits", a.bits, "sample format: 16 (default), 24 or 32f (float; WAV only)")
      ->option_text("16|24|32f");
  app.add_option("--rate", a.rate,
                 "sample rate: 44100 (default), 48000, 88200 or 96000, resampled with libsoxr")
      ->option_text("HZ");
  app.add_option("--dither", a.dither,
                 "tpdf: triangular dither before 16- or 24-bit rounding (fixed seed); none")
      ->option_text("tpdf|none");
  app.add_option("--normalize", a.normalize,
                 "one gain to reach LUFS integrated loudness (e.g. -14, -23), under the true-peak\n"
                 "ceiling")
      ->option_text("LUFS");
  app.add_option("--true-peak", a.truePeak, "the ceiling for --normalize (default -1 dBTP)")
      ->option_text("DBTP");
}

// Checks in this order: bits, FLAC against float, rate, dither, dither against float, then the two
// levels; the first failure throws UsageError.
DeliverySpec deliverySpecFromArgs(const std::string& bits, const std::string& rate,
                                  const std::string& dither, const std::string& normalize,
                                  const std::string& truePeak, bool flac) {
  DeliverySpec spec;
  spec.flac = flac;
  if (bits == "16" || bits.empty()) {
    spec.bits = 16;
  } else if (bits == "24") {
    spec.bits = 24;
  } else if (bits == "32f") {
    spec.bits = 32;
  } else {
    throw UsageError("--bits needs 16, 24 or 32f, not '" + bits + "'");
  }
  // Rejecting 32f here means deliver never pairs SF_FORMAT_FLAC with SF_FORMAT_FLOAT.
  if (flac && spec.bits == 32) throw UsageError("FLAC holds 16 or 24 bits, not 32f");
  if (!rate.empty()) {
    if (rate == "44100" || rate == "48000" || rate == "88200" || rate == "96000") {
      // stoi cannot fail here, since the text already matched one of the four literals.
      spec.rate = std::stoi(rate);
    } else {
      throw UsageError("--rate needs 44100, 48000, 88200 or 96000, not '" + rate + "'");
    }
  }
  if (dither == "tpdf") {
    spec.dither = true;
  } else if (!dither.empty() && dither != "none") {
    throw UsageError("--dither needs tpdf or none, not '" + dither + "'");
  }
  // Float output is not rounded to integer steps, so there is nothing for dither to act on.
  if (spec.dither && spec.bits == 32) throw UsageError("--dither is for 16- and 24-bit output");
  if (!normalize.empty()) spec.normalizeLufs = parseDecibels("normalize", normalize, "LUFS");
  if (!truePeak.empty()) {
    // A ceiling alone is refused, because it only limits the gain that --normalize chooses.
    if (!spec.normalizeLufs) throw UsageError("--true-peak goes with --normalize");
    spec.truePeakCeiling = parseDecibels("true-peak", truePeak, "dBTP");
  }
  return spec;
}

DeliveryResult deliver(const std::vector<float>& mix, const DeliverySpec& spec,
                       const std::string& path) {
  DeliveryResult result;
  // Resampling comes first, so loudness and true peak are measured at the delivered rate.
  std::vector<double> x = resample(mix, spec.rate);
  result.levels = measure(x, spec.rate);

  if (spec.normalizeLufs) {
    // libebur128 reports -inf for silence or for audio that its gating removes entirely, and no
    // finite gain can reach a target from there.
    if (!std::isfinite(result.levels.integratedLufs)) {
      throw ToolError("cannot normalise " + path + ": the song has no measurable loudness");
    }
    // A target of -14 LUFS on a song measured at -20 LUFS gives +6 dB.
    double gainDb = *spec.normalizeLufs - result.levels.integratedLufs;
    // The ceiling, less the quantisation's rounding and dither (2 steps).
    const double steps = spec.bits == 32 ? 0.0 : 2.0 / (std::ldexp(1.0, spec.bits - 1) - 1.0);
    // At 16 bits steps is 2/32767, about 0.000061, so the default -1 dBTP ceiling of about 0.89125
    // in linear full scale becomes about 0.89119.
    const double ceiling = std::pow(10.0, spec.truePeakCeiling / 20.0) - steps;
    const double peak = result.levels.maxTruePeak();
    // If the true peak after the gain would pass the ceiling, the gain is lowered to put the peak
    // exactly on it. A true peak of 0.5 with that ceiling allows about +5.02 dB instead of +6 dB,
    // and the loudness target is missed. The peak > 0 test keeps the division defined.
    if (peak > 0.0 && peak * std::pow(10.0, gainDb / 20.0) > ceiling) {
      gainDb = 20.0 * std::log10(ceiling / peak);
      result.ceilingWon = true;
    }
    const double gain = std::pow(10.0, gainDb / 20.0);
    for (double& v : x) v *= gain;
    result.gainDb = gainDb;
    // Measures again so the result carries the levels after the gain; reportDelivery prints this
    // loudness when the ceiling won.
    result.levels = measure(x, spec.rate);
  }

  // The file reaches `path` only through commit() below, after every write and the close have
  // succeeded.
  synth::io::OutputFile file(path);
  SF_INFO info{};
  info.samplerate = spec.rate;
  info.channels = 2;
  const int container = spec.flac ? SF_FORMAT_FLAC : SF_FORMAT_WAVEX;
  info.format = container | (spec.bits == 16   ? SF_FORMAT_PCM_16
                             : spec.bits == 24 ? SF_FORMAT_PCM_24
                                               : SF_FORMAT_FLOAT);
  // sf_open_fd with SF_TRUE closes the descriptor it is given, so libsndfile gets a duplicate and
  // OutputFile keeps its own; on open failure the duplicate is closed here.
  const int fd = dup(file.descriptor());
  SNDFILE* sf = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (sf == nullptr) {
    close(fd);
    throw ToolError("cannot create " + path + ": " + sndfileMessage(nullptr));
  }
  // Asks libsndfile not to add a PEAK chunk, so the header holds no peak data.
  sf_command(sf, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  const size_t frames = x.size() / 2;
  sf_count_t written = 0;
  if (spec.bits == 32) {
    // Float output only narrows the doubles to float, with no clamping, so values beyond ±1.0 are
    // kept.
    const std::vector<float> f(x.begin(), x.end());
    written = sf_writef_float(sf, f.data(), static_cast<sf_count_t>(frames));
  } else {
    // Full scale as the renderer's: 32767 (8388607) is 1.0. Integers go to
    // libsndfile left-aligned in 32 bits.
    synth::ScopedRounding nearest(FE_TONEAREST);
    // fullScale is 32767 at 16 bits and 8388607 at 24 bits; shift is 16 or 8, moving those
    // integers to the top of a 32-bit int.
    const double fullScale = std::ldexp(1.0, spec.bits - 1) - 1.0;
    const int shift = 32 - spec.bits;
    std::mt19937 gen(0x5eed);  // fixed: the same dither every run
    std::vector<int> q(x.size());
    // Each sample is scaled, dithered, clamped, rounded to nearest and shifted. At 16 bits, 0.5
    // gives 16383.5, which rounds to 16384 (ties to even), and the stored value is 16384 shifted
    // left by 16.
    for (size_t i = 0; i < x.size(); ++i) {
      double v = x[i] * fullScale;
      // The difference of two uniform draws in [0, 1) is triangular over (-1, 1) step, centred on
      // zero; draws follow sample order, so the noise depends only on the seed and the sample's
      // position.
      if (spec.dither) v += unit(gen) - unit(gen);  // triangular, +-1 step
      // NaN becomes zero; clamping before rounding keeps the cast to int and the shift in range.
      v = std::nearbyint(std::isnan(v) ? 0.0 : std::clamp(v, -fullScale, fullScale));
      q[i] = static_cast<int>(v) * (1 << shift);
    }
    written = sf_writef_int(sf, q.data(), static_cast<sf_count_t>(frames));
  }
  // A short write counts as a failure; the libsndfile message is read before sf_close releases the
  // handle.
  if (written != static_cast<sf_count_t>(frames)) {
    const std::string message = sndfileMessage(sf);
    sf_close(sf);
    throw ToolError("cannot write " + path + ": " + message);
  }
  // Closing finishes the file, so a failed close is also a failed write and the file is not
  // committed.
  const int rc = sf_close(sf);
  if (rc != 0) throw ToolError("cannot write " + path + ": " + sf_error_number(rc));
  file.commit();
  // Counts frames at the delivered rate, not at 44100 Hz.
  result.frames = static_cast<int64_t>(frames);
  return result;
}

// The format line is always printed; the normalisation line appears only with --normalize, and
// when the ceiling won it shows the loudness reached beside the target.
void reportDelivery(const DeliveryResult& result, const DeliverySpec& spec) {
  std::printf("delivered: %s, %d Hz%s\n",
              spec.bits == 32   ? "32-bit float"
              : spec.bits == 24 ? "24-bit"
                                : "16-bit",
              spec.rate, spec.dither ? ", TPDF dither" : "");
  if (!spec.normalizeLufs) return;
  if (result.ceilingWon) {
    std::printf(
        "normalized: gain %+.2f dB; the true-peak ceiling %.1f dBTP won: %.1f LUFS instead of "
        "%.1f\n",
        result.gainDb, spec.truePeakCeiling, result.levels.integratedLufs, *spec.normalizeLufs);
  } else {
    std::printf("normalized: gain %+.2f dB to %.1f LUFS (ceiling %.1f dBTP)\n", result.gainDb,
                *spec.normalizeLufs, spec.truePeakCeiling);
  }
}

}  // namespace synthtool
