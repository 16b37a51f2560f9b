// Fuzz target: the song compiler on source text. What compiles must load,
// and is rendered for a few blocks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = synth::fuzzcheck::compileAndRender(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_songsource: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
