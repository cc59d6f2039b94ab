// The lock file of a run's output folder: two runs that write to one folder
// at the same time would mix their rows in every table, so a run holds
// "velmo.lock" in its output folder from its set-up to its end: the
// system's advisory lock on the open file, which goes with the process
// however it ends. The file holds the process id of its run for the message
// of a second run, which ends at its set-up with code 75; a lock file that
// no process holds (a run that was killed) is taken over with a WARNING; one
// that cannot be taken at all refuses the run (75) too, and so does one
// that another user owns (a shared folder: its owner could remove it while
// the run goes on). The same lock keeps a folder whose journal a run
// completes, and the folder of a state file outside the output folder.
#pragma once

#include <memory>
#include <string>

namespace velmo {

class MessageStream;

inline constexpr const char* kRunLockName = "velmo.lock";
// Code of a run whose output folder is held by another run, or whose lock
// cannot be taken.
inline constexpr int kOutputFolderLockedCode = 75;

// The folder as messages show it (for none, the working folder's path).
std::string FolderName(const std::string* folder);
// The file `name` in `folder`, prefixed as every output.
std::string FileIn(const std::string* folder, const char* name);

class run_lock {
 public:
  // Takes the lock of the folder `output_directory` (prefixed to the lock's
  // name as to every output; none: the working directory). Throws 75 when
  // another process holds it, and when it cannot be taken at all (a folder
  // or a link in its place, another user's file, a read-only folder): a run
  // that cannot hold its folder writes nothing into it.
  static std::unique_ptr<run_lock> Take(MessageStream* messages, const std::string* output_directory);
  // Takes the lock of `folder` (prefixed as above), named `role` in the
  // messages ("the input folder results/run0"); none when a live run holds
  // it (`holder`: its process id, 0 when its file names none). Throws 75,
  // as Take, when it cannot be taken at all. Such a lock is not removed by
  // an end at once (a signal): the next run takes it over.
  static std::unique_ptr<run_lock> Attempt(MessageStream* messages, const std::string* folder,
                                           const std::string& role, long& holder);
  // Removes the lock file and releases the lock.
  ~run_lock();
  run_lock(const run_lock&) = delete;
  run_lock& operator=(const run_lock&) = delete;

  const std::string& path() const { return path_; }

 private:
  run_lock(std::string path, int fd, bool registered)
      : path_(std::move(path)), fd_(fd), registered_(registered) {}
  static std::unique_ptr<run_lock> Acquire(MessageStream* messages, const std::string* folder,
                                           const std::string& role, long& holder, bool registered);
  std::string path_;
  int fd_;
  bool registered_;
};

}  // namespace velmo
