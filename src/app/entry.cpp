// Program entry: the command line, the start banner, the control-file loop and the top-level handler.
#include "app/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <iostream>
#include <memory>
#include <new>

#include "app/modappli.h"
#include "framework/diagnostics.h"
#include "framework/interrupt.h"
#include "framework/memory.h"

namespace velmo {
namespace {

constexpr const char* kLevelOption = "-diaglevel:";
constexpr const char* kFileOption = "-diagfile:";
// The program version, set in CMakeLists.txt; the banner shows it without
// the dollar signs.
constexpr const char* kVersionText = "$Version: " VELMO_VERSION "$";
constexpr int kUsageCode = 2;
constexpr int kMaxExitStatus = 255;
constexpr const char* kUsage =
    "usage: velmo <control files> [-diagfile:<file>] [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]";
// Printed by -h and --help; a user without the sources still learns where the
// reference lies in them.
constexpr const char* kHelpText =
    "\n"
    "  <control files>     one or more control files, run one after the other\n"
    "  -diagfile:<file>    the diagnostics XML file (default Velmo_Diag.xml)\n"
    "  -diaglevel:<level>  the most detailed level written to it (default DEBUG)\n"
    "  -h, --help          this text\n"
    "  --version           the version\n"
    "\n"
    "The user's reference is the folder docs/ of the velmo sources:\n"
    "  docs/own-catchment.md  a catchment of your own, from the grids to the first run\n"
    "  docs/control-file.md   every section and key of a control file\n"
    "  docs/files.md          every input and output file\n"
    "  docs/runs.md           warm starts, how a run ends, locks, exit codes\n"
    "  docs/messages.md       what the console and the diagnostics file say\n";

// What a command line asks of the program before any run.
enum class info_request { none, help, version };

info_request InfoRequest(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-h" || argument == "--help") return info_request::help;
    if (argument == "--version") return info_request::version;
  }
  return info_request::none;
}

std::string VersionText() {
  std::string version = kVersionText;
  std::erase(version, '$');
  return version;
}

int LevelFromName(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (text == "FATAL") return kFatal;
  if (text == "ERROR") return kError;
  if (text == "WARNING") return kWarning;
  if (text == "INFO") return kInfo;
  return kDebug;
}

// The usage is no part of it: a call without a control file gives it in its
// FATAL entry, and --help with the options.
void WriteBanner(MessageStream& ms) {
  const std::string rule(76, '-');
  ms << rule << "[end-entry]";
  ms << "Velmo - distributed hydrological catchment model"
     << "[end-entry]";
  ms << "Linux 64-bit console build"
     << "[end-entry]";
  ms << VersionText() << "[end-entry]";
  ms << rule << "[end-entry]";
}

// What the run before a stop signal left.
enum class run_before { none, outputs, outputs_and_state };

// A stop signal that came while no run was under way (before the first
// control file's run, between two, or after the last one was closed) ends
// the program here.
void EndIfStopSignal(MessageStream& ms, run_before before) {
  const int signal_number = PendingStopSignal();
  if (signal_number == 0) return;
  ms << "ERROR: the program is ended by " << StopSignalName(signal_number) << " (signal " << signal_number
     << ")";
  if (before == run_before::outputs) ms << " after a complete run: its outputs are written";
  if (before == run_before::outputs_and_state)
    ms << " after a complete run: its outputs and its state files are written";
  ms << "[end-entry]";
  throw ErrorCode{ExitStatusOfSignal(signal_number)};
}

void RunControlFiles(MessageStream& ms, int argc, char** argv, const CommandLine& options,
                     const ApplicationFactory& make_application, int& last_exit_code) {
  run_before before = run_before::none;
  for (int i = 1; i < argc; ++i) {
    if (i == options.level_position || i == options.file_position) continue;
    EndIfStopSignal(ms, before);
    std::unique_ptr<ModellApplication> application =
        make_application ? make_application(&ms, argc, argv, i)
                         : std::make_unique<ModellApplication>(&ms, argc, argv, i);
    SetCurrentInterruptState(&application->interrupt_state);
    last_exit_code = 0;
    ArmInterruptHandler();
    try {
      last_exit_code = application->run();
      application->ClearMemory();
    } catch (...) {
      // The handler must never mark an application that is being destroyed.
      SetCurrentInterruptState(nullptr);
      throw;
    }
    SetCurrentInterruptState(nullptr);
    before = application->end_state_written ? run_before::outputs_and_state : run_before::outputs;
    application.reset();
  }
  EndIfStopSignal(ms, before);
}

// Standard input, output and error that the caller closed are opened on
// /dev/null before anything else, so that no file the run opens takes their
// numbers (the diagnostics file as descriptor 1 would get the console).
void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: the one just found closed.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

int AbortWith(std::unique_ptr<MessageStream>& ms, int code, const std::string& what) {
  SetCurrentInterruptState(nullptr);
  if (ms) {
    if (!what.empty()) *ms << "FATAL: unexpected exception: " << what << "[end-entry]";
    *ms << "FATAL: Execption " << code << " caught at top level!"
        << "[end-entry]";
    *ms << "FATAL: Program aborted with exit code " << code << "[end-entry]";
    ms->Close();
    ms.reset();
  } else {
    std::cout << "Execption " << code << " caught at top level!\n"
              << "Program aborted with exit code " << code << std::endl;
  }
  return ExitStatusOf(code);
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.starts_with(kLevelOption)) {
      options.max_level = LevelFromName(argument.substr(std::string(kLevelOption).size()));
      options.level_position = i;
    } else if (argument.starts_with(kFileOption)) {
      options.diag_file_name = argument.substr(std::string(kFileOption).size());
      options.file_position = i;
    }
  }
  return options;
}

int ExitStatusOf(int code) { return code >= 1 && code <= kMaxExitStatus ? code : kMaxExitStatus; }

int VelmoMain(int argc, char** argv, const ApplicationFactory& make_application) {
  OpenClosedStandardDescriptors();
  // From the start (after the signals inherited as ignored are noted): a
  // press during the set-up is kept for the first step.
  ArmStopHandlers();
  switch (InfoRequest(argc, argv)) {
    case info_request::help:
      std::cout << "velmo " << VELMO_VERSION << " - distributed hydrological catchment model\n\n"
                << kUsage << "\n"
                << kHelpText << std::flush;
      return 0;
    case info_request::version:
      std::cout << "velmo " << VELMO_VERSION << std::endl;
      return 0;
    case info_request::none:
      break;
  }
  ArmInterruptHandler();
  const CommandLine options = ParseCommandLine(argc, argv);
  std::unique_ptr<MessageStream> ms;
  int last_exit_code = 0;
  try {
    ms = std::make_unique<MessageStream>(options.diag_file_name, options.max_level);
    SetCurrentInterruptState(nullptr);
    WriteBanner(*ms);
    if (argc < 2) {
      *ms << "FATAL: no control file given\n"
          << kUsage << "\n(velmo --help tells the options and where the user's reference lies)"
          << "[end-entry]";
      throw ErrorCode{kUsageCode};
    }
    RunControlFiles(*ms, argc, argv, options, make_application, last_exit_code);
    *ms << "exitcode " << last_exit_code << "[end-entry]";
    *ms << "o.k.\n\nthe end."
        << "[end-entry]";
    ms->Close();
    return last_exit_code;
  } catch (ErrorCode code) {
    return AbortWith(ms, code, "");
  } catch (const std::bad_alloc&) {
    ReportMemoryError(ms.get(), "velmo", "outside the modules");
    return AbortWith(ms, kMemoryErrorCode, "");
  } catch (const std::exception& e) {
    return AbortWith(ms, kUnexpectedErrorCode, e.what());
  } catch (...) {
    return AbortWith(ms, kUnexpectedErrorCode, "unknown");
  }
}

}  // namespace velmo
