// Ctrl-C that comes while the program writes a file or builds its run, on
// the real program (tests/data/meteo): a FIFO in place of an output file
// holds the program at the moment the test chooses, the test sends SIGINT
// there, and the menu (answered with 1 from a file) must follow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "e2e/control_run.h"
#include "e2e/fifo_run.h"
#include "e2e/xml_check.h"
#include "support/test_support.h"

namespace velmo::test {
namespace {

using ::testing::HasSubstr;

constexpr const char* kMenu = "choose one of the above options:";

TEST(CtrlCPress, APressWhileAGridIsWrittenIsAnsweredAfterTheWrite) {
  TempDir dir;
  CopyMeteoWithGridsLargerThanAPipe(dir);
  // The rain grid of step 5 goes into the FIFO, which the test reads only
  // after its SIGINT: the program is held in the middle of that write.
  FifoRun run(dir, "rain_20000101.0500");
  ASSERT_TRUE(run.HeldInWrite()) << run.output();
  run.Interrupt();
  EXPECT_EQ(run.Finish(), 99) << run.output();
  // The grid was written whole, then the menu came before step 6, which
  // ended the run.
  EXPECT_GT(run.fifo_bytes(), 150u * 150u);
  EXPECT_TRUE(run.fifo_tail().ends_with("\n"));
  EXPECT_THAT(run.output(), HasSubstr(kMenu));
  EXPECT_EQ(StatisticsRows(dir / "rain.stat"), 6);
}

TEST(CtrlCPress, APressDuringTheSetUpIsAnsweredAtTheFirstStep) {
  TempDir dir;
  CopyTestData(dir, "meteo");
  // The header of the rain table goes into the FIFO while the interpolator
  // is built: until the test opens the FIFO the set-up cannot end.
  FifoRun run(dir, "rain.stat");
  ASSERT_TRUE(run.started());
  // The banner comes after the handler is installed.
  ASSERT_TRUE(run.ReadUntil([&] { return run.output().find("Velmo - distributed") != std::string::npos; }))
      << run.output();
  run.Interrupt();
  run.OpenFifo();
  EXPECT_EQ(run.Finish(), 99) << run.output();
  const std::string& output = run.output();
  ASSERT_THAT(output, HasSubstr(kMenu));
  // The menu comes before the first step, which is then the last.
  EXPECT_LT(output.find("Cntr-C pressed!"), output.find("initializing interpolator for temperature"));
  EXPECT_GT(output.find(kMenu), output.find("initializing module data_assimilation"));
  EXPECT_THAT(output, HasSubstr("end of simulation reached successfully!"));
  EXPECT_EQ(output.find(kMenu), output.rfind(kMenu));
}

// A batch job: Ctrl-C with standard input at its end, or with a menu that
// waits for an answer and gets a second press.
TEST(CtrlCPress, InABatchJob) {
  struct Case {
    const char* what;
    fifo_run_options options;
    bool second_press;
    int status;
    int rain_rows;  // -1: the table is not completed
    const char* says;
  };
  const Case cases[] = {
      // No answer can come: the run ends with the step after the press, as
      // with answer 1.
      {"standard input at its end",
       {.answers = ""},
       false,
       99,
       6,
       "<line level=\"2\" description= \"the Ctrl-C menu cannot read an answer (standard input is at its "
       "end): "
       "the run ends with this step, as with answer 1\"/>"},
      {"a second press while the menu waits",
       {.waiting_input = true},
       true,
       98,
       -1,
       "<line level=\"2\" description= \"program killed by pressing Ctrl-C twice!\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    CopyMeteoWithGridsLargerThanAPipe(dir);
    FifoRun run(dir, "rain_20000101.0500", c.options);
    ASSERT_TRUE(run.HeldInWrite()) << run.output();
    run.Interrupt();
    if (c.second_press) {
      ASSERT_TRUE(run.ReadUntil([&] { return run.output().find("Cntr-C pressed!") != std::string::npos; }))
          << run.output();
      // The grid under way is written whole; then the menu comes.
      run.Drain();
      ASSERT_TRUE(run.ReadUntil([&] { return run.output().find(kMenu) != std::string::npos; }))
          << run.output();
      run.Interrupt();
    }
    EXPECT_EQ(run.Finish(), c.status) << run.output();
    EXPECT_THAT(run.output(), HasSubstr(kMenu));
    if (c.rain_rows >= 0) {
      EXPECT_EQ(StatisticsRows(dir / "rain.stat"), c.rain_rows);
    }
    EXPECT_THAT(ReadFile(dir / "Velmo_Diag.xml"), HasSubstr(c.says));
    EXPECT_TRUE(WellFormed(dir / "Velmo_Diag.xml"));
  }
}

}  // namespace
}  // namespace velmo::test
