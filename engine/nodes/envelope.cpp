// Envelope (not built yet).
#include "engine/nodes/nodes.h"

namespace synth {

void initEnvelope(Node&, InitContext&) {}
void processEnvelope(Node&) {}

}  // namespace synth
