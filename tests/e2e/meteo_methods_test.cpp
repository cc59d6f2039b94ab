// The real program with the regression and mesh methods (tests/data/meteo,
// mesh.ctl): a 3 x 4 station mesh interpolated bilinearly and with splines,
// a regression fitted to three stations and one read from a text and a
// binary regression file, and the failures of their input.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

#include "e2e/control_run.h"
#include "e2e/xml_check.h"
#include "support/test_support.h"

namespace velmo {
namespace {

using test::ReadFile;
using test::RunVelmo;
using test::TempDir;

// The grid the run writes has 25 columns and 35 rows of 100 m cells, so each file that GridValues
// reads holds 875 values.
constexpr int kCols = 25;
constexpr int kRows = 35;
// Cells are located by their lower-left corners, which start at -50.
double CellX(int c) { return -50.0 + (c - 1) * 100.0; }
// Row 1 is the top row: row 35 gives y = -50, and row 22 gives -50 + 13 * 100 = 1250.
double CellY(int r) { return -50.0 + (kRows - r) * 100.0; }

// The plane the station values are taken from; bilinear and spline interpolation inside the mesh
// should reproduce it exactly, e.g. Linear(1250, 1250) = 10 + 2.5 - 1.25 = 11.25.
double Linear(double x, double y) { return 10 + 0.002 * x - 0.001 * y; }

// Distance weighting with w = 2 over the mesh stations of mesh.txt.
double MeshIdw(double x, double y) {
  // Sums over the 3 x 4 stations at x 50, 1050, 2050 and y 50 to 3050, weighting each by 1 / d².
  double sum = 0.0, weights = 0.0;
  for (double sx : {50.0, 1050.0, 2050.0}) {
    for (double sy : {50.0, 1050.0, 2050.0, 3050.0}) {
      double d2 = (sx - x) * (sx - x) + (sy - y) * (sy - y);
      // A cell centred on a station would divide by zero; its squared distance is taken as 1
      // instead.
      if (d2 == 0.0) d2 = 1.0;
      sum += Linear(sx, sy) / d2;
      weights += 1.0 / d2;
    }
  }
  return sum / weights;
}

// The values of an ASCII grid file, [row][col] from 1.
std::vector<std::vector<double>> GridValues(const std::string& path) {
  std::istringstream in(ReadFile(path));
  std::string line;
  // Skips the six header lines of the ASCII grid before the values.
  for (int k = 0; k < 6; ++k) std::getline(in, line);
  // Row and column 0 stay unused so indices match the 1-based rows and columns of CellX and CellY.
  std::vector<std::vector<double>> values(kRows + 1, std::vector<double>(kCols + 1, 0.0));
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) in >> values[static_cast<size_t>(r)][static_cast<size_t>(c)];
  return values;
}

class MeteoMethodsRun : public test::ControlRunTest {
 public:
  // The base fixture is given the data set "meteo" and the control file mesh.ctl; Velmo(),
  // Transcript() and dir used below come from it.
  MeteoMethodsRun() : ControlRunTest("meteo", "mesh.ctl") {}
};

TEST_F(MeteoMethodsRun, MeshesAndRegressions) {
  ASSERT_EQ(Velmo(), 0) << Transcript();
  ASSERT_TRUE(test::WellFormed(dir / "Velmo_Diag.xml"));
  // The diagnostics file must hold no entry marked level="0".
  EXPECT_EQ(ReadFile(dir / "Velmo_Diag.xml").find("level=\"0\""), std::string::npos);
  EXPECT_NE(Transcript().find("avg. horizontal distance: 1000 m\navg. vertical   distance: 1000 m\n"),
            std::string::npos);

  // Each hour gives stamps such as "_20000101.0100", appended to every output base name.
  for (const char* hour : {"0100", "0200"}) {
    const std::string stamp = std::string("_20000101.") + hour;
    const auto bilinear = GridValues(dir / ("bilinear" + stamp));
    const auto spline = GridValues(dir / ("spline" + stamp));
    const auto fitted = GridValues(dir / ("fitted" + stamp));
    // Six significant digits in the files.
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        const double x = CellX(c), y = CellY(r);
        // Bilinear squares are half-open, so cells on the upper mesh edges x = 2050 or y = 3050
        // fall back to distance weighting; the spline range is closed and keeps those cells on the
        // plane.
        const bool in_squares = x >= 50 && x < 2050 && y >= 50 && y < 3050;
        const bool in_mesh = x >= 50 && x <= 2050 && y >= 50 && y <= 3050;
        EXPECT_NEAR(bilinear[r][c], in_squares ? Linear(x, y) : MeshIdw(x, y), 1e-4) << x << ", " << y;
        EXPECT_NEAR(spline[r][c], in_mesh ? Linear(x, y) : MeshIdw(x, y), 1e-4) << x << ", " << y;
        // The fitted grid holds only two exact values, split at x = 1200, so equality is compared
        // rather than a tolerance.
        EXPECT_EQ(fitted[r][c], x < 1200 ? 8.5 : 3.5) << x << ", " << y;
      }
    }
    // Row 22, column 14 is the cell at (1250, 1250), where the plane gives 11.25.
    EXPECT_EQ(bilinear[22][14], 11.25);  // the cell at (1250, 1250)
    EXPECT_EQ(spline[22][14], 11.25);
    EXPECT_EQ(GridValues(dir / ("square" + stamp))[22][14], 1.5785);
    // The text and binary regression files must produce byte-identical grids.
    EXPECT_EQ(ReadFile(dir / ("regress_text" + stamp)), ReadFile(dir / ("regress_binary" + stamp)));
  }
  // At 2000 m the upper line; hour 2 adds the trend 8 + 0.001 x + 0.0005 y - a1.
  EXPECT_EQ(GridValues(dir / "regress_text_20000101.0100")[22][14], 14 - 0.006 * 2000);
  // With x = y = 1250 and a1 = 10, the trend is 8 + 1.25 + 0.625 - 10 = -0.125, added to the
  // hour-1 value 14 - 12 = 2.
  EXPECT_NEAR(GridValues(dir / "regress_text_20000101.0200")[22][14],
              8 + 1.25 + 0.625 - 10 + 14 - 0.006 * 2000, 1e-9);
}

TEST_F(MeteoMethodsRun, InputFailuresEndWithTheirCodes) {
  struct edit {
    std::string file, from, to;
  };
  // Each case edits copies of the data files, then expects a program code and a message in the
  // transcript.
  struct Case {
    std::string what;
    std::vector<edit> edits;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"a station missing in one mesh column",
       {{"mesh.ctl", "mesh_square.txt station file", "mesh_gap.txt station file"}},
       70,
       "Error converting the station coordinates into a grid:\nThe actual version of Velmo-ORB accepts only "
       "station meshs\n"},
      {"regression files at 30 minutes",
       {{"mesh.ctl", "timestep = 60", "timestep = 30"}},
       1302,
       "interpolation method 2 or 3 with externally prepared regression files does not work for time steps "
       "less than one hour"},
      {"no start date in a regression file",
       {{"regression.txt", "2000 1 1 1 ", "2000 1 1 5 "}},
       51,
       "EOF reached: regression.txt, date 1.1.2000, 1. h not found!"},
      {"regression and station dates apart",
       {{"mesh.ctl", "10      EDR from station data\nlow.txt         station file\n800 1500 100 0 50",
         "3       idw+regr\nlow.txt         station file\nregression.txt"},
        {"regression.txt", "2000 1 1 2 ", "2000 1 1 4 "}},
       52,
       "error in date column of fitted for IDW*Regress \n\nDate from station/regress file low.txt:\n1.1.2000 "
       "2 "
       "h\n\nbut date from regres file regression.txt:\n1.1.2000 4 h\n"},
      {"a regression record without a1",
       {{"regression.txt", "2000 1 1 2 10 -0.005", "2000 1 1 2 -0.005"}},
       19,
       "read error in regression file regression.txt, line 3: the record holds 10 values after its date, a "
       "regression record has 11"},
      // One number split in two would move every later value a place.
      {"a regression record with a twelfth value",
       {{"regression.txt", "2000 1 1 2 10 -0.005", "2000 1 1 2 10 1 -0.005"}},
       19,
       "read error in regression file regression.txt, line 3: the record holds 12 values after its date, a "
       "regression record has 11"},
      {"a regression record out of step",
       {{"regression.txt", "2000 1 1 2 ", "2000 1 1 3 "}},
       52,
       "read error in regression.txt, line 3: the record is dated 1.1.2000 03:00, the step due is 1.1.2000 "
       "02:00"},
      {"a spline mesh station a million kilometres north",
       {{"mesh.txt", "1050 50 50 50\nYY", "1050 50 50 1e9\nYY"}},
       1,
       "station 12 of mesh.txt lies at x = 2050, y = 1e+09, more than 100000 m beyond the model domain (x "
       "-50 "
       "to 2450, y -50 to 3450)"},
      {"method-6 files whose third station differs",
       {{"mesh.ctl", "5       bilinear\nmesh.txt        station file\n",
         "6       BIGRES\nmesh.txt        station file\nmesh_moved.txt\n"}},
       73,
       "Altitude and/or coordinates of station 3 are different in\nmeteorological station files "
       "mesh_moved.txt\nH: "
       "500,\tX: 2050\tY: 3060\nand\nmesh.txt\nH: 500,\tX: 2050\tY: 3050"},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh copy of the data, so edits never carry over to the next case.
    TempDir case_dir;
    test::CopyTestData(case_dir, "meteo");
    for (const edit& e : c.edits) test::ReplaceInFile(case_dir / e.file, e.from, e.to);
    // The exit status is compared with the code capped at 255, so code 1302 expects status 255.
    EXPECT_EQ(RunVelmo(case_dir.path().string(), "mesh.ctl", case_dir / "out.txt"), std::min(c.code, 255))
        << c.what;
    const std::string transcript = ReadFile(case_dir / "out.txt");
    EXPECT_NE(transcript.find(c.message), std::string::npos) << c.what << "\n" << transcript;
    // The transcript must still name the full code, e.g. "exit code 1302", even where the exit
    // status was capped.
    EXPECT_NE(transcript.find("Program aborted with exit code " + std::to_string(c.code)), std::string::npos)
        << c.what;
  }
}

}  // namespace
}  // namespace velmo
