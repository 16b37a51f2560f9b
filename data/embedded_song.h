// The song stream compiled into the programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace synth {

extern const unsigned char kEmbeddedSong[];
extern const std::size_t kEmbeddedSongSize;

inline std::span<const uint8_t> embeddedSong() {
  return {reinterpret_cast<const uint8_t*>(kEmbeddedSong), kEmbeddedSongSize};
}

}  // namespace synth
