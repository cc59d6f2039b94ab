// The infiltration model: its section, the Green-Ampt step over the cells, its grids and table.
#include "landsurface/infilt.h"

#include "framework/diagnostics.h"
#include "framework/gridtable.h"
#include "setup/section_reader.h"
#include "setup/statefile.h"

namespace velmo {
namespace {

constexpr const char* kSourceModule = "infilt";
constexpr const char* kExcessTitle = "Infiltrationueberschuss in mm je Zone  ";
constexpr int kTableDecimals = 5;
constexpr const char* kSaturationName = "infiltration_saturation";

}  // namespace

// The base constructor builds the soil model first, so its time_interval, subbasins and flow
// control parameter are set before BuildInfiltration reads the infiltration section.
infiltrationsmodellklasse::infiltrationsmodellklasse(MessageStream* stream, const model_settings& settings,
                                                     grid_table* shared_grids, const std::string& module_name)
    : bodenmodellklasse(stream, settings, shared_grids), second_name(module_name) {
  BuildInfiltration();
}

infiltrationsmodellklasse::~infiltrationsmodellklasse() = default;

// Reads the section named after second_name. It checks it against the soil model and, when
// infiltration is switched on alongside the soil model, sets up the excess and saturation grids,
// the carried saturation state and the zonal excess table.
void infiltrationsmodellklasse::BuildInfiltration() {
  *messages << "initialisieren " << second_name << "[end-entry]";
  const std::string infiltration_section_name = "[" + second_name + "]";
  section_reader in(*this, infiltration_section_name, {.open_entry = "FATAL: error opening "});
  infiltration = ReadInfiltrationSection(in);
  // Any nonzero flow control parameter counts as the soil model running, negative ones included.
  const bool soil_on = flow_control_parameter != 0;

  // Only switch 1 is fatal without the soil model; any other nonzero switch is read and then
  // ignored.
  if (!soil_on && infiltration.switch_value == kInfiltrationOn) {
    *messages << "FATAL: ------------ Fehler in der Steuerdatei! ----------------\n"
              << "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn\n"
              << "auch das Bodenmodell ausgefuehrt wird. Da hier das Bodenmodell\n"
              << "nicht ausgefuehrt werden soll, kann das Modell nicht ordentlich\n"
              << "abgearbeitet werden. Ende..."
              << "[end-entry]";
    throw ErrorCode{kInfiltrationWithoutSoilCode};
  }
  // Without the soil model there are no subbasins to register grids on and
  // nothing is computed: a section that only reads is left at that.
  if (infiltration.switch_value != 0 && soil_on) {
    *messages << "file " << kSourceModule << ", compiled at " << __DATE__ << ", " << __TIME__
              << "[end-entry]";
    // Both models run in the same step, so their steps must be alike; the
    // soil model converted its parameters with its own interval.
    if (infiltration.time_interval != time_interval) {
      *messages << "FATAL: the time interval of " << infiltration_section_name << " ("
                << infiltration.time_interval << " minutes) differs from the time interval of "
                << section_buffer << " (" << time_interval
                << " minutes); the infiltration and the soil model run in one step with one interval"
                << "[end-entry]";
      throw ErrorCode{kIntervalMismatchCode};
    }
    time_interval = infiltration.time_interval;
    // Steps per day follow from the shared interval, e.g. 60-minute steps give 1440 / 60 = 24.
    steps_per_day = kMinutesPerDay / time_interval;
    fillable_porosity = RequiredGridData("fillable_porosity");
    // Both grids start at 0 in subbasin cells and nodata elsewhere (see RegisterInfiltrationGrid).
    excess_index = RegisterInfiltrationGrid(excess_grid, infiltration.excess, "infiltration_excess");
    saturation_index = RegisterInfiltrationGrid(saturation_grid, infiltration.saturation, kSaturationName);
    // Raw view of the excess matrix; CleanUp clears it before the matrix is freed.
    infiltration_excess = excess_grid.get();
    // Must come after the saturation grid is registered: the carried state reads files only when
    // saturation_grid exists.
    ReadCarriedState(InfiltrationCarriedState());

    // The table reports failure through `error`, and a nonzero value is thrown as the code; the
    // last argument is true for steps shorter than an hour.
    int error = 0;
    excess_table = std::make_unique<zonalstatistic>(
        error, messages, nodata_value, cell_weights, nrows, ncols, subbasin_zones.data(), subbasin_count,
        infiltration.table.code, kTableDecimals, infiltration.table.file, DefaultOutputDirectory.get(),
        output_list_count, output_list.empty() ? nullptr : output_list.data(),
        time_interval < kMinutesPerHour);
    if (error != 0) throw ErrorCode{error};
    excess_table->WriteHeader(kExcessTitle, second_name);
  }

  // The section is closed whatever the switch, and the glacier shares are looked up afterwards.
  in.Close("FATAL: error closing " + control_file_name);
  LookUpGlacierShares();
}

// One marker grid, limited by the predicate to cells inside a subbasin. It is read at construction
// and written at clean-up.
carried_state infiltrationsmodellklasse::InfiltrationCarriedState() {
  carried_state state;
  // Whether a cell's surface was saturated in the last step decides how the
  // next one infiltrates.
  state.grids = {{kSaturationName, saturation_grid.get(), state_grid_kind::kMarker,
                  [this](int r, int c) { return CellSubbasin(r, c) != 0; },
                  "unsaturated, as in a cold start"}};
  // Reading needs the grid and the state-grid read mode; writing needs the grid and the ready
  // flag.
  state.read_files = saturation_grid && storage_read_mode == kReadStateGrids;
  state.write = saturation_grid && ready;
  return state;
}

int infiltrationsmodellklasse::RegisterInfiltrationGrid(owned_matrix& data, const output_grid& setting,
                                                        const char* grid_name) {
  // A free entry at or above kGridTableLimit counts as none left.
  const int index = grids->FirstFreeEntry();
  if (index >= kGridTableLimit) {
    *messages << "FATAL: no free grid in memeory at " << kGridTableLimit << "[end-entry]";
    throw ErrorCode{kNoFreeGridCode};
  }
  data = owned_matrix(matrix(1, nrows, 1, ncols, 0));
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) data[r][c] = subbasin_grid[r][c] != nodata_value ? 0.0 : nodata_value;
  RegisterGrid(index, setting.file, data.get(), nullptr, 0, grid_name, setting.write_code, 1, nrows);
  return index;
}

// ============================================================== time step

// The Green-Ampt step of every cell runs in the soil model's pass over the
// cells, right before the cell's soil step, so that both models go over the
// cells once.
void infiltrationsmodellklasse::RunTimeStep(int minute, int hour, int day, int month, int year) {
  // The flag is set before the soil step so that its pass over the cells runs the Green-Ampt step.
  // It is reset afterwards so that a later step without infiltration does not run it.
  infiltrate_in_step = infiltration.switch_value == kInfiltrationOn;
  if (infiltrate_in_step) {
    ReportProgress(minute, hour, day, month, year, second_name);
    infiltration_cells = {fillable_porosity, saturation_grid.get(), infiltration.macropore_fraction};
  }
  bodenmodellklasse::RunTimeStep(minute, hour, day, month, year);
  // Switches other than 1 run the soil step alone.
  if (!infiltrate_in_step) return;
  infiltrate_in_step = false;

  // Switch 1 without the soil model fails at construction, so with switch 1 the table has been
  // built.
  if (excess_table->IsOn()) {
    excess_table->StartStep();
    // Rows are clipped to 1..nrows inside this process's row range.
    for (int r = std::max(first_row, 1); r <= std::min(last_row, nrows); ++r) {
      const row_range cols = ColumnsOf(r);
      AddSubbasinRow(*excess_table, r, cols, excess_grid[r]);
    }
    excess_table->EndStep(year, month, day, hour, minute, 1);
  }
  WriteGridOutput(excess_index, 1, false);
  WriteGridOutput(saturation_index, 1, false);
  // The soil step took no water from lake cells: their excess goes too.
  if (lake_modelling) {
    for (int r = std::max(first_row, 1); r <= std::min(last_row, nrows); ++r) {
      const row_range cols = ColumnsOf(r);
      for (int c = cols.first; c <= cols.last; ++c)
        if (CellSubbasin(r, c) != 0 && IsSpecialCell(r, c)) excess_grid[r][c] = 0.0;
    }
  }
}

// ============================================================== end of run

void infiltrationsmodellklasse::FlushBuffers() {
  // The table exists only for a nonzero switch with the soil model on.
  if (infiltration.switch_value > 0 && excess_table) excess_table->FlushRows();
  bodenmodellklasse::FlushBuffers();
}

void infiltrationsmodellklasse::CleanUp() {
  // A second call does nothing once the base clean-up has marked the object cleaned up.
  if (cleaned_up) return;
  // Written before the grids are freed, because the carried state points into saturation_grid.
  WriteCarriedState(InfiltrationCarriedState());
  if (excess_table) {
    excess_table->CleanUp();
    excess_table.reset();
  }
  for (auto [index, data] :
       {std::pair{&saturation_index, &saturation_grid}, std::pair{&excess_index, &excess_grid}}) {
    // An entry is released only while it still shows this matrix, so an entry that another grid
    // has taken since is left alone.
    if (*index > 0 && (*grids)[*index].data == data->get()) ReleaseGrid(*index);
    *index = 0;
    data->reset();
  }
  infiltration_excess = nullptr;
  bodenmodellklasse::CleanUp();
}

}  // namespace velmo
