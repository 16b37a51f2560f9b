// Starting a loaded song at an order position and row from a fresh state.
#include "engine/sequencer/start_position.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/render/engine.h"
#include "support/song_builder.h"
#include "support/temp_dir.h"
#include "tools/songsource/song_source.h"

namespace synth {
namespace {

using testing::SongBuilder;

constexpr int32_t kInert = 544;

// Track 0 plays notes and takes step-table commands on its lane; track 1 is
// cut and un-cut; track 2 is the master. Order: 0 1 0.
//   pattern 0 (8 rows): row 0 track 0 note; row 2 track 0 "T:0" and a note;
//                       row 3 track 1 cut
//   pattern 1 (4 rows): row 1 track 0 "T:-"; row 2 track 1 note
std::vector<uint8_t> positionSong() {
  SongBuilder b(2, 4);
  b.order({0, 1, 0});
  b.addTrack(1, {kNoLaneKey});
  b.addTrack(1);
  b.addTrack(1);
  b.master(2);
  for (int t = 0; t < 3; ++t) b.addNode(t, kInert);
  b.addStepTable(4, 3, 4);
  b.rows(0, 8).rows(1, 4);
  b.note(0, 0, 0, 0, 58);
  b.lane(0, 0, 0, 2, kLaneStepCommand, 0).note(0, 0, 0, 2, 62);
  b.note(0, 1, 0, 3, kNoteCut);
  b.lane(1, 0, 0, 1, kLaneStepCommand, 255);
  b.note(1, 1, 0, 2, 60);
  return b.stream();
}

TEST(StartPosition, LaneCommandsAndCutsBeforeThePositionAreInForce) {
  struct Case {
    int order, row;
    int table;  // track 0's step table
    bool cut;   // track 1
  };
  const Case cases[] = {
      {0, 0, -1, false}, {0, 2, -1, false},  // row 2's own command comes with its first block
      {0, 3, 0, false},  {0, 4, 0, true},   {1, 0, 0, true}, {1, 2, -1, true},
      {1, 3, -1, false}, {2, 3, 0, false},  {2, 4, 0, true},
  };
  const std::vector<uint8_t> stream = positionSong();
  for (const Case& c : cases) {
    auto e = loadEngineSingleThreaded(stream);
    // Play into the song first: a note sounding, a step table running.
    for (int b = 0; b < 11; ++b) sequencerTick(*e);
    ASSERT_TRUE(e->song->tracks[0].stepActive);

    ASSERT_TRUE(startAtPosition(*e, c.order, c.row)) << c.order << ":" << c.row;
    const Track& t0 = e->song->tracks[0];
    EXPECT_EQ(t0.stepTableIndex, c.table) << c.order << ":" << c.row;
    EXPECT_EQ(e->song->tracks[1].trackCut, c.cut) << c.order << ":" << c.row;
    for (int v = 0; v < kMaxVoices; ++v) EXPECT_FALSE(t0.voiceActive[v]) << "voice " << v;
    EXPECT_FALSE(t0.stepActive);
    EXPECT_EQ(t0.heldNotes[0], kNoNote);
    EXPECT_EQ(e->seq.orderPosition, c.order);
    EXPECT_EQ(e->seq.row, c.row);
    EXPECT_EQ(e->seq.blockInRow, 0);
  }
}

TEST(StartPosition, TheRowsOwnEventsComeWithTheFirstBlock) {
  auto e = loadEngineSingleThreaded(positionSong());
  ASSERT_TRUE(startAtPosition(*e, 2, 2));
  sequencerTick(*e);
  const Track& t0 = e->song->tracks[0];
  EXPECT_EQ(t0.stepTableIndex, 0);
  EXPECT_TRUE(t0.stepActive);
  EXPECT_EQ(t0.heldNotes[0], 62);
  EXPECT_EQ(e->seq.orderPosition, 2);
  EXPECT_EQ(e->seq.row, 2);
  EXPECT_EQ(e->seq.blockInRow, 1);
}

TEST(StartPosition, PositionsOutsideTheSongChangeNothing) {
  auto e = loadEngineSingleThreaded(positionSong());
  for (int b = 0; b < 5; ++b) sequencerTick(*e);
  const Track& t0 = e->song->tracks[0];
  bool active[kMaxVoices];
  std::memcpy(active, t0.voiceActive, sizeof active);
  ASSERT_TRUE(active[0]);
  const int where[][2] = {{-1, 0}, {3, 0}, {0, 8}, {1, 4}, {1, -1}, {0, -1}};
  for (const auto& p : where) {
    EXPECT_FALSE(isSongPosition(*e, p[0], p[1])) << p[0] << ":" << p[1];
    EXPECT_FALSE(startAtPosition(*e, p[0], p[1])) << p[0] << ":" << p[1];
    EXPECT_EQ(e->seq.orderPosition, 0);
    EXPECT_EQ(e->seq.row, 2);
    EXPECT_EQ(e->seq.blockInRow, 1);
    EXPECT_EQ(std::memcmp(active, t0.voiceActive, sizeof active), 0);
  }
}

// Right after loading, starting at the first row is the song from its start.
TEST(StartPosition, TheFirstRowAfterLoadingIsTheSongFromTheStart) {
  const std::string path = std::string(SYNTH_SOURCE_DIR) + "/songs/example.yaml";
  const std::vector<uint8_t> stream =
      songsource::compileSong(testing::readFileText(path), path).stream;
  auto plain = loadEngineSingleThreaded(stream);
  auto started = loadEngineSingleThreaded(stream);
  ASSERT_TRUE(startAtPosition(*started, 0, 0));
  ScopedRounding nearest(FE_TONEAREST);
  for (int b = 0; b < 600; ++b) {
    sequencerTick(*plain);
    sequencerTick(*started);
    ASSERT_EQ(std::memcmp(finishedBlock(*plain).data(), finishedBlock(*started).data(),
                          finishedBlock(*plain).size_bytes()),
              0)
        << "block " << b;
  }
}

}  // namespace
}  // namespace synth
