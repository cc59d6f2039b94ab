// The state of a run's end replaced as one set, on the real program: a
// warm-start chain of the example (a first day, then a second one started
// from its state) is killed (SIGKILL) at every file opening from the first
// file of the new set to the end of the run, has a write of the set fail
// (ENOSPC) in the middle of it, and gets a SIGTERM while the set is renamed.
// strace stops the program at the chosen system call. Each time the folder holds either the whole set of the
// first day or the whole set of the second, and a warm start from it gives what a warm start from that set
// gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/control_run.h"
#include "e2e/example_run.h"
#include "e2e/xml_check.h"

namespace velmo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kTemporarySuffix = ".velmo-new";
constexpr int kKilledStatus = 128 + 9;

// Files by name, with their bytes.
using file_set = std::map<std::string, std::string>;

file_set ReadSet(const fs::path& dir, const std::vector<std::string>& names) {
  file_set set;
  for (const std::string& name : names)
    set[name] = fs::exists(dir / name) ? ReadFile(dir / name) : "(missing)";
  return set;
}

// The outputs of a run in `dir` that a warm start gives, without the logs.
file_set RunOutputs(const TempDir& dir) {
  file_set outputs;
  for (const std::string& name : Outputs(dir))
    if (name != "modell.log" && !name.ends_with(kTemporarySuffix)) outputs[name] = ReadFile(dir / name);
  return outputs;
}

std::vector<std::string> Temporaries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().ends_with(kTemporarySuffix))
      names.push_back(entry.path().filename());
  return names;
}

// The program on example.ctl in `dir` under strace with `options`; its exit
// status as the shell sees it (137: killed). The leak check of a sanitizer
// build cannot run under a tracer.
int Traced(const TempDir& dir, const std::string& options) {
  const std::string command =
      "cd '" + dir.path().string() +
      "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq "
      "-e signal=none " +
      options + " '" VELMO_BINARY "' example.ctl > out.txt 2>&1 < /dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The calls of `syscall` in a trace of strace -y, in order: the file each
// one names (its path, or the path of its descriptor).
std::vector<std::string> CallsIn(const std::string& trace, const std::string& syscall) {
  std::vector<std::string> files;
  const std::regex call("^(?:[0-9]+ +)?" + syscall +
                        "\\((?:AT_FDCWD(?:<[^>]*>)?, \"([^\"]*)\"|[0-9]+<([^>]*)>)");
  std::istringstream in(trace);
  std::string line;
  std::smatch match;
  while (std::getline(in, line))
    if (std::regex_search(line, match, call))
      files.push_back(match[1].matched ? match[1].str() : match[2].str());
  return files;
}

// Makes `to` a copy of `from`.
void Copy(const TempDir& from, const TempDir& to) {
  for (const auto& entry : fs::directory_iterator(to.path())) fs::remove_all(entry.path());
  for (const auto& entry : fs::directory_iterator(from.path()))
    fs::copy(entry.path(), to / entry.path().filename().string(), fs::copy_options::recursive);
}

// The example as a chain of days: its control file ends the first day at
// 23:00; SecondDay makes it start from the state of the first and end a day
// later.
void FirstDay(example_run& run) {
  WarmStartConfiguration(run);
  run.Change("endhour = 0\nendday = 1\nendmonth = 4", "endhour = 23\nendday = 1\nendmonth = 3");
}
void SecondDay(example_run& run) {
  run.Change("starthour = 1\nstartday = 1\n", "starthour = 24\nstartday = 1\n");
  ReadStoredState(run);
  run.Change("endhour = 23\nendday = 1\nendmonth = 3", "endhour = 23\nendday = 2\nendmonth = 3");
}

class StateSet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(system("strace -V > /dev/null 2>&1"), 0) << "the test needs strace (scripts/setup.sh)";
    FirstDay(chain_);
    ASSERT_EQ(chain_.Velmo(), 0) << ReadFile(chain_.dir / "out.txt");
    SecondDay(chain_);
    // The second day, traced: its openings and writes, and the set it
    // writes.
    Copy(chain_.dir, second_);
    ASSERT_EQ(Traced(second_, "-y -o trace.txt -e trace=openat,write"), 0) << ReadFile(second_ / "out.txt");
    const std::string trace = ReadFile(second_ / "trace.txt");
    fs::remove(second_ / "trace.txt");
    openings_ = CallsIn(trace, "openat");
    writes_ = CallsIn(trace, "write");
    for (const std::string& file : openings_)
      if (file.ends_with(kTemporarySuffix)) {
        const std::string name =
            fs::path(file.substr(0, file.size() - std::string(kTemporarySuffix).size())).filename().string();
        if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
      }
    // The state file and the state grids a warm start reads, at least.
    for (const char* name : {"state.ftz", "sd.asc", "snowsolid.asc", "si.asc"})
      ASSERT_NE(std::find(names_.begin(), names_.end(), name), names_.end()) << name;
    first_set_ = ReadSet(chain_.dir.path(), names_);
    second_set_ = ReadSet(second_.path(), names_);
    ASSERT_NE(first_set_, second_set_);
    from_first_ = RunOutputs(second_);
    // A warm start from the set of the second day.
    example_run after_second;
    Copy(second_, after_second.dir);
    ASSERT_EQ(after_second.Velmo(), 0);
    from_second_ = RunOutputs(after_second.dir);
  }

  // Checks the folder of a run that was stopped: it holds the whole set of
  // one day, no temporary, and a warm start from it gives what one from
  // that set gives. True when it holds the second day's set.
  bool HoldsOneWholeSet(const TempDir& dir) {
    const file_set found = ReadSet(dir.path(), names_);
    const bool second = found == second_set_;
    EXPECT_TRUE(second || found == first_set_) << "a mixture of the two days' state";
    example_run warm;
    Copy(dir, warm.dir);
    for (const std::string& temporary : Temporaries(warm.dir)) fs::remove(warm.dir / temporary);
    EXPECT_EQ(warm.Velmo(), 0) << ReadFile(warm.dir / "out.txt");
    EXPECT_EQ(RunOutputs(warm.dir), second ? from_second_ : from_first_);
    return second;
  }

  example_run chain_;  // the first day's folder, set up for the second
  TempDir second_;     // the second day run from it
  std::vector<std::string> openings_;
  std::vector<std::string> writes_;
  std::vector<std::string> names_;  // the files of the set
  file_set first_set_;
  file_set second_set_;
  file_set from_first_;
  file_set from_second_;
};

TEST_F(StateSet, AKillAtAnyFileOpeningLeavesTheWholeSetOfOneRun) {
  std::size_t first = 0;
  while (first < openings_.size() && !openings_[first].ends_with(kTemporarySuffix)) ++first;
  ASSERT_LT(first, openings_.size());
  int second_set_seen = 0;
  for (std::size_t k = first; k < openings_.size(); ++k) {
    SCOPED_TRACE("killed at opening " + std::to_string(k + 1) + " (" + openings_[k] + ")");
    TempDir killed;
    Copy(chain_.dir, killed);
    ASSERT_EQ(Traced(killed, "-o /dev/null -e trace=openat -e inject=openat:signal=KILL:when=" +
                                 std::to_string(k + 1)),
              kKilledStatus);
    if (HoldsOneWholeSet(killed)) ++second_set_seen;
  }
  // The later kills come after the set was put in place.
  EXPECT_GT(second_set_seen, 0);
  EXPECT_LT(second_set_seen, static_cast<int>(openings_.size() - first));
}

TEST_F(StateSet, AWriteThatFailsInTheMiddleOfTheSetLeavesTheSetBefore) {
  // The first write into the temporary of a grid of the set (in the last
  // step) and the last one into the state file's (in the clearing).
  std::size_t grid = writes_.size();
  std::size_t state = writes_.size();
  for (std::size_t k = 0; k < writes_.size(); ++k) {
    if (grid == writes_.size() && writes_[k].ends_with(std::string("sd.asc") + kTemporarySuffix)) grid = k;
    if (writes_[k].ends_with(std::string("state.ftz") + kTemporarySuffix)) state = k;
  }
  ASSERT_LT(grid, writes_.size());
  ASSERT_LT(state, writes_.size());
  const struct {
    std::size_t write;
    const char* file;
    int status;
  } cases[] = {{grid, "sd.asc", 18}, {state, "state.ftz", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir full;
    Copy(chain_.dir, full);
    const int status = Traced(
        full, "-o /dev/null -e trace=write -e inject=write:error=ENOSPC:when=" + std::to_string(c.write + 1));
    EXPECT_EQ(status, c.status) << ReadFile(full / "out.txt");
    EXPECT_TRUE(Temporaries(full).empty());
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
  TempDir traced;
  Copy(chain_.dir, traced);
  ASSERT_EQ(Traced(traced, "-o trace.txt -e trace=rename"), 0) << ReadFile(traced / "out.txt");
  // The renames of the run, by the file each one moves.
  std::vector<std::string> renames;
  const std::regex call("^(?:[0-9]+ +)?rename\\(\"([^\"]*)\"");
  std::istringstream in(ReadFile(traced / "trace.txt"));
  std::smatch match;
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, match, call)) renames.push_back(match[1].str());
  const auto first = std::find_if(renames.begin(), renames.end(),
                                  [](const std::string& file) { return file.ends_with(kTemporarySuffix); });
  ASSERT_NE(first, renames.end());

  TempDir stopped;
  Copy(chain_.dir, stopped);
  EXPECT_EQ(Traced(stopped, "-o /dev/null -e trace=rename -e inject=rename:signal=TERM:when=" +
                                std::to_string(first - renames.begin() + 1)),
            143)
      << ReadFile(stopped / "out.txt");
  EXPECT_TRUE(Temporaries(stopped).empty());
  EXPECT_TRUE(HoldsOneWholeSet(stopped));
  EXPECT_THAT(
      ReadFile(stopped / "Velmo_Diag.xml"),
      HasSubstr("the run is ended by SIGTERM (signal 15) while it was being closed, after the state of "
                "its end was written: the tables and the state files ("));
  EXPECT_TRUE(WellFormed(stopped / "Velmo_Diag.xml"));
}

}  // namespace
}  // namespace velmo::test
