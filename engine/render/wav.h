// WAV file output: RIFF/WAVE, PCM, 2 channels, 44100 Hz, 16 bits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace synth {

inline constexpr int kWavHeaderBytes = 44;

// The 44-byte header for `dataBytes` bytes of 16-bit stereo PCM at 44100 Hz.
std::array<uint8_t, kWavHeaderBytes> wavHeader16(uint32_t dataBytes);

// Writes a complete file, or nothing: on any failure (creation, a write, the
// close) the partial file is removed, `error` says what failed and the
// result is false.
bool writeWav16(const std::string& path, std::span<const int16_t> interleaved, std::string* error);

}  // namespace synth
