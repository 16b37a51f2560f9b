// The song clock: one tick per block of 150 frames.
#include <cfenv>
#include <cstring>

#include "engine/graph/constant_signals.h"
#include "engine/platform/fp.h"
#include "engine/sequencer/sequencer.h"

namespace synth {

void initSequencer(Sequencer& sequencer) {
  Song& song = *sequencer.song;
  // The set-up's floating-point work, the bpm below included, runs rounding toward zero, as
  // loading does.
  ScopedRounding towardZero(FE_TOWARDZERO);  // set-up runs on the loading thread's rule
  sequencer.seq.busParity = 0;
  // Beats per minute from the block rate: with blocksPerRow 6 and rowsPerBeat 4, 44100 / 900 = 49
  // rows a second, 2940 a minute, 735 beats; the cast drops any fraction.
  const int32_t bpm = static_cast<int32_t>(
      44100.0 / (static_cast<double>(song.blocksPerRow) * 150.0) * 60.0 / song.rowsPerBeat);
  for (int t = 0; t < song.trackCount; ++t) {
    Track& track = song.tracks[t];
    track.bpm = bpm;
    track.stepTableIndex = -1;
    track.stepPosition = 0;
    track.stepActive = false;
    track.stepPhase = 0.0f;
    for (uint8_t& v : track.columnVelocity) v = 127;
    releaseAllVoices(track);
    rebuildHeldNotes(track);
  }
}

void beginBlock(Sequencer& sequencer) {
  SequencerState& seq = sequencer.seq;
  Song& song = *sequencer.song;
  std::memset(seq.mixBlock, 0, sizeof seq.mixBlock);
  // Flipping the parity alternates the two banks: the one just cleared is not the one the tracks
  // are pointed at below, which keeps what it held during the previous block.
  seq.busParity = static_cast<uint8_t>(1 - seq.busParity);
  std::memset(seq.sendBanks[seq.busParity], 0, sizeof seq.sendBanks[0]);
  for (int t = 0; t < song.trackCount; ++t) {
    Track& track = song.tracks[t];
    // Only the master gets an input: masterInput, which finishBlock filled from the previous
    // block's mix, so the master hears the other tracks one block late.
    track.trackInput = t == song.masterTrack ? seq.masterInput : ZeroSignal;
    track.sendBuffers = seq.sendBanks[1 - seq.busParity];
  }
}

void finishBlock(Sequencer& sequencer) {
  SequencerState& seq = sequencer.seq;
  const Song& song = *sequencer.song;
  const double masterVolume = song.tracks[song.masterTrack].volume;
  for (int i = 0; i < kStereoBlock; ++i) {
    // The mix, scaled by the master's volume, becomes the master's input for the next block.
    seq.masterInput[i] = static_cast<float>(static_cast<double>(seq.mixBlock[i]) * masterVolume);
  }
  // The master's output is the finished block; renderTrack leaves masterOutput at silence when the
  // master has no voice.
  std::memcpy(seq.mixBlock, seq.masterOutput, sizeof seq.mixBlock);
}

void startSongBlock(Sequencer& sequencer) {
  SequencerState& seq = sequencer.seq;
  Song& song = *sequencer.song;

  beginBlock(sequencer);
  const int pattern = song.orderList[seq.orderPosition];

  // The position in the pattern in rows: row 3 at blockInRow 2 of 6 gives 3.333.
  const float x = static_cast<float>(static_cast<double>(seq.row) +
                                     static_cast<double>(seq.blockInRow) / song.blocksPerRow);
  applyRowEvents(sequencer, pattern, x);

  // The clock steps after the events, so stepPass and the next block see the following position. A
  // pattern of 0 rows still plays one row, and the order list wraps to its start.
  if (++seq.blockInRow >= song.blocksPerRow) {
    seq.blockInRow = 0;
    if (++seq.row >= song.patterns[pattern].rowCount) {
      seq.row = 0;
      if (++seq.orderPosition >= song.orderCount) seq.orderPosition = 0;
    }
  }
}

void endSongBlock(Sequencer& sequencer) {
  // Runs after the tracks have rendered, with the clock already on the next block.
  for (int t = 0; t < sequencer.song->trackCount; ++t) stepPass(sequencer, t);
  finishBlock(sequencer);
}

}  // namespace synth
