// Reading the records of the land-use, soil and multilayer tables: both record forms and the fix-point days.
#include "setup/tables.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "framework/diagnostics.h"
#include "framework/key_lines.h"
#include "framework/texthelpers.h"
#include "framework/types.h"

namespace velmo {
namespace {

// Tab, blank, carriage return and line feed; Tokens, FirstWord and Trimmed split or trim on these.
constexpr const char* kWordSeparators = "\t \r\n";

// Key block defaults.
constexpr double kDefaultInterceptionResistance = 20.0;  // s/m
constexpr double kDefaultEvaporationResistance = 200.0;  // s/m
constexpr double kDefaultStemDiameter = 0.01;
constexpr double kDefaultResidueCoverage = 0.01;
// Fallback of n-factor, nf_freezing and nf_thawing when their keys are absent, and of the
// positional form's n-factor list.
constexpr double kNotGiven = -9999.9;
constexpr double kDefaultDP2Offset1 = -3.4;  // degC
constexpr double kDefaultDP2Offset2 = 12.0;  // degC
// Only entry of tillage_days when a land use gives no tillage day.
constexpr int kNoTillageDay = -9999;

// Positional form.
constexpr int kPositionalFixPoints = 4;
// Code, name, albedo, 12 monthly canopy resistances, then 4 fix-point days and 4 each of LAI, Z0,
// VCF and RootDepth: 2 + 1 + 12 + 4 + 16 = 35.
constexpr int kPositionalValueCount = 35;
constexpr double kPositionalTReduWet = 0.95;
constexpr double kPositionalAltDepRise = 0.025;   // days/m, fix points 1 and 2
constexpr double kPositionalAltDepFall = -0.025;  // days/m, fix points 3 and 4

// Soil table.
constexpr double kPercent = 0.01;
// 1 mm/h is 0.001 m per 3600 s, so dividing by 3600000 gives m/s.
constexpr double kMacroporeRateDivisor = 3600000.0;  // mm/h to m/s
// Used as log_KMinFrozenSoil when KMinFrozenSoil is 0 or less, where the logarithm has no real
// value.
constexpr double kLogOfNonPositiveKMin = -27.631;
// How far the sum of the grain fractions may lie from 1.
constexpr double kGrainSumTolerance = 0.0001;
// Most computational layers a soil profile may have (all horizons together):
// far beyond any real profile, and small enough that the per-layer arrays
// of every cell stay affordable.
constexpr int kMaxSoilLayers = 1000;
// Index of sand among the GrainSizeDist fractions.
constexpr int kGrainSand = 0;

// ---- strict conversions

bool ParseDouble(const std::string& token, double& value) {
  // The whole token must be used and the number finite: "1.5x", "inf" and "nan" are refused, and
  // an overflow, which strtod returns as HUGE_VAL, fails the isfinite test.
  if (token.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(token.c_str(), &end);
  if (end != token.c_str() + token.size() || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

// Base 10 over the whole token, so "12.0" and "7a" are refused. Both ERANGE and the int bounds are
// checked, since long may be wider than int.
bool ParseInt(const std::string& token, int& value) {
  if (token.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(token.c_str(), &end, 10);
  if (end != token.c_str() + token.size() || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) {
    return false;
  }
  value = static_cast<int>(parsed);
  return true;
}

std::vector<std::string> Tokens(const std::string& text, const char* separators) {
  std::vector<std::string> tokens;
  SplitTokens(text, separators, tokens);
  return tokens;
}

// Empty when the text holds only separators.
std::string FirstWord(const std::string& text) {
  const std::vector<std::string> words = Tokens(text, kWordSeparators);
  return words.empty() ? std::string() : words.front();
}

// The value text of `key` in `block`, after its own "=" up to ";" or the
// block's "}"; nothing when the key has no pair.
std::optional<std::string> ValueOf(const std::string& block, const std::string& key) {
  const std::optional<std::string_view> value = PairValue(block, key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

// Text of separators only gives an empty string; otherwise both ends are cut.
std::string Trimmed(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(kWordSeparators);
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(kWordSeparators) - begin + 1);
}

// A value as the messages show it.
std::string Quoted(const std::string& text) { return "\"" + Trimmed(text) + "\""; }

// kMethodMonthly has no keyword in the file; "positional" only names it in messages.
const char* MethodKeyword(int method) {
  switch (method) {
    case kMethodMonthly:
      return "positional";
    case kMethodVariableDayCount:
      return "VariableDayCount";
    case kMethodDynamicPhenology1:
      return "DynamicPhenology_1";
    case kMethodDynamicPhenology2:
      return "DynamicPhenology_2";
    case kMethodDynamicPhenology3:
      return "DynamicPhenology_3";
    case kMethodDynamicPhenology4:
      return "DynamicPhenology_4";
    default:
      return "unknown";
  }
}

int MethodOfKeyword(const std::string& keyword) {
  // The loop walks the method numbers from VariableDayCount to DynamicPhenology_4, so it takes
  // these constants to be consecutive; "positional" is never matched, and any other keyword gives
  // 0.
  for (int method = kMethodVariableDayCount; method <= kMethodDynamicPhenology4; ++method) {
    if (keyword == MethodKeyword(method)) return method;
  }
  return 0;
}

// The keys of a land-use key block, of a soil type's block and of a
// multilayer land use.
constexpr const char* kLanduseKeys[] = {"RootDist",
                                        "TReduWet",
                                        "useInternalParameters",
                                        "LimitReduWet",
                                        "ETPHamonFactor",
                                        "HReduDry",
                                        "StartVegetationPeriodForBalance",
                                        "StopVegetationPeriodForBalance",
                                        "JDVegetationResetForBalance",
                                        "JDVegetationWriteForBalance",
                                        "IntercepCap",
                                        "StressFactorDynPhen",
                                        "JulDays",
                                        "F*",
                                        "DP1_t1_dorm",
                                        "DP1_T_Bf",
                                        "JDReset_TStart",
                                        "maxStartJDforDP1",
                                        "DP2_t0_dorm",
                                        "DP2_t1_dorm",
                                        "DP2_T_Bf",
                                        "DP2_T_Bc",
                                        "DP2_Par_a",
                                        "DP2_Par_b",
                                        "DP2_Offset_1",
                                        "DP2_Offset_2",
                                        "DP4_t0_dorm",
                                        "DP4_t1_dorm",
                                        "DP4_T0",
                                        "DP4_T1",
                                        "DP4_Par_a",
                                        "DP4_Par_b",
                                        "DP4_T_xylstop",
                                        "DP4_t_xs1",
                                        "DP4_SPSLF",
                                        "ForcingThreshold",
                                        "Albedo",
                                        "rsc",
                                        "LAI",
                                        "Z0",
                                        "VCF",
                                        "RootDepth",
                                        "AltDep",
                                        "rs_interception",
                                        "rs_evaporation",
                                        "SoilTillage",
                                        "SR_cultivation",
                                        "SR_CropDistX",
                                        "SR_CropDistY",
                                        "SR_K_ST",
                                        "SR_C_WR",
                                        "SR_rough_coeff1",
                                        "SR_rough_coeff2",
                                        "SR_StemDiameter",
                                        "SR_ResidCovrg",
                                        "n-factor",
                                        "nf_freezing",
                                        "nf_thawing"};
// The SU_PARnn keys are added to these in ParseHorizons.
constexpr const char* kSoilKeys[] = {"layers",
                                     "ksat",
                                     "theta_sat",
                                     "theta_res",
                                     "alpha",
                                     "Par_n",
                                     "thickness",
                                     "EvapMaxDepth",
                                     "ThicknessScaling",
                                     "GrainSizeDist",
                                     "Par_tau",
                                     "k_recession",
                                     "PMacroThresh",
                                     "MacroCapacity",
                                     "CapacityRedu",
                                     "MacroDepth",
                                     "DryHeatCapacity",
                                     "DryDensity",
                                     "DryThermalConduct",
                                     "KMinFrozenSoil",
                                     "maxratio",
                                     "FCap",
                                     "mSB",
                                     "ksat_topmodel",
                                     "suction",
                                     "Par_m",
                                     "MaxInterflowDepth"};
constexpr const char* kMultilayerKeys[] = {"Landuse_Layers", "k_extinct", "LAI_scale"};

// Reads the keys of one land-use key block; every failure ends with the
// record's generic entry and code 29.
class landuse_key_reader {
 public:
  // block_ is kept by reference, so the block text must outlive the reader; each method reads it
  // afresh.
  landuse_key_reader(landuse_table_entry& record, MessageStream* messages, const std::string& block)
      : record_(record), messages_(messages), block_(block) {}

  // Every failure goes through the record's RaiseReadFailure, which throws, so no caller continues
  // after it.
  [[noreturn]] void Fail(const std::string& specific) const {
    record_.RaiseReadFailure(messages_, block_, specific);
  }
  [[noreturn]] void Missing(const std::string& key) const {
    Fail("parameter " + Quoted(key) + " not found for land use " + std::to_string(record_.code));
  }
  [[noreturn]] void NotANumber(const std::string& key, const std::string& value) const {
    Fail("parameter " + Quoted(key) + " for land use " + std::to_string(record_.code) +
         " is not a number: " + Quoted(value));
  }

  // The first word of the key's value, read by `parse`; a second value
  // ("IntercepCap = 0.2 5;") would be dropped without a word.
  template <class T>
  std::optional<T> Number(const std::string& key, bool (*parse)(const std::string&, T&)) const {
    // An absent key gives nothing; a present one must hold exactly one number, else the read
    // fails.
    const std::optional<std::string> value = ValueOf(block_, key);
    if (!value) return std::nullopt;
    T number{};
    if (!parse(FirstWord(*value), number)) NotANumber(key, *value);
    if (HoldsMoreThanOneValue(*value))
      Fail("parameter " + Quoted(key) + " for land use " + std::to_string(record_.code) +
           " takes one value, but holds more: " + Quoted(*value));
    return number;
  }
  std::optional<double> Double(const std::string& key) const { return Number(key, ParseDouble); }
  std::optional<int> Int(const std::string& key) const { return Number(key, ParseInt); }
  // Missing throws, so the value is read only when the key was there.
  double RequiredDouble(const std::string& key) const {
    const std::optional<double> value = Double(key);
    if (!value) Missing(key);
    return *value;
  }
  int RequiredInt(const std::string& key) const {
    const std::optional<int> value = Int(key);
    if (!value) Missing(key);
    return *value;
  }
  // Only an absent key takes the fallback; a present value that is not a number still fails.
  double OptionalDouble(const std::string& key, double fallback) const {
    return Double(key).value_or(fallback);
  }
  int OptionalInt(const std::string& key, int fallback) const { return Int(key).value_or(fallback); }

  // A fix-point number: 0 (not used) or 1..n.
  int FixPointNumber(const std::string& key, std::optional<int> fallback) const {
    // With a fallback the key may be absent and 0 is allowed; without one the key is required and
    // must be 1 or more. With four fix points, 5 fails either way and 0 fails only without a
    // fallback. fix_point_count must already be set.
    const std::optional<int> value = Int(key);
    if (!value && !fallback) Missing(key);
    const int number = value.value_or(fallback.value_or(0));
    const bool zero_allowed = fallback.has_value();
    if (number > record_.fix_point_count || number < (zero_allowed ? 0 : 1)) {
      Fail("parameter " + Quoted(key) + " for land use " + std::to_string(record_.code) + " is " +
           std::to_string(number) + ", but it must be a fix point " + (zero_allowed ? "0.." : "1..") +
           std::to_string(record_.fix_point_count));
    }
    return number;
  }

  // A list of `count` numbers; `fallback` fills entries 0..count when the key
  // is absent, else the key is required.
  void List(const std::string& key, std::vector<double>& list, int count,
            std::optional<double> fallback) const {
    // ReadValueList returns false only for an absent key; a present one is read or fails. An
    // absent list with a fallback gets count + 1 copies of it, entry 0 included.
    if (record_.ReadValueList(messages_, block_, key, list, count)) return;
    if (!fallback) Missing(key);
    list.assign(static_cast<std::size_t>(count) + 1, *fallback);
  }

 private:
  landuse_table_entry& record_;
  MessageStream* messages_;
  const std::string& block_;
};

// The entry of a table record that could not be read: the specific one (when
// given), then the record's own with its text ("landuse table code 3").
[[noreturn]] void RaiseRecordReadFailure(MessageStream* messages, const char* table, int code,
                                         const std::string& text, const std::string& specific) {
  // With messages, the specific entry comes first, then the record's; the throw happens even
  // without messages.
  if (messages) {
    if (!specific.empty()) *messages << "FATAL: " << specific << "[end-entry]";
    *messages << "FATAL: " << table << " code " << code << ": some values could not be read\n"
              << text << "[end-entry]";
  }
  throw ErrorCode{kTableReadErrorCode};
}

}  // namespace

// ======================================================================
// landuse_table_entry: reading

void landuse_table_entry::RaiseReadFailure(MessageStream* messages, const std::string& block,
                                           const std::string& specific) const {
  RaiseRecordReadFailure(messages, "landuse table", code, block, specific);
}

// Each token must be a number and their count must equal count. The list gets count + 1 entries:
// 1..count in the given order and entry 0 a copy of the last. With count 3 and "0.2 0.3 0.4" it
// becomes 0.4, 0.2, 0.3, 0.4.
bool landuse_table_entry::ReadValueList(MessageStream* messages, const std::string& block,
                                        const std::string& key, std::vector<double>& list, int count) {
  const std::optional<std::string> value = ValueOf(block, key);
  if (!value) return false;
  const std::vector<std::string> tokens = Tokens(*value, kListSeparators);
  std::vector<double> numbers;
  for (const std::string& token : tokens) {
    double number = 0.0;
    if (!ParseDouble(token, number)) {
      RaiseReadFailure(messages, block,
                       "parameter " + Quoted(key) + " for land use " + std::to_string(code) +
                           " holds a value that is not a number: " + Quoted(token));
    }
    numbers.push_back(number);
  }
  // A value beyond the count would be dropped without a word.
  if (static_cast<int>(numbers.size()) != count) {
    RaiseReadFailure(messages, block,
                     "parameter " + Quoted(key) + " for land use " + std::to_string(code) + " holds " +
                         std::to_string(numbers.size()) + " values, but " + std::to_string(count) +
                         (static_cast<int>(numbers.size()) < count ? " are needed" : " are taken"));
  }
  list.assign(static_cast<std::size_t>(count) + 1, 0.0);
  for (int i = 1; i <= count; ++i)
    list[static_cast<std::size_t>(i)] = numbers[static_cast<std::size_t>(i) - 1];
  list[0] = list[static_cast<std::size_t>(count)];
  return true;
}

namespace {

// Day list of `key`: the days as whole numbers; nothing when the key is absent.
std::optional<std::vector<int>> ReadDayList(const landuse_table_entry& record, MessageStream* messages,
                                            const std::string& block, const std::string& key) {
  // An absent key gives nothing; each token must be a whole number, and a value holding no token
  // gives an empty list for the caller to judge.
  const std::optional<std::string> value = ValueOf(block, key);
  if (!value) return std::nullopt;
  std::vector<int> days;
  for (const std::string& token : Tokens(*value, kListSeparators)) {
    int day = 0;
    if (!ParseInt(token, day)) {
      record.RaiseReadFailure(messages, block,
                              "parameter " + Quoted(key) + " for land use " + std::to_string(record.code) +
                                  " holds a day that is not a whole number: " + Quoted(token));
    }
    days.push_back(day);
  }
  return days;
}

// Entries 1..n from `days`, entry 0 = the last day one year earlier.
std::vector<int> DaysWithPreviousYear(const std::vector<int>& days) {
  // days must not be empty, since back() is read; the callers check this or pass four days. With
  // days 60 and 300 the result is 300 - kDaysPerYearWrap, 60, 300.
  std::vector<int> result(days.size() + 1);
  for (std::size_t i = 0; i < days.size(); ++i) result[i + 1] = days[i];
  result[0] = days.back() - kDaysPerYearWrap;
  return result;
}

}  // namespace

// Sets fix_point_count and fix_days, which FixPointNumber, the fix-point lists and the start
// search in ParseKeyBlock use, so it runs before them.
void landuse_table_entry::ReadFixPointDays(MessageStream* messages, const std::string& block) {
  const std::optional<std::vector<int>> days = ReadDayList(*this, messages, block, "JulDays");
  if (!days) {
    RaiseReadFailure(messages, block, "parameter \"JulDays\" not found for land use " + std::to_string(code));
  }
  if (days->empty()) {
    RaiseReadFailure(
        messages, block,
        "parameter \"JulDays\" for land use " + std::to_string(code) + " holds no fix-point day");
  }
  fix_point_count = static_cast<int>(days->size());
  fix_days = DaysWithPreviousYear(*days);
  // DynamicPhenology_3 needs the fix days to span the year: the first must be 1 and the last
  // kLastValidDay.
  if (method == kMethodDynamicPhenology3) {
    const int first = fix_days[1];
    const int last = fix_days[static_cast<std::size_t>(fix_point_count)];
    if (first != 1) {
      RaiseReadFailure(
          messages, block,
          "Error in Landuse Table (Code: " + std::to_string(code) +
              "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not " +
              std::to_string(first));
    }
    if (last != kLastValidDay) {
      RaiseReadFailure(
          messages, block,
          "Error in Landuse Table (Code: " + std::to_string(code) +
              "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not " +
              std::to_string(last));
    }
  }
}

// No key or an empty list means no tillage: a count of 0 and the single kNoTillageDay entry, so
// tillage_days is never empty.
void landuse_table_entry::ReadTillageDays(MessageStream* messages, const std::string& block) {
  const std::optional<std::vector<int>> days = ReadDayList(*this, messages, block, "SoilTillage");
  if (!days || days->empty()) {
    tillage_day_count = 0;
    tillage_days.assign(1, kNoTillageDay);
    return;
  }
  tillage_day_count = static_cast<int>(days->size());
  tillage_days = DaysWithPreviousYear(*days);
}

// Resets the method state, reads code and name from the text before "{", checks the block's keys,
// then reads them. JulDays is read before any fix-point number or list, since those use
// fix_point_count.
void landuse_table_entry::ParseKeyBlock(MessageStream* messages, const std::string& entry_text,
                                        const std::string& method_keyword) {
  method = MethodOfKeyword(method_keyword);
  forcing_active = false;
  start_offset = -1;

  const std::size_t brace = entry_text.find('{');
  // Without a brace the whole text is the block.
  const std::string block = brace == std::string::npos ? entry_text : entry_text.substr(brace);
  const std::vector<std::string> head = Tokens(entry_text.substr(0, brace), kWordSeparators);
  // On failure code still holds the record number AppendRecord preset, as ParseInt writes only on
  // success.
  if (head.empty() || !ParseInt(head[0], code)) {
    RaiseReadFailure(messages, block,
                     "the land-use code of record " + std::to_string(code) +
                         " is not a whole number: " + Quoted(head.empty() ? std::string() : head[0]));
  }
  if (head.size() < 2) RaiseReadFailure(messages, block, "land use " + std::to_string(code) + " has no name");
  name = head[1];

  // A key no land use has is read by nothing, and one given twice could
  // mean either value.
  key_line_keys known(messages, "[landuse_table] land use " + std::to_string(code) + " (" + name + ")",
                      {std::begin(kLanduseKeys), std::end(kLanduseKeys)},
                      [&](const std::string& text) { RaiseReadFailure(messages, block, text); });
  known.WarnOfKeysInRemarks();
  known.CheckBlock(block);

  const landuse_key_reader keys(*this, messages, block);
  RootDist = keys.RequiredDouble("RootDist");
  TReduWet = keys.RequiredDouble("TReduWet");

  // The mask runs from the first 0 or 1 to the end of that word and may hold nothing else. Its
  // first digit is bit 128: " 101" gives 128 + 32 = 160; digits past the eighth are ignored. An
  // absent key sets all eight bits, 255.
  if (const std::optional<std::string> mask = ValueOf(block, "useInternalParameters")) {
    const std::size_t first = mask->find_first_of("01");
    const std::string text = first == std::string::npos ? std::string() : FirstWord(mask->substr(first));
    if (text.empty() || text.find_first_not_of("01") != std::string::npos) {
      keys.Fail("parameter \"useInternalParameters\" for land use " + std::to_string(code) +
                " must be a mask of the digits 0 and 1, not " + Quoted(*mask));
    }
    internal_mask_text = text;
    internal_mask = 0;
    constexpr int kMaskBits = 8;
    for (std::size_t i = 0; i < text.size() && i < static_cast<std::size_t>(kMaskBits); ++i) {
      if (text[i] == '1') internal_mask += 128 >> i;
    }
  } else {
    internal_mask_text = "11111111";
    internal_mask = 255;
  }

  LimitReduWet = keys.OptionalDouble("LimitReduWet", 0.0);
  ETPHamonFactor = keys.OptionalDouble("ETPHamonFactor", 1.0);
  HReduDry = keys.RequiredDouble("HReduDry");
  // The balance start and stop are read here, so a value that is not a number fails early; their
  // range waits for fix_point_count.
  const std::optional<int> start_key = keys.Int("StartVegetationPeriodForBalance");
  const std::optional<int> stop_key = keys.Int("StopVegetationPeriodForBalance");
  veg_reset_day = keys.OptionalInt("JDVegetationResetForBalance", -1);
  veg_write_day = keys.OptionalInt("JDVegetationWriteForBalance", -1);
  IntercepCap = keys.OptionalDouble("IntercepCap", -1.0);
  StressFactorDynPhen = keys.OptionalDouble("StressFactorDynPhen", 0.0);

  ReadFixPointDays(messages, block);
  const int n = fix_point_count;
  // The balance period's fix points index the fix-point days.
  veg_start_point = start_key ? keys.FixPointNumber("StartVegetationPeriodForBalance", 0) : 0;
  veg_stop_point = stop_key ? keys.FixPointNumber("StopVegetationPeriodForBalance", 0) : 0;

  // This test takes the phenology methods to be numbered from DynamicPhenology_1 up.
  const bool phenology = method >= kMethodDynamicPhenology1;
  if (UsesStartHold()) {
    start_offset = -1;
    start_point = -1;
    F_star = keys.RequiredDouble("F*");
  }
  if (phenology) {
    DP1_t1_dorm = keys.RequiredInt("DP1_t1_dorm");
    DP1_T_Bf = keys.RequiredDouble("DP1_T_Bf");
    JDReset_TStart = keys.RequiredInt("JDReset_TStart");
    maxStartJDforDP1 = keys.RequiredInt("maxStartJDforDP1");
  }
  if (UsesStartHold()) {
    // The start is the first fix point before the last with a negative day: JulDays "30 -100 200
    // 300" gives start_point 2. The last point and entry 0 are never taken.
    for (int i = 1; i <= n - 1; ++i) {
      if (fix_days[static_cast<std::size_t>(i)] < 0) {
        start_point = i;
        break;
      }
    }
    if (start_point < 1) {
      keys.Fail("Error in Landuse Table (Code: " + std::to_string(code) + "): for Method " +
                MethodKeyword(method) +
                " one of the sample days (JulDays) before the last must be negative to mark the vegetation "
                "start");
    }
  }
  if (method == kMethodDynamicPhenology2) {
    DP2_t0_dorm = keys.RequiredInt("DP2_t0_dorm");
    DP2_t1_dorm = keys.RequiredInt("DP2_t1_dorm");
    DP2_T_Bf = keys.RequiredDouble("DP2_T_Bf");
    DP2_T_Bc = keys.RequiredDouble("DP2_T_Bc");
    DP2_Par_a = keys.RequiredDouble("DP2_Par_a");
    DP2_Par_b = keys.RequiredDouble("DP2_Par_b");
    // An absent offset is reported and replaced by its default; a present one that is not a number
    // still fails.
    const auto offset = [&](const char* key, double fallback) {
      const std::optional<double> value = keys.Double(key);
      if (value) return *value;
      if (messages) {
        *messages << "INFO: parameter \"" << key << "\" not found for land use " << code
                  << "; Using default of " << fallback << "[end-entry]";
      }
      return fallback;
    };
    DP2_Offset_1 = offset("DP2_Offset_1", kDefaultDP2Offset1);
    DP2_Offset_2 = offset("DP2_Offset_2", kDefaultDP2Offset2);
  }
  if (method == kMethodDynamicPhenology4) {
    DP4_t0_dorm = keys.RequiredInt("DP4_t0_dorm");
    DP4_t1_dorm = keys.RequiredInt("DP4_t1_dorm");
    DP4_T0 = keys.RequiredDouble("DP4_T0");
    DP4_T1 = keys.RequiredDouble("DP4_T1");
    DP4_Par_a = keys.RequiredDouble("DP4_Par_a");
    DP4_Par_b = keys.RequiredDouble("DP4_Par_b");
    DP4_T_xylstop = keys.RequiredDouble("DP4_T_xylstop");
    DP4_t_xs1 = keys.RequiredInt("DP4_t_xs1");
    // Required, and must be a fix point from 1 to n.
    DP4_SPSLF = keys.FixPointNumber("DP4_SPSLF", std::nullopt);
  }
  // Only DynamicPhenology_3 reads thresholds; for the others the list is empty, so
  // ForcingThresholdAt gives -1.
  if (method == kMethodDynamicPhenology3)
    keys.List("ForcingThreshold", lists.ForcingThreshold, n, std::nullopt);
  else
    lists.ForcingThreshold.clear();

  // These lists have no default: each must hold exactly n values.
  keys.List("Albedo", lists.Albedo, n, std::nullopt);
  keys.List("rsc", lists.rsc, n, std::nullopt);
  keys.List("LAI", lists.LAI, n, std::nullopt);
  keys.List("Z0", lists.Z0, n, std::nullopt);
  keys.List("VCF", lists.VCF, n, std::nullopt);
  keys.List("RootDepth", lists.RootDepth, n, std::nullopt);
  keys.List("AltDep", lists.AltDep, n, std::nullopt);
  keys.List("rs_interception", lists.rs_interception, n, kDefaultInterceptionResistance);
  keys.List("rs_evaporation", lists.rs_evaporation, n, kDefaultEvaporationResistance);

  ReadTillageDays(messages, block);
  // The order of the tests matters: "nonconserving" holds "conserving", so it is tested first. An
  // absent key gives 0.
  if (const std::optional<std::string> value = ValueOf(block, "SR_cultivation")) {
    if (value->find("other") != std::string::npos)
      cultivation = 3;
    else if (value->find("nonconserving") != std::string::npos)
      cultivation = 2;
    else if (value->find("conserving") != std::string::npos)
      cultivation = 1;
    else
      keys.Fail("no valid value for parameter \"SR_cultivation\" for land use " + std::to_string(code));
  } else {
    cultivation = 0;
  }
  SR_CropDistX = keys.OptionalDouble("SR_CropDistX", 0.3);
  SR_CropDistY = keys.OptionalDouble("SR_CropDistY", 0.3);
  SR_K_ST = keys.OptionalDouble("SR_K_ST", 10.0);
  SR_C_WR = keys.OptionalDouble("SR_C_WR", 1.5);
  // Exactly three numbers, stored at 1..3 with 0.0 at entry 0; an absent key leaves the target as
  // it was.
  const auto coefficients = [&](const char* key, std::array<double, 4>& target) {
    constexpr int kCoefficientCount = 3;
    std::vector<double> values;
    if (!ReadValueList(messages, block, key, values, kCoefficientCount)) return;
    target = {0.0, values[1], values[2], values[3]};
  };
  coefficients("SR_rough_coeff1", SR_rough_coeff1);
  coefficients("SR_rough_coeff2", SR_rough_coeff2);
  keys.List("SR_StemDiameter", lists.SR_StemDiameter, n, kDefaultStemDiameter);
  keys.List("SR_ResidCovrg", lists.SR_ResidCovrg, n, kDefaultResidueCoverage);
  keys.List("n-factor", lists.n_factor, n, kNotGiven);
  nf_freezing = keys.OptionalDouble("nf_freezing", kNotGiven);
  nf_thawing = keys.OptionalDouble("nf_thawing", kNotGiven);
}

// Only the first 35 tokens are read. The form has four fix points, and fixed values stand where
// the key block would read keys.
void landuse_table_entry::ParsePositional(MessageStream* messages, const std::string& line) {
  method = kMethodMonthly;
  fix_point_count = kPositionalFixPoints;
  const std::vector<std::string> tokens = Tokens(line, kWordSeparators);

  // Names of the values in line order, for the messages.
  const auto label = [](int index) -> std::string {
    if (index == 0) return "code";
    if (index == 1) return "name";
    if (index == 2) return "albedo";
    if (index < 15) return "canopy resistance of month " + std::to_string(index - 2);
    static const char* const groups[] = {"fix-point day", "LAI", "Z0", "VCF", "RootDepth"};
    const int group = (index - 15) / kPositionalFixPoints;
    return std::string(groups[group]) + " of fix point " +
           std::to_string((index - 15) % kPositionalFixPoints + 1);
  };
  // Messages count the values from 1.
  const auto fail = [&](int index, const std::string& what) {
    RaiseReadFailure(messages, line,
                     "value " + std::to_string(index + 1) + " (" + label(index) + ") of land use " +
                         std::to_string(code) + " " + what);
  };
  // Indexed like the tokens; entries 0 and 1, code and name, stay 0.
  std::vector<double> numbers(kPositionalValueCount, 0.0);
  for (int index = 0; index < kPositionalValueCount; ++index) {
    // fail throws, so the token is read only when present.
    if (index >= static_cast<int>(tokens.size())) fail(index, "is missing");
    const std::string& token = tokens[static_cast<std::size_t>(index)];
    if (index == 0) {
      if (!ParseInt(token, code)) fail(index, "is not a whole number: " + Quoted(token));
    } else if (index == 1) {
      name = token;
    } else if (index >= 15 && index < 19) {
      int day = 0;
      if (!ParseInt(token, day)) fail(index, "is not a whole number: " + Quoted(token));
      numbers[static_cast<std::size_t>(index)] = day;
    } else if (!ParseDouble(token, numbers[static_cast<std::size_t>(index)])) {
      fail(index, "is not a number: " + Quoted(token));
    }
  }

  const std::size_t n = kPositionalFixPoints;
  // One albedo for every fix point, entry 0 included.
  lists.Albedo.assign(n + 1, numbers[2]);
  // Entries 1..12 are the months; entry 0 repeats December and entry 13 January.
  lists.rsc.assign(kMonthlyListSize, 0.0);
  for (std::size_t month = 1; month <= 12; ++month) lists.rsc[month] = numbers[2 + month];
  lists.rsc[0] = lists.rsc[12];
  lists.rsc[13] = lists.rsc[1];
  // Soil evaporation resistance takes the monthly canopy resistances.
  lists.rs_evaporation = lists.rsc;
  lists.rs_interception.assign(kMonthlyListSize, kDefaultInterceptionResistance);

  std::vector<int> days(n);
  for (std::size_t i = 0; i < n; ++i) days[i] = static_cast<int>(numbers[15 + i]);
  fix_days = DaysWithPreviousYear(days);

  // Copies n values starting at token first into 1..n, with entry 0 = entry n; LAI takes tokens
  // 19..22, Z0 23..26, VCF 27..30 and RootDepth 31..34.
  const auto fix_point_list = [&](std::vector<double>& list, std::size_t first) {
    list.assign(n + 1, 0.0);
    for (std::size_t i = 1; i <= n; ++i) list[i] = numbers[first + i - 1];
    list[0] = list[n];
  };
  fix_point_list(lists.LAI, 19);
  fix_point_list(lists.Z0, 23);
  fix_point_list(lists.VCF, 27);
  fix_point_list(lists.RootDepth, 31);

  TReduWet = kPositionalTReduWet;
  LimitReduWet = 0.0;
  // Five entries 0..4: points 1 and 2 rise, 3 and 4 fall, and entry 0, like the last point, falls.
  lists.AltDep = {kPositionalAltDepFall, kPositionalAltDepRise, kPositionalAltDepRise, kPositionalAltDepFall,
                  kPositionalAltDepFall};
  // Values the positional form does not give take the key block's defaults.
  ETPHamonFactor = 1.0;
  lists.ForcingThreshold.clear();
  lists.SR_StemDiameter.assign(n + 1, kDefaultStemDiameter);
  lists.SR_ResidCovrg.assign(n + 1, kDefaultResidueCoverage);
  lists.n_factor.assign(n + 1, kNotGiven);
  tillage_day_count = 0;
  tillage_days.assign(1, kNoTillageDay);
}

// Clears the record's containers and nulls its grid and start-list pointers; nothing they point to
// is deleted here.
void landuse_table_entry::Release() {
  name.clear();
  internal_mask_text.clear();
  fix_days.clear();
  lists = landuse_fix_point_lists{};
  tillage_days.clear();
  start_time_lists = nullptr;
  pheno_start_grids = fstar_grids = forcing_sum_grids = nullptr;
}

// ======================================================================
// landuse_table_entry: look-ups

int landuse_table_entry::FixPointDay(int i) const {
  // Entry 0, the previous year's last day, is valid; any index outside 0..fix_point_count or the
  // list gives -1.
  if (i < 0 || i > fix_point_count || static_cast<std::size_t>(i) >= fix_days.size()) return -1;
  return fix_days[static_cast<std::size_t>(i)];
}

// 0.0 for any index outside the fix points or the list.
double landuse_table_entry::AltitudeDependence(int i) const {
  if (i < 0 || i > fix_point_count || static_cast<std::size_t>(i) >= lists.AltDep.size()) return 0.0;
  return lists.AltDep[static_cast<std::size_t>(i)];
}

// -1 for methods other than DynamicPhenology_3 and for any index outside the list.
double landuse_table_entry::ForcingThresholdAt(int i) const {
  if (method != kMethodDynamicPhenology3 || i < 0 || i > fix_point_count ||
      static_cast<std::size_t>(i) >= lists.ForcingThreshold.size()) {
    return -1.0;
  }
  return lists.ForcingThreshold[static_cast<std::size_t>(i)];
}

// DynamicPhenology_3 is left out: ParseKeyBlock asks it for no F* and no negative start day.
bool landuse_table_entry::UsesStartHold() const {
  return method == kMethodDynamicPhenology1 || method == kMethodDynamicPhenology2 ||
         method == kMethodDynamicPhenology4;
}

void landuse_table_entry::SetStartTimeLists(const layer_stack_list* lists_by_layer, int levels) {
  // Kept as given; Release sets it back to null.
  start_time_lists = lists_by_layer;
  start_time_levels = levels;
}

// ======================================================================
// soil_table_entry

namespace {

// "SU_PAR00", "SU_PAR01", ...
std::string SuParKey(int i) {
  // Precision 2 pads to two digits: 0 gives "SU_PAR00", 7 "SU_PAR07", 12 "SU_PAR12".
  char key[16];
  std::snprintf(key, sizeof key, "SU_PAR%.02d", i);
  return key;
}

}  // namespace

// An absent key returns false and leaves target alone. A first word that is no number throws
// invalid_argument, more than one value throws length_error, both carrying the value text for the
// caller's message.
bool ReadSoilScalar(const std::string& block, const std::string& key, double& target) {
  const std::optional<std::string> value = ValueOf(block, key);
  if (!value) return false;
  double number = 0.0;
  if (!ParseDouble(FirstWord(*value), number)) throw std::invalid_argument(*value);
  if (HoldsMoreThanOneValue(*value)) throw std::length_error(*value);
  target = number;
  return true;
}

void soil_table_entry::RaiseReadFailure(MessageStream* messages, const std::string& text,
                                        const std::string& specific) const {
  RaiseRecordReadFailure(messages, "Soil table", code, text, specific);
}

// Reads code, name and four numbers in order; targets lines up with labels, and its null entries
// for code and name are never used, since those indices are handled first.
void soil_table_entry::ParseSingleLine(MessageStream* messages, const std::string& line) {
  static const char* const labels[] = {"code", "name", "FCap", "mSB", "ksat_topmodel", "suction"};
  const std::vector<std::string> tokens = Tokens(line, kWordSeparators);
  double* const targets[] = {nullptr, nullptr, &FCap, &mSB, &ksat_topmodel, &suction};
  for (std::size_t index = 0; index < std::size(labels); ++index) {
    const std::string what =
        std::string("value ") + Quoted(labels[index]) + " of soil type " + std::to_string(code);
    if (index >= tokens.size()) RaiseReadFailure(messages, line, what + " is missing");
    const std::string& token = tokens[index];
    if (index == 0) {
      if (!ParseInt(token, code))
        RaiseReadFailure(messages, line, what + " is not a whole number: " + Quoted(token));
    } else if (index == 1) {
      name = token;
    } else if (!ParseDouble(token, *targets[index])) {
      RaiseReadFailure(messages, line, what + " is not a number: " + Quoted(token));
    }
  }
  // mSB 35 and FCap 25 give 0.1.
  drainable_porosity = (mSB - FCap) * kPercent;
}

// Returns -1 for an absent key, the total layer count for "layers", else the number of values.
// "layers" must be read first, as it sets horizon_layers and total_layers, which size every other
// list.
int soil_table_entry::ReadHorizonValues(MessageStream* messages, const std::string& block,
                                        const std::string& key, std::vector<double>& target, int horizons) {
  const std::optional<std::string> value = ValueOf(block, key);
  if (!value) return -1;
  const std::vector<std::string> tokens = Tokens(*value, kListSeparators);
  const std::string what = "parameter " + Quoted(key) + " of soil type " + std::to_string(code);
  if (tokens.empty()) RaiseReadFailure(messages, block, what + " holds no value");

  // Layer counts per horizon, entry 0 the total: "2 3" gives horizon_layers 5, 2, 3.
  if (key == "layers") {
    horizon_layers.assign(tokens.size() + 1, 0);
    int layers = 0;
    for (std::size_t h = 1; h <= tokens.size(); ++h) {
      int count = 0;
      if (!ParseInt(tokens[h - 1], count) || count < 1) {
        RaiseReadFailure(messages, block,
                         what + ": the layer count of horizon " + std::to_string(h) +
                             " must be a whole number of 1 or more, not " + Quoted(tokens[h - 1]));
      }
      // Tested as a subtraction so the limit is checked without overflowing the running total.
      if (count > kMaxSoilLayers - layers) {
        RaiseReadFailure(messages, block,
                         what + ": more than " + std::to_string(kMaxSoilLayers) + " layers in all (horizon " +
                             std::to_string(h) + " adds " + Quoted(tokens[h - 1]) + ")");
      }
      horizon_layers[h] = count;
      layers += count;
    }
    horizon_count = static_cast<int>(tokens.size());
    total_layers = layers;
    horizon_layers[0] = layers;
    return layers;
  }

  std::vector<double> numbers;
  for (const std::string& token : tokens) {
    double number = 0.0;
    if (!ParseDouble(token, number))
      RaiseReadFailure(messages, block, what + " is not a number: " + Quoted(token));
    numbers.push_back(number);
  }
  // Fewer values than horizons repeat the last; more would be dropped
  // without a word.
  if (static_cast<int>(numbers.size()) > horizons && horizons > 0)
    RaiseReadFailure(messages, block,
                     what + " holds " + std::to_string(numbers.size()) + " values, but the soil type has " +
                         std::to_string(horizons) + " horizon(s)");
  // Each layer takes its horizon's value, and missing trailing values repeat the last: horizons "2
  // 1 2" with "0.4 0.3" give layers 0.4, 0.4, 0.3, 0.3, 0.3. Entry 0 copies layer 1.
  target.assign(static_cast<std::size_t>(total_layers) + 1, 0.0);
  std::size_t layer = 1;
  for (int h = 1; h <= horizons && h < static_cast<int>(horizon_layers.size()); ++h) {
    const double horizon_value = numbers[std::min(static_cast<std::size_t>(h), numbers.size()) - 1];
    for (int k = 0; k < horizon_layers[static_cast<std::size_t>(h)]; ++k) target[layer++] = horizon_value;
  }
  if (target.size() > 1) target[0] = target[1];
  return static_cast<int>(numbers.size());
}

void soil_table_entry::ReadGrainSizes(MessageStream* messages, const std::string& block) {
  const std::optional<std::string> value = ValueOf(block, "GrainSizeDist");
  if (!value) return;
  const std::vector<std::string> tokens = Tokens(*value, kListSeparators);
  const std::string what = "parameter \"GrainSizeDist\" of soil type " + std::to_string(code);
  if (tokens.size() < static_cast<std::size_t>(kGrainFractionCount)) {
    RaiseReadFailure(messages, block,
                     what + " holds " + std::to_string(tokens.size()) +
                         " values, but the seven fractions sand, silt, clay, stones1..4 are needed");
  }
  std::array<double, kGrainFractionCount> fractions{};
  for (std::size_t i = 0; i < fractions.size(); ++i) {
    if (!ParseDouble(tokens[i], fractions[i])) {
      RaiseReadFailure(messages, block, what + " is not a number: " + Quoted(tokens[i]));
    }
  }
  const auto fail = [&](const std::string& text) {
    // These failures use kGrainSizeErrorCode, and the message ends with the soil code and the
    // block.
    if (messages) *messages << text << code << "\n" << block << "[end-entry]";
    throw ErrorCode{kGrainSizeErrorCode};
  };
  if (!(fractions[kGrainSand] > 0.0)) {
    fail("FATAL: Grainsize distribution: fraction of sand must be > 0 \nsoil type: ");
  }
  double sum = 0.0;
  for (std::size_t i = 0; i < fractions.size(); ++i) {
    if (i != kGrainSand && fractions[i] < 0.0) {
      fail(
          "FATAL: Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil "
          "type: ");
    }
    sum += fractions[i];
  }
  if (std::abs(sum - 1.0) > kGrainSumTolerance) {
    fail(
        "FATAL: Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n "
        "soil "
        "type: ");
  }
  grain_fractions = fractions;
}

// Order matters: "layers" comes before every per-horizon list, thickness before EvapMaxDepth and
// the scaling, and PMacroThresh and MacroCapacity are converted only after reading.
void soil_table_entry::ParseHorizons(MessageStream* messages, const std::string& record_text) {
  if (record_text.find("MultipleHorizons") == std::string::npos) {
    if (messages) *messages << "FATAL: soil table definition method unknown " << record_text << "[end-entry]";
    throw ErrorCode{kTableReadErrorCode};
  }
  const std::size_t brace = record_text.find('{');
  const std::vector<std::string> head = Tokens(record_text.substr(0, brace), kWordSeparators);
  if (head.empty() || !ParseInt(head[0], code)) {
    RaiseReadFailure(messages, record_text,
                     "the soil code of record " + std::to_string(code) +
                         " is not a whole number: " + Quoted(head.empty() ? std::string() : head[0]));
  }
  // Unlike a land use, a soil type may lack a name.
  if (head.size() >= 2) name = head[1];
  if (brace == std::string::npos) {
    RaiseReadFailure(messages, record_text, "soil type " + std::to_string(code) + " has no block in braces");
  }
  const std::string block = record_text.substr(brace);
  // Every SU_PARnn key from 0 to kSuParCount - 1 is a known key.
  std::vector<std::string> soil_keys(std::begin(kSoilKeys), std::end(kSoilKeys));
  for (int i = 0; i < kSuParCount; ++i) soil_keys.push_back(SuParKey(i));
  key_line_keys known(messages, "[soil_table] soil type " + std::to_string(code) + " (" + name + ")",
                      std::move(soil_keys),
                      [&](const std::string& text) { RaiseReadFailure(messages, block, text); });
  known.WarnOfKeysInRemarks();
  known.CheckBlock(block);
  const auto missing = [&](const std::string& key) {
    RaiseReadFailure(messages, block,
                     "parameter " + Quoted(key) + " not found for soil type " + std::to_string(code));
  };

  std::vector<double> unused;
  if (ReadHorizonValues(messages, block, "layers", unused, 0) < 0) missing("layers");
  const std::size_t size = static_cast<std::size_t>(total_layers) + 1;
  const auto per_horizon = [&](const std::string& key, std::vector<double>& target,
                               std::optional<double> fallback) {
    // A present key fills the list or fails; an absent one takes the fallback for all total_layers
    // + 1 entries or is reported missing.
    if (ReadHorizonValues(messages, block, key, target, horizon_count) >= 0) return;
    if (!fallback) missing(key);
    target.assign(size, *fallback);
  };
  // The two exceptions of ReadSoilScalar become messages of this record.
  const auto scalar = [&](const std::string& key, double fallback) {
    double value = fallback;
    try {
      ReadSoilScalar(block, key, value);
    } catch (const std::invalid_argument& bad) {
      RaiseReadFailure(messages, block,
                       "parameter " + Quoted(key) + " of soil type " + std::to_string(code) +
                           " is not a number: " + Quoted(bad.what()));
    } catch (const std::length_error& surplus) {
      RaiseReadFailure(messages, block,
                       "parameter " + Quoted(key) + " of soil type " + std::to_string(code) +
                           " takes one value, but holds more: " + Quoted(surplus.what()));
    }
    return value;
  };
  const auto positive = [&](const std::string& key, double value) {
    // Written as !(value > 0.0), so 0 and below fail.
    if (!(value > 0.0)) {
      RaiseReadFailure(messages, block,
                       "parameter " + Quoted(key) + " of soil type " + std::to_string(code) +
                           " must be greater than 0, not " + std::to_string(value));
    }
  };

  per_horizon("ksat", ksat, std::nullopt);
  per_horizon("theta_sat", theta_sat, std::nullopt);
  per_horizon("theta_res", theta_res, std::nullopt);
  per_horizon("alpha", alpha, std::nullopt);
  per_horizon("Par_n", Par_n, std::nullopt);
  per_horizon("thickness", thickness, std::nullopt);
  // Every layer, not only each horizon, is checked, before scaling.
  for (std::size_t layer = 1; layer < size; ++layer) positive("thickness", thickness[layer]);
  // The default is the first layer's thickness before scaling, and EvapMaxDepth is not scaled
  // below.
  EvapMaxDepth = scalar("EvapMaxDepth", thickness[1]);

  const bool scaling_given = ValueOf(block, "ThicknessScaling").has_value();
  ThicknessScaling = scalar("ThicknessScaling", 1.0);
  positive("ThicknessScaling", ThicknessScaling);
  if (scaling_given && ThicknessScaling != 1.0 && messages) {
    *messages << "INFO: Soil layers for soil type " << code << " will be scaled by a factor of "
              << ThicknessScaling << "[end-entry]";
  }
  total_depth = 0.0;
  // Entry 0 is scaled with the rest but left out of the depth: thickness 0.1, 0.1, 0.2 (entry 0
  // first) with factor 2 becomes 0.2, 0.2, 0.4 and total_depth 0.6.
  for (std::size_t layer = 0; layer < size; ++layer) {
    thickness[layer] *= ThicknessScaling;
    if (layer >= 1) total_depth += thickness[layer];
  }

  ReadGrainSizes(messages, block);
  for (int i = 0; i < kSuParCount; ++i) SU_PAR[static_cast<std::size_t>(i)] = scalar(SuParKey(i), 0.0);
  per_horizon("Par_tau", Par_tau, 0.5);
  per_horizon("k_recession", k_recession, 1.0);
  PMacroThresh = scalar("PMacroThresh", 1000.0);
  MacroCapacity = scalar("MacroCapacity", 0.0);
  CapacityRedu = scalar("CapacityRedu", 1.0);
  MacroDepth = scalar("MacroDepth", 1.0);
  per_horizon("DryHeatCapacity", DryHeatCapacity, -1.0);
  per_horizon("DryDensity", DryDensity, -1.0);
  per_horizon("DryThermalConduct", DryThermalConduct, -1.0);
  // Without the key, KMinFrozenSoil and its log keep the values they had; the current value is the
  // fallback.
  if (ValueOf(block, "KMinFrozenSoil")) {
    KMinFrozenSoil = scalar("KMinFrozenSoil", KMinFrozenSoil);
    log_KMinFrozenSoil = KMinFrozenSoil > 0.0 ? std::log(KMinFrozenSoil) : kLogOfNonPositiveKMin;
  }
  // The defaults are converted as well: 1000 mm/h becomes about 2.78e-4 m/s.
  PMacroThresh /= kMacroporeRateDivisor;
  MacroCapacity /= kMacroporeRateDivisor;
  maxratio = scalar("maxratio", 1000.0);
  FCap = scalar("FCap", 25.0);
  mSB = scalar("mSB", 35.0);
  ksat_topmodel = scalar("ksat_topmodel", 0.00001);
  suction = scalar("suction", 300.0);
  drainable_porosity = (mSB - FCap) * kPercent;
  // Without Par_m it follows from Par_n as 1 - 1/Par_n per layer, 0 where Par_n is 0: Par_n 2
  // gives 0.5.
  if (ReadHorizonValues(messages, block, "Par_m", Par_m, horizon_count) < 0) {
    Par_m.assign(size, 0.0);
    for (std::size_t layer = 0; layer < size; ++layer) {
      Par_m[layer] = Par_n[layer] == 0.0 ? 0.0 : 1.0 - 1.0 / Par_n[layer];
    }
  }
  MaxInterflowDepth = scalar("MaxInterflowDepth", 2.0);
}

// ======================================================================
// multilayer_landuse_entry

int ReadLayerCodes(const std::string& record_text, const std::string& key, std::vector<int>& target,
                   int& target_count) {
  // -1 for an absent key; a token that is no whole number throws invalid_argument carrying it.
  // Entry 0 holds the count: "3 5 7" gives 3, 3, 5, 7.
  const std::optional<std::string> value = ValueOf(record_text, key);
  if (!value) return -1;
  std::vector<int> codes;
  for (const std::string& token : Tokens(*value, kListSeparators)) {
    int layer_code = 0;
    if (!ParseInt(token, layer_code)) throw std::invalid_argument(token);
    codes.push_back(layer_code);
  }
  target.assign(codes.size() + 1, 0);
  for (std::size_t i = 0; i < codes.size(); ++i) target[i + 1] = codes[i];
  target_count = static_cast<int>(codes.size());
  target[0] = target_count;
  return target_count;
}

// Reads code and name from the text before "{", checks the keys, then the layer codes and the two
// numbers; every failure throws kTableReadErrorCode.
void multilayer_landuse_entry::Parse(MessageStream* messages, const std::string& record_text) {
  const auto fail = [&](const std::string& what) {
    if (messages) {
      *messages << "FATAL: multilayer-landuse type " << code << ": " << what << "\n"
                << record_text << "[end-entry]";
    }
    throw ErrorCode{kTableReadErrorCode};
  };
  const std::vector<std::string> head = Tokens(record_text.substr(0, record_text.find('{')), kWordSeparators);
  if (head.empty() || !ParseInt(head[0], code)) {
    fail("the code is not a whole number: " + Quoted(head.empty() ? std::string() : head[0]));
  }
  if (head.size() >= 2) name = head[1];
  key_line_keys known(messages, "[multilayer_landuse] multilayer land use " + std::to_string(code),
                      {std::begin(kMultilayerKeys), std::end(kMultilayerKeys)},
                      [&](const std::string& text) { fail(text); });
  known.WarnOfKeysInRemarks();
  // min keeps substr within the text when there is no "{", giving an empty block instead of an
  // out_of_range throw.
  known.CheckBlock(record_text.substr(std::min(record_text.find('{'), record_text.size())));

  try {
    // An absent key (-1) and an empty list (0) both fail.
    if (ReadLayerCodes(record_text, "Landuse_Layers", layer_codes, layer_code_count) < 1) {
      fail("\"Landuse_Layers\" lists no land-use code");
    }
  } catch (const std::invalid_argument& bad) {
    fail("\"Landuse_Layers\" holds an item that is no whole number: " + Quoted(bad.what()));
  }
  // A copy of the codes as read is kept in layer_codes_read.
  layer_codes_read = layer_codes;

  // An absent key gives the fallback; a present one must hold exactly one number.
  const auto number = [&](const std::string& key, double fallback) {
    const std::optional<std::string> value = ValueOf(record_text, key);
    if (!value) return fallback;
    double parsed = 0.0;
    if (!ParseDouble(FirstWord(*value), parsed)) fail(Quoted(key) + " is not a number: " + Quoted(*value));
    if (HoldsMoreThanOneValue(*value))
      fail(Quoted(key) + " takes one value, but holds more: " + Quoted(*value));
    return parsed;
  };
  k_extinct = number("k_extinct", 0.3);
  LAI_scale = number("LAI_scale", 10.0);
}

int multilayer_landuse_entry::LayerCode(int layer) const {
  // kNoLayerCode for any layer outside 1..layer_code_count or the list.
  if (layer < 1 || layer > layer_code_count || static_cast<std::size_t>(layer) >= layer_codes.size()) {
    return kNoLayerCode;
  }
  return layer_codes[static_cast<std::size_t>(layer)];
}

}  // namespace velmo
