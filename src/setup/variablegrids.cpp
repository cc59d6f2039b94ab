// Variable grids ("[variable_grids]"), their per-step output, and the
// periodic re-reading of standard grids from dated files.
#include "setup/variablegrids.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/diagnostics.h"
#include "framework/gridtable.h"
#include "setup/controlcopy.h"
#include "setup/defltuzr.h"
#include "setup/derived.h"

namespace velmo {
namespace {

// Values a tracked date component can take within one cycle.
constexpr int kMaxDaysPerMonth = 31;
// Used below as the largest month value a date can take when the month is tracked.
constexpr int kMonthsPerYear = 12;
// Cycle lengths in minutes.
constexpr int kShortestMonthMinutes = 28 * kMinutesPerDay;
// Cycle lengths bound how many distinct day or month values a step can meet in one cycle. The
// shortest lengths mark where a step is too long to judge at all.
constexpr int kLongestMonthMinutes = kMaxDaysPerMonth * kMinutesPerDay;
constexpr int kShortestYearMinutes = 365 * kMinutesPerDay;
constexpr int kLongestYearMinutes = 366 * kMinutesPerDay;

// Rounds up for positive operands, e.g. CeilDiv(60, 25) = 3.
int CeilDiv(int a, int b) { return (a + b - 1) / b; }

// File name, identifier, fill code and default value ("%s%s%d%lf").
bool ReadVariableGridLine(std::FILE* file, std::string& file_name, std::string& identifier, int& fill_code,
                          double& default_value) {
  // Short-circuits at the first token or number that fails, so later fields are left unread. A
  // number counts only when ScanWholeValue reports exactly one item.
  return ReadToken(file, file_name) && ReadToken(file, identifier) && ScanWholeValue(file, fill_code) == 1 &&
         ScanWholeValue(file, default_value) == 1;
}

// `value` inside the catchment (zone value above nodata), nodata elsewhere.
void FillInsideCatchment(double** grid, double** zones, int nrows, int ncols, double nodata, double value) {
  // Rows and columns are indexed from 1 through nrows and ncols inclusive.
  for (int r = 1; r <= nrows; ++r) {
    const double* zone_row = zones[r];
    double* row = grid[r];
    // A zone cell equal to nodata, or one that does not compare greater (NaN), gets nodata.
    for (int c = 1; c <= ncols; ++c) row[c] = zone_row[c] > nodata ? value : nodata;
  }
}

}  // namespace

// ---- pure pieces

tracked_component TrackedComponent(const std::string& unit_word) {
  // The first capital found wins, so "MONTH" tracks the minute because it holds an H, and "DAYS"
  // tracks the hour because D is tested before Y.
  if (unit_word.find('H') != std::string::npos) return tracked_component::minute;
  if (unit_word.find('D') != std::string::npos) return tracked_component::hour;
  if (unit_word.find('M') != std::string::npos) return tracked_component::day;
  if (unit_word.find('Y') != std::string::npos) return tracked_component::month;
  return tracked_component::none;
}

int TrackedValue(tracked_component component, const model_date& date) {
  switch (component) {
    case tracked_component::minute:
      return date.minute;
    case tracked_component::hour:
      return date.hour;
    case tracked_component::day:
      return date.day;
    case tracked_component::month:
      return date.month;
    case tracked_component::none:
      break;
  }
  // Also reached for none, which yields 0.
  return 0;
}

// A value equal to the last one changes no counter. For example, when tracking the hour with
// hourly steps, 23 then 0 starts a new period at unit 1, and 0 then 1 makes it unit 2.
void CountPeriodStep(int value, int& last_unit_value, int& elapsed_units, int& elapsed_periods) {
  if (value > last_unit_value) {
    ++elapsed_units;
  } else if (value < last_unit_value) {
    ++elapsed_periods;
    elapsed_units = 1;
  }
  last_unit_value = value;
}

std::string DatedFileName(const std::string& file_name, const model_date& date) {
  char stamp[64];
  // Gives a four-digit year and two-digit month, day and hour, zero-padded. The minute is left
  // out, so steps within one hour share a file name.
  std::snprintf(stamp, sizeof stamp, "_%04d%02d%02d%02d", date.year, date.month, date.day, date.hour);
  return file_name + stamp;
}

period_feasibility CheckPeriodFeasibility(tracked_component component, int period_length, int period_offset,
                                          int step_minutes) {
  // Units are counted from 1 in every cycle, so an offset below 1 is never
  // met; nor is one beyond the values the component can take.
  int max_values = 0;
  switch (component) {
    case tracked_component::none:
      return period_feasibility::never;
    case tracked_component::minute:
      max_values = kMinutesPerHour;
      break;
    case tracked_component::hour:
      max_values = kHoursPerDay;
      break;
    case tracked_component::day:
      max_values = kMaxDaysPerMonth;
      break;
    case tracked_component::month:
      max_values = kMonthsPerYear;
      break;
  }
  // This range check applies to every component. A month offset of 13, for example, can never be
  // met.
  if (period_offset < 1 || period_offset > max_values) return period_feasibility::never;
  // A step that is zero or negative cannot be judged, so the period is reported as able to fire.
  if (step_minutes <= 0) return period_feasibility::fires;

  int values_per_cycle = max_values;
  switch (component) {
    case tracked_component::minute:
    case tracked_component::hour: {
      // Fixed cycles: the value moves by the step modulo the cycle.
      const int cycle = component == tracked_component::minute ? kMinutesPerHour : kMinutesPerDay;
      // This is how far the tracked value moves per step. With a 90-minute step the minute moves
      // by 30.
      const int advance = step_minutes % cycle;
      // For example, a step of 60 minutes when tracking the minute, or of 1440 when tracking the
      // hour.
      if (advance == 0) {
        // The value never changes again: only the first step begins a cycle.
        return period_length == 1 && period_offset == 1 ? period_feasibility::first_step_only
                                                        : period_feasibility::never;
      }
      // With minutes tracked and a 25-minute step, the values per cycle are min(60, CeilDiv(60,
      // 25)) = 3, so offsets 1 to 3 can fire and 4 cannot. With hours tracked and a 180-minute
      // step, 1440 % 1440 leaves 180, giving min(24, 8) = 8.
      values_per_cycle = std::min(max_values, CeilDiv(cycle, advance));
      break;
    }
    case tracked_component::day:
      // Months differ in length: steps of four weeks or more cannot be judged.
      if (step_minutes >= kShortestMonthMinutes) return period_feasibility::fires;
      // With a ten-day step, CeilDiv(44640, 14400) = 4, so only offsets 1 to 4 can be met.
      values_per_cycle = std::min(max_values, CeilDiv(kLongestMonthMinutes, step_minutes));
      break;
    case tracked_component::month:
      // Steps of 365 days or more move the month unpredictably across years.
      if (step_minutes >= kShortestYearMinutes) return period_feasibility::fires;
      values_per_cycle = std::min(max_values, CeilDiv(kLongestYearMinutes, step_minutes));
      break;
    case tracked_component::none:
      break;
  }
  // Only for minute and hour, when the value never changes, does period_length decide the outcome.
  // Otherwise only the offset counts.
  return period_offset > values_per_cycle ? period_feasibility::never : period_feasibility::fires;
}

long long MinutesBetween(const model_date& from, const model_date& to) {
  using namespace std::chrono;
  auto minutes_of = [](const model_date& d) {
    // The day is added to the first of the month rather than built into the date, so a day past
    // the month's end rolls over into the next month.
    const sys_days first_of_month =
        year_month_day{year{d.year}, month{static_cast<unsigned>(d.month)}, day{1}};
    return (first_of_month.time_since_epoch().count() + d.day - 1) * 1440LL + d.hour * 60LL + d.minute;
  };
  // A month outside 1..12 is refused before any conversion. Converting an invalid year_month_day
  // to sys_days gives an unspecified result.
  auto valid = [](const model_date& d) { return d.month >= 1 && d.month <= kMonthsPerYear; };
  if (!valid(from) || !valid(to)) return 0;
  return minutes_of(to) - minutes_of(from);
}

void RestoreRowRanges(double** target, double** source, const row_range* rows, int first_row, int last_row,
                      int ncols) {
  for (int r = first_row; r <= last_row; ++r) {
    const auto [first, last] = ClippedColumnsOf(rows, r, ncols);
    // A row whose clipped range is empty is skipped. The copy is inclusive of `last`, hence last +
    // 1.
    if (first > last) continue;
    std::copy(source[r] + first, source[r] + last + 1, target[r] + first);
  }
}

// ---- the set-up object's operations

void defaultini::ReadVariableGrids() {
  // These are cleared first so that a section with no grids leaves nothing from an earlier call.
  variable_grid_count = 0;
  first_variable_grid = 0;
  variable_grid_readcodes.clear();

  ControlFileCopy copy(*this);
  std::FILE* file = copy.file();
  FindSection(kVariableGridsSection, true);
  std::string rest;
  int count = 0;
  ReadValue(file, count, " number of variable grids ", rest);
  // With no grids the counters stay at zero and no table entry is claimed.
  if (count <= 0) return;

  // The grids take consecutive entries starting here: grid i goes to first + i - 1.
  // WriteVariableGrids relies on this to reach them from first_variable_grid.
  const int first = FreeEntryOrRaise(grids, messages, "FATAL: no free grid found in memory (an Position ",
                                     ")\n", kNoFreeGridCode);
  // Entry 1 is the zone grid, whose values above nodata mark the catchment for
  // FillInsideCatchment.
  double** zones = (*grids)[1].data;
  for (int i = 1; i <= count; ++i) {
    std::string file_name, identifier;
    int fill_code = 0;
    double default_value = 0.0;
    if (!ReadVariableGridLine(file, file_name, identifier, fill_code, default_value)) {
      RaiseControlFileError(
          "\nfile for vargrid " + std::to_string(i) +
              " or the identifier or the fillcode or the defaultvalue (which is new in version "
              "7.7) in ",
          name);
    }
    // This discards the comment that may follow the default value on the first line of a grid.
    ReadRestOfLine(file, rest);
    int write_code = 0;
    int read_code = 0;
    ReadValue(file, write_code, "Writegrid for a variable grid ", rest);
    ReadValue(file, read_code, "Readgrid for a variable grid ", rest);

    // For example, with first = 12 the third grid takes entry 14.
    const int index = first + i - 1;
    RegisterGrid(index, file_name, nullptr, nullptr, 0, identifier, write_code, 1, nrows);
    double** data = nullptr;
    // Any read code other than kReadVariableGridFile creates the grid from the default value
    // instead of reading a file.
    if (read_code == kReadVariableGridFile) {
      const std::string file = StateGridFile(file_name, identifier, "read code 1 of [variable_grids]");
      ReadGrid(file, data, fill_code, true, true, kVariableGridFillValue, true, true, 0, true,
               ContentOfGrid(identifier));
      input_grids.emplace_back(data);
      // The soil moisture is relative: the share of the root zone's capacity
      // that the soil holds.
      if (identifier == kSoilStorageName) CheckStateGrid(file, data, state_grid_kind::kShare);
      // The raster file the grid was resampled from is kept with the entry.
      if (last_read_raster.resampled) (*grids)[index].resampled_from = last_read_raster.file;
    } else {
      data = matrix(1, nrows, 1, ncols, 0);
      input_grids.emplace_back(data);
      FillInsideCatchment(data, zones, nrows, ncols, nodata_value, default_value);
    }
    (*grids)[index].data = data;
    // Read codes are kept in grid order, one per grid.
    variable_grid_readcodes.push_back(read_code);
    // If two grids carry this identifier, the later one wins.
    if (identifier == kSoilStorageName) soil_storage_grid = data;
    if (i == 1) first_variable_grid = index;
    // This is updated per grid, so the count always covers the grids already placed.
    variable_grid_count = i;
  }
  // A grid beyond the count would never be read.
  RefuseLinesLeftOver(kVariableGridsSection);
  copy.Close();  // read only: nothing is lost when closing fails
  // The variable grids join the count of table entries in use.
  grid_count += count;
}

void defaultini::WriteVariableGrids(int minute, int hour, int day, int month, int year) {
  current_date = model_date{minute, hour, day, month, year};
  // Grids are written in table order, starting at first_variable_grid.
  for (int i = 0; i < variable_grid_count; ++i) WriteGridOutput(first_variable_grid + i, 1, false);
}

// This runs once per run, marking the plan as listed even when no entry has a period.
void defaultini::ListPeriodicGrids() {
  periodic_reread_plan& plan = periodic_plan;
  plan.listed = true;
  plan.grids.clear();
  double** landuse = landuse_layer_grids.empty() ? nullptr : landuse_layer_grids[0];
  const int soil = FindGrid(kSoilTypesName, true);
  // For example, grid_count = 10 scans entries 3 to 12, never beyond the last table entry. Entries
  // 1 and 2 are the zone and elevation grids and are never re-read.
  const int last = std::min(grid_count + 2, kGridTableLimit - 1);
  for (int i = 3; i <= last; ++i) {
    const grid_entry& entry = (*grids)[i];
    // Only entries with a positive period length are re-read.
    if (entry.period_length <= 0) continue;
    periodic_grid grid;
    grid.index = i;
    grid.component = TrackedComponent(entry.period_unit);
    // The set-up replaced the codes of these two grids by table positions.
    if (landuse && entry.data == landuse) {
      grid.kind = periodic_grid_kind::landuse;
    } else if (i == soil && !soil_table.empty()) {
      grid.kind = periodic_grid_kind::soil;
    }
    plan.grids.push_back(grid);
  }
}

void defaultini::CheckPeriodsAgainstTimeStep(const model_date& date) {
  periodic_reread_plan& plan = periodic_plan;
  if (plan.checked) return;
  int step = time_step;
  if (step <= 0) {
    // Without a configured time step, the first two steps of the run show it.
    if (plan.steps_seen++ == 0) {
      plan.first_step_date = date;
      return;
    }
    step = static_cast<int>(MinutesBetween(plan.first_step_date, date));
  }
  plan.checked = true;
  // A step that still cannot be measured, such as an equal date or a month outside 1..12, ends the
  // check without warnings.
  if (step <= 0) return;

  for (const periodic_grid& grid : plan.grids) {
    const grid_entry& entry = (*grids)[grid.index];
    const period_feasibility feasibility =
        CheckPeriodFeasibility(grid.component, entry.period_length, entry.period_offset, step);
    if (feasibility == period_feasibility::fires) continue;
    *messages << "WARNING: standard grid " << entry.name << " (" << entry.file_name << ") is "
              << (feasibility == period_feasibility::never ? "never re-read"
                                                           : "re-read at the first step only")
              << ": its periodicity " << entry.period_length << " " << entry.period_unit << " "
              << entry.period_offset;
    // A warning for a unit with no known capital is worded differently from one for an offset the
    // step cannot reach.
    if (grid.component == tracked_component::none) {
      *messages << " has a unit holding none of the capitals H, D, M and Y";
    } else {
      *messages << " can never fire" << (feasibility == period_feasibility::never ? "" : " again")
                << " with a time step of " << step << " minutes";
    }
    *messages << "[end-entry]";
  }
}

void defaultini::RebindPeriodicGrid(const periodic_grid& grid, const std::string& source_file) {
  if (grid.kind == periodic_grid_kind::plain) return;
  const bool landuse = grid.kind == periodic_grid_kind::landuse;
  // Since plain grids have returned already, a non-landuse grid here is the soil grid.
  ReplaceCodesByPositions(grid.index, !landuse, source_file, false);

  // Without a multilayer table the land-use grid is itself the grid of its
  // only layer.
  if (!landuse || multilayer_table.empty()) return;
  double** codes = (*grids)[grid.index].data;
  // The loop is bounded both by the layer count and by the size of the vector, so a layer without
  // a slot is never touched.
  for (int l = 1; l <= landuse_layer_count && l < static_cast<int>(landuse_layer_grids.size()); ++l) {
    double** layer = landuse_layer_grids[static_cast<size_t>(l)];
    // A layer grid that is the code grid itself is not refilled from itself.
    if (!layer || layer == codes) continue;
    FillLanduseLayerGrid(layer, codes, l, true);
  }
}

void defaultini::ReadPeriodicGrids(int minute, int hour, int day, int month, int year, int /*interval*/) {
  if (!periodic_plan.listed) ListPeriodicGrids();
  if (periodic_plan.grids.empty()) return;
  const model_date date{minute, hour, day, month, year};
  // After the first two calls this returns at once.
  CheckPeriodsAgainstTimeStep(date);

  for (const periodic_grid& grid : periodic_plan.grids) {
    grid_entry& entry = (*grids)[grid.index];
    // A grid whose unit holds no known capital never advances its counters.
    if (grid.component != tracked_component::none) {
      CountPeriodStep(TrackedValue(grid.component, date), entry.last_unit_value, entry.elapsed_units,
                      entry.elapsed_periods);
    }
    // For example, with length 1, unit "D" and offset 7 after a re-read at hour 6: the next hour 0
    // makes periods 1 and units 1, so hour 6 makes units 7 and the grid is due again.
    if (PeriodDue(entry.elapsed_periods, entry.elapsed_units, entry.period_length, entry.period_offset)) {
      entry.dated_file_name = DatedFileName(entry.file_name, date);
      // The land-use grid may have been renamed to its layer's name by now.
      const grid_content content =
          grid.kind == periodic_grid_kind::plain ? ContentOfGrid(entry.name) : grid_content::codes;
      // This reads into the entry's own data, using the entry's fill code and default value.
      ReadGrid(entry.dated_file_name, entry.data, entry.fillcode, false, true, entry.defaultValue, true, true,
               0, true, content);
      // Rebinding runs after the read, because the new file holds table codes rather than
      // positions.
      RebindPeriodicGrid(grid, entry.dated_file_name);
      // The reset makes the next re-read wait period_length new cycles.
      entry.elapsed_periods = 0;
      entry.elapsed_units = 0;
      if (!entry.persistent) {
        entry.persistence_count = 0;
        entry.persistence_running = true;
      }
    } else if (entry.persistence_running) {
      ++entry.persistence_count;
      // The restore happens exactly at the persistence_steps-th step after a re-read. Rows are
      // copied back from persistence_grid and the codes are rebound against the base file.
      if (entry.persistence_count == entry.persistence_steps) {
        if (entry.persistence_grid) {
          RestoreRowRanges(entry.data, entry.persistence_grid, row_ranges, first_row, last_row, ncols);
          RebindPeriodicGrid(grid, entry.file_name);
        }
        entry.persistence_running = false;
      }
    }
  }
}

}  // namespace velmo
