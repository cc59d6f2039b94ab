// What the land use carries from one run to the next beside the state file:
// the season of the dynamic phenology (its sums, the days it reached, the
// last days' temperatures) and a root-zone capacity that was given as a grid
// and has followed the roots since. A warm start takes them back, so that a
// chain of runs is the continuous run.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "framework/diagnostics.h"
#include "framework/gridio.h"
#include "framework/gridtable.h"
#include "setup/defltuzr.h"
#include "setup/statefile.h"

namespace velmo {
namespace {

constexpr const char* kTemperatureAverageName = "TemperatureAVG";
constexpr const char* kLeafFallDayName = "StartDayOfLeaveFall";
constexpr const char* kMovingAverageName = "TemperatureMOVAVG7";
constexpr const char* kStartTimesName = "MultipleStartTimes";
// A carried chilling sum below 0: the land use still sums the forcing of its
// first season, as a chilling sum given below 0 at a cold start says.
constexpr double kFirstSeason = -1.0;
constexpr const char* kAsInAColdStart = "as in a cold start";
// The block of the state file: the day whose values the vegetation holds.
constexpr const char* kSection = "[landuse_table]";
constexpr const char* kVegetationDayLabel = "(year, month and day of the vegetation)";
// Code of a block that cannot be read: that of a state that does not fit.
constexpr int kStateBlockCode = 71;

// The season grids of a layer that are carried as they are held.
constexpr std::array<layer_grid_kind, 3> kPlainSeasonGrids = {kForcingSumGrid, kPhenoStartGrid, kFStarGrid};

// The land use of layer `layer` at a cell of the domain, or null.
const landuse_table_entry* LanduseAt(const defaultini& setup, int layer, int r, int c) {
  if (!(setup.zone_grid[r][c] > setup.nodata_value)) return nullptr;
  const double value = setup.landuse_layer_grids[static_cast<std::size_t>(layer)][r][c];
  if (!(value > setup.nodata_value)) return nullptr;
  const int position = CellInteger(value);
  if (position < 1 || static_cast<std::size_t>(position) >= setup.landuse_table.size()) return nullptr;
  return &setup.landuse_table[static_cast<std::size_t>(position)];
}

// The vegetation layers whose season is kept (0: no dynamic phenology).
int SeasonLayers(const defaultini& setup) {
  const vegetation_grid_lists& lists = setup.parameter_grid_lists;
  if (!lists.dynamic_phenology || !lists.temperature_avg || !lists.movavg7_stack) return 0;
  return std::max(0,
                  std::min({setup.landuse_layer_count, static_cast<int>(setup.landuse_layer_grids.size()) - 1,
                            static_cast<int>(lists.layer_data[kPhenoStartGrid].size()) - 1}));
}

bool CarriesRootZoneCapacity(const defaultini& setup) {
  return setup.available_soil_moisture && !setup.available_soil_moisture_derived;
}

}  // namespace

carried_state defaultini::CarriedState() {
  carried_state state;
  const auto inside = [this](int r, int c) { return zone_grid[r][c] > nodata_value; };
  const bool capacity = CarriesRootZoneCapacity(*this);
  if (capacity) {
    double** given = available_soil_moisture;
    state.grids.push_back(
        {kAvailableSoilMoistureName, given, state_grid_kind::kStore,
         [inside, given, this](int r, int c) { return inside(r, c) && given[r][c] != nodata_value; },
         "as the grid gives it, at the roots of the day before the first step"});
  }
  const int L = SeasonLayers(*this);
  vegetation_grid_lists& lists = parameter_grid_lists;
  if (L >= 1) {
    const std::string cold = std::string(", ") + kAsInAColdStart;
    state.grids.push_back(
        {kTemperatureAverageName, lists.temperature_avg, state_grid_kind::kSigned, inside, "at 0" + cold});
    state.grids.push_back({kLeafFallDayName, lists.leaf_fall_day, state_grid_kind::kDays, inside,
                           "at 0 (no leaf fall this season)" + cold});
    state.stacks.push_back(MovingAverageDays());
    FillCarriedChillingSums(L);
    for (int l = 1; l <= L; ++l) {
      const auto layer = static_cast<std::size_t>(l);
      const auto with_landuse = [this, l](int r, int c) { return LanduseAt(*this, l, r, c) != nullptr; };
      for (const layer_grid_kind kind : kPlainSeasonGrids)
        state.grids.push_back({LayerGridName(kLayerGridNames[kind], l), lists.layer_data[kind][layer],
                               state_grid_kind::kSigned, with_landuse, "as the set-up gives it" + cold});
      state.grids.push_back({LayerGridName(kLayerGridNames[kChillingSumGrid], l),
                             carried_chilling_[layer].get(), state_grid_kind::kSigned, with_landuse,
                             "at 0" + cold});
      if (lists.start_time_lists_used && lists.start_times[layer]) state.stacks.push_back(StartTimeLists(l));
    }
  }
  // The day of the vegetation, which a warm start goes on from.
  const bool vegetation = VegetationLayerCount() >= 1;
  if (vegetation)
    state.block = {kSection,
                   {"day of the vegetation"},
                   [this](std::FILE* file) { WriteVegetationBlock(file); },
                   [this](const std::string& path) { ReadVegetationBlock(path); }};
  state.read_files = state_file && state_file->WarmStart();
  state.read_block = vegetation && state.read_files;
  state.write = ready && state_file && !state_file->Name().empty() && (capacity || L >= 1 || vegetation);
  return state;
}

void defaultini::ReadStateFile() {
  if (!state_file || !state_file->WarmStart()) return;
  ReadCarriedState(CarriedState());
  TakeCarriedChillingSums(SeasonLayers(*this));
  StartVegetationOfTheRunBefore();
}

void defaultini::WriteVegetationBlock(std::FILE* file) const {
  std::fprintf(file, "%s\n%d %d %d %s\n\n", kSection, vegetation_day.year, vegetation_day.month,
               vegetation_day.day, kVegetationDayLabel);
}

void defaultini::ReadVegetationBlock(const std::string& path) {
  const GridFile file(std::fopen(path.c_str(), "r"));
  state_file_reader reader(file.get());
  if (!file || !reader.FindLineContaining(kSection)) {
    *messages << "INFO: " << name << ": the state file " << path << " holds no block " << kSection
              << ": the vegetation goes on from the day before the first step's day, as a run that ended "
                 "with that day's last step leaves it"
              << "[end-entry]";
    return;
  }
  int year = 0, month = 0, day = 0;
  std::string rest;
  const bool read = reader.ReadInt(year) && reader.ReadInt(month) && reader.ReadInt(day) &&
                    reader.ReadLabel(kVegetationDayLabel, rest);
  if (!read || month < 1 || month > 12 || day < 1 || day > DaysInMonth(month, year)) {
    RaiseFatal(messages,
               std::string("FATAL: error in storage file content reading ") + kSection + ": line " +
                   std::to_string(reader.Line()) + " of " + path + " holds no day of the year before \"" +
                   kVegetationDayLabel + "\"",
               kStateBlockCode);
  }
  carried_vegetation_day_ = {0, 0, day, month, year};
}

void defaultini::FillCarriedChillingSums(int layer_count) {
  const vegetation_grid_lists& lists = parameter_grid_lists;
  carried_chilling_.resize(static_cast<std::size_t>(layer_count) + 1);
  for (int l = 1; l <= layer_count; ++l) {
    owned_matrix& carried = carried_chilling_[static_cast<std::size_t>(l)];
    if (!carried) carried = owned_matrix(matrix(1, nrows, 1, ncols, nrows));
    double** sum = lists.layer_data[kChillingSumGrid][static_cast<std::size_t>(l)];
    for (int r = first_row; r <= last_row; ++r)
      for (int c = 1; c <= ncols; ++c) {
        const landuse_table_entry* record = LanduseAt(*this, l, r, c);
        const bool first_season = record && record->UsesStartHold() && record->forcing_active;
        carried.get()[r][c] = first_season ? kFirstSeason : sum[r][c];
      }
  }
}

void defaultini::TakeCarriedChillingSums(int layer_count) {
  const vegetation_grid_lists& lists = parameter_grid_lists;
  for (int l = 1; l <= layer_count; ++l) {
    double** carried = carried_chilling_[static_cast<std::size_t>(l)].get();
    double** sum = lists.layer_data[kChillingSumGrid][static_cast<std::size_t>(l)];
    for (int r = first_row; r <= last_row; ++r)
      for (int c = 1; c <= ncols; ++c) {
        const landuse_table_entry* record = LanduseAt(*this, l, r, c);
        if (!record) continue;
        // A land use whose own chilling period has begun sums its own forcing
        // from now on, as in the run before.
        const bool first_season = record->UsesStartHold() && carried[r][c] < 0.0;
        sum[r][c] = first_season ? 0.0 : carried[r][c];
        if (record->UsesStartHold() && !first_season)
          landuse_table[static_cast<std::size_t>(record - landuse_table.data())].SetForcingActive(false);
      }
  }
}

// Levels 1..7 hold the daily means of the days the chain has seen, nodata
// the days before its first; level 0 the count of cold days.
carried_stack defaultini::MovingAverageDays() {
  carried_stack days;
  days.name = kMovingAverageName;
  days.instead = std::string("empty, ") + kAsInAColdStart +
                 ": the mean of the last seven days takes only this "
                 "run's days";
  days.give = [this](int& numlevels) {
    const vegetation_grid_lists& lists = parameter_grid_lists;
    numlevels = kMovingAverageDays;
    owned_stack stack(Matrix3D(1, nrows, 1, ncols, kMovingAverageDays, nrows));
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        for (int d = 0; d <= kMovingAverageDays; ++d) {
          const bool kept =
              r >= first_row && r <= last_row && zone_grid[r][c] > nodata_value && d <= lists.mean_day_count;
          stack.get()[r][c][d] = kept ? lists.movavg7_stack[r][c][d] : nodata_value;
        }
    return stack;
  };
  days.take = [this](double*** stored, int numlevels) {
    RequireCarriedLevels(kMovingAverageName, numlevels, kMovingAverageDays);
    vegetation_grid_lists& lists = parameter_grid_lists;
    const auto refuse = [&](int r, int c, const std::string& what) {
      *messages << "FATAL: " << name << ": the state stack "
                << CarriedGridFile(state_file->Name(), kMovingAverageName) << " holds " << what << " at row "
                << r << ", column " << c
                << ", which no run leaves: the daily means of the same days at every cell, the count of cold "
                   "days in level 0"
                << "[end-entry]";
      throw ErrorCode{kGridReadErrorCode};
    };
    int seen = -1;  // days with a daily mean, the same at every cell
    for (int r = first_row; r <= last_row; ++r)
      for (int c = 1; c <= ncols; ++c) {
        if (!(zone_grid[r][c] > nodata_value)) continue;
        const double* cell = stored[r][c];
        if (cell[0] == nodata_value) refuse(r, c, "no count of cold days");
        int cell_days = 0;
        while (cell_days < kMovingAverageDays && cell[cell_days + 1] != nodata_value) ++cell_days;
        for (int d = cell_days + 1; d <= kMovingAverageDays; ++d)
          if (cell[d] != nodata_value) refuse(r, c, "a daily mean after a day without one");
        const auto count = [](int n) { return std::to_string(n) + (n == 1 ? " day" : " days"); };
        if (seen >= 0 && cell_days != seen)
          refuse(r, c,
                 "the daily means of " + count(cell_days) + " where the cells before hold those of " +
                     count(seen));
        seen = cell_days;
        double* target = lists.movavg7_stack[r][c];
        target[0] = cell[0];
        double sum = 0.0;
        for (int d = 1; d <= kMovingAverageDays; ++d) {
          target[d] = d <= cell_days ? cell[d] : 0.0;
          sum += target[d];
        }
        // The mean as the day's update makes it.
        lists.temperature_movavg7[r][c] = cell_days > 0 ? sum / cell_days : 0.0;
      }
    lists.mean_day_count = std::max(seen, 0);
  };
  return days;
}

// Per cell the day each fix point was reached (-1: not yet) and, in level 0,
// the forcing threshold reached last.
carried_stack defaultini::StartTimeLists(int layer) {
  carried_stack lists_of_layer;
  lists_of_layer.name = LayerGridName(kStartTimesName, layer);
  lists_of_layer.instead = std::string("from the days of the table, ") + kAsInAColdStart;
  lists_of_layer.give = [this, layer](int& numlevels) {
    const vegetation_grid_lists& lists = parameter_grid_lists;
    numlevels = lists.max_fix_point_count + 1;
    owned_stack stack(Matrix3D(1, nrows, 1, ncols, numlevels, nrows));
    double*** held = lists.start_times[static_cast<std::size_t>(layer)];
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) std::copy(held[r][c], held[r][c] + numlevels + 1, stack.get()[r][c]);
    return stack;
  };
  lists_of_layer.take = [this, layer](double*** stored, int numlevels) {
    vegetation_grid_lists& lists = parameter_grid_lists;
    RequireCarriedLevels(LayerGridName(kStartTimesName, layer), numlevels, lists.max_fix_point_count + 1);
    double*** held = lists.start_times[static_cast<std::size_t>(layer)];
    for (int r = first_row; r <= last_row; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (LanduseAt(*this, layer, r, c)) std::copy(stored[r][c], stored[r][c] + numlevels + 1, held[r][c]);
  };
  return lists_of_layer;
}

void defaultini::RequireCarriedLevels(const std::string& grid_name, int levels, int expected) const {
  if (levels == expected) return;
  *messages << "FATAL: " << name << ": the state stack " << CarriedGridFile(state_file->Name(), grid_name)
            << " holds the levels 0 to " << levels << ", where this run keeps 0 to " << expected
            << ": the state of a run with other land uses"
            << "[end-entry]";
  throw ErrorCode{kGridReadErrorCode};
}

}  // namespace velmo
