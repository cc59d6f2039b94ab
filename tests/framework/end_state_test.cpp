// The end state of a run: files written under temporaries and renamed as one
// set, or none of them.
#include "framework/end_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
    WriteAll(set);
    c.spoil(set, dir_);
    const end_state_set::commit_result result = set.Commit();
    EXPECT_EQ(result.committed, c.committed);
    EXPECT_FALSE(TemporariesLeft());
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

TEST(FileList, NamesTheFilesOfAMessage) {
  EXPECT_EQ(ListOfFiles({}), "");
  EXPECT_EQ(ListOfFiles({"a"}), "a");
  EXPECT_EQ(ListOfFiles({"a", "b"}), "a and b");
  EXPECT_EQ(ListOfFiles({"a", "b", "c"}), "a, b and c");
}

}  // namespace
}  // namespace velmo
