#include "engine/render/engine.h"

#include "engine/graph/constant_signals.h"

namespace synth {

Engine::Engine() = default;
Engine::~Engine() { stopWorkerPool(*this); }

namespace {

std::unique_ptr<Engine> load(std::span<const uint8_t> stream, int threads) {
  initConstantSignals();
  auto engine = std::make_unique<Engine>();
  engine->song = std::make_unique<Song>();
  loadSongModel(*engine->song, stream);
  createWorkerPool(*engine, threads);
  initSequencer(*engine);
  engine->seq.songLoaded = true;
  return engine;
}

}  // namespace

std::unique_ptr<Engine> loadEngine(std::span<const uint8_t> stream, int threads) {
  return load(stream, threads);
}

std::unique_ptr<Engine> loadEngineSingleThreaded(std::span<const uint8_t> stream) {
  return load(stream, 1);
}

std::string processEndingProblem(const Song& song) {
  for (int t = 0; t < song.trackCount; ++t) {
    const NodeGraph& graph = song.tracks[t].graph;
    for (int i = 0; i < graph.nodeCount; ++i) {
      const Node& node = *graph.nodes[i];
      if (node.type == kArithmetic && node.params[0].raw > 2) {
        return "track " + std::to_string(t) + " node " + std::to_string(i) +
               ": Arithmetic operation " + std::to_string(node.params[0].raw) + " is not 0, 1 or 2";
      }
    }
  }
  return {};
}

}  // namespace synth
