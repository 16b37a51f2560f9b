// Equaliser, compressor and waveshaper (not built yet).
#include "engine/nodes/nodes.h"

namespace synth {

void initEqualiser(Node&, InitContext&) {}
void processEqualiser(Node&) {}
void initCompressor(Node&, InitContext&) {}
void processCompressor(Node&) {}
void processShaper(Node&) {}

}  // namespace synth
