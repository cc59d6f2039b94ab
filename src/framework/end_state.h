// The end state of a run: the state file and the grids written under their
// plain names at the run's end, which the next run of a warm-start chain
// reads. They are replaced as one set. Each file is written under a
// temporary name in its own folder ("<name>.velmo-new"); when every file of
// the set is complete, each temporary is flushed to the disk, a journal that
// lists the renames is flushed and takes its name (the set's commit point),
// then all are renamed over the files of the run before, with the stop
// signals held off, and the journal is removed. A run killed between two
// renames leaves the journal: the next run that uses the folder completes the
// renames before it reads or writes a file there (RollForward). When a file
// of the set fails, or the run ends before its state is complete (a fatal
// error, a stop signal), nothing is renamed and the temporaries are removed:
// the set of the run before stays as it was. A temporary left by a run
// killed before its journal took its name is replaced by the next run that
// writes that file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmo {

// Appended to a file's name while it is written.
inline constexpr const char* kEndStateSuffix = ".velmo-new";

// Appended to the name of a table that a run creates while it is built
// (run_files.h).
inline constexpr const char* kSetUpSuffix = ".velmo-setup";

// The journal of a set being put in place, in the run's output folder beside
// its lock file: the next run that uses the folder finds it there.
inline constexpr const char* kEndStateJournalName = "velmo.end-state";
// Code of a journal that cannot be read or completed: that of a state that
// does not fit the run.
inline constexpr int kEndStateJournalErrorCode = 71;

class end_state_set {
 public:
  // `suffix`: what the temporaries' names add to their files' names.
  explicit end_state_set(std::string suffix = kEndStateSuffix) : suffix_(std::move(suffix)) {}
  // Temporaries that were not renamed are removed (not those that a journal
  // left for the next run lists).
  ~end_state_set();
  end_state_set(const end_state_set&) = delete;
  end_state_set& operator=(const end_state_set&) = delete;

  // The name to write `path` (its folder prefixed) under; the same for
  // every call with `path` in this run. The first call takes `path` into the
  // set and creates its temporary anew, kept open until the set is renamed
  // or discarded.
  std::string Stage(const std::string& path);
  bool Staged(const std::string& path) const;
  // Opens the temporary of `path` (staged now when it was not) through what
  // Stage created, never by its name again: a file put under the name
  // meanwhile is not written. `mode` as fopen's: "w" empties it, "a" writes
  // at its end. Null with errno when the temporary could not be created.
  std::FILE* Open(const std::string& path, const char* mode);
  // The file whose temporary is `temporary`, or null.
  const std::string* FileOf(const std::string& temporary) const;
  // Whether the name of the temporary of the staged `path` still holds the
  // file Stage created (a writer that opens the name itself, the netCDF
  // library, checks that it wrote that file).
  bool Holds(const std::string& path) const;
  // Gives `path` its temporary's content at once and takes it out of the
  // set: renamed over it, or, when another file was put under the
  // temporary's name, written anew from what was written; false with errno
  // when it cannot.
  bool PutInPlace(const std::string& path);
  // The temporary of `path` (staged or not).
  std::string Temporary(const std::string& path) const { return path + suffix_; }
  // Commit writes the journal `path` before its first rename. Without one the
  // files are renamed one after the other with nothing to complete them (the
  // tables of a run's set-up).
  void JournalAt(std::string path) { journal_ = std::move(path); }
  const std::string& Journal() const { return journal_; }
  // `path` could not be written completely: its temporary goes at once, and
  // the set is not renamed.
  void Fail(const std::string& path);
  bool Failed() const { return !failed_.empty(); }
  // The files that failed, in the order they failed.
  const std::vector<std::string>& FailedFiles() const { return failed_; }
  // The files of the set, in the order they were first written.
  std::vector<std::string> Files() const;
  bool Empty() const { return files_.empty(); }

  // What Commit did: every file renamed, or none (`failed_file` names the
  // first that could not be flushed, or the journal that could not be
  // written, with the errno), or only the `renamed` files (`failed_file`
  // names the first whose name cannot be replaced). In that last case with a
  // journal, the journal and the temporaries not renamed stay (`pending`) for
  // the next run to complete.
  struct commit_result {
    bool committed = false;
    std::string failed_file;
    int error = 0;
    std::vector<std::string> renamed;
    bool pending = false;
    // Every file renamed, but the folder `unflushed_folder` could not be
    // flushed (`flush_error`): the journal stays for the next run.
    std::string unflushed_folder;
    int flush_error = 0;
    // The temporary of `failed_file` is not the file the run wrote: another
    // was put under its name.
    bool replaced = false;
    // Why `failed_file` failed, for the messages.
    std::string Reason() const;
  };
  // Flushes every temporary to the disk, writes the journal, then renames
  // each temporary over its file, flushes their folders and removes the
  // journal. Nothing is renamed when the set failed, a flush fails, the
  // journal cannot be written or a temporary's name holds another file
  // than the one written (the temporaries are then removed, such another
  // file left as it is). Without a journal, a file whose temporary's name
  // holds another file is written anew from what was written.
  // Without `to_disk` the temporaries are renamed without being flushed
  // first (files that a later write of the run follows anyway).
  commit_result Commit(bool to_disk = true);
  // Removes the temporaries (those that still stand under their names);
  // returns the files they stood for.
  std::vector<std::string> Discard();

 private:
  struct staged_file {
    std::string path;
    std::string temporary;
    int fd = -1;    // the temporary as Stage created it
    int error = 0;  // why it could not be created
  };
  staged_file* Find(const std::string& path);
  const staged_file* Find(const std::string& path) const;
  // Removes the temporary of `file` when its name holds it.
  static void RemoveTemporary(const staged_file& file);
  // Renames the temporary over its file; `replaced`: its name holds
  // another file, and without a journal the file is written anew.
  static bool Rename(const staged_file& file, bool journaled, bool& replaced);
  // Closes the temporaries of the first `count` files and forgets them.
  void Forget(std::size_t count);
  // Writes the journal of the set and gives it its name on the disk; the
  // errno when that fails (nothing of it is left then), else 0.
  int WriteJournal() const;
  std::string suffix_;
  std::string journal_;
  std::vector<staged_file> files_;
  std::vector<std::string> failed_;
};

// A file that a journal may not rename nor replace (the run's control file,
// its lock), by its identity on the disk; `role` names it for the message.
struct file_identity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string role;
};
// Adds `path` to `kept` when it exists.
void KeepFromJournals(std::vector<file_identity>& kept, const std::string& path, const std::string& role);

// Appended to a file's name while a journal's completion is not yet
// checked: the file that the completion replaced, put back if the check
// fails.
inline constexpr const char* kReplacedSuffix = ".velmo-old";
// The largest journal a run writes: a line for every grid of the grid
// table, each of its layers and each file beside the state file (far fewer
// in any run), each line two names of at most PATH_MAX bytes, escaped.
inline constexpr std::size_t kMostJournalLines = 8192;
inline constexpr std::size_t kMostJournalLineBytes = 4 * 4096 + 2;
inline constexpr std::size_t kMostJournalBytes = (kMostJournalLines + 2) * kMostJournalLineBytes;

// What RollForward found in a folder and did.
struct roll_forward_result {
  bool found = false;                  // there was a journal
  std::string malformed;               // why it cannot be read whole, else empty
  std::vector<std::string> completed;  // the files whose temporary took their name
  std::string failed_file;             // a file whose temporary cannot take its name
  std::string unflushed_folder;        // a folder whose new names could not be flushed
  int error = 0;
};

// An open folder of a journal's files, closed with the last file of it.
struct open_folder {
  explicit open_folder(int descriptor) : fd(descriptor) {}
  ~open_folder();
  open_folder(const open_folder&) = delete;
  open_folder& operator=(const open_folder&) = delete;
  int fd;
};

// The renames of a journal, done (RollForward) but not yet known to be
// those of a state set: the run that did them checks them once it knows its
// own files. Until then the journal stays, and each file the renames
// replaced is kept beside it ("<name>.velmo-old"), so that a check that
// fails (or a run that ends before it checks) puts the folder back as it
// was; a run killed meanwhile leaves both for the next run.
class journal_completion {
 public:
  // A file a pair of the journal names, as it stands now.
  struct named_file {
    std::string path;       // as the messages show it
    std::string line;       // "line <n> (<temporary> -> <file>)"
    bool absolute = false;  // named by an absolute path, outside the journal's folder
    std::string subfolder;  // else its folder, from the journal's ("" for that folder)
    dev_t folder_device = 0;
    ino_t folder_inode = 0;
    bool exists = false;  // what stands under its name
    dev_t device = 0;
    ino_t inode = 0;
  };
  ~journal_completion();
  journal_completion(const journal_completion&) = delete;
  journal_completion& operator=(const journal_completion&) = delete;

  const std::string& Journal() const { return journal_; }
  // The journal's folder as it was opened and completed, whatever holds its
  // name by now: its device and inode.
  std::pair<dev_t, ino_t> FolderIdentity() const;
  std::vector<named_file> Files() const;
  // The set stays: the files the renames replaced go, then the journal.
  void Finish();
  // Puts back the files the renames replaced (and the temporaries they
  // came from); the journal stays. Returns the files that could not be put
  // back.
  std::vector<std::string> Undo();

 private:
  friend roll_forward_result RollForward(const std::string& journal, const std::vector<file_identity>& kept,
                                         std::unique_ptr<journal_completion>* completion);
  journal_completion() = default;
  struct pair {
    std::shared_ptr<open_folder> folder;
    std::string temporary;  // names in `folder`
    std::string file;
    std::string shown;  // the file, as messages show it
    std::string line;
    bool absolute = false;
    std::string subfolder;
    bool renamed = false;  // by this completion, which had no former file to keep
  };
  std::string journal_;
  std::shared_ptr<open_folder> journal_folder_;
  std::vector<pair> pairs_;
  bool settled_ = false;
};

// Completes the set that the journal `journal` lists, left by a run that
// ended after the set's commit point: each temporary that is still there is
// renamed over its file, the folders are flushed. Only a journal that a run
// can have written is honoured: a regular file of the run's user, no longer
// than any a run writes, whose every line is a pair "X.velmo-new" -> "X"
// with X in the journal's folder (a relative name, no folder on the way a
// link) or an absolute name outside it, both regular files of the run's
// user where they stand, neither of them one of `kept`; else it is one that
// cannot be read (`malformed`) and nothing is renamed. Every name is taken
// relative to its folder, opened once, so that what was checked is what is
// renamed. With `completion` the renames are handed there, to be checked
// and finished (or undone) by the run; without, they are finished at once:
// the replaced files and the journal go. A journal that cannot be read
// whole, a rename that fails (the others are undone) or a folder that
// cannot be flushed leaves the journal where it is.
roll_forward_result RollForward(const std::string& journal, const std::vector<file_identity>& kept = {},
                                std::unique_ptr<journal_completion>* completion = nullptr);

// "a, b and c": the files of a message.
std::string ListOfFiles(const std::vector<std::string>& files);

}  // namespace velmo
