// Reading "[snow_model]" into its parameter struct, each value checked as it is read.
#include "snow/snow_section.h"

#include <cmath>
#include <string>

#include "framework/diagnostics.h"
#include "framework/texthelpers.h"
#include "setup/section_reader.h"

namespace velmo {
namespace {

// Upper bound of both slope checks below, inclusive; maxDepositionSlope may be 0, but
// minSlideSlope must lie above 0.
constexpr double kSteepest = 90.0;        // degrees
// Inclusive upper bound of both long-wave corrections, LWINcorr and LWOUTcorr, which must also lie
// above 0.
constexpr double kLargestLongWave = 3.0;  // correction factor
// Numbers of a monthly line.
constexpr std::size_t kMonthlyValues = 12;
// The first word of the snow-temperature line needs a line of this many
// characters, its line end counted.
constexpr std::size_t kShortestMethodLine = 3;

// What each method runs, as the entry naming it says it.
constexpr method_name kSnowMethods[] = {{1, "degree-day"},
                                        {2, "temperature-wind index"},
                                        {3, "rain-on-snow index"},
                                        {4, "rain-on-snow index with the air's vapour pressure"},
                                        {5, "energy balance"},
                                        {6, "energy balance, snow slides"},
                                        {7, "energy balance, snow slides and deposition index"},
                                        {8, "degree-day, snow slides"},
                                        {9, "degree-day, snow slides and deposition index"},
                                        {10, "degree-day, deposition index"},
                                        {11, "energy balance, deposition index"},
                                        {12, "temperature-wind index, snow slides"},
                                        {13, "temperature-wind index, deposition index"},
                                        {14, "temperature-wind index, snow slides and deposition index"}};

// Reads the method number, maps it to its kind and reports the matching entry of kSnowMethods. A
// number that SnowMethodKind leaves undefined is written to the messages and thrown as a
// control-file error.
void ReadMethod(section_reader& in, snow_parameters& p) {
  p.method = in.Integer("method for ");
  p.kind = SnowMethodKind(p.method);
  if (!p.kind.defined) {
    *in.Module().messages << "FATAL: error in control file, " << in.Section() << ": snow method " << p.method
                          << " is not defined (methods 1 to 14)"
                          << "[end-entry]";
    // The throw comes before ReportMethod, so the result of FindMethod is only dereferenced for a
    // defined method.
    throw ErrorCode{kControlFileErrorCode};
  }
  ReportMethod(in.Module().messages, in.Section(), *FindMethod(kSnowMethods, p.method));
}

// One line of monthly values, one for the whole year or twelve; a line
// without any number names its table, a number that is none as a whole its
// token, a line of another count the line.
void ReadMonthly(section_reader& in, const std::string& table_name, monthly_table& table) {
  const std::string prompt = table_name + " (a line of 12 monthly values) for ";
  std::string line;
  // When no line can be read, the numbers stay empty: the count is 0, and the table's name is
  // reported as a control-file error.
  const leading_numbers numbers = in.Line(line) ? LeadingNumbers(line, kMonthlyValues) : leading_numbers{};
  // A bad token is reported before the count is looked at, so a line holding one is never filled
  // into the table.
  if (!numbers.bad_token.empty()) in.RaiseUnreadable(prompt, numbers.bad_token, kNoFiniteNumber);
  const int count = static_cast<int>(numbers.values.size());
  if (count == 0) in.Module().RaiseControlFileError(prompt + in.Section(), in.Module().name);
  // FillMonthlyTable decides whether the count fits, and the message expects 1 or 12. A line of 5
  // values is reported with its text and ends "not 5".
  in.Check(FillMonthlyTable(numbers.values.data(), count, table),
           "FATAL: error in control file, " + prompt + in.Section() + ": the line \"" + line +
               "\" holds one value for every month or twelve, one per month, not ",
           count, kControlFileErrorCode);
}

// The line naming the snow-temperature grid: its first word.
std::string FirstWordOfLine(section_reader& in) {
  std::string line;
  const bool read = in.Line(line);
  // The line end is counted unless the reader is at its end. A line "ab" followed by more lines
  // counts 3 and passes, while the same line read last counts 2 and fails.
  const std::size_t length = line.size() + (read && !in.AtEnd() ? 1 : 0);
  const std::size_t start = line.find_first_not_of(" \t");
  // An unread line, a line too short or a line of only blanks and tabs raises a fatal error under
  // the method-lines code.
  if (!read || length < kShortestMethodLine || start == std::string::npos) {
    RaiseFatal(in.Module().messages,
               "FATAL: cannot read additional parameters for snow model methods 5 to 11 from " +
                   in.Module().control_file_name,
               kSnowMethodLinesCode);
  }
  // The word runs from its first character to the next blank or tab, or to the line's end: "
  // snowtemp\tx" gives "snowtemp".
  const std::size_t end = line.find_first_of(" \t", start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Lines of methods 5 and above: the grids of the energy balance and the
// slides, the slide parameters and the long-wave corrections.
void ReadMethodLines(section_reader& in, snow_parameters& p) {
  // Only this grid's name comes from a line's first word, checked by FirstWordOfLine; its write
  // code is read as a separate entry.
  p.snow_temperature_grid.file = FirstWordOfLine(in);
  p.snow_temperature_grid.write_code = in.Integer("Writegrid of the snow pack temperature grid for ");
  p.snow_temperature_statistics = in.Statistics("Name of the snow pack temperature statistics for ");
  // Each grid below is read as a name entry, then a write-code entry, then its statistics entry,
  // in this fixed order.
  p.surface_temperature_grid = in.Grid("Name of the snow surface temperature grid for ",
                                       "Writegrid of the snow surface temperature grid for ");
  p.surface_temperature_statistics = in.Statistics("Name of the snow surface temperature statistics for ");
  p.input_mass_grid = in.Grid("Name of the input mass grid for ", "Writegrid of the input mass grid for ");
  p.input_mass_statistics = in.Statistics("Name of the input mass statistics for ");
  p.mobile_mass_grid = in.Grid("Name of the mobile mass grid for ", "Writegrid of the mobile mass grid for ");
  p.mobile_mass_statistics = in.Statistics("Name of the mobile mass statistics for ");
  p.deposition_grid = in.Grid("Name of the deposition grid for ", "Writegrid of the deposition grid for ");
  p.deposition_statistics = in.Statistics("Name of the deposition statistics for ");

  // Each slope, factor, fraction and correction is checked right after it is read, so the first
  // value out of bounds is the one reported. The two long-wave corrections share
  // kSlideParameterCode with slideMassFrac.
  p.maxDepositionSlope = in.Number("maximum slope for deposition for ");
  // Both ends are accepted: a slope of 0 or of 90 passes.
  in.Check(p.maxDepositionSlope >= 0.0 && p.maxDepositionSlope <= kSteepest,
           "FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: ", p.maxDepositionSlope,
           kMaxDepositionSlopeCode);
  p.maxDepositionFactor = in.Number("maximum deposition factor for ");
  // There is no upper bound: any factor above 0 passes.
  in.Check(p.maxDepositionFactor > 0.0,
           "FATAL: maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
           p.maxDepositionFactor, kMaxDepositionFactorCode);
  p.minSlideSlope = in.Number("minimum slope for slides for ");
  // The slide slope must lie above 0 and at most 90, so 0 itself is refused.
  in.Check(p.minSlideSlope > 0.0 && p.minSlideSlope <= kSteepest,
           "FATAL: minSlideSlope not within parameter bounds of [0...90]. Here: ", p.minSlideSlope,
           kMinSlideSlopeCode);
  p.slideMassFrac = in.Number("slide mass fraction for ");
  // A fraction of 1 is accepted; 0 is refused.
  in.Check(p.slideMassFrac > 0.0 && p.slideMassFrac <= 1.0,
           "FATAL: slideMassFrac not within parameter bounds of (0...1.0]. Here: ", p.slideMassFrac,
           kSlideParameterCode);
  p.LWINcorr = in.Number("incoming long wave radiation correction factor for ");
  in.Check(p.LWINcorr > 0.0 && p.LWINcorr <= kLargestLongWave,
           "FATAL: incoming long wave radiation correction factor LWINcorr not within parameter bounds of "
           "(0...3.0]. Here: ",
           p.LWINcorr, kSlideParameterCode);
  p.LWOUTcorr = in.Number("outgoing long wave radiation correction factor for ");
  in.Check(p.LWOUTcorr > 0.0 && p.LWOUTcorr <= kLargestLongWave,
           "FATAL: outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds of "
           "(0...3.0]. Here: ",
           p.LWOUTcorr, kSlideParameterCode);

  // A missing EnBalScaling is not fatal; only a warning is written. The value is not set in this
  // function; p.EnBalScaling keeps whatever it holds when OptionalNumber reads nothing.
  if (!in.OptionalNumber("EnBalScaling for ", p.EnBalScaling)) {
    // The diagnostics file is UTF-8, so is the ö.
    *in.Module().messages
        << "WARNING: \n------------- warning: -------------\n"
        << "Could not read the optional parameter EnBalScaling (double),\n"
        << "for snow melt methods with energy ba\xC3\xB6"
        << "ance that will be used for scaling the energy balance (i.e. affect melt rates)\n"
        << "Setting default values of 1.0"
        << "[end-entry]";
  }
  // Only methods 5 and above reach this call; ReadSnowSection does not call it for methods 1 to 4.
  in.EndOfSection();
}

}  // namespace

// Reads the entries in the section's fixed order: the method, the thresholds and coefficients,
// three monthly lines, roughness and albedo bounds, then every output grid with its statistics,
// and the readgrid flag. The method decides whether the lines of ReadMethodLines follow.
void ReadSnowSection(section_reader& in, snow_parameters& p) {
  // The method is read first because, at the end, it decides whether the extra lines are read.
  ReadMethod(in, p);
  p.transzone = in.Number("transzone for ");
  p.T0R = in.Number("T0R for ");
  p.T0 = in.Number("T0 for ");
  p.CWH = in.Number("CWH for ");
  p.CRFR = in.Number("CRFR for ");
  // Each monthly table takes one whole line, so DDF, c0 and c1 must each stand on a line of their
  // own.
  ReadMonthly(in, "DDF", p.DDF);
  ReadMonthly(in, "c0", p.c0);
  ReadMonthly(in, "c1", p.c1);
  p.z0 = in.Number("z0 for ");
  p.RMFMIN = in.Number("RMFMIN for ");
  p.RMFMAX = in.Number("RMFMAX for ");
  p.ALBsnow_min = in.Number("ALBsnow_min for ");
  p.ALBsnow_max = in.Number("ALBsnow_max for ");

  p.rain_grid = in.Grid("Name of the rain-grid for ", "Writegrid of rain-grid for ");
  p.rain_statistics = in.Statistics("Name of the rain statistics for ");
  p.snow_grid = in.Grid("Name of the snow grid for ", "Writegrid of the snow grid for ");
  p.snow_statistics = in.Statistics("Name of the snow statistics for ");
  p.snow_days_grid = in.Grid("Name of the snowdays grid for ", "Writegrid of the snowdays grid for ");
  p.snow_days_statistics = in.Statistics("Name of the snowdays statistics for ");
  p.snow_age_grid = in.Grid("Name of the snow age grid for ", "Writegrid of the snow age grid for ");
  p.snow_age_statistics = in.Statistics("Name of the snow age statistics for ");
  p.albedo_statistics = in.Statistics("name of the albedo statistics for ");
  p.outflow_grid = in.Grid("Name of the snow outflow grid for ", "Writegrid of the snow outflow grid for ");
  p.outflow_statistics = in.Statistics("Name of the snow outflow statistics for ");
  p.melt_grid = in.Grid("Name of the snow melt only outflow grid for ",
                        "Writegrid of the snow melt only outflow grid for ");
  p.melt_statistics = in.Statistics("Name of the snow melt only outflow statistics for ");
  p.solid_grid = in.Grid("Name of the snow storage grids for ", "Writegrid of the snow storage grids for ");
  p.liquid_grid =
      in.Grid("Name of the liquid storage grids for ", "Writegrid of the liquid storage grids for ");
  p.storage_statistics = in.Statistics("Name of the total snow storage statistics for ");
  p.total_grid =
      in.Grid("name of the total snow storage grid for ", "Writegrid of the total snow storage grid for ");
  // Read for every method; RegisterEnergyBalanceGrids reads the temperature grids from their files
  // only when this is 1.
  p.readgrid = in.Integer("readgrid forr storage grids for ");

  // Methods 1 to 4 leave the lines of the other methods unread.
  if (p.method >= 5) ReadMethodLines(in, p);
}

}  // namespace velmo
