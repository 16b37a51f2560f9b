#include "player/sdl_sound_device.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cfenv>
#include <cstdio>

#include "engine/platform/fp.h"

namespace synth {

namespace {

constexpr int kCallbackFrames = 512;  // 11.6 ms: the play cursor's step

// The audio libraries below SDL print diagnostics of their own on stderr
// while they look for a device (ALSA without a sound card prints several
// lines). The player reports a failure in one line of its own, so stderr
// points at /dev/null while the device is being opened.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

// Runs on SDL's audio thread with the device lock held.
void takeFromLoop(void* buffer, Uint8* stream, int len) {
  static_cast<LoopingBuffer*>(buffer)->consume(stream, len);
}

}  // namespace

std::unique_ptr<SdlSoundDevice> SdlSoundDevice::open(int32_t bufferBytes, std::string* error) {
  // SDL would otherwise catch SIGINT and SIGTERM and turn them into events
  // that nobody reads: the player could not be stopped from the terminal.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The threads SDL and the sound server start inherit the calling thread's
  // rounding; the main thread's toward-zero mode must not reach the format
  // conversion and resampling they may do.
  ScopedRounding nearest(FE_TONEAREST);
  QuietStderr quiet;

  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = SDL_GetError();
    return nullptr;
  }
  std::unique_ptr<SdlSoundDevice> device(new SdlSoundDevice(bufferBytes));
  SDL_AudioSpec want{};
  want.freq = 44100;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = kCallbackFrames;
  want.callback = takeFromLoop;
  want.userdata = &device->buffer_;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the hardware takes.
  device->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device->device_ == 0) {
    *error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  SDL_ClearError();  // a later failure reports its own reason, not the probing's
  // What SDL has taken is heard after about two callback buffers.
  device->trailingBytes_ = static_cast<int32_t>(2 * have.size);
  return device;
}

SdlSoundDevice::~SdlSoundDevice() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlSoundDevice::play(std::string* error) {
  SDL_PauseAudioDevice(device_, 0);
  return healthy(error);
}

BufferRegions SdlSoundDevice::lock(int32_t offset, int32_t bytes) {
  SDL_LockAudioDevice(device_);
  return buffer_.regions(offset, bytes);
}

void SdlSoundDevice::unlock() { SDL_UnlockAudioDevice(device_); }

bool SdlSoundDevice::healthy(std::string* error) {
  if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING) return true;
  *error = "the audio device is no longer playing";
  const char* reason = SDL_GetError();
  if (reason != nullptr && reason[0] != '\0') *error += std::string(": ") + reason;
  return false;
}

}  // namespace synth
