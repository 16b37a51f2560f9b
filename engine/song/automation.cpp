#include "engine/song/automation.h"

namespace synth {
void buildAutomation(Song&) {}
double laneValue(const Automation&, int, int, int, float) { return 0.0; }
}  // namespace synth
