// The model application. The construction, the pass of the time loop, the
// menu's end-date and flush sequences and the clearing each list every module
// in its fixed place.
#include "app/modappli.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <sstream>

#include "app/end_state_recovery.h"
#include "app/module_builder.h"
#include "framework/diagnostics.h"
#include "framework/gridtable.h"
#include "framework/interrupt.h"
#include "framework/run_files.h"
#include "framework/zonalstat.h"
#include "landsurface/etpetr.h"
#include "landsurface/expokorr.h"
#include "landsurface/infilt.h"
#include "landsurface/interzep.h"
#include "meteo/meteoint.h"
#include "meteo/precipcorr.h"
#include "meteo/superposition.h"
#include "routing/abfluss.h"
#include "routing/dataassim.h"
#include "setup/defltuzr.h"
#include "setup/specialout.h"
#include "setup/tracers.h"
#include "snow/snowmod.h"

namespace velmo {
namespace {

constexpr const char* kSourceModule = "modappli";
// The set-up object's constructor ignores this value.
constexpr int kSetupUnusedArgument = 1;
// Interpolation methods that fit a station regression before each step.
constexpr int kFirstRegressionMethod = 10;
constexpr int kLastRegressionMethod = 11;
// Interception methods above this one run before the snow model.
constexpr int kLastSnowFirstInterceptionMethod = 10;
// Last argument of zonalstatistic::EndStep (not used by the writer).
constexpr int kEndStepFlag = 1;

constexpr const char* kMenuText =
    "SKIP: \nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all grids "
    "and "
    "buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on with simulation\n\nchoose "
    "one "
    "of the above options: ";

// The time loop's view of a meteorological interpolator.
class meteo_interpolator_slot : public interpolator_slot {
 public:
  explicit meteo_interpolator_slot(std::unique_ptr<meteointerpol> interpolator)
      : interpolator_(std::move(interpolator)) {}
  void GetCurrentDate(int& minute, int& hour, int& day, int& month, int& year) override {
    interpolator_->GetCurrentDate(minute, hour, day, month, year);
  }
  int InterpolationMethod() override { return interpolator_->GetMethod(); }
  void ComputeStationRegression(int flag) override { interpolator_->ComputeStationRegression(flag); }
  void InterpolateStep(int minute, int hour, int day, int month, int year) override {
    interpolator_->InterpolateStep(minute, hour, day, month, year);
  }
  void WriteOutputs() override { interpolator_->WriteOutputs(); }
  void ReadNextRecord() override { interpolator_->ReadNextRecord(); }
  bool IsEndOfData() override { return interpolator_->IsEndOfData(); }
  bool InputEndsWithCurrentRecord() override { return interpolator_->InputEndsWithCurrentRecord(); }
  void SetEndDateToCurrent() override { interpolator_->SetEndDateToCurrent(); }
  void FlushBuffers() override { interpolator_->FlushBuffers(); }
  void CleanUp() override { interpolator_->CleanUp(); }
  meteointerpol* Interpolator() override { return interpolator_.get(); }

 private:
  std::unique_ptr<meteointerpol> interpolator_;
};

// A date as the messages of the application show it.
std::string DateText(const model_date& d) {
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d %02d:%02d", d.day, d.month, d.year, d.hour, d.minute);
  return text;
}

}  // namespace

int ReadMenuAnswer(std::istream& in) {
  std::string word;
  if (!(in >> word)) return kMenuContinue;
  const char* first = word.data();
  const char* last = first + word.size();
  // A leading plus sign is part of a decimal integer; from_chars does not take it.
  if (first != last && *first == '+') ++first;
  int answer = kMenuContinue;
  if (std::from_chars(first, last, answer).ec != std::errc{}) return kMenuContinue;
  return answer >= kMenuContinue && answer <= kMenuFlushAndContinue ? answer : kMenuContinue;
}

menu_read ReadMenuWord(int fd, std::string& word) {
  word.clear();
  // The stop signals are let through only while the read waits (ppoll), so
  // that one coming just before the wait is not slept through.
  const sigset_t stops = StopSignals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  bool stopped = false;
  while (true) {
    if (PendingStopSignal() != 0) {
      stopped = true;
      break;
    }
    pollfd ready{fd, POLLIN, 0};
    if (ppoll(&ready, 1, nullptr, &before) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (word.empty()) continue;
      break;
    }
    if (word.size() < kMenuAnswerLength) word += c;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (stopped) return menu_read::stopped;
  return word.empty() ? menu_read::no_input : menu_read::answered;
}

int ReserveInterpolatorEntry(const grid_table& table, MessageStream* messages) {
  const int index = table.FirstFreeEntry();
  if (index < kGridTableLimit) return index;
  *messages << "FATAL: no more free grids in memeory, (max. " << kGridTableLimit << ")!\n"
            << "[end-entry]";
  throw ErrorCode{kNoFreeGridCode};
}

// ============================================================== construction

ModellApplication::ModellApplication(MessageStream* stream, int argc, char** argv, int position)
    : memory_handling(stream) {
  name = "ModellApplication";
  if (messages) messages->AttachRunFiles(&files);
  state_file.StageInto(&files.end_state);
  try {
    try {
      init(argc, argv, position);
    } catch (const std::bad_alloc&) {
      RaiseMemoryError(messages, std::string(at_work_.Name()), "while it is built");
    }
  } catch (...) {
    // The copy that was read stays for the user to see, and so do the
    // tables the run created.
    files.NotBuilt();
    files.PutControlCopyInPlace(OutputFolder());
    *messages << "FATAL: exceptions in ModellApplication::init() caught!"
              << "[end-entry]";
    throw;
  }
}

ModellApplication::~ModellApplication() {
  if (messages && messages->RunFiles() == &files) messages->AttachRunFiles(nullptr);
}

void ModellApplication::init(int /*argc*/, char** argv, int position) {
  *messages << "file " << kSourceModule << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  interrupt_state = 0;
  run_finished = false;
  control_file = argv[position];
  grids = grid_table::Create(messages);
  at_work_.Run("defaults", [&] { BuildSetup(); });
  BuildInterpolators();
  at_work_.Run("tracer_ini", [&] { BuildTracerDescriptions(); });
  BuildModules();
  // Every module has taken what it reads; what only the set-up read goes.
  defaults->ReleaseSetUpOnlyGrids();
  at_work_.Run("ModellApplication", [&] { CheckOutputsAgainstInputs(); });
  // Every module has read its section: the working copy of the control
  // file takes its name.
  if (!files.PutControlCopyInPlace(OutputFolder())) {
    const int error = errno;
    *messages << "FATAL: error opening " << control_file_intern
              << ": the working copy of the control file cannot take its name ("
              << (error == ESTALE ? "another file was put under the name of the copy" : std::strerror(error))
              << ")"
              << "[end-entry]";
    throw ErrorCode{kControlFileOpenErrorCode};
  }
  ready = 1;
}

// Every output named so far, and those the run will write under names known
// now (its grids and its state file), against every file the set-up read:
// none may overwrite one. Then the tables created while the run was built
// take their names.
void ModellApplication::CheckOutputsAgainstInputs() {
  const std::string* output_folder = settings.DefaultOutputDirectory;
  if (state_file.ReadsBlocks()) {
    std::string read = state_file.Name();
    modelobject::PrefixPath(settings.InitialStateDirectory, read);
    files.NoteInput(read, input_kind::state_file, "the state the run starts from");
  }
  // The files of the state of the run's end that each module carries. A
  // file beside the state file that a warm start read was noted as the
  // run's own state as it was read.
  bool blocks = false;
  for (const carried_state& state : CarriedStates()) {
    if (!state.write) continue;
    blocks = blocks || !state.block.section.empty();
    if (state.read_files || state_file.Name().empty()) continue;
    const auto note = [&](const std::string& name) {
      std::string path = modelobject::CarriedGridFile(state_file.Name(), name);
      modelobject::PrefixPath(output_folder, path);
      files.NoteLaterOutput(path, output_kind::end_grid, "the grid " + name + " beside the state file");
    };
    for (const carried_grid& grid : state.grids)
      if (grid.data) note(grid.name);
    for (const carried_stack& stack : state.stacks) note(stack.name);
  }
  if (blocks) {
    std::string written = state_file.NameToWrite();
    modelobject::PrefixPath(output_folder, written);
    files.NoteLaterOutput(written, output_kind::state_file, "the state file of the run's end");
  }
  CheckStateReadWhole();
  for (int i = 1; i < kGridTableLimit; ++i) {
    const grid_entry& entry = (*grids)[i];
    if (!entry.in_use()) break;
    if (entry.write_code <= 0 || entry.outname.empty() || entry.layers) continue;
    // Codes 1 and 4 write the plain name during the run too; the others
    // only at its end (8: once, under a name of its own).
    const int code = entry.write_code % 10;
    std::string path = code == 8 ? entry.outname + ".filled" : entry.outname;
    // netCDF grids are written as "<name>.nc".
    if (settings.WriteNetcdfGrids) path += ".nc";
    modelobject::PrefixPath(output_folder, path);
    const bool during_run = code == 1 || code == 4 || code == 8;
    files.NoteLaterOutput(path, during_run ? output_kind::grid : output_kind::end_grid,
                          "the grid " + entry.name, entry.data);
  }
  files.Built(messages);
}

// The state files are read one by one while the run is built: a run that
// puts its new set in place in the input folder meanwhile would give this
// one the state of two runs. The set read is whole when no journal of that
// folder is under way now and every file read still has its name (the
// journal is there from before the first rename to after the last, so a
// file read before a rename that this check comes after has lost its name).
void ModellApplication::CheckStateReadWhole() {
  const std::string* input_folder = settings.InitialStateDirectory;
  std::error_code ignored;
  // A folder this run holds has no other writer.
  if (std::filesystem::equivalent(FolderName(input_folder), FolderName(settings.DefaultOutputDirectory),
                                  ignored) ||
      files.CompletesJournalIn(FolderName(input_folder)))
    return;
  const bool journal = JournalStaysIn(input_folder);
  const std::vector<std::string> replaced = files.InputsReplacedIn(FolderName(input_folder));
  if (!journal && replaced.empty()) return;
  *messages << "FATAL: another run put its state set in place in the input folder "
            << FolderName(input_folder) << " while this run read it (";
  if (replaced.empty()) {
    *messages << "its journal " << FileIn(input_folder, kEndStateJournalName) << " stays";
  } else {
    *messages << ListOfFiles(replaced) << (replaced.size() == 1 ? " was" : " were") << " replaced";
  }
  *messages << "): the state read may be that of two runs, so this run ends before its first step; start it "
               "again"
            << "[end-entry]";
  throw ErrorCode{kOutputFolderLockedCode};
}

std::string ModellApplication::OutputFolder() const {
  const std::string* folder = defaults ? defaults->DefaultOutputDirectory.get() : nullptr;
  return folder ? *folder : std::string();
}

void ModellApplication::BuildSetup() {
  // Ready once every stage has run.
  BuildModule(messages, defaults,
              [&] {
                return MakeHandingBackCode<defaultini>(messages, control_file, kSetupUnusedArgument,
                                                       grids.get());
              },
              {.set_ready = false});
  // The first stage reads the global sections, which name the folders.
  bool done = false;
  defaults->InitializeStage(done);
  // Before the first file is read or written in them: another run writing to
  // the same folder ends this one here, and a state set that a run killed
  // while it was put in place is completed.
  const std::string* output_folder = defaults->DefaultOutputDirectory.get();
  output_lock = run_lock::Take(messages, output_folder);
  // A journal may rename none of the files the run keeps to itself.
  std::vector<file_identity> kept;
  KeepFromJournals(kept, control_file, "the control file");
  KeepFromJournals(kept, ControlFileToOpen(messages, control_file + ".intern"),
                   "the control file's working copy");
  KeepFromJournals(kept, messages->DiagFileName(), "the diagnostics file");
  KeepFromJournals(kept, output_lock->path(), "the lock file of the output folder");
  const std::string* input_folder = defaults->InitialStateDirectory.get();
  KeepFromJournals(kept, FileIn(input_folder, kRunLockName), "the lock file of the input folder");
  CompleteStateOfRunBefore(messages, output_folder, input_folder, kept);
  RemoveLeftoversOfEndedRuns(messages, output_folder, control_file);
  files.end_state.JournalAt(FileIn(output_folder, kEndStateJournalName));
  while (!done) defaults->InitializeStage(done);
  defaults->CreateGridStatistics();
  settings = defaults->GetSettings();
  settings.state_file = &state_file;
  defaults->state_file = &state_file;
  control_file_intern = settings.control_file_name;
  defaults->SetReady(1);
}

void ModellApplication::BuildInterpolators() {
  interpolators.clear();
  interpolators.resize(static_cast<std::size_t>(std::max(settings.meteo_count, 0)) + 1);
  // Variables with the same cells, stations and weighting share their cell
  // lists and weights.
  auto shared_pool = std::make_shared<interpolator_pool>();
  for (int k = 1; k <= settings.meteo_count; ++k) {
    const int result_entry = ReserveInterpolatorEntry(*grids, messages);
    const std::string& variable = settings.meteo_names[static_cast<std::size_t>(k)];
    at_work_.Run(variable, [&] {
      int error = 0;
      // The constructor throws its own code.
      auto interpolator =
          std::make_unique<meteointerpol>(error, messages, variable, settings, grids.get(), result_entry);
      interpolator->SetStationWarning(settings.station_warning);
      interpolator->ShareThrough(shared_pool);
      interpolator->SetIntervalEndShift(settings.min_to_int_end / kMinutesPerHour);
      interpolator->SetReady(1);
      interpolators[static_cast<std::size_t>(k)] =
          std::make_unique<meteo_interpolator_slot>(std::move(interpolator));
    });
  }
}

void ModellApplication::BuildTracerDescriptions() {
  BuildModule(messages, tracer_ini, [&] {
    return MakeHandingBackCode<tracer_ini_class>(
        messages, control_file_intern, settings.WriteAsciiGrids, settings.WriteDoubleGrids,
        settings.WriteNetcdfGrids, settings.InitialStateDirectory, settings.DefaultOutputDirectory);
  });
  TakeTracerDescriptions();
}

// The one place where the modules' tracers come from. The description object
// keeps what it read to itself; no tracers are handed on yet, so no module
// sets up tracer storages. Handing them on means taking tracer_ini's count
// and descriptions here.
void ModellApplication::TakeTracerDescriptions() {
  tracer_count = 0;
  tracer_descriptions = nullptr;
}

// Each module is built and stored by one BuildModule call (which also sets it
// ready unless it is given {.set_ready = false}) and then connected to those
// built before it.
void ModellApplication::BuildModules() {
  BuildCorrections();
  BuildLandSurface();
  BuildRouting();
  at_work_.Run("snow_model", [&] {
    if (snow->GetFlowControlParameter() <= 0) return;
    snow->SetSubbasinRunoff(infiltration->GetSubbasinRunoff());
    snow->ReadStorageFile();
    snow->SetReady(1);
  });
  at_work_.Run("special_output", [&] {
    BuildModule(messages, special_output,
                [&] { return std::make_unique<SpecialOutputClass>(messages, settings, grids.get()); },
                {.other_failure = kSpecialOutputErrorCode, .set_ready = false});
    if (routing->GetFlowControlParameter() != 0) routing->CollectReservoirs(reservoirs);
  });
  // Never set ready by the application; it marks itself ready once its rules are read.
  at_work_.Run("data_assimilation", [&] {
    BuildModule(
        messages, assimilation,
        [&] { return std::make_unique<data_assimilation>(messages, settings, grids.get(), reservoirs); },
        {.set_ready = false});
  });
}

// The superposition and the corrections of precipitation and radiation.
void ModellApplication::BuildCorrections() {
  // The correction takes the interpolators themselves (those of the control
  // file, by the index of their variable), not the time loop's view of them.
  std::vector<meteointerpol*> meteo;
  at_work_.Run("RegionalSuperposition", [&] {
    // Never set ready; its constructor catches nothing, so a code thrown
    // while it reads its entities passes straight on.
    BuildModule(messages, superposition,
                [&] { return std::make_unique<RegionalSuperposition>(messages, settings, grids.get()); },
                {.set_ready = false});
    meteo.assign(static_cast<std::size_t>(std::max(settings.meteo_count, 0)) + 1, nullptr);
    for (std::size_t k = 1; k < meteo.size() && k < interpolators.size(); ++k)
      if (interpolators[k]) meteo[k] = interpolators[k]->Interpolator();
  });
  at_work_.Run("precipitation_correction", [&] {
    BuildModule(messages, precipitation_correction,
                [&] { return std::make_unique<precicorrclass>(messages, meteo, settings, grids.get()); },
                {.set_ready = false});
    precipitation_correction->SetMaxElevation(defaults->GetMaxElevation());
    precipitation_correction->SetReady(1);
  });
  at_work_.Run("radiation_correction", [&] {
    BuildModule(messages, radiation_correction,
                [&] { return std::make_unique<expokorrklasse>(messages, settings, grids.get()); });
  });
}

// The evapotranspiration, snow, interception and soil models, their tracer
// storages and their lakes.
void ModellApplication::BuildLandSurface() {
  at_work_.Run("evapotranspiration", [&] {
    BuildModule(messages, evapotranspiration,
                [&] { return std::make_unique<verdunstungsmodellklasse>(messages, settings, grids.get()); },
                {.set_ready = false});
    evapotranspiration->LinkSoilGrids();
    evapotranspiration->SetRadiationCorrectionGrid(radiation_correction->GetCorrectionGrid());
  });
  at_work_.Run("snow_model", [&] {
    BuildModule(messages, snow,
                [&] { return std::make_unique<schneemodellklasse>(messages, settings, grids.get()); },
                {.set_ready = false});
    snow->SetRadiationCorrectionGrid(radiation_correction->GetCorrectionGrid());
    evapotranspiration->SetSnowStorageGrid(snow->GetSnowStorageGrid());
    evapotranspiration->SetSnowMethod(snow->GetMethod());
    evapotranspiration->SetReady(1);
  });
  at_work_.Run("interception_model", [&] {
    BuildModule(messages, interception,
                [&] { return std::make_unique<interzeptionsmodellklasse>(messages, settings, grids.get()); },
                {.set_ready = false});
    interception_method = interception->GetMethod();
    interception_first = interception_method > kLastSnowFirstInterceptionMethod;
    if (interception_first) interception->SetSnowParameters(snow->GetTransZone(), snow->GetT0R());
    snow->LinkInputGrids(interception_first);
  });
  at_work_.Run("infiltration_model", [&] {
    BuildModule(messages, infiltration,
                [&] { return std::make_unique<infiltrationsmodellklasse>(messages, settings, grids.get()); },
                {.set_ready = false});
    infiltration->LinkInputGrids(interception_first);
    infiltration->SetCanopyRelease(&interception->CanopyRelease());
    // A warm start from the state grids goes on from the season and the
    // vegetation of the run before's last day, as the continuous run would.
    defaults->ReadStateFile();
    evapotranspiration->ReadStateFile();
    interception->ReadStateFile();
    BuildTracerStorages();
    // Lakes:
    evapotranspiration->InitLakeModel("[lake_model]");
    snow->InitLakeModel("[lake_model]");
  });
}

// SetUpTracers hands its code back (ThrowHandedBackCode).
void ModellApplication::BuildTracerStorages() {
  int tracer_error = 0;
  snow->SetUpTracers(tracer_error, tracer_count, tracer_descriptions);
  ThrowHandedBackCode(tracer_error);
  int error = 0;
  interception->SetUpTracers(error, tracer_count, tracer_descriptions);
  ThrowHandedBackCode(error);
  interception->SetReady(1);
  infiltration->SetUpTracers(error, tracer_count, tracer_descriptions);
  ThrowHandedBackCode(error);
  infiltration->SetReady(1);
}

// The routing model works on the soil model's subbasins and takes its runoff
// and the read mode of the state file. Without the soil model it gets the
// zones of the zone grid and no runoff, which ends the run (code 43) when it
// routes.
void ModellApplication::BuildRouting() {
  subbasin_zones subbasins{settings.zone_table, settings.zone_code_map, settings.zone_count,
                           settings.max_zone_code};
  if (infiltration->GetFlowControlParameter() != 0) subbasins = infiltration->Subbasins();
  const int storage_read_mode = state_file.ReadMode();
  at_work_.Run("routing_model", [&] {
    BuildModule(messages, routing,
                [&] {
                  return std::make_unique<abflussmodellklasse>(messages, settings, grids.get(), subbasins,
                                                               storage_read_mode);
                },
                {.set_ready = false});
    routing->LinkInputGrids(interception_first);
    if (routing->GetFlowControlParameter() <= 0) return;
    routing->SetSubbasinRunoff(infiltration->GetSubbasinRunoff());
    routing->InitializeRouting();
    routing->SetChannelStateRecords();
    routing->ReadStorageFile();
    routing->SetReady(1);
  });
}

std::vector<carried_state> ModellApplication::CarriedStates() {
  std::vector<carried_state> states;
  if (routing) states.push_back(routing->CarriedState());
  if (infiltration) {
    states.push_back(infiltration->InfiltrationCarriedState());
    states.push_back(infiltration->CarriedState());
  }
  if (interception) states.push_back(interception->CarriedState());
  if (snow) states.push_back(snow->CarriedState());
  if (evapotranspiration) states.push_back(evapotranspiration->CarriedState());
  if (defaults) states.push_back(defaults->CarriedState());
  return states;
}

void ModellApplication::InstallInterpolator(std::unique_ptr<interpolator_slot> interpolator) {
  if (interpolators.empty()) interpolators.resize(1);
  interpolators.push_back(std::move(interpolator));
}

void ModellApplication::InstallPassObserver(pass_observer observer) { pass_observer_ = std::move(observer); }

// ============================================================== time loop

int ModellApplication::run() {
  const auto failed = [this] {
    *messages << "FATAL: Exception in Modellapplication::run() caught!"
              << "[end-entry]";
  };
  try {
    while (!run_finished) {
      EndIfStopSignal();
      RunPass();
      ++steps_computed_;
    }
    // The clearing would write the state file.
    EndIfStopSignal();
  } catch (ErrorCode code) {
    // Cancelling without saving (answer 2) keeps its meaning: nothing is written.
    if (code != kCancelledNowCode && !rows_written_) WriteRowsAfterFatalError(code, InStepText());
    failed();
    throw;
  } catch (const std::bad_alloc&) {
    try {
      RaiseMemoryError(messages, std::string(at_work_.Name()), "in its step of " + DateText(current_date));
    } catch (ErrorCode code) {
      WriteRowsAfterFatalError(code, InStepText());
      failed();
      throw;
    }
  } catch (...) {
    WriteRowsAfterFatalError(kUnexpectedErrorCode, InStepText());
    failed();
    throw;
  }
  // A Ctrl-C in the last pass had no pass left to show the menu; its pending
  // state (1) is the result.
  return interrupt_state;
}

template <typename Part>
void ModellApplication::ForEachInterpolator(Part&& part) {
  for (std::size_t k = 0; k < interpolators.size(); ++k)
    if (interpolators[k]) at_work_.Run(InterpolatorName(k), [&] { part(*interpolators[k], k); });
}

void ModellApplication::RunPass() {
  if (interrupt_state == 1) ShowInterruptMenu();
  // Input that ends before the end date closes the run with this step, as
  // the menu's answer 1 does, so that every end-of-run output is written.
  if (InputEndsWithCurrentRecord()) EndWithCurrentStep();

  current_date = DateOfCurrentRecord();
  const model_date d = current_date;
  ForEachInterpolator([&](interpolator_slot& slot, std::size_t) {
    const int method = slot.InterpolationMethod();
    if (method >= kFirstRegressionMethod && method <= kLastRegressionMethod) slot.ComputeStationRegression(0);
  });
  // Precipitation is corrected at the stations unless the superposition is
  // on, then on the grid after it.
  const bool superposition_on = superposition->GetFlowControlParameter() != 0;
  PassPart(precipitation_correction->name, pass_phase::kStationRegressionAndCorrection, [&] {
    if (!superposition_on) precipitation_correction->CorrectStationValues();
  });
  ForEachInterpolator([&](interpolator_slot& slot, std::size_t k) {
    slot.InterpolateStep(d.minute, d.hour, d.day, d.month, d.year);
    PhaseDone(pass_phase::kInterpolation, static_cast<int>(k));
  });
  at_work_.Run(superposition->name,
               [&] { superposition->RunTimeStep(d.minute, d.hour, d.day, d.month, d.year); });
  PassPart(precipitation_correction->name, pass_phase::kSuperpositionAndGridCorrection, [&] {
    if (superposition_on || precipitation_correction->GridMode()) precipitation_correction->CorrectGrid();
  });
  PassPart(defaults->name, pass_phase::kSetupUpdate, [&] { UpdateSetup(d); });
  // Observed states replace the modelled ones before any grid is written or process runs.
  PassPart(assimilation->name, pass_phase::kAssimilation,
           [&] { assimilation->RunTimeStep(d.minute, d.hour, d.day, d.month, d.year); });
  ForEachInterpolator([&](interpolator_slot& slot, std::size_t k) {
    slot.WriteOutputs();
    PhaseDone(pass_phase::kInterpolatorOutput, static_cast<int>(k));
  });
  PassPart(superposition->name, pass_phase::kSuperpositionOutput, [&] { superposition->WriteOutputs(); });

  RunProcesses(d);

  PassPart(defaults->name, pass_phase::kSetupOutput, [&] {
    defaults->WriteStandardGrids(d.minute, d.hour, d.day, d.month, d.year);
    defaults->WriteVariableGrids(d.minute, d.hour, d.day, d.month, d.year);
    WriteGridStatistics();
  });
  PassPart(special_output->name, pass_phase::kSpecialOutput,
           [&] { special_output->RecordStep(d.minute, d.hour, d.day, d.month, d.year); });
  ForEachInterpolator([&](interpolator_slot& slot, std::size_t k) {
    slot.ReadNextRecord();
    PhaseDone(pass_phase::kNextRecord, static_cast<int>(k));
  });
  run_finished = EveryInterpolatorAtEnd();
  if (pass_observer_) pass_observer_(*this);
}

void ModellApplication::UpdateSetup(const model_date& d) {
  const int interval = VegetationInterval();
  defaults->ReadPeriodicGrids(d.minute, d.hour, d.day, d.month, d.year, interval);
  // The soil model's grids (none while it is off).
  defaults->UpdateVegetationParameters(d.minute, d.hour, d.day, d.month, d.year, interval,
                                       infiltration->grid(bodenmodellklasse::kSoilStorageOldGrid),
                                       infiltration->grid(bodenmodellklasse::kSaturatedPartitionGrid),
                                       infiltration->grid(bodenmodellklasse::kInactiveCapacityGrid),
                                       infiltration->grid(bodenmodellklasse::kInactiveMoistureGrid));
}

void ModellApplication::RunProcesses(const model_date& d) {
  PassPart(radiation_correction->name, pass_phase::kRadiationCorrection,
           [&] { radiation_correction->RunTimeStep(d.minute, d.hour, d.day, d.month, d.year); });
  PassPart(evapotranspiration->name, pass_phase::kPotentialEvapotranspiration, [&] {
    evapotranspiration->PotentialEvapotranspiration(d.minute, d.hour, d.day, d.month, d.year);
  });
  PassPart(evapotranspiration->name, pass_phase::kSnowEvaporation,
           [&] { evapotranspiration->SnowEvaporation(d.minute, d.hour, d.day, d.month, d.year); });
  const auto run_snow = [&] {
    PassPart(snow->name, pass_phase::kSnow, [&] {
      snow->RunTimeStep(d.minute, d.hour, d.day, d.month, d.year);
      snow->RunGlacierStep(d.minute, d.hour, d.day, d.month, d.year);
      // The canopy that filled before the snow follows a yearly glacier
      // update of this step, and then writes its grids.
      if (interception_first) interception->FinishStepAfterSnow();
    });
  };
  const auto run_interception = [&] {
    PassPart(interception->name, pass_phase::kInterception,
             [&] { interception->RunTimeStep(d.minute, d.hour, d.day, d.month, d.year); });
  };
  if (interception_first) {
    run_interception();
    run_snow();
  } else {
    run_snow();
    run_interception();
  }
  PassPart(infiltration->name, pass_phase::kSoil,
           [&] { infiltration->RunTimeStep(d.minute, d.hour, d.day, d.month, d.year); });
  PassPart(evapotranspiration->name, pass_phase::kRealEvapotranspiration,
           [&] { evapotranspiration->RealEvapotranspiration(d.minute, d.hour, d.day, d.month, d.year); });
  PassPart(routing->name, pass_phase::kRouting,
           [&] { routing->RunTimeStep(d.minute, d.hour, d.day, d.month, d.year); });
}

std::string_view ModellApplication::InterpolatorName(std::size_t index) const {
  meteointerpol* module = interpolators[index]->Interpolator();
  return module ? std::string_view(module->name) : std::string_view("meteorological interpolator");
}

// Every table gets the rows of the steps computed; the state file is not
// written, as the modules' states need not fit together after a failure.
void ModellApplication::WriteRowsAfterFatalError(int code, const std::string& when) {
  rows_written_ = true;
  // Grids of the run's end already written stay temporaries.
  const std::vector<std::string> end_state = files.end_state.Discard();
  messages->BeginClosing();
  FlushOutputs();
  const int unwritten = messages->OutputFailureCount();
  messages->EndClosing();
  *messages << "ERROR: the run ends with code " << code << " " << when << ": ";
  if (unwritten == 0) {
    *messages << "the rows of the steps computed are written to the tables";
  } else {
    *messages << unwritten << (unwritten == 1 ? " table" : " tables")
              << " could not be written (the ERROR entries name them), the others hold the rows of the steps "
                 "computed";
  }
  *messages << "; no state file is written";
  if (!end_state.empty()) *messages << " and no state grid (" << ListOfFiles(end_state) << ")";
  *messages << ": the state files of the run before are left as they were"
            << "[end-entry]";
}

std::string ModellApplication::InStepText() const {
  return "in its step " + std::to_string(steps_computed_ + 1);
}

void ModellApplication::EndIfStopSignal() {
  const int signal_number = PendingStopSignal();
  if (signal_number == 0) return;
  const int code = ExitStatusOfSignal(signal_number);
  *messages << "ERROR: the run is ended by " << StopSignalName(signal_number) << " (signal " << signal_number
            << ")"
            << "[end-entry]";
  WriteRowsAfterFatalError(code, "after its step " + std::to_string(steps_computed_));
  throw ErrorCode{code};
}

model_date ModellApplication::DateOfCurrentRecord() {
  for (auto& interpolator : interpolators) {
    if (!interpolator) continue;
    model_date d;
    interpolator->GetCurrentDate(d.minute, d.hour, d.day, d.month, d.year);
    return d;
  }
  return model_date{kNoDate, kNoDate, kNoDate, kNoDate, kNoDate};
}

bool ModellApplication::InputEndsWithCurrentRecord() {
  bool ends = false;
  // Every interpolator is asked, so that each one that ends gives its warning.
  for (auto& interpolator : interpolators)
    if (interpolator && interpolator->InputEndsWithCurrentRecord()) ends = true;
  return ends;
}

bool ModellApplication::EveryInterpolatorAtEnd() {
  return std::ranges::all_of(interpolators,
                             [](auto& interpolator) { return !interpolator || interpolator->IsEndOfData(); });
}

// Interval (minutes) of the set-up object's per-step updates: the
// evapotranspiration model's when it is on, else a day.
int ModellApplication::VegetationInterval() {
  if (evapotranspiration && evapotranspiration->GetFlowControlParameter() != 0)
    return evapotranspiration->GetTimeInterval();
  return kMinutesPerDay;
}

// Zone statistics of the set-up object's grids that have a statistics file.
void ModellApplication::WriteGridStatistics() {
  const int last_entry = std::min(settings.grid_count + 2, kGridTableLimit - 1);
  auto statistics_of = [this](int index) -> zonalstatistic* {
    const grid_entry& entry = (*grids)[index];
    return entry.statfile.empty() ? nullptr : entry.statistics;
  };
  for (int i = 2; i <= last_entry; ++i)
    if (zonalstatistic* statistics = statistics_of(i)) statistics->StartStep();
  defaults->AccumulateGridStatistics();
  const model_date& d = current_date;
  for (int i = 2; i <= last_entry; ++i)
    if (zonalstatistic* statistics = statistics_of(i))
      statistics->EndStep(d.year, d.month, d.day, d.hour, d.minute, kEndStepFlag);
}

// ============================================================== Ctrl-C menu

void ModellApplication::ShowInterruptMenu() {
  // A second press while the menu waits for its answer ends the run at once.
  interrupt_state = kMenuOpen;
  *messages << kMenuText << "[end-entry]";
  std::string word;
  const menu_read read = ReadMenuWord(STDIN_FILENO, word);
  // A stop signal leaves the menu: the run ends as it does between steps.
  if (read == menu_read::stopped) EndIfStopSignal();
  std::istringstream answer_word(word);
  int answer = ReadMenuAnswer(answer_word);
  if (read == menu_read::no_input) {
    // A batch job (standard input at its end) has no one to answer: the
    // press asked for the run to end, so it ends with this step.
    *messages
        << "WARNING: the Ctrl-C menu cannot read an answer (standard input is at its end): the run ends "
           "with this step, as with answer "
        << kMenuCancelAfterStep << "[end-entry]";
    answer = kMenuCancelAfterStep;
  }
  interrupt_state = answer;
  switch (answer) {
    case kMenuCancelAfterStep:
      EndWithCurrentStep();
      interrupt_state = kCancelledAfterStepCode;
      break;
    case kMenuCancelNow:
      *messages << "WARNING: program manually killed by pressing Ctrl-C and selecting 2![end-entry]";
      throw ErrorCode{kCancelledNowCode};
    case kMenuFlushAndContinue:
      FlushForMenu();
      interrupt_state = 0;
      break;
    default:
      break;
  }
  ArmInterruptHandler();
}

// The current record becomes the last step of every interpolator and module,
// so that every output interval closes with it. Without an interpolator the
// date is that of the pass to come (all fields -9999), which every module then
// takes as the end of the run.
void ModellApplication::EndWithCurrentStep() {
  for (auto& interpolator : interpolators)
    if (interpolator) interpolator->SetEndDateToCurrent();
  current_date = DateOfCurrentRecord();
  const model_date& d = current_date;
  radiation_correction->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
  superposition->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
  evapotranspiration->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
  snow->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
  interception->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
  infiltration->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
  routing->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
  defaults->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
  special_output->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
}

void ModellApplication::FlushForMenu() {
  for (auto& interpolator : interpolators)
    if (interpolator) interpolator->FlushBuffers();
  superposition->FlushBuffers();
  evapotranspiration->FlushBuffers();
  snow->FlushBuffers();
  interception->FlushBuffers();
  infiltration->FlushBuffers();
  routing->FlushBuffers();
  special_output->FlushAll();
  defaults->FlushBuffers();
}

// ============================================================== clearing

void ModellApplication::ClearMemory() {
  try {
    // A file that cannot be written stops nothing: every module is flushed
    // and cleaned up, and the run ends with the first failure's code.
    messages->BeginClosing();
    Clear();
    const int failure = PutEndStateInPlace(messages->EndClosing());
    if (failure != 0) {
      *messages
          << "FATAL: not every output could be written (the ERROR entries name the files); the run ends "
             "with code "
          << failure << "[end-entry]";
      throw ErrorCode{failure};
    }
  } catch (...) {
    messages->EndClosing();
    *messages << "FATAL: Exception in Modellapplication::ClearMemory() caught!"
              << "[end-entry]";
    throw;
  }
}

namespace {

std::string SignalText(int signal_number) {
  return std::string(StopSignalName(signal_number)) + " (signal " + std::to_string(signal_number) + ")";
}

}  // namespace

int ModellApplication::PutEndStateInPlace(int failure) {
  end_state_set& set = files.end_state;
  const std::vector<std::string> end_files = set.Files();
  const std::string kept = "the state files of the run before are left as they were";
  if (set.Failed()) {
    set.Discard();
    *messages << "ERROR: the state of the run's end is not written: " << ListOfFiles(set.FailedFiles())
              << " could not be written completely, so no file of it (" << ListOfFiles(end_files)
              << ") replaces its file; " << kept << "[end-entry]";
    return failure != 0 ? failure : kStateFileWriteErrorCode;
  }
  end_state_set::commit_result result;
  {
    // A stop asked for before this point keeps the state of the run before;
    // one that comes while the set is renamed waits for it.
    const stop_signals_held held;
    if (const int signal_number = PendingStopSignal(); signal_number != 0) {
      set.Discard();
      *messages << "ERROR: the run is ended by " << SignalText(signal_number)
                << " while it was being closed: the rows of the steps computed are written to the tables";
      if (!end_files.empty())
        *messages << ", the state of the run's end is not written (" << ListOfFiles(end_files)
                  << "): " << kept;
      *messages << "[end-entry]";
      throw ErrorCode{ExitStatusOfSignal(signal_number)};
    }
    result = set.Commit();
  }
  if (!result.committed && !end_files.empty()) {
    const std::string why = result.Reason();
    if (!result.pending) {
      *messages << "ERROR: the state of the run's end is not written: " << result.failed_file
                << " could not be put on the disk (" << why << "), so no file of it ("
                << ListOfFiles(end_files) << ") replaces its file; " << kept << "[end-entry]";
    } else {
      *messages << "ERROR: the state of the run's end is written only in part: " << result.failed_file
                << " cannot take its name (" << why << ")";
      if (!result.renamed.empty())
        *messages << "; " << ListOfFiles(result.renamed) << " are of this run's end";
      *messages << "; the journal " << set.Journal()
                << " lists the files still to be put in place: the next run that uses this folder "
                   "completes them before it starts, or ends with code "
                << kEndStateJournalErrorCode << " while it cannot"
                << "[end-entry]";
    }
    if (failure == 0) failure = kStateFileWriteErrorCode;
  }
  if (result.committed && result.flush_error != 0) {
    *messages << "ERROR: the state of the run's end is put in place, but the folder "
              << result.unflushed_folder << " cannot be flushed to the disk ("
              << std::strerror(result.flush_error) << "): the new names may not be on it; the journal "
              << set.Journal()
              << " stays, so that the next run that uses this folder puts the set in place again"
              << "[end-entry]";
    if (failure == 0) failure = kStateFileWriteErrorCode;
  }
  end_state_written = result.committed && !end_files.empty();
  if (const int signal_number = PendingStopSignal(); signal_number != 0) {
    *messages << "ERROR: the run is ended by " << SignalText(signal_number) << " while it was being closed";
    if (!end_files.empty())
      *messages << ", after the state of its end was written: the tables and the state files ("
                << ListOfFiles(end_files) << ") are those of the run's end";
    *messages << "[end-entry]";
    throw ErrorCode{ExitStatusOfSignal(signal_number)};
  }
  return failure;
}

template <typename Step>
void ModellApplication::KeepGoing(std::string_view module, Step&& step) {
  try {
    try {
      step();
    } catch (const std::bad_alloc&) {
      RaiseMemoryError(messages, std::string(module), "while its outputs are written");
    }
  } catch (ErrorCode code) {
    messages->NoteOutputFailure(code);
  } catch (...) {
    messages->NoteOutputFailure(kUnexpectedErrorCode);
  }
}

void ModellApplication::FlushOutputs() {
  for (std::size_t k = 0; k < interpolators.size(); ++k) {
    if (interpolators[k]) KeepGoing(InterpolatorName(k), [&] { interpolators[k]->FlushBuffers(); });
  }
  const auto flush = [this](auto& module) {
    if (module) KeepGoing(module->name, [&] { module->FlushBuffers(); });
  };
  flush(evapotranspiration);
  flush(snow);
  flush(interception);
  flush(infiltration);
  flush(routing);
  flush(superposition);
  if (special_output) KeepGoing(special_output->name, [&] { special_output->FlushAll(); });
  flush(assimilation);
  flush(defaults);
}

void ModellApplication::Clear() {
  *messages << "end of simulation reached successfully!"
            << "[end-entry]";
  *messages << "free memory ..."
            << "[end-entry]";

  FlushOutputs();

  // Interpolators, last to first.
  for (std::size_t k = interpolators.size(); k-- > 1;) {
    if (interpolators[k]) KeepGoing(InterpolatorName(k), [&] { interpolators[k]->CleanUp(); });
  }
  settings.meteo_names.clear();
  *messages << "meteointerpolators are freed..."
            << "[end-entry]";

  // Tracer storages.
  const auto free_tracers = [this](auto& module) {
    if (module) KeepGoing(module->name, [&] { module->FreeTracers(); });
  };
  free_tracers(snow);
  free_tracers(interception);
  free_tracers(infiltration);

  // Clean-ups, in the order of CarriedStates: the routing model writes the
  // state file, the soil, snow and evapotranspiration models append their
  // blocks, and the set-up's files beside it come last.
  const auto clean_up = [this](auto& module) {
    if (module) KeepGoing(module->name, [&] { module->CleanUp(); });
  };
  clean_up(routing);
  clean_up(infiltration);
  clean_up(interception);
  clean_up(snow);
  clean_up(evapotranspiration);
  clean_up(radiation_correction);
  clean_up(superposition);
  clean_up(precipitation_correction);
  clean_up(tracer_ini);
  clean_up(special_output);
  clean_up(assimilation);
  clean_up(defaults);

  control_file.clear();
  control_file_intern.clear();
  if (settings.output_list_count > 0) {
    settings.output_list.clear();
    settings.output_list_count = 0;
  }

  *messages << "o.k."
            << "[end-entry]";
  *messages << "now removing modules...";
  while (!interpolators.empty()) interpolators.pop_back();
  settings.meteo_count = 0;
  tracer_ini.reset();
  routing.reset();
  infiltration.reset();
  interception.reset();
  snow.reset();
  evapotranspiration.reset();
  radiation_correction.reset();
  superposition.reset();
  precipitation_correction.reset();
  special_output.reset();
  assimilation.reset();
  defaults.reset();
  // The table goes last, so that no module outlives the table it points into.
  grids.reset();
  ready = 0;
  *messages << "o.k.\n\nthe end."
            << "[end-entry]";
}

}  // namespace velmo
