// Automation lanes: points of all patterns in song order, resolved per row,
// read back at fractional rows.
#include "engine/song/automation.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <vector>

#include "engine/platform/fp.h"
#include "engine/song/song.h"
#include "support/song_builder.h"

namespace synth {
namespace {

using testing::SongBuilder;

struct Point {
  int pattern, row;
  uint8_t kind, value;
};

struct Reading {
  int orderPosition;
  float x;  // fractional row within that order entry's pattern
  double value;
};

// One track with lane 0 holding `points`, patterns of `rows` rows played in
// `order`.
void loadLane(Song& song, const std::vector<uint8_t>& order, const std::vector<int>& rows,
              const std::vector<Point>& points) {
  SongBuilder b(4, 4);
  b.order(order);
  b.addTrack(0, {0});
  for (size_t p = 0; p < rows.size(); ++p) b.rows(static_cast<int>(p), rows[p]);
  for (const Point& pt : points) b.lane(pt.pattern, 0, 0, pt.row, pt.kind, pt.value);
  loadSongModel(song, b.stream());
}

TEST(Automation, LaneShapes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> order;
    std::vector<int> rows;
    std::vector<Point> points;
    std::vector<Reading> readings;
  };
  const double rootHalf = 100.0 * std::sqrt(0.5);
  const Case cases[] = {
      {"no points reads 0", {0}, {16}, {}, {{0, 0.0f, 0}, {0, 3.5f, 0}, {0, 15.75f, 0}}},
      {"linear rise to 200 at row 10, then held",
       {0},
       {32},
       {{0, 10, 2, 200}},
       {{0, 0.0f, 0},
        {0, 2.5f, 50},
        {0, 5.0f, 100},
        {0, 10.0f, 200},
        {0, 20.0f, 200},
        {0, 31.75f, 200}}},
      {"step to 200 at row 10",
       {0},
       {32},
       {{0, 10, 1, 200}},
       {{0, 0.0f, 0}, {0, 9.75f, 0}, {0, 10.0f, 200}, {0, 25.0f, 200}}},
      {"quadratic to 100 at row 8", {0}, {16}, {{0, 8, 3, 100}}, {{0, 4.0f, 25}, {0, 2.0f, 6.25}}},
      {"square root to 100 at row 8", {0}, {16}, {{0, 8, 4, 100}}, {{0, 4.0f, rootHalf}}},
      {"kind 5 reads 0 up to its point, then continues from its value",
       {0},
       {32},
       {{0, 8, 5, 100}, {0, 16, 2, 200}},
       {{0, 0.0f, 0}, {0, 7.75f, 0}, {0, 8.0f, 100}, {0, 12.0f, 150}, {0, 16.0f, 200}}},
      {"kinds 0, 6 and 10 are not points",
       {0},
       {32},
       {{0, 3, 6, 50}, {0, 5, 10, 7}, {0, 6, 0, 99}, {0, 10, 2, 200}},
       {{0, 3.0f, 60}, {0, 5.0f, 100}, {0, 7.5f, 150}}},
      {"points link across patterns in order-list order",
       {0, 1},
       {4, 4},
       {{0, 2, 1, 100}, {1, 1, 2, 160}},
       {{0, 1.0f, 0}, {0, 3.0f, 120}, {1, 0.0f, 140}, {1, 1.0f, 160}, {1, 3.5f, 160}}},
      {"a pattern played twice gives its points twice",
       {0, 0},
       {4},
       {{0, 1, 2, 40}, {0, 3, 2, 80}},
       {{0, 0.5f, 20},
        {0, 2.0f, 60},
        {0, 3.0f, 80},
        {1, 0.0f, 60},
        {1, 1.0f, 40},
        {1, 2.0f, 60},
        {1, 3.5f, 80}}},
      {"an empty pattern between two adds no rows",
       {0, 1, 0},
       {4, 0},
       {{0, 2, 2, 100}},
       {{0, 2.0f, 100}, {1, 0.0f, 100}, {2, 0.0f, 100}, {2, 2.0f, 100}}},
  };
  ScopedRounding nearest(FE_TONEAREST);  // read on the rendering thread
  for (const Case& c : cases) {
    Song song;
    loadLane(song, c.order, c.rows, c.points);
    for (const Reading& r : c.readings) {
      EXPECT_DOUBLE_EQ(laneValue(song.automation, r.orderPosition, 0, 0, r.x), r.value)
          << c.what << " at order " << r.orderPosition << " row " << r.x;
    }
    // Lanes beyond the track's lane count have no points.
    EXPECT_EQ(laneValue(song.automation, 0, 0, 5, 1.0f), 0.0);
  }
}

TEST(Automation, RowStartCountsRowsInOrderListOrder) {
  Song song;
  loadLane(song, {2, 0, 1, 2}, {4, 0, 7}, {});
  const Automation& a = song.automation;
  EXPECT_EQ(a.rowStart[0], 0);
  EXPECT_EQ(a.rowStart[1], 7);
  EXPECT_EQ(a.rowStart[2], 11);
  EXPECT_EQ(a.rowStart[3], 11);
  EXPECT_EQ(a.totalRows, 18);
}

TEST(Automation, QuadraticSquaresTheFractionFirst) {
  // A long quadratic segment read at every block of a 53-block row: the
  // result must be a + (b - a) * (g * g), which differs in the last bit from
  // ((b - a) * g) * g for some positions.
  Song song;
  loadLane(song, {0}, {255}, {{0, 3, 1, 17}, {0, 250, 3, 230}});
  ScopedRounding nearest(FE_TONEAREST);
  int differing = 0;
  for (int block = 0; block < 53 * 200; ++block) {
    const float x = static_cast<float>(3.0 + static_cast<double>(block) / 53.0);
    const double g = (static_cast<double>(x) - 3.0) / 247.0;
    const double pinned = 17.0 + (230.0 - 17.0) * (g * g);
    const double other = 17.0 + (230.0 - 17.0) * g * g;
    if (pinned != other) ++differing;
    ASSERT_EQ(laneValue(song.automation, 0, 0, 0, x), pinned) << "row " << x;
  }
  EXPECT_GT(differing, 0);  // the positions do tell the two apart
}

}  // namespace
}  // namespace synth
