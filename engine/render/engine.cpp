/*
 * Builds an engine from a song stream and renders one block per tick. Loading runs in a fixed
 * order: constant signals, song model, worker pool, sequencer, and only then the songLoaded flag
 * that both ticks check before doing anything. processEndingProblem reads every parameter of every
 * node in every track and reports the first stored value marked as ending the process.
 */
#include "engine/render/engine.h"

#include "engine/graph/constant_signals.h"

namespace synth {

Engine::Engine() = default;
// The body runs before any member or base is destroyed, so the workers are joined while the song
// they render still exists.
Engine::~Engine() { stopWorkerPool(*this); }

namespace {

std::unique_ptr<Engine> load(std::span<const uint8_t> stream, int threads) {
  initConstantSignals();
  auto engine = std::make_unique<Engine>();
  engine->song = std::make_unique<Song>();
  loadSongModel(*engine->song, stream);
  // Comes after the song model because the pool is built from its track count and master track.
  createWorkerPool(*engine, threads);
  initSequencer(*engine);
  // Set last: until here sequencerTick and tailTick return without rendering.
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

void sequencerTick(Engine& engine) {
  if (!engine.seq.songLoaded) return;
  startSongBlock(engine);
  renderBlock(engine);
  endSongBlock(engine);
}

void tailTick(Engine& engine) {
  if (!engine.seq.songLoaded) return;
  // The block as sequencerTick renders it, without the row's events, the
  // clock and the step sequencer: automation keeps its last values.
  beginBlock(engine);
  renderBlock(engine);
  finishBlock(engine);
}

std::string processEndingProblem(const Song& song) {
  for (int t = 0; t < song.trackCount; ++t) {
    const NodeGraph& graph = song.tracks[t].graph;
    for (int i = 0; i < graph.nodeCount; ++i) {
      const Node& node = *graph.nodes[i];
      const ParamDescriptor* d = descriptors(node.type);
      // A descriptor list ends at the entry whose scale is 0.
      for (int p = 0; d[p].scale != 0.0f; ++p) {
        // The stored value is the descriptor's minimum plus the raw offset: minimum -127 and raw 0
        // give -127.
        const int64_t stored = d[p].min + static_cast<int64_t>(node.params[p].raw);
        const UnusableValue* u = unusableValue(node.type, p, stored);
        if (u != nullptr && u->endsProcess) {
          return "track " + std::to_string(t) + " node " + std::to_string(i) + ": " +
                 nodeTypeName(node.type) + " " + u->label + " " + std::to_string(stored) + " " +
                 u->rule;
        }
      }
    }
  }
  return {};
}

}  // namespace synth
