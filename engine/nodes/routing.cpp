// Arithmetic and routing nodes (not built yet).
#include "engine/nodes/nodes.h"

namespace synth {

void processArithmetic(Node&) {}
void processPitchOffset(Node&) {}
void processTrackInput(Node&) {}
void processMultiply(Node&) {}
void processMixer(Node&) {}
void processCrossfade(Node&) {}
void processVoiceSelect(Node&) {}
void processReciprocal(Node&) {}
void processGate(Node&) {}

}  // namespace synth
