// Spectral pad (not built yet).
#include "engine/nodes/nodes.h"

namespace synth {

void initSpectralPad(Node&, InitContext&) {}
void processSpectralPad(Node&) {}

}  // namespace synth
