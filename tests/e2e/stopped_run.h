// The real program under strace, stopped (SIGSTOP) at a chosen system call,
// so that a test changes the folder at exactly that moment (another run, a
// user of a shared folder) and then lets the program go on.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace velmo::test {

inline constexpr auto kStopWait = std::chrono::seconds(60);

// The calls of `syscalls` (a strace set) that the program makes on
// `arguments` in `dir`, in order, one line each as strace -y shows it; with
// `path`, only those that touch it (by name or descriptor).
inline std::vector<std::string> TracedCalls(const TempDir& dir, const std::string& arguments,
                                            const std::string& syscalls, const std::string& path = "") {
  TempDir trace;
  const std::string command =
      "cd '" + dir.path().string() +
      "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq "
      "-y -e signal=none -o '" +
      (trace / "trace.txt") + "' -e trace=" + syscalls +
      (path.empty() ? std::string() : " -P '" + path + "'") + " '" VELMO_BINARY "' " + arguments +
      " > /dev/null 2>&1 < /dev/null";
  std::system(command.c_str());
  std::vector<std::string> calls;
  std::istringstream in(ReadFile(trace / "trace.txt"));
  for (std::string line; std::getline(in, line);)
    if (line.find('(') != std::string::npos && line.find("+++") == std::string::npos) calls.push_back(line);
  return calls;
}

class StoppedRun {
 public:
  // The program on `arguments` in `dir` (its output in "out.txt"), stopped
  // at the `when`-th call of each of `syscalls` (with `path`: of those that
  // touch it).
  StoppedRun(const TempDir& dir, const std::string& arguments, const std::string& syscalls, std::size_t when,
             const std::string& path = "") {
    stops_ = trace_ / "stops.txt";
    std::vector<std::string> words = {
        "strace", "-f",
        "-o",     stops_,
        "-e",     "trace=" + syscalls,
        "-e",     "inject=" + syscalls + ":signal=STOP:when=" + std::to_string(when)};
    if (!path.empty()) {
      words.push_back("-P");
      words.push_back(path);
    }
    words.push_back(VELMO_BINARY);
    std::istringstream split(arguments);
    for (std::string word; split >> word;) words.push_back(word);
    if (child_.Fork() != 0) return;
    if (chdir(dir.path().c_str()) != 0 || !freopen("out.txt", "w", stdout) || dup2(1, 2) < 0 ||
        !freopen("/dev/null", "r", stdin))
      _exit(200);
    // The leak check of a sanitizer build cannot run under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0").c_str(), 1);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp("strace", argv.data());
    _exit(201);
  }

  // Waits until the program stands at its first stop; false when it ended
  // before or the time ran out.
  bool WaitForStop() {
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!Stops().empty()) return true;
      if (ReadTrace().find("+++ exited with") != std::string::npos) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Sends `signal` to the processes stopped so far: they take it when they go on.
  void Signal(int signal) const {
    for (pid_t pid : Stops()) kill(pid, signal);
  }

  // Lets the program go on, through every later stop too; its exit status
  // (-1 when it did not end in time).
  int Finish() {
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    std::size_t continued = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<pid_t> stops = Stops();
      for (; continued < stops.size(); ++continued) kill(stops[continued], SIGCONT);
      const int status = child_.Wait(std::chrono::milliseconds(50));
      if (status >= 0) return status;
    }
    return -1;
  }

 private:
  std::string ReadTrace() const { return std::filesystem::exists(stops_) ? ReadFile(stops_) : std::string(); }
  // The processes stopped so far, one for each stop.
  std::vector<pid_t> Stops() const {
    static const std::regex stopped("^([0-9]+) +--- stopped by SIGSTOP ---");
    std::vector<pid_t> stops;
    std::istringstream in(ReadTrace());
    std::smatch match;
    for (std::string line; std::getline(in, line);)
      if (std::regex_search(line, match, stopped)) stops.push_back(std::stoi(match[1].str()));
    return stops;
  }

  TempDir trace_;
  std::string stops_;
  ChildProcess child_;
};

}  // namespace velmo::test
