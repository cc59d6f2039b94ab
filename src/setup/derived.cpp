// Grids the set-up object derives from its input grids: cell sizes and the
// relative cell area, cell coordinates, the maximum elevation, three soil
// grids from the soil table, slope and aspect.
#include "setup/derived.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagnostics.h"
#include "framework/gridtable.h"
#include "setup/defltuzr.h"
#include "setup/grid_names.h"

namespace velmo {
namespace {

constexpr double kPercentToFraction = 0.01;

// The value thrown in ErrorCode when a "soil_types" cell names no soil-table record; the next
// constant is thrown for every cell-size failure in MakeCellSizes.
constexpr int kInvalidSoilPositionCode = 32;
constexpr int kCellSizeErrorCode = 66;

// No-free-entry messages of the derived grids.
constexpr const char* kNoFreeGridTypo = "FATAL: no free grid found in memeory (at position ";
// Used only when "slope_aspect" cannot be registered, with ")\n" as the end of its message.
constexpr const char* kNoFreeGridLeft = "FATAL: no free grid left (at position ";

// Accepts both separator kinds, so paths written with either slash find the file part in
// DerivedFileName.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// ---------------------------------------------------------------- formulas

std::string DerivedFileName(const std::string& source_file, const std::string& suffix) {
  // Scans from the end for the last separator; file_start stays 0 for a bare file name, so the
  // whole string is the file part.
  size_t file_start = 0;
  for (size_t i = source_file.size(); i > 0; --i) {
    if (IsSeparator(source_file[i - 1])) {
      file_start = i;
      break;
    }
  }
  // A dot before file_start belongs to a folder name, so "a.b/zone" becomes "a.b/zone" plus the
  // suffix instead of being cut at "a". "data/zone.asc" loses ".asc" before the suffix is added.
  const size_t dot = source_file.rfind('.');
  if (dot == std::string::npos || dot < file_start) return source_file + suffix;
  return source_file.substr(0, dot) + suffix;
}

// Fills in whichever of x size, y size and relative area were not given, in place, and reports the
// first inconsistency. The area is relative to cellsize squared: with cellsize 100 and only x = 50
// given, y becomes 100 and the area 50 * 100 / 10000 = 0.5; with x = 50 and area 0.5 given, y
// becomes 0.5 * 10000 / 50 = 100.
cell_size_fault CompleteCellSizes(cell_sizes& cell, bool x_given, bool y_given, bool area_given,
                                  double cellsize) {
  const double cell_area = cellsize * cellsize;
  if (x_given) {
    // Checked before x is used as a divisor in the y formula.
    if (cell.x == 0.0) return cell_size_fault::zero_x;
    if (!y_given) {
      // Without a relative area the missing size is the regular one.
      cell.y = area_given ? cell.relative_area * cell_area / cell.x : cellsize;
      if (!area_given) cell.relative_area = cell.x * cell.y / cell_area;
      return cell_size_fault::none;
    }
    // With both sizes given, the area they imply is either stored or compared with the given one.
    // The comparison is an absolute difference against kRelativeAreaTolerance.
    const double implied_area = cell.y * cell.x / cell_area;
    if (!area_given) {
      cell.relative_area = implied_area;
    } else if (std::fabs(cell.relative_area - implied_area) > kRelativeAreaTolerance) {
      return cell_size_fault::inconsistent_area;
    }
    return cell_size_fault::none;
  }
  if (y_given) {
    // Mirrors the x-only case, with y as the divisor.
    if (cell.y == 0.0) return cell_size_fault::zero_y;
    cell.x = area_given ? cell.relative_area * cell_area / cell.y : cellsize;
    if (!area_given) cell.relative_area = cell.x * cell.y / cell_area;
    return cell_size_fault::none;
  }
  // With neither size given the cell is square: a relative area of 4 with cellsize 100 gives x = y
  // = sqrt(10000 * 4) = 200. Without an area too, both become cellsize.
  if (!area_given) cell.relative_area = 1.0;
  cell.x = std::sqrt(cell_area * cell.relative_area);
  cell.y = cell.x;
  return cell_size_fault::none;
}

// Central differences over two cell widths give the gradients; the slope is the arctangent of
// their length, scaled by kSlopeDegreesPerRadian. On flat ground both gradients are 0, so the
// slope keeps slope_and_aspect's default.
slope_and_aspect SlopeAndAspect(double north, double south, double west, double east, double cellsize) {
  constexpr double kRightAngle = 90.0;      // degrees
  constexpr double kStraightAngle = 180.0;  // degrees
  const double dx = (east - west) / (2.0 * cellsize);
  const double dy = (north - south) / (2.0 * cellsize);
  slope_and_aspect result;
  if (dx != 0.0 || dy != 0.0) result.slope = std::atan(std::sqrt(dx * dx + dy * dy)) * kSlopeDegreesPerRadian;
  // With dy = 0, east higher than west (dx > 0) gives 180 - 0 + 90 = 270, and west higher gives
  // 180 - 0 - 90 = 90.
  if (dx != 0.0) {
    const double sign = dx > 0.0 ? 1.0 : -1.0;
    result.aspect = kStraightAngle - std::atan(dy / dx) * kSlopeDegreesPerRadian + sign * kRightAngle;
  } else {
    // Only north-south gradients remain: north higher gives 180, north lower or flat ground gives
    // 0.
    result.aspect = dy > 0.0 ? kStraightAngle : 0.0;
  }
  return result;
}

// Averages the eight neighbours of a 1-based grid cell, skipping those beyond rows 1..nrows or
// columns 1..ncols and those holding nodata. Returns false and leaves `mean` untouched when no
// neighbour counts.
bool NeighbourMeanOf(double** grid, int row, int col, int nrows, int ncols, double nodata, double& mean) {
  // North-east, east, south-east, south, south-west, west, north-west, north.
  constexpr int kRowStep[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
  constexpr int kColStep[8] = {1, 1, 1, 0, -1, -1, -1, 0};
  double sum = 0.0;
  int count = 0;
  for (int n = 0; n < 8; ++n) {
    const int r = row + kRowStep[n];
    const int c = col + kColStep[n];
    if (r < 1 || r > nrows || c < 1 || c > ncols) continue;
    if (grid[r][c] == nodata) continue;
    sum += grid[r][c];
    ++count;
  }
  if (count == 0) return false;
  mean = sum / count;
  return true;
}

// ---------------------------------------------------------------- table helpers

int FreeEntryOrRaise(const grid_table* grids, MessageStream* messages, const char* no_free_message,
                     const char* no_free_end, int code) {
  // A missing table is treated like a full one. Any index at or above kGridTableLimit reports and
  // throws `code`, so the caller never receives an unusable index.
  const int index = grids ? grids->FirstFreeEntry() : kGridTableLimit;
  if (index >= kGridTableLimit) {
    *messages << no_free_message << kGridTableLimit << no_free_end << "[end-entry]";
    throw ErrorCode{code};
  }
  return index;
}

// FindGrid's result is kept only when the entry has data, so 0 serves callers as "not given".
int FindGridWithData(modelobject& object, const std::string& grid_name) {
  const int index = object.FindGrid(grid_name, true);
  return index > 0 && (*object.grids)[index].data ? index : 0;
}

// Every table entry holding the address of one of these matrices is set to null before the vector
// is cleared.
void DetachAndFree(grid_table* grids, std::vector<owned_matrix>& owned) {
  if (grids) {
    for (const owned_matrix& m : owned) {
      if (!m) continue;
      for (int index = 1; index < kGridTableLimit; ++index) {
        if ((*grids)[index].data == m.get()) (*grids)[index].data = nullptr;
      }
    }
  }
  owned.clear();
}

// Takes a free table index (or throws kNoFreeGridCode), allocates an nrows x ncols matrix of zeros
// indexed from 1 and kept in `owner`, then registers it under `grid_name`. Cells that callers
// never fill therefore read 0.
int defaultini::RegisterComputedGrid(const std::string& grid_name, const std::string& file_name,
                                     std::vector<owned_matrix>& owner, const char* no_free_message,
                                     const char* no_free_end) {
  const int index = FreeEntryOrRaise(grids, messages, no_free_message, no_free_end, kNoFreeGridCode);
  owner.emplace_back();
  owner.back() = owned_matrix(matrix(1, nrows, 1, ncols, 0));
  // With an output folder the derived grid goes there under its input's file
  // name, whatever path the input was given by. Each suffix belongs to one
  // kind of input (zone, elevation, soil or region grid), so inputs of one
  // file name in different folders never share a derived file.
  RegisterGrid(index, OutputNameOfInput(DefaultOutputDirectory.get(), file_name), owner.back().get(), nullptr,
               0, grid_name, 0, 1, nrows);
  ++grid_count;
  return index;
}

void defaultini::WriteGridOnce(int index) {
  // What the per-step writer does for a last write-code digit 1; the entry's
  // write code stays 0, so the grid is never written again.
  const grid_entry& entry = (*grids)[index];
  WriteGrid(entry.outname, entry.data, WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids);
}

// Given cell-size and area grids keep their pointers, because their matrices are input grids and
// do not belong to derived_grids. Every computed grid pointer is nulled.
void defaultini::ReleaseDerivedGrids() {
  DetachAndFree(grids, derived_grids);
  auto forget = [](double**& data, bool given) {
    if (!given) data = nullptr;
  };
  forget(cell_size_x, cell_size_x_given);
  forget(cell_size_y, cell_size_y_given);
  forget(rel_cell_area, rel_cell_area_given);
  coord_x = coord_y = nullptr;
  slope_angle = slope_aspect = nullptr;
  available_soil_moisture = hydraulic_conductivity = fillable_porosity = nullptr;
}

// Of the mpi_halo, cell-size x and cell-size y entries, frees only those that are releasable after
// setup, are not shared with another entry and have a matrix the set-up object owns.
void defaultini::ReleaseSetUpOnlyGrids() {
  if (!grids) return;
  // The matrix of `data` among those the set-up object owns, freed; false
  // when it owns none of that address.
  auto free_owned = [&](double** data) {
    // The halo matrix is held on its own, outside both vectors, so it is checked first.
    if (mpi_halo.get() == data) {
      mpi_halo.reset();
      return true;
    }
    for (std::vector<owned_matrix>* owned : {&derived_grids, &input_grids}) {
      for (owned_matrix& m : *owned) {
        if (m.get() != data) continue;
        m.reset();
        return true;
      }
    }
    return false;
  };
  // Another entry may borrow the same matrix.
  auto borrowed = [&](int index, double** data) {
    // The scan stops at the first entry not in use, so only entries before it count as borrowers.
    for (int other = 1; other < kGridTableLimit && (*grids)[other].in_use(); ++other)
      if (other != index && (*grids)[other].data == data) return true;
    return false;
  };
  for (const int index : {mpi_halo_index, cell_size_x_index, cell_size_y_index}) {
    if (index <= 0 || !(*grids)[index].ReleasableAfterSetup()) continue;
    double** data = (*grids)[index].data;
    if (borrowed(index, data) || !free_owned(data)) continue;
    // An entry is marked released only after its matrix was freed. The member pointers are cleared
    // so they do not point at freed memory.
    grids->MarkReleased(index);
    if (cell_size_x == data) cell_size_x = nullptr;
    if (cell_size_y == data) cell_size_y = nullptr;
  }
}

// ---------------------------------------------------------------- cell sizes

void defaultini::FindCellWeights() { cell_weights = OptionalGridData(kRelCellAreaName, false); }

// Needs FindCellWeights to have run first, because whether the relative area was given is read
// from cell_weights. Entry 1 is the zone grid: its file name is the base for the derived files,
// and its nodata cells mark the cells outside the catchment.
void defaultini::MakeCellSizes() {
  const std::string zone_file = (*grids)[1].file_name;
  auto given_or_computed = [&](const char* grid_name, const char* suffix, int& index, double**& data,
                               bool& given) {
    index = FindGridWithData(*this, grid_name);
    given = index > 0;
    if (!given)
      index = RegisterComputedGrid(grid_name, DerivedFileName(zone_file, suffix), derived_grids, kNoFreeGrid,
                                   ")");
    data = (*grids)[index].data;
  };
  given_or_computed("CellSizeX", kCellSizeXSuffix, cell_size_x_index, cell_size_x, cell_size_x_given);
  given_or_computed("CellSizeY", kCellSizeYSuffix, cell_size_y_index, cell_size_y, cell_size_y_given);
  // cell_weights comes from the earlier FindCellWeights call, not from a lookup here.
  rel_cell_area_given = cell_weights != nullptr;
  if (rel_cell_area_given) {
    rel_cell_area = cell_weights;
    rel_cell_area_index = FindGridWithData(*this, kRelCellAreaName);
  } else {
    rel_cell_area_index = RegisterComputedGrid(
        kRelCellAreaName, DerivedFileName(zone_file, kRelCellAreaSuffix), derived_grids, kNoFreeGrid, ")");
    rel_cell_area = (*grids)[rel_cell_area_index].data;
  }
  *messages << "Checking cell sizes for variable Cells..."
            << "[end-entry]";

  // Index 0 yields an empty file name in the messages.
  auto file_of = [&](int index) { return index > 0 ? (*grids)[index].file_name : std::string(); };
  double** zone = (*grids)[1].data;
  const double c = cellsize;
  for (int r = 1; r <= nrows; ++r) {
    const double* zone_row = zone[r];
    double* x_row = cell_size_x[r];
    double* y_row = cell_size_y[r];
    double* area_row = rel_cell_area[r];
    for (int k = 1; k <= ncols; ++k) {
      // Outside the catchment all three grids are set to nodata, the given ones included.
      if (zone_row[k] == nodata_value) {
        x_row[k] = y_row[k] = area_row[k] = nodata_value;
        continue;
      }
      // Computed grids still hold 0 here; CompleteCellSizes reads only the values whose given flag
      // is set.
      cell_sizes cell{x_row[k], y_row[k], area_row[k]};
      switch (CompleteCellSizes(cell, cell_size_x_given, cell_size_y_given, rel_cell_area_given, c)) {
        case cell_size_fault::none:
          break;
        case cell_size_fault::zero_x:
          *messages << "FATAL: cell size in x direction is zero at row " << r << ", column " << k
                    << ",\nread from file " << file_of(cell_size_x_index) << "\n"
                    << "[end-entry]";
          throw ErrorCode{kCellSizeErrorCode};
        case cell_size_fault::zero_y:
          *messages << "FATAL: cell size in y direction is zero at row " << r << ", column " << k
                    << ",\nread from file " << file_of(cell_size_y_index) << "[end-entry]";
          throw ErrorCode{kCellSizeErrorCode};
        case cell_size_fault::inconsistent_area:
          *messages << "FATAL: Cell size Y (" << cell.y << ", from " << file_of(cell_size_y_index)
                    << ") times\ncell size X (" << cell.x << ", from " << file_of(cell_size_x_index)
                    << ") \ndivided by the mean cell area is " << cell.y * cell.x / (c * c)
                    << " and differs from \nthe relative grid cell size " << cell.relative_area << " (from "
                    << file_of(rel_cell_area_index) << ") by more than 0.001%%\n"
                    << "[end-entry]";
          throw ErrorCode{kCellSizeErrorCode};
      }
      x_row[k] = cell.x;
      y_row[k] = cell.y;
      area_row[k] = cell.relative_area;
    }
  }
  // Given grids came from files, so only the computed ones are written.
  if (!rel_cell_area_given) WriteGridOnce(rel_cell_area_index);
  if (!cell_size_x_given) WriteGridOnce(cell_size_x_index);
  if (!cell_size_y_given) WriteGridOnce(cell_size_y_index);
}

// ---------------------------------------------------------------- coordinates

void defaultini::MakeCoordinates() {
  const std::string zone_file = (*grids)[1].file_name;
  // Both coordinate grids are always computed; no given grid is looked up.
  coord_x_index = RegisterComputedGrid("CoordX", DerivedFileName(zone_file, kCoordXSuffix), derived_grids,
                                       kNoFreeGrid, ")");
  coord_x = (*grids)[coord_x_index].data;
  coord_y_index = RegisterComputedGrid("CoordY", DerivedFileName(zone_file, kCoordYSuffix), derived_grids,
                                       kNoFreeGrid, ")");
  coord_y = (*grids)[coord_y_index].data;

  // Lower-left corners follow the cell sizes; a cell without a size (outside
  // the catchment, or no size grids) counts as a regular cell.
  const double c = cellsize;
  // The test is "above nodata", so nodata cells outside the catchment, null size grids and cells
  // not yet sized all count as one regular cell width.
  auto size_or_regular = [&](double** sizes, int r, int k) {
    return sizes && sizes[r][k] > nodata_value ? sizes[r][k] : c;
  };
  for (int r = 1; r <= nrows; ++r) {
    double* x_row = coord_x[r];
    x_row[1] = xllcorner;
    // With xllcorner 1000, cellsize 100 and a column-1 width of 50, column 2 starts at 1050 and
    // column 3 at 1150.
    for (int k = 2; k <= ncols; ++k) x_row[k] = x_row[k - 1] + size_or_regular(cell_size_x, r, k - 1);
  }
  // The bottom row sits at yllcorner; each row above adds the height of the row below it.
  for (int k = 1; k <= ncols; ++k) coord_y[nrows][k] = yllcorner;
  for (int r = nrows - 1; r >= 1; --r) {
    for (int k = 1; k <= ncols; ++k)
      coord_y[r][k] = coord_y[r + 1][k] + size_or_regular(cell_size_y, r + 1, k);
  }

  double** zone = (*grids)[1].data;
  // Masking comes after the sums, so cells outside the catchment still contribute their regular
  // width to the cells beyond them.
  for (int r = 1; r <= nrows; ++r) {
    for (int k = 1; k <= ncols; ++k) {
      if (zone[r][k] == nodata_value) coord_x[r][k] = coord_y[r][k] = nodata_value;
    }
  }
  WriteGridOnce(coord_x_index);
  WriteGridOnce(coord_y_index);
}

// ---------------------------------------------------------------- maximum

double defaultini::GridMaximum(int index) {
  // Starting at nodata means cells equal to nodata never raise the result. A missing table, a bad
  // index or a grid without data returns nodata.
  double maximum = nodata_value;
  if (!grids || index < 1 || index >= kGridTableLimit) return maximum;
  double** grid = (*grids)[index].data;
  if (!grid) return maximum;
  // Only rows first_row..last_row are scanned, each within the column range ColumnsOf gives.
  for (int r = first_row; r <= last_row; ++r) {
    const row_range columns = ColumnsOf(r);
    const double* row = grid[r];
    for (int k = columns.first; k <= columns.last; ++k) {
      if (row[k] > maximum) maximum = row[k];
    }
  }
  return maximum;
}

// ---------------------------------------------------------------- soil grids

namespace {

// The soil record of cell (r, k) of "soil_types": the code check has replaced
// soil codes by table positions; a value that names no record (a fractional
// code is not replaced) must not be used.
const soil_table_entry& SoilRecordAt(defaultini& setup, const grid_entry& soil, int r, int k) {
  // Record 0 is not used, so a table of size 4 holds records 1 to 3, and values from 1.0 up to
  // below 4.0 pass. The test is written negated, so a NaN value fails too.
  const int record_count = setup.soil_table.empty() ? 0 : static_cast<int>(setup.soil_table.size()) - 1;
  const double value = soil.data[r][k];
  if (!(value >= 1.0 && value < record_count + 1.0)) {
    *setup.messages << "FATAL: soil type " << value << " at row " << r << ", column " << k << " in grid "
                    << soil.file_name << " (" << kSoilTypesName << ") names no record of the soil table\n"
                    << "[end-entry]";
    throw ErrorCode{kInvalidSoilPositionCode};
  }
  // The cast truncates the value to its record position.
  return setup.soil_table[static_cast<size_t>(value)];
}

// The capacity of a cell's root zone from its soil record and the layer-1
// root depth `root_depth` ("available_soil_moisture" where it is computed).
double RootZoneCapacityOf(defaultini& setup, const grid_entry& soil, double** root_depth, int r, int k) {
  // The zone grid decides: cells whose zone value is not above nodata get nodata and never reach
  // the soil check.
  return (*setup.grids)[1].data[r][k] > setup.nodata_value
             ? SoilRecordAt(setup, soil, r, k).CapacityPerMetre() * root_depth[r][k]
             : setup.nodata_value;
}

}  // namespace

// Does nothing without "soil_types", leaving all three members as they were. Each of the soil
// moisture, conductivity and porosity grids is either taken as read or computed from the soil
// records and written once.
void defaultini::make_nFK_kWert_and_Na() {
  const int soil_index = FindGridWithData(*this, kSoilTypesName);
  if (soil_index == 0) return;
  const grid_entry& soil = (*grids)[soil_index];
  const std::string soil_file = soil.file_name;
  double** zone = (*grids)[1].data;
  auto record_at = [&](int r, int k) -> const soil_table_entry& { return SoilRecordAt(*this, soil, r, k); };

  // Fills one computed grid over the row ranges (cells outside keep 0) and
  // writes it; a grid that was read is taken as it is. True when computed.
  auto derive = [&](const char* grid_name, const char* suffix, const char* no_free_message,
                    const char* no_free_end, double**& member, auto&& cell_value) {
    // A grid that was read is used as it is: its values are not checked against the soil table.
    int index = FindGridWithData(*this, grid_name);
    if (index > 0) {
      member = (*grids)[index].data;
      return false;
    }
    index = RegisterComputedGrid(grid_name, DerivedFileName(soil_file, suffix), derived_grids,
                                 no_free_message, no_free_end);
    member = (*grids)[index].data;
    // Cells outside each row's ColumnsOf range keep the 0 from allocation.
    for (int r = 1; r <= nrows; ++r) {
      const row_range columns = ColumnsOf(r);
      double* target = member[r];
      for (int k = columns.first; k <= columns.last; ++k) target[k] = cell_value(r, k);
    }
    WriteGridOnce(index);
    return true;
  };

  // The root depth is needed only when the soil moisture is computed.
  double** root_depth = nullptr;
  // Root depth is fetched only when the soil moisture grid has to be computed, so a given soil
  // moisture grid needs no root depth grid.
  if (FindGridWithData(*this, kAvailableSoilMoistureName) == 0)
    root_depth = RequiredGridData(RootDepthGrid(1));
  // The flag tells DeriveRootZoneCapacityAgain whether the grid is its own to recompute.
  available_soil_moisture_derived =
      derive(kAvailableSoilMoistureName, kSoilMoistureSuffix, kNoFreeGrid, "", available_soil_moisture,
             [&](int r, int k) { return RootZoneCapacityOf(*this, soil, root_depth, r, k); });
  derive("hydraulic_conductivity", kConductivitySuffix, kNoFreeGridTypo, ")", hydraulic_conductivity,
         [&](int r, int k) {
           // Takes ksat_topmodel from the soil record of each catchment cell.
           return zone[r][k] != nodata_value ? record_at(r, k).ksat_topmodel : nodata_value;
         });
  derive("fillable_porosity", kPorositySuffix, kNoFreeGridTypo, ")", fillable_porosity, [&](int r, int k) {
    return zone[r][k] != nodata_value ? record_at(r, k).mSB * kPercentToFraction : nodata_value;
  });
}

// Recomputes only a soil moisture grid that make_nFK_kWert_and_Na computed, from the current
// layer-1 root depth. The flag is set only when "soil_types" was found, so the soil lookup here
// finds it again.
void defaultini::DeriveRootZoneCapacityAgain() {
  if (!available_soil_moisture_derived) return;
  const grid_entry& soil = (*grids)[FindGridWithData(*this, kSoilTypesName)];
  double** root_depth = RequiredGridData(RootDepthGrid(1));
  for (int r = 1; r <= nrows; ++r) {
    const row_range columns = ColumnsOf(r);
    for (int k = columns.first; k <= columns.last; ++k)
      available_soil_moisture[r][k] = RootZoneCapacityOf(*this, soil, root_depth, r, k);
  }
}

// ---------------------------------------------------------------- slope and aspect

void defaultini::NeighbourMean(int row, int col, double** grid) {
  // With no usable neighbour, the cell keeps its nodata value.
  double mean = 0.0;
  if (NeighbourMeanOf(grid, row, col, nrows, ncols, nodata_value, mean)) grid[row][col] = mean;
}

// Returns without effect when there is no elevation model. Slope and aspect are each taken as read
// or computed from the four direct neighbours of each elevation cell, then gaps are filled from
// neighbour means and the computed grids are written.
void defaultini::make_Slope_and_Aspect() {
  const int elevation_index = FindGridWithData(*this, kElevationModelName);
  if (elevation_index == 0) return;
  double** z = (*grids)[elevation_index].data;
  const std::string elevation_file = (*grids)[elevation_index].file_name;

  slope_index = FindGridWithData(*this, "slope_angle");
  aspect_index = FindGridWithData(*this, "slope_aspect");
  // These flags are fixed before registration replaces the zero indices.
  const bool slope_computed = slope_index == 0;
  const bool aspect_computed = aspect_index == 0;
  if (slope_computed)
    slope_index = RegisterComputedGrid("slope_angle", DerivedFileName(elevation_file, kSlopeSuffix),
                                       derived_grids, kNoFreeGridTypo, ")");
  if (aspect_computed)
    aspect_index = RegisterComputedGrid("slope_aspect", DerivedFileName(elevation_file, kAspectSuffix),
                                        derived_grids, kNoFreeGridLeft, ")\n");
  slope_angle = (*grids)[slope_index].data;
  slope_aspect = (*grids)[aspect_index].data;
  // A slope or aspect given as a grid is taken per cell as it is (the
  // radiation on the slope, the snow, the soil's stability): a cell of the
  // catchment without a value would be computed at -9999 degrees.
  for (const auto& [given, index] :
       {std::pair{!slope_computed, slope_index}, {!aspect_computed, aspect_index}})
    if (given)
      RequireValuesInZones((*grids)[index].name + " (" + (*grids)[index].file_name + ")",
                           (*grids)[index].data);
  // With both grids given, only the per-cell requirement above applies.
  if (!slope_computed && !aspect_computed) return;
  *messages << "calculating the lokal topography (aspect, slope ...).. "
            << "[end-entry]";

  // Only the computed grids are written to.
  double** slope = slope_computed ? slope_angle : nullptr;
  // A null target makes `set` skip that grid, so a given grid is never overwritten.
  double** aspect = aspect_computed ? slope_aspect : nullptr;
  auto set = [&](int r, int k, const slope_and_aspect& value) {
    if (slope) slope[r][k] = value.slope;
    if (aspect) aspect[r][k] = value.aspect;
  };
  const slope_and_aspect missing{nodata_value, nodata_value};
  // Border rows and columns lack a neighbour on one side, so they start as missing.
  for (int k = 1; k <= ncols; ++k) {
    set(1, k, missing);
    set(nrows, k, missing);
  }
  for (int r = 2; r <= nrows - 1; ++r) {
    set(r, 1, missing);
    set(r, ncols, missing);
    for (int k = 2; k <= ncols - 1; ++k) {
      const double north = z[r - 1][k];
      const double south = z[r + 1][k];
      const double west = z[r][k - 1];
      const double east = z[r][k + 1];
      // Any nodata neighbour leaves the cell missing rather than differencing against nodata.
      if (north == nodata_value || south == nodata_value || west == nodata_value || east == nodata_value) {
        set(r, k, missing);
      } else {
        set(r, k, SlopeAndAspect(north, south, west, east, cellsize));
      }
    }
  }

  // Cells of the elevation model without all four neighbours (the border
  // included) take the mean of their neighbours; cells filled earlier in a
  // pass count for later ones.
  constexpr int kFillPasses = 2;
  // Only cells with an elevation are filled. A cell whose neighbours are all missing during both
  // passes stays nodata.
  for (int pass = 0; pass < kFillPasses; ++pass) {
    for (int r = 1; r <= nrows; ++r) {
      for (int k = 1; k <= ncols; ++k) {
        if (z[r][k] == nodata_value) continue;
        if (aspect && aspect[r][k] == nodata_value) NeighbourMean(r, k, aspect);
        if (slope && slope[r][k] == nodata_value) NeighbourMean(r, k, slope);
      }
    }
  }
  // Written after the gap filling, so the files hold the filled values.
  if (aspect_computed) WriteGridOnce(aspect_index);
  if (slope_computed) WriteGridOnce(slope_index);
}

// ---------------------------------------------------------------- ice and firn

void defaultini::check_ice_firn_grid() {
  // Only entries before the first free one are searched. A missing glacier-share grid is reported
  // as INFO and the run goes on.
  const int first_free = grids->FirstFreeEntry();
  for (int index = 1; index < first_free; ++index) {
    if ((*grids)[index].name == kStaticGlacierSharesName) return;
  }
  *messages << "INFO: ice-grid not found in memory (at position " << first_free << ")"
            << "[end-entry]";
}

}  // namespace velmo
