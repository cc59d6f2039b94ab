// What a module carries from one run to the next besides its state grids,
// read and written from its declaration (framework/state_file.h): its block
// of the state file and the grids and stacks beside the state file.
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/diagnostics.h"
#include "framework/gridio.h"
#include "framework/modelobject.h"
#include "framework/run_files.h"
#include "framework/state_file.h"

namespace velmo {
namespace {

bool Readable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

// Whether the carried file `file` of `name` is in the input folder; when
// not, an INFO entry says that `name` starts `instead`.
bool CarriedFileThere(const modelobject& owner, const std::string& file, const std::string& name,
                      const std::string& instead) {
  std::string path = file;
  modelobject::PrefixPath(owner.InitialStateDirectory.get(), path);
  if (Readable(path)) return true;
  if (owner.messages)
    *owner.messages << "INFO: " << owner.name << ": the state of the run before holds no " << name << " ("
                    << path << " is not there): it starts " << instead << "[end-entry]";
  return false;
}

// The carried file `file`, just read into `data`, is this run's own state:
// the state of its end may replace it (run_files.h).
void NoteOwnState(const modelobject& owner, const std::string& file, const std::string& name,
                  const void* data) {
  run_files* files = owner.messages ? owner.messages->RunFiles() : nullptr;
  if (!files) return;
  std::string written = file;
  modelobject::PrefixPath(owner.DefaultOutputDirectory.get(), written);
  files->NoteLaterOutput(written, output_kind::end_grid, "the grid " + name + " of " + owner.name, data);
}

}  // namespace

std::string modelobject::CarriedGridFile(const std::string& state_file, const std::string& name) {
  return state_file + "." + name;
}

void modelobject::ReadCarriedState(const carried_state& state) {
  if (!state_file || state_file->Name().empty()) return;
  const std::string& state_name = state_file->Name();
  if (state.read_block && !state.block.section.empty()) {
    std::string path = state_name;
    PrefixPath(InitialStateDirectory.get(), path);
    // Noted before it is read: a set replaced meanwhile is found (run_files).
    NoteInput(messages, path, input_kind::state_file, "the state the run starts from");
    state.block.read(path);
  }
  if (!state.read_files) return;
  for (const carried_grid& carried : state.grids) {
    if (!carried.data) continue;
    const std::string file = CarriedGridFile(state_name, carried.name);
    if (!CarriedFileThere(*this, file, carried.name, carried.instead)) continue;
    double** data = nullptr;
    ReadGrid(file, data, kNoHoleFilling, true, true, 0.0, false);
    const owned_matrix read(data);
    CheckStateGrid(file, data, carried.kind, carried.computed);
    NoteOwnState(*this, file, carried.name, data);
    for (int r = first_row; r <= last_row; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (carried.computed(r, c)) carried.data[r][c] = data[r][c];
  }
  for (const carried_stack& carried : state.stacks) {
    const std::string file = CarriedGridFile(state_name, carried.name);
    if (!CarriedFileThere(*this, file, carried.name, carried.instead)) continue;
    double*** data = nullptr;
    const int numlevels = ReadStack(file, data);
    const owned_stack read(data);
    NoteOwnState(*this, file, carried.name, data);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        for (int l = 0; l <= numlevels; ++l)
          if (!std::isfinite(data[r][c][l])) {
            if (messages)
              *messages << "FATAL: " << name << ": the state stack " << file << " holds " << data[r][c][l]
                        << " at row " << r << ", column " << c << ", level " << l << ", which is no number"
                        << "[end-entry]";
            throw ErrorCode{kGridReadErrorCode};
          }
    carried.take(data, numlevels);
  }
}

void modelobject::WriteCarriedState(const carried_state& state) {
  if (!state.write || !state_file) return;
  const std::string& state_name = state_file->Name();
  if (!state.block.section.empty()) {
    std::string path = state_file->NameToWrite();
    PrefixPath(DefaultOutputDirectory.get(), path);
    std::FILE* file = state_file->OpenBlock(path);
    if (!file) {
      *messages << "ERROR: couldn't open file ";
      if (!state_name.empty()) {
        *messages << "\"" << path
                  << "\" \n(model version doesn't support this feature or write access error)";
      } else {
        *messages
            << path
            << " \n(no filename was given or model version \ndoesn't support this feature or the current "
               "user has no write access)";
      }
      *messages << "[end-entry]";
      state_file->ReportFailure(path);
      return;
    }
    state.block.write(file);
    if (!run_state_file::CloseBlock(file)) {
      *messages << "ERROR: " << name << ": error writing the state file " << path << ": its block "
                << state.block.section << " is missing"
                << "[end-entry]";
      state_file->ReportFailure(path);
      return;
    }
  } else if (state_file->Failed()) {
    // Beside a state file whose blocks could not be written the files would
    // be discarded with it.
    return;
  }
  // What the state file carries beside it goes with a block that was written.
  if (state_name.empty()) return;
  const end_state_writes end_state(*this, true);
  for (const carried_grid& carried : state.grids)
    if (carried.data)
      WriteGrid(CarriedGridFile(state_name, carried.name), carried.data, WriteAsciiGrids, true, false);
  for (const carried_stack& carried : state.stacks) {
    int numlevels = -1;
    const owned_stack stack = carried.give(numlevels);
    if (numlevels >= 0)
      WriteStack(CarriedGridFile(state_name, carried.name), stack.get(), numlevels, WriteAsciiGrids, true,
                 false);
  }
}

}  // namespace velmo
