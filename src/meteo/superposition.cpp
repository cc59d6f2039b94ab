// Regional superposition: the section with its entities, and each entity's
// output grid, computed per step from its inputs and the region layers.
#include "meteo/superposition.h"

#include <algorithm>
#include <new>

#include "framework/diagnostics.h"
#include "framework/gridtable.h"
#include "framework/key_lines.h"
#include "framework/texthelpers.h"
#include "framework/zonalstat.h"
#include "setup/regions.h"
#include "setup/section_reader.h"

namespace velmo {
namespace {

// These grids are optional. Each entity looks them up again and stores their data on the module
// when FindGrid returns an index above 0.
constexpr const char* kMpiRegionsName = "MPIRegions";
constexpr const char* kMpiHelperName = "MPIHelper";
// Region and weight grids of the layers, from the set-up.
constexpr const char* kLayerRegionNames[kMaxRegionLayers] = {kRegionGridName, "regression_regions2",
                                                             "regression_regions3"};
// Layer l pairs region grid l with weight grid l. Only the first layer_count pairs are required.
constexpr const char* kLayerWeightNames[kMaxRegionLayers] = {"regression_weights1", "regression_weights2",
                                                             "regression_weights3"};
// Weight of a cell in the zone statistics.
constexpr double kCellWeight = 1.0;
// Last argument of zonalstatistic::EndStep (not used by the writer).
constexpr int kEndStepFlag = 1;
// Number given to RaiseAllocationError for the zone accumulators.
constexpr int kAccumulatorAllocation = 1;

}  // namespace

// ============================================================== entity

cSuperposition::cSuperposition(RegionalSuperposition& owner_object, const std::string& block_text,
                               int entity_number)
    : owner(owner_object) {
  // The order matters. The MPI region data must be set before PrepareCells computes the cell runs.
  // The layer grids must be looked up before PrepareCells reads them per cell.
  block = ParseSuperpositionBlock(block_text, entity_number, owner.messages);
  if (const int regions = owner.FindGrid(kMpiRegionsName, true); regions > 0)
    owner.mpi_regions_data = (*owner.grids)[regions].data;
  if (const int helper = owner.FindGrid(kMpiHelperName, true); helper > 0)
    owner.mpi_helper_data = (*owner.grids)[helper].data;
  LookUpInputs();
  RegisterOutputGrid();
  CreateStatistics();
  LookUpRegionLayers();
  PrepareCells();
}

// ReleaseEntry does nothing once CleanUp has run, because CleanUp resets output_entry to 0.
cSuperposition::~cSuperposition() {
  // An entity deleted without its clean-up must not leave the table
  // pointing at its grid.
  ReleaseEntry();
}

// input_entries and input_data stay parallel to block.inputs. RunTimeStep pairs input_data[g] with
// input_weights[g] by that index.
void cSuperposition::LookUpInputs() {
  const int region_count = owner.region_count;
  for (const superposition_input& input : block.inputs) {
    const int index = owner.FindRequiredGrid(input.grid);
    double** data = (*owner.grids)[index].data;
    if (!data)
      RaiseFatal(owner.messages,
                 "FATAL: the input grid " + input.grid + " of " + kSuperpositionModuleName + " entity " +
                     block.entity + " holds no data",
                 kMissingGridCode);
    const region_list_fault fault =
        CheckRegionList(input.regions, region_count, owner.region_code_map, owner.max_region_code);
    if (fault.kind != region_list_fault::kNone)
      RaiseFatal(owner.messages,
                 "FATAL: " + RegionListEntry(block.entity, input.grid, fault,
                                             static_cast<int>(input.regions.size()), region_count),
                 kRegionListCode);
    // The weights are paired one to one with the listed regions, so the two counts must match.
    if (input.weights.size() != input.regions.size())
      RaiseFatal(
          owner.messages,
          "FATAL: " + WeightCountEntry(block.entity, input.grid, static_cast<int>(input.regions.size()),
                                       static_cast<int>(input.weights.size())),
          kWeightListCode);
    (*owner.grids)[index].read_in_steps = true;
    input_entries.push_back(index);
    input_data.push_back(data);
  }
}

void cSuperposition::RegisterOutputGrid() {
  // A later look-up of the entity's name would find the older grid.
  if (owner.FindGrid(block.entity, true) > 0)
    RaiseFatal(owner.messages,
               "FATAL: " + std::string(kSuperpositionModuleName) + " entity " + block.entity +
                   " has the name of a grid that exists already; its output grid would never be found "
                   "under that name. Please give the entity another name.",
               kNoFreeGridCode);
  const int entry = owner.grids->FirstFreeEntry();
  if (entry >= kGridTableLimit)
    RaiseFatal(
        owner.messages,
        "FATAL: no free grid anymore, allowed number of grids is " + std::to_string(kGridTableLimit) + "!",
        kNoFreeGridCode);
  const int first = owner.first_row;
  const int last = owner.last_row;
  const int columns = owner.ncols;
  // The matrix spans the module's rows first..last and columns 1..ncols, the same indexing as the
  // zone grid read below.
  output = owned_matrix(owner.matrix(first, last, 1, columns, 0));
  owner.RegisterGrid(entry, block.output_grid, output.get(), nullptr, 0, block.entity, block.write_code,
                     first, last);
  output_entry = entry;
  const double nodata = owner.nodata_value;
  double** zones = owner.zone_grid;
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= columns; ++c) output[r][c] = zones[r][c] == nodata ? nodata : 0.0;
}

void cSuperposition::CreateStatistics() {
  try {
    // There is one accumulator more than zone_count, and a negative count still gives one. Any
    // bad_alloc is passed to the module's allocation error.
    zone_accumulators.assign(static_cast<std::size_t>(std::max(owner.zone_count, 0)) + 1, zone_record{});
  } catch (const std::bad_alloc&) {
    owner.RaiseAllocationError(kAccumulatorAllocation);
  }
  if (owner.zone_table) {
    for (std::size_t k = 0; k < zone_accumulators.size(); ++k) {
      // The zone table must hold zone_count + 1 records. Each copy keeps the zone's own data, and
      // its sums are reset for this entity.
      zone_accumulators[k] = owner.zone_table[k];
      zone_accumulators[k].weight_sum = 0.0;
      zone_accumulators[k].value_sum = 0.0;
    }
  }
  std::string file_name = block.output_table;
  // The output list is passed only when it has a positive count and is not empty.
  const bool listed = owner.output_list_count > 0 && !owner.output_list.empty();
  const bool with_minutes = owner.time_interval < kMinutesPerHour;
  int error = 0;
  statistics = std::make_unique<zonalstatistic>(
      error, owner.messages, owner.nodata_value, owner.cell_weights, owner.nrows, owner.ncols,
      zone_accumulators.data(), owner.zone_count, block.statistics_code, kSuperpositionStatisticsPrecision,
      file_name, owner.DefaultOutputDirectory.get(), listed ? owner.output_list_count : 0,
      listed ? owner.output_list.data() : nullptr, with_minutes);
  // The statistics constructor reports failure through `error`, which is rethrown as an ErrorCode.
  if (error != 0) throw ErrorCode{error};
  statistics->WriteHeader(block.entity, kSuperpositionModuleName);
}

void cSuperposition::LookUpRegionLayers() {
  // No more than kMaxRegionLayers layers are used, however many regions are ranked.
  layer_count = std::min(owner.region_count, kMaxRegionLayers);
  for (int l = 0; l < layer_count; ++l) {
    layer_regions[l] = owner.RequiredGridData(kLayerRegionNames[l]);
    layer_weights[l] = owner.RequiredGridData(kLayerWeightNames[l]);
  }
}

void cSuperposition::PrepareCells() {
  double** zones = owner.zone_grid;
  runs = ComputedCellRuns(zones, owner.mpi_regions_data, owner.nodata_value, owner.row_ranges,
                          owner.first_row, owner.last_row, owner.ncols);
  // Each run's offset is the flat index of its first cell. The total is taken from the last run,
  // so the runs must be laid out with increasing offsets.
  const int offset = runs.empty() ? 0 : runs.back().offset + runs.back().count;
  const std::size_t cells = static_cast<std::size_t>(offset);
  const std::size_t inputs = block.inputs.size();
  std::vector<std::vector<double>> by_rank;
  for (const superposition_input& input : block.inputs) by_rank.push_back(WeightsByRank(input.weights));
  try {
    cell_zones.assign(cells, 0);
    input_weights.assign(inputs, std::vector<double>(cells, 0.0));
  } catch (const std::bad_alloc&) {
    owner.RaiseAllocationError(kAccumulatorAllocation);
  }
  const int* zone_map = owner.zone_code_map;
  for (const cell_run& run : runs) {
    for (int k = 0; k < run.count; ++k) {
      const int c = run.first_col + k;
      const std::size_t cell = static_cast<std::size_t>(run.offset + k);
      const double zone = zones[run.row][c];
      // A zone value is mapped only inside [0, max_zone_code + 1), truncated toward zero. Other
      // cells keep zone 0. Example: with max_zone_code 5, a zone of 5.7 maps entry 5, and a zone
      // of 6 stays 0.
      if (zone_map && zone >= 0.0 && zone < owner.max_zone_code + 1.0)
        cell_zones[cell] = zone_map[static_cast<int>(zone)];
      int ranks[kMaxRegionLayers] = {};
      double weights[kMaxRegionLayers] = {};
      for (int l = 0; l < layer_count; ++l) {
        // Per cell, each layer gives the rank of its region code and its weight. CellInputWeight
        // combines these with the input's weights by rank, so the per-cell weights are computed
        // once here and not per step.
        ranks[l] = RegionRank(layer_regions[l][run.row][c], owner.region_code_map, owner.max_region_code);
        weights[l] = layer_weights[l][run.row][c];
      }
      for (std::size_t g = 0; g < inputs; ++g)
        input_weights[g][cell] = CellInputWeight(by_rank[g].data(), ranks, weights, layer_count);
    }
  }
  // Scratch pointer arrays, one slot per input, are reused by RunTimeStep so that no step
  // allocates.
  row_values.assign(inputs, nullptr);
  run_weights.assign(inputs, nullptr);
}

void cSuperposition::RunTimeStep(int minute, int hour, int day, int month, int year) {
  // The date is kept for the EndStep call in WriteOutputs.
  date = model_date{minute, hour, day, month, year};
  if (statistics) statistics->StartStep();
  const int inputs = static_cast<int>(input_data.size());
  const double nodata = owner.nodata_value;
  for (const cell_run& run : runs) {
    for (int g = 0; g < inputs; ++g) {
      // Both pointers are shifted so that index 0 is the run's first cell. Input rows are shifted
      // by first_col and the weights by the run's flat offset, matching the output pointer passed
      // below.
      row_values[static_cast<std::size_t>(g)] =
          input_data[static_cast<std::size_t>(g)][run.row] + run.first_col;
      run_weights[static_cast<std::size_t>(g)] =
          input_weights[static_cast<std::size_t>(g)].data() + run.offset;
    }
    SuperposeCells(row_values.data(), run_weights.data(), inputs, run.count, nodata,
                   output[run.row] + run.first_col);
  }
}

void cSuperposition::WriteOutputs() {
  owner.WriteGridOutput(output_entry, 1, false);
  if (!statistics) return;
  // Cells are added only while the statistics are on, but EndStep runs for every step that has
  // statistics.
  if (statistics->IsOn()) {
    for (const cell_run& run : runs) {
      const double* out = output[run.row];
      for (int k = 0; k < run.count; ++k) {
        const int c = run.first_col + k;
        statistics->AddCell(run.row, c, cell_zones[static_cast<std::size_t>(run.offset + k)], out[c],
                            kCellWeight);
      }
    }
  }
  statistics->EndStep(date.year, date.month, date.day, date.hour, date.minute, kEndStepFlag);
}

void cSuperposition::FlushBuffers() {
  if (statistics) statistics->FlushRows();
}

void cSuperposition::ReleaseEntry() {
  // The entry is released only while the table still points at this entity's matrix, so an entry
  // now used by another grid is left alone. Resetting output_entry makes a second call do nothing.
  if (output_entry > 0 && owner.grids && (*owner.grids)[output_entry].data == output.get())
    owner.ReleaseGrid(output_entry);
  output_entry = 0;
}

void cSuperposition::CleanUp() {
  ReleaseEntry();
  output.reset();
  if (statistics) statistics->CleanUp();
  statistics.reset();
  // Swapping with empty vectors frees their capacity, which clear() would keep.
  std::vector<zone_record>().swap(zone_accumulators);
  std::vector<std::vector<double>>().swap(input_weights);
  std::vector<int>().swap(cell_zones);
  runs.clear();
}

// ============================================================== module

RegionalSuperposition::RegionalSuperposition(MessageStream* stream, const model_settings& settings,
                                             grid_table* shared_grids)
    : teilmodellklasse(stream, settings, kSuperpositionModuleName, shared_grids) {
  // The region settings are copied before the module-off return, so they are set in either case.
  // With flow_control_parameter 0 the section is not read and no entity exists.
  region_table = settings.region_table;
  region_count = settings.region_count;
  max_region_code = settings.max_region_code;
  region_code_map = settings.region_code_map;
  if (flow_control_parameter == 0) return;
  section_reader in(*this, kReadingOn);
  ReadEntities(in);
  in.Close();
}

void RegionalSuperposition::ReadEntities(section_reader& in) {
  // Regions are ranked by the set-up whenever it runs; without them no cell
  // would have a weight.
  if (!region_code_map || region_count < 1)
    RaiseFatal(messages,
               "FATAL: " + section_buffer +
                   " needs the regression regions of the set-up, but no region has been ranked",
               kRegionListCode);

  std::string line;
  // The first filled line of the section must give the entity count.
  if (!in.FilledLine(line) || !ReadEntityCount(line, entity_count)) {
    *messages << "FATAL: could not read \"NumberOfEntities\" keyword in section [" << name << "]\n\n"
              << "[end-entry]";
    throw ErrorCode{kEntityCountCode};
  }
  // Further pairs of the line: an unknown key is named, the count given
  // twice must be the same.
  key_line_keys keys(messages, section_buffer, {"NumberOfEntities"}, kControlFileErrorCode);
  // Other keys on the count line are checked by key_line_keys. An unknown key is named, and a
  // repeated count must match the first.
  for (const key_pair& pair : keys.Known(line)) keys.Take(pair.key, TrimSpace(pair.value), line);
  keys.WarnKeysInComments();

  for (int k = 1; k <= entity_count; ++k) {
    BraceBlockCollector block;
    // Each entity takes one brace block, and a section that runs out first is fatal.
    if (!in.Block(block))
      RaiseFatal(messages,
                 "FATAL: error in control file, " + section_buffer + ": the section ends before entity " +
                     std::to_string(k) + " of NumberOfEntities = " + std::to_string(entity_count) +
                     " is complete",
                 kControlFileErrorCode);
    entities.push_back(std::make_unique<cSuperposition>(*this, block.text(), k));
  }
  // An entity beyond the count would never be read.
  if (in.LaterLine(HoldsBlock, line)) {
    *messages << "FATAL: more entities than the count (NumberOfEntities = " << entity_count << "): \"" << line
              << "\" follows the last entity in " << section_buffer << "[end-entry]";
    throw ErrorCode{kEntityCountCode};
  }
}

void RegionalSuperposition::RunTimeStep(int minute, int hour, int day, int month, int year) {
  // The date is recorded even when the module is off.
  current_date = model_date{minute, hour, day, month, year};
  if (flow_control_parameter == 0) return;
  for (auto& entity : entities) entity->RunTimeStep(minute, hour, day, month, year);
}

void RegionalSuperposition::WriteOutputs() {
  if (flow_control_parameter == 0) return;
  for (auto& entity : entities) entity->WriteOutputs();
}

void RegionalSuperposition::FlushBuffers() {
  if (flow_control_parameter == 0) return;
  for (auto& entity : entities) entity->FlushBuffers();
}

void RegionalSuperposition::CleanUp() {
  if (flow_control_parameter != 0) {
    // After each entity's CleanUp, its destructor finds output_entry at 0 and releases nothing
    // twice.
    for (auto& entity : entities) entity->CleanUp();
    entities.clear();
  }
  modelobject::CleanUp();
}

}  // namespace velmo
