// synthtool analyze: levels and loudness of an audio file. Sample peak,
// samples at the clamp limit, RMS and DC offset per channel; integrated
// loudness and loudness range by EBU R128 over the whole file, and the true
// peak per channel (levels.h: 8 times oversampled).
//
// Full scale is the renderer's: 16-bit sample 32767 (float sample 1.0) is
// 0 dBFS, so a 16-bit file and a float file of the same song read alike.
#include <ebur128.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audio_writer.h"
#include "cli.h"
#include "commands.h"
#include "engine/io/input_file.h"
#include "levels.h"

namespace synthtool {

namespace {

// Running totals for one channel. peak, sum and sumSquares are of samples already scaled to full
// scale 1, and RMS and DC offset are derived from them after reading. clamped counts samples whose
// unscaled magnitude reached the clamp limit.
struct ChannelStats {
  double peak = 0.0;  // largest |x|, full scale 1
  int64_t clamped = 0;
  double sumSquares = 0.0;
  double sum = 0.0;
  double truePeak = 0.0;  // full scale 1
};

// Everything analyze measures, printed by printText or printJson. integratedLufs starts at minus
// infinity until the meter's result is stored.
struct Analysis {
  std::string format;  // the library's names of the container and encoding
  int channels = 0;
  int sampleRate = 0;
  int64_t frames = 0;
  std::vector<ChannelStats> perChannel;
  double integratedLufs = -HUGE_VAL;
  double loudnessRangeLu = 0.0;
};

// Integer encodings and the largest magnitude of their samples as read
// without normalisation; 0 for the others, which are read as floats.
double integerFullScale(int format) {
  // Masking with SF_FORMAT_SUBMASK keeps only the encoding, so a 16-bit WAV and a 16-bit FLAC both
  // give 32767. Signed and unsigned 8-bit both give 127.
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 127.0;
    case SF_FORMAT_PCM_16:
      return 32767.0;
    case SF_FORMAT_PCM_24:
      return 8388607.0;
    case SF_FORMAT_PCM_32:
      return 2147483647.0;
    default:
      return 0.0;
  }
}

// Asks libsndfile for the name of the container, then of the encoding, and joins them with ", ". A
// part that has no name is left out, so the result can be empty.
std::string formatName(int format) {
  std::string name;
  for (int which : {SF_FORMAT_TYPEMASK, SF_FORMAT_SUBMASK}) {
    SF_FORMAT_INFO info{};
    info.format = format & which;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr) {
      if (!name.empty()) name += ", ";
      name += info.name;
    }
  }
  return name;
}

// Closes the file on every exit from analyze, including the throws after opening.
struct SndFile {
  SNDFILE* sf = nullptr;
  ~SndFile() {
    if (sf != nullptr) sf_close(sf);
  }
};

// Frees the loudness meter on every exit from analyze, including a throw mid-read.
struct Meter {
  ebur128_state* st = nullptr;
  ~Meter() {
    if (st != nullptr) ebur128_destroy(&st);
  }
};

// Reads the whole file in chunks of 16384 frames. Each chunk feeds the per-channel totals, then
// the loudness meter, then the true-peak meter, all on the same scaled buffer. Results are
// collected only after the last chunk.
Analysis analyze(const std::string& path) {
  int fd = -1;
  try {
    // File errors become ToolError, so the command reports them as bad input.
    fd = synth::io::openInputFile(path);
  } catch (const synth::io::FileError& e) {
    throw ToolError(e.what());
  }
  SF_INFO info{};
  SndFile file;
  file.sf = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (file.sf == nullptr) {
    throw ToolError(path + ": not a readable audio file: " + sndfileMessage(nullptr));
  }
  Analysis a;
  a.format = formatName(info.format);
  a.channels = info.channels;
  a.sampleRate = info.samplerate;
  a.perChannel.resize(static_cast<size_t>(info.channels));

  const double fullScale = integerFullScale(info.format);
  // Integer encodings are read unnormalised, as raw integers. A 16-bit sample of 32767 then equals
  // the limit exactly, counts as clamped and scales to 1.0; -32768 counts too. Float encodings use
  // a limit of 1.0.
  if (fullScale > 0.0) sf_command(file.sf, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
  const double limit = fullScale > 0.0 ? fullScale : 1.0;  // clamp limit in read units
  const double toUnit = 1.0 / limit;

  Meter meter;
  meter.st =
      ebur128_init(static_cast<unsigned>(info.channels),
                   static_cast<unsigned long>(info.samplerate), EBUR128_MODE_I | EBUR128_MODE_LRA);
  if (meter.st == nullptr) {
    throw ToolError(path + ": cannot measure loudness of " + std::to_string(info.channels) +
                    " channels at " + std::to_string(info.samplerate) + " Hz");
  }

  TruePeakMeter truePeak(info.channels, info.samplerate);

  constexpr sf_count_t kChunkFrames = 16384;
  const size_t ch = static_cast<size_t>(info.channels);
  std::vector<double> buf(static_cast<size_t>(kChunkFrames) * ch);
  for (;;) {
    const sf_count_t n = sf_readf_double(file.sf, buf.data(), kChunkFrames);
    if (n <= 0) break;
    const size_t samples = static_cast<size_t>(n) * ch;
    for (size_t i = 0; i < samples; ++i) {
      ChannelStats& s = a.perChannel[i % ch];
      const double raw = buf[i];
      // Compared before scaling, so the test is exact against the integer limit.
      if (std::fabs(raw) >= limit) ++s.clamped;
      const double x = raw * toUnit;
      // The buffer is overwritten with scaled samples because both meters read it next and take
      // full scale as 1.
      buf[i] = x;
      s.peak = std::max(s.peak, std::fabs(x));
      s.sum += x;
      s.sumSquares += x * x;
    }
    // The loudness meter takes a count of frames, not samples.
    if (ebur128_add_frames_double(meter.st, buf.data(), static_cast<size_t>(n)) !=
        EBUR128_SUCCESS) {
      throw ToolError(path + ": loudness measurement failed");
    }
    truePeak.add(buf.data(), static_cast<size_t>(n));
    a.frames += n;
  }
  // A read returning 0 ends the loop both at the end of the file and on an error; sf_error tells
  // the two apart.
  if (sf_error(file.sf) != SF_ERR_NO_ERROR) {
    throw ToolError(path + ": cannot read past frame " + std::to_string(a.frames) + ": " +
                    sndfileMessage(file.sf));
  }

  ebur128_loudness_global(meter.st, &a.integratedLufs);
  ebur128_loudness_range(meter.st, &a.loudnessRangeLu);
  truePeak.finish();
  for (size_t c = 0; c < ch; ++c) a.perChannel[c].truePeak = truePeak.peak(static_cast<int>(c));
  return a;
}

// Each channel has one sample per frame, so dividing by the frame count gives the mean square.
// Zero frames give 0 instead of a division by zero.
double rms(const ChannelStats& s, int64_t frames) {
  return frames > 0 ? std::sqrt(s.sumSquares / static_cast<double>(frames)) : 0.0;
}
double dcOffset(const ChannelStats& s, int64_t frames) {
  return frames > 0 ? s.sum / static_cast<double>(frames) : 0.0;
}

// Two channels are left and right, one is mono, and any other count is ch1 .. chN, counting from
// 1.
std::string channelName(int c, int channels) {
  if (channels == 2) return c == 0 ? "left" : "right";
  if (channels == 1) return "mono";
  return "ch" + std::to_string(c + 1);
}

// Prints a header line with the duration, guarded against a zero sample rate. Then comes a table
// of 18-character labels and one 11-character column per channel.
void printText(const std::string& path, const Analysis& a) {
  std::printf("%s: %s, %d channels, %d Hz, %lld frames (%.3f s)\n", path.c_str(), a.format.c_str(),
              a.channels, a.sampleRate, static_cast<long long>(a.frames),
              a.sampleRate > 0 ? static_cast<double>(a.frames) / a.sampleRate : 0.0);
  std::printf("%-18s", "");
  for (int c = 0; c < a.channels; ++c) std::printf(" %11s", channelName(c, a.channels).c_str());
  std::printf("\n");
  // `cell` turns one channel's stats into the text of its column.
  auto row = [&](const char* label, auto cell) {
    std::printf("%-18s", label);
    for (const ChannelStats& s : a.perChannel) std::printf(" %11s", cell(s).c_str());
    std::printf("\n");
  };
  // Formats one number into a 32-byte buffer; snprintf truncates rather than overruns.
  auto fixed = [](const char* fmt, double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, fmt, v);
    return std::string(buf);
  };
  row("peak (dBFS)", [&](const ChannelStats& s) { return fixed("%.2f", decibels(s.peak)); });
  row("clamped samples", [&](const ChannelStats& s) { return std::to_string(s.clamped); });
  row("RMS (dBFS)",
      [&](const ChannelStats& s) { return fixed("%.2f", decibels(rms(s, a.frames))); });
  row("DC offset", [&](const ChannelStats& s) { return fixed("%+.6f", dcOffset(s, a.frames)); });
  row("true peak (dBTP)",
      [&](const ChannelStats& s) { return fixed("%.2f", decibels(s.truePeak)); });
  std::printf("integrated loudness: %.1f LUFS\n", a.integratedLufs);
  std::printf("loudness range: %.1f LU\n", a.loudnessRangeLu);
}

// One object for the file, with a perChannel array holding the same measures as the text table.
void printJson(const std::string& path, const Analysis& a) {
  // Insertion order keeps the keys in the order a reader expects; a level
  // that is not finite (silence in decibels) is written as null.
  nlohmann::ordered_json j;
  j["file"] = path;
  j["format"] = a.format;
  j["channels"] = a.channels;
  j["sampleRate"] = a.sampleRate;
  j["frames"] = a.frames;
  j["integratedLufs"] = a.integratedLufs;
  j["loudnessRangeLu"] = a.loudnessRangeLu;
  j["perChannel"] = nlohmann::ordered_json::array();
  for (const ChannelStats& s : a.perChannel) {
    nlohmann::ordered_json c;
    c["peakDbfs"] = decibels(s.peak);
    c["clampedSamples"] = s.clamped;
    c["rmsDbfs"] = decibels(rms(s, a.frames));
    c["dcOffset"] = dcOffset(s, a.frames);
    c["truePeakDbtp"] = decibels(s.truePeak);
    j["perChannel"].push_back(c);
  }
  // Names and paths that are not valid UTF-8 are printed with U+FFFD.
  std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // namespace

// When --help was printed, parse returns false and the command exits 0 without analysing. A
// missing FILE throws UsageError from requirePositional.
int analyzeCommand(int argc, char** argv) {
  std::string file;
  bool json = false;
  CommandLine cl("analyze", "[OPTIONS] FILE",
                 "Measure an audio file (WAV, FLAC and the other formats libsndfile reads).\n"
                 "Per channel: sample peak (dBFS), samples at the clamp limit (16-bit |sample|\n"
                 ">= 32767, float |sample| >= 1.0), RMS (dBFS), DC offset and true peak (dBTP);\n"
                 "for the whole file: integrated loudness (LUFS) and loudness range (LU) by\n"
                 "EBU R128. 0 dBFS is the 16-bit value 32767 (float 1.0).");
  cl.app().add_option("FILE", file, "the audio file")->option_text("FILE");
  cl.app().add_flag("--json", json, "print JSON instead of text");
  if (!cl.parse(argc, argv)) return kExitOk;
  const std::string path = requirePositional(file, "FILE");
  const Analysis a = analyze(path);
  if (json) {
    printJson(path, a);
  } else {
    printText(path, a);
  }
  return kExitOk;
}

}  // namespace synthtool
