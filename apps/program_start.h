// The start-up both programs share: the loading thread's rounding, the
// constant signals and the embedded song.
#pragma once

#include <memory>
#include <span>

#include "engine/render/engine.h"

namespace synth {

// Switches the calling (main) thread to round toward zero, builds the
// constant signals and loads `stream`. On failure prints "<program>: ..." on
// stderr and stores the exit status in *status (-1 for a graph whose format
// byte is not 2, 1 for any other load error), returning null.
std::unique_ptr<Engine> startProgram(const char* program, std::span<const uint8_t> stream,
                                     int* status);

}  // namespace synth
