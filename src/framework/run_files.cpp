// The files of one run: its working copy of the control file.
#include "framework/run_files.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "framework/diagnostics.h"

namespace velmo {

void run_files::KeepControlCopy(const std::string& shown, const std::string& own) {
  control_shown_ = shown;
  control_own_ = own;
}

const std::string& run_files::ControlFileToOpen(const std::string& name) const {
  return !control_own_.empty() && name == control_shown_ ? control_own_ : name;
}

bool run_files::PutControlCopyInPlace(const std::string& output_folder) {
  if (control_own_.empty()) return true;
  namespace fs = std::filesystem;
  std::error_code ignored;
  if (!output_folder.empty()) {
    // Named as every output is: the folder's prefix and the copy's name.
    const fs::path shown(control_shown_);
    const fs::path output(output_folder + shown.filename().string());
    const auto folder_of = [](const fs::path& path) {
      return path.has_parent_path() ? path.parent_path() : fs::path(".");
    };
    if (!fs::equivalent(folder_of(output), folder_of(shown), ignored))
      fs::copy_file(control_own_, output, fs::copy_options::overwrite_existing, ignored);
  }
  const bool renamed = std::rename(control_own_.c_str(), control_shown_.c_str()) == 0;
  if (!renamed) std::remove(control_own_.c_str());
  control_own_.clear();
  return renamed;
}

const std::string& ControlFileToOpen(const MessageStream* messages, const std::string& name) {
  const run_files* files = messages ? messages->RunFiles() : nullptr;
  return files ? files->ControlFileToOpen(name) : name;
}

}  // namespace velmo
