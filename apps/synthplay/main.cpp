// synthplay: plays the embedded song on the sound device while it renders it.
#include <cstdio>
#include <memory>

#include "apps/synthplay/player.h"
#include "data/embedded_song.h"
#include "engine/graph/constant_signals.h"
#include "engine/platform/fp.h"
#include "engine/render/engine.h"
#include "engine/song/load_error.h"

int main() {
  using namespace synth;
  // The loading thread rounds toward zero; the threads it starts round to
  // nearest.
  setRoundTowardZero();
  initConstantSignals();

  std::unique_ptr<Engine> engine;
  try {
    engine = loadEngine(embeddedSong());
  } catch (const GraphFormatError& e) {
    std::fprintf(stderr, "synthplay: %s\n", e.what());
    return -1;
  } catch (const LoadError& e) {
    std::fprintf(stderr, "synthplay: cannot load the song: %s\n", e.what());
    return 1;
  }
  return playOnSoundDevice("synthplay", PlayerConfig{}, engineBlockSource(*engine));
}
