/*
 * Guesses what a file holds from its bytes. WAV and FLAC are recognised by their magic tags, a
 * compiled stream by any byte of value 8 or below, and song source otherwise, including empty
 * input; fileKindName gives each kind a phrase for messages.
 */
#include <cstring>

#include "tools/songsource/song_source.h"

namespace synth::songsource {

namespace {

bool startsWith(std::span<const uint8_t> bytes, size_t at, const char* magic) {
  // The length check comes before memcmp, so a short input is never read past its end.
  const size_t n = std::strlen(magic);
  return bytes.size() >= at + n && std::memcmp(bytes.data() + at, magic, n) == 0;
}

}  // namespace

FileKind fileKindOf(std::span<const uint8_t> bytes) {
  if ((startsWith(bytes, 0, "RIFF") || startsWith(bytes, 0, "RF64")) &&
      startsWith(bytes, 8, "WAVE")) {
    return FileKind::kWav;
  }
  if (startsWith(bytes, 0, "fLaC")) return FileKind::kFlac;
  for (uint8_t b : bytes) {
    if (b <= 8) return FileKind::kStream;
  }
  return FileKind::kSource;
}

const char* fileKindName(FileKind kind) {
  switch (kind) {
    case FileKind::kSource:
      return "song source";
    case FileKind::kStream:
      return "a compiled song stream";
    case FileKind::kWav:
      return "a WAV file";
    case FileKind::kFlac:
      return "a FLAC file";
  }
  return "";
}

}  // namespace synth::songsource
