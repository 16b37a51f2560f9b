// The golden digests of a song: 64-bit FNV-1a hashes over the 32-bit words
// of the 16-bit output (converted exactly as synthrender converts it), the
// float mix and every track's float output after its volume, rendered on a
// thread of the engine's own kind as the programs do.
#pragma once

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/threads.h"
#include "engine/render/engine.h"
#include "engine/render/pcm.h"

namespace synth::golden {

struct Digest {
  uint64_t h = 0xcbf29ce484222325ull;
  void add(const void* data, size_t words) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < words; ++i) {
      uint32_t w;
      std::memcpy(&w, p + 4 * i, 4);
      h = (h ^ w) * 0x100000001b3ull;
    }
  }
};

// Blocks of one pass through the order list (a pattern of no rows takes one).
inline int64_t onePass(const Song& song) {
  int64_t rows = 0;
  for (int l = 0; l < song.orderCount; ++l) {
    rows += std::max<int64_t>(1, song.patterns[song.orderList[l]].rowCount);
  }
  return rows * song.blocksPerRow;
}

// The digests as golden_render prints them; blocks <= 0 renders one pass.
inline std::string digests(std::span<const uint8_t> stream, int64_t blocks) {
  std::unique_ptr<Engine> engine = loadEngine(stream);
  const Song& song = *engine->song;
  if (blocks <= 0) blocks = onePass(song);
  Digest pcm, mix;
  std::vector<Digest> tracks(static_cast<size_t>(song.trackCount));
  std::thread renderer = startThread(
      [&](int) {
        int32_t block16[kStereoBlock];
        for (int64_t b = 0; b < blocks; ++b) {
          sequencerTick(*engine);
          const float* m = finishedBlock(*engine).data();
          for (int i = 0; i < kStereoBlock; ++i) block16[i] = static_cast<int16_t>(pcmValue(m[i]));
          pcm.add(block16, kStereoBlock);
          mix.add(m, kStereoBlock);
          for (int t = 0; t < song.trackCount; ++t) {
            tracks[t].add(song.tracks[t].trackOutput, kStereoBlock);
          }
        }
      },
      0);
  renderer.join();
  char line[64];
  std::string out = "blocks " + std::to_string(blocks) + "\n";
  std::snprintf(line, sizeof line, "pcm16 %016" PRIx64 "\n", pcm.h);
  out += line;
  std::snprintf(line, sizeof line, "mix %016" PRIx64 "\n", mix.h);
  out += line;
  for (int t = 0; t < song.trackCount; ++t) {
    std::snprintf(line, sizeof line, "track%d %016" PRIx64 "\n", t, tracks[t].h);
    out += line;
  }
  return out;
}

}  // namespace synth::golden
