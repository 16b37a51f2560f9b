#include "engine/song/song.h"
#include "engine/song/stream_reader.h"

namespace synth {
void loadSongModel(Song&, std::span<const uint8_t> stream) {
  throw LoadError("stream", stream.size(), "song loader not built yet");
}
}  // namespace synth
