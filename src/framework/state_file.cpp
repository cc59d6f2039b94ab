// The state file of a run: which paths its blocks have created so far and whether one failed.
#include "framework/state_file.h"

#include <algorithm>

#include "framework/end_state.h"
#include "framework/new_files.h"

namespace velmo {

std::FILE* run_state_file::OpenBlock(const std::string& path) {
  if (staging_) {
    const bool first = !staging_->Staged(path);
    return staging_->Open(path, first ? "w" : "a");
  }
  // A name the run forms: a link under it is replaced, not written through.
  const bool created = std::find(created_.begin(), created_.end(), path) != created_.end();
  std::FILE* file = OpenOutputFile(path, created ? "a" : "w");
  if (file && !created) created_.push_back(path);
  return file;
}

void run_state_file::ReportFailure(const std::string& path) {
  failed_ = true;
  if (staging_) staging_->Fail(path);
}

bool run_state_file::CloseBlock(std::FILE* file) {
  const bool written = std::ferror(file) == 0;
  return std::fclose(file) == 0 && written;
}

}  // namespace velmo
