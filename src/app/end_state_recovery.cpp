// Completing the state set of a run that was killed while it was put in place.
#include "app/end_state_recovery.h"

#include <signal.h>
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

void Complete(MessageStream* messages, const std::string* folder, const std::vector<file_identity>& kept) {
  const std::string journal = FileIn(folder, kEndStateJournalName);
  const roll_forward_result result = RollForward(journal, kept);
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
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(kEndStateSuffix) || name.ends_with(kSetUpSuffix))
      remove(FileIn(output_folder, name.c_str()));
  }
  // Working copies of the control file whose runs have ended.
  const fs::path control(control_file);
  const fs::path control_folder = control.has_parent_path() ? control.parent_path() : fs::path(".");
  const std::string control_name = control.filename().string();
  for (const auto& entry : fs::directory_iterator(control_folder, error)) {
    const long pid = WorkingCopyProcess(entry.path().filename().string(), control_name);
    if (pid > 0 && pid != static_cast<long>(getpid()) && ProcessEnded(pid))
      remove(control.has_parent_path() ? entry.path() : entry.path().filename());
  }
  if (removed.empty()) return;
  *messages << "INFO: the leftovers of runs that have ended are removed: " << ListOfFiles(removed)
            << "[end-entry]";
}

void CompleteStateOfRunBefore(MessageStream* messages, const std::string* output_folder,
                              const std::string* input_folder, const std::vector<file_identity>& kept) {
  Complete(messages, output_folder, kept);
  std::error_code ignored;
  if (std::filesystem::equivalent(FolderName(output_folder), FolderName(input_folder), ignored)) return;
  const std::string journal = FileIn(input_folder, kEndStateJournalName);
  if (!Exists(journal)) return;
  long holder = 0;
  if (run_lock::Held(input_folder, holder)) {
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
  Complete(messages, input_folder, kept);
}

}  // namespace velmo
