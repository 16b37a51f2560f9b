#include "engine/render/engine.h"

#include "engine/graph/constant_signals.h"

namespace synth {

Engine::Engine() = default;
Engine::~Engine() { stopWorkerPool(*this); }

namespace {

std::unique_ptr<Engine> load(std::span<const uint8_t> stream, bool threads) {
  initConstantSignals();
  auto engine = std::make_unique<Engine>();
  engine->song = std::make_unique<Song>();
  loadSongModel(*engine->song, stream);
  if (threads) createWorkerPool(*engine);
  initSequencer(*engine);
  engine->seq.songLoaded = true;
  return engine;
}

}  // namespace

std::unique_ptr<Engine> loadEngine(std::span<const uint8_t> stream) { return load(stream, true); }

std::unique_ptr<Engine> loadEngineSingleThreaded(std::span<const uint8_t> stream) {
  return load(stream, false);
}

}  // namespace synth
