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
#include "e2e/method_cases.h"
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
using namespace test;  // the configurations (e2e/method_cases.h)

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

INSTANTIATE_TEST_SUITE_P(Configurations, MethodBalance, ::testing::ValuesIn(MethodCases()), case_name());

}  // namespace
}  // namespace velmo
