// The walkthrough's own catchment (docs/own-catchment.md) on the real
// program: a cold run of three months of daily records, and the chain of two
// runs that docs/runs.md describes, whose second run goes on from the state
// the first one left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "e2e/own_catchment_run.h"
#include "support/test_support.h"

namespace velmo {
namespace {

using test::OwnCatchmentRun;
using test::ReadFile;
using test::TableValues;

// Column `column` (from 0, after the date) of every row of a table.
std::vector<double> Column(const std::string& path, std::size_t column) {
  std::vector<double> values;
  for (const std::vector<double>& row : TableValues(path)) {
    // The efficiency block of a discharge table follows its rows.
    if (row.size() <= column) break;
    values.push_back(row[column]);
  }
  return values;
}

double Sum(const std::vector<double>& values) { return std::accumulate(values.begin(), values.end(), 0.0); }

TEST(OwnCatchment, ThreeMonthsOfDailyRecordsGivePlausibleResults) {
  OwnCatchmentRun run;
  ASSERT_EQ(run.Velmo(), 0) << run.Transcript();
  const std::filesystem::path& dir = run.dir.path();
  constexpr std::size_t kDays = 31 + 28 + 31;
  constexpr std::size_t kCatchment = 3;  // the tot_average column of a zone table

  // Discharge at the outlet (m3/s, 21 km2): never dry, never a flood beyond
  // what 40 mm a day could give, with the thaw of mid-February above the
  // January recession.
  const std::vector<double> outlet = Column((dir / "qrout.stat").string(), 2);
  ASSERT_EQ(outlet.size(), kDays);
  EXPECT_GT(*std::min_element(outlet.begin(), outlet.end()), 0.01);
  EXPECT_LT(*std::max_element(outlet.begin(), outlet.end()), 10.0);
  EXPECT_GT(*std::max_element(outlet.begin() + 40, outlet.begin() + 50), 2.0 * outlet[39]);

  // The water: rain and snow come in, the evapotranspiration of a winter
  // (Hamon, from the temperature alone) and the runoff go out.
  const double precipitation = Sum(Column((dir / "precipitation.stat").string(), kCatchment));
  const double potential = Sum(Column((dir / "etp.stat").string(), kCatchment));
  const double real = Sum(Column((dir / "etr.stat").string(), kCatchment));
  const double runoff = Sum(Column((dir / "qges.stat").string(), kCatchment));
  EXPECT_GT(precipitation, 150.0);
  EXPECT_LT(precipitation, 400.0);
  EXPECT_GT(potential, 20.0);
  EXPECT_LT(potential, 120.0);
  // The real evapotranspiration adds the interception and snow evaporation
  // to the transpiration the potential table holds.
  EXPECT_GT(real, 20.0);
  EXPECT_LT(real, 150.0);
  EXPECT_GT(runoff / precipitation, 0.1);
  EXPECT_LT(runoff / precipitation, 1.0);

  // Snow builds up in winter and is gone at the end of March.
  const std::vector<double> snow = Column((dir / "snowstorage.stat").string(), kCatchment);
  const double most = *std::max_element(snow.begin(), snow.end());
  EXPECT_GT(most, 10.0);
  EXPECT_LT(snow.back(), 0.2 * most);

  // The gauge, the model with other parameters plus noise, is matched well
  // at the outlet, the last column of the efficiency rows.
  const std::string table = ReadFile((dir / "qrout.stat").string());
  const std::size_t row = table.find("LIN. R-SQUARE\t0\t");
  ASSERT_NE(row, std::string::npos);
  const std::string line = table.substr(row, table.find('\n', row) - row);
  const double r_square = std::stod(line.substr(line.rfind('\t') + 1));
  EXPECT_GT(r_square, 0.5);
  EXPECT_LE(r_square, 1.0);
}

// Outputs of the first run into run1/, read by the second from there; the
// snow cover and the soil water go on where the first run left them.
TEST(OwnCatchment, AChainOfRunsCarriesSnowAndSoilWater) {
  OwnCatchmentRun run;
  const std::filesystem::path& dir = run.dir.path();
  std::filesystem::create_directory(dir / "run1");
  std::filesystem::create_directory(dir / "run2");
  const std::string cold = ReadFile((dir / "brook.ctl").string());

  run.Edit("timestep = 1440", "timestep = 1440\nDefaultOutputDirectory = run1/");
  run.Edit("endday = 31\nendmonth = 3", "endday = 10\nendmonth = 2");
  ASSERT_EQ(run.Velmo(), 0) << run.Transcript();

  // The second run: from 11 February, warm or cold. A warm start reads every
  // grid from the folder InitialStateDirectory names, so the grids that do
  // not change are named from there.
  auto second = [&](bool warm) {
    std::string control = cold;
    for (std::size_t at = control.find("grids/"); warm && at != std::string::npos;
         at = control.find("grids/", at + 9))
      control.replace(at, 6, "../grids/");
    test::WriteFile((dir / "brook.ctl").string(), control);
    run.Edit("timestep = 1440", std::string("timestep = 1440\nDefaultOutputDirectory = run2/") +
                                    (warm ? "\nInitialStateDirectory = run1/" : ""));
    run.Edit("startday = 1\nstartmonth = 1", "startday = 11\nstartmonth = 2");
    if (warm) {
      run.Edit("0       read mode of the stored state", "1       read mode of the stored state");
      run.Edit("0       readgrid", "1       readgrid");
      run.Edit("0       read code", "1       read code");
      run.Edit("0       the stores start empty", "1       the stores start empty");
    }
    EXPECT_EQ(run.Velmo(), 0) << run.Transcript();
  };
  constexpr std::size_t kCatchment = 3;
  const double snow_left = Column((dir / "run1/snowstorage.stat").string(), kCatchment).back();
  const double soil_left = Column((dir / "run1/sb.stat").string(), kCatchment).back();
  ASSERT_GT(snow_left, 10.0);

  second(true);
  const double snow_warm = Column((dir / "run2/snowstorage.stat").string(), kCatchment).front();
  const double soil_warm = Column((dir / "run2/sb.stat").string(), kCatchment).front();
  // One day of melt or snowfall at most lies between the two.
  EXPECT_NEAR(snow_warm, snow_left, 0.3 * snow_left);
  EXPECT_NEAR(soil_warm, soil_left, 0.05);

  // A cold start the same day begins without snow: the comparison above sees it.
  second(false);
  EXPECT_LT(Column((dir / "run2/snowstorage.stat").string(), kCatchment).front(), 0.3 * snow_left);
}

}  // namespace
}  // namespace velmo
