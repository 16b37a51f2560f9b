#include "engine/render/engine.h"

namespace synth {
void applyRowEvents(Engine&, int, float) {}
void noteOn(Track&, int, float, uint8_t) {}
void rebuildHeldNotes(Track&) {}
void releaseAllVoices(Track&) {}
int advanceStepClock(const Song&, Track&) { return 0; }
void stepPass(Engine&, int) {}
}  // namespace synth
