// Songs loaded one after another in one process render as each does alone in
// a fresh process (golden_render renders one song per process).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "golden/digests.h"
#include "support/temp_dir.h"
#include "tools/songsource/song_source.h"

namespace synth {
namespace {

std::string songPath(const char* relative) {
  return std::string(SYNTH_SOURCE_DIR) + "/" + relative;
}

std::vector<uint8_t> compiledSong(const std::string& path) {
  return songsource::compileSong(testing::readFileText(path), path).stream;
}

std::string freshProcessDigests(const std::string& path) {
  const std::string cmd = std::string(GOLDEN_RENDER_PATH) + " " + path;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  return pclose(p) == 0 ? out : std::string();
}

// node_tour's first Oscillator evaluation is in a Sampler pre-render (toward
// zero); example's is while rendering (to nearest). Each must read the saw
// tables of its own first evaluation, whichever song came first.
TEST(SongsInOneProcess, EachRendersAsInAFreshProcess) {
  const std::string songs[] = {songPath("tests/songs/node_tour.yaml"),
                               songPath("songs/example.yaml")};
  std::string fresh[2];
  for (int s = 0; s < 2; ++s) {
    fresh[s] = freshProcessDigests(songs[s]);
    ASSERT_NE(fresh[s], "") << "golden_render failed on " << songs[s];
  }
  for (const int order : {0, 1}) {
    for (const int k : {order, 1 - order}) {
      EXPECT_EQ(golden::digests(compiledSong(songs[k]), 0), fresh[k])
          << songs[k] << (k == order ? " first" : " second") << " in the process";
    }
  }
}

}  // namespace
}  // namespace synth
