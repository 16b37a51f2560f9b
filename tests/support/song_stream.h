// Builds small song streams for tests: tracks with their node graphs,
// patterns with note and lane cells, step tables, in the stream layout the
// loader reads.
#pragma once

#include <cfenv>
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/graph/node.h"
#include "engine/platform/fp.h"
#include "engine/song/stream_reader.h"

namespace synth::testing {

class SongStream {
 public:
  struct NodeSpec {
    int32_t type;
    std::map<int, uint32_t> raw;  // stored integer - min, by parameter; 0 when absent
    uint8_t inputs[kMaxInputs] = {};
  };
  struct TrackSpec {
    uint8_t noteColumns = 1;
    std::vector<uint8_t> laneKeys;
    uint8_t volume = 255;
    uint8_t graphFormat = kGraphFormat;
    std::vector<NodeSpec> nodes;
  };
  struct PatternSpec {
    uint8_t rows = 0;
    std::map<std::tuple<int, int, int>, uint8_t> notes;                      // (track, column, row)
    std::map<std::tuple<int, int, int>, std::pair<uint8_t, uint8_t>> lanes;  // -> (kind, value)
  };
  struct StepTableSpec {
    uint8_t steps = 0, columns = 0, stepsPerBeat = 4;
  };

  uint8_t blocksPerRow = 4;
  uint8_t rowsPerBeat = 4;
  int8_t masterTrack = 0;
  std::vector<uint8_t> orderList = {0};
  std::vector<TrackSpec> tracks;
  std::vector<PatternSpec> patterns;
  std::vector<StepTableSpec> stepTables;

  // Adds a node to track t and returns its index in the graph.
  int node(int t, int32_t type, std::map<int, uint32_t> raw = {}) {
    tracks[t].nodes.push_back({type, std::move(raw)});
    return static_cast<int>(tracks[t].nodes.size()) - 1;
  }
  void connect(int t, int to, int input, int from) {
    tracks[t].nodes[to].inputs[input] = static_cast<uint8_t>(from);
  }

  // Field widths as the loader computes them: on the loading thread's
  // rounding, toward zero.
  static int widthOf(const ParamDescriptor& d) {
    ScopedRounding towardZero(FE_TOWARDZERO);
    return fieldWidth(d.min, d.max);
  }

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    auto byte = [&](uint32_t v) { out.push_back(static_cast<uint8_t>(v)); };
    byte(blocksPerRow);
    byte(rowsPerBeat);
    byte(static_cast<uint32_t>(tracks.size()));
    byte(static_cast<uint32_t>(orderList.size()));
    byte(static_cast<uint8_t>(masterTrack));
    for (uint8_t p : orderList) byte(p);
    for (const TrackSpec& t : tracks) {
      byte(t.noteColumns);
      byte(static_cast<uint32_t>(t.laneKeys.size()));
      for (uint8_t k : t.laneKeys) byte(k);
      byte(t.volume);
    }
    for (const TrackSpec& t : tracks) {
      byte(t.graphFormat);
      byte(static_cast<uint32_t>(t.nodes.size()));
      for (const NodeSpec& n : t.nodes) {
        byte(static_cast<uint32_t>(n.type - kFirstNodeType));
        const ParamDescriptor* d = descriptors(n.type);
        for (int p = 0; d[p].scale != 0.0f; ++p) {
          const auto it = n.raw.find(p);
          const uint32_t raw = it == n.raw.end() ? 0 : it->second;
          const int width = widthOf(d[p]);
          for (int b = 0; b < ((width - 1) >> 3) + 1; ++b) byte(raw >> (8 * b));
          if (d[p].modulatable) {
            byte(1);  // key -1 (zigzag): answers to no lane and not to velocity
            for (int b = 0; b < 4; ++b) byte(0);  // modulation low and high, 16 bits each
          }
        }
      }
      for (const NodeSpec& n : t.nodes) {
        for (uint8_t in : n.inputs) byte(in);
      }
    }
    for (const PatternSpec& p : patterns) byte(p.rows);
    for (size_t t = 0; t < tracks.size(); ++t) {
      for (const PatternSpec& p : patterns) {
        for (int c = 0; c < tracks[t].noteColumns; ++c) {
          for (int r = 0; r < p.rows; ++r) {
            const auto it = p.notes.find({static_cast<int>(t), c, r});
            byte(it == p.notes.end() ? 0 : it->second);
          }
        }
      }
    }
    for (size_t t = 0; t < tracks.size(); ++t) {
      for (const PatternSpec& p : patterns) {
        for (size_t l = 0; l < tracks[t].laneKeys.size(); ++l) {
          for (int r = 0; r < p.rows; ++r) {
            const auto it = p.lanes.find({static_cast<int>(t), static_cast<int>(l), r});
            const auto cell = it == p.lanes.end() ? std::pair<uint8_t, uint8_t>{0, 0} : it->second;
            byte(cell.first);
            byte(cell.second);
          }
        }
      }
    }
    byte(static_cast<uint32_t>(stepTables.size()));
    for (const StepTableSpec& s : stepTables) {
      byte(s.steps);
      byte(s.columns);
      byte(s.stepsPerBeat);
      for (int i = 0; i < 4 * s.columns * s.steps; ++i)
        byte(0);  // slot, semitone, octave, velocity
    }
    return out;
  }
};

}  // namespace synth::testing
