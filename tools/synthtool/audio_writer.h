// Stereo 44100 Hz audio files written block by block as the song renders:
// 16-bit PCM WAV, 32-bit float WAV or 16-bit FLAC. Every format streams:
// the WAV header is written first with the length given up front, and FLAC
// needs no seeking, so standard output, a FIFO or a device take them as
// well as a file.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/io/output_file.h"

namespace synthtool {

enum class AudioFormat {
  kWav16,     // the finished samples converted as the renderer converts them
  kWavFloat,  // the samples unconverted
  kFlac16,    // the same 16-bit samples as kWav16, losslessly compressed
};

// libsndfile's message about `sf` (nullptr: the last failed open) without its
// decoration: "System error : File too large." reads "File too large".
std::string sndfileMessage(SNDFILE* sf);

// The format for an output named `path`: `format` ("wav" or "flac") when
// given, else by the name's extension (.wav or .flac in any case); a name
// without one (standard output, a device, a FIFO) gets WAV. Float samples
// go only into WAV. Throws UsageError for an extension it cannot write
// (listing those it can) or one that contradicts `format`.
AudioFormat audioFormatFor(const std::string& path, bool floatSamples, const std::string& format);

class AudioWriter {
 public:
  // Opens the output for at most `frames` stereo frames (a WAV header
  // holds the length). Throws synth::io::FileError or ToolError.
  AudioWriter(const std::string& path, AudioFormat format, int64_t frames);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  // Appends `frames` interleaved stereo frames. 16-bit formats convert each
  // sample with pcmValue, which rounds by the calling thread's rule: call it
  // from the rendering thread. Returns false after a failure (see error()).
  bool write(const float* interleaved, int frames);
  // Writes what is pending and completes the file. Throws ToolError.
  void finish();
  // Puts the finished file in place. Throws synth::io::FileError.
  void commit();

  const std::string& path() const { return file_.path(); }
  bool toStandardOutput() const { return file_.toStandardOutput(); }
  const std::string& error() const { return error_; }

  // For libsndfile's virtual I/O: the output as a byte stream.
  int64_t writeBytes(const void* data, int64_t size);
  int64_t seekBytes(int64_t offset, int whence);
  int64_t position() const { return position_; }
  int64_t length() const { return length_; }

 private:
  // Samples are gathered and written in chunks of this many.
  static constexpr size_t kBufferSamples = 2 * 16384;

  bool flush();
  // Fewer frames than promised were written: a file's header is rewritten,
  // a stream is filled up with silence.
  void endEarly();

  synth::io::OutputFile file_;
  AudioFormat format_;
  int64_t frames_;               // promised
  int64_t framesDone_ = 0;       // written
  SNDFILE* sf_ = nullptr;        // FLAC only
  int64_t position_ = 0;         // byte offset of the next write
  int64_t length_ = 0;           // bytes in the output
  bool rewriteRefused_ = false;  // a stream was asked to seek back
  std::vector<float> floats_;    // pending samples of a float file
  std::vector<int16_t> pcm_;     // pending samples of a 16-bit file
  std::string error_;
};

}  // namespace synthtool
