// Delay and chorus (not built yet).
#include "engine/nodes/nodes.h"

namespace synth {

void initDelay(Node&, InitContext&) {}
void processDelay(Node&) {}
void initChorus(Node&, InitContext&) {}
void processChorus(Node&) {}

}  // namespace synth
