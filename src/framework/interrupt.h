// Process-level signal handling.
//
// Ctrl-C: the handler only marks the current application; the time loop
// shows the menu at the start of its next pass. A press is never lost: one
// that comes while no application is current (its set-up, between two
// control files) is kept for the next application, one that comes while a
// file is read or written is held until the file operation ends. A second
// press while the first is still pending (a read that never returns) or
// while the menu waits for its answer ends the process at once, as the
// menu's "cancel now" does.
//
// SIGTERM, SIGHUP (a scheduler's time limit, a closed terminal) and SIGUSR1,
// SIGUSR2 (a batch system's warning before its kill) ask the run to end as a
// fatal error ends it: the time loop stops at its next step, writes the rows
// of the steps computed and ends with 128 + the signal's number. A stop
// signal that comes while the run is being ended is only noted: timeout(1)
// sends SIGTERM to the program and then to its process group, a closed
// terminal sends SIGHUP more than once; ending at once is left to SIGKILL
// (a scheduler's kill after its grace time) and to a second Ctrl-C. A stop signal, SIGINT
// included, that the process inherited as ignored (nohup, a background job)
// stays ignored. SIGXFSZ is ignored, so that a file that reaches the
// file-size limit fails its write and is reported like a full disk; SIGPIPE
// is ignored, so that a closed output pipe fails the console's write (the
// message stream then stops writing to it) and ends nothing.
//
// Ending at once runs in the signal handler: it removes the run's lock file,
// removes (or cuts back to its last whole block) the output file being
// written, and closes the diagnostics file well-formed, with what the main
// thread has registered here beforehand. The handlers block every signal of
// this module while they run.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "framework/types.h"

namespace velmo {

// Code of a run ended at once by Ctrl-C (the menu's "cancel now", or a
// second press while the first is pending or the menu waits).
inline constexpr int kInterruptEndNowCode = 98;
// The interrupt state of an application whose Ctrl-C menu waits for its
// answer.
inline constexpr int kInterruptMenuOpen = -1;

// The interrupt state of the application being run, or none. Set by the
// entry point only, after an application has been constructed; a press kept
// while there was none marks the application at once.
void SetCurrentInterruptState(volatile std::sig_atomic_t* state);
volatile std::sig_atomic_t* CurrentInterruptState();

// SIGINT handler: marks the current application (0 -> 1) or, without one or
// during a file operation, keeps the press; a press while the application is
// being cancelled changes nothing; a press while one is pending or the menu
// waits for its answer ends the process with the code of the menu's "cancel
// now".
void OnInterrupt(int signal_number);
// Installs OnInterrupt for SIGINT.
void ArmInterruptHandler();
// Gives SIGINT its default action.
void ResetInterruptHandler();
// While a file is read or written a press is held, so that the operation is
// never cut short; ReleaseInterrupts lets a held press through to the
// application. Calls nest.
void HoldInterrupts();
void ReleaseInterrupts();

// Holds Ctrl-C for its lifetime, so a file operation is never cut short,
// and re-arms the handler afterwards, so that a press is answered.
class InterruptGuard {
 public:
  InterruptGuard() { HoldInterrupts(); }
  ~InterruptGuard() { ReleaseInterrupts(); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// SIGTERM, SIGHUP, SIGUSR1, SIGUSR2: the first is noted for the time loop;
// any later one is only noted.
void OnStopSignal(int signal_number);
// Notes which of SIGINT and the stop signals the process inherited as
// ignored (those stay ignored), installs OnStopSignal for the others and
// ignores SIGXFSZ and SIGPIPE. Called once, at the start of the program.
void ArmStopHandlers();
// The stop signal received first (0: none).
int PendingStopSignal();
// The notices of the stop signals received since the last call, as the
// handler wrote them on the console ("SIGTERM received: the run ends after
// its current step"), for the diagnostics file: the handler writes only the
// console, the main flow writes them where a batch job reads.
std::vector<std::string> TakeStopSignalNotices();
// The signals that ask the run to stop.
sigset_t StopSignals();

// Holds SIGINT and the stop signals off for its lifetime: a signal that comes
// meanwhile is served when it goes (around what must not be cut short, such
// as the renames of the state set).
class stop_signals_held {
 public:
  stop_signals_held();
  ~stop_signals_held();
  stop_signals_held(const stop_signals_held&) = delete;
  stop_signals_held& operator=(const stop_signals_held&) = delete;

 private:
  sigset_t before_;
};
// "SIGTERM", "SIGHUP", ...: the name of a stop signal, for the messages.
const char* StopSignalName(int signal_number);
// The exit status of a process ended by `signal_number`, as a shell shows it.
inline constexpr int ExitStatusOfSignal(int signal_number) { return 128 + signal_number; }

// What ending at once needs. The diagnostics file: its descriptor (open for
// appending) and the size up to which it holds whole entries; the run's
// lock file. Each is registered by its owner and forgotten before it goes.
void RegisterDiagnosticsFile(int fd, long long complete_size);
void NoteDiagnosticsComplete(int fd, long long complete_size);
void ForgetDiagnosticsFile(int fd);
void RegisterRunLock(const char* path);
void ForgetRunLock();
// The output file being written: `size_before` is its size when it was
// opened for appending (ending at once cuts it back to it), -1 when it was
// opened to be written anew (ending at once removes it).
void RegisterFileBeingWritten(const char* path, long long size_before);
void ForgetFileBeingWritten();
// Registers `path` before it is opened, for appending or to be written anew.
void BeginWritingFile(const std::string& path, bool appending);

// Registers `path` as the file being written for its lifetime (see above).
class FileBeingWritten {
 public:
  FileBeingWritten(const std::string& path, bool appending) { BeginWritingFile(path, appending); }
  ~FileBeingWritten() { ForgetFileBeingWritten(); }
  FileBeingWritten(const FileBeingWritten&) = delete;
  FileBeingWritten& operator=(const FileBeingWritten&) = delete;
};
// Ends the process from a signal handler (async-signal-safe): `why` on the
// console and as a WARNING in the diagnostics file, which is then closed
// well-formed; the lock file removed; exit status `status`.
[[noreturn]] void EndAtOnce(int status, const char* why);

}  // namespace velmo
