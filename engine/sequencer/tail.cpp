// After the song: no new notes, every held note released, the instruments
// and effects left to die away.
#include <cstring>

#include "engine/graph/constant_signals.h"
#include "engine/render/engine.h"

namespace synth {

void releaseEveryNote(Engine& engine) {
  Song& song = *engine.song;
  for (int t = 0; t < song.trackCount; ++t) {
    Track& track = song.tracks[t];
    // Step tables may play more voices than the track has note columns.
    for (int v = 0; v < kMaxVoices; ++v) {
      if (!track.voiceActive[v]) continue;
      track.voiceActive[v] = false;
      track.gateFell[v] = true;
    }
    track.stepActive = false;
    for (uint8_t& note : track.columnNote) note = kNoNote;
    rebuildHeldNotes(track);
  }
}

void tailTick(Engine& engine) {
  SequencerState& seq = engine.seq;
  if (!seq.songLoaded) return;
  Song& song = *engine.song;

  // The block as sequencerTick renders it, without the row's events, the
  // clock and the step sequencer: automation keeps its last values.
  std::memset(seq.mixBlock, 0, sizeof seq.mixBlock);
  seq.busParity = static_cast<uint8_t>(1 - seq.busParity);
  std::memset(seq.sendBanks[seq.busParity], 0, sizeof seq.sendBanks[0]);
  for (int t = 0; t < song.trackCount; ++t) {
    Track& track = song.tracks[t];
    track.trackInput = t == song.masterTrack ? seq.masterInput : ZeroSignal;
    track.sendBuffers = seq.sendBanks[1 - seq.busParity];
  }

  renderBlock(engine);

  const double masterVolume = song.tracks[song.masterTrack].volume;
  for (int i = 0; i < kStereoBlock; ++i) {
    seq.masterInput[i] = static_cast<float>(static_cast<double>(seq.mixBlock[i]) * masterVolume);
  }
  std::memcpy(seq.mixBlock, seq.masterOutput, sizeof seq.mixBlock);
}

}  // namespace synth
