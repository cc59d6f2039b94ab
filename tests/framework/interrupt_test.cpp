// The Ctrl-C handler with real SIGINTs raised in the test process: a press is
// kept while no application is current, held while a file is read or
// written, changes nothing while the menu is open or the run is cancelled,
// and a second press while one is pending ends the process.
#include "framework/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace velmo {
namespace {

struct InterruptHandler : ::testing::Test {
  void SetUp() override { ArmInterruptHandler(); }
  void TearDown() override {
    SetCurrentInterruptState(nullptr);
    ResetInterruptHandler();
  }
  volatile std::sig_atomic_t state = 0;
};

TEST_F(InterruptHandler, APressWithoutAnApplicationIsKeptForTheNextOne) {
  SetCurrentInterruptState(nullptr);
  std::raise(SIGINT);
  EXPECT_EQ(state, 0);
  SetCurrentInterruptState(&state);
  EXPECT_EQ(state, 1);
  // Used up: the next application starts unmarked.
  volatile std::sig_atomic_t next = 0;
  SetCurrentInterruptState(&next);
  EXPECT_EQ(next, 0);
}

TEST_F(InterruptHandler, APressDuringAFileOperationIsHeldUntilItsEnd) {
  SetCurrentInterruptState(&state);
  {
    InterruptGuard outer;
    {
      InterruptGuard inner;
      std::raise(SIGINT);
    }
    EXPECT_EQ(state, 0);  // still held by the outer operation
  }
  EXPECT_EQ(state, 1);
}

TEST_F(InterruptHandler, PressesChangeNothingWhileTheRunIsCancelled) {
  SetCurrentInterruptState(&state);
  state = 99;
  std::raise(SIGINT);
  EXPECT_EQ(state, 99);
  // The handler stays installed after every press.
  struct sigaction action {};
  sigaction(SIGINT, nullptr, &action);
  EXPECT_EQ(action.sa_handler, &OnInterrupt);
}

// A press while the first one is still pending (the program may wait in a
// read that never returns) ends the process as the menu's "cancel now" does.
TEST_F(InterruptHandler, ASecondPressWhileOneIsPendingEndsTheProcess) {
  const auto second_press = [](bool with_application, bool in_file_operation) {
    volatile std::sig_atomic_t marked = 0;
    SetCurrentInterruptState(with_application ? &marked : nullptr);
    if (in_file_operation) HoldInterrupts();
    std::raise(SIGINT);
    std::raise(SIGINT);
    std::_Exit(0);
  };
  EXPECT_EXIT(second_press(true, false), ::testing::ExitedWithCode(kInterruptEndNowCode), "");
  // A press while the menu waits for its answer is such a second press.
  EXPECT_EXIT(
      {
        volatile std::sig_atomic_t open_menu = kInterruptMenuOpen;
        SetCurrentInterruptState(&open_menu);
        std::raise(SIGINT);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(kInterruptEndNowCode), "");
  EXPECT_EXIT(second_press(true, true), ::testing::ExitedWithCode(kInterruptEndNowCode), "");
  EXPECT_EXIT(second_press(false, false), ::testing::ExitedWithCode(kInterruptEndNowCode), "");
}

// A handler is never entered while one runs: a hang-up cannot come between
// the test of the stop handler and its store.
TEST(StopHandlers, HoldEveryHandledSignalWhileOneRuns) {
  ArmStopHandlers();
  ArmInterruptHandler();
  for (const int handled : {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGINT}) {
    struct sigaction action {};
    sigaction(handled, nullptr, &action);
    for (const int held : {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGINT})
      EXPECT_EQ(sigismember(&action.sa_mask, held), 1) << handled << " holds " << held;
  }
  ResetInterruptHandler();
  for (const int handled : {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) std::signal(handled, SIG_DFL);
}

// Ending at once leaves no file cut under its own name: one written anew is
// removed, one being appended to is cut back to what it held.
TEST(EndAtOnceFile, IsRemovedOrCutBack) {
  test::TempDir dir;
  const std::string fresh = dir / "fresh.asc";
  const std::string table = dir / "table.stat";
  test::WriteFile(table, "head\nrow 1\n");
  const auto end_while_writing = [&](const std::string& path, bool appending) {
    BeginWritingFile(path, appending);
    std::FILE* file = std::fopen(path.c_str(), appending ? "a" : "w");
    std::fputs("a half", file);
    std::fflush(file);
    EndAtOnce(143, "ended at once");
  };
  EXPECT_EXIT(end_while_writing(fresh, false), ::testing::ExitedWithCode(143), "");
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EXIT(end_while_writing(table, true), ::testing::ExitedWithCode(143), "");
  EXPECT_EQ(test::ReadFile(table), "head\nrow 1\n");
}

// The date of the diagnostics file's last line when the process ends at
// once, made without localtime: dates worked out by hand.
TEST(EndAtOnceDate, CivilDatesOfDayCounts) {
  struct Case {
    long long days;
    civil_date date;
  };
  const Case cases[] = {
      {0, {1970, 1, 1}},       // the epoch
      {-1, {1969, 12, 31}},    // the day before it
      {11016, {2000, 2, 29}},  // 30 years (7 leap days) and 59 days: a leap day of a leap century
      {11017, {2000, 3, 1}},   //
      {47541, {2100, 3, 1}},   // 2100 is no leap year: 28 February is followed by 1 March
      {47540, {2100, 2, 28}},  //
      {24855, {2038, 1, 19}},  // the last day of a signed 32-bit time
      {-719468, {0, 3, 1}},    // the start of the count's eras
  };
  for (const Case& c : cases) {
    const civil_date date = CivilDateOfDays(c.days);
    EXPECT_EQ(date.year, c.date.year) << c.days;
    EXPECT_EQ(date.month, c.date.month) << c.days;
    EXPECT_EQ(date.day, c.date.day) << c.days;
  }
}

}  // namespace
}  // namespace velmo
