/*
 * Writes each output under a hidden temporary name made by mkstemp in the target's directory, then
 * renames it over the target on commit. The final path therefore holds either its old content or
 * the complete new file. The PendingFile destructor unlinks the temporary unless commit succeeded.
 * Each temporary name is also recorded in a fixed slot table, whose live entries the handler set
 * up by installOutputSignalHandling unlinks on SIGINT, SIGTERM or SIGHUP. Calls go in this order:
 * construct, write through the descriptor, close it, commit.
 */
#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cli.h"

namespace synthtool {

namespace {

// Temporary names the signal handler removes. A slot is claimed by writing
// its path first and publishing it with `live` after; the handler reads only
// published slots.
constexpr int kCleanupSlots = 64;
// The paths are kept in fixed arrays, so the handler reads them without touching any allocated
// string.
char gCleanupPaths[kCleanupSlots][PATH_MAX];
std::atomic<bool> gCleanupLive[kCleanupSlots];

int registerForCleanup(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  static std::atomic<int> next{0};
  for (int tries = 0; tries < kCleanupSlots; ++tries) {
    // Slots are tried round-robin from a shared counter, and live slots are skipped; after 64 live
    // slots in a row the result is -1.
    const int slot = next.fetch_add(1) % kCleanupSlots;
    if (gCleanupLive[slot].load()) continue;
    std::memcpy(gCleanupPaths[slot], path.c_str(), path.size() + 1);
    gCleanupLive[slot].store(true);
    return slot;
  }
  return -1;  // too many at once: such a file is still removed on any other exit
}

void unregister(int slot) {
  if (slot >= 0) gCleanupLive[slot].store(false);
}

// After unlinking, the default action is restored and the signal is raised again, so the process
// still ends by that signal.
extern "C" void removePendingAndDie(int sig) {
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (gCleanupLive[i].load()) unlink(gCleanupPaths[i]);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

mode_t creationMode() {
  static const mode_t mode = [] {
    // The umask can only be read by setting it, so it is put back at once and the result is kept
    // for later calls. With umask 022 the mode is 0644, which replaces mkstemp's 0600.
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

PendingFile::PendingFile(std::string path) : path_(std::move(path)) {
  const std::filesystem::path final(path_);
  std::filesystem::path dir = final.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  if (std::filesystem::is_directory(final, ec)) {
    throw ToolError("cannot write " + path_ + ": it is a directory");
  }
  // For "out/a.wav" the template is "out/.a.wav.XXXXXX"; a bare "a.wav" gives "./.a.wav.XXXXXX".
  // Either way the rename stays within one directory.
  std::string tmpl = (dir / ("." + final.filename().string() + ".XXXXXX")).string();
  fd_ = mkstemp(tmpl.data());
  if (fd_ < 0) throw ToolError("cannot create " + path_ + ": " + std::strerror(errno));
  tempPath_ = tmpl;
  slot_ = registerForCleanup(tempPath_);
  fchmod(fd_, creationMode());
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) unlink(tempPath_.c_str());
  unregister(slot_);
}

int PendingFile::takeDescriptor() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void PendingFile::commit() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  // rename replaces any existing file at path_ in one step.
  if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    throw ToolError("cannot write " + path_ + ": " + std::strerror(errno));
  }
  committed_ = true;
  unregister(slot_);
  slot_ = -1;
}

void writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
  PendingFile file(path);
  const int fd = file.takeDescriptor();
  size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // A failed close is reported as well, unless a write error came first. When this throws, the
  // PendingFile destructor removes the temporary.
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) throw ToolError("cannot write " + path + ": " + std::strerror(err));
  file.commit();
}

void installOutputSignalHandling() {
  struct sigaction action {};
  action.sa_handler = removePendingAndDie;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace synthtool
