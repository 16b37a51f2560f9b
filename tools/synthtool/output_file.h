// Output files that appear only when complete: each is written under a
// hidden temporary name in its final directory and renamed into place at
// the end. A failure, an exception or an interrupt leaves nothing behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace synthtool {

class PendingFile {
 public:
  // Creates the temporary file next to `path`. Throws ToolError.
  explicit PendingFile(std::string path);
  // Removes the temporary file unless it was committed.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // The open descriptor of the temporary file; the caller takes it over
  // (and closes it) from here on.
  int takeDescriptor();
  // Renames the temporary file to the final path. Throws ToolError.
  void commit();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string tempPath_;
  int fd_ = -1;
  int slot_ = -1;  // entry in the interrupt clean-up list
  bool committed_ = false;
};

// Writes a whole file through a PendingFile. Throws ToolError.
void writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

// On SIGINT, SIGTERM or SIGHUP, removes every pending temporary file before
// the process ends by the signal. Also makes a write beyond the file size
// limit fail with an error instead of ending the process.
void installOutputSignalHandling();

}  // namespace synthtool
