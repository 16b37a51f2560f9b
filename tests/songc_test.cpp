// The songc program as a musician runs it, and the format documentation
// that must stay true to the compiler.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/graph/node.h"
#include "engine/nodes/params.h"
#include "engine/song/song.h"
#include "tests/support/temp_dir.h"
#include "tools/songsource/song_source.h"

namespace fs = std::filesystem;

namespace synth {
namespace {

using songsource::compileSong;

using testing::readFileText;

void writeText(const fs::path& path, const std::string& text) {
  // Binary mode writes the text byte for byte; the temporary stream is flushed and closed at the
  // end of the statement, before songc runs.
  std::ofstream(path, std::ios::binary) << text;
}

std::string docText() { return readFileText(fs::path(SYNTH_SOURCE_DIR) / "docs/song-format.md"); }

// The YAML block that follows `heading` in the documentation.
std::string docExample(const std::string& heading) {
  // Takes the first yaml fence after the heading and returns what lies between it and the next
  // fence; 8 is the length of the opening fence. For a fence line, a: 1 and a closing fence, start
  // is 0, end is 13 and the result is a: 1 with its newline.
  const std::string doc = docText();
  const size_t at = doc.find(heading);
  const size_t start = doc.find("```yaml\n", at);
  const size_t end = doc.find("```", start + 8);
  // A missing heading makes at npos, and searching from npos also gives npos, so every failure
  // ends in the empty string that callers assert against.
  if (at == std::string::npos || start == std::string::npos || end == std::string::npos) return "";
  return doc.substr(start + 8, end - start - 8);
}

TEST(SongFormatDoc, ReferenceSectionIsGeneratedFromTheSchema) {
  const std::string doc = docText();
  const std::string begin = "<!-- parameter reference: begin -->\n";
  const std::string end = "<!-- parameter reference: end -->";
  const size_t a = doc.find(begin), b = doc.find(end);
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  // The text between the markers, starting after the begin marker's newline, must equal
  // parameterReference() exactly, character for character.
  EXPECT_EQ(doc.substr(a + begin.size(), b - a - begin.size()), songsource::parameterReference())
      << "regenerate the section with: songc reference";
}

TEST(SongFormatDoc, EveryParameterAndInputSaysWhatItDoes) {
  // Node type numbers run contiguously from kFirstNodeType, so this loop reaches every type.
  for (int32_t type = kFirstNodeType; type < kFirstNodeType + kNodeTypeCount; ++type) {
    for (int i = 0; i < paramCount(type); ++i) {
      const char* meaning = paramMeaning(type, i);
      EXPECT_TRUE(meaning != nullptr && meaning[0] != '\0')
          << "type " << type << " parameter " << i;
    }
    for (int k = 0; k < inputCount(type); ++k) {
      const InputInfo& in = inputInfo(type, k);
      EXPECT_TRUE(in.meaning[0] != '\0' && in.unconnected != nullptr && in.unconnected[0] != '\0')
          << "type " << type << " input " << k;
    }
  }
}

TEST(SongFormatDoc, SendsExampleCompilesWithItsSendInPlace) {
  const std::string example = docExample("**Sends.**");
  ASSERT_FALSE(example.empty());
  // The example contributes only its own part; the test adds a song header naming echo as master,
  // an order and a one-row pattern so that it compiles as a whole song.
  const std::string text = "song:\n  blocksPerRow: 53\n  rowsPerBeat: 4\n  master: echo\n" +
                           example + "order: [main]\npatterns:\n  - name: main\n    rows: 1\n";
  const auto result = compileSong(text, "song.yaml");
  EXPECT_TRUE(result.warnings.empty());
  auto song = std::make_unique<Song>();
  loadSongModel(*song, result.stream);
  // Checks track 0's first node: the send parameters and input for send 0 must match what the
  // example sets.
  const Node& out = *song->tracks[0].graph.nodes[0];
  EXPECT_EQ(out.param(sendBusParam(0)), 3.0f);
  EXPECT_EQ(out.param(sendScaledParam(0)), 0.0f);
  EXPECT_NE(out.inputs[sendInput(0)], nullptr);
  EXPECT_TRUE(song->tracks[0].hasSends);
}

TEST(SongFormatDoc, CompleteExampleCompilesAndItsMessagesAreTheCompilers) {
  const std::string example = docExample("## A small complete song");
  ASSERT_FALSE(example.empty());
  const auto result = compileSong(example, "song.yaml");
  EXPECT_TRUE(result.warnings.empty());
  auto song = std::make_unique<Song>();
  EXPECT_NO_THROW(loadSongModel(*song, result.stream));

  // The messages the documentation shows come from the same example.
  struct Edit {
    std::string from, to;
  };
  // Each edit makes the example fail to compile; its error text must appear in the documentation
  // indented by four spaces on a line of its own.
  const Edit edits[] = {{"value: 800,", "value: 70000,"}, {"        - G-4  .", "        - C-8  ."}};
  const std::string doc = docText();
  for (const Edit& e : edits) {
    std::string text = example;
    ASSERT_NE(text.find(e.from), std::string::npos);
    text.replace(text.find(e.from), e.from.size(), e.to);
    try {
      compileSong(text, "song.yaml");
      ADD_FAILURE() << e.to << " compiled";
    } catch (const songsource::SourceError& err) {
      EXPECT_NE(doc.find("    " + std::string(err.what()) + "\n"), std::string::npos) << err.what();
    }
  }
}

class Songc : public testing::TempDirTest {
 protected:
  // Runs songc with `args`; returns its exit status, stderr in err_.
  int songc(const std::string& args) {
    const fs::path errPath = dir_ / "stderr.txt";
    // Only stderr goes to a file; stdout is left alone, and err_ is replaced on every run.
    const std::string cmd = std::string(SONGC_PATH) + " " + args + " 2> " + errPath.string();
    const int status = std::system(cmd.c_str());
    err_ = readFileText(errPath);
    // A process ended by a signal has no exit status, so it is reported as -1, a value no expected
    // status uses.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string err_;
};

// Lane key 4 answers to no parameter: one warning, on line 6, column 13.
const char* const kWarnedSong = R"(song: {blocksPerRow: 4, rowsPerBeat: 4, master: t}
order: [p]
tracks:
  - name: t
    noteColumns: 1
    lanes: [4]
    instrument:
      - {name: out, type: StereoOut, inputs: {0: osc, 1: osc}}
      - {name: osc, type: Oscillator}
patterns:
  - {name: p, rows: 1, tracks: {t: [C-4 L:9]}}
)";

TEST_F(Songc, CompilesWithWarningsAndDecompilesBack) {
  const fs::path src = dir_ / "song.yaml", bin = dir_ / "song.bin", back = dir_ / "back.yaml";
  writeText(src, kWarnedSong);
  // A warning alone does not fail the compile: the exit status stays 0 and the output is written.
  ASSERT_EQ(songc("compile " + src.string() + " -o " + bin.string()), 0) << err_;
  EXPECT_NE(
      err_.find(src.string() + ":6:13: warning: tracks.t.lanes[0]: lane key 4 drives nothing"),
      std::string::npos)
      << err_;
  const std::string bytes = readFileText(bin);
  // The file songc wrote must match an in-process compile of the same text; the source name passed
  // does not affect the stream.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), compileSong(kWarnedSong, "x").stream);

  ASSERT_EQ(songc("decompile " + bin.string() + " -o " + back.string()), 0) << err_;
  EXPECT_EQ(compileSong(readFileText(back), back.string()).stream,
            compileSong(kWarnedSong, "x").stream);
}

TEST_F(Songc, WerrorAndErrorsFailWithoutOutput) {
  const fs::path src = dir_ / "song.yaml", bin = dir_ / "song.bin";
  writeText(src, kWarnedSong);
  // With --werror the warning is reported as an error at the same position, the status is 1 and no
  // output file is created.
  EXPECT_EQ(songc("compile " + src.string() + " -o " + bin.string() + " --werror"), 1);
  EXPECT_NE(err_.find(src.string() + ":6:13: error: tracks.t.lanes[0]"), std::string::npos) << err_;
  EXPECT_FALSE(fs::exists(bin));

  std::string bad = kWarnedSong;
  // Changing C-4 to C-9 makes the note cell invalid; the error points at row 0, note column 0 of
  // the pattern.
  bad.replace(bad.find("C-4"), 3, "C-9");
  writeText(src, bad);
  EXPECT_EQ(songc("compile " + src.string() + " -o " + bin.string()), 1);
  EXPECT_NE(err_.find(src.string() + ":11:37: error: patterns.p.tracks.t, row 0, note column 0"),
            std::string::npos)
      << err_;
  EXPECT_FALSE(fs::exists(bin));

  writeText(bin, "\x35\x04\x01");  // a stream that ends in its header
  EXPECT_EQ(songc("decompile " + bin.string() + " -o " + (dir_ / "x.yaml").string()), 1);
  EXPECT_NE(err_.find(bin.string() + ": error: "), std::string::npos) << err_;
  EXPECT_FALSE(fs::exists(dir_ / "x.yaml"));

  // Status 2 marks command-line misuse, unlike status 1 for a bad song or stream.
  EXPECT_EQ(songc("compile " + src.string()), 2);  // no output named
}

TEST_F(Songc, CommandLine) {
  const fs::path src = dir_ / "song.yaml";
  writeText(src, kWarnedSong);
  struct Case {
    std::string args;
    int status;
    std::string output;   // written on success
    std::string message;  // in stderr on failure
  };
  // The output path is accepted as --output=, or as -o followed by a separate or attached value;
  // every misuse fails with status 2.
  const Case cases[] = {
      {"compile " + src.string() + " --output=" + (dir_ / "a.bin").string(), 0, "a.bin", ""},
      {"compile -o" + (dir_ / "b.bin").string() + " " + src.string(), 0, "b.bin", ""},
      {"compile " + src.string() + " -o", 2, "", "option '--output' needs a value"},
      {"compile " + src.string() + " -o x.bin --strict", 2, "", "unknown option '--strict'"},
      {"compile " + src.string() + " " + src.string() + " -o x.bin", 2, "", "unexpected argument"},
      {"reference extra", 2, "", "unexpected argument 'extra'"},
      {"frobnicate", 2, "", "unknown command 'frobnicate'"},
      {"", 2, "", "no command given"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(songc(c.args), c.status) << c.args << "\n" << err_;
    if (c.status == 0) {
      // Successful cases name their outputs relative to dir_, where the test looks for them.
      EXPECT_TRUE(fs::exists(dir_ / c.output)) << c.args;
    } else {
      EXPECT_NE(err_.find(c.message), std::string::npos) << c.args << "\n" << err_;
      // Exactly one newline means a misuse is reported on a single line.
      EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << c.args << "\n" << err_;
    }
  }
  // Help goes to stdout with status 0.
  for (const std::string args : {"--help", "compile --help", "decompile -h", "reference --help"}) {
    const fs::path outPath = dir_ / "help.txt";
    // Help goes to stdout, so it is redirected there; stderr is not checked.
    const std::string cmd = std::string(SONGC_PATH) + " " + args + " > " + outPath.string();
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << args;
    EXPECT_EQ(readFileText(outPath).rfind("Usage: songc ", 0), 0u) << args;
  }
  // The version is the project's.
  for (const std::string args : {"--version", "-V"}) {
    const fs::path outPath = dir_ / "version.txt";
    const std::string cmd = std::string(SONGC_PATH) + " " + args + " > " + outPath.string();
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << args;
    // The printed version must be the project version macro, prefixed by the program name and
    // ending in a newline.
    EXPECT_EQ(readFileText(outPath), "songc " SYNTH_PROJECT_VERSION "\n") << args;
  }
}

}  // namespace
}  // namespace synth
