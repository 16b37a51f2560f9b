// The block renderer: nine workers with fixed slices of the track list.
#include "engine/render/worker_pool.h"

#include <cstring>

#include "engine/platform/fp.h"
#include "engine/render/engine.h"

namespace synth {

WorkerSlice workerSlice(int worker, int trackCount) {
  const int slice = trackCount / kWorkerThreads;
  WorkerSlice s;
  s.first = worker * slice;
  s.end = worker == kWorkerThreads - 1 ? trackCount : (worker + 1) * slice;
  return s;
}

namespace {

void renderSlice(Engine& engine, int worker) {
  const Song& song = *engine.song;
  const WorkerSlice s = workerSlice(worker, song.trackCount);
  for (int t = s.first; t < s.end; ++t) {
    if (t != song.masterTrack) renderTrack(engine, t);
  }
}

void workerRoutine(Engine* engine, int k) {
  // Workers flush denormals in vector arithmetic (only the reverb's comb
  // bank uses it); the thread already rounds to nearest.
  setThreadFlushesVectorDenormals(true);
  WorkerPool& pool = engine->pool;
  for (;;) {
    pool.startEvents[k].wait();
    if (pool.stopping.load(std::memory_order_acquire)) return;
    renderSlice(*engine, k);
    pool.doneEvents[k].set();
  }
}

}  // namespace

void createWorkerPool(Engine& engine) {
  WorkerPool& pool = engine.pool;
  pool.workerCount = kWorkerThreads;
  for (int k = 0; k < kWorkerThreads; ++k) {
    pool.threads[k] = startThread([e = &engine](int arg) { workerRoutine(e, arg); }, k);
  }
}

void renderBlock(Engine& engine) {
  Song& song = *engine.song;
  SequencerState& seq = engine.seq;
  WorkerPool& pool = engine.pool;
  if (pool.workerCount > 0) {
    for (int k = 0; k < kWorkerThreads; ++k) pool.startEvents[k].set();
    waitAll(pool.doneEvents);
  } else {
    // No threads: the same slices on this thread, with the workers'
    // floating-point settings.
    const bool saved = threadFlushesVectorDenormals();
    setThreadFlushesVectorDenormals(true);
    for (int k = 0; k < kWorkerThreads; ++k) renderSlice(engine, k);
    setThreadFlushesVectorDenormals(saved);
  }

  float* bank = seq.sendBanks[seq.busParity];
  for (int t = 0; t < song.trackCount; ++t) {
    if (t == song.masterTrack) continue;
    const Track& track = song.tracks[t];
    if (track.hasSends) {
      for (int i = 0; i < kSendBuses * kBlockFrames; ++i) {
        bank[i] = static_cast<float>(static_cast<double>(bank[i]) +
                                     static_cast<double>(track.partialSends[i]));
      }
    }
    for (int i = 0; i < kStereoBlock; ++i) {
      seq.mixBlock[i] = static_cast<float>(static_cast<double>(seq.mixBlock[i]) +
                                           static_cast<double>(track.trackOutput[i]));
    }
  }
  renderTrack(engine, song.masterTrack);
}

void stopWorkerPool(Engine& engine) {
  WorkerPool& pool = engine.pool;
  if (pool.workerCount == 0) return;
  pool.stopping.store(true, std::memory_order_release);
  for (int k = 0; k < kWorkerThreads; ++k) pool.startEvents[k].set();
  for (std::thread& th : pool.threads) {
    if (th.joinable()) th.join();
  }
  pool.workerCount = 0;
}

}  // namespace synth
