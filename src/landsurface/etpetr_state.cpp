// Evapotranspiration model: the state a warm start takes over, the mean
// relative sunshine of the daylight period with its count of steps.
#include <cstdio>
#include <string>

#include "framework/diagnostics.h"
#include "framework/gridio.h"
#include "framework/state_file.h"
#include "landsurface/etpetr.h"
#include "setup/statefile.h"

namespace velmo {
namespace {

constexpr const char* kSection = "[evapotranspiration]";
constexpr const char* kMeanSunshineName = "SSDTemp";
constexpr const char* kStepsLabel = "(daylight steps of SSDTemp)";
constexpr const char* kStartedLabel = "(daylight period started: 1, else 0)";
// Code of a block that cannot be read: that of a state that does not fit.
constexpr int kStateBlockCode = 71;

}  // namespace

carried_state verdunstungsmodellklasse::CarriedState() {
  carried_state state;
  state.block = {kSection,
                 {"daylight steps of SSDTemp", "daylight period started"},
                 [this](std::FILE* file) { WriteStateBlock(file); },
                 [this](const std::string& path) { ReadStateBlock(path); }};
  state.grids = {{kMeanSunshineName, mean_sunshine.rows(), state_grid_kind::kSigned,
                  [this](int r, int c) { return Computed(r, c); }, "at 0.5, as in a cold start"}};
  const bool kept = flow_control_parameter != 0 && KeepsMeanSunshine();
  state.read_block = state.read_files = kept && state_file && state_file->WarmStart();
  state.write = kept && ready && state_file && !state_file->Name().empty();
  return state;
}

void verdunstungsmodellklasse::ReadStateFile() { ReadCarriedState(CarriedState()); }

void verdunstungsmodellklasse::ReadStateBlock(const std::string& path) {
  const GridFile file(std::fopen(path.c_str(), "r"));
  // The soil model has opened it already: a file that went meanwhile holds
  // no block.
  state_file_reader reader(file.get());
  if (!file || !reader.FindLineContaining(kSection)) {
    *messages << "INFO: " << name << ": the state file " << path << " holds no block " << kSection
              << ": the mean relative sunshine " << kMeanSunshineName
              << " starts a new daylight period, as in a cold start"
              << "[end-entry]";
    return;
  }
  const auto fault = [&](const char* label, const char* holds) {
    RaiseFatal(messages,
               std::string("FATAL: error in storage file content reading ") + kSection + ": line " +
                   std::to_string(reader.Line()) + " of " + path + " holds " + holds + " before \"" + label +
                   "\"",
               kStateBlockCode);
  };
  int steps = 0, started = 0;
  std::string rest;
  if (!reader.ReadInt(steps) || steps < 0 || !reader.ReadLabel(kStepsLabel, rest))
    fault(kStepsLabel, "no whole number of 0 or more");
  if (!reader.ReadInt(started) || started < 0 || started > 1 || !reader.ReadLabel(kStartedLabel, rest))
    fault(kStartedLabel, "neither 0 nor 1");
  sunshine_steps = steps;
  daylight_started = started == 1;
}

void verdunstungsmodellklasse::WriteStateBlock(std::FILE* file) {
  std::fprintf(file, "%s\n%d %s\n%d %s\n\n", kSection, sunshine_steps, kStepsLabel, daylight_started ? 1 : 0,
               kStartedLabel);
}

}  // namespace velmo
