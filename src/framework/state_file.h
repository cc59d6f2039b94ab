// The state file of a run and what each module carries in it from one run to
// the next.
//
// The state file is one value of the run, as its input and output folders
// are: "[soil_model]" names it with its read mode (its last two values), and
// the soil model hands both to the run's state file (run_state_file::Name) as
// it reads its section. The model application owns the run's state file
// and every object reaches it through model_settings::state_file and
// modelobject::state_file; no module keeps a copy of the name.
//
// What a module carries beside its state grids (the grids of its section
// that a warm start reads by their read codes) it declares in one place, a
// member function that returns a carried_state: its block of the state file
// and the grids and stacks it writes beside the state file, "<state
// file>.<name>". From that declaration
//   - modelobject::WriteCarriedState writes the block and the files beside
//     it at the end of the run, into the run's end state (end_state.h);
//   - modelobject::ReadCarriedState reads them back at a warm start (and
//     notes every file it reads, so that a state set replaced while the run
//     read it is found);
//   - the model application lists what the state of the run's end will hold
//     (ModellApplication::CarriedStates) and checks it against the run's
//     inputs before the first step;
//   - a test checks that the reference (docs/files.md, docs/runs.md) names
//     every block, block value and file declared.
//
// To carry a new grid of a module: add a carried_grid to its declaration
// (name, the module's matrix, what its values may be, the cells it holds
// and how it starts when the state of the run before lacks it); the writer
// and the reader need nothing more. A stack likewise (carried_stack, with
// what to write and where the levels read go). To carry a new value in a
// module's block: write and read its line in the module's block writer and
// reader (each module keeps its block's text with its own code) and name it
// in `block.values`. Then name it in docs/files.md.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "framework/memory.h"
#include "framework/modelobject.h"

namespace velmo {

// Code of a run whose state file could not be written completely (the code of
// an output file that cannot be written).
inline constexpr int kStateFileWriteErrorCode = 16;
// Name of the state file when the soil model's section names none (the
// routing block alone is written to it).
inline constexpr const char* kDefaultStateFileName = "storage.ftz";
// Read mode of the soil model that reads the state grids and the state file:
// the warm start that goes on where the run before ended.
inline constexpr int kReadStateGrids = 1;

class end_state_set;

// The state file of one run: its name and read mode, and its blocks while
// the run's end writes them. The first block written in a run creates
// (replaces) the file, every later block of the run is appended, so a warm
// start never reads blocks left over from an older run. A block that cannot
// be written is reported with an ERROR entry; the clearing goes on, and
// once it is complete the run ends with code 16 (Failed). The application's
// state file writes through the run's end state (StageInto): its blocks go
// to the temporary of the file, which is renamed with the state grids once
// the set is complete; one of its own writes the file directly.
class run_state_file {
 public:
  // The name of "[soil_model]" (empty: none) and its read mode.
  void Name(std::string name, int read_mode) {
    name_ = std::move(name);
    read_mode_ = read_mode;
  }
  const std::string& Name() const { return name_; }
  // The name the run's end writes to: the routing block alone goes to
  // kDefaultStateFileName without a name.
  std::string NameToWrite() const { return name_.empty() ? kDefaultStateFileName : name_; }
  // 0: nothing is read; 1: the warm start (kReadStateGrids); others: the
  // blocks only, each module saying which.
  int ReadMode() const { return read_mode_; }
  bool WarmStart() const { return !name_.empty() && read_mode_ == kReadStateGrids; }
  // Whether the run reads blocks of the file: a name and a read mode other
  // than 0.
  bool ReadsBlocks() const { return !name_.empty() && read_mode_ != 0; }
  // Read modes 2 and 4 take the soil model's block alone: the routing block
  // is not read, the snow block neither read nor written.
  bool SoilBlockAlone() const { return read_mode_ == 2 || read_mode_ == 4; }

  // From now on the blocks are written into `set`.
  void StageInto(end_state_set* set) { staging_ = set; }
  // Opens `path` (with its directory already prefixed) for the next block: "w"
  // for the first block written to that path in this run, "a" afterwards.
  // Null when it cannot be opened; the caller reports it.
  std::FILE* OpenBlock(const std::string& path);
  // Closes a block; false when a write or the close failed (the caller
  // reports it).
  static bool CloseBlock(std::FILE* file);
  // A block of `path` could not be written: the run ends with code 16 after
  // clearing (written through the end state: the set is not renamed).
  void ReportFailure(const std::string& path);
  bool Failed() const { return failed_; }

 private:
  std::string name_;
  int read_mode_ = 0;
  end_state_set* staging_ = nullptr;
  std::vector<std::string> created_;
  bool failed_ = false;
};

// A grid a module writes beside the state file and reads back at a warm
// start: "<state file>.<name>".
struct carried_grid {
  std::string name;
  // The module's matrix: written from, and read into the cells `computed`
  // takes (rows first_row..last_row). Null: not kept in this run.
  double** data = nullptr;
  // What its values may be: a value read that no cell can hold is refused
  // as in a state grid (modelobject::CheckStateGrid, code 22).
  state_grid_kind kind = state_grid_kind::kSigned;
  std::function<bool(int, int)> computed;
  // How the value starts when the state of the run before lacks the file
  // (an INFO entry says so): "at 0.5, as in a cold start".
  std::string instead;
};

// A stack a module writes beside the state file.
struct carried_stack {
  std::string name;
  // What the run's end writes: the stack and its highest level (below 0:
  // nothing to write).
  std::function<owned_stack(int& numlevels)> give;
  // What a warm start read: the stack (levels 0..numlevels), checked to
  // hold finite numbers.
  std::function<void(double*** stack, int numlevels)> take;
  std::string instead;
};

// A module's block of the state file. Each module writes and reads its own
// text; the block's lines end in labels that say what they hold.
struct carried_block {
  // Its first line, "[soil_model]"; empty: the module has no block.
  std::string section;
  // What its lines hold, as the reference names them.
  std::vector<std::string> values;
  // Writes the whole block, its first line included.
  std::function<void(std::FILE* file)> write;
  // Finds the block in the state file `path` and reads it.
  std::function<void(const std::string& path)> read;
};

// What one module carries from one run to the next, and what of it this run
// reads and writes.
struct carried_state {
  carried_block block;
  std::vector<carried_grid> grids;
  std::vector<carried_stack> stacks;
  // A warm start reads the block; the grids and stacks.
  bool read_block = false;
  bool read_files = false;
  // The run's end writes the block, and the grids and stacks beside the
  // state file (without a block of its own: beside a state file whose
  // blocks were written).
  bool write = false;
};

}  // namespace velmo
