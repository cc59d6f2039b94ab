// The snow block of the state file: its text, reading it while the module is linked, writing it at clean-up.
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include "framework/diagnostics.h"
#include "framework/state_file.h"
#include "framework/texthelpers.h"
#include "setup/statefile.h"
#include "snow/snowmod.h"

namespace velmo {
namespace {

// Header written by WriteSnowStateBlock and searched for first when reading; its block carries a
// time-step line.
constexpr const char* kSection = "[snow_model_v2]";
// Header searched for when the newer one is missing; its block has no time-step line, so its
// outflows are read unscaled.
constexpr const char* kOlderSection = "[snow_model]";
// Name under which the albedo grid is carried as state.
constexpr const char* kAlbedoName = "albedo";
// Labels of the permafrost lines.
constexpr const char* kPermafrostCountLabel = " (number of permafrost cells)";
// Label that closes each permafrost cell line. SplitPermafrostLine accepts a line only if its text
// from the first '(' equals this label, both sides trimmed.
constexpr const char* kPermafrostCellLabel =
    " (row col: thaw_depth/snow_free_days/snow_cover_days/root_depth1/available_soil_moisture)";
// Numbers of a permafrost line: row, column and the five values of the cell.
constexpr std::size_t kPermafrostLineNumbers = 7;
// A stored value differs from the run's beyond this relative difference.
constexpr double kStoredValueTolerance = 1e-5;

// Closes the file when its owner goes out of scope, so an early return or an exception in
// ReadStateFileBlock still closes the storage file.
struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using open_file = std::unique_ptr<std::FILE, file_closer>;

// The numbers of a permafrost line and whether its label follows them.
struct permafrost_line {
  // The text of each word before the label, in order, not yet parsed.
  std::vector<std::string> numbers;
  bool labelled = false;
};
// Splits a line at its first '('. The words before it, separated by runs of spaces, become the
// numbers; a line without '(' is split whole, and "3 4 0.5 10 20 0.3 100" followed by the cell
// label gives seven numbers and labelled true.
permafrost_line SplitPermafrostLine(const std::string& line) {
  permafrost_line split;
  const std::size_t label = line.find('(');
  std::string_view numbers = std::string_view(line).substr(0, label);
  split.labelled = label != std::string::npos &&
                   TrimSpace(std::string_view(line).substr(label)) == TrimSpace(kPermafrostCellLabel);
  // Each pass trims the rest and takes one word up to its next space, until nothing is left.
  while (true) {
    numbers = TrimSpace(numbers);
    if (numbers.empty()) break;
    std::size_t end = 0;
    while (end < numbers.size() && !IsSpace(numbers[end])) ++end;
    split.numbers.emplace_back(numbers.substr(0, end));
    numbers.remove_prefix(end);
  }
  return split;
}

}  // namespace

// Writes the block in the order ReadStateBlock reads it: header, subbasin count, time step, three
// outflow lines per subbasin, then, only with permafrost, the cell count and one line per cell,
// and a closing blank line.
void WriteSnowStateBlock(std::FILE* file, int subbasin_count, double time_interval,
                         const std::vector<glacier_outflow>& outflows,
                         const std::vector<permafrost_state_cell>* permafrost) {
  std::fprintf(file, "%s\n", kSection);
  std::fprintf(file, "%d (number of subasins)\n", subbasin_count);
  std::fprintf(file, "%.3lf (timestep in minutes)\n", time_interval);
  // Outflows are indexed from 1, so they are taken only from a vector longer than the subbasin
  // count. With 3 subbasins it needs at least 4 entries; otherwise every subbasin is written with
  // default-constructed outflows.
  const bool stored = outflows.size() > static_cast<std::size_t>(subbasin_count);
  for (int i = 1; i <= subbasin_count; ++i) {
    const glacier_outflow q = stored ? outflows[static_cast<std::size_t>(i)] : glacier_outflow{};
    // Each subbasin gets three lines, in the order ice, firn, snow: its code, a tab, then the
    // value with its label.
    for (const auto& [value, label] : {std::pair{q.ice, "(TG code and Qice_slr value)\n"},
                                       std::pair{q.firn, "(TG code and Qfirn_slr value)\n"},
                                       std::pair{q.snow, "(TG code and Qsnow_slr value)\n"}}) {
      std::fprintf(file, "%d\t", i);
      PutStateValue(file, value, label);
    }
  }
  if (permafrost) {
    std::fprintf(file, "%zu%s\n", permafrost->size(), kPermafrostCountLabel);
    for (const permafrost_state_cell& p : *permafrost) {
      std::fprintf(file, "%d %d", p.row, p.col);
      // The five values follow the order of kPermafrostCellLabel, which is also the order in which
      // ReadPermafrostLine parses them.
      for (double value :
           {p.thaw.thaw_depth, p.thaw.snow_free_days, p.thaw.snow_cover_days, p.root_depth, p.capacity}) {
        std::fputc(' ', file);
        PutStateValue(file, value);
      }
      std::fprintf(file, "%s\n", kPermafrostCellLabel);
    }
  }
  std::fputc('\n', file);
}

// The difference is taken relative to the stored value. A stored 100 against 100.0005 passes
// (5e-6), while 100.002 fails (2e-5); a stored 0 needs an exact 0, which also avoids dividing by
// it.
bool StoredValueDiffers(double stored, double control) {
  if (stored == 0.0) return control != 0.0;
  return std::fabs((stored - control) / stored) > kStoredValueTolerance;
}

// Bundles what the snow module carries between runs: the block with its item names and its writer
// and reader callbacks, the albedo grid, and the flags deciding whether the block is read, the
// grid files are read and the state is written.
carried_state schneemodellklasse::CarriedState() {
  carried_state state;
  state.block = {kSection,
                 {"Qice_slr", "Qfirn_slr", "Qsnow_slr", "number of permafrost cells", "thaw_depth",
                  "snow_free_days", "snow_cover_days", "root_depth1", "available_soil_moisture"},
                 [this](std::FILE* file) {
                   // The cells are collected inside the callback, so they are the permafrost cells
                   // at the time of writing.
                   const std::vector<permafrost_state_cell> permafrost =
                       permafrost_on ? PermafrostState() : std::vector<permafrost_state_cell>{};
                   WriteSnowStateBlock(file, subbasin_count, time_interval, glacier_outflows,
                                       permafrost_on ? &permafrost : nullptr);
                 },
                 [this](const std::string& path) { ReadStateFileBlock(path); }};
  // The albedo the last step left, which the potential evapotranspiration
  // of the first step takes, goes with the snow cover.
  state.grids = {{kAlbedoName, albedo_, state_grid_kind::kSigned,
                  [this](int r, int c) { return IsComputedCell(r, c); },
                  "as the land use's albedo of the start date, as in a cold start"}};
  // Nothing is carried unless flow control is above 0, a named state file exists and it does not
  // hold the soil block alone.
  const bool kept = flow_control_parameter > 0 && state_file && !state_file->Name().empty() &&
                    !state_file->SoilBlockAlone();
  // The block is read only when something can take its values: glacier outflows or permafrost.
  state.read_block = kept && state_file->ReadsBlocks() && (!glacier_outflows.empty() || permafrost_on);
  // Grid files are read only on a warm start with readgrid set to 1.
  state.read_files = kept && state_file->WarmStart() && parameters.readgrid == 1;
  state.write = kept && ready;
  return state;
}

void schneemodellklasse::ReadStorageFile() { ReadCarriedState(CarriedState()); }

// A file that cannot be opened is not fatal: two warnings are written, and the values already in
// place stay unchanged.
void schneemodellklasse::ReadStateFileBlock(const std::string& path) {
  open_file file(std::fopen(path.c_str(), "rt"));
  if (!file) {
    *messages << "WARNING: in snow/glacier model: error opening storage content file " << path
              << "[end-entry]";
    *messages << "WARNING: glacier model will be run with cold start initialization values"
              << "[end-entry]";
    return;
  }
  state_file_reader reader(file.get());
  // state_reader_ points at this stack-local reader only while the block is read, so
  // CompareStoredValue reads from it only then. It is cleared on both the normal and the exception
  // path, so it never outlives the reader.
  state_reader_ = &reader;
  try {
    ReadStateBlock(reader, path);
  } catch (...) {
    state_reader_ = nullptr;
    throw;
  }
  state_reader_ = nullptr;
}

void schneemodellklasse::ReadStateBlock(state_file_reader& reader, const std::string& path) {
  // When only the older section is found, the time-step line is absent and the outflows keep a
  // factor of 1.
  const bool newer = reader.FindLineContaining(kSection);
  if (!newer) {
    *messages << "INFORMATION: couldn't find section [snow_model_v2], looking now for [snow_model] in "
              << path << "[end-entry]";
    // Rewinds so that the older section is searched from the start of the file, not from where the
    // failed search stopped.
    reader.Rewind();
    if (!reader.FindLineContaining(kOlderSection)) {
      RaiseFatal(messages, "FATAL: error locking for the section [snow_model_v2] or [snow_model] in " + path,
                 kSnowStateFileCode);
    }
  }
  // Any missing or unreadable value raises a fatal error naming the item and the file.
  auto unreadable = [&](const std::string& item) {
    RaiseFatal(messages,
               "FATAL: (snow model) error in storage file content reading " + item + ": no value in " + path,
               kSnowStateFileCode);
  };
  auto read_integer = [&](const std::string& item) {
    int value = 0;
    if (!reader.ReadInt(value)) unreadable(item);
    return value;
  };
  auto read_number = [&](const std::string& item) {
    double value = 0.0;
    if (!reader.ReadDouble(value)) unreadable(item);
    return value;
  };

  // A different subbasin count is thrown as a mismatch before any outflow is read.
  const int stored_count = read_integer("number of subbasins");
  reader.SkipRestOfLine();
  if (stored_count != subbasin_count)
    ReportStateMismatch("number of subbasins", subbasin_count, stored_count);
  // Outflows are per step: a block of another time interval is rescaled.
  double factor = 1.0;
  if (newer) {
    const double stored_interval = read_number("timestep");
    // A time step of 0, below 0 or NaN is refused, so the factor that divides each outflow lies
    // above 0.
    if (!(stored_interval > 0.0)) unreadable("timestep");
    reader.SkipRestOfLine();
    // A block stored with a 60-minute step and read into a 15-minute run gives a factor of 4, so a
    // stored outflow of 8 becomes 2 per step.
    factor = stored_interval / time_interval;
  }
  // Without glaciers the outflows are read past.
  const bool glaciers = !glacier_outflows.empty();
  for (int i = 1; i <= subbasin_count; ++i) {
    glacier_outflow unused;
    // Without glaciers each value goes into a local that is then dropped, so the reader still
    // moves past every outflow line and every code is still checked.
    glacier_outflow& q = glaciers ? glacier_outflows[static_cast<std::size_t>(i)] : unused;
    for (double* value : {&q.ice, &q.firn, &q.snow}) {
      const int code = read_integer("subbasin code");
      // Codes must run 1, 1, 1, 2, 2, 2 and so on: three lines per subbasin in ascending order.
      if (code != i) ReportStateMismatch("subbasin code", i, code);
      *value = read_number("outflow") / factor;
      reader.SkipRestOfLine();
    }
  }
  // Permafrost lines follow the outflows, so they are read only after every outflow line.
  if (permafrost_on) ReadPermafrostState(reader, path);
}

bool schneemodellklasse::IsComputedCell(int r, int c) const {
  // A cell is computed when the zone grid has a value there and, if regions are given, the region
  // value, truncated to a whole number, equals this process's index.
  return zone_grid[r][c] != nodata_value && !(regions_ && static_cast<int>(regions_[r][c]) != process_index);
}

bool schneemodellklasse::IsPermafrostCell(int r, int c) const {
  // A thaw coefficient without a value marks a cell without permafrost.
  return IsComputedCell(r, c) && thaw_coefficient_[r][c] != nodata_value;
}

std::vector<permafrost_state_cell> schneemodellklasse::PermafrostState() {
  // The root zone is looked up once, before its capacity is first read.
  if (!root_zone_found_) FindRootZone();
  std::vector<permafrost_state_cell> cells;
  for (int r = first_row; r <= last_row; ++r) {
    const row_range cols = ColumnsOf(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (!IsPermafrostCell(r, c)) continue;
      cells.push_back({r,
                       c,
                       {snow_cover_days_.data[r][c], snow_free_days_.data[r][c], thaw_depth_[r][c]},
                       root_depth_[r][c],
                       root_zone_.capacity ? root_zone_.capacity[r][c] : 0.0});
    }
  }
  return cells;
}

void schneemodellklasse::ReadPermafrostState(state_file_reader& reader, const std::string& path) {
  std::string line;
  // The label may follow the count after blanks or tabs.
  if (!reader.PeekLine(line) ||
      line.find(std::string(TrimSpace(kPermafrostCountLabel))) == std::string::npos) {
    WarnNoPermafrostState(path);
    return;
  }
  // Stored lines are matched to this run's cells by position, in row-then-column order, and each
  // is then checked against its cell's row and column.
  const std::vector<permafrost_state_cell> cells = PermafrostState();
  const int count_line = reader.Line();
  int count = 0;
  std::string rest;
  if (!reader.ReadInt(count) || !reader.ReadLabel(kPermafrostCountLabel, rest))
    RaiseFatal(messages,
               "FATAL: (snow model) error in storage file content reading number of permafrost cells: line " +
                   std::to_string(count_line) + " of " + path + " holds no whole number before \"" +
                   std::string(TrimSpace(kPermafrostCountLabel)) + "\"",
               kSnowStateFileCode);
  // A count that differs from this run's number of permafrost cells is thrown before any cell is
  // changed.
  if (count != static_cast<int>(cells.size()))
    ReportStateMismatch("number of permafrost cells", static_cast<double>(cells.size()), count);
  // The capacity of the cut root zone comes back with its roots: the
  // inactive soil of the soil's state holds what the cut took from it.
  const bool root_zone = root_zone_.capacity != nullptr;
  // Cells are overwritten one at a time, so an error thrown at a later line leaves the earlier
  // cells already holding stored values.
  for (const permafrost_state_cell& cell : cells) {
    const permafrost_state_cell stored = ReadPermafrostLine(reader, cell, path);
    const int r = cell.row;
    const int c = cell.col;
    thaw_depth_[r][c] = stored.thaw.thaw_depth;
    snow_free_days_.data[r][c] = stored.thaw.snow_free_days;
    snow_cover_days_.data[r][c] = stored.thaw.snow_cover_days;
    root_depth_[r][c] = stored.root_depth;
    // Without a capacity grid, the stored capacity is checked but not kept.
    if (root_zone) root_zone_.capacity[r][c] = stored.capacity;
  }
}

void schneemodellklasse::WarnNoPermafrostState(const std::string& path) {
  // The day counters that were no standard grids start from 0.
  std::string unnamed;
  // The names are joined with " and "; when both counters are registered, the warning names
  // "SnowFreeDaysGrid and SnowCoverDaysGrid".
  for (const auto& [grid, name] :
       {std::pair{&snow_free_days_, "SnowFreeDaysGrid"}, std::pair{&snow_cover_days_, "SnowCoverDaysGrid"}})
    if (grid->registered) unnamed += std::string(unnamed.empty() ? "" : " and ") + name;
  *messages << "WARNING: (snow model) the state file " << path
            << " holds no permafrost state: the thaw goes on from the grids PermafrostThawDepth, "
               "SnowFreeDaysGrid and SnowCoverDaysGrid"
            << (unnamed.empty() ? "" : "; " + unnamed + ", not given as standard grids, start from 0")
            << "[end-entry]";
}

// The line of permafrost cell `cell`: its row and column, then its values.
permafrost_state_cell schneemodellklasse::ReadPermafrostLine(state_file_reader& reader,
                                                             const permafrost_state_cell& cell,
                                                             const std::string& path) {
  const int at = reader.Line();
  std::string line;
  // Each error names the expected cell, the line number and the file.
  if (!reader.ReadLine(line)) RaisePermafrostLine(cell, at, path, "the file ends before its line");
  const permafrost_line split = SplitPermafrostLine(line);
  // A line needs exactly seven numbers before the full label, so six numbers with the label fail
  // with "holds 6 numbers".
  if (split.numbers.size() != kPermafrostLineNumbers || !split.labelled)
    RaisePermafrostLine(cell, at, path,
                        "the line holds " + std::to_string(split.numbers.size()) + " numbers" +
                            (split.labelled ? "" : " and no label") + ", a permafrost line has " +
                            std::to_string(kPermafrostLineNumbers) + " and its label");
  permafrost_state_cell stored;
  // Row and column must parse as whole numbers before they are compared with the expected cell.
  if (!ParseNumber(split.numbers[0], stored.row) || !ParseNumber(split.numbers[1], stored.col))
    RaisePermafrostLine(cell, at, path, "its row and column are no whole numbers");
  if (stored.row != cell.row) ReportStateMismatch("permafrost cell row", cell.row, stored.row);
  if (stored.col != cell.col) ReportStateMismatch("permafrost cell column", cell.col, stored.col);
  // Depths, capacity and day counters: finite and not below 0 (the day
  // counters count fractions of a day with steps below a day).
  const std::pair<double*, const char*> values[] = {{&stored.thaw.thaw_depth, "thaw depth"},
                                                    {&stored.thaw.snow_free_days, "snow-free days"},
                                                    {&stored.thaw.snow_cover_days, "snow-cover days"},
                                                    {&stored.root_depth, "root depth"},
                                                    {&stored.capacity, "root-zone capacity"}};
  // The five values follow row and column, in the label's order.
  for (std::size_t k = 0; k < std::size(values); ++k) {
    const std::string& text = split.numbers[k + 2];
    if (!ParseNumber(text, *values[k].first))
      RaisePermafrostLine(cell, at, path,
                          std::string("its ") + values[k].second + " \"" + text + "\" is no finite number");
    // Values below 0 are refused; 0 itself is accepted.
    if (*values[k].first < 0.0)
      RaisePermafrostLine(cell, at, path,
                          std::string("its ") + values[k].second + " " + text + " lies below 0");
  }
  return stored;
}

void schneemodellklasse::RaisePermafrostLine(const permafrost_state_cell& cell, int line,
                                             const std::string& path, const std::string& what) {
  RaiseFatal(messages,
             "FATAL: (snow model) error in storage file content reading the permafrost cell at row " +
                 std::to_string(cell.row) + ", column " + std::to_string(cell.col) + " (line " +
                 std::to_string(line) + " of " + path + "): " + what,
             kSnowStateFileCode);
}

// Writes both values and then always throws, so no caller continues after a mismatch. Integer
// counts and codes arrive converted to double.
void schneemodellklasse::ReportStateMismatch(const std::string& item, double control_value,
                                             double stored_value) {
  *messages << "FATAL: (snow model) error in storage file content reading " << item
            << ":\nvalue in actual control is:   " << control_value
            << "\nbut value in storage file is: " << stored_value << "\nVelmo throws..."
            << "[end-entry]";
  throw ErrorCode{kSnowStateFileCode};
}

// Reads the next stored number only while a state block is being read and otherwise returns at
// once. A missing number raises a fatal error, and a difference judged by StoredValueDiffers is
// reported as a mismatch.
void schneemodellklasse::CompareStoredValue(double control_value, const std::string& item) {
  if (!state_reader_) return;
  double stored = 0.0;
  if (!state_reader_->ReadDouble(stored)) {
    RaiseFatal(messages, "FATAL: (snow model) error in storage file content reading " + item + ": no value",
               kSnowStateFileCode);
  }
  if (StoredValueDiffers(stored, control_value)) ReportStateMismatch(item, control_value, stored);
}

}  // namespace velmo
