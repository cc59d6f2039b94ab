// The real program on a copy of a test case, with a FIFO in place of one of
// its output files: the FIFO holds the program at the moment a test chooses
// (it cannot open the FIFO until the test does, nor write past what the test
// has read). Its answers to the Ctrl-C menu come from "answers.txt" (1).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velmo::test {

inline constexpr int kFifoWaitMilliseconds = 60000;

// An ASCII grid of `n` x `n` cells of 10 m, all `value`.
inline std::string SquareGrid(int n, double value) {
  std::string text = "ncols " + std::to_string(n) + "\nnrows " + std::to_string(n) +
                     "\nxllcorner 0\nyllcorner 0\ncellsize 10\nnodata_value -9999\n";
  const std::string cell = std::to_string(value) + " ";
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) text += cell;
    text += "\n";
  }
  return text;
}

// The meteo case in `dir` on 150 x 150 cells: the rain grid of a step is
// larger than a pipe holds, so that a FIFO the test does not read holds the
// program in the middle of that write.
inline void CopyMeteoWithGridsLargerThanAPipe(const TempDir& dir) {
  CopyTestData(dir, "meteo");
  WriteFile(dir / "zones.asc", SquareGrid(150, 1));
  WriteFile(dir / "dem.asc", SquareGrid(150, 500));
}

// How the program is started: its control file, where its answers to the
// menu come from, and the signals it inherits as ignored (as under nohup).
struct fifo_run_options {
  std::string control = "meteo.ctl";
  // Standard input from a pipe that the test never writes: the menu waits.
  bool waiting_input = false;
  // Otherwise standard input from a file with these answers (none: at its
  // end, as in a batch job).
  std::string answers = "1\n";
  std::vector<int> ignored_signals = {};
};

// The program on its control file in `dir`, its output on a pipe; the test
// reads the output and the FIFO `fifo` of the run.
class FifoRun {
 public:
  FifoRun(const TempDir& dir, const std::string& fifo, const fifo_run_options& options = {}) {
    std::signal(SIGPIPE, SIG_IGN);
    WriteFile(dir / "answers.txt", options.answers);
    fifo_path_ = dir / fifo;
    if (mkfifo(fifo_path_.c_str(), 0644) != 0 || pipe(out_) != 0 || pipe(in_) != 0) return;
    started_ = true;
    if (child_.Fork() == 0) {
      const int in = options.waiting_input ? in_[0] : open((dir / "answers.txt").c_str(), O_RDONLY);
      if (chdir(dir.path().c_str()) != 0 || in < 0) _exit(200);
      dup2(out_[1], STDOUT_FILENO);
      dup2(out_[1], STDERR_FILENO);
      dup2(in, STDIN_FILENO);
      close(out_[0]);
      close(in_[1]);
      for (const int signal_number : options.ignored_signals) std::signal(signal_number, SIG_IGN);
      execl(VELMO_BINARY, "velmo", options.control.c_str(), static_cast<char*>(nullptr));
      _exit(201);
    }
    close(out_[1]);
    close(in_[0]);
  }
  ~FifoRun() {
    if (out_[0] >= 0) close(out_[0]);
    if (in_[1] >= 0) close(in_[1]);
    if (fifo_ >= 0) close(fifo_);
  }

  // Opens the FIFO for reading without waiting for a writer.
  void OpenFifo() { fifo_ = open(fifo_path_.c_str(), O_RDONLY | O_NONBLOCK); }
  // Opens the FIFO and waits until the program writes into it: a file larger
  // than a pipe holds keeps it there until the test drains the FIFO. False
  // when the program did not start or never got there.
  bool HeldInWrite() {
    if (!started_) return false;
    OpenFifo();
    return ReadUntil([&] { return fifo_seen_; });
  }
  // Reads output and FIFO until `done` holds; false when the program ended
  // or the time ran out first.
  template <typename Done>
  bool ReadUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFifoWaitMilliseconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd fds[2] = {{out_[0], POLLIN, 0}, {fifo_, POLLIN, 0}};
      if (out_[0] < 0 && fifo_ < 0) {
        // Nothing to read: the test only waits.
        poll(nullptr, 0, 100);
        if (done()) return true;
        continue;
      }
      if (poll(fds, 2, 100) < 0) return false;
      if (out_[0] >= 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
        char buffer[65536];
        const ssize_t n = read(out_[0], buffer, sizeof buffer);
        if (n <= 0) return done();
        output_.append(buffer, static_cast<std::size_t>(n));
      }
      // A writer that closed the FIFO after its last bytes were read gives
      // POLLHUP alone: the end must be read then too, or the test waits out
      // its time.
      if (fifo_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
        if (fds[1].revents & POLLIN) fifo_seen_ = true;
        if (draining_) DrainFifo();
      }
    }
    return true;
  }
  // Closes the FIFO: the program's next opening of it waits for the test
  // to open it again.
  void CloseFifo() {
    if (fifo_ >= 0) close(fifo_);
    fifo_ = -1;
    draining_ = false;
  }
  // Closes the test's end of the program's output, as a reader that goes
  // away does (`| head -c 100`).
  void CloseOutput() {
    if (out_[0] >= 0) close(out_[0]);
    out_[0] = -1;
  }
  // From now on the FIFO is read, and the program can go on writing it.
  void Drain() {
    draining_ = true;
    DrainFifo();
  }
  void Interrupt() { child_.Signal(SIGINT); }
  void Signal(int signal_number) { child_.Signal(signal_number); }
  int Finish() {
    Drain();
    // Without the output to read to its end, the FIFO is read until the
    // program has closed it.
    if (out_[0] >= 0)
      ReadUntil([] { return false; });
    else
      ReadUntil([&] { return fifo_ended_; });
    return child_.Wait(std::chrono::milliseconds(kFifoWaitMilliseconds));
  }

  bool started() const { return started_; }
  const std::string& output() const { return output_; }
  std::size_t fifo_bytes() const { return fifo_bytes_; }
  const std::string& fifo_tail() const { return fifo_tail_; }

 private:
  void DrainFifo() {
    if (fifo_ < 0) return;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(fifo_, buffer, sizeof buffer)) > 0) {
      fifo_bytes_ += static_cast<std::size_t>(n);
      fifo_tail_.assign(buffer, static_cast<std::size_t>(n));
    }
    if (n == 0 && fifo_bytes_ > 0) fifo_ended_ = true;
  }

  std::string fifo_path_;
  int out_[2] = {-1, -1};
  int in_[2] = {-1, -1};
  int fifo_ = -1;
  bool started_ = false;
  bool fifo_seen_ = false;
  bool draining_ = false;
  bool fifo_ended_ = false;  // read to its end after the program closed it
  std::string output_;
  std::size_t fifo_bytes_ = 0;
  std::string fifo_tail_;
  ChildProcess child_;
};

}  // namespace velmo::test
