// Note events, voices and the step sequencer.
#include <cmath>

#include "engine/sequencer/sequencer.h"

namespace synth {

namespace {

// The table a track has selected. Index 32, which a lane command accepts but
// no stream can fill, is an empty table.
const StepTable& selectedTable(const Song& song, const Track& track) {
  return song.stepTables[static_cast<size_t>(track.stepTableIndex)];
}

// Only marks the voice inactive with gateFell set; its column note and the held notes are left as
// they are.
void releaseVoice(Track& track, int c) {
  track.voiceActive[c] = false;
  track.gateFell[c] = true;
}

}  // namespace

void applyRowEvents(Sequencer& sequencer, int patternIndex, float x) {
  Song& song = *sequencer.song;
  const SequencerState& seq = sequencer.seq;
  const Pattern& pattern = song.patterns[patternIndex];
  const int row = seq.row;
  for (int t = 0; t < song.trackCount; ++t) {
    Track& track = song.tracks[t];
    NodeGraph& graph = track.graph;

    // Automation, every block.
    for (int j = 0; j < track.laneCount; ++j) {
      const uint8_t key = track.laneKeys[j];
      if (key == kNoLaneKey) continue;
      // A lane value of 0..255 is scaled to 0..1 and offered to every node under the lane's key.
      const float m = static_cast<float>(laneValue(song.automation, seq.orderPosition, t, j, x) *
                                         0.00392156862745098);
      for (int n = 0; n < graph.nodeCount; ++n) modulate(*graph.nodes[n], key, m);
    }

    // Automation follows every block; lane commands and notes apply only on the first block of a
    // row.
    if (seq.blockInRow != 0) continue;

    // Lane commands.
    for (int j = 0; j < track.laneCount; ++j) {
      const uint8_t kind = pattern.laneKind[t][j][row];
      if (kind == 0) continue;
      // Any lane cell, of any kind, lifts a cut.
      track.trackCut = false;
      if (kind == kLaneStepCommand) {
        const uint8_t value = pattern.laneValue[t][j][row];
        // Values up to kMaxStepTables select a table and 255 deselects. Any other value keeps the
        // selection, yet the step position still restarts.
        if (value <= kMaxStepTables) {
          track.stepTableIndex = value;
        } else if (value == 255) {
          track.stepTableIndex = -1;
        }
        track.stepPosition = 0;
      }
    }

    // Notes.
    for (int c = 0; c < track.noteColumnCount; ++c) {
      const uint8_t n = pattern.noteCells[t][c][row];
      if (n == kNoteEmpty) continue;
      // A note-off releases only its own column's voice, but it stops the step sequencer of the
      // whole track.
      if (n == kNoteOff) {
        releaseVoice(track, c);
        track.stepActive = false;
      } else if (n == kNoteCut) {
        track.trackCut = true;
      } else {
        track.stepPosition = 0;
        track.stepPhase = 0.0f;
        track.trackCut = false;
        // Without a table, the column's voice plays at once at velocity 127. With one, the note
        // only joins the held notes, and the step sequencer starts from step 0 with phase 0.
        if (track.stepTableIndex == -1) noteOn(track, c, noteFrequencyHz(n), 127);
        track.columnNote[c] = n;
        track.stepActive = track.stepTableIndex >= 0;
        rebuildHeldNotes(track);
      }
    }
  }
}

void noteOn(Track& track, int v, float frequency, uint8_t velocity) {
  track.lastVoice = v;
  // A voice that is already sounding gets both gates, so buildVoiceContext gives it GateOnset
  // instead of a steady gate.
  if (track.voiceActive[v]) track.gateFell[v] = true;  // re-trigger: the gate dips for a sample
  track.voiceActive[v] = true;
  track.noteAge[v] = 0;
  track.noteFrequency[v] = frequency;
  track.noteVelocity[v] = velocity;
  track.gateRose[v] = true;
}

// Gathers the notes of the columns in column order, skipping empty ones, up to kHeldNoteSlots:
// columns holding 60, none and 64 give held notes 60 and 64, then none. The step position
// restarts, so every caller also rewinds the step table.
void rebuildHeldNotes(Track& track) {
  int gathered = 0;
  for (uint8_t& h : track.heldNotes) h = kNoNote;
  for (int c = 0; c < track.noteColumnCount && gathered < kHeldNoteSlots; ++c) {
    if (track.columnNote[c] < 128) track.heldNotes[gathered++] = track.columnNote[c];
  }
  track.stepPosition = 0;
}

void releaseAllVoices(Track& track) {
  track.stepActive = false;
  rebuildHeldNotes(track);
  // Covers only the track's note columns; voices beyond them, which a step table may have started,
  // are not touched here.
  for (int c = 0; c < track.noteColumnCount; ++c) {
    releaseVoice(track, c);
    track.columnNote[c] = kNoNote;
  }
}

int advanceStepClock(const Song& song, Track& track) {
  if (track.stepTableIndex < 0) return 0;
  const StepTable& table = selectedTable(song, track);
  // Blocks per step: blocksPerRow 6 and rowsPerBeat 4, with 8 steps per beat, give 3.
  const double quotient = static_cast<double>(song.blocksPerRow * song.rowsPerBeat) /
                          static_cast<double>(table.stepsPerBeat);
  track.stepPeriod = static_cast<float>(quotient);
  // A phase beyond one period, as after a switch to a faster table, starts over.
  if (std::fabs(static_cast<double>(track.stepPhase)) > quotient) track.stepPhase = 0.0f;
  // A table whose steps-per-beat byte is 0 has an infinite step: it never
  // falls due, and stepping on would make the phase NaN (inf * 0).
  if (!(track.stepPeriod > 0.0f) || std::isinf(track.stepPeriod) || !track.stepActive) return 0;
  const double period = track.stepPeriod;
  const double p = std::nearbyint(static_cast<double>(track.stepPhase));
  const float t = static_cast<float>(static_cast<double>(track.stepPhase) + 1.0);
  constexpr double kEpsilon = 1.0000000116860974e-07;  // f(1e-7)
  // Counts the step boundaries passed as the phase moves from p to t. The epsilon makes a boundary
  // at the start count and one at the end not. With period 3 from phase 0: floor(1/3 - eps) -
  // floor(0 - eps) = 0 - (-1) = 1 step, and the phase becomes 1 - 3 = -2. Then -1 and 0 pass with
  // no step, so the next step falls three blocks after the first.
  const int count = static_cast<int>(std::floor(static_cast<double>(t) / period - kEpsilon) -
                                     std::floor(p / period - kEpsilon));
  track.stepPhase = static_cast<float>(static_cast<double>(t) - count * period);
  return count;
}

void stepPass(Sequencer& sequencer, int t) {
  Song& song = *sequencer.song;
  const SequencerState& seq = sequencer.seq;
  Track& track = song.tracks[t];
  const int count = advanceStepClock(song, track);
  const bool tableSelected = track.stepTableIndex != -1;
  const int voices = tableSelected ? selectedTable(song, track).columnCount : track.noteColumnCount;
  int q = 0;
  for (int c = 0; c < voices; ++c) {
    if (!tableSelected) {
      // startSongBlock has already stepped the clock, so this runs at the end of a row's last
      // block. It releases each column whose cell in the coming row is not empty, before that
      // row's events apply.
      if (seq.blockInRow == 0) {
        const Pattern& pattern = song.patterns[song.orderList[seq.orderPosition]];
        if (pattern.noteCells[t][c][seq.row] != kNoteEmpty) releaseVoice(track, c);
      }
      continue;
    }
    const StepTable& table = selectedTable(song, track);
    // A table without steps plays nothing (and cannot be reduced modulo 0).
    if (!(track.stepPeriod > 0.0f) || !track.stepActive || table.stepCount == 0) continue;
    q = track.stepPosition;
    // Every column starts from the same stored position and plays count steps of its own column of
    // the table.
    for (int k = 0; k < count; ++k) {
      q %= table.stepCount;
      const int semitone = table.semitone[c][q];
      // Semitone 97 releases the voice and -127 leaves it as it is; any other value plays a note
      // built from the slot's held note.
      if (semitone == 97) {
        releaseVoice(track, c);
      } else if (semitone != -127) {
        const int slot = table.slot[c][q];
        // A slot outside the twelve held notes names no note.
        const uint8_t h = (slot >= 0 && slot < kHeldNoteSlots) ? track.heldNotes[slot] : kNoNote;
        if (h != kNoNote) {
          // Octave 1, held note 60 and semitone 4 give 12 + 60 + 4 = 76. The velocity is the
          // column's velocity times the table's, over 7: 127 with 7 stays 127, and only the low
          // byte is kept.
          const int note = table.octave[c][q] * 12 + h + semitone;
          const int velocity = (track.columnVelocity[c] * table.velocity[c][q]) / 7;
          noteOn(track, c, noteFrequencyHz(note), static_cast<uint8_t>(velocity & 0xFF));
        }
      }
      q = (q + 1) % table.stepCount;
    }
  }
  // The saved position is where the columns ended. When no column steps, as without a table, q
  // stays 0 and the sequence restarts.
  track.stepPosition = q;
}

}  // namespace synth
