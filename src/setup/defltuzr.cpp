// Construction, initialisation stages and clean-up of the set-up object.
#include "setup/defltuzr.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>
#include <string_view>

#include "framework/diagnostics.h"
#include "framework/gridtable.h"
#include "setup/grid_names.h"
#include "setup/regions.h"
#include "setup/zonegrids.h"

namespace velmo {
namespace {

// Allocation failure while the set-up object is built.
constexpr int kConstructionAllocationCode = 81;

// Stage after which InitializeStage only reports that it is done.
constexpr int kClosingStage = 23;
// The set-up object's own progress messages follow this interval.
constexpr int kSetupMessageIntervalHours = 1;

}  // namespace

// This is a linear, case-sensitive search over the eight names. Any other name, and any
// misspelling, is treated as values.
grid_content ContentOfGrid(const std::string& grid_name) {
  static constexpr std::string_view kCodeGrids[] = {
      kZoneGridName,   kSubbasinGridName, kLanduseName,   kSoilTypesName,
      kRegionGridName, kRiverLinksName,   kLakeCodesName, kGlacierCodesName,
  };
  return std::find(std::begin(kCodeGrids), std::end(kCodeGrids), grid_name) != std::end(kCodeGrids)
             ? grid_content::codes
             : grid_content::values;
}

// The modelobject base is built outside the try, so only this body's failures are caught. An
// ErrorCode keeps its code, bad_alloc gives 81 after a memory entry, and anything else gives
// kUnexpectedErrorCode. An error of 0 means the object was built.
defaultini::defaultini(int& error, MessageStream* stream, const std::string& control_file_name_in,
                       int /*unused*/, grid_table* table)
    : modelobject(stream, control_file_name_in) {
  error = 0;
  try {
    if (messages) *messages << "file defltuzr, compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    name = "defaults";
    table_mode = 1;
    grids = table;
    stage = 0;
    landuse_layer_grids.clear();
  } catch (ErrorCode code) {
    error = code;
  } catch (const std::bad_alloc&) {
    ReportMemoryError(messages, "defaults", "while it is built");
    error = kConstructionAllocationCode;
  } catch (...) {
    error = kUnexpectedErrorCode;
  }
}

// Each call runs stage `stage` and returns stage+1, so stages 0..22 take 23 calls. The next call
// finds stage 23: it closes the set-up file, sets the one-hour message interval, sets done and
// returns 23.
int defaultini::InitializeStage(bool& done) {
  if (stage >= kClosingStage) {
    CloseSetUpFile();
    message_interval = kSetupMessageIntervalHours;
    done = true;
    stage = kClosingStage;
    return stage;
  }
  RunStage(stage);
  ++stage;
  return stage;
}

void defaultini::CloseSetUpFile() {
  // The entry text is built first so that both a missing file and a failed close report the same
  // message.
  const std::string entry = "FATAL: error closing " + control_file_name;
  if (!control_file) RaiseFatal(messages, entry, kControlFileCloseErrorCode);
  CloseControlFile(entry);
}

void defaultini::RunStage(int stage_number) {
  // Logs `label`, runs `step`, logs "...ok".
  auto logged = [this](const char* label, auto step) {
    *messages << label << "[end-entry]";
    step();
    *messages << "...ok"
              << "[end-entry]";
  };

  switch (stage_number) {
    case 0:
      // CompileSymbols takes the source name by const reference and writes the .intern name into
      // control_file_name. Copying the name first keeps both arguments from being the same string.
      // After the call, control_file_name_copy is set to the .intern name.
      control_file_name_copy = control_file_name;
      CompileSymbols(control_file_name_copy, control_file_name);
      control_file_name_copy = control_file_name;
      ReadGlobalSections(control_file_name_copy);
      WarnUnknownSections();
      min_to_int_end = globals.min_to_int_end;
      // This is integer division, so 90 minutes give a shift of 1 hour.
      interval_end_shift = min_to_int_end / kMinutesPerHour;
      break;
    case 1:
      // The .intern copy opened here stays open for stages 2 to 5, and stage 5 closes it.
      OpenControlFile(control_file_name_copy);
      if (!control_file) {
        *messages << "FATAL: error opening " << control_file_name_copy << "[end-entry]";
        throw ErrorCode{kControlFileOpenErrorCode};
      }
      ReadGridSections();
      break;
    case 2:
      ReadModelTime();
      end_date_key = date_key(end_date);
      TakeRunStepFromModules();
      break;
    case 3:
      ReadMultilayerLanduse(table_mode);
      ReadLanduseTable(table_mode);
      break;
    case 4:
      ReadSoilTable(table_mode);
      break;
    case 5:
      ReadRadiationSwitch();
      CloseSetUpFile();
      break;
    case 6: {
      zone_grid = nullptr;
      elevation_grid = nullptr;
      // The header sets ncols and nrows before ReadDomainGrid sizes any matrix by them.
      ReadDomainHeader(ncols, nrows, xllcorner, yllcorner, cellsize, nodata_value);
      ReadDomainGrid(1, false, 1);
      zone_grid = (*grids)[1].data;
      ReadDomainGrid(2, true, 1);
      elevation_grid = (*grids)[2].data;
      // Every computed cell takes its elevation (lapse rates, slopes, the
      // snow's heights): nodata would be -9999 m.
      RequireValuesInZones((*grids)[2].name + " (" + (*grids)[2].file_name + ")", elevation_grid);
      // The partitioning keeps river links whole, so they are needed now.
      const int links = FindGrid(kRiverLinksName, true);
      // Only an entry beyond the zone grid and elevation model that holds no data yet is read
      // here. Stage 8 then skips it because it already has data.
      if (links > 2 && !(*grids)[links].data) ReadDomainGrid(links, true, 1);
      PartitionDomain(partition_cell_counts, halo_send_list, halo_receive_list, first_row, last_row);
      break;
    }
    case 7:
      RankZones(*grids, grid_header{ncols, nrows, xllcorner, yllcorner, cellsize, nodata_value});
      break;
    case 8:
      // Entries 3..grid_count+2 are the standard grids; those already read, such as the river
      // links, are skipped.
      for (int i = 3; i <= grid_count + 2; ++i) {
        if (!(*grids)[i].data) ReadOrCreateStandardGrid(i);
      }
      *messages << "before reading variable grids" << process_index << "[end-entry]";
      ReadVariableGrids();
      for (int i = 1; i <= grid_count + 2; ++i) {
        // Only after the variable grids are placed are the entries marked kWriteFilledOnce
        // written, once each.
        if ((*grids)[i].write_code == kWriteFilledOnce) WriteGridOutput(i, 1, false);
      }
      break;
    case 9:
      FindCellWeights();
      break;
    case 10:
      MakeCellSizes();
      break;
    case 11:
      MakeCoordinates();
      break;
    case 12:
      elevation_grid = (*grids)[2].data;
      max_elevation = GridMaximum(2);
      break;
    case 13: {
      const int landuse = FindGrid(kLanduseName, true);
      CheckLanduseCodes(landuse);
      // Index 0 means there is no land-use grid. The empty layer list makes stage 14 skip the
      // parameter grids.
      if (landuse == 0) {
        landuse_layer_grids.clear();
        break;
      }
      if (!multilayer_table.empty()) {
        CreateLanduseLayerGrids();
        landuse_layer_count = multilayer_table[1].LayerCount();
      } else {
        // Modules look up the land use of layer l as "landuse<l>".
        double** data = (*grids)[landuse].data;
        // Layer grids 0 and 1 both borrow the land-use data, so layer 1 is the grid itself under
        // its layer name.
        landuse_layer_grids.assign({data, data});
        (*grids)[landuse].name = LayerGridName(kLanduseName, 1);
        landuse_layer_count = 1;
      }
      break;
    }
    case 14:
      if (!landuse_layer_grids.empty()) {
        logged("generateMultiLayerParameterGrids...",
               [this] { generateMultiLayerParameterGrids(landuse_layer_count); });
      }
      break;
    case 15:
      break;
    case 16:
      logged("check_SOIL_Codes...", [this] { check_SOIL_Codes(FindGrid(kSoilTypesName, true)); });
      break;
    case 17:
      logged("make_nFK_kWert_and_Na...", [this] { make_nFK_kWert_and_Na(); });
      break;
    case 18:
      logged("make_Slope_and_Aspect...", [this] { make_Slope_and_Aspect(); });
      break;
    case 19:
      logged("check_ice_firn_grid...", [this] { check_ice_firn_grid(); });
      break;
    case 20:
      logged("MakeRegionWeightGrids...", [this] { MakeRegionWeightGrids(); });
      break;
    case 21:
      break;
    case 22:
      logged("GetCouplingParameters...", [this] { GetCouplingParameters(); });
      break;
    default:
      break;
  }
}

// Reads without hole filling. The matrix is owned by input_grids; the entry only borrows it for
// rows 1..nrows.
void defaultini::ReadDomainGrid(int index, bool report_fills, int spare) {
  grid_entry& entry = (*grids)[index];
  const std::string file_name = entry.file_name;
  const std::string grid_name = entry.name;
  double** data = nullptr;
  ReadGrid(file_name, data, kNoHoleFilling, true, true, entry.defaultValue, report_fills, true, spare, true,
           ContentOfGrid(grid_name));
  input_grids.emplace_back(data);
  if (last_read_raster.resampled) entry.resampled_from = last_read_raster.file;
  RegisterGrid(index, file_name, data, nullptr, 0, grid_name, entry.write_code, 1, nrows);
}

void defaultini::ReadOrCreateStandardGrid(int index) {
  grid_entry& entry = (*grids)[index];
  const std::string file_name = entry.file_name;
  const std::string grid_name = entry.name;
  double** data = nullptr;
  // A readcode of 1 or more reads the file with the entry's fillcode. Otherwise a zeroed matrix is
  // filled from defaultValue.
  if (entry.readcode >= 1) {
    ReadGrid(file_name, data, entry.fillcode, true, true, entry.defaultValue, true, true, 0, true,
             ContentOfGrid(grid_name));
    input_grids.emplace_back(data);
    if (last_read_raster.resampled) entry.resampled_from = last_read_raster.file;
  } else {
    data = matrix(1, nrows, 1, ncols, 0);
    input_grids.emplace_back(data);
    FillUnreadGrid(data, zone_grid, nrows, ncols, nodata_value, entry.defaultValue);
  }
  RegisterGrid(index, file_name, data, nullptr, 0, grid_name, entry.write_code, 1, nrows);
  // A non-persistent grid keeps a copy of its first values in columns 1..ncols of every row. The
  // copy is owned by persistence_copies and borrowed through persistence_grid.
  if (!entry.persistent) {
    double** copy = matrix(1, nrows, 1, ncols, 0);
    persistence_copies.emplace_back(copy);
    for (int r = 1; r <= nrows; ++r) std::copy(data[r] + 1, data[r] + ncols + 1, copy[r] + 1);
    entry.persistence_grid = copy;
  }
}

void defaultini::CleanUp() {
  // Once cleaned_up is set, a later call does nothing. The carried state is written first, while
  // the grids it reads still exist.
  if (cleaned_up) return;
  WriteCarriedState(CarriedState());
  ReleaseCoupling();
  // Before the entries are released, so that they hold none of its grids.
  ReleasePartition();
  multilayer_table.clear();
  landuse_table.clear();
  soil_table.clear();
  // Writes the "MultipleStartTimes" stack as "<file>_End" and frees the
  // parameter grids it created.
  ReleaseVegetationGrids();
  landuse_layer_grids.clear();
  ReleaseDerivedGrids();
  ReleaseRegions();

  // The index is clamped so that a grid_count past the table's end never indexes beyond it.
  // Without a table it is 0, so neither loop runs.
  const int last_entry = grids ? std::min(grid_count + 2, kGridTableLimit - 1) : 0;
  // Statistics start at entry 2, the first entry that can have a statfile.
  for (int i = 2; i <= last_entry; ++i) {
    grid_entry& entry = (*grids)[i];
    if (entry.statistics) entry.statistics->CleanUp();
    entry.statistics = nullptr;
    entry.zone_accumulators.clear();
  }
  grid_statistics.clear();

  for (int i = 1; i <= last_entry; ++i) {
    grid_entry& entry = (*grids)[i];
    // The pointer is cleared before ReleaseGrid because the copy belongs to persistence_copies,
    // which frees it below.
    entry.persistence_grid = nullptr;
    ReleaseGrid(i);
    entry.outname.clear();
    entry.statfile.clear();
  }
  input_grids.clear();
  persistence_copies.clear();
  zone_grid = nullptr;
  elevation_grid = nullptr;
  cell_weights = nullptr;

  // These pointers point into the vectors cleared below, so they are nulled with them.
  row_ranges = nullptr;
  zone_code_map = nullptr;
  zone_table = nullptr;
  row_range_list.clear();
  zone_codes.clear();
  zone_records.clear();

  InitialStateDirectory.reset();
  DefaultOutputDirectory.reset();
  modelobject::CleanUp();
}

}  // namespace velmo
