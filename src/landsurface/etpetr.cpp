// The evapotranspiration model: construction (grids and statistics), links,
// the potential evapotranspiration step, flushing and clean-up.
#include "landsurface/etpetr.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "framework/diagnostics.h"
#include "framework/gridtable.h"
#include "landsurface/layer_names.h"
#include "setup/grid_names.h"
#include "setup/tables.h"

namespace velmo {
namespace {

// Named in the first log entry of construction, together with the build date and time.
constexpr const char* kSourceModule = "etpetr";
constexpr const char* kModuleName = "evapotranspiration";
// Passed to ReportProgress at the start of each potential step.
constexpr const char* kProgressText = "pot. evaptranspir.";
// Steps longer than this run the daily temperature cycle and read the night
// temperature of the radiation correction; shorter ones keep the mean
// relative sunshine of the last daylight period.
constexpr double kLongStepMinutes = 720.0;
// A part of the step shorter than this share is not computed.
constexpr double kMinimumPartFraction = 0.01;
// A step with more daylight than this share opens or continues a daylight period.
constexpr double kDaylightPeriodFraction = 0.05;
// Initial relative sunshine of "SSDTemp".
constexpr double kInitialMeanSunshine = 0.5;
// Every cell of a night step keeps this cloudiness, because RadiationRow sets it before the
// daylight branch that may replace it.
constexpr double kNightCloudiness = 0.5;
// Hamon on open water: ponding above this depth (mm) marks a lake cell.
constexpr double kOpenWaterPonding = 5.0;
// Offset that makes the daylight sub-step count ceil(D) also for whole hours.
constexpr double kSubStepRounding = 0.001;
// Five decimals suit the evapotranspiration tables; the radiation and cloudiness tables use two.
constexpr int kStatisticsPrecision = 5;
constexpr int kRadiationStatisticsPrecision = 2;
// Passed to the EndStep of each statistics table that the potential step feeds.
constexpr int kEndStepFlag = 1;
// Turns the day of the year into the phase of the yearly cosine that varies the temperature
// amplitude of long Penman-Monteith steps.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The suffix appended to the potential transpiration table headers. A method outside the four
// still gets a label, so this call cannot stop construction.
const char* MethodLabel(int method) {
  switch (method) {
    case kPenmanMonteith:
      return "(Penman/Monteith)_";
    case kHamon:
      return "(HAMON)_";
    case kWendling:
      return "(WENDLING)_";
    case kHaude:
      return "(HAUDE)_";
    default:
      return "(unknown_method)_";
  }
}

// Stores `value` only where the cell holds another one: grids that keep the
// same value step after step (night radiation, the rates of later steps set
// back to 0) are then only read.
inline void Keep(double& cell, double value) {
  // Comparing before writing keeps unchanged cells from being written again. Night steps, for
  // example, store the same 0 radiation and fixed cloudiness every time.
  if (cell != value) cell = value;
}

// The record of a table addressed by a cell's position value, or null.
template <typename Record>
const Record* RecordAt(const Record* table, double value) {
  // A position below 1, and also NaN (which fails value >= 1), finds no record. table[0].code
  // bounds the highest position, and a fractional position is truncated: with code 5, the value
  // 3.7 gives record 3, while 5.5 gives null.
  if (!table || !(value >= 1.0)) return nullptr;
  const double count = table[0].code;
  if (value > count) return nullptr;
  return &table[static_cast<int>(value)];
}

}  // namespace

// Builds the model only when its flow control parameter is not 0. It reads the section, looks up
// and registers the grids, and sizes the per-step scratch. Every later entry point checks the same
// flag, so a model that is off touches no grid.
verdunstungsmodellklasse::verdunstungsmodellklasse(MessageStream* stream, const model_settings& settings,
                                                   grid_table* shared_grids)
    : teilmodellklasse(stream, settings, kModuleName, shared_grids) {
  if (flow_control_parameter == 0) return;
  *messages << "file " << kSourceModule << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // Layer count and the optional region grid come first, because grid lookup and RadiationRow read
  // them. With "MPIRegions", a cell counts only where its value equals process_index.
  layer_count = VegetationLayerCount();
  mpi_regions_data = OptionalGridData("MPIRegions", false);

  // ReadSection must come first: LookUpGrids chooses its grids by parameters.method.
  ReadSection();
  LookUpGrids();
  RegisterGrids();
  // Holds one slot per hour of the step, plus one. SetUpSubSteps never needs more than
  // ceil(daylight hours), and daylight hours are at most the step hours. A 60-minute step, for
  // example, reserves 2 slots.
  cos_zenith.reserve(static_cast<std::size_t>(std::ceil(time_interval / kMinutesPerHour)) + 1);
  // Index 0 of the layer vectors stands for the totals, so they are sized layer_count + 1.
  // radiation_row is indexed by column 1..ncols.
  vegetation_terms.assign(static_cast<std::size_t>(layer_count) + 1, pm_vegetation_terms{});
  radiation_row.assign(static_cast<std::size_t>(ncols) + 1, cell_radiation{});
  rows_of_layer.assign(static_cast<std::size_t>(layer_count) + 1, layer_rows{});
}

verdunstungsmodellklasse::~verdunstungsmodellklasse() {
  // Not cleaned up: the grid table must not keep the grids freed here.
  for (std::vector<owned_grid>* list :
       {&potential_transpiration, &real_transpiration, &potential_interception})
    for (owned_grid& grid : *list) ReleaseOwnedGrid(*this, grid);
  // CleanUp clears the three grid lists, so after it only these single grids pass through
  // ReleaseOwnedGrid here.
  for (owned_grid* grid : {&potential_evaporation, &real_evaporation, &snow_evaporation, &corrected_radiation,
                           &cloudiness, &mean_sunshine})
    ReleaseOwnedGrid(*this, *grid);
}

// ---------------------------------------------------------------- grids

double** verdunstungsmodellklasse::Optional(const std::string& grid_name, int bit) {
  // The grid is looked up without requiring it. A missing grid returns null and leaves
  // `availability` unchanged. A grid that is found sets its bit, and LookUpGrids later requires
  // exactly the grids whose bits are set.
  const int index = FindGrid(grid_name, false);
  if (index <= 0) return nullptr;
  availability |= bit;
  return (*grids)[index].data;
}

// Lists which inputs each method reads. Hamon needs only the temperature and is marked defined. In
// the default case these settings are discarded and a fresh record is returned, which LookUpGrids
// then rejects with the radiation error.
pet_method_inputs PetMethodInputs(int method) {
  pet_method_inputs needs;
  needs.defined = true;
  switch (method) {
    case kPenmanMonteith:
      needs.radiation = needs.humidity = needs.albedo = needs.wind = needs.night = true;
      break;
    case kHamon:
      break;
    case kWendling:
      needs.radiation = needs.albedo = true;
      break;
    case kHaude:
      needs.humidity = needs.afternoon = true;
      break;
    default:
      return pet_method_inputs{};
  }
  return needs;
}

void verdunstungsmodellklasse::LookUpGrids() {
  const pet_method_inputs needs = PetMethodInputs(parameters.method);
  // The layer-0 land use grid is optional. Finding it only sets kLayerZeroBit.
  if (needs.defined) Optional(LayerGridName(kLanduseName, 0), kLayerZeroBit);
  if (needs.wind) {
    Optional("air_pressure", kAirPressureBit);
    Optional("wind_speed", kWindSpeedBit);
  }
  // Haude works with the afternoon (14 h) humidity or vapour pressure. Every other method uses the
  // grids of the step.
  const char* const humidity_grid = needs.afternoon ? "air_humidity_14" : "air_humidity";
  const char* const vapour_pressure_grid = needs.afternoon ? "vapor_pressure_14" : "vapor_pressure";
  if (needs.humidity) {
    Optional(humidity_grid, kHumidityBit);
    Optional(vapour_pressure_grid, kVapourPressureBit);
  }
  if (needs.radiation) {
    // Net radiation wins over global radiation. The flag chooses the grid read below and tells
    // Penman-Monteith that a net radiation is given.
    if (Optional("net_radiation", kRadiationBit)) {
      net_radiation = true;
    } else {
      Optional("global_radiation", kRadiationBit);
    }
    Optional("sunshine_duration", kSunshineBit);
  }

  // A method that is not defined reads no radiation either, and ends here.
  if ((needs.radiation || !needs.defined) && !(availability & (kRadiationBit | kSunshineBit))) {
    *messages << "FATAL: --------------------------- ERROR ----------------------------------------\n"
              << "Evapotranspiration requires at least one of the following entities\n"
              << "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"
              << "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n"
              << "-------------------------------------------------------------------\n"
              << "[end-entry]";
    throw ErrorCode{kEtpInputGridCode};
  }
  if (needs.humidity && !(availability & (kHumidityBit | kVapourPressureBit))) {
    *messages << "FATAL: ---------------------------- ERROR ---------------------------------------\n"
              << "Evapotranspiration requires at least one of the following entities\n"
              << "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"
              << "-------------------------------------------------------------------\n"
              << "[end-entry]";
    throw ErrorCode{kEtpInputGridCode};
  }

  // Haude takes the afternoon temperature. The other methods take whichever of the corrected or
  // plain temperature grids FindOneOfThreeGrids finds.
  if (needs.afternoon) {
    temperature = RequiredGridData("temperature_14");
  } else {
    temperature = (*grids)[FindOneOfThreeGrids("corr_temperature", "temperature", "temperature")].data;
  }
  // The temperature is always present, so its bit is set unconditionally.
  availability |= kTemperatureBit;
  elevation = RequiredGridData(kElevationModelName);
  // Only Penman-Monteith with more than one layer reads the multilayer land use, and only then is
  // it required.
  if (layer_count > 1) multilayer_landuse = RequiredGridData(kLanduseName);
  const auto layers = static_cast<std::size_t>(layer_count) + 1;
  // Entry 0 of each layer vector stays null. Layers 1..L hold the required per-layer grids, which
  // FillLayerRows and PenmanMonteithRow read.
  for (auto* list : {&landuse, &leaf_area_index, &root_depth, &coverage, &canopy_resistance,
                     &interception_resistance, &roughness_length})
    list->assign(layers, nullptr);
  for (int l = 1; l <= layer_count; ++l) {
    const auto i = static_cast<std::size_t>(l);
    landuse[i] = RequiredGridData(LayerGridName(kLanduseName, l));
    leaf_area_index[i] = RequiredGridData(LayerGridName(kLeafAreaIndexBase, l));
    root_depth[i] = RequiredGridData(RootDepthGrid(l));
    coverage[i] = RequiredGridData(LayerGridName(kVegetationCoverBase, l));
    canopy_resistance[i] = RequiredGridData(LayerGridName(kCanopyResistanceBase, l));
    interception_resistance[i] = RequiredGridData(LayerGridName(kInterceptionResistanceBase, l));
    roughness_length[i] = RequiredGridData(LayerGridName(kRoughnessLengthBase, l));
  }
  if (needs.wind) {
    wind_speed = RequiredGridData("wind_speed");
    soil_resistance = RequiredGridData("SurfaceEvaporationResistance");
  }
  if (needs.albedo) albedo = RequiredGridData("albedo");
  // The night temperature has a grid of its own only for Penman-Monteith steps longer than 720
  // minutes. Otherwise it is the same matrix as the temperature, so PenmanMonteithRow finds both
  // equal and reuses the day air terms.
  night_temperature =
      needs.night && time_interval > kLongStepMinutes ? RequiredGridData("temperature_night") : temperature;

  // These grids were found above, so requiring them now only fetches their data. Which one is read
  // follows the bits set in `availability`.
  if (availability & kRadiationBit)
    radiation = RequiredGridData(net_radiation ? "net_radiation" : "global_radiation");
  if (availability & kSunshineBit) sunshine = RequiredGridData("sunshine_duration");
  if (availability & kVapourPressureBit) vapour_pressure = RequiredGridData(vapour_pressure_grid);
  if (availability & kHumidityBit) humidity = RequiredGridData(humidity_grid);
  if (availability & kAirPressureBit) air_pressure = RequiredGridData("air_pressure");

  // The glacier share grid, shared with the snow model.
  glacier = GlacierShareGrid(*this);
}

// Registers a grid either on the rows of another grid (`shared`) or on a matrix of its own. In its
// own matrix every computed cell starts at `inside_value` and every other cell at nodata. The
// registered index is the first free entry of the grid table.
void verdunstungsmodellklasse::RegisterOwnGrid(owned_grid& grid, const std::string& grid_name,
                                               const std::string& file_name, int write_code,
                                               double inside_value, double** shared) {
  if (shared) {
    grid.shared = shared;
  } else {
    grid.data = owned_matrix(matrix(first_row, last_row, 1, ncols, nrows));
    for (int r = first_row; r <= last_row; ++r)
      for (int c = 1; c <= ncols; ++c) grid[r][c] = Computed(r, c) ? inside_value : nodata_value;
  }
  grid.index = grids->FirstFreeEntry();
  RegisterGrid(grid.index, file_name, grid.rows(), nullptr, 0, grid_name, write_code, first_row, last_row);
}

void verdunstungsmodellklasse::CreateStatistics(owned_grid& grid, const std::string& file_name, int code,
                                                int precision, const std::string& header,
                                                const std::string& title) {
  CreateOwnedGridStatistics(*this, grid, file_name, code, precision, header, title);
  // statistics_on turns true as soon as any table is on. ComputeCells then feeds StatisticsRow,
  // which skips tables that are off.
  if (grid.statistics) statistics_on = statistics_on || grid.statistics->IsOn();
}

void verdunstungsmodellklasse::RegisterGrids() {
  const etp_parameters& p = parameters;
  const auto layers = static_cast<std::size_t>(layer_count) + 1;
  // The three lists must be sized before the loop. Layer 1 may borrow potential_transpiration[0]
  // or potential_interception[0], which the loop registers first because it counts up from 0.
  potential_transpiration.resize(layers);
  real_transpiration.resize(layers);
  potential_interception.resize(layers);

  // Registration stops at entry 1000, naming the maximum.
  const auto reserve = [&](const char* text, const char* tail) {
    // Throws kNoFreeGridCode once the first free entry has reached kGridTableLimit, writing the
    // limit between `text` and `tail`.
    if (grids->FirstFreeEntry() < kGridTableLimit) return;
    *messages << text << kGridTableLimit << tail << "[end-entry]";
    throw ErrorCode{kNoFreeGridCode};
  };
  const auto layer_file = [](const std::string& file, int l) {
    // Layer 0, the totals, writes to the file name as given. Layers 1..L write to layer-specific
    // names.
    return l == 0 ? file : LayerFileName(file, l);
  };

  for (int l = 0; l <= layer_count; ++l) {
    const auto i = static_cast<std::size_t>(l);
    reserve("FATAL: no free grid left", "");
    const std::string etp_name = LayerGridName(kPotentialTranspirationBase, l);
    // Hamon, Wendling and Haude give their one layer and the total the same
    // rate, and what later steps take off the layer's the interception makes
    // the total's too: one matrix for both. Penman-Monteith's total adds the
    // soil's rate.
    double** const transpiration_total = l == 1 && layer_count == 1 && p.method != kPenmanMonteith
                                             ? potential_transpiration[0].rows()
                                             : nullptr;
    // With Penman-Monteith, or with more than one layer, transpiration_total is null and the layer
    // gets a matrix of its own.
    RegisterOwnGrid(potential_transpiration[i], etp_name, layer_file(p.potential_transpiration_grid.file, l),
                    p.potential_transpiration_grid.write_code, 0.0, transpiration_total);
    CreateStatistics(potential_transpiration[i], layer_file(p.potential_transpiration_statistics.file, l),
                     p.potential_transpiration_statistics.code, kStatisticsPrecision,
                     etp_name + MethodLabel(p.method), name);

    reserve("FATAL: no free grid left of ", "!\n");
    const std::string etr_name = LayerGridName(kRealTranspirationBase, l);
    // Real transpiration is never shared, and its grids start at 0. Only its statistics are
    // flushed here; the rates themselves come from the real evapotranspiration step.
    RegisterOwnGrid(real_transpiration[i], etr_name, layer_file(p.real_transpiration_grid.file, l),
                    p.real_transpiration_grid.write_code, 0.0);
    CreateStatistics(real_transpiration[i], layer_file(p.real_transpiration_statistics.file, l),
                     p.real_transpiration_statistics.code, kStatisticsPrecision,
                     l == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_" : etr_name,
                     name);

    reserve("FATAL: no free ghrid left of ", "!\n");
    const std::string eip_name = LayerGridName(kPotentialInterceptionBase, l);
    // With one layer the total is the layer's own interception: one matrix for both.
    double** const shared = l == 1 && layer_count == 1 ? potential_interception[0].rows() : nullptr;
    // SingleLayerRow and PenmanMonteithRow compare the row pointers of layers 0 and 1 to detect
    // this sharing and write the value only once.
    RegisterOwnGrid(potential_interception[i], eip_name, layer_file(p.interception_grid.file, l),
                    p.interception_grid.write_code, 0.0, shared);
    CreateStatistics(potential_interception[i], layer_file(p.interception_statistics.file, l),
                     p.interception_statistics.code, kStatisticsPrecision, eip_name, name);
  }

  RegisterOwnGrid(potential_evaporation, "potential_evaporation", p.potential_evaporation_grid.file,
                  p.potential_evaporation_grid.write_code, 0.0);
  RegisterOwnGrid(real_evaporation, "real_evaporation", p.real_evaporation_grid.file,
                  p.real_evaporation_grid.write_code, 0.0);
  RegisterOwnGrid(snow_evaporation, "snow_evaporation", p.snow_evaporation_grid.file,
                  p.snow_evaporation_grid.write_code, 0.0);
  // Internal grids with write code 0. "SSDTemp" starts at kInitialMeanSunshine, so Penman-Monteith
  // night steps have a sunshine value before the first daylight period has ended.
  RegisterOwnGrid(corrected_radiation, "AspectCorrectedGlobalRadiation", "correctedradiation", 0, 0.0);
  RegisterOwnGrid(cloudiness, "cloudiness", "cloudiness", 0, 0.0);
  RegisterOwnGrid(mean_sunshine, "SSDTemp", "SSDTemp", 0, kInitialMeanSunshine);

  // The evaporation tables get an empty title, while the radiation and cloudiness tables below
  // take the model's name.
  CreateStatistics(potential_evaporation, p.potential_evaporation_statistics.file,
                   p.potential_evaporation_statistics.code, kStatisticsPrecision, "potential_evaporation",
                   "");
  CreateStatistics(real_evaporation, p.real_evaporation_statistics.file, p.real_evaporation_statistics.code,
                   kStatisticsPrecision, "real_evaporation", "");
  CreateStatistics(snow_evaporation, p.snow_evaporation_statistics.file, p.snow_evaporation_statistics.code,
                   kStatisticsPrecision, "snow_evaporation", "");
  CreateStatistics(corrected_radiation, p.radiation_statistics.file, p.radiation_statistics.code,
                   kRadiationStatisticsPrecision, "Global_Radiation_corrected_by_Exposition_", name);
  CreateStatistics(cloudiness, p.cloudiness_statistics.file, p.cloudiness_statistics.code,
                   kRadiationStatisticsPrecision, "cloudiness", name);
}

// ---------------------------------------------------------------- links

int verdunstungsmodellklasse::QuadraticRoots(double p, double q, double& x1, double& x2) {
  return velmo::QuadraticRoots(p, q, x1, x2);
}

double verdunstungsmodellklasse::SaturationVapourPressure(double t) {
  return SaturationVapourPressureTetens(t);
}

// The soil model's grids, borrowed once they exist. A model that is off borrows nothing.
void verdunstungsmodellklasse::LinkSoilGrids() {
  if (flow_control_parameter == 0) return;
  soil_storage = RequiredGridData(kSoilStorageName);
  available_soil_moisture = RequiredGridData(kAvailableSoilMoistureName);
}

void verdunstungsmodellklasse::SetSnowStorageGrid(double** grid) {
  // A model that is off keeps these pointers null.
  if (flow_control_parameter != 0) snow_storage = grid;
}

void verdunstungsmodellklasse::SetRadiationCorrectionGrid(double** grid) {
  if (flow_control_parameter != 0) correction = grid;
}

// Stored whatever the flow control parameter is.
void verdunstungsmodellklasse::SetSnowMethod(int method) { snow_method = method; }

// ---------------------------------------------------------------- step

void verdunstungsmodellklasse::PotentialEvapotranspiration(int minute, int hour, int day, int month,
                                                           int year) {
  if (flow_control_parameter == 0) return;
  // A step without a date computes nothing and skips EndStep as well. No table ends the step and
  // no grid is written.
  if (!BeginStep(minute, hour, day, month, year)) return;
  // Records that a potential step has run.
  potential_step_ran = true;
  switch (parameters.method) {
    case kPenmanMonteith:
      ComputeCells<kPenmanMonteith>();
      break;
    case kHamon:
      ComputeCells<kHamon>();
      break;
    case kWendling:
      ComputeCells<kWendling>();
      break;
    case kHaude:
      ComputeCells<kHaude>();
      break;
    // Any other method computes no cells, but EndStep still ends the tables and writes the grids.
    default:
      break;
  }
  EndStep();
}

bool verdunstungsmodellklasse::BeginStep(int minute, int hour, int day, int month, int year) {
  ReportProgress(minute, hour, day, month, year, kProgressText);
  // A month outside 1..12 or a day below 1 leaves the sun unplaced. The warning is given once per
  // run, and every such step returns false.
  if (month < 1 || month > 12 || day < 1) {
    // A pass without meteorological input has no date to place the sun.
    if (!date_warning_given)
      *messages << "WARNING: " << name << " has no calendar date for the step (" << day << "." << month << "."
                << year << "); no evapotranspiration is computed"
                << "[end-entry]";
    date_warning_given = true;
    return false;
  }
  // Only the tables of the potential step start a step here. The real rates and the snow
  // evaporation are left to the steps that write them.
  for (std::size_t l = 0; l < potential_transpiration.size(); ++l) {
    for (owned_grid* grid : {&potential_transpiration[l], &potential_interception[l]})
      if (grid->statistics) grid->statistics->StartStep();
  }
  for (owned_grid* grid : {&potential_evaporation, &corrected_radiation, &cloudiness})
    if (grid->statistics) grid->statistics->StartStep();

  // Must run before the lines below, which read the day fraction through SetUpSubSteps,
  // UpdateMeanSunshine and the cell rows.
  DaylightFraction();
  // The seasonal terms of a step that ends at 00:00 are those of the day it ends.
  const model_date step = EndOfDayForm(current_date, interval_end_shift);
  day = step.day;
  month = step.month;
  const int method = parameters.method;
  // Hamon and Haude always count as night. They compute no clear-sky radiation, give 0 global
  // radiation and the fixed night cloudiness, and their formulas need neither.
  night = is_night != 0 || method == kHamon || method == kHaude;
  // Sub-steps are placed only in daylight, and only when radiation and sunshine are not both
  // given. The clear-sky radiation is needed solely to derive one from the other. Otherwise
  // daylight_steps stays 0 and ClearSkySubsteps gets no sub-steps.
  daylight_steps = 0;
  if (!night && !(radiation && sunshine)) SetUpSubSteps();
  // The transmissivity follows a seasonal mean and amplitude for the step's day, and its logarithm
  // feeds the clear-sky sub-steps.
  log_transmissivity = std::log(
      Transmissivity(parameters.transmissivity_mean, parameters.transmissivity_amplitude, day, month));
  clear_sky_substeps.resize(cos_zenith.size());
  clear_sky_steps = ClearSkySubsteps(cos_zenith.data(), daylight_steps, daylight_step_hours,
                                     log_transmissivity, clear_sky_substeps.data());
  // Runs before the cells, so a daylight period's reset comes before this step's sunshine is added
  // in RadiationRow.
  if (KeepsMeanSunshine()) UpdateMeanSunshine();
  // Only long Penman-Monteith steps run the daily temperature cycle. Variability follows a yearly
  // cosine: at day of year kDaysPerYear / 2 the cosine is -1, so variability is minus
  // amplitude_variability.
  if (method == kPenmanMonteith && time_interval > kLongStepMinutes) {
    amplitude = MonthlyAmplitude(parameters.amplitudes, day, month, month_lengths);
    variability = parameters.amplitude_variability *
                  std::cos(kTwoPi * DayOfYear(day, month, month_lengths) / kDaysPerYear);
  }
  // Counted per step by PenmanMonteithRow and reported once by EndStep.
  unrough_cells = 0;
  return true;
}

// Splits the daylight part of the step into sub-steps of at most one hour. A 1440-minute step with
// day_fraction 0.3 has 7.2 daylight hours, which gives 8 sub-steps of 0.9 h. One daylight hour
// gives ceil(0.999) = 1 sub-step, not 2. There is always at least one sub-step.
void verdunstungsmodellklasse::SetUpSubSteps() {
  const double step_hours = time_interval / kMinutesPerHour;
  const double daylight_hours = day_fraction * step_hours;
  daylight_steps = std::max(1, static_cast<int>(std::ceil(daylight_hours - kSubStepRounding)));
  daylight_step_hours = daylight_hours / daylight_steps;
  cos_zenith.resize(static_cast<std::size_t>(daylight_steps));
  // A step that ends at 00:00 lies in the day it ends.
  const model_date step = EndOfDayForm(current_date, interval_end_shift);
  // The clock hour where daylight starts: the step's end hour, shifted, minus the step length,
  // plus the night hours before sunrise.
  const double start = step.hour + time_shift + interval_end_shift - step_hours + night_before_sunrise;
  // Each sub-step's sun position is taken at its middle, (i + 0.5) sub-step lengths after the
  // start.
  for (int i = 0; i < daylight_steps; ++i) {
    double azimuth = 0.0;
    double elevation_angle = 0.0;
    SunPosition(step.day, step.month, latitude, longitude, start + (i + 0.5) * daylight_step_hours, azimuth,
                elevation_angle);
    // cos(π/2 − elevation) is the cosine of the zenith angle.
    cos_zenith[static_cast<std::size_t>(i)] = std::cos(pi * 0.5 - elevation_angle);
  }
}

// A step of exactly 720 minutes neither keeps the mean sunshine nor counts as long, because the
// checks elsewhere are > 720.
bool verdunstungsmodellklasse::KeepsMeanSunshine() const { return time_interval < kLongStepMinutes; }

// Turns "SSDTemp" into the mean relative sunshine of the last daylight period. The first step with
// more than 5 % daylight clears the sums and counts 1, each following daylight step adds 1, and
// RadiationRow adds every step's sunshine. The first step at or below 5 % divides the sums by the
// count. Sunshine of 0.2, 0.4 and 0.6, for example, leaves 1.2 / 3 = 0.4, which Penman-Monteith
// night steps then read.
void verdunstungsmodellklasse::UpdateMeanSunshine() {
  const auto for_computed = [&](auto action) {
    for (int r = first_row; r <= last_row; ++r)
      for (int c = FirstColumn(r); c <= LastColumn(r); ++c)
        if (Computed(r, c)) action(mean_sunshine[r][c]);
  };
  if (day_fraction > kDaylightPeriodFraction) {
    if (!daylight_started) {
      for_computed([](double& s) { s = 0.0; });
      sunshine_steps = 1;
      daylight_started = true;
    } else {
      ++sunshine_steps;
    }
  } else if (daylight_started) {
    const double steps = sunshine_steps;
    // Without a counted step the cells fall back to the initial relative sunshine instead of being
    // divided by 0.
    if (steps < 1.0) {
      for_computed([](double& s) { s = kInitialMeanSunshine; });
    } else {
      for_computed([steps](double& s) { s /= steps; });
    }
    daylight_started = false;
  }
}

template <int Method>
void verdunstungsmodellklasse::ComputeCells() {
  // Row by row, each stage over the whole row before the next: the cells of
  // a stage do not wait for one another.
  for (int r = first_row; r <= last_row; ++r) {
    // RadiationRow fills radiation_row and sets the soil and snow rates to 0. The method rows then
    // read radiation_row, so the order within a row matters.
    RadiationRow<Method>(r);
    if constexpr (Method == kPenmanMonteith) {
      // One layer, the common case, lets the compiler fold the layer loops.
      layer_count == 1 ? PenmanMonteithRow<1>(r) : PenmanMonteithRow<0>(r);
    } else {
      SingleLayerRow<Method>(r);
    }
    // Penman-Monteith feeds its per-layer tables as well. The other methods pass 0 and feed only
    // the totals.
    if (statistics_on) StatisticsRow(r, Method == kPenmanMonteith ? layer_count : 0);
  }
}

// Steps 1 and 2 of a row: radiation, relative sunshine and cloudiness of
// every computed cell (into the row's scratch), the soil and snow rates set
// to 0, and nodata in the potential grids of the other cells.
template <int Method>
void verdunstungsmodellklasse::RadiationRow(int r) {
  const etp_parameters& p = parameters;
  const double dt = time_interval;
  // Caps the global radiation at the hourly maximum, times the step's hours, times its daylight
  // fraction. A 60-minute step with half daylight may reach half the hourly maximum.
  const double radiation_cap = kMaximumGlobalRadiation * (dt / kMinutesPerHour) * day_fraction;
  // The clear-sky radiation is computed only when the sun of the middle daylight sub-step stands
  // high enough. Otherwise `clear` stays 0, and a cell without a sunshine grid keeps ratio and
  // sunshine at 0.
  const bool clear_sky = !night && !(radiation && sunshine) && daylight_steps > 0 &&
                         cos_zenith[static_cast<std::size_t>(daylight_steps / 2)] > kLowSunCosine;
  const bool keeps_mean_sunshine = KeepsMeanSunshine();
  const std::array<double, 4> a = p.radiation_coefficients;
  const std::array<double, 4> cs = p.sunshine_coefficients;
  const double r0 = p.sunshine_threshold;
  const int first = FirstColumn(r);
  const int last = LastColumn(r);
  // Must run before the loop, whose branch for cells that are not computed writes through
  // rows_of_layer.
  FillLayerRows(r);

  // Rows of the grids, fetched once: the calls below could otherwise make
  // the compiler fetch them again for every cell.
  const double* const zone_row = zone_grid[r];
  const double* const region_row = mpi_regions_data ? mpi_regions_data[r] : nullptr;
  const double* const temperature_row = temperature[r];
  const double* const elevation_row = elevation[r];
  const double* const pressure_row = air_pressure ? air_pressure[r] : nullptr;
  double* const radiation_grid_row = radiation ? radiation[r] : nullptr;
  const double* const sunshine_row = sunshine ? sunshine[r] : nullptr;
  const double* const correction_row = correction ? correction[r] : nullptr;
  const double* const albedo_row = albedo ? albedo[r] : nullptr;
  const double* const lake_row = lake_codes ? lake_codes[r] : nullptr;
  const double* const pond_row = ponding ? ponding[r] : nullptr;
  double* const mean_sunshine_row = mean_sunshine[r];
  double* const global_row = corrected_radiation[r];
  double* const cloudiness_row = cloudiness[r];
  double* const soil_row = potential_evaporation[r];
  // The real rates are the real step's; the snow evaporation is 0 unless
  // the snow evaporation step writes it.
  double* const snow_row = SnowEvaporationStepWrites() ? nullptr : snow_evaporation[r];
  const double nodata = nodata_value;
  const double region = process_index;
  const double lake_albedo = lake.albedo;
  const clear_sky_substep* const substeps = clear_sky_substeps.data();
  const int steps = clear_sky_steps;

  for (int c = first; c <= last; ++c) {
    cell_radiation& cell = radiation_row[static_cast<std::size_t>(c)];
    // A cell is computed when its zone is not nodata and, if regions are given, it lies in this
    // process's region. Other cells get nodata in every potential grid; their radiation and
    // cloudiness are left as they are.
    cell.computed = zone_row[c] != nodata && (!region_row || region_row[c] == region);
    if (!cell.computed) {
      for (const layer_rows& rows : rows_of_layer) {
        rows.transpiration[c] = nodata;
        rows.interception[c] = nodata;
      }
      soil_row[c] = nodata;
      continue;
    }
    const double t = temperature_row[c];
    // A lake cell: lake code above 0 and water ponded on it.
    cell.lake = lake_row && pond_row && lake_row[c] > 0.0 && pond_row[c] > 0.0;
    // A lake cell takes the lake's albedo, any other cell the albedo grid, and 0 without that grid
    // (Hamon and Haude).
    cell.albedo = cell.lake ? lake_albedo : albedo_row ? albedo_row[c] : 0.0;
    cell.ratio = 0.0;
    cell.sunshine = 0.0;
    cell.global = 0.0;
    cell.absorbed = 0.0;
    cell.cloudiness = kNightCloudiness;
    // The air pressure at the cell's temperature, when it is needed here,
    // serves Penman-Monteith too (0: not known).
    cell.pressure = 0.0;
    if (!night) {
      double clear = 0.0;
      if (clear_sky) {
        double relative_pressure = 0.0;
        // A pressure grid is used as given. Without one, the pressure follows barometrically from
        // elevation and temperature. In both cases cell.pressure keeps it for Penman-Monteith's
        // day part.
        if (pressure_row) {
          cell.pressure = pressure_row[c];
          relative_pressure = cell.pressure / kReferencePressure;
        } else {
          relative_pressure = RelativeAirPressureBarometric(elevation_row[c], t);
          cell.pressure = kReferencePressure * relative_pressure;
        }
        clear = ClearSkyRadiation(substeps, steps, relative_pressure);
      }
      if (!sunshine_row) {
        if (clear > 0.0) {
          // The measured radiation as a share of clear sky, clamped to 0..1: 300 against 400 gives
          // 0.75. The relative sunshine is then derived from that share.
          cell.ratio = std::clamp(radiation_grid_row[c] / clear, 0.0, 1.0);
          cell.sunshine = RelativeSunshine(cell.ratio, cs, r0);
        }
      } else {
        cell.sunshine = sunshine_row[c];
        // With a sunshine grid, the share of clear-sky radiation follows from the cubic in the
        // relative sunshine.
        cell.ratio = Cubic(a, cell.sunshine);
      }
      double global = 0.0;
      if (!radiation_grid_row) {
        // Without a radiation grid, the global radiation is the cubic share times clear sky. The
        // exposition correction scales only the part above the diffuse coefficient a[0].
        global = correction_row ? (correction_row[c] * (Cubic(a, cell.sunshine) - a[0]) + a[0]) * clear
                                : cell.ratio * clear;
      } else if (correction_row) {
        // With a radiation grid, the correction scales it by (1 − a[0])·sunshine·(correction − 1)
        // + 1. With a[0] 0.2, sunshine 1 and correction 1.5 the factor is 1.4. The corrected value
        // is written back into the input grid.
        global = ((1.0 - a[0]) * cell.sunshine * (correction_row[c] - 1.0) + 1.0) * radiation_grid_row[c];
        radiation_grid_row[c] = global;
      } else {
        global = radiation_grid_row[c];
      }
      // Adds to the daylight period's sum, which UpdateMeanSunshine later divides.
      if (keeps_mean_sunshine) mean_sunshine_row[c] += cell.sunshine;
      cell.global = std::min(global, radiation_cap);
      cell.absorbed = (1.0 - cell.albedo) * cell.global;
      // Absorbed shortwave after the albedo. The cloudiness follows from the share of clear-sky
      // radiation.
      cell.cloudiness = Cloudiness(cell.ratio);
    } else if constexpr (Method == kPenmanMonteith) {
      // Only Penman-Monteith uses the sunshine of a night step.
      cell.sunshine = mean_sunshine_row[c];
    }
    Keep(global_row[c], cell.global);
    Keep(cloudiness_row[c], cell.cloudiness);
    // Every method row overwrites this 0. Cells that a method row skips keep it.
    soil_row[c] = 0.0;
    if (snow_row) Keep(snow_row[c], 0.0);
  }
}

// Steps 4 to 7 of a row for Hamon, Wendling and Haude: one value per cell
// for the single layer.
template <int Method>
void verdunstungsmodellklasse::SingleLayerRow(int r) {
  const etp_parameters& p = parameters;
  const double dt = time_interval;
  const double fd = day_fraction;
  const model_date step = EndOfDayForm(current_date, interval_end_shift);
  const int month = step.month;
  // Hamon's factor is interpolated for the day from mid-month values. Haude's factor is taken per
  // month (index 1..12).
  const double hamon_factor =
      Method == kHamon ? MidMonthValue(p.hamon_factors, step.day, month, month_lengths) : 0.0;
  const double haude_factor = p.haude_factors[static_cast<std::size_t>(month)];
  const double open_water_factor = p.hamon_open_water_factor;
  const double coast_factor = p.coast_factor;
  // The open-water factor applies only when the lake model is on and both of its grids exist.
  const bool lake_model = lake.flow_control != 0 && lake_codes && ponding;
  const double* const temperature_row = temperature[r];
  const double* const landuse_row = landuse[1][r];
  const double* const coverage_row = coverage[1][r];
  const double* const humidity_row = humidity ? humidity[r] : nullptr;
  const double* const vapour_row = vapour_pressure ? vapour_pressure[r] : nullptr;
  const double* const lake_row = lake_model ? lake_codes[r] : nullptr;
  const double* const pond_row = lake_model ? ponding[r] : nullptr;
  double* const soil_row = potential_evaporation[r];
  // Single-layer methods read only layer 1's land use and coverage and write layers 0 and 1.
  const layer_rows rows[2] = {rows_of_layer[0], rows_of_layer[1]};
  // Where the layer shows the total's matrix (RegisterGrids), one store serves both.
  const bool transpiration_shared = rows[0].transpiration == rows[1].transpiration;
  const bool interception_shared = rows[0].interception == rows[1].interception;
  const double nodata = nodata_value;
  const landuse_table_entry* const table = landuse_table;

  for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
    const cell_radiation& cell = radiation_row[static_cast<std::size_t>(c)];
    if (!cell.computed) continue;
    const double t = temperature_row[c];
    double e = 0.0;
    if constexpr (Method == kHamon) {
      e = HamonPotentialEvapotranspiration(t, fd, hamon_factor, dt);
      // A cell without a land use record uses factor 1. Only where the factor is 1, a lake cell
      // with more than 5 mm ponding takes the open-water factor.
      const landuse_table_entry* record = RecordAt(table, landuse_row[c]);
      double land_factor = record ? record->ETPHamonFactor : 1.0;
      if (land_factor == 1.0 && lake_row && pond_row[c] > kOpenWaterPonding && lake_row[c] != nodata)
        land_factor = open_water_factor;
      e *= land_factor;
    } else if constexpr (Method == kWendling) {
      e = WendlingPotentialEvapotranspiration(cell.global, cell.albedo, coast_factor, t, dt);
    } else {
      // Without a humidity grid, the relative humidity is vapour pressure over saturation vapour
      // pressure, clamped to 0..1.
      const double relative_humidity =
          humidity_row ? humidity_row[c]
                       : std::clamp(vapour_row[c] / SaturationVapourPressureHaude(t), 0.0, 1.0);
      e = HaudePotentialEvapotranspiration(t, relative_humidity, haude_factor, dt);
    }
    // Evaporation is never negative, also not from the soil.
    e = std::max(0.0, e);
    // The soil gets the uncovered share: coverage 0.7 and 2 mm leave 0.6 mm.
    soil_row[c] = (1.0 - coverage_row[c]) * e;
    // Layer 1 and the totals get the same rate for transpiration and interception. A matrix they
    // share is written only once.
    rows[1].transpiration[c] = e;
    rows[1].interception[c] = e;
    if (!transpiration_shared) rows[0].transpiration[c] = e;
    if (!interception_shared) rows[0].interception[c] = e;
  }
}

// Step 3 of a row: the temperature cycle of long steps and the terms of the
// day and night parts of every cell, then the layers of every cell.
template <int Layers>
void verdunstungsmodellklasse::PenmanMonteithRow(int r) {
  const etp_parameters& p = parameters;
  const double dt = time_interval;
  const int L = Layers > 0 ? Layers : layer_count;
  const int first = FirstColumn(r);
  const int last = LastColumn(r);
  // A day or night part shorter than 1 % of the step is not computed, and its terms are left as
  // they are.
  const bool day_part = day_fraction >= kMinimumPartFraction;
  const bool night_part = night_fraction >= kMinimumPartFraction;
  const double fd = day_fraction;
  const double fn = night_fraction;
  const bool long_step = dt > kLongStepMinutes;
  const double nodata = nodata_value;
  const double* const elevation_row = elevation[r];
  // Writable: long steps add the daily cycle to the shared temperature grids in place.
  double* const temperature_row = temperature[r];
  double* const night_temperature_row = night_temperature[r];
  const double* const pressure_row = air_pressure ? air_pressure[r] : nullptr;
  const double* const vapour_row = vapour_pressure ? vapour_pressure[r] : nullptr;
  const double* const humidity_row = humidity ? humidity[r] : nullptr;
  const double* const radiation_grid_row = net_radiation ? radiation[r] : nullptr;
  const double* const wind_row = wind_speed[r];
  const double* const soil_resistance_row = soil_resistance[r];
  const double* const multilayer_row = L > 1 ? multilayer_landuse[r] : nullptr;
  double* const soil_row = potential_evaporation[r];
  const layer_rows* const layers = rows_of_layer.data();
  // Where the layer shows the total's matrix (RegisterGrids), one store serves both.
  const bool interception_shared = layers[0].interception == layers[1].interception;
  pm_part_input part;
  part.step_minutes = dt;
  part.net_radiation_given = net_radiation;
  // The diffuse coefficient of the radiation regression.
  part.diffuse_fraction = p.radiation_coefficients[0];

  for (int c = first; c <= last; ++c) {
    cell_radiation& cell = radiation_row[static_cast<std::size_t>(c)];
    if (!cell.computed) continue;
    const double z = elevation_row[c];
    // Daily temperature cycle of long steps, in the shared grids.
    if (long_step) {
      const temperature_cycle cycle = DailyTemperatureCycle(z, p.amplitude_scale_height, amplitude,
                                                            cell.ratio, p.amplitude_day_share, variability);
      temperature_row[c] += cycle.day_rise;
      night_temperature_row[c] -= cycle.night_drop;
    }
    // The uppermost and lowest layers present in the cell.
    cell.top_layer = 0;
    cell.lowest_layer = 0;
    // The top layer is the first layer that has land use. The lowest is the last layer with land
    // use that is either layer 1 or has a leaf area index. A cell whose layers all lack land use
    // gets no part terms, and the second loop gives it 0 in every layer and total.
    for (int l = 1; l <= L; ++l) {
      if (layers[l].landuse[c] == nodata) continue;
      if (cell.top_layer == 0) cell.top_layer = l;
      if (l == 1 || layers[l].leaf_area_index[c] != nodata) cell.lowest_layer = l;
    }
    if (cell.top_layer == 0) continue;

    // The pressure found for the radiation holds for the day part while the
    // temperature is unchanged (steps of 720 minutes or less).
    const bool pressure_known = cell.pressure > 0.0 && !long_step;
    // Zero when only global radiation is given, since then the absorbed shortwave is used.
    part.net_radiation = radiation_grid_row ? radiation_grid_row[c] : 0.0;
    part.absorbed_shortwave = cell.absorbed;
    part.relative_sunshine = cell.sunshine;
    struct part_air {
      double temperature;
      double pressure;
      double saturation_vapour_pressure;
      pm_air_terms terms;
    };
    // Air of one part. The pressure comes from the pressure grid, else the pressure from the
    // radiation stage (day part of short steps), else the barometric formula at the part's
    // temperature.
    const auto air_at = [&](bool daylight, double t) {
      part_air air;
      air.temperature = t;
      if (pressure_row) {
        air.pressure = pressure_row[c];
      } else {
        air.pressure = daylight && pressure_known ? cell.pressure : AirPressureBarometric(z, t);
      }
      air.saturation_vapour_pressure = SaturationVapourPressureTetens(t);
      air.terms = PenmanMonteithAir(t, air.pressure);
      return air;
    };
    const auto part_terms = [&](bool daylight, double fraction, const part_air& air) {
      part.daylight = daylight;
      part.fraction = fraction;
      part.temperature = air.temperature;
      part.pressure = air.pressure;
      part.saturation_vapour_pressure = air.saturation_vapour_pressure;
      // Without a vapour pressure grid, the vapour pressure is humidity times the saturation
      // vapour pressure at the part's temperature.
      part.vapour_pressure = vapour_row ? vapour_row[c] : humidity_row[c] * air.saturation_vapour_pressure;
      return PenmanMonteithPart(part, air.terms);
    };
    const double day_temperature = temperature_row[c];
    const double night_temperature = night_temperature_row[c];
    // The day part is computed first, so a night part at the same temperature can reuse its air
    // terms.
    if (day_part) {
      const part_air day_air = air_at(true, day_temperature);
      cell.day_terms = part_terms(true, fd, day_air);
      // A night part at the day's temperature (every step but long ones) has
      // the day's pressure too, and so its air terms and exponentials.
      if (night_part)
        cell.night_terms = part_terms(
            false, fn, night_temperature == day_temperature ? day_air : air_at(false, night_temperature));
    } else if (night_part) {
      cell.night_terms = part_terms(false, fn, air_at(false, night_temperature));
    }
  }

  // Defaults unless a multilayer record of the cell sets them. With a single layer they hold for
  // every cell.
  double extinction = kDefaultExtinction;
  double leaf_area_scale = kDefaultLeafAreaScale;
  pm_vegetation_terms* const vegetation_of_layer = vegetation_terms.data();
  const double lake_roughness = lake.roughness_length;
  long long unrough = 0;
  for (int c = first; c <= last; ++c) {
    const cell_radiation& cell = radiation_row[static_cast<std::size_t>(c)];
    if (!cell.computed) continue;
    if (multilayer_row) {
      const multilayer_landuse_entry* record = RecordAt(multilayer_table, multilayer_row[c]);
      extinction = record ? record->k_extinct : kDefaultExtinction;
      leaf_area_scale = record ? record->LAI_scale : kDefaultLeafAreaScale;
    }
    pm_layer_state day_state;
    pm_layer_state night_state;
    double leaf_area_above = 0.0;
    double soil = 0.0;
    double total_transpiration = 0.0;
    double total_interception = 0.0;
    // Layers run from the top down. leaf_area_above gives each lower layer the leaf area of the
    // layers above it, and the day and night states pass from one layer to the next.
    for (int l = 1; l <= L; ++l) {
      const layer_rows& rows = layers[l];
      // A layer missing in the cell gets 0 rates and adds nothing.
      if (rows.landuse[c] == nodata) {
        rows.transpiration[c] = 0.0;
        rows.interception[c] = 0.0;
        continue;
      }
      pm_layer_input layer;
      layer.top = l == cell.top_layer;
      layer.lowest = l == cell.lowest_layer;
      // Only the lowest layer of a lake cell is water. It has no cover, no leaves, no canopy
      // resistance, and the lake's roughness.
      layer.lake = layer.lowest && cell.lake;
      layer.coverage = rows.coverage[c];
      layer.leaf_area_index = rows.leaf_area_index[c];
      layer.canopy_resistance = rows.canopy_resistance[c];
      layer.interception_resistance = rows.interception_resistance[c];
      layer.roughness_length = rows.roughness_length[c];
      layer.soil_resistance = layer.lowest ? soil_resistance_row[c] : 0.0;
      if (layer.lake) {
        layer.coverage = 0.0;
        layer.leaf_area_index = 0.0;
        layer.canopy_resistance = 0.0;
        layer.roughness_length = lake_roughness;
      }
      // A top roughness of 0, below 0 or NaN is raised to the minimum and counted for EndStep's
      // warning.
      if (layer.top && !(layer.roughness_length > 0.0)) {
        layer.roughness_length = kMinimumRoughnessLength;
        ++unrough;
      }
      layer.wind_speed = wind_row[c];
      layer.extinction = extinction;
      layer.leaf_area_scale = leaf_area_scale;
      layer.leaf_area_above = leaf_area_above;

      pm_vegetation_terms& vegetation = vegetation_of_layer[l];
      UpdateVegetationTerms(layer, vegetation);
      pm_layer_result day;
      pm_layer_result night_result;
      if (night_part)
        night_result = PenmanMonteithLayer(cell.night_terms, layer, vegetation, false, night_state);
      if (day_part) day = PenmanMonteithLayer(cell.day_terms, layer, vegetation, true, day_state);
      // The sum of day and night is clamped at 0 per layer. The soil sum is clamped once, after
      // all layers.
      const double transpiration = std::max(0.0, day.transpiration + night_result.transpiration);
      const double interception = std::max(0.0, day.interception + night_result.interception);
      rows.transpiration[c] = transpiration;
      rows.interception[c] = interception;
      soil += day.soil + night_result.soil;
      total_transpiration += transpiration;
      total_interception += interception;
      if (layer.leaf_area_index > 0.0) leaf_area_above += layer.leaf_area_index;
    }
    soil = std::max(0.0, soil);
    soil_row[c] = soil;
    // The total transpiration adds the soil evaporation. The total interception is written
    // separately only when layer 0 has its own matrix.
    layers[0].transpiration[c] = total_transpiration + soil;
    if (!interception_shared) layers[0].interception[c] = total_interception;
  }
  // The row's count joins the step's.
  unrough_cells += unrough;
}

// The rows of the per-layer grids for row `r`; layer 0 holds the output
// grids of the totals only.
void verdunstungsmodellklasse::FillLayerRows(int r) {
  for (int l = 0; l <= layer_count; ++l) {
    const auto i = static_cast<std::size_t>(l);
    layer_rows& rows = rows_of_layer[i];
    rows.transpiration = potential_transpiration[i][r];
    rows.interception = potential_interception[i][r];
    rows.real = real_transpiration[i][r];
    // Layer 0 has no input grids (their entry 0 is null), so only its output rows are set.
    if (l == 0) continue;
    rows.landuse = landuse[i][r];
    rows.leaf_area_index = leaf_area_index[i][r];
    rows.coverage = coverage[i][r];
    rows.canopy_resistance = canopy_resistance[i][r];
    rows.interception_resistance = interception_resistance[i][r];
    rows.roughness_length = roughness_length[i][r];
  }
}

// Step 8 of a row: the layer-0 totals (and with `layers` the layers 1..L),
// the potential soil evaporation, the corrected radiation and the cloudiness.
void verdunstungsmodellklasse::StatisticsRow(int r, int layers) {
  // The tables that are written, with the rows they take.
  fed_tables.clear();
  // Only tables that are on take the row, so one pass over the row feeds all of them.
  const auto feed = [&](const owned_grid& grid) {
    if (grid.statistics && grid.statistics->IsOn()) fed_tables.push_back({grid.statistics.get(), grid[r]});
  };
  // The layers 0..`layers` feed their transpiration and interception.
  for (int l = layers; l >= 0; --l) {
    feed(potential_transpiration[static_cast<std::size_t>(l)]);
    feed(potential_interception[static_cast<std::size_t>(l)]);
  }
  for (const owned_grid* grid : {&potential_evaporation, &corrected_radiation, &cloudiness}) feed(*grid);
  const int* const zones = ZoneIndexRow(r);
  const cell_radiation* const cells = radiation_row.data();
  // Cells that are not computed get zone -1, while the computed ones keep their zone.
  AddRowToTables(fed_tables, r, FirstColumn(r), LastColumn(r),
                 [cells, zones](int c) { return cells[c].computed ? zones[c] : -1; });
}

void verdunstungsmodellklasse::EndStep() {
  const model_date& d = current_date;
  // Ends the step of a grid's table and, when `write`, writes the grid.
  const auto end = [&](owned_grid& grid, bool write) {
    if (grid.statistics) grid.statistics->EndStep(d.year, d.month, d.day, d.hour, d.minute, kEndStepFlag);
    if (write) WriteGridOutput(grid.index, 1, false);
  };
  for (std::size_t l = 0; l < potential_transpiration.size(); ++l) {
    end(potential_transpiration[l], true);
    end(potential_interception[l], true);
  }
  end(potential_evaporation, true);
  // Radiation and cloudiness end their tables but are not written here.
  end(corrected_radiation, false);
  end(cloudiness, false);

  // Only the first step with such cells warns. Later steps keep raising the roughness without a
  // message.
  if (unrough_cells > 0 && !roughness_warning_given) {
    *messages << "WARNING: " << unrough_cells << " cells of " << name
              << " have a RoughnessLength1 of 0 m or less on " << d.day << "." << d.month << "." << d.year
              << " " << d.hour << " h; it is taken as " << kMinimumRoughnessLength
              << " m there and in later steps without further warning"
              << "[end-entry]";
    roughness_warning_given = true;
  }
}

// ---------------------------------------------------------------- end of run

void verdunstungsmodellklasse::FlushBuffers() {
  if (flow_control_parameter == 0) return;
  // Flushes the real rates and the snow evaporation as well, though the potential step does not
  // feed them.
  const auto flush = [](owned_grid& grid) {
    if (grid.statistics) grid.statistics->FlushRows();
  };
  for (std::size_t l = 0; l < potential_transpiration.size(); ++l) {
    flush(potential_transpiration[l]);
    flush(potential_interception[l]);
    flush(real_transpiration[l]);
  }
  for (owned_grid* grid :
       {&corrected_radiation, &cloudiness, &real_evaporation, &potential_evaporation, &snow_evaporation})
    flush(*grid);
}

void verdunstungsmodellklasse::CleanUp() {
  // A second call does nothing.
  if (cleaned_up) return;
  // Collects a release failure. It is thrown only after modelobject::CleanUp, so the base clean-up
  // runs either way.
  int failure = 0;
  const auto release = [&](owned_grid& grid) { CleanUpOwnedGrid(*this, grid, failure); };
  if (flow_control_parameter > 0) {
    // The carried state is written while the grids still exist.
    WriteCarriedState(CarriedState());
    for (std::vector<owned_grid>* list :
         {&potential_transpiration, &real_transpiration, &potential_interception}) {
      for (owned_grid& grid : *list) release(grid);
      // The emptied lists leave nothing for the destructor to release again.
      list->clear();
    }
    for (owned_grid* grid : {&potential_evaporation, &real_evaporation, &snow_evaporation,
                             &corrected_radiation, &cloudiness, &mean_sunshine})
      release(*grid);
  }
  modelobject::CleanUp();
  if (failure != 0) throw ErrorCode{failure};
}

}  // namespace velmo
