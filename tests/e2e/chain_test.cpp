// A chain of warm starts is the continuous run. For every configuration of
// the method tests (e2e/method_cases.h) the example runs once through (A)
// and as a chain of warm starts (B), each link starting from the state the
// link before left in the same folder (the state file and the grids of its
// end): hourly steps split at 23:00/24:00, 00:00/01:00 and 12:00/13:00 (four
// links), daily steps at the turn of February (two links) or, for the
// channels and reservoirs and the dynamic phenology, links of their own:
// where delays change after a storm, at 31 May/1 June, a year in months;
// and links that end within the run's first day. The root depths
// and leaf areas change from day to day, the dynamic glaciers evaluate on
// the first day of a link. In every step B's runoff of every subbasin and
// its routed discharge at every outlet are A's within 1e-9 of A's, and so
// is every value of the state B's last link leaves (its state grids and
// stacks, its state file and what lies beside it), with binary double grids,
// with ASCII grids and with netCDF grids of double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/example_run.h"
#include "e2e/method_cases.h"
#include "framework/netcdfgrid.h"
#include "framework/scope_exit.h"
#include "framework/types.h"
#include "landsurface/infilt.h"
#include "routing/abfluss.h"

namespace velmo {
namespace {

using namespace test;  // the configurations (e2e/method_cases.h)

constexpr double kTolerance = 1e-9;

// ---------------------------------------------------------------- the model time

// Steps are named by their end: 24:00 of a day is its last hour.
struct step_time {
  calendar_day day;
  int hour = 0;
};

calendar_day AddDays(calendar_day d, int days) {
  for (; days > 0; --days) {
    if (++d.day > DaysInMonth(d.month, d.year)) {
      d.day = 1;
      if (++d.month > 12) {
        d.month = 1;
        ++d.year;
      }
    }
  }
  return d;
}

// The first and the last step of the control file's model time.
std::pair<step_time, step_time> ModelTime(example_run& run) {
  const std::string text = ReadFile(run.dir / "example.ctl");
  std::map<std::string, int> keys;
  const std::regex line(R"((start|end)(minute|hour|day|month|year) = (\S+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    const std::string value = (*it)[3];
    keys[(*it)[1].str() + (*it)[2].str()] = value == "$year" ? 2000 : std::stoi(value);
  }
  step_time first{{keys["startday"], keys["startmonth"], keys["startyear"]}, keys["starthour"]};
  step_time last{{keys["endday"], keys["endmonth"], keys["endyear"]}, keys["endhour"]};
  if (last.hour == 0) {  // 00:00 closes the day before
    last.hour = 24;
    last.day.day -= 1;
  }
  return {first, last};
}

void SetModelTime(example_run& run, step_time first, step_time last) {
  std::string text = ReadFile(run.dir / "example.ctl");
  const std::size_t at = text.find("startminute = ");
  const std::size_t end = text.find('\n', text.find("endyear = ", at));
  ASSERT_NE(end, std::string::npos);
  const auto keys = [](const char* which, step_time t) {
    return std::string(which) + "minute = 0\n" + which + "hour = " + std::to_string(t.hour) + "\n" + which +
           "day = " + std::to_string(t.day.day) + "\n" + which + "month = " + std::to_string(t.day.month) +
           "\n" + which + "year = " + std::to_string(t.day.year);
  };
  text.replace(at, end - at, keys("start", first) + "\n" + keys("end", last));
  WriteFile(run.dir / "example.ctl", text);
}

using link = std::pair<step_time, step_time>;

// The links of a chain over the model time from `first` to `last`: hourly,
// the first ends at 23:00 of the second day, the second runs from 24:00 of
// that day through the third, the third from 01:00 to 12:00 of the fourth,
// the last from 13:00 on; daily, the first ends on 29 February.
std::vector<link> Links(step_time first, step_time last, bool daily) {
  if (daily) return {{first, {{29, 2, 2000}, 24}}, {{{1, 3, 2000}, 24}, last}};
  const calendar_day second = AddDays(first.day, 1), third = AddDays(first.day, 2),
                     fourth = AddDays(first.day, 3);
  return {
      {first, {second, 23}}, {{second, 24}, {third, 24}}, {{fourth, 1}, {fourth, 12}}, {{fourth, 13}, last}};
}

// Links that end with the steps `ends`, the last with the model time.
std::function<std::vector<link>(step_time, step_time)> LinksEndingAt(std::vector<step_time> ends,
                                                                     bool daily) {
  return [ends, daily](step_time first, step_time last) {
    std::vector<link> links;
    for (const step_time& end : ends) {
      links.push_back({first, end});
      first = daily || end.hour == 24 ? step_time{AddDays(end.day, 1), daily ? 24 : 1}
                                      : step_time{end.day, end.hour + 1};
    }
    links.push_back({first, last});
    return links;
  };
}

// ---------------------------------------------------------------- the configuration of a chain

// Roots that deepen from winter to summer, so that the root zone changes
// every day; the leaf areas of the example change every day already.
void GrowingRoots(example_run& run) {
  run.Change("RootDepth = 0.4 0.4 0.4 0.4;", "RootDepth = 0.3 0.5 0.8 0.3;");
  run.Change("RootDepth = 1.0 1.0 1.0 1.0;", "RootDepth = 0.8 1.0 1.4 0.8;");
}

// Every state grid of the configuration written at the end of the run:
// the example's, those of the energy-balance snow (on the glaciers too) and
// those of the snow canopy.
void EveryStateGridAtTheEnd(example_run& run) {
  StateGridsAtTheEnd(run);
  for (const char* grid : {"snowtemp.asc", "surftemp.asc", "scn_load.asc", "scn_age.asc", "scn_albedo.asc",
                           "ceb_temperature_old.asc", "gsurf.asc", "gtemp.asc"})
    ReplaceAll(run, std::string(grid) + "\n0\n", std::string(grid) + "\n3\n", false);
}

// The state a link starts from: that of the link before.
void ReadState(example_run& run, bool dynamic_glaciers) {
  if (dynamic_glaciers) {
    ReadStoredGlacierState(run, "qsnowglac.stat 0");
  } else {
    ReadStoredState(run);
  }
}

struct chain_case {
  std::string name;
  std::function<void(example_run&)> set_up;
  bool daily = false;
  bool ascii = false;
  // Links of its own over the model time and weather that `set_up` gives
  // (none: those of Links() over a week, or a month of daily steps from 15
  // February).
  std::function<std::vector<link>(step_time, step_time)> links = nullptr;
  // A change of the warm links' control file (a start value the state file
  // carries, which the warm start must not take).
  std::function<void(example_run&)> warm_change = nullptr;
  // The depth of snow that starts a glacier at the evaluation and the share
  // of a new glacier cell.
  std::string new_glaciers = "1000 0.25";
};

std::vector<link> LinksOf(const chain_case& c, step_time first, step_time last) {
  return c.links ? c.links(first, last) : Links(first, last, c.daily);
}
void PrintTo(const chain_case& c, std::ostream* out) { *out << c.name; }

// The configuration of a chain: the method case, the growing roots, the
// state grids written at the end, and the model time.
void Configure(example_run& run, const chain_case& c) {
  if (!c.links) run.Change("endhour = 0\nendday = 1\nendmonth = 4", "endhour = 0\nendday = 7\nendmonth = 3");
  c.set_up(run);
  if (!c.ascii) run.Change("WriteAsciiGrids = 1", "WriteDoubleGrids = 1");
  GrowingRoots(run);
  EveryStateGridAtTheEnd(run);
  const bool dynamic_glaciers =
      ReadFile(run.dir / "example.ctl").find("GlacierizedCells") != std::string::npos;
  if (dynamic_glaciers) GlacierStateGrids(run);
  if (c.daily && !c.links) {
    // A month boundary within the run: daily records from 15 February.
    SyntheticStations(run, {15, 2, 2000}, {15, 3, 2000}, false);
    SetModelTime(run, {{15, 2, 2000}, 24}, {{15, 3, 2000}, 24});
  }
  // The dynamic glaciers evaluate on the first day of a warm start: of the
  // second link (daily) and of the last two (hourly).
  if (dynamic_glaciers) {
    const auto [first, last] = ModelTime(run);
    const calendar_day evaluation = LinksOf(c, first, last)[c.daily ? 1 : 2].first.day;
    Evaluation(run, std::to_string(evaluation.day) + " " + std::to_string(evaluation.month), c.new_glaciers);
  }
}

// A storm: `mm` of rain at every station in the hours `from` to `to` of
// `day` (hourly station records).
void Storm(example_run& run, calendar_day day, int from, int to, double mm) {
  std::istringstream in(ReadFile(run.dir / "meteo/precipitation.txt"));
  std::string out, line;
  while (std::getline(in, line)) {
    int y = 0, m = 0, d = 0, h = 0;
    if (std::istringstream(line) >> y >> m >> d >> h && y == day.year && m == day.month && d == day.day &&
        h >= from && h <= to) {
      char row[128];
      std::snprintf(row, sizeof row, "%d\t%d\t%d\t%d\t%.3f\t%.3f\t%.3f", y, m, d, h, mm, mm, mm);
      line = row;
    }
    out += line + "\n";
  }
  WriteFile(run.dir / "meteo/precipitation.txt", out);
}

// ---------------------------------------------------------------- what the test compares

struct step_values {
  model_date date;
  std::array<double, kSubbasins + 1> runoff{};     // row 0 of subbasin_runoff, mm
  std::array<double, kSubbasins + 1> discharge{};  // routed, at each outlet
};

ModellApplication::pass_observer Recorder(std::vector<step_values>& steps) {
  return [&steps](ModellApplication& app) {
    step_values& s = steps.emplace_back();
    s.date = app.current_date;
    for (int i = 1; i <= kSubbasins; ++i) {
      s.runoff[static_cast<std::size_t>(i)] = app.infiltration->subbasin_runoff[0][i];
      s.discharge[static_cast<std::size_t>(i)] = app.routing->SimulatedDischarge(i);
    }
  };
}

// The files of the state a run leaves at its end: the grids and stacks
// written at the end under their names (but the largest direct runoff of the
// run), found in its grid table, ...
std::function<void(ModellApplication&)> EndStateGrids(std::set<std::string>& files) {
  return [&files](ModellApplication& app) {
    const grid_table& table = *app.grids;
    const char* netcdf = app.settings.WriteNetcdfGrids ? ".nc" : "";
    for (int i = 1; i < kGridTableLimit && table[i].in_use(); ++i)
      if (table[i].write_code % 10 == 3 && table[i].name != "peakflow")
        files.insert(table[i].outname + netcdf);
  };
}
// ... and, once the run has ended, the state file and what is named after it.
void AddStateFiles(example_run& run, std::set<std::string>& files) {
  for (const auto& entry : std::filesystem::directory_iterator(run.dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("state.ftz") && !name.ends_with(".velmo-new")) files.insert(name);
  }
}

// The numbers of a state file: the values of a grid or stack (ASCII, binary
// double or netCDF, every record), or every number of a text.
std::vector<double> NumbersOf(const std::string& path) {
  std::vector<double> numbers;
  if (path.ends_with(".nc")) {
    NetcdfGridReader reader(nullptr);
    netcdf_record_info info;
    for (int record = 0; record == 0 || record < info.record_count; ++record) {
      std::vector<double> values;
      std::string file = path;
      reader.ReadRecord(values, file, info, record);
      // Cells without a value are read as NaN.
      for (double value : values) numbers.push_back(std::isnan(value) ? info.missing_value : value);
    }
    return numbers;
  }
  const std::string bytes = ReadFile(path);
  const auto text_numbers = [&numbers](std::istringstream in, int skipped_lines) {
    std::string token;
    for (int k = 0; k < skipped_lines && std::getline(in, token);) ++k;
    while (in >> token) {
      char* end = nullptr;
      const double value = std::strtod(token.c_str(), &end);
      // Words of the labels ("infiltration") are no numbers.
      if (end == token.c_str() + token.size()) numbers.push_back(value);
    }
  };
  if (bytes.starts_with("ncols") || bytes.starts_with("NCOLS")) {
    text_numbers(std::istringstream(bytes), 6);
  } else if (bytes.starts_with("stack")) {
    text_numbers(std::istringstream(bytes), 12);
  } else if (double nodata = 0.0;
             bytes.size() >= 96 && (std::memcpy(&nodata, bytes.data() + 40, 8), nodata == -9999.0)) {
    for (std::size_t at = 96; at + 8 <= bytes.size(); at += 8) {
      double value = 0.0;
      std::memcpy(&value, bytes.data() + at, 8);
      numbers.push_back(value);
    }
  } else {
    text_numbers(std::istringstream(bytes), 0);
  }
  return numbers;
}

bool Close(double expected, double value) {
  return std::abs(value - expected) <= kTolerance * std::max(std::abs(expected), 1e-12);
}

// ---------------------------------------------------------------- the cases

std::vector<chain_case> ChainCases() {
  std::vector<chain_case> cases;
  for (const bool ascii : {false, true}) {
    for (const method_case& m : MethodCases())
      cases.push_back({m.name + (ascii ? ", ASCII grids" : ""), m.set_up, m.daily, ascii});
    // Soils that take the rain slowly: the surface stays saturated from one
    // step to the next, over the split at 12:00/13:00 of 6 March.
    cases.push_back({std::string("a tight soil") + (ascii ? ", ASCII grids" : ""),
                     [](example_run& run) {
                       run.Change("startday = 1", "startday = 3");
                       run.Change("endday = 7", "endday = 10");
                       run.Change("1 loam 25 35 0.00001 300", "1 loam 25 35 0.00000001 5");
                       run.Change("2 sandy_loam 18 32 0.00003 150", "2 sandy_loam 18 32 0.00000002 5");
                     },
                     false, ascii});
    // The state grids written as netCDF of double precision (the grids
    // beside the state file stay binary).
    if (!ascii)
      cases.push_back({"netCDF grids",
                       [](example_run& run) {
                         run.Change("WriteAsciiGrids = 1", "WriteAsciiGrids = 1\nWriteNetcdfGrids = 1");
                       },
                       false, false});
    // The canopies that hold snow, or whose evaporation the potential
    // interception evaporation bounds, over a glacier evaluation.
    for (int interception : {12, 22, 32})
      cases.push_back({"glacier method 11, interception method " + std::to_string(interception) +
                           (ascii ? ", ASCII grids" : ""),
                       [interception](example_run& run) {
                         Glacier(run, 11);
                         Interception(run, interception);
                       },
                       false, ascii});
  }
  // Water the outlet of subbasin 3 gives to an inflow of subbasin 2, upstream:
  // the inflow takes what was delivered in the step before.
  cases.push_back({.name = "an internal abstraction below its inflow", .set_up = [](example_run& run) {
                     run.Change("   AL 1 = extern",
                                "   ZL 1 = intern (kh = 1, kv = 4, Bm = 2, Bv = 12, Tm = 0.2, "
                                "Mm = 25, Mv = 12, I = 0.015, L = 1500, AE = 0.64)\n   AL 1 = extern");
                     run.Change("AE = 1.43)\nend of the routing",
                                "AE = 1.43)\n   AL 1 = intern (Qmin = 0.01, f = "
                                "0.5, Qmax = 0.05 m3/s)\nend of the routing");
                   }});
  // The channels carry their delays over the split: hourly, on the falling
  // limb after a flood, where the channels' discharge classes (and with them
  // the delays) change; the reservoir at the outlet of subbasin 2 lies
  // below the channel from subbasin 1 and above the one to subbasin 3.
  cases.push_back(
      {.name = "channels on the falling limb after a flood",
       .set_up =
           [](example_run& run) {
             SyntheticWeather(run, {1, 5, 2000}, {6, 5, 2000}, true);
             Storm(run, {4, 5, 2000}, 10, 15, 10.0);
             run.Change("1 2000 30 2     qmin", "10 2000 30 2    qmin");
           },
       .links = LinksEndingAt({{{4, 5, 2000}, 20}, {{4, 5, 2000}, 22}, {{5, 5, 2000}, 1}, {{5, 5, 2000}, 5}},
                              false)});
  // The warm link's control file starts its reservoir elsewhere.
  cases.push_back({.name = "reservoir below two channels, hourly, split at 31 May/1 June",
                   .set_up =
                       [](example_run& run) {
                         SyntheticWeather(run, {1, 5, 2000}, {3, 6, 2000}, true);
                       },
                   .links = LinksEndingAt({{{31, 5, 2000}, 24}}, false),
                   .warm_change =
                       [](example_run& run) {
                         run.Change("V0 = 2e4, A0 = 1e4, W0 = 1250", "V0 = 5e4, A0 = 1e4, W0 = 1262");
                       }});
  // A year of daily steps in monthly links (and two links of a day in
  // October), with channels long enough that their delays span days.
  std::vector<step_time> ends;
  for (int month = 1; month <= 11; ++month) {
    if (month == 10) ends.insert(ends.end(), {{{1, 10, 2000}, 24}, {{2, 10, 2000}, 24}});
    ends.push_back({{DaysInMonth(month, 2000), month, 2000}, 24});
  }
  cases.push_back({.name = "a year of daily steps, a reservoir below long channels",
                   .set_up =
                       [](example_run& run) {
                         DailyYear(run);
                         Soil(run, 2, true);
                         run.Change("I = 0.015, L = 1500", "I = 0.015, L = 90000");
                         run.Change("I = 0.01, L = 1200", "I = 0.01, L = 60000");
                       },
                   .daily = true,
                   .links = LinksEndingAt(ends, true)});
  // Warm starts on the day of a winter's glacier evaluation, which turns
  // every cell under more than 5 mm of snow, the forest's too, into a new
  // glacier of share 0.5; the canopy fills before the snow.
  for (int interception : {11, 12})
    cases.push_back(
        {.name = "glacier method 12, new glaciers under the snow, interception method " +
                 std::to_string(interception),
         .set_up =
             [interception](example_run& run) {
               Glacier(run, 12, false);
               Interception(run, interception);
               SyntheticWeather(run, {1, 2, 2000}, {7, 2, 2000}, true);
             },
         .links = LinksEndingAt({{{2, 2, 2000}, 23}, {{3, 2, 2000}, 24}, {{4, 2, 2000}, 12}}, false),
         .new_glaciers = "5 0.5"});
  // The same from a cold start on the evaluation day, split twice within
  // it: the first links make no daily update, so the vegetation goes on
  // from the start date's, not from the day before's.
  cases.push_back({.name = "glacier method 12, new glaciers under the snow, links within the run's first day",
                   .set_up =
                       [](example_run& run) {
                         Glacier(run, 12, false);
                         Interception(run, 12);
                         SyntheticWeather(run, {3, 2, 2000}, {4, 2, 2000}, true);
                       },
                   .links = LinksEndingAt({{{3, 2, 2000}, 12}, {{3, 2, 2000}, 20}}, false),
                   .new_glaciers = "5 0.5"});
  // Without a snow model the albedo is the land uses', which changes from
  // day to day as their soil-evaporation resistance does.
  cases.push_back(
      {"albedo and soil-evaporation resistance of the land uses, no snow model", [](example_run& run) {
         run.Change("[snow_model]\n1       on", "[snow_model]\n0       off");
         run.Change("Albedo = 0.23 0.23 0.23 0.23;", "Albedo = 0.15 0.2 0.25 0.15;");
         run.Change("rs_evaporation = 250 250 250 250;", "rs_evaporation = 150 250 350 150;");
         run.Change("Albedo = 0.12 0.12 0.12 0.12;", "Albedo = 0.1 0.12 0.14 0.1;");
         run.Change("rs_evaporation = 300 300 300 300;", "rs_evaporation = 200 300 400 200;");
       }});
  // A root zone whose capacity is given: it follows the roots from there.
  cases.push_back({"given capacity of the root zone", [](example_run& run) {
                     AddStandardGrids(run, {"asm.asc available_soil_moisture fillcode = 0 readcode = 0 "
                                            "defaultValue = 90"});
                   }});
  // Leaves that fall after five days of a cold week (method 6 in its own
  // season from 1 March): the seven-day mean temperature that counts the
  // cold days starts with the run and takes the days split at noon.
  cases.push_back({"land-use method 6, leaf fall in the first week", [](example_run& run) {
                     ReplaceAll(run, "method VariableDayCount {", "method DynamicPhenology_4 {");
                     ReplaceAll(run, "JulDays = 1 120 240 366;", "JulDays = 1 -1 10 300;");
                     ReplaceAll(
                         run, "  Albedo = ",
                         "  DP1_t1_dorm = 32; DP1_T_Bf = 0; JDReset_TStart = 330; maxStartJDforDP1 = 30; "
                         "F* = 150;\n  DP4_t0_dorm = 61; DP4_t1_dorm = 60; DP4_T0 = 5; DP4_T1 = 5; "
                         "DP4_Par_a = 100; DP4_Par_b = -10;\n  DP4_T_xylstop = -4.5; DP4_t_xs1 = 61; "
                         "DP4_SPSLF = 4;\n  Albedo = ");
                     // Bare after the leaf fall.
                     run.Change("LAI = 1.5 2.5 3.5 1.5;", "LAI = 1.5 2.5 3.5 0.5;");
                     run.Change("LAI = 5 6 7 5;", "LAI = 5 6 7 2;");
                   }});
  // The dynamic phenology through a year from July in pieces of a month.
  {
    std::vector<step_time> months;
    for (int month = 7; month <= 17; ++month) {
      const int year = month > 12 ? 2001 : 2000;
      const int in_year = month > 12 ? month - 12 : month;
      months.push_back({{DaysInMonth(in_year, year), in_year, year}, 24});
    }
    for (int method = 3; method <= 6; ++method)
      cases.push_back({.name = "land-use method " + std::to_string(method) + " through a year in months",
                       .set_up =
                           [method](example_run& run) {
                             SyntheticWeather(run, {1, 7, 2000}, {30, 6, 2001}, false);
                             DynamicPhenology(run, method);
                           },
                       .daily = true,
                       .links = LinksEndingAt(months, true)});
  }
  return cases;
}

class Chain : public ::testing::TestWithParam<chain_case> {};

TEST_P(Chain, EveryStepAndTheEndStateAreThoseOfTheContinuousRun) {
  const chain_case& c = GetParam();
  example_run a, b;
  // A failing case keeps both runs' folders.
  const scope_exit keep([&] {
    if (!HasFailure()) return;
    a.dir.Keep();
    b.dir.Keep();
    std::printf("kept %s (continuous) and %s (chained)\n", a.dir.path().c_str(), b.dir.path().c_str());
  });
  Configure(a, c);
  if (HasFailure()) return;
  std::vector<step_values> continuous;
  std::set<std::string> end_files;
  ASSERT_EQ(a.Run({}, Recorder(continuous), EndStateGrids(end_files)), 0) << a.transcript;
  AddStateFiles(a, end_files);

  Configure(b, c);
  const auto [first, last] = ModelTime(b);
  const auto links = LinksOf(c, first, last);
  const bool dynamic_glaciers = ReadFile(b.dir / "example.ctl").find("GlacierizedCells") != std::string::npos;
  std::vector<step_values> chained;
  std::vector<std::size_t> link_starts;
  for (std::size_t k = 0; k < links.size(); ++k) {
    SCOPED_TRACE("link " + std::to_string(k + 1));
    SetModelTime(b, links[k].first, links[k].second);
    if (k == 1) {
      ReadState(b, dynamic_glaciers);
      if (c.warm_change) c.warm_change(b);
    }
    link_starts.push_back(chained.size());
    ASSERT_EQ(b.Run({}, Recorder(chained)), 0) << b.transcript;
    if (HasFailure()) return;
  }
  ASSERT_EQ(chained.size(), continuous.size());

  // Every step: the largest relative difference, where it is.
  double largest = 0.0;
  std::string where;
  for (std::size_t s = 0; s < continuous.size(); ++s) {
    const step_values& x = continuous[s];
    const step_values& y = chained[s];
    ASSERT_EQ(date_key(y.date), date_key(x.date)) << "step " << s + 1;
    for (int i = 1; i <= kSubbasins; ++i) {
      const auto k = static_cast<std::size_t>(i);
      for (const auto& [what, ax, by] : {std::tuple{"runoff", x.runoff[k], y.runoff[k]},
                                         std::tuple{"discharge", x.discharge[k], y.discharge[k]}}) {
        const double difference = std::abs(by - ax) / std::max(std::abs(ax), 1e-12);
        if (difference <= largest) continue;
        largest = difference;
        const std::size_t link = static_cast<std::size_t>(
            std::upper_bound(link_starts.begin(), link_starts.end(), s) - link_starts.begin());
        where = std::string(what) + " of subbasin " + std::to_string(i) + " in step " +
                std::to_string(s + 1) + " (" + std::to_string(x.date.day) + "." +
                std::to_string(x.date.month) + ". " + std::to_string(x.date.hour) + ":00, link " +
                std::to_string(link) + "): " + std::to_string(ax) + " continuous, " + std::to_string(by) +
                " chained";
      }
    }
  }
  EXPECT_LE(largest, kTolerance) << "largest relative difference " << largest << ": " << where;

  // The state at the end.
  ASSERT_FALSE(end_files.empty());
  for (const std::string& file : end_files) {
    const std::vector<double> x = NumbersOf(a.dir / file);
    const std::vector<double> y = NumbersOf(b.dir / file);
    ASSERT_EQ(y.size(), x.size()) << file;
    std::size_t differing = 0, first_differing = 0;
    for (std::size_t k = 0; k < x.size(); ++k)
      if (!Close(x[k], y[k]) && differing++ == 0) first_differing = k;
    EXPECT_EQ(differing, 0u) << file << ": " << differing << " values differ, the first (number "
                             << first_differing + 1 << ") " << x[first_differing] << " continuous, "
                             << y[first_differing] << " chained";
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, Chain, ::testing::ValuesIn(ChainCases()), case_name());

}  // namespace
}  // namespace velmo
