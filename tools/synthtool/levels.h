// Levels of audio as it is written or read: sample peak, samples at full
// scale, true peak and integrated loudness.
#pragma once

#include <ebur128.h>
#include <soxr.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace synthtool {

// The true peak: the largest magnitude of the signal between its samples,
// found by upsampling 8 times with a very-high-quality band-limited
// resampler and taking the largest sample (at least the largest original
// sample). Full scale 1.
class TruePeakMeter {
 public:
  // Throws ToolError.
  TruePeakMeter(int channels, double sampleRate);
  ~TruePeakMeter();
  TruePeakMeter(const TruePeakMeter&) = delete;
  TruePeakMeter& operator=(const TruePeakMeter&) = delete;

  void add(const double* interleaved, size_t frames);
  // Flushes the resampler's delay line; call once after the last add.
  void finish();
  double peak(int channel) const { return peaks_[static_cast<size_t>(channel)]; }

 private:
  void take(size_t outFrames);

  static constexpr int kFactor = 8;
  static constexpr size_t kChunkFrames = 4096;
  int channels_;
  soxr_t soxr_ = nullptr;
  std::vector<double> out_;
  std::vector<double> peaks_;
};

// Per channel peak, clamped samples (|x| >= 1) and true peak, and the
// integrated loudness (EBU R128) of the whole.
struct Levels {
  std::vector<double> peak;
  std::vector<int64_t> clamped;
  std::vector<double> truePeak;
  double integratedLufs = -HUGE_VAL;

  double maxPeak() const;
  double maxTruePeak() const;
  int64_t totalClamped() const;
};

// Measures interleaved stereo float blocks as they are rendered. Buffers are
// allocated up front; add() gathers samples and measures them in chunks.
class LevelMeter {
 public:
  // Throws ToolError.
  LevelMeter(int channels, double sampleRate);
  ~LevelMeter();
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;

  void add(const float* interleaved, size_t frames) { addSamples(interleaved, frames); }
  void add(const double* interleaved, size_t frames) { addSamples(interleaved, frames); }
  Levels finish();

 private:
  template <typename Sample>
  void addSamples(const Sample* interleaved, size_t frames);
  void measure();

  static constexpr size_t kChunkFrames = 4096;
  int channels_;
  ebur128_state* loudness_ = nullptr;
  TruePeakMeter truePeak_;
  std::vector<double> chunk_;
  size_t chunkFrames_ = 0;
  Levels levels_;
};

// The render summary's line of levels on stdout (unless `quiet`), and a
// warning on stderr when samples reached full scale.
void reportLevels(const Levels& levels, bool quiet);

// 20 log10(x); -inf for 0.
double decibels(double x);

}  // namespace synthtool
