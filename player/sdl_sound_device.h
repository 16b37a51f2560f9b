// The sound device on top of SDL's audio: SDL's callback takes the bytes at
// the play cursor of the looping buffer and moves the cursor on. SDL picks
// the system's sound server or driver (PipeWire, PulseAudio, ALSA, ...);
// SDL_AUDIODRIVER chooses one by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "player/sound_device.h"

namespace synth {

class SdlSoundDevice final : public SoundDevice {
 public:
  // Opens the default output for 16-bit stereo PCM at 44100 Hz with a silent
  // looping buffer of `bufferBytes`, not yet playing. Returns nullptr with
  // *error set (SDL's reason) when there is no usable device.
  static std::unique_ptr<SdlSoundDevice> open(int32_t bufferBytes, std::string* error);
  ~SdlSoundDevice() override;  // stops the device and closes SDL's audio

  SdlSoundDevice(const SdlSoundDevice&) = delete;
  SdlSoundDevice& operator=(const SdlSoundDevice&) = delete;

  int32_t bufferBytes() const override { return buffer_.size(); }
  int32_t trailingBytes() const override { return trailingBytes_; }
  bool play(std::string* error) override;
  int64_t playedBytes() override { return buffer_.playedBytes(); }
  BufferRegions lock(int32_t offset, int32_t bytes) override;
  void unlock() override;
  bool healthy(std::string* error) override;

 private:
  explicit SdlSoundDevice(int32_t bufferBytes) : buffer_(bufferBytes) {}

  LoopingBuffer buffer_;
  uint32_t device_ = 0;  // SDL_AudioDeviceID
  int32_t trailingBytes_ = 0;
};

}  // namespace synth
