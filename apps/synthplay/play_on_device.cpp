// The player on the system's sound device, with the program's error report.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "apps/synthplay/player.h"
#include "apps/synthplay/sdl_sound_device.h"

namespace synth {

namespace {

void reportFailure(const char* program, const std::string& what) {
  std::string line = what;
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::fprintf(stderr, "%s: %s\n", program, line.c_str());
}

}  // namespace

int playOnSoundDevice(const char* program, const PlayerConfig& config, BlockSource source,
                      PlayResult* result) {
  PlayResult r;
  std::string error;
  std::unique_ptr<SdlSoundDevice> device = SdlSoundDevice::open(config.deviceBufferBytes, &error);
  if (device == nullptr) {
    r.error = "no audio device available: " + error;
  } else {
    r = runPlayer(*device, config, std::move(source));
    device.reset();  // lets the device finish and closes it
  }
  if (result != nullptr) *result = r;
  if (!r.ok) {
    reportFailure(program, r.error);
    return 1;
  }
  return 0;
}

}  // namespace synth
