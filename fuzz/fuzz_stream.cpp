// Fuzz target: the stream loader on raw bytes, then a few blocks of whatever
// loads, rendered on one thread through the whole engine.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/graph/constant_signals.h"
#include "engine/platform/fp.h"
#include "engine/render/engine.h"
#include "engine/song/load_error.h"

namespace {
constexpr int kFuzzBlocks = 8;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace synth;
  setRoundToNearest();
  initConstantSignals();
  std::unique_ptr<Engine> engine;
  try {
    engine = loadEngineSingleThreaded(std::span<const uint8_t>(data, size));
  } catch (const LoadError&) {
    return 0;
  }
  if (!processEndingProblem(*engine->song).empty()) return 0;
  for (int b = 0; b < kFuzzBlocks; ++b) sequencerTick(*engine);
  return 0;
}
