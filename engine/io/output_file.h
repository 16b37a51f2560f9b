// Files the programs and tools write. Where the output goes decides how:
//
// - A regular file, or a name that does not exist yet, is written to a
//   hidden temporary file in the same directory (created exclusively, with
//   the permissions the umask gives a new file) and renamed over the name
//   only when it is complete. A symbolic link is followed: the file it
//   points to is replaced and the link stays.
// - Anything else (standard output as "-", a character device, a FIFO, a
//   socket) is written directly, as a stream, and never removed or replaced.
//
// A failure, an exception or one of the signals installSignalCleanup
// handles removes what the run created and leaves an older file untouched.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace synth::io {

// A file that cannot be read or written. The message names the file and
// the reason ("cannot write out.wav: No space left on device").
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether `path` names the standard output: "-", or the file, pipe or
// device the standard output already is (e.g. /dev/stdout).
bool namesStandardOutput(const std::string& path);

class OutputFile {
 public:
  // Opens the output; a FIFO blocks here until it has a reader. Throws
  // FileError ("cannot create ...", "cannot write X: it is a directory").
  explicit OutputFile(const std::string& path);
  // Without commit(): closes and removes the temporary file, if any.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes all `size` bytes. Throws FileError.
  void write(const void* data, size_t size);
  // Makes the output final: a temporary file is synced, closed and renamed
  // over its target; a stream is closed (standard output stays open).
  // Throws FileError, after which nothing replaced the target.
  void commit();

  // The open descriptor, for writers that need to seek (seekable() only)
  // or that do their own writing.
  int descriptor() const { return fd_; }
  // Written through a temporary file, which can seek.
  bool seekable() const { return !tempPath_.empty(); }
  bool toStandardOutput() const { return stdout_; }
  // As given.
  const std::string& path() const { return path_; }

  // "cannot write PATH: <the reason for errno `err`>".
  std::string writeError(int err) const;

 private:
  std::string path_;
  std::string target_;    // path_ with symbolic links followed
  std::string tempPath_;  // empty when written directly
  int fd_ = -1;
  int slot_ = -1;  // entry in the signal clean-up list
  bool stdout_ = false;
  bool committed_ = false;
};

// Writes a whole file through an OutputFile. Throws FileError.
void writeWholeFile(const std::string& path, const void* data, size_t size);

// A directory for a run's outputs. Created when missing (its parent must
// exist); a directory this run created is removed again unless keep() was
// called, and by the signal clean-up. Throws FileError.
class OutputDirectory {
 public:
  explicit OutputDirectory(const std::string& path);
  ~OutputDirectory();
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;

  void keep();
  bool created() const { return created_; }

 private:
  std::string path_;
  int slot_ = -1;
  bool created_ = false;
  bool kept_ = false;
};

// On SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE removes the temporary
// files and directories of the outputs in progress, then ends the process
// by the signal. Ignores SIGXFSZ, so that a write beyond the file size limit
// fails as an error ("File too large") instead of ending the process.
void installSignalCleanup();

// Holds those signals back for its lifetime (on any thread): outputs that
// belong together are committed as a whole. A signal that arrived meanwhile
// is handled when the last such scope ends.
class DeferSignals {
 public:
  DeferSignals();
  ~DeferSignals();
  DeferSignals(const DeferSignals&) = delete;
  DeferSignals& operator=(const DeferSignals&) = delete;
};

}  // namespace synth::io
