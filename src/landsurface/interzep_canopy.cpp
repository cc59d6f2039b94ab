// The interception model's snow canopy (methods 21 and above) and canopy energy balance (31 and above): its
// section lines, inputs, grids and tables, the daily temperatures, the cell step and the step's end.
#include <algorithm>

#include "framework/diagnostics.h"
#include "framework/gridtable.h"
#include "landsurface/interzep.h"
#include "physics/units.h"
#include "setup/grid_names.h"
#include "setup/section_reader.h"
#include "setup/statefile.h"

namespace velmo {
namespace {

// Adding this to a °C value gives the kelvin the point model takes. Subtracting it again turns the
// point's air temperature back into °C for the sub-canopy temperature grid.
constexpr double kMeltingPoint = kTriplePointOfWater;  // K, 0 °C of the canopy snow
// The humidity grid holds a fraction and the point model takes percent, so the value is multiplied
// on the way in and divided on the way out.
constexpr double kPercent = 100.0;
// Below this an air temperature is a missing value.
constexpr double kLowestAirTemperature = -273.15;  // °C
// A canopy temperature of the last step of 0 is none.
constexpr double kNoCanopyTemperature = 0.0;
// The canopy starts its energy balance this much above the air below it.
constexpr double kCanopyStartAboveAir = 0.5;  // K
// Albedo of a canopy without snow.
constexpr double kBareCanopyAlbedo = 0.2;
// The long-wave grid has a fixed file and is not written.
constexpr const char* kLongwaveFile = "SCN_IR";

// One row per canopy grid, indexed like snow_canopy_grid. RegisterSnowCanopyGrids pairs
// kCanopyGrids[k] with canopy_outputs[k] and canopy_grids[k], and SnowCanopyCell addresses the
// grids by those indices, so the rows must keep that order.
struct canopy_grid_kind {
  const char* name;
  const char* header;  // of its table; none for the long-wave grid
  bool from_file;      // read from its file with the read-grid switch
  double initial;
  // Passed as the last argument of RegisterOwnGrid for the grid.
  state_grid_kind values;  // what it may hold, read from its file
};
constexpr state_grid_kind kAnyValue = state_grid_kind::kSigned;
// Without the energy balance only the first kSnowCanopyGridsWithoutBalance rows are registered.
// The energy-balance rows, from "Canopy_Energy_balance" on, must therefore stay last.
constexpr canopy_grid_kind kCanopyGrids[kSnowCanopyGridCount] = {
    {"Snow_canopy_load", "SCN_LOAD_in_mm", true, 0.0, state_grid_kind::kStore},
    {"Snow_canopy_albedo", "SCN_ALBEDO_Dimensionless", true, kBareCanopyAlbedo, state_grid_kind::kShare},
    {"Snow_canopy_age", "SCN_AGE_Number_of_time_steps_per_day", true, 0.0, state_grid_kind::kDays},
    {"Snow_canopy_sublim", "SCN_SUBLIMATION_mm_per_time_step", false, 0.0, kAnyValue},
    {"Snow_canopy_unload_solid", "SCN_SNOW_Throughfall_mm_per_time_step", false, 0.0, kAnyValue},
    {"Snow_canopy_unload_liquid", "SCN_Output_rain_mm_per_time_step", false, 0.0, kAnyValue},
    {"Snow_canopy_temperature", "SCN_sub-canopy_temperature", false, 0.0, kAnyValue},
    {"Snow_canopy_rh", "SCN_sub-canopy_relative_humidity", false, 0.0, kAnyValue},
    {"Snow_canopy_rad", "SCN_sub-canopy_shortwave_radiation", false, 0.0, kAnyValue},
    {"Snow_canopy_wind", "SCN_sub-canopy_windspeed", false, 0.0, kAnyValue},
    {"Snow_canopy_IR_radiation", nullptr, false, 0.0, kAnyValue},
    {"Canopy_Energy_balance", "CEB_canopy_energy_balance", false, 0.0, kAnyValue},
    {"CEB_Canopy_Temperature", "CEB_canopy_temperature", false, 0.0, kAnyValue},
    {"CEB_Canopy_Temperature_Old", "CEB_canopy_temperature_old", true, 0.0, state_grid_kind::kBounded},
    {"CEB_DUMMY", "CEB_dummy", false, 0.0, kAnyValue},
};

// What a cell's canopy did in the steps before: held snow, was bare for one
// step (its load fell then), or has been bare since.
constexpr unsigned char kHeldSnow = 0;
// The counter goes from kHeldSnow to 1 on a cell's first step without snow and to kBareSettled on
// its second, then stays there until the canopy holds snow again.
constexpr unsigned char kBareSettled = 2;
// The stack of the air temperatures of the last day, beside the state file.
constexpr const char* kAirTemperaturesName = "Snow_canopy_air_temperatures";

}  // namespace

// Runs from ReadSection, after the read-grid switch and only for methods 21 and above. It reads a
// grid line and a statistics line for each written canopy grid, then the three thresholds. With
// the energy balance it also reads the four balance grids.
void interzeptionsmodellklasse::ReadSnowCanopySection(section_reader& in) {
  interception_parameters& p = parameters;
  // Stores the grid name and write code, then the statistics file, at the grid's index k, where
  // RegisterSnowCanopyGrids later finds them.
  const auto output = [&](snow_canopy_grid k, const std::string& grid_prompt,
                          const std::string& statistics_prompt) {
    p.canopy_outputs[k] =
        in.Grid("name " + grid_prompt + " grid for ", "write code " + grid_prompt + " grid for ");
    p.canopy_statistics[k] = in.Statistics("name " + statistics_prompt + " file for ");
  };
  output(kCanopyTemperature, "sub-canopy temperature", "sub-canopy stemperature statistics");
  output(kCanopyHumidity, "sub-canopy relative humidity", "sub-canopy relative humidity statistics");
  output(kCanopyRadiation, "sub-canopy shortwave radiation", "sub-canopy shortwave radiation statistics");
  output(kCanopyWind, "sub-canopy windspeed", "sub-canopy windspeed statistics");
  // Load, age, albedo and sublimation are read in this order, each with the same pair of prompts.
  for (snow_canopy_grid k : {kCanopyLoad, kCanopyAge, kCanopyAlbedo, kCanopySublimation})
    output(k, "snow canopy load", "snow canopy load statistics");
  output(kCanopyUnloadSolid, "snow canopy unload (snow)", "snow canopy unload (snow) statistics");
  output(kCanopyUnloadLiquid, "snow canopy liquid water output",
         "snow canopy liquid water output statistics");
  // SnowCanopyCell runs the canopy only where the summed leaf area and the largest roughness both
  // exceed these minimums.
  p.min_leaf_area_index =
      in.Number("minimum LAI value above which the snow canopy model will be started for");
  p.min_roughness = in.Number("minimum z0 value above which the snow canopy model will be started for");
  p.leaf_area_scale = in.Number("LAI scaling factor for the snow canopy model for");
  // The long-wave grid gets no line of its own. WriteSnowCanopyGrids never writes it.
  p.canopy_outputs[kCanopyLongwave].file = kLongwaveFile;
  // Methods 21 and 22 stop here without reading the section's end; ReadSection's Close follows.
  if (!traits.energy_balance) return;
  for (snow_canopy_grid k :
       {kCanopyBalance, kCanopyBalanceTemperature, kCanopyBalanceTemperatureOld, kCanopyBalanceDifference})
    output(k, "canopy energy balance", "canopy energy balance output statistics");
  // The methods before the energy balance leave the lines of the later ones
  // unread; this one reads the section to its end.
  in.EndOfSection();
}

// Resolves the input grids to their row arrays once. FillSnowCanopyRows then takes row pointers
// from these, so this must run before any row is filled.
void interzeptionsmodellklasse::LookUpSnowCanopyGrids() {
  // Uses the first of the three temperature grids that FindOneOfThreeGrids reports.
  canopy_in.temperature =
      (*grids)[FindOneOfThreeGrids("corr_temperature", "temperature", "temperature_14")].data;
  canopy_in.radiation = RequiredGridData("AspectCorrectedGlobalRadiation");
  canopy_in.wind = RequiredGridData("wind_speed");
  canopy_in.humidity = RequiredGridData("air_humidity");
  canopy_in.cloudiness = RequiredGridData("cloudiness");
  if (!traits.energy_balance) return;
  // With the energy balance, the snow model's albedo, total snow storage and surface temperature
  // are required. A grid that cannot be found, or whose index is not above 0, ends the run with
  // the given message.
  const auto snow_grid = [&](const char* grid_name, const char* missing) {
    const int index = FindGrid(grid_name, true);
    double** data = index > 0 ? (*grids)[index].data : nullptr;
    if (!data) RaiseFatal(messages, missing, kCanopyBalanceInputCode);
    return data;
  };
  canopy_in.albedo =
      snow_grid("albedo",
                "FATAL: Albedo not available in advanced snow interception model with canopy energy "
                "balance (should be available when an extended snow model is used)");
  canopy_in.snow_storage = snow_grid(kTotalSnowName,
                                     "FATAL: total snow storage not available in advanced snow interception "
                                     "model with canopy energy balance "
                                     "(use any snow model to have this grid been created for you)");
  canopy_in.surface_temperature = snow_grid(
      "surftemp",
      "FATAL: snow surface temperatur not available in advanced snow interception model with canopy energy "
      "balance (in snow model, an energy balance approach should be used)");
}

// Stops with kNoFreeGridCode when the grid table's first free entry has reached
// kLastSnowCanopyEntry. Otherwise it registers the grids, their statistics, the temperature stack
// and the per-cell counters.
void interzeptionsmodellklasse::RegisterSnowCanopyGrids() {
  if (grids->FirstFreeEntry() >= kLastSnowCanopyEntry) {
    *messages << "FATAL: no free grid left" << kGridTableLimit << "[end-entry]";
    throw ErrorCode{kNoFreeGridCode};
  }
  // Methods 21 and 22 get only the grids before the energy-balance rows.
  const int count = traits.energy_balance ? kSnowCanopyGridCount : kSnowCanopyGridsWithoutBalance;
  canopy_grids.resize(static_cast<std::size_t>(count));
  // A grid is read from its file only when the read-grid switch is 1 and its row says so: load,
  // albedo, age and the old balance temperature. All others start at their initial value.
  const bool read = parameters.read_grids == 1;
  for (int k = 0; k < count; ++k) {
    const canopy_grid_kind& kind = kCanopyGrids[k];
    const output_grid& out = parameters.canopy_outputs[static_cast<std::size_t>(k)];
    owned_grid& grid = canopy_grids[static_cast<std::size_t>(k)];
    RegisterOwnGrid(grid, kind.name, out.file, out.write_code, read && kind.from_file, kind.initial, nullptr,
                    false, kind.values);
  }
  // The long-wave grid has no header and gets no table. Only tables that are on are kept, paired
  // with their grid index, so SnowCanopyCell can feed them each step.
  for (int k = 0; k < count; ++k) {
    const canopy_grid_kind& kind = kCanopyGrids[k];
    if (!kind.header) continue;
    const statistics_file& table = parameters.canopy_statistics[static_cast<std::size_t>(k)];
    owned_grid& grid = canopy_grids[static_cast<std::size_t>(k)];
    CreateStatistics(grid, table.file, table.code, kind.header);
    if (grid.statistics && grid.statistics->IsOn()) canopy_tables.emplace_back(k, grid.statistics.get());
  }
  // Holds the hourly air temperatures for the rows first_row to last_row, with room for
  // GridStackCapacity(time_interval) grids.
  temperature_stack =
      std::make_unique<GridStack>(GridStackCapacity(time_interval), first_row, last_row, ncols);
  // Indexed by 1-based row and column, so row r starts at r*(ncols+1). Every cell starts as
  // kHeldSnow, so its first step without snow empties whatever load was read from file.
  canopy_settled.assign(static_cast<std::size_t>(nrows + 1) * static_cast<std::size_t>(ncols + 1), kHeldSnow);
}

// Points canopy_row at row r of every canopy and input grid. It must run before SnowCanopyCell is
// called for the cells of that row.
void interzeptionsmodellklasse::FillSnowCanopyRows(int r) {
  for (std::size_t k = 0; k < canopy_grids.size(); ++k) canopy_row.grid[k] = canopy_grids[k][r];
  // Row r of the counters starts r*(ncols+1) entries into the flat array.
  canopy_row.settled =
      canopy_settled.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(ncols + 1);
  canopy_row.temperature = canopy_in.temperature[r];
  canopy_row.radiation = canopy_in.radiation[r];
  canopy_row.wind = canopy_in.wind[r];
  canopy_row.humidity = canopy_in.humidity[r];
  canopy_row.cloudiness = canopy_in.cloudiness[r];
  if (!traits.energy_balance) return;
  canopy_row.albedo = canopy_in.albedo[r];
  canopy_row.snow_storage = canopy_in.snow_storage[r];
  canopy_row.surface_temperature = canopy_in.surface_temperature[r];
}

// The air temperature of every new hour joins the stack of the day.
void interzeptionsmodellklasse::StartSnowCanopyStep() {
  const model_date& d = current_date;
  const model_date& p = previous_date;
  // Minutes are not compared. With 15-minute steps, 10:45 followed by 11:00 pushes a grid, but
  // 11:00 followed by 11:15 does not, so the stack gains one grid per hour.
  if (d.hour != p.hour || d.day != p.day || d.month != p.month || d.year != p.year) {
    double** const temperature = canopy_in.temperature;
    temperature_stack->PushCells(
        [this, temperature](int r, int c) { return Computed(r, c) ? temperature[r][c] : 0.0; });
  }
  // Every canopy grid that has statistics opens its step here; EndSnowCanopyStep closes it.
  for (owned_grid& grid : canopy_grids)
    if (grid.statistics) grid.statistics->StartStep();
}

// Returns the liquid water that leaves the canopy for the cell. A w of 1 or more bypasses the
// canopy and the tables. Otherwise the tables weight the cell by 1 − w.
double interzeptionsmodellklasse::SnowCanopyCell(int r, int c, int zone, double input, double w) {
  double* const* g = canopy_row.grid;
  const double t = canopy_row.temperature[c];
  // The layers' leaf area and roughness.
  double leaf_area = 0.0;
  double roughness = 0.0;
  // Layers run from 1 to layer_count, and a layer counts only where its land use is above
  // nodata_value. For example, layers with leaf areas 2 and 3 and roughness 0.5 and 1.2 give a
  // leaf area of 5 and a roughness of 1.2.
  for (int l = 1; l <= layer_count; ++l) {
    const canopy_rows& layer = rows_of_layer[static_cast<std::size_t>(l)];
    if (!(layer.landuse[c] > nodata_value)) continue;
    leaf_area += layer.leaf_area_index[c];
    roughness = std::max(roughness, layer.roughness[c]);
  }
  // The leaf area scaled by the section's factor is what the point model receives.
  const double effective = parameters.leaf_area_scale * leaf_area;
  // The glacierised part of a cell has no canopy; neither has a cell of
  // small trees. A missing air temperature passes the weather on.
  const bool snowy = w < 1.0 && leaf_area > parameters.min_leaf_area_index &&
                     roughness > parameters.min_roughness && effective > 0.0 && t >= kLowestAirTemperature;
  // The water passes unchanged unless the canopy runs.
  double liquid = input;
  if (snowy) {
    SnowCanopyPoint& p = canopy_point;
    p.precipitation = input;
    p.temperature = t + kMeltingPoint;
    // The mean of the cell's hourly temperatures in the stack, converted to kelvin.
    p.daily_mean_temperature = temperature_stack->CellMean(r, c) + kMeltingPoint;
    // The offset is the daily mean in °C divided by kDailyOffsetDivisor, held within
    // ±kLargestDailyOffset.
    p.temperature_offset = std::clamp((p.daily_mean_temperature - kMeltingPoint) / kDailyOffsetDivisor,
                                      -kLargestDailyOffset, kLargestDailyOffset);
    p.humidity = kPercent * canopy_row.humidity[c];
    // The radiation grid is converted with MeanFluxOfStep for the point model and back with
    // EnergyOfStep for the output grid.
    const double radiation = MeanFluxOfStep(canopy_row.radiation[c], time_interval);
    p.shortwave = radiation;
    p.wind_speed = canopy_row.wind[c];
    p.cloudiness = canopy_row.cloudiness[c];
    // time_interval is in minutes; the point model takes seconds.
    p.time_step = kSecondsPerMinute * time_interval;
    p.leaf_area_index = effective;
    p.albedo = g[kCanopyAlbedo][c];
    p.load = g[kCanopyLoad][c];
    p.age = g[kCanopyAge][c];
    // Splits the input by the snow fraction at air temperature t; the two shares always add up to
    // the input.
    const double snow = CanopySnowFraction(t, T0R, transzone);
    p.snowfall = input * snow;
    p.rain = input * (1.0 - snow);
    // After this call, p.rain and p.snowfall are read as what leaves the canopy, and the point's
    // load, albedo, age and sublimation replace the grids' values.
    p.CanopySnowStep();
    if (traits.energy_balance) {
      p.surface_temperature = canopy_row.surface_temperature[c];
      p.radiation_above = radiation;
      p.surface_albedo = canopy_row.albedo[c];
      // Still the value from before this step, because the albedo grid is overwritten only further
      // down.
      p.previous_albedo = g[kCanopyAlbedo][c];
      p.canopy_temperature = p.temperature + kCanopyStartAboveAir;
      const double old = g[kCanopyBalanceTemperatureOld][c];
      // An old temperature of 0 counts as none. For example, with 0 on the grid and air at 271.15
      // K, the previous canopy temperature becomes 271.65 K.
      p.previous_canopy_temperature =
          old != kNoCanopyTemperature ? old : p.temperature + kCanopyStartAboveAir;
      // The temperature is solved only over snow on the ground. Otherwise the canopy takes the air
      // temperature, and the residual and the canopy–air difference are 0.
      if (canopy_row.snow_storage[c] > 0.0) {
        p.SolveCanopyTemperature();
        g[kCanopyBalance][c] = p.residual;
      } else {
        g[kCanopyBalance][c] = 0.0;
        p.canopy_temperature = p.temperature;
        p.canopy_air_difference = 0.0;
      }
      g[kCanopyBalanceTemperature][c] = p.canopy_temperature;
      // This value is the next step's previous canopy temperature and the one the grid carries to
      // a warm start.
      g[kCanopyBalanceTemperatureOld][c] = p.canopy_temperature;
      g[kCanopyBalanceDifference][c] = p.canopy_air_difference;
    }
    // The canopy's rain output, not the input, is what the caller receives.
    liquid = p.rain;
    g[kCanopyUnloadLiquid][c] = p.rain;
    g[kCanopyUnloadSolid][c] = p.snowfall;
    g[kCanopyTemperature][c] = p.temperature - kMeltingPoint;
    g[kCanopyHumidity][c] = p.humidity / kPercent;
    g[kCanopyRadiation][c] = EnergyOfStep(p.shortwave, time_interval);
    g[kCanopyWind][c] = p.wind_speed;
    g[kCanopyLongwave][c] = p.longwave;
    g[kCanopyAlbedo][c] = p.albedo;
    g[kCanopyLoad][c] = p.load;
    g[kCanopyAge][c] = p.age;
    g[kCanopySublimation][c] = p.sublimation;
    // A cell that holds snow again restarts the counter, so a later bare spell empties its load
    // once more.
    canopy_row.settled[c] = kHeldSnow;
  } else {
    // The weather passes unchanged.
    g[kCanopyUnloadLiquid][c] = input;
    // Bare cells pass the inputs as they stand: the temperature in °C, the humidity as a fraction
    // and the radiation as read.
    g[kCanopyTemperature][c] = t;
    g[kCanopyHumidity][c] = canopy_row.humidity[c];
    g[kCanopyRadiation][c] = canopy_row.radiation[c];
    g[kCanopyWind][c] = canopy_row.wind[c];
    if (traits.energy_balance) {
      // The balance temperatures are kept in kelvin, like the ones the solver writes.
      g[kCanopyBalanceTemperature][c] = CelsiusToKelvin(t);
      g[kCanopyBalanceTemperatureOld][c] = CelsiusToKelvin(t);
    }
    // Snow a canopy still held when it stopped qualifying falls through;
    // from its second step without snow a bare canopy's other grids keep
    // their values.
    unsigned char& settled = canopy_row.settled[c];
    // On a cell's first bare step its load leaves as solid unload and the grids are reset; the
    // counter goes to 1. The second step repeats this with a load of 0 and sets the counter to 2.
    // From then on these grids keep their values, so the solid unload stays 0.
    if (settled != kBareSettled) {
      double& load = g[kCanopyLoad][c];
      g[kCanopyUnloadSolid][c] = load;
      load = 0.0;
      g[kCanopyLongwave][c] = 0.0;
      g[kCanopyAlbedo][c] = kBareCanopyAlbedo;
      g[kCanopyAge][c] = 0.0;
      g[kCanopySublimation][c] = 0.0;
      if (traits.energy_balance) {
        g[kCanopyBalance][c] = 0.0;
        g[kCanopyBalanceDifference][c] = 0.0;
      }
      ++settled;
    }
  }
  // Each kept table receives the cell's value of its own grid, weighted by 1 − w.
  if (w < 1.0)
    for (const auto& [k, table] : canopy_tables) table->AddCell(r, c, zone, g[k][c], 1.0 - w);
  return liquid;
}

// Closes the step that StartSnowCanopyStep opened, stamped with the current date and minute.
void interzeptionsmodellklasse::EndSnowCanopyStep() {
  const model_date& d = current_date;
  for (owned_grid& grid : canopy_grids)
    if (grid.statistics) grid.statistics->EndStep(d.year, d.month, d.day, d.hour, d.minute, 1);
}

// Every canopy grid except the long-wave one is written.
void interzeptionsmodellklasse::WriteSnowCanopyGrids() {
  for (std::size_t k = 0; k < canopy_grids.size(); ++k)
    if (static_cast<int>(k) != kCanopyLongwave) WriteGridOutput(canopy_grids[k].index, 1, false);
}

void interzeptionsmodellklasse::FlushSnowCanopy() {
  for (owned_grid& grid : canopy_grids)
    if (grid.statistics) grid.statistics->FlushRows();
}

// Describes the air-temperature stack that travels with the state file. Both reading and writing
// go through it, so they use the same name and layout.
carried_state interzeptionsmodellklasse::CarriedState() {
  carried_state state;
  carried_stack temperatures;
  temperatures.name = kAirTemperaturesName;
  temperatures.instead =
      "empty, as in a cold start: the daily mean air temperature of the snow canopy starts from the hours of "
      "this run";
  // Returns count levels and reports count − 1 as numlevels; an empty or missing stack gives −1
  // and no matrix. Rows outside first_row to last_row are written as nodata_value.
  temperatures.give = [this](int& numlevels) {
    const int count = temperature_stack ? temperature_stack->Count() : 0;
    numlevels = count - 1;
    if (count == 0) return owned_stack();
    owned_stack stack(Matrix3D(1, nrows, 1, ncols, count - 1, nrows));
    double*** const values = stack.get();
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        for (int l = 0; l < count; ++l)
          values[r][c][l] = r >= first_row && r <= last_row ? temperature_stack->Grid(l)[r][c] : nodata_value;
    return stack;
  };
  // Pushes the stored levels from 0 to numlevels in their stored order. When numlevels is below 0,
  // nothing is pushed and previous_date is left as it is.
  temperatures.take = [this](double*** values, int numlevels) {
    for (int l = 0; l <= numlevels; ++l)
      temperature_stack->PushCells(
          [this, values, l](int r, int c) { return Computed(r, c) ? values[r][c][l] : 0.0; });
    // The hour of the last step of the run before: the first step's air
    // temperature joins the stack only when it begins another hour.
    if (numlevels >= 0)
      previous_date = EndOfDayForm(
          DateOfCalendarMinutes(CalendarMinutes(start_date) - static_cast<long long>(time_interval)), 0.0);
  };
  state.stacks.push_back(std::move(temperatures));
  // State is read only on a warm start with the read-grid switch at 1, and written only once the
  // module is ready, and both only for active snow-canopy methods.
  const bool kept = Active() && traits.snow_canopy;
  state.read_files = kept && state_file && state_file->WarmStart() && parameters.read_grids == 1;
  state.write = kept && ready;
  return state;
}

// Reads the carried stack through the same description that cleanup writes.
void interzeptionsmodellklasse::ReadStateFile() { ReadCarriedState(CarriedState()); }

// The state is written before the stack is reset, because the give function reads the stack. The
// tables are cleared before their grids are cleaned up.
void interzeptionsmodellklasse::CleanUpSnowCanopy(int& failure) {
  WriteCarriedState(CarriedState());
  temperature_stack.reset();
  canopy_tables.clear();
  for (owned_grid& grid : canopy_grids) CleanUpOwnedGrid(*this, grid, failure);
  canopy_grids.clear();
}

}  // namespace velmo
