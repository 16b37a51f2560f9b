// The offline renderer: sample conversion, the WAV header and file, and the
// program run as a user runs it.
#include <gtest/gtest.h>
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

#include "engine/platform/fp.h"
#include "engine/render/pcm.h"
#include "engine/render/wav.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace synth {
namespace {

TEST(PcmValue, RoundsToNearestEvenAndClamps) {
  ScopedRounding nearest(FE_TONEAREST);
  struct Case {
    float in, out;
  };
  const Case cases[] = {
      {1.0f, 32767.0f},   {-1.0f, -32767.0f}, {1.5f, 32767.0f},  {-2.0f, -32767.0f},
      {0.5f, 16384.0f},   {-0.5f, -16384.0f}, {0.0f, 0.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {std::numeric_limits<float>::infinity(), 32767.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(pcmValue(c.in), c.out) << c.in;
}

TEST(Wav, HeaderOfTheFullSong) {
  const auto h = wavHeader16(42336000);
  const uint8_t expected[44] = {'R', 'I', 'F', 'F', 0x24, 0xFF, 0x85, 0x02, 'W', 'A', 'V', 'E',
                                'f', 'm', 't', ' ', 16,   0,    0,    0,    1,   0,   2,   0,
                                0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0,  4,   0,   16,  0,
                                'd', 'a', 't', 'a', 0x00, 0xFF, 0x85, 0x02};
  EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()), std::vector<uint8_t>(expected, expected + 44));
}

using TempDir = testing::TempDirTest;

using WavFile = TempDir;

TEST_F(WavFile, WritesHeaderAndSamples) {
  const std::vector<int16_t> samples = {1, -1, 32767, -32767};
  const fs::path path = dir_ / "out.wav";
  std::string error;
  ASSERT_TRUE(writeWav16(path.string(), samples, &error)) << error;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 44u + 8u);
  EXPECT_EQ(bytes[40], 8);
  EXPECT_EQ(bytes[44], 1);
  EXPECT_EQ(bytes[46], 0xFF);
  EXPECT_EQ(bytes[47], 0xFF);
}

TEST_F(WavFile, FailedWriteRemovesThePartialFile) {
  // A symlink to a full device: creation succeeds, every write fails.
  const fs::path path = dir_ / "full.wav";
  fs::create_symlink("/dev/full", path);
  std::string error;
  EXPECT_FALSE(writeWav16(path.string(), std::vector<int16_t>(100000, 5), &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST_F(WavFile, UncreatableFileIsReported) {
  std::string error;
  EXPECT_FALSE(writeWav16((dir_ / "missing" / "x.wav").string(), {}, &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

struct RunResult {
  int status;
  std::string out;
};

RunResult runSynthrender(const fs::path& cwd) {
  const std::string cmd = "cd '" + cwd.string() + "' && '" SYNTHRENDER_PATH "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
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
  for (int k = 0; k < 71; ++k) EXPECT_EQ(got[2 + k], std::to_string(k * 1000 * 100 / 70560) + "%");
  EXPECT_EQ(got[73], "Wave saved to quillmarsh.wav");
  const fs::path wav = dir_ / "quillmarsh.wav";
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

TEST_F(Synthrender, WriteFailureRemovesTheFileAndFails) {
  fs::create_symlink("/dev/full", dir_ / "quillmarsh.wav");
  const RunResult r = runSynthrender(dir_);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Error. Could not save wav.\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Wave saved"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "quillmarsh.wav")));
}

}  // namespace
}  // namespace synth
