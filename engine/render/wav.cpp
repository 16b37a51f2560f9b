/*
 * Writes little-endian RIFF/WAVE headers for stereo audio at 44100 Hz into fixed-size arrays.
 * put16 and put32 store the low byte first, put32 as two put16 halves. wavHeader16 gives the
 * 44-byte PCM layout, and wavHeaderFloat gives an 80-byte extensible layout with a fact chunk, so
 * samples start at byte 80.
 */
#include "engine/render/wav.h"

#include <cstring>

namespace synth {

namespace {

void put16(uint8_t* p, uint32_t v) {
  // The casts keep the low eight bits of each half.
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

}  // namespace

std::array<uint8_t, kWavHeaderBytes> wavHeader16(uint32_t dataBytes) {
  constexpr uint32_t kChannels = 2, kRate = 44100, kBits = 16;
  std::array<uint8_t, kWavHeaderBytes> h{};
  std::memcpy(&h[0], "RIFF", 4);
  // The RIFF size counts everything after its first 8 bytes: 36 header bytes plus the data, so
  // 1000 data bytes give 1036.
  put32(&h[4], 36 + dataBytes);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put32(&h[16], 16);
  put16(&h[20], 1);  // PCM
  put16(&h[22], kChannels);
  put32(&h[24], kRate);
  // Byte rate: 2 * 16 * 44100 / 8 = 176400.
  put32(&h[28], kChannels * kBits * kRate / 8);
  // Block align: 4 bytes per stereo frame.
  put16(&h[32], kChannels * kBits / 8);
  put16(&h[34], kBits);
  std::memcpy(&h[36], "data", 4);
  put32(&h[40], dataBytes);
  return h;
}

std::array<uint8_t, kWavFloatHeaderBytes> wavHeaderFloat(int64_t frames) {
  constexpr uint32_t kRate = 44100;
  // Two 32-bit floats per frame: 100 frames give 800 bytes.
  const uint32_t dataBytes = static_cast<uint32_t>(frames * 8);
  static constexpr uint8_t kFloatSubformat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::array<uint8_t, kWavFloatHeaderBytes> h{};
  std::memcpy(&h[0], "RIFF", 4);
  // 80 - 8 = 72 header bytes after the size field, plus the data.
  put32(&h[4], kWavFloatHeaderBytes - 8 + dataBytes);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  // A 40-byte fmt chunk: 16 basic bytes, the 2-byte extension size and 22 extension bytes.
  put32(&h[16], 40);
  put16(&h[20], 0xFFFE);  // extensible
  put16(&h[22], 2);
  put32(&h[24], kRate);
  // 44100 frames of 8 bytes each: 352800 bytes per second.
  put32(&h[28], kRate * 8);
  put16(&h[32], 8);
  put16(&h[34], 32);
  put16(&h[36], 22);
  put16(&h[38], 32);  // valid bits
  // Channel mask bits 0 and 1.
  put32(&h[40], 3);   // front left and right
  std::memcpy(&h[44], kFloatSubformat, 16);
  std::memcpy(&h[60], "fact", 4);
  put32(&h[64], 4);
  // The fact chunk holds the number of frames.
  put32(&h[68], static_cast<uint32_t>(frames));
  std::memcpy(&h[72], "data", 4);
  put32(&h[76], dataBytes);
  return h;
}

}  // namespace synth
