// The real-time player: the looping buffer, the fill routine, the streaming
// loop on a scripted device, and the program's device path on SDL's disk
// audio driver (which writes what the device is given to a file).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/fp.h"
#include "engine/render/engine.h"
#include "engine/render/pcm.h"
#include "engine/sequencer/sequencer.h"
#include "player/player.h"
#include "player/sound_device.h"
#include "support/ramp_song.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace synth {
namespace {

using testing::rampBlock;
using testing::rampLeft;
using testing::rampRight;

struct Frame {
  int16_t left = 0;
  int16_t right = 0;
  bool silent() const { return left == 0 && right == 0; }
  bool operator==(const Frame&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Frame& f) {
  return os << "(" << f.left << ", " << f.right << ")";
}

std::vector<Frame> framesOf(const uint8_t* bytes, size_t n) {
  std::vector<Frame> frames(n / kDeviceFrameBytes);
  if (!frames.empty()) std::memcpy(frames.data(), bytes, frames.size() * kDeviceFrameBytes);
  return frames;
}

std::vector<Frame> rampFrames(int64_t first, int64_t count) {
  std::vector<Frame> frames;
  for (int64_t f = first; f < first + count; ++f) frames.push_back({rampLeft(f), rampRight(f)});
  return frames;
}

std::vector<Frame> withoutSilence(const std::vector<Frame>& frames) {
  std::vector<Frame> out;
  std::copy_if(frames.begin(), frames.end(), std::back_inserter(out),
               [](const Frame& f) { return !f.silent(); });
  return out;
}

// Silent runs between the first and the last sounding frame.
int gapsInside(const std::vector<Frame>& frames) {
  int gaps = 0;
  bool sounding = false;
  bool inGap = false;
  for (const Frame& f : frames) {
    if (!f.silent()) {
      if (inGap) ++gaps;
      sounding = true;
      inGap = false;
    } else if (sounding) {
      inGap = true;
    }
  }
  return gaps;
}

// What a device played is silence (at least `leadIn` frames of it), then the
// song frame for frame, then nothing but silence.
::testing::AssertionResult silenceSongSilence(const std::vector<Frame>& played,
                                              const std::vector<Frame>& song, size_t leadIn) {
  auto firstSounding = [](const std::vector<Frame>& v) {
    return static_cast<size_t>(
        std::find_if(v.begin(), v.end(), [](const Frame& f) { return !f.silent(); }) - v.begin());
  };
  const size_t p0 = firstSounding(played);
  const size_t s0 = firstSounding(song);
  if (s0 == song.size()) {  // a silent song
    if (p0 != played.size()) return ::testing::AssertionFailure() << "sound at frame " << p0;
    if (played.size() < leadIn + song.size()) {
      return ::testing::AssertionFailure() << "only " << played.size() << " frames played";
    }
    return ::testing::AssertionSuccess();
  }
  if (p0 == played.size()) return ::testing::AssertionFailure() << "nothing but silence played";
  if (p0 < s0 + leadIn) {
    return ::testing::AssertionFailure() << "the song starts at frame " << p0 - s0 << " of "
                                         << played.size() << ", before " << leadIn;
  }
  const size_t start = p0 - s0;
  for (size_t i = 0; i < song.size(); ++i) {
    if (start + i >= played.size()) {
      return ::testing::AssertionFailure()
             << "the device stopped at song frame " << i << " of " << song.size();
    }
    if (!(played[start + i] == song[i])) {
      return ::testing::AssertionFailure() << "song frame " << i << " played as "
                                           << played[start + i] << ", expected " << song[i];
    }
  }
  for (size_t i = start + song.size(); i < played.size(); ++i) {
    if (!played[i].silent()) {
      return ::testing::AssertionFailure() << "sound after the song at device frame " << i;
    }
  }
  return ::testing::AssertionSuccess();
}

// --- Looping buffer -------------------------------------------------------

TEST(LoopingBuffer, SpanPastTheEndComesInTwoRegions) {
  LoopingBuffer loop(16);
  const BufferRegions whole = loop.regions(0, 16);
  EXPECT_EQ(whole.bytes[0], 16);
  EXPECT_EQ(whole.bytes[1], 0);

  const BufferRegions wrapped = loop.regions(12, 8);
  EXPECT_EQ(wrapped.data[0], whole.data[0] + 12);
  EXPECT_EQ(wrapped.bytes[0], 4);
  EXPECT_EQ(wrapped.data[1], whole.data[0]);
  EXPECT_EQ(wrapped.bytes[1], 4);
}

TEST(LoopingBuffer, DevicePlaysRoundTheLoopAndClearsWhatItPlayed) {
  LoopingBuffer loop(8);
  const BufferRegions r = loop.regions(0, 8);
  for (int i = 0; i < 8; ++i) r.data[0][i] = static_cast<uint8_t>(i + 1);

  uint8_t out[6];
  loop.consume(out, 6);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  loop.consume(out, 6);
  // Bytes 7 and 8, then the start of the loop again: already played, silent.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{7, 8, 0, 0, 0, 0}));
  EXPECT_EQ(loop.playedBytes(), 12);
}

// --- Fill routine -----------------------------------------------------------

// Renders ramp blocks into the song until `blocks` are published.
void renderUpTo(SongBuffer& song, int32_t blocks) {
  ScopedRounding nearest(FE_TONEAREST);
  float block[kStereoBlock];
  while (song.renderedBlocks() < blocks) {
    rampBlock(song.renderedBlocks(), block);
    song.storeBlock(block);
  }
}

struct Filled {
  std::vector<Frame> frames;
  int32_t songFrames;
};

Filled fillFrames(FillRoutine& fill, int32_t n) {
  ScopedRounding nearest(FE_TONEAREST);
  // Not silence: a frame the routine leaves alone would show.
  std::vector<int16_t> staging(static_cast<size_t>(2 * n), 0x5555);
  const int32_t songFrames = fill.fill(staging.data(), n);
  return {framesOf(reinterpret_cast<const uint8_t*>(staging.data()), staging.size() * 2),
          songFrames};
}

std::vector<Frame> silence(size_t n) { return std::vector<Frame>(n); }

template <class T>
std::vector<T> concat(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FillRoutine, SilentUntilMoreThanTheLeadIsRenderedThenStartsAtFrameZero) {
  SongBuffer song(6);
  FillRoutine fill(song, 2);
  renderUpTo(song, 2);
  Filled f = fillFrames(fill, 10);
  EXPECT_EQ(f.frames, silence(10));
  EXPECT_EQ(f.songFrames, 0);
  EXPECT_EQ(fill.playPosition(), 0);

  renderUpTo(song, 3);
  f = fillFrames(fill, 10);
  EXPECT_EQ(f.frames, rampFrames(0, 10));
  EXPECT_EQ(f.songFrames, 10);
}

TEST(FillRoutine, SongShorterThanTheLeadStartsOnceFullyRendered) {
  SongBuffer song(3);
  FillRoutine fill(song, 1000);
  renderUpTo(song, 2);
  EXPECT_EQ(fillFrames(fill, 4).frames, silence(4));
  renderUpTo(song, 3);
  EXPECT_EQ(fillFrames(fill, 4).frames, rampFrames(0, 4));
}

TEST(FillRoutine, FullScaleSamplesReachTheDeviceUnchanged) {
  SongBuffer song(1);
  FillRoutine fill(song, 0);
  float block[kStereoBlock];
  for (int i = 0; i < kStereoBlock; ++i) block[i] = i % 2 == 0 ? 1.0f : -1.0f;
  {
    ScopedRounding nearest(FE_TONEAREST);
    song.storeBlock(block);
  }
  const Filled f = fillFrames(fill, kBlockFrames);
  EXPECT_EQ(f.frames, std::vector<Frame>(kBlockFrames, Frame{32767, -32767}));
}

TEST(FillRoutine, CatchingUpWithRenderingLosesAndRepeatsNoFrame) {
  SongBuffer song(8);
  FillRoutine fill(song, 1);
  renderUpTo(song, 2);

  // Playback overtakes rendering: the 300 rendered frames, then silence
  // instead of the unrendered block.
  Filled f = fillFrames(fill, 400);
  EXPECT_EQ(f.frames, concat(rampFrames(0, 300), silence(100)));
  EXPECT_EQ(f.songFrames, 300);
  f = fillFrames(fill, 50);
  EXPECT_EQ(f.frames, silence(50));
  EXPECT_EQ(f.songFrames, 0);

  // Rendering moves on: playback resumes exactly where it stopped.
  renderUpTo(song, 4);
  EXPECT_EQ(fillFrames(fill, 200).frames, rampFrames(300, 200));
  EXPECT_EQ(fillFrames(fill, 200).frames, concat(rampFrames(500, 100), silence(100)));
  EXPECT_EQ(fill.playPosition(), 600);
}

TEST(FillRoutine, HandsOutTheLastFrameThenSilence) {
  SongBuffer song(2);
  FillRoutine fill(song, 0);
  renderUpTo(song, 2);
  EXPECT_EQ(fillFrames(fill, 250).frames, rampFrames(0, 250));
  EXPECT_FALSE(fill.finished());

  const Filled last = fillFrames(fill, 100);
  EXPECT_EQ(last.frames, concat(rampFrames(250, 50), silence(50)));
  EXPECT_EQ(last.songFrames, 50);
  EXPECT_TRUE(fill.finished());
  EXPECT_EQ(fillFrames(fill, 10).frames, silence(10));
}

// --- Streaming loop on a scripted device ----------------------------------

// A device whose play cursor moves on by the next scripted step (the steps
// repeat) each time it is read, which the streaming loop does once a poll.
// It records everything it plays and every write.
class ScriptedDevice : public SoundDevice {
 public:
  ScriptedDevice(int32_t size, std::vector<int32_t> steps, int32_t trailing = 0)
      : loop_(size), steps_(std::move(steps)), trailing_(trailing) {}

  int32_t bufferBytes() const override { return loop_.size(); }
  int32_t trailingBytes() const override { return trailing_; }
  bool play(std::string*) override { return true; }
  int64_t playedBytes() override {
    std::lock_guard<std::mutex> lock(mutex_);
    const int32_t step = steps_[reads_++ % steps_.size()];
    std::vector<uint8_t> out(static_cast<size_t>(step));
    loop_.consume(out.data(), step);
    played.insert(played.end(), out.begin(), out.end());
    return loop_.playedBytes();
  }
  BufferRegions lock(int32_t offset, int32_t bytes) override {
    mutex_.lock();
    writes.push_back({offset, bytes});
    return loop_.regions(offset, bytes);
  }
  void unlock() override { mutex_.unlock(); }
  bool healthy(std::string* error) override {
    if (failAfterPolls >= 0 && polls_++ >= failAfterPolls) {
      *error = "the device went away";
      return false;
    }
    return true;
  }

  struct Write {
    int32_t offset, bytes;
  };
  std::vector<uint8_t> played;
  std::vector<Write> writes;
  int failAfterPolls = -1;

 private:
  std::mutex mutex_;
  LoopingBuffer loop_;
  std::vector<int32_t> steps_;
  size_t reads_ = 0;
  int polls_ = 0;
  int32_t trailing_;
};

// A ramp song rendered as fast as possible, counting the blocks it renders.
struct RampSource {
  std::atomic<int32_t> rendered{0};
  std::chrono::microseconds delay{0};
  float block[kStereoBlock];

  BlockSource source() {
    return [this]() -> const float* {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      rampBlock(rendered.load(), block);
      rendered.fetch_add(1);
      return block;
    };
  }
};

PlayerConfig quickConfig(int32_t blocks, int32_t lead) {
  PlayerConfig config;
  config.songBlocks = blocks;
  config.leadBlocks = lead;
  config.pollInterval = std::chrono::milliseconds(1);
  return config;
}

TEST(StreamingLoop, DevicePlaysSilenceThenTheWholeSongThenSilence) {
  // Steps of 100 and 24 leave less than 128 bytes free, the next 4 reach it;
  // odd steps test frame alignment; later writes wrap round the loop's end.
  ScriptedDevice device(44100, {100, 24, 4, 3000, 7, 2048, 1000, 513}, 4096);
  RampSource ramp;
  // A lead as long as the song: playback starts on a finished rendering, so
  // the song must come out without a gap.
  const PlayResult r = runPlayer(device, quickConfig(40, 40), ramp.source());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.underrunBytes, 0);

  const std::vector<Frame> played = framesOf(device.played.data(), device.played.size());
  EXPECT_TRUE(silenceSongSilence(played, rampFrames(0, 40 * kBlockFrames), 44100 / 4));
  // The device has played past the song's end by the bytes it holds back.
  const auto lastSounding =
      std::find_if(played.rbegin(), played.rend(), [](const Frame& f) { return !f.silent(); });
  EXPECT_GE((lastSounding - played.rbegin()) * kDeviceFrameBytes, 4096);

  ASSERT_FALSE(device.writes.empty());
  EXPECT_EQ(device.writes[0].offset, 0);
  EXPECT_EQ(device.writes[0].bytes, 128);
  bool wrapped = false;
  for (const ScriptedDevice::Write& w : device.writes) {
    EXPECT_GE(w.bytes, 128);
    EXPECT_EQ(w.bytes % kDeviceFrameBytes, 0);
    wrapped = wrapped || w.offset + w.bytes > 44100;
  }
  EXPECT_TRUE(wrapped);
}

TEST(StreamingLoop, WriterFallingALoopBehindCostsSilenceNotRepeatedFrames) {
  // The device plays more than a whole loop between two polls.
  ScriptedDevice device(44100, {4000, 60000, 4000});
  RampSource ramp;
  const PlayResult r = runPlayer(device, quickConfig(200, 200), ramp.source());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_GT(r.underrunBytes, 0);
  const std::vector<Frame> played = framesOf(device.played.data(), device.played.size());
  EXPECT_EQ(withoutSilence(played), rampFrames(0, 200 * kBlockFrames));
}

TEST(StreamingLoop, StalledDeviceEndsPlayingAndStopsRendering) {
  ScriptedDevice device(44100, {0});
  RampSource ramp;
  ramp.delay = std::chrono::milliseconds(1);
  PlayerConfig config = quickConfig(20000, 1000);
  config.stallTimeout = std::chrono::milliseconds(30);
  const PlayResult r = runPlayer(device, config, ramp.source());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "the audio device stopped playing");
  EXPECT_LT(ramp.rendered.load(), 20000);
}

TEST(StreamingLoop, FailedDeviceEndsPlayingWithItsReason) {
  ScriptedDevice device(44100, {2048});
  device.failAfterPolls = 3;
  RampSource ramp;
  ramp.delay = std::chrono::milliseconds(1);
  const PlayResult r = runPlayer(device, quickConfig(20000, 10), ramp.source());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "the device went away");
  EXPECT_LT(ramp.rendered.load(), 20000);
}

// --- The programs on SDL's disk audio driver ----------------------------------

using testing::ProcessResult;
using testing::readFileText;

class PlayerProcess : public testing::TempDirTest {
 protected:
  pid_t start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    return testing::startIn(dir_, argv, env);
  }
  ProcessResult finish(pid_t pid) { return testing::finishIn(dir_, pid); }

  std::map<std::string, std::string> diskDevice() const {
    return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", (dir_ / "device.raw").string()}};
  }

  ProcessResult runProbe(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {SYNTHPLAY_PROBE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return finish(start(argv, diskDevice()));
  }

  std::vector<Frame> devicePlayed() const {
    const std::string bytes = readFileText(dir_ / "device.raw");
    return framesOf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  // The device played silence for at least the loop's first round, then the
  // song without a gap, then silence. When the probe reports that the machine
  // was too busy to keep the device fed, there are gaps of silence, but every
  // song frame must still be there once and in order.
  void expectSongPlayed(const ProcessResult& r, const std::vector<Frame>& song) const {
    const std::vector<Frame> played = devicePlayed();
    if (r.out == "underrun 0\n") {
      EXPECT_TRUE(silenceSongSilence(played, song, 44100 / 4));
    } else {
      EXPECT_EQ(withoutSilence(played), withoutSilence(song)) << r.out;
    }
  }
};

TEST_F(PlayerProcess, DevicePlaysSilenceThenEverySongFrameAndTheProgramExitsZero) {
  const ProcessResult r = runProbe({"ramp", "588", "100", "0"});  // 2 s
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expectSongPlayed(r, rampFrames(0, 588 * kBlockFrames));
}

TEST_F(PlayerProcess, DevicePlaysWhatTheEngineRendersForTheSameStream) {
  // One master track: a 441 Hz sine (Oscillator fed by a Constant) into the
  // output node, on one note column.
  const std::vector<uint8_t> stream = {
      0x35, 0x04, 0x01, 0x01, 0x00,                                   // header
      0x00,                                                           // order list
      0x01, 0x00, 0xff,                                               // track 0
      0x02, 0x03,                                                     // graph: format 2, 3 nodes
      0x00, 0,    0,    0,    0,    0, 0, 0, 0,                       // StereoOut, no sends
      0x01, 0,    0,    0,    0,                                      // Oscillator: sine
      0x0c, 0xa7, 0xba, 0x06, 0x80,                                   // Constant 441.0
      1,    1,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // left and right from node 1
      2,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // frequency from node 2
      0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
      0x40,                                                           // pattern 0: 64 rows
      0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // note cells
      0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
      0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
      0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
      0x00,                                                           // no step tables
  };
  constexpr int kBlocks = 600;
  {
    std::ofstream out(dir_ / "song.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()),
              static_cast<std::streamsize>(stream.size()));
  }

  // The same stream rendered here on one thread, as the program converts it.
  std::vector<Frame> expected;
  {
    std::unique_ptr<Engine> engine = loadEngineSingleThreaded(stream);
    ScopedRounding nearest(FE_TONEAREST);
    for (int b = 0; b < kBlocks; ++b) {
      sequencerTick(*engine);
      for (int i = 0; i < kBlockFrames; ++i) {
        expected.push_back({static_cast<int16_t>(pcmValue(finishedBlock(*engine)[2 * i])),
                            static_cast<int16_t>(pcmValue(finishedBlock(*engine)[2 * i + 1]))});
      }
    }
  }

  const ProcessResult r =
      runProbe({"stream", (dir_ / "song.bin").string(), std::to_string(kBlocks), "100"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  expectSongPlayed(r, expected);
}

TEST_F(PlayerProcess, RenderingSlowerThanPlaybackLosesAndRepeatsNoFrame) {
  // 6 ms to render each block of 3.4 ms: playback catches up soon after it
  // starts and has to wait for rendering again and again.
  const ProcessResult r = runProbe({"ramp", "250", "20", "6000"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<Frame> played = devicePlayed();
  EXPECT_EQ(withoutSilence(played), rampFrames(0, 250 * kBlockFrames));
  EXPECT_GE(gapsInside(played), 1);
}

TEST_F(PlayerProcess, InterruptStopsThePlayer) {
  const pid_t pid = start({SYNTHPLAY_PROBE_PATH, "ramp", "3000", "0", "0"}, diskDevice());
  // Wait until the device is playing the song.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::file_size(dir_ / "device.raw", ec) > 4 * 44100 && !ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGINT);
  const ProcessResult r = finish(pid);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGINT);
}

TEST_F(PlayerProcess, NoDeviceIsOneLineOnStderrAndStatusOne) {
  const ProcessResult r = finish(start({SYNTHPLAY_PATH}, {{"SDL_AUDIODRIVER", "no-such-driver"}}));
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string prefix = "synthplay: no audio device available: ";
  ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  EXPECT_GT(r.err.size(), prefix.size() + 1) << "no reason given";
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
}

TEST_F(PlayerProcess, AudioLibraryDiagnosticsDoNotReachStderr) {
  // ALSA with a configuration that defines no device prints its own lines
  // while SDL probes it.
  { std::ofstream(dir_ / "empty-alsa.conf"); }
  const ProcessResult r =
      finish(start({SYNTHPLAY_PATH}, {{"SDL_AUDIODRIVER", "alsa"},
                                      {"ALSA_CONFIG_PATH", (dir_ / "empty-alsa.conf").string()}}));
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("synthplay: no audio device available: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
}  // namespace synth
