// Noise (not built yet).
#include "engine/nodes/nodes.h"

namespace synth {

void initNoise(Node&, InitContext&) {}
void processNoise(Node&) {}

}  // namespace synth
