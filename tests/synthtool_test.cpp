// synthtool run as a user runs it: a separate process, its files, its
// output and exit status.
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cfenv>
#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/embedded_song.h"
#include "engine/graph/node.h"
#include "engine/io/wav_file.h"
#include "engine/nodes/params.h"
#include "engine/platform/fp.h"
#include "engine/platform/threads.h"
#include "engine/render/engine.h"
#include "engine/render/pcm.h"
#include "engine/render/wav.h"
#include "support/song_builder.h"
#include "tests/support/temp_dir.h"
#include "unsupported/Eigen/FFT"

namespace fs = std::filesystem;

namespace synth {
namespace {

using testing::SongBuilder;

// ---------------------------------------------------------------------------
// Running the tool.

struct ToolRun {
  int status = -1;  // exit status, or -1 when ended by a signal
  std::string out, err;
};

// Wraps the argument in single quotes for the shell. Each embedded quote becomes '\'' (close,
// escaped quote, reopen), so "it's" becomes 'it'\''s' and reaches the tool unchanged.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

using testing::readFileText;

// Runs synthtool with `args` in `cwd`; `shellPrefix` runs first in the same
// shell (e.g. a ulimit).
ToolRun runTool(const std::vector<std::string>& args, const fs::path& cwd,
                const std::string& shellPrefix = "") {
  // exec makes the shell turn into the tool itself. A signal that ends the tool therefore shows in
  // the status as a signal, and WIFEXITED is false, instead of as the shell's own 128-plus exit
  // code. SYNTHTOOL_PATH is a literal joined in unquoted.
  std::string cmd = "cd " + quote(cwd.string()) + " && " + shellPrefix + " exec " SYNTHTOOL_PATH;
  for (const std::string& a : args) cmd += " " + quote(a);
  // Output goes to hidden files in cwd that are removed before returning, so a later listDir of
  // cwd does not see them.
  const fs::path out = cwd / ".run-stdout", err = cwd / ".run-stderr";
  // stdin from /dev/null means the tool can never block waiting for input from the terminal.
  cmd += " >" + quote(out.string()) + " 2>" + quote(err.string()) + " </dev/null";
  const int status = std::system(cmd.c_str());
  ToolRun r;
  // A run ended by a signal reports -1; the tests that expect 0, 1 or 2 then fail.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = readFileText(out);
  r.err = readFileText(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

// Files in a directory, hidden ones included (temporary files are hidden).
std::vector<std::string> listDir(const fs::path& dir) {
  // Sorted so comparisons between two listings do not depend on directory order.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void writeBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

using TempDir = testing::TempDirTest;

// ---------------------------------------------------------------------------
// Songs and audio.

// Two sounding tracks and a master that passes its input through, unchanged
// at its volume 255 (exactly 1). Order list 0, 2, 0 with pattern 2 of 0 rows, so
// one pass is (4 + 1 + 4) rows x 3 blocks; pattern 1 is not in the order list.
SongBuilder mixSong(uint8_t masterVolume = 255, uint8_t sawVolume = 200) {
  // The two arguments are blocksPerRow 3 and rowsPerBeat 4, as DescribesTheSong reads them back
  // from info.
  SongBuilder b(3, 4);
  // Master is track 2, the third track, added after the loop.
  b.order({0, 2, 0}).master(2);
  for (int t = 0; t < 2; ++t) {
    // Track 0 has one note column and the saw's volume, and track 1 has two columns at volume 128;
    // DescribesTheSong checks both of track 1's values.
    b.addTrack(t == 0 ? 1 : 2, {}, t == 0 ? sawVolume : 128);
    Node* out = b.addNode(t, kStereoOut);
    Node* osc = b.addNode(t, kOscillator);
    SongBuilder::setRaw(osc, 0, t == 0 ? 2 : 0);  // saw, sine
    SongBuilder::setRaw(osc, 3, 5);               // quality
    Node* freq = b.addNode(t, kConstant);
    // 220 Hz on track 0 and 330 Hz on track 1. RatesAndFormats sets sawVolume 0 to leave only the
    // 330 Hz sine sounding.
    SongBuilder::setStored(freq, kConstantValue, t == 0 ? 220000 : 330000);  // Hz x 1000
    b.connect(t, out, 0, osc).connect(t, out, 1, osc).connect(t, osc, 0, freq);
  }
  // The master track, one note column, at masterVolume.
  b.addTrack(1, {}, masterVolume);
  Node* out = b.addNode(2, kStereoOut);
  Node* left = b.addNode(2, kTrackInput);
  Node* right = b.addNode(2, kTrackInput);
  SongBuilder::setRaw(left, 0, 8);
  SongBuilder::setRaw(right, 0, 9);
  // The master's StereoOut takes its two inputs straight from the TrackInput nodes, with nothing
  // between them, so the master adds no processing of its own.
  b.connect(2, out, 0, left).connect(2, out, 1, right);
  // Pattern 0 gets 4 rows, pattern 1 gets 2 and pattern 2 gets 0. The notes go only into pattern
  // 0.
  b.rows(0, 4).note(0, 0, 0, 0, 58).note(0, 1, 1, 2, 70).rows(1, 2).rows(2, 0);
  // Arguments are steps, columns and steps per beat, matching what info reports: 16 steps with 0
  // columns, then 2 steps with 1 column at 8 per beat.
  b.addStepTable(16, 0, 4);
  b.addStepTable(2, 1, 8);
  return b;
}
// 27 blocks of 150 frames make 4050 frames, which is 0.092 s at 44100 Hz, the length the render
// summary and info print.
constexpr int kMixSongBlocks = (4 + 1 + 4) * 3;

// What the engine renders in-process for a stream: the finished blocks and
// each track's stem (the master's output block for the master, else
// trackOutput one block late, as it reaches the mix).
struct EngineRender {
  std::vector<float> mix;
  std::vector<std::vector<float>> stems;
};

EngineRender renderInProcess(const std::vector<uint8_t>& stream, int blocks) {
  std::unique_ptr<Engine> engine;
  {
    // Only loading runs with rounding toward zero. The scoped mode is restored when the block
    // ends, before any block is rendered.
    ScopedRounding towardZero(FE_TOWARDZERO);
    engine = loadEngine(stream);
  }
  EngineRender r;
  const Song& song = *engine->song;
  r.stems.resize(song.trackCount);
  // Rendering runs on a thread from startThread with index 0 and is joined at once, so the caller
  // sees finished vectors.
  startThread(
      [&](int) {
        for (int t = 0; t < song.trackCount; ++t) {
          // Each non-master stem starts with one block of silence, because trackOutput reaches the
          // mix one block late.
          if (t != song.masterTrack) r.stems[t].assign(kStereoBlock, 0.0f);
        }
        for (int b = 0; b < blocks; ++b) {
          sequencerTick(*engine);
          const float* mix = finishedBlock(*engine).data();
          r.mix.insert(r.mix.end(), mix, mix + kStereoBlock);
          for (int t = 0; t < song.trackCount; ++t) {
            // The master's stem is the finished block itself. Every other track's stem is its
            // trackOutput.
            const float* src = t == song.masterTrack ? mix : song.tracks[t].trackOutput;
            r.stems[t].insert(r.stems[t].end(), src, src + kStereoBlock);
          }
        }
        // With the leading silent block, each delayed stem is one block longer than the mix;
        // trimming to the mix length drops its last block.
        for (int t = 0; t < song.trackCount; ++t) r.stems[t].resize(r.mix.size());
      },
      0)
      .join();
  return r;
}

// The 16-bit values the renderer writes for float samples (round to nearest).
std::vector<int16_t> toPcm(const std::vector<float>& x) {
  // Round to nearest, so a value such as 0.5 that scales to 16383.5 ties to 16384, as the renderer
  // writes it.
  ScopedRounding nearest(FE_TONEAREST);
  std::vector<int16_t> out;
  for (float v : x) out.push_back(static_cast<int16_t>(pcmValue(v)));
  return out;
}

struct Audio {
  SF_INFO info{};
  std::vector<int16_t> pcm;  // read as 16-bit
  std::vector<float> flt;    // read as float, unnormalised for float files
};

Audio readAudio(const fs::path& p) {
  Audio a;
  // sf_open fills info with frames, channels, rate and format.
  SNDFILE* sf = sf_open(p.c_str(), SFM_READ, &a.info);
  // A failed open is recorded but not fatal. The empty Audio returned then fails the caller's
  // later comparisons.
  EXPECT_NE(sf, nullptr) << p << ": " << sf_strerror(nullptr);
  if (sf == nullptr) return a;
  // Interleaved sample count: frames times channels.
  const size_t n = static_cast<size_t>(a.info.frames * a.info.channels);
  // The subtype decides which vector is filled and the other stays empty, so comparing pcm between
  // two float files compares empty vectors.
  if ((a.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
    a.flt.resize(n);
    sf_readf_float(sf, a.flt.data(), a.info.frames);
  } else {
    a.pcm.resize(n);
    sf_readf_short(sf, a.pcm.data(), a.info.frames);
  }
  sf_close(sf);
  return a;
}

// Amplitude ratio in decibels: dB(0.5) is about -6.02, and dB(0) is negative infinity.
double dB(double x) { return 20.0 * std::log10(x); }

// ---------------------------------------------------------------------------
// Help and version.

using SynthtoolUsage = TempDir;

TEST_F(SynthtoolUsage, HelpAndVersion) {
  const fs::path& cwd = dir_;
  const ToolRun help = runTool({"--help"}, cwd);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: synthtool COMMAND", 0), 0u) << help.out;
  for (const char* command : {"render", "info", "compile", "decompile", "analyze", "plot"}) {
    // The main help lists each command on its own line indented by two spaces and followed by a
    // space.
    EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    const ToolRun sub = runTool({command, "--help"}, cwd);
    EXPECT_EQ(sub.status, 0) << command;
    // rfind with position 0 tests that the text starts with the usage line.
    EXPECT_EQ(sub.out.rfind(std::string("Usage: synthtool ") + command + " ", 0), 0u) << sub.out;
    EXPECT_NE(sub.out.find("-h, --help"), std::string::npos) << command;
    EXPECT_EQ(sub.err, "") << command;
  }
  const ToolRun version = runTool({"--version"}, cwd);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "synthtool " SYNTH_PROJECT_VERSION "\n");
}

// The conventions of the command line, the same for every option: values
// after a space or '=', short options with their value attached, options
// before or after the argument, the last of a repeated option winning, "--"
// ending the options, and --help anywhere.
TEST_F(SynthtoolUsage, CommandLineConventions) {
  // The second copy starts with a dash, so only the "--" case can name it as the song.
  writeBytes(dir_ / "song.bin", mixSong().stream());
  writeBytes(dir_ / "-dash.bin", mixSong().stream());
  struct Case {
    std::vector<std::string> args;
    std::string file;  // written with `blocks` blocks; empty: nothing written
    int blocks;
    bool quiet;  // no summary, no progress
  };
  const Case cases[] = {
      {{"render", "song.bin", "--blocks", "5", "-o", "a.wav"}, "a.wav", 5, false},
      {{"render", "song.bin", "--blocks=6", "--output=b.wav"}, "b.wav", 6, false},
      {{"render", "--output", "c.wav", "--blocks=7", "song.bin"}, "c.wav", 7, false},
      {{"render", "song.bin", "-od.wav", "--seconds=0.01"}, "d.wav", 3, false},
      {{"render", "song.bin", "--blocks", "3", "-o", "x.wav", "--blocks", "8", "-o", "e.wav"},
       "e.wav",
       8,
       false},
      {{"render", "-q", "song.bin", "--blocks", "4", "-o", "f.wav"}, "f.wav", 4, true},
      {{"render", "song.bin", "--quiet", "--blocks", "4", "-o", "g.wav"}, "g.wav", 4, true},
      {{"render", "--blocks", "2", "-o", "h.wav", "--", "-dash.bin"}, "h.wav", 2, false},
      {{"render", "song.bin", "-o", "i.wav", "--help"}, "", 0, false},
      {{"render", "--help", "--no-such-option"}, "", 0, false},
  };
  // The listing before each run lets the help cases prove they wrote nothing.
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    const std::vector<std::string> before = listDir(dir_);
    const ToolRun r = runTool(c.args, dir_);
    EXPECT_EQ(r.status, 0) << label << "\n" << r.err;
    // An empty file means the case asks for help: usage on stdout, status 0 and no file. This
    // holds even with -o given or an unknown option after --help.
    if (c.file.empty()) {
      EXPECT_EQ(r.out.rfind("Usage: synthtool render ", 0), 0u) << label << "\n" << r.out;
      EXPECT_EQ(r.err, "") << label;
      EXPECT_EQ(listDir(dir_), before) << label;
      continue;
    }
    // 0.01 s is 441 frames, which rounds up to 3 blocks of 150; the frame count proves which value
    // won.
    EXPECT_EQ(readAudio(dir_ / c.file).info.frames, c.blocks * kBlockFrames) << label;
    EXPECT_EQ(r.out.empty(), c.quiet) << label << "\n" << r.out;
    // Progress lines start with "rendering:" on stderr and disappear with --quiet, like the
    // summary on stdout.
    EXPECT_EQ(r.err.find("rendering:") == std::string::npos, c.quiet) << label << "\n" << r.err;
    // Removed so that each case's listing starts from the same files.
    fs::remove(dir_ / c.file);
  }
}

// ---------------------------------------------------------------------------
// render

using SynthtoolRender = TempDir;

TEST_F(SynthtoolRender, EmbeddedSongIsByteIdenticalToSynthrender) {
  // 70560 blocks is the whole built-in song, as synthrender renders it.
  const ToolRun tool =
      runTool({"render", "--embedded", "--blocks", "70560", "-o", "tool.wav"}, dir_);
  ASSERT_EQ(tool.status, 0) << tool.err;
  const std::string cmd = "cd " + quote(dir_.string()) + " && " SYNTHRENDER_PATH " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string a = readFileText(dir_ / "tool.wav"), b = readFileText(dir_ / "quillmarsh.wav");
  EXPECT_EQ(a.size(), 42336044u);
  // EXPECT_TRUE on the comparison keeps a failure from printing two 42 MB strings.
  EXPECT_TRUE(a == b) << "synthtool's rendering differs from synthrender's";
}

TEST_F(SynthtoolRender, WritesTheEnginesOutputForOnePassThroughTheOrderList) {
  // A master volume below 1 tells the master's output block from its
  // trackOutput.
  const std::vector<uint8_t> song = mixSong(128).stream();
  writeBytes(dir_ / "song.bin", song);
  const EngineRender expected = renderInProcess(song, kMixSongBlocks);

  // Default name, 16-bit WAV and 16-bit stems.
  const ToolRun r = runTool({"render", "song.bin", "--stems", "stems"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const Audio wav = readAudio(dir_ / "song.wav");
  EXPECT_EQ(wav.info.frames, kMixSongBlocks * kBlockFrames);
  EXPECT_EQ(wav.info.channels, 2);
  EXPECT_EQ(wav.info.samplerate, 44100);
  // Both sides convert the same floats with the same rounding, so the 16-bit samples must match
  // exactly.
  EXPECT_EQ(wav.pcm, toPcm(expected.mix));
  // Guards against the comparison passing on two silent renders.
  EXPECT_GT(*std::max_element(wav.pcm.begin(), wav.pcm.end()), 1000) << "the song should sound";
  EXPECT_EQ(listDir(dir_ / "stems"),
            (std::vector<std::string>{"track00.wav", "track01.wav", "track02.wav"}));
  for (int t = 0; t < 3; ++t) {
    char name[32];
    // Stems are named by track index with two digits: track00.wav for track 0.
    std::snprintf(name, sizeof name, "track%02d.wav", t);
    EXPECT_EQ(readAudio(dir_ / "stems" / name).pcm, toPcm(expected.stems[t])) << name;
  }
  // Progress lines (stderr is not a terminal) and the summary.
  EXPECT_NE(r.err.find("rendering: 100% (27 of 27 blocks)"), std::string::npos) << r.err;
  // 27 blocks x 150 frames / 44100 Hz is 0.0918 s, printed as 0.092.
  EXPECT_NE(r.out.find("song.wav: 0.092 s of audio (27 blocks)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("x real time"), std::string::npos) << r.out;

  // Float: the finished blocks unconverted.
  ASSERT_EQ(runTool({"render", "song.bin", "--float", "-o", "float.wav"}, dir_).status, 0);
  const Audio flt = readAudio(dir_ / "float.wav");
  // A float WAV is written with the extensible header, so the format reads back as WAVEX.
  EXPECT_EQ(flt.info.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);  // the extensible header
  // Exact float equality: --float writes the finished blocks with no conversion.
  EXPECT_EQ(flt.flt, expected.mix);

  // FLAC: the same 16-bit samples, losslessly, and the stems in FLAC too.
  ASSERT_EQ(runTool({"render", "song.bin", "-o", "song.flac", "--stems", "flac"}, dir_).status, 0);
  const Audio flac = readAudio(dir_ / "song.flac");
  EXPECT_EQ(flac.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  // FLAC is lossless, so its 16-bit samples equal the WAV's.
  EXPECT_EQ(flac.pcm, wav.pcm);
  EXPECT_EQ(listDir(dir_ / "flac"),
            (std::vector<std::string>{"track00.flac", "track01.flac", "track02.flac"}));
  const Audio flacStem = readAudio(dir_ / "flac" / "track01.flac");
  EXPECT_EQ(flacStem.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  EXPECT_EQ(flacStem.pcm, toPcm(expected.stems[1]));
}

// The summary's levels are those of the mix the engine renders; samples at
// full scale draw a warning, with or without --quiet, and so does a silent
// output.
TEST_F(SynthtoolRender, SummaryReportsLevelsAndWarnsOfClamping) {
  bool sawClamping = false, sawClean = false, sawSilence = false;
  for (const uint8_t masterVolume : {255, 40, 0}) {
    const std::vector<uint8_t> song = mixSong(masterVolume).stream();
    writeBytes(dir_ / "song.bin", song);
    const EngineRender expected = renderInProcess(song, kMixSongBlocks);
    double peak = 0.0;
    int64_t clamped = 0;
    for (float x : expected.mix) {
      peak = std::max(peak, std::fabs(static_cast<double>(x)));
      // A sample counts as clamped at magnitude 1.0 or more, where pcmValue already gives its
      // limit of 32767.
      clamped += std::fabs(x) >= 1.0f ? 1 : 0;
    }
    (clamped > 0 ? sawClamping : sawClean) = true;
    const ToolRun r = runTool({"render", "song.bin"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    char line[128];
    // The expected line is built with the same %.2f format as the summary's peak.
    std::snprintf(line, sizeof line, "levels: peak %.2f dBFS, true peak ", dB(peak));
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_NE(r.out.find(", " + std::to_string(clamped) + " clamped samples, integrated loudness "),
              std::string::npos)
        << r.out;
    // --quiet empties stdout but not the warnings on stderr, which the loop below checks in both
    // runs.
    const ToolRun quiet = runTool({"render", "song.bin", "-q"}, dir_);
    EXPECT_EQ(quiet.out, "");
    const std::string warning =
        "synthtool render: warning: " + std::to_string(clamped) + " samples clamped at full scale";
    sawSilence = sawSilence || peak == 0.0;
    // Each warning must appear exactly when its condition holds: clamped samples above zero, or a
    // peak of zero.
    for (const ToolRun* run : {&r, &quiet}) {
      EXPECT_EQ(run->err.find(warning) != std::string::npos, clamped > 0) << run->err;
      EXPECT_EQ(
          run->err.find("synthtool render: warning: the output is silent") != std::string::npos,
          peak == 0.0)
          << run->err;
    }
  }
  EXPECT_TRUE(sawClamping && sawClean && sawSilence) << "the fixture should show every case";
}

TEST_F(SynthtoolRender, LengthOptions) {
  writeBytes(dir_ / "song.bin", mixSong().stream());
  struct Case {
    std::vector<std::string> args;
    int blocks;
  };
  const Case cases[] = {
      {{}, kMixSongBlocks},       {{"--blocks", "5"}, 5}, {{"--seconds", "1"}, 294},  // 44100 / 150
      {{"--seconds", "0.01"}, 3},  // 441 frames, rounded up to whole blocks
      {{"--seconds", "2e-3"}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "song.bin", "-o", "out.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = runTool(args, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    // The frame count in the header is the measure of length: blocks x 150.
    EXPECT_EQ(readAudio(dir_ / "out.wav").info.frames, c.blocks * kBlockFrames)
        << ::testing::PrintToString(c.args);
  }
}

TEST_F(SynthtoolRender, ThreadCountsGiveTheSameFile) {
  writeBytes(dir_ / "song.bin", mixSong().stream());
  ASSERT_EQ(runTool({"render", "song.bin", "-o", "default.wav"}, dir_).status, 0);
  const std::string expected = readFileText(dir_ / "default.wav");
  // Every accepted count, including 0 and 32, must give the default run's bytes exactly; the
  // thread count must not change the output.
  for (const std::string n : {"1", "2", "0", "32"}) {
    const ToolRun r = runTool({"render", "song.bin", "--threads", n, "-o", "n.wav"}, dir_);
    ASSERT_EQ(r.status, 0) << n << "\n" << r.err;
    EXPECT_TRUE(readFileText(dir_ / "n.wav") == expected) << "--threads " << n;
  }
  // 33 is rejected, so 32 is the largest count accepted; negatives, words and fractions are
  // rejected too.
  for (const std::string bad : {"-1", "33", "two", "1.5"}) {
    const std::vector<std::string> before = listDir(dir_);
    const ToolRun r = runTool({"render", "song.bin", "--threads=" + bad, "-o", "bad.wav"}, dir_);
    // Command-line errors exit with 2, and the listing shows that no output was started.
    EXPECT_EQ(r.status, 2) << "'" << bad << "'";
    EXPECT_NE(r.err.find("--threads"), std::string::npos) << r.err;
    EXPECT_EQ(listDir(dir_), before) << "'" << bad << "'";
  }
}

TEST_F(SynthtoolRender, StemsSumToTheMix) {
  writeBytes(dir_ / "song.bin", mixSong().stream());
  // --float keeps the samples unconverted, so sums can be checked to within float rounding.
  const ToolRun r =
      runTool({"render", "song.bin", "--float", "--stems", "stems", "--blocks", "40"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const Audio mix = readAudio(dir_ / "song.wav");
  const Audio s0 = readAudio(dir_ / "stems" / "track00.wav");
  const Audio s1 = readAudio(dir_ / "stems" / "track01.wav");
  const Audio master = readAudio(dir_ / "stems" / "track02.wav");
  ASSERT_EQ(mix.flt.size(), 40u * kStereoBlock);
  ASSERT_EQ(s0.flt.size(), mix.flt.size());
  ASSERT_EQ(s1.flt.size(), mix.flt.size());
  // The master's stem is its output block, which is exactly the mix.
  EXPECT_EQ(master.flt, mix.flt);  // the master's stem is its output: the mix

  bool sounding = false;
  // Requires both stems to be non-zero at the same sample, so the sum below really adds two
  // signals.
  for (size_t i = 0; i < s0.flt.size(); ++i) sounding |= s0.flt[i] != 0.0f && s1.flt[i] != 0.0f;
  ASSERT_TRUE(sounding) << "both tracks of the song should sound";

  // The master passes its input through at volume 1, one block late; the
  // stems are delayed by that block, so they add up to the mix sample for
  // sample, from the first block (silence in all of them) on.
  for (size_t i = 0; i < kStereoBlock; ++i) ASSERT_EQ(s0.flt[i], 0.0f) << i;
  for (size_t i = 0; i < mix.flt.size(); ++i) {
    // A tolerance of 1e-6 allows for the engine adding the two tracks in a different order or
    // precision than this sum.
    ASSERT_NEAR(mix.flt[i], s0.flt[i] + s1.flt[i], 1e-6) << "sample " << i;
  }
}

// ---------------------------------------------------------------------------
// render: delivery (rate, bits, dither, loudness)

using SynthtoolDeliver = TempDir;

// Integrated loudness and true peak of a file, by analyze.
struct Loudness {
  double lufs, truePeak;
};
// Declared here so the delivery tests can use it; its definition below is built on analyzeJson.
Loudness loudnessOf(const fs::path& dir, const std::string& file);

TEST_F(SynthtoolDeliver, NormalizeMeetsTheTargetUnderTheCeiling) {
  struct Case {
    uint8_t masterVolume;
    std::string target;
    bool ceilingWins;
  };
  // Volume 255 at -14 LUFS and a quiet volume 12 raised to -14 both reach the target. At -5 LUFS
  // the true-peak ceiling limits the gain first.
  const Case cases[] = {{255, "-14", false}, {12, "-14", false}, {255, "-5", true}};
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.masterVolume) + " " + c.target;
    writeBytes(dir_ / "song.bin", mixSong(c.masterVolume).stream());
    const ToolRun r =
        runTool({"render", "song.bin", "--blocks", "600", "--normalize", c.target}, dir_);
    ASSERT_EQ(r.status, 0) << label << r.err;
    const Loudness after = loudnessOf(dir_, "song.wav");
    // Whatever the target, the default ceiling of -1 dBTP holds.
    EXPECT_LE(after.truePeak, -1.0) << label;
    EXPECT_EQ(r.out.find("ceiling -1.0 dBTP won") != std::string::npos, c.ceilingWins)
        << label << "\n"
        << r.out;
    if (c.ceilingWins) {
      EXPECT_NEAR(after.truePeak, -1.0, 0.05) << label;
      // When the ceiling wins, the gain stops at the ceiling, and the loudness stays more than 0.1
      // LU short of the target.
      EXPECT_LT(after.lufs, std::stod(c.target) - 0.1) << label;
    } else {
      EXPECT_NEAR(after.lufs, std::stod(c.target), 0.1) << label;
    }
    // The same file every run.
    ASSERT_EQ(runTool({"render", "song.bin", "--blocks", "600", "--normalize", c.target, "-o",
                       "again.wav"},
                      dir_)
                  .status,
              0);
    // Normalizing must be deterministic: a second render with the same options gives the same
    // bytes.
    EXPECT_EQ(readFileText(dir_ / "again.wav"), readFileText(dir_ / "song.wav")) << label;
  }
  // A ceiling of its own.
  writeBytes(dir_ / "song.bin", mixSong().stream());
  // With --true-peak -3 the ceiling is -3 dBTP, and the -5 LUFS target again hits it.
  ASSERT_EQ(
      runTool({"render", "song.bin", "--blocks", "600", "--normalize=-5", "--true-peak=-3"}, dir_)
          .status,
      0);
  EXPECT_NEAR(loudnessOf(dir_, "song.wav").truePeak, -3.0, 0.05);
}

TEST_F(SynthtoolDeliver, DitherIsReproducibleAndSmall) {
  // A master volume of 60 keeps the mix below full scale, so dither is not hidden by clamping.
  writeBytes(dir_ / "song.bin", mixSong(60).stream());
  for (const std::string bits : {"16", "24"}) {
    const std::vector<std::string> base = {"render", "song.bin", "--bits", bits, "--rate",
                                           "48000",  "--blocks", "200",    "-q"};
    auto run = [&](const std::string& out, bool dither) {
      std::vector<std::string> args = base;
      args.insert(args.end(), {"-o", out});
      if (dither) args.insert(args.end(), {"--dither", "tpdf"});
      const ToolRun r = runTool(args, dir_);
      EXPECT_EQ(r.status, 0) << r.err;
    };
    run("plain.wav", false);
    run("d1.wav", true);
    run("d2.wav", true);
    // Two dithered renders are byte-identical, so the dither noise is the same on every run.
    EXPECT_EQ(readFileText(dir_ / "d1.wav"), readFileText(dir_ / "d2.wav")) << bits;
    // Read as 32-bit integers: one step of the format is 1 << (32 - bits).
    auto ints = [&](const std::string& f) {
      SF_INFO info{};
      SNDFILE* sf = sf_open((dir_ / f).c_str(), SFM_READ, &info);
      std::vector<int> v(static_cast<size_t>(info.frames * info.channels));
      // sf_readf_int scales any integer format to the full 32-bit range. One 16-bit step reads as
      // 65536 and one 24-bit step as 256.
      if (sf != nullptr) sf_readf_int(sf, v.data(), info.frames);
      if (sf != nullptr) sf_close(sf);
      return v;
    };
    const std::vector<int> plain = ints("plain.wav"), dithered = ints("d1.wav");
    ASSERT_EQ(plain.size(), dithered.size());
    // For 16 bits: 1 << 16 = 65536.
    const int64_t step = int64_t{1} << (32 - std::stoi(bits));
    int64_t largest = 0, differing = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
      const int64_t d = std::llabs(static_cast<int64_t>(dithered[i]) - plain[i]);
      largest = std::max(largest, d);
      differing += d != 0;
    }
    // The plain file rounds, and the dithered one may land up to one more step away; a larger gap
    // would mean the dither is too large.
    EXPECT_LE(largest, 2 * step) << bits;  // rounding (1 step) plus the dither's reach (1 step)
    // More than a quarter of the samples must differ, or the dither was not applied.
    EXPECT_GT(differing, static_cast<int64_t>(plain.size() / 4)) << bits << ": dither is applied";
  }
}

TEST_F(SynthtoolDeliver, RatesAndFormats) {
  writeBytes(dir_ / "song.bin", mixSong().stream());
  struct Case {
    std::vector<std::string> args;
    std::string file;
    int format, rate;
  };
  const Case cases[] = {
      {{"--rate", "48000"}, "a.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 48000},
      {{"--bits", "24"}, "b.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 44100},
      {{"--bits", "32f", "--rate", "96000"}, "c.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 96000},
      {{"--bits", "32f"}, "d.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 44100},
      {{"--bits=24", "--rate=88200"}, "e.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 88200},
  };
  constexpr int kBlocks = 100;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "song.bin", "--blocks", "100", "-q", "-o", c.file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = runTool(args, dir_);
    ASSERT_EQ(r.status, 0) << c.file << r.err;
    SF_INFO info{};
    SNDFILE* sf = sf_open((dir_ / c.file).c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << c.file;
    sf_close(sf);
    EXPECT_EQ(info.format, c.format) << c.file;
    EXPECT_EQ(info.samplerate, c.rate) << c.file;
    EXPECT_EQ(info.channels, 2) << c.file;
    // The frame count scales with the rate. 100 blocks are 15000 frames at 44100 Hz, and 15000 x
    // 48000 / 44100 = 16326.5, which rounds to 16327.
    EXPECT_EQ(info.frames, std::llround(kBlocks * kBlockFrames * double(c.rate) / 44100)) << c.file;
  }

  // A sine of 330 Hz rendered at 48 kHz is at 330 Hz: the strongest bin of
  // its spectrum.
  writeBytes(dir_ / "sine.bin", mixSong(255, 0).stream());
  ASSERT_EQ(
      runTool({"render", "sine.bin", "--rate", "48000", "--bits", "32f", "--blocks", "400", "-q"},
              dir_)
          .status,
      0);
  const Audio sine = readAudio(dir_ / "sine.wav");
  constexpr int kN = 1 << 15;
  // 400 blocks give about 65300 frames at 48 kHz, enough for 32768 from the left channel.
  ASSERT_GE(sine.flt.size(), 2u * kN);
  std::vector<double> x(kN);
  for (int n = 0; n < kN; ++n) {
    // Even indices are the left channel. The Hann window keeps the tone's energy from leaking far
    // into other bins.
    x[n] = sine.flt[2 * n] * (0.5 - 0.5 * std::cos(2 * M_PI * n / kN));  // Hann window
  }
  Eigen::FFT<double> fft;
  std::vector<std::complex<double>> spectrum;
  fft.fwd(spectrum, x);
  size_t peak = 1;
  // Bin 0, the DC bin, is skipped, and the search stops below the Nyquist bin.
  for (size_t k = 1; k < kN / 2; ++k) {
    if (std::abs(spectrum[k]) > std::abs(spectrum[peak])) peak = k;
  }
  // Each bin is 48000 / 32768, about 1.46 Hz wide, so 330 Hz falls near bin 225; the peak must lie
  // within one bin of it.
  EXPECT_NEAR(peak * 48000.0 / kN, 330.0, 48000.0 / kN);
}

TEST_F(SynthtoolDeliver, BadOptions) {
  writeBytes(dir_ / "song.bin", mixSong().stream());
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--bits", "20"}, "--bits needs 16, 24 or 32f, not '20'"},
      {{"--rate", "22050"}, "--rate needs 44100, 48000, 88200 or 96000, not '22050'"},
      {{"--dither", "rect"}, "--dither needs tpdf or none, not 'rect'"},
      {{"--bits", "32f", "--dither", "tpdf"}, "--dither is for 16- and 24-bit output"},
      {{"--bits", "32f", "-o", "x.flac"}, "FLAC holds 16 or 24 bits"},
      {{"--normalize", "loud"}, "--normalize needs a level in LUFS"},
      {{"--normalize", "3"}, "not '3'"},
      {{"--true-peak", "-2"}, "--true-peak goes with --normalize"},
      {{"--float", "--bits", "24"}, "drop --bits 24"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "song.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = runTool(args, dir_);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Option errors are found before any output file is created, so only the song remains.
    EXPECT_EQ(listDir(dir_), std::vector<std::string>{"song.bin"});
  }
}

TEST_F(SynthtoolRender, InterruptLeavesNoFiles) {
  writeBytes(dir_ / "song.bin", mixSong().stream());
  // The stems directory exists before the run, so the interrupted render must leave it empty, not
  // remove it.
  fs::create_directory(dir_ / "stems");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // _exit leaves the child without running the forked copy of the test's exit handlers.
    if (chdir(dir_.c_str()) != 0) _exit(127);
    // 5000000 blocks keep the render busy long enough to be interrupted while it writes.
    execl(SYNTHTOOL_PATH, "synthtool", "render", "song.bin", "--stems", "stems", "--blocks",
          "5000000", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until the render is writing its (hidden, temporary) files.
  bool writing = false;
  // Up to 400 x 25 ms, about 10 s, waiting for a hidden file whose name starts with ".song.wav.".
  for (int i = 0; i < 400 && !writing; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    for (const std::string& name : listDir(dir_)) writing |= name.rfind(".song.wav.", 0) == 0;
  }
  kill(pid, SIGINT);
  // A tool that outlives the interrupt by a minute has ignored it.
  int status = 0;
  bool ended = false;
  // Polls without blocking for up to 6000 x 10 ms, 60 s.
  for (int i = 0; i < 6000 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    // A tool that ignored SIGINT is killed, so no process outlives the test.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the tool went on after SIGINT";
  ASSERT_TRUE(writing);
  // The tool must end by SIGINT itself, not by an exit code, so its parent sees the interrupt.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  // Temporary files for the mix and the stems are gone, and no final file was created.
  EXPECT_EQ(listDir(dir_), (std::vector<std::string>{"song.bin", "stems"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "stems"));
}

// ---------------------------------------------------------------------------
// Bad input, whatever the command: one line on stderr naming the problem,
// the documented status, and no output file.

using SynthtoolBadInput = TempDir;

TEST_F(SynthtoolBadInput, IsReportedOnOneLineWithoutLeavingFiles) {
  writeBytes(dir_ / "song.bin", mixSong().stream());
  std::vector<uint8_t> truncated = mixSong().stream();
  // Dropping the last 3 bytes cuts the stream short, so the reader reports a byte offset.
  truncated.resize(truncated.size() - 3);
  writeBytes(dir_ / "truncated.bin", truncated);
  // The message below shows the stream then claims graph format 3 where 2 is required.
  writeBytes(dir_ / "format.bin", mixSong().graphFormat(1, 3).stream());
  SongBuilder badOperation = mixSong();
  Node* arith = badOperation.addNode(1, kArithmetic);
  // Raw parameter 0 of 3 is an operation the reader rejects: "Arithmetic operation 3 is not 0, 1
  // or 2".
  SongBuilder::setRaw(arith, 0, 3);
  // Feeds the bad node into input 0 of track 1's first node, so it is part of the graph.
  badOperation.connect(1, badOperation.song().tracks[1].graph.nodes[0], 0, arith);
  writeBytes(dir_ / "operation.bin", badOperation.stream());
  SongBuilder badSampler = mixSong();  // the pre-render meets it while the song loads
  Node* sampler = badSampler.addNode(1, kSampler);
  Node* preRendered = badSampler.addNode(1, kArithmetic);
  SongBuilder::setRaw(preRendered, 0, 3);
  SongBuilder::setStored(sampler, kSamplerSeconds, 1);
  // The Sampler's input is the bad Arithmetic node, so the error is met while the Sampler
  // pre-renders during loading.
  badSampler.connect(1, sampler, 0, preRendered);
  writeBytes(dir_ / "sampler.bin", badSampler.stream());
  std::vector<uint8_t> noTracks = mixSong().stream();
  // Byte 2 holds trackCount; 0 is outside the allowed 1..32.
  noTracks[2] = 0;
  writeBytes(dir_ / "notracks.bin", noTracks);
  writeBytes(dir_ / "empty.bin", {});
  // A RIFF tag followed by too few bytes to be a readable audio file.
  writeBytes(dir_ / "notaudio.wav", {'R', 'I', 'F', 'F', 1, 2, 3});
  fs::create_directory(dir_ / "adir");
  // Snapshot of every input file; no case may add to it.
  const std::vector<std::string> inputs = listDir(dir_);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // expected within the line
  };
  // For --blocks 100000000: 100000000 blocks x 150 frames x 4 bytes is 60 GB, more than a WAV's
  // 32-bit sizes hold.
  const Case cases[] = {
      // Unusable input: status 1.
      {{"render", "missing.bin"}, 1, "cannot read missing.bin: No such file or directory"},
      {{"render", "adir"}, 1, "cannot read adir: it is a directory"},
      {{"render", "empty.bin"}, 1, "empty.bin: the file is empty"},
      {{"render", "truncated.bin"}, 1, "truncated.bin: "},
      {{"render", "truncated.bin"}, 1, " at byte "},
      {{"info", "notracks.bin"},
       1,
       "notracks.bin: trackCount 0 is outside 1..32 (trackCount at byte 2)"},
      {{"render", "format.bin"}, 1, "format.bin: graph format 3 is not 2"},
      {{"info", "format.bin"}, 1, "graph format byte at byte"},
      {{"render", "operation.bin"},
       1,
       "operation.bin: track 1 node 3: Arithmetic operation 3 is not 0, 1 or 2"},
      {{"info", "operation.bin"}, 1, "Arithmetic operation 3"},
      {{"render", "sampler.bin"}, 1, "sampler.bin: track 1: a Sampler pre-render evaluates"},
      // play loads the song through the library, before it opens a device;
      // plot and decompile load it through the library too.
      {{"play", "truncated.bin"}, 1, "truncated.bin: "},
      {{"play", "truncated.bin"}, 1, " at byte "},
      {{"play", "notracks.bin"},
       1,
       "notracks.bin: trackCount 0 is outside 1..32 (trackCount at byte 2)"},
      {{"play", "format.bin"}, 1, "format.bin: graph format 3 is not 2"},
      {{"play", "operation.bin"},
       1,
       "operation.bin: track 1 node 3: Arithmetic operation 3 is not 0, 1 or 2"},
      {{"play", "sampler.bin"}, 1, "sampler.bin: track 1: a Sampler pre-render evaluates"},
      {{"plot", "format.bin", "-o", "x.png"}, 1, "format.bin: graph format 3 is not 2"},
      {{"decompile", "truncated.bin"}, 1, " at byte "},
      {{"decompile", "operation.bin"},
       1,
       "operation.bin: track 1 node 3: Arithmetic operation 3 is not 0, 1 or 2"},
      {{"decompile", "sampler.bin"}, 1, "sampler.bin: track 1: a Sampler pre-render evaluates"},
      {{"analyze", "missing.wav"}, 1, "cannot read missing.wav: No such file or directory"},
      {{"analyze", "notaudio.wav"}, 1, "notaudio.wav: not a readable audio file"},
      {{"analyze", "adir"}, 1, "cannot read adir: it is a directory"},
      // Outputs that cannot be written: status 1.
      {{"render", "song.bin", "-o", "nodir/out.wav"}, 1, "cannot create nodir/out.wav"},
      {{"render", "song.bin", "-o", "adir"}, 1, "cannot write adir: it is a directory"},
      {{"render", "song.bin", "--stems", "song.bin", "-o", "x.wav"},
       1,
       "song.bin: it is not a directory"},
      // The command line: status 2.
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{}, 2, "no command given"},
      {{"render", "song.bin", "--loud"}, 2, "unknown option '--loud'"},
      {{"render", "song.bin", "-x"}, 2, "unknown option '-x'"},
      {{"render", "song.bin", "--blocks"}, 2, "option '--blocks' needs a value"},
      {{"render"}, 2, "no SONG given"},
      {{"render", "song.bin", "song.bin"}, 2, "unexpected argument 'song.bin'"},
      {{"render", "song.bin", "--blocks", "abc"},
       2,
       "--blocks needs a positive whole number, not 'abc'"},
      {{"render", "song.bin", "--blocks", "0"}, 2, "not '0'"},
      {{"render", "song.bin", "--blocks", "-3"}, 2, "not '-3'"},
      {{"render", "song.bin", "--blocks", "2.5"}, 2, "not '2.5'"},
      {{"render", "song.bin", "--blocks", "99999999999999999999"}, 2, "not '99999999999999999999'"},
      {{"render", "song.bin", "--blocks", "100000000"}, 2, "more than a WAV file holds"},
      {{"render", "song.bin", "--seconds", "x"},
       2,
       "--seconds needs a positive number of seconds, not 'x'"},
      {{"render", "song.bin", "--seconds", "0"}, 2, "not '0'"},
      {{"render", "song.bin", "--seconds", "inf"}, 2, "not 'inf'"},
      {{"render", "song.bin", "--seconds", "nan"}, 2, "not 'nan'"},
      {{"render", "song.bin", "--seconds", "1", "--blocks", "3"}, 2, "not both"},
      {{"render", "song.bin", "--float", "-o", "out.flac"}, 2, "--float writes WAV files"},
      {{"render", "song.bin", "-o", "song.bin"}, 2, "would overwrite the song"},
      {{"render", "--embedded", "song.bin"}, 2, "drop 'song.bin'"},
      {{"info"}, 2, "no SONG given"},
      {{"info", "song.bin", "--jsn"}, 2, "unknown option '--jsn'"},
      {{"analyze"}, 2, "no FILE given"},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    const ToolRun r = runTool(c.args, dir_);
    EXPECT_EQ(r.status, c.status) << label << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << label << "\n" << r.err;
    // Every message starts with the program name.
    EXPECT_EQ(r.err.rfind("synthtool", 0), 0u) << label << "\n" << r.err;
    // Exactly one line: not empty, and the only newline is the last character.
    EXPECT_TRUE(!r.err.empty() && r.err.find('\n') == r.err.size() - 1) << label << "\n" << r.err;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(listDir(dir_), inputs) << label;
  }
}

TEST_F(SynthtoolBadInput, FailedWritesAreReported) {
  writeBytes(dir_ / "song.bin", mixSong().stream());
  // A file size limit of 20 x 512 bytes: the WAV cannot be written whole,
  // and what was written goes away.
  const ToolRun r = runTool({"render", "song.bin", "--blocks", "200"}, dir_, "ulimit -f 20;");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write song.wav: File too large"), std::string::npos) << r.err;
  // The partial output was removed.
  EXPECT_EQ(listDir(dir_), std::vector<std::string>{"song.bin"});

  // Results that cannot be printed.
  const std::string cmd =
      "cd " + quote(dir_.string()) + " && " SYNTHTOOL_PATH " info song.bin >/dev/full 2>err.txt";
  const int status = std::system(cmd.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  EXPECT_EQ(readFileText(dir_ / "err.txt"),
            "synthtool info: cannot write the results to standard output: No space left on "
            "device\n");
}

// ---------------------------------------------------------------------------
// Song source: render and info read it like a stream; compile and decompile.

// A bass and a master that passes its input through; pattern "unused" is
// listed after the last one played, which the compiler warns about.
constexpr const char* kSourceSong = R"(song:
  blocksPerRow: 3
  rowsPerBeat: 4
  master: main
order: [a, a]
tracks:
  - name: bass
    volume: 200
    noteColumns: 1
    instrument:
      - {name: out, type: StereoOut, inputs: {0: osc, 1: osc}}
      - {name: pitch, type: NotePitch}
      - {name: osc, type: Oscillator, params: {waveform: 2}, inputs: {0: pitch}}
  - name: main
    volume: 255
    noteColumns: 1
    instrument:
      - {name: out, type: StereoOut, inputs: {0: l, 1: r}}
      - {name: l, type: TrackInput, params: {source: 8}}
      - {name: r, type: TrackInput, params: {source: 9}}
patterns:
  - name: a
    rows: 2
    tracks:
      bass:
        - C-3
        - ===
  - name: unused
    rows: 1
)";

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

using SynthtoolSource = TempDir;

TEST_F(SynthtoolSource, RenderAndInfoReadSourceAndStreamAlike) {
  writeText(dir_ / "song.yaml", kSourceSong);
  // Without -o, compile writes song.bin beside the source. The unused pattern draws a warning with
  // its place in the file.
  const ToolRun compiled = runTool({"compile", "song.yaml"}, dir_);
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  EXPECT_NE(compiled.err.find("song.yaml:"), std::string::npos) << compiled.err;
  EXPECT_NE(compiled.err.find(": warning: "), std::string::npos) << compiled.err;
  const std::string stream = readFileText(dir_ / "song.bin");  // the default output name
  ASSERT_FALSE(stream.empty());

  ASSERT_EQ(runTool({"render", "song.yaml", "--stems", "named"}, dir_).status, 0);
  ASSERT_EQ(runTool({"render", "song.bin", "-o", "stream.wav", "--stems", "numbered"}, dir_).status,
            0);
  const Audio fromSource = readAudio(dir_ / "song.wav");
  // Two order entries of two rows at 3 blocks per row: 12 blocks.
  EXPECT_EQ(fromSource.info.frames, 2 * 2 * 3 * kBlockFrames);  // two entries of two rows
  EXPECT_EQ(fromSource.pcm, readAudio(dir_ / "stream.wav").pcm);
  EXPECT_GT(*std::max_element(fromSource.pcm.begin(), fromSource.pcm.end()), 1000);
  // Stems are named after the tracks when the source names them.
  EXPECT_EQ(listDir(dir_ / "named"), (std::vector<std::string>{"bass.wav", "main.wav"}));
  EXPECT_EQ(listDir(dir_ / "numbered"), (std::vector<std::string>{"track00.wav", "track01.wav"}));
  // The same stem under either name holds the same bytes.
  EXPECT_EQ(readFileText(dir_ / "named" / "bass.wav"),
            readFileText(dir_ / "numbered" / "track00.wav"));

  const ToolRun info = runTool({"info", "song.yaml", "--json"}, dir_);
  ASSERT_EQ(info.status, 0) << info.err;
  // The --json output is parsed with the YAML library, which reads JSON.
  const YAML::Node j = YAML::Load(info.out);
  EXPECT_EQ(j["kind"].as<std::string>(), "source");
  // streamBytes of a source is the size of the stream it compiles to.
  EXPECT_EQ(j["streamBytes"].as<size_t>(), stream.size());
  EXPECT_EQ(j["tracks"][0]["name"].as<std::string>(), "bass");
  EXPECT_EQ(j["tracks"][1]["name"].as<std::string>(), "main");
  EXPECT_TRUE(j["tracks"][1]["master"].as<bool>());
}

TEST_F(SynthtoolSource, DecompiledSourceCompilesToTheSameStream) {
  writeText(dir_ / "song.yaml", kSourceSong);
  ASSERT_EQ(runTool({"compile", "song.yaml", "-o", "first.bin"}, dir_).status, 0);
  const ToolRun decompiled = runTool({"decompile", "first.bin", "-o", "back.yaml"}, dir_);
  ASSERT_EQ(decompiled.status, 0) << decompiled.err;
  ASSERT_EQ(runTool({"compile", "back.yaml", "-o", "second.bin"}, dir_).status, 0);
  EXPECT_EQ(readFileText(dir_ / "second.bin"), readFileText(dir_ / "first.bin"));

  // To standard output, and the built-in song.
  const ToolRun out = runTool({"decompile", "first.bin", "-o", "-"}, dir_);
  EXPECT_EQ(out.out, readFileText(dir_ / "back.yaml"));
  ASSERT_EQ(runTool({"decompile", "--embedded", "-o", "embedded.yaml"}, dir_).status, 0);
  ASSERT_EQ(runTool({"compile", "embedded.yaml"}, dir_).status, 0);
  const std::span<const uint8_t> embedded = embeddedSong();
  EXPECT_EQ(readFileText(dir_ / "embedded.bin"), std::string(embedded.begin(), embedded.end()));
}

TEST_F(SynthtoolSource, BadSourceIsReportedWithItsPlace) {
  writeText(dir_ / "syntax.yaml", "song: [\n");
  // tempo is not a song field.
  writeText(dir_ / "fields.yaml", "song:\n  blocksPerRow: 3\n  rowsPerBeat: 4\n  tempo: 9\n");
  // Without the pattern that draws a warning: errors alone are one line.
  std::string clean = kSourceSong;
  // Erases from the unused pattern to the end of the text.
  clean.erase(clean.find("  - name: unused"));
  writeText(dir_ / "song.yaml", clean);
  // This compile also writes song.bin, so the snapshot below includes it and the case that
  // compiles song.bin has a stream to reject.
  ASSERT_EQ(runTool({"compile", "song.yaml"}, dir_).err, "");
  const std::vector<std::string> inputs = listDir(dir_);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"render", "syntax.yaml"}, 1, "syntax.yaml:2:1: error: "},
      {{"info", "fields.yaml"}, 1, "fields.yaml:"},
      {{"compile", "syntax.yaml"}, 1, "syntax.yaml:2:1: error: "},
      {{"compile", "song.bin", "-o", "x.bin"},
       1,
       "song.bin is a compiled song stream; use decompile"},
      {{"decompile", "song.yaml"}, 1, "song.yaml is song source; use compile"},
      {{"compile", "missing.yaml"}, 1, "cannot read missing.yaml: No such file or directory"},
      {{"compile", "song.yaml", "-o", "nodir/x.bin"}, 1, "cannot create nodir/x.bin"},
      {{"decompile", "song.bin", "-o", "song.bin"}, 2, "would overwrite the input"},
      {{"compile"}, 2, "no SOURCE given"},
      {{"decompile"}, 2, "no STREAM given"},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    const ToolRun r = runTool(c.args, dir_);
    EXPECT_EQ(r.status, c.status) << label << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << label << "\n" << r.err;
    EXPECT_TRUE(!r.err.empty() && r.err.find('\n') == r.err.size() - 1) << label << "\n" << r.err;
    EXPECT_EQ(listDir(dir_), inputs) << label;
  }
}

// ---------------------------------------------------------------------------
// info

using SynthtoolInfo = TempDir;

TEST_F(SynthtoolInfo, DescribesTheSong) {
  const std::vector<uint8_t> bytes = mixSong().stream();
  writeBytes(dir_ / "song.bin", bytes);

  const ToolRun json = runTool({"info", "song.bin", "--json"}, dir_);
  ASSERT_EQ(json.status, 0) << json.err;
  const YAML::Node j = YAML::Load(json.out);
  EXPECT_EQ(j["kind"].as<std::string>(), "stream");
  EXPECT_EQ(j["streamBytes"].as<size_t>(), bytes.size());
  EXPECT_EQ(j["blocksPerRow"].as<int>(), 3);
  EXPECT_EQ(j["rowsPerBeat"].as<int>(), 4);
  // 3 blocks x 150 frames = 450 frames per row, and 44100 / 450 = 98 rows per second, x 60 / 4
  // rows per beat = 1470.
  EXPECT_EQ(j["bpm"].as<int>(), 1470);  // 44100 / 450 x 60 / 4
  EXPECT_EQ(j["trackCount"].as<int>(), 3);
  EXPECT_EQ(j["masterTrack"].as<int>(), 2);
  // Pattern 2 has 0 rows yet counts as one, so the order 0, 2, 0 plays 4 + 1 + 4 = 9 rows.
  EXPECT_EQ(j["length"]["rows"].as<int>(), 9);
  EXPECT_EQ(j["length"]["blocks"].as<int>(), kMixSongBlocks);
  EXPECT_EQ(j["orderList"].as<std::vector<int>>(), (std::vector<int>{0, 2, 0}));
  ASSERT_EQ(j["patterns"].size(), 3u);
  const int rows[] = {4, 2, 0};
  const bool used[] = {true, false, true};
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(j["patterns"][p]["rows"].as<int>(), rows[p]);
    EXPECT_EQ(j["patterns"][p]["inOrderList"].as<bool>(), used[p]);
  }
  ASSERT_EQ(j["tracks"].size(), 3u);
  const std::vector<std::string> sounding = {"StereoOut", "Oscillator", "Constant"};
  EXPECT_EQ(j["tracks"][0]["nodeTypes"].as<std::vector<std::string>>(), sounding);
  EXPECT_EQ(j["tracks"][1]["noteColumns"].as<int>(), 2);
  EXPECT_EQ(j["tracks"][1]["volume"].as<int>(), 128);
  EXPECT_EQ(j["tracks"][2]["nodeTypes"].as<std::vector<std::string>>(),
            (std::vector<std::string>{"StereoOut", "TrackInput", "TrackInput"}));
  EXPECT_EQ(j["tracks"][2]["nodeCount"].as<int>(), 3);
  EXPECT_TRUE(j["tracks"][2]["master"].as<bool>());
  EXPECT_FALSE(j["tracks"][0]["master"].as<bool>());
  // A stream built without track names reports null names.
  EXPECT_TRUE(j["tracks"][0]["name"].IsNull());
  ASSERT_EQ(j["stepTables"].size(), 2u);
  EXPECT_EQ(j["stepTables"][0]["steps"].as<int>(), 16);
  EXPECT_EQ(j["stepTables"][0]["columns"].as<int>(), 0);
  EXPECT_EQ(j["stepTables"][1]["columns"].as<int>(), 1);
  EXPECT_EQ(j["stepTables"][1]["stepsPerBeat"].as<int>(), 8);

  const ToolRun text = runTool({"info", "song.bin"}, dir_);
  ASSERT_EQ(text.status, 0) << text.err;
  // Each line must appear somewhere in the text output; their order is not checked.
  for (const std::string& line :
       {"song.bin: compiled stream of " + std::to_string(bytes.size()) + " bytes",
        std::string("length: 9 rows, 27 blocks, 0.092 s"), std::string("order list (3): 0 2 0"),
        std::string("   1    2 rows  (not in the order list)"),
        std::string("StereoOut, TrackInput x2"),
        std::string("   1    2 steps, 1 column, 8 steps per beat")}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  }
}

// ---------------------------------------------------------------------------
// analyze

using SynthtoolAnalyze = TempDir;

void writeFloatWav(const fs::path& p, const std::vector<float>& interleaved, int channels) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* sf = sf_open(p.c_str(), SFM_WRITE, &info);
  // ASSERT in a void helper returns from it only; the calling test goes on.
  ASSERT_NE(sf, nullptr);
  // Frames are the interleaved count divided by channels.
  sf_writef_float(sf, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
  sf_close(sf);
}

YAML::Node analyzeJson(const fs::path& dir, const std::string& file) {
  const ToolRun r = runTool({"analyze", file, "--json"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  return YAML::Load(r.out);
}

Loudness loudnessOf(const fs::path& dir, const std::string& file) {
  const YAML::Node j = analyzeJson(dir, file);
  // Starts at negative infinity so any channel's true peak replaces it, and the largest over all
  // channels wins.
  double tp = -HUGE_VAL;
  for (const auto& c : j["perChannel"]) tp = std::max(tp, c["truePeakDbtp"].as<double>());
  return {j["integratedLufs"].as<double>(), tp};
}

TEST_F(SynthtoolAnalyze, LevelsPerChannel) {
  // Left: a tone at a quarter of the sample rate, sampled 45 degrees off its
  // crests, so its true peak (16384) lies 3 dB above every sample (11585).
  // Right: three samples of 32767 and one of -32768 in every four: all at the
  // clamp limit, DC offset about one half.
  std::vector<int16_t> pcm;
  for (int i = 0; i < 44100; ++i) {
    // Every left sample has magnitude 16384 x sin 45° = 11585, so peak and RMS are equal.
    pcm.push_back(static_cast<int16_t>(std::lround(16384 * std::sin(M_PI / 2 * i + M_PI / 4))));
    // 32767 and -32768 both reach the 16-bit limits, so all 44100 right samples count as clamped.
    pcm.push_back(static_cast<int16_t>(i % 4 == 3 ? -32768 : 32767));
  }
  std::string error;
  ASSERT_TRUE(io::writeWav16((dir_ / "levels.wav").string(), pcm, &error)) << error;

  const YAML::Node j = analyzeJson(dir_, "levels.wav");
  EXPECT_EQ(j["channels"].as<int>(), 2);
  EXPECT_EQ(j["frames"].as<int>(), 44100);
  const YAML::Node left = j["perChannel"][0], right = j["perChannel"][1];
  EXPECT_NEAR(left["peakDbfs"].as<double>(), dB(11585.0 / 32767), 1e-9);
  EXPECT_NEAR(left["rmsDbfs"].as<double>(), dB(11585.0 / 32767), 1e-9);
  EXPECT_NEAR(left["dcOffset"].as<double>(), 0.0, 1e-12);
  EXPECT_EQ(left["clampedSamples"].as<int>(), 0);
  EXPECT_NEAR(left["truePeakDbtp"].as<double>(), dB(16384.0 / 32767), 0.3);
  EXPECT_EQ(right["clampedSamples"].as<int>(), 44100);
  // -32768 is 32768/32767 of full scale, so the peak sits a hair above 0 dBFS and prints as 0.00.
  EXPECT_NEAR(right["peakDbfs"].as<double>(), dB(32768.0 / 32767), 1e-9);
  // (3 x 32767 - 32768) / 4 / 32767 = 0.499992, the figure in the text output below.
  EXPECT_NEAR(right["dcOffset"].as<double>(), (3 * 32767.0 - 32768) / 4 / 32767, 1e-9);

  const ToolRun text = runTool({"analyze", "levels.wav"}, dir_);
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* line : {"                          left       right\n",
                           "peak (dBFS)              -9.03        0.00\n",
                           "clamped samples              0       44100\n",
                           "DC offset            +0.000000   +0.499992\n"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  }
}

// Tones whose peaks fall between the samples: at a quarter and a third of
// the sample rate, with phases that put the samples from the peak to as far
// from it as they get. The signal between the samples still reaches the
// amplitude, the analytic true peak. Faded in and out, so that the only
// peaks are the tone's own.
TEST_F(SynthtoolAnalyze, TruePeakFindsPeaksBetweenSamples) {
  struct Tone {
    double cyclesPerSample, phaseDegrees;
  };
  const Tone tones[] = {{0.25, 0.0},    {0.25, 22.5},    {0.25, 45.0},    {0.25, 60.0},
                        {1.0 / 3, 0.0}, {1.0 / 3, 10.0}, {1.0 / 3, 30.0}, {1.0 / 3, 45.0}};
  // One channel per tone, eight channels in all, with a fade of 4410 frames (0.1 s) at each end.
  constexpr int kChannels = std::size(tones), kFrames = 44100, kFade = 4410;
  constexpr double kAmplitude = 0.5;
  std::vector<float> samples;
  for (int n = 0; n < kFrames; ++n) {
    const double edge = std::min(n, kFrames - 1 - n);
    // A raised-cosine fade, from 0 at the first frame to 1 at frame 4410, and mirrored at the end.
    const double fade = edge >= kFade ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * edge / kFade);
    for (const Tone& t : tones) {
      const double phase = 2 * M_PI * t.cyclesPerSample * n + t.phaseDegrees * M_PI / 180;
      samples.push_back(static_cast<float>(kAmplitude * fade * std::sin(phase)));
    }
  }
  writeFloatWav(dir_ / "tones.wav", samples, kChannels);
  const YAML::Node j = analyzeJson(dir_, "tones.wav");
  for (int c = 0; c < kChannels; ++c) {
    // dB(0.5) is about -6.02 dBTP for every tone, whatever its phase.
    EXPECT_NEAR(j["perChannel"][c]["truePeakDbtp"].as<double>(), dB(kAmplitude), 0.1)
        << tones[c].cyclesPerSample << " cycles per sample, phase " << tones[c].phaseDegrees;
  }
  // The sample peaks of the worst phases lie well below: the test tells.
  EXPECT_LT(j["perChannel"][2]["peakDbfs"].as<double>(), dB(kAmplitude) - 2.9);
  EXPECT_LT(j["perChannel"][4]["peakDbfs"].as<double>(), dB(kAmplitude) - 1.2);
}

TEST_F(SynthtoolAnalyze, FloatFilesClampAtOne) {
  // 1.0 and -1.5 reach magnitude 1, giving two clamped samples. The peak of 1.5 reads +3.52 dBFS,
  // not capped at full scale.
  writeFloatWav(dir_ / "f.wav", {1.0f, -1.5f, 0.5f, -0.999f}, 1);
  const YAML::Node j = analyzeJson(dir_, "f.wav");
  EXPECT_EQ(j["perChannel"][0]["clampedSamples"].as<int>(), 2);
  EXPECT_NEAR(j["perChannel"][0]["peakDbfs"].as<double>(), dB(1.5), 1e-6);
}

TEST_F(SynthtoolAnalyze, LoudnessByEbuR128) {
  // 20 s of a 1 kHz tone in both channels: the first half at amplitude 0.1
  // (-20 dBFS, which reads -20 LUFS), the second half 10 dB lower.
  std::vector<float> tone;
  for (int i = 0; i < 20 * 44100; ++i) {
    const double a = i < 10 * 44100 ? 0.1 : 0.1 / std::sqrt(10.0);
    const float x = static_cast<float>(a * std::sin(2 * M_PI * 1000.0 * i / 44100));
    tone.push_back(x);
    tone.push_back(x);
  }
  // The first 10 s alone, all at the higher level.
  std::vector<float> steady(tone.begin(), tone.begin() + 2 * 10 * 44100);
  writeFloatWav(dir_ / "steady.wav", steady, 2);
  writeFloatWav(dir_ / "step.wav", tone, 2);

  const YAML::Node s = analyzeJson(dir_, "steady.wav");
  EXPECT_NEAR(s["integratedLufs"].as<double>(), -20.0, 0.1);
  EXPECT_NEAR(s["loudnessRangeLu"].as<double>(), 0.0, 0.1);
  // A sine of amplitude 0.1 has an RMS of 0.0707, which is -23.01 dBFS: 3.01 dB below -20.
  EXPECT_NEAR(s["perChannel"][1]["rmsDbfs"].as<double>(), -20.0 - dB(std::sqrt(2.0)), 0.01);

  const YAML::Node st = analyzeJson(dir_, "step.wav");
  EXPECT_NEAR(st["loudnessRangeLu"].as<double>(), 10.0, 1.0);
  // Gated mean of the two halves' power: between -20 and -30 LUFS, near -20.
  EXPECT_NEAR(st["integratedLufs"].as<double>(), -20.0 - dB(std::sqrt(2.0 / 1.1)), 0.2);

  const ToolRun text = runTool({"analyze", "steady.wav"}, dir_);
  EXPECT_NE(text.out.find("integrated loudness: -20.0 LUFS\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("loudness range: 0.0 LU\n"), std::string::npos) << text.out;
}

TEST_F(SynthtoolAnalyze, SilenceHasNoLevel) {
  std::string error;
  ASSERT_TRUE(
      io::writeWav16((dir_ / "silence.wav").string(), std::vector<int16_t>(8820, 0), &error));
  const ToolRun r = runTool({"analyze", "silence.wav", "--json"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const YAML::Node j = YAML::Load(r.out);
  // Levels of silence would be negative infinity, so the JSON holds null; the DC offset is a real
  // 0.
  EXPECT_TRUE(j["integratedLufs"].IsNull());
  EXPECT_TRUE(j["perChannel"][0]["peakDbfs"].IsNull());
  EXPECT_TRUE(j["perChannel"][1]["rmsDbfs"].IsNull());
  EXPECT_EQ(j["perChannel"][1]["dcOffset"].as<double>(), 0.0);
}

// ---------------------------------------------------------------------------
// Sections and tails

// A pluck held to the end of the song, into a hall: three order entries of
// four rows (a, b, a), the last note never released by the song itself.
constexpr const char* kHallSong = R"(song: {blocksPerRow: 8, rowsPerBeat: 4, master: hall}
order: [a, b, a]
tracks:
  - name: lead
    noteColumns: 1
    instrument:
      - {name: out, type: StereoOut, inputs: {0: amp, 1: amp}}
      - {name: pitch, type: NotePitch}
      - {name: osc, type: Oscillator, params: {waveform: 2}, inputs: {0: pitch}}
      - name: env
        type: Envelope
        params: {attackTime: 1, decayTime: 40, sustainLevel: 30, releaseTime: 30, timeScale: 16}
      - {name: amp, type: Multiply, inputs: {0: osc, 1: env}}
  - name: hall
    noteColumns: 1
    instrument:
      - {name: out, type: StereoOut, inputs: {0: verb, 1: verb}}
      - {name: in, type: TrackInput, params: {source: 8}}
      - {name: verb, type: Reverb, params: {level: 16, roomSeconds: 64, combFeedback: 50, mix: 31},
         inputs: {0: in}}
patterns:
  - name: a
    rows: 4
    tracks:
      lead: [C-4, ..., E-4, ...]
  - name: b
    rows: 4
    tracks:
      lead: [G-4, ===, A-4, ...]
)";
// 3 order entries x 4 rows.
constexpr int kHallRows = 12, kHallBlocksPerRow = 8;

using SynthtoolSection = TempDir;

// A section is rendered after the song before it, so its samples are those
// of the same span of the whole render, bit for bit.
TEST_F(SynthtoolSection, SectionIsTheSameSpanOfTheWholeRender) {
  writeText(dir_ / "song.yaml", kHallSong);
  ASSERT_EQ(runTool({"render", "song.yaml", "--float", "-o", "whole.wav"}, dir_).status, 0);
  const Audio whole = readAudio(dir_ / "whole.wav");
  // 12 rows x 8 blocks = 96 blocks of stereo floats.
  ASSERT_EQ(whole.flt.size(), size_t{kHallRows} * kHallBlocksPerRow * kStereoBlock);

  struct Case {
    std::vector<std::string> args;
    int firstRow, endRow;
  };
  // Positions are order entries, by index or by name, with an optional row after a colon. Each end
  // row is exclusive, counted in rows from the song's start.
  const Case cases[] = {
      {{"--from", "0", "--to", "0"}, 0, 4},   // the first position
      {{"--from", "b", "--to", "b"}, 4, 8},   // a middle one, by name
      {{"--from", "1:2"}, 6, 12},             // from a row to the end
      {{"--from", "b", "--to", "a"}, 4, 12},  // a name played twice: the entry after --from
      {{"--to", "1"}, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"render",   "song.yaml", "--float", "-o",
                                     "part.wav", "--stems",   "stems"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = runTool(args, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    // Cuts the whole render at the case's rows: row r starts at r x 8 blocks.
    const auto span = [&](const std::vector<float>& v) {
      return std::vector<float>(v.begin() + c.firstRow * kHallBlocksPerRow * kStereoBlock,
                                v.begin() + c.endRow * kHallBlocksPerRow * kStereoBlock);
    };
    EXPECT_EQ(readAudio(dir_ / "part.wav").flt, span(whole.flt));
    // hall is the master, so its stem equals the section's mix.
    EXPECT_EQ(readAudio(dir_ / "stems" / "hall.wav").flt, span(whole.flt));
  }
}

TEST_F(SynthtoolSection, TailsRingOutAfterTheLastEntry) {
  writeText(dir_ / "song.yaml", kHallSong);
  const size_t pass = size_t{kHallRows} * kHallBlocksPerRow * kStereoBlock;
  ASSERT_EQ(runTool({"render", "song.yaml", "--float", "-o", "whole.wav"}, dir_).status, 0);
  const Audio whole = readAudio(dir_ / "whole.wav");

  const ToolRun r =
      runTool({"render", "song.yaml", "--float", "-o", "auto.wav", "--tail", "auto"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("with a tail of"), std::string::npos) << r.out;
  const std::vector<float> tail = readAudio(dir_ / "auto.wav").flt;
  // At least one second more than one pass: 294 blocks at 44100 Hz.
  ASSERT_GT(tail.size(), pass + size_t{kStereoBlock} * 294);
  // The tail only adds after the pass; the song's own samples are unchanged.
  EXPECT_EQ(std::vector<float>(tail.begin(), tail.begin() + pass), whole.flt);
  // The hall still sounds after the song, then dies away: the render ends
  // after one second below -90 dBFS, and not sooner.
  float afterSong = 0.0f;
  // The first two blocks after the song must still carry the reverb.
  for (size_t i = pass; i < pass + 2 * kStereoBlock; ++i)
    afterSong = std::max(afterSong, std::fabs(tail[i]));
  EXPECT_GT(afterSong, 1e-3f);
  // 294 blocks is one second; 3.1623e-5 is -90 dBFS.
  const size_t quiet = size_t{294} * kStereoBlock;
  for (size_t i = tail.size() - quiet; i < tail.size(); ++i) {
    ASSERT_LT(std::fabs(tail[i]), 3.1623e-5f) << "sample " << i << " of " << tail.size();
  }
  float beforeQuiet = 0.0f;
  for (size_t i = tail.size() - quiet - kStereoBlock; i < tail.size() - quiet; ++i) {
    beforeQuiet = std::max(beforeQuiet, std::fabs(tail[i]));
  }
  // The block before the quiet second reaches the threshold, so the render stopped as soon as one
  // full second stayed below it.
  EXPECT_GE(beforeQuiet, 3.1622e-5f);
  // The auto tail stays under 60 s: 60 x 44100 frames x 2 channels.
  EXPECT_LT(tail.size(), pass + size_t{60} * 44100 * 2);

  // A fixed tail: its length in whole blocks, after a section too.
  ASSERT_EQ(runTool({"render", "song.yaml", "-o", "fixed.wav", "--to", "0", "--tail", "0.5"}, dir_)
                .status,
            0);
  // --to 0 keeps the first entry, 4 rows x 8 = 32 blocks. 0.5 s is 22050 frames, exactly 147
  // blocks of 150.
  EXPECT_EQ(readAudio(dir_ / "fixed.wav").info.frames,
            (4 * kHallBlocksPerRow + 147) * kBlockFrames);
}

TEST_F(SynthtoolSection, BadPositionsAreCommandLineErrors) {
  writeText(dir_ / "song.yaml", kHallSong);
  writeBytes(dir_ / "song.bin", mixSong().stream());
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"song.yaml", "--from", "c"}, "no order entry is called 'c' (order list: a b a)"},
      {{"song.yaml", "--from", "3"}, "positions 0..2"},
      {{"song.yaml", "--from", "a:4"}, "row '4' is not one of the rows 0..3 of order entry a (0)"},
      {{"song.yaml", "--from", "2", "--to", "b"}, "--to b comes before --from 2"},
      {{"song.yaml", "--to", "1:2"}, "without a row"},
      {{"song.yaml", "--tail", "soon"}, "--tail"},
      {{"song.yaml", "--tail", "auto", "--blocks", "4"}, "not both"},
      {{"song.bin", "--from", "a"}, "only a song source has section names"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"render", "-o", "out.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = runTool(args, dir_);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // No output file exists after any position error.
    EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
  }
}

// ---------------------------------------------------------------------------
// plot

using SynthtoolPlot = TempDir;

TEST_F(SynthtoolPlot, DrawsAPictureOfTheRequestedSize) {
  // Two seconds of a tone that swells, in an audio file; and a song, which
  // plot renders first.
  std::vector<float> tone;
  for (int n = 0; n < 88200; ++n) {
    // The amplitude rises linearly from 0 to 1 over the two seconds. The right channel is half the
    // left.
    const float x = static_cast<float>(n / 88200.0 * std::sin(2 * M_PI * 440 * n / 44100));
    tone.insert(tone.end(), {x, 0.5f * x});
  }
  writeFloatWav(dir_ / "tone.wav", tone, 2);
  writeBytes(dir_ / "song.bin", mixSong().stream());

  const ToolRun png =
      runTool({"plot", "tone.wav", "-o", "tone.png", "--width=900", "--height", "600"}, dir_);
  ASSERT_EQ(png.status, 0) << png.err;
  const std::string bytes = readFileText(dir_ / "tone.png");
  ASSERT_GE(bytes.size(), 24u);
  // The 8-byte PNG signature, then the IHDR chunk type at offset 12, after its 4-byte length.
  EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  cairo_surface_t* image = cairo_image_surface_create_from_png((dir_ / "tone.png").c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(image), 900);
  EXPECT_EQ(cairo_image_surface_get_height(image), 600);
  // Not blank: much of it is drawn, in many colours (the spectrogram's).
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  std::set<uint32_t> colours;
  int drawn = 0;
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 900; ++x) {
      // Each ARGB32 pixel is read as one 32-bit word; the mask drops alpha, and pure white counts
      // as background.
      const uint32_t px = reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF;
      colours.insert(px);
      drawn += px != 0xFFFFFF;
    }
  }
  cairo_surface_destroy(image);
  // More than a quarter of the 900 x 600 pixels are drawn.
  EXPECT_GT(drawn, 900 * 600 / 4);
  EXPECT_GT(colours.size(), 100u);

  const ToolRun svg = runTool({"plot", "song.bin", "-o", "song.svg"}, dir_);
  ASSERT_EQ(svg.status, 0) << svg.err;
  const std::string text = readFileText(dir_ / "song.svg");
  EXPECT_NE(text.find("<svg"), std::string::npos);
  // Without --width the SVG is 1600 wide.
  EXPECT_NE(text.find("width=\"1600\""), std::string::npos);

  // Bad command lines and inputs leave nothing.
  const std::vector<std::string> before = listDir(dir_);
  // Missing -o and a width of 10 are command-line errors (status 2); a missing input is status 1.
  EXPECT_EQ(runTool({"plot", "tone.wav"}, dir_).status, 2);
  EXPECT_EQ(runTool({"plot", "tone.wav", "-o", "x.png", "--width", "10"}, dir_).status, 2);
  EXPECT_EQ(runTool({"plot", "missing.wav", "-o", "x.png"}, dir_).status, 1);
  EXPECT_EQ(listDir(dir_), before);
}

}  // namespace
}  // namespace synth
