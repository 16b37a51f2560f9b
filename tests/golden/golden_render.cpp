// golden_render: renders one song the way synthrender does and prints or
// checks digests of what it produced, so that any change to the sound is
// seen at once.
//
//   golden_render [--blocks N] SONG|--embedded            prints the digests
//   golden_render --check FILE [--blocks N] SONG|--embedded
//
// The digests are 64-bit FNV-1a hashes over the 32-bit words of: the 16-bit
// output (converted exactly as synthrender converts it), the float mix and
// every track's float output after its volume. One song per process: the
// oscillators' saw tables are built once per process.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/embedded_song.h"
#include "engine/platform/threads.h"
#include "engine/render/engine.h"
#include "engine/render/pcm.h"
#include "tools/songsource/song_source.h"

namespace {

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

std::vector<uint8_t> songStream(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  if (path.size() > 5 && path.substr(path.size() - 5) == ".yaml") {
    return synth::songsource::compileSong(s, path).stream;
  }
  return {s.begin(), s.end()};
}

int64_t onePass(const synth::Song& song) {
  int64_t rows = 0;
  for (int l = 0; l < song.orderCount; ++l) {
    rows += std::max<int64_t>(1, song.patterns[song.orderList[l]].rowCount);
  }
  return rows * song.blocksPerRow;
}

std::string digests(std::span<const uint8_t> stream, int64_t blocks) {
  std::unique_ptr<synth::Engine> engine = synth::loadEngine(stream);
  const synth::Song& song = *engine->song;
  if (blocks <= 0) blocks = onePass(song);
  Digest pcm, mix;
  std::vector<Digest> tracks(static_cast<size_t>(song.trackCount));
  // Rendered on a thread of the engine's own kind, as the programs do.
  std::thread renderer = synth::startThread(
      [&](int) {
        int32_t block16[synth::kStereoBlock];
        for (int64_t b = 0; b < blocks; ++b) {
          synth::sequencerTick(*engine);
          const float* m = engine->seq.mixBlock;
          for (int i = 0; i < synth::kStereoBlock; ++i) {
            block16[i] = static_cast<int16_t>(synth::pcmValue(m[i]));
          }
          pcm.add(block16, synth::kStereoBlock);
          mix.add(m, synth::kStereoBlock);
          for (int t = 0; t < song.trackCount; ++t) {
            tracks[t].add(song.tracks[t].trackOutput, synth::kStereoBlock);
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

}  // namespace

int main(int argc, char** argv) {
  std::string check, song;
  int64_t blocks = 0;
  bool embedded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--check" && i + 1 < argc) {
      check = argv[++i];
    } else if (a == "--blocks" && i + 1 < argc) {
      blocks = std::stoll(argv[++i]);
    } else if (a == "--embedded") {
      embedded = true;
    } else if (song.empty() && a[0] != '-') {
      song = a;
    } else {
      std::fprintf(stderr, "usage: golden_render [--check FILE] [--blocks N] SONG|--embedded\n");
      return 2;
    }
  }
  if (embedded == !song.empty()) {
    std::fprintf(stderr, "golden_render: name one song or --embedded\n");
    return 2;
  }
  try {
    const std::vector<uint8_t> stream = embedded ? std::vector<uint8_t>(synth::embeddedSong().begin(),
                                                                        synth::embeddedSong().end())
                                                 : songStream(song);
    const std::string got = digests(stream, blocks);
    if (check.empty()) {
      std::fputs(got.c_str(), stdout);
      return 0;
    }
    std::ifstream in(check);
    std::stringstream want;
    want << in.rdbuf();
    if (!in || want.str() != got) {
      std::fprintf(stderr, "golden_render: %s does not match %s\n--- expected\n%s--- rendered\n%s",
                   embedded ? "the embedded song" : song.c_str(), check.c_str(), want.str().c_str(),
                   got.c_str());
      return 1;
    }
    std::printf("%s: all %zu digests match\n", check.c_str(),
                static_cast<size_t>(std::count(got.begin(), got.end(), '\n')) - 1);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "golden_render: %s\n", e.what());
    return 1;
  }
}
