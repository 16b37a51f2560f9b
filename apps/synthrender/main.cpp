// synthrender: renders the embedded song to "quillmarsh.wav" in the current
// directory as fast as the machine allows. The file appears only when it is
// complete: a failed or interrupted run leaves an older one as it was.
#include <atomic>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "apps/program_start.h"
#include "data/embedded_song.h"
#include "engine/io/output_file.h"
#include "engine/io/wav_file.h"
#include "engine/platform/threads.h"
#include "engine/render/engine.h"
#include "engine/render/pcm.h"

namespace {

constexpr const char* kOutputFile = "quillmarsh.wav";

}  // namespace

int main() {
  using namespace synth;
  io::installSignalCleanup();
  int status = 0;
  std::unique_ptr<Engine> engine = startProgram("synthrender", embeddedSong(), &status);
  if (!engine) return status;

  // The whole song as 16-bit values held in floats, written by the rendering
  // thread and read here once it has finished.
  std::vector<float> songBuffer(static_cast<size_t>(kSongFrames) * 2);
  std::atomic<bool> renderDone{false};

  std::thread renderer = startThread(
      [&](int) {
        std::printf("Done\n");
        std::printf("Rendering to wav...\n");
        std::fflush(stdout);
        for (int b = 0; b < kSongBlocks; ++b) {
          if (b % 1000 == 0) {
            std::printf("%i%%\n", b * 100 / kSongBlocks);
            std::fflush(stdout);
          }
          sequencerTick(*engine);
          const std::span<const float, kStereoBlock> block = finishedBlock(*engine);
          float* dst = songBuffer.data() + static_cast<size_t>(b) * kStereoBlock;
          for (int i = 0; i < kStereoBlock; ++i) dst[i] = pcmValue(block[i]);
        }
        renderDone.store(true, std::memory_order_release);
      },
      0);
  // A blocking wait instead of a spin: the workers need both cores.
  renderer.join();
  (void)renderDone.load(std::memory_order_acquire);

  std::vector<int16_t> pcm(songBuffer.size());
  for (size_t i = 0; i < songBuffer.size(); ++i) pcm[i] = static_cast<int16_t>(songBuffer[i]);

  std::string error;
  if (!io::writeWav16(kOutputFile, pcm, &error)) {
    std::printf("Error. Could not save wav.\n");
    std::fflush(stdout);
    std::fprintf(stderr, "synthrender: %s\n", error.c_str());
    return 1;
  }
  std::printf("Wave saved to %s\n", kOutputFile);
  return 0;
}
