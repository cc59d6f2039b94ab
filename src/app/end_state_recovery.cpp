// Completing the state set of a run that was killed while it was put in place.
#include "app/end_state_recovery.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/run_lock.h"
#include "framework/diagnostics.h"
#include "framework/end_state.h"
#include "framework/new_files.h"
#include "framework/run_files.h"
#include "setup/statefile.h"

namespace velmo {
namespace {

// A run that holds the input folder completes its set within moments: the
// journal is looked for this often, this long apart, before the run ends.
constexpr int kWaitAttempts = 20;
constexpr auto kWaitPause = std::chrono::milliseconds(50);

bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// Completes the journal of `folder`, whose lock this run holds (`lock`: that
// of a folder other than the output folder, kept with the completion).
void Complete(MessageStream* messages, const std::string* folder, const std::vector<file_identity>& kept,
              const std::string* output_folder, std::shared_ptr<void> lock = nullptr) {
  const std::string journal = FileIn(folder, kEndStateJournalName);
  std::unique_ptr<journal_completion> completion;
  const roll_forward_result result = RollForward(journal, kept, &completion);
  if (!result.found) return;
  const std::string shown = FolderName(folder);
  if (!result.malformed.empty()) {
    *messages << "FATAL: the journal " << journal
              << " of a state set being put in place cannot be read: " << result.malformed
              << "; the files it lists are not known, so the state files in " << shown
              << " may be those of two runs: check them (<name>" << kEndStateSuffix
              << " is the new state of <name>) and remove the journal"
              << "[end-entry]";
    throw ErrorCode{kEndStateJournalErrorCode};
  }
  if (!result.failed_file.empty()) {
    *messages << "FATAL: the run before ended while the state of its end was put in place, and "
              << result.failed_file << " cannot take its new state from " << result.failed_file
              << kEndStateSuffix << " (" << std::strerror(result.error) << "): the state files in " << shown
              << " are those of two runs; the journal " << journal
              << " lists those still to be put in place: once " << result.failed_file
              << " can take its name, the next run completes them"
              << "[end-entry]";
    throw ErrorCode{kEndStateJournalErrorCode};
  }
  if (!result.unflushed_folder.empty()) {
    *messages << "FATAL: the state set of the run before in " << shown << " is completed from the journal "
              << journal << ", but the folder " << result.unflushed_folder
              << " cannot be flushed to the disk (" << std::strerror(result.error)
              << "): the journal stays, and the next run completes the set again"
              << "[end-entry]";
    throw ErrorCode{kStateFileWriteErrorCode};
  }
  *messages << "WARNING: the run before ended while the state of its end was put in place; its state set in "
            << shown << " is completed from the journal " << journal << ": ";
  if (result.completed.empty()) {
    *messages << "every file of it was in place already";
  } else {
    *messages << ListOfFiles(result.completed) << (result.completed.size() == 1 ? " takes" : " take")
              << " the state of its end";
  }
  *messages << "[end-entry]";
  if (run_files* files = messages->RunFiles()) {
    files->HoldCompletedJournal(std::move(completion), std::move(lock),
                                output_folder && !output_folder->empty() ? *output_folder : std::string("."));
  } else {
    completion->Finish();
  }
}

// Removes the working copy `path` of the control file when a run that has
// ended left it: a file whose lock can be had (a live run holds its copy's,
// also one that this process cannot see), or a link. The name goes while the
// lock is held: a run that takes the copy's lock afterwards finds it gone.
bool RemoveCopyNotHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP && unlink(path.c_str()) == 0;
  struct stat opened {};
  const bool free = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                    NameHolds(path, fd);
  const bool removed = free && unlink(path.c_str()) == 0;
  close(fd);
  return removed;
}

// Whether the process `pid` has ended (not only become another user's).
bool ProcessEnded(long pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// The process id of a working copy "<control>.intern.<pid>" named `name`
// of the control file named `control`; 0 when `name` is none.
long WorkingCopyProcess(const std::string& name, const std::string& control) {
  const std::string prefix = control + ".intern.";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return 0;
  long pid = 0;
  for (const char c : std::string_view(name).substr(prefix.size())) {
    if (c < '0' || c > '9' || pid > 1'000'000'000L) return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Takes the lock of the folder of `state_file`, a file the run writes at its
// end, when it lies outside the output folder `output_folder`; a live run
// there ends this one (75).
void LockFolderOfStateFile(MessageStream* messages, const std::string& state_file,
                           const std::string* output_folder, run_files& files) {
  namespace fs = std::filesystem;
  const fs::path parent = fs::path(state_file).parent_path();
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  // A folder that is not there holds no state file to keep: the state file
  // fails as it is written.
  std::error_code error;
  if (!fs::is_directory(folder, error)) return;
  const fs::path inside =
      fs::canonical(folder, error)
          .lexically_relative(fs::weakly_canonical(fs::absolute(FolderName(output_folder), error), error));
  if (error || inside.empty() || *inside.begin() != "..") return;
  // Held already while a journal of it is checked: kept from then on.
  if (std::shared_ptr<void> held = files.LockOf(folder)) {
    files.HoldFolderLock(folder, std::move(held));
    return;
  }
  long holder = 0;
  const std::string role = "the folder " + folder + " of the state file " + state_file;
  std::shared_ptr<void> lock = run_lock::Attempt(messages, &folder, role, holder);
  if (!lock) {
    *messages << "FATAL: " << role << " is in use by ";
    if (holder > 0) {
      *messages << "the run of process " << holder;
    } else {
      *messages << "another run, whose lock file names no process";
    }
    *messages << " (lock file " << FileIn(&folder, kRunLockName)
              << "): two runs must not write one state file at once"
              << "[end-entry]";
    throw ErrorCode{kOutputFolderLockedCode};
  }
  files.HoldFolderLock(folder, std::move(lock));
}

}  // namespace

bool JournalStaysIn(const std::string* folder) {
  const std::string journal = FileIn(folder, kEndStateJournalName);
  for (int attempt = 0; attempt < kWaitAttempts && Exists(journal); ++attempt)
    std::this_thread::sleep_for(kWaitPause);
  return Exists(journal);
}

void RemoveLeftoversOfEndedRuns(MessageStream* messages, const std::string* output_folder,
                                const std::string& control_file) {
  namespace fs = std::filesystem;
  std::vector<std::string> removed;
  // Files and links only: a folder under such a name is none a run left.
  const auto remove = [&](const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || (!fs::is_regular_file(status) && !fs::is_symlink(status))) return;
    if (fs::remove(path, error)) removed.push_back(path.string());
  };
  std::error_code error;
  // This run holds the output folder: a temporary there is one that a run
  // killed before its set's commit point (or while it was built) left.
  const fs::path folder = FolderName(output_folder);
  // What a journal's completion replaced is kept while the journal is under
  // way (end_state.h).
  const bool journal = Exists(FileIn(output_folder, kEndStateJournalName));
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(kEndStateSuffix) || name.ends_with(kSetUpSuffix) ||
        (!journal && name.ends_with(kReplacedSuffix)))
      remove(FileIn(output_folder, name.c_str()));
  }
  // Working copies of the control file whose runs have ended.
  const fs::path control(control_file);
  const fs::path control_folder = control.has_parent_path() ? control.parent_path() : fs::path(".");
  const std::string control_name = control.filename().string();
  for (const auto& entry : fs::directory_iterator(control_folder, error)) {
    const long pid = WorkingCopyProcess(entry.path().filename().string(), control_name);
    const fs::path copy = control.has_parent_path() ? entry.path() : entry.path().filename();
    if (pid > 0 && pid != static_cast<long>(getpid()) && ProcessEnded(pid) &&
        RemoveCopyNotHeld(copy.string()))
      removed.push_back(copy.string());
  }
  if (removed.empty()) return;
  *messages << "INFO: the leftovers of runs that have ended are removed: " << ListOfFiles(removed)
            << "[end-entry]";
}

void CompleteStateOfRunBefore(MessageStream* messages, const std::string* output_folder,
                              const std::string* input_folder, const std::vector<file_identity>& kept) {
  Complete(messages, output_folder, kept, output_folder);
  // A state file outside the output folder: its folder is held as the
  // output folder is, so that two runs never write one state file at once.
  if (run_files* files = messages->RunFiles())
    files->OnStateFileOutput([messages, output_folder, files](const std::string& state_file) {
      LockFolderOfStateFile(messages, state_file, output_folder, *files);
    });
  std::error_code ignored;
  if (std::filesystem::equivalent(FolderName(output_folder), FolderName(input_folder), ignored)) return;
  const std::string journal = FileIn(input_folder, kEndStateJournalName);
  if (!Exists(journal)) return;
  // Completed only under the folder's lock: a run that writes there
  // meanwhile would have its own temporaries renamed.
  long holder = 0;
  std::shared_ptr<void> lock =
      run_lock::Attempt(messages, input_folder, "the input folder " + FolderName(input_folder), holder);
  if (!lock) {
    if (!JournalStaysIn(input_folder)) return;
    *messages << "FATAL: the input folder " << FolderName(input_folder) << " holds a state set that ";
    if (holder > 0) {
      *messages << "the run of process " << holder;
    } else {
      *messages << "another run";
    }
    *messages << " (lock file " << FileIn(input_folder, kRunLockName)
              << ") is putting in place: a warm start from it must wait until that run has ended"
              << "[end-entry]";
    throw ErrorCode{kOutputFolderLockedCode};
  }
  // The lock file it has just made is one the journal may not touch either.
  std::vector<file_identity> kept_here = kept;
  KeepFromJournals(kept_here, FileIn(input_folder, kRunLockName), "the lock file of the input folder");
  Complete(messages, input_folder, kept_here, output_folder, std::move(lock));
}

}  // namespace velmo
