// Shared test helpers: files, the row builder, a model object on a domain, child processes, velmo runs.
#include "support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace velmo::test {

namespace {

// With VELMO_TEST_KEEP naming a folder, every test's folders are kept there
// under names that depend only on the test and the order they are made in, so
// that the outputs of two builds can be compared file by file
// (scripts/compare-outputs.sh).
std::filesystem::path KeptPath(const char* keep) {
  static std::string test_name;
  static int made_in_test = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test, current_test_info returns null and all folders go under
  // "outside_tests". Otherwise the name is suite and test joined by a dot: suite "Grid/Param" with
  // test "Reads/0" gives "Grid/Param.Reads/0".
  const std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside_tests";
  // The per-test counter restarts at 0 only when the test name changes, so the first folder of
  // each test is always numbered 0.
  if (name != test_name) {
    test_name = name;
    made_in_test = 0;
  }
  std::string folder = name;
  // Parameterised names contain slashes, which would nest extra folders. "Grid/Param.Reads/0"
  // becomes "Grid_Param.Reads_0".
  std::replace(folder.begin(), folder.end(), '/', '_');
  // The first folder made in a test is <keep>/<test>/0, the next <keep>/<test>/1, and so on.
  return std::filesystem::path(keep) / folder / std::to_string(made_in_test++);
}

}  // namespace

TempDir::TempDir() {
  // The counter is shared by every TempDir in the process. Together with the pid, it keeps names
  // apart both between test processes and between folders within one process.
  static std::atomic<int> counter{0};
  // An empty VELMO_TEST_KEEP counts as unset.
  if (const char* keep = std::getenv("VELMO_TEST_KEEP"); keep && *keep) {
    path_ = KeptPath(keep);
    keep_ = true;
  } else {
    path_ = std::filesystem::temp_directory_path() /
            ("velmo_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
  }
  // In keep mode the same names recur on every run, so leftovers are cleared first and each folder
  // starts empty.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // Kept folders are left in place for comparison.
  if (keep_) return;
  // Removal errors are ignored, since a destructor must not throw.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// The old directory is captured before the change so the destructor can restore it. If the change
// throws, the constructor fails and no restore happens.
WorkingDirectory::WorkingDirectory(const std::filesystem::path& directory)
    : before_(std::filesystem::current_path()) {
  std::filesystem::current_path(directory);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ignored;
  // Restoring ignores errors, for example when the old directory no longer exists.
  std::filesystem::current_path(before_, ignored);
}

namespace {
// The cookie holds only the wrapped stream and is deleted in the close callback.
struct failing_close_cookie {
  std::FILE* inner;
};
}  // namespace

// Reads and seeks pass through to the inner stream, while closing the wrapper closes the inner
// stream and then reports failure, for code that checks fclose. No write callback is set and the
// mode is "r".
std::FILE* WithFailingClose(std::FILE* inner) {
  cookie_io_functions_t functions{};
  functions.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
    return static_cast<ssize_t>(
        std::fread(buffer, 1, size, static_cast<failing_close_cookie*>(cookie)->inner));
  };
  functions.seek = [](void* cookie, off64_t* position, int whence) -> int {
    std::FILE* file = static_cast<failing_close_cookie*>(cookie)->inner;
    // fopencookie hands in the requested offset and expects the resulting absolute offset written
    // back to *position.
    if (fseeko(file, *position, whence) != 0) return -1;
    *position = ftello(file);
    return 0;
  };
  functions.close = [](void* cookie) -> int {
    auto* c = static_cast<failing_close_cookie*>(cookie);
    std::fclose(c->inner);
    delete c;
    // The inner stream is closed and the cookie freed before -1 is returned, so nothing is left
    // open despite the reported failure.
    return -1;
  };
  return fopencookie(new failing_close_cookie{inner}, "r", functions);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened yields an empty string rather than an error.
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Counts non-empty lines and subtracts three. A file with three leading lines and ten more returns
// 10; one with fewer than three non-empty lines returns a negative number.
int StatisticsRows(const std::string& path) {
  std::istringstream in(ReadFile(path));
  std::string line;
  int lines = 0;
  while (std::getline(in, line))
    if (!line.empty()) ++lines;
  return lines - 3;
}

void CopyExample(const TempDir& dir) {
  // Only the example's own files: a run of the example leaves its results
  // (and appended logs) beside the control file.
  const std::filesystem::path examples = VELMO_EXAMPLES;
  std::filesystem::copy(examples / "example.ctl", dir.path());
  for (const char* folder : {"grids", "meteo", "discharge"}) {
    std::filesystem::create_directories(dir.path() / folder);
    for (const auto& entry : std::filesystem::directory_iterator(examples / folder))
      if (entry.path().filename().string().find(".intern") == std::string::npos)
        std::filesystem::copy(entry.path(), dir.path() / folder / entry.path().filename());
  }
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  // A fatal assertion returns from this void function, so when from is absent the text is left
  // unchanged. Otherwise only the first occurrence is replaced.
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = ReadFile(path);
  Replace(text, from, to);
  // The file is rewritten even when Replace failed, which leaves its content as it was.
  WriteFile(path, text);
}

owned_matrix MatrixOf(const Rows& rows) {
  const int nrows = static_cast<int>(rows.size());
  const int ncols = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  memory_handling memory;
  // Indices run 1..nrows and 1..ncols to match the loops. A ragged Rows throws out_of_range from
  // at(), and an empty Rows gives a 0 by 0 matrix.
  owned_matrix m(memory.matrix(1, nrows, 1, ncols, 0));
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) m[r][c] = rows.at(r - 1).at(c - 1);
  return m;
}

// This is the reverse of MatrixOf: matrix[1][1] lands in rows[0][0].
Rows RowsOf(double** matrix, int nrows, int ncols) {
  Rows rows(nrows, std::vector<double>(ncols));
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) rows[r - 1][c - 1] = matrix[r][c];
  return rows;
}

Rows Filled(int nrows, int ncols, double value) { return Rows(nrows, std::vector<double>(ncols, value)); }

ModelObjectTest::ModelObjectTest() {
  // The object keeps a pointer to the fixture's table, so that table must outlive every use of
  // object.
  object.grids = &table;
  object.name = "tester";
  object.open_retry_wait_ms = 0;
}

void ModelObjectTest::SetDomain(int ncols, int nrows, double xllcorner, double yllcorner, double cellsize,
                                double nodata) {
  object.ncols = ncols;
  object.nrows = nrows;
  object.last_row = nrows;
  object.xllcorner = xllcorner;
  object.yllcorner = yllcorner;
  object.cellsize = cellsize;
  object.nodata_value = nodata;
}

double** ModelObjectTest::Own(double** matrix) {
  // Ownership moves to the fixture, which frees the matrix when the fixture ends.
  owned.emplace_back(matrix);
  return matrix;
}

double** ModelObjectTest::Grid(const Rows& rows) {
  owned.push_back(MatrixOf(rows));
  return owned.back().get();
}

std::vector<double> ModelObjectTest::ReadCells(const std::string& file) {
  double** m = nullptr;
  // ReadGrid fills m. Cells are then read row by row using the object's nrows and ncols, so a 2 by
  // 3 domain returns m[1][1..3] followed by m[2][1..3].
  object.ReadGrid(file, m, 0, true, false, 0.0, false);
  Own(m);
  std::vector<double> cells;
  for (int r = 1; r <= object.nrows; ++r)
    for (int c = 1; c <= object.ncols; ++c) cells.push_back(m[r][c]);
  return cells;
}

void HeldMemory::AddMatrix(double* const* matrix, int row_lo, int row_hi, int col_hi) {
  for (int r = row_lo; r <= row_hi; ++r) {
    // Records each row's start and the address col_hi elements further on, so StillMapped can test
    // whether the row memory is still mapped.
    addresses_.push_back(reinterpret_cast<std::uintptr_t>(matrix[r]));
    addresses_.push_back(reinterpret_cast<std::uintptr_t>(matrix[r] + col_hi));
  }
}

void HeldMemory::AddStack(double* const* const* stack, int i_lo, int i_hi, int j_hi, int k_hi) {
  // Each layer of the stack is recorded as a matrix with rows 0..j_hi.
  for (int i = i_lo; i <= i_hi; ++i) AddMatrix(stack[i], 0, j_hi, k_hi);
}

int HeldMemory::StillMapped() const {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
  std::string line;
  while (std::getline(maps, line)) {
    const size_t dash = line.find('-');
    // Each maps line begins "start-end" in hex. Both bounds are parsed, and the end is exclusive.
    ranges.emplace_back(std::stoull(line.substr(0, dash), nullptr, 16),
                        std::stoull(line.substr(dash + 1), nullptr, 16));
  }
  int mapped = 0;
  for (std::uintptr_t address : addresses_) {
    for (const auto& [start, end] : ranges) {
      if (address >= start && address < end) {
        ++mapped;
        // Each address is counted at most once, even if several ranges contain it.
        break;
      }
    }
  }
  return mapped;
}

ChildProcess::~ChildProcess() {
  // Nothing is done if fork failed (-1), in the child (0), or after Wait has reaped the process.
  if (pid_ <= 0 || reaped_) return;
  // Sending SIGKILL and then blocking in waitpid leaves no zombie behind.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

pid_t ChildProcess::Fork() {
  pid_ = fork();
  return pid_;
}

void ChildProcess::Signal(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  pid_t ended = 0;
  // Polls every 5 ms without blocking. On timeout the child stays unreaped, so the destructor
  // kills and reaps it later.
  while ((ended = waitpid(pid_, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (ended != pid_) return -1;
  reaped_ = true;
  // A child ended by a signal returns -1, the same value as a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunVelmo(const std::string& directory, const std::string& arguments, const std::string& stdout_path,
             const std::string& stdin_path) {
  // Directory and binary are single-quoted so spaces survive. Arguments go to the shell unquoted,
  // so one string can carry several words.
  std::string command = "cd '" + directory + "' && '" VELMO_BINARY "' " + arguments;
  command += " > " + (stdout_path.empty() ? std::string("/dev/null") : "'" + stdout_path + "'");
  // Placed after the stdout redirect, this sends stderr to the same file or to /dev/null.
  command += " 2>&1";
  // Standard input defaults to /dev/null, so any read sees end of file instead of waiting.
  command += " < " + (stdin_path.empty() ? std::string("/dev/null") : "'" + stdin_path + "'");
  const int status = std::system(command.c_str());
  // system returns a wait status. A normal exit gives the program's exit code; anything else gives
  // -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velmo::test
