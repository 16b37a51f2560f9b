// synthplay: plays the embedded song on the sound device while it renders it.
#include "apps/program_start.h"
#include "data/embedded_song.h"
#include "player/player.h"

int main() {
  using namespace synth;
  int status = 0;
  std::unique_ptr<Engine> engine = startProgram("synthplay", embeddedSong(), &status);
  if (!engine) return status;
  return playOnSoundDevice("synthplay", PlayerConfig{}, engineBlockSource(*engine));
}
