// Runs of the cells a meteorological module computes.
#include "meteo/computed_cells.h"

#include "framework/column_runs.h"

namespace velmo {
namespace {

// Region of the cells this process computes.
constexpr double kOwnRegion = 0.0;

}  // namespace

std::vector<cell_run> ComputedCellRuns(double** zones, double** regions, double nodata_value,
                                       const row_range* row_ranges, int first_row, int last_row, int ncols) {
  // A cell is computed when its zone value is not nodata and, where a region grid is given, its
  // region equals kOwnRegion; with regions null, every zoned cell counts.
  auto computed = [&](int r, int c) {
    return zones[r][c] != nodata_value && (!regions || regions[r][c] == kOwnRegion);
  };
  std::vector<cell_run> runs;
  // Running total of the cells in earlier runs, so each run's offset is its first cell's index in
  // one packed list of all computed cells: runs of 3 and 4 cells get offsets 0 and 3.
  int offset = 0;
  for (int r = first_row; r <= last_row; ++r) {
    const row_range cols = ColumnsOf(row_ranges, r, ncols);
    ForEachColumnRun(
        cols.first, cols.last, [&](int c) { return computed(r, c); },
        [&](int begin, int end) {
          runs.push_back(cell_run{r, begin, end - begin + 1, offset});
          offset += end - begin + 1;
        });
  }
  return runs;
}

}  // namespace velmo
