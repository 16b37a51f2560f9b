// Filters (not built yet).
#include "engine/nodes/nodes.h"

namespace synth {

void initFilter(Node&, InitContext&) {}
void processFilter(Node&) {}
void processSmoother(Node&) {}

}  // namespace synth
