/*
 * Writes rendered stereo audio as 16-bit WAV, float WAV or 16-bit FLAC, and picks the format from
 * the output name and options. The constructor writes a WAV header for the promised frame count,
 * or opens a libsndfile FLAC encoder whose bytes come back through writeBytes and seekBytes via
 * the virtual-I/O callbacks. write converts and buffers samples, and flush sends them out once the
 * buffer is full. finish flushes the rest, pads or rewrites a WAV that got fewer frames than
 * promised, and closes the encoder; commit then puts the file in place. The first failure is kept
 * in error_, and later writes do nothing.
 */
#include "audio_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "cli.h"
#include "engine/graph/constants.h"
#include "engine/render/pcm.h"
#include "engine/render/wav.h"

namespace synthtool {

namespace {

// libsndfile's virtual I/O on an AudioWriter.
sf_count_t vioLength(void* w) { return static_cast<AudioWriter*>(w)->length(); }
sf_count_t vioSeek(sf_count_t offset, int whence, void* w) {
  return static_cast<AudioWriter*>(w)->seekBytes(offset, whence);
}
// Reads always return no bytes; the encoder is opened for writing only.
sf_count_t vioRead(void*, sf_count_t, void*) { return 0; }
sf_count_t vioWrite(const void* data, sf_count_t size, void* w) {
  return static_cast<AudioWriter*>(w)->writeBytes(data, size);
}
sf_count_t vioTell(void* w) { return static_cast<AudioWriter*>(w)->position(); }

}  // namespace

// The "System error : " prefix is removed only at the start of the message, and only one trailing
// period is dropped.
std::string sndfileMessage(SNDFILE* sf) {
  std::string m = sf_strerror(sf);
  const std::string prefix = "System error : ";
  if (m.rfind(prefix, 0) == 0) m.erase(0, prefix.size());
  if (!m.empty() && m.back() == '.') m.pop_back();
  return m;
}

// The extension is compared case-insensitively. Examples: "song.FLAC" with no --format gives
// kFlac16; "out" with --format flac is accepted since it has no extension; "x.wav" with --format
// flac throws.
AudioFormat audioFormatFor(const std::string& path, bool floatSamples, const std::string& format) {
  const auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  const std::string ext = lower(std::filesystem::path(path).extension().string());
  if (ext != ".wav" && ext != ".flac" && !ext.empty()) {
    throw UsageError("cannot write " + path + ": unknown format '" + ext +
                     "'; the formats are WAV (.wav) and FLAC (.flac)");
  }
  std::string name = lower(format);
  if (!name.empty() && name != "wav" && name != "flac") {
    throw UsageError("--format " + format + ": the formats are wav and flac");
  }
  if (!name.empty() && !ext.empty() && "." + name != ext) {
    throw UsageError("--format " + format + " does not go with the name " + path);
  }
  // Neither a format nor an extension: WAV.
  if (name.empty()) name = ext == ".flac" ? "flac" : "wav";
  if (name == "flac") {
    if (floatSamples) {
      throw UsageError("--float writes WAV files; " + path +
                       " would be FLAC, which holds 16-bit samples here");
    }
    return AudioFormat::kFlac16;
  }
  return floatSamples ? AudioFormat::kWavFloat : AudioFormat::kWav16;
}

// The buffer flushes once it reaches kBufferSamples, so the extra stereo block of reserve lets the
// last write before a flush fit without reallocating.
AudioWriter::AudioWriter(const std::string& path, AudioFormat format, int64_t frames)
    : file_(path), format_(format), frames_(frames) {
  if (format == AudioFormat::kWavFloat) {
    floats_.reserve(kBufferSamples + synth::kStereoBlock);
  } else {
    pcm_.reserve(kBufferSamples + synth::kStereoBlock);
  }
  if (format == AudioFormat::kWav16) {
    // 16-bit stereo is 4 bytes per frame; for example, 44100 frames give a data length of 176400.
    const auto header = synth::wavHeader16(static_cast<uint32_t>(frames * 4));
    file_.write(header.data(), header.size());
    return;
  }
  if (format == AudioFormat::kWavFloat) {
    const auto header = synth::wavHeaderFloat(frames);
    file_.write(header.data(), header.size());
    return;
  }
  SF_INFO info{};
  info.samplerate = synth::kSampleRate;
  info.channels = 2;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SF_VIRTUAL_IO io{vioLength, vioSeek, vioRead, vioWrite, vioTell};
  // Passes this object as the callbacks' user data. writeBytes may already set error_ during
  // opening, and that message is preferred.
  sf_ = sf_open_virtual(&io, SFM_WRITE, &info, this);
  if (sf_ == nullptr) {
    throw ToolError(error_.empty() ? "cannot create " + path + ": " + sndfileMessage(nullptr)
                                   : error_);
  }
}

AudioWriter::~AudioWriter() {
  if (sf_ != nullptr) sf_close(sf_);
}

// After a failure this returns 0, so libsndfile sees a short write. Once a stream has refused a
// seek back, it reports success but drops the bytes. length_ keeps the furthest position reached,
// for SEEK_END and vioLength.
int64_t AudioWriter::writeBytes(const void* data, int64_t size) {
  if (!error_.empty()) return 0;
  if (rewriteRefused_) return size;  // the header's final fields: a stream keeps its first ones
  try {
    file_.write(data, static_cast<size_t>(size));
  } catch (const synth::io::FileError& e) {
    error_ = e.what();
    return 0;
  }
  position_ += size;
  length_ = std::max(length_, position_);
  return size;
}

// A seek to the current position succeeds even on a stream, so only a real move backward or
// forward marks the rewrite as refused.
int64_t AudioWriter::seekBytes(int64_t offset, int whence) {
  const int64_t to = whence == SEEK_SET   ? offset
                     : whence == SEEK_CUR ? position_ + offset
                                          : length_ + offset;
  if (to == position_) return position_;
  // A stream goes only forward. The encoder seeks back only when it has
  // finished, to complete its header; what it writes then is dropped.
  if (!file_.seekable()) {
    rewriteRefused_ = true;
    return -1;
  }
  // On a file the descriptor itself moves, so the next write lands at the new offset.
  if (lseek(file_.descriptor(), to, SEEK_SET) < 0) return -1;
  position_ = to;
  return position_;
}

// Returns true while the buffer is below kBufferSamples (16384 stereo frames); otherwise it
// returns the result of flushing.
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

// The frame count comes from whichever buffer the format fills; FLAC uses pcm_ too. Both buffers
// are cleared even on failure, and framesDone_ grows only on success.
bool AudioWriter::flush() {
  if (!error_.empty()) return false;
  const bool isFloat = format_ == AudioFormat::kWavFloat;
  const int64_t frames = static_cast<int64_t>((isFloat ? floats_.size() : pcm_.size()) / 2);
  if (sf_ != nullptr) {
    // writeBytes may have set error_ from inside the encoder; that first message is kept.
    if (sf_writef_short(sf_, pcm_.data(), frames) != frames && error_.empty()) {
      error_ = "cannot write " + path() + ": " + sndfileMessage(sf_);
    }
  } else if (isFloat) {
    // Float stereo is 8 bytes per frame.
    writeBytes(floats_.data(), frames * 8);
  } else {
    // Samples are little-endian in the file, as on the machines we build for.
    writeBytes(pcm_.data(), frames * 4);
  }
  floats_.clear();
  pcm_.clear();
  if (!error_.empty()) return false;
  framesDone_ += frames;
  return true;
}

// WAV output is completed by endEarly when short; FLAC needs no padding. sf_ is cleared before
// closing, so the destructor cannot close the encoder a second time after a throw here.
void AudioWriter::finish() {
  flush();
  if (!error_.empty()) throw ToolError(error_);
  if (framesDone_ < frames_ && sf_ == nullptr) endEarly();
  if (!error_.empty()) throw ToolError(error_);
  if (sf_ == nullptr) return;
  SNDFILE* sf = sf_;
  sf_ = nullptr;
  // Closing writes the encoder's last frame; a failure there (a full disk)
  // shows only in the result.
  const int rc = sf_close(sf);
  if (!error_.empty()) throw ToolError(error_);
  if (rc != 0) throw ToolError("cannot write " + path() + ": " + sf_error_number(rc));
}

// Example for a stream: 600 of 1000 promised 16-bit frames give 1600 zero bytes, in chunks of at
// most kBufferSamples * 4 = 131072. Zero bytes are silence in both 16-bit and float samples. On a
// file, pwrite replaces the header at offset 0 without moving the write position.
void AudioWriter::endEarly() {
  if (file_.seekable()) {
    // The header promised more: it is rewritten for what was written.
    const bool isFloat = format_ == AudioFormat::kWavFloat;
    const auto pcmHeader = synth::wavHeader16(static_cast<uint32_t>(framesDone_ * 4));
    const auto floatHeader = synth::wavHeaderFloat(framesDone_);
    const void* header = isFloat ? floatHeader.data() : pcmHeader.data();
    const size_t size = isFloat ? floatHeader.size() : pcmHeader.size();
    if (pwrite(file_.descriptor(), header, size, 0) != static_cast<ssize_t>(size)) {
      error_ = file_.writeError(errno);
    }
    return;
  }
  // A stream's header is out: it gets the promised length, ending in silence.
  const std::vector<uint8_t> silence(kBufferSamples * 4);
  const int64_t bytesPerFrame = format_ == AudioFormat::kWavFloat ? 8 : 4;
  // Padding stops at the first write failure.
  for (int64_t left = (frames_ - framesDone_) * bytesPerFrame; left > 0 && error_.empty();) {
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(silence.size()));
    writeBytes(silence.data(), n);
    left -= n;
  }
}

// Call only after finish has succeeded.
void AudioWriter::commit() { file_.commit(); }

}  // namespace synthtool
