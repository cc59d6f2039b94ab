// Glacier methods, firn stack and yearly turn; the snow model's glacier set-up, storages and yearly update.
#include "snow/glacier.h"

#include <numeric>
#include <utility>

#include "framework/diagnostics.h"
#include "framework/gridtable.h"
#include "physics/units.h"
#include "setup/grid_names.h"
#include "setup/section_reader.h"
#include "snow/snow_melt.h"
#include "snow/snowmod.h"

namespace velmo {

// Maps the method number to its flags: 1 sets none, 2 radiation, 11 dynamic, 12 dynamic and
// radiation, 13 those two plus snow_method. Any other number returns a value-initialised kind
// instead of the one with defined set, so callers can tell a known method from an unknown one.
glacier_method_kind GlacierMethodKind(int method) {
  glacier_method_kind kind;
  kind.defined = true;
  switch (method) {
    case 1:
      break;
    case 2:
      kind.radiation = true;
      break;
    case 11:
      kind.dynamic = true;
      break;
    case 12:
      kind.dynamic = kind.radiation = true;
      break;
    case 13:
      kind.dynamic = kind.radiation = kind.snow_method = true;
      break;
    default:
      return glacier_method_kind{};
  }
  return kind;
}

glacier_step_constants GlacierStepConstants(const glacier_parameters& p, double steps_per_day, double a_snow,
                                            double a_ice) {
  glacier_step_constants k;
  k.debris_scaling = p.debris_scaling;
  if (p.kind.radiation) {
    // Methods 2, 12 and 13: firn melts like snow, ice by its own radiation factor.
    const double mf = p.MF / steps_per_day;
    k.snow = {mf, a_snow};
    k.firn = {mf, a_snow};
    k.ice = {mf, a_ice};
  } else {
    k.snow = {p.DDFsnow / steps_per_day, 0.0};
    k.firn = {p.DDFfirn / steps_per_day, 0.0};
    k.ice = {p.DDFice / steps_per_day, 0.0};
  }
  return k;
}

// Shifts every level one place toward the old end, so the value at level_count drops out. The
// youngest water goes into level 1, and level 0 is recomputed as the stack's sum. For example,
// levels 10, 20, 30 with youngest 5 become 5, 10, 20, and the 30 leaves the stack. The array needs
// level_count + 1 entries, and a count of 0 only refreshes level 0.
double AgeFirnStack(double* levels, int level_count, double youngest, double nodata) {
  for (int l = level_count; l >= 2; --l) levels[l] = levels[l - 1];
  if (level_count >= 1) levels[1] = youngest;
  levels[0] = FirnSum(levels, level_count, nodata);
  return levels[0];
}

// Takes the part of the cover above threshold out of solid and liquid in their current proportion.
// It adds that part to the glacier cover, scaled by (1 - share) / share, because the cover is a
// depth over the glacier-free share and the glacier cover a depth over the glacier share. Example:
// threshold 100, solid 90, liquid 30, share 0.25 gives excess 20, split 15 and 5. Scale 3 then
// adds 45 and 15 to the glacier cover. It returns the excess, or 0 with nothing changed when the
// total is not above the threshold or the share is not positive.
double MoveExcessToGlacier(double threshold, double share, double& solid, double& liquid,
                           double& solid_on_glacier, double& liquid_on_glacier) {
  const double total = solid + liquid;
  if (!(total > threshold) || !(share > 0.0)) return 0.0;
  const double excess = total - threshold;
  const double solid_part = solid / total * excess;
  const double liquid_part = excess - solid_part;
  solid -= solid_part;
  liquid -= liquid_part;
  const double scale = (1.0 - share) / share;
  solid_on_glacier += solid_part * scale;
  liquid_on_glacier += liquid_part * scale;
  return excess;
}

// Step ends fall on the start minute plus multiples of the interval, modulo a day, which are
// exactly the minutes congruent to the start modulo gcd(interval, kMinutesPerDay). Example:
// interval 360 and start 0 reach the target, but start 90 leaves offset 270 and fails. An interval
// of 7 has gcd 1, so every minute is reached.
bool StepsEndAtMidnight(int interval, int end_shift, int start_minute_of_day) {
  const int target = kMinutesPerDay - end_shift;
  if (interval <= 0 || target < 0) return false;
  // The clock times of the steps run through the start plus multiples of the
  // interval, modulo a day.
  const int step = std::gcd(interval, kMinutesPerDay);
  // The double modulo keeps the offset non-negative when the start lies after the target.
  const int offset = ((target - start_minute_of_day) % step + step) % step;
  return offset == 0;
}

// The snow-on-glacier table is named after the glacier runoff table, with the marker "_qsgl_"
// added by FileNameWithMarker.
std::string SnowOnGlacierTableName(const std::string& qglac_name) {
  return FileNameWithMarker(qglac_name, "_qsgl_");
}

// ================================================================ the snow model's glaciers

namespace {

// Precisions handed to AddStatistics for the melt, firn, storage and thaw-depth tables.
constexpr int kMeltPrecision = 5;
constexpr int kFirnPrecision = 4;
constexpr int kStoragePrecision = 3;
constexpr int kThawDepthPrecision = 4;

}  // namespace

// Reads the method first, because its kind decides which share grid is required and whether
// glacier codes and their checks are needed. The per-subbasin arrays must be sized before the
// section's values set the initial outflows.
void schneemodellklasse::SetUpGlaciers() {
  section_reader in(*this, kGlacierSection);
  ReadGlacierMethod(in, glacier);
  debris_ = OptionalGridData("debris_on_glaciers", true);
  if (glacier.kind.dynamic) {
    // Dynamic glaciers keep their storage grids over the whole grid, rows 1 to nrows.
    storage_first_row = 1;
    storage_last_row = nrows;
    glacier_shares_ = RequiredData(kDynamicGlacierSharesName);
    const int codes = FindRequiredGrid(kGlacierCodesName);
    glacier_codes_ = DataOf(codes, kGlacierCodesName);
    glacier_codes_file_ = (*grids)[codes].file_name;
    CheckGlacierGrids();
  } else {
    glacier_shares_ = RequiredData(kStaticGlacierSharesName);
  }
  // Index 0 is left unused; subbasins are numbered from 1.
  const auto subbasins = static_cast<std::size_t>(subbasin_count) + 1;
  glacier_outflows.assign(subbasins, glacier_outflow{});
  glacier_fractions.assign(subbasins, glacier_fraction{});
  glacier_sums_.assign(subbasins, glacier_subbasin_sums{});
  ReadGlacierValues(in, glacier);
  CloseSection(in);
  // Index 0 keeps a zero outflow.
  for (std::size_t i = 1; i < subbasins; ++i)
    glacier_outflows[i] = {glacier.initial_Qice, glacier.initial_Qfirn, glacier.initial_Qsnow};
  CreateGlacierStatistics();
  // The seasonal factors swing between min and max around their midpoint. For example, Asnow_min
  // 0.1 and Asnow_max 0.3 give mean 0.2 and amplitude 0.1.
  a_snow_mean_ = glacier.Asnow_min + (glacier.Asnow_max - glacier.Asnow_min) / 2.0;
  a_snow_amplitude_ = (glacier.Asnow_max - glacier.Asnow_min) / 2.0;
  a_ice_mean_ = glacier.Aice_min + (glacier.Aice_max - glacier.Aice_min) / 2.0;
  a_ice_amplitude_ = (glacier.Aice_max - glacier.Aice_min) / 2.0;
  // The radiation methods need a radiation grid, which may be found under any of the given names.
  if (glacier.kind.radiation)
    radiation_ =
        DataOf(FindOneOfThreeGrids("global_radiation", "Ieff_max", "!!_no_entry_!!"), "global_radiation");
  ComputeGlacierFractions();
  // The storages start as depths over the shares of the start.
  for (glacier_fraction& f : glacier_fractions) f.drained_share = f.Share();
  // Minute of the day the run starts at, for the midnight test below.
  const int start = start_date.hour * kMinutesPerHour + start_date.minute;
  // The mass balance is evaluated at the end of a day, so a dynamic run whose steps never end at
  // 24:00 only gets this warning and runs on with fixed glacier areas.
  if (glacier.kind.dynamic &&
      !StepsEndAtMidnight(static_cast<int>(time_interval), static_cast<int>(min_to_int_end), start)) {
    *messages << "WARNING: " << name << ": no step of " << time_interval
              << " minutes ends at 24:00, so the glacier mass balance of GMBEvalDay " << glacier.GMBEvalDay
              << " and GMBEvalMonth " << glacier.GMBEvalMonth
              << " is never evaluated and the glaciers keep their area"
              << "[end-entry]";
  }
  // Set last: BuildGlacierList, UpdateGlacierGeometry and RedistributeGlacierBalance do nothing
  // until this is true.
  glaciers_on = true;
}

// Scans the valid columns of each row. Any glacierised cell without a code is fatal at once. After
// the scan, the run is also stopped when no cell has a share above 0, or when no cell inside the
// subbasin grid has a code above 0.
void schneemodellklasse::CheckGlacierGrids() {
  bool glacierised = false;
  bool coded = false;
  for (int r = 1; r <= nrows; ++r) {
    const row_range cols = ColumnsOf(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      const double code = glacier_codes_[r][c];
      if (glacier_shares_[r][c] > 0.0) {
        glacierised = true;
        if (code == nodata_value) {
          *messages
              << "FATAL: \n-----------Fatal Error:----------\nThere is a cell in the GlacierizedCells-grid "
                 "having no valid value in \n"
              << kGlacierCodesName << " (must be an integer ID for each separate glacier) at row " << r
              << " and col " << c << "[end-entry]";
          throw ErrorCode{kGlacierSetUpCode};
        }
      }
      if (subbasin_grid_[r][c] != nodata_value && code > 0.0) coded = true;
    }
  }
  if (!glacierised) {
    RaiseFatal(
        messages,
        "FATAL: \n-----------Fatal Error:----------\nThere are no glacierized cells in GlacierizedCells-grid "
        "(all nodata or equal to 0)!",
        kGlacierSetUpCode);
  }
  if (!coded) {
    RaiseFatal(messages,
               std::string("FATAL: \n----------- Fatal Error: ----------\nThe ") + kGlacierCodesName +
                   " grid (" + glacier_codes_file_ + ")contains nodata values only. \n" +
                   "Dynamic glacier modelling will not be possible without \n" +
                   "distinct glacier codes for each glacier",
               kGlacierSetUpCode);
  }
}

// Creates the four melt tables for every method. The storage, firn and mass balance tables are
// created only for dynamic glaciers, and FeedGlacierTables touches them only in that case.
void schneemodellklasse::CreateGlacierStatistics() {
  const glacier_parameters& p = glacier;
  firn_melt_table_ =
      AddStatistics(p.firn_melt_statistics, "glacier_melt_from_firn_areas__", kMeltPrecision, true);
  ice_melt_table_ =
      AddStatistics(p.ice_melt_statistics, "glacier_melt_from_ice_areas__", kMeltPrecision, true);
  snow_melt_table_ =
      AddStatistics(p.snow_melt_statistics, "snow_melt_from_ice_areas__", kMeltPrecision, true);
  total_melt_table_ =
      AddStatistics(p.total_melt_statistics, "glacier_melt_total(firn+ice)__", kMeltPrecision, true);
  if (!p.kind.dynamic) return;
  storage_without_glaciers_table_ =
      AddStatistics(p.snow_storage_statistics, "snow_storage_in_mm_WITHOUT_GLACIERS_", kStoragePrecision);
  // One sum record per zone, with index 0 included.
  storage_without_glaciers_sums_.assign(static_cast<std::size_t>(zone_count) + 1, zone_sums{});
  firn_table_ = AddStatistics(p.firn_statistics, "WE_in_firn_[mm_per_subbasin]", kFirnPrecision, true);
  mass_balance_table_ = AddStatistics(p.mass_balance_statistics, "glacier_mass_balance_[mm_per_subbasin]",
                                      kMeltPrecision, true);
  glacier_mass_balance_table_ =
      AddStatistics(p.glacier_mass_balance_statistics, "glacier_mass_balance_[mm_GlacierPartOfSubbasin]",
                    kMeltPrecision, true);
}

// Values not above nodata_value, including NaN, map to 0, as do codes outside
// 0..max_subbasin_code_. A return of 0 thus means the cell belongs to no subbasin.
int schneemodellklasse::SubbasinOf(double value) const {
  if (!(value > nodata_value)) return 0;
  const int code = ZoneCodeOf(value);
  return code >= 0 && code <= max_subbasin_code_ ? subbasin_code_map_[static_cast<std::size_t>(code)] : 0;
}

// Sums the cells' glacier shares and their complements per subbasin in cell units. For example,
// shares 0.5, 0 and 1 give glacier_area 1.5 and free_area 1.5. The glacierised flag is only ever
// set here, never cleared.
void schneemodellklasse::ComputeGlacierFractions() {
  for (glacier_fraction& f : glacier_fractions) f.glacier_area = f.free_area = 0.0;
  for (int r = 1; r <= nrows; ++r) {
    const row_range cols = ColumnsOf(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      const int s = SubbasinOf(subbasin_grid_[r][c]);
      if (s == 0) continue;
      glacier_fraction& f = glacier_fractions[static_cast<std::size_t>(s)];
      const double share = CellGlacierShare(glacier_shares_[r][c]);
      if (share > 0.0) f.glacierised = true;
      f.glacier_area += share;
      f.free_area += 1.0 - share;
    }
  }
}

// Without read_initial the grid is created and owned here. With it, the state file is read and
// kept in matrices_, so this object owns the data. Snow-cover grids are read without hole filling
// and checked only on zone cells; glacier grids are filled with defaults and checked everywhere.
// The grid is then registered in the first free table entry.
schneemodellklasse::module_grid schneemodellklasse::ReadOrOwnGrid(const std::string& grid_name,
                                                                  const output_grid& output, int rows_first,
                                                                  int rows_last, bool read_initial,
                                                                  state_grid_kind kind,
                                                                  state_grid_section section) {
  if (!read_initial) return OwnGrid(grid_name, output.file, output.write_code, rows_first, rows_last, true);
  const bool snow_cover = section == state_grid_section::snow_model;
  double** data = nullptr;
  const std::string file =
      StateGridFile(output.file, grid_name, snow_cover ? kSnowReadGrid : kGlacierReadGrid);
  ReadGrid(file, data, snow_cover ? kNoHoleFilling : kFillWithDefault, true, false, 0.0, false);
  matrices_.emplace_back(data);
  if (snow_cover) {
    CheckStateGrid(file, data, kind, [this](int r, int c) { return zone_grid[r][c] != nodata_value; });
  } else {
    CheckStateGrid(file, data, kind);
  }
  return RegisterReadGrid(grid_name, output, data, rows_first, rows_last);
}

// Registers a grid without a stack at the first free entry of the grid table and returns it marked
// as registered.
schneemodellklasse::module_grid schneemodellklasse::RegisterReadGrid(const std::string& grid_name,
                                                                     const output_grid& output, double** data,
                                                                     int rows_first, int rows_last) {
  const int index = grids->FirstFreeEntry();
  RegisterGrid(index, output.file, data, nullptr, 0, grid_name, output.write_code, rows_first, rows_last);
  return {data, index, true};
}

// The melt grids exist for every method, the rest only for dynamic glaciers. The firn stack is set
// up before the balances. The previous shares and codes start as copies of the current ones, and
// BuildGlacierList runs last because it reads all of these grids.
void schneemodellklasse::RegisterGlacierGrids() {
  const glacier_parameters& p = glacier;
  firn_melt_ = OwnGrid("melt_from_firn", p.firn_melt_grid.file, p.firn_melt_grid.write_code, first_row,
                       last_row, true);
  ice_melt_ =
      OwnGrid("melt_from_ice", p.ice_melt_grid.file, p.ice_melt_grid.write_code, first_row, last_row, true);
  if (!p.kind.dynamic) return;
  const int s0 = storage_first_row;
  const int s1 = storage_last_row;
  // Only a readgrid of exactly 1 reads the state files; any other value creates fresh grids.
  const bool read = p.readgrid == 1;
  SetUpFirnStack();
  // The balances are cumulative and signed: no store bounds them.
  mass_balance_ =
      ReadOrOwnGrid("GlacierMassBalance", p.mass_balance_grid, s0, s1, read, state_grid_kind::kSigned);
  old_mass_balance_ =
      ReadOrOwnGrid("OldGlacierMassBalance", p.old_mass_balance_grid, s0, s1, read, state_grid_kind::kSigned);
  if (read) {
    // A balance missing in one grid is taken from the other.
    for (int r = s0; r <= s1; ++r)
      for (int c = 1; c <= ncols; ++c) {
        double& balance = mass_balance_.data[r][c];
        double& old_balance = old_mass_balance_.data[r][c];
        // For example, a balance of nodata beside an old balance of 12 becomes 12. A cell where
        // both are nodata stays nodata.
        if (balance == nodata_value && old_balance != nodata_value) {
          balance = old_balance;
        } else if (old_balance == nodata_value && balance != nodata_value) {
          old_balance = balance;
        }
      }
  }
  solid_on_glacier_ = ReadOrOwnGrid(kGlacierSolidSnowName, p.solid_on_glacier_grid, s0, s1, read);
  liquid_on_glacier_ = ReadOrOwnGrid(kGlacierLiquidSnowName, p.liquid_on_glacier_grid, s0, s1, read);
  total_on_glacier_ = ReadOrOwnGrid(kGlacierTotalSnowName, p.total_on_glacier_grid, s0, s1, read);
  if (EnergyBalance()) RegisterGlacierEnergyBalanceGrids();
  // Internal grids with write code 0, named after themselves.
  old_shares_ = OwnGrid(kPreviousGlacierSharesName, kPreviousGlacierSharesName, 0, s0, s1, false);
  old_codes_ = OwnGrid("GlacierCodesOld", "GlacierCodesOld", 0, s0, s1, false);
  for (int r = s0; r <= s1; ++r)
    for (int c = 1; c <= ncols; ++c) {
      old_shares_.data[r][c] = glacier_shares_[r][c];
      old_codes_.data[r][c] = glacier_codes_[r][c];
    }
  snow_melt_on_glacier_ = OwnGrid("SnowMelt_onGlacier", p.snow_melt_on_glacier_grid.file,
                                  p.snow_melt_on_glacier_grid.write_code, first_row, last_row, true);
  snow_evaporation_on_glacier_ =
      OwnGrid(kGlacierSnowEvaporationName, p.snow_evaporation_on_glacier_grid.file,
              p.snow_evaporation_on_glacier_grid.write_code, first_row, last_row, true);
  BuildGlacierList();
}

// A read stack takes its level count from the file and overrides the parameter, which is then
// copied back into glacier.firn_levels. A created stack puts nodata outside the subbasin grid, the
// elevation-based initial level on glacier cells and 0 elsewhere, the same on each level. Level 0
// holds the sum, so a level of 50 over 5 levels gives 250.
void schneemodellklasse::SetUpFirnStack() {
  const glacier_parameters& p = glacier;
  double*** stack = nullptr;
  if (p.readgrid == 1) {
    firn_levels = ReadStack(StateGridFile(p.firn_stack.file, "firn stack", kGlacierReadGrid, true), stack);
    firn_stack_ = owned_stack(stack);
  } else {
    firn_levels = p.firn_levels;
    firn_stack_ = owned_stack(Matrix3D(1, nrows, 1, ncols, firn_levels, nrows));
    stack = firn_stack_.get();
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        double* levels = stack[r][c];
        double level = 0.0;
        if (subbasin_grid_[r][c] == nodata_value) {
          level = nodata_value;
        } else if (glacier_shares_[r][c] > 0.0) {
          level = InitialFirnLevel(elevation_[r][c], p.firn_base, p.deltafirnper100m);
        }
        for (int l = 1; l <= firn_levels; ++l) levels[l] = level;
        levels[0] = level == nodata_value ? nodata_value : level * firn_levels;
      }
  }
  glacier.firn_levels = firn_levels;
  // Level 0 of each cell is copied into a plain grid, registered together with the stack, so the
  // sum can be written and read as an ordinary grid.
  double** sums = matrix(1, nrows, 1, ncols, nrows);
  matrices_.emplace_back(sums);
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) sums[r][c] = stack[r][c][0];
  const int index = grids->FirstFreeEntry();
  RegisterGrid(index, p.firn_stack.file, sums, stack, firn_levels, "firn_WE_stack", p.firn_stack.write_code,
               storage_first_row, storage_last_row);
  firn_sum_ = {sums, index, true};
}

// The day counters are storage grids without output. Each permafrost cell must have a value in the
// thaw depth and both counters, with permafrost cells being those that have a thaw coefficient.
// The section is read before its statistics table is created from it.
void schneemodellklasse::SetUpPermafrost() {
  const output_grid unnamed;
  snow_free_days_ = StorageGrid("SnowFreeDaysGrid", unnamed, first_row, last_row, false);
  snow_cover_days_ = StorageGrid("SnowCoverDaysGrid", unnamed, first_row, last_row, false);
  thaw_coefficient_ = RequiredData("ThawCoeffPermaFrost");
  thaw_depth_ = RequiredData("PermafrostThawDepth");
  root_depth_ = RequiredData(RootDepthGrid(1));
  // A cell with a thaw coefficient has permafrost: it thaws from its depth
  // and day counters.
  const auto permafrost_cell = [this](int r, int c) { return thaw_coefficient_[r][c] != nodata_value; };
  RequireValuesInZones("PermafrostThawDepth", thaw_depth_, permafrost_cell);
  RequireValuesInZones("SnowFreeDaysGrid", snow_free_days_.data, permafrost_cell);
  RequireValuesInZones("SnowCoverDaysGrid", snow_cover_days_.data, permafrost_cell);
  ReadPermafrostSection(*this, permafrost);
  thaw_depth_table_ =
      AddStatistics(permafrost.thaw_depth_statistics, "thaw_depth_in_m_", kThawDepthPrecision);
  thaw_depth_sums_.assign(static_cast<std::size_t>(zone_count) + 1, zone_sums{});
  permafrost_on = true;
}

// ---------------------------------------------------------------- glacier list and yearly update

glacier_grids schneemodellklasse::GeometryGrids() {
  // Collects the sizes and grids the free glacier functions work on, including the previous
  // shares, codes and balances.
  glacier_grids g;
  g.nrows = nrows;
  g.ncols = ncols;
  g.row_ranges = row_ranges;
  g.nodata = nodata_value;
  g.cellsize = cellsize;
  g.subbasins = subbasin_grid_;
  g.elevation = elevation_;
  g.shares = glacier_shares_;
  g.codes = glacier_codes_;
  g.old_shares = old_shares_.data;
  g.old_codes = old_codes_.data;
  g.firn_sum = firn_sum_.data;
  g.firn = firn_stack_.get();
  g.firn_levels = firn_levels;
  g.mass_balance = mass_balance_.data;
  g.old_mass_balance = old_mass_balance_.data;
  return g;
}

// The order must match the fields of glacier_geometry_parameters.
glacier_geometry_parameters schneemodellklasse::GeometryParameters() const {
  return {glacier.VAscaling, glacier.VAexponent, glacier.numElevBands, glacier.extraWeightFactorBand0,
          glacier.relSizeNewGlacier};
}

// Does nothing before SetUpGlaciers has finished or for a static method.
void schneemodellklasse::BuildGlacierList() {
  if (glaciers_on && glacier.kind.dynamic)
    ::velmo::BuildGlacierList(GeometryGrids(), GeometryParameters(), glaciers, messages);
}

void schneemodellklasse::UpdateGlacierGeometry() {
  if (glaciers_on && glacier.kind.dynamic)
    ::velmo::UpdateGlacierGeometry(GeometryGrids(), GeometryParameters(), glaciers, messages);
}

void schneemodellklasse::RedistributeGlacierBalance() {
  if (glaciers_on && glacier.kind.dynamic) ::velmo::RedistributeGlacierBalance(GeometryGrids(), glaciers);
}

// Seasonal ice factor from the mean and amplitude set up in SetUpGlaciers.
double schneemodellklasse::SeasonalIceFactor(int day, int month) {
  return SeasonalFactor(a_ice_mean_, a_ice_amplitude_, day, month, month_lengths);
}

double schneemodellklasse::SeasonalSnowFactor(int day, int month) {
  return SeasonalFactor(a_snow_mean_, a_snow_amplitude_, day, month, month_lengths);
}

// ---------------------------------------------------------------- the step

void schneemodellklasse::ClearGlacierFreeCells() {
  // Cleared at the start of each step; EvaluateGlacierYear sets it again when shares change.
  glacier_cells_changed_ = false;
  const bool dynamic = glacier.kind.dynamic;
  // Dynamic runs record this step's starting shares as the previous ones.
  if (dynamic) KeepSharesAsPrevious();
  // Only a cell with a glacier share holds glacier values.
  for (int r = first_row; r <= last_row; ++r) {
    const row_range cols = ColumnsOf(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (zone_grid[r][c] == nodata_value || CellGlacierShare(glacier_shares_[r][c]) > 0.0) continue;
      firn_melt_.data[r][c] = ice_melt_.data[r][c] = 0.0;
      if (!dynamic) continue;
      snow_melt_on_glacier_.data[r][c] = 0.0;
      solid_on_glacier_.data[r][c] = liquid_on_glacier_.data[r][c] = total_on_glacier_.data[r][c] = 0.0;
    }
  }
}

// Adds each subbasin's sums to its tables. The mass balance per glacier part is weighted by
// glacier shares instead of cells. The storage table without glaciers exists only for dynamic
// runs, hence its check.
void schneemodellklasse::FeedGlacierTables() {
  for (int s = 1; s <= subbasin_count; ++s) {
    const glacier_subbasin_sums& sum = glacier_sums_[static_cast<std::size_t>(s)];
    firn_melt_table_->AddZoneSums(s, sum.cells, sum.firn, sum.divisor);
    ice_melt_table_->AddZoneSums(s, sum.cells, sum.ice, sum.divisor);
    snow_melt_table_->AddZoneSums(s, sum.cells, sum.snow, sum.divisor);
    if (!glacier.kind.dynamic) continue;
    firn_table_->AddZoneSums(s, sum.cells, sum.firn_water, sum.divisor);
    mass_balance_table_->AddZoneSums(s, sum.cells, sum.balance, sum.divisor);
    glacier_mass_balance_table_->AddZoneSums(s, sum.shares, sum.balance, sum.share_divisor);
  }
  if (storage_without_glaciers_table_) {
    for (int z = 1; z <= zone_count; ++z) {
      const zone_sums& sum = storage_without_glaciers_sums_[static_cast<std::size_t>(z)];
      storage_without_glaciers_table_->AddZoneSums(z, sum.cells, sum.value, sum.divisor);
    }
  }
}

// Returns water handed to runoff as a depth over the subbasin, and records the current share as
// drained. A second call in the same step therefore finds no change and returns 0.
double schneemodellklasse::KeepGlacierStorageWater(std::size_t i) {
  glacier_fraction& f = glacier_fractions[i];
  glacier_outflow& q = glacier_outflows[i];
  const double share = f.Share();
  const double drained = f.drained_share;
  f.drained_share = share;
  if (share == drained) return 0.0;
  if (share > 0.0) {
    // The outflows are depths over the glacier share: a share that shrinks
    // or grows spreads the same water over the new one.
    if (drained > 0.0) {
      // Keeps outflow times share constant. For example, drained 0.4 and share 0.2 double each
      // outflow.
      const double scale = drained / share;
      q = {q.ice * scale, q.firn * scale, q.snow * scale};
    }
    return 0.0;
  }
  // A subbasin whose glaciers are gone hands what their storages held to
  // its runoff.
  const double step_hours = time_interval / kMinutesPerHour;
  // With no glacier share left, the storage contents are a depth over the last drained share.
  // Multiplying by it turns them into a depth over the subbasin, and the outflows are reset to 0.
  const double held = LinearStorageContent(q.ice, StorageRecession(step_hours, glacier.kice_els)) +
                      LinearStorageContent(q.firn, StorageRecession(step_hours, glacier.kfirn_els)) +
                      LinearStorageContent(q.snow, StorageRecession(step_hours, glacier.ksnow_els));
  q = glacier_outflow{};
  return held * drained;
}

void schneemodellklasse::RunGlacierStorages() {
  // Only process 0 runs the subbasin storages.
  if (process_index != 0) return;
  const double step_hours = time_interval / kMinutesPerHour;
  const double ice = StorageRecession(step_hours, glacier.kice_els);
  const double firn = StorageRecession(step_hours, glacier.kfirn_els);
  const double snow = StorageRecession(step_hours, glacier.ksnow_els);
  for (int s = 1; s <= subbasin_count; ++s) {
    const auto i = static_cast<std::size_t>(s);
    const glacier_subbasin_sums& sum = glacier_sums_[i];
    double runoff_sum = 0.0;
    // Without cells or a divisor, the storages get no inflow in this step but still recede.
    const bool weighed = sum.cells > 0.0 && sum.divisor > 0.0;
    if (glacier_fractions[i].glacierised) {
      double runoff = KeepGlacierStorageWater(i);  // a depth over the subbasin
      const double share = glacier_fractions[i].Share();
      if (share > 0.0) {
        // Table means over the whole subbasin, as depths over its glacier share.
        glacier_outflow& q = glacier_outflows[i];
        // Turns the table sums into a depth over the glacier share. For example, a subbasin mean
        // melt of 2 mm with share 0.25 feeds 8 mm into the storage.
        const double scale = weighed ? 1.0 / (sum.divisor * share) : 0.0;
        q.ice = LinearStorageOutflow(sum.ice * scale, q.ice, ice);
        q.firn = LinearStorageOutflow(sum.firn * scale, q.firn, firn);
        q.snow = LinearStorageOutflow(sum.snow * scale, q.snow, snow);
        // Back to a depth over the whole subbasin.
        runoff = (q.ice + q.firn + q.snow) * share;
      }
      runoff_sum = runoff * sum.divisor;
      if (subbasin_runoff_) {
        // Row 0 is the subbasin's runoff; row 1 hands the glacier's part to
        // the soil step, which adds its own.
        subbasin_runoff_[0][s] = runoff;
        subbasin_runoff_[1][s] = runoff;
      }
    }
    // Subbasins that were never glacierised add a zero sum.
    total_melt_table_->AddZoneSums(s, sum.cells, runoff_sum, sum.divisor);
  }
}

void schneemodellklasse::KeepSharesAsPrevious() {
  for (int r = storage_first_row; r <= storage_last_row; ++r)
    for (int c = 1; c <= ncols; ++c) old_shares_.data[r][c] = glacier_shares_[r][c];
}

// The order matters. Shares are kept first; the cells of this process's region are then evaluated.
// Process 0 updates the geometry and redistributes the balance, and the covers are carried across
// the changed shares before the fractions and storages are recomputed.
void schneemodellklasse::EvaluateGlacierYear() {
  KeepSharesAsPrevious();

  for (int r = 1; r <= nrows; ++r) {
    const double* region_row = regions_ ? regions_[r] : nullptr;
    const row_range cols = ColumnsOf(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (zone_grid[r][c] == nodata_value) continue;
      // With a region grid, each process evaluates only the cells whose region equals its index.
      if (region_row && static_cast<int>(region_row[c]) != process_index) continue;
      EvaluateGlacierCell(r, c);
    }
  }
  if (process_index == 0) {
    UpdateGlacierGeometry();
    RedistributeGlacierBalance();
    EmptyHook(0, 0, 0);
    *messages << "DEBUG: glaciers changed, updating glaicerlist now..."
              << "[end-entry]";
  }
  CarryCoversAcrossShares();
  RecomputeGlacierFractions();
  for (int r = storage_first_row; r <= storage_last_row; ++r)
    for (int c = 1; c <= ncols; ++c) {
      double& balance = mass_balance_.data[r][c];
      double& old_balance = old_mass_balance_.data[r][c];
      // Glacier cells start the new year with the old balance equal to the current one. Any other
      // zone cell resets both to 0.
      if (subbasin_grid_[r][c] > nodata_value && CellGlacierShare(glacier_shares_[r][c]) > 0.0) {
        old_balance = balance;
      } else {
        // Outside the zone grid the balances stay without value.
        balance = old_balance = zone_grid[r][c] == nodata_value ? nodata_value : 0.0;
      }
    }
  glacier_cells_changed_ = true;
  // Must run after CarryCoversAcrossShares. Started cells had their previous share set to the new
  // one, so the carry sees no change, as StartGlacierCell already rescaled their cover.
  PublishSharesBeforeEvaluation();
}

// Restores the share each started cell had before, then empties the list so the next year starts
// without entries.
void schneemodellklasse::PublishSharesBeforeEvaluation() {
  for (const started_glacier& cell : started_glaciers_)
    old_shares_.data[cell.row][cell.col] = cell.share_before;
  started_glaciers_.clear();
}

// The year of a glacier cell ends, or deep snow starts a glacier; the snow
// on the glacier share has then gone into the firn.
void schneemodellklasse::EvaluateGlacierCell(int r, int c) {
  double& solid = solid_.data[r][c];
  double& liquid = liquid_.data[r][c];
  const double share = CellGlacierShare(glacier_shares_[r][c]);
  if (share > 0.0) {
    AgeGlacierCell(r, c, share);
  } else if (solid + liquid > glacier.maxSnowPackToCreateGlacier) {
    StartGlacierCell(r, c);
  } else {
    return;
  }
  // The glacier cover has gone into the firn, so it starts the new year empty. total_ is refreshed
  // from the cell cover left behind.
  solid_on_glacier_.data[r][c] = liquid_on_glacier_.data[r][c] = total_on_glacier_.data[r][c] = 0.0;
  total_.data[r][c] = solid + liquid;
}

// The snow of the year turns into firn, the oldest firn into ice.
void schneemodellklasse::AgeGlacierCell(int r, int c, double share) {
  double& solid = solid_.data[r][c];
  double& liquid = liquid_.data[r][c];
  double& glacier_solid = solid_on_glacier_.data[r][c];
  double& glacier_liquid = liquid_on_glacier_.data[r][c];
  if (share < 1.0) {
    mass_balance_.data[r][c] += MoveExcessToGlacier(glacier.maxSnowPackToCreateGlacier, share, solid, liquid,
                                                    glacier_solid, glacier_liquid);
  } else {
    solid = liquid = 0.0;
  }
  old_codes_.data[r][c] = glacier_codes_[r][c];
  firn_sum_.data[r][c] =
      AgeFirnStack(firn_stack_.get()[r][c], firn_levels, glacier_solid + glacier_liquid, nodata_value);
}

// Deep snow on a cell without glacier starts one: a code above 0 stays, any
// other joins a neighbouring glacier or starts a new one.
void schneemodellklasse::StartGlacierCell(int r, int c) {
  const double new_share = glacier.relSizeNewGlacier;
  double& solid = solid_.data[r][c];
  double& liquid = liquid_.data[r][c];
  double& glacier_solid = solid_on_glacier_.data[r][c];
  double& glacier_liquid = liquid_on_glacier_.data[r][c];
  if (glacier_codes_[r][c] > 0.0) {
    old_codes_.data[r][c] = glacier_codes_[r][c];
  } else {
    // Code -1 marks a cell that joins a neighbouring glacier or starts a new one in the geometry
    // update.
    glacier_codes_[r][c] = -1.0;
  }
  started_glaciers_.push_back({r, c, glacier_shares_[r][c]});
  // The previous share is set to the new one too, so CarryCoversAcrossShares leaves this cell
  // alone; PublishSharesBeforeEvaluation restores it afterwards.
  glacier_shares_[r][c] = old_shares_.data[r][c] = new_share;
  // The step's outflow and snow evaporation left the cover over the whole
  // cell: over the new glacier-free share the same water. Under ice
  // throughout the cell has neither, and the cover takes them back.
  double& outflow = outflow_.data[r][c];
  double* evaporated = snow_evaporation_ ? &snow_evaporation_[r][c] : nullptr;
  if (FullyGlacierised(new_share)) {
    solid += std::exchange(outflow, 0.0) + (evaporated ? std::exchange(*evaporated, 0.0) : 0.0);
  } else {
    // For example, new share 0.2 turns an outflow of 4 over the cell into 5 over the free share.
    outflow /= 1.0 - new_share;
    if (evaporated) *evaporated /= 1.0 - new_share;
  }
  // The glacier cover starts at the cell's own depth, and the excess over the threshold is then
  // moved onto it as well.
  glacier_solid = solid;
  glacier_liquid = liquid;
  MoveExcessToGlacier(glacier.maxSnowPackToCreateGlacier, new_share, solid, liquid, glacier_solid,
                      glacier_liquid);
  // The new firn stack holds only its youngest level, and both balances start at that water.
  double* levels = firn_stack_.get()[r][c];
  for (int l = 1; l <= firn_levels; ++l) levels[l] = 0.0;
  if (firn_levels >= 1) levels[1] = glacier_solid + glacier_liquid;
  levels[0] = firn_levels >= 1 ? levels[1] : 0.0;
  firn_sum_.data[r][c] = levels[0];
  mass_balance_.data[r][c] = old_mass_balance_.data[r][c] = levels[0];
}

void schneemodellklasse::CarryCoversAcrossShares() {
  double*** stack = firn_stack_.get();
  // Called for cells whose share went from before to after.
  const auto carry = [&](int r, int c, double before, double after) {
    if (zone_grid[r][c] == nodata_value) return;
    // The firn is a depth over the glacier share, the ordinary cover and
    // the step's outflow from it depths over the rest.
    double* levels = stack[r][c];
    double& solid = solid_.data[r][c];
    double& liquid = liquid_.data[r][c];
    double& outflow = outflow_.data[r][c];
    const double firn_water = before * firn_sum_.data[r][c];
    // Dividing by after keeps the firn water. For example, 100 mm over share 0.5 becomes 200 mm
    // over share 0.25.
    if (after > 0.0) ScaleFirnStack(levels, firn_levels, before / after, nodata_value);
    // The snow evaporation of the step came from the cover before the
    // update: a depth over the glacier-free share as well.
    double* evaporation = snow_evaporation_ ? &snow_evaporation_[r][c] : nullptr;
    if (after < 1.0) {
      // The factor comes from both shares, to keep the water of the free share.
      const double scale = GlacierFreeDepthScale(before, after);
      solid *= scale;
      liquid *= scale;
      outflow *= scale;
      if (evaporation) *evaporation *= scale;
      if (after <= 0.0 && firn_water > 0.0) {
        // A cell the ice left keeps its firn as snow, a depth over the
        // whole cell now; the cover was rescaled without it.
        ScaleFirnStack(levels, firn_levels, 0.0, nodata_value);
        solid += firn_water;
      }
    } else {
      // Under ice throughout: the cover and its outflow join the youngest
      // firn; a cell without glacier-free share has no evaporation, so the
      // snow it evaporated in this step joins them.
      const double evaporated = evaporation ? std::exchange(*evaporation, 0.0) : 0.0;
      // The free share's water as a depth over the cell. For example, before 0.8 with 50 mm in all
      // gives 10 mm, which is divided by after to become a depth over the glacier share.
      const double water = (1.0 - before) * (solid + liquid + outflow + evaporated);
      if (firn_levels >= 1 && levels[1] != nodata_value) levels[1] += water / after;
      levels[0] = FirnSum(levels, firn_levels, nodata_value);
      solid = liquid = outflow = 0.0;
    }
    firn_sum_.data[r][c] = levels[0];
    total_.data[r][c] = solid + liquid;
  };
  const auto columns = [this](int r) { return ColumnsOf(r); };
  ForEachGlacierShareChange(old_shares_.data, glacier_shares_, first_row, last_row, columns, carry);
}

void schneemodellklasse::RecomputeGlacierFractions() {
  // Copied before recomputing, to carry the drained shares and flags over.
  const std::vector<glacier_fraction> before = glacier_fractions;
  ComputeGlacierFractions();
  for (std::size_t i = 1; i < glacier_fractions.size(); ++i) {
    glacier_fraction& f = glacier_fractions[i];
    f.drained_share = before[i].drained_share;
    // A subbasin keeps its flag; one that gained a glacier drains it too,
    // from storages that start empty.
    if (!before[i].glacierised && f.glacier_area > 0.0) glacier_outflows[i] = glacier_outflow{};
    // Stays set once a subbasin had glacier, so its storages keep draining after the ice is gone.
    f.glacierised = before[i].glacierised || f.glacier_area > 0.0;
    // The storages keep their water across the new shares, in this step.
    if (!f.glacierised || process_index != 0) continue;
    // Only process 0 hands water to runoff, adding it to both rows of subbasin_runoff_.
    const double handed = KeepGlacierStorageWater(i);
    if (handed != 0.0 && subbasin_runoff_) {
      subbasin_runoff_[0][i] += handed;
      subbasin_runoff_[1][i] += handed;
    }
  }
}

void schneemodellklasse::WriteGlacierOutputs() {
  // The melt grids are written for every method. The stack and the dynamic grids are written only
  // when dynamic, and each of them only if it was registered.
  for (const module_grid* grid : {&firn_melt_, &ice_melt_}) WriteGridOutput(grid->index, 1, false);
  if (!glacier.kind.dynamic) return;
  WriteStackOutput(firn_sum_.index);
  for (const module_grid* grid :
       {&mass_balance_, &old_mass_balance_, &solid_on_glacier_, &liquid_on_glacier_, &total_on_glacier_,
        &snow_melt_on_glacier_, &surface_temperature_on_glacier_, &snow_temperature_on_glacier_,
        &snow_evaporation_on_glacier_}) {
    if (grid->registered) WriteGridOutput(grid->index, 1, false);
  }
}

}  // namespace velmo
