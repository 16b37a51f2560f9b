#include "fuzz/checks.h"

#include <exception>
#include <memory>
#include <vector>

#include "engine/core/load_error.h"
#include "engine/graph/constant_signals.h"
#include "engine/platform/fp.h"
#include "engine/render/engine.h"
#include "engine/song/song.h"
#include "tools/songsource/song_source.h"

namespace synth::fuzzcheck {

namespace {

void render(Engine& engine) {
  // A song that processEndingProblem flags is not rendered at all. Any other song gets
  // kRenderedBlocks sequencer ticks.
  if (!processEndingProblem(*engine.song).empty()) return;
  for (int b = 0; b < kRenderedBlocks; ++b) sequencerTick(engine);
}

}  // namespace

std::optional<std::string> loadAndRender(std::span<const uint8_t> stream) {
  // The rendering thread's rule; loading switches to its own for its scope.
  setRoundToNearest();
  initConstantSignals();
  std::unique_ptr<Engine> engine;
  try {
    engine = loadEngineSingleThreaded(stream);
  } catch (const LoadError& e) {
    return e.what();
  }
  render(*engine);
  return std::nullopt;
}

std::string compileAndRender(std::string_view text) {
  songsource::CompileResult result;
  try {
    result = songsource::compileSong(std::string(text), "fuzz.yaml");
  } catch (const songsource::SourceError&) {
    // A SourceError is the compiler rejecting bad text, which is expected and not a problem.
    return {};
  } catch (const std::exception& e) {
    return std::string("the compiler threw something other than a SourceError: ") + e.what();
  }
  if (const auto loadError = loadAndRender(result.stream)) {
    return "the compiled stream does not load: " + *loadError;
  }
  return {};
}

std::string roundTrip(std::span<const uint8_t> stream) {
  {
    auto song = std::make_unique<Song>();
    try {
      loadSongModel(*song, stream);
    } catch (const LoadError&) {
      return {};
    }
  }
  std::string source;
  try {
    source = songsource::decompileSong(stream);
  } catch (const std::exception& e) {
    return std::string("a stream the loader accepts does not decompile: ") + e.what();
  }
  std::vector<uint8_t> again;
  try {
    again = songsource::compileSong(source, "decompiled.yaml").stream;
  } catch (const std::exception& e) {
    return std::string("the decompiled source does not compile: ") + e.what() + "\n" + source;
  }
  if (std::vector<uint8_t>(stream.begin(), stream.end()) == again) return {};
  size_t at = 0;
  while (at < again.size() && at < stream.size() && again[at] == stream[at]) ++at;
  return std::to_string(stream.size()) + " bytes compiled back to " + std::to_string(again.size()) +
         ", first difference at byte " + std::to_string(at) + "\n" + source;
}

}  // namespace synth::fuzzcheck
