// The interpolation step: the current record onto the result grid, by
// method, then scaling, limits, scenarios, the scaling grid and the zone
// statistics; and the value of the current record at one point.
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <numeric>

#include "framework/diagnostics.h"
#include "framework/gridtable.h"
#include "framework/zonalstat.h"
#include "meteo/meteoint.h"
#include "meteo/station_files.h"

namespace velmo {
namespace {

// Grid looked up once, on the first step; any active cell whose value in it is not kOwnRegion
// moves to the inactive list and is set to nodata_value on every step.
constexpr const char* kRegionsName = "MPIRegions";
// FindGrid gives an index; only an index above 0 hands that grid's data to mpi_helper_data, any
// other result leaves it null.
constexpr const char* kHelperName = "MPIHelper";
// Field width that WriteProgressLine pads the interpolator's name to, so the progress lines of
// several interpolators line up.
constexpr int kProgressNameWidth = 20;
// Region of the cells this process computes.
constexpr double kOwnRegion = 0.0;

// What a step does to the active cells.
enum step_kind {
  // The step writes nothing into the active cells: StepRow skips StoreRow, so they keep the
  // adjusted values of the step before.
  kKeepPrevious,
  // Every valid station value is the same, so each active cell gets that one value, taken from the
  // first valid station, without any weighting.
  kFillEqual,
  kIdwStep,
  kThiessenStep,
  kLapseRateStep,
  // The initial kind, kept only for the grid-list method: ReadListedGrid has already filled
  // result, and StepRow copies the active cells back into row_values so they pass through
  // StoreRow's scaling and limits.
  kGridStep,
  // Rows computed by RegressionRow from altitude segments and the optional trend plane alone.
  kRegressionStep,     // methods 2 and 10
  kRegressionIdwStep,  // methods 3 and 11
  kBilinearStep,       // methods 5 and 6
  kSplineStep,         // methods 7 and 8
};

// The warnings of cells without a station in reach: method 1, and the
// regression methods that mix in distance weighting.
constexpr const char* kIdwWarning = "WARNING:  at x=";
// Differs from kIdwWarning only in the single space after the colon; IdwRow prints whichever
// prefix its caller passes, so the two callers' warnings can be told apart.
constexpr const char* kMixedWarning = "WARNING: at x=";

// Day.month.year hour:minute with no zero padding, so a minute of 0 prints as "0"; used only in
// the fatal message of CheckStepDate.
std::string DateText(const model_date& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
         std::to_string(d.hour) + ":" + std::to_string(d.minute);
}

}  // namespace

// The order of the calls below matters: the date check before any state changes, the one-time cell
// lists before anything reads cells, scenarios and the listed grid before the row pass, StartStep
// before CountRow adds rows. Returns the statistics' EndStep result, or 0 without statistics.
int meteointerpol::InterpolateStep(int minute, int hour, int day, int month, int year) {
  const model_date pass{minute, hour, day, month, year};
  // Raises a fatal error when the caller's date differs from the record this interpolator has
  // read, before current_date or any grid is touched.
  CheckStepDate(pass);
  current_date = pass;
  // The region and helper grids are looked up once; BuildActiveCells needs the region data, so it
  // must follow them.
  if (first_step) {
    mpi_regions_data = OptionalGridData(kRegionsName, true);
    const int helper = FindGrid(kHelperName, true);
    mpi_helper_data = helper > 0 ? (*grids)[helper].data : nullptr;
    BuildActiveCells();
    first_step = false;
  }
  WriteProgressLine();
  // Day or month values of the scenarios are set here, before any cell is adjusted in StoreRow.
  UpdateScenarios();
  // For method 9 the result grid is filled from file before the row pass, which then only copies
  // and adjusts it.
  if (section.method == kGridListMethod) ReadListedGrid();
  if (statistics) statistics->StartStep();

  int kind = kGridStep;
  double equal_value = 0.0;
  // Counts every step, including those without a station value; ReportStepsWithoutStationValue
  // prints it as the total.
  ++steps_interpolated;
  // The first station value of the step (the methods that read stations).
  std::vector<double>::const_iterator valid;
  // Set only for methods that read stations; stays false for the others, so they never take
  // kKeepPrevious through it.
  bool no_station_value = false;
  // Station values are indexed from 1 (the loop further down runs i = 1..count), so the search
  // skips element 0; valid then points at the first valid value, which kFillEqual uses.
  if (IsStationMethod(section.method)) {
    const std::vector<double>& values = files[0].values;
    const double nodata = section.nodata;
    valid = std::find_if(values.begin() + 1, values.end(),
                         [nodata](double v) { return IsValidValue(v, nodata); });
    no_station_value = valid == values.end();
    if (no_station_value) NoteStepWithoutStationValue();
  }
  // Recomputed each step; RegressionIdwRow reads it as well to decide whether to mix the
  // regression in.
  regression_usable = !IsRegressionMissing(regression, section.nodata);
  // For the two pure regression methods the choice depends on the regression alone, not on whether
  // any station gave a value this step.
  if (section.method == kRegressionMethod || section.method == kStationRegressionMethod) {
    // A missing regression leaves every cell as it was.
    kind = regression_usable ? kRegressionStep : kKeepPrevious;
  } else if (section.method != kGridListMethod) {
    const station_file& file = files[0];
    if (no_station_value) {
      kind = kKeepPrevious;
    } else if (file.all_valid_equal && section.method != kLapseRateMethod) {
      kind = kFillEqual;
      equal_value = *valid;
    } else {
      switch (section.method) {
        case kIdwMethod:
          kind = kIdwStep;
          break;
        case kThiessenMethod:
          kind = kThiessenStep;
          break;
        case kIdwRegressionMethod:
        case kIdwStationRegressionMethod:
          kind = kRegressionIdwStep;
          break;
        case kBilinearMethod:
        case kBilinearGradientMethod:
          kind = kBilinearStep;
          break;
        case kSplineMethod:
        case kSplineGradientMethod:
          kind = kSplineStep;
          break;
        // Every method number not named above lands here, the lapse-rate method among them.
        default:
          kind = kLapseRateStep;
          break;
      }
    }
  }
  // PrepareSquares runs once per step before the rows, because BilinearRow reads squares and
  // corner_keys for each cell.
  if (kind == kBilinearStep) PrepareSquares();
  // SplineRow reads result and second_spline_grid as its surfaces, so RunSplines must run before
  // the row pass.
  if (kind == kSplineStep) RunSplines();
  if (kind == kIdwStep || kind == kRegressionIdwStep) {
    // Built (or found too large) only once; BuildWeightCache sets weight_cache_checked itself, so
    // a cache over budget is not retried.
    if (!weight_cache_checked) BuildWeightCache();
    const station_file& file = files[0];
    // step_values and step_mask are zero-based (station i at i - 1); a missing value becomes value
    // 0 and mask 0, so it adds nothing to either sum in IdwRow.
    step_values.resize(static_cast<size_t>(file.count));
    step_mask.resize(static_cast<size_t>(file.count));
    step_all_valid = true;
    for (int i = 1; i <= file.count; ++i) {
      const bool valid = IsValidValue(file.values[i], section.nodata);
      step_values[static_cast<size_t>(i) - 1] = valid ? file.values[i] : 0.0;
      step_mask[static_cast<size_t>(i) - 1] = valid ? 1.0 : 0.0;
      // Stays true only if every station is valid; then IdwRow may use the cached weight sums as
      // denominator instead of summing masked weights.
      step_all_valid = step_all_valid && valid;
    }
  }
  // nearest_depth 0 marks the nearest-station table as not yet built; later_wins is true only for
  // Thiessen.
  if ((kind == kThiessenStep || kind == kLapseRateStep) && nearest_depth == 0)
    BuildNearestCache(kind == kThiessenStep);

  for (int r = first_row; r <= last_row; ++r) StepRow(r, kind, equal_value);
  // The step is reported under the record's own date, which CheckStepDate has matched with the
  // caller's date.
  return statistics ? statistics->EndStep(record_date.year, record_date.month, record_date.day,
                                          record_date.hour, record_date.minute, 1)
                    : 0;
}

// The post-increment counts every call, but only the first writes the warning and stores its date;
// ReportStepsWithoutStationValue later gives the count.
void meteointerpol::NoteStepWithoutStationValue() {
  if (steps_without_station_value++ > 0) return;
  first_step_without_station_value = record_date;
  *messages << "WARNING: no station of " << name << " gives a value for the step of "
            << RecordDateText(record_date) << ": every value of " << files[0].name << " in it lies outside "
            << -section.nodata << ".." << section.nodata << " (the nodata value of [" << name
            << "]) or is missing; the cells keep the values of the step before. The nodata value must exceed "
               "every real value of "
            << name << " in a step; the steps without a value are counted at the end of the run"
            << "[end-entry]";
}

// Prints nothing when every step had a station value.
void meteointerpol::ReportStepsWithoutStationValue() {
  if (steps_without_station_value == 0) return;
  *messages << "INFO: no station of " << name << " gave a value in " << steps_without_station_value << " of "
            << steps_interpolated << " steps, the first on "
            << RecordDateText(first_step_without_station_value) << " (nodata value " << section.nodata
            << "); the cells kept the values of the step before"
            << "[end-entry]";
}

// Compares minute, hour, day, month and year field by field; any difference is fatal with both
// dates in the message.
void meteointerpol::CheckStepDate(const model_date& pass) const {
  const model_date& d = record_date;
  if (d.minute == pass.minute && d.hour == pass.hour && d.day == pass.day && d.month == pass.month &&
      d.year == pass.year)
    return;
  RaiseFatal(
      messages,
      "FATAL: -----------------------------------------------------------------------------\nerror in date "
      "columns of " +
          name + "\n\nfirst Meteo data set (this is the set from which data is get:\n" + DateText(pass) +
          " h\n\nbut in " + name + ":\n" + DateText(d) +
          " h\n\n-----------------------------------------------------------------------------\n",
      kStepDateCode);
}

void meteointerpol::WriteProgressLine() const {
  const model_date& d = record_date;
  // InterpolatorProgressDue decides from the interval settings and the record's minute and hour
  // whether a line is written at all.
  if (!InterpolatorProgressDue(message_interval, interval_end_shift, d.minute, d.hour)) return;
  *messages << std::setw(kProgressNameWidth) << name << " " << d.day << "." << d.month << "." << d.year << " "
            << d.hour;
  // With a step of an hour or more the minute is left out and ". h" follows the hour.
  if (time_step >= kMinutesPerHour) {
    *messages << ". h ";
  } else {
    *messages << ":" << d.minute << " h ";
  }
  if (section.scenario_use == 1) *messages << "using scenarios!";
  *messages << "[end-entry]";
}

// Grid scenarios load a new grid only when the record's month differs from scenario_month; row
// scenarios recompute each row's day_value on every step.
void meteointerpol::UpdateScenarios() {
  if (section.scenario_use != 1) return;
  if (IsGridScenario(section.scenario_method)) {
    if (record_date.month == scenario_month) return;
    ReleaseScenarioGrid();
    RegisterScenarioGrid(record_date.month);
    return;
  }
  for (scenario_row& row : section.scenario_rows)
    row.day_value = ScenarioDayValue(row, record_date.day, record_date.month);
}

// Uses the listed grid name when there is one and remembers it; for a kNoGridName entry the last
// valid grid is read again; with none read yet the run stops.
void meteointerpol::ReadListedGrid() {
  // The grid reader ignores Ctrl-C while it reads and re-arms the handler.
  double** grid = result.get();
  if (current_grid_name != kNoGridName) {
    ReadGrid(current_grid_name, grid, kNoHoleFilling, false, false, 0.0, false);
    last_valid_grid_name = current_grid_name;
  } else if (!last_valid_grid_name.empty()) {
    ReadGrid(last_valid_grid_name, grid, kNoHoleFilling, false, false, 0.0, false);
  } else {
    RaiseFatal(
        messages,
        "FATAL: interpolation method 9 (read from grid) no valid grid name was found (-9999 as input) and "
        "no last valid grid name present (i.e., simulation starts, when input list file contains -9999 "
        "only)",
        kNoGridNameCode);
  }
}

// ---------------------------------------------------------------- what the run does not change

void meteointerpol::BuildActiveCells() {
  // Built in a fresh object first, so that an equal list already in the shared pool can replace
  // it.
  auto built = std::make_shared<interpolated_cells>();
  interpolated_cells& lists = *built;
  const int rows = last_row - first_row + 1;
  lists.first_row = first_row;
  // One start offset per row plus a final end entry, so row r's active cells are
  // active_cols[active_begin[r - first_row] .. active_begin[r - first_row + 1]); rows with 3 and 2
  // active cells give {0, 3, 5}.
  lists.active_begin.assign(static_cast<size_t>(std::max(rows, 0)) + 1, 0);
  lists.inactive_begin.assign(static_cast<size_t>(std::max(rows, 0)) + 1, 0);
  for (int r = first_row; r <= last_row; ++r) {
    const size_t at = static_cast<size_t>(r - first_row);
    lists.active_begin[at] = static_cast<int>(lists.active_cols.size());
    lists.inactive_begin[at] = static_cast<int>(lists.inactive_cols.size());
    // Only columns inside the row's range are listed; columns outside it appear in neither list
    // and are never written by StepRow.
    for (int c = row_ranges[r].first; c <= row_ranges[r].last; ++c) {
      // A cell is inactive when its zone is nodata or it lies in another region; without the
      // region grid only the zone decides.
      const bool outside =
          zone_grid[r][c] == nodata_value || (mpi_regions_data && mpi_regions_data[r][c] != kOwnRegion);
      (outside ? lists.inactive_cols : lists.active_cols).push_back(c);
    }
  }
  // The end entries, written after the loop, close the last row's range.
  lists.active_begin.back() = static_cast<int>(lists.active_cols.size());
  lists.inactive_begin.back() = static_cast<int>(lists.inactive_cols.size());
  cells = std::move(built);
  if (!shared_pool) return;
  // Pool entries are weak pointers: an expired one is skipped, and the first list equal by value
  // is shared instead of the new one, which is then released.
  for (const std::weak_ptr<const interpolated_cells>& offered : shared_pool->cells) {
    std::shared_ptr<const interpolated_cells> same = offered.lock();
    if (!same || *same != *cells) continue;
    cells = std::move(same);
    return;
  }
  // No equal list found, so this one is offered to the other interpolators.
  shared_pool->cells.push_back(cells);
}

// Precomputes every active cell's weight to every station once per run, if the table fits the
// budget; equal inputs in the shared pool reuse an existing table.
void meteointerpol::BuildWeightCache() {
  const station_file& file = files[0];
  const size_t n = static_cast<size_t>(file.count);
  const size_t cell_count = cells->active_cols.size();
  // Estimated with n + 1 doubles per cell, the weights plus their sum; 100000 cells and 49
  // stations give 100000 * 50 * 8 = 40000000 bytes, compared with kWeightCacheBudgetBytes.
  const long long bytes = static_cast<long long>(cell_count) * static_cast<long long>(n + 1) *
                          static_cast<long long>(sizeof(double));
  weight_cache_checked = true;
  weights_cached = bytes <= kWeightCacheBudgetBytes;
  // Over budget, IdwRow computes each cell directly through velmo::InverseDistance every step.
  if (!weights_cached) return;
  const bool anisotropic = section.anisotropy_ratio < 1.0;
  // Anisotropic weighting uses the rotated station coordinates, so the cache matches what the
  // direct computation uses.
  const station_arrays s = anisotropic ? file.RotatedArrays() : file.Arrays();
  // The inputs identify the table: station coordinates 1..n are copied into zero-based vectors,
  // and two interpolators share a table only when all these inputs compare equal.
  idw_weight_cache::inputs from{cells,
                                std::vector<double>(s.x + 1, s.x + 1 + n),
                                std::vector<double>(s.y + 1, s.y + 1 + n),
                                weighting_x,
                                weighting_y,
                                section.anisotropy_ratio,
                                weight_code,
                                section.idw_weight,
                                section.max_distance};
  if (shared_pool) {
    for (const std::weak_ptr<const idw_weight_cache>& offered : shared_pool->weights) {
      std::shared_ptr<const idw_weight_cache> cache = offered.lock();
      if (!cache || cache->from != from) continue;
      weight_cache = std::move(cache);
      return;
    }
  }
  auto cache = std::make_shared<idw_weight_cache>();
  cache->from = std::move(from);
  // Each row owns a block from begin * n; within it the weight of station i for the row's k-th
  // active cell sits at i * m + k, so one station's weights lie side by side across the row.
  // Example: begin 10, m 4, n 3, cell k 2, station i 1 gives index 30 + 4 + 2 = 36.
  cache->weights.assign(cell_count * n, 0.0);
  cache->sums.assign(cell_count, 0.0);
  for (int r = first_row; r <= last_row; ++r) {
    const size_t row = static_cast<size_t>(r - first_row);
    const size_t begin = static_cast<size_t>(cells->active_begin[row]);
    const size_t m = static_cast<size_t>(cells->active_begin[row + 1]) - begin;
    double* block = cache->weights.data() + begin * n;
    for (size_t k = 0; k < m; ++k) {
      const int c = cells->active_cols[begin + k];
      const double x = weighting_x[r][c];
      const double y = weighting_y[r][c];
      double sum = 0.0;
      for (size_t i = 0; i < n; ++i) {
        const int station = static_cast<int>(i) + 1;
        const double d2 = anisotropic ? AnisotropicSquaredDistance(s.x[station], s.y[station], x, y,
                                                                   section.anisotropy_ratio)
                                      : SquaredDistance(s.x[station], s.y[station], x, y);
        const double w = InverseDistanceWeight(d2, weight_code, section.idw_weight, section.max_distance);
        block[i * m + k] = w;
        sum += w;
      }
      // The sum over all stations, valid as denominator only in steps where every station has a
      // value.
      cache->sums[begin + k] = sum;
    }
  }
  weight_cache = cache;
  if (shared_pool) shared_pool->weights.push_back(weight_cache);
}

// Keeps, for each active cell, its nearest stations in order, rank-major: the station of rank r
// for cell j is at r * cell_count + j; a 0 entry means no further station.
void meteointerpol::BuildNearestCache(bool later_wins) {
  const station_file& file = files[0];
  const int n = file.count;
  const size_t cell_count = cells->active_cols.size();
  // At most kNearestStationsKept ranks are stored; with fewer stations all of them are.
  nearest_depth = std::min(n, kNearestStationsKept);
  nearest_stations.assign(cell_count * static_cast<size_t>(nearest_depth), 0);
  std::vector<int> order(static_cast<size_t>(n));
  // Sized n + 1 so it is indexed by the 1-based station number.
  std::vector<double> d2(static_cast<size_t>(n) + 1);
  for (int r = first_row; r <= last_row; ++r) {
    const size_t row = static_cast<size_t>(r - first_row);
    for (size_t cell = static_cast<size_t>(cells->active_begin[row]);
         cell < static_cast<size_t>(cells->active_begin[row + 1]); ++cell) {
      const int c = cells->active_cols[cell];
      for (int i = 1; i <= n; ++i)
        d2[static_cast<size_t>(i)] = SquaredDistance(file.x[i], file.y[i], coord_x[r][c], coord_y[r][c]);
      std::iota(order.begin(), order.end(), 1);
      // Nearest first; at equal distance the later station first for
      // Thiessen, the earlier one for the lapse-rate method.
      std::partial_sort(order.begin(), order.begin() + nearest_depth, order.end(), [&](int a, int b) {
        const double da = d2[static_cast<size_t>(a)];
        const double db = d2[static_cast<size_t>(b)];
        if (da != db) return da < db;
        return later_wins ? a > b : a < b;
      });
      for (int rank = 0; rank < nearest_depth; ++rank) {
        const int station = order[static_cast<size_t>(rank)];
        // For Thiessen a station farther than kThiessenFarthest (a squared distance) ends the
        // list, leaving 0s that NearestRow reads as its end.
        if (later_wins && d2[static_cast<size_t>(station)] > kThiessenFarthest) break;
        nearest_stations[static_cast<size_t>(rank) * cell_count + cell] = station;
      }
    }
  }
}

// ---------------------------------------------------------------- rows

void meteointerpol::StepRow(int r, int kind, double equal_value) {
  const size_t row = static_cast<size_t>(r - first_row);
  double* out = result[r];
  // Inactive cells are set to nodata_value on every step, whatever the step kind.
  for (int k = cells->inactive_begin[row]; k < cells->inactive_begin[row + 1]; ++k)
    out[cells->inactive_cols[static_cast<size_t>(k)]] = nodata_value;
  // The method's values of the row's active cells go to row_values first, so
  // that the grid row is written once, adjusted.
  const int begin = cells->active_begin[row];
  const int count = cells->active_begin[row + 1] - begin;
  // Holds one value per active cell of the row; for kKeepPrevious its contents are neither filled
  // nor stored.
  row_values.resize(static_cast<size_t>(count));
  switch (kind) {
    case kKeepPrevious:
      break;
    case kFillEqual:
      std::fill(row_values.begin(), row_values.end(), equal_value);
      break;
    case kIdwStep:
      IdwRow(r, kIdwWarning);
      break;
    case kRegressionStep:
      RegressionRow(r, row_values.data());
      break;
    case kRegressionIdwStep:
      RegressionIdwRow(r);
      break;
    case kBilinearStep:
      BilinearRow(r);
      break;
    case kSplineStep:
      SplineRow(r);
      break;
    case kThiessenStep:
      NearestRow(r, false);
      break;
    case kLapseRateStep:
      NearestRow(r, true);
      break;
    case kGridStep:
      // The grid already read into result is copied out so StoreRow can scale and limit it and
      // write it back.
      for (int k = 0; k < count; ++k)
        row_values[static_cast<size_t>(k)] = out[cells->active_cols[static_cast<size_t>(begin + k)]];
      break;
  }
  // A cell without a valid station value keeps its value of the step before,
  // unadjusted.
  if (kind != kKeepPrevious) StoreRow(r);
  // Counted even on kKeepPrevious steps, so the kept values of the step before enter this step's
  // statistics.
  if (statistics && statistics->IsOn()) CountRow(r);
}

// Fills row_values with inverse-distance values for row r, from the weight cache when built,
// otherwise cell by cell; then warns for each cell left without a valid value when station_warning
// is on.
void meteointerpol::IdwRow(int r, const char* warning) {
  const size_t row = static_cast<size_t>(r - first_row);
  const size_t begin = static_cast<size_t>(cells->active_begin[row]);
  const size_t m = static_cast<size_t>(cells->active_begin[row + 1]) - begin;
  const int* cols = cells->active_cols.data() + begin;
  double* __restrict values = row_values.data();
  // The value given to a cell when no valid station carries weight for it.
  const double missing = MissingResult(section.nodata);
  const station_file& file = files[0];

  if (weights_cached) {
    const size_t n = static_cast<size_t>(file.count);
    row_numerator.assign(m, 0.0);
    double* __restrict numerator = row_numerator.data();
    const double* block = weight_cache->weights.data() + begin * n;
    // Each cell's sums run over its stations in station order, exactly as
    // the direct computation; a missing value weighs 0 and adds 0.
    const double* denominator = weight_cache->sums.data() + begin;
    // With every station valid the cached sums are exactly the denominators, so only the
    // numerators are summed.
    if (step_all_valid) {
      // Four stations per pass over the row, still added in station order.
      size_t i = 0;
      // Four stations per pass; the additions in the inner loop run left to right, so each cell's
      // numerator adds stations in the same order as one at a time. With n 10, two passes cover
      // stations 0..7 and the tail loop 8 and 9.
      for (; i + 4 <= n; i += 4) {
        const double v0 = step_values[i], v1 = step_values[i + 1], v2 = step_values[i + 2],
                     v3 = step_values[i + 3];
        const double* __restrict w0 = block + i * m;
        const double* __restrict w1 = w0 + m;
        const double* __restrict w2 = w1 + m;
        const double* __restrict w3 = w2 + m;
        for (size_t k = 0; k < m; ++k)
          numerator[k] = numerator[k] + w0[k] * v0 + w1[k] * v1 + w2[k] * v2 + w3[k] * v3;
      }
      for (; i < n; ++i) {
        const double v = step_values[i];
        const double* __restrict w = block + i * m;
        for (size_t k = 0; k < m; ++k) numerator[k] += w[k] * v;
      }
    } else {
      // With some stations missing, the denominator must be summed again each step, each weight
      // times its 0 or 1 mask.
      row_denominator.assign(m, 0.0);
      double* __restrict sums = row_denominator.data();
      size_t i = 0;
      // Two stations per pass here, the same order-keeping pattern as above.
      for (; i + 2 <= n; i += 2) {
        const double v0 = step_values[i], v1 = step_values[i + 1];
        const double valid0 = step_mask[i], valid1 = step_mask[i + 1];
        const double* __restrict w0 = block + i * m;
        const double* __restrict w1 = w0 + m;
        for (size_t k = 0; k < m; ++k) {
          numerator[k] = numerator[k] + w0[k] * v0 + w1[k] * v1;
          sums[k] = sums[k] + w0[k] * valid0 + w1[k] * valid1;
        }
      }
      for (; i < n; ++i) {
        const double v = step_values[i];
        const double valid = step_mask[i];
        const double* __restrict w = block + i * m;
        for (size_t k = 0; k < m; ++k) {
          numerator[k] += w[k] * v;
          sums[k] += w[k] * valid;
        }
      }
      // From here the per-step masked sums replace the cached sums as denominators.
      denominator = sums;
    }
    // A zero denominator, when no valid station carries any weight for the cell, gives the missing
    // result instead of a division.
    for (size_t k = 0; k < m; ++k)
      values[k] = denominator[k] == 0.0 ? missing : numerator[k] / denominator[k];
  } else {
    // The same anisotropy test as in BuildWeightCache, so both paths use the same station
    // coordinates.
    const bool anisotropic = section.anisotropy_ratio < 1.0;
    const station_arrays s = anisotropic ? file.RotatedArrays() : file.Arrays();
    for (size_t k = 0; k < m; ++k) {
      const int c = cols[k];
      const double x = weighting_x[r][c];
      const double y = weighting_y[r][c];
      values[k] = anisotropic ? velmo::AnisotropicInverseDistance(s, x, y, section.anisotropy_ratio,
                                                                  weight_code, section.idw_weight,
                                                                  section.max_distance, section.nodata)
                              : velmo::InverseDistance(s, x, y, weight_code, section.idw_weight,
                                                       section.max_distance, section.nodata);
    }
  }
  // station_warning 0 silences the warnings; otherwise every cell whose value is not valid gets
  // one message.
  if (station_warning == 0) return;
  for (size_t k = 0; k < m; ++k) {
    const int c = cols[k];
    if (IsValidValue(values[k], section.nodata)) continue;
    *messages << warning << weighting_x[r][c] << ", y=" << weighting_y[r][c] << " "
              << "no station within the specified search radius!"
              << "[end-entry]";
  }
}

// Writes the regression for row r's active cells into values: a linear segment in the cell's
// altitude, plus a plane in x and y when the regression has a trend.
void meteointerpol::RegressionRow(int r, double* __restrict values) {
  const size_t row = static_cast<size_t>(r - first_row);
  const size_t begin = static_cast<size_t>(cells->active_begin[row]);
  const size_t m = static_cast<size_t>(cells->active_begin[row + 1]) - begin;
  const int* cols = cells->active_cols.data() + begin;
  const station_regression& g = regression;
  const double h1 = g.h1, h2 = g.h2;
  const double a1 = g.a[1], a2 = g.a[2], a3 = g.a[3];
  const double b1 = g.b[1], b2 = g.b[2], b3 = g.b[3];
  // The segment by altitude, chosen without branches: altitudes jump
  // between valleys and ridges from cell to cell.
  auto segment = [=](double z) {
    // Below h1 the first segment, above h2 the third, otherwise the second; with h1 500 and h2
    // 1500 an altitude of 1000 uses a2 + b2 * z, and exactly 500 also uses the second segment.
    const double a = z > h2 ? a3 : (z < h1 ? a1 : a2);
    const double b = z > h2 ? b3 : (z < h1 ? b1 : b2);
    return a + b * z;
  };
  // Rows whose active cells are one run are read straight along.
  const bool run = m > 0 && static_cast<size_t>(cols[m - 1] - cols[0]) == m - 1;
  if (run) {
    const double* __restrict z = elevation[r] + cols[0];
    for (size_t k = 0; k < m; ++k) values[k] = segment(z[k]);
  } else {
    const double* __restrict z = elevation[r];
    for (size_t k = 0; k < m; ++k) values[k] = segment(z[cols[k]]);
  }
  // Without a trend the segment values are the result.
  if (!HasTrend(g, section.nodata)) return;
  // The trend plane carries a1; a cell without coordinates has none.
  const double e = g.e - a1, f = g.f, gy = g.g;
  const double nodata = nodata_value;
  auto trend = [=](double x, double y) { return x != nodata && y != nodata ? e + f * x + gy * y : 0.0; };
  // Built once on first need; it tells which rows can use the straight path below without a
  // per-cell nodata check.
  if (located_rows.empty()) FindLocatedRows();
  // The straight path adds the plane without the nodata check, so it runs only where every active
  // cell of the row has both coordinates.
  if (run && located_rows[row]) {
    const double* __restrict x = coord_x[r] + cols[0];
    const double* __restrict y = coord_y[r] + cols[0];
    for (size_t k = 0; k < m; ++k) values[k] += e + f * x[k] + gy * y[k];
  } else {
    const double* __restrict x = coord_x[r];
    const double* __restrict y = coord_y[r];
    for (size_t k = 0; k < m; ++k) values[k] += trend(x[cols[k]], y[cols[k]]);
  }
}

// Marks each row 1 when all its active cells have x and y, 0 otherwise; sized like active_begin,
// so it has one unused last entry.
void meteointerpol::FindLocatedRows() {
  located_rows.assign(cells->active_begin.size(), 1);
  for (int r = first_row; r <= last_row; ++r) {
    const size_t row = static_cast<size_t>(r - first_row);
    for (int k = cells->active_begin[row]; k < cells->active_begin[row + 1]; ++k) {
      const int c = cells->active_cols[static_cast<size_t>(k)];
      if (coord_x[r][c] == nodata_value || coord_y[r][c] == nodata_value) located_rows[row] = 0;
    }
  }
}

// Mixes the inverse-distance value with the regression: f times the distance value plus (1 - f)
// times the regression, or the regression alone where the distance value is missing.
void meteointerpol::RegressionIdwRow(int r) {
  // The distance weighting first (with its warnings), then mixed with the
  // regression where both have a value.
  IdwRow(r, kMixedWarning);
  // With the regression missing this step, the distance values alone stay in row_values.
  if (!regression_usable) return;
  row_regression.resize(row_values.size());
  RegressionRow(r, row_regression.data());
  double* __restrict values = row_values.data();
  const double* __restrict from_regression = row_regression.data();
  const double f = section.idw_fraction;
  // A distance value below -nodata counts as missing. Example: f 0.3, regression 10, distance
  // value 20 give 0.7 * 10 + 0.3 * 20 = 13.
  const double lowest_valid = -section.nodata;
  for (size_t k = 0; k < row_values.size(); ++k) {
    const double from_stations = values[k];
    values[k] = from_stations >= lowest_valid ? (1.0 - f) * from_regression[k] + f * from_stations
                                              : from_regression[k];
  }
}

// Fills row_values from each cell's precomputed square: bilinear inside a usable square,
// anisotropic inverse distance otherwise; the gradient method combines two files with the cell's
// elevation.
void meteointerpol::BilinearRow(int r) {
  const size_t row = static_cast<size_t>(r - first_row);
  const size_t begin = static_cast<size_t>(cells->active_begin[row]);
  const size_t m = static_cast<size_t>(cells->active_begin[row + 1]) - begin;
  const int* cols = cells->active_cols.data() + begin;
  double* __restrict values = row_values.data();
  // corner_keys holds ncols entries per row; the pointer is moved back by one so the 1-based
  // column c indexes it directly.
  const int* keys = corner_keys.data() + row * static_cast<size_t>(ncols) - 1;
  const double* x = weighting_x[r];
  const double* y = weighting_y[r];
  const bilinear_square* first = squares[0].data();
  // file selects both the square table's station file for the fallback and which rotated arrays
  // the inverse distance uses.
  auto at = [&](int file, const bilinear_square& q, int c) {
    return q.usable
               ? BilinearValue(q, x[c], y[c])
               : velmo::AnisotropicInverseDistance(files[static_cast<size_t>(file)].RotatedArrays(), x[c],
                                                   y[c], section.anisotropy_ratio, weight_code,
                                                   section.idw_weight, section.max_distance, section.nodata);
  };
  // Method 5 uses only the first file.
  if (section.method == kBilinearMethod) {
    for (size_t k = 0; k < m; ++k) {
      const int c = cols[k];
      values[k] = at(0, first[keys[c]], c);
    }
    return;
  }
  // The first file's value plus the second's times the elevation; a part
  // without value leaves the cell without one.
  const bilinear_square* second = squares[1].data();
  const double missing = MissingResult(section.nodata);
  const double* z = elevation[r];
  for (size_t k = 0; k < m; ++k) {
    const int c = cols[k];
    const double part1 = at(0, first[keys[c]], c);
    const double part2 = at(1, second[keys[c]], c);
    values[k] = IsValidValue(part1, section.nodata) && IsValidValue(part2, section.nodata)
                    ? part1 + part2 * z[c]
                    : missing;
  }
}

// Reads the spline surfaces from result and, for the gradient method, second_spline_grid; a cell
// missing in either surface falls back to inverse distance of the first file at its weighting
// point.
void meteointerpol::SplineRow(int r) {
  const size_t row = static_cast<size_t>(r - first_row);
  const size_t begin = static_cast<size_t>(cells->active_begin[row]);
  const size_t m = static_cast<size_t>(cells->active_begin[row + 1]) - begin;
  const int* cols = cells->active_cols.data() + begin;
  double* __restrict values = row_values.data();
  const double* first = result[r];
  const double* second = second_spline_grid ? second_spline_grid[r] : nullptr;
  const double* z = elevation[r];
  for (size_t k = 0; k < m; ++k) {
    const int c = cols[k];
    const bool missing = first[c] == nodata_value || (second && second[c] == nodata_value);
    if (missing)
      values[k] = CellInverseDistance(0, weighting_x[r][c], weighting_y[r][c]);
    else
      values[k] = second ? first[c] + z[c] * second[c] : first[c];
  }
}

// Takes the first station with a valid value among the cell's cached nearest stations; if none is
// valid or the list ends, it searches all stations through velmo::Thiessen or
// velmo::ThiessenLapseRate.
void meteointerpol::NearestRow(int r, bool lapse) {
  const size_t row = static_cast<size_t>(r - first_row);
  const size_t cell_count = cells->active_cols.size();
  const station_file& file = files[0];
  const station_arrays s = file.Arrays();
  const double* values = file.values.data();
  const double nodata = section.nodata;
  // The inversion applies only when an upper lapse rate above kNoInversionBelow was read;
  // otherwise both its height and rate are passed as kNoInversion.
  const bool inversion = section.upper_lapse_rate > kNoInversionBelow;
  const double height = inversion ? section.inversion_height : kNoInversion;
  const double upper = inversion ? section.upper_lapse_rate : kNoInversion;
  const size_t begin = static_cast<size_t>(cells->active_begin[row]);
  double* cell_values = row_values.data();
  for (size_t cell = static_cast<size_t>(cells->active_begin[row]);
       cell < static_cast<size_t>(cells->active_begin[row + 1]); ++cell) {
    const int c = cells->active_cols[cell];
    int nearest = 0;
    for (int rank = 0; rank < nearest_depth; ++rank) {
      const int station = nearest_stations[static_cast<size_t>(rank) * cell_count + cell];
      if (station == 0) break;
      if (IsValidValue(values[station], nodata)) {
        nearest = station;
        break;
      }
    }
    if (!lapse) {
      cell_values[cell - begin] =
          nearest != 0 ? values[nearest] : velmo::Thiessen(s, coord_x[r][c], coord_y[r][c], nodata);
    } else if (nearest == 0) {
      cell_values[cell - begin] =
          velmo::ThiessenLapseRate(s, coord_x[r][c], coord_y[r][c], elevation[r][c], section.lapse_rate,
                                   height, upper, section.p_type, nodata);
    } else {
      // With P-type a station value of 0 stays 0 rather than being moved along the lapse rate.
      const double v = values[nearest];
      cell_values[cell - begin] =
          section.p_type && v == 0.0
              ? 0.0
              : LapseRateValue(v, file.altitude[nearest], elevation[r][c], section.lapse_rate, height, upper);
    }
  }
}

// Adjusts one cell's value: scaling, then limits, then the scenario, then the scaling grid, so the
// scaling grid acts after the limits. Example: factor 0.1 and value 250 give 25 before the limits.
double meteointerpol::AdjustValue(double value, int r, int c, double x, double y) {
  // A missing result is never scaled or changed by scenarios: only the
  // limits apply, so the marker never turns into a fake value.
  if (!IsValidValue(value, section.nodata)) return ApplyLimits(value, section.limits);
  value = ApplyLimits(value * section.scaling_factor, section.limits);
  if (section.scenario_use == 1)
    value = ApplyScenario(value, ScenarioValue(r, c, x, y), section.scenario_method);
  if (scaling_grid) value *= scaling_grid[r][c];
  return value;
}

// Writes the row's adjusted values into result; without scenarios and scaling grid a loop without
// calls, otherwise AdjustValue for each cell.
void meteointerpol::StoreRow(int r) {
  const size_t row = static_cast<size_t>(r - first_row);
  double* out = result[r];
  const int* cols = cells->active_cols.data() + cells->active_begin[row];
  const int count = cells->active_begin[row + 1] - cells->active_begin[row];
  const double* values = row_values.data();
  // The fast path treats a value below -nodata as missing: it is not scaled but still passes
  // through the limits.
  if (section.scenario_use != 1 && !scaling_grid) {
    // Scaling and limits alone: the common case, kept free of calls.
    const double lowest_valid = -section.nodata;
    const double factor = section.scaling_factor;
    const result_limits limits = section.limits;
    for (int k = 0; k < count; ++k) {
      const double v = values[k];
      out[cols[k]] = ApplyLimits(v >= lowest_valid ? v * factor : v, limits);
    }
    return;
  }
  for (int k = 0; k < count; ++k) {
    const int c = cols[k];
    // The cell's coordinates are passed so row scenarios can pick the scenario row nearest to it.
    out[c] = AdjustValue(values[k], r, c, coord_x[r][c], coord_y[r][c]);
  }
}

// Every cell of the zone means weighs 1.
void meteointerpol::CountRow(int r) {
  // Adds the row's active cells to the zone statistics; a cell's zone comes from active_zones by
  // its index among all active cells.
  const size_t row = static_cast<size_t>(r - first_row);
  const double* out = result[r];
  const int* cols = cells->active_cols.data();
  // Rebuilt when its size does not match the active cells, which includes the first call.
  if (active_zones.size() != cells->active_cols.size()) FindActiveZones();
  const int* zones = active_zones.data();
  const double missing = section.nodata;
  // The cells are walked by their index k among the active cells, so that
  // a cell's zone is one look-up; the table takes each cell's column.
  statistics->AddCells(
      r, cells->active_begin[row], cells->active_begin[row + 1],
      // A cell still missing after the limits stays out of the zone means.
      [&](int k) { return IsValidValue(out[cols[k]], missing) ? zones[k] : -1; },
      [out, cols](int k) { return out[cols[k]]; }, [cols](int k) { return cols[k]; });
}

// Maps each active cell to a zone code through zone_code_map; without a map every active cell
// stays in zone 0.
void meteointerpol::FindActiveZones() {
  active_zones.assign(cells->active_cols.size(), 0);
  if (!zone_code_map) return;
  for (int r = first_row; r <= last_row; ++r) {
    const size_t row = static_cast<size_t>(r - first_row);
    const double* zones = zone_grid[r];
    for (int k = cells->active_begin[row]; k < cells->active_begin[row + 1]; ++k)
      active_zones[static_cast<size_t>(k)] =
          zone_code_map[static_cast<int>(zones[cells->active_cols[static_cast<size_t>(k)]])];
  }
}

// Grid scenarios take the cell of the scenario grid, or the method's identity when no grid is
// loaded; row scenarios the nearest row's value, or the identity when there are no rows.
double meteointerpol::ScenarioValue(int r, int c, double x, double y) {
  const int method = section.scenario_method;
  if (IsGridScenario(method)) return scenario_grid ? scenario_grid[r][c] : ScenarioIdentity(method);
  if (section.scenario_rows.empty()) return ScenarioIdentity(method);
  return NearestScenarioValue(section.scenario_rows, x, y);
}

// ---------------------------------------------------------------- point operations

double meteointerpol::InverseDistance(int index, double x, double y, double* scratch) {
  // These point wrappers bind the section's weighting parameters to the chosen station file's
  // arrays.
  return velmo::InverseDistance(files[static_cast<size_t>(index)].Arrays(), x, y, weight_code,
                                section.idw_weight, section.max_distance, section.nodata, scratch);
}

double meteointerpol::AnisotropicInverseDistance(int index, double x, double y, double* scratch) {
  return velmo::AnisotropicInverseDistance(files[static_cast<size_t>(index)].RotatedArrays(), x, y,
                                           section.anisotropy_ratio, weight_code, section.idw_weight,
                                           section.max_distance, section.nodata, scratch);
}

double meteointerpol::Thiessen(int index, double x, double y, double* scratch) {
  return velmo::Thiessen(files[static_cast<size_t>(index)].Arrays(), x, y, section.nodata, scratch);
}

double meteointerpol::ThiessenLapseRate(double x, double y, double z, double lapse_rate, double height,
                                        double upper) {
  return velmo::ThiessenLapseRate(files[0].Arrays(), x, y, z, lapse_rate, height, upper, section.p_type,
                                  section.nodata);
}

// Value of the current record at one point, by method, scaled, limited and with scenarios, but
// without the scaling grid; row scenario day values are recomputed first, as UpdateScenarios does.
double meteointerpol::InterpolateAtPoint(double* scratch, double x, double y, double z) {
  if (section.scenario_use == 1 && !IsGridScenario(section.scenario_method))
    for (scenario_row& row : section.scenario_rows)
      row.day_value = ScenarioDayValue(row, record_date.day, record_date.month);

  // A point without location (x or y nodata) has no distance terms.
  const bool located = x != nodata_value && y != nodata_value;
  double px = x;
  double py = y;
  // Only located points are rotated, so px and py equal x and y in every other case.
  if (section.anisotropy_ratio < 1.0 && located)
    RotatePoint(x, y, xllcorner, yllcorner, section.anisotropy_slope, px, py);

  // Rows count down from the top: with yllcorner 0, cellsize 100 and nrows 50, y 250 gives
  // trunc(2.5) = 2 and row 48; x 250 gives column 3. Points outside the grid are clamped to its
  // edge cells.
  const int row = std::clamp(nrows - static_cast<int>(std::trunc((y - yllcorner) / cellsize)), 1, nrows);
  const int col = std::clamp(static_cast<int>(std::trunc((x - xllcorner) / cellsize)) + 1, 1, ncols);

  // Methods not handled below leave this missing result, which is returned unchanged.
  double value = MissingResult(section.nodata);
  const bool inversion = section.upper_lapse_rate > kNoInversionBelow;
  switch (section.method) {
    case kIdwMethod:
      value = section.anisotropy_ratio < 1.0 ? AnisotropicInverseDistance(0, px, py, scratch)
                                             : InverseDistance(0, px, py, scratch);
      break;
    case kThiessenMethod:
      // Thiessen uses the unrotated point, unlike inverse distance.
      value = Thiessen(0, x, y, scratch);
      break;
    case kRegressionMethod:
    case kStationRegressionMethod:
      value = RegressionValue(row, col, x, y, z);
      break;
    case kIdwRegressionMethod:
    case kIdwStationRegressionMethod: {
      const double from_regression = RegressionValue(row, col, x, y, z);
      // Without a location there is no distance part, so the regression value stands alone.
      if (!located) {
        value = from_regression;
        break;
      }
      const double from_stations = section.anisotropy_ratio < 1.0
                                       ? AnisotropicInverseDistance(0, px, py, scratch)
                                       : InverseDistance(0, px, py, scratch);
      // Each part replaces the other when that one is missing; only two valid parts are mixed by
      // idw_fraction.
      if (!IsValidValue(from_regression, section.nodata))
        value = from_stations;
      else if (!IsValidValue(from_stations, section.nodata))
        value = from_regression;
      else
        value = (1.0 - section.idw_fraction) * from_regression + section.idw_fraction * from_stations;
      break;
    }
    case kBilinearMethod:
    case kBilinearGradientMethod: {
      // Without location, the point of its (clamped) cell.
      if (!located) WeightingPoint(row, col, px, py);
      value = Bilinear(0, row, col, px, py, scratch);
      if (section.method == kBilinearGradientMethod) {
        const double part2 = Bilinear(1, row, col, px, py, scratch);
        value = IsValidValue(value, section.nodata) && IsValidValue(part2, section.nodata)
                    ? value + part2 * z
                    : MissingResult(section.nodata);
      }
      break;
    }
    case kSplineMethod:
    case kSplineGradientMethod: {
      // The nearest station to the point's cell, in the stations' own frame.
      double cx = coord_x[row][col];
      double cy = coord_y[row][col];
      if (cx == nodata_value || cy == nodata_value) {
        cx = xllcorner + (col - 1) * cellsize;
        cy = yllcorner + (nrows - row) * cellsize;
      }
      value = Thiessen(0, cx, cy, scratch);
      break;
    }
    case kGridListMethod:
      // The value currently stored in result for the point's cell.
      value = result[row][col];
      break;
    case kLapseRateMethod:
      value =
          ThiessenLapseRate(x, y, z, section.lapse_rate, inversion ? section.inversion_height : kNoInversion,
                            inversion ? section.upper_lapse_rate : kNoInversion);
      break;
    default:
      break;
  }
  // A missing value is returned without the limits, unlike AdjustValue, which still applies them
  // to missing values.
  if (!IsValidValue(value, section.nodata)) return value;
  value = ApplyLimits(value * section.scaling_factor, section.limits);
  if (section.scenario_use == 1)
    value = ApplyScenario(value, ScenarioValue(row, col, x, y), section.scenario_method);
  return value;
}

}  // namespace velmo
