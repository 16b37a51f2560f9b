// The checks behind the fuzz targets: what each target does with one input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace synth::fuzzcheck {

// Blocks rendered of every stream or source that loads.
inline constexpr int kRenderedBlocks = 8;

// Loads a stream with the engine's loader and, when it loads and would not
// end the process, renders kRenderedBlocks blocks on the calling thread.
// Returns the LoadError's message when it does not load, else nothing.
// Anything but a LoadError escapes.
std::optional<std::string> loadAndRender(std::span<const uint8_t> stream);

// Compiles song source text. A source that compiles must give a stream the
// loader accepts, which is then rendered like loadAndRender. Returns an
// empty string, or what went wrong (a stream the loader rejects, an
// exception other than the compiler's SourceError).
std::string compileAndRender(std::string_view text);

// For a stream the loader accepts: decompiling it and compiling the source
// must give the same bytes. Returns an empty string (also for a stream the
// loader rejects), or what went wrong.
std::string roundTrip(std::span<const uint8_t> stream);

}  // namespace synth::fuzzcheck
