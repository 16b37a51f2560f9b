// The WAV header of 16-bit stereo PCM at 44100 Hz (RIFF/WAVE). Files are
// written by engine/io.
#pragma once

#include <array>
#include <cstdint>

namespace synth {

inline constexpr int kWavHeaderBytes = 44;

// The 44-byte header for `dataBytes` bytes of 16-bit stereo PCM at 44100 Hz.
std::array<uint8_t, kWavHeaderBytes> wavHeader16(uint32_t dataBytes);

}  // namespace synth
