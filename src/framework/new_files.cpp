// Files created anew, and outputs that replace a link under their names.
#include "framework/new_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmo {
namespace {

// What is written to as a stream, not replaced: a FIFO, a device, a socket.
bool IsStream(const struct stat& status) {
  return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode);
}

// A link under `path` that leads to a stream: written through.
bool LinkToStream(const std::string& path) {
  struct stat link {};
  struct stat target {};
  return lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && stat(path.c_str(), &target) == 0 &&
         IsStream(target);
}

}  // namespace

int CreateAnew(const std::string& path, mode_t mode) {
  struct stat status {};
  if (lstat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) unlink(path.c_str());
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

void ReplaceLinkUnder(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && !LinkToStream(path))
    unlink(path.c_str());
}

namespace {

// Opens the output `path` with `access` (O_CREAT among them): through a link
// to a stream, else with O_NOFOLLOW after a link under the name is removed.
int OpenOutputWith(const std::string& path, int access) {
  if (LinkToStream(path)) return open(path.c_str(), access, 0644);
  ReplaceLinkUnder(path);
  return open(path.c_str(), access | O_NOFOLLOW, 0644);
}

}  // namespace

int OpenOutput(const std::string& path, bool append) {
  return OpenOutputWith(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC));
}

std::FILE* OpenOutputFile(const std::string& path, const char* mode) {
  const bool append = mode[0] == 'a';
  const bool update = std::strchr(mode, '+') != nullptr;
  const int fd = OpenOutputWith(
      path, (update ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC));
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, mode);
  if (!file) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

}  // namespace velmo
