#include "engine/render/engine.h"

namespace synth {
Engine::Engine() = default;
Engine::~Engine() { stopWorkerPool(*this); }
std::unique_ptr<Engine> loadEngine(std::span<const uint8_t>) { return nullptr; }
std::unique_ptr<Engine> loadEngineSingleThreaded(std::span<const uint8_t>) { return nullptr; }
}  // namespace synth
