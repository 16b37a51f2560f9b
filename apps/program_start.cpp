#include "apps/program_start.h"

#include <cstdio>

#include "engine/core/load_error.h"
#include "engine/graph/constant_signals.h"
#include "engine/platform/fp.h"

namespace synth {

std::unique_ptr<Engine> startProgram(const char* program, std::span<const uint8_t> stream,
                                     int* status) {
  // The loading thread rounds toward zero; the threads it starts round to
  // nearest.
  setRoundTowardZero();
  initConstantSignals();
  try {
    return loadEngine(stream);
  } catch (const GraphFormatError& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    *status = -1;
  } catch (const LoadError& e) {
    std::fprintf(stderr, "%s: cannot load the song: %s\n", program, e.what());
    *status = 1;
  }
  return nullptr;
}

}  // namespace synth
