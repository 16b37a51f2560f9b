// Random song streams that the loader accepts, written byte by byte from the
// stream layout and the parameter schema (not through the engine's stream
// writer, so that tests comparing against the writer compare two
// independent codings).
//
// The streams reach into what the format can hold but the source notation
// treats specially: raw parameter values beyond their range, connection
// bytes at or beyond the node count, the format byte of an empty graph, note
// bytes without a name, lane kinds without a meaning, any step-cell byte.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "engine/core/stream_reader.h"
#include "engine/graph/constants.h"
#include "engine/graph/node.h"

namespace synth::testing {

struct RandomSongOptions {
  int maxTracks = 4;
  int maxPatterns = 4;
  int maxRows = 24;
  int maxNodes = 6;
  int maxStepTables = 3;
};

class RandomSong {
 public:
  explicit RandomSong(uint32_t seed, RandomSongOptions options = {}) : rng_(seed), opt_(options) {}

  std::vector<uint8_t> stream() {
    out_.clear();
    const int tracks = between(1, opt_.maxTracks);
    const int orders = between(1, 8);
    const int patterns = between(1, opt_.maxPatterns);
    byte(between(1, 255));  // blocksPerRow
    byte(between(1, 255));  // rowsPerBeat
    byte(tracks);
    byte(orders);
    byte(between(0, tracks - 1));  // master
    // The largest entry decides the pattern count: make sure it is reached.
    std::vector<int> order(orders);
    for (int& e : order) e = between(0, patterns - 1);
    order[between(0, orders - 1)] = patterns - 1;
    for (int e : order) byte(e);

    std::vector<int> columns(tracks), lanes(tracks);
    for (int t = 0; t < tracks; ++t) {
      columns[t] = between(0, kMaxNoteColumns);
      lanes[t] = between(0, kMaxLanes);
      byte(columns[t]);
      byte(lanes[t]);
      for (int j = 0; j < lanes[t]; ++j) byte(chance(4) ? 255 : between(0, 255));
      byte(between(0, 255));  // volume
    }
    for (int t = 0; t < tracks; ++t) graph();

    std::vector<int> rows(patterns);
    for (int& r : rows) r = chance(6) ? 0 : between(1, opt_.maxRows);
    for (int r : rows) byte(r);
    for (int t = 0; t < tracks; ++t) {
      for (int p = 0; p < patterns; ++p) {
        for (int i = 0; i < columns[t] * rows[p]; ++i) byte(noteCell());
      }
    }
    for (int t = 0; t < tracks; ++t) {
      for (int p = 0; p < patterns; ++p) {
        for (int i = 0; i < lanes[t] * rows[p]; ++i) laneCell();
      }
    }

    const int tables = between(0, opt_.maxStepTables);
    byte(tables);
    for (int s = 0; s < tables; ++s) {
      const int steps = chance(5) ? 0 : between(1, 16);
      const int cols = between(0, kMaxStepColumns);
      byte(steps);
      byte(cols);
      byte(between(0, 255));  // stepsPerBeat
      // slot, then zigzag semitone, octave and velocity: any byte decodes.
      for (int i = 0; i < cols * steps * 4; ++i) byte(between(0, 255));
    }
    return out_;
  }

 private:
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int oneIn) { return between(1, oneIn) == 1; }
  void byte(int v) { out_.push_back(static_cast<uint8_t>(v)); }

  // Types whose initialisation reads their parameters get values inside
  // their range; the others any value the field holds. Types with a costly
  // initialisation (pad tables, sampler pre-renders, reverb lines) are left
  // to the fixed test songs.
  static bool initialised(int32_t type) {
    switch (type) {
      case kEnvelope:
      case kFilter:
      case kNoise:
      case kDelay:
      case kChorus:
      case kEqualiser:
      case kCompressor:
        return true;
      default:
        return false;
    }
  }
  static bool costly(int32_t type) {
    return type == kSpectralPad || type == kSampler || type == kReverb;
  }

  void graph() {
    const int nodes = chance(4) ? 0 : between(1, opt_.maxNodes);
    byte(nodes == 0 ? between(0, 255) : kGraphFormat);
    byte(nodes);
    for (int i = 0; i < nodes; ++i) {
      int32_t type = 0;
      do {
        // Mostly named types, sometimes any type byte.
        type = kFirstNodeType + (chance(5) ? between(0, 255) : between(0, 36));
      } while (costly(type));
      byte(type - kFirstNodeType);
      const ParamDescriptor* d = descriptors(type);
      for (int p = 0; d[p].scale != 0.0f; ++p) {
        const int bytes = ((fieldWidth(d[p].min, d[p].max) - 1) >> 3) + 1;
        const uint64_t fieldMax = (uint64_t{1} << (8 * bytes)) - 1;
        const uint64_t rangeMax = static_cast<uint64_t>(static_cast<int64_t>(d[p].max) - d[p].min);
        const uint64_t hi =
            initialised(type) || chance(2) ? std::min(rangeMax, fieldMax) : fieldMax;
        const uint64_t raw = std::uniform_int_distribution<uint64_t>(0, hi)(rng_);
        for (int b = 0; b < bytes; ++b) byte(static_cast<int>((raw >> (8 * b)) & 0xFF));
        if (d[p].modulatable) {
          byte(chance(3) ? 1 : between(0, 255));              // zigzag key; 1 is -1
          for (int b = 0; b < 4; ++b) byte(between(0, 255));  // low, high
        }
      }
    }
    for (int i = 0; i < nodes * kMaxInputs; ++i) {
      const int pick = between(0, 5);
      byte(pick < 3 ? 0 : pick < 5 ? between(0, nodes - 1) : between(nodes, 255));
    }
  }

  int noteCell() {
    switch (between(0, 7)) {
      case 0:
        return kNoteOff;
      case 1:
        return kNoteCut;
      case 2:
      case 3:
        return between(1, 96);
      case 4:
        return between(0, 255);
      default:
        return kNoteEmpty;
    }
  }

  void laneCell() {
    int kind = 0;
    switch (between(0, 5)) {
      case 0:
        kind = between(1, 5);
        break;
      case 1:
        kind = kLaneStepCommand;
        break;
      case 2:
        kind = between(0, 255);
        break;
      default:
        kind = 0;
    }
    byte(kind);
    byte(kind == 0 && chance(2) ? 0 : between(0, 255));
  }

  std::mt19937 rng_;
  RandomSongOptions opt_;
  std::vector<uint8_t> out_;
};

}  // namespace synth::testing
