// The song loader: the stream layout in order, validated as it is read.
#include <algorithm>
#include <cfenv>
#include <string>

#include "engine/core/float_constants.h"
#include "engine/core/random.h"
#include "engine/core/stream_reader.h"
#include "engine/nodes/nodes.h"
#include "engine/nodes/params.h"
#include "engine/platform/fp.h"
#include "engine/song/song.h"

namespace synth {

namespace {

[[noreturn]] void fail(const char* field, size_t offset, const std::string& what) {
  throw LoadError(field, offset, what);
}

uint8_t readByte(StreamReader& r, const char* field) {
  return static_cast<uint8_t>(r.readField(8, field));
}

// Reads a count byte and checks it against [lo, hi].
uint8_t readCount(StreamReader& r, const char* field, int lo, int hi) {
  // The offset is taken before the read, so an error points at the offending byte.
  const size_t at = r.byteOffset();
  const uint8_t v = readByte(r, field);
  // The byte is compared as an int, so a limit may be any of 0..255: a trackCount of 0 fails
  // against 1..kMaxTracks.
  if (v < lo || v > hi) {
    fail(field, at,
         std::string(field) + " " + std::to_string(v) + " is outside " + std::to_string(lo) + ".." +
             std::to_string(hi));
  }
  return v;
}

// The sections of the stream in order, one function each; writer.cpp writes
// them with one function each in the same order.

void readHeader(StreamReader& r, Song& song) {
  // Every count here is at least 1, so the clock never divides by a zero blocksPerRow or
  // rowsPerBeat, and the song has at least one track and one order entry.
  song.blocksPerRow = readCount(r, "blocksPerRow", 1, 255);
  song.rowsPerBeat = readCount(r, "rowsPerBeat", 1, 255);
  song.trackCount = readCount(r, "trackCount", 1, kMaxTracks);
  song.orderCount = readCount(r, "orderCount", 1, kMaxOrderEntries);
  const size_t masterAt = r.byteOffset();
  // Read as a signed byte: a value of 128 or more becomes negative and fails the first test.
  song.masterTrack = static_cast<int8_t>(readByte(r, "masterTrack"));
  if (song.masterTrack < 0 || song.masterTrack >= song.trackCount) {
    fail("masterTrack", masterAt,
         "masterTrack " + std::to_string(song.masterTrack) + " is not one of the " +
             std::to_string(song.trackCount) + " tracks");
  }
}

// The largest pattern number in the list sets how many patterns follow.
void readOrderList(StreamReader& r, Song& song) {
  int largest = 0;
  for (int l = 0; l < song.orderCount; ++l) {
    song.orderList[l] = readCount(r, "order list entry", 0, kMaxPatterns - 1);
    largest = std::max<int>(largest, song.orderList[l]);
  }
  // Patterns 0..largest are all allocated, even those the list skips: entries 0 and 3 give four
  // patterns, each with its rows and cells in the stream.
  song.patternCount = largest + 1;
  song.patterns.assign(static_cast<size_t>(song.patternCount), Pattern{});
}

void readTrackHeaders(StreamReader& r, Song& song) {
  for (int t = 0; t < song.trackCount; ++t) {
    Track& track = song.tracks[t];
    // A track may have no note columns and no lanes. noteColumnCount also sets the voice count its
    // graph is initialised for.
    track.noteColumnCount = readCount(r, "noteColumnCount", 0, kMaxNoteColumns);
    track.laneCount = readCount(r, "laneCount", 0, kMaxLanes);
    for (int j = 0; j < track.laneCount; ++j) track.laneKeys[j] = readByte(r, "lane key");
    track.volumeByte = readByte(r, "volume");
    // byte * f(1/255), product rounded toward zero.
    track.volume = static_cast<float>(static_cast<double>(track.volumeByte) *
                                      static_cast<double>(kOneOver255));
    // Every track starts with no step table selected.
    track.stepTableIndex = -1;
  }
}

// One graph per track (loadGraph), initialised as it is read.
void readGraphs(StreamReader& r, Song& song) {
  // One shuffle and one stamp counter serve every track's initialisation in track order, rather
  // than fresh ones per track.
  ByteShuffleRandom shuffle;
  int32_t preRenderStamp = kPreRenderStampBase;
  for (int t = 0; t < song.trackCount; ++t) {
    Track& track = song.tracks[t];
    InitContext init;
    init.initVoiceCount = track.noteColumnCount;
    init.allocator = &song.allocator;
    init.shuffle = &shuffle;
    init.preRenderStamp = &preRenderStamp;
    init.sawTables = &song.sawTables;
    try {
      loadGraph(track.graph, r, init);
    } catch (const UnrunnableNode& e) {
      // The track number is put before the message; other exceptions pass through unchanged.
      throw UnrunnableNode("track " + std::to_string(t) + ": " + e.what());
    }
    const Node* out = track.graph.outputNode();
    // Records whether the output node has any send input, so renderTrack can skip send work for
    // tracks without one.
    track.hasSends = false;
    if (out != nullptr) {
      for (int j = 0; j < kSendCount; ++j) track.hasSends |= out->inputs[sendInput(j)] != nullptr;
    }
  }
}

void readPatternLengths(StreamReader& r, Song& song) {
  // Row counts are not range-checked. A count of 0 is allowed, and rowsAt and the clock then treat
  // the pattern as one row.
  for (int p = 0; p < song.patternCount; ++p) song.patterns[p].rowCount = readByte(r, "rowCount");
}

// Track, pattern, column, row.
void readNoteCells(StreamReader& r, Song& song) {
  // The loop order is the stream's layout: all of a track's patterns come before the next track. A
  // pattern with no rows, or a track with no columns, reads nothing.
  for (int t = 0; t < song.trackCount; ++t) {
    for (int p = 0; p < song.patternCount; ++p) {
      Pattern& pat = song.patterns[p];
      for (int c = 0; c < song.tracks[t].noteColumnCount; ++c) {
        for (int row = 0; row < pat.rowCount; ++row)
          pat.noteCells[t][c][row] = readByte(r, "note cell");
      }
    }
  }
}

// Track, pattern, lane, row; kind first.
void readLaneCells(StreamReader& r, Song& song) {
  for (int t = 0; t < song.trackCount; ++t) {
    for (int p = 0; p < song.patternCount; ++p) {
      Pattern& pat = song.patterns[p];
      for (int j = 0; j < song.tracks[t].laneCount; ++j) {
        for (int row = 0; row < pat.rowCount; ++row) {
          // Kinds are not checked here. buildAutomation takes only 1..5 as points, and
          // applyRowEvents treats any nonzero kind as a command that lifts a cut.
          pat.laneKind[t][j][row] = readByte(r, "lane cell kind");
          pat.laneValue[t][j][row] = readByte(r, "lane cell value");
        }
      }
    }
  }
}

// The last section: nothing may follow it.
void readStepTables(StreamReader& r, Song& song) {
  // stepCount and stepsPerBeat take any byte value. With 0 steps, stepPass plays nothing; with 0
  // steps per beat, the period is infinite and advanceStepClock never steps.
  song.stepTableCount = readCount(r, "step table count", 0, kMaxStepTables);
  for (int s = 0; s < song.stepTableCount; ++s) {
    StepTable& table = song.stepTables[s];
    table.stepCount = readByte(r, "stepCount");
    table.columnCount = readCount(r, "step table columnCount", 0, kMaxStepColumns);
    table.stepsPerBeat = readByte(r, "stepsPerBeat");
    for (int c = 0; c < table.columnCount; ++c) {
      for (int step = 0; step < table.stepCount; ++step) {
        // Each step is a slot byte and three zigzag numbers, each narrowed to a signed byte.
        table.slot[c][step] = static_cast<int8_t>(readByte(r, "step slot"));
        table.semitone[c][step] = static_cast<int8_t>(r.readZigzag("step semitone"));
        table.octave[c][step] = static_cast<int8_t>(r.readZigzag("step octave"));
        table.velocity[c][step] = static_cast<int8_t>(r.readZigzag("step velocity"));
      }
    }
  }
  // Trailing bytes are an error, so the stream must end exactly with the last table.
  if (!r.atEnd()) {
    fail("end of stream", r.byteOffset(),
         std::to_string(r.size() - r.byteOffset()) + " bytes left over after the last step table");
  }
}

}  // namespace

void loadSongModel(Song& song, std::span<const uint8_t> stream) {
  // Loading rounds toward zero: parameter values, volumes, field widths and
  // node initialisation all depend on it.
  ScopedRounding towardZero(FE_TOWARDZERO);
  StreamReader r(stream);
  r.pushPosition();
  // The sections must be read in this order, each one's counts sizing the next: the order list
  // sets the pattern count, and the track headers set the columns and lanes the cells use.
  readHeader(r, song);
  readOrderList(r, song);
  readTrackHeaders(r, song);
  readGraphs(r, song);
  readPatternLengths(r, song);
  readNoteCells(r, song);
  readLaneCells(r, song);
  readStepTables(r, song);
  r.popPosition();

  // Built last, once the order list, the row counts and the lane cells are all in place; it works
  // only with integers.
  buildAutomation(song);
}

}  // namespace synth
