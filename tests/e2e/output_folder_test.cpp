// Where a run writes, on the real program: with an output folder every
// output goes there, also the tables of the channels and the soil model's
// log, so that two runs from one folder with folders of their own do not
// write each other's files.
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

}  // namespace
}  // namespace velmo::test
