// The stream writer: a song model back to the exact bytes the loader reads.
// One function per section of the stream, in the order of loader.cpp.
#include <cfenv>

#include "engine/core/stream_writer.h"
#include "engine/platform/fp.h"
#include "engine/song/song.h"

namespace synth {

namespace {

// Writes five bytes in the loader's order. masterTrack is signed, so the cast stores a negative
// value as its two's-complement byte; for example, -1 is written as 255.
void writeHeader(StreamWriter& w, const Song& song) {
  w.byte(song.blocksPerRow);
  w.byte(song.rowsPerBeat);
  w.byte(song.trackCount);
  w.byte(song.orderCount);
  w.byte(static_cast<uint8_t>(song.masterTrack));
}

void writeOrderList(StreamWriter& w, const Song& song) {
  // Only the first orderCount entries are written. The rest of the fixed array never reaches the
  // stream.
  for (int l = 0; l < song.orderCount; ++l) w.byte(song.orderList[l]);
}

void writeTrackHeaders(StreamWriter& w, const Song& song) {
  for (int t = 0; t < song.trackCount; ++t) {
    const Track& track = song.tracks[t];
    w.byte(track.noteColumnCount);
    w.byte(track.laneCount);
    // Lane keys are written only up to laneCount, so the loader must take the count before the
    // keys. The raw volumeByte is written, not the float volume, so the stored byte comes back
    // exactly.
    for (int j = 0; j < track.laneCount; ++j) w.byte(track.laneKeys[j]);
    w.byte(track.volumeByte);
  }
}

// One graph per track (writeGraph).
void writeGraphs(StreamWriter& w, const Song& song) {
  // All graphs follow all track headers, one per track and in track order.
  for (int t = 0; t < song.trackCount; ++t) writeGraph(song.tracks[t].graph, w);
}

void writePatternLengths(StreamWriter& w, const Song& song) {
  // The row counts come before every cell section, because the loops that write cells take their
  // lengths from them.
  for (int p = 0; p < song.patternCount; ++p) w.byte(song.patterns[p].rowCount);
}

// Track, pattern, column, row.
void writeNoteCells(StreamWriter& w, const Song& song) {
  // Track is the outermost loop. A track with no note columns, or a pattern with zero rows, writes
  // nothing. For example, 2 tracks, 3 patterns of 16 rows and 2 columns per track give 2*3*2*16 =
  // 192 bytes.
  for (int t = 0; t < song.trackCount; ++t) {
    for (int p = 0; p < song.patternCount; ++p) {
      const Pattern& pat = song.patterns[p];
      for (int c = 0; c < song.tracks[t].noteColumnCount; ++c) {
        for (int row = 0; row < pat.rowCount; ++row) w.byte(pat.noteCells[t][c][row]);
      }
    }
  }
}

// Track, pattern, lane, row; kind first.
void writeLaneCells(StreamWriter& w, const Song& song) {
  for (int t = 0; t < song.trackCount; ++t) {
    for (int p = 0; p < song.patternCount; ++p) {
      const Pattern& pat = song.patterns[p];
      for (int j = 0; j < song.tracks[t].laneCount; ++j) {
        for (int row = 0; row < pat.rowCount; ++row) {
          // Each lane cell is two bytes, kind then value.
          w.byte(pat.laneKind[t][j][row]);
          w.byte(pat.laneValue[t][j][row]);
        }
      }
    }
  }
}

void writeStepTables(StreamWriter& w, const Song& song) {
  // Only stepTableCount tables are written, so the extra empty table past the count is never
  // stored. The steps of each table run column by column. slot is written as a raw byte, and the
  // three signed fields are zigzag-encoded.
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
}

}  // namespace

// Each section depends on counts written before it, so the calls must keep this order.
std::vector<uint8_t> writeSongStream(const Song& song) {
  // Field widths follow the loader's rule, which truncates.
  ScopedRounding towardZero(FE_TOWARDZERO);
  StreamWriter w;
  writeHeader(w, song);
  writeOrderList(w, song);
  writeTrackHeaders(w, song);
  writeGraphs(w, song);
  writePatternLengths(w, song);
  writeNoteCells(w, song);
  writeLaneCells(w, song);
  writeStepTables(w, song);
  return w.take();
}

}  // namespace synth
