// The files of one run: its working copy of the control file, and its inputs
// and outputs kept apart.
#include "framework/run_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

}  // namespace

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
    // Named as every output is: the copy's name in the output folder.
    const fs::path shown(control_shown_);
    std::string output_name = shown.filename().string();
    modelobject::PrefixPath(&output_folder, output_name);
    const fs::path output(output_name);
    const auto folder_of = [](const fs::path& path) {
      return path.has_parent_path() ? path.parent_path() : fs::path(".");
    };
    if (!fs::equivalent(folder_of(output), folder_of(shown), ignored)) {
      // Into a file created anew, not through a link under its name.
      if (const int fd = CreateAnew(output.string()); fd >= 0) close(fd);
      fs::copy_file(control_own_, output, fs::copy_options::overwrite_existing, ignored);
    }
  }
  const bool renamed = std::rename(control_own_.c_str(), control_shown_.c_str()) == 0;
  if (!renamed) std::remove(control_own_.c_str());
  control_own_.clear();
  return renamed;
}

void run_files::NoteInput(const std::string& path, input_kind kind, const std::string& role) {
  // The inputs of the set-up; a grid read in each step (of a grid list)
  // would make the table grow with the run.
  if (built_) return;
  std::pair<dev_t, ino_t> identity;
  if (!IdentityOf(path, identity)) return;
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
  // A FIFO or a device takes what is written to it as it comes.
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return path;
  // Checked again once every input of the set-up is known.
  checked_later_.push_back(out);
  return while_built_.Stage(path);
}

std::string run_files::OutputToAppend(const std::string& path) const {
  if (built_ || !while_built_.Staged(path)) return path;
  return while_built_.Temporary(path);
}

void run_files::NoteLaterOutput(const std::string& path, output_kind kind, const std::string& role,
                                const void* data) {
  checked_later_.push_back({path, kind, role, data});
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
  checked_later_.clear();
  while_built_.Commit(false);
}

void run_files::NotBuilt() {
  built_ = true;
  // The outputs created before the failure stay, as they would have without
  // their temporaries, but none that would overwrite an input.
  for (const output& out : checked_later_) {
    if (!while_built_.Staged(out.path)) continue;
    const std::string temporary = while_built_.Stage(out.path);
    if (InputReplacedBy(out.path, out.kind, out.data))
      std::remove(temporary.c_str());
    else
      std::rename(temporary.c_str(), out.path.c_str());
  }
  checked_later_.clear();
  while_built_.Discard();
}

const std::string& ControlFileToOpen(const MessageStream* messages, const std::string& name) {
  const run_files* files = messages ? messages->RunFiles() : nullptr;
  return files ? files->ControlFileToOpen(name) : name;
}

void NoteInput(const MessageStream* messages, const std::string& path, input_kind kind,
               const std::string& role) {
  if (run_files* files = messages ? messages->RunFiles() : nullptr) files->NoteInput(path, kind, role);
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

}  // namespace velmo
