// The state of a run's end replaced as one set, on the real program: a
// warm-start chain of the example (a first day, then a second one started
// from its state) is killed (SIGKILL) at every file opening from the first
// file of the new set to the end of the run and at every rename of the set
// and of its journal, has a write of the set fail (ENOSPC) in the middle of
// it, and gets a SIGTERM while the set is renamed. strace stops the program
// at the chosen system call. Each time the folder holds either the whole set
// of the first day or the whole set of the second (or the journal that
// completes it), and a warm start from it, in that folder or from another,
// gives what a warm start from that set gives.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/control_run.h"
#include "e2e/example_run.h"
#include "e2e/xml_check.h"

namespace velmo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kTemporarySuffix = ".velmo-new";
constexpr const char* kJournal = "velmo.end-state";
constexpr const char* kCompleted = "the run before ended while the state of its end was put in place";
constexpr int kKilledStatus = 128 + 9;
// Kill points run side by side: each is two runs of the program.
constexpr unsigned kKillWorkers = 4;

// Files by name, with their bytes.
using file_set = std::map<std::string, std::string>;

file_set ReadSet(const fs::path& dir, const std::vector<std::string>& names) {
  file_set set;
  for (const std::string& name : names)
    set[name] = fs::exists(dir / name) ? ReadFile(dir / name) : "(missing)";
  return set;
}

// The outputs of a run in `dir` that a warm start gives, without the logs:
// those of Outputs less every model log (not only modell_0.log) and the
// temporaries of a stopped run.
file_set RunOutputs(const fs::path& dir) {
  file_set outputs;
  for (const std::string& name : Outputs(dir))
    if (!name.starts_with("modell") && !name.ends_with(kTemporarySuffix))
      outputs[name] = ReadFile(dir / name);
  return outputs;
}

std::vector<std::string> Temporaries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().ends_with(kTemporarySuffix))
      names.push_back(entry.path().filename());
  return names;
}

// The program on `control` in `dir` under strace with `options`; its exit
// status as the shell sees it (137: killed). The leak check of a sanitizer
// build cannot run under a tracer.
int Traced(const TempDir& dir, const std::string& options, const std::string& control = "example.ctl") {
  const std::string command =
      "cd '" + dir.path().string() +
      "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq "
      "-e signal=none " +
      options + " '" VELMO_BINARY "' " + control + " > out.txt 2>&1 < /dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program under strace with `fault` ("signal=KILL", "error=ENOSPC")
// injected into the when-th call of `syscall`.
int Injected(const TempDir& dir, const std::string& syscall, const std::string& fault, std::size_t when,
             const std::string& control = "example.ctl") {
  return Traced(dir,
                "-o /dev/null -e trace=" + syscall + " -e inject=" + syscall + ":" + fault +
                    ":when=" + std::to_string(when),
                control);
}

// The calls of `syscall` in a trace of strace -y, in order: the file each
// one names first (its path, or the path of its descriptor).
std::vector<std::string> CallsIn(const std::string& trace, const std::string& syscall) {
  std::vector<std::string> files;
  const std::regex call("^(?:[0-9]+ +)?" + syscall +
                        "\\((?:AT_FDCWD(?:<[^>]*>)?, )?(?:\"([^\"]*)\"|[0-9]+<([^>]*)>)");
  std::istringstream in(trace);
  std::string line;
  std::smatch match;
  while (std::getline(in, line))
    if (std::regex_search(line, match, call))
      files.push_back(match[1].matched ? match[1].str() : match[2].str());
  return files;
}

// The number (from 1) of the `nth` call in `calls` that names `file`.
std::size_t CallNaming(const std::vector<std::string>& calls, const std::string& file, int nth = 1) {
  for (std::size_t k = 0; k < calls.size(); ++k)
    if (calls[k] == file && --nth == 0) return k + 1;
  ADD_FAILURE() << "no call names " << file;
  return 0;
}

// Makes `to` a copy of `from`.
void Copy(const TempDir& from, const TempDir& to) {
  for (const auto& entry : fs::directory_iterator(to.path())) fs::remove_all(entry.path());
  for (const auto& entry : fs::directory_iterator(from.path()))
    fs::copy(entry.path(), to / entry.path().filename().string(), fs::copy_options::recursive);
}

class StateSet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(system("strace -V > /dev/null 2>&1"), 0) << "the test needs strace (scripts/setup.sh)";
    FirstDay(chain_);
    ASSERT_EQ(chain_.Velmo(), 0) << ReadFile(chain_.dir / "out.txt");
    SecondDay(chain_);
    // The second day, traced: its openings, writes, renames and removals,
    // and the set it writes.
    Copy(chain_.dir, second_);
    ASSERT_EQ(Traced(second_, "-y -o trace.txt -e trace=openat,write,rename,unlink,fsync"), 0)
        << ReadFile(second_ / "out.txt");
    const std::string trace = ReadFile(second_ / "trace.txt");
    fs::remove(second_ / "trace.txt");
    openings_ = CallsIn(trace, "openat");
    writes_ = CallsIn(trace, "write");
    renames_ = CallsIn(trace, "rename");
    unlinks_ = CallsIn(trace, "unlink");
    fsyncs_ = CallsIn(trace, "fsync");
    for (const std::string& file : openings_)
      if (file.ends_with(kTemporarySuffix)) {
        const std::string name =
            fs::path(file.substr(0, file.size() - std::string(kTemporarySuffix).size())).filename().string();
        if (name != kJournal && std::find(names_.begin(), names_.end(), name) == names_.end())
          names_.push_back(name);
      }
    // The state file, the grids it carries and the state grids a warm start
    // reads, at least.
    for (const char* name : {"state.ftz", "state.ftz.soil_storage_old", "state.ftz.saturation_deficite",
                             "sd.asc", "snowsolid.asc", "si.asc"})
      ASSERT_NE(std::find(names_.begin(), names_.end(), name), names_.end()) << name;
    first_set_ = ReadSet(chain_.dir.path(), names_);
    second_set_ = ReadSet(second_.path(), names_);
    ASSERT_NE(first_set_, second_set_);
    ASSERT_FALSE(fs::exists(second_ / kJournal));
    from_first_ = RunOutputs(second_.path());
    // A warm start from the set of the second day.
    example_run after_second;
    Copy(second_, after_second.dir);
    ASSERT_EQ(after_second.Velmo(), 0);
    from_second_ = RunOutputs(after_second.dir.path());
  }

  // What a folder of a stopped run holds, and what a warm start from it (run
  // in `warm`) gives: found without an assertion, so that it can be found
  // away from the test's thread.
  struct folder_found {
    bool journal = false;  // the journal of the second day's set is there
    bool first = false;    // the files of the set are the first day's
    bool second = false;   // ... the second day's
    int warm_status = -1;
    file_set warm_outputs;
    std::string warm_diagnostics;
    bool journal_left = false;  // after the warm start
    std::string warm_console;
  };
  folder_found Inspect(const TempDir& dir, const TempDir& warm) const {
    folder_found found;
    found.journal = fs::exists(dir / kJournal);
    const file_set files = ReadSet(dir.path(), names_);
    found.first = files == first_set_;
    found.second = files == second_set_;
    Copy(dir, warm);
    found.warm_status = RunVelmo(warm.path().string(), "example.ctl", warm / "out.txt");
    found.warm_outputs = RunOutputs(warm.path());
    found.warm_diagnostics = ReadFile(warm / "Velmo_Diag.xml");
    found.journal_left = fs::exists(warm / kJournal);
    found.warm_console = ReadFile(warm / "out.txt");
    return found;
  }

  // Checks the folder of a run that was stopped: it holds the whole set of
  // one day, or the journal of the second day's (the set's commit point was
  // passed). A warm start from it gives what one from that set gives, and
  // says that it completed the set when it found the journal. True when
  // that is the second day's set.
  bool HoldsOneWholeSet(const folder_found& found) const {
    const bool second = found.journal || found.second;
    EXPECT_TRUE(second || found.first) << "a mixture of the two days' state";
    EXPECT_EQ(found.warm_status, 0) << found.warm_console;
    EXPECT_EQ(found.warm_outputs, second ? from_second_ : from_first_);
    EXPECT_EQ(found.warm_diagnostics.find(kCompleted) != std::string::npos, found.journal);
    EXPECT_FALSE(found.journal_left);
    return second;
  }
  bool HoldsOneWholeSet(const TempDir& dir) const {
    const TempDir warm;
    return HoldsOneWholeSet(Inspect(dir, warm));
  }

  // The second day killed at the when-th call of `syscall`, in a folder of
  // its own, and what its folder holds then.
  struct kill_point {
    std::string syscall;
    std::size_t when = 0;
    std::unique_ptr<TempDir> killed = std::make_unique<TempDir>();
    std::unique_ptr<TempDir> warm = std::make_unique<TempDir>();
    int status = -1;
    folder_found found = {};
  };
  // Runs every point, a few side by side: each is two runs of the program.
  // Their folders were made in their order (a kept test's folders are
  // numbered as they are made); the checks are the caller's, in its thread.
  void KillSideBySide(std::vector<kill_point>& points) const {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t i = next++; i < points.size(); i = next++) {
        kill_point& p = points[i];
        Copy(chain_.dir, *p.killed);
        p.status = Injected(*p.killed, p.syscall, "signal=KILL", p.when);
        if (p.status == kKilledStatus) p.found = Inspect(*p.killed, *p.warm);
      }
    };
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < kKillWorkers; ++w) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
  }

  example_run chain_;  // the first day's folder, set up for the second
  TempDir second_;     // the second day run from it
  std::vector<std::string> openings_;
  std::vector<std::string> writes_;
  std::vector<std::string> renames_;  // by the file each one moves
  std::vector<std::string> unlinks_;
  std::vector<std::string> fsyncs_;  // by the file or folder each one flushes
  std::vector<std::string> names_;   // the files of the set
  file_set first_set_;
  file_set second_set_;
  file_set from_first_;
  file_set from_second_;
};

TEST_F(StateSet, AKillAtAnyFileOpeningLeavesTheWholeSetOfOneRun) {
  std::size_t first = 0;
  while (first < openings_.size() && !openings_[first].ends_with(kTemporarySuffix)) ++first;
  ASSERT_LT(first, openings_.size());
  std::vector<kill_point> points;
  for (std::size_t k = first; k < openings_.size(); ++k) points.push_back({"openat", k + 1});
  KillSideBySide(points);
  int second_set_seen = 0;
  for (const kill_point& p : points) {
    SCOPED_TRACE("killed at opening " + std::to_string(p.when) + " (" + openings_[p.when - 1] + ")");
    ASSERT_EQ(p.status, kKilledStatus);
    if (HoldsOneWholeSet(p.found)) ++second_set_seen;
  }
  // The later kills come after the set was put in place.
  EXPECT_GT(second_set_seen, 0);
  EXPECT_LT(second_set_seen, static_cast<int>(points.size()));
}

TEST_F(StateSet, AWriteThatFailsInTheMiddleOfTheSetLeavesTheSetBefore) {
  // The first write into the temporary of a grid of the set (in the last
  // step), the last one into the state file's (in the clearing) and the
  // journal's, after every file of the set is complete.
  std::size_t grid = writes_.size();
  std::size_t state = writes_.size();
  std::size_t journal = writes_.size();
  for (std::size_t k = 0; k < writes_.size(); ++k) {
    if (grid == writes_.size() && writes_[k].ends_with(std::string("sd.asc") + kTemporarySuffix)) grid = k;
    if (writes_[k].ends_with(std::string("state.ftz") + kTemporarySuffix)) state = k;
    if (writes_[k].ends_with(std::string(kJournal) + kTemporarySuffix)) journal = k;
  }
  ASSERT_LT(grid, writes_.size());
  ASSERT_LT(state, writes_.size());
  ASSERT_LT(journal, writes_.size());
  const struct {
    std::size_t write;
    const char* file;
    int status;
  } cases[] = {{grid, "sd.asc", 18}, {state, "state.ftz", 16}, {journal, kJournal, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir full;
    Copy(chain_.dir, full);
    const int status = Injected(full, "write", "error=ENOSPC", c.write + 1);
    EXPECT_EQ(status, c.status) << ReadFile(full / "out.txt");
    EXPECT_TRUE(Temporaries(full).empty());
    EXPECT_FALSE(fs::exists(full / kJournal));
    EXPECT_FALSE(HoldsOneWholeSet(full));
    const std::string diag = ReadFile(full / "Velmo_Diag.xml");
    EXPECT_THAT(diag, HasSubstr("the state files of the run before are left as they were"));
    EXPECT_THAT(diag, HasSubstr(c.file));
    EXPECT_TRUE(WellFormed(full / "Velmo_Diag.xml"));
  }
}

// A stop that comes while the set is being renamed waits for it: the run
// ends with 143 all the same, the folder holds the new set whole, and the
// entry says that the state of the run's end was written.
TEST_F(StateSet, AStopWhileTheSetIsRenamedEndsTheRunAfterItIsInPlace) {
  const auto first = std::find_if(renames_.begin(), renames_.end(),
                                  [](const std::string& file) { return file.ends_with(kTemporarySuffix); });
  ASSERT_NE(first, renames_.end());

  TempDir stopped;
  Copy(chain_.dir, stopped);
  EXPECT_EQ(Injected(stopped, "rename", "signal=TERM", first - renames_.begin() + 1), 143)
      << ReadFile(stopped / "out.txt");
  EXPECT_TRUE(Temporaries(stopped).empty());
  EXPECT_TRUE(HoldsOneWholeSet(stopped));
  EXPECT_THAT(
      ReadFile(stopped / "Velmo_Diag.xml"),
      HasSubstr("the run is ended by SIGTERM (signal 15) while it was being closed, after the state of "
                "its end was written: the tables and the state files ("));
  EXPECT_TRUE(WellFormed(stopped / "Velmo_Diag.xml"));
}

// A kill at each rename of the set, from the journal's own to the last
// file's, and at the removal of the journal. strace stops the program before
// the call takes effect: the kill at the journal's rename leaves the set of
// the run before (and temporaries that are never read); every later one
// leaves the journal, from which the next run completes the new set.
TEST_F(StateSet, AKillAtAnyRenameLeavesWhatTheNextRunCompletes) {
  const std::size_t journal_rename = CallNaming(renames_, std::string(kJournal) + kTemporarySuffix);
  ASSERT_GT(journal_rename, 0u);
  std::vector<kill_point> points;
  for (std::size_t k = journal_rename; k <= renames_.size() && renames_[k - 1].ends_with(kTemporarySuffix);
       ++k)
    points.push_back({"rename", k});
  points.push_back({"unlink", CallNaming(unlinks_, kJournal)});
  ASSERT_EQ(points.size(), names_.size() + 2);
  KillSideBySide(points);
  for (const kill_point& p : points) {
    SCOPED_TRACE("killed at " + p.syscall + " " + std::to_string(p.when));
    ASSERT_EQ(p.status, kKilledStatus);
    // The set of the second day, but at the journal's own rename.
    EXPECT_EQ(HoldsOneWholeSet(p.found), p.syscall == "unlink" || p.when > journal_rename);
  }
}

// A file of the set that cannot take its name once the journal has its own
// (a failure of the system: a folder in the way is refused before): the
// others are renamed, the run ends with 16 and says so, and the journal with
// the temporary it still needs stays for the next run, which completes the
// set.
TEST_F(StateSet, ARenameThatFailsAfterTheJournalLeavesItToTheNextRun) {
  TempDir failed;
  Copy(chain_.dir, failed);
  EXPECT_EQ(Injected(failed, "rename", "error=EACCES",
                     CallNaming(renames_, std::string("state.ftz") + kTemporarySuffix)),
            16)
      << ReadFile(failed / "out.txt");
  EXPECT_THAT(ReadFile(failed / "Velmo_Diag.xml"),
              HasSubstr("the state of the run&apos;s end is written only in part: state.ftz cannot take its "
                        "name (Permission denied); "));
  EXPECT_EQ(Temporaries(failed), std::vector<std::string>{std::string("state.ftz") + kTemporarySuffix});
  EXPECT_TRUE(HoldsOneWholeSet(failed));
}

// The folder cannot be flushed after the renames (an I/O error): the new
// names may not be on the disk, so the run ends with 16 and keeps the
// journal, from which the next run puts the set in place again.
TEST_F(StateSet, AFolderThatCannotBeFlushedAfterTheRenamesKeepsTheJournal) {
  // The folder is flushed when the journal has its name, after the renames
  // and when the journal is gone.
  const std::string folder = fs::canonical(second_.path()).string();
  const std::size_t after_renames = CallNaming(fsyncs_, folder, 2);
  ASSERT_GT(after_renames, 0u);
  TempDir failed;
  Copy(chain_.dir, failed);
  EXPECT_EQ(Injected(failed, "fsync", "error=EIO", after_renames), 16) << ReadFile(failed / "out.txt");
  EXPECT_THAT(ReadFile(failed / "Velmo_Diag.xml"),
              HasSubstr("the state of the run&apos;s end is put in place, but the folder " +
                        fs::canonical(failed.path()).string() +
                        " cannot be flushed to the disk (Input/output error)"));
  EXPECT_TRUE(fs::exists(failed / kJournal));
  EXPECT_TRUE(Temporaries(failed).empty());
  EXPECT_EQ(ReadSet(failed.path(), names_), second_set_);
  EXPECT_TRUE(HoldsOneWholeSet(failed));
}

// A warm start reads its state from the folder where the next run of the
// chain puts its set in place: stopped at the opening of its second state
// file (strace sends it SIGSTOP there) while that run ends, it would read
// the state of two runs. It says so and ends with 75; started again, it
// reads the new set whole.
TEST_F(StateSet, AWarmStartOvertakenWhileItReadsSaysSo) {
  TempDir writer;  // the folder the chain's second day is run in
  Copy(chain_.dir, writer);
  TempDir reader;  // a warm start from it, with an output folder of its own
  Copy(chain_.dir, reader);
  ReplaceInFile(reader / "example.ctl", "timestep = 60\n",
                "timestep = 60\nInitialStateDirectory = " + writer.path().string() +
                    "\nDefaultOutputDirectory = out\n");
  fs::create_directory(reader / "out");
  // Its openings, on a copy: the second file of the set it opens.
  TempDir scratch;
  Copy(reader, scratch);
  ReplaceInFile(scratch / "example.ctl", writer.path().string(), chain_.dir.path().string());
  ASSERT_EQ(Traced(scratch, "-o trace.txt -e trace=openat"), 0) << ReadFile(scratch / "out.txt");
  const std::vector<std::string> openings = CallsIn(ReadFile(scratch / "trace.txt"), "openat");
  std::size_t second_state_file = 0;
  std::vector<std::string> seen;
  for (std::size_t k = 0; k < openings.size() && second_state_file == 0; ++k) {
    const fs::path opened(openings[k]);
    const std::string name = opened.filename().string();
    if (opened.parent_path() != chain_.dir.path() ||
        std::find(names_.begin(), names_.end(), name) == names_.end() ||
        std::find(seen.begin(), seen.end(), name) != seen.end())
      continue;
    seen.push_back(name);
    if (seen.size() == 2) second_state_file = k + 1;
  }
  ASSERT_GT(second_state_file, 0u);

  ChildProcess traced;
  if (traced.Fork() == 0) {
    if (chdir(reader.path().c_str()) != 0) _exit(200);
    const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0 ||
        dup2(in, STDIN_FILENO) < 0)
      _exit(201);
    const std::string inject = "inject=openat:signal=STOP:when=" + std::to_string(second_state_file);
    // The leak check of a sanitizer build cannot run under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0").c_str(), 1);
    execlp("strace", "strace", "-f", "-o", "stops.txt", "-e", "trace=openat", "-e", inject.c_str(),
           VELMO_BINARY, "example.ctl", static_cast<char*>(nullptr));
    _exit(202);
  }
  // The reader stops; its id is on the line that says so.
  const std::regex stopped("^([0-9]+) +--- stopped by SIGSTOP ---");
  pid_t held = 0;
  for (int wait = 0; wait < 600 && held == 0; ++wait) {
    std::istringstream trace(fs::exists(reader / "stops.txt") ? ReadFile(reader / "stops.txt") : "");
    std::smatch match;
    for (std::string line; std::getline(trace, line) && held == 0;)
      if (std::regex_search(line, match, stopped)) held = std::stoi(match[1].str());
    if (held == 0) usleep(100000);
  }
  ASSERT_GT(held, 0) << ReadFile(reader / "out.txt");
  // Meanwhile the second day ends in the folder it reads from.
  EXPECT_EQ(RunVelmo(writer.path().string(), "example.ctl", writer / "out.txt"), 0);
  ASSERT_EQ(ReadSet(writer.path(), names_), second_set_);
  kill(held, SIGCONT);
  EXPECT_EQ(traced.Wait(std::chrono::milliseconds(120000)), 75) << ReadFile(reader / "out.txt");
  const std::string diag = ReadFile(reader / "Velmo_Diag.xml");
  EXPECT_THAT(diag, HasSubstr("another run put its state set in place in the input folder " +
                              writer.path().string() + " while this run read it ("));
  EXPECT_THAT(diag, HasSubstr(" replaced): the state read may be that of two runs"));
  EXPECT_TRUE(WellFormed(reader / "Velmo_Diag.xml"));
  // Started again, it gives what a warm start from the second day's set gives.
  EXPECT_EQ(RunVelmo(reader.path().string(), "example.ctl", reader / "out.txt"), 0)
      << ReadFile(reader / "out.txt");
  const file_set written = RunOutputs(reader / "out");
  for (const auto& [name, bytes] : written) {
    if (from_second_.contains(name)) {
      EXPECT_EQ(bytes, from_second_.at(name)) << name;
    }
  }
}

// A warm start that reads its state from the folder of a run killed between
// two renames, and writes into a folder of its own, completes the set there
// first; while a live run holds that folder, it waits for it and then ends.
TEST_F(StateSet, AWarmStartFromAnotherFolderCompletesTheSetThere) {
  TempDir killed;
  Copy(chain_.dir, killed);
  ASSERT_EQ(Injected(killed, "rename", "signal=KILL",
                     CallNaming(renames_, std::string("state.ftz") + kTemporarySuffix)),
            kKilledStatus);
  ASSERT_TRUE(fs::exists(killed / kJournal));
  ASSERT_NE(ReadSet(killed.path(), names_), second_set_);
  ReplaceInFile(killed / "example.ctl", "timestep = 60\n",
                "timestep = 60\nInitialStateDirectory = " + killed.path().string() +
                    "\nDefaultOutputDirectory = out\n");
  fs::create_directory(killed / "out");
  {
    // A run that holds the folder (its process id in the lock file).
    const int lock = open((killed / "velmo.lock").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    const std::string pid = std::to_string(getpid()) + "\n";
    ASSERT_EQ(write(lock, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
    EXPECT_EQ(RunVelmo(killed.path().string(), "example.ctl", killed / "out.txt"), 75);
    close(lock);
    EXPECT_THAT(ReadFile(killed / "Velmo_Diag.xml"),
                HasSubstr("holds a state set that the run of process " + std::to_string(getpid()) +
                          " (lock file " + killed.path().string() + "/velmo.lock) is putting in place"));
    EXPECT_TRUE(fs::exists(killed / kJournal));
  }
  EXPECT_EQ(RunVelmo(killed.path().string(), "example.ctl", killed / "out.txt"), 0)
      << ReadFile(killed / "out.txt");
  EXPECT_THAT(ReadFile(killed / "Velmo_Diag.xml"),
              HasSubstr(std::string(kCompleted) + "; its state set in " + killed.path().string()));
  EXPECT_FALSE(fs::exists(killed / kJournal));
  EXPECT_EQ(ReadSet(killed.path(), names_), second_set_);
  // Its outputs (those that a run without an output folder writes too) are
  // those of a warm start from the second day's set.
  const file_set written = RunOutputs(killed / "out");
  for (const std::string& name : names_) EXPECT_TRUE(written.contains(name)) << name;
  for (const auto& [name, bytes] : written) {
    if (!from_second_.contains(name)) continue;
    EXPECT_EQ(bytes, from_second_.at(name)) << name;
  }
}

// A journal that cannot be read whole, or whose renames cannot be completed
// or flushed to the disk, ends the next run before it writes anything, and
// stays for the user.
TEST(StateSetJournal, OneThatCannotBeCompletedEndsTheRunBeforeItWritesAnything) {
  const std::string header = "# velmo: the state set of a run's end being put in place (temporary, file)\n";
  struct Case {
    const char* name;
    std::string (*journal)(const TempDir& dir, const std::string& header);
    const char* syscall;  // whose first call fails with `fault`, or none
    const char* fault;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"cut",
       [](const TempDir& dir, const std::string& header) {
         return header + dir.path().string() + "/state.ftz.velmo-new\t" + dir.path().string() + "/sta";
       },
       nullptr, nullptr, 71,
       "of a state set being put in place cannot be read: it ends before the count of its files"},
      {"a rename that fails",
       [](const TempDir& dir, const std::string& header) {
         WriteFile(dir / "state.ftz.velmo-new", "the new state\n");
         return header + "state.ftz.velmo-new\tstate.ftz\n# 1 files\n";
       },
       "rename,renameat,renameat2", "error=EACCES", 71,
       "state.ftz cannot take its new state from state.ftz.velmo-new (Permission denied)"},
      // The completed names may not be on the disk: the journal stays.
      {"a folder that cannot be flushed",
       [](const TempDir& dir, const std::string& header) {
         WriteFile(dir / "state.ftz.velmo-new", "the new state\n");
         return header + "state.ftz.velmo-new\tstate.ftz\n# 1 files\n";
       },
       "fsync", "error=EIO", 16, "cannot be flushed to the disk (Input/output error): the journal stays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    example_run run;
    WriteFile(run.dir / kJournal, c.journal(run.dir, header));
    const int status = c.syscall ? Injected(run.dir, c.syscall, c.fault, 1) : run.Velmo();
    EXPECT_EQ(status, c.status) << ReadFile(run.dir / "out.txt");
    const std::string diag = ReadFile(run.dir / "Velmo_Diag.xml");
    EXPECT_THAT(diag, HasSubstr(c.says));
    EXPECT_THAT(diag, HasSubstr(kJournal));
    EXPECT_TRUE(fs::exists(run.dir / kJournal));
    EXPECT_FALSE(fs::exists(run.dir / "qrout.stat"));
  }
}

// A journal planted in a folder that others write to (or in the folder a
// warm start reads from) moves nothing unless it is one that a run can have
// written: the next run ends with 71 naming the line, and every file stays
// as it was.
TEST(StateSetJournal, OneThatNoRunCanHaveWrittenMovesNothing) {
  const std::string header = "# velmo: the state set of a run's end being put in place (temporary, file)\n";
  constexpr uid_t kOtherUser = 65534;
  struct Case {
    const char* name;
    // Plants the files and returns the journal's lines (empty: the journal
    // is planted too).
    std::string (*plant)(const fs::path& dir, const fs::path& outside);
    bool journal_of_other_user;
    const char* says;
  };
  const Case cases[] = {
      {"a file outside the folder",
       [](const fs::path&, const fs::path& outside) {
         WriteFile(outside / "private.velmo-new", "planted\n");
         return (outside / "private.velmo-new").string() + "\t" + (outside / "private").string() + "\n";
       },
       true, "it belongs to another user (nobody (uid 65534)) than the run&apos;s (root (uid 0))"},
      {"a name through ..",
       [](const fs::path& dir, const fs::path& outside) {
         WriteFile(outside / "private.velmo-new", "planted\n");
         const std::string up = fs::relative(outside, dir).string();
         return up + "/private.velmo-new\t" + up + "/private\n";
       },
       false, "its file is not one in the journal&apos;s folder"},
      {"the control file",
       [](const fs::path& dir, const fs::path&) {
         WriteFile(dir / "example.ctl.velmo-new", "planted\n");
         return std::string("example.ctl.velmo-new\texample.ctl\n");
       },
       false, "example.ctl is the control file"},
      {"the lock file",
       [](const fs::path& dir, const fs::path&) {
         WriteFile(dir / "velmo.lock.velmo-new", "planted\n");
         return std::string("velmo.lock.velmo-new\tvelmo.lock\n");
       },
       false, "velmo.lock is the lock file of the output folder"},
      {"a reversed pair",
       [](const fs::path& dir, const fs::path&) {
         WriteFile(dir / "state.ftz.velmo-new", "planted\n");
         return std::string("state.ftz\tstate.ftz.velmo-new\n");
       },
       false, "it names no temporary"},
      {"a trailing blank",
       [](const fs::path& dir, const fs::path&) {
         WriteFile(dir / "state.ftz.velmo-new", "planted\n");
         return std::string("state.ftz.velmo-new\tstate.ftz \n");
       },
       false, "it names no temporary"},
      {"a temporary that is a link",
       [](const fs::path& dir, const fs::path& outside) {
         fs::create_symlink(outside / "private", dir / "state.ftz.velmo-new");
         return std::string("state.ftz.velmo-new\tstate.ftz\n");
       },
       false, "state.ftz.velmo-new is a symbolic link"},
      {"another user's file",
       [](const fs::path& dir, const fs::path&) {
         WriteFile(dir / "state.ftz.velmo-new", "planted\n");
         EXPECT_EQ(chown((dir / "state.ftz").c_str(), kOtherUser, kOtherUser), 0);
         return std::string("state.ftz.velmo-new\tstate.ftz\n");
       },
       false, "state.ftz belongs to another user than the journal"},
      {"a journal that is a dangling link",
       [](const fs::path& dir, const fs::path& outside) {
         fs::create_symlink(outside / "nothing", dir / kJournal);
         return std::string();
       },
       false, "cannot be read: it cannot be opened (it is a symbolic link)"},
  };
  if (getuid() != 0) GTEST_SKIP() << "the cases of another user's files need root";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    example_run run;
    TempDir outside;
    WriteFile(outside / "private", "the user's own\n");
    WriteFile(run.dir / "state.ftz", "the state of the run before\n");
    const std::string lines = c.plant(run.dir.path(), outside.path());
    if (!lines.empty()) {
      int count = 0;
      for (const char ch : lines) count += ch == '\n';
      WriteFile(run.dir / kJournal, header + lines + "# " + std::to_string(count) + " files\n");
      if (c.journal_of_other_user) {
        ASSERT_EQ(chown((run.dir / kJournal).c_str(), kOtherUser, kOtherUser), 0);
      }
    }
    // Every file of both folders, as the journal found them.
    const auto files = [&] {
      std::map<std::string, std::string> found;
      for (const fs::path& folder : {run.dir.path(), outside.path()})
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
          const std::string name = entry.path().string();
          if (name.ends_with("out.txt") || name.ends_with("Velmo_Diag.xml") ||
              name.find(".intern") != std::string::npos)
            continue;
          found[name] = entry.is_symlink()        ? "-> " + fs::read_symlink(entry.path()).string()
                        : entry.is_regular_file() ? ReadFile(entry.path())
                                                  : "(folder)";
        }
      return found;
    };
    const auto before = files();
    EXPECT_EQ(run.Velmo(), 71) << ReadFile(run.dir / "out.txt");
    const std::string diag = ReadFile(run.dir / "Velmo_Diag.xml");
    EXPECT_THAT(diag, HasSubstr("velmo.end-state of a state set being put in place cannot be read: "));
    EXPECT_THAT(diag, HasSubstr(c.says));
    EXPECT_EQ(files(), before);
    EXPECT_FALSE(fs::exists(run.dir / "qrout.stat"));
  }
}

// A stop signal that comes after a run's end (here while its lock file is
// removed) ends the program; its entry names the state files only when the
// run wrote them.
TEST(StateSetEntry, AStopAfterTheRunSaysWhetherItsStateWasWritten) {
  struct Case {
    const char* folder;  // of tests/data; empty: the example
    const char* control;
    const char* says;
  };
  const Case cases[] = {
      {"", "example.ctl", "after a complete run: its outputs and its state files are written"},
      {"meteo", "meteo.ctl", "after a complete run: its outputs are written\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    auto copy = [&](const TempDir& dir) {
      if (std::string(c.folder).empty()) {
        CopyExample(dir);
        return;
      }
      CopyTestData(dir, c.folder);
      // No grid under its plain name at the end: no state set.
      ReplaceInFile(dir / c.control, "2               write code: a date-stamped", "0               no");
      ReplaceInFile(dir / c.control, "3               write code: at the end", "0               no");
    };
    TempDir traced;
    copy(traced);
    ASSERT_EQ(Traced(traced, "-y -o trace.txt -e trace=unlink", c.control), 0);
    const std::vector<std::string> unlinks = CallsIn(ReadFile(traced / "trace.txt"), "unlink");
    ASSERT_FALSE(unlinks.empty());
    ASSERT_EQ(unlinks.back(), "velmo.lock");
    TempDir stopped;
    copy(stopped);
    EXPECT_EQ(Injected(stopped, "unlink", "signal=TERM", unlinks.size(), c.control), 143);
    EXPECT_THAT(ReadFile(stopped / "Velmo_Diag.xml"),
                HasSubstr("the program is ended by SIGTERM (signal 15) " + std::string(c.says)));
  }
}

}  // namespace
}  // namespace velmo::test
