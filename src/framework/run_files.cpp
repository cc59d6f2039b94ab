// The files of one run: its working copy of the control file, and its inputs
// and outputs kept apart.
#include "framework/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "framework/diagnostics.h"
#include "framework/modelobject.h"
#include "framework/new_files.h"

namespace velmo {
namespace {

bool IdentityOf(const std::string& path, std::pair<dev_t, ino_t>& identity) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  identity = {status.st_dev, status.st_ino};
  return true;
}

const char* InputName(input_kind kind) {
  switch (kind) {
    case input_kind::control_file:
      return "the control file";
    case input_kind::grid:
      return "a grid file";
    case input_kind::series:
      return "an input table";
    case input_kind::state_file:
      return "the state file of the warm start";
  }
  return "an input";
}

bool SameFile(int fd, const struct stat& other) {
  struct stat status {};
  return fd >= 0 && fstat(fd, &status) == 0 && status.st_dev == other.st_dev && status.st_ino == other.st_ino;
}

// Copies the file open as `from` (readable) into `to`.
void CopyFile(int from, int to) {
  char buffer[65536];
  off_t at = 0;
  for (ssize_t n; (n = pread(from, buffer, sizeof buffer, at)) > 0; at += n)
    if (!WriteAll(to, buffer, static_cast<std::size_t>(n))) return;
}

enum class own_rename { done, failed, not_own };

// Gives the file open as `fd`, written under the name `from`, the name `to`.
// The name is checked after the rename, not before (another file may take
// `from` in between): what the rename moved must be that file, else it goes
// back (`not_own`, errno ESTALE). The file that held `to` is exchanged with
// it, so that it can come back too; a file system that cannot exchange names
// checks before a plain rename. `failed` with errno when it cannot be
// renamed (a folder under `to`).
own_rename RenameOwn(int fd, const std::string& from, const std::string& to) {
  const char* source = from.c_str();
  const char* target = to.c_str();
  struct stat named {};
  bool exchanged = renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_EXCHANGE) == 0;
  if (!exchanged && (errno == EINVAL || errno == ENOSYS)) {
    if (!NameHolds(from, fd)) {
      errno = ESTALE;
      return own_rename::not_own;
    }
    return std::rename(source, target) == 0 ? own_rename::done : own_rename::failed;
  }
  if (!exchanged && (errno != ENOENT || renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) != 0))
    return own_rename::failed;
  const bool own = NameHolds(to, fd);
  // A folder under `to` cannot be replaced by the copy.
  const bool folder = exchanged && lstat(source, &named) == 0 && S_ISDIR(named.st_mode);
  if (own && !folder) {
    if (exchanged) unlink(source);  // the file that held the name before
    return own_rename::done;
  }
  renameat2(AT_FDCWD, target, AT_FDCWD, source, exchanged ? RENAME_EXCHANGE : RENAME_NOREPLACE);
  errno = own ? EISDIR : ESTALE;
  return own ? own_rename::failed : own_rename::not_own;
}

std::filesystem::path Absolute(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::absolute(path.empty() ? std::string(".") : path, ignored).lexically_normal();
}

}  // namespace

run_files::~run_files() {
  // Journals not checked are undone while their folders are still held.
  completed_journals_.clear();
  if (control_fd_ >= 0) close(control_fd_);
}

void run_files::KeepControlCopy(const std::string& shown, const std::string& own, int fd) {
  control_shown_ = shown;
  control_own_ = own;
  if (control_fd_ >= 0) close(control_fd_);
  control_fd_ = fd;
}

std::FILE* run_files::OpenControlFile(const std::string& name) const {
  const std::string& path = ControlFileToOpen(name);
  if (control_fd_ < 0 || name != control_shown_) return std::fopen(path.c_str(), "r");
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !SameFile(control_fd_, opened)) {
    close(fd);
    errno = ESTALE;
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "r");
  if (!file) close(fd);
  return file;
}

const std::string& run_files::ControlFileToOpen(const std::string& name) const {
  return !control_own_.empty() && name == control_shown_ ? control_own_ : name;
}

bool run_files::PutControlCopyInPlace(const std::string& output_folder) {
  if (control_own_.empty()) return true;
  namespace fs = std::filesystem;
  std::error_code ignored;
  if (!output_folder.empty()) {
    // Named as every output is: the copy's name in the output folder.
    const fs::path shown(control_shown_);
    std::string output_name = shown.filename().string();
    modelobject::PrefixPath(&output_folder, output_name);
    const fs::path output(output_name);
    const auto folder_of = [](const fs::path& path) {
      return path.has_parent_path() ? path.parent_path() : fs::path(".");
    };
    if (!fs::equivalent(folder_of(output), folder_of(shown), ignored)) {
      // Into a file created anew and written through its descriptor: not
      // through a link under its name, nor into a file put there after.
      if (const int fd = CreateAnew(output.string()); fd >= 0) {
        CopyFile(control_fd_, fd);
        close(fd);
      }
    }
  }
  // Only the copy this run wrote takes the name, and only it is removed.
  if (control_fd_ < 0) {
    const bool renamed = std::rename(control_own_.c_str(), control_shown_.c_str()) == 0;
    if (!renamed) std::remove(control_own_.c_str());
    control_own_.clear();
    return renamed;
  }
  const own_rename result = RenameOwn(control_fd_, control_own_, control_shown_);
  const int error = errno;
  if (result == own_rename::failed) std::remove(control_own_.c_str());
  control_own_.clear();
  errno = error;
  return result == own_rename::done;
}

void run_files::NoteInput(const std::string& path, input_kind kind, const std::string& role, int fd) {
  // The inputs of the set-up; a grid read in each step (of a grid list)
  // would make the table grow with the run.
  if (built_) return;
  std::pair<dev_t, ino_t> identity;
  if (fd >= 0) {
    // The file that was read, whatever stands under its name by now.
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
    identity = {status.st_dev, status.st_ino};
  } else if (!IdentityOf(path, identity)) {
    return;
  }
  // The first role a file was read as names it.
  inputs_.try_emplace(identity, input{path, kind, role, {}});
}

void run_files::NoteInputData(const std::string& path, const void* data) {
  std::pair<dev_t, ino_t> identity;
  if (built_ || !data || !IdentityOf(path, identity)) return;
  if (const auto found = inputs_.find(identity); found != inputs_.end()) found->second.data.push_back(data);
}

std::vector<std::string> run_files::InputsReplacedIn(const std::string& folder) const {
  namespace fs = std::filesystem;
  std::vector<std::string> replaced;
  for (const auto& [identity, in] : inputs_) {
    const fs::path path(in.path);
    std::error_code error;
    if (!fs::equivalent(path.has_parent_path() ? path.parent_path() : fs::path("."), folder, error)) continue;
    std::pair<dev_t, ino_t> now;
    if (!IdentityOf(in.path, now) || now != identity) replaced.push_back(in.path);
  }
  std::sort(replaced.begin(), replaced.end());
  return replaced;
}

const run_files::input* run_files::InputReplacedBy(const std::string& path, output_kind kind,
                                                   const void* data) const {
  std::pair<dev_t, ino_t> identity;
  if (!IdentityOf(path, identity)) return nullptr;
  const auto found = inputs_.find(identity);
  if (found == inputs_.end()) return nullptr;
  const input& in = found->second;
  // The warm-start chain: the state of the run's end goes back where the
  // run's start came from. A grid of the run's end replaces only the file
  // its own matrix was read from, not another grid's input.
  if (kind == output_kind::state_file && in.kind == input_kind::state_file) return nullptr;
  if (kind == output_kind::end_grid && in.kind == input_kind::grid &&
      ((data && std::find(in.data.begin(), in.data.end(), data) != in.data.end()) ||
       own_state_grids_.contains(identity)))
    return nullptr;
  return &in;
}

void run_files::Refuse(MessageStream* messages, output out, input in) {
  // Nothing the run has created while it was built is written.
  while_built_.Discard();
  checked_later_.clear();
  if (messages)
    *messages << "FATAL: the output " << out.path << " (" << out.role << ") is " << InputName(in.kind) << " "
              << in.path << " that the run reads (" << in.role
              << "): an output must not overwrite an input; give the output another name"
              << "[end-entry]";
  throw ErrorCode{kOutputIsInputCode};
}

std::string run_files::OutputToWrite(MessageStream* messages, const std::string& path, output_kind kind,
                                     const std::string& role, const void* data) {
  const output out{path, kind, role, data};
  if (const input* in = InputReplacedBy(path, kind, data)) Refuse(messages, out, *in);
  if (built_ || kind == output_kind::grid || kind == output_kind::end_grid) return path;
  // A FIFO or a device of the run's user takes what is written to it as it
  // comes; another user's is replaced by the table when it takes its name.
  struct stat status {};
  if (WrittenAsStream(path) || (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))) return path;
  // Checked again once every input of the set-up is known.
  checked_later_.push_back(out);
  return while_built_.Stage(path);
}

std::string run_files::OutputToAppend(const std::string& path) const {
  if (built_ || !while_built_.Staged(path)) return path;
  return while_built_.Temporary(path);
}

std::FILE* run_files::OpenTable(const std::string& disk, const char* mode, MessageStream* messages) {
  if (const std::string* path = while_built_.FileOf(disk)) return while_built_.Open(*path, mode);
  return OpenOutputFile(disk, mode, messages);
}

void run_files::NoteLaterOutput(const std::string& path, output_kind kind, const std::string& role,
                                const void* data) {
  checked_later_.push_back({path, kind, role, data});
  if (kind == output_kind::state_file && on_state_file_) on_state_file_(path);
}

void run_files::HoldCompletedJournal(std::unique_ptr<journal_completion> completion,
                                     std::shared_ptr<void> lock, const std::string& output_folder) {
  const auto [device, inode] = completion->FolderIdentity();
  completed_journals_.push_back({std::move(completion), std::move(lock), output_folder, device, inode});
}

void run_files::HoldFolderLock(const std::string& folder, std::shared_ptr<void> lock) {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) return;
  folder_locks_.push_back({status.st_dev, status.st_ino, std::move(lock)});
}

bool run_files::CompletesJournalIn(const std::string& folder) const {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) return false;
  return std::any_of(completed_journals_.begin(), completed_journals_.end(),
                     [&](const completed_journal& held) {
                       return held.lock && held.device == status.st_dev && held.inode == status.st_ino;
                     });
}

std::shared_ptr<void> run_files::LockOf(const std::string& folder) const {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) return nullptr;
  for (const folder_lock& held : folder_locks_)
    if (held.device == status.st_dev && held.inode == status.st_ino) return held.lock;
  for (const completed_journal& held : completed_journals_)
    if (held.lock && held.device == status.st_dev && held.inode == status.st_ino) return held.lock;
  return nullptr;
}

bool run_files::OwnState(const std::pair<dev_t, ino_t>& identity, const input& in) const {
  if (in.kind == input_kind::state_file) return true;
  if (in.kind != input_kind::grid) return false;
  if (own_state_grids_.contains(identity)) return true;
  return std::any_of(checked_later_.begin(), checked_later_.end(), [&](const output& out) {
    return (out.kind == output_kind::end_grid || out.kind == output_kind::grid) && out.data &&
           std::find(in.data.begin(), in.data.end(), out.data) != in.data.end();
  });
}

std::string run_files::CompletedFileFault(const journal_completion::named_file& file,
                                          const std::string& output_folder) const {
  namespace fs = std::filesystem;
  if (file.exists) {
    const std::pair<dev_t, ino_t> identity{file.device, file.inode};
    if (const auto found = inputs_.find(identity);
        found != inputs_.end() && !OwnState(identity, found->second))
      return file.path + " is " + InputName(found->second.kind) + " that the run reads (" +
             found->second.role + "), not a file of the state of its end";
  }
  if (!file.absolute && file.subfolder.empty()) return "";
  // A folder the run writes: that of an output by its absolute name, or the
  // same subfolder of the run's output folder.
  const fs::path root = Absolute(output_folder);
  for (const output& out : checked_later_) {
    const fs::path parent = Absolute(fs::path(out.path).parent_path().string());
    if (file.absolute) {
      struct stat status {};
      if (stat(parent.c_str(), &status) == 0 && status.st_dev == file.folder_device &&
          status.st_ino == file.folder_inode)
        return "";
      continue;
    }
    const fs::path relative = parent.lexically_relative(root);
    if (!relative.empty() && *relative.begin() != ".." && relative == fs::path(file.subfolder)) return "";
  }
  return file.path + " lies in a folder that the run does not write";
}

void run_files::CheckCompletedJournals(MessageStream* messages) {
  for (completed_journal& held : completed_journals_) {
    for (const journal_completion::named_file& file : held.completion->Files()) {
      const std::string fault = CompletedFileFault(file, held.output_folder);
      if (fault.empty()) continue;
      const std::vector<std::string> not_back = held.completion->Undo();
      while_built_.Discard();
      checked_later_.clear();
      if (messages) {
        *messages << "FATAL: the journal " << held.completion->Journal()
                  << " of a state set being put in place cannot be read: " << file.line
                  << " is none that a run writes: " << fault
                  << "; the renames made from it when this run began are undone";
        if (!not_back.empty())
          *messages << " (but " << ListOfFiles(not_back)
                    << " cannot take back the file it replaced, kept as <name>" << kReplacedSuffix << ")";
        *messages << ", and the journal stays: check the files it names (<name>" << kEndStateSuffix
                  << " is the new state of <name>) and remove it"
                  << "[end-entry]";
      }
      throw ErrorCode{kEndStateJournalErrorCode};
    }
    held.completion->Finish();
  }
  // The folders of the journals are free again.
  completed_journals_.clear();
}

void run_files::Built(MessageStream* messages) {
  built_ = true;
  for (const output& out : checked_later_) {
    if (const input* in = InputReplacedBy(out.path, out.kind, out.data)) Refuse(messages, out, *in);
  }
  // A grid of the run's end that may replace its own state file keeps that
  // right when a module writes it from another matrix (a copy).
  for (const output& out : checked_later_) {
    std::pair<dev_t, ino_t> identity;
    if (out.kind == output_kind::end_grid && IdentityOf(out.path, identity))
      own_state_grids_.insert(identity);
  }
  CheckCompletedJournals(messages);
  checked_later_.clear();
  on_state_file_ = nullptr;
  while_built_.Commit(false);
}

void run_files::NotBuilt() {
  built_ = true;
  // The folders go back to what they were before the journals' renames.
  completed_journals_.clear();
  // The outputs created before the failure stay, as they would have without
  // their temporaries, but none that would overwrite an input.
  for (const output& out : checked_later_) {
    if (!while_built_.Staged(out.path) || InputReplacedBy(out.path, out.kind, out.data)) continue;
    while_built_.PutInPlace(out.path);
  }
  checked_later_.clear();
  while_built_.Discard();
}

const std::string& ControlFileToOpen(const MessageStream* messages, const std::string& name) {
  const run_files* files = messages ? messages->RunFiles() : nullptr;
  return files ? files->ControlFileToOpen(name) : name;
}

void NoteInput(const MessageStream* messages, const std::string& path, input_kind kind,
               const std::string& role, int fd) {
  if (run_files* files = messages ? messages->RunFiles() : nullptr) files->NoteInput(path, kind, role, fd);
}

std::FILE* OpenControlFile(const MessageStream* messages, const std::string& name) {
  const run_files* files = messages ? messages->RunFiles() : nullptr;
  return files ? files->OpenControlFile(name) : std::fopen(name.c_str(), "r");
}

void NoteInputData(const MessageStream* messages, const std::string& path, const void* data) {
  if (run_files* files = messages ? messages->RunFiles() : nullptr) files->NoteInputData(path, data);
}

std::string OutputToWrite(MessageStream* messages, const std::string& path, output_kind kind,
                          const std::string& role, const void* data) {
  run_files* files = messages ? messages->RunFiles() : nullptr;
  return files ? files->OutputToWrite(messages, path, kind, role, data) : path;
}

std::string OutputToAppend(const MessageStream* messages, const std::string& path) {
  const run_files* files = messages ? messages->RunFiles() : nullptr;
  return files ? files->OutputToAppend(path) : path;
}

std::FILE* OpenTable(MessageStream* messages, const std::string& disk, const char* mode) {
  run_files* files = messages ? messages->RunFiles() : nullptr;
  return files ? files->OpenTable(disk, mode, messages) : OpenOutputFile(disk, mode, messages);
}

}  // namespace velmo
