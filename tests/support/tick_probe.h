// Runs one real sequencer tick while standing in for the worker pool, so a
// test can see the tracks as the workers receive them: after the row events
// and automation of the block, before anything is rendered.
//
// The tick runs on a thread of its own (the rendering thread). When it starts
// the workers, this thread takes a copy of every track, renders the ordinary
// tracks as the workers would, and signals them done; the tick then sums the
// mix, renders the master and finishes as usual.
#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "engine/render/engine.h"

namespace synth::testing {

// The engine must have been loaded without worker threads. `inspect`, when
// given, runs at the same moment, for what a copy of the tracks does not hold
// (the blocks their input and send references point at).
inline std::vector<Track> probeTick(Engine& engine,
                                    const std::function<void(const Engine&)>& inspect = {}) {
  WorkerPool& pool = engine.pool;
  const Song& song = *engine.song;
  pool.workerCount = kWorkerThreads;  // renderBlock now hands the block to the events
  std::thread renderer([&engine] { sequencerTick(engine); });
  for (int k = 0; k < kWorkerThreads; ++k) pool.startEvents[k].wait();
  std::vector<Track> seen(song.tracks, song.tracks + song.trackCount);
  if (inspect) inspect(engine);
  for (int t = 0; t < song.trackCount; ++t) {
    if (t != song.masterTrack) renderTrack(engine, t);
  }
  for (int k = 0; k < kWorkerThreads; ++k) pool.doneEvents[k].set();
  renderer.join();
  pool.workerCount = 0;
  return seen;
}

}  // namespace synth::testing
