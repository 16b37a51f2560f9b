// The offline renderer: sample conversion, the WAV header and file, and the
// program run as a user runs it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/io/output_file.h"
#include "engine/io/wav_file.h"
#include "engine/platform/fp.h"
#include "engine/render/pcm.h"
#include "engine/render/wav.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace synth {
namespace {

// pcmValue rounds in the current rounding mode, so round to nearest is pinned for the test. With a
// scale of 32767, 0.5 gives 16383.5, which ties to the even 16384, and -0.5 gives -16384.
TEST(PcmValue, RoundsToNearestEvenAndClamps) {
  ScopedRounding nearest(FE_TONEAREST);
  struct Case {
    float in, out;
  };
  // Inputs beyond ±1 clamp to ±32767, never -32768, so 1.5 and -2.0 land on the limits. NaN gives
  // 0 and infinity gives the positive limit.
  const Case cases[] = {
      {1.0f, 32767.0f},
      {-1.0f, -32767.0f},
      {1.5f, 32767.0f},
      {-2.0f, -32767.0f},
      {0.5f, 16384.0f},
      {-0.5f, -16384.0f},
      {0.0f, 0.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {std::numeric_limits<float>::infinity(), 32767.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(pcmValue(c.in), c.out) << c.in;
}

TEST(Wav, HeaderOfTheFullSong) {
  // 42336000 data bytes is the whole song: 70560 blocks of 600 bytes, 150 stereo frames of 4 bytes
  // each.
  const auto h = wavHeader16(42336000);
  const uint8_t expected[44] = {'R', 'I', 'F',  'F',  0x24, 0xFF, 0x85, 0x02, 'W',  'A',  'V',
                                'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    1,    0,
                                2,   0,   0x44, 0xAC, 0,    0,    0x10, 0xB1, 0x02, 0,    4,
                                0,   16,  0,    'd',  'a',  't',  'a',  0x00, 0xFF, 0x85, 0x02};
  // Comparing as vectors makes a failure print both byte lists.
  EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()),
            std::vector<uint8_t>(expected, expected + 44));
}

using TempDir = testing::TempDirTest;

using WavFile = TempDir;

TEST_F(WavFile, WritesHeaderAndSamples) {
  const std::vector<int16_t> samples = {1, -1, 32767, -32767};
  const fs::path path = dir_ / "out.wav";
  std::string error;
  ASSERT_TRUE(io::writeWav16(path.string(), samples, &error)) << error;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // Four 16-bit samples add 8 bytes after the 44-byte header.
  ASSERT_EQ(bytes.size(), 44u + 8u);
  // The data size is little-endian, so its low byte, 8, sits at byte 40.
  EXPECT_EQ(bytes[40], 8);
  // Samples are little-endian: 1 puts 1 in byte 44, and -1 fills bytes 46 and 47 with 0xFF.
  EXPECT_EQ(bytes[44], 1);
  EXPECT_EQ(bytes[46], 0xFF);
  EXPECT_EQ(bytes[47], 0xFF);
}

TEST_F(WavFile, FailedWriteLeavesTheOlderFile) {
  // A file size limit below the file: the write fails, the older file stays.
  const fs::path path = dir_ / "out.wav";
  std::ofstream(path) << "older";
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // The size limit is set only in a forked child, so the test process keeps its own. The child
  // reports through the pipe and its exit status.
  const pid_t pid = fork();
  if (pid == 0) {
    io::installSignalCleanup();  // a write beyond the limit fails instead of ending the process
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    // 100000 samples need 200044 bytes, far past the 4096-byte limit.
    const bool ok = io::writeWav16(path.string(), std::vector<int16_t>(100000, 5), &error);
    (void)!write(pipeFds[1], error.data(), error.size());
    // _exit leaves the child without running the forked copy of the test's exit handlers.
    _exit(ok ? 0 : 1);
  }
  // The parent closes its write end, so read sees end of file once the child exits.
  close(pipeFds[1]);
  std::string error;
  char buf[256];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) error.append(buf, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(error, "cannot write " + path.string() + ": File too large");
  EXPECT_EQ(testing::readFileText(path), "older");
  // One entry remains, so no temporary file was left beside the older one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(WavFile, UncreatableFileIsReported) {
  std::string error;
  EXPECT_FALSE(io::writeWav16((dir_ / "missing" / "x.wav").string(), {}, &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

struct RunResult {
  int status;
  std::string out;
};

// Runs synthrender in `cwd` after the shell command `prefix`; stderr goes to
// `errFile`.
RunResult runSynthrender(const fs::path& cwd, const std::string& prefix = "",
                         const fs::path& errFile = "/dev/null") {
  // SYNTHRENDER_PATH is a literal joined at compile time. Only stdout reaches the pipe; stderr
  // goes to errFile.
  const std::string cmd = "cd '" + cwd.string() + "' && " + prefix + " '" SYNTHRENDER_PATH "' 2>'" +
                          errFile.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  // A run ended by a signal reports -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

using Synthrender = TempDir;

TEST_F(Synthrender, WritesTheWholeSongWithProgress) {
  const RunResult r = runSynthrender(dir_);
  EXPECT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 74u);
  EXPECT_EQ(got[0], "Done");
  EXPECT_EQ(got[1], "Rendering to wav...");
  // Progress is printed every 1000 blocks as a whole percent of 70560. k = 0..70 gives 71 lines,
  // the last 7000000 / 70560 = 99%.
  for (int k = 0; k < 71; ++k) EXPECT_EQ(got[2 + k], std::to_string(k * 1000 * 100 / 70560) + "%");
  EXPECT_EQ(got[73], "Wave saved to quillmarsh.wav");
  const fs::path wav = dir_ / "quillmarsh.wav";
  // The 44-byte header plus 42336000 data bytes.
  EXPECT_EQ(fs::file_size(wav), 42336044u);
  std::ifstream in(wav, std::ios::binary);
  std::vector<uint8_t> header(44);
  in.read(reinterpret_cast<char*>(header.data()), 44);
  const auto expected = wavHeader16(42336000);
  EXPECT_EQ(header, std::vector<uint8_t>(expected.begin(), expected.end()));
}

TEST_F(Synthrender, UncreatableOutputIsAnErrorWithNonZeroStatus) {
  fs::create_directory(dir_ / "quillmarsh.wav");  // a directory cannot be opened for writing
  const RunResult r = runSynthrender(dir_);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Error. Could not save wav.\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Wave saved"), std::string::npos);
}

TEST_F(Synthrender, FailedWriteKeepsTheOlderFile) {
  // A file size limit of 100 x 512 bytes: the song cannot be written.
  const fs::path work = dir_ / "work";
  fs::create_directory(work);
  std::ofstream(work / "quillmarsh.wav") << "older";
  // ulimit runs in the same shell first: 100 x 512 = 51200 bytes, against the 42336044 the song
  // needs. stderr.txt lives outside work, so work's single entry can only be the older file.
  const RunResult r = runSynthrender(work, "ulimit -f 100 &&", dir_ / "stderr.txt");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Error. Could not save wav.\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Wave saved"), std::string::npos);
  EXPECT_EQ(testing::readFileText(dir_ / "stderr.txt"),
            "synthrender: cannot write quillmarsh.wav: File too large\n");
  EXPECT_EQ(testing::readFileText(work / "quillmarsh.wav"), "older");
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace synth
