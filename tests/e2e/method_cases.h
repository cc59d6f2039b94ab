// The configurations of the example catchment that the end-to-end tests of
// the methods run: each changes the example's set-up in one respect (a snow,
// glacier, interception, evapotranspiration or soil method, daily steps, a
// lake, permafrost), and the helpers that make them (synthetic weather of
// any period, glaciers, lakes, the glacier state of a warm start).
#pragma once

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/balance_run.h"
#include "e2e/example_run.h"

namespace velmo::test {

// Replaces every `from` of the control file by `to`; at least one when
// `required`.
void ReplaceAll(example_run& run, const std::string& from, const std::string& to, bool required = true);
// Adds standard grids (lines as in the section) to "[standard_grids]".
void AddStandardGrids(example_run& run, const std::vector<std::string>& lines);
// Writes grid `file` from the grid `from` of the example: a cell's value v
// becomes `value_at(row, col, v)`, nodata stays.
void RewriteGrid(example_run& run, const std::string& from, const std::string& file,
                 const std::function<double(int, int, double)>& value_at);
// A grid of the example's domain: `value_at(row, col)` where the subbasin
// grid has a cell, nodata elsewhere.
void WriteGrid(example_run& run, const std::string& file, const std::function<double(int, int)>& value_at);

void SnowMethod(example_run& run, int method);
// From method 31 on with the energy-balance snow method 5.
void Interception(example_run& run, int method);
void Evapotranspiration(example_run& run, int method);
void Soil(example_run& run, int method, bool infiltration);
// Every module steps a day (the station records of each day summed or
// averaged at its end) through March.
void Daily(example_run& run);
// Every module steps a day; the model time is left as it is.
void DailySteps(example_run& run);

// A day of the synthetic weather (from 1 January 2000 on).
struct calendar_day {
  int day = 1;
  int month = 1;
  int year = 2000;
};
// Weather of the days from `first` to `last` at the example's stations,
// daily or hourly, and the model time set to them (from the example's
// own): a seasonal temperature (coldest in mid-January, warmest in July)
// that falls by 0.6 K per 100 m (hourly: warmest at 15 h), rain or snow
// every third day (hourly: spread over the day), radiation that follows the
// sun. No grid of every step is written. With `steady_vapour` the air keeps
// the day's vapour pressure.
void SyntheticWeather(example_run& run, calendar_day first, calendar_day last, bool hourly,
                      bool steady_vapour = false);
// Only the station records of SyntheticWeather.
void SyntheticStations(example_run& run, calendar_day first, calendar_day last, bool hourly,
                       bool steady_vapour = false);
// The model time of a run from `first` to `last` as SyntheticWeather writes
// it into the control file.
std::string Period(calendar_day first, calendar_day last);
// The year 2000 in daily steps.
void DailyYear(example_run& run);
void RadiationCorrectionOff(example_run& run);
// A glacier (code 1) on the lowest cells of the valley, with `thaw` in the
// week of 12 March; with `upper` a second glacier (code 2) under the crest
// of subbasin 1.
void Glacier(example_run& run, int method, bool thaw = true, bool upper = false);
// Moves the glacier evaluation to `day_month` ("15 2") and sets the depth of
// snow that starts a glacier and the share of a new glacier cell ("5 1.0").
void Evaluation(example_run& run, const std::string& day_month, const std::string& threshold_and_share);
// The glacier's state grids written at the end of the run.
void GlacierStateGrids(example_run& run);
// The run starts from the stored state, the glacier model's grids too: its
// read-grid line, after the table `table_line` (qsnowglac.stat), set to 1.
void ReadStoredGlacierState(example_run& run, const std::string& table_line);
// Both land uses follow the weather with the dynamic phenology `method`
// (3 to 6): the leaves come out in spring after a forcing sum (3, 4, 6) or
// reach each fix point with a forcing threshold (5). Methods 4 and 6 take
// the forcing sum of method 3 until their chilling period begins (day 300,
// 240), which then sets their threshold of the spring; method 6 drops its
// leaves after a cold spell. The leaf areas, covers and root depths of the
// fix points stay those of the example.
void DynamicPhenology(example_run& run, int method);
// Permafrost under the whole valley; `refreeze_days` under more than 5 mm of
// snow freeze it again.
void Permafrost(example_run& run, double refreeze_days = 0.5);
// The reservoir at the outlet of subbasin 2 becomes a lake of one cell, or
// of three whose beds lie between the levels of the level-volume table.
void OneCellLake(example_run& run);
void ThreeCellLake(example_run& run);

// A case's test name: the letters and digits of its name.
struct case_name {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string name;
    for (char ch : info.param.name)
      if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
    return name;
  }
};

struct method_case {
  std::string name;
  std::function<void(example_run&)> set_up;
  // Terms and stores the configuration must have used (besides
  // precipitation, runoff, evapotranspiration and the canopy, snow and soil).
  std::vector<water_term> terms = {};
  std::vector<water_store> stores = {};
  bool daily = false;
};
void PrintTo(const method_case& c, std::ostream* out);

// Every configuration: the example (reservoir and abstraction) and each of
// its methods changed, daily steps, glaciers, lakes and permafrost.
std::vector<method_case> MethodCases();

}  // namespace velmo::test
