// Nine workers, each rendering a fixed slice of the tracks of every block.
#pragma once

#include <atomic>
#include <thread>

#include "engine/graph/constants.h"
#include "engine/platform/threads.h"

namespace synth {

struct Engine;

struct WorkerSlice {
  int first = 0;
  int end = 0;  // exclusive
};

// Worker k's tracks: k * (trackCount / 9) up to (k + 1) * (trackCount / 9),
// the last worker taking every remaining track.
WorkerSlice workerSlice(int worker, int trackCount);

struct WorkerPool {
  int workerCount = 0;
  Event startEvents[kWorkerThreads];
  Event doneEvents[kWorkerThreads];
  std::thread threads[kWorkerThreads];
  std::atomic<bool> stopping{false};
};

// Starts the nine workers of the engine (blocked until the first block).
void createWorkerPool(Engine& engine);
// Renders every non-master track on the workers, sums them into mixBlock in
// track order, adds their sends into the shared bank, renders the master.
void renderBlock(Engine& engine);
// Wakes the workers with a stop flag and joins them.
void stopWorkerPool(Engine& engine);

}  // namespace synth
