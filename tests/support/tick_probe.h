// Runs one real sequencer tick and lets a test see the tracks as the block
// renderer receives them: after the row events and automation of the block,
// before anything is rendered.
#pragma once

#include <functional>
#include <vector>

#include "engine/render/engine.h"

namespace synth::testing {

// Returns a copy of every track taken at that moment. `inspect`, when given,
// runs at the same moment, for what a copy of the tracks does not hold (the
// blocks their input and send references point at).
inline std::vector<Track> probeTick(Engine& engine,
                                    const std::function<void(const Engine&)>& inspect = {}) {
  struct Probe {
    std::vector<Track> seen;
    const std::function<void(const Engine&)>* inspect;
  } probe{{}, &inspect};
  engine.pool.beforeBlockArg = &probe;
  engine.pool.beforeBlock = [](Engine& e, void* arg) {
    auto& p = *static_cast<Probe*>(arg);
    p.seen.assign(e.song->tracks, e.song->tracks + e.song->trackCount);
    if (*p.inspect) (*p.inspect)(e);
  };
  sequencerTick(engine);
  engine.pool.beforeBlock = nullptr;
  engine.pool.beforeBlockArg = nullptr;
  return probe.seen;
}

}  // namespace synth::testing
