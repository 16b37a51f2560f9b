#include "engine/sequencer/start_position.h"

#include <algorithm>
#include <cstring>

#include "engine/sequencer/sequencer.h"

namespace synth {

int rowsAt(const Song& song, int order) {
  return std::max<int>(1, song.patterns[song.orderList[order]].rowCount);
}

namespace {

// The step table and the cut of every track after the rows before (order,
// row), played from the start: what the lane commands and note cells of
// applyRowEvents leave in those two fields.
void settingsBefore(const Song& song, int order, int row, int32_t* table, bool* cut) {
  for (int t = 0; t < song.trackCount; ++t) {
    table[t] = -1;
    cut[t] = false;
  }
  for (int l = 0; l <= order; ++l) {
    const Pattern& pattern = song.patterns[song.orderList[l]];
    const int end = l == order ? row : pattern.rowCount;
    for (int r = 0; r < end && r < pattern.rowCount; ++r) {
      for (int t = 0; t < song.trackCount; ++t) {
        const Track& track = song.tracks[t];
        for (int j = 0; j < track.laneCount; ++j) {
          const uint8_t kind = pattern.laneKind[t][j][r];
          if (kind == 0) continue;
          cut[t] = false;
          if (kind != kLaneStepCommand) continue;
          const uint8_t value = pattern.laneValue[t][j][r];
          if (value <= kMaxStepTables) {
            table[t] = value;
          } else if (value == 255) {
            table[t] = -1;
          }
        }
        for (int c = 0; c < track.noteColumnCount; ++c) {
          const uint8_t n = pattern.noteCells[t][c][r];
          if (n == kNoteCut) {
            cut[t] = true;
          } else if (n != kNoteEmpty && n != kNoteOff) {
            cut[t] = false;
          }
        }
      }
    }
  }
}

}  // namespace

bool isSongPosition(const Sequencer& sequencer, int order, int row) {
  const Song& song = *sequencer.song;
  return order >= 0 && order < song.orderCount && row >= 0 && row < rowsAt(song, order);
}

bool startAtPosition(Sequencer& sequencer, int order, int row) {
  if (!isSongPosition(sequencer, order, row)) return false;
  Song& song = *sequencer.song;
  int32_t table[kMaxTracks];
  bool cut[kMaxTracks];
  settingsBefore(song, order, row, table, cut);

  for (int t = 0; t < song.trackCount; ++t) {
    Track& track = song.tracks[t];
    // Every voice, also those a step table with more columns than the track
    // has note columns started.
    for (int v = 0; v < kMaxVoices; ++v) {
      track.voiceActive[v] = false;
      track.gateRose[v] = false;
      track.gateFell[v] = true;
    }
    for (uint8_t& n : track.columnNote) n = kNoNote;
    for (uint8_t& v : track.columnVelocity) v = 127;
    track.stepActive = false;
    track.stepPhase = 0.0f;
    rebuildHeldNotes(track);  // none held; the step position back to 0
    track.stepTableIndex = table[t];
    track.trackCut = cut[t];
  }

  SequencerState& seq = sequencer.seq;
  seq.orderPosition = order;
  seq.row = row;
  seq.blockInRow = 0;
  std::memset(seq.sendBanks, 0, sizeof seq.sendBanks);
  std::memset(seq.mixBlock, 0, sizeof seq.mixBlock);
  std::memset(seq.masterInput, 0, sizeof seq.masterInput);
  return true;
}

}  // namespace synth
