// The grids and stacks that the state file carries beside it: values a warm
// start needs that no state grid of the control file holds.
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/diagnostics.h"
#include "framework/gridio.h"
#include "framework/modelobject.h"
#include "framework/run_files.h"

namespace velmo {
namespace {

// Only a file that can be opened for reading counts as there, so a file that exists but cannot be
// read is treated like a missing one.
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
  // The check looks in the initial-state directory; when the file is not there, the INFO entry
  // shows the prefixed path the check tried.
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
  // Without a message stream, or when the stream has no run files, nothing is noted.
  run_files* files = owner.messages ? owner.messages->RunFiles() : nullptr;
  if (!files) return;
  std::string written = file;
  // The name is prefixed with this run's output directory, the place the end state writes the same
  // carried file.
  modelobject::PrefixPath(owner.DefaultOutputDirectory.get(), written);
  files->NoteLaterOutput(written, output_kind::end_grid, "the grid " + name + " of " + owner.name, data);
}

}  // namespace

// Reading and writing both build the name here, so they always agree: the state file "run.state"
// and the name "snow" give "run.state.snow".
std::string modelobject::CarriedGridFile(const std::string& state_file, const std::string& name) {
  return state_file + "." + name;
}

void modelobject::WriteCarriedGrid(const std::string& state_file, const std::string& name, double** grid) {
  // The grid is written while this end_state_writes guard lives, so the write counts as part of
  // the run's end state.
  const end_state_writes end_state(*this, true);
  WriteGrid(CarriedGridFile(state_file, name), grid, WriteAsciiGrids, true, false);
}

void modelobject::WriteCarriedStack(const std::string& state_file, const std::string& name, double*** stack,
                                    int numlevels) {
  const end_state_writes end_state(*this, true);
  WriteStack(CarriedGridFile(state_file, name), stack, numlevels, WriteAsciiGrids, true, false);
}

bool modelobject::ReadCarriedGrid(const std::string& state_file, const std::string& name, double** target,
                                  const std::string& instead, state_grid_kind kind,
                                  const std::function<bool(int, int)>& computed) {
  const std::string file = CarriedGridFile(state_file, name);
  if (!CarriedFileThere(*this, file, name, instead)) return false;
  double** data = nullptr;
  ReadGrid(file, data, kNoHoleFilling, true, true, 0.0, false);
  // The owned_matrix frees the read grid also when CheckStateGrid throws.
  const owned_matrix read(data);
  CheckStateGrid(file, data, kind, computed);
  NoteOwnState(*this, file, name, data);
  // Only cells for which `computed` is true are copied, rows first_row..last_row; every other cell
  // of `target` keeps its value.
  for (int r = first_row; r <= last_row; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (computed(r, c)) target[r][c] = data[r][c];
  return true;
}

int modelobject::ReadCarriedStack(const std::string& state_file, const std::string& name, owned_stack& target,
                                  const std::string& instead) {
  const std::string file = CarriedGridFile(state_file, name);
  // -1 tells a missing file apart from a level count, which is never negative.
  if (!CarriedFileThere(*this, file, name, instead)) return -1;
  double*** data = nullptr;
  const int numlevels = ReadStack(file, data);
  // `target` owns the stack before the check, so a throw below leaves no stack unowned.
  target = owned_stack(data);
  NoteOwnState(*this, file, name, data);
  // Every level 0..numlevels of every cell is checked; the first value that is not finite, NaN or
  // infinite, ends the read with a FATAL entry and kGridReadErrorCode.
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      for (int l = 0; l <= numlevels; ++l)
        if (!std::isfinite(data[r][c][l])) {
          if (messages)
            *messages << "FATAL: " << this->name << ": the state stack " << file << " holds " << data[r][c][l]
                      << " at row " << r << ", column " << c << ", level " << l << ", which is no number"
                      << "[end-entry]";
          throw ErrorCode{kGridReadErrorCode};
        }
  return numlevels;
}

}  // namespace velmo
