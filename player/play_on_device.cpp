// The player on the system's sound device, with the program's error report.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "player/player.h"
#include "player/sdl_sound_device.h"

namespace synth {

namespace {

// Newlines in a message become spaces, so the report stays the one line the header promises.
void reportFailure(const char* program, const std::string& what) {
  std::string line = what;
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::fprintf(stderr, "%s: %s\n", program, line.c_str());
}

template <typename Run>
int onSoundDevice(const char* program, const PlayerConfig& config, PlayResult* result, Run run) {
  PlayResult r;
  std::string error;
  // On failure, open fills `error` with the device's reason, and it goes into the report.
  std::unique_ptr<SdlSoundDevice> device = SdlSoundDevice::open(config.deviceBufferBytes, &error);
  if (device == nullptr) {
    r.error = "no audio device available: " + error;
  } else {
    r = run(*device);
    device.reset();  // lets the device finish and closes it
  }
  // The result is handed back in every case; when there is no device, ok stays false.
  if (result != nullptr) *result = r;
  if (!r.ok) {
    reportFailure(program, r.error);
    return 1;
  }
  return 0;
}

}  // namespace

int playOnSoundDevice(const char* program, const PlayerConfig& config, BlockSource source,
                      PlayResult* result) {
  // The source moves into runPlayer. This lambda runs only if the device opened.
  return onSoundDevice(program, config, result, [&](SoundDevice& device) {
    return runPlayer(device, config, std::move(source));
  });
}

int streamOnSoundDevice(const char* program, const PlayerConfig& config, FrameSource& source,
                        PlayResult* result) {
  // The caller's source is borrowed, not moved, because its own threads keep filling it while this
  // streams.
  return onSoundDevice(program, config, result,
                       [&](SoundDevice& device) { return streamSong(device, source, config); });
}

}  // namespace synth
