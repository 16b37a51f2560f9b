#include "engine/song/song.h"

#include <cmath>

#include "engine/core/float_constants.h"

namespace synth {

// One entry more than the limit: index 32, which a lane command can select
// but no stream can fill, stays an empty table.
Song::Song(size_t memoryLimit) : stepTables(kMaxStepTables + 1), allocator(memoryLimit) {}

float noteFrequencyHz(int note) {
  return static_cast<float>(440.0 * std::pow(2.0, static_cast<double>(note - 58) *
                                                      static_cast<double>(kSemitoneOctaves)));
}

}  // namespace synth
