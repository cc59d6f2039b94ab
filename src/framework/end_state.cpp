// The end state of a run, written under temporary names and renamed as one set.
#include "framework/end_state.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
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
  int error = 0;
  for (std::size_t done = 0; done < text.size() && error == 0;) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

// The pairs of a journal's text; false (with `why`) when it is not whole.
bool ParseJournal(const std::string& text, std::vector<std::pair<std::string, std::string>>& pairs,
                  std::string& why) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kJournalHeader) {
    why = "its first line is not that of a journal";
    return false;
  }
  bool counted = false;
  for (int number = 2; std::getline(in, line); ++number) {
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
    pairs.emplace_back(temporary, file);
  }
  if (!counted || !in.eof()) {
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

// What a file of the journal's pair is on the disk: none, or a regular file
// (not a link) of the journal's owner; else why it may not be renamed.
std::string RenamableFile(const std::string& path, uid_t owner, const std::vector<file_identity>& kept) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return "";
  if (S_ISLNK(status.st_mode)) return path + " is a symbolic link";
  if (!S_ISREG(status.st_mode)) return path + " is no regular file";
  if (status.st_uid != owner) return path + " belongs to another user than the journal";
  for (const file_identity& file : kept)
    if (file.device == status.st_dev && file.inode == status.st_ino) return path + " is " + file.role;
  return "";
}

// Why the pair (`temporary`, `file`) of the journal `journal` in `folder`
// (absolute) is none that a run can have written, else empty: "X.velmo-new"
// and "X", X in the journal's folder (a relative name without "." or ".."
// and no folder on the way a link) or an absolute name outside it, both
// regular files of the journal's owner where they are, neither of them a
// file the run keeps (its control file, its lock).
std::string PairFault(const std::string& journal, const std::filesystem::path& folder,
                      const std::string& temporary, const std::string& file, uid_t owner,
                      const std::vector<file_identity>& kept) {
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
  } else {
    // "./" stands only before a name that starts with "#".
    const std::string plain = file.starts_with("./#") ? file.substr(2) : file;
    if (plain.starts_with('#') != file.starts_with("./#") ||
        fs::path(plain).lexically_normal() != fs::path(plain) || plain.ends_with('/') ||
        *fs::path(plain).begin() == "..")
      return "its file is not one in the journal's folder";
    // No folder on the way may lead out of it.
    std::error_code error;
    fs::path parent = fs::path(NamedFile(journal, plain)).parent_path();
    if (parent.empty()) parent = ".";
    const fs::path inside = fs::canonical(parent, error);
    const fs::path relative = error ? fs::path() : inside.lexically_relative(fs::canonical(folder, error));
    if (error || relative.empty() || *relative.begin() == "..")
      return "its file is not one in the journal's folder";
  }
  const std::string shown_file = NamedFile(journal, file);
  if (std::string fault = RenamableFile(NamedFile(journal, temporary), owner, kept); !fault.empty())
    return fault;
  if (name.filename() == kEndStateJournalName) return shown_file + " is a journal";
  return RenamableFile(shown_file, owner, kept);
}

// The set is in place: its journal goes, and its folder says so on the disk.
void RemoveJournal(const std::string& journal) {
  std::remove(journal.c_str());
  FlushToDisk(FolderOf(journal), O_RDONLY | O_DIRECTORY);
}

}  // namespace

end_state_set::~end_state_set() { Discard(); }

std::string end_state_set::Stage(const std::string& path) {
  for (const staged_file& file : files_)
    if (file.path == path) return file.temporary;
  files_.push_back({path, Temporary(path)});
  // Created anew: what stands under the temporary's name (a link planted
  // there, a temporary of a run that was killed) is not written through.
  if (const int fd = CreateAnew(files_.back().temporary); fd >= 0) close(fd);
  return files_.back().temporary;
}

bool end_state_set::Staged(const std::string& path) const {
  return std::any_of(files_.begin(), files_.end(),
                     [&](const staged_file& file) { return file.path == path; });
}

void end_state_set::Fail(const std::string& path) {
  for (const staged_file& file : files_)
    if (file.path == path) std::remove(file.temporary.c_str());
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
    std::remove(file.temporary.c_str());
    paths.push_back(file.path);
  }
  files_.clear();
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
  for (const staged_file& file : files_) {
    // A file of the set that the disk has not taken whole (a full disk shows
    // here at the latest), or whose name a folder holds, must not replace
    // the one of the run before.
    struct stat status {};
    int error = stat(file.path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? EISDIR : 0;
    if (error == 0 && to_disk) error = FlushToDisk(file.temporary, O_RDONLY);
    if (error != 0) {
      result.failed_file = file.path;
      result.error = error;
      failed_.push_back(file.path);
      Discard();
      return result;
    }
  }
  const bool journaled = !journal_.empty() && !files_.empty();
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
      if (std::rename(file.temporary.c_str(), file.path.c_str()) == 0) {
        result.renamed.push_back(file.path);
        continue;
      }
      if (result.failed_file.empty()) {
        result.failed_file = file.path;
        result.error = errno;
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
    files_.clear();
    return result;
  }
  // The renamed files are in place; what is left is removed.
  files_.erase(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(result.renamed.size()));
  Discard();
  return result;
}

roll_forward_result RollForward(const std::string& journal, const std::vector<file_identity>& kept) {
  roll_forward_result result;
  struct stat status {};
  if (lstat(journal.c_str(), &status) != 0 && errno == ENOENT) return result;
  result.found = true;
  // A journal is a file of its own: not a link (it would make the run read
  // a file elsewhere, or none), not a FIFO (it would hold the run).
  const int fd = open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.malformed = std::string("it cannot be read (") + std::strerror(errno) + ")";
      close(fd);
      return result;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!ParseJournal(text, pairs, result.malformed)) return result;
  // Nothing is renamed unless every line is a pair that a run can have
  // written: a journal planted in a shared folder must not move files.
  std::vector<file_identity> kept_here = kept;
  kept_here.push_back({status.st_dev, status.st_ino, "the journal"});
  const std::filesystem::path folder = AbsolutePath(FolderOf(journal));
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const std::string fault =
        PairFault(journal, folder, pairs[k].first, pairs[k].second, status.st_uid, kept_here);
    if (!fault.empty()) {
      result.malformed = "line " + std::to_string(k + 2) + " (" + Escaped(pairs[k].first) + " -> " +
                         Escaped(pairs[k].second) + ") is none that a run writes: " + fault;
      return result;
    }
  }
  {
    const stop_signals_held held;
    for (const auto& [temporary_name, file_name] : pairs) {
      const std::string temporary = NamedFile(journal, temporary_name);
      const std::string file = NamedFile(journal, file_name);
      if (lstat(temporary.c_str(), &status) != 0) continue;  // in place already
      if (std::rename(temporary.c_str(), file.c_str()) == 0) {
        result.completed.push_back(file);
        continue;
      }
      // Another run that completes the same journal may have been first.
      if (errno == ENOENT) continue;
      if (result.failed_file.empty()) {
        result.failed_file = file;
        result.error = errno;
      }
    }
  }
  if (!result.failed_file.empty()) return result;
  // The journal goes only once the new names are on the disk.
  result.error = FlushFolders(result.completed, result.unflushed_folder);
  if (result.error == 0) RemoveJournal(journal);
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
