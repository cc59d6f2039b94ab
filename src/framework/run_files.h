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

#include <map>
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
  end_state_set end_state;

  // The working copy of the control file: while the run is built it lies
  // under a name of this process (`own`) and is read there, whatever
  // another run of the same control file does to `shown`, the name the
  // messages give it.
  void KeepControlCopy(const std::string& shown, const std::string& own);
  // The file to open for the control file named `name`.
  const std::string& ControlFileToOpen(const std::string& name) const;
  // Once the run is built (or has failed to be): the copy takes its shown
  // name, where the user finds the copy this run read; with `output_folder`
  // (the run's output folder prefix, empty for none) that is not the control
  // file's own folder, a copy of it goes there too. False when the copy
  // cannot take its name (errno set).
  bool PutControlCopyInPlace(const std::string& output_folder);

  // `path` is opened to be read, as `role` (for the messages).
  void NoteInput(const std::string& path, input_kind kind, const std::string& role);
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
  // except those that would overwrite an input.
  void NotBuilt();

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

  std::string control_shown_;
  std::string control_own_;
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
               const std::string& role);
void NoteInputData(const MessageStream* messages, const std::string& path, const void* data);
std::string OutputToWrite(MessageStream* messages, const std::string& path, output_kind kind,
                          const std::string& role, const void* data = nullptr);
std::string OutputToAppend(const MessageStream* messages, const std::string& path);

}  // namespace velmo
