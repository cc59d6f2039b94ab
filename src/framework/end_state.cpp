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

// Writes `text` to `path`, flushed to the disk; the errno when it fails.
int WriteFlushed(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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

void FlushFolders(const std::vector<std::string>& paths) {
  std::vector<std::string> folders;
  for (const std::string& path : paths) {
    const std::string folder = FolderOf(path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  for (const std::string& folder : folders) FlushToDisk(folder, O_RDONLY | O_DIRECTORY);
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
  // The new names reach the disk.
  if (to_disk) FlushFolders(result.renamed);
  result.committed = result.failed_file.empty();
  if (!result.committed) failed_.push_back(result.failed_file);
  if (journaled && result.committed) RemoveJournal(journal_);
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

roll_forward_result RollForward(const std::string& journal) {
  roll_forward_result result;
  std::ifstream in(journal, std::ios::binary);
  if (!in) {
    const int error = errno;
    // A journal that is there but cannot be opened is not passed over.
    std::error_code ignored;
    if (!std::filesystem::exists(journal, ignored)) return result;
    result.found = true;
    result.malformed = std::string("it cannot be opened (") + std::strerror(error) + ")";
    return result;
  }
  result.found = true;
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!ParseJournal(text.str(), pairs, result.malformed)) return result;
  {
    const stop_signals_held held;
    for (const auto& [temporary_name, file_name] : pairs) {
      const std::string temporary = NamedFile(journal, temporary_name);
      const std::string file = NamedFile(journal, file_name);
      struct stat status {};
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
  FlushFolders(result.completed);
  if (result.failed_file.empty()) RemoveJournal(journal);
  return result;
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
