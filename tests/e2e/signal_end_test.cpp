// How the system around a run ends it, on the real program (tests/data/meteo):
// SIGTERM and SIGHUP sent in the middle of a run, a second signal while the
// first is served, and two Ctrl-C presses while the program waits in a read
// that never returns. A FIFO in place of a file holds the program where the
// test wants it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "e2e/control_run.h"
#include "e2e/fifo_run.h"
#include "e2e/xml_check.h"
#include "framework/interrupt.h"
#include "support/test_support.h"

namespace velmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kLock = "velmo.lock";

bool Says(const FifoRun& run, const std::string& text) {
  return run.output().find(text) != std::string::npos;
}

TEST(StopSignal, EndsTheRunAfterItsStepWithEveryTableWritten) {
  struct Case {
    int signal_number;
    const char* name;
    int status;
  };
  for (const Case& c : {Case{SIGTERM, "SIGTERM", 143}, Case{SIGHUP, "SIGHUP", 129}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CopyMeteoWithGridsLargerThanAPipe(dir);
    // The temperature grid of the run's end, as the run before left it.
    WriteFile(dir / "temperature.asc", "the run before\n");
    // The rain grid of step 5 goes into the FIFO, which the test reads only
    // after the signal: the signal comes while the program writes it.
    FifoRun run(dir, "rain_20000101.0500");
    ASSERT_TRUE(run.HeldInWrite()) << run.output();
    run.Signal(c.signal_number);
    ASSERT_TRUE(run.ReadUntil([&] { return Says(run, std::string(c.name) + " received"); })) << run.output();
    EXPECT_EQ(run.Finish(), c.status) << run.output();
    // The grid under way was written whole, its step ended, and every table
    // holds the five steps computed.
    EXPECT_GT(run.fifo_bytes(), 150u * 150u);
    EXPECT_TRUE(run.fifo_tail().ends_with("\n"));
    EXPECT_EQ(StatisticsRows(dir / "rain.stat"), 5);
    EXPECT_EQ(StatisticsRows(dir / "temperature.stat"), 2);  // a row every two steps
    EXPECT_FALSE(std::filesystem::exists(dir / "rain_20000101.0600"));
    const std::string diag = ReadFile(dir / "Velmo_Diag.xml");
    EXPECT_THAT(diag,
                HasSubstr("<line level=\"1\" description= \"the run is ended by " + std::string(c.name)));
    EXPECT_THAT(diag,
                HasSubstr("the run ends with code " + std::to_string(c.status) +
                          " after its step 5: the rows of the steps computed are written to the tables"));
    EXPECT_TRUE(WellFormed(dir / "Velmo_Diag.xml"));
    EXPECT_FALSE(std::filesystem::exists(dir / kLock));
    EXPECT_EQ(ReadFile(dir / "temperature.asc"), "the run before\n");
  }
}

// nohup, or a background job of a shell: the signal stays ignored, the run
// goes on to its end.
TEST(StopSignal, OneIgnoredAtTheStartStaysIgnored) {
  for (const int signal_number : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    CopyMeteoWithGridsLargerThanAPipe(dir);
    FifoRun run(dir, "rain_20000101.0500", {.ignored_signals = {signal_number}});
    ASSERT_TRUE(run.HeldInWrite()) << run.output();
    run.Signal(signal_number);
    EXPECT_EQ(run.Finish(), 0) << run.output();
    EXPECT_THAT(run.output(), Not(HasSubstr("received")));
    EXPECT_THAT(run.output(), Not(HasSubstr("Cntr-C pressed")));
    EXPECT_EQ(StatisticsRows(dir / "rain.stat"), 10);
  }
}

// A closed terminal sends SIGHUP more than once, a SIGHUP often follows a
// SIGTERM, and timeout(1) sends its SIGTERM to the program and then to its
// process group: a repeated stop signal is only noted. SIGUSR1, a batch
// system's warning, is served as SIGTERM. Both notices reach the
// diagnostics file too, which a batch job reads, before the entry that ends
// the run.
TEST(StopSignal, ARepeatedOneIsOnlyNoted) {
  struct Case {
    int first;
    int second;
    int status;
  };
  for (const Case& c : {Case{SIGTERM, SIGTERM, 143}, Case{SIGHUP, SIGHUP, 129}, Case{SIGTERM, SIGHUP, 143},
                        Case{SIGUSR1, SIGHUP, 138}, Case{SIGUSR2, SIGUSR1, 140}}) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    TempDir dir;
    CopyMeteoWithGridsLargerThanAPipe(dir);
    FifoRun run(dir, "rain_20000101.0500");
    ASSERT_TRUE(run.HeldInWrite()) << run.output();
    run.Signal(c.first);
    ASSERT_TRUE(run.ReadUntil([&] { return Says(run, " received: the run ends after its current step"); }))
        << run.output();
    run.Signal(c.second);
    ASSERT_TRUE(run.ReadUntil([&] { return Says(run, "received while the run is being ended"); }))
        << run.output();
    EXPECT_EQ(run.Finish(), c.status) << run.output();
    const std::string diag = ReadFile(dir / "Velmo_Diag.xml");
    const std::size_t first =
        diag.find("<line level=\"2\" description= \"" + std::string(StopSignalName(c.first)) +
                  " received: the run ends after its current step\"/>");
    const std::size_t second =
        diag.find("<line level=\"2\" description= \"" + std::string(StopSignalName(c.second)) +
                  " received while the run is being ended: the ending goes on\"/>");
    EXPECT_LT(first, second) << diag;
    EXPECT_LT(second, diag.find("the run is ended by " + std::string(StopSignalName(c.first)))) << diag;
    // Every row of the steps computed, the grid under way whole.
    EXPECT_EQ(StatisticsRows(dir / "rain.stat"), 5);
    EXPECT_EQ(StatisticsRows(dir / "temperature.stat"), 2);
    EXPECT_TRUE(run.fifo_tail().ends_with("\n"));
    EXPECT_TRUE(WellFormed(dir / "Velmo_Diag.xml"));
    EXPECT_FALSE(std::filesystem::exists(dir / kLock));
  }
}

// `velmo ... | head -c 100`: the reader goes while the program writes a grid.
TEST(StopSignal, AClosedOutputPipeEndsNothing) {
  TempDir dir;
  CopyMeteoWithGridsLargerThanAPipe(dir);
  FifoRun run(dir, "rain_20000101.0500");
  ASSERT_TRUE(run.HeldInWrite()) << run.output();
  ASSERT_GE(run.output().size(), 100u);
  run.CloseOutput();
  EXPECT_EQ(run.Finish(), 0);
  EXPECT_EQ(StatisticsRows(dir / "rain.stat"), 10);
  EXPECT_EQ(StatisticsRows(dir / "temperature.stat"), 5);
  EXPECT_TRUE(std::filesystem::exists(dir / "temperature.asc"));
  ASSERT_TRUE(WellFormed(dir / "Velmo_Diag.xml"));
  const std::string diag = ReadFile(dir / "Velmo_Diag.xml");
  EXPECT_THAT(diag,
              HasSubstr("<line level=\"2\" description= \"the console (standard output) cannot be "
                        "written any more, its pipe or terminal is closed: the run goes on, its messages "
                        "are written to Velmo_Diag.xml only\"/>"));
  EXPECT_EQ(diag.find("the console (standard output)"), diag.rfind("the console (standard output)"));
  EXPECT_THAT(diag, HasSubstr("exitcode 0"));
}

// The menu waits for an answer that never comes; the scheduler's SIGTERM
// ends the run as between two steps.
TEST(StopSignal, OneWhileTheMenuWaitsLeavesIt) {
  TempDir dir;
  CopyMeteoWithGridsLargerThanAPipe(dir);
  FifoRun run(dir, "rain_20000101.0300", {.waiting_input = true});
  ASSERT_TRUE(run.HeldInWrite()) << run.output();
  run.Interrupt();
  ASSERT_TRUE(run.ReadUntil([&] { return Says(run, "Cntr-C pressed!"); })) << run.output();
  run.Drain();
  ASSERT_TRUE(run.ReadUntil([&] { return Says(run, "choose one of the above options: "); })) << run.output();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Finish(), 143) << run.output();
  EXPECT_EQ(StatisticsRows(dir / "rain.stat"), 3);
  const std::string diag = ReadFile(dir / "Velmo_Diag.xml");
  EXPECT_THAT(diag,
              HasSubstr("the run ends with code 143 after its step 3: the rows of the steps computed are "
                        "written to the tables"));
  EXPECT_TRUE(WellFormed(dir / "Velmo_Diag.xml"));
}

// SIGTERM after the last step, while the run is being closed: the example's
// point series waits in the clearing for the test to open it again, and the
// signal comes there. The tables are completed; the state of the run before
// (its state file and a grid of its end) stays.
TEST(StopSignal, OneDuringTheClearingLeavesTheStateOfTheRunBefore) {
  TempDir dir;
  CopyExample(dir);
  for (const char* name : {"state.ftz", "peakflow.asc"}) WriteFile(dir / name, "the run before\n");
  FifoRun run(dir, "points.txt", {.control = "example.ctl"});
  // The head of the point series, written while the run is built.
  ASSERT_TRUE(run.HeldInWrite()) << run.output();
  run.Drain();
  run.CloseFifo();
  ASSERT_TRUE(run.ReadUntil([&] { return Says(run, "end of simulation reached successfully!"); }))
      << run.output();
  run.Signal(SIGTERM);
  ASSERT_TRUE(run.ReadUntil([&] { return Says(run, "SIGTERM received"); })) << run.output();
  run.OpenFifo();
  EXPECT_EQ(run.Finish(), 143) << run.output();
  for (const char* name : {"state.ftz", "peakflow.asc"}) {
    EXPECT_EQ(ReadFile(dir / name), "the run before\n") << name;
    EXPECT_FALSE(std::filesystem::exists(dir / (std::string(name) + ".velmo-new"))) << name;
  }
  // The tables are those of a run that ends normally.
  TempDir reference;
  CopyExample(reference);
  ASSERT_EQ(RunVelmo(reference.path().string(), "example.ctl"), 0);
  for (const char* table : {"qrout.stat", "precipitation.stat", "snowstorage.stat", "reservoir_1.txt"})
    EXPECT_EQ(ReadFile(dir / table), ReadFile(reference / table)) << table;
  const std::string diag = ReadFile(dir / "Velmo_Diag.xml");
  EXPECT_THAT(diag,
              HasSubstr("the run is ended by SIGTERM (signal 15) while it was being closed: the rows of "
                        "the steps computed are written to the tables, the state of the run&apos;s end is "
                        "not written ("));
  EXPECT_THAT(diag, HasSubstr("Program aborted with exit code 143"));
  EXPECT_TRUE(WellFormed(dir / "Velmo_Diag.xml"));
  EXPECT_FALSE(std::filesystem::exists(dir / kLock));
}

// A second Ctrl-C while the first is served ends the process at once.
TEST(CtrlCTwice, WhileTheFirstWaitsForAWriteEndsTheProcessAtOnce) {
  TempDir dir;
  CopyMeteoWithGridsLargerThanAPipe(dir);
  // The FIFO is not read before both presses: the first is held until the
  // grid is written, which cannot end.
  FifoRun run(dir, "rain_20000101.0300");
  ASSERT_TRUE(run.HeldInWrite()) << run.output();
  run.Interrupt();
  ASSERT_TRUE(run.ReadUntil([&] { return Says(run, "Cntr-C pressed!"); })) << run.output();
  run.Interrupt();
  EXPECT_EQ(run.Finish(), 98) << run.output();
  EXPECT_TRUE(WellFormed(dir / "Velmo_Diag.xml"));
  EXPECT_THAT(ReadFile(dir / "Velmo_Diag.xml"), HasSubstr("program killed by pressing Ctrl-C twice!"));
  EXPECT_FALSE(std::filesystem::exists(dir / kLock));
  // The grid under way would be cut under its own name: it goes, and the
  // diagnostics say so.
  EXPECT_FALSE(std::filesystem::exists(dir / "rain_20000101.0300"));
  EXPECT_THAT(
      ReadFile(dir / "Velmo_Diag.xml"),
      HasSubstr("<line level=\"2\" description= \"the file rain_20000101.0300 was being written: it is "
                "removed\"/>"));
}

TEST(CtrlCTwice, EndsARunThatWaitsInAReadThatNeverReturns) {
  TempDir dir;
  CopyTestData(dir, "meteo");
  // The rain stations come from a pipe that no process writes: opening it
  // never returns.
  std::filesystem::remove(dir / "rain.txt");
  FifoRun run(dir, "rain.txt");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.ReadUntil([&] { return std::filesystem::exists(dir / kLock); })) << run.output();
  run.Interrupt();
  ASSERT_TRUE(run.ReadUntil([&] { return Says(run, "Cntr-C pressed!"); })) << run.output();
  run.Interrupt();
  EXPECT_EQ(run.Finish(), 98) << run.output();
  const std::string diag = ReadFile(dir / "Velmo_Diag.xml");
  EXPECT_THAT(diag,
              HasSubstr("<line level=\"2\" description= \"program killed by pressing Ctrl-C twice!\"/>"));
  EXPECT_THAT(diag, HasSubstr("Program aborted with exit code 98"));
  EXPECT_TRUE(WellFormed(dir / "Velmo_Diag.xml"));
  EXPECT_FALSE(std::filesystem::exists(dir / kLock));
}

}  // namespace
}  // namespace velmo::test
