// The block renderer: the rendering thread and the pool's workers take the
// tracks of each block one at a time from a shared counter.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/graph/constants.h"

namespace synth {

struct Engine;

// The threads that render a song's tracks. The rendering thread (the one
// calling sequencerTick) takes part; the pool adds threadCount - 1 workers.
// Which thread renders which track changes from block to block: every track
// writes only its own records and its own partial send bank, and the sums
// run in track order afterwards, so the output does not depend on it.
struct WorkerPool {
  int threadCount = 1;
  std::vector<std::thread> workers;

  // The ordinary (non-master) tracks, the most expensive first.
  int order[kMaxTracks] = {};
  int orderCount = 0;
  // Measured cost of each track, a running average of nanoseconds per block.
  int64_t cost[kMaxTracks] = {};
  uint32_t blockCounter = 0;
  bool measuring = false;  // this block's tracks are timed

  // A new value starts a block on the workers.
  alignas(64) std::atomic<uint32_t> generation{0};
  // The next entry of `order` to hand out.
  alignas(64) std::atomic<int> next{0};
  // Tracks of the block not yet finished.
  alignas(64) std::atomic<uint32_t> pending{0};
  std::atomic<int> sleepingWorkers{0};
  std::atomic<bool> rendererSleeping{false};
  std::atomic<bool> stopping{false};

  // Test hook: called on the rendering thread at the start of each block,
  // after the row events and before any track renders.
  void (*beforeBlock)(Engine&, void*) = nullptr;
  void* beforeBlockArg = nullptr;
};

// The threads a count asks for: 0 means one per core; at most kMaxTracks
// (more threads than tracks cannot help).
int resolveThreadCount(int threads);

// Prepares the pool of `threads` threads (see resolveThreadCount) for the
// loaded song and starts its workers, which wait for the first block.
void createWorkerPool(Engine& engine, int threads);
// Renders every track of the block: the ordinary tracks on the pool, summed
// into mixBlock in track order with their sends summed into the shared bank,
// and the master on the rendering thread, its sends added after the others'.
void renderBlock(Engine& engine);
// Stops and joins the workers.
void stopWorkerPool(Engine& engine);

}  // namespace synth
