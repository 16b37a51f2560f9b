// Delivery of a rendered mix in a form other than the renderer's own: another
// sample rate (libsoxr, very high quality), 24-bit or float samples, TPDF
// dither, and one gain that meets a loudness target under a true-peak
// ceiling. The mix is rendered in float first; this runs after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "levels.h"

namespace synthtool {

struct DeliverySpec {
  int bits = 16;  // 16, 24, or 32 for float
  int rate = 44100;
  bool dither = false;
  std::optional<double> normalizeLufs;
  double truePeakCeiling = -1.0;  // dBTP, with normalizeLufs
  bool flac = false;

  // Whether anything differs from the renderer's own 16-bit (or float)
  // 44100 Hz output, written as it renders.
  bool needsDelivery() const {
    return rate != 44100 || bits == 24 || dither || normalizeLufs.has_value();
  }
};

// The delivery options as the command line gives them.
struct DeliveryArgs {
  std::string bits, rate, dither, normalize, truePeak;
};
void addDeliveryOptions(CLI::App& app, DeliveryArgs& args);

// Checks and fills the spec from the command line's texts: `bits` "16",
// "24" or "32f" ("" for the default), `rate` one of the rates offered,
// `dither` "tpdf" or "none", `normalize` and `truePeak` in LUFS and dBTP
// ("" when not given). Throws UsageError.
DeliverySpec deliverySpecFromArgs(const std::string& bits, const std::string& rate,
                                  const std::string& dither, const std::string& normalize,
                                  const std::string& truePeak, bool flac);

// What delivery did, for the summary.
struct DeliveryResult {
  Levels levels;            // of the delivered signal, before quantisation
  int64_t frames = 0;       // written
  double gainDb = 0.0;      // applied by --normalize
  bool ceilingWon = false;  // the true-peak ceiling limited the gain
};

// Processes the 44100 Hz interleaved stereo mix and writes `path` (appearing
// only when complete). Throws ToolError.
DeliveryResult deliver(const std::vector<float>& mix, const DeliverySpec& spec,
                       const std::string& path);

// The summary lines of a delivery (not the levels).
void reportDelivery(const DeliveryResult& result, const DeliverySpec& spec);

}  // namespace synthtool
