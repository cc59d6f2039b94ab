// ASCII grid headers as GIS tools write them, on the real program with the
// example: without their nodata_value line every output is the example's,
// byte for byte; a header line left out otherwise is named.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/control_run.h"
#include "support/test_support.h"

namespace velmo::test {
namespace {

// `text` without its line that begins with `keyword`.
std::string WithoutLine(const std::string& text, const std::string& keyword) {
  const size_t at = text.find("\n" + keyword) + 1;
  EXPECT_NE(at, 0u) << keyword;
  return text.substr(0, at) + text.substr(text.find('\n', at) + 1);
}

TEST(AsciiGridHeaders, WithoutTheirNodataLineEveryOutputIsTheExamples) {
  TempDir plain;
  CopyExample(plain);
  ASSERT_EQ(RunVelmo(plain.path().string(), "example.ctl", plain / "out.txt"), 0)
      << ReadFile(plain / "out.txt");

  // Every input grid, the zone grid too, as gdal_translate writes a raster
  // without nodata: -9999 in the values is nodata all the same.
  TempDir five;
  CopyExample(five);
  int grids = 0;
  for (const auto& file : std::filesystem::directory_iterator(five / "grids")) {
    const std::string text = ReadFile(file.path().string());
    ASSERT_NE(text.find("\n-9999 "), std::string::npos) << file.path();
    WriteFile(file.path().string(), WithoutLine(text, "nodata_value"));
    ++grids;
  }
  EXPECT_EQ(grids, 7);
  ASSERT_EQ(RunVelmo(five.path().string(), "example.ctl", five / "out.txt"), 0) << ReadFile(five / "out.txt");

  const std::vector<std::string> outputs = Outputs(plain.path());
  ASSERT_EQ(Outputs(five.path()), outputs);
  EXPECT_GE(outputs.size(), 250u);
  for (const std::string& name : outputs) EXPECT_EQ(ReadFile(five / name), ReadFile(plain / name)) << name;
}

TEST(AsciiGridHeaders, AHeaderLineLeftOutIsNamed) {
  struct Case {
    std::string grid, keyword, message;
  };
  const Case cases[] = {
      // The zone grid, which gives the run its raster, and a grid read onto it.
      {"subbasins.asc", "xllcorner",
       "error reading grids/subbasins.asc: the xllcorner line is missing, \"yllcorner\" stands in its place"},
      {"elevation.asc", "cellsize",
       "error reading ascii value #5 from grids/elevation.asc: the cellsize line is missing, "
       "\"nodata_value\" "
       "stands in its place"},
      {"elevation.asc", "nrows",
       "error reading ascii value #2 from grids/elevation.asc: the nrows line is missing, \"xllcorner\" "
       "stands "
       "in its place"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    CopyExample(dir);
    const std::string path = dir / ("grids/" + c.grid);
    WriteFile(path, WithoutLine(ReadFile(path), c.keyword));
    EXPECT_EQ(RunVelmo(dir.path().string(), "example.ctl", dir / "out.txt"), 22)
        << c.grid << " " << c.keyword;
    EXPECT_NE(ReadFile(dir / "out.txt").find(c.message), std::string::npos) << c.message << "\n"
                                                                            << ReadFile(dir / "out.txt");
  }
}

}  // namespace
}  // namespace velmo::test
