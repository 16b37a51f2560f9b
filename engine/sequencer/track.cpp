#include "engine/render/engine.h"

namespace synth {
VoiceContext buildVoiceContext(const Track&, int) { return {}; }
void renderTrack(Engine&, int) {}
}  // namespace synth
