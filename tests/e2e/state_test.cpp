// A warm start of the example: run A goes through March; run B1 through the
// first 15 days, leaving the state file (routing, soil and snow blocks in
// this order) and the state grids as binary doubles; run B2 goes on from
// there. The snow cover and the canopy store of B2 are those of A bit for
// bit, and its runoff and discharge those of A to round-off: the mean
// deficit comes back from the deficit grid, which holds the last step's
// groundwater fluxes. A state file that does
// not fit or is missing ends the run; one that cannot be written too, once
// everything is cleared.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/control_run.h"
#include "e2e/example_run.h"
#include "e2e/method_cases.h"
#include "e2e/xml_check.h"
#include "landsurface/infilt.h"
#include "routing/abfluss.h"

namespace velmo {
namespace {

using test::example_run;
using test::GridOf;
using test::ReadFile;
using test::WarmStartConfiguration;
using test::WellFormed;

// T1: 383 hourly steps, to 16 March 23:00; T2: the 361 after them.
constexpr int kFirstSteps = 383;
constexpr int kLastDay = 16;
constexpr int kSubbasins = 3;

// The run ends at `hour` of March `day`.
void EndAt(example_run& run, int day, int hour) {
  run.Change("endhour = 0\nendday = 1\nendmonth = 4",
             "endhour = " + std::to_string(hour) + "\nendday = " + std::to_string(day) + "\nendmonth = 3");
}

// The run starts at `hour` of March `day` from the state that an earlier
// run left in its directory.
void StartAt(example_run& run, int day, int hour) {
  run.Change("starthour = 1\nstartday = 1\n",
             "starthour = " + std::to_string(hour) + "\nstartday = " + std::to_string(day) + "\n");
  test::ReadStoredState(run);
}

// What the test compares of every step.
struct step_state {
  std::array<double, kSubbasins + 1> runoff{};  // row 0 of subbasin_runoff, mm
  double outlet = 0.0;                          // m3/s
  std::vector<double> snow_and_canopy;          // solid, liquid snow and canopy store of every cell
};

ModellApplication::pass_observer Recorder(std::vector<step_state>& steps) {
  return [&steps](ModellApplication& app) {
    step_state s;
    for (int i = 1; i <= kSubbasins; ++i)
      s.runoff[static_cast<size_t>(i)] = app.infiltration->subbasin_runoff[0][i];
    s.outlet = app.routing->SimulatedDischarge(kSubbasins);
    const bodenmodellklasse& soil = *app.infiltration;
    for (const char* name : {"snowstorage_solid", "snowstorage_liquid", "interception_storage0"}) {
      double** grid = GridOf(app, name);
      for (int r = 1; r <= soil.nrows; ++r)
        for (int c = 1; c <= soil.ncols; ++c)
          if (soil.CellSubbasin(r, c) != 0) s.snow_and_canopy.push_back(grid[r][c]);
    }
    steps.push_back(s);
  };
}

// Largest relative difference of B2 from A on each day of T2 (the first
// entry is its first step, 24:00 of 16 March), and over T2.
struct daily_differences {
  std::vector<double> runoff;  // any subbasin
  std::vector<double> outlet;
  std::array<double, kSubbasins + 1> subbasin{};
};

TEST(WarmStart, SnowAndCanopyGoOnExactlyRunoffAndDischargeToRoundOff) {
  example_run a;
  WarmStartConfiguration(a);
  std::vector<step_state> continuous;
  ASSERT_EQ(a.Run({}, Recorder(continuous)), 0) << a.transcript;
  ASSERT_EQ(continuous.size(), 744u);

  example_run b;
  WarmStartConfiguration(b);
  EndAt(b, kLastDay, 23);
  std::vector<step_state> first;
  ASSERT_EQ(b.Run({}, Recorder(first)), 0) << b.transcript;
  ASSERT_EQ(first.size(), static_cast<size_t>(kFirstSteps));
  // B1 is A up to its end.
  EXPECT_EQ(first.back().runoff, continuous[first.size() - 1].runoff);
  const std::string state = ReadFile(b.dir / "state.ftz");
  EXPECT_TRUE(
      state.starts_with("[routing_model_v2]\n60.000 (timestep in minutes)\n2 (routing subbasin with "
                        "tributaries 1)\n"))
      << state.substr(0, 200);
  const std::size_t soil = state.find("\n[soil_model]\n3 (number of subasins)\n1\t2\t3\t(code)\n");
  EXPECT_NE(soil, std::string::npos);
  // The summed channel of subbasin 3 names no tributary in its head line.
  EXPECT_NE(state.find("\n3 (routing subbasin with tributaries)\n"), std::string::npos);
  // The reservoir at the outlet of subbasin 2 keeps its volume in the block.
  EXPECT_LT(state.find("1 (number of reservoirs)\n"), soil);
  EXPECT_LT(state.find("0 (number of reservoirs)\n"), soil);
  EXPECT_LT(soil, state.find("\n[snow_model_v2]\n3 (number of subasins)\n"));
  EXPECT_EQ(state.find("[routing_model_v2]", 1), std::string::npos);

  StartAt(b, kLastDay, 24);
  b.Change("endhour = 23\nendday = 16\nendmonth = 3", "endhour = 0\nendday = 1\nendmonth = 4");
  std::vector<step_state> second;
  ASSERT_EQ(b.Run({}, Recorder(second)), 0) << b.transcript;
  ASSERT_EQ(first.size() + second.size(), continuous.size());

  daily_differences days;
  for (std::size_t s = 0; s < second.size(); ++s) {
    const step_state& warm = second[s];
    const step_state& expected = continuous[first.size() + s];
    // Bit for bit, every step.
    ASSERT_EQ(warm.snow_and_canopy.size(), expected.snow_and_canopy.size());
    ASSERT_EQ(std::memcmp(warm.snow_and_canopy.data(), expected.snow_and_canopy.data(),
                          warm.snow_and_canopy.size() * sizeof(double)),
              0)
        << "step " << s + 1 << " of B2";
    if (s % 24 == 1 || s == 0) {
      days.runoff.push_back(0.0);
      days.outlet.push_back(0.0);
    }
    for (int i = 1; i <= kSubbasins; ++i) {
      const double x = expected.runoff[static_cast<size_t>(i)];
      const double difference = std::abs(warm.runoff[static_cast<size_t>(i)] - x) / x;
      days.runoff.back() = std::max(days.runoff.back(), difference);
      days.subbasin[static_cast<size_t>(i)] = std::max(days.subbasin[static_cast<size_t>(i)], difference);
    }
    days.outlet.back() =
        std::max(days.outlet.back(), std::abs(warm.outlet - expected.outlet) / expected.outlet);
  }
  std::string fading = "largest relative difference of B2 from A over T2 in the runoff of subbasins 1, 2, 3:";
  for (int i = 1; i <= kSubbasins; ++i) fading += " " + std::to_string(days.subbasin[static_cast<size_t>(i)]);
  fading += "; per day of March (any subbasin's runoff / outlet discharge):";
  for (std::size_t d = 0; d < days.runoff.size(); ++d) {
    char text[64];
    std::snprintf(text, sizeof text, " %zu.: %.2g / %.2g", kLastDay + d, days.runoff[d], days.outlet[d]);
    fading += text;
  }
  std::printf("%s\n", fading.c_str());
  RecordProperty("fading", fading);
  // The mean deficit read back differs from A's by the rounding of the
  // grid's mean (4e-16 of the runoff measured); a deficit grid without the
  // last step's groundwater fluxes moved the runoff by 0.3 %.
  EXPECT_LT(*std::max_element(days.runoff.begin(), days.runoff.end()), 1e-12);
  EXPECT_LT(*std::max_element(days.outlet.begin(), days.outlet.end()), 1e-12);
}

// A first run that writes its state at the end of 2 March; the control file
// then starts on the next day from it and runs through that day.
void WriteStateOfTheFirstTwoDays(example_run& b) {
  WarmStartConfiguration(b);
  EndAt(b, 2, 23);
  ASSERT_EQ(b.Velmo(), 0) << ReadFile(b.dir / "out.txt");
  StartAt(b, 2, 24);
  b.Change("endhour = 23\nendday = 2\n", "endhour = 23\nendday = 3\n");
}

// With WriteNetcdfGrids = 1 the state grids are written as "<name>.nc": a
// warm start reads them in that form (a grid written every step at its last
// record, the state at the run's end), also when it writes other grids
// itself, and of two forms in the folder the one the run before wrote. Each
// goes on as the warm start from binary grids does; before, the warm start
// looked for "<name>" alone and ended with code 21.
TEST(WarmStart, TheStateGridsAreReadInTheFormTheRunBeforeWroteThem) {
  std::vector<std::vector<double>> expected;
  {
    example_run b;
    ASSERT_NO_FATAL_FAILURE(WriteStateOfTheFirstTwoDays(b));
    ASSERT_EQ(b.Velmo(), 0) << ReadFile(b.dir / "out.txt");
    expected = test::TableValues(b.dir / "qrout.stat");
  }
  ASSERT_EQ(expected.size(), 24u);
  const std::string netcdf = "WriteDoubleGrids = 1\nWriteNetcdfGrids = 1";
  const auto every_step = [](example_run& b, const char* from, const char* to) {
    b.Change(std::string("suz.asc drainage storage\n") + from,
             std::string("suz.asc drainage storage\n") + to);
    b.Change(std::string("snowsolid.asc               solid storage\n") + from,
             std::string("snowsolid.asc               solid storage\n") + to);
  };
  const struct {
    std::string what;
    // The first run's configuration, and the warm start's.
    std::function<void(example_run&)> before, after;
    std::string shown;
  } cases[] = {
      {"written at the end", {}, {}, ""},
      // (The warm start writes its grids at the end: a grid written every
      // step may not replace the file the run reads.)
      {"written every step", [&](example_run& b) { every_step(b, "3", "1"); },
       [&](example_run& b) { every_step(b, "1", "3"); }, ""},
      {"read by a run that writes binary grids",
       {},
       [&](example_run& b) { b.Change(netcdf, "WriteDoubleGrids = 1"); },
       ""},
      {"beside an older grid of the other form",
       [](example_run& b) {
         // A grid of other values under the plain name, left by an earlier run.
         std::filesystem::copy_file(b.dir / "grids/elevation.asc", b.dir / "sd.asc");
       },
       {},
       "soil_model: the state grid saturation_deficite is there as sd.asc and as sd.asc.nc: the warm start "
       "reads sd.asc.nc, the one written last"},
  };
  for (const auto& c : cases) {
    example_run b;
    WarmStartConfiguration(b);
    b.Change("WriteDoubleGrids = 1", netcdf);
    if (c.before) c.before(b);
    EndAt(b, 2, 23);
    ASSERT_EQ(b.Velmo(), 0) << c.what << "\n" << ReadFile(b.dir / "out.txt");
    ASSERT_TRUE(std::filesystem::exists(b.dir / "suz.asc.nc")) << c.what;
    ASSERT_FALSE(std::filesystem::exists(b.dir / "suz.asc")) << c.what;
    StartAt(b, 2, 24);
    b.Change("endhour = 23\nendday = 2\n", "endhour = 23\nendday = 3\n");
    if (c.after) c.after(b);
    ASSERT_EQ(b.Velmo(), 0) << c.what << "\n" << ReadFile(b.dir / "out.txt");
    EXPECT_EQ(test::TableValues(b.dir / "qrout.stat"), expected) << c.what;
    if (!c.shown.empty()) {
      EXPECT_NE(ReadFile(b.dir / "out.txt").find(c.shown), std::string::npos) << c.what;
    }
  }
}

// A state grid as the run wrote it (binary doubles): its header, its cells
// and the first cell that holds a value.
struct written_grid {
  explicit written_grid(const std::string& path) {
    const std::string bytes = ReadFile(path);
    EXPECT_GT(bytes.size(), sizeof head) << path;
    if (bytes.size() <= sizeof head) return;
    std::memcpy(head, bytes.data(), sizeof head);
    cells.resize((bytes.size() - sizeof head) / sizeof(double));
    std::memcpy(cells.data(), bytes.data() + sizeof head, cells.size() * sizeof(double));
    first_value = static_cast<size_t>(
        std::find_if(cells.begin(), cells.end(), [&](double v) { return v != head[5]; }) - cells.begin());
    EXPECT_LT(first_value, cells.size()) << path;
  }
  // The grid with `value` in its first cell with a value, as binary doubles
  // or as an ASCII grid.
  std::string With(double value, bool as_ascii = false) const {
    std::vector<double> values = cells;
    if (first_value < values.size()) values[first_value] = value;
    if (as_ascii) {
      std::ostringstream text;
      text.precision(17);
      text << "ncols " << head[0] << "\nnrows " << head[1] << "\nxllcorner " << head[2] << "\nyllcorner "
           << head[3] << "\ncellsize " << head[4] << "\nnodata_value " << head[5] << "\n";
      for (size_t i = 0; i < values.size(); ++i)
        text << values[i] << ((i + 1) % static_cast<size_t>(head[0]) == 0 ? "\n" : " ");
      return text.str();
    }
    std::string bytes(sizeof head + values.size() * sizeof(double), '\0');
    std::memcpy(bytes.data(), head, sizeof head);
    std::memcpy(bytes.data() + sizeof head, values.data(), values.size() * sizeof(double));
    return bytes;
  }
  std::string Unchanged(bool as_ascii = false) const {
    return With(first_value < cells.size() ? cells[first_value] : 0.0, as_ascii);
  }
  // "row <r>, column <c>" of the first cell with a value.
  std::string FirstValueCell() const {
    const size_t ncols = static_cast<size_t>(head[0]);
    return "row " + std::to_string(first_value / ncols + 1) + ", column " +
           std::to_string(first_value % ncols + 1);
  }

  double head[12] = {};
  std::vector<double> cells;
  size_t first_value = 0;
};

// A state grid holding more than any store would route 1e27 m3/s and more.
// Snow days and a snow age count days: below 0 they were taken, and an age
// below 0 raises the albedo of the snow above its largest.
TEST(WarmStart, AStateGridValueNoCellCanHoldIsRefused) {
  example_run b;
  ASSERT_NO_FATAL_FAILURE(WriteStateOfTheFirstTwoDays(b));
  struct Case {
    const char* file;
    double stored;
    const char* shown;
    const char* reason;
  };
  const char* store = ", more than any store of a cell";
  const char* days = ", below 0, which no count of days can be";
  const char* below = ", below 0, which no store of a cell can hold";
  for (const Case& c : {Case{"suz.asc", 1e30, "1e+30", store}, Case{"suz.asc", 1e308, "1e+308", store},
                        Case{"suz.asc", -1e7, "-1e+07", store}, Case{"snowdays.asc", -1.0, "-1", days},
                        Case{"snowdays.asc", 1e30, "1e+30", store}, Case{"snowage.asc", -0.5, "-0.5", days},
                        Case{"suz.asc", -5.0, "-5", below}, Case{"sif.asc", -5.0, "-5", below},
                        Case{"snowsolid.asc", -50.0, "-50", below},
                        Case{"snowliquid.asc", -0.001, "-0.001", below}, Case{"si.asc", -1.0, "-1", below}}) {
    const written_grid grid(b.dir / c.file);
    test::WriteFile(b.dir / c.file, grid.With(c.stored));
    EXPECT_EQ(b.Velmo(), 22) << c.file << " " << c.shown;
    const std::string out = ReadFile(b.dir / "out.txt");
    EXPECT_NE(out.find("the state grid " + std::string(c.file) + " holds " + c.shown + " at " +
                       grid.FirstValueCell() + c.reason),
              std::string::npos)
        << out;
    test::WriteFile(b.dir / c.file, grid.Unchanged());
  }
  // What the round-off of a written store leaves below 0 is taken; so is a
  // deficit below 0 (groundwater above the surface).
  const written_grid suz(b.dir / "suz.asc");
  test::WriteFile(b.dir / "suz.asc", suz.With(-1e-9));
  const written_grid sd(b.dir / "sd.asc");
  test::WriteFile(b.dir / "sd.asc", sd.With(-5.0));
  EXPECT_EQ(b.Velmo(), 0) << ReadFile(b.dir / "out.txt");
}

// A state grid or a grid beside the state file on another raster than the
// domain's cannot be the run before's state: resampled, a store would hold
// other water. The snow canopy's load was resampled and taken (holes filled
// with 0), a grid moved by a cell's half taken as blended values.
TEST(WarmStart, AStateGridOnAnotherRasterIsRefused) {
  example_run b;
  test::Interception(b, 22);
  for (const char* grid : {"scn_load.asc", "scn_age.asc", "scn_albedo.asc"})
    test::ReplaceAll(b, std::string(grid) + "\n0\n", std::string(grid) + "\n3\n");
  ASSERT_NO_FATAL_FAILURE(WriteStateOfTheFirstTwoDays(b));
  ASSERT_EQ(b.Velmo(), 0) << ReadFile(b.dir / "out.txt");
  const struct {
    const char* file;
    double shift;  // of the corner, metres east
  } cases[] = {{"scn_load.asc", 1e5},
               {"scn_load.asc", 50.0},
               {"snowsolid.asc", 1e5},
               {"state.ftz.albedo", 50.0},
               {"sd.asc", 100.0}};
  for (const auto& c : cases) {
    const std::string kept = ReadFile(b.dir / c.file);
    std::string moved = kept;
    double xllcorner = 0.0;
    std::memcpy(&xllcorner, moved.data() + 2 * sizeof(double), sizeof(double));
    xllcorner += c.shift;
    std::memcpy(moved.data() + 2 * sizeof(double), &xllcorner, sizeof(double));
    test::WriteFile(b.dir / c.file, moved);
    EXPECT_EQ(b.Velmo(), 22) << c.file << " " << c.shift;
    std::ostringstream entry;
    entry.precision(12);
    entry << "the state grid " << c.file << " lies on another raster than the model domain's: its corners "
          << xllcorner
          << ", 240000 and cell size 100 (20 x 15 cells) against the domain's 681000, 240000 and 100";
    EXPECT_NE(ReadFile(b.dir / "out.txt").find(entry.str()), std::string::npos)
        << entry.str() << "\n"
        << ReadFile(b.dir / "out.txt");
    test::WriteFile(b.dir / c.file, kept);
  }
  EXPECT_EQ(b.Velmo(), 0) << ReadFile(b.dir / "out.txt");
}

// The relative soil moisture is a share of the root zone's capacity: 1e7 in
// a cell would put ten million times that capacity into its soil. Read as
// binary doubles (as the run before wrote it) and as an ASCII grid.
TEST(WarmStart, ASoilMoistureOutsideZeroToOneIsRefused) {
  example_run b;
  ASSERT_NO_FATAL_FAILURE(WriteStateOfTheFirstTwoDays(b));
  const written_grid grid(b.dir / "soil_storage.asc");
  struct Case {
    double stored;
    const char* shown;
    bool as_ascii;
  };
  for (const Case& c : {Case{1e7, "1e+07", false}, Case{3.4e38, "3.4e+38", false}, Case{1.5, "1.5", false},
                        Case{-0.25, "-0.25", false}, Case{1e30, "1e+30", true}}) {
    test::WriteFile(b.dir / "soil_storage.asc", grid.With(c.stored, c.as_ascii));
    EXPECT_EQ(b.Velmo(), 22) << c.shown;
    const std::string out = ReadFile(b.dir / "out.txt");
    EXPECT_NE(out.find("the state grid soil_storage.asc holds " + std::string(c.shown) + " at " +
                       grid.FirstValueCell() + ", outside 0 to 1"),
              std::string::npos)
        << c.shown << "\n"
        << out;
  }
  // The moisture the run before left, also written as text.
  for (const bool as_ascii : {true, false}) {
    test::WriteFile(b.dir / "soil_storage.asc", grid.Unchanged(as_ascii));
    EXPECT_EQ(b.Velmo(), 0) << ReadFile(b.dir / "out.txt");
  }
}

// A hole in a state grid would be taken as a store of -9999 mm (a deficit
// of -54.5 mm, 218 mm in the drainage storage) or, filled, lose the cell's
// snow.
TEST(WarmStart, AStateGridWithAHoleInACellOfTheCatchmentIsRefused) {
  example_run b;
  ASSERT_NO_FATAL_FAILURE(WriteStateOfTheFirstTwoDays(b));
  for (const char* file : {"sd.asc", "suz.asc", "snowsolid.asc", "si.asc"}) {
    const written_grid grid(b.dir / file);
    test::WriteFile(b.dir / file, grid.With(grid.head[5]));
    EXPECT_EQ(b.Velmo(), 22) << file;
    const std::string out = ReadFile(b.dir / "out.txt");
    EXPECT_NE(out.find("the state grid " + std::string(file) + " holds no value (nodata) at " +
                       grid.FirstValueCell() + ", a cell the module computes"),
              std::string::npos)
        << file << "\n"
        << out;
    test::WriteFile(b.dir / file, grid.Unchanged());
  }
  EXPECT_EQ(b.Velmo(), 0) << ReadFile(b.dir / "out.txt");
}

// Single-precision grids store their header as floats: a corner that is no
// float (239999.995 becomes 240000) must not make the program's own state
// grids another raster, resampled with nodata along the catchment's edge.
TEST(WarmStart, SinglePrecisionStateGridsOnACornerThatIsNoFloatAreTheDomainsRaster) {
  std::vector<std::vector<double>> discharge[2];
  for (const bool single : {false, true}) {
    example_run b;
    for (const auto& file : std::filesystem::directory_iterator(b.dir / "grids"))
      test::ReplaceInFile(file.path().string(), "yllcorner 240000\n", "yllcorner 239999.995\n");
    WarmStartConfiguration(b);
    if (single) b.Change("WriteDoubleGrids = 1", "WriteDoubleGrids = 0");
    EndAt(b, 2, 23);
    ASSERT_EQ(b.Velmo(), 0) << ReadFile(b.dir / "out.txt");
    StartAt(b, 2, 24);
    b.Change("endhour = 23\nendday = 2\nendmonth = 3", "endhour = 24\nendday = 4\nendmonth = 3");
    ASSERT_EQ(b.Velmo(), 0) << (single ? "single" : "double") << "\n" << ReadFile(b.dir / "out.txt");
    discharge[single ? 1 : 0] = test::TableValues(b.dir / "qrout.stat");
    if (!single) continue;
    // A state grid that does lie on another raster (moved 50 m north) is
    // refused, naming both rasters: resampled, it would hold other water.
    std::string grid = ReadFile(b.dir / "sd.asc");
    float yllcorner = 0.0f;
    std::memcpy(&yllcorner, grid.data() + 3 * sizeof(float), sizeof(float));
    yllcorner += 50.0f;
    std::memcpy(grid.data() + 3 * sizeof(float), &yllcorner, sizeof(float));
    test::WriteFile(b.dir / "sd.asc", grid);
    EXPECT_EQ(b.Velmo(), 22);
    const std::string out = ReadFile(b.dir / "out.txt");
    EXPECT_NE(
        out.find("the state grid sd.asc lies on another raster than the model domain's: its corners 681000, "
                 "240050 and cell size 100 (20 x 15 cells) against the domain's 681000, 239999.995 and 100 "
                 "(20 x 15)"),
        std::string::npos)
        << out;
  }
  // The single-precision state holds 7 significant digits.
  ASSERT_EQ(discharge[1].size(), discharge[0].size());
  ASSERT_EQ(discharge[0].size(), 49u);  // 2 March 24:00 to 4 March 24:00
  for (std::size_t row = 0; row < discharge[0].size(); ++row) {
    ASSERT_EQ(discharge[1][row].size(), discharge[0][row].size());
    for (std::size_t k = 0; k < discharge[0][row].size(); ++k)
      EXPECT_NEAR(discharge[1][row][k], discharge[0][row][k], 1e-5 * std::abs(discharge[0][row][k]) + 1e-9)
          << "row " << row << ", column " << k;
  }
}

TEST(WarmStart, AStateFileThatDoesNotFitOrIsMissingEndsTheRun) {
  example_run b;
  ASSERT_NO_FATAL_FAILURE(WriteStateOfTheFirstTwoDays(b));
  const std::string state = ReadFile(b.dir / "state.ftz");

  // A state file of a catchment with another number of subbasins.
  std::string other = state;
  test::Replace(other, "[soil_model]\n3 (number of subasins)", "[soil_model]\n4 (number of subasins)");
  test::WriteFile(b.dir / "state.ftz", other);
  EXPECT_EQ(b.Velmo(), 71);
  const std::string out = ReadFile(b.dir / "out.txt");
  EXPECT_NE(
      out.find("error in storage file content reading number of subbasins:\nvalue in actual control is:   3"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("Program aborted with exit code 71"), std::string::npos);

  // A line left out: the numbers of the line after it are not taken for its
  // own; the label of the line that is read names what went wrong.
  const struct {
    std::string line;  // the line left out, as a pattern
    std::string message;
  } left_out[] = {
      {"[^\n]*  \\(reservoir 1\\)\n",
       "error reading the volume of reservoir 1: the line ends in \" (useRunningAvg reservoir 1)\", not in "
       "\"(reservoir 1)\" in file state.ftz (position "},
      {"[^\n]* \\(QD\\[1\\]\\)\n",
       "error in storage file content reading QD:\nthe line ends in \" 3 (zone 2 and maxzeit)\", not in "
       "\"(QD[1])\" in storage file state.ftz (position "},
  };
  for (const auto& c : left_out) {
    const std::string damaged = std::regex_replace(state, std::regex(c.line), "");
    ASSERT_NE(damaged, state) << c.line;
    test::WriteFile(b.dir / "state.ftz", damaged);
    EXPECT_EQ(b.Velmo(), 71) << c.line;
    EXPECT_NE(ReadFile(b.dir / "out.txt").find(c.message), std::string::npos) << ReadFile(b.dir / "out.txt");
  }

  // No state file at all.
  std::filesystem::remove(b.dir / "state.ftz");
  EXPECT_EQ(b.Velmo(), 64);
  EXPECT_NE(ReadFile(b.dir / "out.txt").find("error opening storage content file state.ftz"),
            std::string::npos)
      << ReadFile(b.dir / "out.txt");
  EXPECT_TRUE(WellFormed(b.dir / "Velmo_Diag.xml"));
}

// The state of a run before the state file carried the delayed-baseflow
// store, the mean sunshine with its daylight period and its own grids: a warm
// start reads it and starts what it lacks as a cold start does, each named by
// an INFO entry. A part of the state written now that cannot be what it says
// is refused.
TEST(WarmStart, AnOlderStateStartsWhatItLacksAsBeforeAndADamagedNewPartIsRefused) {
  example_run b;
  b.Change("1       method: without delayed baseflow", "2       method: with delayed baseflow");
  ASSERT_NO_FATAL_FAILURE(WriteStateOfTheFirstTwoDays(b));
  const std::string state = ReadFile(b.dir / "state.ftz");
  const std::smatch qbb = [&state] {
    std::smatch m;
    std::regex_search(state, m, std::regex("\n([^ \n]+) \\(QBB\\[2\\]\\)\n"));
    return m;
  }();
  ASSERT_FALSE(qbb.empty()) << state;
  EXPECT_GT(std::stod(qbb[1]), 0.0);  // the store holds water
  const std::vector<std::string> carried = {"soil_storage_old", "saturation_deficite",
                                            "infiltration_saturation", "albedo", "SSDTemp"};
  for (const std::string& grid : carried)
    ASSERT_TRUE(std::filesystem::exists(b.dir / ("state.ftz." + grid))) << grid;

  // The older state: no QBB lines, no blocks [evapotranspiration] and
  // [landuse_table], no grids beside the state file.
  std::string older = std::regex_replace(state, std::regex("[^\n]* \\(QBB\\[\\d\\]\\)\n"), "");
  older = std::regex_replace(older, std::regex("\\[evapotranspiration\\]\n[^\n]*\n[^\n]*\n\n"), "");
  older = std::regex_replace(older, std::regex("\\[landuse_table\\]\n[^\n]*\n\n"), "");
  ASSERT_EQ(older.find("QBB"), std::string::npos);
  ASSERT_EQ(older.find("[evapotranspiration]"), std::string::npos);
  ASSERT_EQ(older.find("[landuse_table]"), std::string::npos);
  test::WriteFile(b.dir / "state.ftz", older);
  for (const std::string& grid : carried)
    std::filesystem::rename(b.dir / ("state.ftz." + grid), b.dir / ("kept." + grid));
  ASSERT_EQ(b.Velmo(), 0) << ReadFile(b.dir / "out.txt");
  const std::string out = ReadFile(b.dir / "out.txt");
  for (const std::string entry :
       {"soil_model: the state file state.ftz holds no delayed-baseflow store (QBB): it starts empty, as in "
        "a cold start",
        "evapotranspiration: the state file state.ftz holds no block [evapotranspiration]: the mean relative "
        "sunshine SSDTemp starts a new daylight period, as in a cold start",
        "defaults: the state file state.ftz holds no block [landuse_table]: the vegetation goes on from the "
        "day before the first step's day, as a run that ended with that day's last step leaves it",
        "evapotranspiration: the state of the run before holds no SSDTemp (state.ftz.SSDTemp is not there): "
        "it starts at 0.5, as in a cold start",
        "snow_model: the state of the run before holds no albedo (state.ftz.albedo is not there): it starts "
        "as the land use's albedo of the start date, as in a cold start",
        "soil_model: the state of the run before holds no soil_storage_old (state.ftz.soil_storage_old is "
        "not "
        "there): it starts as a copy of soil_storage, as in a cold start",
        "soil_model: the state of the run before holds no saturation_deficite (state.ftz.saturation_deficite "
        "is not there): it starts from its subbasin's mean deficit, as in a cold start",
        "soil_model: the state of the run before holds no infiltration_saturation "
        "(state.ftz.infiltration_saturation is not there): it starts unsaturated, as in a cold start"})
    EXPECT_NE(out.find(entry), std::string::npos) << entry << "\n" << out;
  // Its own state is of today's form.
  EXPECT_NE(ReadFile(b.dir / "state.ftz").find(" (QBB[3])\n"), std::string::npos);

  // The state written now, damaged in a part an older reader passes over:
  // the QBB lines are all there or all absent, the mean sunshine a share of
  // its daylight steps, which a year bounds.
  const std::string qbb_line = std::to_string(
      std::count(state.begin(), state.begin() + static_cast<long>(state.find(" (QBB[1])")), '\n') + 1);
  const struct {
    std::string what, file, grid;
    double value;
    std::string entry;
    int code;
  } cases[] = {
      {"a QBB that is no number",
       std::regex_replace(state, std::regex("\n[^ \n]+ \\(QBB\\[2\\]\\)"), "\nx (QBB[2])"), "", 0.0,
       "error in storage file content reading QBB:\nno value in storage file state.ftz (position ", 71},
      {"a QBB line left out", std::regex_replace(state, std::regex("\n[^ \n]+ \\(QBB\\[2\\]\\)"), ""), "",
       0.0, "error in storage file content reading QBB:\nthe line ends in \" (QBB[3])\", not in \"(QBB[2])\"",
       71},
      {"the first QBB line left out", std::regex_replace(state, std::regex("\n[^ \n]+ \\(QBB\\[1\\]\\)"), ""),
       "", 0.0,
       "error in storage file content reading QBB:\nthe line ends in \" (QBB[2])\", not in \"(QBB[1])\" in "
       "storage "
       "file state.ftz (position " +
           qbb_line + ")",
       71},
      {"the first QBB label damaged", std::regex_replace(state, std::regex("\\(QBB\\[1\\]\\)"), "(QBB 1)"),
       "", 0.0,
       "the line ends in \" (QBB 1)\", not in \"(QBB[1])\" in storage file state.ftz (position " + qbb_line +
           ")",
       71},
      {"a QBB below 0", std::regex_replace(state, std::regex("\n[^ \n]+ \\(QBB\\[1\\]\\)"), "\n-5 (QBB[1])"),
       "", 0.0,
       "error in storage file content reading QBB:\nthe delayed-baseflow store -5 of subbasin 1 lies below 0 "
       "in "
       "storage file state.ftz (position " +
           qbb_line + ")",
       71},
      {"negative daylight steps",
       std::regex_replace(state, std::regex("\n[^ \n]+ \\(daylight steps of SSDTemp\\)"),
                          "\n-3 (daylight steps of SSDTemp)"),
       "", 0.0, "error in storage file content reading [evapotranspiration]: line ", 71},
      {"a day of the vegetation that is no day",
       std::regex_replace(state, std::regex("\n[^\n]* \\(year, month and day of the vegetation\\)"),
                          "\n2000 2 30 (year, month and day of the vegetation)"),
       "", 0.0, "error in storage file content reading [landuse_table]: line ", 71},
      {"more daylight steps than a year has",
       std::regex_replace(state, std::regex("\n[^ \n]+ \\(daylight steps of SSDTemp\\)"),
                          "\n99999 (daylight steps of SSDTemp)"),
       "", 0.0,
       "holds no whole number of 0 to 8784 (the steps of a leap year) before \"(daylight steps of SSDTemp)\"",
       71},
      {"a carried share above 1", state, "state.ftz.soil_storage_old", 1.5,
       "the state grid state.ftz.soil_storage_old holds 1.5 at row ", 22},
      {"a carried deficit larger than any store, as sd.asc refuses it", state,
       "state.ftz.saturation_deficite", -1e7,
       "the state grid state.ftz.saturation_deficite holds -1e+07 at row ", 22},
      {"a saturation marker that is neither 0 nor 1", state, "state.ftz.infiltration_saturation", 1.5,
       "the state grid state.ftz.infiltration_saturation holds 1.5 at row ", 22},
      {"a mean sunshine below 0", state, "state.ftz.SSDTemp", -5.0,
       "the state grid state.ftz.SSDTemp holds -5 at row ", 22},
      {"a mean sunshine next to nodata", state, "state.ftz.SSDTemp", -9998.9999,
       "the state grid state.ftz.SSDTemp holds -9998.9999 at row ", 22},
      {"a mean sunshine above 1", state, "state.ftz.SSDTemp", 1.5,
       ", outside 0 to 1, the range of the mean relative sunshine", 22},
  };
  for (const auto& c : cases) {
    test::WriteFile(b.dir / "state.ftz", c.file);
    for (const std::string& grid : carried)
      std::filesystem::copy_file(b.dir / ("kept." + grid), b.dir / ("state.ftz." + grid),
                                 std::filesystem::copy_options::overwrite_existing);
    if (!c.grid.empty()) {
      std::string grid = ReadFile(b.dir / c.grid);
      // The first cell of the catchment (the binary grid's values follow its
      // twelve header doubles).
      double head[12];
      std::memcpy(head, grid.data(), sizeof head);
      size_t k = 0;
      for (double value = head[5]; value == head[5]; ++k)
        std::memcpy(&value, grid.data() + sizeof head + k * sizeof(double), sizeof(double));
      std::memcpy(grid.data() + sizeof head + (k - 1) * sizeof(double), &c.value, sizeof(double));
      test::WriteFile(b.dir / c.grid, grid);
    }
    EXPECT_EQ(b.Velmo(), c.code) << c.what;
    EXPECT_NE(ReadFile(b.dir / "out.txt").find(c.entry), std::string::npos) << c.what << "\n"
                                                                            << ReadFile(b.dir / "out.txt");
  }
}

// Permafrost under the whole valley: its thaw goes into the snow block, a
// line per cell.
void PermafrostValley(example_run& run) {
  run.Change("7       further input grids\n",
             "9       further input grids\n"
             "thaw.asc ThawCoeffPermaFrost fillcode = 0 readcode = 0 defaultValue = 0.1\n"
             "thawdepth.asc PermafrostThawDepth fillcode = 0 readcode = 0 defaultValue = 0\n");
  run.Change("[RegionalSuperposition]",
             "[permafrost]\n1\n0.5\n5\nthaw.stat 0\n1e-7\n\n[RegionalSuperposition]");
}

// A permafrost line that is not the cell's state would be taken, and written
// back into the next state: "nan" as a thaw depth, a negative root depth, the
// values shifted by one too many.
TEST(WarmStart, PermafrostLinesThatCannotBeTheCellsStateAreRefused) {
  example_run b;
  PermafrostValley(b);
  ASSERT_NO_FATAL_FAILURE(WriteStateOfTheFirstTwoDays(b));
  const std::string state = ReadFile(b.dir / "state.ftz");
  const std::string count_label = " (number of permafrost cells)\n";
  const std::size_t count_at = state.find(count_label);
  ASSERT_NE(count_at, std::string::npos);
  const std::size_t count_line = state.rfind('\n', count_at) + 1;
  const std::size_t first = count_at + count_label.size();
  const std::size_t first_end = state.find('\n', first);
  std::istringstream numbers(state.substr(first, first_end - first));
  std::vector<std::string> fields;
  for (std::string field; fields.size() < 7 && numbers >> field;) fields.push_back(field);
  ASSERT_EQ(fields.size(), 7u);
  const std::string label =
      state.substr(state.find(" (row col:", first), first_end - state.find(" (row col:", first));
  const int line =
      static_cast<int>(std::count(state.begin(), state.begin() + static_cast<long>(first), '\n')) + 1;
  const auto with = [&](int k, const std::string& value) {
    std::vector<std::string> changed = fields;
    changed[static_cast<size_t>(k)] = value;
    std::string text;
    for (const std::string& f : changed) text += (text.empty() ? "" : " ") + f;
    return state.substr(0, first) + text + label + state.substr(first_end);
  };
  const std::string cell = "reading the permafrost cell at row " + fields[0] + ", column " + fields[1] +
                           " (line " + std::to_string(line) + " of state.ftz): ";
  const struct {
    std::string what, file, entry;
  } cases[] = {
      {"a value too many", with(2, "0.5 " + fields[2]),
       cell + "the line holds 8 numbers, a permafrost line has 7"},
      {"a value too few", with(6, ""), cell + "the line holds 6 numbers, a permafrost line has 7"},
      {"no label", state.substr(0, first_end - label.size()) + state.substr(first_end),
       cell + "the line holds 7 numbers and no label, a permafrost line has 7 and its label"},
      {"a thaw depth nan", with(2, "nan"), cell + "its thaw depth \"nan\" is no finite number"},
      {"a root depth of -5", with(5, "-5"), cell + "its root depth -5 lies below 0"},
      {"an available soil moisture inf", with(6, "inf"),
       cell + "its root-zone capacity \"inf\" is no finite number"},
      {"snow-free days -1", with(3, "-1"), cell + "its snow-free days -1 lies below 0"},
      {"a column that is no whole number", with(1, fields[1] + ".5"),
       cell + "its row and column are no whole numbers"},
      {"a count 208abc",
       state.substr(0, count_line) + state.substr(count_line, count_at - count_line) + "abc" +
           state.substr(count_at),
       "reading number of permafrost cells: line " +
           std::to_string(std::count(state.begin(), state.begin() + static_cast<long>(count_line), '\n') +
                          1) +
           " of state.ftz holds no whole number before \"(number of permafrost cells)\""},
  };
  for (const auto& c : cases) {
    test::WriteFile(b.dir / "state.ftz", c.file);
    EXPECT_EQ(b.Velmo(), 71) << c.what;
    EXPECT_NE(ReadFile(b.dir / "out.txt").find(c.entry), std::string::npos) << c.what << "\n"
                                                                            << ReadFile(b.dir / "out.txt");
  }
  // The state as written goes on.
  test::WriteFile(b.dir / "state.ftz", state);
  EXPECT_EQ(b.Velmo(), 0) << ReadFile(b.dir / "out.txt");
}

// The season of the land uses' dynamic phenology beside the state file, as
// no run leaves it, would be taken as the cells' season: the seven-day
// temperatures of other days at one cell, a daily mean after a day without
// one, start-time lists of other land uses. Each is refused (22) naming the
// file.
TEST(WarmStart, ASeasonOfTheLandUsesThatNoRunLeavesIsRefused) {
  example_run b;
  test::DynamicPhenology(b, 6);
  ASSERT_NO_FATAL_FAILURE(WriteStateOfTheFirstTwoDays(b));
  const std::string days_file = "state.ftz.TemperatureMOVAVG7";
  const std::string days = ReadFile(b.dir / days_file);
  // A binary stack: twelve header doubles (the last its highest level), then
  // each cell's levels, row by row.
  double head[12];
  ASSERT_GT(days.size(), sizeof head);
  std::memcpy(head, days.data(), sizeof head);
  const std::size_t depth = static_cast<std::size_t>(head[11]) + 1;
  ASSERT_EQ(depth, 8u);
  const auto level_at = [&](std::size_t cell, std::size_t level) {
    return sizeof head + (cell * depth + level) * sizeof(double);
  };
  const auto value = [&](std::size_t cell, std::size_t level) {
    double v = 0.0;
    std::memcpy(&v, days.data() + level_at(cell, level), sizeof v);
    return v;
  };
  std::size_t first = 0;  // the first cell of the catchment
  while (value(first, 0) == head[5]) ++first;
  // A run from 1 March to 23:00 of the 2nd: the mean of the 1st, no value for
  // the days before.
  ASSERT_NE(value(first, 1), head[5]);
  ASSERT_EQ(value(first, 2), head[5]);
  const auto with = [&](std::size_t level, double v) {
    std::string changed = days;
    std::memcpy(changed.data() + level_at(first, level), &v, sizeof v);
    return changed;
  };
  const std::string start_times = ReadFile(b.dir / "state.ftz.MultipleStartTimes1");
  const struct {
    std::string what, days, entry;
    bool other_land_uses;
  } cases[] = {
      {"a day before the first at one cell", with(2, -2.5),
       "the state stack state.ftz.TemperatureMOVAVG7 holds the daily means of 1 day where the cells "
       "before hold those of 2 days at row ",
       false},
      {"a daily mean after a day without one", with(5, 3.5),
       "the state stack state.ftz.TemperatureMOVAVG7 holds a daily mean after a day without one at row ",
       false},
      {"start-time lists of other land uses", days,
       "the state stack state.ftz.MultipleStartTimes1 holds the levels 0 to 5, where this run keeps 0 to 6",
       true},
  };
  for (const auto& c : cases) {
    example_run run;
    std::filesystem::copy(
        b.dir.path(), run.dir.path(),
        std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
    test::WriteFile(run.dir / days_file, c.days);
    // A land use of five fix points that no cell has lengthens every list.
    if (c.other_land_uses)
      run.Change(
          "2   number of land uses\n",
          "3   number of land uses\n3 rock method VariableDayCount {\n  RootDist = 1.0; TReduWet = 0.95; "
          "HReduDry = 3.45;\n  JulDays = 1 100 200 300 366;\n  Albedo = 0.2 0.2 0.2 0.2 0.2;\n  LAI = 0 0 0 "
          "0 0;\n  Z0 = 0.01 0.01 0.01 0.01 0.01;\n  VCF = 0 0 0 0 0;\n  RootDepth = 0.1 0.1 0.1 0.1 0.1;\n  "
          "AltDep = 0 0 0 0 0;\n  rsc = 100 100 100 100 100;\n}\n");
    EXPECT_EQ(run.Velmo(), 22) << c.what;
    EXPECT_NE(ReadFile(run.dir / "out.txt").find(c.entry), std::string::npos)
        << c.what << "\n"
        << ReadFile(run.dir / "out.txt");
  }
  // The season as written goes on.
  EXPECT_EQ(ReadFile(b.dir / "state.ftz.MultipleStartTimes1"), start_times);
  EXPECT_EQ(b.Velmo(), 0) << ReadFile(b.dir / "out.txt");
}

TEST(StateFileRun, AnUnwritableStateFileEndsTheRunWith16OnceEverythingIsCleared) {
  example_run run;
  EndAt(run, 1, 23);
  run.Change("state.ftz       state file",
             "missing/state.ftz       state file in a directory that is not there");
  EXPECT_EQ(run.Velmo(), 16);
  const std::string out = ReadFile(run.dir / "out.txt");
  // Both blocks are reported; the clearing goes on to its end.
  const std::string entry =
      "couldn't open file \"missing/state.ftz\" \n(model version doesn't support this feature or "
      "write access error)\n";
  const size_t routing = out.find(entry);
  ASSERT_NE(routing, std::string::npos) << out;
  EXPECT_NE(out.find(entry, routing + 1), std::string::npos);
  const size_t end = out.find("o.k.\n\nthe end.\n");
  EXPECT_LT(routing, end);
  EXPECT_LT(end, out.find("Exception in Modellapplication::ClearMemory() caught!"));
  EXPECT_NE(out.find("Program aborted with exit code 16"), std::string::npos);
  // The soil model's clean-up wrote its grid of the run's end, which does
  // not replace the one before as the state file failed.
  EXPECT_NE(out.find("peakflow.asc) replaces its file"), std::string::npos) << out;
  ASSERT_TRUE(WellFormed(run.dir / "Velmo_Diag.xml"));
  EXPECT_NE(
      ReadFile(run.dir / "Velmo_Diag.xml").find("<line level=\"1\" description= \"couldn&apos;t open file"),
      std::string::npos);
}

}  // namespace
}  // namespace velmo
