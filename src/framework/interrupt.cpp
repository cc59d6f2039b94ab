// Signal handling: Ctrl-C marks the current application, the stop signals
// ask the run to end, a second Ctrl-C ends the process at once.
#include "framework/interrupt.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>

namespace velmo {
namespace {

// Read by the signal handlers: a lock-free atomic keeps the hand-over safe.
std::atomic<volatile std::sig_atomic_t*> current_state{nullptr};
static_assert(std::atomic<volatile std::sig_atomic_t*>::is_always_lock_free);
// A press that found no application, or came during a file operation, for
// the application.
volatile std::sig_atomic_t kept_press = 0;
// Depth of nested file operations that hold a press.
volatile std::sig_atomic_t hold_depth = 0;
// The stop signal received first, 0: none.
volatile std::sig_atomic_t stop_signal = 0;
// SIGINT inherited as ignored: it stays ignored.
volatile std::sig_atomic_t interrupt_ignored_at_start = 0;

constexpr int kStopSignalNumbers[] = {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2};
constexpr int kStopSignalKinds = static_cast<int>(std::size(kStopSignalNumbers));
// The stop signals that came after the first, by kind, as the handler noted
// them; and how many of the notices the main flow has taken (written to the
// diagnostics file), the first one's included.
volatile std::sig_atomic_t repeated_stops[kStopSignalKinds] = {};
int repeated_stops_taken[kStopSignalKinds] = {};
bool first_stop_taken = false;

constexpr const char* kStopNotice = " received: the run ends after its current step";
constexpr const char* kRepeatedStopNotice = " received while the run is being ended: the ending goes on";

int StopSignalKind(int signal_number) {
  for (int k = 0; k < kStopSignalKinds; ++k)
    if (kStopSignalNumbers[k] == signal_number) return k;
  return 0;
}

// What ending at once closes, registered by the owners (see the header).
struct end_files {
  std::atomic<int> diag_fd{-1};
  std::atomic<long long> diag_complete_size{0};
  std::atomic<long> utc_offset_seconds{0};
  std::atomic<bool> lock_held{false};
  char lock_path[PATH_MAX] = {};
  std::atomic<bool> writing{false};
  std::atomic<long long> writing_size_before{-1};
  char writing_path[PATH_MAX] = {};
};
static_assert(std::atomic<long long>::is_always_lock_free);
end_files registered;

constexpr long kSecondsPerDay = 86400;

// SIGINT and the stop signals.
sigset_t HandledSignals() {
  sigset_t set = StopSignals();
  sigaddset(&set, SIGINT);
  return set;
}

void SetAction(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // A handler is never entered again while it runs: a signal that comes
  // between its test and its store waits for it.
  action.sa_mask = HandledSignals();
  action.sa_flags = SA_RESTART;  // a signal must not make a blocking read or open fail
  sigaction(signal_number, &action, nullptr);
}

bool InheritedAsIgnored(int signal_number) {
  struct sigaction action {};
  return sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// Blocks SIGINT until the guard goes, so that a hand-over does not meet a
// press half-way.
class interrupts_blocked {
 public:
  interrupts_blocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~interrupts_blocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  interrupts_blocked(const interrupts_blocked&) = delete;
  interrupts_blocked& operator=(const interrupts_blocked&) = delete;

 private:
  sigset_t before_;
};

// write(2) alone: what a signal handler may call.
void WriteTo(int fd, const char* text) {
  ssize_t written = write(fd, text, std::strlen(text));
  (void)written;
}

void Say(const char* text) { WriteTo(STDOUT_FILENO, text); }

// `text` as the value of an XML attribute, character by character: what a
// signal handler may do.
void WriteEscaped(int fd, const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    switch (*c) {
      case '&':
        WriteTo(fd, "&amp;");
        break;
      case '<':
        WriteTo(fd, "&lt;");
        break;
      case '>':
        WriteTo(fd, "&gt;");
        break;
      case '"':
        WriteTo(fd, "&quot;");
        break;
      case '\'':
        WriteTo(fd, "&apos;");
        break;
      default: {
        const char one[2] = {static_cast<unsigned char>(*c) < 0x20 ? '?' : *c, '\0'};
        WriteTo(fd, one);
      }
    }
  }
}

void SayPressed() { Say("\nCntr-C pressed! please wait...\n\n"); }

// Writes `value` (>= 0) with at least `digits` digits at `out`; returns the end.
char* PutNumber(char* out, long long value, int digits) {
  char reversed[24];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 20);
  while (n < digits) reversed[n++] = '0';
  while (n > 0) *out++ = reversed[--n];
  return out;
}

// The local time stamp (YYYY-MM-DDTHH:MM:SS) of the diagnostics file without
// localtime, which a signal handler must not call: the offset from UTC was
// taken when the file was registered.
void LocalTimeStampAtOnce(char* out) {
  const long long t = static_cast<long long>(std::time(nullptr)) + registered.utc_offset_seconds.load();
  long long days = t / kSecondsPerDay;
  long long seconds = t % kSecondsPerDay;
  if (seconds < 0) {
    seconds += kSecondsPerDay;
    --days;
  }
  const civil_date date = CivilDateOfDays(days);
  const long long year = date.year;
  const long long month = date.month;
  const long long day = date.day;
  out = PutNumber(out, year, 4);
  *out++ = '-';
  out = PutNumber(out, month, 2);
  *out++ = '-';
  out = PutNumber(out, day, 2);
  *out++ = 'T';
  out = PutNumber(out, seconds / 3600, 2);
  *out++ = ':';
  out = PutNumber(out, seconds / 60 % 60, 2);
  *out++ = ':';
  out = PutNumber(out, seconds % 60, 2);
  *out = '\0';
}

// The notices of the stop signals that no entry of the main flow has
// written yet, as WARNING entries: what a signal handler may do.
void WriteStopNoticesAtOnce(int fd) {
  if (stop_signal == 0) return;
  const auto notice = [fd](int signal_number, const char* text) {
    WriteTo(fd, "\t<line level=\"2\" description= \"");
    WriteTo(fd, StopSignalName(signal_number));
    WriteTo(fd, text);
    WriteTo(fd, "\"/>\n");
  };
  if (!first_stop_taken) notice(stop_signal, kStopNotice);
  for (int k = 0; k < kStopSignalKinds; ++k)
    for (int n = repeated_stops_taken[k]; n < repeated_stops[k]; ++n)
      notice(kStopSignalNumbers[k], kRepeatedStopNotice);
}

}  // namespace

void SetCurrentInterruptState(volatile std::sig_atomic_t* state) {
  interrupts_blocked blocked;
  current_state.store(state);
  if (state && kept_press != 0 && hold_depth == 0 && *state == 0) {
    *state = 1;
    kept_press = 0;
  }
}

volatile std::sig_atomic_t* CurrentInterruptState() { return current_state.load(); }

void OnInterrupt(int /*signal_number*/) {
  volatile std::sig_atomic_t* state = current_state.load();
  // The first press has not been answered: the program may be held where no
  // step ends (a read that never returns).
  if (kept_press != 0 || (state && (*state == 1 || *state == kInterruptMenuOpen)))
    EndAtOnce(kInterruptEndNowCode, "program killed by pressing Ctrl-C twice!");
  if (!state || hold_depth > 0) {
    kept_press = 1;
    SayPressed();
    return;
  }
  if (*state != 0) return;
  *state = 1;
  SayPressed();
}

void ArmInterruptHandler() {
  if (!interrupt_ignored_at_start) SetAction(SIGINT, OnInterrupt);
}
void ResetInterruptHandler() { SetAction(SIGINT, interrupt_ignored_at_start ? SIG_IGN : SIG_DFL); }

void HoldInterrupts() {
  interrupts_blocked blocked;
  hold_depth = hold_depth + 1;
}

void ReleaseInterrupts() {
  interrupts_blocked blocked;
  if (hold_depth > 0) hold_depth = hold_depth - 1;
  if (hold_depth > 0) return;
  ArmInterruptHandler();
  volatile std::sig_atomic_t* state = current_state.load();
  if (state && kept_press != 0 && *state == 0) {
    *state = 1;
    kept_press = 0;
  }
}

void OnStopSignal(int signal_number) {
  // A repeated request is one request: timeout(1) sends SIGTERM twice.
  if (stop_signal != 0) {
    const int kind = StopSignalKind(signal_number);
    repeated_stops[kind] = repeated_stops[kind] + 1;
    Say("\n");
    Say(StopSignalName(signal_number));
    Say(kRepeatedStopNotice);
    Say("\n");
    return;
  }
  stop_signal = signal_number;
  Say("\n");
  Say(StopSignalName(signal_number));
  Say(kStopNotice);
  Say("\n");
}

std::vector<std::string> TakeStopSignalNotices() {
  std::vector<std::string> notices;
  const int first = stop_signal;
  if (first == 0) return notices;
  if (!first_stop_taken) notices.push_back(std::string(StopSignalName(first)) + kStopNotice);
  first_stop_taken = true;
  for (int k = 0; k < kStopSignalKinds; ++k) {
    for (; repeated_stops_taken[k] < repeated_stops[k]; ++repeated_stops_taken[k])
      notices.push_back(std::string(StopSignalName(kStopSignalNumbers[k])) + kRepeatedStopNotice);
  }
  return notices;
}

void ArmStopHandlers() {
  interrupt_ignored_at_start = InheritedAsIgnored(SIGINT);
  for (const int signal_number : kStopSignalNumbers)
    if (!InheritedAsIgnored(signal_number)) SetAction(signal_number, OnStopSignal);
  SetAction(SIGXFSZ, SIG_IGN);
  SetAction(SIGPIPE, SIG_IGN);
}

int PendingStopSignal() { return stop_signal; }

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kStopSignalNumbers) sigaddset(&set, signal_number);
  return set;
}

stop_signals_held::stop_signals_held() {
  sigset_t set = StopSignals();
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, &before_);
}

stop_signals_held::~stop_signals_held() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

const char* StopSignalName(int signal_number) {
  switch (signal_number) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
    default:
      return "a signal";
  }
}

void RegisterDiagnosticsFile(int fd, long long complete_size) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  registered.utc_offset_seconds = local.tm_gmtoff;
  registered.diag_complete_size = complete_size;
  registered.diag_fd = fd;
}

void NoteDiagnosticsComplete(int fd, long long complete_size) {
  if (registered.diag_fd.load() == fd) registered.diag_complete_size = complete_size;
}

void ForgetDiagnosticsFile(int fd) {
  int expected = fd;
  registered.diag_fd.compare_exchange_strong(expected, -1);
}

void RegisterRunLock(const char* path) {
  registered.lock_held = false;
  std::strncpy(registered.lock_path, path, sizeof registered.lock_path - 1);
  registered.lock_held = path[0] != '\0';
}

void ForgetRunLock() { registered.lock_held = false; }

void RegisterFileBeingWritten(const char* path, long long size_before) {
  registered.writing = false;
  std::strncpy(registered.writing_path, path, sizeof registered.writing_path - 1);
  registered.writing_size_before = size_before;
  registered.writing = path[0] != '\0';
}

void ForgetFileBeingWritten() { registered.writing = false; }

void BeginWritingFile(const std::string& path, bool appending) {
  struct stat status {};
  const long long size =
      appending && stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
  RegisterFileBeingWritten(path.c_str(), size);
}

void EndAtOnce(int status, const char* why) {
  Say("\n");
  Say(why);
  Say("\n");
  if (registered.lock_held) unlink(registered.lock_path);
  // The file under way would be left cut or empty under its own name.
  const bool cut_file = registered.writing.exchange(false);
  const long long size_before = registered.writing_size_before.load();
  const char* file_note = "";
  if (cut_file) {
    if (size_before > 0 && truncate(registered.writing_path, static_cast<off_t>(size_before)) == 0) {
      file_note = " was being written: it is cut back to the rows written before";
    } else if (unlink(registered.writing_path) == 0) {
      file_note = " was being written: it is removed";
    }
    if (file_note[0] != '\0') {
      Say("the file ");
      Say(registered.writing_path);
      Say(file_note);
      Say("\n");
    }
  }
  const int fd = registered.diag_fd.exchange(-1);
  if (fd >= 0) {
    // An entry being written when the signal came is cut off, so that the
    // file ends with whole elements.
    if (ftruncate(fd, static_cast<off_t>(registered.diag_complete_size.load())) == 0) {
      char status_text[24];
      *PutNumber(status_text, status, 1) = '\0';
      char stamp[32];
      LocalTimeStampAtOnce(stamp);
      WriteStopNoticesAtOnce(fd);
      WriteTo(fd, "\t<line level=\"2\" description= \"");
      WriteTo(fd, why);
      WriteTo(fd, "\"/>\n");
      if (file_note[0] != '\0') {
        WriteTo(fd, "\t<line level=\"2\" description= \"the file ");
        WriteEscaped(fd, registered.writing_path);
        WriteTo(fd, file_note);
        WriteTo(fd, "\"/>\n");
      }
      for (const char* piece : {"\t<line level=\"0\" description= \"Program aborted with exit code ",
                                static_cast<const char*>(status_text), "\"/>\n",
                                "\t<line level=\"3\" description= \"Velmo finished at ",
                                static_cast<const char*>(stamp), "\"/>\n</Diag>\n"})
        WriteTo(fd, piece);
    }
  }
  _exit(status);
}

}  // namespace velmo
