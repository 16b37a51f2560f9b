/*
 * Writes output files and removes partial results when a signal ends the process. OutputFile
 * writes standard output, or an existing device, FIFO, socket or /proc link, in place. Otherwise
 * it writes a temporary file beside the link-resolved target and renames it over the target on
 * commit; the destructor deletes an uncommitted one. Temporary files and created directories sit
 * in a fixed slot table that the signal handler reads. DeferSignals holds a signal back while a
 * path and its slot change together.
 */
#include "engine/io/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace synth::io {

namespace {

// What the signal handler removes: temporary files, then the directories
// created for them. A slot is claimed (kClaimed), its path written, and
// only then published with its kind; the handler reads published slots only.
enum SlotState : int { kFree, kClaimed, kFile, kDirectory };
constexpr int kSlots = 128;
char gPaths[kSlots][PATH_MAX];
std::atomic<int> gSlotState[kSlots];

std::atomic<int> gDeferDepth{0};
std::atomic<int> gPendingSignal{0};

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

int registerPath(const std::string& path, SlotState kind) {
  if (path.size() >= PATH_MAX) return -1;
  for (int slot = 0; slot < kSlots; ++slot) {
    int expected = kFree;
    // The compare-exchange gives concurrent callers distinct slots. The path is written before its
    // kind is published, so the handler never reads a half-copied path.
    if (!gSlotState[slot].compare_exchange_strong(expected, kClaimed)) continue;
    std::memcpy(gPaths[slot], path.c_str(), path.size() + 1);
    gSlotState[slot].store(kind);
    return slot;
  }
  return -1;  // more at once than the list holds: removed on every other kind of exit
}

void unregisterPath(int slot) {
  if (slot >= 0) gSlotState[slot].store(kFree);
}

// Async-signal-safe from here on.
[[noreturn]] void cleanUpAndDie(int sig) {
  for (int i = 0; i < kSlots; ++i) {
    // Files are removed first because rmdir only removes empty directories, so a directory goes
    // after its files.
    if (gSlotState[i].load() == kFile) unlink(gPaths[i]);
  }
  for (int i = 0; i < kSlots; ++i) {
    if (gSlotState[i].load() == kDirectory) rmdir(gPaths[i]);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // Restoring the default action and unblocking the signal, which stays blocked while its handler
  // runs, lets raise end the process by the signal itself.
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // only when the signal could not end the process
}

extern "C" void onCleanupSignal(int sig) {
  if (gDeferDepth.load() > 0) {
    gPendingSignal.store(sig);
    // The last DeferSignals may have ended in between and missed it.
    if (gDeferDepth.load() > 0) return;
    // The exchange lets only one of this handler and the DeferSignals destructor take a pending
    // signal.
    sig = gPendingSignal.exchange(0);
    if (sig == 0) return;
  }
  cleanUpAndDie(sig);
}

std::string reason(int err) { return std::strerror(err); }

std::string parentOf(const std::string& path) {
  // "a/b" gives "a", "/b" gives "/", and "b" gives "".
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// `path` with symbolic links in its last component followed. Sets
// `special` when a link leads into /proc (standard streams and other
// descriptors), which is written as it is, never replaced.
std::string followLinks(const std::string& path, bool* special) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (p.rfind("/proc/", 0) == 0) *special = true;
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char buf[PATH_MAX];
    const ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return p;
    const std::string link(buf, static_cast<size_t>(n));
    if (link[0] == '/') {
      p = link;
    } else {
      const std::string dir = parentOf(p);
      // A relative link is resolved against the link's directory: /out/x pointing to y becomes
      // /out/y.
      p = dir.empty() ? link : (dir == "/" ? "/" : dir + "/") + link;
    }
  }
  return p;  // a loop: opening it reports it
}

mode_t newFileMode() {
  static const mode_t mode = [] {
    // The mask can only be read by setting it, so it is set to 0 and restored at once, once per
    // process. A mask of 022 gives mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

int openSocket(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

bool namesStandardOutput(const std::string& path) {
  if (path == "-") return true;
  struct stat named {
  }, out{};
  if (stat(path.c_str(), &named) != 0 || fstat(STDOUT_FILENO, &out) != 0) return false;
  // A path with the same device and inode as descriptor 1 is another name for standard output, so
  // it is also written in place.
  return named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (namesStandardOutput(path)) {
    fd_ = STDOUT_FILENO;
    stdout_ = true;
    return;
  }
  bool special = false;
  // The target is resolved so the rename replaces the file a link points to, not the link.
  target_ = followLinks(path, &special);
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) throw FileError("cannot create " + path + ": " + reason(errno));
  if (exists && S_ISDIR(st.st_mode))
    throw FileError("cannot write " + path + ": it is a directory");
  if ((exists && !S_ISREG(st.st_mode)) || special) {
    // A device, FIFO or socket: written as it is.
    fd_ = exists && S_ISSOCK(st.st_mode) ? openSocket(path)
                                         : open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) throw FileError(writeError(errno));
    return;
  }

  std::string dir = parentOf(target_);
  std::string base = target_.substr(dir.empty() ? 0 : target_.rfind('/') + 1);
  if (base.size() > 200) base.resize(200);  // room for the decoration within a name's limit
  // The temporary file goes in the target's own directory because rename only works within one
  // filesystem.
  std::string temp = (dir.empty() ? "" : (dir == "/" ? "/" : dir + "/")) + "." + base + ".XXXXXX";
  {
    DeferSignals deferred;  // the file is on the clean-up list as soon as it exists
    fd_ = mkostemp(temp.data(), O_CLOEXEC);
    // Registration happens inside the deferral, so a signal arriving just after mkostemp is
    // handled only once the file is listed.
    if (fd_ >= 0) slot_ = registerPath(temp, kFile);
  }
  if (fd_ < 0) throw FileError("cannot create " + path + ": " + reason(errno));
  tempPath_ = temp;
  // mkostemp creates the file with mode 0600; here it gets the mode a plain create would give
  // under the umask.
  if (fchmod(fd_, newFileMode()) != 0)
    throw FileError("cannot create " + path + ": " + reason(errno));
}

OutputFile::~OutputFile() {
  if (fd_ >= 0 && !stdout_) close(fd_);
  // An uncommitted temporary file is removed on every exit through the destructor, including one
  // by exception.
  if (!committed_ && !tempPath_.empty()) unlink(tempPath_.c_str());
  unregisterPath(slot_);
}

std::string OutputFile::writeError(int err) const {
  return "cannot write " + path_ + ": " + reason(err);
}

void OutputFile::write(const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(writeError(errno));
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void OutputFile::commit() {
  if (committed_) return;
  if (stdout_) {
    committed_ = true;
    return;
  }
  if (tempPath_.empty()) {
    // A direct target has nothing to rename, so committing means closing it; a close interrupted
    // by EINTR counts as done.
    const int rc = close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) throw FileError(writeError(errno));
    committed_ = true;
    return;
  }
  // The data reaches the disk before the name points at it.
  if (fsync(fd_) != 0) throw FileError(writeError(errno));
  const int rc = close(fd_);
  fd_ = -1;
  if (rc != 0) throw FileError(writeError(errno));
  // The deferral covers the rename and the unregistration, so a signal in between is handled after
  // the slot is freed. If rename throws, the slot stays and the destructor removes the temporary
  // file.
  DeferSignals deferred;
  if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) throw FileError(writeError(errno));
  committed_ = true;
  unregisterPath(slot_);
  slot_ = -1;
}

void writeWholeFile(const std::string& path, const void* data, size_t size) {
  OutputFile out(path);
  out.write(data, size);
  out.commit();
}

OutputDirectory::OutputDirectory(const std::string& path) : path_(path) {
  int err = 0;
  {
    DeferSignals deferred;
    // The directory is created and registered under one deferral, so a signal cannot leave a new
    // directory off the list.
    if (mkdir(path.c_str(), 0777) == 0) {
      created_ = true;
      slot_ = registerPath(path, kDirectory);
    } else {
      err = errno;
    }
  }
  if (created_) return;
  struct stat st {};
  if (err == EEXIST) {
    // An existing directory is used as it is; created_ stays false, so it is never removed.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw FileError("cannot write to " + path + ": it is not a directory");
  }
  throw FileError("cannot create " + path + ": " + reason(err));
}

OutputDirectory::~OutputDirectory() {
  if (created_ && !kept_) rmdir(path_.c_str());
  unregisterPath(slot_);
}

void OutputDirectory::keep() {
  // A kept directory is removed neither by the destructor nor by the signal handler.
  kept_ = true;
  unregisterPath(slot_);
  slot_ = -1;
}

void installSignalCleanup() {
  struct sigaction action {};
  action.sa_handler = onCleanupSignal;
  // SA_RESTART resumes interrupted system calls. SIGXFSZ is ignored so that exceeding the file
  // size limit makes a write fail with EFBIG instead of ending the process.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : kCleanupSignals) sigaction(sig, &action, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}

DeferSignals::DeferSignals() { gDeferDepth.fetch_add(1); }

DeferSignals::~DeferSignals() {
  // fetch_sub returns the previous depth, so only the outermost DeferSignals, the one that brings
  // the depth to 0, acts on a signal that arrived meanwhile.
  if (gDeferDepth.fetch_sub(1) != 1) return;
  const int sig = gPendingSignal.exchange(0);
  if (sig != 0) cleanUpAndDie(sig);
}

}  // namespace synth::io
