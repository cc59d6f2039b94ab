// The lock file of a run's output folder: an advisory lock on the open file,
// the run's process id written in it for the message of a refused run,
// removed at the run's end.
#include "app/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "framework/diagnostics.h"
#include "framework/interrupt.h"
#include "framework/modelobject.h"
#include "framework/new_files.h"

namespace velmo {
namespace {

// A run that has just taken the lock may not have written its process id
// yet: the file is read again this often, this long apart, for the message.
constexpr int kReadAttempts = 20;
constexpr auto kReadPause = std::chrono::milliseconds(50);
// A run that ends removes its lock file, which another run may have opened
// just before: the lock is tried on the new file this often.
constexpr int kTakeAttempts = 3;

// The process id written in an open lock file; 0 when it holds none.
long ProcessInLock(int fd) {
  char text[64] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  const long pid = std::strtol(text, nullptr, 10);
  return pid > 0 ? pid : 0;
}

long ProcessOfHolder(int fd) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (const long pid = ProcessInLock(fd)) return pid;
    std::this_thread::sleep_for(kReadPause);
  }
  return 0;
}

// Whether `fd` is still the file that `path` names (not removed by the run
// that held it, nor replaced since).
bool StillNamed(int fd, const std::string& path) {
  struct stat open_file {};
  struct stat named {};
  return fstat(fd, &open_file) == 0 && stat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

}  // namespace

std::string FolderName(const std::string* folder) {
  if (folder && !folder->empty()) return *folder;
  // No folder: the working folder, by the path the user knows it under.
  std::error_code error;
  const std::filesystem::path working = std::filesystem::current_path(error);
  return error ? std::string(".") : working.string();
}

std::string FileIn(const std::string* folder, const char* name) {
  std::string path = name;
  modelobject::PrefixPath(folder, path);
  return path;
}

std::unique_ptr<run_lock> run_lock::Take(MessageStream* messages, const std::string* output_directory) {
  long holder = 0;
  std::unique_ptr<run_lock> lock =
      Acquire(messages, output_directory, "the output folder " + FolderName(output_directory), holder, true);
  if (lock) return lock;
  if (messages) {
    *messages << "FATAL: the output folder " << FolderName(output_directory) << " is in use by ";
    if (holder > 0) {
      *messages << "the run of process " << holder;
    } else {
      *messages << "another run, whose lock file names no process";
    }
    *messages << " (lock file " << FileIn(output_directory, kRunLockName)
              << "); two runs must not write to one output folder at once"
              << "[end-entry]";
  }
  throw ErrorCode{kOutputFolderLockedCode};
}

std::unique_ptr<run_lock> run_lock::Attempt(MessageStream* messages, const std::string* folder,
                                            const std::string& role, long& holder) {
  return Acquire(messages, folder, role, holder, false);
}

std::unique_ptr<run_lock> run_lock::Acquire(MessageStream* messages, const std::string* folder,
                                            const std::string& role, long& holder, bool registered) {
  const std::string path = FileIn(folder, kRunLockName);
  holder = 0;
  // A run that cannot hold the folder does not write into it: another run
  // may be writing there.
  const auto refuse = [&](const std::string& why, const std::string& owner) {
    if (messages) {
      *messages << "FATAL: the lock file " << path << " of " << role << " cannot be taken (" << why << ")";
      if (!owner.empty()) *messages << "; it belongs to " << owner << ", this run to " << UserText(geteuid());
      *messages << ": without it another run could write to the folder at the same time, so this run "
                   "writes nothing; remove or mend the lock file once no run uses the folder"
                << "[end-entry]";
    }
    throw ErrorCode{kOutputFolderLockedCode};
  };
  // The owner of what stands under the lock's name, for the message.
  const auto owner_of_name = [&] {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && status.st_uid != geteuid() ? UserText(status.st_uid)
                                                                           : std::string();
  };
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    // Never opened through a link planted under its name; a file this run
    // creates is its own, whoever the file system says owns it.
    const int access = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path.c_str(), access | O_CREAT | O_EXCL, 0644);
    const bool created = fd >= 0;
    const bool there = !created && errno == EEXIST;
    if (there) fd = open(path.c_str(), access);
    if (fd < 0) {
      const int error = errno;
      if (there && error == ENOENT) continue;  // removed by the run that held it
      refuse(error == ELOOP ? std::string("it is a symbolic link") : std::strerror(error),
             error == EACCES || error == EPERM ? owner_of_name() : std::string());
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      close(fd);
      refuse("it is no regular file", "");
    }
    // Another user's lock file (mode 666 in a folder of mode 1777): its
    // owner could remove it while this run goes on.
    if (!created && opened.st_uid != geteuid()) {
      close(fd);
      refuse("it is another user's", UserText(opened.st_uid));
    }
    // The lock is the system's advisory lock on the open file: it goes with
    // its process, however that ends.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error != EWOULDBLOCK) {
        close(fd);
        refuse(std::strerror(error), "");
      }
      holder = ProcessOfHolder(fd);
      close(fd);
      return nullptr;
    }
    if (!StillNamed(fd, path)) {
      close(fd);
      continue;
    }
    // A file that no process holds: left by a run that ended without
    // removing it.
    const long previous = ProcessInLock(fd);
    if (opened.st_size > 0 && messages) {
      *messages << "WARNING: the lock file " << path;
      if (previous > 0) {
        *messages << " of process " << previous << ", whose run has ended,";
      } else {
        *messages << ", which names no process,";
      }
      *messages << " is taken over by this run"
                << "[end-entry]";
    }
    const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
    const bool written =
        ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
    if (!written && messages)
      *messages << "WARNING: the process id could not be written to the lock file " << path << "[end-entry]";
    if (registered) RegisterRunLock(path.c_str());
    return std::unique_ptr<run_lock>(new run_lock(path, fd, registered));
  }
  if (messages)
    *messages << "FATAL: the lock file " << path << " of " << role << " keeps being taken by other runs"
              << "[end-entry]";
  throw ErrorCode{kOutputFolderLockedCode};
}

run_lock::~run_lock() {
  if (registered_) ForgetRunLock();
  // Removed while still held, so that no run takes a file about to go.
  unlink(path_.c_str());
  close(fd_);
}

}  // namespace velmo
