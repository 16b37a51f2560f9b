// The song built into the programs: its stream loads, ends exactly at its
// last byte, and has the shape the programs are made for (23 tracks with the
// master last, 83 bpm, 21 order entries, a long last pattern that holds the
// ending). No rendering here: the programs' tests render it.
#include "data/embedded_song.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/core/load_error.h"
#include "engine/graph/constants.h"
#include "engine/song/song.h"

namespace synth {
namespace {

std::vector<uint8_t> embeddedBytes() {
  const auto span = embeddedSong();
  return {span.begin(), span.end()};
}

TEST(EmbeddedSong, LoadsAndEndsExactlyAtItsLastByte) {
  const std::vector<uint8_t> stream = embeddedBytes();
  ASSERT_FALSE(stream.empty());
  {
    Song song;
    EXPECT_NO_THROW(loadSongModel(song, stream));
  }
  // One byte fewer or one byte more is refused: the song uses every byte.
  const std::vector<uint8_t> shorter(stream.begin(), stream.end() - 1);
  std::vector<uint8_t> longer = stream;
  longer.push_back(0);
  for (const std::vector<uint8_t>& bad : {shorter, longer}) {
    Song song;
    EXPECT_THROW(loadSongModel(song, bad), LoadError) << bad.size() << " bytes";
  }
}

TEST(EmbeddedSong, HasTheShapeOfTheProgramsSong) {
  Song song;
  loadSongModel(song, embeddedBytes());
  EXPECT_EQ(song.trackCount, 23);
  EXPECT_EQ(song.masterTrack, 22);
  EXPECT_EQ(song.blocksPerRow, 53);
  EXPECT_EQ(song.rowsPerBeat, 4);
  ASSERT_EQ(song.orderCount, 21);
  for (int entry = 0; entry < song.orderCount; ++entry) {
    const int expectedRows = entry == song.orderCount - 1 ? 128 : 64;
    EXPECT_EQ(song.patterns[song.orderList[entry]].rowCount, expectedRows)
        << "order entry " << entry;
  }
  EXPECT_EQ(song.automation.totalRows, 20 * 64 + 128);
}

// The programs stop after kSongBlocks blocks, inside the last pattern:
// the last note must start early enough for its tail to die away before
// then, and no note may start in the last pattern's silent rows.
TEST(EmbeddedSong, LastNoteStartsWellBeforeTheRenderedEnd) {
  Song song;
  loadSongModel(song, embeddedBytes());
  int row = 0;
  int lastOnsetRow = -1;
  for (int entry = 0; entry < song.orderCount; ++entry) {
    const Pattern& pattern = song.patterns[song.orderList[entry]];
    for (int r = 0; r < pattern.rowCount; ++r, ++row) {
      for (int t = 0; t < song.trackCount; ++t) {
        for (int c = 0; c < song.tracks[t].noteColumnCount; ++c) {
          const uint8_t cell = pattern.noteCells[t][c][r];
          if (cell >= 1 && cell <= 96) lastOnsetRow = row;
        }
      }
    }
  }
  const int lastPatternStart = song.automation.totalRows - 128;
  EXPECT_GE(lastOnsetRow, lastPatternStart) << "the ending hit is in the last pattern";
  // Five seconds of tail (1470 blocks of 150 frames) fit before the end.
  const int64_t lastOnsetBlock = static_cast<int64_t>(lastOnsetRow) * song.blocksPerRow;
  EXPECT_LE(lastOnsetBlock + 1470, kSongBlocks);
}

}  // namespace
}  // namespace synth
