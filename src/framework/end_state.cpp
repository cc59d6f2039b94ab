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
  std::vector<std::string> folders;
  for (const staged_file& file : files_) {
    const std::string folder = FolderOf(file.path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  {
    const stop_signals_held held;  // no signal comes between two renames
    for (const staged_file& file : files_) {
      if (std::rename(file.temporary.c_str(), file.path.c_str()) != 0) {
        result.failed_file = file.path;
        result.error = errno;
        break;
      }
      result.renamed.push_back(file.path);
    }
  }
  // The new names reach the disk.
  if (to_disk)
    for (const std::string& folder : folders) FlushToDisk(folder, O_RDONLY | O_DIRECTORY);
  result.committed = result.failed_file.empty();
  if (!result.committed) failed_.push_back(result.failed_file);
  // The renamed files are in place; what is left is removed.
  files_.erase(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(result.renamed.size()));
  Discard();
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
