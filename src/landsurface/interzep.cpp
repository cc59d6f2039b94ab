// The interception model: construction (grids and statistics), tracers, the
// step over the cells for one and for several layers, flushing and clean-up.
#include "landsurface/interzep.h"

#include <algorithm>
#include <cmath>

#include "framework/diagnostics.h"
#include "framework/gridtable.h"
#include "landsurface/layer_names.h"
#include "physics/glacier_share.h"
#include "setup/grid_names.h"
#include "setup/section_reader.h"
#include "setup/tables.h"
#include "setup/tracers.h"

namespace velmo {
namespace {

constexpr const char* kSourceModule = "interzep";
constexpr const char* kModuleName = "interception_model";
constexpr int kStatisticsPrecision = 5;
constexpr int kEndStepFlag = 1;
// Name that stands for "no third choice" in the look-up of the input water.
constexpr const char* kNoGridName = "ungueltiger_Name";

// Layer 0 holds the totals and uses the file as given; layers 1..n get their layer's file name.
std::string LayerFile(const std::string& file, int layer) {
  return layer == 0 ? file : LayerFileName(file, layer);
}

// Stores `value` only where the cell holds another one, so that cells that
// keep their value step after step are only read.
inline void Keep(double& cell, double value) {
  // A cell is written only when its value changes. Where a layer and the totals share one matrix,
  // the second Keep finds the value already stored.
  if (cell != value) cell = value;
}

// The land-use record at a cell's value of a layer grid, or null for none.
const landuse_table_entry* LanduseAt(const landuse_table_entry* table, double value, double nodata) {
  // Rejects a null table, values at or below nodata, values below 1 and NaN. table[0].code holds
  // the highest valid code, and the value is truncated to an index, e.g. 3.7 gives record 3.
  if (!table || !(value > nodata) || !(value >= 1.0)) return nullptr;
  if (value > table[0].code) return nullptr;
  return &table[static_cast<int>(value)];
}

}  // namespace

// An inactive model closes its section and builds nothing, which is why the step, tracer, flush
// and clean-up methods check Active() first.
interzeptionsmodellklasse::interzeptionsmodellklasse(MessageStream* stream, const model_settings& settings,
                                                     grid_table* shared_grids)
    : teilmodellklasse(stream, settings, kModuleName, shared_grids) {
  if (!Active()) {
    // A negative flow control parameter leaves the file open after the head.
    section_reader(*this, kReadingOn).Close();
    return;
  }
  *messages << "file " << kSourceModule << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // Every per-layer vector has layer_count + 1 entries: index 0 for the totals, 1..layer_count for
  // the layers.
  layer_count = VegetationLayerCount();
  // Without the optional region grid every cell counts as this process's.
  mpi_regions_data = OptionalGridData("MPIRegions", false);

  // The order matters: the section sets traits and parameters, the look-up needs traits, and
  // registering needs both.
  ReadSection();
  LookUpGrids();
  RegisterGrids();
}

// Releases the table entries of every owned grid, the snow canopy grids included, before their
// matrices go.
interzeptionsmodellklasse::~interzeptionsmodellklasse() {
  // Not cleaned up: the grid table must not keep the grids freed here.
  for (std::vector<owned_grid>* list : {&evaporation, &storage, &throughfall, &canopy_grids})
    for (owned_grid& grid : *list) ReleaseOwnedGrid(*this, grid);
}

// 0 for an inactive model, else the method from the section.
int interzeptionsmodellklasse::GetMethod() { return Active() ? parameters.method : 0; }

// ---------------------------------------------------------------- grids

void interzeptionsmodellklasse::LookUpGrids() {
  const auto layers = static_cast<std::size_t>(layer_count) + 1;
  for (auto* list :
       {&landuse, &leaf_area_index, &coverage, &roughness_length, &canopy_resistance,
        &interception_resistance, &potential_transpiration, &potential_interception, &real_transpiration})
    list->assign(layers, nullptr);
  // Land use, leaf area, cover, roughness and resistances exist only per layer, so their index 0
  // stays null.
  for (int l = 1; l <= layer_count; ++l) {
    const auto i = static_cast<std::size_t>(l);
    landuse[i] = RequiredGridData(LayerGridName(kLanduseName, l));
    leaf_area_index[i] = RequiredGridData(LayerGridName(kLeafAreaIndexBase, l));
    coverage[i] = RequiredGridData(LayerGridName(kVegetationCoverBase, l));
    roughness_length[i] = RequiredGridData(LayerGridName(kRoughnessLengthBase, l));
    canopy_resistance[i] = RequiredGridData(LayerGridName(kCanopyResistanceBase, l));
    interception_resistance[i] = RequiredGridData(LayerGridName(kInterceptionResistanceBase, l));
  }
  // Transpiration and interception grids are needed for the totals (0) as well as for each layer.
  for (int l = 0; l <= layer_count; ++l) {
    const auto i = static_cast<std::size_t>(l);
    potential_transpiration[i] = RequiredGridData(LayerGridName(kPotentialTranspirationBase, l));
    potential_interception[i] = RequiredGridData(LayerGridName(kPotentialInterceptionBase, l));
    real_transpiration[i] = RequiredGridData(LayerGridName(kRealTranspirationBase, l));
  }
  switch (traits.input) {
    case interception_input::after_snow:
      // The first of the snow outflow and the precipitation grids that exists; kNoGridName fills
      // the third choice.
      input_water = (*grids)[FindOneOfThreeGrids(kSnowOutflowName, "precipitation", kNoGridName)].data;
      break;
    case interception_input::before_snow:
      input_water = RequiredGridData("precipitation");
      break;
  }
  elevation = RequiredGridData(kElevationModelName);
  if (traits.snow_canopy) LookUpSnowCanopyGrids();
}

void interzeptionsmodellklasse::RegisterOwnGrid(owned_grid& grid, const std::string& grid_name,
                                                const std::string& file_name, int write_code, bool from_file,
                                                double initial, double** shared, bool store,
                                                state_grid_kind values) {
  // A shared grid only shows another grid's matrix: it gets no matrix, file or initial value of
  // its own, but still gets its own table entry below.
  if (shared) {
    grid.shared = shared;
  } else {
    grid.data = owned_matrix(matrix(1, nrows, 1, ncols, nrows));
    if (from_file) {
      double** target = grid.data.get();
      const std::string file = StateGridFile(file_name, grid_name, "readgrid 1 of [interception_model]");
      // Stores are read without hole filling and checked over the computed cells; the other grids
      // fill holes with `initial`.
      ReadGrid(file, target, store ? kNoHoleFilling : kFillWithDefault, false, true, initial, false);
      if (store) {
        // A hole would empty the cell's store.
        CheckStateGrid(file, target, state_grid_kind::kStore,
                       [this](int r, int c) { return Computed(r, c); });
      } else {
        CheckStateGrid(file, target, values);
      }
    }
    // Cells that are not computed hold nodata. Computed cells keep the read value or, when nothing
    // is read, get `initial`.
    for (int r = 1; r <= nrows; ++r) {
      for (int c = 1; c <= ncols; ++c) {
        double& cell = grid[r][c];
        if (!Computed(r, c)) {
          cell = nodata_value;
        } else if (!from_file) {
          cell = initial;
        }
      }
    }
  }
  grid.index = grids->FirstFreeEntry();
  if (grid.index >= kGridTableLimit) {
    *messages << "FATAL: no free grid left" << kGridTableLimit << "[end-entry]";
    throw ErrorCode{kNoFreeGridCode};
  }
  // Only rows first_row..last_row are registered.
  RegisterGrid(grid.index, file_name, grid.rows(), nullptr, 0, grid_name, write_code, first_row, last_row);
}

void interzeptionsmodellklasse::CreateStatistics(owned_grid& grid, const std::string& file_name, int code,
                                                 const std::string& header) {
  CreateOwnedGridStatistics(*this, grid, file_name, code, kStatisticsPrecision, header, name);
}

void interzeptionsmodellklasse::RegisterGrids() {
  const interception_parameters& p = parameters;
  const auto layers = static_cast<std::size_t>(layer_count) + 1;
  storage.resize(layers);
  evaporation.resize(layers);
  throughfall.resize(layers);
  // read_grids 1 reads the stores from files.
  const bool from_file = p.read_grids == 1;
  glacier = GlacierShareGrid(*this);
  previous_glacier = OptionalGridData(kPreviousGlacierSharesName, true);
  // One layer: its grids show the totals' matrices wherever the two hold the
  // same values, that is always but for stores read from two files and the
  // throughfall of glacierised cells.
  const bool one_layer = layer_count == 1;
  // Only layer 1 of a one-layer model can share, and only with the totals. The l = 0 iteration
  // registers all three totals before l = 1 asks for list[0]. With stores read from files, storage
  // stays separate; with a glacier grid, throughfall stays separate because the totals'
  // throughfall gets the glacier part added.
  const auto totals = [&](const std::vector<owned_grid>& list, bool same) {
    return one_layer && same ? list[0].rows() : nullptr;
  };
  for (int l = 0; l <= layer_count; ++l) {
    const auto i = static_cast<std::size_t>(l);
    const bool layer = l > 0;
    RegisterOwnGrid(storage[i], LayerGridName(kInterceptionStorageBase, l), LayerFile(p.storage_grid.file, l),
                    p.storage_grid.write_code, from_file, 0.0, totals(storage, layer && !from_file), true);
    RegisterOwnGrid(evaporation[i], LayerGridName(kInterceptionEvaporationBase, l),
                    LayerFile(p.evaporation_grid.file, l), p.evaporation_grid.write_code, false, 0.0,
                    totals(evaporation, layer));
    RegisterOwnGrid(throughfall[i], LayerGridName(kThroughfallBase, l), LayerFile(p.throughfall_grid.file, l),
                    p.throughfall_grid.write_code, false, 0.0, totals(throughfall, layer && !glacier));
  }
  for (int l = 0; l <= layer_count; ++l) {
    const auto i = static_cast<std::size_t>(l);
    // Headers end in the layer number and an underscore, e.g. "throughfall_in_mm_layer_1_".
    const std::string layer_tail = std::to_string(l) + "_";
    CreateStatistics(evaporation[i], LayerFile(p.evaporation_statistics.file, l),
                     p.evaporation_statistics.code, "interception_evaporation_in_mm_layer_" + layer_tail);
    CreateStatistics(storage[i], LayerFile(p.storage_statistics.file, l), p.storage_statistics.code,
                     "interception_storage_in_mm_layer_" + layer_tail);
    CreateStatistics(throughfall[i], LayerFile(p.throughfall_statistics.file, l),
                     p.throughfall_statistics.code, "throughfall_in_mm_layer_" + layer_tail);
  }
  // statistics_on is true when any of the grids' tables is on.
  for (std::vector<owned_grid>* list : {&evaporation, &storage, &throughfall})
    for (owned_grid& grid : *list)
      statistics_on = statistics_on || (grid.statistics && grid.statistics->IsOn());
  rows_of_layer.assign(layers, canopy_rows{});
  if (traits.snow_canopy) RegisterSnowCanopyGrids();
}

// ---------------------------------------------------------------- tracers

void interzeptionsmodellklasse::SetUpTracers(int& error, int count,
                                             const std::vector<tracer_description>* descriptions) {
  // The error is cleared first; an inactive model sets up no tracers.
  error = 0;
  if (!Active()) return;
  teilmodellklasse::SetUpTracers(error, count, descriptions);
  if (error != 0) return;
  try {
    // Each tracer takes its input concentration from the first of the snow model's, the
    // irrigation's and the input's flux grid that exists.
    for (int i = 1; i <= tracer_count; ++i) {
      const auto name_of = [i](const char* module) {
        return "concflux_tracer_" + std::to_string(i) + "_" + module;
      };
      const int index = FindOneOfThreeGrids(name_of("snow_model"), name_of("irrigation"), name_of("input"));
      tracer_storages[static_cast<std::size_t>(i)].input_grid = (*grids)[index].data;
    }
  } catch (ErrorCode code) {
    error = code;
  } catch (...) {
    error = kTracerSetUpErrorCode;
  }
}

void interzeptionsmodellklasse::FreeTracers() {
  if (Active()) teilmodellklasse::FreeTracers();
}

// Steps each tracer's store with the storage held before the fill, then stores the new
// concentration and the throughfall concentration. Statistics are weighted by the glacier-free
// share.
void interzeptionsmodellklasse::TracerCell(int r, int c, int zone, double glacier_share,
                                           double storage_before, const canopy_fill& fill) {
  for (int t = 1; t <= tracer_count; ++t) {
    tracer_storage& s = tracer_storages[static_cast<std::size_t>(t)];
    const tracer_description& d = (*tracer_descriptions)[static_cast<std::size_t>(t)];
    const canopy_tracer_rules rules{d.evaporating == 1, s.decay_factor, d.max_conc};
    const canopy_tracer result =
        CanopyTracerStep(rules, s.storage_grid[r][c], storage_before, s.input_grid[r][c], fill);
    s.storage_grid[r][c] = result.stored;
    s.flux_grid[r][c] = result.throughfall_concentration;
  }
  TracerStatisticsCell(r, c, zone, 1.0 - glacier_share);
}

// The flux of the glacier part comes from the input water and concentration, the glacier share,
// the canopy throughfall and the flux held so far.
void interzeptionsmodellklasse::GlacierTracerCell(int r, int c, double glacier_share,
                                                  double canopy_throughfall) {
  for (int t = 1; t <= tracer_count; ++t) {
    tracer_storage& s = tracer_storages[static_cast<std::size_t>(t)];
    double& flux = s.flux_grid[r][c];
    flux = CellThroughfallConcentration(input_water[r][c], s.input_grid[r][c], glacier_share,
                                        canopy_throughfall, flux);
  }
}

// The stored concentration, by the stored water for an evaporating tracer
// and by cell for the others.
void interzeptionsmodellklasse::TracerStatisticsCell(int r, int c, int zone, double weight) {
  for (int t = 1; t <= tracer_count; ++t) {
    tracer_storage& s = tracer_storages[static_cast<std::size_t>(t)];
    if (!s.statistics) continue;
    const bool evaporating = (*tracer_descriptions)[static_cast<std::size_t>(t)].evaporating == 1;
    // For example, weight 0.5 and 2 mm stored in the totals give a cell weight of 1.0.
    const double cell_weight = evaporating ? weight * storage[0][r][c] : weight;
    s.statistics->AddCell(r, c, zone, s.storage_grid[r][c], cell_weight);
  }
}

// ---------------------------------------------------------------- step

void interzeptionsmodellklasse::RunTimeStep(int minute, int hour, int day, int month, int year) {
  if (!Active()) return;
  ReportProgress(minute, hour, day, month, year);
  // Months outside 1..12 give day 0.
  day_of_year = month >= 1 && month <= 12 ? DayOfYear(day, month, month_lengths) : 0;
  StartCanopyRelease();
  // After the snow the canopy follows the shares the snow model's glacier
  // step has just changed; before the snow FinishStepAfterSnow does.
  if (traits.input == interception_input::after_snow) CarryCanopyAcrossGlacierChanges();
  StartStatistics();
  if (traits.snow_canopy) StartSnowCanopyStep();
  // One place for the variants: the layer count and the evaporation limit.
  const bool one_layer = layer_count == 1;
  // The limit and the layer count are chosen once per step, so the cell loops are compiled per
  // variant.
  switch (traits.limit) {
    case interception_limit::potential_transpiration:
      one_layer ? OneLayerCells<interception_limit::potential_transpiration>()
                : LayeredCells<interception_limit::potential_transpiration>();
      break;
    case interception_limit::potential_interception:
      one_layer ? OneLayerCells<interception_limit::potential_interception>()
                : LayeredCells<interception_limit::potential_interception>();
      break;
  }
  EndStep();
}

// The release buffer has (nrows + 1) × (ncols + 1) cells indexed r × (ncols + 1) + c. It is zeroed
// only when the last step put something into it.
void interzeptionsmodellklasse::StartCanopyRelease() {
  if (!Active() || !glacier) return;
  if (canopy_release.empty()) {
    canopy_release.assign(static_cast<std::size_t>(nrows + 1) * (static_cast<std::size_t>(ncols) + 1), 0.0);
  } else if (release_held) {
    std::fill(canopy_release.begin(), canopy_release.end(), 0.0);
  }
  release_held = false;
}

void interzeptionsmodellklasse::CarryCanopyAcrossGlacierChanges() {
  // Needs both the current and the previous glacier shares.
  if (!Active() || !glacier || !previous_glacier) return;
  // Before the snow the step's evaporation came from the stores over the
  // share before the change.
  const bool after_step = traits.input == interception_input::before_snow;
  const std::size_t stride = static_cast<std::size_t>(ncols) + 1;
  // One layer may show the totals' matrix: its grids are carried once.
  std::vector<double**> stores, evaporated;
  for (int l = 0; l <= layer_count; ++l) {
    const auto k = static_cast<std::size_t>(l);
    // A layer matrix that is the totals' matrix is left out, so no cell is scaled twice.
    if (l == 0 || storage[k].rows() != storage[0].rows()) stores.push_back(storage[k].rows());
    if (l == 0 || evaporation[k].rows() != evaporation[0].rows()) evaporated.push_back(evaporation[k].rows());
  }
  double** const load = traits.snow_canopy ? canopy_grids[kCanopyLoad].rows() : nullptr;
  double** const sublimation = traits.snow_canopy ? canopy_grids[kCanopySublimation].rows() : nullptr;
  const auto carry = [&](int r, int c, double before, double after) {
    if (!Computed(r, c)) return;
    if (!FullyGlacierised(after)) {
      // A cell that keeps some glacier-free share keeps its canopy, with the depths rescaled by
      // the factor for the old and new shares.
      const double scale = GlacierFreeDepthScale(before, after);
      for (double** grid : stores) grid[r][c] *= scale;
      if (load) load[r][c] *= scale;
      // What the step evaporated from the stores before the share changed.
      if (after_step) {
        for (double** grid : evaporated) grid[r][c] *= scale;
        if (sublimation) sublimation[r][c] *= scale;
      }
      return;
    }
    // Under ice throughout the cell has no canopy: what it held runs off,
    // with what it evaporated in this step, which a cell without
    // glacier-free share does not.
    double water = stores[0][r][c] + (load ? load[r][c] : 0.0);
    if (after_step) water += evaporated[0][r][c] + (sublimation ? sublimation[r][c] : 0.0);
    for (double** grid : stores) grid[r][c] = 0.0;
    if (load) load[r][c] = 0.0;
    if (after_step) {
      for (double** grid : evaporated) grid[r][c] = 0.0;
      if (sublimation) sublimation[r][c] = 0.0;
    }
    // The water is a depth over the old glacier-free share, so the cell releases (1 − before) of
    // it, e.g. before 0.4 and 5 mm give 3 mm.
    canopy_release[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c)] +=
        (1.0 - before) * water;
    // Makes the next StartCanopyRelease zero the buffer.
    release_held = true;
  };
  const auto columns = [this](int r) { return ClippedColumnsOf(r); };
  // Visits the cells of this process's rows and columns with their previous and current shares.
  ForEachGlacierShareChange(previous_glacier, glacier, first_row, last_row, columns, carry);
}

void interzeptionsmodellklasse::StartStatistics() {
  for (std::vector<owned_grid>* list : {&evaporation, &storage, &throughfall})
    for (owned_grid& grid : *list)
      if (grid.statistics) grid.statistics->StartStep();
  for (int t = 1; t <= tracer_count; ++t)
    if (auto& s = tracer_storages[static_cast<std::size_t>(t)].statistics) s->StartStep();
}

// Layer l's tables occupy fed_tables[fed_begin[l]] up to fed_begin[l + 1], as set by FillRows for
// the current row.
void interzeptionsmodellklasse::AddLayerStatistics(int layer, int r, int c, int zone, double weight) {
  const auto l = static_cast<std::size_t>(layer);
  for (std::size_t k = fed_begin[l]; k < fed_begin[l + 1]; ++k)
    fed_tables[k].table->AddCell(r, c, zone, fed_tables[k].values[c], weight);
}

void interzeptionsmodellklasse::AddRowStatistics(int r, const int* zones) {
  const double* const zone_row = zone_grid[r];
  const double* const region_row = mpi_regions_data ? mpi_regions_data[r] : nullptr;
  const double nodata = nodata_value;
  const double region = process_index;
  // Cells with nodata or of another region get zone −1.
  const auto zone_of = [&](int c) {
    return zone_row[c] != nodata && (!region_row || region_row[c] == region) ? zones[c] : -1;
  };
  AddRowToTables(fed_tables, r, FirstColumn(r), LastColumn(r), zone_of);
}

// At most three twins exist, one per grid list.
bool interzeptionsmodellklasse::IsTwin(const zonalstatistic* table) const {
  for (const auto& twin : twin_tables)
    if (twin.first == table) return true;
  return false;
}

// The glacier part adds 0 with its share as weight.
void interzeptionsmodellklasse::AddZeroStatistics(int layer, int r, int c, int zone, double weight) {
  const auto l = static_cast<std::size_t>(layer);
  for (std::size_t k = fed_begin[l]; k < fed_begin[l + 1]; ++k)
    fed_tables[k].table->AddCell(r, c, zone, 0.0, weight);
}

inline interzeptionsmodellklasse::canopy_parameters interzeptionsmodellklasse::canopy_lookup::At(
    const canopy_rows& rows, int c) const {
  const landuse_table_entry* record = LanduseAt(table, rows.landuse[c], nodata);
  // Cells without a valid land-use record get default canopy parameters.
  if (!record) return {};
  return {CanopyCapacity(rows.leaf_area_index[c], record->IntercepCap, max_thickness), rows.coverage[c]};
}

// Re-points every layer's row views at row r and rebuilds the list of tables to feed. Twin totals
// are left out; they copy the layer's sums at the end of the step.
void interzeptionsmodellklasse::FillRows(int r) {
  fed_tables.clear();
  // One more entry than layers, so fed_begin[l + 1] exists for the last layer.
  fed_begin.resize(static_cast<std::size_t>(layer_count) + 2);
  for (int l = 0; l <= layer_count; ++l) {
    const auto i = static_cast<std::size_t>(l);
    canopy_rows& rows = rows_of_layer[i];
    rows.storage = storage[i][r];
    rows.evaporation = evaporation[i][r];
    rows.throughfall = throughfall[i][r];
    rows.transpiration = potential_transpiration[i][r];
    rows.interception = potential_interception[i][r];
    fed_begin[i] = fed_tables.size();
    for (owned_grid* grid : {&evaporation[i], &storage[i], &throughfall[i]})
      if (grid->statistics && grid->statistics->IsOn() && !IsTwin(grid->statistics.get()))
        fed_tables.push_back({grid->statistics.get(), (*grid)[r]});
    fed_begin[i + 1] = fed_tables.size();
    // The totals have no land use, leaf area or cover of their own.
    if (l == 0) continue;
    rows.landuse = landuse[i][r];
    rows.leaf_area_index = leaf_area_index[i][r];
    rows.coverage = coverage[i][r];
    if (traits.snow_canopy) rows.roughness = roughness_length[i][r];
  }
  if (traits.snow_canopy) FillSnowCanopyRows(r);
}

interzeptionsmodellklasse::input_row interzeptionsmodellklasse::StartRow(int r, bool zones_needed) {
  FillRows(r);
  input_row row;
  row.zone = zone_grid[r];
  row.region = mpi_regions_data ? mpi_regions_data[r] : nullptr;
  row.glacier = glacier ? glacier[r] : nullptr;
  row.water = input_water[r];
  row.zones = zones_needed ? ZoneIndexRow(r) : nullptr;
  // Without glaciers the tables take the row's values after the cells.
  row.cell_statistics = statistics_on && row.glacier;
  return row;
}

inline interzeptionsmodellklasse::cell_input interzeptionsmodellklasse::CellInput(const input_row& row, int r,
                                                                                  int c, bool snow_canopy) {
  cell_input cell;
  // The share is 0 without glacier grid.
  cell.w = row.glacier ? CellGlacierShare(row.glacier[c]) : 0.0;
  cell.input = row.water[c];
  cell.zone = row.zones ? row.zones[c] : 0;
  // With the snow canopy, that canopy decides how much of the input reaches the interception
  // store.
  cell.reaching = snow_canopy ? SnowCanopyCell(r, c, cell.zone, cell.input, cell.w) : cell.input;
  return cell;
}

template <interception_limit Limit>
void interzeptionsmodellklasse::OneLayerCells() {
  const double nodata = nodata_value;
  const double region = process_index;
  const bool tracers = tracer_count > 0;
  const bool snow_canopy = traits.snow_canopy;
  const bool canopy_statistics = !canopy_tables.empty();
  const canopy_lookup canopy_of = CanopyLookup();
  twin_tables.clear();
  // Without glaciers, a totals table that feeds like the layer's table is not fed at all; it takes
  // the layer's sums at the end, which halves the table work.
  if (statistics_on && !glacier) {
    for (std::vector<owned_grid>* list : {&evaporation, &storage, &throughfall}) {
      zonalstatistic* const totals = (*list)[0].statistics.get();
      const zonalstatistic* const layer = (*list)[1].statistics.get();
      if (totals && layer && totals->IsOn() && totals->FeedsLike(*layer))
        twin_tables.emplace_back(totals, layer);
    }
  }
  for (int r = first_row; r <= last_row; ++r) {
    const input_row row = StartRow(r, statistics_on || tracers || canopy_statistics);
    // Copies of the rows: the stores below cannot change them.
    const canopy_rows one = rows_of_layer[1];
    const canopy_rows total = rows_of_layer[0];
    // The evapotranspiration model may give the layer and the total one matrix.
    const bool transpiration_shared = one.transpiration == total.transpiration;
    const int* const zones = row.zones;
    const bool statistics = row.cell_statistics;
    for (int c = FirstColumn(r), last = LastColumn(r); c <= last; ++c) {
      // Skipped cells get nodata for evaporation and throughfall; their storage is left as it is.
      if (row.Skipped(c, nodata, region)) {
        one.evaporation[c] = total.evaporation[c] = one.throughfall[c] = total.throughfall[c] = nodata;
        continue;
      }
      const auto [w, input, zone, reaching] = CellInput(row, r, c, snow_canopy);
      // The glacier-free part of the cell, weighted by 1 − w.
      if (w < 1.0) {
        const canopy_parameters canopy = canopy_of.At(one, c);
        const double before = one.storage[c];
        const canopy_fill fill = FillCanopy(reaching, canopy.coverage, canopy.capacity, before);
        const canopy_evaporation ev =
            EvaporateCanopy(Limit, fill.storage, one.transpiration[c], one.interception[c]);
        const double stored = fill.storage - ev.evaporation;
        // One test on the sum catches a non-finite store or throughfall.
        if (!std::isfinite(stored + fill.throughfall)) [[unlikely]]
          RaiseNotFiniteCanopy(r, c, stored, fill.throughfall);
        Keep(one.storage[c], stored);
        Keep(total.storage[c], stored);
        Keep(one.evaporation[c], ev.evaporation);
        Keep(total.evaporation[c], ev.evaporation);
        Keep(one.throughfall[c], fill.throughfall);
        Keep(total.throughfall[c], fill.throughfall);
        // Evaporation beyond the limit cuts the transpiration; the totals copy it unless they
        // share the matrix.
        if (ev.transpiration_cut != 0.0) one.transpiration[c] -= ev.transpiration_cut;
        if (!transpiration_shared) Keep(total.transpiration[c], one.transpiration[c]);
        if (tracers) TracerCell(r, c, zone, w, before, fill);
        if (statistics) {
          AddLayerStatistics(1, r, c, zone, 1.0 - w);
          AddLayerStatistics(0, r, c, zone, 1.0 - w);
        }
      }
      // The glacier part, weighted by w.
      if (w > 0.0) {
        // What the canopy of a cell the ice has just covered held drips onto it.
        double dropped = 0.0;
        // A cell fully under ice loses its canopy: its store is added to the throughfall, and
        // storage, evaporation and throughfall are zeroed.
        if (w >= 1.0) {
          dropped = total.storage[c];
          total.storage[c] = one.storage[c] = 0.0;
          total.evaporation[c] = one.evaporation[c] = 0.0;
          total.throughfall[c] = one.throughfall[c] = 0.0;
        }
        const double canopy_throughfall = total.throughfall[c];
        // The cell's throughfall combines the input over the glacier share with the canopy
        // throughfall; a fully glacierised cell has just had the latter set to 0.
        total.throughfall[c] = CellThroughfall(input, w, canopy_throughfall) + dropped;
        if (tracers) GlacierTracerCell(r, c, w, canopy_throughfall);
        if (statistics) {
          AddZeroStatistics(1, r, c, zone, w);
          AddZeroStatistics(0, r, c, zone, w);
        }
      }
    }
    // Rows without glaciers go to the tables in one pass after their cells.
    if (statistics_on && !row.glacier) AddRowStatistics(r, zones);
  }
  // Each twin totals table copies its layer's step sums.
  for (const auto& [totals, layer] : twin_tables) totals->TakeStepSums(*layer);
  twin_tables.clear();
}

template <interception_limit Limit>
void interzeptionsmodellklasse::LayeredCells() {
  // Water passes the layers from 1 down to L: the throughfall of one is the input of the next. For
  // example, 10 mm reaching layer 1 with 2 mm kept leaves 8 mm for layer 2.
  const int L = layer_count;
  const double nodata = nodata_value;
  const double region = process_index;
  const bool tracers = tracer_count > 0;
  const bool snow_canopy = traits.snow_canopy;
  const bool canopy_statistics = !canopy_tables.empty();
  const canopy_rows* const layers = rows_of_layer.data();
  // A reference to the totals' row views, which point into the grids, so writes through it reach
  // the grids.
  const canopy_rows& total = layers[0];
  const canopy_lookup canopy_of = CanopyLookup();
  for (int r = first_row; r <= last_row; ++r) {
    const input_row row = StartRow(r, statistics_on || tracers || canopy_statistics);
    const int* const zones = row.zones;
    const bool statistics = row.cell_statistics;
    for (int c = FirstColumn(r), last = LastColumn(r); c <= last; ++c) {
      if (row.Skipped(c, nodata, region)) {
        for (int l = 0; l <= L; ++l) layers[l].evaporation[c] = layers[l].throughfall[c] = nodata;
        continue;
      }
      const auto [w, input, zone, reaching] = CellInput(row, r, c, snow_canopy);
      if (w < 1.0) {
        double water = reaching;
        double evaporation_total = 0.0;
        double storage_total = 0.0;
        for (int l = 1; l <= L; ++l) {
          const canopy_rows& layer = layers[l];
          const canopy_parameters canopy = canopy_of.At(layer, c);
          const canopy_fill fill = FillCanopy(water, canopy.coverage, canopy.capacity, layer.storage[c]);
          const canopy_evaporation ev =
              EvaporateCanopy(Limit, fill.storage, layer.transpiration[c], layer.interception[c]);
          Keep(layer.storage[c], fill.storage - ev.evaporation);
          Keep(layer.evaporation[c], ev.evaporation);
          Keep(layer.throughfall[c], fill.throughfall);
          if (ev.transpiration_cut != 0.0) {
            layer.transpiration[c] -= ev.transpiration_cut;
            // The totals' transpiration takes every layer's cut.
            total.transpiration[c] -= ev.transpiration_cut;
          }
          evaporation_total += ev.evaporation;
          // Sums the store after evaporation, as written just above.
          storage_total += layer.storage[c];
          water = fill.throughfall;
          if (statistics) AddLayerStatistics(l, r, c, zone, 1.0 - w);
        }
        if (!std::isfinite(storage_total + water)) [[unlikely]]
          RaiseNotFiniteCanopy(r, c, storage_total, water);
        // The totals get the summed evaporation and store and the throughfall below the last
        // layer.
        Keep(total.evaporation[c], evaporation_total);
        Keep(total.storage[c], storage_total);
        Keep(total.throughfall[c], water);
        if (statistics) AddLayerStatistics(0, r, c, zone, 1.0 - w);
        // The tracers of several layers keep their grids.
        if (tracers) TracerStatisticsCell(r, c, zone, 1.0 - w);
      }
      if (w > 0.0) {
        // What the canopy of a cell the ice has just covered held drips onto it.
        double dropped = 0.0;
        if (w >= 1.0) {
          dropped = total.storage[c];
          // Every layer and the totals are emptied.
          for (int l = 0; l <= L; ++l)
            layers[l].storage[c] = layers[l].evaporation[c] = layers[l].throughfall[c] = 0.0;
        }
        total.throughfall[c] = CellThroughfall(input, w, total.throughfall[c]) + dropped;
        if (statistics)
          for (int l = 0; l <= L; ++l) AddZeroStatistics(l, r, c, zone, w);
      }
    }
    if (statistics_on && !row.glacier) AddRowStatistics(r, zones);
  }
}

void interzeptionsmodellklasse::RaiseNotFiniteCanopy(int r, int c, double stored, double throughfall) const {
  // Called only when the sum is not finite; the store is reported only when it is the non-finite
  // value.
  if (!std::isfinite(stored)) RaiseNotFinite(LayerGridName(kInterceptionStorageBase, 0), r, c, stored);
  RaiseNotFinite(LayerGridName(kThroughfallBase, 0), r, c, throughfall);
}

// Closes every table at the step's date, then remembers that date as the previous one.
void interzeptionsmodellklasse::EndStep() {
  const model_date& d = current_date;
  for (std::size_t l = 0; l < storage.size(); ++l)
    for (owned_grid* grid : {&evaporation[l], &storage[l], &throughfall[l]})
      if (grid->statistics) grid->statistics->EndStep(d.year, d.month, d.day, d.hour, d.minute, kEndStepFlag);
  for (int t = 1; t <= tracer_count; ++t) {
    tracer_storage& s = tracer_storages[static_cast<std::size_t>(t)];
    if (s.statistics) s.statistics->EndStep(d.year, d.month, d.day, d.hour, d.minute, kEndStepFlag);
  }
  if (traits.snow_canopy) EndSnowCanopyStep();
  // Before the snow, the grids are written once the snow step is done.
  if (traits.input == interception_input::after_snow) WriteGrids();
  previous_date = d;
}

// Writes every layer's throughfall, evaporation and storage, the tracer stores and the snow canopy
// grids.
void interzeptionsmodellklasse::WriteGrids() {
  for (std::size_t l = 0; l < storage.size(); ++l) {
    WriteGridOutput(throughfall[l].index, 1, false);
    WriteGridOutput(evaporation[l].index, 1, false);
    WriteGridOutput(storage[l].index, 1, false);
  }
  for (int t = 1; t <= tracer_count; ++t)
    WriteGridOutput(tracer_storages[static_cast<std::size_t>(t)].storage_grid_index, 1, false);
  if (traits.snow_canopy) WriteSnowCanopyGrids();
}

void interzeptionsmodellklasse::FinishStepAfterSnow() {
  if (!Active()) return;
  // The shares are carried before writing, so the written grids show the changed shares.
  CarryCanopyAcrossGlacierChanges();
  WriteGrids();
}

// ---------------------------------------------------------------- end of run

void interzeptionsmodellklasse::FlushBuffers() {
  if (!Active()) return;
  for (std::size_t l = 0; l < storage.size(); ++l)
    for (owned_grid* grid : {&evaporation[l], &storage[l], &throughfall[l]})
      if (grid->statistics) grid->statistics->FlushRows();
  for (int t = 1; t <= tracer_count; ++t)
    if (auto& s = tracer_storages[static_cast<std::size_t>(t)].statistics) s->FlushRows();
  if (traits.snow_canopy) FlushSnowCanopy();
}

void interzeptionsmodellklasse::CleanUp() {
  if (cleaned_up) return;
  // Failures of the grids are collected, the base clean-up still runs, and the first nonzero code
  // is then thrown.
  int failure = 0;
  if (Active()) {
    for (std::vector<owned_grid>* list : {&evaporation, &storage, &throughfall}) {
      for (owned_grid& grid : *list) CleanUpOwnedGrid(*this, grid, failure);
      list->clear();
    }
    if (traits.snow_canopy) CleanUpSnowCanopy(failure);
  }
  modelobject::CleanUp();
  if (failure != 0) throw ErrorCode{failure};
}

}  // namespace velmo
