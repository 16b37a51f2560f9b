// golden_render: renders one song the way synthrender does and prints or
// checks digests of what it produced, so that any change to the sound is
// seen at once.
//
//   golden_render [--blocks N] SONG|--embedded            prints the digests
//   golden_render --check FILE [--blocks N] SONG|--embedded
//
// The digests are those of digests.h. One song per process: the reference
// for what a song renders to in a process of its own.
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
#include "digests.h"
#include "tools/songsource/song_source.h"

namespace {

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
    const std::vector<uint8_t> stream =
        embedded ? std::vector<uint8_t>(synth::embeddedSong().begin(), synth::embeddedSong().end())
                 : songStream(song);
    const std::string got = synth::golden::digests(stream, blocks);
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
