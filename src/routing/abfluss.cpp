// The routing model: construction, linking and initialisation, the time step and clean-up.
#include "routing/abfluss.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "framework/diagnostics.h"
#include "framework/gridtable.h"
#include "framework/run_files.h"
#include "framework/texthelpers.h"
#include "routing/efficiency_sums.h"
#include "setup/grid_names.h"
#include "setup/lake_section.h"
#include "setup/section_reader.h"
#include "setup/statefile.h"

namespace velmo {
namespace {

// Named in the construction log line together with the build date and time.
constexpr const char* kSourceModule = "abfluss";
constexpr const char* kOutputIntervalSection = "[output_interval]";
// ReadOutputUnit skips the values that come before this one, each with the rest of its line: with
// 3, two values are passed over.
constexpr int kOutputUnitValue = 3;  // the unit is this value of "[output_interval]"
// Statistics tables of routing models with shorter steps get a minute column.
constexpr double kMinuteColumnBelow = 60.0;
constexpr int kUnusedRegion = 0;  // the region this process computes
// The current state block carries a line with the time step in minutes. The older block has no
// such line and is read as format 1 with the model's own step.
constexpr const char* kStateSection = "[routing_model_v2]";
constexpr const char* kOlderStateSection = "[routing_model]";

// The deleter for the unique_ptr in ReadStateBlock, so the file is closed even when an error is
// thrown while reading.
struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The statistics header title for the unit read by ReadOutputUnit: 0 is a depth per subbasin,
// kDischargeOutputUnit is a discharge in m3/s, and any other value is marked unknown.
std::string Title(int unit) {
  switch (unit) {
    case 0:
      return "routed discharge [mm per subbasin] ";
    case kDischargeOutputUnit:
      return "routed discharge [ m3 per sec ] ";
    default:
      return "routed discharge (unknown measure)";
  }
}

}  // namespace

// The zone data are taken from the soil model's subbasins even when routing is off. With
// flow_control_parameter 0 nothing else is built, and later methods return early on that value.
abflussmodellklasse::abflussmodellklasse(MessageStream* stream, const model_settings& settings,
                                         grid_table* shared_grids, const subbasin_zones& subbasins,
                                         int storage_read_mode)
    : teilmodellklasse(stream, settings, kRoutingModuleName, shared_grids, true, kHighestRoutingFlowControl) {
  // The routing model works on the soil model's subbasins.
  zone_table = subbasins.zones;
  zone_code_map = subbasins.code_map;
  zone_count = subbasins.count;
  max_zone_code = subbasins.max_code;
  // A warm start skips the initialisation passes, unless the lake set-up says otherwise.
  skip_initialization_ = storage_read_mode;
  // With routing off no grid is registered, so neither the catch below nor the destructor has
  // anything to release.
  if (flow_control_parameter == 0) return;
  try {
    // If Construct throws after the lake precipitation grid was registered, the grid is released
    // before the exception is passed on, because the destructor of an object whose constructor
    // throws does not run.
    Construct(subbasins);
  } catch (...) {
    // The grid table must not keep a grid this object frees.
    if (precipitation_on_lakes_index_ > 0) ReleaseGrid(precipitation_on_lakes_index_);
    throw;
  }
}

abflussmodellklasse::~abflussmodellklasse() {
  // Not cleaned up: the grid table must not keep the grid freed here.
  if (precipitation_on_lakes_index_ > 0) ReleaseGrid(precipitation_on_lakes_index_);
}

// The order of steps matters. The section is read first, because its counts size the flow arrays.
// flows_ and areas_ are filled before BuildElement hands their addresses to the elements. The
// precipitation grid is registered before LookUpLakeGrids stores its pointer. The output unit is
// read inside OpenStatistics before the header is written.
void abflussmodellklasse::Construct(const subbasin_zones& subbasins) {
  *messages << "file " << kSourceModule << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // Flow control 2 substitutes observed discharge and selects the second method text; any other
  // non-zero value selects the first.
  observed_substitution_ = flow_control_parameter == 2;
  static constexpr method_name kRoutingMethods[] = {
      {1, "channels, reservoirs and abstractions"},
      {2,
       "channels, reservoirs and abstractions, observed discharge in place of the routed where it exists"}};
  ReportMethod(messages, section_buffer, kRoutingMethods[observed_substitution_ ? 1 : 0]);
  // Each per-zone array has zone_count + 1 entries, so zone indices 1..zone_count index them
  // directly. fraction[0] is filled from zone 0 as well, and SimulatedDischarge multiplies by it.
  const size_t zones = static_cast<size_t>(zone_count) + 1;
  areas_.fraction.assign(zones, 0.0);
  areas_.divisor.assign(zones, 1.0);
  for (int z = 0; z <= zone_count; ++z)
    areas_.fraction[static_cast<size_t>(z)] = subbasins.zones[z].area_fraction;
  // Zero means none in all three arrays: no outlet downstream, no description with this zone as
  // its outlet, and no column of observed discharge.
  downstream_.assign(zones, 0);
  element_number_.assign(zones, 0);
  column_map_.assign(zones, 0);

  section_reader in(*this, kReadingOn);
  ReadSection(in);
  in.Close();
  LogCounts();
  // Flow positions 1..zone_count hold the subbasins, and the inflows follow from zone_count + 1
  // on.
  inflow_count_ = parameters_.totals.inflows;
  flows_.Allocate(zone_count + inflow_count_, parameters_.totals.abstractions + 2,
                  parameters_.wq.subintervals);
  // One set of sums for the linear comparison and one for the log comparison with observed
  // discharge, each indexed by window row and zone.
  linear_sums_ = std::make_unique<comparison_sums>(zone_count);
  log_sums_ = std::make_unique<comparison_sums>(zone_count);

  InitLakeModel(kLakeSection);
  RegisterPrecipitationOnLakes();
  // The lake grids are looked up only when lake modelling is on and at least one reservoir is
  // described.
  if (lake_switch_ != 0 && parameters_.totals.reservoirs > 0) LookUpLakeGrids();

  // Descriptions are numbered from 1 in their order in the section; element_number_ keeps this
  // number for each outlet.
  for (size_t i = 0; i < parameters_.descriptions.size(); ++i)
    BuildElement(static_cast<int>(i) + 1, parameters_.descriptions[i]);
  WarnOfSubbasinsNamedByNoDescription();
  SetUpStorages();
  int largest = 0;
  for (const auto& element : elements_) largest = element->MaxStorageElements(largest);
  // Basin areas are checked and the water-quality tables written only once all elements exist.
  for (const auto& element : elements_) {
    element->CheckBasinArea();
    element->WriteWqTables();
  }

  OpenStatistics();
  observed_ = std::make_unique<observed_discharge>(messages, parameters_.observed_file, start_date, time_step,
                                                   column_map_);
}

// A subbasin that no description names stands alone: its discharge is its
// own runoff and no other subbasin's water reaches it. That is right for a
// catchment of one subbasin, but it is also what a description lost from
// the section (deleted, or turned into other text) leaves, so it is named.
// A description of its own without channels says it stands alone.
void abflussmodellklasse::WarnOfSubbasinsNamedByNoDescription() {
  // Collects the codes of zones that are neither an outlet (element_number_) nor a tributary
  // (downstream_). For example, with zones 1..3 where only 3 is an outlet and it takes 1, the
  // warning names the code of zone 2.
  std::string codes;
  for (int z = 1; z <= zone_count; ++z) {
    if (element_number_[static_cast<size_t>(z)] != 0 || downstream_[static_cast<size_t>(z)] != 0) continue;
    codes += (codes.empty() ? "" : ", ") + std::to_string(static_cast<int>(zone_table[z].code));
  }
  if (codes.empty()) return;
  *messages
      << "WARNING: subbasin(s) " << codes << " of the zone grid named by no routing description of "
      << section_buffer
      << " (as \"TG\", \"OL\", \"SUMTRIB\" or after \"&\"): each stands alone, its discharge its own runoff, "
         "and no other subbasin's water reaches it; a description of its own, \"TG <code> (AE = <area in "
         "km2>, AV = 1)\", says so"
      << "[end-entry]";
}

void abflussmodellklasse::LookUpLakeGrids() {
  lake_grids& g = lake_grids_;
  // Required grids come from RequiredGridData and optional ones from OptionalGridData. Ponding is
  // read from "ponding_storage" when that grid exists, and otherwise from "ponding_storage_top".
  g.codes = RequiredGridData(kLakeCodesName);
  g.ponding =
      RequiredGridData(FindGrid("ponding_storage", false) > 0 ? "ponding_storage" : "ponding_storage_top");
  g.max_ponding = RequiredGridData("max_ponding_storage");
  g.zones = RequiredGridData(kSubbasinGridName);
  g.elevation = RequiredGridData(kElevationModelName);
  g.transpiration = RequiredGridData(LayerGridName(kRealTranspirationBase, 0));
  g.interception = OptionalGridData(LayerGridName(kInterceptionEvaporationBase, 0), false);
  g.snow_evaporation = OptionalGridData("snow_evaporation", false);
  g.soil_evaporation = OptionalGridData("real_evaporation", false);
  g.downward = OptionalGridData("q_downext", false);
  g.baseflow = OptionalGridData("baseflow", false);
  // Precipitation on lakes is the grid this object registered; CopyInputOnLakes fills it each
  // step.
  g.precipitation = precipitation_on_lakes_.get();
  g.nrows = nrows;
  g.ncols = ncols;
  g.cellsize = cellsize;
  g.nodata = nodata_value;
}

void abflussmodellklasse::SetUpStorages() {
  // connection_flags_ is sized per zone and handed to every element, even when no rule section has
  // to be read.
  connection_flags_.assign(static_cast<size_t>(zone_count) + 1, 0);
  // Without abstractions and reservoirs no rule is read and the control file is not scanned.
  if (parameters_.totals.abstractions == 0 && parameters_.totals.reservoirs == 0) {
    for (const auto& element : elements_) element->SetConnectionFlagMap(connection_flags_);
    return;
  }
  // The rule sections are read from the control file's lines.
  std::vector<std::string> lines;
  // A reader given an empty section name goes through the control file. Its lines are kept so that
  // each element can look up its own rule sections in them.
  section_reader whole(*this, std::string());
  for (std::string line; whole.Line(line);) lines.push_back(line);
  whole.Close();
  const control_lines control(std::move(lines));

  for (const auto& element : elements_) {
    element->ReadReservoirRules(control);
    element->SetReservoirMap(reservoir_map_);
    element->SetConnectionFlagMap(connection_flags_);
  }
  // A connection may lead to a reservoir of a later element.
  for (const auto& element : elements_) element->CheckReservoirConnections(reservoir_map_);
  // Reservoir outflows are initialised before the abstraction rules are read. An abstraction that
  // draws from a reservoir in a description without one only raises a warning.
  for (size_t e = 0; e < elements_.size(); ++e) {
    routingclass& element = *elements_[e];
    element.InitReservoirOutflows();
    element.ReadAbstractionRules(control);
    for (int a = 1; a <= element.AbstractionCount(); ++a) {
      if (!element.Abstraction(a).DrawsFromReservoir() || element.ReservoirCount() > 0) continue;
      *messages << "WARNING: abstraction AL " << element.Abstraction(a).Number() << " of routing description "
                << e + 1 << " (TG " << element.OutletCode()
                << ") draws from a reservoir, but the description has none: it takes nothing"
                << "[end-entry]";
    }
  }
}

void abflussmodellklasse::RegisterPrecipitationOnLakes() {
  // The lake precipitation grid takes the first free slot of the shared grid table. An index at or
  // above the limit means the table is full and ends the set-up.
  const int index = grids->FirstFreeEntry();
  if (index >= kGridTableLimit) {
    *messages << "FATAL: no more free grids in memory, (max. " << kGridTableLimit << ")!"
              << "[end-entry]";
    throw ErrorCode{kNoFreeGridCode};
  }
  // Rows and columns run from 1 and every cell starts at 0. Cells outside lakes stay 0, because
  // CopyInputOnLakes writes only lake cells.
  precipitation_on_lakes_ = owned_matrix(matrix(1, nrows, 1, ncols, 0));
  RegisterGrid(index, kPrecipitationOnLakesGrid, precipitation_on_lakes_.get(), nullptr, 0,
               kPrecipitationOnLakesGrid, 0, 1, nrows);
  // The index is kept so that CleanUp, the destructor or a failed construction each release
  // exactly this slot.
  precipitation_on_lakes_index_ = index;
}

int abflussmodellklasse::ZoneIndex(int code) const {
  // Codes outside 0..max_zone_code, and map entries outside 1..zone_count, give 0, which every
  // caller treats as no subbasin: both -1 and max_zone_code + 1 give 0.
  if (code < 0 || code > max_zone_code) return 0;
  const int index = zone_code_map[code];
  return index >= 1 && index <= zone_count ? index : 0;
}

// A tributary code (of "OL", "SUMTRIB" or after "&") must name a subbasin
// other than the outlet that flows into no other outlet yet.
void abflussmodellklasse::CheckTributary(int number, const routing_description& d, int channel, int code,
                                         bool summed) {
  // A summed code (from "SUMTRIB" or joined with "&") gets no trailing newline in its message.
  const char* line_end = summed ? "" : "\n";
  const int index = ZoneIndex(code);
  if (index == 0) {
    *messages << "FATAL: there cant be a tributary with code " << code
              << " for no subbasin (according to zones)" << line_end << "[end-entry]";
    throw ErrorCode{kDescriptionCodeErrorCode};
  }
  if (code == d.outlet_code) {
    *messages
        << "FATAL: subbasin " << d.outlet_code << ": code of tributary " << channel << " (" << code
        << ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin back into \n"
           "the same subbasin. Use a reservoir instead."
        << line_end << "[end-entry]";
    throw ErrorCode{kDescriptionCodeErrorCode};
  }
  // downstream_ holds the outlet index a zone already drains to. A non-zero value means an earlier
  // link made it a tributary, including an earlier code in the same channel.
  const int outlet = downstream_[static_cast<size_t>(index)];
  if (outlet != 0) {
    // Routed twice, its water would reach the outlets twice.
    const int other = element_number_[static_cast<size_t>(outlet)];
    *messages << "FATAL: subbasin " << code << " is a tributary in routing description " << other << " (TG "
              << zone_table[outlet].code << ") and again in routing description " << number << " (TG "
              << d.outlet_code << ")"
              << "[end-entry]";
    throw ErrorCode{kDescriptionCodeErrorCode};
  }
}

// Reservoir codes and result files are names: an observed level set by the
// data assimilation, a rule section, a file must each find one reservoir or
// abstraction.
void abflussmodellklasse::CheckStorageNames(int number, const routing_description& d) {
  // Reservoir codes and result file names are checked against all descriptions built so far,
  // because the owner maps are members of the object. emplace keeps the first owner, so the
  // message can name both.
  const std::string here =
      " of routing description " + std::to_string(number) + " (TG " + std::to_string(d.outlet_code) + ")";
  const auto refuse = [&](const std::string& what, const std::string& first, const std::string& second) {
    *messages << "FATAL: " << what << " is given twice: " << first << " and " << second << "[end-entry]";
    throw ErrorCode{kDescriptionCodeErrorCode};
  };
  const auto result_file = [&](const std::string& file, const std::string& owner) {
    // A reservoir or abstraction without a result file is not registered.
    if (file.empty()) return;
    const auto [at, added] = result_file_owners_.emplace(file, owner);
    if (!added) refuse("the result file " + file, at->second, owner);
  };
  for (const reservoir_part& reservoir : d.reservoirs) {
    const std::string owner = "SP " + std::to_string(reservoir.code) + here;
    const auto [at, added] = reservoir_owners_.emplace(reservoir.code, owner);
    if (!added) refuse("the reservoir code " + std::to_string(reservoir.code), at->second, owner);
    result_file(reservoir.result_file, owner);
  }
  for (const abstraction_part& abstraction : d.abstractions)
    result_file(abstraction.result_file, "AL " + std::to_string(abstraction.number) + here);
}

void abflussmodellklasse::BuildElement(int number, const routing_description& d) {
  *messages << "reading routing description " << number << "[end-entry]";
  // All checks of the description, the outlet's first, run before the element is created.
  const int outlet = ZoneIndex(d.outlet_code);
  if (outlet == 0) {
    *messages << "FATAL: there is no subbasin with code " << d.outlet_code << "[end-entry]";
    throw ErrorCode{kDescriptionCodeErrorCode};
  }
  if (const int other = element_number_[static_cast<size_t>(outlet)]; other != 0) {
    *messages << "FATAL: subbasin " << d.outlet_code << " is the outlet (TG) of routing description " << other
              << " and again of routing description " << number << "[end-entry]";
    throw ErrorCode{kDescriptionCodeErrorCode};
  }
  if (const int below = downstream_[static_cast<size_t>(outlet)]; below != 0) {
    // The element below has already routed this outlet's runoff alone; the
    // water routed here would never leave.
    *messages
        << "FATAL: routing description " << number << " for TG " << d.outlet_code
        << " comes after routing description " << element_number_[static_cast<size_t>(below)] << " (TG "
        << zone_table[below].code
        << "), which takes its outflow as a tributary: the descriptions must be ordered from upstream to "
           "downstream"
        << "[end-entry]";
    throw ErrorCode{kDescriptionCodeErrorCode};
  }
  // Written as !(divisor > 0) so that a NaN divisor is refused along with 0 and negative values.
  if (!(d.divisor > 0.0)) {
    *messages << "FATAL: the area divisor of TG " << d.outlet_code << " in routing description " << number
              << " must be above 0, not " << d.divisor << "[end-entry]";
    throw ErrorCode{kDescriptionCodeErrorCode};
  }
  if (const std::string beyond = ValueBeyondBounds(d); !beyond.empty()) {
    *messages << "FATAL: routing description " << number << ": " << beyond << ", which no catchment can have"
              << "[end-entry]";
    throw ErrorCode{kDescriptionCodeErrorCode};
  }
  CheckStorageNames(number, d);

  // The context hands each element pointers into this object: the output unit, areas, flows and
  // lake grids. CleanUp clears elements_ before it resets flows_.
  reach_context context;
  context.dt = time_interval;
  context.subintervals = parameters_.wq.subintervals;
  context.zone_count = zone_count;
  context.code_map = zone_code_map;
  context.max_code = max_zone_code;
  context.nodata_value = nodata_value;
  context.output_unit = &output_unit_;
  context.areas = &areas_;
  context.flows = &flows_;
  context.start = start_date;
  context.output_directory = DefaultOutputDirectory ? *DefaultOutputDirectory : std::string();
  context.interval_end_shift = GetIntervalEndShift();
  // With lake modelling off, the elements get no lake grids.
  context.lake = lake_switch_ != 0 ? &lake_grids_ : nullptr;
  // A warm start, whether set by the storage read mode or by the lake section, tells the element
  // to take the lake volume from the ponding grid.
  context.lake_volume_from_ponding = skip_initialization_ != 0;
  auto element = std::make_unique<routingclass>(messages, context, d.outlet_code, d.area, d.divisor);
  // Recorded only after all checks have passed, so a later description naming the same outlet is
  // refused by the check above.
  element_number_[static_cast<size_t>(outlet)] = number;
  elements_.push_back(std::move(element));
  routingclass& e = *elements_.back();

  // Channels are counted from 1 for the messages of CheckTributary.
  int channel = 0;
  for (const channel_part& part : d.channels) {
    ++channel;
    const channel_values values = ChannelValues(part.values);
    switch (part.kind) {
      case channel_kind::tributary:
      case channel_kind::summed: {
        // Each code is linked as soon as it is checked, so that a code named
        // twice in one channel is refused too.
        auto link = [&](int code, bool summed) {
          CheckTributary(number, d, channel, code, summed);
          tributaries_.push_back(ZoneIndex(code));
          downstream_[static_cast<size_t>(ZoneIndex(code))] = outlet;
        };
        // The first code is summed only in a SUMTRIB channel, while codes joined by "&" are always
        // checked as summed.
        link(part.code, part.kind == channel_kind::summed);
        for (int code : part.joined) link(code, true);
        e.SetUpChannel(part.kind, part.code, part.joined, values, parameters_.wq, observed_substitution_);
        break;
      }
      case channel_kind::inflow: {
        // The description reader has checked the inflows.
        const int k = part.code;
        e.SetUpChannel(channel_kind::inflow, k, {}, values, parameters_.wq, observed_substitution_);
        // The constant is passed only in constant mode; otherwise 0 is passed.
        e.InitInflow(k, part.mode, part.mode == inflow_mode::constant ? part.constant : 0.0, part.file,
                     part.start_row, part.column, start_date);
        break;
      }
    }
  }
  for (const abstraction_part& part : d.abstractions) e.SetAblaufModus(part);
  for (const reservoir_part& part : d.reservoirs) e.SetSpeicherParams(part);
}

void abflussmodellklasse::OpenStatistics() {
  // Zone entries 0..zone_count are copied into a member vector, and its data pointer is handed to
  // the statistics object.
  statistics_zones_.assign(zone_table, zone_table + zone_count + 1);
  std::string file_name = parameters_.statistics.file;
  int error = 0;
  statistics_ = std::make_unique<routstatistic>(
      error, messages, statistics_zones_.data(), zone_count, parameters_.statistics.code, file_name,
      DefaultOutputDirectory.get(), output_list_count, output_list.empty() ? nullptr : output_list.data(),
      time_interval < kMinuteColumnBelow, areas_.fraction.data());
  // The statistics constructor reports failure through `error`, and a non-zero code ends the
  // set-up.
  if (error != 0) throw ErrorCode{error};
  // The output unit must be known before the header is written, because the title depends on it.
  ReadOutputUnit();
  statistics_->WriteHeader(Title(output_unit_), name);
}

void abflussmodellklasse::ReadOutputUnit() {
  section_reader in(*this, kOutputIntervalSection, {.section_in_prompts = false});
  // The values before the unit, each with the rest of its line, as the
  // set-up reads them: blank lines and comments between them are passed over.
  std::string token, rest;
  // With kOutputUnitValue 3, values one and two are read and dropped, each with the rest of its
  // line, before the unit is read.
  for (int i = 1; i < kOutputUnitValue; ++i) {
    in.Token(token);
    in.Line(rest);
  }
  output_unit_ = in.Integer("unit of the routed discharge (third value) in " +
                            std::string(kOutputIntervalSection) + " for ");
  in.Close();
}

// ============================================================== linking

void abflussmodellklasse::InitLakeModel(const std::string& section) {
  // Lake modelling needs the lake code grid. The lake section then sets the switch and may turn a
  // warm start on or off; without the grid, both keep the values they already had.
  if (FindGrid(kLakeCodesName, false) > 0) {
    const lake_section lake = ReadLakeSection(*this, section, lake_values::readgrids);
    lake_switch_ = lake.flow_control;
    skip_initialization_ = lake.readgrids;
    return;
  }
  *messages << "INFO: no LAKE-grid was found in " << name << "\n"
            << "Lake modelling is switched off for " << name << ".\n"
            << "[end-entry]";
}

void abflussmodellklasse::LinkInputGrids(bool interception_first) {
  // Does nothing with routing or lake modelling off. Otherwise the cell count starts anew with a
  // single entry for this process.
  if (flow_control_parameter == 0 || lake_switch_ == 0) return;
  lake_cells_.assign(1, 0);
  const int lakes = FindGrid(kLakeCodesName, false);
  if (lakes == 0) return;
  lake_codes_ = (*grids)[lakes].data;
  FindRequiredGrid("ponding_storage");
  FindRequiredGrid(LayerGridName(kRealTranspirationBase, 0));
  // With interception_first the snow outflow grid is preferred over throughfall; either way,
  // precipitation is the last choice.
  const int input =
      interception_first
          ? FindOneOfThreeGrids(kSnowOutflowName, LayerGridName(kThroughfallBase, 0), "precipitation")
          : FindOneOfThreeGrids(LayerGridName(kThroughfallBase, 0), kSnowOutflowName, "precipitation");
  lake_input_ = (*grids)[input].data;
  if (double** regions = OptionalGridData("MPIRegions", false)) regions_ = regions;

  // A cell is counted when the first grid of the table has a value above nodata there (if that
  // grid has data), when it lies in region kUnusedRegion (if a region grid exists), and when its
  // lake code is above nodata.
  double** zones = (*grids)[1].data;
  for (int r = 1; r <= nrows; ++r) {
    const row_range cols = ColumnsOf(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (zones && !(zones[r][c] > nodata_value)) continue;
      if (regions_ && regions_[r][c] != kUnusedRegion) continue;
      if (lake_codes_[r][c] > nodata_value) ++lake_cells_[0];
    }
  }
  for (size_t j = 0; j < lake_cells_.size(); ++j)
    *messages << "DEBUG: lakeCellsPerMPIRank[" << static_cast<int>(j) << "] " << lake_cells_[j]
              << "[end-entry]";
}

void abflussmodellklasse::CopyInputOnLakes() {
  // Only cells with a lake code are overwritten; other cells keep what they held, which is 0 from
  // registration.
  if (!lake_codes_ || !lake_input_) return;
  double** target = precipitation_on_lakes_.get();
  for (int r = 1; r <= nrows; ++r) {
    const row_range cols = ColumnsOf(r);
    for (int c = cols.first; c <= cols.last; ++c)
      if (lake_codes_[r][c] > nodata_value) target[r][c] = lake_input_[r][c];
  }
}

void abflussmodellklasse::SetSubbasinRunoff(double** runoff) {
  // With routing off the call is ignored. A null runoff grid with routing on is fatal, and
  // InitializeRouting relies on this when no runoff was set.
  if (flow_control_parameter == 0) return;
  runoff_ = runoff;
  if (runoff_) return;
  *messages
      << "FATAL: No valid discharges for discharge routing!\nYou have to run the model including at least "
         "precipitation interpolation and soil model\nif discharges are wished."
      << "[end-entry]";
  throw ErrorCode{kNoRunoffCode};
}

void abflussmodellklasse::InitializeRouting() {
  if (flow_control_parameter == 0) return;
  if (!runoff_) SetSubbasinRunoff(nullptr);
  const int positions = zone_count + inflow_count_;
  // Row 0 of the runoff grid holds the subbasin values at indices 1..zone_count; the inflow
  // positions start at 0.
  for (int p = 1; p <= zone_count; ++p) flows_.step[static_cast<size_t>(p)] = runoff_[0][p];
  for (int p = zone_count + 1; p <= positions; ++p) flows_.step[static_cast<size_t>(p)] = 0.0;
  const observed_values* observed = observed_ && observed_->Opened() ? observed_.get() : nullptr;
  for (const auto& element : elements_) element->InitFlowArrays(observed, &column_map_);
  // Sets every subinterval 1..subintervals of each position to its step value, as RunTimeStep also
  // does each step.
  auto copy_to_subintervals = [&] {
    for (int p = 1; p <= positions; ++p) {
      double* sub = flows_.Sub(p);
      std::fill(sub + 1, sub + flows_.subintervals + 1, flows_.step[static_cast<size_t>(p)]);
    }
  };
  copy_to_subintervals();

  *messages << "checking connection of internal inflows and abstractions"
            << "[end-entry]";
  // Runs before the channel storages are set and before any pass routes water, so a mismatch
  // between inflows and abstractions ends the set-up first.
  ConnectAbstractions();

  for (const auto& element : elements_) element->InitChannelStorages();
  long hours = 0;
  // The passes cover the summed largest low-flow hours of all elements: 48 hours at a 60-minute
  // step give 48 passes, and at 1440 minutes ceil(2) = 2. The count is kept between 1 and 1e9 so
  // that it fits an int.
  for (const auto& element : elements_) hours += element->LargestLowFlowHours();
  constexpr double kMostPasses = 1e9;
  initialization_passes_ = static_cast<int>(
      std::clamp(std::ceil(static_cast<double>(hours) * kMinutesPerHour / time_interval), 1.0, kMostPasses));
  // A warm start keeps the pass count but routes nothing.
  if (skip_initialization_ != 0) return;

  *messages << "routing the initialization discharges (" << initialization_passes_ << " times)"
            << "[end-entry]";
  // Each pass saves the step values, routes them, and then restores only the subbasin runoff at
  // 1..zone_count. Every pass therefore routes the same runoff, while the inflow positions carry
  // over what the previous pass delivered.
  std::vector<double> kept(flows_.step.begin(), flows_.step.begin() + positions + 1);
  for (int pass = 0; pass < initialization_passes_; ++pass) {
    // A stop signal can end the set-up between passes.
    EndSetUpIfStopSignal(messages, "the routing of the initialization discharges (pass " +
                                       std::to_string(pass + 1) + " of " +
                                       std::to_string(initialization_passes_) + ")");
    std::copy(flows_.step.begin() + 1, flows_.step.begin() + positions + 1, kept.begin() + 1);
    copy_to_subintervals();
    for (const auto& element : elements_)
      element->RouteStep(0, start_date.month, start_date.day, start_date.hour, 0);
    *messages << ".";
    std::copy(kept.begin() + 1, kept.begin() + zone_count + 1, flows_.step.begin() + 1);
  }
  *messages << "[end-entry]";
}

void abflussmodellklasse::ConnectAbstractions() {
  constexpr const char* kHead =
      "FATAL: \n ---> Error in connecting internal abstractions with internal inflows:\n";
  // For each internal inflow of every element, the internal abstractions of all elements with the
  // same number are searched. A second match is fatal, a match within the same outlet is fatal,
  // and no match at all is fatal too.
  for (size_t e = 0; e < elements_.size(); ++e) {
    const routingclass& receiving = *elements_[e];
    for (const channel_row& row : receiving.Rows()) {
      if (row.kind != channel_kind::inflow || row.mode != inflow_mode::internal) continue;
      const int k = row.inflow_number;
      bool found = false;
      for (size_t f = 0; f < elements_.size(); ++f) {
        const routingclass& giving = *elements_[f];
        for (int a = 1; a <= giving.AbstractionCount(); ++a) {
          AL_class& abstraction = giving.Abstraction(a);
          if (!abstraction.Internal() || abstraction.Number() != k) continue;
          if (found) {
            *messages << kHead << "in routing description " << f + 1 << " for TG " << giving.OutletCode()
                      << ":\n"
                      << "Inflow " << k << " is already connected to an internal abstraction.\n"
                      << "Each abstaction (AL-element) must be conencted to exactly one internal "
                         "inflow(ZL-element)\n"
                      << "[end-entry]";
            throw ErrorCode{kInflowConnectedTwiceCode};
          }
          if (giving.OutletCode() == receiving.OutletCode()) {
            *messages << kHead << "Abstraction AL " << abstraction.Number() << " from routing description "
                      << f + 1 << " and inflow ZL " << k
                      << " are both defined for the same routing-subbasin TG " << giving.OutletCode() << ".\n"
                      << "this is not allowed\n"
                      << "[end-entry]";
            throw ErrorCode{kSameOutletConnectionCode};
          }
          // The cap of a rule looks at the receiving element's first
          // tributary, in m3/s over the area its depth lies on.
          const channel_row* first = receiving.RowCount() > 0 && receiving.Row(1).kind != channel_kind::inflow
                                         ? &receiving.Row(1)
                                         : nullptr;
          // The tributary is the receiving element's first row when that row is no inflow;
          // otherwise position 0 and area 0 are passed.
          const int tributary = first ? first->position : 0;
          abstraction.Connect(receiving.OutletPosition(), receiving.Area(), receiving.Divisor(), tributary,
                              tributary > 0 ? areas_.PositionArea(tributary) : 0.0);
          found = true;
        }
      }
      if (!found) {
        *messages << kHead << "in routing description " << e + 1 << " for TG " << receiving.OutletCode()
                  << ":\n"
                  << "Internal Inflow ZL " << k << " has no conenction to an internal abstraction.\n"
                  << "this is not allowed\n"
                  << "[end-entry]";
        throw ErrorCode{kUnconnectedInflowCode};
      }
    }
  }
  // A second sweep finds internal abstractions that no inflow of their number connected to.
  for (size_t f = 0; f < elements_.size(); ++f) {
    const routingclass& giving = *elements_[f];
    for (int a = 1; a <= giving.AbstractionCount(); ++a) {
      const AL_class& abstraction = giving.Abstraction(a);
      if (!abstraction.Internal() || abstraction.Connected()) continue;
      *messages << kHead << "in routing description " << f + 1 << " for TG " << giving.OutletCode() << ":\n"
                << "Internal abstraction AL " << abstraction.Number()
                << " is not connected to any internal inflow.\n"
                << "[end-entry]";
      throw ErrorCode{kUnconnectedAbstractionCode};
    }
  }
}

carried_state abflussmodellklasse::CarriedState() {
  carried_state state;
  // The block's name, the names of its parts, and the writer and reader that this object supplies.
  state.block = {kStateSection,
                 {"delay line", "Qaus", "qvzuq", "reservoir", "useRunningAvg",
                  "delay end and compensation volume", "discharge delivered to inflow", "level of reservoir"},
                 [this](std::FILE* file) { WriteStateBlock(file); },
                 [this](const std::string& path) { ReadStateBlock(path); }};
  const bool on = flow_control_parameter > 0;
  // The block is read only with routing on and a state file that reads blocks and does not hold
  // the soil block alone. It is written only when routing is on and the run is ready.
  state.read_block = on && state_file && state_file->ReadsBlocks() && !state_file->SoilBlockAlone();
  state.write = on && ready;
  return state;
}

void abflussmodellklasse::ReadStorageFile() { ReadCarriedState(CarriedState()); }

void abflussmodellklasse::ReadStateBlock(const std::string& path) {
  // Held by a unique_ptr with file_closer, so every throw below closes the file.
  std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "r"));
  if (!file) {
    *messages << "FATAL: error opening storage content file " << path << "[end-entry]";
    throw ErrorCode{kStateFileOpenErrorCode};
  }
  state_file_reader reader(file.get());
  int format = kStateFormatWithSizes;
  double stored_step = time_interval;
  // The current section is tried first. Failing that, the file is rewound and searched for the
  // older section, which is read as format 1.
  if (!reader.FindLineContaining(kStateSection)) {
    *messages << "INFORMATION: couldn't find section " << kStateSection << ", looking now for "
              << kOlderStateSection << " in " << path << "[end-entry]";
    reader.Rewind();
    format = 1;
    if (!reader.FindLineContaining(kOlderStateSection)) {
      *messages << "FATAL: error locking for the section " << kStateSection << " or " << kOlderStateSection
                << " in " << path << "[end-entry]";
      throw ErrorCode{kStateContentErrorCode};
    }
  }
  if (format == kStateFormatWithSizes) {
    // The stored step must be a positive number, and NaN also fails !(x > 0). The elements receive
    // it together with the format.
    if (!reader.ReadDouble(stored_step) || !(stored_step > 0.0)) {
      *messages << "FATAL: error reading the time step of " << kStateSection << " in " << path
                << " (position " << reader.Line() << ")"
                << "[end-entry]";
      throw ErrorCode{kStateContentErrorCode};
    }
    reader.SkipRestOfLine();
  }
  for (const auto& element : elements_) element->ReadState(reader, path, stored_step, format);
  // The kept values follow all element blocks, so they are read after the last element.
  ReadKeptValues(reader, path);
}

// What the elements keep beyond their blocks stands after all of them,
// before the next module's block ("[...]") or the end of the file; a state
// file written before it was carried has none.
void abflussmodellklasse::ReadKeptValues(state_file_reader& reader, const std::string& path) {
  // Nothing is looked for when no element keeps values.
  const bool kept = std::ranges::any_of(elements_, [](const auto& e) { return e->KeepsValues(); });
  if (!kept) return;
  // Blank lines are passed over. If a section start or the end of the file comes next, the state
  // file holds no kept values and the elements keep their cold-start values.
  std::string line;
  while (reader.PeekLine(line) && IsBlankLine(line)) reader.ReadLine(line);
  if (!reader.PeekLine(line) || line.starts_with("[")) {
    *messages << "INFO: " << name << ": the state file " << path
              << " holds no delay state of the channels (where each delay segment ends, the compensation "
                 "volumes), no discharge delivered to the internal inflows and no reservoir levels: they "
                 "start as in a cold start"
              << "[end-entry]";
    return;
  }
  for (const auto& element : elements_) element->ReadKeptValues(reader);
}

// Writes the layout ReadStateBlock expects: the section name, the time step with three decimals on
// its own line, each element's state, then all kept values, and a closing blank line.
void abflussmodellklasse::WriteStateBlock(std::FILE* file) {
  std::fprintf(file, "%s\n", kStateSection);
  std::fprintf(file, "%.3f (timestep in minutes)\n", time_interval);
  for (const auto& element : elements_) element->WriteState(file);
  for (const auto& element : elements_) element->WriteKeptValues(file);
  std::fprintf(file, "\n");
}

void abflussmodellklasse::CollectReservoirs(std::vector<SP_class*>& reservoirs) {
  if (flow_control_parameter == 0) return;
  for (const auto& element : elements_) element->CollectReservoirs(reservoirs);
}

// ============================================================== time step

double abflussmodellklasse::SimulatedDischarge(int zone) const {
  // A zone's step value is a depth and is converted only when the output unit asks for discharge.
  // Doubling the divisor halves the discharge for the same depth.
  const double depth = flows_.step[static_cast<size_t>(zone)];
  if (output_unit_ != kDischargeOutputUnit) return depth;
  // An outlet's depth lies over its whole upstream area divided by its divisor.
  return depth * areas_.fraction[0] * areas_.fraction[static_cast<size_t>(zone)] * kDepthToDischargeFactor /
         time_interval / areas_.divisor[static_cast<size_t>(zone)];
}

// The order within each step: lake input copied, subbasin runoff loaded, external inflows read,
// values spread over the subintervals, elements routed in description order, non-finite results
// refused, then the comparison, the observed advance and the statistics.
void abflussmodellklasse::RunTimeStep(int minute, int hour, int day, int month, int year) {
  if (flow_control_parameter == 0) return;
  if (lake_switch_ != 0) CopyInputOnLakes();
  ReportProgress(minute, hour, day, month, year);

  // Subbasin positions are reloaded from runoff every step; inflow positions keep what the
  // external inflows or the previous routing put there.
  for (int p = 1; p <= zone_count; ++p) flows_.step[static_cast<size_t>(p)] = runoff_[0][p];
  for (const auto& element : elements_) element->ReadExternalInflows(year, month, day, hour, minute);
  const int positions = zone_count + inflow_count_;
  for (int p = 1; p <= positions; ++p) {
    double* sub = flows_.Sub(p);
    std::fill(sub + 1, sub + flows_.subintervals + 1, flows_.step[static_cast<size_t>(p)]);
  }
  for (const auto& element : elements_) element->RouteStep(year, month, day, hour, minute);
  // A discharge no table can hold ends the run before it is written.
  for (int i = 1; i <= zone_count; ++i)
    if (const double routed = flows_.step[static_cast<size_t>(i)]; !std::isfinite(routed))
      RaiseNotFiniteSubbasin("routed discharge", static_cast<int>(zone_table[i].code), routed);

  // The comparison uses the observed values before Advance moves them on to the next step.
  CompareWithObserved();
  if (observed_) observed_->Advance(model_date{minute, hour, day, month, year});
  WriteStatistics(minute, hour, day, month, year);
}

void abflussmodellklasse::CompareWithObserved() {
  if (!observed_ || !observed_->Comparing()) return;
  ++compared_steps_;
  // The first efficiency_offset compared steps are only counted: with an offset of 24, the sums
  // start at the 25th step.
  if (compared_steps_ <= parameters_.efficiency_offset) return;
  for (int i = 1; i <= zone_count; ++i) {
    const int column = column_map_[static_cast<size_t>(i)];
    // Zones without an observed column are left out.
    if (column <= 0) continue;
    const double simulated = SimulatedDischarge(i);
    for (int row = 0; row < kWindowRows; ++row)
      AddComparison(linear_sums_->at(row, i), log_sums_->at(row, i), simulated,
                    observed_->Value(row, column));
  }
}

void abflussmodellklasse::WriteStatistics(int minute, int hour, int day, int month, int year) {
  // Every zone's value is written each step, in the unit that SimulatedDischarge gives.
  statistics_->StartStep();
  for (int i = 1; i <= zone_count; ++i) statistics_->AddDischarge(i, SimulatedDischarge(i));
  statistics_->EndStepDischarge(year, month, day, hour, minute);
}

void abflussmodellklasse::FlushBuffers() {
  // There is nothing to flush with routing off or before the statistics exist.
  if (flow_control_parameter == 0 || !statistics_) return;
  statistics_->FlushRows();
  for (const auto& element : elements_) element->FlushResults();
}

// ============================================================== clean-up

void abflussmodellklasse::CleanUp() {
  // The state is written while the elements still exist. Efficiencies are written only when the
  // run is ready and observed data were open, and before observed_ is reset.
  if (flow_control_parameter > 0) {
    WriteCarriedState(CarriedState());
    FreeTracers();
    if (ready && observed_ && observed_->Opened() && statistics_)
      statistics_->WriteEfficiency(*linear_sums_, *log_sums_);
    observed_.reset();
    if (statistics_) statistics_->CleanUp();
    statistics_.reset();
    // Changes of discharge class move water into or out of the channels'
    // compensation volumes, which keep it: what a run left there.
    if (ready)
      for (const auto& element : elements_)
        if (element->RowCount() > 0)
          *messages << "INFO: routing element TG " << element->OutletCode()
                    << ": the compensation volume of its channels' changes of discharge class holds "
                    << element->CompensationVolume() << " m3 (below 0: water that longer delays created)"
                    << "[end-entry]";
    // The elements are cleaned up and cleared before flows_ is reset, because they hold its
    // address.
    for (const auto& element : elements_) element->CleanUp();
    elements_.clear();
    flows_ = flow_arrays{};
  }
  // The slot is released and the index set to 0, so the destructor does not release it a second
  // time.
  if (precipitation_on_lakes_index_ > 0) {
    ReleaseGrid(precipitation_on_lakes_index_);
    precipitation_on_lakes_index_ = 0;
    precipitation_on_lakes_.reset();
  }
  modelobject::CleanUp();
}

}  // namespace velmo
