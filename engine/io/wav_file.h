// 16-bit stereo WAV files at 44100 Hz written whole, through OutputFile.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace synth::io {

// Writes a complete file, or leaves the target as it was: on any failure
// `error` says what failed and the result is false.
bool writeWav16(const std::string& path, std::span<const int16_t> interleaved, std::string* error);

}  // namespace synth::io
