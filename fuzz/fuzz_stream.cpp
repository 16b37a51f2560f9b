// Fuzz target: the stream loader on raw bytes, then a few blocks of whatever
// loads, rendered on one thread through the whole engine.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  synth::fuzzcheck::loadAndRender(std::span<const uint8_t>(data, size));
  return 0;
}
