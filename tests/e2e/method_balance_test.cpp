// Every method keeps its water. The example catchment runs once per
// configuration, each changing the example's set-up in one respect (six days
// of hourly steps with snowfall, frost, a thaw and rain on snow; the month in
// daily steps), and after every pass the test closes the balance of each
// subbasin: what fell (and what the deposition index added to the snowfall,
// and what the glaciers' ice gave), less what evaporated, ran off and left
// for a lake, is the change of every store (canopy, snow canopy, snow cover
// with its part on glaciers, firn, soil, groundwater, direct runoff on its
// way to the outlet, the linear stores, the glaciers' storages, the ponded
// water of lake cells). The terms of every step go to a table beside the
// run's outputs, kept when the test fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/balance_run.h"
#include "e2e/control_run.h"
#include "landsurface/infilt.h"
#include "routing/abfluss.h"
#include "snow/glacier.h"
#include "snow/snowmod.h"

namespace velmo {
namespace {

using test::example_run;
using test::GridOf;
using test::OptionalGridOf;
using test::ReadFile;
using test::Replace;
using test::StackOf;
using test::WriteFile;

using test::balance_run;
using test::catchment_water;
using test::kStoreNames;
using test::kSubbasins;
using test::subbasin_water;
using test::water_store;
using test::water_term;
using enum test::water_term;
using enum test::water_store;

// ---------------------------------------------------------------- configurations

void ReplaceAll(example_run& run, const std::string& from, const std::string& to) {
  std::string text = ReadFile(run.dir / "example.ctl");
  std::size_t count = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    ++count;
  }
  ASSERT_GT(count, 0u) << from;
  WriteFile(run.dir / "example.ctl", text);
}

// Adds standard grids (lines as in the section) to "[standard_grids]".
void AddStandardGrids(example_run& run, const std::vector<std::string>& lines) {
  std::string text = ReadFile(run.dir / "example.ctl");
  const std::string head = "[standard_grids]\n";
  const std::size_t at = text.find(head);
  ASSERT_NE(at, std::string::npos);
  const std::size_t count_end = text.find_first_of(" \t", at + head.size());
  const int count = std::stoi(text.substr(at + head.size(), count_end - at - head.size()));
  std::string added;
  for (const std::string& line : lines) added += line + "\n";
  const std::size_t next_line = text.find('\n', at + head.size()) + 1;
  text.insert(next_line, added);
  text.replace(at + head.size(), count_end - at - head.size(),
               std::to_string(count + static_cast<int>(lines.size())));
  WriteFile(run.dir / "example.ctl", text);
}

// Writes grid `file` from the grid `from` of the example: a cell's value v
// becomes `value_at(row, col, v)`, nodata stays.
void RewriteGrid(example_run& run, const std::string& from, const std::string& file,
                 const std::function<double(int, int, double)>& value_at) {
  std::istringstream in(ReadFile(run.dir / from));
  std::string out, line;
  for (int k = 0; k < 6 && std::getline(in, line); ++k) out += line + "\n";
  for (int r = 1; std::getline(in, line); ++r) {
    std::istringstream cells(line);
    double v = 0.0;
    for (int c = 1; cells >> v; ++c) {
      char value[32];
      std::snprintf(value, sizeof value, "%.10g", v == -9999.0 ? -9999.0 : value_at(r, c, v));
      out += (c > 1 ? " " : "") + std::string(value);
    }
    out += "\n";
  }
  WriteFile(run.dir / file, out);
}

// A grid of the example's domain: `value_at(row, col)` where the subbasin
// grid has a cell, nodata elsewhere.
void WriteGrid(example_run& run, const std::string& file, const std::function<double(int, int)>& value_at) {
  RewriteGrid(run, "grids/subbasins.asc", file, [&](int r, int c, double) { return value_at(r, c); });
}

void SnowMethod(example_run& run, int method) {
  run.Change("1       method: 1 degree-day", std::to_string(method) + "       method:");
  if (method >= 5) run.Change(test::kSnowReadgridLine, test::kEnergyBalanceLines);
  const snow_method_kind kind = SnowMethodKind(method);
  if (kind.slides)
    AddStandardGrids(run, {"sf1.asc slidefraction1 fillcode = 0 readcode = 0 defaultValue = 0.25",
                           "sf2.asc slidefraction2 fillcode = 0 readcode = 0 defaultValue = 0.25",
                           "sf3.asc slidefraction3 fillcode = 0 readcode = 0 defaultValue = 0.25",
                           "sf4.asc slidefraction4 fillcode = 0 readcode = 0 defaultValue = 0.25"});
  if (kind.deposition_index)
    AddStandardGrids(run, {"di.asc deposition_index fillcode = 0 readcode = 0 defaultValue = 0.5"});
  if (method == 4)
    AddStandardGrids(run, {"vp.asc vapor_pressure fillcode = 0 readcode = 0 defaultValue = 4"});
}

void Interception(example_run& run, int method) {
  run.Change("1       method: after the snow model", std::to_string(method) + "      method:");
  if (method > 20) run.Change(test::kCanopyStoresLine, test::kSnowCanopyLines);
  // The canopy's energy balance takes the snow cover's surface temperature.
  if (method > 30) SnowMethod(run, 5);
}

// Copies the section of variable `from` as variable `to`, with its own result files.
void CopyMeteoVariable(example_run& run, const std::string& from, const std::string& to) {
  std::string text = ReadFile(run.dir / "example.ctl");
  const std::size_t at = text.find("[" + from + "]\n");
  const std::size_t end = text.find("\n[", at + 1);
  std::string section = text.substr(at, end - at + 1);
  Replace(section, "[" + from + "]", "[" + to + "]");
  Replace(section, from + ".asc", to + ".asc");
  Replace(section, from + ".stat", to + ".stat");
  text.insert(end + 1, section);
  WriteFile(run.dir / "example.ctl", text);
}

void Evapotranspiration(example_run& run, int method) {
  run.Change("1       method: Penman-Monteith", std::to_string(method) + "       method:");
  if (method != 4) return;
  CopyMeteoVariable(run, "temperature", "temperature_14");
  CopyMeteoVariable(run, "air_humidity", "air_humidity_14");
  run.Change("5       meteorological variables", "7       meteorological variables");
  run.Change("global_radiation\n\n", "global_radiation\ntemperature_14\nair_humidity_14\n\n");
}

void Soil(example_run& run, int method, bool infiltration) {
  if (method == 2) run.Change("1       method: without delayed baseflow", "2       method: with delayed");
  if (!infiltration) run.Change("1       infiltration on", "0       infiltration off");
}

// The station records of each day, summed (precipitation, radiation) or
// averaged, at the day's end.
void DailyStations(example_run& run) {
  for (const char* variable :
       {"precipitation", "temperature", "air_humidity", "wind_speed", "global_radiation"}) {
    const bool summed =
        std::string(variable) == "precipitation" || std::string(variable) == "global_radiation";
    std::istringstream in(ReadFile(run.dir / ("meteo/" + std::string(variable) + ".txt")));
    std::string out, line;
    for (int k = 0; k < 5 && std::getline(in, line); ++k) out += line + "\n";
    std::map<int, std::array<double, 3>> days;
    std::map<int, int> hours;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      int y = 0, m = 0, d = 0, h = 0;
      std::array<double, 3> v{};
      if (!(fields >> y >> m >> d >> h >> v[0] >> v[1] >> v[2])) continue;
      for (int k = 0; k < 3; ++k) days[d][static_cast<size_t>(k)] += v[static_cast<size_t>(k)];
      ++hours[d];
    }
    for (const auto& [d, sums] : days) {
      char row[128];
      const double n = summed ? 1.0 : hours[d];
      std::snprintf(row, sizeof row, "2000\t3\t%d\t24\t%.4f\t%.4f\t%.4f\n", d, sums[0] / n, sums[1] / n,
                    sums[2] / n);
      out += row;
    }
    WriteFile(run.dir / ("meteo/" + std::string(variable) + ".txt"), out);
  }
}

// Every module steps a day (its radiation may sum up to 30000 Wh/m2).
void DailySteps(example_run& run) {
  ReplaceAll(run, "timestep = 60", "timestep = 1440");
  ReplaceAll(run, "\n60      time interval", "\n1440    time interval");
  ReplaceAll(run, "\n60      minutes per step", "\n1440    minutes per step");
  run.Change("1500     upper limit of results\n1500", "30000    upper limit of results\n30000");
  {
    // Daily sums of radiation beyond the hourly values' nodata bound.
    std::string text = ReadFile(run.dir / "example.ctl");
    const std::size_t at = text.find("999     nodata value", text.find("[global_radiation]"));
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 3, "99999");
    WriteFile(run.dir / "example.ctl", text);
  }
  run.Change("starthour = 1", "starthour = 24");
  // The observed discharge at each day's end: a row for every step.
  std::istringstream in(ReadFile(run.dir / "discharge/observed.txt"));
  std::string observed, line;
  for (int y = 0, m = 0, d = 0, h = 0; std::getline(in, line);)
    if (observed.empty() || (std::istringstream(line) >> y >> m >> d >> h && h == 24))
      observed += line + "\n";
  WriteFile(run.dir / "discharge/observed.txt", observed);
}

void Daily(example_run& run) {
  DailyStations(run);
  DailySteps(run);
  run.Change("endhour = 0\nendday = 7\nendmonth = 3", "endhour = 24\nendday = 31\nendmonth = 3");
}

// A day of the synthetic weather (from 1 January 2000 on).
struct calendar_day {
  int day = 1;
  int month = 1;
  int year = 2000;
};

// Weather of the days from `first` to `last` at the example's stations,
// daily or hourly, and the model time set to them: a seasonal temperature
// (coldest in mid-January, warmest in July) that falls by 0.6 K per 100 m
// (hourly: warmest at 15 h), rain or snow every third day (hourly: spread
// over the day), radiation that follows the sun. No grid of every step is
// written.
void SyntheticWeather(example_run& run, calendar_day first, calendar_day last, bool hourly,
                      bool steady_vapour = false) {
  constexpr double kPi = 3.14159265358979;
  constexpr double kDailyAmplitude = 3.0;  // K
  const auto hour_temperature = [&](double mean, int h) {
    return mean + kDailyAmplitude * std::sin(2.0 * kPi * (h - 9) / 24.0);
  };
  const auto saturation = [](double t) { return 6.1078 * std::exp(17.27 * t / (t + 237.3)); };
  // With `steady_vapour` the air keeps the day's vapour pressure: the
  // relative humidity of an hour follows its temperature, and that of the
  // day is the mean of the hours'.
  const auto hour_humidity = [&](double humidity, double mean, int h) {
    return std::min(1.0, humidity * saturation(mean) / saturation(hour_temperature(mean, h)));
  };
  const double heights[] = {1780.0, 1420.0, 940.0};
  std::map<std::string, std::string> files;
  const char* const variables[] = {"precipitation", "temperature", "air_humidity", "wind_speed",
                                   "global_radiation"};
  for (const char* variable : variables) {
    std::istringstream in(ReadFile(run.dir / ("meteo/" + std::string(variable) + ".txt")));
    std::string line;
    for (int k = 0; k < 5 && std::getline(in, line); ++k) files[variable] += line + "\n";
  }
  // The sun's share of the day's radiation in each hour.
  std::array<double, 25> sun{};
  double sun_sum = 0.0;
  for (int h = 1; h <= 24; ++h)
    sun_sum += sun[static_cast<size_t>(h)] = std::max(0.0, std::sin(kPi * (h - 6) / 12.0));
  const auto key = [](int year, int month, int day) { return (year * 100 + month) * 100 + day; };
  const int from = key(first.year, first.month, first.day);
  const int to = key(last.year, last.month, last.day);
  int n = 0;
  for (int year = 2000; year <= last.year; ++year) {
    for (int month = 1; month <= 12; ++month) {
      const int lengths[] = {31, year % 4 == 0 ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      for (int day = 1; day <= lengths[month - 1]; ++day, ++n) {
        const int today = key(year, month, day);
        if (today < from || today > to) continue;
        const double season = std::cos(2.0 * kPi * (n - 15) / 366.0);
        std::array<std::array<double, 3>, 5> values{};
        for (int k = 0; k < 3; ++k) {
          values[0][static_cast<size_t>(k)] = n % 3 == 0 ? 6.0 + n % 7 : 0.0;
          values[1][static_cast<size_t>(k)] =
              10.0 - 11.0 * season - 0.006 * (heights[k] - 940.0) + 2.0 * std::sin(n * 1.3);
          values[2][static_cast<size_t>(k)] = n % 3 == 0 ? 0.95 : 0.7;
          values[3][static_cast<size_t>(k)] = 2.0 + n % 4;
          values[4][static_cast<size_t>(k)] = (n % 3 == 0 ? 0.4 : 1.0) * (4500.0 - 3000.0 * season);
        }
        for (int h = hourly ? 1 : 24; h <= 24; ++h) {
          for (int v = 0; v < 5; ++v) {
            std::array<double, 3> x = values[static_cast<size_t>(v)];
            for (std::size_t k = 0; k < 3; ++k) {
              double& value = x[k];
              const double mean_temperature = values[1][k];
              if (v == 2 && steady_vapour && !hourly) {
                double sum = 0.0;
                for (int hour = 1; hour <= 24; ++hour) sum += hour_humidity(value, mean_temperature, hour);
                value = sum / 24.0;
              }
              if (!hourly) continue;
              if (v == 0) value /= 24.0;
              if (v == 1) value = hour_temperature(value, h);
              if (v == 2 && steady_vapour) value = hour_humidity(value, mean_temperature, h);
              if (v == 4) value *= sun[static_cast<size_t>(h)] / sun_sum;
            }
            char row[128];
            std::snprintf(row, sizeof row, "%d\t%d\t%d\t%d\t%.3f\t%.3f\t%.3f\n", year, month, day, h, x[0],
                          x[1], x[2]);
            files[variables[v]] += row;
          }
        }
      }
    }
  }
  for (const auto& [variable, text] : files) WriteFile(run.dir / ("meteo/" + variable + ".txt"), text);
  for (const char* code :
       {"15      write code", "85      write code", "80      write code", "45      write code"})
    run.Change(code, "0       write code");
  run.Change("startday = 1\nstartmonth = 3\nstartyear = $year",
             "startday = " + std::to_string(first.day) + "\nstartmonth = " + std::to_string(first.month) +
                 "\nstartyear = " + std::to_string(first.year));
  run.Change("endhour = 0\nendday = 1\nendmonth = 4\nendyear = $year",
             "endhour = 24\nendday = " + std::to_string(last.day) +
                 "\nendmonth = " + std::to_string(last.month) + "\nendyear = " + std::to_string(last.year));
  if (!hourly) DailySteps(run);
}

// The model time of a run from `first` to `last` as SyntheticWeather writes
// it into the control file.
std::string Period(calendar_day first, calendar_day last) {
  return "startday = " + std::to_string(first.day) + "\nstartmonth = " + std::to_string(first.month) +
         "\nstartyear = " + std::to_string(first.year) +
         "\nendminute = 0\nendhour = 24\nendday = " + std::to_string(last.day) +
         "\nendmonth = " + std::to_string(last.month) + "\nendyear = " + std::to_string(last.year);
}

// The year 2000 in daily steps.
void DailyYear(example_run& run) { SyntheticWeather(run, {1, 1, 2000}, {31, 12, 2000}, false); }

void RadiationCorrectionOff(example_run& run) {
  run.Change("1       flow control parameter: on\n60      time interval (minutes)\n3       method: slope",
             "0       flow control parameter: off\n60      time interval (minutes)\n3       method: slope");
}

// A glacier (code 1) on the lowest cells of the valley: its lower row
// wholly under ice, the row above it partly. Its storages drain the melt of
// earlier days. In the week of 12 March its cells have no snow at the start,
// so its ice and firn melt. The static methods (1, 2) take the shares from
// "ice_firn" (fractions count as ice). With `upper`, a second glacier (code
// 2) lies under the crest of subbasin 1.
void Glacier(example_run& run, int method, bool thaw = true, bool upper = false) {
  if (thaw) {
    run.Change("startday = 1", "startday = 12");
    run.Change("endday = 7", "endday = 18");
  }
  const auto share = [upper](int r, int c) {
    if (upper && r == 2 && c >= 4 && c <= 9) return 1.0;
    if (upper && r == 3 && c >= 3 && c <= 9) return 0.5;
    return r == 14 && c >= 7 && c <= 12 ? 1.0 : r == 13 && c >= 6 && c <= 12 ? 0.4 : 0.0;
  };
  WriteGrid(run, "glacier_shares.asc", share);
  std::string section = "[ice_firn]\n" + std::to_string(method) +
                        "\n6.0\n4.5\n3.0\n2.0\n0.0005\n0.001\n0.0003\n0.0006\n20\n40\n10\n0.5\n0.2\n0.1\n"
                        "firnmelt.asc\n0\nqfirn.stat 0\nicemelt.asc\n0\nqice.stat 0\nqglac.stat 0\n";
  if (method < 10) {
    AddStandardGrids(run, {"glacier_shares.asc ice_firn fillcode = 0"});
  } else {
    WriteGrid(run, "glacier_codes.asc",
              [&](int r, int c) { return share(r, c) > 0.0 ? (r < 10 ? 2.0 : 1.0) : 0.0; });
    AddStandardGrids(run, {"glacier_shares.asc GlacierizedCells fillcode = 0",
                           "glacier_codes.asc GlacierCodes fillcode = 0"});
    section +=
        "qsnowglac.stat 0\n0\n3 1050 0.5\n30 9\n28.5 1.36 2 0\nfirn.stack\n0\nfirn.stat 0\nbalance.asc\n0\n"
        "balance_old.asc\n0\nbalance1.stat 0\nbalance2.stat 0\n1.0\nsnow_without_glaciers.stat 0\n"
        "gsolid.asc\n0\ngliquid.asc\n0\ngtotal.asc\n0\ngmelt.asc\n0\ngsurf.asc\n0\ngtemp.asc\n0\n"
        "gevap.asc\n0\n1000 0.25\n";
  }
  run.Change("[RegionalSuperposition]", section + "\n[RegionalSuperposition]");
}

// Permafrost under the whole valley: snow-free ground thaws 0.1 m a day at
// first, and `refreeze_days` under more than 5 mm of snow freeze it again.
void Permafrost(example_run& run, double refreeze_days = 0.5) {
  AddStandardGrids(run, {"thaw.asc ThawCoeffPermaFrost fillcode = 0 readcode = 0 defaultValue = 0.1",
                         "thawdepth.asc PermafrostThawDepth fillcode = 0 readcode = 0 defaultValue = 0"});
  run.Change("[RegionalSuperposition]", "[permafrost]\n1\n" + std::to_string(refreeze_days) +
                                            "\n5\nthaw.stat 0\n1e-7\n\n[RegionalSuperposition]");
}

// The reservoir at the outlet of subbasin 2 becomes a lake, full at
// 1375.4 m: each cell's bed (m a.s.l., written into the elevation model)
// and its ponded water at the start (mm).
struct lake_cell {
  int row;
  int col;
  double bed;
  double ponding;
};
constexpr double kLakeTop = 1375.4;
void Lake(example_run& run, const std::vector<lake_cell>& cells) {
  const auto find = [&cells](int r, int c) -> const lake_cell* {
    for (const lake_cell& cell : cells)
      if (cell.row == r && cell.col == c) return &cell;
    return nullptr;
  };
  WriteGrid(run, "lakes.asc", [&](int r, int c) { return find(r, c) ? 1.0 : -9999.0; });
  WriteGrid(run, "pond.asc", [&](int r, int c) { return find(r, c) ? find(r, c)->ponding : 0.0; });
  WriteGrid(run, "maxpond.asc", [&](int r, int c) { return find(r, c) ? kLakeTop - find(r, c)->bed : 0.0; });
  RewriteGrid(run, "grids/elevation.asc", "grids/elevation.asc",
              [&](int r, int c, double elevation) { return find(r, c) ? find(r, c)->bed : elevation; });
  run.Change("lakes.asc lake_codes fillcode = 0 readcode = 0 defaultValue = -9999   no lake",
             "lakes.asc lake_codes fillcode = 0");
  AddStandardGrids(run, {"pond.asc ponding_storage fillcode = 0", "pond.asc ponding_storage_top fillcode = 0",
                         "maxpond.asc max_ponding_storage fillcode = 0"});
  run.Change(
      "[lake_model]\n0       no lakes in the soil model",
      "[lake_model]\n1       lakes on\n1       method: no change of grids\n0.08    albedo of open water\n"
      "0.001   roughness length of open water\n1       lake volumes from the ponding grid");
}
// One cell at the elevation model's value.
void OneCellLake(example_run& run) { Lake(run, {{8, 10, 1373.4, 800.0}}); }
// Three cells whose beds lie between the levels of the level-volume table,
// the water at the start 1.7 mm above the highest bed.
void ThreeCellLake(example_run& run) {
  Lake(run, {{8, 9, 1373.6537, 474.3}, {8, 10, 1373.4, 728.0}, {8, 11, 1374.1263, 1.7}});
}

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
void PrintTo(const method_case& c, std::ostream* out) { *out << c.name; }

std::vector<method_case> Cases() {
  std::vector<method_case> cases = {
      {"reservoir and abstraction (the example)", [](example_run&) {}, {}, {kTransit, kDirectStore}},
      {"radiation correction off", RadiationCorrectionOff},
      {"soil method 2", [](example_run& run) { Soil(run, 2, true); }, {}, {kDelayedStore}},
      {"soil method 1 without infiltration", [](example_run& run) { Soil(run, 1, false); }},
      {"soil method 2 without infiltration",
       [](example_run& run) { Soil(run, 2, false); },
       {},
       {kDelayedStore}},
      {"daily steps", Daily, {}, {}, true},
      {"daily steps, energy balance",
       [](example_run& run) {
         Daily(run);
         SnowMethod(run, 5);
       },
       {},
       {},
       true},
      {"daily steps, deposition index",
       [](example_run& run) {
         Daily(run);
         SnowMethod(run, 10);
       },
       {kDepositionGain},
       {},
       true},
      {"daily steps, glacier method 13",
       [](example_run& run) {
         Daily(run);
         Glacier(run, 13, false);
       },
       {kGlacierMelt},
       {kFirn, kGlacierStores},
       true},
      {"permafrost", [](example_run& run) { Permafrost(run); }},
      {"lake", OneCellLake, {kLakeExchange}, {kPonding}},
      {"lake of three cells", ThreeCellLake, {kLakeExchange}, {kPonding}},
      {"daily steps, lake of three cells",
       [](example_run& run) {
         Daily(run);
         ThreeCellLake(run);
       },
       {kLakeExchange},
       {kPonding},
       true},
  };
  for (int m : {1, 2, 11, 12, 13})
    cases.push_back({"glacier method " + std::to_string(m),
                     [m](example_run& run) { Glacier(run, m); },
                     {kGlacierMelt},
                     m > 10 ? std::vector<water_store>{kFirn, kGlacierStores}
                            : std::vector<water_store>{kGlacierStores}});
  cases.push_back({"glacier method 11, interception before the snow",
                   [](example_run& run) {
                     Glacier(run, 11);
                     Interception(run, 11);
                   },
                   {kGlacierMelt},
                   {kFirn, kGlacierStores}});
  cases.push_back({"glacier method 13, deposition index",
                   [](example_run& run) {
                     Glacier(run, 13, false);
                     SnowMethod(run, 10);
                   },
                   {kDepositionGain},
                   {kGlacierStores}});
  cases.push_back({"glacier method 13, energy balance",
                   [](example_run& run) {
                     Glacier(run, 13, false);
                     SnowMethod(run, 5);
                   },
                   {kGlacierSnowEvaporation},
                   {kGlacierStores}});
  for (int m = 2; m <= 14; ++m) {
    std::vector<water_term> terms;
    if (SnowMethodKind(m).deposition_index) terms.push_back(kDepositionGain);
    cases.push_back(
        {"snow method " + std::to_string(m), [m](example_run& run) { SnowMethod(run, m); }, terms});
  }
  for (int m : {2, 11, 12, 21, 22, 31, 32}) {
    std::vector<water_store> stores;
    if (m > 20) stores.push_back(kSnowCanopy);
    cases.push_back(
        {"interception method " + std::to_string(m), [m](example_run& run) { Interception(run, m); },
         m > 20 ? std::vector<water_term>{kCanopySublimation} : std::vector<water_term>{}, stores});
  }
  for (int m = 2; m <= 4; ++m)
    cases.push_back({"evapotranspiration method " + std::to_string(m),
                     [m](example_run& run) { Evapotranspiration(run, m); }});
  return cases;
}

class MethodBalance : public ::testing::TestWithParam<method_case> {};

TEST_P(MethodBalance, EverySubbasinKeepsItsWaterInEveryStep) {
  const method_case& c = GetParam();
  example_run run;
  run.Change("endhour = 0\nendday = 1\nendmonth = 4", "endhour = 0\nendday = 7\nendmonth = 3");
  c.set_up(run);
  if (HasFailure()) return;
  balance_run balance(run, c.name);
  ASSERT_EQ(balance.Run(), 0) << run.transcript;
  EXPECT_EQ(balance.Steps(), c.daily ? 31 : 144);
  std::vector<water_term> terms = {kPrecipitation, kEvapotranspiration, kRunoff};
  terms.insert(terms.end(), c.terms.begin(), c.terms.end());
  std::vector<water_store> stores = {kCanopy, kSnow, kSoil, kGroundwater};
  stores.insert(stores.end(), c.stores.begin(), c.stores.end());
  balance.ExpectUsed(terms, stores);
  balance.KeepOnFailure();
}

// Dynamic glaciers over their yearly evaluation (30 September), in daily
// and hourly steps and over two years: the evaluation changes the glacier
// shares of two subbasins (and with them cells between soil and glacier),
// and every subbasin keeps its water across it.
struct glacier_year_case {
  std::string name;
  int method = 0;
  calendar_day first, last;
  bool hourly = false;
  int steps = 0;
};
void PrintTo(const glacier_year_case& c, std::ostream* out) { *out << c.name; }

std::vector<glacier_year_case> GlacierYearCases() {
  std::vector<glacier_year_case> cases;
  for (int m : {11, 12, 13}) {
    const std::string method = "glacier method " + std::to_string(m);
    cases.push_back({method + ", daily over the evaluation", m, {1, 9, 2000}, {10, 10, 2000}, false, 40});
    cases.push_back({method + ", hourly over the evaluation", m, {1, 9, 2000}, {5, 10, 2000}, true, 840});
    cases.push_back({method + ", two years", m, {1, 1, 2000}, {31, 12, 2001}, false, 731});
  }
  return cases;
}

class GlacierYear : public ::testing::TestWithParam<glacier_year_case> {};

TEST_P(GlacierYear, EverySubbasinKeepsItsWaterAcrossTheEvaluation) {
  const glacier_year_case& c = GetParam();
  example_run run;
  Glacier(run, c.method, false, true);
  SyntheticWeather(run, c.first, c.last, c.hourly);
  if (HasFailure()) return;
  balance_run balance(run, c.name);
  // Steps in which a subbasin's glacier share changed; cells the ice left
  // to the soil.
  int share_changes = 0, cells_to_soil = 0;
  std::vector<double> shares_before;
  std::vector<double> areas_before;
  const auto observe = [&](ModellApplication& app) {
    const schneemodellklasse& snow = *app.snow;
    std::vector<double> areas;
    for (const auto& f : snow.glacier_fractions) areas.push_back(f.glacier_area);
    if (!areas_before.empty() && areas != areas_before) ++share_changes;
    areas_before = areas;
    double** grid = GridOf(app, "GlacierizedCells");
    std::vector<double> shares;
    for (int r = 1; r <= snow.nrows; ++r)
      for (int col = 1; col <= snow.ncols; ++col) shares.push_back(CellGlacierShare(grid[r][col]));
    for (std::size_t k = 0; k < shares.size() && !shares_before.empty(); ++k)
      cells_to_soil += shares_before[k] >= 1.0 && shares[k] < 1.0;
    shares_before = shares;
  };
  ASSERT_EQ(balance.Run(observe, observe), 0) << run.transcript;
  EXPECT_EQ(balance.Steps(), c.steps);
  EXPECT_GE(share_changes, c.first.year == c.last.year ? 0 : 1);
  EXPECT_LE(share_changes, c.last.year - c.first.year + 1);
  if (c.first.year != c.last.year) {
    EXPECT_GT(cells_to_soil, 0);
  }
  balance.ExpectUsed({kPrecipitation, kEvapotranspiration, kRunoff}, {kFirn, kSoil, kGlacierStores});
  EXPECT_GT(balance.largest_term[kGlacierMelt] + balance.largest_term[kFirnToIce], 0.0);
  balance.KeepOnFailure();
}

INSTANTIATE_TEST_SUITE_P(Evaluations, GlacierYear, ::testing::ValuesIn(GlacierYearCases()), case_name());

// The yearly evaluation on other days and with other thresholds, and what
// it moves between soil, canopy, cover, firn and ice.

// Moves the evaluation to `day_month` ("15 2") and sets the depth of snow
// that starts a glacier and the share of a new glacier cell ("5 1.0").
void Evaluation(example_run& run, const std::string& day_month, const std::string& threshold_and_share) {
  run.Change("\n30 9\n", "\n" + day_month + "\n");
  run.Change("\n1000 0.25\n", "\n" + threshold_and_share + "\n");
}

// What an evaluation did that a case is there to show.
enum evaluation_event : int {
  kSoilShareGone,        // a subbasin with groundwater lost its last soil cell
  kCanopyLoadResized,    // a cell whose share changed held snow in its canopy
  kFirnLeftTheIce,       // a cell the ice left held firn that stays firn at the turn
  kEvaporationUnderIce,  // a cell that turned glacier throughout had evaporated snow in the step
  kEvaluationEventCount
};
constexpr std::array<const char*, kEvaluationEventCount> kEvaluationEventNames = {
    "a subbasin's soil turned glacier", "a snow canopy's share changed", "firn left the ice",
    "evaporated snow under new ice"};

// Watches the cells of every pass for the events above.
class evaluation_watch {
 public:
  // The snow evaporation of the pass, before the snow step.
  void Phase(ModellApplication& app, pass_phase phase) {
    if (phase != pass_phase::kSnowEvaporation) return;
    double** grid = GridOf(app, "snow_evaporation");
    evaporation_.clear();
    for (int r = 1; r <= app.infiltration->nrows; ++r)
      for (int c = 1; c <= app.infiltration->ncols; ++c) evaporation_.push_back(grid[r][c]);
  }
  void operator()(ModellApplication& app) {
    const bodenmodellklasse& soil = *app.infiltration;
    double** shares = GridOf(app, "GlacierizedCells");
    double*** firn = StackOf(app, "firn_WE_stack");
    const int levels = app.snow->firn_levels;
    double** load = OptionalGridOf(app, "Snow_canopy_load");
    std::vector<cell_values> now;
    for (int r = 1; r <= soil.nrows; ++r)
      for (int c = 1; c <= soil.ncols; ++c) {
        // The oldest level turns into ice at the evaluation, before the
        // shares change: only the younger ones can leave the ice as firn.
        double young = 0.0;
        for (int l = 1; l < levels; ++l)
          if (firn[r][c][l] != -9999.0) young += firn[r][c][l];
        now.push_back({CellGlacierShare(shares[r][c]), young, load ? load[r][c] : 0.0});
      }
    std::vector<double> groundwater;
    for (int i = 1; i <= kSubbasins; ++i) {
      const subbasin_state& st = soil.states[static_cast<size_t>(i)];
      groundwater.push_back(st.soil_share > 0.0 ? st.SDmean : 0.0);
    }
    if (!cells_.empty()) {
      for (std::size_t k = 0; k < now.size(); ++k) {
        const cell_values& a = cells_[k];
        const cell_values& b = now[k];
        if (a.share != b.share && a.load > 0.0) seen[kCanopyLoadResized] = true;
        if (a.share > 0.0 && b.share == 0.0 && a.young_firn > 0.0) seen[kFirnLeftTheIce] = true;
        if (a.share < 1.0 && b.share >= 1.0 && evaporation_[k] > 0.0) seen[kEvaporationUnderIce] = true;
      }
      for (int i = 1; i <= kSubbasins; ++i)
        if (soil.states[static_cast<size_t>(i)].soil_share == 0.0 &&
            groundwater_[static_cast<size_t>(i - 1)] != 0.0)
          seen[kSoilShareGone] = true;
    }
    cells_ = std::move(now);
    groundwater_ = std::move(groundwater);
  }
  std::array<bool, kEvaluationEventCount> seen{};

 private:
  struct cell_values {
    double share = 0.0;
    double young_firn = 0.0;
    double load = 0.0;
  };
  std::vector<cell_values> cells_;
  std::vector<double> groundwater_;
  std::vector<double> evaporation_;
};

struct evaluation_case {
  std::string name;
  std::function<void(example_run&)> set_up;
  int steps = 0;
  std::vector<evaluation_event> events;
};
void PrintTo(const evaluation_case& c, std::ostream* out) { *out << c.name; }

// The first and the last day of WinterEvaluation's runs: 1 to 17 February
// hourly, 1 January to 29 February daily.
std::pair<calendar_day, calendar_day> WinterPeriod(bool hourly) {
  if (hourly) return {{1, 2, 2000}, {17, 2, 2000}};
  return {{1, 1, 2000}, {29, 2, 2000}};
}

// A winter glacier of the lower valley (method 11) with an evaluation on
// 15 February; snow of more than 5 mm starts glaciers of `share`.
void WinterEvaluation(example_run& run, const std::string& share, bool hourly) {
  Glacier(run, 11, false, false);
  Evaluation(run, "15 2", "5 " + share);
  const auto [first, last] = WinterPeriod(hourly);
  SyntheticWeather(run, first, last, hourly);
}

std::vector<evaluation_case> EvaluationCases() {
  return {
      {"a subbasin turning fully glacier at a winter evaluation, daily",
       [](example_run& run) { WinterEvaluation(run, "1.0", false); },
       60,
       {kSoilShareGone, kEvaporationUnderIce}},
      {"a subbasin turning fully glacier at a winter evaluation, hourly",
       [](example_run& run) { WinterEvaluation(run, "1.0", true); },
       17 * 24,
       {kSoilShareGone, kEvaporationUnderIce}},
      {"glaciers of share 0.5 on snowy cells under a snow canopy",
       [](example_run& run) {
         WinterEvaluation(run, "0.5", true);
         Interception(run, 21);
       },
       17 * 24,
       {kCanopyLoadResized}},
      {"glaciers of share 0.5 under a canopy filled before the snow, daily",
       [](example_run& run) {
         WinterEvaluation(run, "0.5", false);
         Interception(run, 11);
       },
       60,
       {}},
      {"an evaluation on 31 December with firn on cells that leave the ice",
       [](example_run& run) {
         Glacier(run, 11, false);
         // A thin glacier over the whole upper subbasin; in the valley a
         // glacier with firn in every cell (5 mm per metre below 1400 m in
         // each of three levels, from an autumn start that leaves its young
         // levels unmelted), so that the evaluation shrinks its partly
         // covered cells, firn and all: its rim of share 0.1 leaves the ice
         // with firn that has not turned into ice.
         WriteGrid(run, "glacier_shares.asc", [](int r, int c) {
           return r <= 5                         ? 0.2
                  : r == 14 && c >= 7 && c <= 12 ? 1.0
                  : r == 13 && c >= 6 && c <= 12 ? 0.1
                                                 : 0.0;
         });
         WriteGrid(run, "glacier_codes.asc", [](int r, int c) {
           return r <= 5 ? 2.0 : (r == 14 && c >= 7 && c <= 12) || (r == 13 && c >= 6 && c <= 12) ? 1.0 : 0.0;
         });
         Evaluation(run, "31 12", "1000 0.25");
         run.Change("\n3 1050 0.5\n", "\n3 1400 -5\n");
         run.Change("\n28.5 1.36 2 0\n", "\n28.5 1.36 4 10\n");
         SyntheticWeather(run, {1, 10, 2000}, {10, 1, 2001}, false);
       },
       102,
       {kFirnLeftTheIce}},
  };
}

class GlacierEvaluation : public ::testing::TestWithParam<evaluation_case> {};

TEST_P(GlacierEvaluation, EverySubbasinKeepsItsWaterAcrossTheEvaluation) {
  const evaluation_case& c = GetParam();
  example_run run;
  c.set_up(run);
  if (HasFailure()) return;
  balance_run balance(run, c.name);
  evaluation_watch watch;
  balance.phase_seen = [&watch](ModellApplication& app, pass_phase phase) { watch.Phase(app, phase); };
  ASSERT_EQ(balance.Run(std::ref(watch), std::ref(watch)), 0) << run.transcript;
  EXPECT_EQ(balance.Steps(), c.steps);
  for (evaluation_event e : c.events) EXPECT_TRUE(watch.seen[e]) << kEvaluationEventNames[e];
  balance.ExpectUsed({kPrecipitation, kEvapotranspiration, kRunoff});
  balance.KeepOnFailure();
}

INSTANTIATE_TEST_SUITE_P(OtherDays, GlacierEvaluation, ::testing::ValuesIn(EvaluationCases()), case_name());

// The glacier's state at the end of a run, for a warm start: the shares and
// codes as variable grids written at the end, the firn stack, the mass
// balances and the snow on the glaciers written at the end too.
void GlacierStateGrids(example_run& run) {
  std::string text = ReadFile(run.dir / "example.ctl");
  const std::string standard =
      "glacier_shares.asc GlacierizedCells fillcode = 0\n"
      "glacier_codes.asc GlacierCodes fillcode = 0\n";
  const std::size_t at = text.find(standard);
  ASSERT_NE(at, std::string::npos);
  text.erase(at, standard.size());
  WriteFile(run.dir / "example.ctl", text);
  run.Change("[standard_grids]\n9 ", "[standard_grids]\n7 ");
  run.Change("1       grids the modules change during the run\n",
             "3       grids the modules change during the run\n"
             "glacier_shares.asc GlacierizedCells 0 0\n3       write code: at the end\n1       read code\n"
             "glacier_codes.asc GlacierCodes 0 0\n3       write code: at the end\n1       read code\n");
  for (const char* grid :
       {"firn.stack", "balance.asc", "balance_old.asc", "gsolid.asc", "gliquid.asc", "gtotal.asc"})
    run.Change(std::string(grid) + "\n0\n", std::string(grid) + "\n3\n");
}

// The run starts from the stored state, the glacier model's grids too: its
// read-grid line, after the table `table_line` (qsnowglac.stat), set to 1.
void ReadStoredGlacierState(example_run& run, const std::string& table_line) {
  test::ReadStoredState(run);
  run.Change(table_line + "\n0\n", table_line + "\n1\n");
}

// A warm start around the evaluation of 15 February that puts new ice of
// share 0.5 on snowy cells, with interception before the snow (method 11)
// or after it (method 1), on the evaluation day itself or on the day after.
struct warm_start_case {
  std::string name;
  int interception = 1;
  bool hourly = false;
  int first_day = 15;  // of the warm start, in February
};
void PrintTo(const warm_start_case& c, std::ostream* out) { *out << c.name; }

class GlacierWarmStart : public ::testing::TestWithParam<warm_start_case> {};

// Run A goes through; B1 stops on the day before the warm start and B2 goes
// on from its state. Both close their balance in every step, and B2's
// canopy holds in every step what A's holds.
TEST_P(GlacierWarmStart, GoesOnAsTheContinuousRun) {
  const warm_start_case& c = GetParam();
  const auto configure = [&c](example_run& run) {
    test::WarmStartConfiguration(run);
    WinterEvaluation(run, "0.5", c.hourly);
    Interception(run, c.interception);
    GlacierStateGrids(run);
    // The same vegetation every day: a warm start's first step takes that of
    // the day after the continuous run's.
    for (const auto& [from, to] : {std::pair{"LAI = 1.5 2.5 3.5 1.5;", "LAI = 2 2 2 2;"},
                                   {"Z0 = 0.02 0.03 0.05 0.02;", "Z0 = 0.03 0.03 0.03 0.03;"},
                                   {"VCF = 0.6 0.8 0.9 0.6;", "VCF = 0.7 0.7 0.7 0.7;"},
                                   {"rsc = 60 50 40 60;", "rsc = 50 50 50 50;"},
                                   {"LAI = 5 6 7 5;", "LAI = 6 6 6 6;"},
                                   {"rsc = 90 80 70 90;", "rsc = 80 80 80 80;"}})
      run.Change(from, to);
  };
  // The canopy of every cell in each pass of the warm start's days.
  using canopy_steps = std::vector<std::vector<double>>;
  const auto record = [&c](canopy_steps& steps) {
    return [&c, &steps](ModellApplication& app) {
      if (app.current_date.month != 2 || app.current_date.day < c.first_day) return;
      double** canopy = GridOf(app, "interception_storage0");
      const bodenmodellklasse& soil = *app.infiltration;
      std::vector<double>& cells = steps.emplace_back();
      for (int r = 1; r <= soil.nrows; ++r)
        for (int c = 1; c <= soil.ncols; ++c)
          if (soil.CellSubbasin(r, c) != 0) cells.push_back(canopy[r][c]);
    };
  };

  example_run a;
  configure(a);
  if (HasFailure()) return;
  balance_run continuous(a, "continuous");
  canopy_steps in_a;
  ASSERT_EQ(continuous.Run(record(in_a)), 0) << a.transcript;
  continuous.KeepOnFailure();

  const auto [start, end] = WinterPeriod(c.hourly);
  const calendar_day day_before{c.first_day - 1, 2, 2000};
  example_run b;
  configure(b);
  b.Change(Period(start, end), Period(start, day_before));
  balance_run first(b, "to the day before the warm start");
  ASSERT_EQ(first.Run(), 0) << b.transcript;
  first.KeepOnFailure();

  b.Change(Period(start, day_before), Period({c.first_day, 2, 2000}, end));
  ReadStoredGlacierState(b, "qsnowglac.stat 0");
  balance_run second(b, "the warm start");
  canopy_steps in_b;
  ASSERT_EQ(second.Run(record(in_b)), 0) << b.transcript;
  EXPECT_EQ(continuous.Steps(), first.Steps() + second.Steps());
  ASSERT_EQ(in_b.size(), in_a.size());
  double largest = 0.0, difference = 0.0;
  std::size_t step = 0, cell = 0;
  for (std::size_t s = 0; s < in_a.size(); ++s) {
    ASSERT_EQ(in_b[s].size(), in_a[s].size());
    for (std::size_t k = 0; k < in_a[s].size(); ++k) {
      largest = std::max(largest, in_a[s][k]);
      if (std::abs(in_b[s][k] - in_a[s][k]) <= difference) continue;
      difference = std::abs(in_b[s][k] - in_a[s][k]);
      step = s + 1;
      cell = k;
    }
  }
  EXPECT_LE(difference, 1e-9) << "mm in step " << step << " after the start, cell " << cell;
  EXPECT_GT(largest, 0.0);
  second.KeepOnFailure();
}

INSTANTIATE_TEST_SUITE_P(
    AroundTheEvaluation, GlacierWarmStart,
    ::testing::Values(
        warm_start_case{"interception before the snow, from the day after, hourly", 11, true, 16},
        warm_start_case{"interception before the snow, from the evaluation day, daily", 11, false, 15},
        warm_start_case{"interception after the snow, from the day after, hourly", 1, true, 16},
        warm_start_case{"interception after the snow, from the evaluation day, daily", 1, false, 15}),
    case_name());

// The glacier tables of the example's glaciers, written every step; first
// the mass balance of each subbasin's glacier part.
constexpr const char* kGlacierTables[] = {
    "balance2.stat",  "qfirn.stat", "qice.stat",     "qglac.stat",
    "qsnowglac.stat", "firn.stat",  "balance1.stat", "snow_without_glaciers.stat"};

TEST(GlacierEvaluation, FourChainedRunsOverTwoGlacierYearsGoOnAsTheContinuousRun) {
  // Both glaciers of the example in daily steps over 2000 and 2001, once
  // through (A) and as four half-year runs (B), each after the first a warm
  // start from the state the run before left; the second and the fourth
  // hold an evaluation, the first of which shrinks both glaciers. The ice
  // melts fast: the cumulative mass balance of the glacier cells passes
  // -1e6 mm in the first summer, more than any store holds, and is read back
  // all the same. B's routed discharge of every
  // subbasin and the outflow of its glacier storages in every step, and its
  // discharge and glacier tables, are A's within the warm start's
  // tolerance.
  const auto configure = [](example_run& run) {
    test::WarmStartConfiguration(run);
    Glacier(run, 11, false, true);
    SyntheticWeather(run, {1, 1, 2000}, {31, 12, 2001}, false);
    GlacierStateGrids(run);
    run.Change("[ice_firn]\n11\n6.0\n", "[ice_firn]\n11\n2000\n");  // DDFice
    for (const char* table : kGlacierTables)
      run.Change("\n" + std::string(table) + " 0\n", "\n" + std::string(table) + " 2001\n");
  };
  // Rows of every step: first the values in memory (the routed discharge,
  // then the ice, firn and snow outflows of each subbasin), then the rows of
  // the discharge table and of each glacier table.
  using table = std::vector<std::vector<double>>;
  const auto run_and_read = [](example_run& run, std::vector<table>& tables) {
    tables.resize(2 + std::size(kGlacierTables));
    const auto record = [&tables](ModellApplication& app) {
      std::vector<double>& row = tables[0].emplace_back();
      for (int i = 1; i <= kSubbasins; ++i) row.push_back(app.routing->SimulatedDischarge(i));
      for (const glacier_outflow& q : app.snow->glacier_outflows)
        row.insert(row.end(), {q.ice, q.firn, q.snow});
    };
    ASSERT_EQ(run.Run({}, record), 0) << run.transcript;
    const auto append = [&](std::size_t t, const std::string& file) {
      const table rows = test::TableValues(run.dir / file);
      tables[t].insert(tables[t].end(), rows.begin(), rows.end());
    };
    append(1, "qrout.stat");
    for (std::size_t t = 0; t < std::size(kGlacierTables); ++t) append(t + 2, kGlacierTables[t]);
  };

  example_run a;
  configure(a);
  if (HasFailure()) return;
  std::vector<table> continuous;
  run_and_read(a, continuous);
  if (HasFailure()) return;

  example_run b;
  configure(b);
  const calendar_day runs[][2] = {{{1, 1, 2000}, {30, 6, 2000}},
                                  {{1, 7, 2000}, {31, 12, 2000}},
                                  {{1, 1, 2001}, {30, 6, 2001}},
                                  {{1, 7, 2001}, {31, 12, 2001}}};
  std::vector<table> chained;
  std::string dates = Period({1, 1, 2000}, {31, 12, 2001});
  for (std::size_t k = 0; k < std::size(runs); ++k) {
    SCOPED_TRACE("run " + std::to_string(k + 1) + " of B");
    if (k == 1) ReadStoredGlacierState(b, "qsnowglac.stat 2001");
    const std::string next = Period(runs[k][0], runs[k][1]);
    b.Change(dates, next);
    dates = next;
    run_and_read(b, chained);
    if (HasFailure()) return;
  }

  // The balance that B's second run reads is beyond any store: the mean over
  // the glacier part of a subbasin on 30 June 2000 (balance2.stat).
  ASSERT_GT(chained[2].size(), 181u);
  EXPECT_LT(*std::min_element(chained[2][181].begin(), chained[2][181].end()), -1e6);
  // Per table the largest relative difference and the first value beyond
  // the tolerance.
  std::string figures = "largest relative difference of B from A:";
  for (std::size_t t = 0; t < continuous.size(); ++t) {
    const std::string name = t == 0 ? "in memory" : t == 1 ? "qrout.stat" : kGlacierTables[t - 2];
    ASSERT_EQ(continuous[t].size(), 731u) << name;
    ASSERT_EQ(chained[t].size(), continuous[t].size()) << name;
    double largest = 0.0;
    int beyond = 0;
    std::string first;
    for (std::size_t d = 0; d < continuous[t].size(); ++d) {
      ASSERT_EQ(chained[t][d].size(), continuous[t][d].size()) << name << ", day " << d + 1;
      for (std::size_t i = 0; i < continuous[t][d].size(); ++i) {
        const double x = continuous[t][d][i], y = chained[t][d][i];
        if (x != 0.0) largest = std::max(largest, std::abs(y - x) / std::abs(x));
        if (std::abs(y - x) <= 1e-12 * std::abs(x) + 1e-12) continue;
        if (beyond++ == 0)
          first = "day " + std::to_string(d + 1) + ", column " + std::to_string(i + 1) + ": " +
                  std::to_string(y) + " for " + std::to_string(x);
      }
    }
    EXPECT_EQ(beyond, 0) << name << ", first " << first;
    char text[64];
    std::snprintf(text, sizeof text, " %s %.2g;", name.c_str(), largest);
    figures += text;
  }
  std::printf("%s\n", figures.c_str());
  RecordProperty("figures", figures);
}

TEST(PermafrostYear, TheRootZoneFollowsTheThawDepthToNothingAndBack) {
  // A year of daily steps: the ground thaws in spring, ten days of snow
  // freeze it in autumn. The root zone loses its capacity with the thaw
  // depth and regains it, never beyond the field capacity of its roots.
  example_run run;
  DailyYear(run);
  Permafrost(run, 10.0);
  balance_run balance(run, "permafrost over a year");
  // Per cell: its capacity before the first step, the field capacity of the
  // roots of its land use, and its thaw depth and capacity of the last step.
  std::vector<double> full_capacity, last_thaw, last_capacity;
  int frozen = 0, thawed = 0, emptied = 0, refilled = 0;
  const auto each_cell = [](ModellApplication& app, auto&& visit) {
    bodenmodellklasse& soil = *app.infiltration;
    std::size_t cell = 0;
    for (int r = 1; r <= soil.nrows; ++r)
      for (int c = 1; c <= soil.ncols; ++c)
        if (soil.CellSubbasin(r, c) != 0) visit(cell++, r, c);
  };
  const auto at_start = [&](ModellApplication& app) {
    double** thaw = GridOf(app, "PermafrostThawDepth");
    each_cell(app, [&](std::size_t, int r, int c) {
      full_capacity.push_back(app.infiltration->available_soil_moisture[r][c]);
      last_thaw.push_back(thaw[r][c]);
      last_capacity.push_back(full_capacity.back());
    });
  };
  const int result = balance.Run(
      [&](ModellApplication& app) {
        double** thaw = GridOf(app, "PermafrostThawDepth");
        each_cell(app, [&](std::size_t cell, int r, int c) {
          const double capacity = app.infiltration->available_soil_moisture[r][c];
          EXPECT_LE(capacity, full_capacity[cell] * (1.0 + 1e-12)) << r << " " << c;
          frozen += last_thaw[cell] > 0.0 && thaw[r][c] == 0.0;
          thawed += last_thaw[cell] == 0.0 && thaw[r][c] > 0.0;
          emptied += last_capacity[cell] > 0.0 && capacity == 0.0;
          refilled += last_capacity[cell] == 0.0 && capacity > 0.0;
          last_thaw[cell] = thaw[r][c];
          last_capacity[cell] = capacity;
        });
      },
      at_start);
  ASSERT_EQ(result, 0) << run.transcript;
  EXPECT_EQ(balance.Steps(), 366);
  EXPECT_GT(frozen, 0);
  EXPECT_GT(thawed, 0);
  EXPECT_GT(emptied, 0);
  EXPECT_GT(refilled, 0);
  balance.KeepOnFailure();
}

TEST(PermafrostYear, AWarmStartGoesOnWithTheThawAndTheRootZoneWhereTheyStopped) {
  // The year of daily steps under permafrost, once through (A) and once
  // stopped on 15 July in the thaw (B1) and started again from its state
  // (B2). The water B1 leaves is the water B2 starts with, and every step of
  // both closes; B2 thaws on from where B1 stopped, to A's thaw depth at the
  // end. The day counters are no standard grids: the state file holds them.
  const auto configure = [](example_run& run) {
    test::WarmStartConfiguration(run);
    DailyYear(run);
    Permafrost(run, 10.0);
  };
  const auto thaw_depths = [](ModellApplication& app, std::vector<double>& depths) {
    depths.clear();
    double** thaw = GridOf(app, "PermafrostThawDepth");
    const bodenmodellklasse& soil = *app.infiltration;
    for (int r = 1; r <= soil.nrows; ++r)
      for (int c = 1; c <= soil.ncols; ++c)
        if (soil.CellSubbasin(r, c) != 0) depths.push_back(thaw[r][c]);
  };
  // Every store, the groundwater too: the deficit grid B1 writes holds the
  // last step's groundwater fluxes, so its mean is the mean deficit.
  const auto stored = [](ModellApplication& app) { return test::water_meter().Measure(app); };

  example_run a;
  configure(a);
  balance_run continuous(a, "permafrost year");
  std::vector<double> thaw_a;
  ASSERT_EQ(continuous.Run([&](ModellApplication& app) { thaw_depths(app, thaw_a); }), 0) << a.transcript;
  ASSERT_EQ(continuous.Steps(), 366);
  continuous.KeepOnFailure();

  example_run b;
  configure(b);
  b.Change("endhour = 24\nendday = 31\nendmonth = 12", "endhour = 24\nendday = 15\nendmonth = 7");
  balance_run first(b, "permafrost year to 15 July");
  std::vector<double> thaw_b;
  catchment_water left{};
  ASSERT_EQ(first.Run([&](ModellApplication& app) {
    thaw_depths(app, thaw_b);
    left = stored(app);
  }),
            0)
      << b.transcript;
  // The thaw is under way on the day B1 stops.
  EXPECT_GT(*std::max_element(thaw_b.begin(), thaw_b.end()), 0.0);
  first.KeepOnFailure();

  b.Change("startday = 1\nstartmonth = 1", "startday = 16\nstartmonth = 7");
  b.Change("endhour = 24\nendday = 15\nendmonth = 7", "endhour = 24\nendday = 31\nendmonth = 12");
  test::ReadStoredState(b);
  balance_run second(b, "permafrost year from 16 July");
  ASSERT_EQ(second.Run([&](ModellApplication& app) { thaw_depths(app, thaw_b); },
                       [&](ModellApplication& app) {
                         const catchment_water found = stored(app);
                         for (int i = 1; i <= kSubbasins; ++i) {
                           const subbasin_water& x = left[static_cast<size_t>(i)];
                           const subbasin_water& y = found[static_cast<size_t>(i)];
                           for (int k = 0; k < kStoreCount; ++k)
                             EXPECT_NEAR(y.stores[static_cast<size_t>(k)], x.stores[static_cast<size_t>(k)],
                                         1e-9 * std::abs(x.Stored()))
                                 << "subbasin " << i << ", " << kStoreNames[static_cast<size_t>(k)];
                         }
                       }),
            0)
      << b.transcript;
  EXPECT_EQ(continuous.Steps(), first.Steps() + second.Steps());
  EXPECT_EQ(b.transcript.find("holds no permafrost state"), std::string::npos) << b.transcript;
  EXPECT_EQ(thaw_b, thaw_a);
  second.KeepOnFailure();

  // A state file without the permafrost (of a run without it) leaves the
  // thaw to the grids, which the warning names; one of other permafrost
  // cells does not fit.
  b.Change("endhour = 24\nendday = 31\nendmonth = 12", "endhour = 24\nendday = 16\nendmonth = 7");
  const std::string state = ReadFile(b.dir / "state.ftz");
  const std::size_t count = state.find(" (number of permafrost cells)\n");
  ASSERT_NE(count, std::string::npos);
  const std::size_t line = state.rfind('\n', count) + 1;
  // A tab before the count's label, as an editor may leave it: read alike.
  WriteFile(b.dir / "state.ftz", state.substr(0, count) + "\t" + state.substr(count + 1));
  ASSERT_EQ(b.Velmo(), 0) << ReadFile(b.dir / "out.txt");
  EXPECT_EQ(ReadFile(b.dir / "out.txt").find("holds no permafrost state"), std::string::npos)
      << ReadFile(b.dir / "out.txt");
  WriteFile(b.dir / "state.ftz", state.substr(0, line) + "\n");
  ASSERT_EQ(b.Velmo(), 0) << ReadFile(b.dir / "out.txt");
  EXPECT_NE(ReadFile(b.dir / "out.txt")
                .find("holds no permafrost state: the thaw goes on from the grids PermafrostThawDepth, "
                      "SnowFreeDaysGrid and SnowCoverDaysGrid; SnowFreeDaysGrid and SnowCoverDaysGrid, not "
                      "given as standard grids, start from 0"),
            std::string::npos)
      << ReadFile(b.dir / "out.txt");
  WriteFile(b.dir / "state.ftz", state.substr(0, line) + "1" + state.substr(count));
  EXPECT_EQ(b.Velmo(), 71);
  EXPECT_NE(
      ReadFile(b.dir / "out.txt").find("reading number of permafrost cells:\nvalue in actual control is:"),
      std::string::npos)
      << ReadFile(b.dir / "out.txt");
}

// The year 2000 of the synthetic weather in daily and in hourly steps: the
// hourly records summed (precipitation, radiation) or averaged to days give
// the daily ones, and the air keeps each day's vapour pressure, so that the
// relative humidity of an hour follows its temperature. Every subbasin's
// yearly sums of the processes that the two step lengths compute
// differently, mm over the subbasin.
enum year_sum : int {
  kYearPotentialEvapotranspiration,
  kYearInterceptionEvaporation,
  kYearSnowfall,
  kYearRealEvapotranspiration,
  kYearRunoff,
  kYearPrecipitation,
  kYearSumCount
};
constexpr std::array<const char*, kYearSumCount> kYearSumNames = {"potential evapotranspiration",
                                                                  "interception evaporation",
                                                                  "snowfall",
                                                                  "real evapotranspiration",
                                                                  "runoff",
                                                                  "precipitation"};
using year_sums = std::array<std::array<double, kYearSumCount>, kSubbasins + 1>;

year_sums SumsOfTheYear(example_run& run) {
  year_sums sums{};
  const auto add = [&sums](ModellApplication& app, year_sum k, const char* grid) {
    const bodenmodellklasse& soil = *app.infiltration;
    double** weights = GridOf(app, "RelCellArea");
    double** values = GridOf(app, grid);
    std::array<double, kSubbasins + 1> weight{}, sum{};
    for (int r = 1; r <= soil.nrows; ++r)
      for (int c = 1; c <= soil.ncols; ++c)
        if (const int i = soil.CellSubbasin(r, c); i != 0) {
          weight[static_cast<size_t>(i)] += weights[r][c];
          sum[static_cast<size_t>(i)] += weights[r][c] * values[r][c];
        }
    for (int i = 1; i <= kSubbasins; ++i)
      sums[static_cast<size_t>(i)][k] += sum[static_cast<size_t>(i)] / weight[static_cast<size_t>(i)];
  };
  const auto built = [&](ModellApplication& app) {
    app.phase_done = [&, &app = app](pass_phase phase, int) {
      // The potential rates before the snow and the canopy take from them.
      if (phase == pass_phase::kPotentialEvapotranspiration)
        add(app, kYearPotentialEvapotranspiration, "pot_transpiration0");
      if (phase == pass_phase::kSnow) {
        add(app, kYearSnowfall, "snow_fraction");
        add(app, kYearPrecipitation, "precipitation");
      }
      if (phase == pass_phase::kInterception)
        add(app, kYearInterceptionEvaporation, "interception_evaporation0");
    };
  };
  const int result = run.Run(built, [&](ModellApplication& app) {
    add(app, kYearRealEvapotranspiration, "real_transpiration0");
    for (int i = 1; i <= kSubbasins; ++i)
      sums[static_cast<size_t>(i)][kYearRunoff] += app.infiltration->subbasin_runoff[0][i];
  });
  EXPECT_EQ(result, 0) << run.transcript;
  return sums;
}

// The daily temperature amplitude of Penman-Monteith's day and night parts
// the same at every elevation (a scale height of 1000 km).
void AmplitudeAtEveryElevation(example_run& run) {
  run.Change("1000                            m: elevation scale",
             "1000000                         m: elevation scale");
}

TEST(DailyAndHourlySteps, AYearOfTheSameWeatherDiffersByTheDailyFormOfEvaporationAndCanopy) {
  // Daily over hourly sums of the year, by subbasin: the low and high end
  // of each range.
  struct ratios {
    double low;
    double high;
  };
  struct year_case {
    const char* what;
    std::function<void(example_run&)> change;
    std::array<std::optional<ratios>, kYearSumCount> expected;
  };
  const year_case cases[] = {
      // The example's daily temperature amplitude shrinks with elevation
      // (scale height 1000 m: at 1000 to 2100 m a third to an eighth of it
      // is left), far below the hourly records' cycle of 6 K, so the day
      // part's vapour pressure deficit falls short of the hours'. The canopy
      // fills and empties once a day instead of every hour.
      {"the example's parameters",
       [](example_run&) {},
       {{ratios{0.885, 0.900}, ratios{0.45, 0.65}, ratios{1.00, 1.06}, ratios{0.895, 0.92},
         ratios{1.11, 1.16}, ratios{0.9999, 1.0001}}}},
      // With the amplitude the same at every elevation the day and night
      // parts see a daily cycle like the hours': the potential rates agree.
      // With canopies twenty times as deep, which hold a rainy day's water,
      // the canopy evaporates nearly as much filled and emptied once a day
      // as every hour.
      {"the daily amplitude at every elevation, deep canopies",
       [](example_run& run) {
         AmplitudeAtEveryElevation(run);
         run.Change("IntercepCap = 0.2;", "IntercepCap = 4;");
         run.Change("IntercepCap = 0.35;", "IntercepCap = 7;");
       },
       {{ratios{0.98, 1.01}, ratios{0.95, 0.99}, std::nullopt, ratios{0.98, 1.0}, ratios{1.0, 1.06},
         ratios{0.9999, 1.0001}}}},
  };
  for (const year_case& c : cases) {
    SCOPED_TRACE(c.what);
    example_run daily, hourly;
    SyntheticWeather(daily, {1, 1, 2000}, {31, 12, 2000}, false, true);
    SyntheticWeather(hourly, {1, 1, 2000}, {31, 12, 2000}, true, true);
    c.change(daily);
    c.change(hourly);
    if (HasFailure()) return;
    const year_sums d = SumsOfTheYear(daily);
    const year_sums h = SumsOfTheYear(hourly);
    // The figures docs/control-file.md quotes, shown on every run of the test.
    std::printf("daily over hourly, %s:\n", c.what);
    for (int k = 0; k < kYearSumCount; ++k) {
      std::printf("  %-30s", kYearSumNames[static_cast<size_t>(k)]);
      for (int i = 1; i <= kSubbasins; ++i)
        std::printf("  %.3f (%.0f / %.0f mm)", d[static_cast<size_t>(i)][k] / h[static_cast<size_t>(i)][k],
                    d[static_cast<size_t>(i)][k], h[static_cast<size_t>(i)][k]);
      std::printf("\n");
    }
    for (int i = 1; i <= kSubbasins; ++i) {
      for (int k = 0; k < kYearSumCount; ++k) {
        const auto& range = c.expected[static_cast<size_t>(k)];
        if (!range) continue;
        const double x = d[static_cast<size_t>(i)][k], y = h[static_cast<size_t>(i)][k];
        EXPECT_GE(x / y, range->low) << "subbasin " << i << ", " << kYearSumNames[k] << ": " << x
                                     << " mm daily, " << y << " mm hourly";
        EXPECT_LE(x / y, range->high) << "subbasin " << i << ", " << kYearSumNames[k] << ": " << x
                                      << " mm daily, " << y << " mm hourly";
      }
    }
  }
}

TEST(SectionEnd, ANameDueAtTheEndOfASectionIsNotTheNextHeader) {
  // The last line of [ice_firn] left out: its table would be named after the
  // next section's header and never written.
  example_run glacier;
  Glacier(glacier, 1, false);
  glacier.Change("qglac.stat 0\n\n[RegionalSuperposition]", "\n[RegionalSuperposition]");
  int code = 0;
  glacier.Run({}, {}, {}, &code);
  EXPECT_EQ(code, kControlFileErrorCode);
  EXPECT_NE(glacier.transcript.find("error in control file, "), std::string::npos) << glacier.transcript;
  EXPECT_EQ(glacier.transcript.find("[RegionalSuperposition].stat"), std::string::npos);

  // The same for the last canopy energy-balance line of method 32.
  example_run canopy;
  Interception(canopy, 32);
  canopy.Change("ceb_dummy.stat 0\n", "");
  canopy.Run({}, {}, {}, &code);
  EXPECT_EQ(code, kControlFileErrorCode);
  EXPECT_NE(canopy.transcript.find("error in control file, "), std::string::npos) << canopy.transcript;
}

TEST(LakeSwitch, AFlowControlOtherThanOffAndOnEndsTheSetUp) {
  // With 2 the soil and the routing would take the lake for on and the
  // evapotranspiration for off, and the lake cells would evaporate from a
  // soil that holds nothing.
  example_run run;
  OneCellLake(run);
  run.Change("1       lakes on", "2       lakes on");
  int code = 0;
  run.Run({}, {}, {}, &code);
  EXPECT_EQ(code, kControlFileErrorCode);
  EXPECT_NE(run.transcript.find("the flow control parameter for [lake_model] must be 0 (off) or 1 (on), "
                                "not 2"),
            std::string::npos)
      << run.transcript;
}

TEST(NotFinite, AValueThatIsNoNumberEndsTheRunWithItsEntryAndCode) {
  // A NaN in an input of the soil, or of the snow, on cell (8, 10): the
  // first module that computes water from it stops the run, naming itself,
  // the grid and the cell.
  struct poison_case {
    const char* grid;
    pass_phase phase;   // the NaN comes after it; kNextRecord: before the first pass
    const char* entry;  // the FATAL entry as the console shows it
  };
  const poison_case cases[] = {
      {"topographic_faktor", pass_phase::kNextRecord,
       "soil_model: the grid saturation_deficite holds nan at row 8, column 10"},
      {"precipitation", pass_phase::kInterpolatorOutput,
       "snow_model: the grid snowstorage_solid holds nan at row 8, column 10"},
  };
  for (const poison_case& k : cases) {
    example_run run;
    const auto poison = [&](ModellApplication& app) { GridOf(app, k.grid)[8][10] = std::nan(""); };
    const auto built = [&](ModellApplication& app) {
      if (k.phase == pass_phase::kNextRecord) poison(app);
      app.phase_done = [&, &app = app](pass_phase phase, int) {
        if (phase == k.phase) poison(app);
      };
    };
    int code = 0;
    run.Run(built, {}, {}, &code);
    EXPECT_EQ(code, kNotFiniteCode) << k.grid;
    EXPECT_NE(run.transcript.find(k.entry), std::string::npos) << k.grid << "\n" << run.transcript;
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, MethodBalance, ::testing::ValuesIn(Cases()), case_name());

}  // namespace
}  // namespace velmo
