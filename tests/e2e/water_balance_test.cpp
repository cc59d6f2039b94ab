// The example catchment keeps every drop. After construction and after every
// pass of the time loop the test reads, per subbasin, the precipitation, the
// whole real evapotranspiration, the runoff handed to routing and the water
// of every store (canopy, snow cover, soil, groundwater, direct runoff on its
// way to the outlet, the linear stores of direct runoff and delayed
// baseflow), as means over the subbasin's cells weighted by "RelCellArea".
// Precipitation less evapotranspiration, runoff and the change of the stores
// is round-off in every step and over the run, for soil methods 1 and 2, with
// constant root depths and with a land use whose roots grow and shrink, and
// with the snow held in the forest's canopy before an energy-balance snow
// cover (the canopy's snow a store, its sublimation a loss). The
// terms of every step go to a table beside the run's outputs (kept when the
// test fails); the statistics tables the run wrote must show the same values.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/balance_run.h"
#include "landsurface/infilt.h"

namespace velmo {
namespace {

using test::balance_run;
using test::catchment_water;
using test::example_run;
using test::GridOf;
using test::kSubbasins;
using test::water_store;
using test::water_term;
using enum test::water_term;
using enum test::water_store;

// The terms and stores of the balance, in the order of the table's columns.
test::balance_columns Columns() {
  return {"water_balance.txt",
          {kPrecipitation, kEvapotranspiration, kCanopySublimation, kRunoff},
          {kCanopy, kSnowCanopy, kSnow, kSoil, kGroundwater, kTransit, kDirectStore, kDelayedStore},
          1e-10,
          true};
}

struct balance_variant {
  std::string name;
  int soil_method;
  bool changing_roots;
  bool snow_canopy = false;  // interception method 31 before snow method 5
};
void PrintTo(const balance_variant& variant, std::ostream* out) { *out << variant.name; }

// The forest's roots reach down to 1.4 m and back to 0.5 m within the month.
const char* const kChangingRoots =
    "JulDays = 1 64 70 76 82 88 366;\n"
    "  Albedo = 0.12 0.12 0.12 0.12 0.12 0.12 0.12;\n"
    "  LAI = 5 5 5 5 5 5 5;\n"
    "  Z0 = 1.5 1.5 1.5 1.5 1.5 1.5 1.5;\n"
    "  VCF = 0.9 0.9 0.9 0.9 0.9 0.9 0.9;\n"
    "  RootDepth = 1.0 1.0 0.5 1.4 0.6 1.3 1.0;\n"
    "  AltDep = 0 0 0 0 0 0 0;\n"
    "  rsc = 90 90 90 90 90 90 90;\n"
    "  rs_interception = 10 10 10 10 10 10 10;\n"
    "  rs_evaporation = 300 300 300 300 300 300 300;\n";
const char* const kForestLists =
    "JulDays = 1 120 240 366;\n"
    "  Albedo = 0.12 0.12 0.12 0.12;\n"
    "  LAI = 5 6 7 5;\n"
    "  Z0 = 1.5 1.5 1.5 1.5;\n"
    "  VCF = 0.9 0.9 0.9 0.9;\n"
    "  RootDepth = 1.0 1.0 1.0 1.0;\n"
    "  AltDep = 0 0 0 0;\n"
    "  rsc = 90 80 70 90;\n"
    "  rs_interception = 10 10 10 10;\n"
    "  rs_evaporation = 300 300 300 300;\n";

class WaterBalance : public ::testing::TestWithParam<balance_variant> {};

// The values of a table's zone columns (1..3) and its catchment column (0),
// step by step, as the run held them.
struct table_check {
  const char* file;
  water_term term;
  bool catchment_column;  // the last column is the catchment's mean of the cells
};

TEST_P(WaterBalance, EverySubbasinKeepsItsWaterInEveryStep) {
  const balance_variant& variant = GetParam();
  example_run run;
  if (variant.soil_method == 2)
    run.Change("1       method: without delayed baseflow", "2       method: with delayed");
  if (variant.changing_roots) run.Change(kForestLists, kChangingRoots);
  if (variant.snow_canopy) {
    run.Change("1       method: 1 degree-day", "5       method: energy balance, not 1 degree-day");
    run.Change(test::kSnowReadgridLine, test::kEnergyBalanceLines);
    run.Change("1       method: after the snow model",
               "31      method: the snow canopy before the snow model");
    run.Change(test::kCanopyStoresLine, test::kSnowCanopyLines);
  }

  balance_run balance(run, variant.name, Columns());
  double largest_root_change = 0.0, deepest_inactive_soil = 0.0;
  std::vector<double> root_depths;
  // How much the roots moved and how much inactive soil they left behind.
  const auto roots_moved = [&](ModellApplication& app) {
    double** roots = GridOf(app, "root_depth1");
    double** inactive = app.infiltration->grid(bodenmodellklasse::kInactiveCapacityGrid);
    std::size_t cell = 0;
    for (int r = 1; r <= app.infiltration->nrows; ++r) {
      for (int c = 1; c <= app.infiltration->ncols; ++c) {
        if (app.infiltration->CellSubbasin(r, c) == 0) continue;
        if (cell < root_depths.size())
          largest_root_change = std::max(largest_root_change, std::abs(roots[r][c] - root_depths[cell]));
        else
          root_depths.push_back(roots[r][c]);
        root_depths[cell++] = roots[r][c];
        deepest_inactive_soil = std::max(deepest_inactive_soil, inactive[r][c]);
      }
    }
  };
  ASSERT_EQ(balance.Run(roots_moved), 0) << run.transcript;
  const std::vector<catchment_water>& steps = balance.water;
  ASSERT_EQ(steps.size(), 744u);

  // The run went through what it is meant to test: snow built up and melted,
  // the canopy held water, soils ran off, and the roots moved or stood still.
  double most_snow = 0.0, most_canopy = 0.0, most_canopy_snow = 0.0, canopy_sublimation = 0.0;
  for (const catchment_water& w : steps) {
    most_snow = std::max(most_snow, w[0].stores[kSnow]);
    most_canopy = std::max(most_canopy, w[0].stores[kCanopy]);
    most_canopy_snow = std::max(most_canopy_snow, w[0].stores[kSnowCanopy]);
    canopy_sublimation += w[0].terms[kCanopySublimation];
  }
  EXPECT_GT(most_snow, 50.0);
  // The energy balance leaves the valley a little more of its snow.
  EXPECT_LT(steps.back()[3].stores[kSnow], variant.snow_canopy ? 2.0 : 1.0);
  EXPECT_GT(most_canopy, 0.3);
  if (variant.snow_canopy) {
    EXPECT_GT(most_canopy_snow, 1.0);
    EXPECT_GT(canopy_sublimation, 0.1);
  }
  EXPECT_EQ(steps.back()[1].stores[kDelayedStore] > 0.0, variant.soil_method == 2);
  if (variant.changing_roots) {
    EXPECT_GT(largest_root_change, 0.1);
    EXPECT_GT(deepest_inactive_soil, 10.0);
  } else {
    EXPECT_LT(largest_root_change, 1e-12);
  }

  // The tables the run wrote hold the values of every step within the
  // decimals they print.
  const table_check checks[] = {
      {"precipitation.stat", kPrecipitation, true},
      {"etr.stat", kEvapotranspiration, true},
      {"qges.stat", kRunoff, false},
  };
  for (const table_check& check : checks) {
    const std::vector<test::table_row> rows = test::TableRows(run.dir / check.file);
    ASSERT_EQ(rows.size(), steps.size()) << check.file;
    int wrong = 0;
    for (std::size_t s = 0; s < rows.size() && wrong < 5; ++s) {
      ASSERT_EQ(rows[s].values.size(), static_cast<size_t>(kSubbasins + 1)) << check.file;
      for (int i = 0; i <= kSubbasins; ++i) {
        if (i == 0 && !check.catchment_column) continue;
        const std::string& text = rows[s].values[static_cast<size_t>(i == 0 ? kSubbasins : i - 1)];
        const double expected = steps[s][static_cast<size_t>(i)].terms[check.term];
        if (std::abs(std::stod(text) - expected) > test::PrintedPrecision(text) * (1.0 + 1e-9)) {
          ++wrong;
          ADD_FAILURE() << check.file << ", step " << s + 1 << ", column " << i << ": " << text << " for "
                        << expected;
        }
      }
    }
  }
  const auto stored_in_table = [&](const char* file, water_store kind) {
    const std::vector<test::table_row> rows = test::TableRows(run.dir / file);
    ASSERT_EQ(rows.size(), steps.size()) << file;
    for (std::size_t s = 0; s < rows.size(); ++s) {
      for (int i = 0; i <= kSubbasins; ++i) {
        const std::string& text = rows[s].values[static_cast<size_t>(i == 0 ? kSubbasins : i - 1)];
        ASSERT_NEAR(std::stod(text), steps[s][static_cast<size_t>(i)].stores[kind],
                    test::PrintedPrecision(text) * (1.0 + 1e-9))
            << file << ", step " << s + 1 << ", column " << i;
      }
    }
  };
  stored_in_table("si.stat", kCanopy);
  stored_in_table("snowstorage.stat", kSnow);
  if (variant.snow_canopy) stored_in_table("scn_load.stat", kSnowCanopy);

  balance.KeepOnFailure();
}

INSTANTIATE_TEST_SUITE_P(SoilMethodsAndRoots, WaterBalance,
                         ::testing::Values(balance_variant{"method 1, constant roots", 1, false},
                                           balance_variant{"method 2, constant roots", 2, false},
                                           balance_variant{"method 1, growing and shrinking roots", 1, true},
                                           balance_variant{"method 2, growing and shrinking roots", 2, true},
                                           balance_variant{"method 2, snow canopy and energy balance", 2,
                                                           false, true}),
                         [](const auto& info) {
                           return "Method" + std::to_string(info.param.soil_method) +
                                  (info.param.changing_roots ? "ChangingRoots" : "ConstantRoots") +
                                  (info.param.snow_canopy ? "SnowCanopy" : "");
                         });

}  // namespace
}  // namespace velmo
