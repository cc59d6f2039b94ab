// Glacier records, elevation bands and the yearly volume-area update of the glacier shares.
#include "snow/glacier_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/diagnostics.h"

namespace velmo {
namespace {

// Turns the millimetres of the mass balance grids into metres, so a balance times a cell area in
// km² gives a volume in 10⁶ m³ in AddYearBalance.
constexpr double kMillimetresPerMetre = 1000.0;

// Code of a cell value; values far outside the codes count as no glacier.
int CodeOf(double value) {
  constexpr double kLargestCode = 1.0e9;
  // NaN fails both comparisons, so it returns the smallest int just as huge values do, and every
  // caller's test (code <= 0, d < -1, code < 0) skips such a cell. The bound also keeps the
  // rounded value within the range of an int.
  if (!(value > -kLargestCode && value < kLargestCode)) return std::numeric_limits<int>::min();
  return static_cast<int>(std::lround(value));
}

// The cells with a subbasin value, row by row.
template <typename F>
void ForEachCell(const glacier_grids& g, F&& f) {
  // Rows and columns are 1-based. Each row visits only the columns of its range, and a cell counts
  // only when its subbasin value lies above nodata.
  for (int r = 1; r <= g.nrows; ++r) {
    const row_range cols = ColumnsOf(g.row_ranges, r, g.ncols);
    const double* zone = g.subbasins[r];
    for (int c = cols.first; c <= cols.last; ++c)
      if (zone[c] > g.nodata) f(r, c);
  }
}

// The grids are 1-based, so row 0 and column 0 lie outside.
bool Inside(const glacier_grids& g, int r, int c) { return r >= 1 && r <= g.nrows && c >= 1 && c <= g.ncols; }

// Neighbours in the order a cell looks for a glacier to join: above, right,
// below, left, then above-right, below-right, below-left, above-left.
constexpr int kNeighbourRows[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
// These pair index by index with kNeighbourRows. For example, entry 4 is one row up and one column
// right.
constexpr int kNeighbourCols[8] = {0, 1, 0, -1, 1, 1, -1, -1};
// OnBorder and GrowGlacier use only the first four entries, the side neighbours.
constexpr int kSideNeighbours = 4;

// Whether a 4-neighbour inside the grid carries another code.
bool OnBorder(const glacier_grids& g, int r, int c) {
  // The raw code values are compared. A neighbour outside the grid never makes a border, so a cell
  // on the grid's edge is a border cell only through its inner neighbours.
  for (int k = 0; k < kSideNeighbours; ++k) {
    const int nr = r + kNeighbourRows[k];
    const int nc = c + kNeighbourCols[k];
    if (Inside(g, nr, nc) && g.codes[nr][nc] != g.codes[r][c]) return true;
  }
  return false;
}

// The code of the first neighbour in the same subbasin that belongs to a
// glacier, or 0.
int NeighbourGlacier(const glacier_grids& g, int r, int c) {
  // All eight neighbours are checked, side neighbours first. Neighbours of another subbasin are
  // skipped, so a joined cell keeps its glacier inside one subbasin, which BuildGlacierList
  // requires.
  for (int k = 0; k < 8; ++k) {
    const int nr = r + kNeighbourRows[k];
    const int nc = c + kNeighbourCols[k];
    if (!Inside(g, nr, nc) || g.subbasins[nr][nc] != g.subbasins[r][c]) continue;
    const int code = CodeOf(g.codes[nr][nc]);
    if (code > 0) return code;
  }
  return 0;
}

// The new record takes the band count, the extra weight of band 0 and the volume-area constants c
// and γ from the parameters. Its subbasin is the code of the cell that created it.
glacier_record NewRecord(int code, const glacier_grids& g, const glacier_geometry_parameters& p,
                         double zone) {
  glacier_record record;
  record.code = code;
  record.cell_size = g.cellsize;
  record.subbasin = CodeOf(zone);
  record.band_count = p.numElevBands;
  record.extra_weight_band0 = p.extraWeightFactorBand0;
  record.c = p.VAscaling;
  record.gamma = p.VAexponent;
  return record;
}

glacier_record& AddRecord(glacier_list& list, glacier_record record) {
  // positions holds an index, not an address, because push_back can move the records. Any
  // reference returned here, and any pointer from Find, goes stale after a later AddRecord.
  list.positions[record.code] = static_cast<int>(list.records.size());
  list.records.push_back(std::move(record));
  return list.records.back();
}

// A NaN firn sum also counts as no firn.
bool HasNoFirn(const glacier_grids& g, int r, int c) { return !(g.firn_sum[r][c] > 0.0); }

// A cell of share `share` that joins a glacier which already has a volume
// adds its area to the old area and the matching volume.
void JoinGlacier(glacier_record& record, double share) {
  // A glacier whose volume is not yet positive is skipped here; it gets its volume later from its
  // area. For example, with c = 0.03, γ = 1.375 and an old area of 1 km², a new quarter share of a
  // 0.01 km² cell gives 1.0025 km² and adds about 0.0001 × 10⁶ m³.
  if (!(record.volume > 0.0)) return;
  const double before = record.c * std::pow(record.old_area, record.gamma);
  record.old_area += share * record.CellArea();
  const double change = record.c * std::pow(record.old_area, record.gamma) - before;
  record.volume += change;
  record.old_volume += change;
}

// Count, area and elevation of a collected cell.
void CountCell(glacier_record& record, const glacier_grids& g, int r, int c, bool extend) {
  // The first counted cell sets both elevation bounds. After that, a cell widens the range only
  // when `extend` is set or the cell has no firn.
  record.area += g.shares[r][c] * record.CellArea();
  record.TakeElevation(g.elevation[r][c], extend || HasNoFirn(g, r, c));
  ++record.cell_count;
}

}  // namespace

// ---------------------------------------------------------------- bands

int elevation_band::CountChangeable(double change) {
  // A cell is changeable when it can move in the direction of `change`: down from a share above 0,
  // or up from a share below 1. marked stores 1 for cells that are not changeable. A change of
  // exactly 0 marks every cell.
  int count = 0;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    const double share = *shares[i];
    const bool changeable = (change < 0.0 && share > 0.0) || (change > 0.0 && share < 1.0);
    marked[i] = changeable ? 0 : 1;
    count += changeable ? 1 : 0;
  }
  return count;
}

double elevation_band::DistributeAreaChange(double per_cell, MessageStream* messages) {
  int cells = 0;
  for (unsigned char mark : marked) cells += mark ? 0 : 1;
  // Each pass spreads what is still unplaced evenly over the cells that were not clamped in the
  // previous pass. A clamped cell absorbs only part of its portion, and the shortfall stays in
  // target. For example, 3 cells at 0.9, 0.5 and 0.95 with 0.2 each: the first pass leaves 0.25,
  // and the second puts it on the middle cell (0.95).
  double target = cells * per_cell;
  for (int pass = 1; pass <= kBandSeriesPasses; ++pass) {
    if (pass == kBandSeriesPasses && messages) {
      *messages << "WARNING: error: could not remove or add the required number of cells for the glacier"
                << "[end-entry]";
    }
    // With no free cell left, h is 0, nothing changes and the stop test ends the loop.
    const double h = cells >= 1 ? target / cells : 0.0;
    const double before = target;
    int unclamped = 0;
    for (std::size_t i = 0; i < shares.size(); ++i) {
      if (marked[i] || *codes[i] < 0.0) continue;
      const double l = *shares[i] + h;
      if (l < 0.0) {
        *shares[i] = 0.0;
        *codes[i] = kLeftGlacierCode;
        // For a negative h, h − l is the part of the removal the cell could not give. Subtracting
        // it moves target back toward 0 by exactly what the cell lost.
        target -= h - l;
      } else if (l > 1.0) {
        *shares[i] = 1.0;
        target -= h - (l - 1.0);
      } else {
        *shares[i] = l;
        target -= h;
        ++unclamped;
      }
    }
    cells = unclamped;
    // The loop stops once the rest is negligible or a pass placed nearly nothing more. The
    // returned target is what this band could not take.
    if (!(std::fabs(target) > kPlacedCellChange && std::fabs(target - before) > kPlacedCellChange)) break;
  }
  return target;
}

// ---------------------------------------------------------------- records

void glacier_record::InitialVolume() {
  // The area is floored so that a glacier whose cells carry no share still starts with a positive
  // volume.
  volume = c * std::pow(std::max(area, kSmallestInitialGlacierArea), gamma);
}

void glacier_record::ClampMinimumArea() {
  const double smallest = c * std::pow(kMinimumGlacierArea, gamma);
  // At or below the volume of the minimum area, both old values are raised to that minimum.
  // Otherwise the area follows from inverting V = c·A^γ.
  if (smallest >= old_volume) {
    old_volume = smallest;
    old_area = kMinimumGlacierArea;
  } else {
    old_area = std::pow(old_volume / c, 1.0 / gamma);
  }
}

void glacier_record::BuildBands() {
  // A record without collected cells keeps its reset bounds with max below min. Its bands then
  // have width 0, so every cell falls to band 0 or to the top band.
  const bool has_range = max_elevation >= min_elevation;
  const double width = has_range ? (max_elevation - min_elevation) / band_count : 0.0;
  // assign also drops every cell list. At least one band exists even when band_count is not
  // positive.
  bands.assign(static_cast<std::size_t>(std::max(band_count, 1)), elevation_band{});
  for (std::size_t k = 0; k < bands.size(); ++k) {
    bands[k].width = width;
    bands[k].lower = min_elevation + static_cast<double>(k) * width;
    bands[k].upper = min_elevation + static_cast<double>(k + 1) * width;
  }
  // The count of cells has to follow the emptied bands.
  band_cell_count = 0;
}

void glacier_record::ClearBands() {
  for (elevation_band& band : bands) {
    band.cell_count = 0;
    band.shares.clear();
    band.codes.clear();
    band.marked.clear();
  }
  band_cell_count = 0;
}

void glacier_record::AddBandCell(double* share, double* code, double elevation) {
  if (bands.empty()) return;
  std::size_t k = 0;
  while (k < bands.size() && !(elevation >= bands[k].lower && elevation < bands[k].upper)) ++k;
  if (k == bands.size())
    k = elevation >= max_elevation || !(elevation <= min_elevation) ? bands.size() - 1 : 0;
  elevation_band& band = bands[k];
  // The band keeps pointers into the grids, so its changes write the shares and codes of the cells
  // directly, and the grids must outlive the bands.
  band.shares.push_back(share);
  band.codes.push_back(code);
  band.marked.push_back(0);
  ++band.cell_count;
  ++band_cell_count;
}

double glacier_record::DistributeAreaChange(double per_cell, int m, MessageStream* messages) {
  double rest = 0.0;
  // PlaceAreaChange calls this for m = 0..B−1, so band i gets B − i series and band 0 gets B·(1 +
  // extra_weight_band0). This matches its weights: with B = 3, extra 1 and 4, 2, 2 changeable
  // cells, the weight is 30, and a change of 6 places 4.8, 0.8 and 0.4 cells.
  for (int i = 0; i <= m && i < static_cast<int>(bands.size()); ++i) {
    const int series = i == 0 ? 1 + extra_weight_band0 : 1;
    for (int s = 0; s < series; ++s)
      rest += bands[static_cast<std::size_t>(i)].DistributeAreaChange(per_cell, messages);
  }
  return rest;
}

void glacier_record::TakeElevation(double elevation, bool extend) {
  // The first cell fixes both bounds even when the range is not to be extended.
  if (cell_count == 0) {
    min_elevation = max_elevation = elevation;
  } else if (extend) {
    min_elevation = std::min(min_elevation, elevation);
    max_elevation = std::max(max_elevation, elevation);
  }
}

void glacier_record::ResetCollection() {
  cell_count = 0;
  area = 0.0;
  // These sentinel bounds leave max below min until a cell is taken.
  min_elevation = 10000.0;
  max_elevation = -10000.0;
}

glacier_record* glacier_list::Find(int code) {
  const auto it = positions.find(code);
  // The pointer is valid only until the next AddRecord.
  return it == positions.end() ? nullptr : &records[static_cast<std::size_t>(it->second)];
}

// ---------------------------------------------------------------- the list

void BuildGlacierList(const glacier_grids& g, const glacier_geometry_parameters& p, glacier_list& list,
                      MessageStream* messages) {
  list.records.clear();
  list.positions.clear();
  ForEachCell(g, [&](int r, int c) {
    const int code = CodeOf(g.codes[r][c]);
    if (code <= 0) return;
    glacier_record* record = list.Find(code);
    if (!record) {
      // The subbasin of the first cell found becomes the glacier's subbasin. A later cell of the
      // same code in another subbasin aborts the run with kGlacierSubbasinsCode.
      record = &AddRecord(list, NewRecord(code, g, p, g.subbasins[r][c]));
    } else if (record->subbasin != CodeOf(g.subbasins[r][c])) {
      *messages << "FATAL: \n\n=======================================\n"
                << "!!!! ERROR !!!! \n\n"
                << "glacier " << code << " is located in more than one subbasin:\n"
                << "First cell was found in subbasin " << record->subbasin << ",\n"
                << "whereas the cell in row " << r << " and col " << c << " belongs to subbasin "
                << g.subbasins[r][c]
                << ".\nPlease make sure that each single glacier belongs to one specific subbasin only."
                << "[end-entry]";
      throw ErrorCode{kGlacierSubbasinsCode};
    }
    // A code on a cell without a share counts no area until a share is given to it.
    const double share = g.shares[r][c] > 0.0 ? g.shares[r][c] : 0.0;
    record->area += share * record->CellArea();
    // Only cells without firn widen the elevation range, after the first cell.
    record->TakeElevation(g.elevation[r][c], HasNoFirn(g, r, c));
    ++record->cell_count;
  });
  for (glacier_record& record : list.records) {
    EndSetUpIfStopSignal(messages, "the elevation bands of glacier " + std::to_string(record.code));
    // The order matters here. The initial volume comes from the collected area, old_volume copies
    // it, ClampMinimumArea derives old_area from old_volume, and the bands then span the collected
    // elevations.
    record.InitialVolume();
    record.old_volume = record.volume;
    record.ClampMinimumArea();
    record.BuildBands();
  }
  // A code of −1 assigns band cells for every glacier.
  AssignBandCells(g, list, -1);
}

void CollectGlacierCells(const glacier_grids& g, const glacier_geometry_parameters& p, glacier_list& list,
                         int code, bool extend) {
  ForEachCell(g, [&](int r, int c) {
    const int d = CodeOf(g.codes[r][c]);
    // Codes below −1, including unreadable values, are never collected.
    if (d < -1) return;
    glacier_record* record = list.Find(d);
    if (!record) {
      // Code 0 marks a cell without glacier; −1 one to join a glacier.
      if (d == 0) return;
      int joined = d;
      if (d == -1) {
        joined = NeighbourGlacier(g, r, c);
        // A cell with no glacier beside it in its subbasin starts a new glacier with the next free
        // code.
        if (joined == 0) joined = list.LargestCode() + 1;
      }
      g.codes[r][c] = joined;
      g.old_codes[r][c] = joined;
      // A new cell starts at relSizeNewGlacier. Its old code is set to its new one, so the balance
      // redistribution treats it as part of that glacier.
      g.shares[r][c] = p.relSizeNewGlacier;
      record = list.Find(joined);
      // AddRecord can move the records, so callers look their record up again after a collection.
      if (!record) record = &AddRecord(list, NewRecord(joined, g, p, g.subbasins[r][c]));
      JoinGlacier(*record, g.shares[r][c]);
      CountCell(*record, g, r, c, extend);
      return;
    }
    // New cells above are handled for every glacier; known cells are counted only for the selected
    // code, or for all when the code is negative.
    if (code >= 0 && code != d) return;
    if (g.shares[r][c] == g.nodata) {
      g.shares[r][c] = p.relSizeNewGlacier;
      g.old_codes[r][c] = d;
      JoinGlacier(*record, g.shares[r][c]);
    }
    CountCell(*record, g, r, c, extend);
  });
}

void AssignBandCells(const glacier_grids& g, glacier_list& list, int code) {
  auto selected = [&](int d) -> glacier_record* {
    if (d <= 0 || (code >= 0 && d != code)) return nullptr;
    return list.Find(d);
  };
  for (glacier_record& record : list.records)
    if (code < 0 || record.code == code) record.ClearBands();
  ForEachCell(g, [&](int r, int c) {
    glacier_record* record = selected(CodeOf(g.codes[r][c]));
    const double share = g.shares[r][c];
    // Band cells are the cells of a glacier with a positive share and no firn that are partly
    // covered or lie on the border of their code.
    if (!record || !(share > 0.0) || g.firn_sum[r][c] > 0.0) return;
    if (share < 1.0 || OnBorder(g, r, c))
      record->AddBandCell(&g.shares[r][c], &g.codes[r][c], g.elevation[r][c]);
  });
  // A glacier without such cells takes its partly covered and border cells, firn or not.
  std::vector<unsigned char> without(list.records.size(), 0);
  bool any = false;
  for (std::size_t i = 0; i < list.records.size(); ++i) {
    const glacier_record& record = list.records[i];
    // The flags are indexed by position in records; the pointer difference below gives that
    // position.
    without[i] = (code < 0 || record.code == code) && record.band_cell_count == 0;
    any = any || without[i];
  }
  if (!any) return;
  ForEachCell(g, [&](int r, int c) {
    glacier_record* record = selected(CodeOf(g.codes[r][c]));
    if (!record || !without[static_cast<std::size_t>(record - list.records.data())]) return;
    const double share = g.shares[r][c];
    // The fallback also takes cells with share 0 and firn cells.
    if ((share >= 0.0 && share < 1.0) || OnBorder(g, r, c))
      record->AddBandCell(&g.shares[r][c], &g.codes[r][c], g.elevation[r][c]);
  });
}

void GrowGlacier(const glacier_grids& g, glacier_list& list, int code) {
  glacier_record* record = list.Find(code);
  if (!record) return;
  record->ClearBands();
  const int levels = g.firn_levels;
  // Passes 1 and 3 need a neighbour without firn and take none, passes 2
  // and 4 take the neighbour's; passes 3 and 4 also take cells below 0.
  for (int pass = 1; pass <= 4; ++pass) {
    // Odd passes take only cells of negative code and give them no firn. They also need a fully
    // covered neighbour of the glacier whose firn sum lies below kNoFirn.
    const bool firn_free = pass % 2 == 1;
    const bool zero_only = pass <= 2;
    bool added = false;
    ForEachCell(g, [&](int r, int c) {
      const double share = g.shares[r][c];
      // Passes 1 and 2 take only cells of share exactly 0, whatever their code in pass 2. Passes 3
      // and 4 take every share not above 0.
      if (zero_only ? share != 0.0 : share > 0.0) return;
      if (firn_free && !(g.codes[r][c] < 0.0)) return;
      for (int k = 0; k < kSideNeighbours; ++k) {
        const int nr = r + kNeighbourRows[k];
        const int nc = c + kNeighbourCols[k];
        if (!Inside(g, nr, nc) || g.subbasins[nr][nc] != g.subbasins[r][c]) continue;
        if (!(g.shares[nr][nc] >= 1.0) || CodeOf(g.codes[nr][nc]) != code) continue;
        if (firn_free && !(g.firn_sum[nr][nc] < kNoFirn)) continue;
        const double firn = firn_free ? 0.0 : g.firn_sum[nr][nc];
        g.shares[r][c] = 0.0;
        g.codes[r][c] = code;
        g.firn_sum[r][c] = firn;
        // The firn stack is written only when the grids carry one. The neighbour's firn sum is
        // spread evenly over the levels.
        if (g.firn && g.firn[r]) {
          double* stack = g.firn[r][c];
          stack[0] = firn;
          for (int l = 1; l <= levels; ++l) stack[l] = levels > 0 ? firn / levels : 0.0;
        }
        record->AddBandCell(&g.shares[r][c], &g.codes[r][c], g.elevation[r][c]);
        added = true;
        break;
      }
    });
    // The passes stop at the first one that adds a cell. The bands were cleared above, so
    // band_cell_count counts only cells added here.
    if (added || record->band_cell_count > 0) break;
  }
}

// ---------------------------------------------------------------- the yearly update

namespace {

// The cells of the glaciers as they are now, and the bands over them.
void CollectCurrentGlaciers(const glacier_grids& g, const glacier_geometry_parameters& p,
                            glacier_list& list) {
  // The year's volume accounting starts again from the volume left by the previous evaluation.
  for (glacier_record& record : list.records) {
    record.ResetCollection();
    record.volume = record.old_volume;
  }
  CollectGlacierCells(g, p, list, -1, false);
  // The index is re-read each time because a collection may add records and move them. A glacier
  // with no cells is collected again on its own, with every cell widening its elevation range.
  for (std::size_t j = 0; j < list.records.size(); ++j) {
    if (list.records[j].cell_count > 0) continue;
    list.records[j].ResetCollection();
    CollectGlacierCells(g, p, list, list.records[j].code, true);
  }
  for (glacier_record& record : list.records) record.BuildBands();
  AssignBandCells(g, list, -1);
}

// The volume of each glacier changed by the mass balance of the year.
void AddYearBalance(const glacier_grids& g, glacier_list& list) {
  ForEachCell(g, [&](int r, int c) {
    const double share = g.shares[r][c];
    const int code = CodeOf(g.codes[r][c]);
    // Negative or NaN shares and negative codes add nothing.
    if (!(share >= 0.0) || code < 0) return;
    glacier_record* record = list.Find(code);
    if (!record) return;
    // The change of the cell's balance since the last evaluation, in mm water, becomes ice
    // thickness and is scaled by the cell's share and area.
    record->volume += (g.mass_balance[r][c] - g.old_mass_balance[r][c]) / kIceToWaterDensity * share /
                      kMillimetresPerMetre * record->CellArea();
  });
}

// The area of a glacier by the volume-area relation, at least the minimum
// area; a glacier without volume takes the volume of its area.
double AreaOfVolume(glacier_record& record, MessageStream* messages) {
  // A glacier without volume, such as a new one, takes the volume of its collected area, or of the
  // minimum area when it has none, and its area becomes its old area.
  if (record.volume == 0.0) {
    record.old_area = record.area;
    const double area = record.area > 0.0 ? record.area : kMinimumGlacierArea;
    record.volume = record.old_volume = record.c * std::pow(area, record.gamma);
  }
  const double smallest = record.c * std::pow(kMinimumGlacierArea, record.gamma);
  // Above the minimum volume, the area inverts V = c·A^γ. For example, c = 0.033, γ = 1.36 and V =
  // 0.33 give A = 10^(1/1.36), about 5.4 km².
  if (!(smallest >= record.volume)) return std::pow(record.volume / record.c, 1.0 / record.gamma);
  // Held at its minimum area, a glacier that melted more than it had goes
  // on with ice the year did not leave it: said once.
  if (record.volume < 0.0 && !record.melt_beyond_volume_reported) {
    record.melt_beyond_volume_reported = true;
    *messages << "WARNING: glacier " << record.code << " melted more than its volume in the year up to this "
              << "evaluation (" << -record.volume << " 10^6 m3 of ice beyond it); it is held at its "
              << "minimum area of " << kMinimumGlacierArea << " km2 with " << smallest
              << " 10^6 m3 of ice, which its melt does not count"
              << "[end-entry]";
  }
  // The minimum volume replaces whatever the glacier had, including a negative volume.
  record.volume = smallest;
  return kMinimumGlacierArea;
}

// Spreads the change of cells of glacier j over its bands; what the bands
// cannot take grows or shrinks the glacier, whose cells and bands are then
// collected again. Returns the glacier's record, which a collection may move.
glacier_record* PlaceAreaChange(const glacier_grids& g, const glacier_geometry_parameters& p,
                                glacier_list& list, std::size_t j, double change, MessageStream* messages) {
  glacier_record* record = &list.records[j];
  const int code = record->code;
  // change is counted in cells. Each iteration spreads it over the changeable cells of the bands,
  // and whatever remains grows or shrinks the glacier and is tried again.
  for (int k = 0; std::fabs(change) > kPlacedCellChange; ++k) {
    const int bands = static_cast<int>(record->bands.size());
    double changeable = 0.0;
    double weighted = 0.0;
    for (int m = 0; m < bands; ++m) {
      const int h = record->bands[static_cast<std::size_t>(m)].CountChangeable(change);
      changeable += h;
      // The weights match the number of series each band receives in the record's
      // DistributeAreaChange, so per_cell × weight equals change when no cell clamps.
      weighted += static_cast<double>(bands - m) * h;
      if (m == 0) weighted += static_cast<double>(bands) * record->extra_weight_band0 * h;
    }
    double rest = change;
    // With no changeable cell, the whole change remains and goes straight to growing or shrinking.
    if (changeable > 0.0) {
      const double per_cell = change / weighted;
      *messages << "DEBUG: "
                << "number of cells to add: \t" << change << "\n"
                << "number of changeable cells: \t" << changeable << "\n"
                << "fraction of cells to add per iteration: \t" << per_cell << "[end-entry]";
      rest = 0.0;
      for (int m = 0; m < bands; ++m) rest += record->DistributeAreaChange(per_cell, m, messages);
    }
    if (std::fabs(rest) > kPlacedCellChange) {
      record->ResetCollection();
      *messages << "DEBUG: " << (rest > 0.0 ? "growing the glacier..." : "shrinking the glacier...")
                << "[end-entry]";
      // Shrinking grows nothing. The glacier's cells and bands are simply collected again from the
      // shares the bands just wrote.
      if (rest > 0.0) GrowGlacier(g, list, code);
      CollectGlacierCells(g, p, list, code, false);
      // The collection may have moved the records, so the pointer is fetched again.
      record = list.Find(code);
      if (record->cell_count == 0) {
        record->ResetCollection();
        CollectGlacierCells(g, p, list, code, true);
        record = list.Find(code);
      }
      record->BuildBands();
      AssignBandCells(g, list, code);
    }
    if (std::fabs(rest) <= kPlacedCellChange) break;
    // After kLastGeometryIteration iterations the rest stays unplaced and a warning is written.
    if (k >= kLastGeometryIteration) {
      *messages
          << "WARNING: \n----------- WARNING: ----------\nThere were too many iterations when trying to "
             "remove or add glacier areas for glacier"
          << static_cast<int>(j) << "\n-----------------------------\n"
          << "[end-entry]";
      break;
    }
    change = rest;
  }
  return record;
}

}  // namespace

void UpdateGlacierGeometry(const glacier_grids& g, const glacier_geometry_parameters& p, glacier_list& list,
                           MessageStream* messages) {
  // The order matters: cells and bands of the current glaciers first, then the year's balance on
  // their volumes, then the area change of each glacier.
  CollectCurrentGlaciers(g, p, list);
  AddYearBalance(g, list);
  *messages << "DEBUG: Glacierbalance\n"
            << "[end-entry]";
  // The area of each glacier by the volume-area relation, the change of its
  // cells spread over its bands.
  for (std::size_t j = 0; j < list.records.size(); ++j) {
    glacier_record* record = &list.records[j];
    const double new_area = AreaOfVolume(*record, messages);
    record->area = new_area;
    // The area change in km² becomes a number of cells. For example, −0.05 km² with 100 m cells
    // gives −0.05·10⁶/10⁴ = −5 cells.
    const double change = (record->area - record->old_area) * 1.0e6 / (record->cell_size * record->cell_size);
    record->cells_to_change = change;
    // PlaceAreaChange recounts the changeable cells in each of its iterations.
    for (elevation_band& band : record->bands) band.CountChangeable(change);
    *messages << "DEBUG: "
              << "Glacier:\t" << static_cast<int>(j) << "\n"
              << "Old Volume:\t" << record->old_volume << "\n"
              << "New Volume:\t" << record->volume << "\n"
              << "Old Area:\t" << record->old_area << "\n"
              << "New Area:\t" << record->area << "\n"
              << "[end-entry]";
    // The pointer is replaced because PlaceAreaChange may have moved the records.
    record = PlaceAreaChange(g, p, list, j, change, messages);
    *messages << "DEBUG: "
              << "---------------------------------\n\n"
              << "[end-entry]";
    // A change placed after the cells were collected again leaves the
    // collected area behind: the glacier's area is the one of its volume.
    record->area = new_area;
    // This year's area and volume become the base of the next evaluation.
    record->old_area = record->area;
    record->old_volume = record->volume;
  }
}

void RedistributeGlacierBalance(const glacier_grids& g, glacier_list& list) {
  // Both sums start at 0 on every call.
  for (glacier_record& record : list.records) record.removed_balance = record.new_share_sum = 0.0;
  auto share_of = [&](double value) { return value > 0.0 ? value : 0.0; };
  ForEachCell(g, [&](int r, int c) {
    const int code = CodeOf(g.codes[r][c]);
    const int old_code = CodeOf(g.old_codes[r][c]);
    const double share = share_of(g.shares[r][c]);
    if (glacier_record* before = old_code > 0 ? list.Find(old_code) : nullptr) {
      const double old_share = share_of(g.old_shares[r][c]);
      // A cell that changed glacier gives its old glacier the balance of its whole old share.
      // Otherwise it gives the balance of the share it lost, which is negative when the share
      // grew.
      before->removed_balance += (code != old_code ? old_share : old_share - share) * g.mass_balance[r][c];
    }
    if (glacier_record* now = code > 0 ? list.Find(code) : nullptr) now->new_share_sum += share;
  });
  for (glacier_record& record : list.records)
    record.balance_per_share =
        record.new_share_sum != 0.0 ? record.removed_balance / record.new_share_sum : 0.0;
  ForEachCell(g, [&](int r, int c) {
    const int code = CodeOf(g.codes[r][c]);
    if (glacier_record* record = code > 0 ? list.Find(code) : nullptr)
      g.mass_balance[r][c] += record->balance_per_share;
  });
}

}  // namespace velmo
