// The end state of a run, written under temporary names and renamed as one set.
#include "framework/end_state.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "framework/interrupt.h"
#include "framework/new_files.h"

namespace velmo {
namespace {

// The folder of `path`, for flushing its entries.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Flushes the file `path` to the disk; the errno when it fails, else 0.
int FlushToDisk(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return error;
}

// The journal: its first line says what it is, each line after it names a
// temporary and the file it becomes (a tab between them), the last line
// counts them. Backslashes, tabs and line ends in a name are escaped.
constexpr const char* kJournalHeader =
    "# velmo: the state set of a run's end being put in place (temporary, file)";

std::string Escaped(const std::string& name) {
  std::string text;
  for (const char c : name) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

// False when `text` holds an escape that Escaped does not write.
bool Unescaped(const std::string& text, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      name += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        name += '\\';
        break;
      case 't':
        name += '\t';
        break;
      case 'n':
        name += '\n';
        break;
      default:
        return false;
    }
  }
  return true;
}

std::string CountLine(std::size_t count) { return "# " + std::to_string(count) + " files"; }

std::filesystem::path AbsolutePath(const std::string& path) {
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(path, ignored).lexically_normal();
  if (absolute.has_parent_path() && absolute.filename().empty()) absolute = absolute.parent_path();
  return absolute;
}

// The name the journal in `folder` (absolute) gives `path`: relative to the
// folder when the file lies in it, so that a copy of the folder completes
// its own files and not those it was copied from; else absolute.
std::string JournalName(const std::string& path, const std::filesystem::path& folder) {
  const std::filesystem::path absolute = AbsolutePath(path);
  const std::filesystem::path relative = absolute.lexically_relative(folder);
  if (relative.empty() || *relative.begin() == "..") return absolute.string();
  // A line that starts with "#" is the journal's own.
  return relative.string().starts_with('#') ? "./" + relative.string() : relative.string();
}

// The file that a name of the journal `journal` stands for.
std::string NamedFile(const std::string& journal, const std::string& name) {
  const std::string folder = FolderOf(journal);
  return name.starts_with('/') || folder == "." ? name : folder + "/" + name;
}

// Writes `text` to `path` (created anew), flushed to the disk; the errno
// when it fails.
int WriteFlushed(const std::string& path, const std::string& text) {
  const int fd = CreateAnew(path);
  if (fd < 0) return errno;
  int error = WriteAll(fd, text.data(), text.size()) ? 0 : errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

// Reads a journal line by line, never more than any journal a run writes.
class journal_lines {
 public:
  explicit journal_lines(int fd) : fd_(fd) {}
  // The next line, without its line end; false at the end of the file or
  // when it cannot be read (`why`).
  bool Next(std::string& line, std::string& why) {
    line.clear();
    while (true) {
      for (; begin_ < end_; ++begin_) {
        if (buffer_[begin_] == '\n') {
          ++begin_;
          return true;
        }
        line += buffer_[begin_];
      }
      if (line.size() > kMostJournalLineBytes) {
        why = "a line of it is longer than any a run writes";
        return false;
      }
      if (at_end_) return !line.empty();
      const ssize_t n = read(fd_, buffer_, sizeof buffer_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::string("it cannot be read (") + std::strerror(errno) + ")";
        return false;
      }
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      at_end_ = n == 0;
      total_ += end_;
      if (total_ > kMostJournalBytes) {
        why = "it is longer than any journal a run writes (at most " + std::to_string(kMostJournalBytes) +
              " bytes)";
        return false;
      }
    }
  }

 private:
  int fd_;
  char buffer_[65536];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t total_ = 0;
  bool at_end_ = false;
};

// The pairs of the journal open as `fd`; false (with `why`) when it is not
// whole.
bool ParseJournal(int fd, std::vector<std::pair<std::string, std::string>>& pairs, std::string& why) {
  journal_lines in(fd);
  std::string line;
  if (!in.Next(line, why) || line != kJournalHeader) {
    if (why.empty()) why = "its first line is not that of a journal";
    return false;
  }
  bool counted = false;
  for (int number = 2; in.Next(line, why); ++number) {
    if (counted) {
      why = "line " + std::to_string(number) + " follows the count";
      return false;
    }
    if (line.starts_with("#")) {
      counted = line == CountLine(pairs.size());
      if (!counted) {
        why = "line " + std::to_string(number) + " does not count the " + std::to_string(pairs.size()) +
              " files before it";
        return false;
      }
      continue;
    }
    const std::size_t tab = line.find('\t');
    std::string temporary;
    std::string file;
    if (tab == std::string::npos || !Unescaped(line.substr(0, tab), temporary) ||
        !Unescaped(line.substr(tab + 1), file) || temporary.empty() || file.empty()) {
      why = "line " + std::to_string(number) + " names no temporary and file";
      return false;
    }
    if (pairs.size() == kMostJournalLines) {
      why = "it lists more files than any journal a run writes";
      return false;
    }
    pairs.emplace_back(temporary, file);
  }
  if (!why.empty()) return false;
  if (!counted) {
    why = "it ends before the count of its files";
    return false;
  }
  return true;
}

// Flushes the folders of `paths` to the disk; the first that fails is
// named in `failed` (with the errno as result), else 0.
int FlushFolders(const std::vector<std::string>& paths, std::string& failed) {
  std::vector<std::string> folders;
  for (const std::string& path : paths) {
    const std::string folder = FolderOf(path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  int first_error = 0;
  for (const std::string& folder : folders) {
    const int error = FlushToDisk(folder, O_RDONLY | O_DIRECTORY);
    if (error != 0 && first_error == 0) {
      first_error = error;
      failed = AbsolutePath(folder).string();
    }
  }
  return first_error;
}

// What the file `name` in the folder `folder` of a journal's pair is: none,
// or a regular file (not a link) of the run's user; else why it may not be
// renamed (`shown` names it).
std::string RenamableFile(int folder, const std::string& name, const std::string& shown,
                          const std::vector<file_identity>& kept) {
  struct stat status {};
  if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return "";
  if (S_ISLNK(status.st_mode)) return shown + " is a symbolic link";
  if (!S_ISREG(status.st_mode)) return shown + " is no regular file";
  if (status.st_uid != geteuid()) return shown + " belongs to another user than the journal";
  for (const file_identity& file : kept)
    if (file.device == status.st_dev && file.inode == status.st_ino) return shown + " is " + file.role;
  return "";
}

// The folders of a journal's files, each opened once.
using open_folders = std::map<std::string, std::shared_ptr<open_folder>>;

// Opens the folder `parent` of a relative name of a journal, from the
// journal's folder `base`, component by component and never through a
// link; null when it cannot.
std::shared_ptr<open_folder> OpenSubfolder(const std::shared_ptr<open_folder>& base,
                                           const std::string& parent, open_folders& opened) {
  if (parent.empty()) return base;
  if (const auto found = opened.find(parent); found != opened.end()) return found->second;
  std::shared_ptr<open_folder> folder = base;
  std::string walked;
  for (const auto& component : std::filesystem::path(parent)) {
    walked += (walked.empty() ? "" : "/") + component.string();
    if (const auto found = opened.find(walked); found != opened.end()) {
      folder = found->second;
      continue;
    }
    const int fd = openat(folder->fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    folder = std::make_shared<open_folder>(fd);
    opened[walked] = folder;
  }
  return folder;
}

// Checks the pair (`temporary`, `file`) of the journal `journal`, whose
// folder (absolute) is `folder`, open as `base`, and resolves it into
// `checked`; why it is none that a run can have written, else empty:
// "X.velmo-new" and "X", X in the journal's folder (a relative name without
// "." or "..", no folder on the way a link) or an absolute name outside it,
// both regular files of the run's user where they are, neither of them a
// file the run keeps (its control file, its lock).
std::string PairFault(const std::string& journal, const std::filesystem::path& folder,
                      const std::shared_ptr<open_folder>& base, const std::string& temporary,
                      const std::string& file, const std::vector<file_identity>& kept, open_folders& opened,
                      std::shared_ptr<open_folder>& checked_folder, std::string& file_name,
                      std::string& subfolder) {
  namespace fs = std::filesystem;
  if (temporary != file + kEndStateSuffix)
    return "it names no temporary \"<file>" + std::string(kEndStateSuffix) + "\" and its file";
  const fs::path name(file);
  if (name.is_absolute()) {
    if (name.lexically_normal() != name || file.ends_with('/'))
      return "its file is not named as a run names it";
    const fs::path relative = name.lexically_relative(folder);
    if (!relative.empty() && *relative.begin() != "..")
      return "its file lies in the journal's folder but is named by an absolute path";
    // The folder of a state file named by an absolute path, as the control
    // file names it.
    const int fd = open(name.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return "its folder " + name.parent_path().string() + " cannot be opened";
    checked_folder = std::make_shared<open_folder>(fd);
  } else {
    // "./" stands only before a name that starts with "#".
    const std::string plain = file.starts_with("./#") ? file.substr(2) : file;
    if (plain.starts_with('#') != file.starts_with("./#") ||
        fs::path(plain).lexically_normal() != fs::path(plain) || plain.ends_with('/') ||
        *fs::path(plain).begin() == "..")
      return "its file is not one in the journal's folder";
    // No folder on the way may lead out of it.
    subfolder = fs::path(plain).parent_path().string();
    checked_folder = OpenSubfolder(base, subfolder, opened);
    if (!checked_folder) return "its file is not one in the journal's folder";
  }
  file_name = name.filename().string();
  const std::string shown_file = NamedFile(journal, file);
  if (std::string fault =
          RenamableFile(checked_folder->fd, file_name + kEndStateSuffix, NamedFile(journal, temporary), kept);
      !fault.empty())
    return fault;
  if (file_name == kEndStateJournalName) return shown_file + " is a journal";
  return RenamableFile(checked_folder->fd, file_name, shown_file, kept);
}

// Flushes each folder of `folders` once; the first that fails is named in
// `failed` (`shown` is the journal's folder), with the errno as result.
int FlushOpenFolders(const std::vector<std::shared_ptr<open_folder>>& folders, std::string& failed) {
  std::vector<int> flushed;
  int first_error = 0;
  for (const auto& folder : folders) {
    if (std::find(flushed.begin(), flushed.end(), folder->fd) != flushed.end()) continue;
    flushed.push_back(folder->fd);
    if (fsync(folder->fd) != 0 && first_error == 0) {
      first_error = errno;
      char link[64];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder->fd);
      std::error_code ignored;
      failed = std::filesystem::read_symlink(link, ignored).string();
    }
  }
  return first_error;
}

// The set is in place: its journal goes, and its folder says so on the disk.
void RemoveJournal(const std::string& journal) {
  std::remove(journal.c_str());
  FlushToDisk(FolderOf(journal), O_RDONLY | O_DIRECTORY);
}

}  // namespace

end_state_set::~end_state_set() { Discard(); }

namespace {

// A set keeps each temporary open until it is renamed: one larger than the
// soft limit of open files raises it, up to the hard limit. False when it
// is there already.
bool RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return false;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Writes `path` anew with the content of the file open (readable) as `from`.
bool WriteAnewFrom(int from, const std::string& path) {
  const int to = CreateAnew(path);
  if (to < 0) return false;
  char buffer[65536];
  off_t at = 0;
  ssize_t n = 0;
  bool written = true;
  while (written && (n = pread(from, buffer, sizeof buffer, at)) > 0) {
    written = WriteAll(to, buffer, static_cast<std::size_t>(n));
    at += n;
  }
  int error = !written ? errno : n < 0 ? errno : 0;
  if (close(to) != 0 && error == 0) error = errno;
  if (error == 0) return true;
  std::remove(path.c_str());
  errno = error;
  return false;
}

}  // namespace

std::string end_state_set::commit_result::Reason() const {
  if (replaced) return "another file was put under the name of its temporary";
  return std::strerror(error);
}

end_state_set::staged_file* end_state_set::Find(const std::string& path) {
  for (staged_file& file : files_)
    if (file.path == path) return &file;
  return nullptr;
}

const end_state_set::staged_file* end_state_set::Find(const std::string& path) const {
  for (const staged_file& file : files_)
    if (file.path == path) return &file;
  return nullptr;
}

std::string end_state_set::Stage(const std::string& path) {
  if (const staged_file* file = Find(path)) return file->temporary;
  staged_file file{path, Temporary(path)};
  // Created anew: what stands under the temporary's name (a link planted
  // there, a temporary of a run that was killed) is not written through.
  // Readable too: a table is appended to with "a+", and a temporary
  // replaced under its name is copied from.
  file.fd = CreateAnew(file.temporary, 0644, true);
  if (file.fd < 0 && errno == EMFILE && RaiseOpenFileLimit())
    file.fd = CreateAnew(file.temporary, 0644, true);
  file.error = file.fd < 0 ? errno : 0;
  files_.push_back(file);
  return files_.back().temporary;
}

bool end_state_set::Staged(const std::string& path) const { return Find(path) != nullptr; }

std::FILE* end_state_set::Open(const std::string& path, const char* mode) {
  Stage(path);
  const staged_file& file = *Find(path);
  if (file.fd < 0) {
    errno = file.error;
    return nullptr;
  }
  // A copy of the descriptor: the stream's close leaves the set's open. The
  // copies share the file's position and flags, and one writer at a time
  // uses them.
  const int fd = fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  const bool append = mode[0] == 'a';
  const int flags = fcntl(fd, F_GETFL);
  bool ready = flags >= 0 && fcntl(fd, F_SETFL, append ? flags | O_APPEND : flags & ~O_APPEND) == 0;
  if (ready && !append) ready = ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0;
  std::FILE* stream = ready ? fdopen(fd, mode) : nullptr;
  if (!stream) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
}

const std::string* end_state_set::FileOf(const std::string& temporary) const {
  for (const staged_file& file : files_)
    if (file.temporary == temporary) return &file.path;
  return nullptr;
}

bool end_state_set::Holds(const std::string& path) const {
  const staged_file* file = Find(path);
  return file && NameHolds(file->temporary, file->fd);
}

void end_state_set::RemoveTemporary(const staged_file& file) {
  // Another file put under the name is left as it is.
  if (NameHolds(file.temporary, file.fd)) std::remove(file.temporary.c_str());
}

bool end_state_set::Rename(const staged_file& file, bool journaled, bool& replaced) {
  replaced = !NameHolds(file.temporary, file.fd);
  if (!replaced) return std::rename(file.temporary.c_str(), file.path.c_str()) == 0;
  if (!journaled && file.fd >= 0) return WriteAnewFrom(file.fd, file.path);
  errno = file.fd < 0 ? file.error : EEXIST;
  return false;
}

void end_state_set::Forget(std::size_t count) {
  count = std::min(count, files_.size());
  for (std::size_t k = 0; k < count; ++k)
    if (files_[k].fd >= 0) close(files_[k].fd);
  files_.erase(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(count));
}

bool end_state_set::PutInPlace(const std::string& path) {
  for (std::size_t k = 0; k < files_.size(); ++k) {
    if (files_[k].path != path) continue;
    bool replaced = false;
    const bool put = Rename(files_[k], false, replaced);
    const int error = errno;
    if (files_[k].fd >= 0) close(files_[k].fd);
    files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(k));
    errno = error;
    return put;
  }
  errno = ENOENT;
  return false;
}

void end_state_set::Fail(const std::string& path) {
  // The temporary stays open: a writer may still hold it.
  if (const staged_file* file = Find(path)) RemoveTemporary(*file);
  if (std::find(failed_.begin(), failed_.end(), path) == failed_.end()) failed_.push_back(path);
}

std::vector<std::string> end_state_set::Files() const {
  std::vector<std::string> paths;
  for (const staged_file& file : files_) paths.push_back(file.path);
  return paths;
}

std::vector<std::string> end_state_set::Discard() {
  std::vector<std::string> paths;
  for (const staged_file& file : files_) {
    RemoveTemporary(file);
    paths.push_back(file.path);
  }
  Forget(files_.size());
  return paths;
}

int end_state_set::WriteJournal() const {
  const std::filesystem::path folder = AbsolutePath(FolderOf(journal_));
  std::string text = std::string(kJournalHeader) + "\n";
  for (const staged_file& file : files_)
    text +=
        Escaped(JournalName(file.temporary, folder)) + "\t" + Escaped(JournalName(file.path, folder)) + "\n";
  text += CountLine(files_.size()) + "\n";
  const std::string temporary = Temporary(journal_);
  int error = WriteFlushed(temporary, text);
  if (error == 0 && std::rename(temporary.c_str(), journal_.c_str()) != 0) error = errno;
  if (error == 0) {
    error = FlushToDisk(FolderOf(journal_), O_RDONLY | O_DIRECTORY);
    if (error != 0) std::remove(journal_.c_str());
  }
  if (error != 0) std::remove(temporary.c_str());
  return error;
}

end_state_set::commit_result end_state_set::Commit(bool to_disk) {
  commit_result result;
  if (Failed()) {
    Discard();
    return result;
  }
  const bool journaled = !journal_.empty() && !files_.empty();
  for (const staged_file& file : files_) {
    // A file of the set that the disk has not taken whole (a full disk shows
    // here at the latest), or whose name a folder holds, must not replace
    // the one of the run before; nor may another file put under the name of
    // its temporary, which is not the one written.
    struct stat status {};
    int error = stat(file.path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? EISDIR : 0;
    if (error == 0 && file.fd < 0) error = file.error;
    if (error == 0 && journaled && !NameHolds(file.temporary, file.fd)) {
      error = EEXIST;
      result.replaced = true;
    }
    if (error == 0 && to_disk && fsync(file.fd) != 0) error = errno;
    if (error != 0) {
      result.failed_file = file.path;
      result.error = error;
      failed_.push_back(file.path);
      Discard();
      return result;
    }
  }
  if (journaled) {
    // Once the journal has its name (and the folder has it on the disk), the
    // new set is the state of the folder: the next run completes the renames
    // that a kill cuts short.
    if (const int error = WriteJournal(); error != 0) {
      result.failed_file = journal_;
      result.error = error;
      failed_.push_back(journal_);
      Discard();
      return result;
    }
  }
  {
    const stop_signals_held held;  // no signal comes between two renames
    for (const staged_file& file : files_) {
      bool replaced = false;
      if (Rename(file, journaled, replaced)) {
        result.renamed.push_back(file.path);
        continue;
      }
      if (result.failed_file.empty()) {
        result.failed_file = file.path;
        result.error = errno;
        result.replaced = replaced;
      }
      // Without a journal the files after it stay as they are; with one,
      // the fewer files are left for the next run the better.
      if (!journaled) break;
    }
  }
  // The new names reach the disk; while they may not have, the journal stays
  // for the next run.
  if (to_disk) result.flush_error = FlushFolders(result.renamed, result.unflushed_folder);
  result.committed = result.failed_file.empty();
  if (!result.committed) failed_.push_back(result.failed_file);
  if (journaled && result.committed && result.flush_error == 0) RemoveJournal(journal_);
  if (journaled && !result.committed) {
    // The journal and the temporaries it still needs stay.
    result.pending = true;
    Forget(files_.size());
    return result;
  }
  // The renamed files are in place; what is left is removed.
  Forget(result.renamed.size());
  Discard();
  return result;
}

open_folder::~open_folder() {
  if (fd >= 0) close(fd);
}

journal_completion::~journal_completion() {
  if (!settled_) Undo();
}

std::pair<dev_t, ino_t> journal_completion::FolderIdentity() const {
  struct stat status {};
  if (fstat(journal_folder_->fd, &status) != 0) return {0, 0};
  return {status.st_dev, status.st_ino};
}

std::vector<journal_completion::named_file> journal_completion::Files() const {
  std::vector<named_file> files;
  for (const pair& p : pairs_) {
    named_file file;
    file.path = p.shown;
    file.line = p.line;
    file.absolute = p.absolute;
    file.subfolder = p.subfolder;
    struct stat status {};
    if (fstat(p.folder->fd, &status) == 0) {
      file.folder_device = status.st_dev;
      file.folder_inode = status.st_ino;
    }
    if (fstatat(p.folder->fd, p.file.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      file.exists = true;
      file.device = status.st_dev;
      file.inode = status.st_ino;
    }
    files.push_back(file);
  }
  return files;
}

void journal_completion::Finish() {
  settled_ = true;
  std::vector<std::shared_ptr<open_folder>> folders;
  for (const pair& p : pairs_) {
    unlinkat(p.folder->fd, (p.file + kReplacedSuffix).c_str(), 0);
    folders.push_back(p.folder);
  }
  std::string ignored;
  FlushOpenFolders(folders, ignored);
  unlinkat(journal_folder_->fd, kEndStateJournalName, 0);
  fsync(journal_folder_->fd);
}

std::vector<std::string> journal_completion::Undo() {
  settled_ = true;
  std::vector<std::string> failed;
  std::vector<std::shared_ptr<open_folder>> folders;
  const stop_signals_held held;
  for (const pair& p : pairs_) {
    const int folder = p.folder->fd;
    const std::string replaced = p.file + kReplacedSuffix;
    const std::string temporary = p.file + kEndStateSuffix;
    struct stat status {};
    const bool kept = fstatat(folder, replaced.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!kept && !p.renamed) continue;
    folders.push_back(p.folder);
    const bool temporary_there = fstatat(folder, temporary.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    bool back = temporary_there || renameat(folder, p.file.c_str(), folder, temporary.c_str()) == 0 ||
                errno == ENOENT;
    if (back && kept) back = renameat(folder, replaced.c_str(), folder, p.file.c_str()) == 0;
    if (!back) failed.push_back(p.shown);
  }
  std::string ignored;
  FlushOpenFolders(folders, ignored);
  return failed;
}

roll_forward_result RollForward(const std::string& journal, const std::vector<file_identity>& kept,
                                std::unique_ptr<journal_completion>* completion) {
  roll_forward_result result;
  const int base_fd = open(FolderOf(journal).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0) return result;
  std::unique_ptr<journal_completion> done(new journal_completion());
  done->journal_ = journal;
  done->journal_folder_ = std::make_shared<open_folder>(base_fd);
  struct stat status {};
  if (fstatat(base_fd, kEndStateJournalName, &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    done->settled_ = true;
    return result;
  }
  result.found = true;
  done->settled_ = true;  // nothing renamed yet
  // A journal is a file of its own: not a link (it would make the run read
  // a file elsewhere, or none), not a FIFO (it would hold the run).
  const int fd = openat(base_fd, kEndStateJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0) close(fd);
    result.malformed = std::string("it cannot be opened (") +
                       (error == ELOOP ? "it is a symbolic link"
                        : error != 0   ? std::strerror(error)
                                       : "it is no regular file") +
                       ")";
    return result;
  }
  // Only the run's own user writes its journals: another user's (a shared
  // folder) moves nothing.
  if (status.st_uid != geteuid()) {
    close(fd);
    result.malformed = "it belongs to another user (" + UserText(status.st_uid) + ") than the run's (" +
                       UserText(geteuid()) + ")";
    return result;
  }
  if (static_cast<std::size_t>(status.st_size) > kMostJournalBytes) {
    close(fd);
    result.malformed = "it is longer (" + std::to_string(static_cast<long long>(status.st_size)) +
                       " bytes) than any journal a run writes (at most " + std::to_string(kMostJournalBytes) +
                       " bytes)";
    return result;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  const bool whole = ParseJournal(fd, pairs, result.malformed);
  close(fd);
  if (!whole) return result;
  // Nothing is renamed unless every line is a pair that a run can have
  // written: a journal planted in a shared folder must not move files.
  std::vector<file_identity> kept_here = kept;
  kept_here.push_back({status.st_dev, status.st_ino, "the journal"});
  const std::filesystem::path folder = AbsolutePath(FolderOf(journal));
  open_folders opened;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    journal_completion::pair checked;
    checked.line = "line " + std::to_string(k + 2) + " (" + Escaped(pairs[k].first) + " -> " +
                   Escaped(pairs[k].second) + ")";
    const std::string fault =
        PairFault(journal, folder, done->journal_folder_, pairs[k].first, pairs[k].second, kept_here, opened,
                  checked.folder, checked.file, checked.subfolder);
    if (!fault.empty()) {
      result.malformed = checked.line + " is none that a run writes: " + fault;
      return result;
    }
    checked.temporary = checked.file + kEndStateSuffix;
    checked.shown = NamedFile(journal, pairs[k].second);
    checked.absolute = pairs[k].second.starts_with('/');
    done->pairs_.push_back(std::move(checked));
  }
  done->settled_ = false;
  {
    const stop_signals_held held;
    for (journal_completion::pair& p : done->pairs_) {
      const int at = p.folder->fd;
      if (fstatat(at, p.temporary.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;  // in place already
      // The file the rename replaces is kept until the run has checked the
      // set (a file system without hard links keeps none).
      const std::string replaced = p.file + kReplacedSuffix;
      const bool file_there = fstatat(at, p.file.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
      const bool kept_there = fstatat(at, replaced.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
      const bool linked =
          file_there && !kept_there && linkat(at, p.file.c_str(), at, replaced.c_str(), 0) == 0;
      if (renameat(at, p.temporary.c_str(), at, p.file.c_str()) == 0) {
        p.renamed = !file_there && !kept_there;
        result.completed.push_back(p.shown);
        continue;
      }
      const int error = errno;
      if (linked) unlinkat(at, replaced.c_str(), 0);
      errno = error;
      // Another run that completes the same journal may have been first.
      if (errno == ENOENT) continue;
      if (result.failed_file.empty()) {
        result.failed_file = p.shown;
        result.error = errno;
      }
    }
  }
  if (!result.failed_file.empty()) {
    done->Undo();
    return result;
  }
  // The journal goes only once the new names are on the disk.
  std::vector<std::shared_ptr<open_folder>> folders;
  for (const journal_completion::pair& p : done->pairs_) folders.push_back(p.folder);
  result.error = FlushOpenFolders(folders, result.unflushed_folder);
  if (result.error != 0) {
    // The journal stays, and with it what the renames replaced.
    done->settled_ = true;
    return result;
  }
  if (completion) {
    *completion = std::move(done);
  } else {
    done->Finish();
  }
  return result;
}

void KeepFromJournals(std::vector<file_identity>& kept, const std::string& path, const std::string& role) {
  struct stat status {};
  if (!path.empty() && stat(path.c_str(), &status) == 0) kept.push_back({status.st_dev, status.st_ino, role});
}

std::string ListOfFiles(const std::vector<std::string>& files) {
  std::string text;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) text += i + 1 == files.size() ? " and " : ", ";
    text += files[i];
  }
  return text;
}

}  // namespace velmo
