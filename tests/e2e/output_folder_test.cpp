// Where a run writes, on the real program: with an output folder every
// output goes there, also the tables of the channels and the soil model's
// log, so that two runs from one folder with folders of their own do not
// write each other's files; and no output may take the name of a file the
// run reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/control_run.h"
#include "support/test_support.h"

namespace velmo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(OutputFolder, TakesEveryOutputOfTheRun) {
  TempDir reference;
  CopyExample(reference);
  ASSERT_EQ(RunVelmo(reference.path().string(), "example.ctl"), 0);

  ControlRun run("example.ctl");
  CopyExample(run.dir);
  run.Edit("WriteAsciiGrids = 1", "WriteAsciiGrids = 1\nDefaultOutputDirectory = out/");
  // The derived grids of the set-up follow their grid files' names.
  fs::create_directories(run.dir / "out/grids");
  ASSERT_EQ(run.Velmo(), 0) << run.Transcript();
  for (const char* name : {"wq_table.001", "wq_table.002", "modell.log", "qrout.stat", "state.ftz"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::exists(run.dir / name));
    EXPECT_EQ(ReadFile(run.dir / (std::string("out/") + name)), ReadFile(reference / name));
  }
  // The outputs of the working folder: none but the diagnostics and logs.
  for (const auto& entry : fs::directory_iterator(run.dir.path())) {
    const std::string name = entry.path().filename();
    if (entry.is_directory() || name == "example.ctl" || name == "example.ctl.intern" ||
        name == "Velmo_Diag.xml" || name == "out.txt" || name == "modell_0.log")
      continue;
    ADD_FAILURE() << name << " written to the working folder";
  }
}

// Outputs named like an input of the example, each refused at the set-up
// with nothing written: the inputs stay as they were.
TEST(OutputFolder, AnOutputNamedLikeAnInputIsRefused) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    const char* entry;
  };
  const Case cases[] = {
      {"a table named like the control file", "qrout.stat 2001", "example.ctl 2001",
       "the output example.ctl (a statistics table) is the control file example.ctl that the run reads (the "
       "control file of the run)"},
      // The precipitation table is created before the temperature stations
      // are read.
      {"a table named like a station file read after it", "precipitation.stat 2001",
       "meteo/temperature.txt 2001",
       "the output meteo/temperature.txt (a statistics table) is an input table meteo/temperature.txt that "
       "the "
       "run reads (the station file of temperature)"},
      {"a grid named like a station file", "snowtotal.asc               whole cover",
       "meteo/air_humidity.txt      whole cover",
       "the output meteo/air_humidity.txt (the grid snow_storage_total) is an input table "
       "meteo/air_humidity.txt that "
       "the run reads (the station file of air_humidity)"},
      // Only a grid's own state file may be replaced at the run's end.
      {"a grid of the run's end named like another grid's input", "snowoutflow.asc             outflow",
       "grids/albedo.asc            outflow",
       "the output grids/albedo.asc (the grid snowcover_outflow) is a grid file grids/albedo.asc that the "
       "run reads (the grid file of defaults)"},
      {"the state file named like the observed discharge", "state.ftz       state file",
       "discharge/observed.txt       state file",
       "the output discharge/observed.txt (the state file of the run&apos;s end) is an input table "
       "discharge/observed.txt that the run reads (the observed discharge)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlRun run("example.ctl");
    CopyExample(run.dir);
    run.Edit(c.from, c.to);
    const std::string control = ReadFile(run.dir / "example.ctl");
    const std::string input = ReadFile(run.dir / std::string(c.to).substr(0, std::string(c.to).find(' ')));
    EXPECT_EQ(run.Velmo(), 76) << run.Transcript();
    EXPECT_EQ(ReadFile(run.dir / "example.ctl"), control);
    EXPECT_EQ(ReadFile(run.dir / std::string(c.to).substr(0, std::string(c.to).find(' '))), input);
    const std::string diag = ReadFile(run.dir / "Velmo_Diag.xml");
    EXPECT_THAT(diag, HasSubstr("<line level=\"0\" description= \"" + std::string(c.entry) +
                                ": an output must not overwrite an input; give the output another name\"/>"));
    // No output of the run is written (its logs aside).
    for (const std::string& name : Outputs(run.dir.path()))
      if (name != "modell.log") ADD_FAILURE() << name << " written";
  }
}

}  // namespace
}  // namespace velmo::test
