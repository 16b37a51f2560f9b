/*
 * Opens files for reading only after checking what kind they are, and reads them whole.
 * openInputFile stats the path, refuses directories, devices and sockets, opens it, then checks
 * the opened descriptor again. readInputFile reads that descriptor in 64 KiB chunks until end of
 * file, retrying interrupted reads. Every failure is a FileError naming the path.
 */
#include "engine/io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace synth::io {

namespace {

// What is wrong with reading a file of this kind, or nullptr.
const char* unreadableKind(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
  if (S_ISSOCK(mode)) return "it is a socket, not a file";
  return nullptr;
}

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw FileError("cannot read " + path + ": " + why);
}

}  // namespace

int openInputFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) fail(path, std::strerror(errno));
  if (const char* kind = unreadableKind(st.st_mode)) fail(path, kind);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) fail(path, std::strerror(errno));
  // What was opened may not be what was looked at a moment before.
  if (fstat(fd, &st) != 0 || unreadableKind(st.st_mode) != nullptr) {
    // errno is saved before close can change it. If fstat itself failed, st still holds the
    // earlier accepted stat, so the errno message is the one reported.
    const int err = errno;
    close(fd);
    if (const char* kind = unreadableKind(st.st_mode)) fail(path, kind);
    fail(path, std::strerror(err));
  }
  return fd;
}

std::vector<uint8_t> readInputFile(const std::string& path) {
  const int fd = openInputFile(path);
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      fail(path, std::strerror(err));
    }
    bytes.insert(bytes.end(), buf, buf + n);
  }
  close(fd);
  return bytes;
}

}  // namespace synth::io
