/*
 * Measures levels in one pass. LevelMeter copies incoming float or double frames into a chunk
 * while updating the sample peaks and the count of samples at or beyond full scale. Each full
 * chunk goes to libebur128 for integrated loudness and to TruePeakMeter. TruePeakMeter folds the
 * original samples into its peaks, streams them through a soxr resampler at eight times the rate
 * and folds the upsampled output in too. finish() must come once, last: it measures the partial
 * chunk, drains the resampler and reads the global loudness.
 */
#include "levels.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "cli.h"

namespace synthtool {

namespace {

// Folds the largest magnitude of each channel of interleaved samples into
// peaks; NaN samples are passed over. Four running maxima per channel keep
// the loop from waiting on each comparison in turn (the upsampled stream is
// eight times the audio).
void foldPeaks(const double* x, size_t frames, size_t ch, std::vector<double>& peaks) {
  for (size_t c = 0; c < ch; ++c) {
    // m[0] starts from the channel's stored peak, so earlier calls carry over; the other three
    // start at 0, which no magnitude is below.
    double m[4] = {peaks[c], 0.0, 0.0, 0.0};
    const double* p = x + c;
    size_t f = 0;
    for (; f + 4 <= frames; f += 4, p += 4 * ch) {
      m[0] = std::max(m[0], std::fabs(p[0]));
      m[1] = std::max(m[1], std::fabs(p[ch]));
      m[2] = std::max(m[2], std::fabs(p[2 * ch]));
      m[3] = std::max(m[3], std::fabs(p[3 * ch]));
    }
    // Frames left over after the groups of four go into m[0].
    for (; f < frames; ++f, p += ch) m[0] = std::max(m[0], std::fabs(*p));
    peaks[c] = std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
  }
}

}  // namespace

TruePeakMeter::TruePeakMeter(int channels, double sampleRate)
    : channels_(channels), peaks_(static_cast<size_t>(channels), 0.0) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  soxr_error_t error = nullptr;
  soxr_ = soxr_create(sampleRate, sampleRate * kFactor, static_cast<unsigned>(channels), &error,
                      &io, &quality, nullptr);
  if (soxr_ == nullptr || error != nullptr) {
    throw ToolError(std::string("cannot measure the true peak: ") + (error ? error : "soxr"));
  }
  // Room for one full chunk's output: kChunkFrames times 8 frames per channel.
  out_.resize(kChunkFrames * kFactor * static_cast<size_t>(channels));
}

TruePeakMeter::~TruePeakMeter() {
  if (soxr_ != nullptr) soxr_delete(soxr_);
}

void TruePeakMeter::take(size_t outFrames) {
  foldPeaks(out_.data(), outFrames, static_cast<size_t>(channels_), peaks_);
}

void TruePeakMeter::add(const double* interleaved, size_t frames) {
  const size_t ch = static_cast<size_t>(channels_);
  // The original samples are folded in too, so the true peak is never below the sample peak.
  foldPeaks(interleaved, frames, ch, peaks_);
  const size_t outCapacity = out_.size() / ch;
  while (frames > 0) {
    const size_t in = std::min(frames, kChunkFrames);
    size_t done = 0, produced = 0;
    // done is how many input frames soxr took; the loop advances by that and offers the rest
    // again, folding each output batch before out_ is reused.
    soxr_process(soxr_, interleaved, in, &done, out_.data(), outCapacity, &produced);
    take(produced);
    interleaved += done * ch;
    frames -= done;
  }
}

void TruePeakMeter::finish() {
  const size_t outCapacity = out_.size() / static_cast<size_t>(channels_);
  for (;;) {
    size_t produced = 0;
    // A null input marks the end; soxr then hands out the samples held in its filter until it
    // produces none.
    soxr_process(soxr_, nullptr, 0, nullptr, out_.data(), outCapacity, &produced);
    if (produced == 0) break;
    take(produced);
  }
}

double Levels::maxPeak() const {
  // An empty vector gives 0, which decibels turns into -inf.
  return peak.empty() ? 0.0 : *std::max_element(peak.begin(), peak.end());
}
double Levels::maxTruePeak() const {
  return truePeak.empty() ? 0.0 : *std::max_element(truePeak.begin(), truePeak.end());
}
int64_t Levels::totalClamped() const {
  int64_t n = 0;
  for (int64_t c : clamped) n += c;
  return n;
}

LevelMeter::LevelMeter(int channels, double sampleRate)
    : channels_(channels), truePeak_(channels, sampleRate) {
  loudness_ = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate),
                           EBUR128_MODE_I);
  if (loudness_ == nullptr) throw ToolError("cannot measure loudness");
  chunk_.resize(kChunkFrames * static_cast<size_t>(channels));
  levels_.peak.assign(static_cast<size_t>(channels), 0.0);
  levels_.clamped.assign(static_cast<size_t>(channels), 0);
}

LevelMeter::~LevelMeter() {
  if (loudness_ != nullptr) ebur128_destroy(&loudness_);
}

template <typename Sample>
void LevelMeter::addSamples(const Sample* interleaved, size_t frames) {
  const size_t ch = static_cast<size_t>(channels_);
  while (frames > 0) {
    const size_t n = std::min(frames, kChunkFrames - chunkFrames_);
    // i runs over interleaved samples, so i % ch is the channel: with 2 channels, i = 5 is the
    // right channel of the third frame.
    for (size_t i = 0; i < n * ch; ++i) {
      const double x = static_cast<double>(interleaved[i]);
      chunk_[chunkFrames_ * ch + i] = x;
      const size_t c = i % ch;
      const double a = std::fabs(x);
      levels_.peak[c] = std::max(levels_.peak[c], a);
      // The test is >= 1.0, so a sample exactly at full scale also counts as clamped.
      if (a >= 1.0) ++levels_.clamped[c];
    }
    chunkFrames_ += n;
    interleaved += n * ch;
    frames -= n;
    // Only full chunks are measured here; the rest waits in chunk_ for the next call or for
    // finish.
    if (chunkFrames_ == kChunkFrames) measure();
  }
}

template void LevelMeter::addSamples(const float*, size_t);
template void LevelMeter::addSamples(const double*, size_t);

void LevelMeter::measure() {
  if (chunkFrames_ == 0) return;
  ebur128_add_frames_double(loudness_, chunk_.data(), chunkFrames_);
  truePeak_.add(chunk_.data(), chunkFrames_);
  chunkFrames_ = 0;
}

Levels LevelMeter::finish() {
  measure();
  truePeak_.finish();
  levels_.truePeak.clear();
  for (int c = 0; c < channels_; ++c) levels_.truePeak.push_back(truePeak_.peak(c));
  // Integrated loudness of everything added, written straight into levels_.
  ebur128_loudness_global(loudness_, &levels_.integratedLufs);
  return levels_;
}

void reportLevels(const Levels& levels, bool quiet) {
  const int64_t clamped = levels.totalClamped();
  if (!quiet) {
    std::printf(
        "levels: peak %.2f dBFS, true peak %.2f dBTP, %lld clamped samples, integrated loudness "
        "%.1f LUFS\n",
        decibels(levels.maxPeak()), decibels(levels.maxTruePeak()), static_cast<long long>(clamped),
        levels.integratedLufs);
  }
  // Only a largest peak of exactly zero counts as silence.
  if (levels.maxPeak() == 0.0) {
    // stdout is flushed first, so when both streams go to one terminal the warning comes after the
    // summary.
    std::fflush(stdout);
    std::fprintf(stderr, "synthtool render: warning: the output is silent\n");
  }
  if (clamped > 0) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "synthtool render: warning: %lld samples clamped at full scale (true peak "
                 "%+.2f dBTP); lower the master track's volume\n",
                 static_cast<long long>(clamped), decibels(levels.maxTruePeak()));
  }
}

// 0.5 gives about -6.02; zero and negative inputs give -inf.
double decibels(double x) { return x > 0.0 ? 20.0 * std::log10(x) : -HUGE_VAL; }

}  // namespace synthtool
