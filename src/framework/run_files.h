// What the framework keeps of the files of one run: its end state, written as
// one set (end_state.h); its working copy of the control file while the run
// is built; and the files it reads and writes, so that no output overwrites a
// file the run reads. The model application owns it and hands it to every
// object through the message stream (MessageStream::RunFiles), which all of
// them hold; outside a run there is none, and files are read and written
// under their own names without a check.
//
// Outputs and inputs: every input is noted when it is opened while the run
// is built (NoteInput; the grids a grid list names for each step are read
// later and not noted), every output when it is created (OutputToWrite). An output that is a file
// the run has read is refused with a FATAL entry naming both (code
// kOutputIsInputCode). While the run is built, the outputs it creates (table
// heads) are written under temporary names; once it is built, and every
// output it has created or will write under a known name has been checked
// against every input it has read, they take their names (Built). So an
// output named like an input read later in the set-up is refused too, with
// nothing overwritten. One exception: the state of the run's end may replace
// the state the run started from (the state file it read, and the grid file
// that a grid of the run's end was itself read from, its own state; another
// grid's input it may not replace): that is the warm-start chain.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/end_state.h"

namespace velmo {

class MessageStream;

// Code of a run that would overwrite one of its inputs with an output.
inline constexpr int kOutputIsInputCode = 76;

// What the run reads a file as.
enum class input_kind { control_file, grid, series, state_file };
// What the run writes a file as.
enum class output_kind { table, grid, end_grid, state_file };

class run_files {
 public:
  run_files() = default;
  ~run_files();
  run_files(const run_files&) = delete;
  run_files& operator=(const run_files&) = delete;

  end_state_set end_state;

  // The working copy of the control file: while the run is built it lies
  // under a name of this process (`own`) and is read there, whatever
  // another run of the same control file does to `shown`, the name the
  // messages give it. `fd`: the copy as it was written, with its lock; held
  // while the run lives.
  void KeepControlCopy(const std::string& shown, const std::string& own, int fd);
  // The file to open for the control file named `name`.
  const std::string& ControlFileToOpen(const std::string& name) const;
  // Opens the control file `name` to be read: the working copy is opened
  // only when it still is the file this run wrote (null, errno ESTALE, when
  // another file stands under its name).
  std::FILE* OpenControlFile(const std::string& name) const;
  // Once the run is built (or has failed to be): the copy takes its shown
  // name, where the user finds the copy this run read; with `output_folder`
  // (the run's output folder prefix, empty for none) that is not the control
  // file's own folder, a copy of it goes there too. False when the copy
  // cannot take its name (errno set).
  bool PutControlCopyInPlace(const std::string& output_folder);

  // `path` is opened to be read, as `role` (for the messages); with `fd`,
  // the file that was opened as `path` (the file read, whatever stands
  // under its name by now).
  void NoteInput(const std::string& path, input_kind kind, const std::string& role, int fd = -1);
  // The grid file `path` noted as an input was read into `data` (a matrix
  // or a stack).
  void NoteInputData(const std::string& path, const void* data);
  // `path` is to be written anew, as `role`; returns the name to write it
  // under. Refuses an output that is an input. `data`: what a grid writes.
  std::string OutputToWrite(MessageStream* messages, const std::string& path, output_kind kind,
                            const std::string& role, const void* data = nullptr);
  // The name to append to `path` under (its temporary while the run is
  // built).
  std::string OutputToAppend(const std::string& path) const;
  // Opens `disk`, a name OutputToWrite or OutputToAppend returned (`mode` as
  // fopen's): a table's temporary through what created it, never by its
  // name again; another name as an output the run forms (OpenOutputFile).
  std::FILE* OpenTable(const std::string& disk, const char* mode, MessageStream* messages);
  // An output the run will write under `path` (a grid, the state file):
  // checked when the run is built.
  void NoteLaterOutput(const std::string& path, output_kind kind, const std::string& role,
                       const void* data = nullptr);
  // The inputs read from the folder `folder` whose names stand for other
  // files by now (another run has put its state set in their place since).
  std::vector<std::string> InputsReplacedIn(const std::string& folder) const;
  // The run is built: every output noted so far is checked against every
  // input; then the outputs written while it was built take their names.
  void Built(MessageStream* messages);
  // The run could not be built: the tables it created take their names,
  // except those that would overwrite an input; the renames of a journal
  // completed when it began are undone.
  void NotBuilt();

  // A journal completed when the run began, before it knew its files
  // (end_state.h), with what keeps its folder meanwhile (the lock of an
  // input folder, or none): once the run is built, each file the journal
  // put in place must be one of the state of a run's end, not a file the
  // run reads, in a folder the run writes (relative names compare with
  // `output_folder`, the run's output folder), else its renames are undone
  // and the run ends (code 71).
  void HoldCompletedJournal(std::unique_ptr<journal_completion> completion, std::shared_ptr<void> lock,
                            const std::string& output_folder);
  // The lock of the folder `folder`, held by this run until it ends.
  void HoldFolderLock(const std::string& folder, std::shared_ptr<void> lock);
  // The lock of `folder` that this run holds (besides its output folder's),
  // or none.
  std::shared_ptr<void> LockOf(const std::string& folder) const;
  // Whether this run holds `folder` since it began, to complete a journal
  // there: no other run can have put a set in place there since.
  bool CompletesJournalIn(const std::string& folder) const;
  // Called with the state file the run will write, when it is noted (the
  // lock of its folder is taken there).
  void OnStateFileOutput(std::function<void(const std::string&)> action) {
    on_state_file_ = std::move(action);
  }

 private:
  struct input {
    std::string path;
    input_kind kind;
    std::string role;
    std::vector<const void*> data;  // the matrices a grid file was read into
  };
  struct output {
    std::string path;
    output_kind kind;
    std::string role;
    const void* data = nullptr;
  };
  // The input that `path` is and `kind` (writing `data`) may not replace, or
  // none.
  const input* InputReplacedBy(const std::string& path, output_kind kind, const void* data) const;
  // Copies: what they name is cleared.
  [[noreturn]] void Refuse(MessageStream* messages, output out, input in);
  // Whether the input `in` is the run's own state, which the state of its
  // end replaces.
  bool OwnState(const std::pair<dev_t, ino_t>& identity, const input& in) const;
  // Why the file a journal completed is none of the state of a run's end,
  // else empty.
  std::string CompletedFileFault(const journal_completion::named_file& file,
                                 const std::string& output_folder) const;
  // Checks every journal completed when the run began; one that fails is
  // undone and ends the run.
  void CheckCompletedJournals(MessageStream* messages);

  struct completed_journal {
    std::unique_ptr<journal_completion> completion;
    std::shared_ptr<void> lock;
    std::string output_folder;
    dev_t device;  // of the journal's folder
    ino_t inode;
  };
  std::vector<completed_journal> completed_journals_;
  struct folder_lock {
    dev_t device;
    ino_t inode;
    std::shared_ptr<void> lock;
  };
  std::vector<folder_lock> folder_locks_;
  std::function<void(const std::string&)> on_state_file_;

  std::string control_shown_;
  std::string control_own_;
  int control_fd_ = -1;
  // By device and inode: a file has one identity whatever its path's
  // spelling.
  std::map<std::pair<dev_t, ino_t>, input> inputs_;
  std::vector<output> checked_later_;
  // The files that a grid of the run's end may replace: its own state.
  std::set<std::pair<dev_t, ino_t>> own_state_grids_;
  bool built_ = false;
  end_state_set while_built_{kSetUpSuffix};
};

// The file to open for the control file `name`: the run's own working copy
// when it is that copy's shown name.
const std::string& ControlFileToOpen(const MessageStream* messages, const std::string& name);
// The same through the run of `messages`; without a run, `path` itself and
// no check.
void NoteInput(const MessageStream* messages, const std::string& path, input_kind kind,
               const std::string& role, int fd = -1);
// The control file `name` opened to be read (run_files::OpenControlFile).
std::FILE* OpenControlFile(const MessageStream* messages, const std::string& name);
void NoteInputData(const MessageStream* messages, const std::string& path, const void* data);
std::string OutputToWrite(MessageStream* messages, const std::string& path, output_kind kind,
                          const std::string& role, const void* data = nullptr);
std::string OutputToAppend(const MessageStream* messages, const std::string& path);
std::FILE* OpenTable(MessageStream* messages, const std::string& disk, const char* mode);

}  // namespace velmo
