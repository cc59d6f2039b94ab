// Evapotranspiration model: the state a warm start takes over, the mean
// relative sunshine of the daylight period with its count of steps.
#include <cstdio>
#include <string>

#include "framework/diagnostics.h"
#include "framework/gridio.h"
#include "framework/state_file.h"
#include "landsurface/etpetr.h"
#include "physics/units.h"
#include "setup/statefile.h"

namespace velmo {
namespace {

constexpr const char* kSection = "[evapotranspiration]";
constexpr const char* kMeanSunshineName = "SSDTemp";
constexpr const char* kStepsLabel = "(daylight steps of SSDTemp)";
constexpr const char* kStartedLabel = "(daylight period started: 1, else 0)";
constexpr int kDaysPerLeapYear = 366;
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

void verdunstungsmodellklasse::ReadStateFile() {
  const carried_state state = CarriedState();
  ReadCarriedState(state);
  if (!state.read_files) return;
  // The relative sunshine of a step lies within 0 to 1: the grid holds its
  // mean (0 to 1) after a daylight period and its sum over the period's
  // steps (the block's count) while the period lasts.
  const double largest = daylight_started ? sunshine_steps : 1.0;
  const std::string file = CarriedGridFile(state_file->Name(), kMeanSunshineName);
  for (int r = first_row; r <= last_row; ++r)
    for (int c = 1; c <= ncols; ++c) {
      const double value = mean_sunshine[r][c];
      if (Computed(r, c) && !(value >= -kShareRounding && value <= largest + kShareRounding))
        RefuseStateValue(file, r, c, value,
                         daylight_started ? ", outside 0 to " + std::to_string(sunshine_steps) +
                                                ", the range of the relative sunshine summed over the " +
                                                std::to_string(sunshine_steps) +
                                                " daylight steps of the period the state file's block counts"
                                          : ", outside 0 to 1, the range of the mean relative sunshine");
    }
}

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
  const auto fault = [&](int line, const char* label, const std::string& holds) {
    RaiseFatal(messages,
               std::string("FATAL: error in storage file content reading ") + kSection + ": line " +
                   std::to_string(line) + " of " + path + " holds " + holds + " before \"" + label + "\"",
               kStateBlockCode);
  };
  // A daylight period ends with the first step of the night: it lasts at
  // most a day or, with steps of some hours or near the poles, some months;
  // never a year.
  const int most_steps = static_cast<int>(kDaysPerLeapYear * kMinutesPerDay / time_interval);
  int steps = 0, started = 0;
  std::string rest;
  const int steps_line = reader.Line();
  if (!reader.ReadInt(steps) || steps < 0 || steps > most_steps || !reader.ReadLabel(kStepsLabel, rest))
    fault(steps_line, kStepsLabel,
          "no whole number of 0 to " + std::to_string(most_steps) + " (the steps of a leap year)");
  const int started_line = reader.Line();
  if (!reader.ReadInt(started) || started < 0 || started > 1 || !reader.ReadLabel(kStartedLabel, rest))
    fault(started_line, kStartedLabel, "neither 0 nor 1");
  if (started == 1 && steps == 0)
    fault(steps_line, kStepsLabel,
          "0, while the next line says a daylight period has begun, which has a step");
  sunshine_steps = steps;
  daylight_started = started == 1;
}

void verdunstungsmodellklasse::WriteStateBlock(std::FILE* file) {
  std::fprintf(file, "%s\n%d %s\n%d %s\n\n", kSection, sunshine_steps, kStepsLabel, daylight_started ? 1 : 0,
               kStartedLabel);
}

}  // namespace velmo
