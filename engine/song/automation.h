// Automation lanes: points of every pattern, in song order, resolved at load
// time into one segment per song row, track and lane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/graph/constants.h"

namespace synth {

struct Song;

struct AutomationSegment {
  int32_t startRow = 0;
  int32_t endRow = 0;
  int32_t startValue = 0;
  int32_t endValue = 0;
  int32_t kind = 0;  // 1 step, 2 linear, 3 quadratic, 4 square root, 5 zero
};

struct Automation {
  int32_t rowStart[kMaxOrderEntries] = {};  // absolute row of each order position
  int32_t totalRows = 0;
  int32_t trackCount = 0;
  // [row][track][lane], rows 0..totalRows (the final hold writes one past).
  std::vector<AutomationSegment> store;

  const AutomationSegment& at(int32_t row, int track, int lane) const {
    return store[(static_cast<size_t>(row) * trackCount + track) * kMaxLanes + lane];
  }
  AutomationSegment& at(int32_t row, int track, int lane) {
    return store[(static_cast<size_t>(row) * trackCount + track) * kMaxLanes + lane];
  }
};

// Fills rowStart and the segment store from the song's patterns and order.
void buildAutomation(Song& song);

// The lane's value (normally 0..255) at fractional row x of the pattern at
// order position `orderPosition`. Rendering thread: rounds to nearest.
double laneValue(const Automation& automation, int orderPosition, int track, int lane, float x);

}  // namespace synth
