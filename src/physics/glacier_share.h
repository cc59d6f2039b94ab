// The glacier share of a cell, as every module reads it from the glacier
// grid ("GlacierizedCells", else "ice_firn"): one reading, so that no cell is
// glacier for one module and soil for another.
#pragma once

namespace velmo {

// The share from a grid value, clamped to 0..1 (nodata and NaN give 0).
inline double CellGlacierShare(double value) { return value > 1.0 ? 1.0 : (value > 0.0 ? value : 0.0); }

// A cell under ice throughout: no soil, no canopy, no glacier-free cover.
inline bool FullyGlacierised(double share) { return share >= 1.0; }

// The factor that keeps the water of a depth over a cell's glacier-free
// share when the glacier share changes from `before` to `after` (< 1): the
// canopy, the ordinary snow cover and the evaporation of the step taken
// from them are such depths.
inline double GlacierFreeDepthScale(double before, double after) { return (1.0 - before) / (1.0 - after); }

// Visits the cells whose share changed from the grid `previous` to the grid
// `current` (both read as CellGlacierShare does) as visit(r, c, before,
// after), along the rows first_row..last_row; columns(r) gives the first
// and last column of row r (its members first and last).
template <class Columns, class Visit>
void ForEachGlacierShareChange(const double* const* previous, const double* const* current, int first_row,
                               int last_row, Columns columns, Visit visit) {
  for (int r = first_row; r <= last_row; ++r) {
    const auto cols = columns(r);
    const double* previous_row = previous[r];
    const double* current_row = current[r];
    for (int c = cols.first; c <= cols.last; ++c) {
      const double before = CellGlacierShare(previous_row[c]);
      const double after = CellGlacierShare(current_row[c]);
      if (before != after) visit(r, c, before, after);
    }
  }
}

}  // namespace velmo
