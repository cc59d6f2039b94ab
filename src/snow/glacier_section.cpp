// Reading "[ice_firn]" into the glacier parameters, each value checked as it is read.
#include <string>
#include <utility>
#include <vector>

#include "framework/diagnostics.h"
#include "framework/texthelpers.h"
#include "setup/section_reader.h"
#include "snow/glacier.h"

namespace velmo {
namespace {

constexpr const char* kSection = "[ice_firn]";
// The bounds IsDate checks against: any month has at most 31 days, February at most 29, and the
// months in kShortMonths at most 30.
constexpr int kLongestMonth = 31;
constexpr int kLastMonth = 12;
constexpr int kFebruary = 2;
constexpr int kLongestFebruary = 29;
constexpr int kShortMonths[] = {4, 6, 9, 11};

// The next numbers of the section, wherever their lines end: whole numbers
// and decimals in their order, and the token that is no number.
struct free_numbers {
  // The arrays are sized for the kinds strings passed in this file. "ii" and "ddii" need two whole
  // numbers, and no call needs more than two decimals. ReadFreeNumbers does not check these
  // bounds, so a longer kinds string needs larger arrays.
  int whole[2] = {};
  double decimal[4] = {};
  std::string token;  // empty at the end of the file
};

// Reads the numbers of `kinds` ('i' a whole number, 'd' a decimal), each a
// whole token; the rest of the line of the last is skipped. False as soon as
// one is missing or no number, with that token in `n.token`.
bool ReadFreeNumbers(section_reader& in, const std::string& kinds, free_numbers& n) {
  // w and d count the whole numbers and decimals filled so far, so the values land in their order
  // of kind. For example, "ddii" fills decimal[0], decimal[1], whole[0] and whole[1].
  int w = 0;
  int d = 0;
  for (char kind : kinds) {
    // A missing token returns false with n.token as Token left it. At the end of the file that is
    // empty, so TokenNote adds nothing to the entry.
    if (!in.Token(n.token)) return false;
    // Any kind other than 'i' is read as a decimal. The counter advances even on a failed parse,
    // but false is returned at once, so no later slot is used.
    if (kind == 'i' ? !ParseNumber(n.token, n.whole[w++]) : !ParseNumber(n.token, n.decimal[d++]))
      return false;
  }
  // The rest of the line is read only after every number is in. This drops trailing text, so the
  // next read starts on the following line, and n.token no longer holds a number on success.
  in.Line(n.token);
  return true;
}

// The tail of the entry of free numbers that cannot be read: the token that
// is no number.
std::string TokenNote(const std::string& token) {
  // For example, the token "3x" yields a line quoting "3x", while an empty token yields an empty
  // tail.
  return token.empty() ? std::string() : "\n(\"" + token + "\" is no number as a whole)";
}

// Checks day and month without a year: 29 February always passes, 31 April fails and 31 December
// passes.
bool IsDate(int day, int month) {
  if (month < 1 || month > kLastMonth || day < 1 || day > kLongestMonth) return false;
  if (month == kFebruary) return day <= kLongestFebruary;
  // A month listed here allows one day less than kLongestMonth, so 31 fails and 30 passes.
  for (int short_month : kShortMonths)
    if (month == short_month) return day <= kLongestMonth - 1;
  return true;
}

// The entry of a value that cannot work, and its code.
[[noreturn]] void RaiseGlacierValue(MessageStream* messages, const std::string& text) {
  // The section name is put in front of the text, so an entry reads "FATAL: [ice_firn]:
  // firn_levels must be at least 1. Here: 0".
  RaiseFatal(messages, "FATAL: " + std::string(kSection) + ": " + text, kGlacierSetUpCode);
}

// A value that cannot work ends the set-up, naming it.
void CheckGlacierValue(MessageStream* messages, bool works, const std::string& text, double value) {
  // Unlike RaiseGlacierValue, this writes the value after "Here:" and throws the error code
  // itself. Whole values such as numElevBands reach it converted to double.
  if (works) return;
  *messages << "FATAL: " << kSection << ": " << text << " Here: " << value << "[end-entry]";
  // The throw comes only after the entry is written, so the message is in the stream before the
  // set-up unwinds.
  throw ErrorCode{kGlacierSetUpCode};
}

// firn_levels, firn_base and deltafirnper100m.
void ReadFirnValues(section_reader& in, glacier_parameters& p) {
  MessageStream* messages = in.Module().messages;
  free_numbers n;
  // The line holds one whole number and then two decimals. For example, "3 0.8 0.1" gives
  // firn_levels 3, firn_base 0.8 and deltafirnper100m 0.1.
  if (!ReadFreeNumbers(in, "idd", n)) {
    RaiseFatal(messages,
               std::string("FATAL: \n------------- Fatal Error: -------------\n") +
                   "Could not read the three parameters firn_levels (int),\n" +
                   "firn_base (double), and deltafirnper100m (double)  \n" +
                   "for dynamic glacier modelling " + TokenNote(n.token),
               kGlacierSetUpCode);
  }
  // The fields are set only after all three values were read, since a failed read has already
  // ended the set-up above.
  p.firn_levels = n.whole[0];
  p.firn_base = n.decimal[0];
  p.deltafirnper100m = n.decimal[1];
  // Only firn_levels is bounded here; firn_base and deltafirnper100m are kept as read.
  if (p.firn_levels < 1)
    RaiseGlacierValue(messages, "firn_levels must be at least 1. Here: " + std::to_string(p.firn_levels));
}

// GMBEvalDay and GMBEvalMonth: the day of the yearly evaluation.
void ReadEvaluationDay(section_reader& in, glacier_parameters& p) {
  MessageStream* messages = in.Module().messages;
  free_numbers n;
  if (!ReadFreeNumbers(in, "ii", n)) {
    RaiseFatal(messages,
               std::string("FATAL: \n------------- Fatal Error: -------------\n") +
                   "Could not read the two parameters GMBEvalDay (int 1...31)\n" +
                   "and GMBEvalMonth (int 1..12) for dynamic glacier modelling " + TokenNote(n.token),
               kGlacierSetUpCode);
  }
  // The day comes before the month on the line, so "1 10" is the first of October.
  p.GMBEvalDay = n.whole[0];
  p.GMBEvalMonth = n.whole[1];
  if (!IsDate(p.GMBEvalDay, p.GMBEvalMonth)) {
    RaiseGlacierValue(messages, "GMBEvalDay " + std::to_string(p.GMBEvalDay) + " and GMBEvalMonth " +
                                    std::to_string(p.GMBEvalMonth) +
                                    " name no day of the year, so the glacier mass balance would never be "
                                    "evaluated");
  }
}

// The volume-area relation and its elevation bands.
void ReadVolumeAreaValues(section_reader& in, glacier_parameters& p) {
  MessageStream* messages = in.Module().messages;
  free_numbers n;
  // The two decimals come first on the line, then the two whole numbers. VAscaling and VAexponent
  // are decimals; numElevBands and extraWeightFactorBand0 are whole numbers.
  if (!ReadFreeNumbers(in, "ddii", n)) {
    RaiseFatal(messages,
               std::string("FATAL: \n------------- Fatal Error: -------------\n") +
                   "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
                   "extraWeightFactorBand0\n" +
                   "for Volume-Area-Relation in dynamic glacier modelling " + TokenNote(n.token),
               kGlacierSetUpCode);
  }
  p.VAscaling = n.decimal[0];
  p.VAexponent = n.decimal[1];
  p.numElevBands = n.whole[0];
  p.extraWeightFactorBand0 = n.whole[1];
  // Each check throws at its first failure, so once one value fails, the values after it are not
  // checked.
  CheckGlacierValue(messages, p.VAscaling > 0.0, "VAscaling must be above 0.", p.VAscaling);
  CheckGlacierValue(messages, p.VAexponent > 0.0, "VAexponent must be above 0.", p.VAexponent);
  CheckGlacierValue(messages, p.numElevBands >= 1, "numElevBands must be at least 1.", p.numElevBands);
  // numElevBands must lie between 1 and kMaxElevationBands, both included.
  CheckGlacierValue(messages, p.numElevBands <= kMaxElevationBands,
                    "numElevBands must be at most " + std::to_string(kMaxElevationBands) +
                        " (the yearly glacier update treats each band as often as there are bands).",
                    p.numElevBands);
  CheckGlacierValue(messages, p.extraWeightFactorBand0 >= 0, "extraWeightFactorBand0 must not be below 0.",
                    p.extraWeightFactorBand0);
  // extraWeightFactorBand0 may be 0 and shares its upper bound with numElevBands.
  CheckGlacierValue(messages, p.extraWeightFactorBand0 <= kMaxElevationBands,
                    "extraWeightFactorBand0 must be at most " + std::to_string(kMaxElevationBands) +
                        " (the yearly glacier update treats the lowest band that many more times).",
                    p.extraWeightFactorBand0);
}

// maxSnowPackToCreateGlacier and relSizeNewGlacier, optional; whether they
// were read.
bool ReadNewGlacierValues(section_reader& in, glacier_parameters& p) {
  MessageStream* messages = in.Module().messages;
  free_numbers n;
  // Unlike the other readers in this file, a failed read here does not end the set-up by itself.
  const bool read = ReadFreeNumbers(in, "dd", n);
  // If the read fails, p keeps whatever values for the pair it held before this call.
  if (read) {
    p.maxSnowPackToCreateGlacier = n.decimal[0];
    p.relSizeNewGlacier = n.decimal[1];
  } else if (StartsAsNumber(n.token)) {
    // A number that is none as a whole is no missing pair.
    RaiseGlacierValue(messages,
                      "maxSnowPackToCreateGlacier and relSizeNewGlacier cannot be read" + TokenNote(n.token));
  } else {
    *messages
        << "WARNING: \n------------- warning: -------------\n"
        << "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n"
        << "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used for creating "
           "new glaciers\n"
        << "Setting default values of 1000 and 0.25, i.e. 1000 mm SWE will rmain on a cell that is partly "
           "glacierized already, the rest is put into the glacier.\n"
        << "For cells with no existing glacier, the amount > 1000 will be used to create a glacier that "
           "encompasses 25% of the cell"
        << "[end-entry]";
  }
  // The range is checked whether or not the pair was read, so a value p already held must also lie
  // in (0, 1]. For example, 0.25 passes, while 0 or 1.5 ends the set-up.
  CheckGlacierValue(messages, p.relSizeNewGlacier > 0.0 && p.relSizeNewGlacier <= 1.0,
                    "relSizeNewGlacier must lie in (0, 1].", p.relSizeNewGlacier);
  // The caller checks for the end of the section only when the pair was read.
  return read;
}

void ReadDynamicValues(section_reader& in, glacier_parameters& p) {
  // Each call takes the next entry of the section, so the order of these calls must match the
  // order of the lines in the file.
  p.snow_melt_statistics = in.Statistics("name of the qSnowOnGlac-statistic-file for ");
  p.readgrid = in.Integer("read grid parameter for glacier model ");
  // The free-number readers come after readgrid and before the firn stack grid, as the section's
  // lines are laid out.
  ReadFirnValues(in, p);
  ReadEvaluationDay(in, p);
  ReadVolumeAreaValues(in, p);
  p.firn_stack = in.Grid("name of the firn stack for ", "write code for the firn stack in ");
  p.firn_statistics = in.Statistics("name of the firn-statistic-file for ");
  p.mass_balance_grid =
      in.Grid("name of the glacier mass balance grid for ", "write code for glacier mass balance grid in ");
  p.old_mass_balance_grid = in.Grid("name of the glacier mass balance grid (old reference) for ",
                                    "write code for glacier mass balance grid (old reference) in ");
  p.mass_balance_statistics = in.Statistics("name of the glacier mass balance statistics file (1) for ");
  p.glacier_mass_balance_statistics =
      in.Statistics("name of the glacier mass balance statistics file (2) for ");
  p.debris_scaling =
      in.Number("global debris scaling factor (requirede when using a debris_on_glaciers grid) ");
  p.snow_storage_statistics = in.Statistics("name of the snow statistics for snow on glacier for ");
  p.solid_on_glacier_grid =
      in.Grid("name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) for ",
              "write code for snow storage grid (solid fraction of WE, glacierized fraction of cell) in ");
  p.liquid_on_glacier_grid =
      in.Grid("name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) for ",
              "write code for snow storage grid (liquid fraction of WE, glacierized fraction of cell) in ");
  p.total_on_glacier_grid =
      in.Grid("name of the snow storage grid (total on glacierized fraction of cell) for ",
              "write code for snow storage grid (total on glacierized fraction of cell) in ");
  p.snow_melt_on_glacier_grid =
      in.Grid("name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) for ",
              "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in ");
  p.surface_temperature_on_glacier_grid = in.Grid(
      "name of the snow surface temperature grid (incl. rain, total on glacierized fraction of cell) for ",
      "write code for snow surface temperature  (incl. rain, total on glacierized fraction of cell) in ");
  p.snow_temperature_on_glacier_grid =
      in.Grid("name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) for ",
              "write code for snow temperature grid (incl. rain, total on glacierized fraction of cell) in ");
  p.snow_evaporation_on_glacier_grid =
      in.Grid("name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) for ",
              "write code for snow evaporation grid (incl. rain, total on glacierized fraction of cell) in ");
  // Without the optional pair the token after the last value is read: the
  // section has ended, or its end is refused there.
  if (ReadNewGlacierValues(in, p)) in.EndOfSection();
}

}  // namespace

void ReadGlacierMethod(section_reader& in, glacier_parameters& p) {
  // The table only names each known method number when it is reported. Whether a number is
  // accepted is decided by GlacierMethodKind.
  static constexpr method_name kGlacierMethods[] = {
      {1, "static glaciers, t-index"},
      {2, "static glaciers, t-index with correction by radiation"},
      {11, "dynamic glaciers, t-index"},
      {12, "dynamic glaciers, t-index with correction by radiation"},
      {13, "dynamic glaciers, t-index for ice and firn, the snow model's melt for snow"}};
  // ReadGlacierValues relies on p.kind to choose its checks and whether to read the dynamic
  // values, so this must run first.
  p.method = in.Integer("Glacier-Method for ");
  p.kind = GlacierMethodKind(p.method);
  // The method is reported only when its number is in the table and its kind is defined. An
  // undefined kind ends the set-up below instead.
  if (const method_name* method = FindMethod(kGlacierMethods, p.method); method && p.kind.defined)
    ReportMethod(in.Module().messages, in.Section(), *method);
  if (!p.kind.defined) {
    RaiseFatal(
        in.Module().messages,
        "FATAL: \n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for dynamic "
        "model; t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction by radiation) or 13 "
        "(dynamic glaciers with T-Index for ice and firn and the melt method used for snow as in the snow "
        "model) (here: " +
            std::to_string(p.method) + ")",
        kGlacierSetUpCode);
  }
}

void ReadGlacierValues(section_reader& in, glacier_parameters& p) {
  // Every factor is read before any is checked, so the section's order is fixed: the three
  // degree-day factors, then MF, then the four radiation factors.
  p.DDFice = in.Number("DDFice  for ");
  p.DDFfirn = in.Number("DDFfirn for ");
  p.DDFsnow = in.Number("DDFsnow for ");
  p.MF = in.Number("MF  for ");
  p.Aice_min = in.Number("Aice_min for ");
  p.Aice_max = in.Number("Aice_max for ");
  p.Asnow_min = in.Number("Asnow_min for ");
  p.Asnow_max = in.Number("Asnow_max for ");
  // Melt grows with warmth and radiation: a factor below 0 would turn the
  // melt of a warm day into freezing. The factors the method does not use
  // are not checked.
  const auto factors =
      p.kind.radiation
          ? std::vector<std::pair<double, const char*>>{{p.MF, "the melt factor MF"},
                                                        {p.Aice_min, "the radiation factor Aice_min"},
                                                        {p.Aice_max, "the radiation factor Aice_max"},
                                                        {p.Asnow_min, "the radiation factor Asnow_min"},
                                                        {p.Asnow_max, "the radiation factor Asnow_max"}}
          : std::vector<std::pair<double, const char*>>{{p.DDFice, "the degree-day factor DDFice"},
                                                        {p.DDFfirn, "the degree-day factor DDFfirn"},
                                                        {p.DDFsnow, "the degree-day factor DDFsnow"}};
  // Only the chosen group is checked. With a radiation method, a negative DDFice is accepted,
  // because only MF and the four A factors are tested.
  for (const auto& [factor, name] : factors)
    CheckGlacierValue(in.Module().messages, factor >= 0.0, std::string(name) + " must not be below 0.",
                      factor);
  p.kice_els = in.Number("kice_els for ");
  p.kfirn_els = in.Number("kfirn_els ");
  p.ksnow_els = in.Number("ksnow_els for ");
  // Each pair holds a copy of its value. The first negative constant ends the set-up, while 0 is
  // allowed.
  for (const auto& [k, prompt] : {std::pair{p.kice_els, "kice_els"}, std::pair{p.kfirn_els, "kfirn_els"},
                                  std::pair{p.ksnow_els, "ksnow_els"}}) {
    if (k < 0.0) {
      *in.Module().messages << "FATAL: " << kSection << ": the storage constant " << prompt
                            << " must not be below 0 (0: no delay). Here: " << k << "[end-entry]";
      throw ErrorCode{kGlacierSetUpCode};
    }
  }
  // The three initial values are read but never checked.
  p.initial_Qice = in.Number("initial Qice_els for ");
  p.initial_Qfirn = in.Number("initial Qfirn_els ");
  p.initial_Qsnow = in.Number("initial Qsnow_els for ");
  p.firn_melt_grid = in.Grid("name of the firn grid for ", "write code for firn grid for ");
  p.firn_melt_statistics = in.Statistics("name of the qfirn-statistic-file for ");
  p.ice_melt_grid = in.Grid("name of the ice grid for ", "write code for ice grid for ");
  p.ice_melt_statistics = in.Statistics("name of the qice-statistic-file for ");
  p.total_melt_statistics = in.Statistics("name of the qglac-statistic-file for ");
  // Only dynamic methods read the further values. A static method does not read
  // snow_melt_statistics; it is derived from total_melt_statistics.
  if (p.kind.dynamic) {
    ReadDynamicValues(in, p);
  } else {
    // The derived statistics keep the same write code, and the file name is passed through
    // SnowOnGlacierTableName.
    p.snow_melt_statistics = {SnowOnGlacierTableName(p.total_melt_statistics.file),
                              p.total_melt_statistics.code};
  }
}

}  // namespace velmo
