// The player on the system sound device with a short song, for the tests:
//   synthplay_probe ramp BLOCKS LEAD RENDER_DELAY_US   the synthetic ramp song,
//                                                      rendered at most one
//                                                      block per delay
//   synthplay_probe stream FILE BLOCKS LEAD            the first BLOCKS blocks
//                                                      of a song stream
// Runs exactly as synthplay does (same device path, same error line) and
// prints "underrun N" (bytes the device played before they were written).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/load_error.h"
#include "engine/graph/constant_signals.h"
#include "engine/platform/fp.h"
#include "engine/render/engine.h"
#include "player/player.h"
#include "support/ramp_song.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: synthplay_probe ramp BLOCKS LEAD RENDER_DELAY_US\n"
               "       synthplay_probe stream FILE BLOCKS LEAD\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace synth;
  setRoundTowardZero();
  initConstantSignals();
  if (argc != 5) return usage();
  const std::string mode = argv[1];

  PlayerConfig config;
  BlockSource source;
  std::unique_ptr<Engine> engine;
  int32_t next = 0;
  float block[kStereoBlock];
  std::chrono::microseconds delay{0};

  if (mode == "ramp") {
    config.songBlocks = std::atoi(argv[2]);
    config.leadBlocks = std::atoi(argv[3]);
    delay = std::chrono::microseconds(std::atoi(argv[4]));
    source = [&]() -> const float* {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      testing::rampBlock(next++, block);
      return block;
    };
  } else if (mode == "stream") {
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
    config.songBlocks = std::atoi(argv[3]);
    config.leadBlocks = std::atoi(argv[4]);
    try {
      engine = loadEngine(stream);
    } catch (const LoadError& e) {
      std::fprintf(stderr, "synthplay_probe: cannot load the song: %s\n", e.what());
      return 1;
    }
    source = engineBlockSource(*engine);
  } else {
    return usage();
  }

  PlayResult result;
  const int status = playOnSoundDevice("synthplay_probe", config, std::move(source), &result);
  std::printf("underrun %lld\n", static_cast<long long>(result.underrunBytes));
  return status;
}
