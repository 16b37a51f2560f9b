// Stereo 44100 Hz audio files written block by block as the song renders:
// 16-bit PCM WAV, 32-bit float WAV or 16-bit FLAC.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "output_file.h"

namespace synthtool {

enum class AudioFormat {
  kWav16,     // the finished samples converted as the renderer converts them
  kWavFloat,  // the samples unconverted
  kFlac16,    // the same 16-bit samples as kWav16, losslessly compressed
};

// libsndfile's message about `sf` (nullptr: the last failed open) without its
// decoration: "System error : File too large." reads "File too large".
std::string sndfileMessage(SNDFILE* sf);

// FLAC when the name ends in ".flac" (any case), else WAV; float only for WAV.
AudioFormat audioFormatFor(const std::string& path, bool floatSamples);

class AudioWriter {
 public:
  // Opens a pending file. Throws ToolError.
  AudioWriter(const std::string& path, AudioFormat format);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  // Appends `frames` interleaved stereo frames. 16-bit formats convert each
  // sample with pcmValue, which rounds by the calling thread's rule: call it
  // from the rendering thread. Returns false after a failure (see error()).
  bool write(const float* interleaved, int frames);
  // Closes the file and checks that everything reached it. Throws ToolError.
  void finish();
  // Puts the finished file in place. Throws ToolError.
  void commit();

  const std::string& path() const { return file_.path(); }
  const std::string& error() const { return error_; }

 private:
  // Samples are gathered and written in chunks of this many.
  static constexpr size_t kBufferSamples = 2 * 16384;

  bool flush();

  PendingFile file_;
  AudioFormat format_;
  SNDFILE* sf_ = nullptr;
  std::vector<float> floats_;  // pending samples of a float file
  std::vector<int16_t> pcm_;   // pending samples of a 16-bit file
  std::string error_;
};

}  // namespace synthtool
