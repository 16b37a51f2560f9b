// WAV headers (RIFF/WAVE) of stereo audio at 44100 Hz: 16-bit PCM and 32-bit
// float. Files are written by engine/io.
#pragma once

#include <array>
#include <cstdint>

namespace synth {

inline constexpr int kWavHeaderBytes = 44;

// The 44-byte header for `dataBytes` bytes of 16-bit stereo PCM at 44100 Hz.
std::array<uint8_t, kWavHeaderBytes> wavHeader16(uint32_t dataBytes);

// The header of a 32-bit float file of `frames` frames, in the extensible
// format float readers expect: format (IEEE float subformat), fact, then the
// samples at byte 80.
inline constexpr int kWavFloatHeaderBytes = 80;
std::array<uint8_t, kWavFloatHeaderBytes> wavHeaderFloat(int64_t frames);

}  // namespace synth
