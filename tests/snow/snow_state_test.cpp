// The snow block of the state file: its text, reading it with rescaling and its mismatches, the older block,
// read modes, and the run's state file session that creates the file with the first block.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "setup/statefile.h"
#include "snow/snow_fixture.h"

namespace velmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The snow block as the writer puts it into a file.
std::string FormatSnowStateBlock(int subbasin_count, double time_interval,
                                 const std::vector<glacier_outflow>& outflows,
                                 const std::vector<permafrost_state_cell>* permafrost = nullptr) {
  // The block goes through a stdio temporary file because WriteSnowStateBlock writes to a FILE*,
  // so the tests compare against the writer's real output.
  std::FILE* file = std::tmpfile();
  WriteSnowStateBlock(file, subbasin_count, time_interval, outflows, permafrost);
  // The file starts empty and writing leaves the position at its end, so ftell gives the number of
  // bytes written and sizes the buffer.
  std::string text(static_cast<size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  const size_t read = std::fread(text.data(), 1, text.size(), file);
  std::fclose(file);
  // Trimming to the bytes fread returned keeps a short read from leaving trailing zero characters
  // in the text.
  text.resize(read);
  return text;
}

// Three subbasins (codes 1, 2, 5) on a 3 x 2 domain.
class SnowState : public SnowDomain {
 protected:
  // Each column has one zone code, so the 3 x 2 domain has three subbasins of two cells each, and
  // subbasin_count is 3.
  SnowState() { Register("zonegrid_soilmodel", {1, 2, 5, 1, 2, 5}); }

  // Builds the module and gives it glacier outflows (index 1..3) to read into.
  std::unique_ptr<schneemodellklasse> BuildWithOutflows() {
    auto snow = Build();
    // Entry 0 is not used. Entries 1..3 start at -1, so a test can tell values read from the file
    // apart from untouched cold-start values.
    if (snow) snow->glacier_outflows.assign(4, glacier_outflow{-1.0, -1.0, -1.0});
    return snow;
  }
  // Builds a hand-written block: the head, then an ice, a firn and a snow line of 0.5 for each
  // index, and the empty line that ends the block.
  static std::string Block(const std::string& head, const std::vector<int>& indices) {
    std::string text = head;
    for (int i : indices)
      for (const char* kind : {"Qice_slr", "Qfirn_slr", "Qsnow_slr"})
        text += std::to_string(i) + "\t0.5(TG code and " + std::string(kind) + " value)\n";
    return text + "\n";
  }
};

TEST_F(SnowState, TheBlockIsWrittenAtCleanUpWithSeventeenDigits) {
  run_state_file session;
  settings.state_file = &session;
  // The old text must disappear: with a session set, the first block of the run replaces the file
  // instead of appending to it.
  WriteFile(dir / "state.txt", "left over from an older run\n");
  auto snow = Build();
  ASSERT_TRUE(snow);
  EXPECT_EQ(snow->subbasin_count, 3);
  // Mode 0 reads nothing, so the outflows written at clean-up are the zeros that Build starts
  // with.
  ReadState(*snow, "state.txt", 0);
  snow->SetSubbasinRunoff(nullptr);
  snow->CleanUp();
  EXPECT_THAT(ReadFile(dir / "state.txt"),
              StartsWith("[snow_model_v2]\n3 (number of subasins)\n60.000 (timestep in "
                         "minutes)\n1\t0(TG code and Qice_slr value)\n1\t0(TG code and "
                         "Qfirn_slr value)\n"));

  // Index 0 is not written; the writer takes entries 1..subbasin_count.
  std::vector<glacier_outflow> outflows(3);
  outflows[1] = {0.1, 2.0, 1e-20};
  outflows[2] = {1.0 / 3.0, 0.0, 7.25};
  // With 17 significant digits the shortest text is not always used: 0.1 comes out as
  // 0.10000000000000001 and 1e-20 as 9.9999999999999995e-21. Whole values such as 2 lose their
  // decimals, and the step keeps three.
  EXPECT_EQ(FormatSnowStateBlock(2, 1440.0, outflows),
            "[snow_model_v2]\n2 (number of subasins)\n1440.000 (timestep in minutes)\n"
            "1\t0.10000000000000001(TG code and Qice_slr value)\n1\t2(TG code and Qfirn_slr value)\n"
            "1\t9.9999999999999995e-21(TG code and Qsnow_slr value)\n"
            "2\t0.33333333333333331(TG code and Qice_slr value)\n2\t0(TG code and Qfirn_slr value)\n"
            "2\t7.25(TG code and Qsnow_slr value)\n\n");
}

TEST(SnowStateBlock, ARunWithPermafrostAddsItsCellsBeforeTheEmptyLine) {
  // The inner three values come out in reverse order. The first cell's {0, 12, 0.346} is written
  // as thaw depth 0.346, 12 snow-free days and 0 cover days. The second cell's 7 lands in the
  // cover-days column.
  std::vector<permafrost_state_cell> cells = {
      {2, 3, {0.0, 12.0, 0.1 * std::sqrt(12.0)}, 0.1 * std::sqrt(12.0), 45.5},
      {4, 1, {7.0, 0.0, 0.0}, 0.0, 0.0}};
  // The outflow vector is empty, yet subbasin 1 still gets its three lines, all written as 0.
  EXPECT_EQ(FormatSnowStateBlock(1, 1440.0, {}, &cells),
            "[snow_model_v2]\n1 (number of subasins)\n1440.000 (timestep in minutes)\n"
            "1\t0(TG code and Qice_slr value)\n1\t0(TG code and Qfirn_slr value)\n"
            "1\t0(TG code and Qsnow_slr value)\n"
            "2 (number of permafrost cells)\n"
            "2 3 0.34641016151377546 12 0 0.34641016151377546 45.5 (row col: "
            "thaw_depth/snow_free_days/snow_cover_days/root_depth1/available_soil_moisture)\n"
            "4 1 0 0 7 0 0 (row col: "
            "thaw_depth/snow_free_days/snow_cover_days/root_depth1/available_soil_moisture)\n\n");
  // A run with permafrost on no cell still says so.
  cells.clear();
  EXPECT_THAT(FormatSnowStateBlock(1, 60.0, {}, &cells),
              ::testing::EndsWith("value)\n0 (number of permafrost cells)\n\n"));
}

TEST_F(SnowState, ABlockIsReadBackBitForBitAndRescaledToTheStep) {
  std::vector<glacier_outflow> outflows(4);
  outflows[1] = {0.1, 1.0 / 3.0, 2.5e-7};
  outflows[2] = {1e300, 0.0, 42.0};
  outflows[3] = {5.0, 6.0, 7.0};
  // A routing block comes first, so the reader has to search past another section to reach the
  // snow block.
  WriteFile(dir / "state.txt", "[routing_model_v2]\n60.000\n\n" + FormatSnowStateBlock(3, 60.0, outflows));
  auto snow = BuildWithOutflows();
  ReadState(*snow, "state.txt", 1);
  for (int i = 1; i <= 3; ++i) {
    // Exact equality holds even for 1e300 and 2.5e-7, because 17 digits restore every double.
    EXPECT_EQ(snow->glacier_outflows[static_cast<size_t>(i)].ice, outflows[static_cast<size_t>(i)].ice);
    EXPECT_EQ(snow->glacier_outflows[static_cast<size_t>(i)].firn, outflows[static_cast<size_t>(i)].firn);
    EXPECT_EQ(snow->glacier_outflows[static_cast<size_t>(i)].snow, outflows[static_cast<size_t>(i)].snow);
  }

  // A block of 60 minutes read by a run of 1440 minutes: 24 times the outflow.
  snow.reset();
  // Resetting the domain drops the registered grids. The zones are registered again, and
  // temperature_night is added because a 1440-minute interval needs it.
  SetDomain(3, 2, {1});
  Register("zonegrid_soilmodel", {1, 2, 5, 1, 2, 5});
  Register("temperature_night", {0});
  section.interval = "1440";
  snow = BuildWithOutflows();
  ReadState(*snow, "state.txt", 1);
  // Subbasin 3's firn outflow of 6.0 at 60 minutes becomes 6 x 1440 / 60 = 144.
  EXPECT_DOUBLE_EQ(snow->glacier_outflows[3].firn, 144.0);
}

TEST_F(SnowState, TheOlderBlockHasNoStepAndASectionOnTheLastLineIsFound) {
  // The older [snow_model] block has a count line but no timestep line.
  WriteFile(dir / "state.txt", Block("[snow_model]\n3\n", {1, 2, 3}));
  auto snow = BuildWithOutflows();
  ReadState(*snow, "state.txt", 1);
  EXPECT_EQ(snow->glacier_outflows[2].snow, 0.5);
  EXPECT_THAT(console.str(), HasSubstr("INFORMATION: couldn't find section [snow_model_v2], looking now for "
                                       "[snow_model] in " +
                                       dir / "state.txt"));

  // The section on the last line, without a line end: found, but no count follows.
  WriteFile(dir / "state.txt", "x\n[snow_model_v2]");
  console.str("");
  EXPECT_EQ(ThrownCode([&] { ReadState(*snow, "state.txt", 1); }), 71);
  EXPECT_THAT(console.str(),
              HasSubstr("(snow model) error in storage file content reading number of subbasins: no "
                        "value in "));
}

TEST_F(SnowState, MismatchesAndMissingSectionsEndTheRunWith71) {
  auto snow = BuildWithOutflows();
  const std::string path = dir / "state.txt";
  struct mismatch {
    std::string file;
    std::string entry;
  };
  // In the second case the first column is compared with a running index 1, 2, 3, not with the
  // zone codes 1, 2, 5. So the 4 in the third place is reported against an expected 3.
  const mismatch cases[] = {
      {Block("[snow_model_v2]\n2 (number of subasins)\n60.0\n", {1, 2}),
       "(snow model) error in storage file content reading number of subbasins:\nvalue in actual control is: "
       "  "
       "3\nbut value in storage file is: 2\nVelmo throws..."},
      {Block("[snow_model_v2]\n3 (number of subasins)\n60.0\n", {1, 2, 4}),
       "reading subbasin code:\nvalue in actual control is:   3\nbut value in storage file is: 4\n"},
      {"[soil_model]\n1\n", "error locking for the section [snow_model_v2] or [snow_model] in " + path},
      {"[snow_model_v2]\n3\n60\n1\tx\n", "reading outflow: no value in " + path},
      {"[snow_model_v2]\n3\n0\n", "reading timestep: no value in " + path},
  };
  for (const mismatch& m : cases) {
    WriteFile(path, m.file);
    console.str("");
    EXPECT_EQ(ThrownCode([&] { ReadState(*snow, "state.txt", 1); }), 71) << m.entry;
    EXPECT_THAT(console.str(), HasSubstr(m.entry));
  }
}

TEST_F(SnowState, ReadModesAndAMissingFile) {
  auto snow = BuildWithOutflows();
  snow->SetSubbasinRunoff(nullptr);
  // A missing file: two warnings, the cold-start outflows stay.
  ReadState(*snow, "none.txt", 1);
  EXPECT_EQ(snow->glacier_outflows[1].ice, -1.0);
  EXPECT_THAT(console.str(), HasSubstr("in snow/glacier model: error opening storage content file " +
                                       dir / "none.txt" + "\nglacier model will be run with cold start"));
  // Modes 2 and 4 write nothing at the end.
  for (int mode : {2, 4}) {
    // Whatever the mode reads, CarriedState().write decides whether CleanUp writes a block.
    ReadState(*snow, "state.txt", mode);
    EXPECT_FALSE(snow->CarriedState().write) << mode;
  }
  // Mode 0 reads nothing, not even a broken file, and writes at the end.
  WriteFile(dir / "state.txt", "broken");
  // Mode 0 never opens the broken file, and CleanUp later writes over it.
  ReadState(*snow, "state.txt", 0);
  EXPECT_EQ(snow->glacier_outflows[1].ice, -1.0);
  snow->CleanUp();
  EXPECT_THAT(ReadFile(dir / "state.txt"), StartsWith("[snow_model_v2]\n3 (number"));
}

TEST_F(SnowState, TheFirstBlockOfARunCreatesTheFileAndAFailureIsKept) {
  run_state_file session;
  const std::string path = dir / "state.txt";
  WriteFile(path, "old");
  for (const char* block : {"routing\n", "soil\n"}) {
    // The first OpenBlock of the session truncates the "old" text, and later calls append. The
    // final file holds only the two blocks, in the order they were written.
    std::FILE* file = session.OpenBlock(path);
    ASSERT_NE(file, nullptr);
    std::fputs(block, file);
    EXPECT_TRUE(run_state_file::CloseBlock(file));
  }
  EXPECT_EQ(ReadFile(path), "routing\nsoil\n");
  EXPECT_FALSE(session.Failed());

  settings.state_file = &session;
  auto snow = Build();
  // The directory "missing" does not exist, so the block written by CleanUp cannot be opened.
  ReadState(*snow, "missing/state.txt", 0);
  snow->SetSubbasinRunoff(nullptr);
  snow->CleanUp();
  // The failed open is recorded in the session, yet CleanUp still finishes and deletes the module.
  EXPECT_TRUE(session.Failed());
  EXPECT_THAT(console.str(), HasSubstr("couldn't open file \"" + dir / "missing/state.txt" + "\""));
  EXPECT_THAT(console.str(), HasSubstr("deleting module snow_model"));
}

// A stored 0 matches only a control value of exactly 0. Other values may differ by about 5e-6
// relative: 1.000005 against 1 and -2.00001 against -2 still match, but 1.00002 does not.
TEST(StoredValue, AStoredZeroTakesNoOtherValueElseFiveMillionthsRelative) {
  struct {
    double stored, control;
    bool differs;
  } cases[] = {{0.0, 0.0, false},    {0.0, 0.001, true},      {1.0, 1.000005, false},
               {1.0, 1.00002, true}, {-2.0, -2.00001, false}, {-2.0, -1.9, true}};
  for (const auto& c : cases) EXPECT_EQ(StoredValueDiffers(c.stored, c.control), c.differs) << c.control;
}

}  // namespace
}  // namespace velmo::test
