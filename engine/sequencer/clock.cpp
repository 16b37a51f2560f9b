#include "engine/render/engine.h"

namespace synth {
void initSequencer(Engine&) {}
void sequencerTick(Engine&) {}
}  // namespace synth
