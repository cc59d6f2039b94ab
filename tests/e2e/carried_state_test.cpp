// What the modules carry from one run to the next, as each declares it
// (framework/state_file.h): the reference names every block, block value
// and file beside the state file declared, and the files beside the state
// file that a run's end leaves are those declared, read back whole by the
// warm start that follows.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/example_run.h"
#include "e2e/method_cases.h"

namespace velmo {
namespace {

using test::example_run;
using test::ReadFile;

// A configuration in which every module that carries something carries it:
// hourly steps (the mean sunshine), a snow canopy (its air temperatures),
// infiltration, a filled delayed-baseflow store, glaciers (the snow block's
// outflows), land uses with a dynamic phenology and start-time lists (their
// season) and a given capacity of the root zone.
void EveryModuleCarries(example_run& run) {
  test::Interception(run, 22);
  test::Soil(run, 2, true);
  test::Glacier(run, 1, false);
  test::DynamicPhenology(run, 6);
  test::AddStandardGrids(run,
                         {"asm.asc available_soil_moisture fillcode = 0 readcode = 0 defaultValue = 90"});
  test::WarmStartConfiguration(run);
  for (const char* grid : {"scn_load.asc", "scn_age.asc", "scn_albedo.asc"})
    test::ReplaceAll(run, std::string(grid) + "\n0\n", std::string(grid) + "\n3\n");
}

TEST(CarriedState, TheReferenceNamesEveryBlockValueAndFileAModuleCarries) {
  example_run run;
  EveryModuleCarries(run);
  std::vector<carried_state> declared;
  run.Change("endhour = 0\nendday = 1\nendmonth = 4", "endhour = 23\nendday = 2\nendmonth = 3");
  ASSERT_EQ(run.Run([&](ModellApplication& app) { declared = app.CarriedStates(); }, {}), 0)
      << run.transcript;
  ASSERT_FALSE(declared.empty());

  const std::filesystem::path docs = std::filesystem::path(VELMO_SOURCE_DIR) / "docs";
  const std::string files = ReadFile(docs / "files.md");
  const std::string runs = ReadFile(docs / "runs.md");
  std::set<std::string> beside;
  for (const carried_state& state : declared) {
    if (!state.block.section.empty()) {
      EXPECT_NE(files.find("`" + state.block.section + "`"), std::string::npos)
          << "docs/files.md names no block " << state.block.section;
      for (const std::string& value : state.block.values)
        EXPECT_NE(files.find("`" + value + "`"), std::string::npos)
            << "docs/files.md names no value `" << value << "` of the block " << state.block.section;
    }
    for (const carried_grid& grid : state.grids) beside.insert("state.ftz." + grid.name);
    for (const carried_stack& stack : state.stacks) beside.insert("state.ftz." + stack.name);
  }
  for (const std::string& file : beside) {
    EXPECT_NE(runs.find("`" + file + "`"), std::string::npos) << "docs/runs.md names no " << file;
    EXPECT_NE(files.find("`" + file + "`"), std::string::npos) << "docs/files.md names no " << file;
  }

  // Every file beside the state file that the run left is declared, and a
  // warm start reads each of them.
  std::set<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(run.dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("state.ftz.")) written.insert(name);
  }
  ASSERT_FALSE(written.empty());
  for (const std::string& file : written)
    EXPECT_TRUE(beside.contains(file)) << file << " is declared by none";
  test::ReadStoredState(run);
  run.Change("starthour = 1\nstartday = 1\n", "starthour = 24\nstartday = 2\n");
  run.Change("endhour = 23\nendday = 2\n", "endhour = 23\nendday = 3\n");
  ASSERT_EQ(run.Run({}, {}), 0) << run.transcript;
  for (const std::string& file : written)
    EXPECT_EQ(run.transcript.find("(" + file + " is not there)"), std::string::npos) << run.transcript;
  EXPECT_EQ(run.transcript.find("the state of the run before holds no"), std::string::npos) << run.transcript;
}

}  // namespace
}  // namespace velmo
