// synthtool play through SDL's disk driver, which writes what the device
// plays to a file in real time: the song's samples, a section, an edited
// song taking over while it plays, and the one-line failure without a
// device.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace synth {
namespace {

using testing::ProcessResult;
using testing::readFileText;

// A sine on the master's one voice: 1.4 s in two order entries.
constexpr const char* kSineSong = R"(song: {blocksPerRow: 8, rowsPerBeat: 4, master: m}
order: [a, b]
tracks:
  - name: m
    noteColumns: 1
    instrument:
      - {name: out, type: StereoOut, inputs: {0: osc, 1: osc}}
      - {name: osc, type: Oscillator, inputs: {0: hz}}
      - {name: hz, type: Constant, params: {constantValue: 441000}}
patterns:
  - {name: a, rows: 24}
  - {name: b, rows: 24}
)";

// A constant level: every sample of the song is `level` / 1000.
std::string levelSong(int level, const std::string& extra = "") {
  return "song: {blocksPerRow: 8, rowsPerBeat: 4, master: m}\n"
         "order: [a]\n"
         "tracks:\n"
         "  - name: m\n"
         "    noteColumns: 1\n"
         "    instrument:\n"
         "      - {name: out, type: StereoOut, inputs: {0: c, 1: c}}\n"
         "      - {name: c, type: Constant, params: {constantValue: " +
         std::to_string(level) + extra +
         "}}\n"
         "patterns:\n"
         "  - {name: a, rows: 16}\n";
}

// Replaces a file at once, as editors that save by renaming do.
void replaceFile(const fs::path& p, const std::string& text) {
  const fs::path tmp = p.string() + ".new";
  std::ofstream(tmp) << text;
  fs::rename(tmp, p);
}

std::vector<int16_t> samplesOf(const std::string& bytes) {
  std::vector<int16_t> v(bytes.size() / 2);
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 2);
  return v;
}

// The samples with the silent frames left out: the device plays silence
// before the song, after it, and wherever the rendering fell behind.
std::vector<int16_t> sounding(const std::vector<int16_t>& v) {
  std::vector<int16_t> out;
  for (size_t i = 0; i + 1 < v.size(); i += 2) {
    if (v[i] == 0 && v[i + 1] == 0) continue;
    out.push_back(v[i]);
    out.push_back(v[i + 1]);
  }
  return out;
}

class SynthtoolPlay : public testing::TempDirTest {
 protected:
  std::map<std::string, std::string> diskDevice() const {
    return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", (dir_ / "device.raw").string()}};
  }
  pid_t play(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv = {SYNTHTOOL_PATH, "play"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::startIn(dir_, argv, env);
  }
  std::vector<int16_t> played() const { return samplesOf(readFileText(dir_ / "device.raw")); }

  // Polls until `done` holds; false after a generous deadline.
  static bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(SynthtoolPlay, DevicePlaysExactlyTheSongsSamples) {
  std::ofstream(dir_ / "song.yaml") << kSineSong;
  const ProcessResult rendered = testing::finishIn(
      dir_,
      testing::startIn(dir_, {SYNTHTOOL_PATH, "render", "song.yaml", "-o", "song.raw.wav"}, {}));
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  // The 16-bit samples after the 44-byte header of the WAV file.
  const std::string wav = readFileText(dir_ / "song.raw.wav");
  ASSERT_GT(wav.size(), 44u);
  const std::vector<int16_t> song = samplesOf(wav.substr(44));
  ASSERT_EQ(song.size(), 48u * 8 * 150 * 2);

  const ProcessResult r = testing::finishIn(dir_, play({"song.yaml"}, diskDevice()));
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no status line when stderr is not a terminal
  const std::vector<int16_t> device = played();
  EXPECT_GE(device.size(), song.size());
  EXPECT_EQ(sounding(device), sounding(song));
}

TEST_F(SynthtoolPlay, ASectionStartsFromAFreshStateAndEndsAfterItsLastEntry) {
  // Nothing in the sine song depends on where it is: from a fresh state any
  // section sounds like the song's start, for as long as the section lasts.
  std::ofstream(dir_ / "song.yaml") << kSineSong;
  const ProcessResult rendered = testing::finishIn(
      dir_,
      testing::startIn(dir_, {SYNTHTOOL_PATH, "render", "song.yaml", "-o", "song.raw.wav"}, {}));
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  const std::vector<int16_t> song = samplesOf(readFileText(dir_ / "song.raw.wav").substr(44));
  struct Case {
    std::vector<std::string> args;
    size_t rows;  // rows the section plays
  };
  const Case cases[] = {
      {{"--from", "a:8", "--to", "a"}, 16},
      {{"--from", "b"}, 24},
      {{"--from", "0:23", "--to", "1"}, 25},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    fs::remove(dir_ / "device.raw");
    std::vector<std::string> args = {"song.yaml"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = testing::finishIn(dir_, play(args, diskDevice()));
    ASSERT_TRUE(r.exited) << label;
    EXPECT_EQ(r.status, 0) << label << r.err;
    const std::vector<int16_t> start(song.begin(), song.begin() + 2 * c.rows * 8 * 150);
    EXPECT_EQ(sounding(played()), sounding(start)) << label;
  }
}

TEST_F(SynthtoolPlay, WatchTakesAnEditWhilePlayingAndSurvivesABrokenOne) {
  std::ofstream(dir_ / "song.yaml") << levelSong(250);  // 8192 as 16-bit
  const pid_t pid = play({"song.yaml", "--watch"}, diskDevice());
  // A failed check leaves no player behind.
  struct Stopper {
    pid_t pid;
    bool done = false;
    ~Stopper() {
      if (done) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } stopper{pid};
  const auto playing = [&](int16_t value) {
    const std::vector<int16_t> v = played();
    return std::find(v.begin(), v.end(), value) != v.end();
  };
  ASSERT_TRUE(waitUntil([&] { return playing(8192); }));

  replaceFile(dir_ / "song.yaml", levelSong(500, ", bogus: 1"));
  ASSERT_TRUE(waitUntil([&] {
    return readFileText(dir_ / "stderr").find("song.yaml:8:") != std::string::npos;
  })) << readFileText(dir_ / "stderr");
  const size_t beforeFix = played().size();

  replaceFile(dir_ / "song.yaml", levelSong(500));  // 16384
  ASSERT_TRUE(waitUntil([&] { return playing(16384); }));
  kill(pid, SIGINT);
  const ProcessResult r = testing::finishIn(dir_, pid);
  stopper.done = true;
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 130);
  EXPECT_NE(r.err.find("song.yaml:8:64: error: tracks.m.instrument.c.params: unknown parameter "
                       "'bogus'"),
            std::string::npos)
      << r.err;

  // The first version played on through the broken edit (it loops), then the
  // edited one took over; nothing else was heard.
  const std::vector<int16_t> v = played();
  size_t firstNew = v.size(), old = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    ASSERT_TRUE(v[i] == 0 || v[i] == 8192 || v[i] == 16384) << v[i] << " at " << i;
    if (v[i] == 16384) firstNew = std::min(firstNew, i);
    if (v[i] == 8192) {
      ASSERT_LT(i, firstNew) << "the old version after the new one";
      ++old;
    }
  }
  EXPECT_GE(firstNew, beforeFix);
  EXPECT_GT(old, 2u * 16 * 8 * 150) << "the first version should have played more than once";
}

TEST_F(SynthtoolPlay, NoDeviceIsOneLineAndStatusOne) {
  std::ofstream(dir_ / "song.yaml") << kSineSong;
  const ProcessResult r =
      testing::finishIn(dir_, play({"song.yaml"}, {{"SDL_AUDIODRIVER", "no-such-driver"}}));
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("synthtool play: no audio device available: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
}  // namespace synth
