// The song loader: the stream layout, exact rewriting, and refusal of
// malformed streams with the field and byte offset of the fault.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "data/embedded_song.h"
#include "engine/core/load_error.h"
#include "engine/render/engine.h"
#include "engine/song/song.h"
#include "support/song_builder.h"

namespace synth {
namespace {

using testing::SongBuilder;
using testing::StepCell;

constexpr int32_t kInert = 544;

// Loads `stream` from a buffer of exactly its size, so that the address
// sanitizer sees any read beyond the end.
void loadExact(Song& song, const std::vector<uint8_t>& stream) {
  const std::vector<uint8_t> exact(stream.begin(), stream.end());
  loadSongModel(song, exact);
}

TEST(SongLoader, ReadsEverySectionInStreamOrder) {
  // Written by hand, so the layout is pinned independently of the writer.
  // clang-format off
  const std::vector<uint8_t> stream = {
      0x35, 0x04, 0x02, 0x01, 0x01,  // blocksPerRow 53, rowsPerBeat 4, 2 tracks, 1 entry, master 1
      0x01,                          // order list: pattern 1, so patterns 0 and 1 exist
      0x02, 0x01, 0xFF, 0xFF,        // track 0: 2 columns, 1 lane with key 255, volume 255
      0x00, 0x00, 0x00,              // track 1: no columns, no lanes: three bytes
      0x02, 0x01, 0x20,              // graph 0: format 2, one inert node (type byte 32)
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x02, 0x00,                    // graph 1: no nodes
      0x02, 0x00,                    // pattern 0 has 2 rows, pattern 1 none
      0x3A, 0x61, 0x00, 0x3C,        // track 0, pattern 0: column 0 rows 0-1, column 1 rows 0-1
      0x02, 0xC8, 0x0A, 0x03,        // track 0, pattern 0, lane 0: (kind, value) per row
      0x02,                          // two step tables
      0x05, 0x00, 0x04,              // table 0: 5 steps but no columns: three bytes
      0x02, 0x01, 0x08,              // table 1: 2 steps, 1 column, 8 steps per beat
      0x01, 0xFD, 0x02, 0x0C,        //   step 0: slot 1, semitone -127, octave 1, velocity 6
      0x00, 0xC2, 0x01, 0x0E,        //   step 1: slot 0, semitone 97, octave -1, velocity 7
  };
  // clang-format on
  Song song;
  loadExact(song, stream);

  EXPECT_EQ(song.blocksPerRow, 53);
  EXPECT_EQ(song.rowsPerBeat, 4);
  EXPECT_EQ(song.trackCount, 2);
  EXPECT_EQ(song.masterTrack, 1);
  ASSERT_EQ(song.patternCount, 2);  // pattern 0 is never named but is loaded

  const Track& t0 = song.tracks[0];
  EXPECT_EQ(t0.noteColumnCount, 2);
  EXPECT_EQ(t0.laneCount, 1);
  EXPECT_EQ(t0.laneKeys[0], 255);  // loaded like any other key
  EXPECT_EQ(t0.volume, 1.0f);
  EXPECT_EQ(t0.stepTableIndex, -1);
  EXPECT_EQ(t0.graph.nodeCount, 1);
  EXPECT_EQ(t0.graph.nodes[0]->type, kInert);
  EXPECT_EQ(song.tracks[1].volume, 0.0f);
  EXPECT_EQ(song.tracks[1].graph.outputNode(), nullptr);

  const Pattern& p0 = song.patterns[0];
  EXPECT_EQ(p0.rowCount, 2);
  EXPECT_EQ(p0.noteCells[0][0][0], 58);
  EXPECT_EQ(p0.noteCells[0][0][1], 97);
  EXPECT_EQ(p0.noteCells[0][1][0], 0);
  EXPECT_EQ(p0.noteCells[0][1][1], 60);
  EXPECT_EQ(p0.laneKind[0][0][0], 2);  // kind comes first in the stream
  EXPECT_EQ(p0.laneValue[0][0][0], 200);
  EXPECT_EQ(p0.laneKind[0][0][1], 10);
  EXPECT_EQ(p0.laneValue[0][0][1], 3);
  EXPECT_EQ(song.patterns[1].rowCount, 0);

  ASSERT_EQ(song.stepTableCount, 2);
  EXPECT_EQ(song.stepTables[0].stepCount, 5);
  EXPECT_EQ(song.stepTables[0].columnCount, 0);
  EXPECT_EQ(song.stepTables[0].stepsPerBeat, 4);
  const StepTable& s1 = song.stepTables[1];
  EXPECT_EQ(s1.stepsPerBeat, 8);
  EXPECT_EQ(s1.slot[0][0], 1);
  EXPECT_EQ(s1.semitone[0][0], -127);
  EXPECT_EQ(s1.octave[0][0], 1);
  EXPECT_EQ(s1.velocity[0][0], 6);
  EXPECT_EQ(s1.slot[0][1], 0);
  EXPECT_EQ(s1.semitone[0][1], 97);
  EXPECT_EQ(s1.octave[0][1], -1);
  EXPECT_EQ(s1.velocity[0][1], 7);

  EXPECT_EQ(writeSongStream(song), stream);
}

// A song that uses every section: several tracks, nodes of most types with
// parameters (raw values and modulation fields at random), odd connection
// bytes, an empty graph with an unusual format byte, patterns of several
// lengths and step tables. `delayLines` adds the types that allocate sizeable
// buffers when initialised (Reverb, Delay, Chorus).
std::vector<uint8_t> richSong(uint32_t seed, bool delayLines) {
  std::mt19937 rng(seed);
  auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  SongBuilder b(53, 4);
  b.order({0, 2, 1, 2});
  b.addTrack(3, {5, 8, 255}, 200);
  b.addTrack(0, {}, 0);
  b.addTrack(8, {1, 2, 3, 4, 5, 6, 7, 0}, 255);
  b.addTrack(2, {}, 17);
  b.master(3);
  b.graphFormat(1, 9);

  // Types with parameters whose initialisation is quick for any value within
  // the stored range. Not the Sampler, which would pre-render its input, nor
  // the SpectralPad, which builds a large table (the field sizes of both are
  // checked on their own).
  std::vector<int32_t> types = {kStereoOut,  kOscillator, kEnvelope,    kFilter,     kArithmetic,
                                kNoise,      kNotePitch,  kPitchOffset, kConstant,   kSmoother,
                                kTrackInput, kEqualiser,  kShaper,      kCompressor, kMixer,
                                kCrossfade,  547,         kGate,        kInert};
  if (delayLines) types.insert(types.end(), {kReverb, kDelay, kChorus});
  for (int32_t type : types) {
    Node* n = b.addNode(type == kStereoOut ? 0 : 2, type);
    const ParamDescriptor* d = descriptors(type);
    for (int i = 0; d[i].scale != 0.0f; ++i) {
      const uint32_t range = static_cast<uint32_t>(d[i].max) - static_cast<uint32_t>(d[i].min);
      SongBuilder::setRaw(n, i,
                          range == 0xFFFFFFFEu ? static_cast<uint32_t>(rng()) : below(range + 1));
      if (d[i].modulatable) {
        SongBuilder::setModulation(n, i, static_cast<int32_t>(below(256)) - 128,
                                   static_cast<int32_t>(below(65536)),
                                   static_cast<int32_t>(below(65536)));
      }
    }
  }
  // Track 2's nodes (the output node is track 0's StereoOut; track 2 starts
  // with its Oscillator). Random connections, including bytes >= N.
  const NodeGraph& g2 = b.song().tracks[2].graph;
  for (int i = 0; i < g2.nodeCount; ++i) {
    for (int k = 0; k < kMaxInputs; ++k) {
      const uint8_t byte = static_cast<uint8_t>(below(4) == 0 ? below(256) : below(g2.nodeCount));
      if (byte >= 1 && byte < g2.nodeCount) {
        b.connect(2, g2.nodes[i], k, g2.nodes[byte]);
      } else {
        SongBuilder::connectByte(g2.nodes[i], k, byte);
      }
    }
  }
  b.addNode(3, kInert);

  const int rowCounts[] = {5, 0, 17};
  for (int p = 0; p < 3; ++p) {
    b.rows(p, rowCounts[p]);
    for (int row = 0; row < rowCounts[p]; ++row) {
      for (int c = 0; c < 8; ++c) b.note(p, 2, c, row, static_cast<uint8_t>(below(128)));
      for (int c = 0; c < 3; ++c) b.note(p, 0, c, row, static_cast<uint8_t>(below(256)));
      for (int j = 0; j < 8; ++j) {
        b.lane(p, 2, j, row, static_cast<uint8_t>(below(12)), static_cast<uint8_t>(below(256)));
      }
      b.lane(p, 0, 2, row, 10, static_cast<uint8_t>(below(256)));
    }
  }
  const int tables[][3] = {{16, 8, 4}, {7, 0, 2}, {255, 1, 8}, {0, 3, 1}};
  for (const auto& t : tables) {
    const int s = b.addStepTable(static_cast<uint8_t>(t[0]), static_cast<uint8_t>(t[1]),
                                 static_cast<uint8_t>(t[2]));
    for (int c = 0; c < t[1]; ++c) {
      for (int step = 0; step < t[0]; ++step) {
        b.step(s, c, step,
               StepCell{static_cast<int8_t>(below(12)), static_cast<int8_t>(below(256) - 128),
                        static_cast<int8_t>(below(256) - 128), static_cast<int8_t>(below(8))});
      }
    }
  }
  return b.stream();
}

TEST(SongLoader, RewritingALoadedStreamGivesTheSameBytes) {
  std::vector<std::vector<uint8_t>> streams = {richSong(1, true), richSong(2, true)};
  const auto embedded = embeddedSong();
  streams.emplace_back(embedded.begin(), embedded.end());
  for (size_t i = 0; i < streams.size(); ++i) {
    Song song;
    loadExact(song, streams[i]);
    EXPECT_EQ(writeSongStream(song), streams[i]) << "stream " << i;
  }
}

// ---------------------------------------------------------------------------
// Malformed streams

// Two tracks, two patterns, one step table; 94 bytes:
//   0-4 header, 5-6 order list, 7-10 track 0 header, 11-13 track 1 header,
//   14-57 graph 0, 58-59 graph 1, 60-61 pattern lengths, 62-71 note cells,
//   72-81 lane cells, 82 table count, 83-85 table header, 86-93 table cells.
std::vector<uint8_t> smallSong() {
  SongBuilder b(53, 4);
  b.order({0, 1});
  b.addTrack(1, {3}, 255);
  b.addTrack(1, {}, 200);
  b.master(1);
  Node* out = b.addNode(0, kStereoOut);
  Node* src = b.addNode(0, kInert);
  b.connect(0, out, 2, src);
  b.rows(0, 2).rows(1, 3);
  b.note(0, 0, 0, 0, 58).note(1, 1, 0, 2, 97).lane(0, 0, 0, 1, 2, 100);
  const int s = b.addStepTable(2, 1, 4);
  b.step(s, 0, 1, StepCell{.slot = 0, .semitone = 12, .octave = -1, .velocity = 6});
  return b.stream();
}

TEST(SongLoader, MalformedStreamsNameTheFieldAndOffset) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* field;
    size_t offset;
    bool graphFormat;
  };
  auto set = [](size_t at, uint8_t v) { return [=](std::vector<uint8_t>& s) { s[at] = v; }; };
  const Case cases[] = {
      {"blocksPerRow 0", set(0, 0), "blocksPerRow", 0, false},
      {"rowsPerBeat 0", set(1, 0), "rowsPerBeat", 1, false},
      {"no tracks", set(2, 0), "trackCount", 2, false},
      {"33 tracks", set(2, 33), "trackCount", 2, false},
      {"empty order list", set(3, 0), "orderCount", 3, false},
      {"100 order entries", set(3, 100), "orderCount", 3, false},
      {"master past the last track", set(4, 2), "masterTrack", 4, false},
      {"negative master", set(4, 0xFF), "masterTrack", 4, false},
      {"a 65th pattern", set(6, 64), "order list entry", 6, false},
      {"9 note columns", set(7, 9), "noteColumnCount", 7, false},
      {"9 lanes", set(12, 9), "laneCount", 12, false},
      {"graph format 1", set(14, 1), "graph format byte", 14, true},
      {"33 step tables", set(82, 33), "step table count", 82, false},
      {"a table with 9 columns", set(84, 9), "step table columnCount", 84, false},
      {"a byte after the last table", [](std::vector<uint8_t>& s) { s.push_back(0); },
       "end of stream", 94, false},
  };
  const std::vector<uint8_t> good = smallSong();
  ASSERT_EQ(good.size(), 94u);
  {
    Song song;
    ASSERT_NO_THROW(loadExact(song, good));
  }
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    Song song;
    try {
      loadExact(song, bad);
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const GraphFormatError& e) {
      EXPECT_TRUE(c.graphFormat) << c.what << ": " << e.what();
      EXPECT_EQ(e.field(), c.field) << c.what;
      EXPECT_EQ(e.offset(), c.offset) << c.what;
    } catch (const LoadError& e) {
      EXPECT_FALSE(c.graphFormat) << c.what << ": " << e.what();
      EXPECT_EQ(e.field(), c.field) << c.what;
      EXPECT_EQ(e.offset(), c.offset) << c.what;
    }
  }
}

TEST(SongLoader, EveryTruncationIsAReadPastTheEnd) {
  const std::vector<uint8_t> whole = richSong(3, false);
  for (size_t size = 0; size < whole.size(); ++size) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
    Song song;
    try {
      loadSongModel(song, cut);
      ADD_FAILURE() << "a stream cut to " << size << " bytes loaded";
    } catch (const GraphFormatError& e) {
      ADD_FAILURE() << "cut to " << size << ": " << e.what();
    } catch (const LoadError& e) {
      // The field that did not fit starts at most 3 bytes before the end.
      EXPECT_LE(e.offset(), size) << e.what();
      EXPECT_GE(e.offset() + 4, size) << e.what();
      EXPECT_NE(std::string(e.what()).find("end of song stream"), std::string::npos) << e.what();
    }
  }
}

// A song for damaging its pattern and step table sections: fast rows, lane
// commands that select tables, and tables to step through.
std::vector<uint8_t> sequencedSong() {
  SongBuilder b(1, 2);
  b.order({0, 1, 0});
  b.addTrack(2, {255, 7});
  b.addTrack(1, {});
  b.master(1);
  b.addNode(0, kInert);
  b.addNode(1, kInert);
  b.rows(0, 12).rows(1, 9);
  for (int row = 0; row < 12; ++row) {
    b.note(0, 0, row % 2, row, static_cast<uint8_t>(40 + row));
    b.lane(0, 0, 1, row, row % 3 == 0 ? 10 : 2, static_cast<uint8_t>(row % 4));
  }
  b.note(1, 0, 0, 3, 97).note(1, 0, 1, 5, 127).note(1, 1, 0, 0, 60);
  for (int t = 0; t < 4; ++t) {
    const int s = b.addStepTable(4, 2, static_cast<uint8_t>(1 + t));
    for (int c = 0; c < 2; ++c) {
      for (int step = 0; step < 4; ++step) {
        b.step(
            s, c, step,
            StepCell{
                .slot = static_cast<int8_t>(step % 2), .semitone = 3, .octave = 0, .velocity = 5});
      }
    }
  }
  return b.stream();
}

TEST(SongLoader, DamagedPatternsAndTablesLoadOrFailCleanlyAndRender) {
  const std::vector<uint8_t> good = sequencedSong();
  // The graphs end where the pattern lengths start: header 5, order 3,
  // track headers 5 + 3, graphs (2 + 1 + 16) * 2.
  const size_t patternsStart = 5 + 3 + 5 + 3 + 38;
  ASSERT_EQ(good[patternsStart], 12);
  std::mt19937 rng(20240611);
  int loaded = 0, refused = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<uint8_t> s = good;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = patternsStart + rng() % (s.size() - patternsStart);
      s[at] = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 3 : rng());
    }
    if (rng() % 5 == 0) s.resize(s.size() - 1 - rng() % 8);
    if (rng() % 5 == 0) s.insert(s.end(), 1 + rng() % 8, static_cast<uint8_t>(rng()));
    const std::vector<uint8_t> exact(s.begin(), s.end());
    std::unique_ptr<Engine> engine;
    try {
      engine = loadEngineSingleThreaded(exact);
    } catch (const LoadError& e) {
      ++refused;
      EXPECT_LE(e.offset(), exact.size()) << e.what();
      continue;
    }
    ++loaded;
    for (int block = 0; block < 120; ++block) {
      sequencerTick(*engine);
      for (float x : finishedBlock(*engine)) ASSERT_TRUE(std::isfinite(x));
    }
    for (int t = 0; t < engine->song->trackCount; ++t) {
      EXPECT_TRUE(std::isfinite(engine->song->tracks[t].stepPhase)) << "trial " << trial;
    }
  }
  // Both outcomes occur, so both paths were exercised.
  EXPECT_GT(loaded, 20);
  EXPECT_GT(refused, 20);
}

}  // namespace
}  // namespace synth
