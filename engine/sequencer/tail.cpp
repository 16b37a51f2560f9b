// After the song: no new notes, every held note released, the instruments
// and effects left to die away.
#include "engine/sequencer/sequencer.h"

namespace synth {

void releaseEveryNote(Sequencer& sequencer) {
  Song& song = *sequencer.song;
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

}  // namespace synth
