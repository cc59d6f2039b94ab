// Completing the state set of a run that was killed while it was put in place.
#include "app/end_state_recovery.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/run_lock.h"
#include "framework/diagnostics.h"
#include "framework/end_state.h"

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

void Complete(MessageStream* messages, const std::string* folder) {
  const std::string journal = FileIn(folder, kEndStateJournalName);
  const roll_forward_result result = RollForward(journal);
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

}  // namespace

void CompleteStateOfRunBefore(MessageStream* messages, const std::string* output_folder,
                              const std::string* input_folder) {
  Complete(messages, output_folder);
  std::error_code ignored;
  if (std::filesystem::equivalent(FolderName(output_folder), FolderName(input_folder), ignored)) return;
  const std::string journal = FileIn(input_folder, kEndStateJournalName);
  if (!Exists(journal)) return;
  long holder = 0;
  if (run_lock::Held(input_folder, holder)) {
    for (int attempt = 0; attempt < kWaitAttempts && Exists(journal); ++attempt)
      std::this_thread::sleep_for(kWaitPause);
    if (!Exists(journal)) return;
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
  Complete(messages, input_folder);
}

}  // namespace velmo
