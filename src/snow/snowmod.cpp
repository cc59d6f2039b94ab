// The snow model: construction, links, the cell loop of the step, slides, statistics, outputs and clean-up.
#include "snow/snowmod.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/diagnostics.h"
#include "framework/gridtable.h"
#include "setup/grid_names.h"
#include "setup/lake_section.h"
#include "setup/section_reader.h"
#include "setup/settings.h"
#include "setup/statefile.h"
#include "setup/tables.h"
#include "setup/tracers.h"
#include "setup/vegparams.h"

namespace velmo {
namespace {

// Module name handed to the base class constructor; it is also the `name` that the fatal and
// warning messages quote.
constexpr const char* kModuleName = "snow_model";
// Name written in the set-up message together with the compile date and time of the file.
constexpr const char* kSourceModule = "snowmod";
// Steps longer than this run the cell step for the night and the day part.
constexpr double kLongestSinglePart = 720.0;  // minutes
// Decimals of the outflow tables and of the others.
constexpr int kOutflowPrecision = 4;
// Decimals of every statistics table except the two outflow tables.
constexpr int kStatisticsPrecision = 3;
// Upper bound of the month that HasDate accepts; months below 1 or above 12 make the step undated.
constexpr int kLastMonth = 12;
// Upper bound of the day that HasDate accepts, whatever the month; day 31 of a 30-day month still
// passes.
constexpr int kLongestMonth = 31;
// The files of the deposition index's gain are the snowfall's with this
// before their extension.
constexpr const char* kDepositionGainMarker = "_deposition_index";

// The statistics of a run of cells of one zone, summed as AddCell would add
// them cell by cell, for N tables that take the same cells.
template <int N>
class zone_run {
 public:
  // `tables` is held by reference, so the array must outlive the run. Only its first N entries are
  // read, so a zone_run<kCoverValuesWithoutSlides> leaves the slide tables alone.
  zone_run(const std::array<zonalstatistic*, kCoverValueCount>& tables, double nodata)
      : tables_(tables), nodata_(nodata) {}
  // The last run of the step is only handed on here, so the object must be destroyed before the
  // tables end their step.
  ~zone_run() { Flush(); }
  zone_run(const zone_run&) = delete;
  zone_run& operator=(const zone_run&) = delete;

  // Cell (r, c) of zone index `zone` with statistics weight `weight`.
  void Add(int r, int c, int zone, double weight, const std::array<double, N>& values) {
    // A single nodata value among the N values sends the whole cell down the slow path, which
    // leaves the run's sums as they are.
    bool has_nodata = false;
    for (int k = 0; k < N; ++k) has_nodata |= values[static_cast<std::size_t>(k)] == nodata_;
    if (has_nodata) {
      AddEach(r, c, zone, values);
      return;
    }
    // Sums are kept for one zone at a time. A change of zone hands the finished run to the tables,
    // so a row of zones 2,2,3 makes one AddZoneSums call for zone 2 before zone 3 starts.
    if (zone != zone_) {
      Flush();
      zone_ = zone;
    }
    // Example: zone 2 with weights 1, 1, 0.5 and values 4, 6, 2 gives count 3, divisor 2.5 and sum
    // 11. Flush then passes (2, 3, 11, 2.5).
    count_ += 1.0;
    divisor_ += weight;
    for (int k = 0; k < N; ++k)
      sums_[static_cast<std::size_t>(k)] += weight * values[static_cast<std::size_t>(k)];
  }
  // The rare paths stay out of the cell loop.
  [[gnu::noinline]] void AddEach(int r, int c, int zone, const std::array<double, N>& values) {
    // Each table leaves a nodata value out on its own.
    for (int k = 0; k < N; ++k)
      if (tables_[static_cast<std::size_t>(k)])
        tables_[static_cast<std::size_t>(k)]->AddCell(r, c, zone, values[static_cast<std::size_t>(k)], 1.0);
  }
  // Hands the run to each table, skipping null entries (tables that were never created). Called on
  // a zone change and from the destructor.
  [[gnu::noinline]] void Flush() {
    // An empty run, such as the one before the first cell, sends nothing.
    if (count_ > 0.0) {
      for (int k = 0; k < N; ++k)
        if (tables_[static_cast<std::size_t>(k)])
          tables_[static_cast<std::size_t>(k)]->AddZoneSums(zone_, count_, sums_[static_cast<std::size_t>(k)],
                                                            divisor_);
    }
    // The counters start from zero again, so no run is counted twice.
    count_ = divisor_ = 0.0;
    sums_.fill(0.0);
  }

 private:
  // The module's own table array; null entries are tables that are switched off.
  const std::array<zonalstatistic*, kCoverValueCount>& tables_;
  double nodata_;
  // -1 matches no zone index, so the first cell always starts a new run.
  int zone_ = -1;
  double count_ = 0.0;
  double divisor_ = 0.0;
  std::array<double, N> sums_{};
};

}  // namespace

// ================================================================ construction

schneemodellklasse::schneemodellklasse(MessageStream* stream, const model_settings& settings,
                                       grid_table* shared_grids)
    : teilmodellklasse(stream, settings, kModuleName, shared_grids, true) {
  // The storage grids cover the module's own rows unless slides widen them in SetUpModule.
  storage_first_row = first_row;
  storage_last_row = last_row;
  // A module switched off by the control file builds no grids or tables. The link methods check
  // the same value and do nothing.
  if (flow_control_parameter == 0) return;
  SetUpModule();
}

// The owned matrices and statistics tables are held by members that free them.
schneemodellklasse::~schneemodellklasse() = default;

// Set-up in a fixed order. The control section is read before the statistics and grids that it
// names. Input grids are found before the module registers its own. SetRunConstants comes last
// because it may correct T0R.
void schneemodellklasse::SetUpModule() {
  *messages << "file " << kSourceModule << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // Entry 2 of the grid table is taken as the elevation. Both the slide order and the land-use
  // albedo read it.
  elevation_ = (*grids)[2].data;
  // Builds the subbasin zones and their code map, which the glacier tables use to find a cell's
  // subbasin.
  RankZoneGrid(subbasin_grid_, subbasins_, subbasin_code_map_, subbasin_count, max_subbasin_code_);
  // The region grids are looked up only when the base class holds none.
  if (!mpi_regions_data) {
    mpi_regions_data = OptionalGridData("MPIRegions", true);
    mpi_helper_data = OptionalGridData("MPIHelper", true);
  }
  // Needs the region grid just found.
  FindOtherRegions();
  // There is at least one layer even when the multilayer table reports none.
  layer_count = multilayer_table ? std::max(1, multilayer_table[1].LayerCount()) : 1;

  section_reader in(*this, kReadingOn);
  ReadSnowSection(in, parameters);
  // Slides move snow between cells of any rows, so the storages must span the whole grid rather
  // than this process's rows.
  if (parameters.kind.slides) {
    storage_first_row = 1;
    storage_last_row = nrows;
  }
  CloseSection(in);
  // Needs the file names and codes read from the section above.
  CreateStatistics();
  // Midpoint and half range of the seasonal melt factor. Example: RMFMIN 1 and RMFMAX 3 give a
  // mean of 2 and an amplitude of 1.
  rmf_mean_ = parameters.RMFMIN + (parameters.RMFMAX - parameters.RMFMIN) / 2.0;
  rmf_amplitude_ = (parameters.RMFMAX - parameters.RMFMIN) / 2.0;

  FindConstructionGrids();
  // Only method 4 reads the vapour pressure of each cell.
  if (parameters.method == 4) in_.vapour_pressure = RequiredData("vapor_pressure");
  // Steps longer than 720 minutes run a night part, which needs its own temperature.
  if (time_interval > kLongestSinglePart) in_.night_temperature = RequiredData("temperature_night");
  // The module registers its own grids at FirstFreeEntry, so a full table stops the run here with
  // an explanation rather than later.
  if (grids->FirstFreeEntry() >= kGridTableLimit) {
    *messages
        << "FATAL: no free grid left. Please contact the author to set the number of available grids to a "
           "larger number "
        << kGridTableLimit << "[end-entry]";
    throw ErrorCode{kNoFreeGridCode};
  }
  if (parameters.kind.slides) {
    for (int k = 0; k < kSlideNeighbourCount; ++k)
      slide_fraction_[k] = RequiredData("slidefraction" + std::to_string(k + 1));
    slope_ = RequiredData("slope_angle");
  }
  // The deposition index methods read it in each cell step.
  if (parameters.kind.deposition_index) in_.deposition_index = RequiredData("deposition_index");
  if (EnergyBalance()) FindEnergyBalanceGrids();
  RegisterSnowGrids();
  if (glaciers_on) RegisterGlacierGrids();
  // Permafrost is modelled only when both grids are present.
  if (FindGrid("ThawCoeffPermaFrost", true) > 0 && FindGrid("PermafrostThawDepth", true) > 0)
    SetUpPermafrost();
  SetRunConstants();
  // The module stays not ready until SetSubbasinRunoff provides the runoff grid.
  ready = 0;
}

// Cells of other regions are left out; when there are none, the cell loops
// need not read the region grid.
void schneemodellklasse::FindOtherRegions() {
  // A null region grid makes every cell of a zone count as this process's own.
  regions_ = nullptr;
  // The search stops at the first cell of another process. Cells outside the zone grid do not
  // count.
  for (int r = first_row; mpi_regions_data && r <= last_row && !regions_; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (zone_grid[r][c] != nodata_value && static_cast<int>(mpi_regions_data[r][c]) != process_index) {
        regions_ = mpi_regions_data;
        break;
      }
}

// The constants of the cell step that hold for the whole run.
void schneemodellklasse::SetRunConstants() {
  // Rain above T0R and melt above T0 would contradict each other if T0 were higher. Example: T0 1
  // and T0R 0 leave T0R at 1.
  if (parameters.T0 > parameters.T0R) {
    *messages << "ERROR: \n-----------------------------------------------------------------------\n"
              << "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
              << "   because these thresholds are contradicting each other, T0R was set to T0!               "
                 "     \n"
              << "-----------------------------------------------------------------------"
              << "[end-entry]";
    parameters.T0R = parameters.T0;
  }
  // Copies of the run-wide parameters in the form the cell step takes; the step constants are
  // added each step by SetStepConstants.
  constants_.kind = parameters.kind;
  constants_.t0r = parameters.T0R;
  constants_.transzone = parameters.transzone;
  constants_.t0 = parameters.T0;
  constants_.crfr = parameters.CRFR;
  constants_.steps_per_day = steps_per_day;
  balance_ = snow_balance_constants{parameters.T0,           parameters.LWINcorr, parameters.LWOUTcorr,
                                    parameters.EnBalScaling, time_interval,       nodata_value};
}

void schneemodellklasse::CloseSection(section_reader& in) {
  // A section that cannot be closed ends the run with this message.
  in.Close("FATAL: cannot close " + control_file_name);
}

// FindRequiredGrid handles a missing entry; DataOf handles an entry that has no data.
double** schneemodellklasse::RequiredData(const std::string& grid_name) {
  return DataOf(FindRequiredGrid(grid_name), grid_name);
}

// The data of an entry found by a required look-up; an entry without data is
// as good as none.
double** schneemodellklasse::DataOf(int index, const std::string& grid_name) {
  // An entry may exist in the table without any data allocated yet.
  double** data = (*grids)[index].data;
  if (!data)
    RaiseFatal(messages, "FATAL: the grid " + grid_name + " needed within " + name + " holds no data",
               kMissingGridCode);
  return data;
}

zonalstatistic* schneemodellklasse::AddStatistics(const statistics_file& table_file, const std::string& label,
                                                  int precision, bool subbasins) {
  // Each table gets its own copy of the zones, because the per-zone accumulators below are written
  // by the table.
  auto table = std::make_unique<statistics_table>();
  if (subbasins) {
    table->zones = subbasins_;
  } else {
    // Entries 0 to zone_count are copied, so the vector holds one entry more than there are zones.
    table->zones.assign(zone_table, zone_table + zone_count + 1);
  }
  // The copied zones may carry sums from earlier use, so every accumulator starts at zero.
  for (zone_record& zone : table->zones) zone.weight_sum = zone.value_sum = zone.mean_divisor = 0.0;
  // Entry 0 is not counted as a zone.
  const int count = static_cast<int>(table->zones.size()) - 1;
  std::string file_name = table_file.file;
  int error = 0;
  table->table = std::make_unique<zonalstatistic>(
      error, messages, nodata_value, cell_weights, nrows, ncols, table->zones.data(), count, table_file.code,
      precision, file_name, DefaultOutputDirectory.get(), output_list_count,
      output_list.empty() ? nullptr : output_list.data(), time_interval < kMinutesPerHour);
  // A table that cannot be opened ends the set-up with its error code.
  if (error != 0) throw ErrorCode{error};
  table->table->WriteHeader(label, name);
  // statistics_ owns the table. The pointer returned stays valid until CloseStatistics clears
  // statistics_.
  zonalstatistic* result = table->table.get();
  statistics_.push_back(std::move(table));
  return result;
}

// Each table has a fixed slot in cover_tables_. A slot left null, such as the deposition gain
// without the deposition index or the slide tables without slides, is skipped by zone_run.
void schneemodellklasse::CreateStatistics() {
  const snow_parameters& p = parameters;
  cover_tables_[kCoverOutflow] = AddStatistics(
      p.outflow_statistics, "snow_melt_(effective_outflow_from_snow_cover)___", kOutflowPrecision);
  cover_tables_[kCoverMelt] = AddStatistics(
      p.melt_statistics, "snow_melt_only(effective_outflow_from_snow_cover)___", kOutflowPrecision);
  cover_tables_[kCoverStorage] =
      AddStatistics(p.storage_statistics, "snow_storage_in_mm___", kStatisticsPrecision);
  cover_tables_[kCoverSnowDays] =
      AddStatistics(p.snow_days_statistics, "snow_days____", kStatisticsPrecision);
  cover_tables_[kCoverSnowAge] = AddStatistics(p.snow_age_statistics, "snow_age____", kStatisticsPrecision);
  cover_tables_[kCoverSnowfall] = AddStatistics(p.snow_statistics, "p_snow____", kStatisticsPrecision);
  cover_tables_[kCoverRain] = AddStatistics(p.rain_statistics, "p_rain____", kStatisticsPrecision);
  cover_tables_[kCoverAlbedo] = AddStatistics(p.albedo_statistics, "albedo____", kStatisticsPrecision);
  // The gain table has no entry of its own in the section. Its file is the snowfall table's with
  // the marker added, and it uses the same code.
  if (p.kind.deposition_index)
    cover_tables_[kCoverDepositionGain] = AddStatistics(
        {FileNameWithMarker(p.snow_statistics.file, kDepositionGainMarker), p.snow_statistics.code},
        "deposition_index_gain____", kStatisticsPrecision);
  if (EnergyBalance()) {
    temperature_tables_[0] =
        AddStatistics(p.snow_temperature_statistics, "snowtemp____", kStatisticsPrecision);
    temperature_tables_[1] =
        AddStatistics(p.surface_temperature_statistics, "surftemp____", kStatisticsPrecision);
  }
  // These three slots lie past the values the cell loop adds; they are filled only by
  // AccumulateStatistics after the slides.
  if (p.kind.slides) {
    cover_tables_[kCoverInputMass] =
        AddStatistics(p.input_mass_statistics, "input_mass____", kStatisticsPrecision);
    cover_tables_[kCoverMobileMass] =
        AddStatistics(p.mobile_mass_statistics, "mobile_mass____", kStatisticsPrecision);
    cover_tables_[kCoverDeposition] =
        AddStatistics(p.deposition_statistics, "deposition____", kStatisticsPrecision);
  }
}

void schneemodellklasse::FindConstructionGrids() {
  // The grid the balance and FinishCell write the cell's albedo into.
  albedo_ = RequiredData("albedo");
  snow_evaporation_ = OptionalGridData("snow_evaporation", true);
  // Entry 0 stays null, so layer l is at index l.
  landuse_.assign(static_cast<std::size_t>(layer_count) + 1, nullptr);
  for (int l = 1; l <= layer_count; ++l)
    landuse_[static_cast<std::size_t>(l)] = RequiredData(LayerGridName(kLanduseName, l));

  // Glaciers are set up only when a glacier share grid is found.
  if (GlacierShareGrid(*this)) SetUpGlaciers();
}

// A grid of the snow cover: a grid of that name already in the table (a
// standard grid) is used as it is; otherwise the module's own.
schneemodellklasse::module_grid schneemodellklasse::StorageGrid(const std::string& grid_name,
                                                                const output_grid& output, int rows_first,
                                                                int rows_last, bool read_initial,
                                                                state_grid_kind kind) {
  // A grid found without data is not used. In that case the module reads or makes its own grid.
  const int existing = FindGrid(grid_name, true);
  // A grid taken from the table is marked unregistered, so ReleaseModuleGrids never releases a
  // grid this module did not register.
  if (existing > 0 && (*grids)[existing].data) return {(*grids)[existing].data, existing, false};
  return ReadOrOwnGrid(grid_name, output, rows_first, rows_last, read_initial, kind,
                       state_grid_section::snow_model);
}

schneemodellklasse::module_grid schneemodellklasse::OwnGrid(const std::string& grid_name,
                                                            const std::string& file_name, int write_code,
                                                            int rows_first, int rows_last, bool fill_zero) {
  // matrices_ owns the memory. The grid table only records the pointer.
  double** data = matrix(rows_first, rows_last, 1, ncols, rows_last);
  matrices_.emplace_back(data);
  // Cells outside the zone grid get nodata and the others get zero, so the statistics and outputs
  // of the first step see no stale values.
  if (fill_zero) {
    for (int r = rows_first; r <= rows_last; ++r)
      for (int c = 1; c <= ncols; ++c) data[r][c] = zone_grid[r][c] == nodata_value ? nodata_value : 0.0;
  }
  // The set-up checked once that this is below kGridTableLimit.
  const int index = grids->FirstFreeEntry();
  RegisterGrid(index, file_name, data, nullptr, 0, grid_name, write_code, rows_first, rows_last);
  return {data, index, true};
}

void schneemodellklasse::RegisterSnowGrids() {
  const snow_parameters& p = parameters;
  // Only readgrid 1 reads the initial storages from files.
  const bool read = p.readgrid == 1;
  const int s0 = storage_first_row;
  const int s1 = storage_last_row;
  solid_ = StorageGrid(kSolidSnowName, p.solid_grid, s0, s1, read);
  liquid_ = StorageGrid(kLiquidSnowName, p.liquid_grid, s0, s1, read);
  total_ = StorageGrid(kTotalSnowName, p.total_grid, s0, s1, read);
  // Days and age read from files cover the module's rows; otherwise they follow the storage rows,
  // which slides widen to the whole grid.
  snow_days_ = StorageGrid("days_snow", p.snow_days_grid, read ? first_row : s0, read ? last_row : s1, read,
                           state_grid_kind::kDays);
  snow_age_ = StorageGrid("snow_age", p.snow_age_grid, read ? first_row : s0, read ? last_row : s1, read,
                          state_grid_kind::kDays);
  if (EnergyBalance()) RegisterEnergyBalanceGrids();
  // Runs before the fraction grids, so the slide grids take the next free entries first.
  if (p.kind.slides) SetUpSlides();
  snow_fraction_ =
      OwnGrid("snow_fraction", p.snow_grid.file, p.snow_grid.write_code, first_row, last_row, true);
  rain_fraction_ =
      OwnGrid("rain_fraction", p.rain_grid.file, p.rain_grid.write_code, first_row, last_row, true);
  if (p.kind.deposition_index)
    deposition_gain_ =
        OwnGrid("deposition_index_gain", FileNameWithMarker(p.snow_grid.file, kDepositionGainMarker),
                p.snow_grid.write_code, first_row, last_row, true);
  outflow_ =
      OwnGrid(kSnowOutflowName, p.outflow_grid.file, p.outflow_grid.write_code, first_row, last_row, true);
  melt_ = OwnGrid("melt_from_snowcover", p.melt_grid.file, p.melt_grid.write_code, first_row, last_row, true);
  // Internal matrix refilled by RefreshSnowFreeAlbedo; it is not registered, so it is never
  // written as output.
  snow_free_albedo_ = owned_matrix(matrix(first_row, last_row, 1, ncols, last_row));
}

void schneemodellklasse::SetUpSlides() {
  const snow_parameters& p = parameters;
  const int existing = FindGrid("max_deposition", true);
  // A max_deposition grid supplied with data is used as it is.
  if (existing > 0 && (*grids)[existing].data) {
    max_deposition_ = {(*grids)[existing].data, existing, false};
  } else {
    // Computed once for the whole grid from each cell's slope, nodata outside the zone grid.
    max_deposition_ = OwnGrid("max_deposition", "", 0, 1, nrows, false);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        max_deposition_.data[r][c] =
            zone_grid[r][c] == nodata_value
                ? nodata_value
                : MaxDeposition(slope_[r][c], p.maxDepositionSlope, p.maxDepositionFactor);
  }
  // The slides visit cells in elevation order. That order is computed once here and also stored as
  // row and column grids.
  slide_order_ = ElevationOrder(zone_grid, elevation_, nrows, ncols, nodata_value);
  order_row_ = OwnGrid("elev_order_row", "", 0, 1, nrows, false);
  order_col_ = OwnGrid("elev_order_col", "", 0, 1, nrows, false);
  WriteElevationOrder(slide_order_, zone_grid, nrows, ncols, nodata_value, order_row_.data, order_col_.data);
  const int s0 = storage_first_row;
  const int s1 = storage_last_row;
  // These span the storage rows, which are the whole grid whenever slides are on.
  input_mass_ = OwnGrid("input_mass", p.input_mass_grid.file, p.input_mass_grid.write_code, s0, s1, true);
  mobile_mass_ = OwnGrid("mobile_mass", p.mobile_mass_grid.file, p.mobile_mass_grid.write_code, s0, s1, true);
  deposition_ = OwnGrid("deposition", p.deposition_grid.file, p.deposition_grid.write_code, s0, s1, true);
}

// ================================================================ links

void schneemodellklasse::SetRadiationCorrectionGrid(double** grid) {
  // A switched-off module ignores the grid, so the cell step never reads it.
  if (flow_control_parameter != 0) in_.radiation_correction = grid;
}

double** schneemodellklasse::GetSnowStorageGrid() {
  // Other modules get null from a switched-off module.
  return flow_control_parameter != 0 ? solid_.data : nullptr;
}

void schneemodellklasse::SetSubbasinRunoff(double** runoff) {
  if (flow_control_parameter == 0) return;
  subbasin_runoff_ = runoff;
  // The module counts as ready only after this link.
  ready = 1;
}

// Reports 0 both when the module is off and when the flow control is negative.
int schneemodellklasse::GetMethod() { return flow_control_parameter > 0 ? parameters.method : 0; }

void schneemodellklasse::LinkInputGrids(bool interception_first) {
  // Inputs are linked once. RunTimeStep links them itself if no other module did so first.
  if (flow_control_parameter == 0 || linked_) return;
  // With interception running first, the throughfall of layer 0 is the water input. Without that
  // grid, or without interception, the precipitation is used.
  in_.water = interception_first ? OptionalGridData(LayerGridName(kThroughfallBase, 0), true) : nullptr;
  if (!in_.water) in_.water = RequiredData("precipitation");
  in_.canopy_unload = OptionalGridData("Snow_canopy_unload_solid", true);
  // The canopy's wind is preferred over the plain wind speed.
  if (parameters.kind.needs_wind) {
    in_.wind = OptionalGridData("Snow_canopy_wind", true);
    if (!in_.wind) in_.wind = RequiredData("wind_speed");
  }
  // The first of the four grids found is taken; a grid without data ends the run.
  in_.temperature = DataOf(
      FindOneOfFourGrids("Snow_canopy_temperature", "corr_temperature", "temperature", "temperature_14"),
      "temperature");
  if (EnergyBalance()) LinkEnergyBalanceInputs();
  linked_ = true;
}

void schneemodellklasse::InitLakeModel(const std::string& section) {
  if (flow_control_parameter == 0) return;
  // Without a lake-code grid lakes are off, which is only reported.
  if (FindGrid(kLakeCodesName, true) <= 0) {
    *messages << "INFO: no LAKE-grid was found in " << name << "\n"
              << "Lake modelling is switched off for " << name << "."
              << "[end-entry]";
    return;
  }
  // The lake section can also switch lakes off.
  if (ReadLakeSection(*this, section, lake_values::flow_control).flow_control == 0) return;
  in_.lake_codes = OptionalGridData(kLakeCodesName, true);
  in_.pond = OptionalGridData("ponding_storage", true);
  // The top ponding storage is used when the plain one is missing.
  if (!in_.pond) in_.pond = OptionalGridData("ponding_storage_top", true);
  if (!in_.lake_codes || !in_.pond) {
    *messages << "FATAL: \n\n=======================================\n"
              << "!!!! ERROR !!!! \n\n"
              << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
              << "\nboth grids as well as the MAXPOND grid must be present."
              << "\n\n=======================================\n"
              << "[end-entry]";
    throw ErrorCode{kLakeSetUpCode};
  }
  // From here CellSnowStep reads both grids in every cell.
  lakes_on_ = true;
}

void schneemodellklasse::SetUpTracers(int& error, int count,
                                      const std::vector<tracer_description>* descriptions) {
  // The error is reset first, so a switched-off module reports success.
  error = 0;
  if (flow_control_parameter == 0) return;
  teilmodellklasse::SetUpTracers(error, count, descriptions);
  if (error != 0) throw ErrorCode{error};
  // Tracers are numbered from 1. Each takes its irrigation flux if one is found, otherwise its
  // input flux.
  for (int k = 1; k <= tracer_count; ++k) {
    const std::string number = std::to_string(k);
    const int index = FindOneOfThreeGrids("concflux_tracer_" + number + "_irrigation",
                                          "concflux_tracer_" + number + "_input", "!!_no_entry_!!");
    tracer_storages[static_cast<std::size_t>(k)].input_grid = (*grids)[index].data;
  }
}

void schneemodellklasse::FreeTracers() {
  if (flow_control_parameter != 0) teilmodellklasse::FreeTracers();
}

double schneemodellklasse::SeasonalMeltFactor(int day, int month) {
  // Uses the mean and amplitude derived from RMFMIN and RMFMAX in SetUpModule.
  return SeasonalFactor(rmf_mean_, rmf_amplitude_, day, month, month_lengths);
}

double schneemodellklasse::SaturationVapourPressureIce(double t_celsius) {
  // Tetens' formula over ice, with the temperature in °C.
  return SaturationVapourPressureIceTetens(t_celsius);
}

// ================================================================ the step

bool schneemodellklasse::HasDate(int day, int month) {
  // Any day from 1 to 31 passes, whatever the month.
  if (month >= 1 && month <= kLastMonth && day >= 1 && day <= kLongestMonth) return true;
  // A run without meteorological input makes one pass without a date.
  if (!undated_step_reported_) {
    *messages << "WARNING: " << name << ": the step of " << day << "." << month
              << " has no date of the year, so no snow is computed in it"
              << "[end-entry]";
    undated_step_reported_ = true;
  }
  return false;
}

// The land-use albedo of every cell for the day. Land uses whose fix points
// do not move with the altitude or the cell's phenology have one value for
// all their cells. When the set-up object's daily update may move the
// phenology of a cell, its step is refreshed too.
void schneemodellklasse::RefreshSnowFreeAlbedo(int hour, int day, int month, int year) {
  // Albedo is computed once per day. A repeated key returns early unless the step carries the
  // daily phenology update.
  const date_key_t key = date_key(year, month, day, 0, 0);
  // Example: hour 23 with an end shift of 1 reaches 24, the step of the daily update, but only
  // when some land use follows the phenology.
  const bool daily_update =
      albedo_follows_phenology_ && hour + static_cast<int>(interval_end_shift) == kHoursPerDay;
  if (key == albedo_date_ && !daily_update) return;
  albedo_date_ = key;

  // Record 0 of the land-use table holds the number of records; without a table there are none.
  const int record_count = landuse_table ? landuse_table[0].code : 0;
  landuse_cell_day date;
  date.day = day;
  date.month = month;
  date.day_of_year = DayOfYearOfDate(day, month, year);
  date.month_lengths = LanduseMonthLengths(year);
  // fix_point_days_ must hold the most fix points of any record plus one before AtCell fills it.
  std::size_t longest = 1;
  for (int k = 1; k <= record_count; ++k)
    longest = std::max(longest, static_cast<std::size_t>(landuse_table[k].FixPointCount()) + 1);
  fix_point_days_.resize(longest);
  // Land uses that are the same in every cell are computed once here instead of once per cell.
  const std::vector<double> common = CommonSnowFreeAlbedo(date, year);

  // Only the land use of layer 1 decides a cell's snow-free albedo.
  double** landuse = landuse_[1];
  for (int r = first_row; r <= last_row; ++r) {
    double* out = snow_free_albedo_[r];
    const row_range cols = ColumnsOf(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (zone_grid[r][c] == nodata_value) continue;
      const double value = landuse[r][c];
      // Values outside (nodata, record_count + 1) map to 0 and get nodata. Example: with 5
      // records, 3.7 gives record 3, while 6 and 0.5 give nodata.
      const int k = value > nodata_value && value < record_count + 1.0 ? static_cast<int>(value) : 0;
      if (k < 1) {
        out[c] = nodata_value;
        continue;
      }
      const double shared = common[static_cast<std::size_t>(k)];
      // NaN marks a land use that must be computed for each cell, at that cell's elevation.
      out[c] =
          std::isnan(shared) ? LanduseAlbedo(landuse_table[k], r, c, elevation_[r][c], date, year) : shared;
    }
  }
}

// The albedo of each land use for all its cells on the day, NaN for those
// whose value varies by cell; notes whether some land use follows the
// phenology.
std::vector<double> schneemodellklasse::CommonSnowFreeAlbedo(const landuse_cell_day& date, int year) {
  const int record_count = landuse_table ? landuse_table[0].code : 0;
  // NaN is the default, so any land use not set below is computed per cell.
  std::vector<double> common(static_cast<std::size_t>(record_count) + 1,
                             std::numeric_limits<double>::quiet_NaN());
  // Reset on each refresh, so the flag follows the land-use table as it is on that day.
  albedo_follows_phenology_ = false;
  for (int k = 1; k <= record_count; ++k) {
    const landuse_table_entry& record = landuse_table[k];
    const bool phenology = record.Method() >= kMethodDynamicPhenology1;
    albedo_follows_phenology_ = albedo_follows_phenology_ || phenology;
    // A land use moves when it follows the phenology or when any of its altitude dependences is
    // non-zero.
    bool moves = phenology;
    for (std::size_t i = 0; i < record.lists.AltDep.size() && !moves; ++i)
      moves = record.lists.AltDep[i] != 0.0;
    if (!moves)
      common[static_cast<std::size_t>(k)] =
          LanduseAlbedo(record, 1, 1, kFixPointReferenceAltitude, date, year);
  }
  return common;
}

// The albedo of a land use on the day at cell (r, c) of that elevation; a
// day or fix point the land use cannot place ends the run.
double schneemodellklasse::LanduseAlbedo(const landuse_table_entry& record, int r, int c, double elevation,
                                         const landuse_cell_day& date, int year) {
  // A day the calendar cannot place is written out and ends the run.
  if (date.day_of_year == kNoDayOfYear) {
    WriteDayOfYearFailure(messages, record.Code(), date.day, date.month, year);
    throw ErrorCode{kDayOfYearErrorCode};
  }
  // A copy is taken because AtCell changes the day it is given, while the caller's date serves
  // every cell.
  landuse_cell_day at = date;
  const fix_point_day_failure failure = record.AtCell(1, r, c, elevation, fix_point_days_, at);
  // A fix-point day that cannot be placed is written out and ends the run.
  if (failure.point > 0) {
    WriteFixPointDayFailure(messages, failure);
    throw ErrorCode{kAltitudeCorrectionErrorCode};
  }
  return record.ValueOn(&landuse_fix_point_lists::Albedo, at);
}

double schneemodellklasse::CellSnowStep(int row, int col, double t_air, double weight, double input_water,
                                        double& solid, double& liquid, double extra_solid, bool second_part,
                                        deferred_part* defer) {
  // Optional inputs are copied only when their grids exist; otherwise the forcing keeps its
  // defaults.
  snow_cell_forcing f;
  f.t_air = t_air;
  f.input_water = input_water;
  f.canopy_unload = extra_solid;
  if (in_.wind) f.wind_speed = in_.wind[row][col];
  if (in_.vapour_pressure) f.vapour_pressure = in_.vapour_pressure[row][col];
  if (in_.deposition_index) f.deposition_index = in_.deposition_index[row][col];
  if (in_.radiation_correction) f.radiation_factor = RadiationMeltFactor(in_.radiation_correction[row][col]);
  // A cell counts as a lake only when its lake code and its ponding storage are both positive.
  f.lake = lakes_on_ && in_.lake_codes[row][col] > 0.0 && in_.pond[row][col] > 0.0;
  // Changes the solid and liquid storages in place. The melt it returns is weighted by the part's
  // share of the step.
  const snow_part_result part = SnowStepPart(constants_, f, weight, solid, liquid);
  // The step's snowfall and rain are those of its parts, each by its weight.
  double& snowfall = snow_fraction_.data[row][col];
  double& rain = rain_fraction_.data[row][col];
  // The first part overwrites the step's value and a second part adds to it. Example: night weight
  // 0.4 with 5 mm snowfall, then day weight 0.6 with none, gives 2 mm.
  snowfall = (second_part ? snowfall : 0.0) + weight * part.snowfall;
  rain = (second_part ? rain : 0.0) + weight * part.rain;
  // Only the deposition-index methods change the input water; the others
  // leave its grid untouched, unwritten.
  if (constants_.kind.deposition_index) {
    // The grid gains the extra water, but the day part still gets the `input_water` value its
    // caller passed. FinishCell later reads the grid with the extra included.
    in_.water[row][col] += part.extra_input;
    double& gain = deposition_gain_.data[row][col];
    // The gain is added unweighted and is reset by the first part.
    gain = (second_part ? gain : 0.0) + part.extra_input;
  }
  // Under the energy balance the melt comes from the balance instead. With `defer` set, the part
  // may be left for a shared surface search.
  if (constants_.kind.melt == snow_melt_kind::energy_balance)
    return EnergyBalanceCellPart(row, col, f, part, weight, solid, liquid, balance_cover_, defer);
  return part.melt;
}

double schneemodellklasse::GlacierSnowPart(int r, int c, double t_air, double weight, double input_water,
                                           double& solid, double& liquid) {
  // The snow on the glacier share gets no canopy unload, lake or deposition index.
  snow_cell_forcing f;
  f.t_air = t_air;
  f.input_water = input_water;
  if (in_.wind) f.wind_speed = in_.wind[r][c];
  if (in_.vapour_pressure) f.vapour_pressure = in_.vapour_pressure[r][c];
  if (in_.radiation_correction) f.radiation_factor = RadiationMeltFactor(in_.radiation_correction[r][c]);
  // The glacier constants keep the step constants of the ordinary cover, except for the deposition
  // index.
  const snow_part_result part = SnowStepPart(glacier_snow_constants_, f, weight, solid, liquid);
  if (glacier_snow_constants_.kind.melt == snow_melt_kind::energy_balance)
    return EnergyBalanceCellPart(r, c, f, part, weight, solid, liquid, balance_cover_on_glacier_);
  return part.melt;
}

schneemodellklasse::glacier_row schneemodellklasse::GlacierRow(int r) const {
  // The dynamic-only pointers stay at their defaults for static glaciers. glacier_run checks
  // firn_sum and balance before using them.
  glacier_row g;
  g.shares = glacier_shares_[r];
  g.subbasins = subbasin_grid_[r];
  g.firn_melt = firn_melt_.data[r];
  g.ice_melt = ice_melt_.data[r];
  g.snowfall = snow_fraction_.data[r];
  g.rain = rain_fraction_.data[r];
  // Radiation and debris are optional and may be null for the whole step.
  g.radiation = radiation_ ? radiation_[r] : nullptr;
  g.debris = debris_ ? debris_[r] : nullptr;
  if (!glacier.kind.dynamic) return g;
  g.solid = solid_on_glacier_.data[r];
  g.liquid = liquid_on_glacier_.data[r];
  g.total = total_on_glacier_.data[r];
  g.snow_melt = snow_melt_on_glacier_.data[r];
  g.firn_sum = firn_sum_.data[r];
  g.balance = mass_balance_.data[r];
  g.evaporation = snow_evaporation_on_glacier_.data[r];
  g.firn = firn_stack_.get()[r];
  return g;
}

// The glacier branch of the cell step: both covers, then firn or ice.
inline schneemodellklasse::glacier_cell_outcome schneemodellklasse::GlacierCell(
    const glacier_row& g, int r, int c, double t_first, double first_weight, double t_air, bool two_parts,
    double input_water, double unload, double& solid, double& liquid) {
  // Under the index methods both covers are stepped by one call. Under the snow method each cover
  // runs its own night and day parts and its own liquid release.
  glacier_cell_outcome o;
  const bool dynamic = glacier.kind.dynamic;
  // Static glaciers have no separate snow on the glacier share, so these stay null and are
  // dereferenced only when `dynamic` is set.
  double* glacier_solid = dynamic ? &g.solid[c] : nullptr;
  double* glacier_liquid = dynamic ? &g.liquid[c] : nullptr;
  const double radiation = g.radiation ? g.radiation[c] : 0.0;
  double snow_melt = 0.0;
  if (!glacier.kind.snow_method) {
    const glacier_cover_result cover =
        GlacierIndexCovers(glacier_constants_, t_air, input_water, unload, radiation, solid, liquid,
                           glacier_solid, glacier_liquid);
    g.snowfall[c] = cover.snowfall;
    g.rain[c] = cover.rain;
    // The glacier's index methods take the snowfall as it fell.
    if (deposition_gain_.data) deposition_gain_.data[r][c] = 0.0;
    o.outflow = cover.outflow;
    o.melt_outflow = cover.melt_outflow;
    o.glacier_outflow = cover.glacier_outflow;
    snow_melt = cover.glacier_melt;
  } else {
    // Method 13: both covers by the snow method, with its night and day parts.
    double melt = CellSnowStep(r, c, t_first, first_weight, input_water, solid, liquid, unload);
    if (two_parts) melt += CellSnowStep(r, c, t_air, day_fraction, input_water, solid, liquid, unload, true);
    // The deposition index adds to the ordinary cover, which lies over the
    // glacier-free share.
    if (deposition_gain_.data) deposition_gain_.data[r][c] *= 1.0 - CellGlacierShare(g.shares[c]);
    const snow_release release = ReleaseLiquid(melt, parameters.CWH, solid, liquid);
    o.outflow = release.outflow;
    o.melt_outflow = release.melt_outflow;
    // The energy balance reports what the parts of this step sublimate from
    // the snow on the glacier share.
    if (EnergyBalance()) snow_evaporation_on_glacier_.data[r][c] = 0.0;
    double glacier_melt =
        GlacierSnowPart(r, c, t_first, first_weight, input_water, *glacier_solid, *glacier_liquid);
    if (two_parts)
      glacier_melt +=
          GlacierSnowPart(r, c, t_air, day_fraction, input_water, *glacier_solid, *glacier_liquid);
    // The glacier share's snow cannot melt more than it holds.
    snow_melt = glacier_melt < *glacier_solid ? glacier_melt : *glacier_solid;
    o.glacier_outflow = ReleaseLiquid(snow_melt, parameters.CWH, *glacier_solid, *glacier_liquid).outflow;
  }
  // Dynamic glaciers put the firn and ice under the glacier share's own snow; static glaciers put
  // them under the ordinary cover.
  GlacierIceCell(g, c, t_air, dynamic ? *glacier_solid : solid, radiation, snow_melt, o);
  return o;
}

// The firn and the ice of a glacierised cell under the snow on its glacier
// share (`snow`: its solid storage, `snow_melt`: its melt in the step).
void schneemodellklasse::GlacierIceCell(const glacier_row& g, int c, double t_air, double snow,
                                        double radiation, double snow_melt, glacier_cell_outcome& o) {
  const bool dynamic = glacier.kind.dynamic;
  // Firn shows where the stack holds some (static: "ice_firn" code 2).
  constexpr long kFirnCode = 2;
  // A dynamic cell shows firn while its stack holds some; a static cell shows firn when its
  // rounded share code is 2.
  const bool firn_surface = dynamic ? g.firn_sum[c] > 0.0 : std::lround(g.shares[c]) == kFirnCode;
  // Without a debris grid the factor is 1.
  const double debris = g.debris ? DebrisFactor(g.debris[c], nodata_value) : 1.0;
  firn_ice_melt melt =
      FirnAndIceMelt(glacier_constants_, t_air, snow, firn_surface, debris, radiation, snow_melt);
  // The firn melt is taken from the stack level by level, and what the stack lacks moves to the
  // ice. Example: 10 of firn melt with 4 left over gives 6 of firn and 4 more of ice.
  if (dynamic && melt.firn > 0.0) {
    // What the firn cannot supply melts from the ice below it.
    double* levels = g.firn[c];
    const double rest = TakeFromFirn(levels, firn_levels, melt.firn, nodata_value);
    melt.firn -= rest;
    melt.ice += rest;
    // Level 0 of the stack holds its sum, which the next step's firn test reads.
    g.firn_sum[c] = levels[0];
  }
  o.firn_melt = melt.firn;
  o.ice_melt = melt.ice;
  // Most cells melt as much as in the step before, or nothing.
  if (g.firn_melt[c] != melt.firn) g.firn_melt[c] = melt.firn;
  if (g.ice_melt[c] != melt.ice) g.ice_melt[c] = melt.ice;
  if (dynamic) {
    const double total = g.solid[c] + g.liquid[c];
    // The glacier share's snow outflow and total cover are only kept for dynamic glaciers.
    if (g.snow_melt[c] != o.glacier_outflow) g.snow_melt[c] = o.glacier_outflow;
    if (g.total[c] != total) g.total[c] = total;
  }
}

// Sums of the glacier tables over a run of cells of one subbasin and one
// zone, in registers; they go to the module's sums when the run ends.
class schneemodellklasse::glacier_run {
 public:
  // The sums stay in the object until the subbasin or zone changes or the object is destroyed, so
  // fewer writes reach the module's vectors.
  explicit glacier_run(schneemodellklasse& m) : m_(m) {}
  ~glacier_run() { Flush(); }
  glacier_run(const glacier_run&) = delete;
  glacier_run& operator=(const glacier_run&) = delete;

  // Cell `c` of the row `g` in model zone `zone`, after its step; the
  // dynamic methods first add the step to its mass balance (`slide_gain`:
  // what the slides brought).
  void Add(const glacier_row& g, int c, int zone, double cell_weight, double share, double cover,
           const glacier_cell_outcome& o, double slide_gain) {
    const double subbasin_value = g.subbasins[c];
    // Each run must be one subbasin and one zone, because it is flushed to both at once.
    if (subbasin_value != subbasin_value_ || zone != zone_) Change(subbasin_value, zone);
    // Every cell counts, with or without glacier.
    sum_.cells += 1.0;
    sum_.divisor += cell_weight;
    // The storage without glaciers counts the cover on the glacier-free share. Example: weight 1,
    // cover 100 and share 0.25 add 75.
    zone_sum_.value += cell_weight * cover * (1.0 - share);
    // A glacier-free cell adds nothing to the glacier sums. The negated test also stops a NaN
    // share here.
    if (!(share > 0.0)) return;
    const double w = cell_weight * share;
    const double firn = g.firn_sum ? g.firn_sum[c] : 0.0;
    sum_.ice += w * o.ice_melt;
    // The snow melt of a firn cell counts with the firn.
    if (firn > 0.0) {
      sum_.firn += w * (o.firn_melt + o.glacier_outflow);
    } else {
      sum_.firn += w * o.firn_melt;
      sum_.snow += w * o.glacier_outflow;
    }
    // Only dynamic glaciers keep a mass balance grid.
    if (!g.balance) return;
    // The snow evaporation of the glacier share left before the step.
    double& balance = g.balance[c];
    // The balance gains precipitation and slide gain and loses every outflow and the evaporation,
    // all per glacier area of the cell.
    balance += g.rain[c] + g.snowfall[c] - o.glacier_outflow - o.firn_melt - o.ice_melt + slide_gain -
               g.evaporation[c];
    sum_.firn_water += w * firn;
    sum_.balance += w * balance;
    // The sum of the shares themselves, next to the weighted divisor.
    sum_.shares += share;
    sum_.share_divisor += w;
  }

 private:
  // Kept out of line, since runs of one subbasin and zone are the common case.
  [[gnu::noinline]] void Change(double subbasin_value, int zone) {
    Flush();
    subbasin_value_ = subbasin_value;
    // SubbasinOf maps the subbasin grid's value to the index of glacier_sums_.
    subbasin_ = m_.SubbasinOf(subbasin_value);
    zone_ = zone;
  }
  void Flush() {
    // An empty run, such as the one before the first cell, sends nothing.
    if (sum_.cells == 0.0) return;
    glacier_subbasin_sums& to = m_.glacier_sums_[static_cast<std::size_t>(subbasin_)];
    to.cells += sum_.cells;
    to.divisor += sum_.divisor;
    to.ice += sum_.ice;
    to.firn += sum_.firn;
    to.snow += sum_.snow;
    to.firn_water += sum_.firn_water;
    to.balance += sum_.balance;
    to.shares += sum_.shares;
    to.share_divisor += sum_.share_divisor;
    // The vector is empty when there is no such table, and then the zone sums are dropped.
    if (!m_.storage_without_glaciers_sums_.empty()) {
      zone_sums& z = m_.storage_without_glaciers_sums_[static_cast<std::size_t>(zone_)];
      z.cells += sum_.cells;
      z.divisor += sum_.divisor;
      z.value += zone_sum_.value;
    }
    sum_ = glacier_subbasin_sums{};
    zone_sum_ = zone_sums{};
  }

  schneemodellklasse& m_;
  // NaN equals no value, so the first Add always calls Change.
  double subbasin_value_ = std::numeric_limits<double>::quiet_NaN();
  int subbasin_ = 0;
  int zone_ = -1;
  glacier_subbasin_sums sum_;
  zone_sums zone_sum_;
};

// The running statistics of a step's cells, handed to the tables as each
// run of cells of one zone ends and when the step ends.
struct schneemodellklasse::step_statistics {
  // Both runs flush in their destructors, so this object's scope is the step's statistics.
  explicit step_statistics(schneemodellklasse& m) : cover(m.cover_tables_, m.nodata_value), glacier(m) {}
  // Holds only the values that the cell loop knows; the slide values come after the slides.
  zone_run<kCoverValuesWithoutSlides> cover;
  glacier_run glacier;
};

// Row r of a step: its grids, looked up once, and what the step keeps the
// same for every cell. Built in the row's own loop, so that its values stay
// in registers.
struct schneemodellklasse::step_row {
  // Built once per row; every pointer below points into that row of its grid.
  step_row(const schneemodellklasse& m, int row);
  // A cell outside the zone grid or of another region is not computed.
  bool Skipped(int c) const {
    // A cast truncates the region value to the process index.
    return zone[c] == nodata || (region && static_cast<int>(region[c]) != process);
  }

  int r;
  row_range cols;
  double nodata;
  int process;
  // Steps over 720 minutes run the cell step for the night part, then the day part.
  bool two_parts;
  // With one part the first part is the whole step.
  double first_weight;
  // The fraction of a day one step covers, used for snow days, age and permafrost.
  double step_days;
  double cwh;
  double t0r;
  double transzone;
  // Without slides the cell step takes the statistics; with them the slides come first.
  bool statistics_here;
  bool tracers;
  bool energy_balance;
  // Without a table of the pack or surface temperature no cell visits them.
  bool temperature_statistics;
  bool glaciers;
  // Each row builds its own decay, so no row sees another row's cached decay.
  snow_albedo_decay decay;  // keeps the last decay it took: the row's own

  const double* zone;
  const double* region;
  const double* temperature;
  // With one part this is the same row as `temperature`.
  const double* first_temperature;  // of the first part: the night's with two parts
  const double* unload;
  const double* snow_free_albedo;
  double* water;
  double* solid;
  double* liquid;
  double* total;
  double* days;
  double* age;
  double* albedo;
  double* snowfall;
  double* rain;
  const double* gain;
  double* outflow;
  double* melt;
  glacier_row glacier;
};

schneemodellklasse::step_row::step_row(const schneemodellklasse& m, int row)
    : r(row),
      cols(m.ColumnsOf(row)),
      nodata(m.nodata_value),
      process(m.process_index),
      two_parts(m.time_interval > kLongestSinglePart),
      first_weight(two_parts ? m.night_fraction : 1.0),
      step_days(1.0 / m.steps_per_day),
      cwh(m.parameters.CWH),
      t0r(m.parameters.T0R),
      transzone(m.parameters.transzone),
      statistics_here(!m.parameters.kind.slides),
      tracers(m.tracer_count > 0),
      energy_balance(m.EnergyBalance()),
      temperature_statistics(energy_balance && (m.temperature_tables_[0] || m.temperature_tables_[1])),
      glaciers(m.glaciers_on),
      decay(m.parameters.ALBsnow_min, m.parameters.ALBsnow_max),
      zone(m.zone_grid[row]),
      region(m.regions_ ? m.regions_[row] : nullptr),
      temperature(m.in_.temperature[row]),
      first_temperature(two_parts ? m.in_.night_temperature[row] : temperature),
      unload(m.in_.canopy_unload ? m.in_.canopy_unload[row] : nullptr),
      snow_free_albedo(m.snow_free_albedo_[row]),
      water(m.in_.water[row]),
      solid(m.solid_.data[row]),
      liquid(m.liquid_.data[row]),
      total(m.total_.data[row]),
      days(m.snow_days_.data[row]),
      age(m.snow_age_.data[row]),
      albedo(m.albedo_[row]),
      snowfall(m.snow_fraction_.data[row]),
      rain(m.rain_fraction_.data[row]),
      gain(m.deposition_gain_.data ? m.deposition_gain_.data[row] : nullptr),
      outflow(m.outflow_.data[row]),
      melt(m.melt_.data[row]),
      glacier(glaciers ? m.GlacierRow(row) : glacier_row{}) {}

void schneemodellklasse::RunTimeStep(int minute, int hour, int day, int month, int year) {
  // Progress is reported for every step, even when nothing is computed.
  ReportProgress(minute, hour, day, month, year);
  // Off modules and undated steps return before any grid is read or any statistics step is
  // started.
  if (flow_control_parameter == 0 || !HasDate(day, month)) return;
  if (!linked_) LinkInputGrids(false);
  // The seasonal terms of a step that ends at 00:00 are those of the day it ends.
  const model_date step = EndOfDayForm(model_date{minute, hour, day, month, year}, interval_end_shift);
  SetStepConstants(step);
  DaylightFraction();
  // Runs once per day, except on the steps of the phenology update.
  RefreshSnowFreeAlbedo(step.hour, step.day, step.month, step.year);
  // Must come before the rows, because the cell loop adds to the tables' current step.
  StartStatistics();
  step_statistics statistics(*this);
  // With one part per step and neither glaciers nor tracers, the surface
  // searches of a row's cold parts run together.
  const bool searches_together =
      EnergyBalance() && time_interval <= kLongestSinglePart && !glaciers_on && tracer_count <= 0;
  for (int r = first_row; r <= last_row; ++r) {
    if (searches_together) {
      StepRowSearchingTogether(statistics, r);
    } else {
      StepRow(statistics, r);
    }
  }
}

// The constants of the cell step (and of the glacier's) for the day the step ends.
void schneemodellklasse::SetStepConstants(const model_date& step) {
  // MidMonthValue takes each parameter's monthly values for the step's day.
  constants_.ddf = MidMonthValue(parameters.DDF, step.day, step.month, month_lengths);
  constants_.c0 = MidMonthValue(parameters.c0, step.day, step.month, month_lengths);
  constants_.c1 = MidMonthValue(parameters.c1, step.day, step.month, month_lengths);
  constants_.rmf = SeasonalMeltFactor(step.day, step.month);
  if (!glaciers_on) return;
  // Cells that have lost their glacier are cleared before the glacier constants are used.
  if (glacier_cells_changed_) ClearGlacierFreeCells();
  glacier_constants_ = GlacierStepConstants(glacier, steps_per_day, SeasonalSnowFactor(step.day, step.month),
                                            SeasonalIceFactor(step.day, step.month));
  glacier_constants_.t0 = parameters.T0;
  glacier_constants_.t0r = parameters.T0R;
  glacier_constants_.transzone = parameters.transzone;
  glacier_constants_.cwh = parameters.CWH;
  // Copied after the step's DDF, c0, c1 and rmf are set, so both covers melt with the same
  // constants.
  glacier_snow_constants_ = constants_;
  // The deposition index acts only on the ordinary cover.
  glacier_snow_constants_.kind.deposition_index = false;
}

// A row cell by cell: the ordinary cover, and for a glacierised cell both
// covers and the firn and ice below. Flattened, as the row below, so that
// the cell step and the statistics of a cell are inlined into the loop.
[[gnu::flatten]] void schneemodellklasse::StepRow(step_statistics& statistics, int r) {
  // The row's grids and constants are fixed before the loop.
  step_row row(*this, r);
  for (int c = row.cols.first; c <= row.cols.last; ++c) {
    if (row.Skipped(c)) continue;
    const double input_water = row.water[c];
    const double unload = row.unload ? row.unload[c] : 0.0;
    double solid = row.solid[c];
    double liquid = row.liquid[c];
    const double t_air = row.temperature[c];
    // The balance takes the albedo before this step's melt.
    if (row.energy_balance) StartBalance(row, c, solid + liquid, t_air);
    // Without a share grid every cell counts as glacier-free.
    const double share = row.glacier.shares ? CellGlacierShare(row.glacier.shares[c]) : 0.0;
    glacier_cell_outcome glacier_cell;
    snow_release release;
    // A glacierised cell runs the glacier branch, which skips the tracers.
    if (share > 0.0) {
      glacier_cell = GlacierCell(row.glacier, r, c, row.first_temperature[c], row.first_weight, t_air,
                                 row.two_parts, input_water, unload, solid, liquid);
      release = {glacier_cell.outflow, glacier_cell.melt_outflow};
    } else {
      // Tracers take the step's input water before the cover changes.
      if (row.tracers) TracersBeforeStep(r, c, input_water, solid + liquid);
      // The night part first, then the day part.
      double melt =
          CellSnowStep(r, c, row.first_temperature[c], row.first_weight, input_water, solid, liquid, unload);
      if (row.two_parts)
        melt += CellSnowStep(r, c, t_air, day_fraction, input_water, solid, liquid, unload, true);
      // The liquid water beyond the holding capacity CWH leaves the cover as outflow.
      release = ReleaseLiquid(melt, row.cwh, solid, liquid);
      if (row.tracers) TracersAfterStep(r, c, release.outflow, solid + liquid);
    }
    FinishCell(statistics, row, c, t_air, solid, liquid, release, share, glacier_cell);
  }
}

// A row of the energy balance whose cold parts search their surface
// temperatures together: a first pass steps each cell up to its search, the
// searches run, a second pass finishes the cells.
[[gnu::flatten]] void schneemodellklasse::StepRowSearchingTogether(step_statistics& statistics, int r) {
  step_row row(*this, r);
  // Number of cells whose cold part waits for the shared search; also the next free index of
  // deferred_ and searches_.
  int searching = 0;
  for (int c = row.cols.first; c <= row.cols.last; ++c) {
    if (row.Skipped(c)) continue;
    double solid = row.solid[c];
    double liquid = row.liquid[c];
    StartBalance(row, c, solid + liquid, row.temperature[c]);
    deferred_part& part = deferred_[static_cast<std::size_t>(searching)];
    // Cleared here, since CellSnowStep sets it only when it defers the part.
    part.pending = false;
    const double melt = CellSnowStep(r, c, row.first_temperature[c], row.first_weight, row.water[c], solid,
                                     liquid, row.unload ? row.unload[c] : 0.0, false, &part);
    row_cell& cell = row_cells_[static_cast<std::size_t>(c)];
    // Storages and melt after the first pass. A deferred value of -1 means the cell is already
    // complete.
    cell = {solid, liquid, melt, -1};
    if (!part.pending) continue;
    searches_[static_cast<std::size_t>(searching)] = part.start.search;
    cell.deferred = searching++;
  }
  // All searches of the row run in one call; found_[i] answers searches_[i].
  IterateSurfaceTemperatures(searching, searches_.data(), found_.data());
  for (int c = row.cols.first; c <= row.cols.last; ++c) {
    if (row.Skipped(c)) continue;
    const row_cell& cell = row_cells_[static_cast<std::size_t>(c)];
    double solid = cell.solid;
    double liquid = cell.liquid;
    double melt = cell.melt;
    // A deferred cell gets its melt and storages from the finished cold part and replaces the
    // first pass's values.
    if (cell.deferred >= 0) {
      const auto i = static_cast<std::size_t>(cell.deferred);
      deferred_part& part = deferred_[i];
      melt = FinishColdPart(balance_, part.start, found_[i], part.weight, part.cell).melt;
      StoreBalanceCell(r, c, part.cell, balance_cover_, solid, liquid);
    }
    const snow_release release = ReleaseLiquid(melt, row.cwh, solid, liquid);
    // No glaciers and no tracers on this path, so the share is 0 and the glacier outcome is empty.
    FinishCell(statistics, row, c, row.temperature[c], solid, liquid, release, 0.0, glacier_cell_outcome{});
  }
}

// The balance takes the albedo before the melt; the cell's snow evaporation
// is what the parts of this step sublimate.
void schneemodellklasse::StartBalance(step_row& row, int c, double cover, double t_air) {
  // Above the threshold the snow's albedo decays with its age; below it the snow-free albedo of
  // the land use applies.
  row.albedo[c] =
      cover > kSnowAlbedoThresholdBeforeMelt ? row.decay.Albedo(row.age[c], t_air) : row.snow_free_albedo[c];
  // Reset before the parts, which add their sublimation.
  if (snow_evaporation_) snow_evaporation_[row.r][c] = 0.0;
}

// The cell after its snow step: storages, albedo and statistics.
void schneemodellklasse::FinishCell(step_statistics& statistics, step_row& row, int c, double t_air,
                                    double solid, double liquid, const snow_release& release, double share,
                                    const glacier_cell_outcome& glacier_cell) {
  const int r = row.r;
  // Read after the step, so it includes the extra water of the deposition index.
  const double input_after = row.water[c];
  row.outflow[c] = release.outflow;
  row.melt[c] = release.melt_outflow;
  const double cover = solid + liquid;
  // A non-finite cover or outflow is reported with its cell.
  if (!std::isfinite(cover + release.outflow)) [[unlikely]]
    RaiseNotFiniteCover(r, c, solid, liquid, release.outflow);

  // The cell's albedo is the one after the melt.
  const cover_after_step after = CoverAfterStep(row.age[c], t_air, row.t0r, row.transzone, input_after, cover,
                                                row.step_days, row.snow_free_albedo[c], row.decay);
  row.days[c] = after.days;
  row.age[c] = after.age;
  row.albedo[c] = after.albedo;
  row.solid[c] = solid;
  row.liquid[c] = liquid;
  row.total[c] = cover;
  // Converts the zone code into the index of the tables' zones.
  const int zone_index = zone_code_map[static_cast<int>(row.zone[c])];
  const double cell_weight = StatisticsCellWeight(cell_weights, r, c, nrows, ncols);
  // Runs whether or not the statistics are taken here, so permafrost also follows the cover under
  // slides.
  if (permafrost_on) PermafrostCell(r, c, zone_index, cell_weight, cover, row.step_days);
  // With slides, AccumulateStatistics takes the statistics from the cells after the slides.
  if (!row.statistics_here) return;
  // The order of the values is the order of the cover table slots.
  statistics.cover.Add(r, c, zone_index, cell_weight,
                       {cover, release.outflow, release.melt_outflow, after.days, after.age, row.snowfall[c],
                        row.rain[c], after.albedo, row.gain ? row.gain[c] : 0.0});
  if (row.temperature_statistics) AddTemperatureStatistics(r, c, zone_index);
  if (row.glaciers)
    statistics.glacier.Add(row.glacier, c, zone_index, cell_weight, share, cover, glacier_cell, 0.0);
  // Tracers run only on glacier-free cells, so only those have tracer statistics.
  if (row.tracers && share <= 0.0) AddTracerStatistics(r, c, zone_index);
}

void schneemodellklasse::RaiseNotFiniteCover(int r, int c, double solid, double liquid,
                                             double outflow) const {
  // Solid and liquid are checked first. If both are finite, the outflow is the non-finite value.
  if (!std::isfinite(solid)) RaiseNotFinite(kSolidSnowName, r, c, solid);
  if (!std::isfinite(liquid)) RaiseNotFinite(kLiquidSnowName, r, c, liquid);
  RaiseNotFinite(kSnowOutflowName, r, c, outflow);
}

[[gnu::noinline]] void schneemodellklasse::PermafrostCell(int r, int c, int zone, double cell_weight,
                                                          double cover, double step_days) {
  // Only cells with a thaw coefficient are counted in the thaw-depth sums.
  const double coefficient = thaw_coefficient_[r][c];
  // Without a thaw coefficient a cell has no permafrost.
  if (coefficient == nodata_value) return;
  permafrost_cell cell{snow_cover_days_.data[r][c], snow_free_days_.data[r][c], thaw_depth_[r][c]};
  // Updates the cell's snow cover days, snow-free days and thaw depth for the step.
  PermafrostStep(permafrost, cover, coefficient, step_days, cell);
  snow_cover_days_.data[r][c] = cell.snow_cover_days;
  snow_free_days_.data[r][c] = cell.snow_free_days;
  thaw_depth_[r][c] = cell.thaw_depth;
  // Roots of layer 1 that reach past the thaw depth are cut back to it.
  if (cell.thaw_depth < root_depth_[r][c]) CutRootZone(r, c, cell.thaw_depth);
  zone_sums& sum = thaw_depth_sums_[static_cast<std::size_t>(zone)];
  sum.cells += 1.0;
  sum.divisor += cell_weight;
  sum.value += cell_weight * cell.thaw_depth;
}

void schneemodellklasse::FindRootZone() {
  // Set first so the grids are looked up only once, on the first cut.
  root_zone_found_ = true;
  root_layers_.assign(static_cast<std::size_t>(layer_count) + 1, nullptr);
  for (int l = 1; l <= layer_count; ++l)
    root_layers_[static_cast<std::size_t>(l)] = OptionalGridData(RootDepthGrid(l), true);
  // Layer 1 uses the same grid that PermafrostCell cuts.
  root_layers_[1] = root_depth_;
  root_zone_ = FindRootZoneGrids(*this);
}

// The roots of layer 1 end at `depth`; when that shallows the root zone (the
// deepest roots of the layers) its capacity shrinks as with any change of
// root depth, and the water of that capacity goes to the inactive soil.
[[gnu::noinline]] void schneemodellklasse::CutRootZone(int r, int c, double depth) {
  if (!root_zone_found_) FindRootZone();
  // The root zone is as deep as the deepest roots of any layer; layers without a grid are skipped.
  const auto deepest = [&] {
    double roots = root_depth_[r][c];
    for (std::size_t l = 2; l < root_layers_.size(); ++l)
      if (root_layers_[l] && root_layers_[l][r][c] > roots) roots = root_layers_[l][r][c];
    return roots;
  };
  const double before = deepest();
  root_depth_[r][c] = depth;
  const double after = deepest();
  // Example: roots of 1.2 and 0.8 cut to 0.5 take the zone from 1.2 to 0.8, so it shrinks. With a
  // second layer at 1.5 the zone stays at 1.5 and nothing changes.
  if (after < before && root_zone_.Complete()) UpdateRootZone(root_zone_, r, c, before, after);
}

void schneemodellklasse::RunGlacierStep(int minute, int hour, int day, int month, int year) {
  // The progress line of the step was written by RunTimeStep.
  current_date = model_date{minute, hour, day, month, year};
  if (flow_control_parameter == 0 || !HasDate(day, month)) return;
  // The slides run after every row's cell step and move snow between cells in elevation order.
  if (parameters.kind.slides) {
    slide_grids g;
    g.zone = zone_grid;
    for (int k = 0; k < kSlideNeighbourCount; ++k) g.fraction[k] = slide_fraction_[k];
    g.slope = slope_;
    g.max_deposition = max_deposition_.data;
    g.solid = solid_.data;
    g.liquid = liquid_.data;
    g.total = total_.data;
    g.input_mass = input_mass_.data;
    g.mobile_mass = mobile_mass_.data;
    g.deposition = deposition_.data;
    // Only dynamic glaciers have separate snow on the glacier share for the slides to move.
    if (glaciers_on && glacier.kind.dynamic) {
      g.glacier_share = glacier_shares_;
      g.solid_on_glacier = solid_on_glacier_.data;
      g.liquid_on_glacier = liquid_on_glacier_.data;
      g.total_on_glacier = total_on_glacier_.data;
    }
    RunSnowSlides(g, slide_parameters{parameters.minSlideSlope, parameters.slideMassFrac}, slide_order_,
                  nrows, ncols, row_ranges, nodata_value);
    // With slides this is the only place the step's cover statistics are taken.
    AccumulateStatistics();
  }
  if (glaciers_on) {
    // The glacier sums are sent to their tables before the glacier storages change.
    FeedGlacierTables();
    RunGlacierStorages();
  }
  if (permafrost_on) {
    // Zones are numbered from 1, matching the zone index of the sums.
    for (int z = 1; z <= zone_count; ++z) {
      const zone_sums& sum = thaw_depth_sums_[static_cast<std::size_t>(z)];
      thaw_depth_table_->AddZoneSums(z, sum.cells, sum.value, sum.divisor);
    }
  }
  // Closes the step of every table started in StartStatistics.
  EndStatistics(minute, hour, day, month, year);
  // A step that ends at 00:00 ends the day before.
  const model_date step = EndOfDayForm(model_date{minute, hour, day, month, year}, interval_end_shift);
  const bool evaluation_day = step.day == glacier.GMBEvalDay && step.month == glacier.GMBEvalMonth;
  // Minutes from midnight at the step's end. Example: hour 23, minute 0 and an end offset of 60
  // give 1440, the end of the day.
  const int step_end = step.hour * kMinutesPerHour + step.minute + static_cast<int>(min_to_int_end);
  // The glacier year is evaluated once, at the end of the evaluation day, and only for dynamic
  // glaciers.
  if (glaciers_on && glacier.kind.dynamic && evaluation_day && step_end == kMinutesPerDay) {
    EvaluateGlacierYear();
  }
  WriteOutputs();
}

// ================================================================ tracers

[[gnu::noinline]] void schneemodellklasse::TracersBeforeStep(int r, int c, double input_water, double cover) {
  for (int k = 1; k <= tracer_count; ++k) {
    tracer_storage& storage = tracer_storages[static_cast<std::size_t>(k)];
    const tracer_description& tracer = (*tracer_descriptions)[static_cast<std::size_t>(k)];
    double& stored = storage.storage_grid[r][c];
    // Radioactive tracers decay in each step, before any new input.
    if (tracer.radioactive == 1) stored *= storage.decay_factor;
    // Without water input or without an input grid, a tracer only decays.
    if (!(input_water > 0.0) || !storage.input_grid) continue;
    const double input = storage.input_grid[r][c];
    // An evaporating tracer is kept as a concentration, any other as the mass
    // the cover holds.
    stored = tracer.evaporating == 1 ? MixedConcentration(stored, input, cover, input_water)
                                     : stored + input * input_water;
  }
}

[[gnu::noinline]] void schneemodellklasse::TracersAfterStep(int r, int c, double outflow, double cover) {
  for (int k = 1; k <= tracer_count; ++k) {
    tracer_storage& storage = tracer_storages[static_cast<std::size_t>(k)];
    const tracer_description& tracer = (*tracer_descriptions)[static_cast<std::size_t>(k)];
    double& stored = storage.storage_grid[r][c];
    double& flux = storage.flux_grid[r][c];
    // An evaporating tracer's flux is its stored concentration, and nothing is removed from it.
    if (tracer.evaporating == 1) {
      flux = stored;
      continue;
    }
    const double water = outflow + cover;
    // The outflow takes its share of the mass, capped by max_conc per unit of outflow. Example: 10
    // stored, outflow 5 and cover 15 give a share of 2.5; a max_conc of 0.3 caps it at 1.5, so the
    // flux is 0.3.
    const double share = water > 0.0 ? stored * outflow / water : 0.0;
    const double removed = std::min(outflow * tracer.max_conc, share);
    stored -= removed;
    flux = outflow > 0.0 ? removed / outflow : 0.0;
  }
}

// ================================================================ statistics and outputs

void schneemodellklasse::StartStatistics() {
  // Every table opens its step before any cell is added.
  for (auto& table : statistics_) table->table->StartStep();
  // The glacier, storage-without-glacier and thaw-depth sums are cumulated over the step, so they
  // start at zero.
  std::fill(glacier_sums_.begin(), glacier_sums_.end(), glacier_subbasin_sums{});
  std::fill(storage_without_glaciers_sums_.begin(), storage_without_glaciers_sums_.end(), zone_sums{});
  std::fill(thaw_depth_sums_.begin(), thaw_depth_sums_.end(), zone_sums{});
  for (int k = 1; k <= tracer_count; ++k) {
    zonalstatistic* table = tracer_storages[static_cast<std::size_t>(k)].statistics.get();
    if (table) table->StartStep();
  }
}

[[gnu::noinline]] void schneemodellklasse::AddTracerStatistics(int r, int c, int zone) {
  for (int k = 1; k <= tracer_count; ++k) {
    tracer_storage& storage = tracer_storages[static_cast<std::size_t>(k)];
    if (!storage.statistics) continue;
    const double stored = storage.storage_grid[r][c];
    // An evaporating tracer's concentration is weighted by the water of the
    // cover, any other tracer's mass counts per cell.
    const bool evaporating = (*tracer_descriptions)[static_cast<std::size_t>(k)].evaporating == 1;
    // Weight 1 for each cell otherwise.
    storage.statistics->AddCell(r, c, zone, stored,
                                evaporating ? solid_.data[r][c] + liquid_.data[r][c] : 1.0);
  }
}

// The statistics of the cells after the slides.
void schneemodellklasse::AccumulateStatistics() {
  // Takes every cover value, including the slide slots, from the grids after the slides.
  zone_run<kCoverValueCount> statistics(cover_tables_, nodata_value);
  glacier_run glacier_statistics(*this);
  for (int r = first_row; r <= last_row; ++r) {
    const double* zone_row = zone_grid[r];
    const double* region_row = regions_ ? regions_[r] : nullptr;
    const row_range cols = ColumnsOf(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      const double zone = zone_row[c];
      if (zone == nodata_value) continue;
      // The same cells as Skipped in the cell loop.
      if (region_row && static_cast<int>(region_row[c]) != process_index) continue;
      const int zone_index = zone_code_map[static_cast<int>(zone)];
      const double cell_weight = StatisticsCellWeight(cell_weights, r, c, nrows, ncols);
      const double cover = solid_.data[r][c] + liquid_.data[r][c];
      statistics.Add(r, c, zone_index, cell_weight,
                     {cover, outflow_.data[r][c], melt_.data[r][c], snow_days_.data[r][c],
                      snow_age_.data[r][c], snow_fraction_.data[r][c], rain_fraction_.data[r][c],
                      albedo_[r][c], deposition_gain_.data ? deposition_gain_.data[r][c] : 0.0,
                      input_mass_.data[r][c], mobile_mass_.data[r][c], deposition_.data[r][c]});
      if (EnergyBalance()) AddTemperatureStatistics(r, c, zone_index);
      // The shares are read as they are after the step, since the slides may change them.
      const double share = glaciers_on ? CellGlacierShare(glacier_shares_[r][c]) : 0.0;
      if (glaciers_on) {
        const glacier_row g = GlacierRow(r);
        glacier_cell_outcome o;
        if (share > 0.0) {
          o.firn_melt = g.firn_melt[c];
          o.ice_melt = g.ice_melt[c];
          // Dynamic glaciers report the glacier share's own snow outflow; static ones report the
          // ordinary cover's.
          o.glacier_outflow = g.snow_melt ? g.snow_melt[c] : outflow_.data[r][c];
        }
        // What the slides brought: the mobile mass and the deposition minus what left as input
        // mass.
        const double slide_gain = mobile_mass_.data[r][c] + deposition_.data[r][c] - input_mass_.data[r][c];
        glacier_statistics.Add(g, c, zone_index, cell_weight, share, cover, o, slide_gain);
      }
      if (tracer_count > 0 && share <= 0.0) AddTracerStatistics(r, c, zone_index);
    }
  }
}

void schneemodellklasse::EndStatistics(int minute, int hour, int day, int month, int year) {
  // Same flag that WriteOutputs passes to the tracer tables.
  constexpr int kEndStepFlag = 1;
  for (auto& table : statistics_) table->table->EndStep(year, month, day, hour, minute, kEndStepFlag);
}

void schneemodellklasse::WriteOutputs() {
  for (const module_grid* grid : {&total_, &solid_, &liquid_, &snow_days_, &snow_age_, &snow_fraction_,
                                  &rain_fraction_, &deposition_gain_, &outflow_, &melt_, &input_mass_,
                                  &mobile_mass_, &deposition_, &snow_temperature_, &surface_temperature_}) {
    // Only grids the module registered are written, which leaves out grids taken from the table
    // and grids never made.
    if (grid->registered) WriteGridOutput(grid->index, 1, false);
  }
  if (glaciers_on) WriteGlacierOutputs();
  const model_date& d = current_date;
  for (int k = 1; k <= tracer_count; ++k) {
    tracer_storage& storage = tracer_storages[static_cast<std::size_t>(k)];
    // The tracer tables end their step here, not in EndStatistics, and use the date kept by
    // RunGlacierStep.
    if (storage.statistics) storage.statistics->EndStep(d.year, d.month, d.day, d.hour, d.minute, 1);
    // An index of 0 or less means the tracer has no storage grid to write.
    if (storage.storage_grid_index > 0) WriteGridOutput(storage.storage_grid_index, 1, false);
  }
}

void schneemodellklasse::FlushBuffers() {
  if (flow_control_parameter == 0) return;
  for (auto& table : statistics_) table->table->FlushRows();
  for (int k = 1; k <= tracer_count; ++k) {
    zonalstatistic* table = tracer_storages[static_cast<std::size_t>(k)].statistics.get();
    if (table) table->FlushRows();
  }
}

// ================================================================ clean-up

void schneemodellklasse::CleanUp() {
  // Clean-up runs once.
  if (cleaned_up) return;
  // The state is written before the tables close and the grids are released.
  if (flow_control_parameter >= 1) {
    WriteCarriedState(CarriedState());
    const int failure = CloseStatistics();
    ReleaseModuleGrids();
    glaciers.records.clear();
    glaciers.positions.clear();
    // The base clean-up still runs before the first table's error is thrown.
    if (failure != 0) {
      modelobject::CleanUp();
      throw ErrorCode{failure};
    }
  }
  modelobject::CleanUp();
}

// Closes every table even when one cannot be written; returns the first
// failure.
int schneemodellklasse::CloseStatistics() {
  int failure = 0;
  for (auto& table : statistics_) {
    // A table that fails to close does not stop the others from closing.
    try {
      table->table->CleanUp();
    } catch (ErrorCode code) {
      if (failure == 0) failure = code;
    }
  }
  // The table pointers all point into statistics_, so every one is nulled with it.
  statistics_.clear();
  cover_tables_.fill(nullptr);
  temperature_tables_.fill(nullptr);
  firn_melt_table_ = ice_melt_table_ = snow_melt_table_ = total_melt_table_ = nullptr;
  storage_without_glaciers_table_ = firn_table_ = mass_balance_table_ = glacier_mass_balance_table_ = nullptr;
  thaw_depth_table_ = nullptr;
  return failure;
}

void schneemodellklasse::ReleaseModuleGrids() {
  for (module_grid* grid : {&solid_,
                            &liquid_,
                            &total_,
                            &snow_days_,
                            &snow_age_,
                            &max_deposition_,
                            &order_row_,
                            &order_col_,
                            &input_mass_,
                            &mobile_mass_,
                            &deposition_,
                            &snow_fraction_,
                            &rain_fraction_,
                            &deposition_gain_,
                            &outflow_,
                            &melt_,
                            &firn_melt_,
                            &ice_melt_,
                            &firn_sum_,
                            &mass_balance_,
                            &old_mass_balance_,
                            &solid_on_glacier_,
                            &liquid_on_glacier_,
                            &total_on_glacier_,
                            &old_shares_,
                            &old_codes_,
                            &snow_melt_on_glacier_,
                            &snow_evaporation_on_glacier_,
                            &snow_free_days_,
                            &snow_cover_days_,
                            &snow_temperature_,
                            &surface_temperature_,
                            &energy_balance_,
                            &snow_temperature_on_glacier_,
                            &surface_temperature_on_glacier_,
                            &energy_balance_on_glacier_}) {
    // Grids the module did not register stay with the grid table. Marking each as unregistered
    // keeps a second call from releasing it again.
    if (grid->registered) ReleaseGrid(grid->index);
    grid->registered = false;
  }
}

}  // namespace velmo
