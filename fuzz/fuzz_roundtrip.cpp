// Fuzz target: every stream the loader accepts decompiles to a source that
// compiles back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = synth::fuzzcheck::roundTrip(std::span<const uint8_t>(data, size));
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_roundtrip: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
