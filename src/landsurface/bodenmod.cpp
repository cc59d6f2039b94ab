// The soil model: construction, lake set-up, input water, time step, statistics and clean-up.
#include "landsurface/bodenmod.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "framework/diagnostics.h"
#include "framework/gridtable.h"
#include "framework/new_files.h"
#include "setup/grid_names.h"
#include "setup/lake_section.h"
#include "setup/section_reader.h"
#include "setup/tables.h"

namespace velmo {
namespace {

// Named as the source module in the build-information entry the constructor writes.
constexpr const char* kSourceModule = "bodenmod";
// Titles of the statistics tables, in the order of soil_table_kind.
constexpr std::array<const char*, kSoilTableKinds> kTableTitles = {
    "gebildeter Direktabfluss in mm je Zone (QD)",
    "gebildeter Interflow in mm je Zone (Summe aus QBB, QB und QI)",
    "gebildeter schneller Basisabfluss in mm je Zone (Summe aus QBB und QB)",
    "gebildeter verzoegerter Basisabfluss in mm je Zone (QBB)",
    "gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und QD)",
    "Bodenspeicher in 1/1 je Zone ",
    "Drainspeicher in mm je Zone ",
    "Interflowspeicher in mm je Zone ",
    "Saettigungsdefizit in mm je Zone  "};
// Decimals handed to every statistics table as its precision; being below kGeneralFormatPrecision,
// each value is written with five fixed decimals ("\t%.*f").
constexpr int kTableDecimals = 5;
// Peakflow is written at the end of the run only.
constexpr int kPeakflowWriteCode = 3;
// File name under which RegisterFlowGrids registers the copy of the soil storage from the last
// step, with write code 0.
constexpr const char* kSoilStorageOldFile = "$$sbold_grid$$";
// Travel times beyond this many steps are taken as a broken flow-time grid.
constexpr double kMaxTravelSteps = 1.0e6;
// Lake initialisation method that leaves the grids as they are read.
constexpr int kLakeMethodUnchanged = 1;
// Lake initialisation method that lowers the elevation grid by each lake cell's depth at the end
// of InitLakeModel.
constexpr int kLakeMethodLowerElevation = 2;
// Grid table entry whose data InitLakeModel lowers under method 2.
constexpr int kElevationEntry = 2;

// Written once, from LookUpGrids, when no flow_times grid is found; BuildTravelTimeZones then puts
// every cell of a subbasin into travel zone 1.
constexpr const char* kNoFlowTimesInfo =
    "INFO: \n------------------------------------------------------------------------\n\nWarning! There was "
    "no "
    "flow travel time grid for surface runoff read in\nAll surface runoof will be routed immediately to the "
    "outlet of the sub-basin\n(except the effects of a linear reservoir).\nA flow travel time grid may be "
    "created by QUANDRA, writing the\nflow travel times for each grid cell to the sub basins outlet in "
    "secounds\nwhich are reclassified into model time steps in "
    "Velmo.\n\n---------------------------------------"
    "---------------------------------\n";

// printf-style formatting into a std::string for the short fields of the travel-time log; snprintf
// cuts any result to the 63 characters the buffer holds.
std::string Formatted(const char* format, auto... values) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

}  // namespace

// ============================================================== construction

// The delayed baseflow storage starts empty whatever QBBini says: one warning
// for the run, naming the first subbasin that gives another value.
void bodenmodellklasse::WarnOfUnusedInitialBaseflow() {
  // Index 0 of parameters is unused, so the loop starts at the first subbasin; the return after
  // the first entry keeps it to one warning however many subbasins give a QBBini.
  for (size_t i = 1; i < parameters.size(); ++i) {
    if (parameters[i].QBBini == 0.0) continue;
    *messages << "WARNING: QBBini of subbasin " << code[i] << " is " << parameters[i].QBBini << " in "
              << section_buffer << ", but the delayed baseflow storage starts empty: QBBini is not used"
              << "[end-entry]";
    return;
  }
}

// The construction steps depend on each other: the cell maps must exist before the grids are
// checked and the travel zones built, the parameters before the state grids take their initial
// values, and the lake set-up before the subbasin means.
bodenmodellklasse::bodenmodellklasse(MessageStream* stream, const model_settings& settings,
                                     grid_table* shared_grids)
    : teilmodellklasse(stream, settings, kSoilModelName, shared_grids, true) {
  // With the module off nothing is read or allocated; the other public methods test the same value
  // and return at once.
  if (flow_control_parameter == 0) return;
  *messages << "file " << kSourceModule << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // The layer count comes from the first record of the multilayer table, at least 1; without such
  // a table a single layer is used.
  layer_count = multilayer_table ? std::max(multilayer_table[1].LayerCount(), 1) : 1;

  // One reader serves ReadSoilSectionValues, ReadSubbasinParameters and ReadStateSettings in that
  // order before EndOfSection and Close, so these reads must keep their order.
  section_reader in(*this, kReadingOn);
  section = ReadSoilSectionValues(in);
  method = section.method;

  // Ranks the subbasin codes into indices 1..subbasin_count; code[i] then holds the code of index
  // i, and index 0 stays 0.
  RankZoneGrid(subbasin_grid, subbasin_zones, subbasin_code_map, subbasin_count, largest_subbasin_code);
  code.assign(static_cast<size_t>(subbasin_count) + 1, 0);
  for (int i = 1; i <= subbasin_count; ++i)
    code[static_cast<size_t>(i)] = ZoneCodeOf(subbasin_zones[static_cast<size_t>(i)].code);
  // Flat maps with one entry per cell of (nrows + 1) x (ncols + 1), so 1-based rows and columns
  // index them directly: with ncols = 10, cell (2, 3) sits at 2 * 11 + 3 = 25. An entry of 0 marks
  // a cell outside every subbasin.
  cell_subbasin.assign(static_cast<size_t>(nrows + 1) * (ncols + 1), 0);
  cell_slot.assign(cell_subbasin.size(), 0);
  for (int r = std::max(first_row, 1); r <= std::min(last_row, nrows); ++r) {
    const row_range cols = ColumnsOf(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      const double value = subbasin_grid[r][c];
      if (value == nodata_value) continue;
      const size_t cell = static_cast<size_t>(r) * (ncols + 1) + c;
      cell_subbasin[cell] = subbasin_code_map[static_cast<size_t>(ZoneCodeOf(value))];
      // Relative zone only; BuildTravelTimeZones overwrites it with the cell's travel steps and
      // then turns it into a slot of the shared travel_zones block.
      cell_slot[cell] = 1;  // travel-time zone 1 until the flow times say otherwise
    }
  }

  // LookUpGrids must run first, since the checks and the travel zones read the grids it finds.
  LookUpGrids();
  CheckCellInputs();
  // Needs cell_subbasin and cell_slot from above; it also sizes states and sets each subbasin's
  // maxzeit and first_zone.
  BuildTravelTimeZones();
  // Needs subbasin_zones from RankZoneGrid, whose copies become the accumulators of the tables.
  CreateStatisticsTables();

  // states already has this size from BuildTravelTimeZones, so the resize keeps the maxzeit and
  // first_zone written there.
  states.resize(static_cast<size_t>(subbasin_count) + 1);
  sums.resize(static_cast<size_t>(subbasin_count) + 1);
  // Row 0 holds each subbasin's runoff of the step; row 1 is an extra amount that SubbasinResults
  // adds to row 0 once and then sets back to 0.
  subbasin_runoff = owned_matrix(matrix(0, 1, 0, subbasin_count + 1, 0));

  parameters =
      ReadSubbasinParameters(in, code, subbasin_code_map.data(), largest_subbasin_code, time_interval);
  WarnOfUnusedInitialBaseflow();
  // The subbasin values the cell step uses, side by side.
  cell_parameters.resize(parameters.size());
  // A compact copy of the per-subbasin values that CellLoop reads for every cell, indexed like
  // parameters from 1.
  for (size_t i = 1; i < parameters.size(); ++i) {
    const subbasin_parameters& p = parameters[i];
    cell_parameters[i] = {p.m, p.Kkorr, p.SHmax, p.k_ELS_QI, p.alpha, p.Pgrenz, p.Rrueck, p.QDsnow};
  }
  ReadStateSettings(in, section);
  in.EndOfSection();
  // Copied before RegisterStateGrids, which reads the state grids from file in read mode
  // kReadStateGrids.
  storage_read_mode = section.read_mode;
  // The run's state file is the one this section names.
  if (state_file) state_file->Name(section.storage_file, section.read_mode);
  in.Close();

  // Runs after the parameters are read, because the deficit and interflow grids start from SDini
  // and SUZini unless they are read from file.
  RegisterStateGrids();
  // The shifted copy of the deficit that WriteDeficitGrid writes is only needed when the deficit
  // grid has an output.
  if ((*grids)[own_grid_index[kDeficitGrid]].HasOutput())
    written_deficit = owned_matrix(matrix(1, nrows, 1, ncols, 0));
  RegisterFlowGrids();
  // The subbasins' means are over the soil cells, so the lake cells come first.
  InitLakeModel("[lake_model]");
  // Converts the conductivity to mm per step, so CheckSoilCells below tests the converted values.
  InitialiseSubbasins();
  CheckSoilCells();
  // The handover and soil-weight changes of glacier cells are kept per subbasin only when a
  // glacier share grid exists; elsewhere their emptiness tells the other steps that glaciers play
  // no part.
  if (glacier_shares) {
    glacier_handover.assign(static_cast<size_t>(subbasin_count) + 1, 0.0);
    soil_weight_change.assign(static_cast<size_t>(subbasin_count) + 1, 0.0);
  }
  ReadCarriedState(CarriedState());
  // Last, so that slope stability is computed only when all of its grids exist.
  LookUpStabilityGrids();
}

bodenmodellklasse::~bodenmodellklasse() = default;

void bodenmodellklasse::LookUpGrids() {
  // Conductivity is converted to mm per step in place by InitialiseSubbasins.
  conductivity = RequiredGridData("hydraulic_conductivity");
  // Overwritten by InitialiseSubbasins with each cell's deviation from the subbasin's mean, scaled
  // by m.
  topographic = RequiredGridData("topographic_faktor");
  soil_storage = RequiredGridData(kSoilStorageName);
  available_soil_moisture = RequiredGridData(kAvailableSoilMoistureName);
  // Indexed 1..layer_count; CellLoop takes the deepest of the layers' root depths per cell.
  root_depths.assign(static_cast<size_t>(layer_count) + 1, nullptr);
  for (int l = 1; l <= layer_count; ++l)
    root_depths[static_cast<size_t>(l)] = RequiredGridData(RootDepthGrid(l));
  soil_types = RequiredGridData(kSoilTypesName);
  // Without it CellLoop computes no snowmelt runoff.
  solid_snow = OptionalGridData(kSolidSnowName, true);
  flow_times = OptionalGridData("flow_times", true);
  if (!flow_times) *messages << kNoFlowTimesInfo << "[end-entry]";
  LookUpGlacierShares();

  // The soil records by position (the set-up object has replaced the codes
  // of "soil_types" by positions).
  const int records = soil_table ? soil_table[0].code : 0;
  drainable_porosity.assign(static_cast<size_t>(records) + 1, 0.0);
  soil_suction.assign(static_cast<size_t>(records) + 1, 0.0);
  for (int k = 1; k <= records; ++k) {
    drainable_porosity[static_cast<size_t>(k)] = soil_table[k].DrainablePorosity();
    soil_suction[static_cast<size_t>(k)] = soil_table[k].suction;
  }
}

// The subbasin means take the topographic index and the root zone's capacity
// of every cell: nodata there would spread through the whole subbasin.
void bodenmodellklasse::CheckCellInputs() {
  // Only cells of a subbasin in the rows and columns this object runs over are tested; the first
  // cell with nodata ends the run through RaiseCellInput.
  const std::array<std::pair<const char*, double**>, 2> inputs = {
      {{"topographic_faktor", topographic}, {kAvailableSoilMoistureName, available_soil_moisture}}};
  for (int r = std::max(first_row, 1); r <= std::min(last_row, nrows); ++r) {
    const row_range cols = ColumnsOf(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (CellSubbasin(r, c) == 0) continue;
      for (const auto& [grid_name, data] : inputs)
        if (data[r][c] == nodata_value)
          RaiseCellInput(r, c, grid_name, "holds no value (nodata)", data[r][c]);
    }
  }
}

// The soil cells (not lake or glacier cells) also need a soil record, a soil
// moisture and a conductivity.
void bodenmodellklasse::CheckSoilCells() {
  // Lake and glacier cells are skipped, as CellLoop never computes a soil for them.
  for (int r = std::max(first_row, 1); r <= std::min(last_row, nrows); ++r) {
    const row_range cols = ColumnsOf(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (CellSubbasin(r, c) == 0 || IsSpecialCell(r, c)) continue;
      if (!HasSoilRecord(soil_types[r][c]))
        RaiseCellInput(r, c, kSoilTypesName, "names no record of the soil table", soil_types[r][c]);
      if (soil_storage[r][c] == nodata_value)
        RaiseCellInput(r, c, kSoilStorageName, "holds no value (nodata)", soil_storage[r][c]);
      // Converted to mm per step by now: nodata turned negative as well.
      if (!(conductivity[r][c] >= 0.0))
        RaiseCellInput(r, c, "hydraulic_conductivity", "holds no value or a negative one",
                       conductivity[r][c] / ConductivityPerStep(1.0, time_interval));
    }
  }
}

// Always ends in a throw of kSoilInputCellErrorCode, so callers need nothing after it. The search
// of the grid table stops at the first entry not in use.
void bodenmodellklasse::RaiseCellInput(int r, int c, const char* grid_name, const char* fault,
                                       double value) const {
  // A grid that the set-up resampled from another raster names it.
  std::string resampled;
  const grid_table& table = *grids;
  for (int i = 1; i < kGridTableLimit && table[i].in_use(); ++i)
    if (table[i].name == grid_name) {
      resampled = ResampledText(table[i].resampled_from);
      break;
    }
  *messages << "FATAL: the grid " << grid_name << " " << fault << " at row " << r << ", column " << c << " ("
            << value << "), a cell of subbasin " << ZoneCodeOf(subbasin_grid[r][c]) << " of " << name
            << resampled << "[end-entry]";
  throw ErrorCode{kSoilInputCellErrorCode};
}

// Each call builds the path anew from the default output directory.
std::string bodenmodellklasse::SoilLogPath() const {
  // In the output folder, as every output.
  std::string path = kSoilLogName;
  PrefixPath(DefaultOutputDirectory.get(), path);
  return path;
}

// Opens, appends and closes on each call, so text written earlier is kept even when the run stops
// later with an error.
void bodenmodellklasse::AppendToSoilLog(const std::string& text) {
  std::FILE* log = OpenOutputFile(SoilLogPath(), "a");
  if (!log) {
    *messages << "FATAL: logdatei laesst sich nicht oeffnen"
              << "[end-entry]";
    throw ErrorCode{kSoilLogErrorCode};
  }
  std::fwrite(text.data(), 1, text.size(), log);
  std::fclose(log);
}

// Gives each subbasin travel zones 1..maxzeit, one per step of travel time to its outlet, puts
// each cell into its zone, and writes the share of cells per zone to the soil log.
void bodenmodellklasse::BuildTravelTimeZones() {
  *messages << "looking for longest flow travel time"
            << "[end-entry]";
  const size_t n = static_cast<size_t>(subbasin_count);
  // Without flow times every subbasin gets a single zone; with them maxzeit grows from 0 with the
  // cells' travel steps.
  std::vector<int> maxzeit(n + 1, flow_times ? 0 : 1);
  // The cells of each subbasin that hold a travel time: a subbasin with none
  // has a grid made for other subbasins, which must not pass as one where
  // every cell reaches the outlet at once.
  std::vector<long> timed(n + 1, 0);
  if (flow_times) {
    // A cell without a travel time, or one of 0 steps, reaches the outlet
    // within the step: its runoff must not stay behind in a zone 0.
    long lifted = 0;
    for (int r = std::max(first_row, 1); r <= std::min(last_row, nrows); ++r) {
      const row_range cols = ColumnsOf(r);
      for (int c = cols.first; c <= cols.last; ++c) {
        const int z = CellSubbasin(r, c);
        if (z == 0) continue;
        // Counted before the cell's value is replaced by its step count below.
        if (flow_times[r][c] != nodata_value) ++timed[static_cast<size_t>(z)];
        double steps =
            flow_times[r][c] == nodata_value ? 0.0 : TravelTimeSteps(flow_times[r][c], time_interval);
        // Also true for NaN, which the comparison cannot pass.
        if (!(steps <= kMaxTravelSteps)) {
          *messages << "FATAL: the travel time " << flow_times[r][c] << " s at row " << r << ", column " << c
                    << " of the grid flow_times is more than " << kMaxTravelSteps << " steps of "
                    << time_interval << " minutes for " << name << "[end-entry]";
          throw ErrorCode{kSoilInputCellErrorCode};
        }
        // A cell without a travel time or with less than one step is lifted to 1 step, so every
        // cell of a subbasin ends up in a zone of at least 1.
        if (steps < 1.0) {
          steps = 1.0;
          ++lifted;
        }
        // From here on flow_times holds steps, not seconds.
        flow_times[r][c] = steps;
        // The fraction is dropped: a travel time of 2.7 steps puts the cell into zone 2.
        const int t = static_cast<int>(steps);
        cell_slot[static_cast<size_t>(r) * (ncols + 1) + c] = t;
        maxzeit[static_cast<size_t>(z)] = std::max(maxzeit[static_cast<size_t>(z)], t);
      }
    }
    if (lifted > 0)
      *messages << "WARNING: " << lifted
                << " cells of the grid flow_times hold no travel time or less than one "
                << "step; their runoff reaches the outlet of the subbasin after 1 step"
                << "[end-entry]";
  }

  // Zones 0..maxzeit of each subbasin in one block; slot 0 stands for no zone.
  size_t total = 1;
  for (size_t i = 1; i <= n; ++i) total += static_cast<size_t>(maxzeit[i]) + 1;
  travel_zones.assign(total, travel_zone{});
  slot_subbasin.assign(total, 0);
  states.resize(n + 1);
  size_t offset = 1;
  for (size_t i = 1; i <= n; ++i) {
    states[i].maxzeit = maxzeit[i];
    states[i].first_zone = static_cast<int>(offset);
    std::fill_n(slot_subbasin.begin() + static_cast<long>(offset), maxzeit[i] + 1, static_cast<int>(i));
    offset += static_cast<size_t>(maxzeit[i]) + 1;
  }
  // Turns each relative zone into a slot: in the example above a cell of subbasin 2 in zone 2 gets
  // slot 5 + 2 = 7. Cells outside every subbasin keep slot 0.
  for (size_t cell = 0; cell < cell_slot.size(); ++cell) {
    const int z = cell_subbasin[cell];
    if (z != 0) cell_slot[cell] += states[static_cast<size_t>(z)].first_zone;
  }

  if (!flow_times) {
    // With no flow times the whole area of each subbasin drains through zone 1.
    for (int i = 1; i <= subbasin_count; ++i) zoneFZT(i)[1].rel = 1.0;
    AppendToSoilLog("Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n");
  } else {
    for (int r = std::max(first_row, 1); r <= std::min(last_row, nrows); ++r) {
      const row_range cols = ColumnsOf(r);
      for (int c = cols.first; c <= cols.last; ++c) {
        const int z = CellSubbasin(r, c);
        if (z == 0) continue;
        // n counts the cells of each zone, RelCellSum sums their cell weights.
        travel_zone& zone =
            travel_zones[static_cast<size_t>(cell_slot[static_cast<size_t>(r) * (ncols + 1) + c])];
        zone.n += 1.0;
        zone.RelCellSum += cell_weights ? cell_weights[r][c] : 1.0;
      }
      *messages << ".";
    }
    *messages << "[end-entry]";

    std::string log = "Fliesszeitverteilung:\n";
    for (int i = 1; i <= subbasin_count; ++i) {
      const int zones = states[static_cast<size_t>(i)].maxzeit;
      travel_zone* fzt = zoneFZT(i);
      log += Formatted("TG\t%4d\t(%3d\tZonen):", code[static_cast<size_t>(i)], zones);
      double cells = 0.0;
      for (int k = 1; k <= zones; ++k) cells += fzt[k].n;
      // A subbasin with no cells in its zones, or whose travel times are all nodata, is fatal; the
      // log so far is written before the throw.
      if (zones < 1 || cells == 0.0 || timed[static_cast<size_t>(i)] == 0) {
        AppendToSoilLog(log);
        *messages << "FATAL: all cells in flow time grid " << (*grids)[FindGrid("flow_times", true)].file_name
                  << ", sub basin " << code[static_cast<size_t>(i)] << " are NODATA!"
                  << "[end-entry]";
        throw ErrorCode{kFlowTimeCellsErrorCode};
      }
      for (int k = 1; k <= zones; ++k) {
        // Share of the subbasin's cells per zone: 2, 1 and 1 cells in zones 1..3 give 0.5, 0.25
        // and 0.25.
        fzt[k].rel = fzt[k].n / cells;
        fzt[k].zonenwert = k;
        log += Formatted("\t%5.3f", fzt[k].rel);
      }
      // A NaN share fails this test as well.
      if (!(fzt[1].rel > 0.0)) {
        AppendToSoilLog(log);
        *messages << "FATAL: Error in flow-travel-time grid: the first time zone of subbasin " << i
                  << " has no cells!"
                  << "[end-entry]";
        throw ErrorCode{kEmptyFirstTimeZoneErrorCode};
      }
      log += "\n";
    }
    AppendToSoilLog(log);
  }

  // From the far end: the area still in transit when runoff starts.
  for (int i = 1; i <= subbasin_count; ++i) {
    travel_zone* fzt = zoneFZT(i);
    for (int k = states[static_cast<size_t>(i)].maxzeit; k >= 2; --k) {
      fzt[k - 1].n += fzt[k].n;
      fzt[k - 1].RelCellSum += fzt[k].RelCellSum;
    }
  }
}

// Creates one table per kind in the order of soil_table_kind, skipping the delayed-baseflow table
// unless that method is chosen.
void bodenmodellklasse::CreateStatisticsTables() {
  // Dates carry minutes only when a step is shorter than an hour.
  const bool with_minutes = time_interval < kMinutesPerHour;
  for (int t = 0; t < kSoilTableKinds; ++t) {
    if (t == kDelayedBaseflowTable && method != kDelayedBaseflowMethod) continue;
    statistics_file& setting = section.tables[static_cast<size_t>(t)];
    // The tables fed once per subbasin share these records, each fed from StartStep to EndStep
    // before the next begins (WriteStatistics).
    zone_record* records = subbasin_zones.data();
    for (size_t k = 0; k < kCellTables.size(); ++k) {
      if (kCellTables[k] != t) continue;
      // A table of cell values gets a copy of the records of its own, which FeedsLike requires for
      // the tables to be fed side by side in AddRowToTables.
      cell_table_zones[k] = subbasin_zones;
      records = cell_table_zones[k].data();
    }
    int error = 0;
    auto table = std::make_unique<zonalstatistic>(
        error, messages, nodata_value, cell_weights, nrows, ncols, records, subbasin_count, setting.code,
        kTableDecimals, setting.file, DefaultOutputDirectory.get(), output_list_count,
        output_list.empty() ? nullptr : output_list.data(), with_minutes);
    if (error != 0) throw ErrorCode{error};
    // Creates (empties) the file and writes its header at construction, so each run starts its
    // tables afresh.
    table->WriteHeader(kTableTitles[static_cast<size_t>(t)], name);
    tables[static_cast<size_t>(t)] = std::move(table);
  }
}

int bodenmodellklasse::RegisterOwnGrid(own_grid g, const std::string& file_name, const std::string& grid_name,
                                       int write_code, double initial, bool subbasin_cells_only) {
  // Takes the first free entry of the shared grid table; an index at the limit means the table is
  // full.
  const int index = grids->FirstFreeEntry();
  if (index >= kGridTableLimit) {
    *messages << "FATAL: no free grid left in memory at position " << kGridTableLimit << "[end-entry]";
    throw ErrorCode{kNoFreeGridCode};
  }
  owned_matrix& data = own_grids[static_cast<size_t>(g)];
  // Grids already read from file (RegisterStateGrids in read mode) are kept; only a missing grid
  // is allocated and given `initial` on valid cells and nodata elsewhere.
  if (!data) {
    data = owned_matrix(matrix(1, nrows, 1, ncols, 0));
    for (int r = 1; r <= nrows; ++r) {
      for (int c = 1; c <= ncols; ++c) {
        // With subbasin_cells_only a cell is valid when it lies in a subbasin, otherwise when the
        // zone grid has a value there.
        const bool valid =
            subbasin_cells_only ? subbasin_grid[r][c] != nodata_value : zone_grid[r][c] != nodata_value;
        data[r][c] = valid ? initial : nodata_value;
      }
    }
  }
  RegisterGrid(index, file_name, data.get(), nullptr, 0, grid_name, write_code, 1, nrows);
  own_grid_index[static_cast<size_t>(g)] = index;
  return index;
}

// Registers the six state grids; in read mode they come from the state files and are checked
// first, else they start from `initial` and, for the deficit and interflow storage, from the
// subbasin parameters.
void bodenmodellklasse::RegisterStateGrids() {
  struct state_grid {
    own_grid kind;
    const output_grid* setting;
    const char* grid_name;
    double initial;
    // The stores of water (drainage and interflow storage, the relative
    // moisture of the inactive soil) are not below 0; the deficit, the
    // inactive soil's capacity and the saturated partition lie below 0 where
    // the groundwater reaches into the root zone or above the surface.
    state_grid_kind values;
  };
  const std::array<state_grid, 6> state_grids = {{
      {kDeficitGrid, &section.saturation_deficit, kSaturationDeficitName, 0.0, state_grid_kind::kBounded},
      {kDrainageGrid, &section.drainage_storage, "unsaturated_zone_storage", 0.0, state_grid_kind::kStore},
      {kInterflowStoreGrid, &section.interflow_storage, "interflow_storage", 0.0, state_grid_kind::kStore},
      {kInactiveMoistureGrid, &section.inactive_moisture, kInactiveSoilMoistureName, 1.0,
       state_grid_kind::kStore},
      {kInactiveCapacityGrid, &section.inactive_capacity, kInactiveFieldCapacityName, 0.0,
       state_grid_kind::kBounded},
      {kSaturatedPartitionGrid, &section.saturated_partition, kSaturatedSoilPartitionName, 0.0,
       state_grid_kind::kBounded},
  }};
  for (const state_grid& s : state_grids) {
    // The data read here sits in own_grids before RegisterOwnGrid, so that call registers it
    // instead of allocating a fresh grid.
    if (storage_read_mode == kReadStateGrids) {
      double** data = nullptr;
      const std::string file = StateGridFile(s.setting->file, s.grid_name, "read mode 1 of [soil_model]");
      ReadGrid(file, data, kNoHoleFilling, true, true, 0.0, false);
      own_grids[static_cast<size_t>(s.kind)] = owned_matrix(data);
      CheckStateGrid(file, data, s.values, [this](int r, int c) { return CellSubbasin(r, c) != 0; });
    }
    RegisterOwnGrid(s.kind, s.setting->file, s.grid_name, s.setting->write_code, s.initial, false);
  }
  // Read-mode grids keep the values from file.
  if (storage_read_mode == kReadStateGrids) return;
  // The deficit and the interflow storage start from the subbasin's values.
  double** sd = grid(kDeficitGrid);
  double** sif = grid(kInterflowStoreGrid);
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (zone_grid[r][c] == nodata_value) continue;
      const int z = CellSubbasin(r, c);
      // Cells of the zone grid outside every subbasin hold nodata in both grids.
      if (z == 0) {
        sd[r][c] = sif[r][c] = nodata_value;
        continue;
      }
      const subbasin_parameters& p = parameters[static_cast<size_t>(z)];
      // SDini is a share of the cell's available soil moisture: 0.5 with a capacity of 120 gives a
      // deficit of 60.
      sd[r][c] = p.SDini * available_soil_moisture[r][c];
      sif[r][c] = p.SUZini;
    }
  }
}

void bodenmodellklasse::RegisterFlowGrids() {
  // The copy starts from the soil storage as read, before any step has run.
  owned_matrix& old = own_grids[kSoilStorageOldGrid];
  old = owned_matrix(matrix(1, nrows, 1, ncols, 0));
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) old[r][c] = soil_storage[r][c];
  RegisterOwnGrid(kSoilStorageOldGrid, kSoilStorageOldFile, kSoilStorageOldName, 0, 0.0, false);
  RegisterOwnGrid(kDirectflowGrid, section.directflow.file, "directflow", section.directflow.write_code, 0.0,
                  true);
  RegisterOwnGrid(kInterflowGrid, section.interflow.file, "interflow", section.interflow.write_code, 0.0,
                  true);
  RegisterOwnGrid(kPeakflowGrid, section.peakflow_file, "peakflow", kPeakflowWriteCode, 0.0, true);
}

// Sets the subbasins' starting means: conductivity per step, mean topographic index, baseflow at
// zero deficit, mean deficit and the first runoff; each pass over the cells needs the means of the
// pass before.
void bodenmodellklasse::InitialiseSubbasins() {
  const size_t n = static_cast<size_t>(subbasin_count);
  const double dt = time_interval;
  // Visits each cell of a subbasin in this object's rows and columns with its cell weight, 1
  // without a weight grid.
  auto for_each_cell = [this](auto&& visit) {
    for (int r = std::max(first_row, 1); r <= std::min(last_row, nrows); ++r) {
      const row_range cols = ColumnsOf(r);
      for (int c = cols.first; c <= cols.last; ++c) {
        const int z = CellSubbasin(r, c);
        if (z != 0) visit(r, c, static_cast<size_t>(z), cell_weights ? cell_weights[r][c] : 1.0);
      }
    }
  };

  // Conductivity in mm per step.
  for (int r = std::max(first_row, 1); r <= std::min(last_row, nrows); ++r) {
    const row_range cols = ColumnsOf(r);
    for (int c = cols.first; c <= cols.last; ++c)
      conductivity[r][c] =
          subbasin_grid[r][c] == nodata_value ? nodata_value : ConductivityPerStep(conductivity[r][c], dt);
  }

  // Mean topographic index and baseflow at zero deficit.
  std::vector<double> weight(n + 1, 0.0), value(n + 1, 0.0);
  for_each_cell([&](int r, int c, size_t z, double w) {
    weight[z] += w;
    value[z] += topographic[r][c] * w;
  });
  for (size_t i = 1; i <= n; ++i) {
    // A NaN weight sum fails the test as well; without a positive sum the subbasin has no mean to
    // divide by.
    if (!(weight[i] > 0.0)) {
      *messages << "FATAL: the cells of subbasin " << code[i] << " of " << name
                << " carry no weight (RelCellArea), so it has no mean topographic index (weight sum "
                << weight[i] << ")"
                << "[end-entry]";
      throw ErrorCode{kNonPositiveParameterCode};
    }
    // Weighted mean over all cells of the subbasin, lakes and glaciers included.
    states[i].lambda = value[i] / weight[i];
    states[i].Q0 = BaseflowAtZeroDeficit(parameters[i].Tkorr, states[i].lambda, dt);
  }

  // Topographic deviations, mean deficit (of the soil cells) and baseflow.
  double** sd = grid(kDeficitGrid);
  std::vector<double> soil_weight(n + 1, 0.0);
  std::fill(value.begin(), value.end(), 0.0);
  for_each_cell([&](int r, int c, size_t z, double w) {
    // The grid is changed in place: from now on it holds each cell's deviation from the mean times
    // m, which CellLoop subtracts from the mean deficit.
    topographic[r][c] = (topographic[r][c] - states[z].lambda) * parameters[z].m;
    // Lake and glacier cells stay out of the mean deficit and of the soil weight.
    if (IsSpecialCell(r, c)) return;
    value[z] += sd[r][c] * w;
    soil_weight[z] += w;
  });
  for (size_t i = 1; i <= n; ++i) {
    subbasin_state& st = states[i];
    st.weight = weight[i];
    st.soil_share = soil_weight[i] / weight[i];
    // A subbasin without soil cells starts at a deficit and baseflow of 0 instead of dividing by
    // 0.
    st.SDmean = soil_weight[i] > 0.0 ? value[i] / soil_weight[i] : 0.0;
    // Q0 scaled down by the deficit: a mean deficit equal to m gives about 0.37 times Q0.
    st.QB = soil_weight[i] > 0.0 ? std::exp(-st.SDmean / parameters[i].m) * st.Q0 : 0.0;
  }

  // Cell deficits from the mean, and the first runoff: interflow and baseflow.
  double** sif = grid(kInterflowStoreGrid);
  std::fill(value.begin(), value.end(), 0.0);
  for_each_cell([&](int r, int c, size_t z, double w) {
    // Every subbasin cell, special or not, gets the mean less its scaled deviation.
    sd[r][c] = states[z].SDmean - topographic[r][c];
    if (!IsSpecialCell(r, c)) value[z] += (1.0 - parameters[z].k_ELS_QI) * sif[r][c] * w;
  });
  // The first runoff is the part (1 - k_ELS_QI) of the soil cells' interflow storage per subbasin
  // weight plus the baseflow over the soil share.
  for (size_t i = 1; i <= n; ++i)
    subbasin_runoff[0][i] = value[i] / weight[i] + states[i].soil_share * states[i].QB;
}

void bodenmodellklasse::LookUpGlacierShares() {
  glacier_shares = GlacierShareGrid(*this);
  previous_glacier_shares = OptionalGridData(kPreviousGlacierSharesName, true);
}

void bodenmodellklasse::LookUpStabilityGrids() {
  // Stability is computed only when all seven grids are present; one that is missing leaves
  // stability_on false.
  constexpr std::array<const char*, 7> kStabilityGrids = {
      "root_cohesion", "soil_cohesion",        "wet_soil_density", "internal_friction_angle",
      "soil_depth",    "soil_stability_index", "slope_angle"};
  for (const char* grid_name : kStabilityGrids)
    if (FindGrid(grid_name, true) == 0) return;
  root_cohesion = RequiredGridData("root_cohesion");
  soil_cohesion = RequiredGridData("soil_cohesion");
  wet_soil_density = RequiredGridData("wet_soil_density");
  friction_angle = RequiredGridData("internal_friction_angle");
  soil_depth = RequiredGridData("soil_depth");
  stability_index = RequiredGridData("soil_stability_index");
  slope_angle = RequiredGridData("slope_angle");
  stability_on = true;
}

// ============================================================== lakes and input water

void bodenmodellklasse::InitLakeModel(const std::string& lake_section_name) {
  // Also returns when the soil model is off; lake modelling then stays off.
  if (flow_control_parameter == 0) return;
  if (FindGrid(kLakeCodesName, true) == 0) {
    *messages << "INFO: --> no LAKE-grid was found in " << name << "\n"
              << "Lake modelling is switched off for " << name << "[end-entry]";
    return;
  }
  const lake_section lake = ReadLakeSection(*this, lake_section_name, lake_values::initialization_method);
  const int lake_switch = lake.flow_control;
  const int lake_method = lake.initialization_method;
  // A lake section that switches it off leaves lake_modelling false and the grids untouched.
  if (lake_switch == 0) return;

  lake_codes = RequiredGridData(kLakeCodesName);
  lake_modelling = true;
  static constexpr method_name kLakeMethods[] = {
      {kLakeMethodUnchanged, "lakes on the grids as they are"},
      {kLakeMethodLowerElevation, "lakes with the elevation model lowered by their depth"}};
  // A method not in the table above is fatal.
  const method_name* method = FindMethod(kLakeMethods, lake_method);
  if (!method) {
    *messages << "FATAL: \n\n=======================================\n"
              << "!!!! ERROR !!!! \n\n "
              << "Error in initialization method for " << lake_section_name << ".\n"
              << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
              << "In either case, theta_soil will be set to saturation,\n"
              << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
              << "will be set to 0."
              << "\n\n=======================================\n"
              << "(here: " << lake_method << ")"
              << "[end-entry]";
    throw ErrorCode{kLakeMethodErrorCode};
  }
  ReportMethod(messages, lake_section_name, *method);
  const int top = FindRequiredGrid("ponding_storage_top");
  ponding = OptionalGridData("ponding_storage", false);
  // Without a ponding_storage grid the lakes' water goes into the data of ponding_storage_top.
  if (!ponding) ponding = (*grids)[top].data;
  double** max_ponding = RequiredGridData("max_ponding_storage");

  // Metres to mm where there is a depth (nodata stays nodata). A depth no
  // lake has would build a level-volume table of a lake kilometres deep.
  for (int r = std::max(first_row, 1); r <= std::min(last_row, nrows); ++r) {
    const row_range cols = ColumnsOf(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      // The depth is checked while still in metres, then scaled to mm once; nodata cells keep
      // nodata.
      if (subbasin_grid[r][c] == nodata_value || max_ponding[r][c] == nodata_value) continue;
      if (lake_codes[r][c] >= 1.0 && !(max_ponding[r][c] <= kDeepestLakeDepth)) {
        *messages << "FATAL: " << lake_section_name << ": the grid max_ponding_storage ("
                  << (*grids)[FindGrid("max_ponding_storage", true)].file_name << ") holds "
                  << max_ponding[r][c] << " at row " << r << ", column " << c << ", a cell of lake "
                  << lake_codes[r][c] << ": the depth of a lake in m, deeper than any lake (at most "
                  << kDeepestLakeDepth << " m); the grid holds metres, not mm"
                  << "[end-entry]";
        throw ErrorCode{kLakeMethodErrorCode};
      }
      // Runs once per cell at construction, so a second call would scale the depths again.
      max_ponding[r][c] *= kMillimetresPerMetre;
    }
  }
  // Only method 2 changes the elevation grid.
  if (lake_method != kLakeMethodLowerElevation) return;
  double** elevation = (*grids)[kElevationEntry].data;
  // Goes over the whole grid, not just this object's rows and columns.
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (subbasin_grid[r][c] == nodata_value || lake_codes[r][c] < 0.0 ||
          max_ponding[r][c] == nodata_value || elevation[r][c] == nodata_value)
        continue;
      // The depth is now in mm, so it is scaled back: 2500 mm lowers the elevation by 2.5.
      elevation[r][c] -= max_ponding[r][c] / kMillimetresPerMetre;
    }
  }
}

void bodenmodellklasse::LinkInputGrids(bool interception_before_snow) {
  if (flow_control_parameter == 0) return;
  // The order of interception and snow is kept even when the input grid was already chosen.
  interception_first = interception_before_snow;
  // The input grid is chosen once; later calls only update interception_first.
  if (input_water) return;
  const std::string throughfall = LayerGridName(kThroughfallBase, 0);
  // Prefers the output of the module that runs last: the snow outflow when interception comes
  // first, else the throughfall; precipitation when neither exists.
  const int index = interception_first ? FindOneOfThreeGrids(kSnowOutflowName, throughfall, "precipitation")
                                       : FindOneOfThreeGrids(throughfall, kSnowOutflowName, "precipitation");
  input_water = (*grids)[index].data;
  // When the glacier share takes its input from the throughfall, the canopy input the glacier part
  // uses is the snow outflow or else the precipitation.
  if (glacier_shares && !interception_first && (*grids)[index].name == throughfall) {
    canopy_input = OptionalGridData(kSnowOutflowName, false);
    if (!canopy_input) canopy_input = OptionalGridData("precipitation", false);
  }
}

// ============================================================== state file (blocks: soil_state.cpp)

double** bodenmodellklasse::GetSubbasinRunoff() {
  // Only with flow control 1 do other modules get the runoff matrix; otherwise null.
  return flow_control_parameter == 1 ? subbasin_runoff.get() : nullptr;
}

// ============================================================== time step

int bodenmodellklasse::SoilRecordAt(int r, int c, double soil) const {
  // Soil values naming a record are used as that record's position.
  if (HasSoilRecord(soil)) return static_cast<int>(soil);
  // Only a re-read soil grid or a melted glacier can bring a cell the
  // construction did not check.
  RaiseCellInput(r, c, kSoilTypesName, "names no record of the soil table", soil);
}

// The order matters: sums are cleared, glacier changes carried, the travel zones moved on one
// step, the cells computed into the sums, then the subbasin means, the tables and the grids
// written from them.
void bodenmodellklasse::RunTimeStep(int minute, int hour, int day, int month, int year) {
  if (flow_control_parameter == 0) return;
  ReportProgress(minute, hour, day, month, year);
  // The input grid is linked at the first step when no one linked it before.
  if (!input_water) LinkInputGrids(interception_first);
  std::fill(sums.begin(), sums.end(), subbasin_sums{});
  if (glacier_shares) CarrySoilAcrossGlacierChanges();
  AdvanceTravelZones();
  // Chooses at compile time whether the Green-Ampt infiltration runs inside the cell loop.
  if (infiltrate_in_step) {
    CellLoop<true>();
  } else {
    CellLoop<false>();
  }
  SubbasinResults();
  WriteStatistics();
  for (own_grid g : {kDrainageGrid, kInterflowStoreGrid, kSaturatedPartitionGrid, kDeficitGrid,
                     kDirectflowGrid, kInterflowGrid, kInactiveMoistureGrid, kInactiveCapacityGrid}) {
    if (g == kDeficitGrid) {
      WriteDeficitGrid();
    } else {
      WriteGridOutput(own_grid_index[static_cast<size_t>(g)], 1, false);
    }
  }
}

// Writes the deficit grid moved to this step's subbasin means: without the copy it is written as
// CellLoop left it.
void bodenmodellklasse::WriteDeficitGrid() {
  const int index = own_grid_index[kDeficitGrid];
  if (!written_deficit) {
    WriteGridOutput(index, 1, false);
    return;
  }
  double** sd = grid(kDeficitGrid);
  double** written = written_deficit.get();
  // Copies the whole grid, so nodata cells and cells outside this object's rows stay as they are.
  for (int r = 1; r <= nrows; ++r) std::copy(sd[r] + 1, sd[r] + ncols + 1, written[r] + 1);
  for (int r = std::max(first_row, 1); r <= std::min(last_row, nrows); ++r) {
    const row_range cols = ColumnsOf(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      const int z = CellSubbasin(r, c);
      if (z == 0 || IsSpecialCell(r, c)) continue;
      const subbasin_sums& s = sums[static_cast<size_t>(z)];
      // CellLoop stored deficits whose mean is s.deficit / s.weight; adding the distance to the
      // new SDmean moves each soil cell by the same amount: a mean of 40 and an SDmean of 42 add 2
      // to every cell.
      if (s.weight > 0.0) written[r][c] += states[static_cast<size_t>(z)].SDmean - s.deficit / s.weight;
    }
  }
  WriteGridOutput(index, 1, false, written);
}

// Hands the soil water of cells that became fully glacierised to the runoff and resets cells that
// came free of ice, then rescales the subbasins' groundwater to the new soil area.
void bodenmodellklasse::CarrySoilAcrossGlacierChanges() {
  std::fill(glacier_handover.begin(), glacier_handover.end(), 0.0);
  std::fill(soil_weight_change.begin(), soil_weight_change.end(), 0.0);
  // Only the snow model's glacier step changes the shares.
  if (!previous_glacier_shares) return;
  bool changed = false;
  const auto carry = [&](int r, int c, double before, double after) {
    const int z = CellSubbasin(r, c);
    const bool glacier = FullyGlacierised(after);
    // A lake cell has no soil, under ice or not.
    if (z == 0 || FullyGlacierised(before) == glacier || IsLakeCell(r, c)) return;
    changed = true;
    const double w = cell_weights ? cell_weights[r][c] : 1.0;
    // A cell now under ice gives its soil water to the runoff, weighted by its area, and leaves
    // the soil area.
    if (glacier) {
      glacier_handover[static_cast<size_t>(z)] += w * CellSoilWater(r, c);
      soil_weight_change[static_cast<size_t>(z)] -= w;
      return;
    }
    // Bare ground: an empty root zone and drainage storage, no inactive
    // soil, the subbasin's initial interflow storage.
    soil_storage[r][c] = grid(kSoilStorageOldGrid)[r][c] = 0.0;
    grid(kDrainageGrid)[r][c] = 0.0;
    grid(kInterflowStoreGrid)[r][c] = parameters[static_cast<size_t>(z)].SUZini;
    grid(kInactiveMoistureGrid)[r][c] = 1.0;
    grid(kInactiveCapacityGrid)[r][c] = 0.0;
    grid(kSaturatedPartitionGrid)[r][c] = 0.0;
    // The water the reset cell holds is taken from the handover, so it does not appear out of
    // nothing.
    glacier_handover[static_cast<size_t>(z)] -= w * CellSoilWater(r, c);
    soil_weight_change[static_cast<size_t>(z)] += w;
  };
  const auto columns = [this](int r) { return ColumnsOf(r); };
  ForEachGlacierShareChange(previous_glacier_shares, glacier_shares, std::max(first_row, 1),
                            std::min(last_row, nrows), columns, carry);
  // Without any flip nothing is rescaled and the handover stays 0.
  if (!changed) return;
  for (int i = 1; i <= subbasin_count; ++i) {
    subbasin_state& st = states[static_cast<size_t>(i)];
    // From weighted amounts to a depth over the whole subbasin, the unit SubbasinResults adds to
    // the runoff.
    glacier_handover[static_cast<size_t>(i)] /= st.weight;
    // The groundwater and the delayed baseflow are depths over the soil
    // cells: a soil share that grows or shrinks spreads the same water.
    const double before = st.soil_share * st.weight;
    const double after = before + soil_weight_change[static_cast<size_t>(i)];
    // The same water over a new area: a soil weight falling from 80 to 60 multiplies SDmean and
    // QBB by 4/3.
    if (before > 0.0 && after > 0.0 && after != before) {
      st.SDmean *= before / after;
      st.QBB *= before / after;
    } else if (before > 0.0 && after <= 0.0) {
      // No soil cell left: the groundwater goes with the soil water to the
      // runoff (a deficit lowers it), and soil cells that come back find
      // none, as bare ground.
      const subbasin_parameters& p = parameters[static_cast<size_t>(i)];
      glacier_handover[static_cast<size_t>(i)] +=
          st.soil_share *
          (LinearStoreContent(st.QBB, RecessionFactor(time_interval, p.k_ELS_QBB)) - st.SDmean);
      // The inflow to the delayed store is cleared too, so nothing of it carries into the step.
      st.SDmean = st.QBB = st.QBBin = 0.0;
    }
  }
}

// Each zone moves one step closer to the outlet; the content of zone 1 was routed in the last
// SubbasinResults and is dropped, and the farthest zone starts empty.
void bodenmodellklasse::AdvanceTravelZones() {
  for (int i = 1; i <= subbasin_count; ++i) {
    travel_zone* fzt = zoneFZT(i);
    const int last = states[static_cast<size_t>(i)].maxzeit;
    for (int k = 1; k < last; ++k) {
      fzt[k].n = fzt[k + 1].n;
      fzt[k].sx = fzt[k + 1].sx;
      fzt[k].RelCellSum = fzt[k + 1].RelCellSum;
    }
    // With maxzeit 3, zones 1 and 2 take the old zones 2 and 3, and zone 3 is set to 0.
    fzt[last].n = fzt[last].sx = fzt[last].RelCellSum = 0.0;
  }
}

// Lake and glacier cells get fixed state values, add no direct runoff, and only count with their
// area in their travel zone, so the zone's depth is over all its cells.
void bodenmodellklasse::SpecialCell(int r, int c, int z, double w, double deviation) {
  // Within the one pass of both models the lake cells keep their excess
  // until the infiltration model has written it.
  if (infiltration_excess && !infiltrate_in_step) infiltration_excess[r][c] = 0.0;
  grid(kDirectflowGrid)[r][c] = 0.0;
  grid(kPeakflowGrid)[r][c] = 0.0;
  grid(kInterflowGrid)[r][c] = 0.0;
  soil_storage[r][c] = 1.0;
  grid(kDrainageGrid)[r][c] = 0.0;
  grid(kDeficitGrid)[r][c] = 0.0;
  grid(kInactiveCapacityGrid)[r][c] = 1.0;
  grid(kInactiveMoistureGrid)[r][c] = 1.0;
  grid(kSoilStorageOldGrid)[r][c] = 1.0;
  grid(kInterflowStoreGrid)[r][c] = 0.0;
  grid(kSaturatedPartitionGrid)[r][c] = 1.0;
  // A lake or glacier cell has a stability index of 0.
  if (stability_on) stability_index[r][c] = 0.0;
  // The cell has no groundwater: it takes no part in the mean deficit.
  sums[static_cast<size_t>(z)].special_deviation += deviation * w;
  travel_zone& zone = travel_zones[static_cast<size_t>(cell_slot[static_cast<size_t>(r) * (ncols + 1) + c])];
  zone.n += 1.0;
  zone.RelCellSum += w;
}

// The cell step of the soil model; with kInfiltrate the Green-Ampt infiltration runs first in the
// same pass, on the states the step found.
template <bool kInfiltrate>
void bodenmodellklasse::CellLoop() {
  const bool delayed = method == kDelayedBaseflowMethod;
  const int row_stride = ncols + 1;
  // With kInfiltrate off the macropore fraction is not used.
  const double P = kInfiltrate ? infiltration_cells.macropore_fraction : 0.0;
  const int* slot_zone = slot_subbasin.data();
  travel_zone* zones = travel_zones.data();

  for (int r = std::max(first_row, 1); r <= std::min(last_row, nrows); ++r) {
    const row_range cols = ColumnsOf(r);
    const int* slot_row = cell_slot.data() + static_cast<size_t>(r) * row_stride;
    const double* weight_row = cell_weights ? cell_weights[r] : nullptr;
    const double* tf = topographic[r];
    const double* nfk = available_soil_moisture[r];
    const double* k = conductivity[r];
    const double* soil = soil_types[r];
    // Root depth of layer 1; deeper layers are taken into account per cell below.
    const double* root_depth_row = root_depths[1][r];
    double* sd = grid(kDeficitGrid)[r];
    double* suz = grid(kDrainageGrid)[r];
    double* sif = grid(kInterflowStoreGrid)[r];
    double* sb = soil_storage[r];
    double* sbold = grid(kSoilStorageOldGrid)[r];
    double* sbia = grid(kInactiveMoistureGrid)[r];
    double* nfkia = grid(kInactiveCapacityGrid)[r];
    double* ssp = grid(kSaturatedPartitionGrid)[r];
    double* directflow = grid(kDirectflowGrid)[r];
    double* interflow = grid(kInterflowGrid)[r];
    double* peakflow = grid(kPeakflowGrid)[r];
    double* water = input_water[r];
    const double* glacier_row = glacier_shares ? glacier_shares[r] : nullptr;
    const double* snow = solid_snow ? solid_snow[r] : nullptr;
    double* excess_row = infiltration_excess ? infiltration_excess[r] : nullptr;
    double* fp_row = kInfiltrate ? infiltration_cells.fillable_porosity[r] : nullptr;
    double* marker_row = kInfiltrate ? infiltration_cells.marker[r] : nullptr;

    for (int c = cols.first; c <= cols.last; ++c) {
      const int slot = slot_row[c];
      // Slot 0: the cell lies in no subbasin.
      if (slot == 0) continue;
      const int z = slot_zone[slot];
      const double w = weight_row ? weight_row[c] : 1.0;
      const bool glacier = IsGlacierCell(r, c);
      const bool special = glacier || IsLakeCell(r, c);
      const double capacity = nfk[c];
      double root_depth = root_depth_row[c];  // the deepest roots of the layers
      for (int l = 2; l <= layer_count; ++l)
        root_depth = std::max(root_depth, root_depths[static_cast<size_t>(l)][r][c]);
      // The glacier share's water drains through the snow model's glacier storages.
      const double share = glacier_row ? GlacierShareAt(r, c) : 0.0;
      // On a cell with a glacier share only the glacier-free part of the input reaches the soil.
      double input = share > 0.0
                         ? GlacierFreeInput(water[c], share, canopy_input ? &canopy_input[r][c] : nullptr)
                         : water[c];
      // Looked up once for both models; only cells that compute a soil need it.
      int record = 0;

      if constexpr (kInfiltrate) {
        // Green-Ampt at the start of the step, on the states the step found.
        // Glaciers and lakes take up nothing.
        if (special) {
          // Written only where it changes, so untouched lines stay clean.
          if (excess_row[c] != 0.0) excess_row[c] = 0.0;
          if (marker_row[c] != 0.0) marker_row[c] = 0.0;
        } else {
          record = SoilRecordAt(r, c, soil[c]);
          const double fp = FillablePorosity(sd[c], suz[c], drainable_porosity[static_cast<size_t>(record)],
                                             sb[c], capacity, root_depth);
          fp_row[c] = fp;
          const green_ampt_result result =
              GreenAmptStep(input, k[c], fp, soil_suction[static_cast<size_t>(record)],
                            marker_row[c] >= kSaturatedMarker, P);
          // Mostly unchanged (no ponding): untouched lines need no write-back.
          if (excess_row[c] != result.excess) excess_row[c] = result.excess;
          if (marker_row[c] != result.marker) marker_row[c] = result.marker;
          // The input left after infiltration replaces both the local value and the input grid.
          if (result.water != input) water[c] = input = result.water;
        }
      }

      if (special) {
        // A lake's water is its ponded water.
        if (!glacier) {
          // A lake cell adds its input to its ponded water.
          ponding[r][c] += input;
        } else {
          // What a cell's canopy held when the ice covered it runs off.
          if (canopy_release && !canopy_release->empty())
            input += (*canopy_release)[static_cast<size_t>(r * row_stride + c)];
          if (input != 0.0)
            glacier_handover[static_cast<size_t>(z)] += w * input / states[static_cast<size_t>(z)].weight;
        }
        SpecialCell(r, c, z, w, tf[c]);
        continue;
      }
      const soil_cell_parameters& p = cell_parameters[static_cast<size_t>(z)];
      subbasin_sums& s = sums[static_cast<size_t>(z)];
      const double old_sbia = sbia[c];
      const double old_nfkia = nfkia[c];
      // The deficit starts from the subbasin's mean less the cell's scaled deviation, not from the
      // value stored in the grid; the stored value is overwritten at the end of the cell.
      soil_cell cell{states[static_cast<size_t>(z)].SDmean - tf[c],
                     suz[c],
                     sif[c],
                     sb[c],
                     sbold[c],
                     old_sbia,
                     old_nfkia,
                     ssp[c]};
      // Without infiltration the record is looked up here, for soil cells only.
      if (!kInfiltrate) record = SoilRecordAt(r, c, soil[c]);
      const double dp = drainable_porosity[static_cast<size_t>(record)];

      // Reinfiltration and the groundwater contact run before the input, and the deficit is summed
      // after them, so the mean of the step sees the deficit the cell had before this step's
      // water.
      Reinfiltrate(cell, capacity, p.SHmax, p.Rrueck);
      const capillary_failure failure =
          GroundwaterContact(cell, capacity, RootReach(dp, root_depth, p.Rrueck));
      // Writes the failure to the messages and the soil log and stops the run.
      if (failure.failed) RaiseCapillaryFailure(r, c, failure, ssp[c], capacity, cell.SB, cell.SD);
      s.deficit += cell.SD * w;

      double snowmelt_runoff = 0.0;
      if (snow) {
        snowmelt_runoff = SnowmeltRunoff(input, snow[c], p.QDsnow);
        // The snowmelt runoff is taken from the input and from the input grid before the soil
        // takes its water.
        if (snowmelt_runoff != 0.0) water[c] = input -= snowmelt_runoff;
      }
      SoilInput(cell, input, capacity, p.Pgrenz);
      SoilOverflow(cell, capacity);
      // The storage after input and overflow becomes the old storage for the next step.
      cell.SBold = cell.SB;

      const interflow_flows flows = Interflow(cell, p.SHmax, p.fI);
      s.interflow += flows.interflow * w;
      interflow[c] = flows.interflow;

      // Direct runoff: snowmelt runoff, the excess of the interflow step and, when it exists, the
      // infiltration excess.
      const double direct = snowmelt_runoff + flows.excess + (excess_row ? excess_row[c] : 0.0);
      travel_zone& zone = zones[slot];
      // Weighted, so SubbasinResults turns the zone's sum into a depth by dividing by the zone's
      // weights.
      zone.sx += direct * w;
      zone.n += 1.0;
      zone.RelCellSum += w;
      // No direct runoff for many steps running: untouched lines need no write-back.
      if (directflow[c] != direct) directflow[c] = direct;
      // The largest direct runoff of each cell over the run, written at the end (CleanUp).
      if (direct > peakflow[c]) peakflow[c] = direct;

      // One deficit factor serves both the drainage and the inflow to the delayed baseflow.
      const double factor = DeficitFactor(cell.SD, p.m);
      s.drainage += Drainage(cell, k[c], p.Kkorr, factor) * w;
      if (delayed) s.delayed += p.alpha * factor * w;
      // The soil weight of the step, the divisor of all soil means in SubbasinResults.
      s.weight += w;

      if (stability_on)
        stability_index[r][c] = SlopeStabilityIndex(slope_angle[r][c], friction_angle[r][c], soil_depth[r][c],
                                                    wet_soil_density[r][c], soil_cohesion[r][c],
                                                    root_cohesion[r][c], cell.SD, dp);

      // The water of the cell in one test; a value that is no number stops the run here.
      if (!std::isfinite(cell.SD + cell.SUZ + cell.SIF + cell.SB + cell.SBia + cell.nFKia + direct))
          [[unlikely]]
        RaiseNotFiniteCell(r, c, cell, direct);
      sd[c] = cell.SD;
      suz[c] = cell.SUZ;
      sif[c] = cell.SIF;
      sb[c] = cell.SB;
      sbold[c] = cell.SBold;
      ssp[c] = cell.SSP;
      // The inactive soil changes seldom: untouched cache lines need no write-back.
      if (cell.SBia != old_sbia) sbia[c] = cell.SBia;
      if (cell.nFKia != old_nfkia) nfkia[c] = cell.nFKia;
    }
  }
}

// Reports the first value that is not finite; when each value is finite but the sum is not, the
// one of the largest magnitude is reported.
void bodenmodellklasse::RaiseNotFiniteCell(int r, int c, const soil_cell& cell, double direct) const {
  const std::array<std::pair<const char*, double>, 7> values = {{{kSaturationDeficitName, cell.SD},
                                                                 {"unsaturated_zone_storage", cell.SUZ},
                                                                 {"interflow_storage", cell.SIF},
                                                                 {kSoilStorageName, cell.SB},
                                                                 {kInactiveSoilMoistureName, cell.SBia},
                                                                 {kInactiveFieldCapacityName, cell.nFKia},
                                                                 {"directflow", direct}}};
  for (const auto& [grid_name, value] : values)
    if (!std::isfinite(value)) RaiseNotFinite(grid_name, r, c, value);
  // Finite values whose sum is not: the largest of them is beyond any water.
  const auto largest = std::max_element(values.begin(), values.end(), [](const auto& a, const auto& b) {
    return std::abs(a.second) < std::abs(b.second);
  });
  RaiseNotFinite(largest->first, r, c, largest->second);
}

void bodenmodellklasse::RaiseCapillaryFailure(int r, int c, const capillary_failure& failure, double SSP,
                                              double nFK, double SB, double SD) {
  *messages << "FATAL: Fehler bei Kapillarflow in Zelle " << r << "," << c
            << "dump: SSPneu = " << failure.SSPneu << ", kapillarflow = " << failure.base << " \n"
            << "      SSP[" << r << "][" << c << "] = " << SSP << ", nFK[" << r << "][" << c << "] = " << nFK
            << "\n"
            << "      SB[" << r << "][" << c << "]  = " << SB << ", SD[" << r << "][" << c << "] = " << SD
            << "\n"
            << "[end-entry]";
  // The same dump goes to the soil log; the function always throws, with kSoilLogErrorCode when
  // the log cannot be opened and kCapillaryFlowErrorCode otherwise.
  std::FILE* log = OpenOutputFile(SoilLogPath(), "a");
  if (!log) {
    *messages << "FATAL: error opening log file " << SoilLogPath() << "[end-entry]";
    throw ErrorCode{kSoilLogErrorCode};
  }
  std::fprintf(log, "\nFehler bei Kapillarflow in Zelle %d, %d\n", r, c);
  std::fprintf(log,
               "dump: SSPneu = %lf, kapillarflow = %lf \n      SSP[%d][%d] = %lf, nFK[%d][%d] = %lf\n      "
               "SB[%d][%d]  = %lf, SD[%d][%d] = %lf\n\n",
               failure.SSPneu, failure.base, r, c, SSP, r, c, nFK, r, c, SB, r, c, SD);
  std::fclose(log);
  throw ErrorCode{kCapillaryFlowErrorCode};
}

// Turns the sums of the cell loop into the subbasins' flows, the new mean deficit and the runoff
// of the step.
void bodenmodellklasse::SubbasinResults() {
  const double dt = time_interval;
  for (int i = 1; i <= subbasin_count; ++i) {
    subbasin_state& st = states[static_cast<size_t>(i)];
    const subbasin_parameters& p = parameters[static_cast<size_t>(i)];
    const subbasin_sums& s = sums[static_cast<size_t>(i)];
    const travel_zone& outlet = zoneFZT(i)[1];
    // The direct runoff reaching the outlet is zone 1's weighted sum over its weights: a sum of 6
    // over a weight of 3 gives 2.
    st.QDin = outlet.sx / outlet.RelCellSum;
    st.QD = LinearStoreOutflow(st.QDin, st.QD, RecessionFactor(dt, p.k_ELS_QD));
    // Interflow and soil share are over all cells of the subbasin, the soil share taken anew from
    // this step's soil cells.
    st.QI = s.interflow / st.weight;
    st.soil_share = s.weight / st.weight;
    if (s.weight > 0.0) {
      st.recharge = s.drainage / s.weight;
      st.QB = std::exp(-st.SDmean / p.m) * st.Q0;
      if (method == kDelayedBaseflowMethod) {
        st.QBBin = s.delayed / s.weight;
        st.QBB = LinearStoreOutflow(st.QBBin, st.QBB, RecessionFactor(dt, p.k_ELS_QBB));
      } else {
        st.QBB = st.QBBin = 0.0;
      }
      // The cells' deficits follow the mean by their deviations, which sum
      // to 0 over the soil cells only without cells that have no soil.
      st.SDmean = (s.deficit - s.special_deviation) / s.weight + st.QB - st.recharge + st.QBBin;
    } else {
      // Without a soil cell there is no groundwater to run off.
      st.recharge = st.QB = st.QBB = st.QBBin = 0.0;
    }
    // Interflow and direct runoff are depths over the subbasin, the baseflows depths over its soil
    // cells, hence the soil share; row 1 is added once and cleared below.
    subbasin_runoff[0][i] =
        st.QI + st.QD + st.soil_share * st.QB + st.soil_share * st.QBB + subbasin_runoff[1][i];
    if (!glacier_handover.empty()) subbasin_runoff[0][i] += glacier_handover[static_cast<size_t>(i)];
    subbasin_runoff[1][i] = 0.0;
    // A runoff or mean deficit that is not finite stops the run with the subbasin's code.
    if (!std::isfinite(subbasin_runoff[0][i])) [[unlikely]]
      RaiseNotFiniteSubbasin("runoff", code[static_cast<size_t>(i)], subbasin_runoff[0][i]);
    if (!std::isfinite(st.SDmean)) [[unlikely]]
      RaiseNotFiniteSubbasin("mean saturation deficit", code[static_cast<size_t>(i)], st.SDmean);
  }
}

void bodenmodellklasse::AddSubbasinRow(zonalstatistic& table, int r, const row_range& cols,
                                       const double* values) const {
  // Cells outside every subbasin get zone -1, which AddRow leaves out.
  const int* subbasin_row = cell_subbasin.data() + static_cast<size_t>(r) * (ncols + 1);
  table.AddRow(
      r, cols.first, cols.last, [subbasin_row](int c) { return subbasin_row[c] != 0 ? subbasin_row[c] : -1; },
      [values](int c) { return values[c]; });
}

// Feeds each table that is on: the subbasin tables one value per subbasin, the cell tables the
// cells of the storages side by side.
void bodenmodellklasse::WriteStatistics() {
  const model_date& d = current_date;
  auto per_subbasin = [&](soil_table_kind kind, auto&& value_of) {
    zonalstatistic* table = tables[static_cast<size_t>(kind)].get();
    if (!table || !table->IsOn()) return;
    table->StartStep();
    // Row and column 0 lie outside the weight grid, so each subbasin counts with weight 1 and its
    // zone mean is the value given.
    for (int i = 1; i <= subbasin_count; ++i) table->AddCell(0, 0, i, value_of(i), 1.0);
    table->EndStep(d.year, d.month, d.day, d.hour, d.minute, 1);
  };
  // The tables of cell values, side by side over the cells.
  const auto cell_tables = [&] {
    cell_table_rows.clear();
    // values[k] belongs to cell_table_rows[k], both filled in the same order.
    std::array<double**, kCellTables.size()> values{};
    for (const soil_table_kind kind : kCellTables) {
      zonalstatistic* table = tables[static_cast<size_t>(kind)].get();
      if (!table || !table->IsOn()) continue;
      values[cell_table_rows.size()] = kind == kSoilStorageTable ? soil_storage
                                       : kind == kDrainageTable  ? grid(kDrainageGrid)
                                                                 : grid(kInterflowStoreGrid);
      table->StartStep();
      cell_table_rows.push_back({table, nullptr});
    }
    // Skipped entirely when no cell table is on.
    for (int r = std::max(first_row, 1); r <= std::min(last_row, nrows) && !cell_table_rows.empty(); ++r) {
      const row_range cols = ColumnsOf(r);
      const int* subbasin_row = cell_subbasin.data() + static_cast<size_t>(r) * (ncols + 1);
      for (size_t k = 0; k < cell_table_rows.size(); ++k) cell_table_rows[k].values = values[k][r];
      // Groups up to four tables that can be fed side by side and feeds the others one by one.
      AddRowToTables(cell_table_rows, r, cols.first, cols.last,
                     [subbasin_row](int c) { return subbasin_row[c] != 0 ? subbasin_row[c] : -1; });
    }
    for (const table_row& fed : cell_table_rows)
      fed.table->EndStep(d.year, d.month, d.day, d.hour, d.minute, 1);
  };
  auto state = [this](int i) -> const subbasin_state& { return states[static_cast<size_t>(i)]; };
  // The runoff tables are depths over the subbasin, the baseflows come from its soil cells.
  auto soil = [&](int i, double value) { return state(i).soil_share * value; };
  per_subbasin(kDirectRunoffTable, [&](int i) { return state(i).QD; });
  per_subbasin(kInterflowTable,
               [&](int i) { return state(i).QI + soil(i, state(i).QB) + soil(i, state(i).QBB); });
  per_subbasin(kBaseflowTable, [&](int i) { return soil(i, state(i).QBB) + soil(i, state(i).QB); });
  per_subbasin(kDelayedBaseflowTable, [&](int i) { return soil(i, state(i).QBB); });
  per_subbasin(kTotalRunoffTable, [&](int i) { return subbasin_runoff[0][i]; });
  per_subbasin(kDeficitTable, [&](int i) { return state(i).SDmean; });
  cell_tables();
}

// ============================================================== end of run

void bodenmodellklasse::FlushBuffers() {
  // Writes the buffered rows of every table without closing it.
  if (flow_control_parameter == 0) return;
  for (auto& table : tables)
    if (table) table->FlushRows();
}

void bodenmodellklasse::CleanUp() {
  // Once cleaned up, a second call does nothing.
  if (cleaned_up) return;
  if (flow_control_parameter != 0) {
    // The peakflow grid is written once, at the end, and only when the run got ready.
    if (ready && own_grid_index[kPeakflowGrid] > 0) WriteGridOutput(own_grid_index[kPeakflowGrid], 1, false);
    WriteCarriedState(CarriedState());
    for (auto& table : tables) {
      // The table writes its remaining rows before it is freed.
      if (table) table->CleanUp();
      table.reset();
    }
    for (int g = 0; g < kOwnGridCount; ++g) {
      const int index = own_grid_index[static_cast<size_t>(g)];
      // An entry is released only while it still holds this object's own grid.
      if (index > 0 && (*grids)[index].data == own_grids[static_cast<size_t>(g)].get()) ReleaseGrid(index);
      own_grid_index[static_cast<size_t>(g)] = 0;
      own_grids[static_cast<size_t>(g)].reset();
    }
    written_deficit.reset();
    parameters.clear();
    cell_parameters.clear();
    states.clear();
    sums.clear();
    travel_zones.clear();
    subbasin_runoff.reset();
    cell_subbasin.clear();
    cell_slot.clear();
    slot_subbasin.clear();
    root_depths.clear();
  }
  // The base part is cleaned up whether or not the module was on.
  modelobject::CleanUp();
}

}  // namespace velmo
