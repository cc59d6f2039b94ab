// The working copy of the control file, on the real program
// (tests/data/meteo): an ensemble rewrites one control file for each member
// and starts the next member while the one before is still being built.
// Member a is held in the middle of its set-up by its own output: a pipe
// the test has filled up to the bytes that member a writes before it builds
// its temperature interpolator. Meanwhile member b is written and run.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/control_run.h"
#include "support/test_support.h"

namespace velmo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::chrono::milliseconds kRunTime{60000};
constexpr int kPipeBytes = 4096;

// meteo.ctl of an ensemble member: its output folder and the scaling of its
// temperatures.
std::string Member(const std::string& data, const std::string& folder, const std::string& scaling) {
  std::string text = data;
  Replace(text, "WriteAsciiGrids = 1", "WriteAsciiGrids = 1\nDefaultOutputDirectory = " + folder + "/");
  Replace(text, "write code: at the end of the run\n1.0 ",
          "write code: at the end of the run\n" + scaling + " ");
  return text;
}

TEST(ControlCopy, EachRunReadsItsOwnWorkingCopy) {
  TempDir data;
  CopyTestData(data, "meteo");
  const std::string control = ReadFile(data / "meteo.ctl");
  const std::string member_a = Member(control, "a", "1.0");
  const std::string member_b = Member(control, "b", "1.5");

  // Each member alone.
  TempDir alone;
  CopyTestData(alone, "meteo");
  for (const char* folder : {"a", "b"}) fs::create_directory(alone / folder);
  WriteFile(alone / "meteo.ctl", member_a);
  ASSERT_EQ(RunVelmo(alone.path().string(), "meteo.ctl", alone / "out_a.txt"), 0);
  WriteFile(alone / "meteo.ctl", member_b);
  ASSERT_EQ(RunVelmo(alone.path().string(), "meteo.ctl"), 0);
  ASSERT_NE(ReadFile(alone / "a/temperature.stat"), ReadFile(alone / "b/temperature.stat"));
  const std::size_t before_temperature =
      ReadFile(alone / "out_a.txt").find("initializing interpolator for temperature");
  ASSERT_NE(before_temperature, std::string::npos);
  ASSERT_LT(before_temperature, static_cast<std::size_t>(kPipeBytes));

  // Member a, its output on a pipe that holds only what it writes before
  // its temperature section is read.
  TempDir dir;
  CopyTestData(dir, "meteo");
  for (const char* folder : {"a", "b"}) fs::create_directory(dir / folder);
  WriteFile(dir / "meteo.ctl", member_a);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(fcntl(out[1], F_SETPIPE_SZ, kPipeBytes), kPipeBytes);
  const std::string filler(static_cast<std::size_t>(kPipeBytes) - before_temperature, 'x');
  ASSERT_EQ(write(out[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  ChildProcess a;
  if (a.Fork() == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(200);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    execl(VELMO_BINARY, "velmo", "meteo.ctl", static_cast<char*>(nullptr));
    _exit(201);
  }
  close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + kRunTime;
  int held = 0;
  while (held < kPipeBytes && std::chrono::steady_clock::now() < deadline) {
    ioctl(out[0], FIONREAD, &held);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(held, kPipeBytes);

  // Meanwhile the control file becomes member b's, which runs to its end.
  WriteFile(dir / "meteo.ctl", member_b);
  EXPECT_EQ(RunVelmo(dir.path().string(), "meteo.ctl", dir / "out_b.txt"), 0) << ReadFile(dir / "out_b.txt");
  // Member a reads on.
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  EXPECT_EQ(a.Wait(kRunTime), 0) << output;

  for (const char* member : {"a", "b"}) {
    SCOPED_TRACE(member);
    const std::string folder = member;
    for (const char* table : {"temperature.stat", "rain.stat", "temperature.asc"})
      EXPECT_EQ(ReadFile(dir / (folder + "/" + table)), ReadFile(alone / (folder + "/" + table))) << table;
    // Each output folder keeps the copy its run read.
    EXPECT_THAT(ReadFile(dir / (folder + "/meteo.ctl.intern")),
                HasSubstr(folder == "a" ? "at the end of the run\n1.0 " : "at the end of the run\n1.5 "));
  }
  // No copy under a process's name is left.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("meteo.ctl.intern.")) << entry.path();
}

}  // namespace
}  // namespace velmo::test
