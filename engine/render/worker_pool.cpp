// The block renderer: the ordinary tracks are handed out one at a time from an
// atomic counter over a list sorted by measured cost, to the rendering thread
// and the workers alike; the master renders on the rendering thread
// meanwhile (it reads only the previous block's mix and send buses).
#include "engine/render/worker_pool.h"

#include <chrono>

#include "engine/platform/fp.h"
#include "engine/platform/threads.h"
#include "engine/render/engine.h"

namespace synth {

namespace {

using Clock = std::chrono::steady_clock;

// How long a thread spins for the next event before it sleeps: a block takes
// some 100 us, and the gaps between blocks are a few.
constexpr std::chrono::microseconds kSpinTime(30);
// Tracks are timed every kMeasureEvery-th block.
constexpr uint32_t kMeasureEvery = 8;

// Renders tracks from the hand-out until none is left. The caller's thread
// flushes vector denormals, as every thread rendering ordinary tracks does.
void takeTracks(Engine& engine) {
  WorkerPool& pool = engine.pool;
  for (;;) {
    const int i = pool.next.fetch_add(1, std::memory_order_acq_rel);
    if (i >= pool.orderCount) return;
    const int t = pool.order[i];
    if (pool.measuring) {
      const Clock::time_point start = Clock::now();
      renderTrack(engine, t);
      const int64_t ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      pool.cost[t] += (ns - pool.cost[t]) / 4;
    } else {
      renderTrack(engine, t);
    }
    // The last track of the block wakes the rendering thread if it sleeps.
    if (pool.pending.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
        pool.rendererSleeping.load(std::memory_order_seq_cst)) {
      wakeOne(pool.pending);
    }
  }
}

void workerRoutine(Engine* engine) {
  // Ordinary tracks flush denormals in vector arithmetic (only the reverb's
  // comb bank uses it); the thread already rounds to nearest.
  setThreadFlushesVectorDenormals(true);
  WorkerPool& pool = engine->pool;
  uint32_t seen = 0;
  for (;;) {
    auto started = [&] { return pool.generation.load(std::memory_order_acquire) != seen; };
    if (!spinBriefly(started, kSpinTime)) {
      pool.sleepingWorkers.fetch_add(1, std::memory_order_seq_cst);
      while (pool.generation.load(std::memory_order_seq_cst) == seen) {
        sleepWhileEqual(pool.generation, seen);
      }
      pool.sleepingWorkers.fetch_sub(1, std::memory_order_relaxed);
    }
    seen = pool.generation.load(std::memory_order_acquire);
    if (pool.stopping.load(std::memory_order_acquire)) return;
    takeTracks(*engine);
  }
}

void waitForTracks(WorkerPool& pool) {
  auto finished = [&] { return pool.pending.load(std::memory_order_acquire) == 0; };
  if (spinBriefly(finished, kSpinTime)) return;
  pool.rendererSleeping.store(true, std::memory_order_seq_cst);
  for (uint32_t p; (p = pool.pending.load(std::memory_order_seq_cst)) != 0;) {
    sleepWhileEqual(pool.pending, p);
  }
  pool.rendererSleeping.store(false, std::memory_order_relaxed);
}

// Most expensive first; equal costs in track order.
void sortByCost(WorkerPool& pool) {
  for (int i = 1; i < pool.orderCount; ++i) {
    const int t = pool.order[i];
    int j = i;
    for (; j > 0; --j) {
      const int u = pool.order[j - 1];
      if (pool.cost[u] > pool.cost[t] || (pool.cost[u] == pool.cost[t] && u < t)) break;
      pool.order[j] = u;
    }
    pool.order[j] = t;
  }
}

void addBlock(float* acc, const float* x, int count) {
  for (int i = 0; i < count; ++i) {
    acc[i] = static_cast<float>(static_cast<double>(acc[i]) + static_cast<double>(x[i]));
  }
}

}  // namespace

int resolveThreadCount(int threads) {
  if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
  if (threads < 1) threads = 1;
  return threads < kMaxTracks ? threads : kMaxTracks;
}

void createWorkerPool(Engine& engine, int threads) {
  WorkerPool& pool = engine.pool;
  const Song& song = *engine.song;
  pool.orderCount = 0;
  for (int t = 0; t < song.trackCount; ++t) {
    if (t != song.masterTrack) pool.order[pool.orderCount++] = t;
  }
  pool.threadCount = resolveThreadCount(threads);
  pool.workers.reserve(static_cast<size_t>(pool.threadCount - 1));
  for (int k = 1; k < pool.threadCount; ++k) {
    pool.workers.push_back(startThread([e = &engine](int) { workerRoutine(e); }, k));
  }
}

void renderBlock(Engine& engine) {
  Song& song = *engine.song;
  SequencerState& seq = engine.seq;
  WorkerPool& pool = engine.pool;
  if (pool.beforeBlock != nullptr) pool.beforeBlock(engine, pool.beforeBlockArg);

  // Everything the tracks read is in place: hand them out. The counter's
  // reset is the last store; a worker that takes a track synchronises with it.
  pool.measuring = pool.blockCounter++ % kMeasureEvery == 0;
  pool.pending.store(static_cast<uint32_t>(pool.orderCount), std::memory_order_relaxed);
  pool.next.store(0, std::memory_order_release);
  if (!pool.workers.empty()) {
    pool.generation.fetch_add(1, std::memory_order_seq_cst);
    if (pool.sleepingWorkers.load(std::memory_order_seq_cst) > 0) wakeAll(pool.generation);
  }

  // The master with this thread's own floating-point settings, then ordinary
  // tracks with the workers' settings.
  renderTrack(engine, song.masterTrack);
  const bool saved = threadFlushesVectorDenormals();
  setThreadFlushesVectorDenormals(true);
  takeTracks(engine);
  setThreadFlushesVectorDenormals(saved);
  waitForTracks(pool);
  if (pool.measuring) sortByCost(pool);

  float* bank = seq.sendBanks[seq.busParity];
  for (int t = 0; t < song.trackCount; ++t) {
    if (t == song.masterTrack) continue;
    const Track& track = song.tracks[t];
    // A bus the track did not send to holds +0 in its partial bank, and
    // adding +0 changes no value the bank can hold (never -0: it starts at
    // +0 and sums round to nearest), so only the buses sent to are added.
    for (int b = 0; b < kSendBuses; ++b) {
      if ((track.sentBuses >> b) & 1u) {
        addBlock(bank + b * kBlockFrames, track.partialSends + b * kBlockFrames, kBlockFrames);
      }
    }
    addBlock(seq.mixBlock, track.trackOutput, kStereoBlock);
  }
  // The master's sends, in the order it made them, after every other track's.
  for (int k = 0; k < seq.masterSendCount; ++k) {
    const MasterSend& m = seq.masterSends[k];
    float* dst = bank + m.bus * kBlockFrames;
    for (int i = 0; i < kBlockFrames; ++i) {
      dst[i] = static_cast<float>(static_cast<double>(dst[i]) +
                                  static_cast<double>(m.samples[i]) * m.gain);
    }
  }
}

void stopWorkerPool(Engine& engine) {
  WorkerPool& pool = engine.pool;
  if (pool.workers.empty()) return;
  pool.stopping.store(true, std::memory_order_release);
  pool.generation.fetch_add(1, std::memory_order_seq_cst);
  wakeAll(pool.generation);
  for (std::thread& th : pool.workers) th.join();
  pool.workers.clear();
}

}  // namespace synth
