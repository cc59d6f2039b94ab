// The end state of a run: files written under temporaries and renamed as one
// set, or none of them.
#include "framework/end_state.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <filesystem>
#include <memory>
#include <string>

#include "framework/run_files.h"
#include "support/test_support.h"

namespace velmo {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class EndState : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"state.ftz", "sd.asc", "snow.asc"}) WriteFile(dir_ / name, "before\n");
  }
  // Writes the new content of each file into the set.
  void WriteAll(end_state_set& set) {
    for (const char* name : {"state.ftz", "sd.asc", "snow.asc"}) WriteFile(set.Stage(dir_ / name), "after\n");
  }
  std::string Contents() {
    std::string all;
    for (const char* name : {"state.ftz", "sd.asc", "snow.asc"}) all += ReadFile(dir_ / name);
    return all;
  }
  bool TemporariesLeft() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (entry.path().string().ends_with(kEndStateSuffix)) return true;
    return false;
  }
  TempDir dir_;
};

TEST_F(EndState, EveryFileIsReplacedOrNone) {
  struct Case {
    const char* name;
    // What goes wrong before the set is put in place, if anything.
    void (*spoil)(end_state_set& set, const TempDir& dir);
    bool committed;
  };
  const Case cases[] = {
      {"complete", [](end_state_set&, const TempDir&) {}, true},
      {"a file failed", [](end_state_set& set, const TempDir& dir) { set.Fail(dir / "sd.asc"); }, false},
      {"a temporary vanished",
       [](end_state_set& set, const TempDir& dir) { std::filesystem::remove(set.Stage(dir / "snow.asc")); },
       false},
      {"a folder holds a file's name",
       [](end_state_set&, const TempDir& dir) {
         std::filesystem::remove(dir / "snow.asc");
         std::filesystem::create_directory(dir / "snow.asc");
         WriteFile(dir / "snow.asc/inside", "");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    end_state_set set;
    set.JournalAt(dir_ / kEndStateJournalName);
    WriteAll(set);
    c.spoil(set, dir_);
    const end_state_set::commit_result result = set.Commit();
    EXPECT_EQ(result.committed, c.committed);
    EXPECT_FALSE(TemporariesLeft());
    // Removed once the set is in place; not written when it is not.
    EXPECT_FALSE(std::filesystem::exists(dir_ / kEndStateJournalName));
    if (c.committed) {
      EXPECT_EQ(Contents(), "after\nafter\nafter\n");
    } else {
      EXPECT_TRUE(result.renamed.empty());
      EXPECT_EQ(ReadFile(dir_ / "state.ftz"), "before\n");
      EXPECT_EQ(ReadFile(dir_ / "sd.asc"), "before\n");
    }
    std::filesystem::remove_all(dir_ / "snow.asc");
  }
}

TEST_F(EndState, ARunThatEndsBeforeItsStateIsCompleteLeavesTheSetBefore) {
  {
    end_state_set set;
    WriteAll(set);
    // The same file twice in a run is one temporary (a state file's blocks).
    EXPECT_EQ(set.Stage(dir_ / "state.ftz"), set.Stage(dir_ / "state.ftz"));
    EXPECT_EQ(set.Files().size(), 3u);
  }
  EXPECT_EQ(Contents(), "before\nbefore\nbefore\n");
  EXPECT_FALSE(TemporariesLeft());
}

// The grids of a run's end, in every format, wait under their temporaries
// for the set; a netCDF file's attributes name the file it becomes.
struct EndStateGrids : test::ModelObjectTest {
  test::WorkingDirectory in_dir{dir.path()};
  run_files files;
  EndStateGrids() {
    SetDomain(3, 2, 0.0, 0.0, 100.0);
    ms.AttachRunFiles(&files);
  }
  ~EndStateGrids() override { ms.AttachRunFiles(nullptr); }
};

TEST_F(EndStateGrids, EveryFormatWaitsForTheSet) {
  struct Case {
    const char* name;
    const char* file;  // as written
    bool ascii;
    bool double_precision;
    bool netcdf;
  };
  const Case cases[] = {{"sd.asc", "sd.asc", true, false, false},
                        {"sd.dbl", "sd.dbl", false, true, false},
                        {"sd.flt", "sd.flt", false, false, false},
                        {"sd_nc", "sd_nc.nc", false, true, true}};
  double** grid = Grid({{1, 2, 3}, {4, 5, 6}});
  for (const Case& c : cases) {
    WriteFile(dir / c.file, "the run before\n");
    object.stage_end_state = true;
    object.WriteGrid(c.name, grid, c.ascii, c.double_precision, c.netcdf);
    object.stage_end_state = false;
    EXPECT_EQ(ReadFile(dir / c.file), "the run before\n") << c.file;
  }
  ASSERT_EQ(files.end_state.Files().size(), 4u);
  EXPECT_TRUE(files.end_state.Commit().committed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_FALSE(std::filesystem::exists(dir / (std::string(c.file) + kEndStateSuffix)));
    if (c.netcdf) {
      int id = -1;
      ASSERT_EQ(nc_open((dir / c.file).c_str(), NC_NOWRITE, &id), NC_NOERR);
      // The grid's variable is the last one defined.
      int variables = 0;
      nc_inq_nvars(id, &variables);
      char name[32] = {};
      nc_get_att_text(id, variables - 1, "long_name", name);
      EXPECT_STREQ(name, "sd_nc");
      nc_close(id);
    } else {
      EXPECT_EQ(ReadCells(c.file), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    }
  }
}

// A journal left by a run killed between two renames: the renames it lists
// are completed where it lies. A file of the folder is named from the
// folder, so a copy of the folder completes its own files (not those it was
// copied from); a file elsewhere by its absolute name.
TEST_F(EndState, AJournalCompletesTheFilesOfTheFolderItLiesIn) {
  TempDir elsewhere;
  const std::string odd = "a\tb\nc.asc";  // escaped in the journal
  const std::string far = elsewhere / "far.asc";
  for (const std::string& file : {dir_ / "state.ftz", dir_ / odd, far}) {
    WriteFile(file, "before\n");
    WriteFile(file + kEndStateSuffix, "after\n");
  }
  WriteFile(dir_ / "sd.asc.velmo-new", "after\n");
  WriteFile(dir_ / kEndStateJournalName,
            "# velmo: the state set of a run's end being put in place (temporary, file)\n"
            "state.ftz.velmo-new\tstate.ftz\n"
            "a\\tb\\nc.asc.velmo-new\ta\\tb\\nc.asc\n" +
                far + ".velmo-new\t" + far +
                "\n"
                // Renamed before the kill: its temporary is gone.
                "snow.asc.velmo-new\tsnow.asc\n"
                "# 4 files\n");
  TempDir copy;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    std::filesystem::copy(entry.path(), copy / entry.path().filename().string());

  const roll_forward_result result = RollForward(copy / kEndStateJournalName);
  EXPECT_TRUE(result.found);
  EXPECT_EQ(result.malformed, "");
  EXPECT_EQ(result.failed_file, "");
  EXPECT_EQ(result.completed, (std::vector<std::string>{copy / "state.ftz", copy / odd, far}));
  for (const std::string& file : {copy / "state.ftz", copy / odd, far}) EXPECT_EQ(ReadFile(file), "after\n");
  EXPECT_EQ(ReadFile(copy / "snow.asc"), "before\n");
  EXPECT_EQ(ReadFile(dir_ / "state.ftz"), "before\n");
  EXPECT_FALSE(std::filesystem::exists(copy / kEndStateJournalName));
  EXPECT_TRUE(std::filesystem::exists(dir_ / kEndStateJournalName));
  // A file that is not in the journal is not its business.
  EXPECT_TRUE(std::filesystem::exists(copy / "sd.asc.velmo-new"));
  EXPECT_FALSE(RollForward(copy / kEndStateJournalName).found);
}

// A journal completed when a run began is held with the folder it was
// completed in, not with what holds that folder's name when the run takes
// it over.
TEST(JournalCompletion, IsHeldWithTheFolderItCompleted) {
  TempDir root;
  const std::string folder = root / "out";
  std::filesystem::create_directory(folder);
  WriteFile(folder + "/sd.asc.velmo-new", "after\n");
  WriteFile(folder + "/" + kEndStateJournalName,
            "# velmo: the state set of a run's end being put in place (temporary, file)\n"
            "sd.asc.velmo-new\tsd.asc\n"
            "# 1 files\n");
  std::unique_ptr<journal_completion> completion;
  ASSERT_EQ(RollForward(folder + "/" + kEndStateJournalName, {}, &completion).malformed, "");
  ASSERT_TRUE(completion);
  std::filesystem::rename(folder, root / "moved");
  std::filesystem::create_directory(folder);
  run_files files;
  files.HoldCompletedJournal(std::move(completion), std::make_shared<int>(0), folder);
  EXPECT_TRUE(files.CompletesJournalIn(root / "moved"));
  EXPECT_FALSE(files.CompletesJournalIn(folder));
}

TEST(FileList, NamesTheFilesOfAMessage) {
  EXPECT_EQ(ListOfFiles({}), "");
  EXPECT_EQ(ListOfFiles({"a"}), "a");
  EXPECT_EQ(ListOfFiles({"a", "b"}), "a and b");
  EXPECT_EQ(ListOfFiles({"a", "b", "c"}), "a, b and c");
}

}  // namespace
}  // namespace velmo
