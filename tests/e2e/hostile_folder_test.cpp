// A shared folder attacked while a run uses it, on the real program: another
// user of the folder (mode 1777, a group folder, a container that shares
// it) swaps a file or folder the run has checked for a link, plants a
// journal, a lock, a FIFO or a huge file, or runs beside it where its
// process is not seen; and a user who names a path of their own. The
// moments are held by strace (a stop at a chosen system call) or a FIFO.
// Other users are played through setpriv where the test runs as root.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e/control_run.h"
#include "e2e/example_run.h"
#include "e2e/fifo_run.h"
#include "e2e/stopped_run.h"
#include "e2e/xml_check.h"
#include "support/test_support.h"

namespace velmo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uid_t kOtherUser = 65534;
constexpr const char* kJournal = "velmo.end-state";
constexpr const char* kCompleted = "the run before ended while the state of its end was put in place";

bool RootWithSetpriv() { return getuid() == 0 && std::system("setpriv --version > /dev/null 2>&1") == 0; }

// A journal of the pairs (temporary, file).
std::string Journal(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string text = "# velmo: the state set of a run's end being put in place (temporary, file)\n";
  for (const auto& [temporary, file] : pairs) text += temporary + "\t" + file + "\n";
  return text + "# " + std::to_string(pairs.size()) + " files\n";
}

// The example with folders of its own: `lines` after the time step of
// [output_interval] (the folders' keys), each folder of `create` made.
void WithFolders(example_run& run, const std::string& lines, const std::vector<std::string>& create = {}) {
  run.Change("timestep = 60\n", "timestep = 60\n" + lines);
  for (const std::string& folder : create) fs::create_directories(run.dir / folder);
}

// The system call of a trace line.
std::string SyscallOf(const std::string& call) {
  static const std::regex name("^(?:[0-9]+ +)?([a-z0-9_]+)\\(");
  std::smatch match;
  return std::regex_search(call, match, name) ? match[1].str() : std::string();
}

// Among the calls of `syscall` in `calls`, the number (from 1) of the last
// one up to the first call that matches `target`: a strace stop there holds
// the program right after it. 0 when no call matches.
std::size_t LastUpTo(const std::vector<std::string>& calls, const std::string& syscall,
                     const std::regex& target) {
  std::size_t count = 0;
  for (const std::string& call : calls) {
    count += SyscallOf(call) == syscall;
    if (std::regex_search(call, target)) return count;
  }
  return 0;
}

// The program as `uid` in `dir` (made that user's), its exit status; the
// user's shell makes the `redirections`.
int AsUser(const TempDir& dir, uid_t uid, const std::string& arguments, const std::string& redirections) {
  const std::string id = std::to_string(uid);
  const std::string command = "chown -R " + id + ":" + id + " '" + dir.path().string() + "' && cd '" +
                              dir.path().string() + "' && setpriv --reuid=" + id + " --regid=" + id +
                              " --clear-groups sh -c \"exec '" VELMO_BINARY "' " + arguments + " " +
                              redirections + "\"";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program started in the background on `arguments` in `dir`, its output
// in "out.txt".
void Start(ChildProcess& child, const TempDir& dir, const std::string& arguments) {
  if (child.Fork() != 0) return;
  if (chdir(dir.path().c_str()) != 0 || !freopen("out.txt", "w", stdout) || dup2(1, 2) < 0 ||
      !freopen("/dev/null", "r", stdin))
    _exit(200);
  execl("/bin/sh", "sh", "-c", ("exec '" VELMO_BINARY "' " + arguments).c_str(), static_cast<char*>(nullptr));
  _exit(201);
}

// -diagfile: names the user's file: a link there is written through, not
// replaced, whatever it leads to; /dev/stdout is the console's stream also
// for a user who may not remove it (the diagnostics then went to
// Velmo_Diag.xml).
TEST(HostileFolder, ADiagnosticsFileTheUserNamesIsWrittenAsNamed) {
  {
    SCOPED_TRACE("a link to a file of the user's");
    ControlRun run("meteo.ctl");
    CopyTestData(run.dir, "meteo");
    TempDir logs;
    fs::create_symlink(logs / "run1.xml", logs / "latest.xml");
    EXPECT_EQ(run.Velmo("meteo.ctl -diagfile:" + (logs / "latest.xml")), 0) << run.Transcript();
    EXPECT_TRUE(fs::is_symlink(logs / "latest.xml"));
    EXPECT_TRUE(WellFormed(logs / "run1.xml"));
    EXPECT_THAT(ReadFile(logs / "run1.xml"), HasSubstr("exitcode 0"));
    EXPECT_FALSE(fs::exists(run.dir / "Velmo_Diag.xml"));
  }
  if (!RootWithSetpriv()) {
    std::cout << "skipped (needs root and setpriv): -diagfile:/dev/stdout of another user\n";
    return;
  }
  SCOPED_TRACE("/dev/stdout into a file");
  TempDir dir;
  CopyTestData(dir, "meteo");
  EXPECT_EQ(AsUser(dir, kOtherUser, "meteo.ctl -diagfile:/dev/stdout", "> log.txt 2>&1 < /dev/null"), 0);
  EXPECT_FALSE(fs::exists(dir / "Velmo_Diag.xml"));
  const std::string log = ReadFile(dir / "log.txt");
  EXPECT_THAT(log, HasSubstr("<Diag version="));
  EXPECT_THAT(log, HasSubstr("exitcode 0\"/>"));
  EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
}

// The working copy of the control file and its copy in the output folder
// are created anew and written through what was created: a link put under
// the name right after (the run stopped at its next opening of a file)
// leads nowhere.
TEST(HostileFolder, WhatTheRunCreatesIsWrittenThroughWhatItCreated) {
  struct Case {
    const char* what;
    std::regex created;  // the name, in a trace line of its creation
    std::string (*name)(const TempDir& dir);
    int status;  // the modules read the copy no more: the run ends
  };
  const Case cases[] = {
      {"the working copy", std::regex("example\\.ctl\\.intern\\.[0-9]+>?\", .*O_EXCL"),
       [](const TempDir& dir) {
         for (const auto& entry : fs::directory_iterator(dir.path()))
           if (std::regex_match(entry.path().filename().string(),
                                std::regex("example\\.ctl\\.intern\\.[0-9]+")))
             return entry.path().string();
         return std::string();
       },
       28},
      {"the copy in the output folder", std::regex("out/example\\.ctl\\.intern>?\", .*O_EXCL"),
       [](const TempDir& dir) { return (dir / "out/example.ctl.intern"); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    example_run run;
    WithFolders(run, "DefaultOutputDirectory = out\n", {"out"});
    TempDir outside;
    WriteFile(outside / "target", "another user's file\n");
    // Stopped right after the opening that creates the file.
    example_run probe;
    WithFolders(probe, "DefaultOutputDirectory = out\n", {"out"});
    const std::size_t creation =
        LastUpTo(TracedCalls(probe.dir, "example.ctl", "openat"), "openat", c.created);
    ASSERT_GT(creation, 0u);
    StoppedRun stopped(run.dir, "example.ctl", "openat", creation);
    ASSERT_TRUE(stopped.WaitForStop()) << ReadFile(run.dir / "out.txt");
    const std::string name = c.name(run.dir);
    ASSERT_TRUE(fs::exists(name));
    fs::rename(name, name + ".moved");
    fs::create_symlink(outside / "target", name);
    EXPECT_EQ(stopped.Finish(), c.status) << ReadFile(run.dir / "out.txt");
    EXPECT_EQ(ReadFile(outside / "target"), "another user's file\n");
  }
}

// A temporary is written only through what created it: another user's file
// put under its name right after its creation (the run stopped there) is
// not renamed into place, nor written where velmo writes the file itself. A
// file of the state of the run's end then fails its set, and the state of
// the run before stays; a table created while the run is built is written
// anew under its own name.
TEST(HostileFolder, ATemporarySwappedAfterItsCreationIsNotTheOneRenamed) {
  struct Case {
    const char* temporary;
    const char* file;
    bool netcdf;  // the library opens the temporary by its name
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"state.ftz.velmo-new", "state.ftz", false, 16,
       "the state of the run&apos;s end is not written: state.ftz could not be put on the disk (another "
       "file was put under the name of its temporary), so no file of it ("},
      {"peakflow.asc.velmo-new", "peakflow.asc", false, 16,
       "the state of the run&apos;s end is not written: peakflow.asc could not be put on the disk"},
      {"peakflow.asc.nc.velmo-new", "peakflow.asc.nc", true, 26,
       "error creating peakflow.asc.nc for writing in netCDF: another file was put under the name of "
       "its temporary peakflow.asc.nc.velmo-new"},
      {"reservoir_1.txt.velmo-setup", "reservoir_1.txt", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temporary);
    const auto configure = [&](example_run& run) {
      if (c.netcdf) run.Change("WriteAsciiGrids = 1", "WriteAsciiGrids = 0\nWriteNetcdfGrids = 1");
    };
    example_run probe;
    configure(probe);
    const std::size_t creation =
        LastUpTo(TracedCalls(probe.dir, "example.ctl", "openat"), "openat",
                 std::regex(std::regex_replace(c.temporary, std::regex("\\."), "\\.") + "\", .*O_EXCL"));
    ASSERT_GT(creation, 0u);
    example_run run;
    configure(run);
    WriteFile(run.dir / c.file, "the run before\n");
    StoppedRun stopped(run.dir, "example.ctl", "openat", creation);
    ASSERT_TRUE(stopped.WaitForStop()) << ReadFile(run.dir / "out.txt");
    WriteFile(run.dir / "theirs", "another user's file\n");
    fs::rename(run.dir / "theirs", run.dir / c.temporary);
    EXPECT_EQ(stopped.Finish(), c.status) << ReadFile(run.dir / "out.txt");
    if (!fs::exists(run.dir / c.temporary)) {
      ADD_FAILURE() << "the other file under " << c.temporary << " was renamed";
      continue;
    }
    if (!c.netcdf) {
      EXPECT_EQ(ReadFile(run.dir / c.temporary), "another user's file\n");
    }
    if (c.status == 0) {
      EXPECT_EQ(ReadFile(run.dir / c.file), ReadFile(probe.dir / c.file));
    } else {
      EXPECT_EQ(ReadFile(run.dir / c.file), "the run before\n");
      EXPECT_THAT(ReadFile(run.dir / "Velmo_Diag.xml"), HasSubstr(c.says));
    }
  }
}

// The working copy of the control file takes its name only when it is the
// copy the run wrote: another file put under the copy's name right before
// the rename (the run stopped at the call before it) goes back there, and
// the copy of the run before keeps the name; the run ends (28).
TEST(HostileFolder, TheWorkingCopyTakesItsNameOnlyWhenItIsTheRunsOwn) {
  const std::regex copy_name("example\\.ctl\\.intern\\.[0-9]+");
  example_run probe;
  const std::vector<std::string> calls = TracedCalls(probe.dir, "example.ctl", "all");
  const auto rename = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
    return std::regex_search(
        call, std::regex("^(?:[0-9]+ +)?rename[a-z0-9]*\\(.*\"example\\.ctl\\.intern\\.[0-9]+\""));
  });
  ASSERT_TRUE(rename != calls.end() && rename != calls.begin());
  const std::string before = SyscallOf(*(rename - 1));
  const std::size_t when = static_cast<std::size_t>(std::count_if(
      calls.begin(), rename, [&](const std::string& call) { return SyscallOf(call) == before; }));

  example_run run;
  WriteFile(run.dir / "example.ctl.intern", "the copy of the run before\n");
  StoppedRun stopped(run.dir, "example.ctl", before, when);
  ASSERT_TRUE(stopped.WaitForStop()) << ReadFile(run.dir / "out.txt");
  std::string copy;
  for (const auto& entry : fs::directory_iterator(run.dir.path()))
    if (std::regex_match(entry.path().filename().string(), copy_name)) copy = entry.path();
  ASSERT_FALSE(copy.empty());
  fs::rename(copy, copy + ".moved");
  WriteFile(copy, "another user's file\n");
  EXPECT_EQ(stopped.Finish(), 28) << ReadFile(run.dir / "out.txt");
  EXPECT_EQ(ReadFile(run.dir / "example.ctl.intern"), "the copy of the run before\n");
  EXPECT_EQ(ReadFile(copy), "another user's file\n");
  EXPECT_THAT(ReadFile(run.dir / "Velmo_Diag.xml"),
              HasSubstr("the working copy of the control file cannot take its name (another file was put "
                        "under the name of the copy)"));
}

// The renames of a journal are those of the folders it checked: a folder on
// the way swapped for a link to another user's folder after the check (the
// run stopped there) moves nothing there.
TEST(HostileFolder, AJournalRenamesInTheFoldersItChecked) {
  example_run run;
  // A grid of the run's end in the subfolder: the run writes there.
  run.Change("peakflow.asc    largest", "sub/peakflow.asc    largest");
  fs::create_directory(run.dir / "sub");
  WriteFile(run.dir / "sub/old.asc", "the run before\n");
  WriteFile(run.dir / "sub/old.asc.velmo-new", "the state of its end\n");
  WriteFile(run.dir / kJournal, Journal({{"sub/old.asc.velmo-new", "sub/old.asc"}}));
  TempDir other;
  WriteFile(other / "old.asc", "another user's file\n");
  WriteFile(other / "old.asc.velmo-new", "another user's new file\n");

  // Stopped where the renames begin: the stop signals are held off for
  // them, right after every pair was checked.
  const auto copy = [&](const TempDir& to) {
    fs::copy(run.dir.path(), to.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  };
  TempDir probe;
  copy(probe);
  const std::size_t renames = LastUpTo(
      TracedCalls(probe, "example.ctl", "rt_sigprocmask,linkat,rename,renameat,renameat2"), "rt_sigprocmask",
      std::regex("^(?:[0-9]+ +)?(linkat|rename|renameat|renameat2)\\(.*old\\.asc"));
  ASSERT_GT(renames, 0u);
  StoppedRun stopped(run.dir, "example.ctl", "rt_sigprocmask", renames);
  ASSERT_TRUE(stopped.WaitForStop()) << ReadFile(run.dir / "out.txt");
  fs::rename(run.dir / "sub", run.dir / "checked");
  fs::create_symlink(other.path(), run.dir / "sub");
  EXPECT_EQ(stopped.Finish(), 0) << ReadFile(run.dir / "out.txt");
  EXPECT_EQ(ReadFile(other / "old.asc"), "another user's file\n");
  EXPECT_EQ(ReadFile(other / "old.asc.velmo-new"), "another user's new file\n");
  EXPECT_EQ(ReadFile(run.dir / "checked/old.asc"), "the state of its end\n");
  EXPECT_FALSE(fs::exists(run.dir / kJournal));
  EXPECT_FALSE(fs::exists(run.dir / "checked/old.asc.velmo-old"));
}

// A journal may put in place only files of the state of a run's end: one
// that names a file the run reads, or one in a subfolder the run does not
// write, is undone before the run's first step (71), its files as they
// were.
TEST(HostileFolder, AJournalThatNamesNoFileOfARunsEndIsUndone) {
  struct Case {
    const char* file;
    const char* says;
  };
  const Case cases[] = {
      {"grids/landuse.asc",
       "grids/landuse.asc is a grid file that the run reads (the grid file of defaults), not a file of the "
       "state "
       "of its end"},
      {"meteo/temperature.txt",
       "meteo/temperature.txt is an input table that the run reads (the station file of "
       "temperature), not a file of the state of its end"},
      {"archive/state.ftz", "archive/state.ftz lies in a folder that the run does not write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    example_run run;
    const fs::path file = run.dir / c.file;
    fs::create_directories(file.parent_path());
    if (!fs::exists(file)) WriteFile(file, "the run before\n");
    // Read as the file itself would be: the run gets as far as its check.
    const std::string before = ReadFile(file);
    WriteFile(file.string() + ".velmo-new", before + "\n");
    WriteFile(run.dir / kJournal, Journal({{std::string(c.file) + ".velmo-new", c.file}}));
    EXPECT_EQ(run.Velmo(), 71) << ReadFile(run.dir / "out.txt");
    const std::string diag = ReadFile(run.dir / "Velmo_Diag.xml");
    EXPECT_THAT(diag,
                HasSubstr("velmo.end-state of a state set being put in place cannot be read: line 2 ("));
    EXPECT_THAT(diag, HasSubstr(c.says));
    EXPECT_THAT(diag, HasSubstr("the renames made from it when this run began are undone"));
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(ReadFile(file.string() + ".velmo-new"), before + "\n");
    EXPECT_FALSE(fs::exists(file.string() + ".velmo-old"));
    EXPECT_TRUE(fs::exists(run.dir / kJournal));
    EXPECT_FALSE(fs::exists(run.dir / "qrout.stat"));
    EXPECT_TRUE(WellFormed(run.dir / "Velmo_Diag.xml"));
  }
}

// A journal longer than any a run writes (a sparse file planted in a shared
// folder) is refused at once, not read into memory.
TEST(HostileFolder, AJournalLongerThanAnyARunWritesIsRefusedAtOnce) {
  ControlRun run("meteo.ctl");
  CopyTestData(run.dir, "meteo");
  constexpr off_t kSize = off_t{512} << 20;
  const int fd = open((run.dir / kJournal).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kSize), 0);
  close(fd);
  EXPECT_EQ(run.Velmo(), 71) << run.Transcript();
  EXPECT_THAT(ReadFile(run.dir / "Velmo_Diag.xml"),
              HasSubstr("velmo.end-state of a state set being put in place cannot be read: it is longer (" +
                        std::to_string(kSize) + " bytes) than any journal a run writes"));
  EXPECT_FALSE(fs::exists(run.dir / "rain.stat"));
}

// A run in another container or on another node sharing the folder: its
// process is not seen here, but it holds the lock of its working copy, which
// stays.
TEST(HostileFolder, ALiveRunsWorkingCopyStaysWhereItsProcessIsNotSeen) {
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  ControlRun run("meteo.ctl");
  CopyTestData(run.dir, "meteo");
  const std::string live = "meteo.ctl.intern." + std::to_string(ended);
  WriteFile(run.dir / live, "the working copy of a live run\n");
  const int held = open((run.dir / live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(run.Velmo(), 0) << run.Transcript();
  close(held);
  EXPECT_EQ(ReadFile(run.dir / live), "the working copy of a live run\n");
  EXPECT_THAT(ReadFile(run.dir / "Velmo_Diag.xml"), Not(HasSubstr(live)));
}

// A leftover working copy goes while the run holds its lock: when the run
// lets the lock go (stopped right after it closes the copy), the copy is
// gone already, so no run that takes the lock then loses its copy.
TEST(HostileFolder, ALeftoverWorkingCopyGoesWhileItsLockIsHeld) {
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  const std::string leftover = "meteo.ctl.intern." + std::to_string(ended);
  const auto plant = [&](ControlRun& run) {
    CopyTestData(run.dir, "meteo");
    WriteFile(run.dir / leftover, "the working copy of a run that has ended\n");
  };
  ControlRun probe("meteo.ctl");
  plant(probe);
  const std::vector<std::string> calls =
      TracedCalls(probe.dir, "meteo.ctl", "flock,close", probe.dir / leftover);
  const auto locked = std::find_if(calls.begin(), calls.end(),
                                   [](const std::string& call) { return SyscallOf(call) == "flock"; });
  ASSERT_TRUE(locked != calls.end());
  const auto released =
      std::find_if(locked, calls.end(), [](const std::string& call) { return SyscallOf(call) == "close"; });
  ASSERT_TRUE(released != calls.end());
  const std::size_t when = static_cast<std::size_t>(std::count_if(
      calls.begin(), released + 1, [](const std::string& call) { return SyscallOf(call) == "close"; }));

  ControlRun run("meteo.ctl");
  plant(run);
  StoppedRun stopped(run.dir, "meteo.ctl", "close", when, run.dir / leftover);
  ASSERT_TRUE(stopped.WaitForStop()) << ReadFile(run.dir / "out.txt");
  const bool left = fs::exists(run.dir / leftover);
  EXPECT_FALSE(left) << "the copy's lock was let go before the copy went";
  // A run that takes the lock now keeps its copy.
  int held = -1;
  if (left) {
    held = open((run.dir / leftover).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  }
  EXPECT_EQ(stopped.Finish(), 0) << ReadFile(run.dir / "out.txt");
  if (held >= 0) {
    EXPECT_TRUE(fs::exists(run.dir / leftover)) << "a copy whose lock is held was removed";
    close(held);
  }
}

// A warm start that reads its state from another run's folder takes each
// state file's identity from the file it read: a set put in place right
// after it opened the first one (the run stopped there) is found, and the
// run ends before its first step (75).
TEST(HostileFolder, AWarmStartKnowsTheStateFilesItRead) {
  example_run writer;
  FirstDay(writer);
  ASSERT_EQ(writer.Velmo(), 0) << ReadFile(writer.dir / "out.txt");
  SecondDay(writer);
  // The files of the state set: those the second day changes.
  example_run probe;
  for (const auto& entry : fs::directory_iterator(writer.dir.path()))
    if (entry.is_regular_file())
      fs::copy_file(entry.path(), probe.dir / entry.path().filename().string(),
                    fs::copy_options::overwrite_existing);
  ASSERT_EQ(probe.Velmo(), 0);
  std::vector<std::string> set;
  for (const auto& entry : fs::directory_iterator(writer.dir.path())) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && !name.ends_with(".stat") && !name.ends_with(".txt") &&
        !name.ends_with(".xml") && !name.starts_with("modell") && !name.starts_with("example.ctl") &&
        ReadFile(entry.path()) != ReadFile(probe.dir / name))
      set.push_back(name);
  }
  ASSERT_FALSE(set.empty());

  example_run reader;
  FirstDay(reader);
  SecondDay(reader);
  WithFolders(reader,
              "InitialStateDirectory = " + writer.dir.path().string() + "\nDefaultOutputDirectory = out\n",
              {"out"});
  // The first file of the set that the reader opens, and the first call
  // after its opening that touches it.
  const std::regex opened("openat\\(AT_FDCWD<[^>]*>, \"" + writer.dir.path().string() + "/([^\"]+)\"");
  std::string first;
  std::smatch match;
  for (const std::string& call : TracedCalls(reader.dir, "example.ctl", "openat"))
    if (std::regex_search(call, match, opened) &&
        std::find(set.begin(), set.end(), match[1].str()) != set.end()) {
      first = match[1].str();
      break;
    }
  ASSERT_FALSE(first.empty());
  // Stopped right after the opening it reads that file through.
  const std::string path = writer.dir / first;
  const std::size_t opening = LastUpTo(TracedCalls(reader.dir, "example.ctl", "openat,read", path), "openat",
                                       std::regex("^(?:[0-9]+ +)?read\\("));
  ASSERT_GT(opening, 0u);
  StoppedRun stopped(reader.dir, "example.ctl", "openat", opening, path);
  ASSERT_TRUE(stopped.WaitForStop()) << ReadFile(reader.dir / "out.txt");
  EXPECT_EQ(writer.Velmo(), 0) << ReadFile(writer.dir / "out.txt");
  EXPECT_EQ(stopped.Finish(), 75) << ReadFile(reader.dir / "out.txt");
  EXPECT_THAT(ReadFile(reader.dir / "Velmo_Diag.xml"),
              HasSubstr("another run put its state set in place in the input folder " +
                        writer.dir.path().string() + " while this run read it ("));
}

// A warm start completes a journal of the folder it reads from only under
// that folder's lock: a run into that folder started meanwhile (the reader
// stopped after its first rename) is refused, and the reader completes the
// set.
TEST(HostileFolder, AJournalOfTheInputFolderIsCompletedUnderItsLock) {
  example_run folder;
  WriteFile(folder.dir / "peakflow.asc", "the run before\n");
  WriteFile(folder.dir / "peakflow.asc.velmo-new", "the state of its end\n");
  WriteFile(folder.dir / kJournal, Journal({{"peakflow.asc.velmo-new", "peakflow.asc"}}));
  example_run reader;
  WithFolders(reader,
              "InitialStateDirectory = " + folder.dir.path().string() + "\nDefaultOutputDirectory = out\n",
              {"out"});

  StoppedRun stopped(reader.dir, "example.ctl", "linkat,rename,renameat,renameat2", 1);
  ASSERT_TRUE(stopped.WaitForStop()) << ReadFile(reader.dir / "out.txt");
  EXPECT_EQ(folder.Velmo(), 75) << ReadFile(folder.dir / "out.txt");
  EXPECT_THAT(
      ReadFile(folder.dir / "Velmo_Diag.xml"),
      HasSubstr("the output folder " + folder.dir.path().string() + " is in use by the run of process "));
  EXPECT_EQ(stopped.Finish(), 0) << ReadFile(reader.dir / "out.txt");
  EXPECT_THAT(ReadFile(reader.dir / "Velmo_Diag.xml"), HasSubstr(kCompleted));
  EXPECT_EQ(ReadFile(folder.dir / "peakflow.asc"), "the state of its end\n");
  EXPECT_FALSE(fs::exists(folder.dir / kJournal));
  EXPECT_FALSE(fs::exists(folder.dir / "velmo.lock"));
}

// A lock file that another user planted (mode 666 in a folder of mode 1777)
// would let its owner remove it while the run goes on: it is refused,
// naming its owner.
TEST(HostileFolder, AnotherUsersLockFileIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "another user's file needs root";
  ControlRun run("meteo.ctl");
  CopyTestData(run.dir, "meteo");
  WriteFile(run.dir / "velmo.lock", "");
  ASSERT_EQ(chown((run.dir / "velmo.lock").c_str(), kOtherUser, kOtherUser), 0);
  fs::permissions(run.dir / "velmo.lock", fs::perms(0666));
  fs::permissions(run.dir.path(), fs::perms::all | fs::perms::sticky_bit);
  EXPECT_EQ(run.Velmo(), 75) << run.Transcript();
  EXPECT_THAT(ReadFile(run.dir / "Velmo_Diag.xml"),
              HasSubstr("velmo.lock of the output folder " + run.dir.path().string() +
                        " cannot be taken (it is another user&apos;s); it belongs to nobody (uid 65534)"));
  EXPECT_FALSE(fs::exists(run.dir / "rain.stat"));
  EXPECT_TRUE(fs::exists(run.dir / "velmo.lock"));
}

// Two runs with output folders of their own and one state file named by an
// absolute path: the second, started while the first one is in its
// clearing (held at its point series), is refused (75).
TEST(HostileFolder, TheFolderOfAStateFileOutsideTheOutputFolderIsLocked) {
  TempDir states;
  const auto configure = [&](example_run& run) {
    run.Change("state.ftz       state file", (states / "state.ftz") + "       state file");
    WithFolders(run, "DefaultOutputDirectory = out\n", {"out"});
  };
  example_run first;
  configure(first);
  FifoRun held(first.dir, "out/points.txt", {.control = "example.ctl"});
  ASSERT_TRUE(held.HeldInWrite()) << held.output();
  held.Drain();
  held.CloseFifo();
  ASSERT_TRUE(held.ReadUntil([&] {
    return held.output().find("end of simulation reached") != std::string::npos;
  })) << held.output();

  example_run second;
  configure(second);
  EXPECT_EQ(second.Velmo(), 75) << ReadFile(second.dir / "out.txt");
  EXPECT_THAT(ReadFile(second.dir / "Velmo_Diag.xml"),
              HasSubstr("the folder " + states.path().string() + " of the state file " +
                        (states / "state.ftz") + " is in use by the run of process "));

  held.OpenFifo();
  EXPECT_EQ(held.Finish(), 0) << held.output();
  EXPECT_TRUE(fs::exists(states / "state.ftz"));
  EXPECT_FALSE(fs::exists(states / "velmo.lock"));
}

// The run's own link under a table's name that leads to a device is written
// where that link leads (a relative link from its own folder): another user
// who swaps the name for a link of their own right after the run has checked
// it (the run stopped at its next system call) leads it nowhere, here to the
// device that refuses every write.
TEST(HostileFolder, ALinkToAStreamIsWrittenWhereTheCheckedLinkLeads) {
  if (getuid() != 0) {
    std::cout << "skipped (needs root): a link of another user\n";
    return;
  }
  {
    SCOPED_TRACE("a link that leads from its own folder");
    example_run run;
    WithFolders(run, "DefaultOutputDirectory = out/\n", {"out"});
    ASSERT_EQ(mknod((run.dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    fs::create_symlink("../null", run.dir / "out/qrout.stat");
    EXPECT_EQ(RunVelmo(run.dir.path().string(), "example.ctl", run.dir / "out.txt"), 0)
        << ReadFile(run.dir / "out.txt");
    EXPECT_TRUE(fs::is_symlink(run.dir / "out/qrout.stat"));
  }
  const auto plant = [](const TempDir& dir) { fs::create_symlink("/dev/null", dir / "qrout.stat"); };
  example_run probe;
  plant(probe.dir);
  const std::vector<std::string> calls = TracedCalls(probe.dir, "example.ctl", "all");
  const auto refused = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
    return std::regex_search(call, std::regex("openat\\(.*\"qrout\\.stat\".*O_NOFOLLOW.*ELOOP"));
  });
  ASSERT_TRUE(refused != calls.end());
  // The next call on the name after the open that met the link: the check.
  const auto checked = std::find_if(refused + 1, calls.end(), [](const std::string& call) {
    return call.find("\"qrout.stat\"") != std::string::npos;
  });
  ASSERT_TRUE(checked != calls.end());
  const std::string check = SyscallOf(*checked);
  const std::size_t when = static_cast<std::size_t>(std::count_if(
      calls.begin(), checked + 1, [&](const std::string& call) { return SyscallOf(call) == check; }));
  example_run run;
  plant(run.dir);
  StoppedRun stopped(run.dir, "example.ctl", check, when);
  ASSERT_TRUE(stopped.WaitForStop()) << ReadFile(run.dir / "out.txt");
  fs::remove(run.dir / "qrout.stat");
  fs::create_symlink("/dev/full", run.dir / "qrout.stat");
  ASSERT_EQ(lchown((run.dir / "qrout.stat").c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(stopped.Finish(), 0) << ReadFile(run.dir / "out.txt");
  // Later openings replace the other user's link by the table.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run.dir / "qrout.stat")));
}

// A FIFO under the name of a table: another user's is replaced by the
// table; the run's user's own, which no process reads, holds the run only
// until a stop signal comes.
TEST(HostileFolder, AFifoUnderATableName) {
  if (getuid() == 0) {
    SCOPED_TRACE("another user's FIFO");
    example_run run;
    ASSERT_EQ(mkfifo((run.dir / "qrout.stat").c_str(), 0666), 0);
    ASSERT_EQ(chown((run.dir / "qrout.stat").c_str(), kOtherUser, kOtherUser), 0);
    ChildProcess child;
    Start(child, run.dir, "example.ctl");
    EXPECT_EQ(child.Wait(std::chrono::milliseconds(kFifoWaitMilliseconds)), 0)
        << ReadFile(run.dir / "out.txt");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run.dir / "qrout.stat")));
    EXPECT_GT(StatisticsRows(run.dir / "qrout.stat"), 0);
  } else {
    std::cout << "skipped (needs root): another user's FIFO\n";
  }
  SCOPED_TRACE("the run's own FIFO");
  example_run run;
  ASSERT_EQ(mkfifo((run.dir / "qrout.stat").c_str(), 0644), 0);
  ChildProcess child;
  Start(child, run.dir, "example.ctl");
  for (int wait = 0; wait < 600 && !fs::exists(run.dir / "velmo.lock"); ++wait) usleep(100000);
  ASSERT_TRUE(fs::exists(run.dir / "velmo.lock")) << ReadFile(run.dir / "out.txt");
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(std::chrono::milliseconds(kFifoWaitMilliseconds)), 143)
      << ReadFile(run.dir / "out.txt");
  EXPECT_THAT(ReadFile(run.dir / "Velmo_Diag.xml"), HasSubstr("the run is ended by SIGTERM (signal 15)"));
  EXPECT_TRUE(WellFormed(run.dir / "Velmo_Diag.xml"));
  EXPECT_FALSE(fs::exists(run.dir / "velmo.lock"));
}

// A point series that cannot be written at the run's end: its entry names
// the file and the system's reason.
TEST(HostileFolder, APointSeriesThatCannotBeWrittenSaysWhy) {
  example_run run;
  const std::string command =
      "cd '" + run.dir.path().string() +
      "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq "
      "-o /dev/null -e trace=write -e inject=write:error=ENOSPC:when=1 -P '" +
      (run.dir / "points.txt") + "' '" VELMO_BINARY "' example.ctl > out.txt 2>&1 < /dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 65) << ReadFile(run.dir / "out.txt");
  EXPECT_THAT(ReadFile(run.dir / "Velmo_Diag.xml"),
              HasSubstr("<line level=\"1\" description= \"error writing file points.txt (No space left on "
                        "device)\"/>"));
}

}  // namespace
}  // namespace velmo::test
