// Files created anew, and outputs opened once and checked through their
// descriptors.
#include "framework/new_files.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "framework/diagnostics.h"
#include "framework/interrupt.h"

namespace velmo {
namespace {

// What stands under a name the run forms may be replaced again while the
// run replaces it: it tries this often.
constexpr int kReplaceAttempts = 3;
// A FIFO that no process reads yet is tried this often (ms), so that a stop
// signal is answered while the run waits for its reader.
constexpr int kReaderPollMilliseconds = 50;

// What is written as a stream, not replaced: a FIFO, a device.
bool IsStream(const struct stat& status) {
  return S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
}

// Opened without waiting; written with the writes waiting as usual.
void MakeBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Opens the FIFO `path` with `flags` (O_NONBLOCK among them) once a process
// reads it, unless a stop signal comes first (the entry names it `shown`).
int OpenOnceRead(const std::string& path, int flags, MessageStream* messages, const std::string& shown) {
  while (true) {
    if (const int signal_number = PendingStopSignal(); signal_number != 0) {
      if (!messages) {
        errno = EINTR;
        return -1;
      }
      *messages << "ERROR: the run is ended by " << StopSignalName(signal_number) << " (signal "
                << signal_number << ") while it waited for a process to read the FIFO " << shown
                << "[end-entry]";
      throw ErrorCode{ExitStatusOfSignal(signal_number)};
    }
    const int fd = open(path.c_str(), flags);
    if (fd >= 0 || errno != ENXIO) return fd;
    poll(nullptr, 0, kReaderPollMilliseconds);
  }
}

enum class through_link { opened, replace, failed };

// Where the symbolic link open as `link` (O_PATH) leads, as a name to open:
// a relative one from the folder of `path`, the link's name.
bool LinkTarget(int link, const std::string& path, std::string& target) {
  char text[PATH_MAX];
  const ssize_t n = readlinkat(link, "", text, sizeof text);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof text) return false;
  target.assign(text, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (target.front() != '/' && slash != std::string::npos) target = path.substr(0, slash + 1) + target;
  return true;
}

// The symbolic link under `path`: written through when it is the run's
// user's and leads to a FIFO or a device (`fd`), else replaced. The link is
// opened itself and read through that descriptor, so that what is opened is
// where the link that was checked leads, whatever takes its name meanwhile.
through_link OpenThroughLink(const std::string& path, int flags, MessageStream* messages, int& fd) {
  const int link_fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link_fd < 0) return through_link::replace;
  struct stat link {};
  std::string target;
  const bool own = fstat(link_fd, &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid == geteuid() &&
                   LinkTarget(link_fd, path, target);
  close(link_fd);
  if (!own) return through_link::replace;
  fd = open(target.c_str(), flags);
  if (fd < 0 && errno == ENXIO) fd = OpenOnceRead(target, flags, messages, path);
  if (fd < 0) return errno == EINTR ? through_link::failed : through_link::replace;
  struct stat opened {};
  if (fstat(fd, &opened) == 0 && IsStream(opened)) return through_link::opened;
  close(fd);
  fd = -1;
  return through_link::replace;
}

// Opens the output `path` with `flags` (the access mode, O_APPEND or not);
// `truncate`: a regular file is emptied.
int OpenOutputWith(const std::string& path, int flags, bool truncate, MessageStream* messages) {
  flags |= O_CLOEXEC | O_NONBLOCK;
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    int fd = open(path.c_str(), flags | O_CREAT | O_NOFOLLOW, 0644);
    if (fd < 0 && errno == ELOOP) {
      switch (OpenThroughLink(path, flags, messages, fd)) {
        case through_link::opened:
          MakeBlocking(fd);
          return fd;
        case through_link::failed:
          return -1;
        case through_link::replace:
          unlink(path.c_str());
          continue;
      }
    }
    if (fd < 0 && errno == ENXIO) {
      // A FIFO that no process reads: the run's user's waits for its reader.
      struct stat fifo {};
      if (lstat(path.c_str(), &fifo) != 0 || !S_ISFIFO(fifo.st_mode) || fifo.st_uid != geteuid()) {
        unlink(path.c_str());
        continue;
      }
      fd = OpenOnceRead(path, flags | O_NOFOLLOW, messages, path);
      if (fd < 0 && errno != EINTR) continue;
    }
    if (fd < 0) return -1;
    struct stat opened {};
    if (fstat(fd, &opened) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    if (S_ISREG(opened.st_mode)) {
      if (truncate && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
      }
      MakeBlocking(fd);
      return fd;
    }
    if (IsStream(opened) && opened.st_uid == geteuid()) {
      MakeBlocking(fd);
      return fd;
    }
    // Another user's FIFO or device under a name the run forms.
    close(fd);
    unlink(path.c_str());
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

int CreateAnew(const std::string& path, mode_t mode, bool read_too) {
  return CreateAnewAt(AT_FDCWD, path, mode, read_too);
}

int CreateAnewAt(int folder, const std::string& name, mode_t mode, bool read_too) {
  const int access = read_too ? O_RDWR : O_WRONLY;
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    const int fd = openat(folder, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    // A folder under the name stays: the name cannot be created.
    if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
      errno = EEXIST;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

bool NameHolds(const std::string& path, int fd) {
  struct stat opened {};
  struct stat named {};
  return fd >= 0 && fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int OpenOutput(const std::string& path, bool append, MessageStream* messages) {
  return OpenOutputWith(path, O_WRONLY | (append ? O_APPEND : 0), !append, messages);
}

std::FILE* OpenOutputFile(const std::string& path, const char* mode, MessageStream* messages) {
  const bool append = mode[0] == 'a';
  const bool update = std::strchr(mode, '+') != nullptr;
  const int fd =
      OpenOutputWith(path, (update ? O_RDWR : O_WRONLY) | (append ? O_APPEND : 0), !append, messages);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, mode);
  if (!file) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

int OpenNamedByUser(const std::string& path, MessageStream* messages) {
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK;
  int fd = open(path.c_str(), flags | O_CREAT, 0644);
  if (fd < 0 && errno == ENXIO) fd = OpenOnceRead(path, flags, messages, path);
  if (fd >= 0) MakeBlocking(fd);
  return fd;
}

bool WrittenAsStream(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0 || status.st_uid != geteuid()) return false;
  if (S_ISLNK(status.st_mode) && stat(path.c_str(), &status) != 0) return false;
  return IsStream(status);
}

void ReplaceLinkUnder(const std::string& path) {
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return;
  struct stat target {};
  const bool stream = link.st_uid == geteuid() && stat(path.c_str(), &target) == 0 && IsStream(target);
  if (!stream) unlink(path.c_str());
}

std::string UserText(uid_t uid) {
  const std::string number = "uid " + std::to_string(static_cast<unsigned long>(uid));
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found) return number;
  return std::string(found->pw_name) + " (" + number + ")";
}

void descriptor_buffer::Attach(int fd) {
  Close();
  fd_ = fd;
}

bool descriptor_buffer::Drain() {
  const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_, buffer_ + sizeof buffer_);
  return fd_ >= 0 && WriteAll(fd_, buffer_, size);
}

bool descriptor_buffer::Close() {
  if (fd_ < 0) return true;
  const bool drained = Drain();
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  return drained && closed;
}

descriptor_buffer::int_type descriptor_buffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int descriptor_buffer::sync() { return Drain() ? 0 : -1; }

descriptor_buffer::pos_type descriptor_buffer::seekoff(off_type offset, std::ios_base::seekdir way,
                                                       std::ios_base::openmode which) {
  if (offset != 0 || way != std::ios_base::cur || !(which & std::ios_base::out) || !Drain())
    return pos_type(off_type(-1));
  return pos_type(lseek(fd_, 0, SEEK_CUR));
}

}  // namespace velmo
