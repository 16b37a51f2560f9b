// Builds a song model in code and turns it into a song stream.
//
//   SongBuilder b(53, 4);                         // blocksPerRow, rowsPerBeat
//   b.order({0, 1, 0});
//   const int lead = b.addTrack(2, {laneKey}, 200);  // 2 note columns, 1 lane, volume byte
//   Node* out = b.addNode(lead, kStereoOut);
//   Node* env = b.addNode(lead, kEnvelope);
//   b.setModulation(env, 3, laneKey, 0, 127);
//   b.connect(lead, out, 0, env);
//   b.rows(0, 64).note(0, lead, 0, 0, 58).lane(0, lead, 0, 16, 2, 200);
//   const int arp = b.addStepTable(16, 1, 4);
//   b.step(arp, 0, 0, {.slot = 0, .semitone = 12});
//   std::vector<uint8_t> bytes = b.stream();
//
// The builder checks nothing the loader checks: it writes whatever model it
// holds, so a test can also build streams that the loader must refuse. Only
// misuse that the stream cannot express (a track beyond 32, a node added
// after 255) is a std::logic_error.
#pragma once

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/graph/graph.h"
#include "engine/graph/node.h"
#include "engine/platform/fp.h"
#include "engine/song/song.h"

namespace synth::testing {

// One cell of a step table column.
struct StepCell {
  int8_t slot = 0;      // index into the held notes, 0..11
  int8_t semitone = 0;  // -127 rest, 97 release, else semitone offset
  int8_t octave = 0;    // octave offset
  int8_t velocity = 7;  // sevenths of the column velocity, 0..7
};

class SongBuilder {
 public:
  explicit SongBuilder(uint8_t blocksPerRow = 53, uint8_t rowsPerBeat = 4)
      : song_(std::make_unique<Song>()) {
    song_->blocksPerRow = blocksPerRow;
    song_->rowsPerBeat = rowsPerBeat;
    song_->orderCount = 1;
  }

  // Header and order list. The pattern count follows from the order list
  // (1 + its largest entry), as in the stream.
  SongBuilder& tempo(uint8_t blocksPerRow, uint8_t rowsPerBeat) {
    song_->blocksPerRow = blocksPerRow;
    song_->rowsPerBeat = rowsPerBeat;
    return *this;
  }
  SongBuilder& order(std::initializer_list<uint8_t> entries) {
    return order(std::vector<uint8_t>(entries));
  }
  SongBuilder& order(const std::vector<uint8_t>& entries) {
    if (entries.size() > static_cast<size_t>(kMaxOrderEntries)) {
      throw std::logic_error("an order list holds at most 99 entries");
    }
    song_->orderCount = static_cast<uint8_t>(entries.size());
    std::copy(entries.begin(), entries.end(), song_->orderList);
    return *this;
  }
  SongBuilder& master(int track) {
    song_->masterTrack = static_cast<int8_t>(track);
    return *this;
  }

  // Adds a track with `noteColumns` note columns, one lane per key and the
  // stored volume byte (255 = unity). Returns the track index.
  int addTrack(uint8_t noteColumns, std::vector<uint8_t> laneKeys = {}, uint8_t volume = 255) {
    if (song_->trackCount >= kMaxTracks) throw std::logic_error("a song has at most 32 tracks");
    if (laneKeys.size() > static_cast<size_t>(kMaxLanes)) {
      throw std::logic_error("a track has at most 8 lanes");
    }
    const int t = song_->trackCount++;
    Track& track = song_->tracks[t];
    track.noteColumnCount = noteColumns;
    track.laneCount = static_cast<uint8_t>(laneKeys.size());
    std::copy(laneKeys.begin(), laneKeys.end(), track.laneKeys);
    track.volumeByte = volume;
    return t;
  }

  // Appends a node of `type` to track t's graph (the first node added is the
  // output node). All its stored integers are 0.
  Node* addNode(int t, int32_t type) {
    NodeGraph& graph = song_->tracks[t].graph;
    if (graph.nodeCount >= kMaxGraphNodes) throw std::logic_error("a graph has at most 255 nodes");
    Node* node = createNode(song_->allocator, type);
    for (int i = 0; i < paramCount(type); ++i) setRaw(node, i, 0);
    graph.nodes[graph.nodeCount++] = node;
    return node;
  }
  // The stored format byte of track t's graph (2 unless a test says otherwise).
  SongBuilder& graphFormat(int t, uint8_t format) {
    song_->tracks[t].graph.format = format;
    return *this;
  }

  // Parameter i as stored in the stream; the value follows as the loader
  // computes it: (min + raw) * scale, rounded toward zero.
  static void setRaw(Node* node, int i, uint32_t raw) {
    ScopedRounding towardZero(FE_TOWARDZERO);
    setParameterRaw(*node, i, raw);
  }
  // Parameter i by its stored value (min..max): raw = stored - min.
  static void setStored(Node* node, int i, int64_t stored) {
    setRaw(node, i, static_cast<uint32_t>(stored - descriptors(node->type)[i].min));
  }
  // The modulation fields of modulatable parameter i.
  static void setModulation(Node* node, int i, int32_t key, int32_t low, int32_t high) {
    node->params[i].modKey = key;
    node->params[i].modLow = low;
    node->params[i].modHigh = high;
  }

  // Input k of `to` reads `from`; both are nodes of track t.
  SongBuilder& connect(int t, Node* to, int k, Node* from) {
    const NodeGraph& graph = song_->tracks[t].graph;
    Node* const* end = graph.nodes + graph.nodeCount;
    Node* const* at = std::find(graph.nodes, end, from);
    if (at == end) throw std::logic_error("connect: the source node is not in this track");
    to->inputs[k] = from;
    to->inputBytes[k] = static_cast<uint8_t>(at - graph.nodes);
    return *this;
  }
  // Input k of `to` stored as the raw connection byte b (0 and b >= the node
  // count leave it unconnected).
  static void connectByte(Node* to, int k, uint8_t b) {
    to->inputs[k] = nullptr;
    to->inputBytes[k] = b;
  }

  // Patterns: row count, note cells and lane cells.
  SongBuilder& rows(int p, int rowCount) {
    pattern(p).rowCount = static_cast<uint16_t>(rowCount);
    return *this;
  }
  SongBuilder& note(int p, int t, int column, int row, uint8_t n) {
    pattern(p).noteCells[t][column][row] = n;
    return *this;
  }
  SongBuilder& lane(int p, int t, int lane, int row, uint8_t kind, uint8_t value) {
    pattern(p).laneKind[t][lane][row] = kind;
    pattern(p).laneValue[t][lane][row] = value;
    return *this;
  }

  // Step tables: appends a table, returns its index.
  int addStepTable(uint8_t stepCount, uint8_t columnCount, uint8_t stepsPerBeat) {
    if (song_->stepTableCount >= kMaxStepTables) {
      throw std::logic_error("a song has at most 32 step tables");
    }
    const int s = song_->stepTableCount++;
    StepTable& table = song_->stepTables[s];
    table.stepCount = stepCount;
    table.columnCount = columnCount;
    table.stepsPerBeat = stepsPerBeat;
    return s;
  }
  SongBuilder& step(int s, int column, int stepIndex, StepCell cell) {
    StepTable& table = song_->stepTables[s];
    table.slot[column][stepIndex] = cell.slot;
    table.semitone[column][stepIndex] = cell.semitone;
    table.octave[column][stepIndex] = cell.octave;
    table.velocity[column][stepIndex] = cell.velocity;
    return *this;
  }

  // The model as built so far (patternCount is settled by stream()).
  Song& song() { return *song_; }

  // The song stream of the model.
  std::vector<uint8_t> stream() {
    int largest = 0;
    for (int l = 0; l < song_->orderCount; ++l)
      largest = std::max<int>(largest, song_->orderList[l]);
    const size_t count = static_cast<size_t>(largest) + 1;
    if (song_->patterns.size() > count) {
      throw std::logic_error("pattern " + std::to_string(song_->patterns.size() - 1) +
                             " has cells but the order list never reaches it");
    }
    song_->patterns.resize(count);
    song_->patternCount = static_cast<int>(count);
    return writeSongStream(*song_);
  }

 private:
  Pattern& pattern(int p) {
    if (p < 0 || p >= kMaxPatterns) throw std::logic_error("pattern index out of range");
    if (song_->patterns.size() <= static_cast<size_t>(p)) song_->patterns.resize(p + 1);
    return song_->patterns[p];
  }

  std::unique_ptr<Song> song_;
};

}  // namespace synth::testing
