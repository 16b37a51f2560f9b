// Reverb (not built yet).
#include "engine/nodes/nodes.h"

namespace synth {

void initReverb(Node&, InitContext&) {}
void processReverb(Node&) {}

}  // namespace synth
