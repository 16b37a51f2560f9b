// Song sources and streams: every source of the repository compiles to a
// stream the loader accepts, decompiling any valid stream and compiling the
// result gives the same bytes, and the embedded song is built from source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "data/embedded_song.h"
#include "engine/core/load_error.h"
#include "engine/song/song.h"
#include "support/random_song.h"
#include "tests/support/temp_dir.h"
#include "tools/songsource/notation.h"
#include "tools/songsource/song_source.h"

namespace fs = std::filesystem;

namespace synth {
namespace {

using songsource::compileSong;
using songsource::decompileSong;

using testing::readFileText;

// Every song source of the repository: the songs and the test songs.
std::vector<fs::path> songSources() {
  std::vector<fs::path> paths;
  for (const char* dir : {"songs", "tests/songs"}) {
    for (const auto& e : fs::directory_iterator(fs::path(SYNTH_SOURCE_DIR) / dir)) {
      if (e.path().extension() == ".yaml") paths.push_back(e.path());
    }
  }
  // directory_iterator yields entries in an unspecified order, so sorting makes every run visit,
  // and trace, the sources in the same order.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// compile(decompile(stream)) == stream, with a readable failure.
void expectRoundTrip(const std::vector<uint8_t>& stream, const std::string& what) {
  // Each stage reports through ADD_FAILURE and returns instead of throwing or asserting, so a
  // caller looping over many streams goes on checking the rest after one fails.
  std::string source;
  try {
    source = decompileSong(stream);
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << ": decompile failed: " << e.what();
    return;
  }
  std::vector<uint8_t> again;
  try {
    again = compileSong(source, what + " (decompiled)").stream;
  } catch (const std::exception& e) {
    // The listing is cut to its first 6000 characters to keep a failure report readable.
    ADD_FAILURE() << what << ": the decompiled source does not compile: " << e.what() << "\n"
                  << source.substr(0, 6000);
    return;
  }
  if (again == stream) return;
  // Counts the common prefix: if a 10-byte stream came back as 12 bytes that share the first 10,
  // the first difference is reported at byte 10.
  size_t at = 0;
  while (at < again.size() && at < stream.size() && again[at] == stream[at]) ++at;
  ADD_FAILURE() << what << ": " << stream.size() << " bytes became " << again.size()
                << ", first difference at byte " << at << "\n"
                << source.substr(0, 6000);
}

TEST(SongSources, CompileLoadAndRoundTrip) {
  const auto paths = songSources();
  // The lower bound keeps the loop from passing with nothing to check, as it would if neither
  // directory held a .yaml file.
  ASSERT_GE(paths.size(), 4u);  // example, quillmarsh and the test songs
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.string());
    std::vector<uint8_t> stream;
    // Only SourceError is caught, and it skips the load and round trip because no stream exists;
    // any other exception escapes and fails the whole test.
    try {
      stream = compileSong(readFileText(path), path.string()).stream;
    } catch (const songsource::SourceError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    auto song = std::make_unique<Song>();
    EXPECT_NO_THROW(loadSongModel(*song, stream));
    // The round trip starts from the compiled stream, not the YAML, so layout and comments in the
    // source never affect it.
    expectRoundTrip(stream, path.filename().string());
  }
}

TEST(SongSources, EmbeddedSongIsCompiledFromItsSource) {
  // A byte-for-byte comparison with the embedded data: editing quillmarsh.yaml without rebuilding
  // the embedded song fails here.
  const auto stream =
      compileSong(readFileText(fs::path(SYNTH_SOURCE_DIR) / "songs/quillmarsh.yaml"),
                  "quillmarsh.yaml")
          .stream;
  const auto embedded = embeddedSong();
  EXPECT_EQ(std::vector<uint8_t>(embedded.begin(), embedded.end()), stream);
}

TEST(SongSources, EmbeddedSongRoundTrips) {
  const auto embedded = embeddedSong();
  expectRoundTrip(std::vector<uint8_t>(embedded.begin(), embedded.end()), "embedded song");
}

TEST(SongRoundTrip, RandomStreams) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    const std::vector<uint8_t> stream = testing::RandomSong(seed).stream();
    auto song = std::make_unique<Song>();
    try {
      loadSongModel(*song, stream);
    } catch (const LoadError& e) {
      ADD_FAILURE() << "seed " << seed
                    << ": the generator made a stream the loader rejects: " << e.what();
      continue;
    }
    expectRoundTrip(stream, "random song " + std::to_string(seed));
    // HasFailure counts every failure of this test so far, so a loader rejection also ends the
    // loop, after the next seed's round trip.
    if (::testing::Test::HasFailure()) break;  // one decompiled listing is enough
  }
}

TEST(SongRoundTrip, LargeRandomStreams) {
  testing::RandomSongOptions big;
  // The limits are raised to the engine's maxima, with nodes capped at 40, and only three seeds
  // are run; these streams go straight to the round trip without a separate loader check.
  big.maxTracks = kMaxTracks;
  big.maxPatterns = kMaxPatterns;
  big.maxRows = kMaxRows;
  big.maxNodes = 40;
  big.maxStepTables = kMaxStepTables;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    expectRoundTrip(testing::RandomSong(seed, big).stream(),
                    "large random song " + std::to_string(seed));
  }
}

TEST(SongRoundTrip, DecompilingARejectedStreamReportsTheLoadError) {
  std::vector<uint8_t> stream = testing::RandomSong(7).stream();
  stream.pop_back();
  EXPECT_THROW(decompileSong(stream), LoadError);
}

// ---- notation ----

TEST(SongNotation, EveryNoteCellByteRoundTrips) {
  struct Named {
    uint8_t cell;
    const char* text;
  };
  // Note 58 is A-4 (440 Hz); C-0 is 1 and B-7 is 96.
  const Named named[] = {{0, "..."},    {97, "==="},   {127, "^^^"}, {1, "C-0"},  {2, "C#0"},
                         {49, "C-4"},   {58, "A-4"},   {59, "A#4"},  {96, "B-7"}, {98, "n98"},
                         {126, "n126"}, {128, "n128"}, {255, "n255"}};
  // Bytes with no note name are spelled n followed by their decimal value.
  for (const Named& n : named) EXPECT_EQ(songsource::formatNote(n.cell), n.text);
  // Every byte value, named or not, must survive formatNote then parseNote unchanged.
  for (int b = 0; b < 256; ++b) {
    uint8_t cell = 0;
    std::string problem;
    ASSERT_TRUE(
        songsource::parseNote(songsource::formatNote(static_cast<uint8_t>(b)), cell, problem))
        << problem;
    EXPECT_EQ(cell, b);
  }
  uint8_t a4 = 0;
  std::string problem;
  ASSERT_TRUE(songsource::parseNote("A-4", a4, problem));
  // Exact equality: A-4 must give exactly 440.0f, not an approximation.
  EXPECT_EQ(noteFrequencyHz(a4), 440.0f);
}

TEST(SongNotation, EveryLaneCellRoundTrips) {
  // Table 1 has an empty name, so a step command naming it must fall back to its number, as
  // checked below.
  const std::vector<std::string> tables = {"arp", "", "bass"};  // table 1 has no name
  // All 65536 kind and value pairs; ASSERT stops at the first one that does not survive format
  // then parse.
  for (int kind = 0; kind < 256; ++kind) {
    for (int value = 0; value < 256; ++value) {
      const std::string text = songsource::formatLaneCell(static_cast<uint8_t>(kind),
                                                          static_cast<uint8_t>(value), tables);
      uint8_t k = 0, v = 0;
      std::string problem;
      ASSERT_TRUE(songsource::parseLaneCell(text, tables, k, v, problem))
          << text << ": " << problem;
      ASSERT_EQ(k, kind) << text;
      ASSERT_EQ(v, value) << text;
    }
  }
  EXPECT_EQ(songsource::formatLaneCell(2, 200, tables), "L:200");
  EXPECT_EQ(songsource::formatLaneCell(kLaneStepCommand, 2, tables), "T:bass");
  EXPECT_EQ(songsource::formatLaneCell(kLaneStepCommand, 1, tables), "T:1");
  // Value 255, beyond the three tables, is written as T:- rather than as a number.
  EXPECT_EQ(songsource::formatLaneCell(kLaneStepCommand, 255, tables), "T:-");
}

TEST(SongNotation, EveryStepCellRoundTrips) {
  for (int slot : {0, 11, 255}) {
    for (int semitone = -128; semitone < 128; ++semitone) {
      for (int other : {-128, -1, 0, 7, 127}) {
        // Velocity is set to -other - 1 so it never equals the octave: other 7 gives octave 7 and
        // velocity -8, other -128 gives velocity 127, and a swapped field cannot go unnoticed.
        const songsource::StepCell cell{slot, semitone, other, -other - 1};
        const std::string text = songsource::formatStepCell(cell);
        songsource::StepCell back;
        std::string problem;
        ASSERT_TRUE(songsource::parseStepCell(text, back, problem)) << text << ": " << problem;
        ASSERT_EQ(back.slot, slot) << text;
        ASSERT_EQ(back.semitone, semitone) << text;
        ASSERT_EQ(back.octave, other) << text;
        ASSERT_EQ(back.velocity, -other - 1) << text;
      }
    }
  }
  EXPECT_EQ(songsource::formatStepCell({0, -127, 0, 0}), "rest");
  // Semitone 97 is written as off, while slot, octave and velocity stay as numbers.
  EXPECT_EQ(songsource::formatStepCell({2, 97, -1, 6}), "2/off/-1/6");
}

}  // namespace
}  // namespace synth
