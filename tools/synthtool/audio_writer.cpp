#include "audio_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "cli.h"
#include "engine/graph/constants.h"
#include "engine/render/pcm.h"

namespace synthtool {

std::string sndfileMessage(SNDFILE* sf) {
  std::string m = sf_strerror(sf);
  const std::string prefix = "System error : ";
  if (m.rfind(prefix, 0) == 0) m.erase(0, prefix.size());
  if (!m.empty() && m.back() == '.') m.pop_back();
  return m;
}

AudioFormat audioFormatFor(const std::string& path, bool floatSamples) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool flac = lower.size() >= 5 && lower.compare(lower.size() - 5, 5, ".flac") == 0;
  if (flac && floatSamples) {
    throw UsageError("--float writes WAV files; " + path +
                     " would be FLAC, which holds 16-bit samples here");
  }
  if (flac) return AudioFormat::kFlac16;
  return floatSamples ? AudioFormat::kWavFloat : AudioFormat::kWav16;
}

AudioWriter::AudioWriter(const std::string& path, AudioFormat format)
    : file_(path), format_(format) {
  SF_INFO info{};
  info.samplerate = synth::kSampleRate;
  info.channels = 2;
  switch (format) {
    case AudioFormat::kWav16:
      info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
      break;
    case AudioFormat::kWavFloat:
      info.format = SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;  // the header float readers expect
      break;
    case AudioFormat::kFlac16:
      info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
      break;
  }
  const int fd = file_.takeDescriptor();
  sf_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (sf_ == nullptr) {
    close(fd);
    throw ToolError("cannot create " + path + ": " + sndfileMessage(nullptr));
  }
  // The peak chunk carries a time stamp: without it the same song always
  // gives the same bytes.
  sf_command(sf_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  if (format == AudioFormat::kWavFloat) {
    floats_.reserve(kBufferSamples + synth::kStereoBlock);
  } else {
    pcm_.reserve(kBufferSamples + synth::kStereoBlock);
  }
}

AudioWriter::~AudioWriter() {
  if (sf_ != nullptr) sf_close(sf_);
}

bool AudioWriter::write(const float* interleaved, int frames) {
  if (!error_.empty()) return false;
  const size_t samples = static_cast<size_t>(frames) * 2;
  if (format_ == AudioFormat::kWavFloat) {
    floats_.insert(floats_.end(), interleaved, interleaved + samples);
  } else {
    for (size_t i = 0; i < samples; ++i) {
      pcm_.push_back(static_cast<int16_t>(synth::pcmValue(interleaved[i])));
    }
  }
  return floats_.size() + pcm_.size() < kBufferSamples || flush();
}

bool AudioWriter::flush() {
  if (!error_.empty()) return false;
  const bool isFloat = format_ == AudioFormat::kWavFloat;
  const sf_count_t frames = static_cast<sf_count_t>((isFloat ? floats_.size() : pcm_.size()) / 2);
  const sf_count_t written = isFloat ? sf_writef_float(sf_, floats_.data(), frames)
                                     : sf_writef_short(sf_, pcm_.data(), frames);
  floats_.clear();
  pcm_.clear();
  if (written != frames) {
    error_ = "cannot write " + path() + ": " + sndfileMessage(sf_);
    return false;
  }
  return true;
}

void AudioWriter::finish() {
  flush();
  if (!error_.empty()) throw ToolError(error_);
  SNDFILE* sf = sf_;
  sf_ = nullptr;
  // Closing writes the final header fields; a failure there (a full disk)
  // shows only in the result.
  const int rc = sf_close(sf);
  if (rc != 0) throw ToolError("cannot write " + path() + ": " + sf_error_number(rc));
}

void AudioWriter::commit() { file_.commit(); }

}  // namespace synthtool
