// The stream writer: a song model back to the exact bytes the loader reads.
#include <cfenv>
#include <string>

#include "engine/core/stream_reader.h"
#include "engine/platform/fp.h"
#include "engine/song/song.h"

namespace synth {

namespace {

class StreamWriter {
 public:
  void byte(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
  // A field of `width` bits: ((width - 1) >> 3) + 1 bytes, little-endian.
  void field(uint32_t v, int width) {
    if (width == 0) return;
    const int bytes = ((width - 1) >> 3) + 1;
    for (int i = 0; i < bytes; ++i) byte(v >> (8 * i));
  }
  void zigzag(int32_t v) {
    byte(v >= 0 ? static_cast<uint32_t>(v) * 2u : static_cast<uint32_t>(-v) * 2u - 1u);
  }
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

void writeGraph(StreamWriter& w, const NodeGraph& graph) {
  w.byte(graph.format);
  w.byte(static_cast<uint32_t>(graph.nodeCount));
  for (int i = 0; i < graph.nodeCount; ++i) {
    const Node& node = *graph.nodes[i];
    w.byte(static_cast<uint32_t>(node.type - kFirstNodeType));
    const ParamDescriptor* d = descriptors(node.type);
    for (int p = 0; d[p].scale != 0.0f; ++p) {
      const ParamSlot& slot = node.params[p];
      w.field(slot.raw, fieldWidth(d[p].min, d[p].max));
      if (d[p].modulatable) {
        w.zigzag(slot.modKey);
        w.field(static_cast<uint32_t>(slot.modLow), 16);
        w.field(static_cast<uint32_t>(slot.modHigh), 16);
      }
    }
  }
  for (int i = 0; i < graph.nodeCount; ++i) {
    for (int k = 0; k < kMaxInputs; ++k) w.byte(graph.nodes[i]->inputBytes[k]);
  }
}

}  // namespace

std::vector<uint8_t> writeSongStream(const Song& song) {
  // Field widths follow the loader's rule, which truncates.
  ScopedRounding towardZero(FE_TOWARDZERO);
  StreamWriter w;
  w.byte(song.blocksPerRow);
  w.byte(song.rowsPerBeat);
  w.byte(song.trackCount);
  w.byte(song.orderCount);
  w.byte(static_cast<uint8_t>(song.masterTrack));
  for (int l = 0; l < song.orderCount; ++l) w.byte(song.orderList[l]);
  for (int t = 0; t < song.trackCount; ++t) {
    const Track& track = song.tracks[t];
    w.byte(track.noteColumnCount);
    w.byte(track.laneCount);
    for (int j = 0; j < track.laneCount; ++j) w.byte(track.laneKeys[j]);
    w.byte(track.volumeByte);
  }
  for (int t = 0; t < song.trackCount; ++t) writeGraph(w, song.tracks[t].graph);
  for (int p = 0; p < song.patternCount; ++p) w.byte(song.patterns[p].rowCount);
  for (int t = 0; t < song.trackCount; ++t) {
    for (int p = 0; p < song.patternCount; ++p) {
      const Pattern& pat = song.patterns[p];
      for (int c = 0; c < song.tracks[t].noteColumnCount; ++c) {
        for (int row = 0; row < pat.rowCount; ++row) w.byte(pat.noteCells[t][c][row]);
      }
    }
  }
  for (int t = 0; t < song.trackCount; ++t) {
    for (int p = 0; p < song.patternCount; ++p) {
      const Pattern& pat = song.patterns[p];
      for (int j = 0; j < song.tracks[t].laneCount; ++j) {
        for (int row = 0; row < pat.rowCount; ++row) {
          w.byte(pat.laneKind[t][j][row]);
          w.byte(pat.laneValue[t][j][row]);
        }
      }
    }
  }
  w.byte(static_cast<uint32_t>(song.stepTableCount));
  for (int s = 0; s < song.stepTableCount; ++s) {
    const StepTable& table = song.stepTables[s];
    w.byte(table.stepCount);
    w.byte(table.columnCount);
    w.byte(table.stepsPerBeat);
    for (int c = 0; c < table.columnCount; ++c) {
      for (int step = 0; step < table.stepCount; ++step) {
        w.byte(static_cast<uint8_t>(table.slot[c][step]));
        w.zigzag(table.semitone[c][step]);
        w.zigzag(table.octave[c][step]);
        w.zigzag(table.velocity[c][step]);
      }
    }
  }
  return w.take();
}

}  // namespace synth
