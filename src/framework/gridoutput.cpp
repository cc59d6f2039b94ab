// Per-step output of grid-table entries: the grid itself at the times its
// write code asks for, the period sum or mean, the run minimum and maximum and
// the vegetation-period accumulator, each written when its period ends.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "framework/column_runs.h"
#include "framework/gridtable.h"
#include "framework/modelobject.h"
#include "framework/output_cells.h"

namespace velmo {
namespace {

constexpr int kLastMonth = 12;
constexpr int kLastDayOfDecember = 31;
// Year and vegetation-period file names carry the year modulo 100.
constexpr long kYearsPerCentury = 100;
// A date-stamped stack name keeps at most this many characters of its base.
constexpr size_t kStackBaseLength = 4;
// Marks the layer number in an output name ("..._Layer_2.asc").
constexpr std::string_view kLayerMarker = "_Layer_";
constexpr std::string_view kDefaultLayer = "1";

// Digit 2 of the write code: codes 1 to 4 are sums, 5 to 8 the means over the
// same periods.
enum period_code : int {
  kRunSum = 1,
  kYearSum = 2,
  kMonthSum = 3,
  kDaySum = 4,
  kRunMean = 5,
  kYearMean = 6,
  kMonthMean = 7,
  kDayMean = 8,
};

// The interval ends a date falls on.
struct interval_ends {
  bool run_end = false;
  bool day_end = false;
  bool month_end = false;
  bool year_end = false;
};

// The step ends a day when its end, shifted by interval_end_shift hours, is
// midnight (`date` in its end-of-day form).
bool IsEndOfDay(const model_date& date, double interval_end_shift) {
  const int shifted_minute = static_cast<int>(date.minute + kMinutesPerHour * interval_end_shift);
  return shifted_minute + kMinutesPerHour * date.hour == kMinutesPerDay;
}

// `day_form`: the step's date in its end-of-day form (EndOfDayForm).
interval_ends IntervalEnds(const model_date& step, const model_date& day_form, double interval_end_shift,
                           const model_date& end_date) {
  interval_ends ends;
  ends.run_end = AtOrAfter(step, end_date);
  const model_date& date = day_form;
  ends.day_end = IsEndOfDay(date, interval_end_shift);
  const bool valid_month = date.month >= 1 && date.month <= kLastMonth;
  ends.month_end = ends.day_end && valid_month && date.day == DaysInMonth(date.month, date.year);
  ends.year_end = ends.day_end && date.day == kLastDayOfDecember && date.month == kLastMonth;
  return ends;
}

bool GridWriteDue(int write_code, const interval_ends& ends) {
  switch (write_code) {
    case kWriteEveryCall:
    case kWriteStampedEveryCall:
    case kWriteFilledOnce:
      return true;
    case kWriteAtRunEnd:
      return ends.run_end;
    case kWriteDaily:
    case kWriteStampedDaily:
      return ends.day_end;
    case kWriteStampedMonthly:
      return ends.month_end;
    case kWriteStampedYearly:
      return ends.year_end;
    default:
      return false;
  }
}

bool StackWriteDue(int write_code, const interval_ends& ends) {
  switch (write_code) {
    case kWriteEveryCall:
    case kWriteStampedEveryCall:
      return true;
    case kWriteAtRunEnd:
      return ends.run_end;
    case kWriteDaily:
    case kWriteStampedDaily:
      return ends.day_end;
    default:
      return false;
  }
}

// Codes written under the plain output name; the others are date-stamped
// (or filled) and get a plain copy at the run end.
bool WritesPlainName(int write_code) {
  return write_code == kWriteEveryCall || write_code == kWriteAtRunEnd || write_code == kWriteDaily;
}

bool PeriodEnded(int code, const interval_ends& ends) {
  switch (code) {
    case kRunSum:
    case kRunMean:
      return ends.run_end;
    case kYearSum:
    case kYearMean:
      return ends.year_end;
    case kMonthSum:
    case kMonthMean:
      return ends.month_end;
    case kDaySum:
    case kDayMean:
      return ends.day_end;
    default:
      return false;
  }
}

bool IsPeriodMean(int code) { return code >= kRunMean && code <= kDayMean; }

// --- file names

[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...) {
  std::array<char, 64> buffer{};
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
  va_end(arguments);
  return std::string(buffer.data(), static_cast<size_t>(std::max(length, 0)));
}

// Directory part (through the last "/" or "\") and file part of a name.
struct path_parts {
  std::string_view directory;
  std::string_view file;
};

path_parts SplitPath(std::string_view name) {
  const size_t separator = name.find_last_of("/\\");
  if (separator == std::string_view::npos) return {{}, name};
  return {name.substr(0, separator + 1), name.substr(separator + 1)};
}

// The file part up to its first "." (all of it when it has none).
std::string_view BaseOf(std::string_view file) { return file.substr(0, file.find('.')); }

// Directory part of `source` + `base` + `suffix`: the form of every
// date-stamped and period name.
std::string DerivedName(std::string_view source, std::string_view base, std::string_view suffix) {
  std::string name(SplitPath(source).directory);
  name += base;
  name += suffix;
  return name;
}

std::string DerivedName(std::string_view source, std::string_view suffix) {
  return DerivedName(source, BaseOf(SplitPath(source).file), suffix);
}

long Year2(const model_date& date) { return date.year % kYearsPerCentury; }

// "_001", "_002", ... for the second, third, ... date-stamped write at the
// same date; empty for the first. Keeps the entry's repeat bookkeeping.
std::string RepeatSuffix(grid_entry& entry, const model_date& date) {
  const std::array<int, 5> stamp = {date.year, date.month, date.day, date.hour, date.minute};
  std::string suffix;
  if (stamp == entry.last_write_date) {
    ++entry.same_date_count;
    suffix = Format("_%.03ld", static_cast<long>(entry.same_date_count));
  } else {
    entry.same_date_count = 0;
  }
  entry.last_write_date = stamp;
  return suffix;
}

std::string DatedGridName(grid_entry& entry, const std::string& source, const model_date& date) {
  std::string stamp =
      Format("_%04ld%02ld%02ld.%02ld%02ld", static_cast<long>(date.year), static_cast<long>(date.month),
             static_cast<long>(date.day), static_cast<long>(date.hour), static_cast<long>(date.minute));
  stamp += RepeatSuffix(entry, date);
  return DerivedName(source, stamp);
}

std::string DatedStackName(grid_entry& entry, const std::string& source, const model_date& date) {
  const std::string_view base = BaseOf(SplitPath(source).file);
  std::string stamp =
      Format("_%04ld%02ld%02ld.%03ld", static_cast<long>(date.year), static_cast<long>(date.month),
             static_cast<long>(date.day), static_cast<long>(date.hour));
  stamp += RepeatSuffix(entry, date);
  return DerivedName(source, base.substr(0, std::min(base.size(), kStackBaseLength)), stamp);
}

std::string PeriodFileName(const std::string& source, int code, const model_date& date) {
  const long year = date.year;
  const long month = date.month;
  const long day = date.day;
  switch (code) {
    case kRunSum:
      return DerivedName(source, ".sum");
    case kRunMean:
      return DerivedName(source, ".mit");
    case kYearSum:
      return DerivedName(source, Format("_%04ld00.sum", Year2(date)));
    case kYearMean:
      return DerivedName(source, Format("_%04ld00.mit", Year2(date)));
    case kMonthSum:
      return DerivedName(source, Format("_%04ld%02ld.sum", year, month));
    case kMonthMean:
      return DerivedName(source, Format("_%04ld%02ld.mit", year, month));
    case kDaySum:
      return DerivedName(source, Format("_%04ld%02ld.%02lds", Year2(date), month, day));
    default:
      return DerivedName(source, Format("_%04ld%02ld.%02ldm", Year2(date), month, day));
  }
}

std::string VegetationFileName(const std::string& source, int vegetation_code, const model_date& date) {
  const char* format = vegetation_code == kVegetationMeanCode ? "_%04ld_vegper.mit" : "_%04ld_vegper.sum";
  return DerivedName(source, Format(format, Year2(date)));
}

// Layer number of the vegetation grids that belong to an output name: the
// text after its first "_Layer_" up to the next ".", else "1".
std::string VegetationLayerSuffix(const std::string& outname) {
  const size_t marker = outname.find(kLayerMarker);
  if (marker == std::string::npos) return std::string(kDefaultLayer);
  const size_t start = marker + kLayerMarker.size();
  const size_t dot = outname.find('.', start);
  return outname.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}

// --- cells

// One row of the cells an entry's accumulators cover: the columns of its row
// range and the runs of valid columns within them.
struct mask_row {
  int first = 1;
  int last = 0;
  const output_cell_run* runs = nullptr;
  const output_cell_run* runs_end = nullptr;

  // Calls valid(a, b) for each run of valid columns a..b and invalid(a, b)
  // for the columns of the range between them, from left to right.
  template <typename Valid, typename Invalid>
  void ForEach(Valid valid, Invalid invalid) const {
    int c = first;
    for (const output_cell_run* run = runs; run != runs_end; ++run) {
      if (run->first > c) invalid(c, run->first - 1);
      valid(run->first, run->last);
      c = run->last + 1;
    }
    if (c <= last) invalid(c, last);
  }
  template <typename Valid>
  void ForEachValid(Valid valid) const {
    for (const output_cell_run* run = runs; run != runs_end; ++run) valid(run->first, run->last);
  }
};

// Whether cell c of a row is valid: inside the catchment (no zone grid:
// every cell of the range) and computed by this process (no region grid:
// every cell).
bool IsValidCell(const double* zone, const double* region, double nodata, double process, int c) {
  return (!zone || zone[c] > nodata) && (!region || region[c] == process);
}

// The runs of valid columns of rows row_lo..row_hi, made anew when the grids
// or bounds they come from are not those of `runs`.
void MakeCellRuns(output_cell_runs& runs, double** zone, double** region, const row_range* ranges,
                  double nodata, double process, int ncols, int row_lo, int row_hi) {
  const bool same_grids = runs.zone == zone && runs.region == region && runs.ranges == ranges &&
                          runs.nodata == nodata && runs.process == process && runs.ncols == ncols;
  if (same_grids && runs.row_lo <= row_lo && runs.row_hi >= row_hi) return;
  // Entries of other rows share the runs: they cover them all.
  if (same_grids && runs.row_lo <= runs.row_hi) {
    row_lo = std::min(row_lo, runs.row_lo);
    row_hi = std::max(row_hi, runs.row_hi);
  }
  runs.zone = zone;
  runs.region = region;
  runs.ranges = ranges;
  runs.nodata = nodata;
  runs.process = process;
  runs.ncols = ncols;
  runs.row_lo = row_lo;
  runs.row_hi = row_hi;
  runs.row_begin.assign(static_cast<size_t>(std::max(row_hi - row_lo + 1, 0)) + 1, 0);
  runs.runs.clear();
  for (int r = row_lo; r <= row_hi; ++r) {
    runs.row_begin[static_cast<size_t>(r - row_lo)] = static_cast<int>(runs.runs.size());
    const auto [first, last] = ClippedColumnsOf(ranges, r, ncols);
    const double* zone_row = zone ? zone[r] : nullptr;
    const double* region_row = region ? region[r] : nullptr;
    ForEachColumnRun(
        first, last, [&](int c) { return IsValidCell(zone_row, region_row, nodata, process, c); },
        [&](int start, int end) {
          runs.runs.push_back({start, end});
        });
  }
  runs.row_begin.back() = static_cast<int>(runs.runs.size());
}

// The rows an entry's accumulators cover and their valid cells.
struct cell_mask {
  int row_lo = 1;
  int row_hi = 0;
  int ncols = 0;
  const row_range* ranges = nullptr;
  double** zone = nullptr;
  double** region = nullptr;
  double nodata = 0.0;
  const output_cell_runs* runs = nullptr;

  mask_row Row(int r) const {
    mask_row row;
    const row_range columns = ClippedColumnsOf(ranges, r, ncols);
    row.first = columns.first;
    row.last = columns.last;
    const size_t at = static_cast<size_t>(r - runs->row_lo);
    row.runs = runs->runs.data() + runs->row_begin[at];
    row.runs_end = runs->runs.data() + runs->row_begin[at + 1];
    return row;
  }
  int RowCount() const { return std::max(0, row_hi - row_lo + 1); }
  bool Covers(int r) const { return r >= row_lo && r <= row_hi; }
  // Stride of per-cell side arrays laid out row by row, columns 0..ncols.
  size_t Stride() const { return static_cast<size_t>(ncols) + 1; }
};

// The mask of the entry's rows from the given grids (the owner keeps its runs).
cell_mask MakeCellMask(modelobject& owner, const grid_entry& entry, double** zone, double** region,
                       const row_range* ranges) {
  cell_mask mask;
  mask.row_lo = std::max(entry.first_row, 1);
  mask.row_hi = std::min(entry.last_row, owner.nrows);
  mask.ncols = owner.ncols;
  mask.ranges = ranges;
  mask.zone = zone;
  mask.region = region;
  mask.nodata = owner.nodata_value;
  if (!owner.output_cells) owner.output_cells = std::make_unique<output_cell_runs>();
  MakeCellRuns(*owner.output_cells, mask.zone, mask.region, mask.ranges, mask.nodata, owner.process_index,
               mask.ncols, mask.row_lo, mask.row_hi);
  mask.runs = owner.output_cells.get();
  return mask;
}

cell_mask MakeCellMask(modelobject& owner, const grid_entry& entry, bool restrict_to_region) {
  // A single process without "MPIRegions" computes the whole domain.
  return MakeCellMask(owner, entry, (*owner.grids)[1].data,
                      restrict_to_region ? owner.mpi_regions_data : nullptr, owner.row_ranges);
}

// Sets the valid cells of row r to `valid_value(cell value, r, c)` and the
// other cells of its range to nodata.
template <typename ValidValue>
void MapRangeRow(const cell_mask& mask, int r, double* cells, ValidValue valid_value) {
  const double nodata = mask.nodata;
  mask.Row(r).ForEach(
      [&](int a, int b) {
        for (int c = a; c <= b; ++c) cells[c] = valid_value(cells[c], r, c);
      },
      [&](int a, int b) { std::fill(cells + a, cells + b + 1, nodata); });
}

template <typename ValidValue>
void MapRangeCells(const cell_mask& mask, double** grid, ValidValue valid_value) {
  for (int r = mask.row_lo; r <= mask.row_hi; ++r) MapRangeRow(mask, r, grid[r], valid_value);
}

void CopyFirstLayer(const cell_mask& mask, double** data, double*** layers) {
  for (int r = mask.row_lo; r <= mask.row_hi; ++r) {
    double* cells = data[r];
    double** stack = layers[r];
    mask.Row(r).ForEachValid([&](int a, int b) {
      for (int c = a; c <= b; ++c) cells[c] = stack[c][1];
    });
  }
}

// The per-cell counts of row r of the mask.
template <typename Count>
Count* RowCounts(const cell_mask& mask, int r, Count* counts) {
  return counts + static_cast<size_t>(r - mask.row_lo) * mask.Stride();
}

// Gives every valid cell of the mask its count of the period so far: the
// period's steps, less this one where its row (from `row` on) has not taken
// it yet. From here on the cells count for themselves.
void MakeValueCounts(const cell_mask& mask, period_sum& sum, int row) {
  sum.value_counts.assign(static_cast<size_t>(mask.RowCount()) * mask.Stride(), 0);
  int* const counts = sum.value_counts.data();
  for (int r = mask.row_lo; r <= mask.row_hi; ++r) {
    const int steps = r < row ? sum.steps : sum.steps - 1;
    int* const row_counts = RowCounts(mask, r, counts);
    mask.Row(r).ForEachValid([&](int a, int b) { std::fill(row_counts + a, row_counts + b + 1, steps); });
  }
}

// Adds the values of valid cells of row r that are not nodata to the period
// sum and counts them; the other cells of the row's range hold nodata. While
// no valid cell has met nodata every cell takes the period's steps and no
// count is kept per cell. A sum starts at +0 and so is never -0: adding +0 in
// place of a nodata value leaves it as it is.
void AccumulatePeriodRow(const cell_mask& mask, period_sum& sum, int r, const double* values) {
  const double nodata = mask.nodata;
  const mask_row row = mask.Row(r);
  double* const sums = sum.grid[r];
  int* row_counts = sum.value_counts.empty() ? nullptr : RowCounts(mask, r, sum.value_counts.data());
  bool met_nodata = false;
  row.ForEach(
      [&](int a, int b) {
        if (row_counts) {
          for (int c = a; c <= b; ++c) {
            const bool taken = values[c] != nodata;
            sums[c] += taken ? values[c] : 0.0;
            row_counts[c] += taken ? 1 : 0;
          }
          return;
        }
        bool missing = false;
        for (int c = a; c <= b; ++c) {
          const bool taken = values[c] != nodata;
          sums[c] += taken ? values[c] : 0.0;
          missing |= !taken;
        }
        met_nodata = met_nodata || missing;
      },
      [&](int a, int b) { std::fill(sums + a, sums + b + 1, nodata); });
  if (!met_nodata) return;
  MakeValueCounts(mask, sum, r);
  row_counts = RowCounts(mask, r, sum.value_counts.data());
  row.ForEachValid([&](int a, int b) {
    for (int c = a; c <= b; ++c) row_counts[c] += values[c] != nodata ? 1 : 0;
  });
}

// Turns the period sums of row r into the file's values: the sum, or the mean
// over the values taken; nodata where a cell took none.
void FinishPeriodRow(const cell_mask& mask, const period_sum& sum, int r, bool mean) {
  const double nodata = mask.nodata;
  double* const sums = sum.grid[r];
  if (sum.value_counts.empty()) {
    const int taken = sum.steps;
    MapRangeRow(mask, r, sums, [&](double value, int, int) {
      if (taken == 0) return nodata;
      return mean ? value / taken : value;
    });
    return;
  }
  const int* row_counts = RowCounts(mask, r, sum.value_counts.data());
  MapRangeRow(mask, r, sums, [&](double value, int, int c) {
    const int taken = row_counts[c];
    if (taken == 0) return nodata;
    return mean ? value / taken : value;
  });
}

void ResetValidRow(const cell_mask& mask, int r, double* cells, double value) {
  mask.Row(r).ForEachValid([&](int a, int b) { std::fill(cells + a, cells + b + 1, value); });
}

// Starts the extremes of row r from the first step: data at valid cells,
// nodata at the others of the row's range.
void StartExtremesRow(const cell_mask& mask, int r, const double* values, double* cells) {
  const double nodata = mask.nodata;
  mask.Row(r).ForEach([&](int a, int b) { std::copy(values + a, values + b + 1, cells + a); },
                      [&](int a, int b) { std::fill(cells + a, cells + b + 1, nodata); });
}

// A nodata extreme means the cell has taken no value yet; a nodata value is
// never taken.
template <typename Better>
void UpdateExtremesRow(const cell_mask& mask, int r, const double* values, double* cells, Better better) {
  const double nodata = mask.nodata;
  mask.Row(r).ForEachValid([&](int a, int b) {
    for (int c = a; c <= b; ++c) {
      const double v = values[c];
      if (v == nodata) continue;
      if (cells[c] == nodata || better(v, cells[c])) cells[c] = v;
    }
  });
}

// Whether the entry keeps a period sum: a period code and its accumulator.
bool KeepsPeriodSum(const grid_entry& entry, const period_accumulation& period) {
  return entry.period_code != 0 && period.sum.grid;
}

// Counts this step into the period sum; true when it begins a period (the
// first step after a registration or a period file, or on another number of
// cells). A period begins its counts and sums afresh, whatever an earlier one
// left in cells that were not valid then.
bool CountPeriodStep(modelobject& owner, const grid_entry& entry, period_sum& sum, const cell_mask& mask) {
  const size_t cells = static_cast<size_t>(mask.RowCount()) * mask.Stride();
  const bool begins = !sum.open || sum.cells != cells;
  if (begins) {
    std::vector<int>().swap(sum.value_counts);
    sum.steps = 0;
    sum.cells = cells;
  } else if (sum.value_counts.empty() &&
             (sum.zone != mask.zone || sum.region != mask.region || sum.ranges != mask.ranges)) {
    // Cells the period's mask left out took nothing so far.
    const cell_mask before = MakeCellMask(owner, entry, sum.zone, sum.region, sum.ranges);
    MakeValueCounts(before, sum, before.row_hi + 1);
    // The owner keeps one set of runs, now the old mask's: `mask` reads
    // them, so they are made again for this step's grids.
    MakeCellMask(owner, entry, mask.zone, mask.region, mask.ranges);
  }
  // The period's mask is asked only while no cell counts for itself: from
  // here on it is this step's.
  sum.open = true;
  sum.zone = mask.zone;
  sum.region = mask.region;
  sum.ranges = mask.ranges;
  ++sum.steps;
  return begins;
}

// What a step adds to an entry's period sum and extremes, one row at a time.
struct step_accumulation {
  const cell_mask& mask;
  period_accumulation& period;
  double* const* values;
  bool sums = false;
  bool period_begins = false;
  bool start_extremes = false;
  double* const* min = nullptr;
  double* const* max = nullptr;

  bool Any() const { return sums || min || max; }
  void Row(int r) const {
    if (!mask.Covers(r)) return;
    const double* row = values[r];
    if (sums) {
      if (period_begins) ResetValidRow(mask, r, period.sum.grid[r], 0.0);
      AccumulatePeriodRow(mask, period.sum, r, row);
    }
    if (start_extremes) {
      if (min) StartExtremesRow(mask, r, row, min[r]);
      if (max) StartExtremesRow(mask, r, row, max[r]);
    } else {
      if (min) UpdateExtremesRow(mask, r, row, min[r], [](double v, double m) { return v < m; });
      if (max) UpdateExtremesRow(mask, r, row, max[r], [](double v, double m) { return v > m; });
    }
  }
};

// Readies the period sum and the extremes for this step: what it adds to them.
step_accumulation BeginStep(modelobject& owner, const grid_entry& entry, period_accumulation& period,
                            const cell_mask& mask, double* const* values) {
  step_accumulation step{mask, period, values};
  step.sums = KeepsPeriodSum(entry, period);
  if (step.sums) step.period_begins = CountPeriodStep(owner, entry, period.sum, mask);
  if (entry.min_flag) step.min = period.extremes.min.get();
  if (entry.max_flag) step.max = period.extremes.max.get();
  step.start_extremes = !period.extremes.started;
  if (entry.min_flag || entry.max_flag) period.extremes.started = true;
  return step;
}

// Adds valid, non-nodata values to the vegetation accumulator where the
// vegetation period runs (started, not yet stopped).
void AccumulateVegetation(const cell_mask& mask, const vegetation_period_sum& vegetation,
                          double* const* values) {
  const double nodata = mask.nodata;
  for (int r = mask.row_lo; r <= mask.row_hi; ++r) {
    const double* row = values[r];
    const double* start = vegetation.start[r];
    const double* stop = vegetation.stop[r];
    double* sums = vegetation.grid[r];
    mask.Row(r).ForEachValid([&](int a, int b) {
      for (int c = a; c <= b; ++c)
        if (start[c] >= 0.0 && stop[c] <= 0.0 && row[c] != nodata) sums[c] += row[c];
    });
  }
}

// Looks up the vegetation start, stop and duration grids of the entry's layer
// (fatal when one is missing); the accumulator keeps their data.
void FindVegetationGrids(modelobject& owner, const grid_entry& entry, vegetation_period_sum& vegetation) {
  const std::string layer = VegetationLayerSuffix(entry.outname);
  grid_table& table = *owner.grids;
  vegetation.start = table[owner.FindRequiredGrid("VegetationStart" + layer)].data;
  vegetation.stop = table[owner.FindRequiredGrid("VegetationStop" + layer)].data;
  vegetation.duration = table[owner.FindRequiredGrid("VegetationDuration" + layer)].data;
}

bool HasVegetationGrids(const vegetation_period_sum& vegetation) {
  return vegetation.start && vegetation.stop && vegetation.duration;
}

void UpdateVegetationPeriod(modelobject& owner, const grid_entry& entry, period_accumulation& period,
                            const cell_mask& mask, double* const* values) {
  vegetation_period_sum& vegetation = period.vegetation;
  if (!HasVegetationGrids(vegetation)) FindVegetationGrids(owner, entry, vegetation);
  // Grids registered without data yet: looked up again at the next call.
  if (!HasVegetationGrids(vegetation)) {
    vegetation.start = vegetation.stop = vegetation.duration = nullptr;
    return;
  }
  AccumulateVegetation(mask, vegetation, values);

  if (vegetation.ended) {
    vegetation.ended = false;
    const bool mean = entry.vegetation_code == kVegetationMeanCode;
    double** duration = vegetation.duration;
    const double nodata = mask.nodata;
    MapRangeCells(mask, vegetation.grid.get(), [&](double value, int r, int c) {
      if (!mean) return value;
      // A period of no days has no mean.
      return duration[r][c] > 0.0 ? value / duration[r][c] : nodata;
    });
    owner.WriteMaskedGrid(VegetationFileName(period.file_name, entry.vegetation_code, owner.current_date),
                          vegetation.grid.get(), owner.WriteAsciiGrids, owner.WriteDoubleGrids,
                          owner.WriteNetcdfGrids);
  }
  if (vegetation.started) {
    MapRangeCells(mask, vegetation.grid.get(), [](double, int, int) { return 0.0; });
    vegetation.started = false;
  }
}

// Writes `grid` at a step its write code asks for, under its plain,
// date-stamped or filled name, with `accumulate` done in the same pass.
void WriteDueGrid(modelobject& owner, grid_entry& entry, double** grid, const interval_ends& ends,
                  const grid_row_work& accumulate) {
  const int code = entry.write_code;
  std::string file = entry.outname;
  if (code == kWriteFilledOnce) {
    file += ".filled";
    entry.write_code = 0;
  } else if (!WritesPlainName(code)) {
    file = DatedGridName(entry, entry.outname, owner.current_date);
  }
  {
    const end_state_writes end_state(owner, ends.run_end && WritesPlainName(code));
    owner.WriteGridRows(file, grid, owner.WriteAsciiGrids, owner.WriteDoubleGrids, owner.WriteNetcdfGrids,
                        false, accumulate);
  }
  if (!WritesPlainName(code) && ends.run_end) {
    const end_state_writes end_state(owner, true);
    owner.WriteGrid(entry.outname, grid, owner.WriteAsciiGrids, owner.WriteDoubleGrids,
                    owner.WriteNetcdfGrids);
  }
}

// Writes the extremes at the run's end and the period sum or mean when its
// period ends: each row is finished just before it is written and starts the
// next period just after.
void WritePeriodFiles(modelobject& owner, const grid_entry& entry, period_accumulation& period,
                      const cell_mask& mask, const interval_ends& ends, const model_date& day_form) {
  const auto write_masked = [&](const std::string& file, double** grid) {
    owner.WriteMaskedGrid(file, grid, owner.WriteAsciiGrids, owner.WriteDoubleGrids, owner.WriteNetcdfGrids);
  };
  if (ends.run_end) {
    if (entry.min_flag == 1 && period.extremes.min)
      write_masked(DerivedName(period.file_name, ".min"), period.extremes.min.get());
    if (entry.max_flag == 1 && period.extremes.max)
      write_masked(DerivedName(period.file_name, ".max"), period.extremes.max.get());
  }
  if (!KeepsPeriodSum(entry, period) || !PeriodEnded(entry.period_code, ends)) return;
  period_sum& sum = period.sum;
  const bool mean = IsPeriodMean(entry.period_code);
  grid_row_work finish;
  finish.before = [&](int r) {
    if (mask.Covers(r)) FinishPeriodRow(mask, sum, r, mean);
  };
  finish.after = [&](int r) {
    if (mask.Covers(r)) ResetValidRow(mask, r, sum.grid[r], 0.0);
  };
  // Named after the period that ends, also when its last step is stamped 00:00.
  owner.WriteGridRows(PeriodFileName(period.file_name, entry.period_code, day_form), sum.grid.get(),
                      owner.WriteAsciiGrids, owner.WriteDoubleGrids, owner.WriteNetcdfGrids, true, finish);
  sum.open = false;
}

// Caches the data of "MPIRegions" and "MPIHelper" when they are in the table
// at the object's first grid output; without them it computes the whole domain.
void CacheRegionGrids(modelobject& owner) {
  if (owner.region_grids_looked_up) return;
  owner.region_grids_looked_up = true;
  if (!owner.mpi_regions_data) owner.mpi_regions_data = owner.OptionalGridData("MPIRegions", false);
  if (!owner.mpi_helper_data) owner.mpi_helper_data = owner.OptionalGridData("MPIHelper", false);
}

bool IndexInTable(int index) { return index >= 1 && index <= kGridTableLimit; }

}  // namespace

std::string PeriodFileStem(const std::string& source_name) { return DerivedName(source_name, ""); }

void modelobject::WriteGridOutput(int index, int restrict_to_region, bool skip_period_files, double** grid) {
  if (!grids || !IndexInTable(index)) return;
  grid_entry& entry = (*grids)[index];
  if (!grid) grid = entry.data;
  if (!entry.HasOutput() || !grid) return;

  CacheRegionGrids(*this);
  period_accumulation& period = grids->Accumulation(index);
  const cell_mask mask = MakeCellMask(*this, entry, restrict_to_region != 0);
  const bool accumulates = entry.period_code > 0 || entry.min_flag > 0 || entry.max_flag > 0;
  if (entry.layers && accumulates) CopyFirstLayer(mask, grid, entry.layers);

  // The period sums and the extremes of this step, one row at a time: in the
  // pass that writes the grid when that is due, else on their own.
  const step_accumulation step = BeginStep(*this, entry, period, mask, grid);
  grid_row_work accumulate;
  if (step.Any()) accumulate.before = [&step](int r) { step.Row(r); };
  const model_date day_form = EndOfDayForm(current_date, interval_end_shift);
  const interval_ends ends = IntervalEnds(current_date, day_form, interval_end_shift, end_date);
  const bool write_due = GridWriteDue(entry.write_code, ends);
  if (step.Any() && !write_due)
    for (int r = mask.row_lo; r <= mask.row_hi; ++r) step.Row(r);

  if (entry.vegetation_code != 0 && period.vegetation.grid)
    UpdateVegetationPeriod(*this, entry, period, mask, grid);
  if (write_due) WriteDueGrid(*this, entry, grid, ends, accumulate);
  if (!skip_period_files) WritePeriodFiles(*this, entry, period, mask, ends, day_form);
}

void modelobject::WriteStackOutput(int index) {
  if (!grids || !IndexInTable(index)) return;
  grid_entry& entry = (*grids)[index];
  if ((entry.write_code == 0 && entry.period_code == 0) || !entry.layers) return;

  const interval_ends ends = IntervalEnds(current_date, EndOfDayForm(current_date, interval_end_shift),
                                          interval_end_shift, end_date);
  const int code = entry.write_code;
  if (!StackWriteDue(code, ends)) return;
  const std::string file =
      WritesPlainName(code) ? entry.file_name : DatedStackName(entry, entry.file_name, current_date);
  {
    const end_state_writes end_state(*this, ends.run_end && WritesPlainName(code));
    WriteStack(file, entry.layers, entry.layer_count, WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids);
  }
  if (!WritesPlainName(code) && ends.run_end) {
    const end_state_writes end_state(*this, true);
    WriteStack(entry.file_name, entry.layers, entry.layer_count, WriteAsciiGrids, WriteDoubleGrids,
               WriteNetcdfGrids);
  }
}

}  // namespace velmo
