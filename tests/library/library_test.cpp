// The library through its public interface (the shared library; the engine's
// own symbols are hidden in it): songs on threads and one after another,
// load errors, positions and seeking, repeats, the C++ layer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/nodes/params.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"
#include "synth/synth.hpp"
#include "tools/songsource/song_source.h"

namespace {

using synth::testing::SongBuilder;

// Reads the song's YAML text from under the source directory, compiles it with the song source
// compiler and keeps only the compiled byte stream; the path is passed along with the text.
std::vector<uint8_t> compiled(const char* relative) {
  const std::string path = std::string(SYNTH_SOURCE_DIR) + "/" + relative;
  return synth::songsource::compileSong(synth::testing::readFileText(path), path).stream;
}

// A function-local static, so the example compiles once on first use and every later test reuses
// the same bytes; the language makes that first initialisation safe even if two threads reach it
// together.
const std::vector<uint8_t>& example() {
  static const std::vector<uint8_t> s = compiled("songs/example.yaml");
  return s;
}
const std::vector<uint8_t>& nodeTour() {
  static const std::vector<uint8_t> s = compiled("tests/songs/node_tour.yaml");
  return s;
}

// All of a song's 16-bit output, read `chunk` frames at a time.
std::vector<int16_t> renderAll(synth::lib::Song& song, size_t chunk = 4096) {
  // read fills whole stereo frames and returns how many it wrote, so the buffer holds 2 × chunk
  // samples and 2 × got of them are kept; a return of 0 ends the loop at the song's end.
  std::vector<int16_t> all, buffer(2 * chunk);
  while (size_t got = song.read(std::span<int16_t>(buffer))) {
    all.insert(all.end(), buffer.begin(), buffer.begin() + 2 * got);
  }
  return all;
}

std::vector<int16_t> renderAll(const std::vector<uint8_t>& stream, synth::lib::Options o = {}) {
  synth::lib::Song song(std::span<const uint8_t>(stream), o);
  return renderAll(song);
}

// The pcm16 digest of a song's golden file: what it renders to in a fresh
// process (the Golden tests pin the files to exactly that).
std::string goldenPcm(const char* name) {
  // The file is read as whitespace-separated key and value pairs and the first pcm16 value wins; a
  // missing file or key gives "missing", which never equals a 16-digit digest, so the test fails
  // rather than passes.
  std::ifstream in(std::string(SYNTH_SOURCE_DIR) + "/tests/golden/" + name + ".digest");
  std::string key, value;
  while (in >> key >> value) {
    if (key == "pcm16") return value;
  }
  return "missing";
}

std::string pcmDigest(const std::vector<int16_t>& samples) {
  // Uses the 64-bit FNV offset basis and prime, but folds in each sample as one 32-bit word after
  // sign extension, so -1 contributes 0xffffffff and 1 contributes 0x00000001.
  uint64_t h = 0xcbf29ce484222325ull;
  for (int16_t s : samples) {
    const auto w = static_cast<uint32_t>(static_cast<int32_t>(s));
    h = (h ^ w) * 0x100000001b3ull;
  }
  // Sixteen hex digits and the terminating null.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

TEST(Library, SongsOneAfterAnotherRenderAsInAFreshProcess) {
  // node_tour's first oscillator runs in a Sampler pre-render, example's while
  // rendering: each order in one process.
  for (int round = 0; round < 2; ++round) {
    const bool tourFirst = round == 0;
    for (int k = 0; k < 2; ++k) {
      // Round 0 renders node_tour then example, round 1 example then node_tour: in round 1, k = 0
      // gives true == false, so example comes first.
      const bool tour = (k == 0) == tourFirst;
      EXPECT_EQ(pcmDigest(renderAll(tour ? nodeTour() : example())),
                goldenPcm(tour ? "node_tour" : "example"))
          << (tour ? "node_tour" : "example") << (k == 0 ? " first" : " second");
    }
  }
}

TEST(Library, TwoSongsOnTwoThreadsGiveTheBytesOfEachAlone) {
  // References are rendered on this thread before the two threads start; each threaded result must
  // then match its reference byte for byte while the other song renders at the same time.
  const std::vector<int16_t> aloneTour = renderAll(nodeTour());
  const std::vector<int16_t> aloneExample = renderAll(example(), {.threads = 1});
  std::vector<int16_t> tour, ex;
  // Both lambdas write through references; the joins come before the comparisons, so both results
  // are complete when read.
  std::thread a([&] { tour = renderAll(nodeTour(), {.threads = 2}); });
  std::thread b([&] { ex = renderAll(example(), {.threads = 1}); });
  a.join();
  b.join();
  EXPECT_TRUE(tour == aloneTour);
  EXPECT_TRUE(ex == aloneExample);
}

// A song of one silent track whose graph the test fills in; track 0 is the
// master.
SongBuilder oneTrackSong() {
  SongBuilder b(2, 4);
  b.addTrack(1);
  b.rows(0, 4);
  return b;
}

TEST(Library, StreamsThatCannotLoadOrRunAreErrorsAndTheProcessLivesOn) {
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    int code;
    const char* inMessage;
  };
  std::vector<Case> cases;
  {
    // The first 40 bytes of a valid stream; the error message must name the byte position where
    // loading stopped.
    std::vector<uint8_t> s(example().begin(), example().begin() + 40);
    cases.push_back({"a truncated stream", s, SYNTH_ERROR_MALFORMED, "at byte"});
  }
  {
    SongBuilder b = oneTrackSong();
    b.addNode(0, synth::kStereoOut);
    b.graphFormat(0, 3);
    cases.push_back({"graph format 3", b.stream(), SYNTH_ERROR_GRAPH_FORMAT, "format"});
  }
  {
    SongBuilder b = oneTrackSong();
    synth::Node* out = b.addNode(0, synth::kStereoOut);
    synth::Node* op = b.addNode(0, synth::kArithmetic);
    // Stored operation 3 is one the engine cannot run; connecting the node to the output puts it
    // in the graph, so creating the song must fail.
    SongBuilder::setRaw(op, 0, 3);
    b.connect(0, out, 0, op);
    cases.push_back({"Arithmetic operation 3", b.stream(), SYNTH_ERROR_UNRUNNABLE, "Arithmetic"});
  }
  {
    // The pre-render evaluates it while the song loads.
    SongBuilder b = oneTrackSong();
    synth::Node* out = b.addNode(0, synth::kStereoOut);
    synth::Node* sampler = b.addNode(0, synth::kSampler);
    synth::Node* op = b.addNode(0, synth::kArithmetic);
    SongBuilder::setRaw(op, 0, 3);
    // Here the bad Arithmetic feeds only the Sampler, so the failure surfaces in the one-second
    // pre-render and the expected message names the track rather than the node type.
    SongBuilder::setStored(sampler, synth::kSamplerSeconds, 1);  // one second
    b.connect(0, sampler, 0, op);
    b.connect(0, out, 0, sampler);
    cases.push_back({"Arithmetic operation 3 in a Sampler pre-render", b.stream(),
                     SYNTH_ERROR_UNRUNNABLE, "track 0"});
  }
  for (const Case& c : cases) {
    synth_error error;
    // The C interface with null options; on failure it must return null and fill in the code and
    // message.
    synth_song* song =
        synth_song_create_from_memory(c.stream.data(), c.stream.size(), nullptr, &error);
    EXPECT_EQ(song, nullptr) << c.what;
    EXPECT_EQ(error.code, c.code) << c.what << ": " << error.message;
    EXPECT_NE(std::strstr(error.message, c.inMessage), nullptr) << c.what << ": " << error.message;
    synth_song_destroy(song);
    try {
      // The C++ constructor must throw instead of building a Song, with the same code and the very
      // same message text as the C call gave.
      synth::lib::Song s(std::span<const uint8_t>(c.stream));
      ADD_FAILURE() << c.what << " loaded through the C++ layer";
    } catch (const synth::lib::Error& e) {
      EXPECT_EQ(e.code(), c.code) << c.what;
      EXPECT_STREQ(e.what(), error.message) << c.what;
    }
  }
  // And a good song loads and plays after them.
  EXPECT_EQ(pcmDigest(renderAll(example())), goldenPcm("example"));
}

// Blocks from the start of one pass of example (53 blocks per row, 8-row
// patterns) to an order position and row.
size_t framesTo(int order, int row) { return (order * 8 + row) * 53 * 150; }

TEST(Library, ExactSeekGivesTheSamplesOfPlayingThrough) {
  const std::vector<int16_t> whole = renderAll(example());
  synth::lib::Song song{std::span<const uint8_t>(example())};
  std::vector<int16_t> buffer(2 * 1000);
  struct Step {
    int order, row;
    const char* what;
  };
  const Step steps[] = {{1, 3, "forward from the start"},
                        {2, 0, "forward after reading"},
                        {0, 5, "backwards"},
                        {3, 7, "to the last row"},
                        {0, 0, "back to the start"}};
  for (const Step& s : steps) {
    song.setPosition(s.order, s.row, true);
    const synth::lib::Position p = song.position();
    EXPECT_EQ(p.order, s.order) << s.what;
    EXPECT_EQ(p.row, s.row) << s.what;
    // framesTo counts blocks of 150 frames, so (1, 3) is (8 + 3) × 53 × 150 = 87450 frames, 87450
    // / 44100 ≈ 1.983 seconds into the song.
    EXPECT_DOUBLE_EQ(p.seconds, framesTo(s.order, s.row) / 44100.0) << s.what;
    const size_t got = song.read(std::span<int16_t>(buffer));
    // The min covers a step near the end of the rendering, where read may return fewer than 1000
    // frames.
    ASSERT_EQ(got, std::min<size_t>(1000, whole.size() / 2 - framesTo(s.order, s.row))) << s.what;
    // 4 bytes per frame: two channels of 2-byte samples.
    EXPECT_EQ(std::memcmp(buffer.data(), whole.data() + 2 * framesTo(s.order, s.row), 4 * got), 0)
        << s.what;
  }
  // To the end from where the last step left off.
  song.setPosition(2, 4, true);
  // Reads of 333 frames do not line up with the 150-frame blocks, so reads that stop inside a
  // block must still join seamlessly; the tail starts 20 × 7950 = 159000 frames into whole.
  const std::vector<int16_t> rest = renderAll(song, 333);
  EXPECT_TRUE(
      std::equal(rest.begin(), rest.end(), whole.begin() + 2 * framesTo(2, 4), whole.end()));
}

TEST(Library, FreshStartSeekPlaysOnToTheEndOfThePass) {
  synth::lib::Song song{std::span<const uint8_t>(example())};
  std::vector<float> buffer(2 * 500);
  song.read(std::span<float>(buffer));
  song.setPosition(2, 6, false);
  synth::lib::Position p = song.position();
  EXPECT_EQ(p.order, 2);
  EXPECT_EQ(p.row, 6);
  size_t frames = 0, got;
  bool sound = false;
  while ((got = song.read(std::span<float>(buffer))) > 0) {
    frames += got;
    for (size_t i = 0; i < 2 * got; ++i) sound |= buffer[i] != 0.0f;
  }
  // 500 frames are read before the non-exact seek; from (2, 6) the pass ends after 254400 − 22 ×
  // 7950 = 254400 − 174900 = 79500 frames, the ten rows left.
  EXPECT_EQ(frames, framesTo(4, 0) - framesTo(2, 6));
  EXPECT_TRUE(sound);  // the notes of the rows after the position play
  p = song.position();
  EXPECT_EQ(p.order, 0);  // the clock has wrapped to the start
  EXPECT_EQ(p.row, 0);
}

TEST(Library, PositionsTheSongDoesNotHaveAreRefused) {
  synth::lib::Song song{std::span<const uint8_t>(example())};
  std::vector<int16_t> buffer(2 * 700);
  song.read(std::span<int16_t>(buffer));
  const synth::lib::Position before = song.position();
  // Orders -1 and 4 lie outside the four orders, rows 8 and -1 outside the eight rows; each is
  // refused with and without exact seeking.
  const int where[][2] = {{-1, 0}, {4, 0}, {0, 8}, {1, -1}};
  for (const auto& w : where) {
    for (int exact : {0, 1}) {
      EXPECT_EQ(synth_song_set_position_order_row(song.handle(), w[0], w[1], exact),
                SYNTH_ERROR_POSITION)
          << w[0] << ":" << w[1];
    }
  }
  const synth::lib::Position after = song.position();
  EXPECT_EQ(after.seconds, before.seconds);
  // The 700 frames read before the refusals are still the position afterwards, so a refused seek
  // moves nothing.
  EXPECT_EQ(before.seconds, 700 / 44100.0);
  EXPECT_THROW(song.setPosition(9, 0, false), synth::lib::Error);
}

TEST(Library, RepeatPlaysMorePassesAndMinusOneLoops) {
  // One pass is 32 rows × 7950 frames = 254400 frames.
  const size_t pass = framesTo(4, 0);
  struct Case {
    int repeat;
    size_t frames;  // 0: still playing after four passes
  };
  // repeat counts extra passes: 0 gives one, 2 gives three; -1 never ends, so its loop is cut off
  // after four passes and reported as 0.
  for (const Case c : {Case{0, pass}, Case{2, 3 * pass}, Case{-1, 0}}) {
    synth::lib::Song song{std::span<const uint8_t>(example()), {.threads = 0, .repeat = c.repeat}};
    // The duration reports a single pass, 254400 / 44100 ≈ 5.769 seconds, whatever repeat is.
    EXPECT_DOUBLE_EQ(song.durationSeconds(), pass / 44100.0);
    // 10007 frames do not divide the pass, so each pass ends partway through a read.
    std::vector<int16_t> buffer(2 * 10007);
    size_t frames = 0;
    while (size_t got = song.read(std::span<int16_t>(buffer))) {
      frames += got;
      if (frames > 4 * pass) break;
    }
    EXPECT_EQ(frames > 4 * pass ? 0 : frames, c.frames) << "repeat " << c.repeat;
  }
}

TEST(Library, MetadataGetters) {
  synth::lib::Song song{std::span<const uint8_t>(example())};
  EXPECT_EQ(song.orderCount(), 4);
  EXPECT_EQ(song.rows(1), 8);
  EXPECT_EQ(song.rows(4), 0);
  EXPECT_EQ(song.trackCount(), 3);
  // 83.2 agrees with four rows a beat at 7950 frames a row: 60 / (4 × 7950 / 44100) ≈ 83.2.
  EXPECT_NEAR(song.tempoBpm(), 83.2, 0.05);
  EXPECT_STREQ(synth_error_string(SYNTH_ERROR_POSITION), "no such song position");
}

}  // namespace
