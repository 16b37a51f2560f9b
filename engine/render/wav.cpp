#include "engine/render/wav.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace synth {

namespace {

void put16(uint8_t* p, uint32_t v) {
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
  put32(&h[4], 36 + dataBytes);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put32(&h[16], 16);
  put16(&h[20], 1);  // PCM
  put16(&h[22], kChannels);
  put32(&h[24], kRate);
  put32(&h[28], kChannels * kBits * kRate / 8);
  put16(&h[32], kChannels * kBits / 8);
  put16(&h[34], kBits);
  std::memcpy(&h[36], "data", 4);
  put32(&h[40], dataBytes);
  return h;
}

bool writeWav16(const std::string& path, std::span<const int16_t> interleaved, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const uint32_t dataBytes = static_cast<uint32_t>(interleaved.size() * sizeof(int16_t));
  const auto header = wavHeader16(dataBytes);
  // Samples are little-endian in the file, as on the machines we build for.
  bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  if (ok && !interleaved.empty()) {
    ok = std::fwrite(interleaved.data(), sizeof(int16_t), interleaved.size(), file) ==
         interleaved.size();
  }
  int savedErrno = ok ? 0 : errno;
  if (ok && std::fflush(file) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    std::remove(path.c_str());
    if (error) *error = "cannot write " + path + ": " + std::strerror(savedErrno);
  }
  return ok;
}

}  // namespace synth
