#include "engine/song/song.h"

namespace synth {
std::vector<uint8_t> writeSongStream(const Song&) { return {}; }
}  // namespace synth
