// A folder that others write to, on the real program (the example): links
// planted under the names of the files a run creates lead nowhere, closed
// standard descriptors take no file's place, and what runs that have ended
// left behind is removed by the next run that holds the folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/control_run.h"
#include "e2e/xml_check.h"
#include "support/test_support.h"

namespace velmo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The program in `dir` through the shell, with `before` in front of it
// (`$$` is the program's process id: the shell execs it); its exit status.
int ShellRun(const TempDir& dir, const std::string& before, const std::string& redirections) {
  const std::string command = "cd '" + dir.path().string() + "' && sh -c '" + before +
                              " exec \"" VELMO_BINARY "\" example.ctl' " + redirections;
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every name a run creates, with a link planted under it that leads out of
// the folder (one of them to nothing): the run writes none of the files the
// links lead to, and leaves none of its files a link.
TEST(SharedFolder, ALinkUnderANameTheRunCreatesLeadsNowhere) {
  TempDir dir;
  CopyExample(dir);
  TempDir outside;
  const std::vector<std::string> names = {
      // the temporaries of the state of the run's end and of its journal
      "state.ftz.velmo-new", "peakflow.asc.velmo-new", "velmo.end-state.velmo-new",
      // a table's while the run is built
      "precipitation.stat.velmo-setup",
      // written in place: the model log, the diagnostics, a derived grid
      "modell.log", "Velmo_Diag.xml", "grids/elevation.intern.ex"};
  std::map<std::string, std::string> targets;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string target = outside / ("target" + std::to_string(k));
    WriteFile(target, "another user's file " + std::to_string(k) + "\n");
    fs::create_symlink(target, dir / names[k]);
    targets[target] = ReadFile(target);
  }
  fs::create_symlink(outside / "nothing", dir / "si.asc.velmo-new");
  // The working copy of the control file, under the name of the process.
  WriteFile(outside / "copy", "another user's copy\n");
  targets[(outside / "copy")] = ReadFile(outside / "copy");
  EXPECT_EQ(ShellRun(dir, "ln -s " + (outside / "copy") + " example.ctl.intern.$$ &&",
                     "> out.txt 2>&1 < /dev/null"),
            0)
      << ReadFile(dir / "out.txt");
  for (const auto& [target, content] : targets) EXPECT_EQ(ReadFile(target), content) << target;
  EXPECT_FALSE(fs::exists(outside / "nothing"));
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    EXPECT_FALSE(entry.is_symlink()) << entry.path();
  EXPECT_TRUE(WellFormed(dir / "Velmo_Diag.xml"));
  EXPECT_THAT(ReadFile(dir / "modell.log"), Not(HasSubstr("another user's")));
  EXPECT_TRUE(fs::exists(dir / "grids/elevation.intern.ex"));
}

// `velmo example.ctl <&- >&-`: the diagnostics file must not become the
// console.
TEST(SharedFolder, ClosedStandardDescriptorsTakeNoFilesPlace) {
  for (const char* closed : {"<&- >&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    TempDir dir;
    CopyExample(dir);
    EXPECT_EQ(ShellRun(dir, "", closed), 0);
    EXPECT_TRUE(WellFormed(dir / "Velmo_Diag.xml"));
  }
}

// A run killed in its set-up leaves its working copy, one killed before its
// set's journal its temporaries: the next run that holds the folder removes
// them (the copy only when its process has ended) and says so.
TEST(SharedFolder, LeftoversOfRunsThatHaveEndedAreRemoved) {
  TempDir dir;
  CopyExample(dir);
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  const std::string dead_copy = "example.ctl.intern." + std::to_string(ended);
  const std::string live_copy = "example.ctl.intern." + std::to_string(getpid());
  for (const std::string& name :
       {dead_copy, live_copy, std::string("state.ftz.velmo-new"), std::string("old.asc.velmo-new"),
        std::string("precipitation.stat.velmo-setup")})
    WriteFile(dir / name, "left\n");
  EXPECT_EQ(RunVelmo(dir.path().string(), "example.ctl", dir / "out.txt"), 0) << ReadFile(dir / "out.txt");
  for (const std::string& name :
       {dead_copy, std::string("old.asc.velmo-new"), std::string("precipitation.stat.velmo-setup"),
        std::string("state.ftz.velmo-new")})
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::exists(dir / live_copy));
  const std::string diag = ReadFile(dir / "Velmo_Diag.xml");
  EXPECT_THAT(
      diag,
      HasSubstr("<line level=\"3\" description= \"the leftovers of runs that have ended are removed: "));
  EXPECT_THAT(diag, HasSubstr(dead_copy));
  EXPECT_THAT(diag, HasSubstr("old.asc.velmo-new"));
  EXPECT_THAT(diag, Not(HasSubstr(live_copy)));
  EXPECT_THAT(ReadFile(dir / "state.ftz"), Not(HasSubstr("left")));
}

}  // namespace
}  // namespace velmo::test
