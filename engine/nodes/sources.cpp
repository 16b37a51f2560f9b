// Output node and simple sources (not built yet).
#include "engine/nodes/nodes.h"

namespace synth {

void processStereoOut(Node&) {}
void processOscillator(Node&) {}
void processNotePitch(Node&) {}
void processConstant(Node&) {}
void processTempoRate(Node&) {}

}  // namespace synth
