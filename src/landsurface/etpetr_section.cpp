// Reading "[evapotranspiration]" into etp_parameters, with the checks of the
// values, and the lake section of the module.
#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "framework/diagnostics.h"
#include "framework/gridtable.h"
#include "framework/key_lines.h"
#include "framework/texthelpers.h"
#include "landsurface/etpetr.h"
#include "setup/grid_names.h"
#include "setup/section_reader.h"

namespace velmo {
namespace {

constexpr int kMonths = 12;
// Methods 2 to 4 are meant for steps of a day or more.
constexpr double kDailyStepMinutes = 1440.0;
// Steps longer than this run the daily temperature cycle.
constexpr double kLongStepMinutes = 720.0;
// Bounds of the diffuse fraction a0 and the tolerance of the sum a0..a3 = 1.
constexpr double kMinimumDiffuseFraction = 0.05;
constexpr double kMaximumDiffuseFraction = 0.5;
constexpr double kCoefficientSumTolerance = 0.01;
// A cloudiness statistics line of at most this many characters names no table.
constexpr std::size_t kEmptyLineLength = 2;
constexpr const char* kOpenWaterKey = "HamonCorrectionOpenWater";

constexpr const char* kModelFrameHead =
    "FATAL: \n---------------------- error in evapotranspiration model ------------------- \n";
constexpr const char* kFrameTail =
    "\n\n-----------------------------------------------------------------------\n";
constexpr const char* kLakeFrameHead =
    "FATAL: \n=======================================\n!!!! ERROR !!!! \n\n";
constexpr const char* kLakeFrameTail = "\n\n=======================================\n";

// The `count` numbers a line of the section starts with, into `target`; the
// rest of the line is its comment. A token that is no number as a whole ends
// the run, named under `prompt`, and so does a line with fewer numbers: a
// value left out is no value of 0.
void ReadLineNumbers(section_reader& in, const std::string& prompt, double* target, std::size_t count) {
  std::string line;
  in.Line(line);
  const leading_numbers numbers = LeadingNumbers(line, count);
  if (!numbers.bad_token.empty()) in.RaiseUnreadable(prompt, numbers.bad_token, kNoFiniteNumber);
  in.Check(numbers.values.size() == count,
           "FATAL: error in control file, " + prompt + in.Section() + ": " + std::to_string(count) +
               (count == 1 ? " number is" : " numbers are") + " due, not ",
           static_cast<double>(numbers.values.size()), kControlFileErrorCode);
  std::copy(numbers.values.begin(), numbers.values.end(), target);
}

// The tokens of the section's lines in their order, as twelve monthly values
// are read across line ends, each with its line.
class token_lines {
 public:
  explicit token_lines(section_reader& in) : in_(in) {}
  // The next token and its line; false at the end of the file.
  bool Next(std::string& token, std::size_t& line) {
    while (at_ >= tokens_.size()) {
      std::string text;
      if (!in_.Line(text)) return false;
      lines_.push_back(text);
      tokens_.clear();
      SplitTokens(text, " \t\r", tokens_);
      at_ = 0;
    }
    token = tokens_[at_++];
    line = lines_.size() - 1;
    return true;
  }
  // The rest of the current line is its comment.
  void SkipRest() { at_ = tokens_.size(); }
  // The text of line `line`, or of the current line.
  std::string_view Text(std::size_t line) const { return TrimSpace(lines_[line]); }
  std::string_view Current() const { return lines_.empty() ? std::string_view() : Text(lines_.size() - 1); }
  // A monthly line holds the twelve values, or one of them on each of twelve
  // lines: "1 1 1 1 1 1 1 1 1 1 1" would take its twelfth value from the
  // line of the next parameter. Empty when the lines of `values` (the line
  // of each value) are so; else the text that names the line and its count.
  std::string MonthlyLineFault(const std::vector<std::size_t>& values) const {
    const auto count = [&](std::size_t line) {
      return LeadingNumbers(lines_[line], std::numeric_limits<std::size_t>::max()).values.size();
    };
    const std::size_t first = values.front();
    std::size_t wrong = first;
    if (count(first) == kMonths && values.back() == first) return {};
    if (count(first) == 1) {
      const auto other =
          std::find_if(values.begin(), values.end(), [&](std::size_t l) { return count(l) != 1; });
      if (other == values.end()) return {};
      wrong = *other;
    }
    return "The 12 values stand on one line, or one on each of 12 lines: the line \"" +
           std::string(Text(wrong)) + "\" holds " + std::to_string(count(wrong)) + ".\n";
  }

 private:
  section_reader& in_;
  std::vector<std::string> lines_;
  std::vector<std::string> tokens_;  // of the current line
  std::size_t at_ = 0;
};

std::string CoefficientList(const std::array<double, 4>& cs) {
  std::ostringstream text;
  text << "CS[0]=" << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2] << ", CS[3]=" << cs[3];
  return text.str();
}

}  // namespace

bool ReadOpenWaterFactor(std::string_view value, double& factor, std::string& token) {
  token = FirstToken(value);
  return ParseNumber(token, factor);
}

// The evapotranspiration methods.
constexpr method_name kEvapotranspirationMethods[] = {
    {kPenmanMonteith, "Penman-Monteith"}, {kHamon, "Hamon"}, {kWendling, "Wendling"}, {kHaude, "Haude"}};

void verdunstungsmodellklasse::ReadSection() {
  section_reader in(*this, kReadingOn);
  etp_parameters& p = parameters;

  // A number of no method would fail later for want of radiation grids.
  p.method = in.Method("Methode fuer ", kEvapotranspirationMethods, kEtpInputGridCode);
  if (p.method > kPenmanMonteith && layer_count > 1) {
    *messages << kModelFrameHead
              << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\n"
                 "for unlayered Vegetation. Actual parameters: method: "
              << p.method << ", number of layers: " << layer_count << kFrameTail << "[end-entry]";
    throw ErrorCode{kEtpLayeredMethodCode};
  }
  if (p.method > kPenmanMonteith && time_interval < kDailyStepMinutes) {
    *messages << "WARNING: \n---------------------- error in evapotranspiration model ------------------- \n"
              << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE should only be used\n"
                 "for daily time steps or larger. The actual time step is less than 1440 min.\n"
                 "actual parameters: method: "
              << p.method << ", timestep: " << time_interval << " minutes" << kFrameTail << "[end-entry]";
  }

  // Twelve numbers each, read one after the other: the Haude values follow
  // the Hamon values directly, no comment may stand between them, and the
  // coast factor follows the Haude values. Each set stands on a line of its
  // own, or one value on each of twelve lines.
  token_lines tokens(in);
  const auto monthly = [&](monthly_table& table, const char* parameter, const char* method) {
    const auto fail = [&](const std::string& why) {
      *messages << kModelFrameHead << "there have to be 12 (monthly) values for the " << parameter
                << " for \n"
                << method << "-evaporation in the control file.\n"
                << why << kFrameTail << "[end-entry]";
      throw ErrorCode{kEtpMonthlyValuesCode};
    };
    std::string token;
    std::vector<std::size_t> lines;
    for (int m = 1; m <= kMonths; ++m) {
      std::size_t line = 0;
      token.clear();
      if (tokens.Next(token, line) && ParseNumber(token, table[static_cast<std::size_t>(m)])) {
        lines.push_back(line);
        continue;
      }
      fail(token.empty() ? "" : "\"" + token + "\" is " + kNoFiniteNumber + ".\n");
    }
    if (const std::string fault = tokens.MonthlyLineFault(lines); !fault.empty()) fail(fault);
    WrapMonthlyTable(table);
  };
  monthly(p.hamon_factors, "PEC-parameter", "HAMON");
  monthly(p.haude_factors, "fh-parameter", "HAUDE");
  {
    const std::string prompt = "fk - Coastfactor (WENDLING) for";
    std::string token;
    std::size_t line = 0;
    if (!tokens.Next(token, line) || !ParseNumber(token, p.coast_factor))
      in.RaiseUnreadable(prompt, token, kNoFiniteNumber);
    tokens.SkipRest();
  }

  const auto output = [&](output_grid& grid, statistics_file& statistics, const std::string& grid_prompt,
                          const std::string& code_prompt, const std::string& statistics_prompt) {
    grid = in.Grid(grid_prompt, code_prompt);
    statistics = in.Statistics(statistics_prompt);
  };
  output(p.potential_transpiration_grid, p.potential_transpiration_statistics, "Name of the ETP-Grids for ",
         "Writegrid ETP for ", "Name of ETP-stat.file for ");
  output(p.real_transpiration_grid, p.real_transpiration_statistics, "Name of the ETR-Grids for ",
         "Writegrid ETR for    ", "Name of the ETR-stat.file for ");
  output(p.potential_evaporation_grid, p.potential_evaporation_statistics,
         "Name of the evaporation_potential-grid for ", "Writegrid EVAP for    ",
         "Name of the evaporation_potential-stat.files for ");
  output(p.real_evaporation_grid, p.real_evaporation_statistics, "Name of the evaporation_real grid for ",
         "Writegrid evaporation real for    ", "Name of the evaporation_real-stat.files for ");
  output(p.snow_evaporation_grid, p.snow_evaporation_statistics, "Name of the snow evaporation grid for ",
         "Writegrid snow evaporation for    ", "Name of the evaporation_real-stat.files for ");
  output(p.interception_grid, p.interception_statistics, "Name of the EIP-Grids for ", "Writegrid ETP for ",
         "Name of EIP-stat.file for ");
  p.radiation_statistics = in.Statistics("Name of the RGEX-stat.file for ");

  // Lines of numbers, each with all of its values.
  ReadLineNumbers(in, "coefficients a0..a3 of the global radiation for ", p.radiation_coefficients.data(), 4);
  ReadLineNumbers(in, "coefficients CS of the relative sunshine for ", p.sunshine_coefficients.data(), 4);
  double transmissivity[2] = {};
  ReadLineNumbers(in, "atmospheric transmissivity (mean and amplitude) for ", transmissivity, 2);
  p.transmissivity_mean = transmissivity[0];
  p.transmissivity_amplitude = transmissivity[1];
  ReadLineNumbers(in, "elevation scale of the daily temperature amplitude for ", &p.amplitude_scale_height,
                  1);
  // Twelve amplitudes, on a line or one on each of twelve lines, then the
  // rest of the line of the last; a month left out is no amplitude of 0.
  const std::string amplitudes_prompt = "daily temperature amplitudes for ";
  token_lines amplitude_tokens(in);
  std::vector<std::size_t> amplitude_lines;
  std::string token;
  for (std::size_t line = 0; amplitude_lines.size() < kMonths && amplitude_tokens.Next(token, line);
       amplitude_lines.push_back(line)) {
    if (!StartsAsNumber(token)) break;
    if (!ParseNumber(token, p.amplitudes[amplitude_lines.size() + 1]))
      in.RaiseUnreadable(amplitudes_prompt, token, kNoFiniteNumber);
  }
  const std::string due = "FATAL: error in control file, " + amplitudes_prompt + section_buffer + ": ";
  if (amplitude_lines.size() != kMonths)
    RaiseFatal(messages,
               due + "12 numbers, one per month, are due, not " + std::to_string(amplitude_lines.size()) +
                   " (the line \"" +
                   std::string(amplitude_lines.empty() ? amplitude_tokens.Current()
                                                       : amplitude_tokens.Text(amplitude_lines.back())) +
                   "\")",
               kControlFileErrorCode);
  if (const std::string fault = amplitude_tokens.MonthlyLineFault(amplitude_lines); !fault.empty())
    RaiseFatal(messages, due + fault.substr(0, fault.size() - 1), kControlFileErrorCode);
  WrapMonthlyTable(p.amplitudes);
  std::string line;

  in.Line(line);
  const leading_numbers shares = LeadingNumbers(line, 2);
  if (shares.values.size() < 2) {
    *messages << "FATAL: error reading fraction for temperature amplitude for day/night\n"
              << "or the annual variability\n"
              << (shares.bad_token.empty() ? "" : "\"" + shares.bad_token + "\" is " + kNoFiniteNumber + "\n")
              << "[end-entry]";
    throw ErrorCode{kEtpParameterErrorCode};
  }
  p.amplitude_day_share = shares.values[0];
  p.amplitude_variability = shares.values[1];

  in.Line(line);
  if (line.size() > kEmptyLineLength) {
    const std::string prompt = "statistics file and code of the cloudiness for ";
    std::istringstream words(line);
    std::string file, code;
    if (!(words >> file >> code)) in.RaiseUnreadable(prompt, {}, {});
    if (!ParseNumber(code, p.cloudiness_statistics.code)) in.RaiseUnreadable(prompt, code, kNoWholeNumber);
    p.cloudiness_statistics.file = file;
  }

  // The optional key line, unless the section has ended.
  if (in.Line(line) && !IsSectionHeader(line)) {
    key_line_keys keys(messages, section_buffer, {kOpenWaterKey}, kControlFileErrorCode);
    // Without its "=" the factor would be left at its default.
    keys.RefuseKeysWithoutEquals(line);
    const std::vector<key_pair> pairs = keys.Known(line);
    for (const key_pair& pair : pairs) {
      std::string token;
      if (!ReadOpenWaterFactor(pair.value, p.hamon_open_water_factor, token))
        in.RaiseUnreadable(std::string(kOpenWaterKey) + " for ", token, kNoFiniteNumber);
      keys.Take(pair.key, token, line);
    }
    keys.WarnKeysInComments();
    // Text of no pair where the key line may stand is read by nothing.
    if (KeyLinePairs(line).empty() && !IsBlankLine(line)) RaiseLineLeftOver(section_buffer, line);
    in.EndOfSection();
  }

  CheckParameters();
  in.Close();
}

void verdunstungsmodellklasse::CheckParameters() {
  etp_parameters& p = parameters;
  const auto fail = [&](const std::string& text) {
    *messages << text << "[end-entry]";
    throw ErrorCode{kEtpParameterErrorCode};
  };

  if (!(p.amplitude_day_share >= 0.0 && p.amplitude_day_share <= 1.0)) {
    std::ostringstream text;
    text << "FATAL: \n---------------------------- error in control file --------------------\n\n"
            "The splitting of the temperature amplitude between day and night\n"
            "has to be done in a way that the fraction for the bright day is between 0..1\n"
            "read: amplitude_fraction_day: "
         << p.amplitude_day_share << kFrameTail;
    fail(text.str());
  }
  p.amplitude_night_share = 1.0 - p.amplitude_day_share;

  const std::array<double, 4>& a = p.radiation_coefficients;
  if (!(a[0] >= kMinimumDiffuseFraction)) {
    std::ostringstream text;
    text << "FATAL: fraction of diffuse radiation is too small: " << a[0] << " (should be 0.05 ... 0.5)\n";
    fail(text.str());
  }
  if (!(a[0] <= kMaximumDiffuseFraction)) {
    std::ostringstream text;
    text << "FATAL: fraction of diffuse radiation is too large: " << a[0] << " (should be 0.05 ... 0.5)\n";
    fail(text.str());
  }
  const double sum = a[0] + a[1] + a[2] + a[3];
  if (!(std::fabs(sum - 1.0) <= kCoefficientSumTolerance)) {
    std::ostringstream text;
    text << "FATAL: die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 "
            "ergeben\n"
         << " derzeitige Summe: " << a[0] << " + " << a[1] << " + " << a[2] << " + " << a[3] << " = " << sum;
    fail(text.str());
  }

  const sunshine_threshold threshold = SunshineThreshold(p.sunshine_coefficients);
  switch (threshold.fault) {
    case sunshine_threshold_fault::none:
      p.sunshine_threshold = threshold.r0;
      break;
    case sunshine_threshold_fault::no_relationship:
      fail(
          "FATAL: The coefficients for sunshine duration modelling are wrong!\n"
          "There must be at minimum a linear relationship\nbetween radiation and sunshine duration\n" +
          CoefficientList(p.sunshine_coefficients) + "\n\n");
      break;
    case sunshine_threshold_fault::no_root_in_range:
      fail(
          "FATAL: \n----------------------------!! Error !! -----------------------\n"
          "The coefficients for sunshine duration modelling are wrong!\n"
          "No null point (root) was found between 0 and 1!\n" +
          CoefficientList(p.sunshine_coefficients) +
          "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
          "----------------------------------------------------------------");
      break;
  }

  // The clear-sky radiation raises the transmissivity to a power: it must
  // stay within 0..1 on every day of the year.
  const bool clear_sky_methods = p.method == kPenmanMonteith || p.method == kWendling;
  const double swing = std::fabs(p.transmissivity_amplitude);
  if (clear_sky_methods && !(p.transmissivity_mean - swing >= 0.0 && p.transmissivity_mean + swing <= 1.0)) {
    std::ostringstream text;
    text << "FATAL: the atmospheric transmissivity of " << section_buffer
         << " must stay within 0..1 over the year, read: mean " << p.transmissivity_mean << ", amplitude "
         << p.transmissivity_amplitude;
    fail(text.str());
  }

  // exp(-z/H) of the daily temperature cycle needs a positive scale.
  if (p.method == kPenmanMonteith && time_interval > kLongStepMinutes && !(p.amplitude_scale_height > 0.0)) {
    std::ostringstream text;
    text << "FATAL: the elevation scale of the daily temperature amplitude in " << section_buffer
         << " must be above 0 m for steps longer than 720 minutes, read: " << p.amplitude_scale_height;
    fail(text.str());
  }
}

void verdunstungsmodellklasse::InitLakeModel(const std::string& section) {
  if (flow_control_parameter == 0) return;
  const int lake_index = FindGrid(kLakeCodesName, false);
  if (lake_index <= 0) {
    *messages << "INFO: no LAKE-grid was found in " << name << "\n"
              << "Lake modelling is switched off for " << name << ".\n"
              << "[end-entry]";
    return;
  }
  lake = ReadLakeSection(*this, section, lake_values::open_water);
  if (lake.flow_control == 0) return;
  const auto fail = [&](const std::string& text) {
    *messages << kLakeFrameHead << text << kLakeFrameTail << "[end-entry]";
    throw ErrorCode{kEtpLakeSetUpCode};
  };
  int pond_index = FindGrid("ponding_storage", false);
  if (pond_index <= 0) pond_index = FindGrid("ponding_storage_top", false);
  if (pond_index <= 0)
    fail(
        "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
        "\nboth grids as well as the MAXPOND grid must be present.");
  if (lake.initialization_method != 1 && lake.initialization_method != 2)
    fail("Error in initialization method for " + section +
         ".\n"
         "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
         "In either case, theta_soil will be set to saturated, if the cell is marked as lake and POND is > "
         "0.");
  // The aerodynamic resistance of open water takes the logarithm of z0.
  if (!(lake.roughness_length > 0.0)) {
    std::ostringstream text;
    text << "z0_OpenWater for " << section << " must be above 0 m, read: " << lake.roughness_length;
    fail(text.str());
  }
  lake_codes = (*grids)[lake_index].data;
  ponding = (*grids)[pond_index].data;
}

}  // namespace velmo
