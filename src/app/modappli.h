// The model application: one complete simulation of one control file. It
// builds the set-up object and the modules in a fixed order and wires them,
// runs the time loop with the Ctrl-C menu, and at the end flushes every
// module's buffered output and releases everything in a fixed order.
#pragma once

#include <csignal>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/interpolator_slot.h"
#include "app/run_lock.h"
#include "framework/interrupt.h"
#include "framework/memory.h"
#include "framework/run_files.h"
#include "framework/types.h"
#include "setup/settings.h"
#include "setup/statefile.h"

namespace velmo {

class MessageStream;
class grid_table;
class defaultini;
class tracer_ini_class;
struct tracer_description;
class SP_class;
class SpecialOutputClass;
class abflussmodellklasse;
class infiltrationsmodellklasse;
class expokorrklasse;
class verdunstungsmodellklasse;
class interzeptionsmodellklasse;
class schneemodellklasse;
class RegionalSuperposition;
class precicorrclass;
class data_assimilation;

// Menu answers.
inline constexpr int kMenuContinue = 0;
inline constexpr int kMenuCancelAfterStep = 1;
inline constexpr int kMenuCancelNow = 2;
inline constexpr int kMenuFlushAndContinue = 3;
// Result of a run cancelled after its current step, and the code thrown by
// an immediate cancellation.
inline constexpr int kCancelledAfterStepCode = 99;
inline constexpr int kCancelledNowCode = kInterruptEndNowCode;
// The interrupt state while the menu waits for its answer.
inline constexpr int kMenuOpen = kInterruptMenuOpen;
// Date fields of a pass without any interpolator.
inline constexpr int kNoDate = -9999;

// The parts of a pass of the time loop, in their order. The pass reports the
// end of each to ModellApplication::phase_done; the index is the
// interpolator's (1..) for the per-variable parts, else 0.
enum class pass_phase : int {
  kStationRegressionAndCorrection,  // regressions, precipitation correction at the stations
  kInterpolation,                   // per variable
  kSuperpositionAndGridCorrection,
  kSetupUpdate,         // periodic grids, vegetation parameters
  kAssimilation,        // observed states
  kInterpolatorOutput,  // per variable: grids and statistics tables
  kSuperpositionOutput,
  kRadiationCorrection,
  kPotentialEvapotranspiration,
  kSnowEvaporation,
  kInterception,
  kSnow,  // with the glacier step
  kSoil,  // infiltration and soil
  kRealEvapotranspiration,
  kRouting,
  kSetupOutput,  // standard and variable grids, their statistics tables
  kSpecialOutput,
  kNextRecord,  // per variable: reading the next input record
};

// Reads one whitespace-delimited word of any length and returns the menu
// answer it stands for: its leading decimal integer when that is 0..3, else 0
// (also for a word that is no number and at the end of the input).
int ReadMenuAnswer(std::istream& in);

// Reads the menu's answer word from `fd` (at most kMenuAnswerLength
// characters of it count) into `word`: `stopped` when a stop signal came
// before the word was complete (the menu then waits no longer), `no_input`
// when the input ended (or failed) before a word.
inline constexpr std::size_t kMenuAnswerLength = 300;
enum class menu_read { answered, no_input, stopped };
menu_read ReadMenuWord(int fd, std::string& word);

// First free grid-table entry (1..999) for an interpolator's result grid;
// without one, logs the entry naming the maximum and throws 12.
int ReserveInterpolatorEntry(const grid_table& table, MessageStream* messages);

// The module at work, named in the report of an allocation failure. Each
// part of the building and of a pass is handed to its module through Run,
// the one place that names it; the name stands until the next part, so that
// a failure between two parts (in a pass observer, say) names the module
// before.
class module_at_work {
 public:
  template <typename Part>
  void Run(std::string_view module, Part&& part) {
    name_ = module;
    part();
  }
  std::string_view Name() const { return name_; }

 private:
  std::string_view name_ = "ModellApplication";
};

class ModellApplication : public memory_handling {
 public:
  // Takes argument `position` of argv as its control file and builds the
  // run; throws the code of the first failure.
  ModellApplication(MessageStream* stream, int argc, char** argv, int position);
  ~ModellApplication() override;

  // Runs the time loop; returns 0, 99 when the run was cancelled after its
  // current step, or 1 when a Ctrl-C came in the last pass. Throws on a fatal
  // error and on cancellation without saving (98).
  virtual int run();
  // Flushes every buffered output, cleans up and deletes the modules. A
  // state file block that could not be written ends the run with code 16
  // once all that is done.
  virtual void ClearMemory();

  // One pass of the time loop: the current record's step through every
  // module; run() calls it until the input ends. Benchmarks call it step by
  // step.
  void RunPass();

  // Test hook: adds an interpolator after those of the control file, so that
  // a test can drive the time loop through several steps.
  void InstallInterpolator(std::unique_ptr<interpolator_slot> interpolator);
  // Benchmark hook: called at the end of each part of a pass (phase, the
  // interpolator's index or 0), so that a clock can take the parts' times.
  std::function<void(pass_phase, int)> phase_done;
  // Test hook: `observer` is called at the end of every pass of the time
  // loop, so that a test can read the grids and the modules' states in
  // memory after each step.
  using pass_observer = std::function<void(ModellApplication&)>;
  void InstallPassObserver(pass_observer observer);

  // 0: no Ctrl-C pending; 1: pressed (set by the handler); kMenuOpen while
  // the menu waits for its answer; 99: cancelled after the current step.
  volatile std::sig_atomic_t interrupt_state = 0;
  bool run_finished = false;
  // The clearing put a state set of the run's end in place.
  bool end_state_written = false;
  std::string control_file;
  std::string control_file_intern;  // the preprocessed copy
  model_settings settings;          // from the set-up object
  model_date current_date{kNoDate, kNoDate, kNoDate, kNoDate, kNoDate};
  int interception_method = 0;
  bool interception_first = false;
  // Tracers handed to the modules (none: see TakeTracerDescriptions).
  int tracer_count = 0;
  const std::vector<tracer_description>* tracer_descriptions = nullptr;
  // Reservoirs and lakes of the routing model, for the data assimilation.
  std::vector<SP_class*> reservoirs;
  // The run's files: its end state (the state file and the grids of its
  // end), renamed as one set when the clearing is complete. Every object
  // reaches it through the message stream.
  run_files files;
  // The state file of the run (settings.state_file points here): its name
  // and read mode, which the soil model takes from its section; written into
  // the end state: when one of its blocks could not be written, the clearing
  // ends with code 16.
  run_state_file state_file;
  // What each module carries from one run to the next (framework/state_file.h),
  // in the order the clearing writes it.
  std::vector<carried_state> CarriedStates();

  // The lock of the output folder, taken at the set-up and released when
  // the application goes (after its modules), also after a fatal error.
  std::unique_ptr<run_lock> output_lock;

  // ---- modules, in construction order
  std::unique_ptr<grid_table> grids;
  std::unique_ptr<defaultini> defaults;
  std::vector<std::unique_ptr<interpolator_slot>> interpolators;  // index 1..; 0 unused
  std::unique_ptr<tracer_ini_class> tracer_ini;
  std::unique_ptr<RegionalSuperposition> superposition;
  std::unique_ptr<precicorrclass> precipitation_correction;
  std::unique_ptr<expokorrklasse> radiation_correction;
  std::unique_ptr<verdunstungsmodellklasse> evapotranspiration;
  std::unique_ptr<schneemodellklasse> snow;
  std::unique_ptr<interzeptionsmodellklasse> interception;
  std::unique_ptr<infiltrationsmodellklasse> infiltration;  // also the soil model
  std::unique_ptr<abflussmodellklasse> routing;
  std::unique_ptr<SpecialOutputClass> special_output;
  std::unique_ptr<data_assimilation> assimilation;

 private:
  void init(int argc, char** argv, int position);
  void BuildSetup();
  void BuildInterpolators();
  void BuildTracerDescriptions();
  void TakeTracerDescriptions();
  void BuildModules();
  void BuildCorrections();
  void BuildLandSurface();
  void BuildTracerStorages();
  void BuildRouting();
  void CheckOutputsAgainstInputs();
  void CheckStateReadWhole();
  // The output folder prefix of the run ("" for none).
  std::string OutputFolder() const;

  void PhaseDone(pass_phase phase, int index = 0) {
    if (phase_done) phase_done(phase, index);
  }
  // A part of the pass: `part` runs as the work of `module`, then `phase` is done.
  template <typename Part>
  void PassPart(std::string_view module, pass_phase phase, Part&& part) {
    at_work_.Run(module, part);
    PhaseDone(phase);
  }
  // `part(slot, index)` for every interpolator, each as its own work.
  template <typename Part>
  void ForEachInterpolator(Part&& part);
  // The set-up object's part of a pass before the processes: periodic grids
  // and vegetation parameters.
  void UpdateSetup(const model_date& d);
  // The processes of the land surface and the routing, in their order.
  void RunProcesses(const model_date& d);
  model_date DateOfCurrentRecord();
  bool EveryInterpolatorAtEnd();
  bool InputEndsWithCurrentRecord();
  int VegetationInterval();
  void ShowInterruptMenu();
  void EndWithCurrentStep();
  void FlushForMenu();
  void WriteGridStatistics();
  void Clear();
  // Flushes every module's buffered rows, each module even when an earlier
  // one failed (KeepGoing); the clearing's order.
  void FlushOutputs();
  // Runs one module's part of the closing of the run: a failure is noted
  // with the message stream (an allocation failure reported first) and the
  // closing goes on.
  template <typename Step>
  void KeepGoing(std::string_view module, Step&& step);
  // `when` says where the run ended ("in its step 12").
  void WriteRowsAfterFatalError(int code, const std::string& when);
  std::string InStepText() const;
  // A stop signal received: the run ends here as after a fatal error, with
  // 128 + the signal's number.
  void EndIfStopSignal();
  // The end of the clearing: the end state renamed into place when it is
  // complete and no stop signal came before; returns the code the run ends
  // with (0, 16 or that of an output file that failed before), or throws
  // 128 + n after a stop signal.
  int PutEndStateInPlace(int failure);
  // The name of interpolator `index` as the report of an allocation failure gives it.
  std::string_view InterpolatorName(std::size_t index) const;

  pass_observer pass_observer_;
  module_at_work at_work_;
  long long steps_computed_ = 0;
  bool rows_written_ = false;
};

}  // namespace velmo
