// Tempo in beats per minute from the song header and back.
#include <cmath>

#include "engine/graph/constants.h"
#include "tools/songsource/song_source.h"

namespace synth::songsource {

double tempoBpm(int blocksPerRow, int rowsPerBeat) {
  return kSampleRate * 60.0 / (static_cast<double>(kBlockFrames) * blocksPerRow * rowsPerBeat);
}

int nearestBlocksPerRow(double bpm, int rowsPerBeat) {
  int best = 1;
  for (int b = 2; b <= 255; ++b) {
    if (std::fabs(tempoBpm(b, rowsPerBeat) - bpm) < std::fabs(tempoBpm(best, rowsPerBeat) - bpm)) {
      best = b;
    }
  }
  return best;
}

}  // namespace synth::songsource
