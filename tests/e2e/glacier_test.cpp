// The real program with glaciers: two glacier years of daily steps on an alpine slope, whose glaciers melt
// and are evaluated once a year, with their grids, firn stack and tables written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/control_run.h"
#include "support/test_support.h"

namespace velmo::test {
namespace {

using ::testing::HasSubstr;

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Station files of daily values from 1 October 1999 to 30 September 2001 at
// the three stations (Alp 1450 m, Ridge 1350 m, Valley 850 m): a seasonal
// temperature, and precipitation every third day.
void WriteStations(const TempDir& dir) {
  const std::string head =
      "\nYYYY\tMM\tDD\tHH\t1450\t1350\t850\nYYYY\tMM\tDD\tHH\t680250\t682750\t681250\n"
      "YYYY\tMM\tDD\tHH\t242250\t241750\t240250\nYYYY\tMM\tDD\tHH\tAlp\tRidge\tValley\n";
  std::string precipitation = "precipitation (mm per day)" + head;
  std::string temperature = "daily mean temperature" + head;
  const int lengths[] = {31, 30, 31, 31, 29, 31, 30, 31, 30, 31, 31, 30};  // October .. September
  char line[200];
  int n = 0;
  for (int year = 0; year < 2; ++year) {
    for (int m = 0; m < 12; ++m) {
      const int month = (m + 9) % 12 + 1;
      const int calendar_year = 1999 + year + (month < 10 ? 1 : 0);
      const int days = month == 2 && calendar_year % 4 != 0 ? 28 : lengths[m];
      for (int d = 1; d <= days; ++d, ++n) {
        // Coldest in mid-January (day 105 from 1 October), warmest in July.
        const double valley = 9.0 - 13.0 * std::cos(2.0 * M_PI * (n - 105) / 365.0) + 1.5 * std::sin(n * 1.7);
        const double p = n % 3 == 0 ? 8.0 + n % 5 : 0.0;
        std::snprintf(line, sizeof line, "%d\t%d\t%d\t24\t%.1f\t%.1f\t%.1f\n", calendar_year, month, d,
                      p * 1.4, p * 1.2, p);
        precipitation += line;
        std::snprintf(line, sizeof line, "%d\t%d\t%d\t24\t%.2f\t%.2f\t%.2f\n", calendar_year, month, d,
                      valley - 4.0, valley - 3.5, valley);
        temperature += line;
      }
    }
  }
  WriteFile(dir / "precipitation.txt", precipitation);
  WriteFile(dir / "temperature.txt", temperature);
}

TEST(GlacierYears, AnUnknownGlacierMethodIsRefusedNamingIt) {
  TempDir dir;
  CopyTestData(dir, "snow",
               {"glacier.ctl", "zones.asc", "glacier_dem.asc", "glacier_shares.asc", "glacier_codes.asc"});
  WriteStations(dir);
  ReplaceInFile(dir / "glacier.ctl", "11      dynamic glaciers, degree-day",
                "3       dynamic glaciers, degree-day");
  EXPECT_EQ(RunVelmo(dir.path().string(), "glacier.ctl", dir / "out.txt"), 80);
  EXPECT_NE(
      ReadFile(dir / "out.txt").find("Method for glacier melt must be 1(resp 11 for dynamic model; t-index)"),
      std::string::npos);
  EXPECT_NE(ReadFile(dir / "out.txt").find("as in the snow model) (here: 3)"), std::string::npos)
      << ReadFile(dir / "out.txt");
}

// The yearly update treats band m of B bands B - m times over: 100000 bands
// stalled the run on the evaluation day, 2147483647 asked for 223 GB. At
// the bound the two years run through both evaluations.
TEST(GlacierYears, ABandCountBeyondItsBoundIsRefusedNamingIt) {
  struct Case {
    std::string line;
    int code;
    std::string message;
  };
  const std::string bands = "numElevBands must be at most 1000";
  const std::string weight = "extraWeightFactorBand0 must be at most 1000";
  const Case cases[] = {
      {"28.5 1.36 1000 1000", 0, "glaciers changed, updating glaicerlist now..."},
      {"28.5 1.36 100000 0", 80,
       bands + " (the yearly glacier update treats each band as often as there are "
               "bands). Here: 100000"},
      {"28.5 1.36 2147483647 0", 80, bands},
      {"28.5 1.36 2 1001", 80, weight},
  };
  for (const Case& c : cases) {
    TempDir dir;
    CopyTestData(dir, "snow",
                 {"glacier.ctl", "zones.asc", "glacier_dem.asc", "glacier_shares.asc", "glacier_codes.asc"});
    WriteStations(dir);
    ReplaceInFile(dir / "glacier.ctl", "28.5 1.36 2 0 ", c.line + " ");
    EXPECT_EQ(RunVelmo(dir.path().string(), "glacier.ctl", dir / "out.txt"), c.code) << c.line;
    EXPECT_THAT(ReadFile(dir / "out.txt"), HasSubstr(c.message)) << c.line;
  }
}

TEST(GlacierYears, TwoYearsOfDynamicGlaciersAreEvaluatedOnceAYear) {
  TempDir dir;
  CopyTestData(dir, "snow",
               {"glacier.ctl", "zones.asc", "glacier_dem.asc", "glacier_shares.asc", "glacier_codes.asc"});
  WriteStations(dir);
  ASSERT_EQ(RunVelmo(dir.path().string(), "glacier.ctl", dir / "out.txt"), 0) << ReadFile(dir / "out.txt");
  const std::string diag = ReadFile(dir / "Velmo_Diag.xml");
  EXPECT_EQ(diag.find("level=\"0\""), std::string::npos);
  EXPECT_EQ(diag.find("level=\"1\""), std::string::npos);

  // One evaluation a year, of both glaciers.
  const std::string transcript = ReadFile(dir / "out.txt");
  EXPECT_EQ(Count(transcript, "Glacierbalance"), 2);
  EXPECT_EQ(Count(transcript, "Glacier:\t0\n"), 2);
  EXPECT_EQ(Count(transcript, "Glacier:\t1\n"), 2);
  EXPECT_EQ(Count(transcript, "glaciers changed, updating glaicerlist now..."), 2);

  // Daily rows of both subbasins; the glaciers melt in summer and their
  // runoff goes on after the melt.
  const std::vector<std::vector<double>> ice = TableValues(dir / "qice.stat");
  const std::vector<std::vector<double>> total = TableValues(dir / "qglac.stat");
  ASSERT_EQ(ice.size(), 731u);
  ASSERT_EQ(total.size(), 731u);
  ASSERT_EQ(ice[0].size(), 3u);
  double melted = 0.0, drained = 0.0;
  for (std::size_t day = 0; day < ice.size(); ++day) {
    melted += ice[day][2];
    drained += total[day][2];
  }
  EXPECT_GT(melted, 10.0);
  EXPECT_GT(drained, melted);
  EXPECT_EQ(TableValues(dir / "firn.stat").size(), 731u);
  EXPECT_EQ(TableValues(dir / "balance2.stat").size(), 731u);

  // The grids and the stack of the end of the run.
  for (const char* file : {"firnmelt.sum", "icemelt.sum", "balance.asc", "gtotal.asc", "gmelt.sum"})
    EXPECT_TRUE(std::filesystem::exists(dir / file)) << file;
  // The binary stack: 12 header values, then levels 0..3 of each cell, level
  // 0 their sum.
  const std::string bytes = ReadFile(dir / "firn.stack");
  std::vector<double> stack(bytes.size() / sizeof(double));
  std::memcpy(stack.data(), bytes.data(), stack.size() * sizeof(double));
  ASSERT_EQ(stack.size(), 12u + 12u * 4u);
  EXPECT_EQ(stack[11], 3.0);
  double firn = 0.0;
  for (std::size_t cell = 0; cell < 12; ++cell) {
    const double* levels = stack.data() + 12 + 4 * cell;
    if (levels[0] == -9999.0) continue;
    EXPECT_NEAR(levels[0], levels[1] + levels[2] + levels[3], 1e-9) << cell;
    firn += levels[0];
  }
  EXPECT_GT(firn, 0.0);
}

// Daily ice and firn melt of both subbasins (rows of qice.stat, then of
// qfirn.stat). Their linear storages go from one run to the next in the
// state file, which needs the soil model: the runoff of the storages
// (qglac.stat) is left out.
std::vector<std::vector<double>> GlacierMelt(const TempDir& dir) {
  std::vector<std::vector<double>> rows;
  for (const char* table : {"qice.stat", "qfirn.stat"})
    for (const std::vector<double>& row : TableValues(dir / table)) rows.push_back(row);
  return rows;
}

// The two glacier years once through, and as four runs of half a year, each
// a warm start from the grids, the firn stack and the glaciers the run before
// it left (the glacier shares and codes too, which the yearly update
// changes). The mass balance is cumulative: it is no store, and its grid
// goes from one run to the next however large it grows.
TEST(GlacierYears, FourChainedWarmStartsGoOnAsTheContinuousRun) {
  const auto prepare = [](const TempDir& dir) {
    CopyTestData(dir, "snow",
                 {"glacier.ctl", "zones.asc", "glacier_dem.asc", "glacier_shares.asc", "glacier_codes.asc"});
    WriteStations(dir);
    // Every state grid written at the end of a run, the glacier shares and
    // codes over their own files.
    for (const char* grid : {"snowdays.asc\n0", "snowage.asc\n0", "snowsolid.asc\n0", "snowliquid.asc\n0",
                             "balance_old.asc\n0", "gsolid.asc\n0", "gliquid.asc\n0"}) {
      std::string with_end = grid;
      with_end.back() = '3';
      ReplaceInFile(dir / "glacier.ctl", grid, with_end);
    }
    ReplaceInFile(dir / "glacier.ctl", "glacier_shares.asc GlacierizedCells fillcode = 0",
                  "glacier_shares.asc GlacierizedCells fillcode = 0 writecode = 3");
    ReplaceInFile(dir / "glacier.ctl", "glacier_codes.asc GlacierCodes fillcode = 0",
                  "glacier_codes.asc GlacierCodes fillcode = 0 writecode = 3");
    // Glaciers that melt fast: the balance of their lowest cells passes
    // -1e6 mm in the first summer.
    ReplaceInFile(dir / "glacier.ctl", "6.0     DDFice", "2000    DDFice");
  };
  TempDir a;
  prepare(a);
  ASSERT_EQ(RunVelmo(a.path().string(), "glacier.ctl", a / "out.txt"), 0) << ReadFile(a / "out.txt");
  const std::vector<std::vector<double>> continuous = GlacierMelt(a);

  TempDir b;
  prepare(b);
  const std::string control = ReadFile(b / "glacier.ctl");
  struct half_year {
    const char* start;  // day, month and year of the first step
    const char* end;
  };
  const half_year runs[] = {{"1\nstartmonth = 10\nstartyear = 1999", "31\nendmonth = 3\nendyear = 2000"},
                            {"1\nstartmonth = 4\nstartyear = 2000", "30\nendmonth = 9\nendyear = 2000"},
                            {"1\nstartmonth = 10\nstartyear = 2000", "31\nendmonth = 3\nendyear = 2001"},
                            {"1\nstartmonth = 4\nstartyear = 2001", "30\nendmonth = 9\nendyear = 2001"}};
  constexpr std::size_t kTables = 2;
  std::vector<std::vector<double>> chained[kTables];
  for (std::size_t k = 0; k < std::size(runs); ++k) {
    std::string text = control;
    Replace(text, "1\nstartmonth = 10\nstartyear = 1999", runs[k].start);
    Replace(text, "30\nendmonth = 9\nendyear = 2001", runs[k].end);
    if (k > 0) {
      Replace(text, "0       readgrid\n", "1       readgrid\n");
      Replace(text, "0       readgrid: the firn stack is computed", "1       readgrid: from the grids");
    }
    WriteFile(b / "glacier.ctl", text);
    ASSERT_EQ(RunVelmo(b.path().string(), "glacier.ctl", b / "out.txt"), 0) << "run " << k + 1 << "\n"
                                                                            << ReadFile(b / "out.txt");
    const std::vector<std::vector<double>> melt = GlacierMelt(b);
    // The tables of this run, one after the other.
    const std::size_t days = melt.size() / kTables;
    for (std::size_t t = 0; t < kTables; ++t)
      chained[t].insert(chained[t].end(), melt.begin() + static_cast<long>(t * days),
                        melt.begin() + static_cast<long>((t + 1) * days));
  }
  const std::size_t days = continuous.size() / kTables;
  ASSERT_EQ(days, 731u);
  for (std::size_t t = 0; t < kTables; ++t) {
    ASSERT_EQ(chained[t].size(), days) << t;
    for (std::size_t d = 0; d < days; ++d)
      for (std::size_t i = 0; i < chained[t][d].size(); ++i) {
        const double x = continuous[t * days + d][i];
        EXPECT_NEAR(chained[t][d][i], x, 1e-12 * std::abs(x) + 1e-12) << "table " << t << ", day " << d + 1;
      }
  }
  // The balance, the firn and the glaciers at the end are those of the run
  // once through.
  for (const char* file : {"balance.asc", "balance_old.asc", "firn.stack", "glacier_shares.asc"})
    EXPECT_EQ(ReadFile(b / file), ReadFile(a / file)) << file;
}

}  // namespace
}  // namespace velmo::test
