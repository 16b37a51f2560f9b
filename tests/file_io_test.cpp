// Where the tools write and what they read, run as a user runs them: every
// kind of output target, interrupts and file size limits, inputs that are
// not songs.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/io/output_file.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace synth {
namespace {

using testing::readFileText;

struct ProgramRun {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;   // the signal that ended it
  std::string out, err;
};

struct RunOptions {
  bool unprivileged = false;  // as an ordinary user (root drops to nobody)
  rlim_t fileSizeLimit = RLIM_INFINITY;
  int stdoutFd = -1;  // else stdout is captured
  // Called with the child's pid while it runs; the run then waits for it.
  std::function<void(pid_t)> whileRunning = {};
};

void writeText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Runs `program` with `args` in `cwd`; stdout and stderr are captured in
// `captureDir`, outside `cwd`.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const fs::path& cwd, const fs::path& captureDir,
                      const RunOptions& opts = {}) {
  const fs::path outPath = captureDir / "stdout", errPath = captureDir / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = opts.stdoutFd >= 0 ? opts.stdoutFd
                                       : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT leaves no core file
    if (opts.fileSizeLimit != RLIM_INFINITY) {
      const rlimit limit{opts.fileSizeLimit, opts.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (opts.unprivileged && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(127);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ProgramRun r;
  if (pid < 0) return r;
  if (opts.whileRunning) opts.whileRunning(pid);
  // A tool that runs for two minutes has hung.
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 12000 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << program << " did not end";
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  r.out = readFileText(outPath);
  r.err = readFileText(errPath);
  return r;
}

// Names in a directory, hidden ones (temporary files) included, and what
// each is: "name", "name/" for a directory, "name@" for a link, "name|"
// for a FIFO, "name*" for a device.
std::vector<std::string> listDir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    const fs::file_status st = e.symlink_status();
    if (fs::is_symlink(st))
      name += "@";
    else if (fs::is_directory(st))
      name += "/";
    else if (fs::is_fifo(st))
      name += "|";
    else if (fs::is_character_file(st))
      name += "*";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The 16-bit samples of an audio file.
std::vector<int16_t> decode(const fs::path& p) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(p.c_str(), SFM_READ, &info);
  EXPECT_NE(sf, nullptr) << p << ": " << sf_strerror(nullptr);
  if (sf == nullptr) return {};
  // Read to the end: a streamed file's header may not give its length.
  std::vector<int16_t> samples;
  int16_t buf[4096];
  for (sf_count_t n; (n = sf_read_short(sf, buf, 4096)) > 0;)
    samples.insert(samples.end(), buf, buf + n);
  sf_close(sf);
  return samples;
}

// A pseudo-terminal in raw mode: the character device the tests write to.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    path_ = ptsname(master_);
    // Holding the other end open keeps reads of the master from failing
    // before the tool has opened it.
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0) return;
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  const std::string& path() const { return path_; }

  // What arrives until `size` bytes or 20 s without any.
  std::string read(size_t size) {
    std::string got;
    char buf[65536];
    while (got.size() < size) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
};

// Each test works in dir_/work; the runs' stdout and stderr are kept in dir_.
class ToolFiles : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    work_ = dir_ / "work";
    fs::create_directory(work_);
    // An ordinary user reaches the work directory.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(fs::path(SYNTH_SOURCE_DIR) / "songs/example.yaml", work_ / "song.yaml");
  }

  ProgramRun synthtool(const std::vector<std::string>& args, const RunOptions& opts = {}) {
    return runProgram(SYNTHTOOL_PATH, args, work_, dir_, opts);
  }
  ProgramRun songc(const std::vector<std::string>& args, const RunOptions& opts = {}) {
    return runProgram(SONGC_PATH, args, work_, dir_, opts);
  }

  // The short render every output test writes, and its bytes.
  std::vector<std::string> render(const std::string& output) {
    return {"render", "song.yaml", "--blocks", "40", "-o", output};
  }
  std::string referenceRender() {
    const ProgramRun r = runProgram(SYNTHTOOL_PATH, render("ref.wav"), dir_, dir_, {});
    EXPECT_EQ(r.status, 0) << r.err;
    return readFileText(dir_ / "ref.wav");
  }

  fs::path work_;
};

using OutputTargets = ToolFiles;

TEST_F(OutputTargets, EachKindOfTarget) {
  fs::copy_file(dir_ / "work/song.yaml", dir_ / "song.yaml");
  const std::string expected = referenceRender();
  ASSERT_GT(expected.size(), 44u);
  Pty pty;
  ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";

  struct Case {
    std::string name;
    std::function<void()> prepare;  // makes the target in work_
    std::string output;             // the -o argument
    RunOptions opts;
    int status;
    std::string message;                    // within stderr
    std::vector<std::string> files;         // work_ afterwards (song.yaml and "?" runs' files)
    std::function<std::string()> received;  // what the target holds afterwards
  };
  // Reads the FIFO or the pty while the tool writes, on a thread started
  // after the fork.
  std::function<void()> startReader;
  std::optional<std::thread> fifoReader;
  std::string fromFifo, fromPty;
  const std::string old = "an older file";
  const Case cases[] = {
      {"new name",
       [] {},
       "new.wav",
       {},
       0,
       "",
       {"new.wav", "song.yaml"},
       [&] { return readFileText(work_ / "new.wav"); }},
      {"existing file",
       [&] { writeText(work_ / "old.wav", old); },
       "old.wav",
       {},
       0,
       "",
       {"old.wav", "song.yaml"},
       [&] { return readFileText(work_ / "old.wav"); }},
      {"symlink to a file",
       [&] {
         writeText(work_ / "target.wav", old);
         fs::create_symlink("target.wav", work_ / "link.wav");
       },
       "link.wav",
       {},
       0,
       "",
       {"link.wav@", "song.yaml", "target.wav"},
       [&] {
         EXPECT_EQ(fs::read_symlink(work_ / "link.wav"), "target.wav");
         return readFileText(work_ / "target.wav");
       }},
      {"FIFO with a reader",
       [&] {
         ASSERT_EQ(mkfifo((work_ / "fifo.wav").c_str(), 0644), 0);
         startReader = [&] { fromFifo = readFileText(work_ / "fifo.wav"); };
       },
       "fifo.wav",
       {},
       0,
       "",
       {"fifo.wav|", "song.yaml"},
       [&] {
         fifoReader->join();
         return fromFifo;
       }},
      {"character device",
       [&] {
         fs::create_symlink(pty.path(), work_ / "tty.wav");
         startReader = [&] { fromPty = pty.read(expected.size()); };
       },
       "tty.wav",
       {},
       0,
       "",
       {"song.yaml", "tty.wav@"},
       [&] {
         fifoReader->join();
         return fromPty;
       }},
      {"directory",
       [&] { fs::create_directory(work_ / "adir"); },
       "adir",
       {},
       1,
       "synthtool render: cannot write adir: it is a directory\n",
       {"adir/", "song.yaml"},
       [&] { return std::string(fs::is_empty(work_ / "adir") ? "empty" : "not empty"); }},
      {"unwritable directory",
       [&] {
         fs::create_directory(work_ / "ro");
         fs::permissions(work_ / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
       },
       "ro/out.wav",
       {.unprivileged = true},
       1,
       "synthtool render: cannot create ro/out.wav: Permission denied\n",
       {"ro/", "song.yaml"},
       [&] { return std::string(fs::is_empty(work_ / "ro") ? "empty" : "not empty"); }},
      {"missing parent",
       [] {},
       "nodir/out.wav",
       {},
       1,
       "synthtool render: cannot create nodir/out.wav: No such file or directory\n",
       {"song.yaml"},
       [] { return std::string(); }},
      {"unknown extension",
       [] {},
       "out.mp3",
       {},
       2,
       "synthtool render: cannot write out.mp3: unknown format '.mp3'; the formats are WAV (.wav) "
       "and FLAC (.flac) (see 'synthtool render --help')\n",
       {"song.yaml"},
       [] { return std::string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(work_)) {
      if (e.path().filename() != "song.yaml") fs::remove_all(e.path());
    }
    fifoReader.reset();
    startReader = nullptr;
    c.prepare();
    RunOptions opts = c.opts;
    opts.whileRunning = [&](pid_t) {
      if (startReader) fifoReader.emplace(startReader);
    };
    const ProgramRun r = synthtool(render(c.output), opts);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string got = c.received();
    if (c.status == 0) {
      EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
      EXPECT_NE(r.out.find(c.output + ": 0.136 s of audio (40 blocks)"), std::string::npos)
          << r.out;
    } else {
      EXPECT_EQ(r.err.substr(r.err.find("synthtool render: ")), c.message);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(got, "not empty");
    }
    EXPECT_EQ(listDir(work_), c.files);
  }

  // Standard output: the audio, and every message on stderr.
  const ProgramRun toStdout = synthtool(render("-"));
  EXPECT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_TRUE(toStdout.out == expected) << toStdout.out.size() << " bytes";
  EXPECT_NE(toStdout.err.find("-: 0.136 s of audio (40 blocks)"), std::string::npos)
      << toStdout.err;
  EXPECT_EQ(listDir(work_), std::vector<std::string>{"song.yaml"});

  // FLAC streams too: the same samples as the file, which can seek to
  // complete its header.
  std::vector<std::string> args = render("-");
  args.insert(args.end(), {"--format", "flac"});
  const ProgramRun flac = synthtool(args);
  ASSERT_EQ(flac.status, 0) << flac.err;
  writeText(dir_ / "streamed.flac", flac.out);
  ASSERT_EQ(synthtool(render("file.flac")).status, 0);
  EXPECT_EQ(flac.out.substr(0, 4), "fLaC");
  const std::vector<int16_t> streamed = decode(dir_ / "streamed.flac");
  EXPECT_EQ(streamed.size(), 40u * 300u);
  EXPECT_EQ(streamed, decode(work_ / "file.flac"));

  // A tail that ends on silence stops before the longest it may take: a
  // file's header is rewritten for what it holds, a stream is filled up with
  // silence to the length its header gave.
  args = {"render", "song.yaml", "--to", "1", "--tail", "auto", "-o", "tail.wav"};
  ASSERT_EQ(synthtool(args).status, 0);
  args.back() = "-";
  const ProgramRun tail = synthtool(args);
  ASSERT_EQ(tail.status, 0) << tail.err;
  const std::string file = readFileText(work_ / "tail.wav");
  const auto dataBytes = [](const std::string& wav) {
    uint32_t n = 0;
    std::memcpy(&n, wav.data() + 40, 4);
    return n;
  };
  ASSERT_GT(file.size(), 44u);
  EXPECT_EQ(dataBytes(file), file.size() - 44);
  EXPECT_LT(file.size(), tail.out.size());
  EXPECT_EQ(dataBytes(tail.out), tail.out.size() - 44);
  EXPECT_TRUE(tail.out.compare(44, file.size() - 44, file, 44) == 0);
  EXPECT_EQ(tail.out.find_first_not_of('\0', file.size()), std::string::npos);

  // Formats it cannot write, or that contradict the name.
  struct Usage {
    std::string output;
    std::vector<std::string> extra;
    std::string message;
  };
  const Usage usages[] = {
      {"-", {"--format", "ogg"}, "--format ogg: the formats are wav and flac"},
      {"x.wav", {"--format", "flac"}, "--format flac does not go with the name x.wav"},
      {"-", {"--float", "--format", "flac"}, "--float writes WAV files"},
  };
  for (const Usage& u : usages) {
    args = render(u.output);
    args.insert(args.end(), u.extra.begin(), u.extra.end());
    const ProgramRun r = synthtool(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(u.extra);
    EXPECT_NE(r.err.find(u.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// An interrupted render, or one that ran out of room, leaves the directory
// as it was: the older output, no temporary file, no stems directory.
using OutputSignals = ToolFiles;

TEST_F(OutputSignals, InterruptsLeaveTheOlderOutputAndNoFiles) {
  const std::string old = "an older file";
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    writeText(work_ / "out.wav", old);
    bool writing = false;
    RunOptions opts;
    opts.whileRunning = [&](pid_t pid) {
      // Until the render is writing its temporary files.
      for (int i = 0; i < 2400 && !writing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        for (const std::string& name : listDir(work_)) writing |= name.rfind(".out.wav.", 0) == 0;
      }
      kill(pid, sig);
    };
    const ProgramRun r = synthtool(
        {"render", "song.yaml", "--blocks", "5000000", "-o", "out.wav", "--stems", "stems"}, opts);
    EXPECT_TRUE(writing);
    EXPECT_EQ(r.signal, sig) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(listDir(work_), (std::vector<std::string>{"out.wav", "song.yaml"}));
    EXPECT_EQ(readFileText(work_ / "out.wav"), old);
  }

  // A reader that goes away ends a render to standard output by SIGPIPE.
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);  // the tool holds no reading end
  RunOptions opts;
  opts.stdoutFd = pipeFds[1];
  opts.whileRunning = [&](pid_t) {
    close(pipeFds[1]);
    char buf[4096];
    EXPECT_GT(read(pipeFds[0], buf, sizeof buf), 0);
    close(pipeFds[0]);
  };
  const ProgramRun r = synthtool(
      {"render", "song.yaml", "--blocks", "5000000", "-o", "-", "--stems", "stems"}, opts);
  EXPECT_EQ(r.signal, SIGPIPE) << "status " << r.status << "\n" << r.err;
  EXPECT_EQ(listDir(work_), (std::vector<std::string>{"out.wav", "song.yaml"}));
}

TEST_F(OutputSignals, FileSizeLimitFailsTheRenderAndKeepsTheOlderOutput) {
  const std::string old = "an older file";
  writeText(work_ / "out.wav", old);
  RunOptions opts;
  opts.fileSizeLimit = 16384;
  for (const char* stems : {"", "stems"}) {
    std::vector<std::string> args = render("out.wav");
    args[3] = "400";  // 240 kB
    if (*stems != '\0') args.insert(args.end(), {"--stems", stems});
    const ProgramRun r = synthtool(args, opts);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write out.wav: File too large\n"), std::string::npos) << r.err;
    EXPECT_EQ(listDir(work_), (std::vector<std::string>{"out.wav", "song.yaml"}));
    EXPECT_EQ(readFileText(work_ / "out.wav"), old);
  }
}

// Inputs that are no song, in every tool: status 1 and one line naming
// what the file is.
using InputFiles = ToolFiles;

TEST_F(InputFiles, ThatAreNoSongAreNamed) {
  ASSERT_EQ(synthtool({"compile", "song.yaml", "-o", "song.bin"}).status, 0);
  ASSERT_EQ(synthtool(render("song.wav")).status, 0);
  ASSERT_EQ(synthtool(render("song.flac")).status, 0);
  fs::create_directory(work_ / "adir");
  writeText(work_ / "secret.yaml", "song: {}\n");
  fs::permissions(work_ / "secret.yaml", fs::perms::none);
  Pty pty;
  ASSERT_TRUE(pty.ok());
  fs::create_symlink(pty.path(), work_ / "tty.yaml");
  const std::vector<std::string> before = listDir(work_);

  struct Case {
    bool songc;
    std::vector<std::string> args;
    std::string message;
    bool unprivileged = false;
  };
  const Case cases[] = {
      {false, {"render", "adir"}, "synthtool render: cannot read adir: it is a directory"},
      {false,
       {"info", "tty.yaml"},
       "synthtool info: cannot read tty.yaml: it is a device, not a file"},
      {false,
       {"analyze", "tty.yaml"},
       "synthtool analyze: cannot read tty.yaml: it is a device, not a file"},
      {false,
       {"info", "secret.yaml"},
       "synthtool info: cannot read secret.yaml: Permission denied",
       true},
      {false, {"info", "song.wav"}, "synthtool info: song.wav is a WAV file, not a song"},
      {false,
       {"render", "song.flac", "-o", "x.wav"},
       "synthtool render: song.flac is a FLAC file, not a song"},
      {false,
       {"compile", "song.bin", "-o", "x.bin"},
       "synthtool compile: song.bin is a compiled song stream; use decompile"},
      {false,
       {"decompile", "song.wav", "-o", "x.yaml"},
       "synthtool decompile: song.wav is a WAV file, not a song"},
      {true, {"compile", "adir", "-o", "x.bin"}, "songc: cannot read adir: it is a directory"},
      {true, {"decompile", "adir", "-o", "x.yaml"}, "songc: cannot read adir: it is a directory"},
      {true,
       {"compile", "tty.yaml", "-o", "x.bin"},
       "songc: cannot read tty.yaml: it is a device, not a file"},
      {true,
       {"compile", "secret.yaml", "-o", "x.bin"},
       "songc: cannot read secret.yaml: Permission denied",
       true},
      {true,
       {"compile", "song.bin", "-o", "x.bin"},
       "songc: song.bin is a compiled song stream; use decompile"},
      {true,
       {"decompile", "song.yaml", "-o", "x.yaml"},
       "songc: song.yaml is song source; use compile"},
      {true, {"compile", "song.wav", "-o", "x.bin"}, "songc: song.wav is a WAV file, not a song"},
      {true,
       {"decompile", "song.flac", "-o", "x.yaml"},
       "songc: song.flac is a FLAC file, not a song"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunOptions opts;
    opts.unprivileged = c.unprivileged;
    const ProgramRun r = c.songc ? songc(c.args, opts) : synthtool(c.args, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listDir(work_), before);
  }
}

// songc writes as synthtool does: through the output module, with the
// system's reason on failure.
TEST_F(OutputTargets, SongcOutputs) {
  fs::create_directory(work_ / "adir");
  writeText(work_ / "old.bin", "an older file");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
    RunOptions opts = {};
  };
  const Case cases[] = {
      {{"compile", "song.yaml", "-o", "adir"}, 1, "songc: cannot write adir: it is a directory\n"},
      {{"compile", "song.yaml", "-o", "nodir/x.bin"},
       1,
       "songc: cannot create nodir/x.bin: No such file or directory\n"},
      {{"compile", "song.yaml", "-o", "old.bin"},
       1,
       "songc: cannot write old.bin: File too large\n",
       {.fileSizeLimit = 512}},
  };
  const std::vector<std::string> before = listDir(work_);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramRun r = songc(c.args, c.opts);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(listDir(work_), before);
  }
  EXPECT_EQ(readFileText(work_ / "old.bin"), "an older file");

  // Standard output, and a replaced file.
  const ProgramRun toStdout = songc({"compile", "song.yaml", "-o", "-"});
  EXPECT_EQ(toStdout.status, 0) << toStdout.err;
  ASSERT_EQ(songc({"compile", "song.yaml", "-o", "old.bin"}).status, 0);
  EXPECT_TRUE(toStdout.out == readFileText(work_ / "old.bin"));
  EXPECT_EQ(listDir(work_), before);
}

}  // namespace
}  // namespace synth
