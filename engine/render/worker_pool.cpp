#include "engine/render/worker_pool.h"

#include "engine/render/engine.h"

namespace synth {
WorkerSlice workerSlice(int, int) { return {}; }
void createWorkerPool(Engine&) {}
void renderBlock(Engine&) {}
void stopWorkerPool(Engine&) {}
}  // namespace synth
