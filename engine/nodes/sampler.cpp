// Sampler (not built yet).
#include "engine/nodes/nodes.h"

namespace synth {

void initSampler(Node&, InitContext&) {}
void processSampler(Node&) {}
void preRenderSampler(Node&, InitContext&) {}

}  // namespace synth
