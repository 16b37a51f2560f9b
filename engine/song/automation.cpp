/*
 * Resolves each track's automation lanes at load time into a flat store with one segment per song
 * row, track and lane, so laneValue needs only one lookup and an interpolation per block.
 * buildAutomation walks the patterns in order-list order, so a pattern played twice gets its rows
 * twice. It must run after the row counts and lane cells are read. laneValue turns an order
 * position and a fractional row into an absolute row and evaluates that row's segment.
 */
#include "engine/song/automation.h"

#include <algorithm>
#include <cmath>

#include "engine/song/song.h"

namespace synth {

void buildAutomation(Song& song) {
  Automation& a = song.automation;
  int32_t total = 0;
  for (int l = 0; l < song.orderCount; ++l) {
    a.rowStart[l] = total;
    total += song.patterns[song.orderList[l]].rowCount;
  }
  a.totalRows = total;
  a.trackCount = song.trackCount;
  // One row past the end: the final hold writes it.
  a.store.assign(static_cast<size_t>(total + 1) * song.trackCount * kMaxLanes, AutomationSegment{});

  for (int t = 0; t < song.trackCount; ++t) {
    for (int j = 0; j < kMaxLanes; ++j) {
      int32_t prevRow = 0, prevValue = 0, r = 0;
      const bool hasLane = j < song.tracks[t].laneCount;
      for (int l = 0; l < song.orderCount; ++l) {
        const Pattern& pat = song.patterns[song.orderList[l]];
        for (int k = 0; k < pat.rowCount; ++k) {
          AutomationSegment& here = a.at(r, t, j);
          here.startRow = prevRow;
          here.startValue = prevValue;
          here.kind = 1;
          const uint8_t kind = hasLane ? pat.laneKind[t][j][k] : 0;
          // A point of kind 1..5 rewrites every row from the previous point up to itself as one
          // segment that ramps into its value by its kind; rows before the first point ramp from 0
          // at row 0. With points at rows 0 and 4, values 10 and 50 and kind 2, row 2.5 gives 10 +
          // 40 * 2.5/4 = 35.
          if (kind >= 1 && kind <= 5) {
            const int32_t value = pat.laneValue[t][j][k];
            for (int32_t q = prevRow; q <= r; ++q) {
              a.at(q, t, j) = {prevRow, r, prevValue, value, kind};
            }
            prevValue = value;
            prevRow = r;
          }
          ++r;
        }
      }
      // After the last point the lane holds its value to the end.
      for (int32_t q = prevRow; q <= r; ++q) {
        // The hold also overwrites the last point's own row, so from there on the lane returns
        // that value; a lane with no points holds 0 throughout.
        AutomationSegment& e = a.at(q, t, j);
        e.endRow = r;
        e.startValue = prevValue;
        e.endValue = prevValue;
        e.kind = 1;
      }
    }
  }
}

double laneValue(const Automation& automation, int orderPosition, int track, int lane, float x) {
  const float pos = static_cast<float>(static_cast<double>(automation.rowStart[orderPosition]) +
                                       static_cast<double>(x));
  // The store holds every row the song can reach; the clamp only guards
  // against positions a damaged header could produce.
  const int32_t row =
      std::clamp(static_cast<int32_t>(std::floor(pos)), int32_t{0}, automation.totalRows);
  const AutomationSegment& e = automation.at(row, track, lane);
  const float s = static_cast<float>(e.startRow);
  double g;
  // At the segment's first row exactly, g is 0. A one-row segment has nothing to divide by and
  // gives the end value its full weight.
  if (pos == s) {
    g = 0.0;
  } else if (e.endRow == e.startRow) {
    g = 1.0;
  } else {
    g = (static_cast<double>(pos) - static_cast<double>(s)) /
        static_cast<double>(e.endRow - e.startRow);
  }
  const double a = e.startValue, b = e.endValue;
  switch (e.kind) {
    case 1:
      return a;
    case 2:
      return a + (b - a) * g;
    case 3:
      return a + (b - a) * (g * g);
    case 4:
      return a + (b - a) * std::sqrt(g);
    // Kind 5, and any other kind, gives 0.
    default:
      return 0.0;
  }
}

}  // namespace synth
