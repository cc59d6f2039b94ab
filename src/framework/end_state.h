// The end state of a run: the state file and the grids written under their
// plain names at the run's end, which the next run of a warm-start chain
// reads. They are replaced as one set. Each file is written under a
// temporary name in its own folder ("<name>.velmo-new"); when every file of
// the set is complete, each temporary is flushed to the disk and then all are
// renamed over the files of the run before, one right after the other, with
// the stop signals held off. When a file of the set fails, or the run ends
// before its state is complete (a fatal error, a stop signal), no file is
// renamed and the temporaries are removed: the set of the run before stays
// as it was. A temporary left by a run killed outright is replaced by the
// next run that writes that file.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velmo {

// Appended to a file's name while it is written.
inline constexpr const char* kEndStateSuffix = ".velmo-new";

// Appended to the name of a table that a run creates while it is built
// (run_files.h).
inline constexpr const char* kSetUpSuffix = ".velmo-setup";

class end_state_set {
 public:
  // `suffix`: what the temporaries' names add to their files' names.
  explicit end_state_set(std::string suffix = kEndStateSuffix) : suffix_(std::move(suffix)) {}
  // Temporaries that were not renamed are removed.
  ~end_state_set();
  end_state_set(const end_state_set&) = delete;
  end_state_set& operator=(const end_state_set&) = delete;

  // The name to write `path` (its folder prefixed) under; the same for
  // every call with `path` in this run. The first call takes `path` into the
  // set.
  std::string Stage(const std::string& path);
  bool Staged(const std::string& path) const;
  // The temporary of `path` (staged or not).
  std::string Temporary(const std::string& path) const { return path + suffix_; }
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
  // first that could not be flushed, with the errno), or the renames cut
  // short after `renamed` files (a file whose name cannot be replaced).
  struct commit_result {
    bool committed = false;
    std::string failed_file;
    int error = 0;
    std::vector<std::string> renamed;
  };
  // Flushes every temporary to the disk, then renames each over its file
  // and flushes their folders. Nothing is renamed when the set failed or a
  // flush fails (the temporaries are then removed).
  // Without `to_disk` the temporaries are renamed without being flushed
  // first (files that a later write of the run follows anyway).
  commit_result Commit(bool to_disk = true);
  // Removes the temporaries; returns the files they stood for.
  std::vector<std::string> Discard();

 private:
  struct staged_file {
    std::string path;
    std::string temporary;
  };
  std::string suffix_;
  std::vector<staged_file> files_;
  std::vector<std::string> failed_;
};

// "a, b and c": the files of a message.
std::string ListOfFiles(const std::vector<std::string>& files);

}  // namespace velmo
