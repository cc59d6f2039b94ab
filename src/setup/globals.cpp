// The global sections of the control file, "[radiation_correction]",
// "[model_time]" and the hand-over of the model settings.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "framework/diagnostics.h"
#include "framework/key_lines.h"
#include "framework/texthelpers.h"
#include "setup/controlcopy.h"
#include "setup/defltuzr.h"
#include "setup/section_reader.h"

namespace velmo {
namespace {

constexpr int kOutputListOrderCode = 97;
constexpr int kModelTimeKeysCode = 1301;
// Modules whose time intervals differ (the code of a module's interval that
// does not fit the run's step).
constexpr int kTimeIntervalCode = 63;
// Longest step of a run taken from its modules: a year.
constexpr double kLongestRunStep = 525600.0;  // minutes

// Largest shift from the data time stamp to the step end that is taken: one
// leap year of minutes. Larger shifts (or inf, nan) make no sense and would
// overflow the integer date arithmetic downstream.
constexpr double kMaxMinToIntEnd = 366.0 * 24.0 * 60.0;  // minutes

// Years written with fewer than four digits count from 1900 ("95" is 1995).
constexpr int kShortYearLimit = 1000;
constexpr int kShortYearBase = 1900;

// Largest magnitude of a geographic latitude.
constexpr double kMaxLatitude = 90.0;  // degrees
// A reference meridian farther from the longitude than this is named: no
// time zone lies more than about 50 degrees from its meridian.
constexpr double kFarthestMeridian = 60.0;      // degrees
constexpr double kFullCircle = 360.0;           // degrees
constexpr double kDegreesPerHourOfTime = 15.0;  // the sun's hour angle

// Names reserved before the first is read: the count is only a claim, so the
// list grows as names arrive and a huge count in a short section ends in the
// missing-name error instead of an allocation of its size.
constexpr int kNamesReservedUpFront = 64;

// Error number of the allocation entry when the list of names cannot grow.
constexpr int kMeteoNamesAllocationNumber = 1;

std::string_view WithoutLeadingBlanks(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  return line.substr(start);
}

// Next line of the control file, its leading blanks and tabs removed; false
// at the end of the file.
bool NextKeyLine(std::FILE* file, std::string& line) {
  std::string raw;
  if (!ReadRestOfLine(file, raw)) return false;
  line = std::string(WithoutLeadingBlanks(raw));
  return true;
}

// The output-interval keys.
enum class output_key { ascii, binary_double, netcdf, initial_state_dir, output_dir, timestep };

struct output_key_text {
  std::string_view text;
  output_key key;
};

constexpr output_key_text kOutputKeys[] = {
    {"WriteAsciiGrids", output_key::ascii},
    {"WriteDoubleGrids", output_key::binary_double},
    {"WriteNetcdfGrids", output_key::netcdf},
    {"InitialStateDirectory", output_key::initial_state_dir},
    {"DefaultOutputDirectory", output_key::output_dir},
    {"timestep", output_key::timestep},
};

template <typename Keys>
std::vector<std::string> KeyNames(const Keys& keys) {
  std::vector<std::string> names;
  for (const auto& key : keys) names.emplace_back(key.text);
  return names;
}

// The first of `keys` that `text` names as a word, else nullptr: in front of
// a line's pairs, a key whose value is missing ("timestep 60").
template <typename Keys>
const auto* KeyWithoutValue(const std::string& line, const Keys& keys) {
  for (const auto& key : keys)
    if (FindKey(line, std::string(key.text)) != std::string::npos) return &key;
  return static_cast<decltype(&keys[0])>(nullptr);
}

// The ten keys of "[model_time]" in the order they are tested, with the date
// part each sets.
struct time_key {
  std::string_view text;
  bool start;  // of the start date, else of the end date
  int model_date::*part;
};

constexpr time_key kTimeKeys[] = {
    {"startminute", true, &model_date::minute}, {"starthour", true, &model_date::hour},
    {"startday", true, &model_date::day},       {"startmonth", true, &model_date::month},
    {"startyear", true, &model_date::year},     {"endminute", false, &model_date::minute},
    {"endhour", false, &model_date::hour},      {"endday", false, &model_date::day},
    {"endmonth", false, &model_date::month},    {"endyear", false, &model_date::year},
};

void CorrectYear(int& year) {
  if (year < kShortYearLimit) year += kShortYearBase;
}

void ClampMonth(int& month) {
  if (month < 1) month = 1;
  if (month > 12) month = 12;
}

void ClampDay(model_date& date) {
  const int length = DaysInMonth(date.month, date.year);
  if (date.day < 1) date.day = 1;
  if (date.day > length) date.day = length;
}

// A date as the entries show it: "28.2.2000 00:00".
std::string DateText(const model_date& d) {
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d %02d:%02d", d.day, d.month, d.year, d.hour, d.minute);
  return text;
}

// What a blank line among the key lines of "[output_interval]" left unread.
std::string BlankLineNote(const global_sections& globals) {
  return "the blank line after \"" + globals.line_before_blank + "\" ends its key lines, so \"" +
         globals.unread_key_line + "\" after it is not read";
}

// The sections of the modules that step once in every step of the run.
constexpr const char* kSteppingModules[] = {
    "[RegionalSuperposition]", "[radiation_correction]", "[evapotranspiration]", "[snow_model]",
    "[interception_model]",    "[soil_model]",           "[infiltration_model]", "[routing_model]",
    "[special_output]",        "[data_assimilation]"};

// The sections a run reads besides those of its meteorological variables
// and its operating rules.
constexpr std::string_view kRunSections[] = {"output_interval",
                                             "output_list",
                                             "coordinates",
                                             "meteo_data_count",
                                             "meteo_names",
                                             "radiation_correction",
                                             "evapotranspiration",
                                             "snow_model",
                                             "ice_firn",
                                             "permafrost",
                                             "RegionalSuperposition",
                                             "precipitation_correction",
                                             "model_time",
                                             "landuse_table",
                                             "multilayer_landuse",
                                             "soil_table",
                                             "zone_grid",
                                             "elevation_model",
                                             "standard_grids",
                                             "variable_grids",
                                             "region_transition_distance",
                                             "substance_transport",
                                             "ExternalCoupling",
                                             "special_output",
                                             "soil_model",
                                             "infiltration_model",
                                             "lake_model",
                                             "routing_model",
                                             "interception_model",
                                             "data_assimilation"};
// The rule sections, "<prefix><number>".
constexpr std::string_view kRuleSectionPrefixes[] = {"abstraction_rule_reservoir_",
                                                     "abstraction_rule_abstraction_"};

// The number of one-character edits that turn `a` into `b`, in any case.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] =
          std::min({row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

bool ReadKeyInteger(std::string_view value, int& number, std::string& word) {
  // The whole token: "1e309", "1,5" or "12abc" is no value, not its first digits.
  return ReadKeyWord(value, word) && ParseNumber(word, number);
}

bool ReadKeyWord(std::string_view value, std::string& word) {
  word = std::string(FirstToken(value));
  return !word.empty();
}

namespace {

// After a token was refused as a number: reads it and tells whether it only
// starts as one ("inf", "1e309", "30x") rather than being a word.
bool RefusedTokenStartsAsNumber(std::FILE* file) {
  std::string token;
  if (!ReadToken(file, token)) return false;
  char* end = nullptr;
  std::strtod(token.c_str(), &end);
  return end != token.c_str();
}

}  // namespace

void CorrectModelTime(model_date& start, model_date& end) {
  CorrectYear(start.year);
  CorrectYear(end.year);
  ClampMonth(start.month);
  ClampMonth(end.month);
  ClampDay(end);
  ClampDay(start);
}

void defaultini::ReadGlobalSections(const std::string& file_name) {
  OpenControlFile(file_name);
  if (!control_file) {
    *messages << "FATAL: Error opening " << file_name << "[end-entry]";
    throw ErrorCode{kControlFileOpenErrorCode};
  }
  globals = global_sections{};
  WriteAsciiGrids = WriteDoubleGrids = WriteNetcdfGrids = false;
  InitialStateDirectory.reset();
  DefaultOutputDirectory.reset();

  std::string rest;
  auto skip_line = [&] { ReadRestOfLine(control_file, rest); };
  // A value the run cannot do without; its absence names `text`.
  // A token that only starts as a number ("nan", "1e309", "3x") is named by
  // `bad_number_text` where the value has one.
  auto required = [&](auto& target, const std::string& text, const std::string& bad_number_text = "") {
    const int read = ScanWholeValue(control_file, target);
    if (read == 1) return;
    if (read == 0 && !bad_number_text.empty() && RefusedTokenStartsAsNumber(control_file))
      RaiseControlFileError(bad_number_text, "");
    RaiseControlFileError(text, "");
  };

  FindSection("[output_interval]", true);
  required(globals.message_interval, "output control");
  skip_line();
  // The switches and the shift have defaults; out-of-range values are set
  // back silently.
  ScanWholeValue(control_file, globals.station_warning);
  if (globals.station_warning < 0 || globals.station_warning > 1) globals.station_warning = 1;
  skip_line();
  ScanWholeValue(control_file, globals.routing_output_unit);
  if (globals.routing_output_unit < 0 || globals.routing_output_unit > 1) globals.routing_output_unit = 0;
  skip_line();
  // A word leaves the default; a token that only starts as a number
  // ("inf", "1e309", "30x") is a shift the run cannot take.
  const bool shift_unreadable =
      ScanWholeValue(control_file, globals.min_to_int_end) == 0 && RefusedTokenStartsAsNumber(control_file);
  if (shift_unreadable || std::fabs(globals.min_to_int_end) > kMaxMinToIntEnd)
    RaiseControlFileError("[output_interval] min_to_int_end (minutes, finite, magnitude at most " +
                              std::to_string(static_cast<int>(kMaxMinToIntEnd)) + ")",
                          "");
  if (globals.min_to_int_end < 0.0) globals.min_to_int_end = 0.0;
  skip_line();

  // Key lines follow the fourth value without a gap; the first empty line
  // ends them. A line may hold several pairs.
  key_line_keys keys(messages, "[output_interval]", KeyNames(kOutputKeys), kControlFileErrorCode);
  std::string line;
  std::string last_line = "0";
  while (NextKeyLine(control_file, line) && !line.empty() && !IsSectionHeader(line)) {
    last_line = line;
    const std::vector<key_pair> pairs = keys.Known(line);
    // A key before the line's first pair has no "=" of its own; one in a
    // remark is comment.
    const std::vector<key_pair> all = KeyLinePairs(line);
    const std::string head = all.empty() ? line : line.substr(0, all[0].key.data() - line.data());
    if (const output_key_text* found = KeyWithoutValue(WithoutRemarks(head), kOutputKeys))
      RaiseControlFileError("[output_interval] " + std::string(found->text), "");
    if (all.empty()) NoteLineWithoutPair(line);
    for (const key_pair& pair : pairs) {
      const output_key_text& found =
          *std::find_if(std::begin(kOutputKeys), std::end(kOutputKeys),
                        [&](const output_key_text& k) { return k.text == pair.key; });
      const output_key key = found.key;
      int number = 0;
      std::string word;
      const bool is_directory = key == output_key::initial_state_dir || key == output_key::output_dir;
      const std::string prompt = "[output_interval] " + std::string(found.text);
      if (!ReadKeyWord(pair.value, word)) RaiseControlFileError(prompt, "");
      if (!is_directory && !ReadKeyInteger(pair.value, number, word))
        RaiseFatal(messages,
                   "FATAL: error in control file, " + prompt + "; not found! (\"" + word + "\" is " +
                       kNoWholeNumber + ")",
                   kControlFileErrorCode);
      keys.Take(pair.key, word, line);
      switch (key) {
        case output_key::ascii:
          WriteAsciiGrids = number != 0;
          break;
        case output_key::binary_double:
          WriteDoubleGrids = number != 0;
          break;
        case output_key::netcdf:
          WriteNetcdfGrids = number != 0;
          break;
        case output_key::initial_state_dir:
          InitialStateDirectory = std::make_unique<std::string>(word);
          break;
        case output_key::output_dir:
          DefaultOutputDirectory = std::make_unique<std::string>(word);
          break;
        case output_key::timestep:
          globals.timestep = number;
          time_step = number;
          break;
      }
    }
  }
  keys.WarnKeysInComments();

  if (line.empty()) NoteKeyLineAfterBlank(last_line);

  // A folder that is not there is named here, not by the first file that
  // cannot be written or read in it; the run does not make it, so that a
  // misspelt name cannot scatter a run's outputs into a new folder.
  for (const auto& [folder, key] : {std::pair{DefaultOutputDirectory.get(), "DefaultOutputDirectory"},
                                    std::pair{InitialStateDirectory.get(), "InitialStateDirectory"}}) {
    if (!folder || folder->empty()) continue;
    std::error_code error;
    if (std::filesystem::is_directory(*folder, error)) continue;
    const bool is_file = std::filesystem::exists(*folder, error);
    RaiseFatal(messages,
               "FATAL: error in control file, [output_interval] " + std::string(key) + ": the folder \"" +
                   *folder + (is_file ? "\" is a file, not a folder" : "\" does not exist") +
                   " (folders are taken from where velmo is started); create it before the run",
               kControlFileErrorCode);
  }

  FindSection("[output_list]", true);
  required(globals.output_list_count, "number of subbasins in output list");
  if (globals.output_list_count > 0) {
    // Grown code by code: a count far beyond the codes given ends at the
    // first missing code, not in an allocation of the count.
    globals.output_list.assign(1, 0);
    for (int i = 1; i <= globals.output_list_count; ++i) {
      int code = 0;
      required(code, "codes in output-list");
      globals.output_list.push_back(code);
      skip_line();
    }
    // A code beyond the count would not be listed.
    RefuseLinesLeftOver("[output_list]");
    for (int i = 2; i <= globals.output_list_count; ++i) {
      if (globals.output_list[static_cast<size_t>(i)] <= globals.output_list[static_cast<size_t>(i) - 1]) {
        *messages << "FATAL: \nError in control file: order of subbasin codes in output_list!\n"
                     "if output should be written for a specified set of subbasins,\n"
                     "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
                     "than the codes has to be arranged in ascendend order\n.look in [output_list]\n"
                  << "[end-entry]";
        throw ErrorCode{kOutputListOrderCode};
      }
    }
  }

  FindSection("[coordinates]", true);
  // The solar geometry of every module takes these as they are; an
  // impossible position would give nonsense days and nights, not an error.
  required(globals.latitude, "geographic latitude",
           "[coordinates] geographic latitude (degrees, finite, between -90 and 90)");
  if (std::fabs(globals.latitude) > kMaxLatitude)
    RaiseControlFileError("[coordinates] geographic latitude (degrees, finite, between -90 and 90)", "");
  skip_line();
  required(globals.longitude, "geographic longitude", "[coordinates] geographic longitude (degrees, finite)");
  skip_line();
  required(globals.reference_meridian, "reference meridian");
  skip_line();
  required(globals.time_shift, "time shift of data time to lokal time");
  skip_line();
  RefuseLinesLeftOver("[coordinates]");
  WarnOfFarMeridian(globals.longitude, globals.reference_meridian);

  FindSection("[meteo_data_count]", true);
  required(globals.meteo_count, "number of meteorological variables");
  // A negative count cannot size the list of names.
  if (globals.meteo_count < 0) RaiseControlFileError("number of meteorological variables", "");
  skip_line();
  RefuseLinesLeftOver("[meteo_data_count]");

  FindSection("[meteo_names]", true);
  ReadMeteoNames();
  // A name beyond the count would have no interpolator.
  if (globals.meteo_count > 0) RefuseLinesLeftOver("[meteo_names]");

  CloseControlFile("FATAL: error closing " + file_name);
}

void defaultini::WarnUnknownSections() {
  std::vector<std::string> known(std::begin(kRunSections), std::end(kRunSections));
  for (std::size_t k = 1; k < globals.meteo_names.size(); ++k) known.push_back(globals.meteo_names[k]);
  const auto is_rule = [](std::string_view name) {
    for (std::string_view prefix : kRuleSectionPrefixes) {
      int number = 0;
      if (name.starts_with(prefix) && ParseNumber(name.substr(prefix.size()), number)) return true;
    }
    return false;
  };

  ControlFileCopy copy(*this);
  std::string line;
  while (ReadWholeLine(copy.file(), line)) {
    if (!IsSectionHeader(line)) continue;
    const std::string_view header = FirstToken(line);
    const std::string_view name = header.substr(1, header.size() - 2);
    if (is_rule(name) || std::find(known.begin(), known.end(), name) != known.end()) continue;
    // A rule's number stays with the nearest of the rule sections.
    std::vector<std::string> candidates = known;
    const std::size_t digits = name.find_last_not_of("0123456789") + 1;
    for (std::string_view prefix : kRuleSectionPrefixes)
      candidates.push_back(std::string(prefix) + std::string(name.substr(digits)));
    const std::string* nearest = &candidates.front();
    for (const std::string& candidate : candidates)
      if (EditDistance(name, candidate) < EditDistance(name, *nearest)) nearest = &candidate;
    *messages << "WARNING: the control file holds the section " << std::string(header)
              << ", which names no section of the run, so its lines are read by nothing; the nearest name of "
                 "a section is ["
              << *nearest << "] (names are case-sensitive)"
              << "[end-entry]";
  }
}

void defaultini::NoteLineWithoutPair(const std::string& line) const {
  const std::string shown(TrimSpace(line));
  // A number is a value line left over: one of the four doubled or added
  // moves the values after it by one line.
  if (StartsAsNumber(FirstToken(line)))
    RaiseFatal(messages,
               "FATAL: error in control file, [output_interval]: the line \"" + shown +
                   "\" after its four values holds no \"key = value\" pair and is read by nothing (a line "
                   "doubled or added among the four values moves every value after it by one line)",
               kControlFileErrorCode);
  std::string keys;
  for (const output_key_text& key : kOutputKeys) keys += (keys.empty() ? "" : ", ") + std::string(key.text);
  *messages << "WARNING: [output_interval]: the line \"" << shown
            << "\" among its key lines holds no \"key = value\" pair (" << keys << ") and is passed over"
            << "[end-entry]";
}

void defaultini::WarnOfFarMeridian(double longitude, double meridian) const {
  const double apart = std::fmod(std::fabs(meridian - longitude), kFullCircle);
  const double distance = std::min(apart, kFullCircle - apart);
  if (!(distance > kFarthestMeridian)) return;
  std::ostringstream text;
  text << "WARNING: [coordinates]: the reference meridian " << meridian << " lies " << distance
       << " degrees from the longitude " << longitude
       << ", but no time zone lies more than about 50 degrees from its meridian. Both are counted positive "
          "east of Greenwich and negative west of it, so in the Americas both are negative (Eastern "
          "Standard Time: -75); a meridian of the wrong sign shifts the solar time by "
       << distance / kDegreesPerHourOfTime
       << " hours, and the sun would be taken to stand below the horizon in hours of daylight"
       << "[end-entry]";
  *messages << text.str();
}

void defaultini::NoteKeyLineAfterBlank(const std::string& line_before) {
  // A key line further down the section is not read: the user is told, and
  // the positional [model_time] that follows from a "timestep" left behind
  // names it.
  std::string line;
  while (NextKeyLine(control_file, line) && !IsSectionHeader(line)) {
    const std::vector<key_pair> pairs = KeyLinePairs(line);
    if (std::none_of(pairs.begin(), pairs.end(), [](const key_pair& pair) {
          return std::any_of(std::begin(kOutputKeys), std::end(kOutputKeys),
                             [&](const output_key_text& key) { return key.text == pair.key; });
        }))
      continue;
    globals.unread_key_line = std::string(TrimSpace(line));
    globals.line_before_blank = std::string(TrimSpace(line_before));
    *messages << "WARNING: [output_interval]: " << BlankLineNote(globals) << "[end-entry]";
    return;
  }
}

void defaultini::ReadMeteoNames() {
  const int count = globals.meteo_count;
  std::vector<std::string>& names = globals.meteo_names;
  try {
    names.clear();
    names.reserve(static_cast<size_t>(std::min(count, kNamesReservedUpFront)) + 1);
    names.emplace_back();
    std::string name, rest;
    for (int i = 1; i <= count; ++i) {
      // One name per line, the rest of the line is its comment; the names
      // end with the section.
      if (!ReadToken(control_file, name) || IsSectionName(name))
        RaiseControlFileError("[meteo_names] name " + std::to_string(i) + " of " + std::to_string(count), "");
      names.push_back(std::move(name));
      ReadRestOfLine(control_file, rest);
    }
  } catch (const std::bad_alloc&) {
    RaiseAllocationError(kMeteoNamesAllocationNumber);
  }
}

void defaultini::ReadRadiationSwitch() {
  FindSection("[radiation_correction]", true);
  // Only the radiation correction uses this section; its own reader reports
  // a bad value.
  ScanWholeValue(control_file, radiation_switch);
}

void defaultini::ReadModelTime() {
  FindSection("[model_time]", true);
  start_date = model_date{};
  end_date = model_date{};
  std::string rest;

  if (globals.timestep == 0) {
    RefuseKeyLinesWithoutTimestep();
    // Positional form: hours, days, months and years; the minutes stay 0.
    struct positional_value {
      model_date* date;
      int model_date::*part;
      const char* prompt;
    };
    const positional_value values[] = {
        {&start_date, &model_date::hour, "starting hour in "},
        {&start_date, &model_date::day, "starting day in "},
        {&start_date, &model_date::month, "starting month in "},
        {&start_date, &model_date::year, "starting year in "},
        {&end_date, &model_date::hour, "end hour in "},
        {&end_date, &model_date::day, "and day in "},
        {&end_date, &model_date::month, "end month in "},
        {&end_date, &model_date::year, "end year in "},
    };
    for (const positional_value& value : values) {
      long number = 0;
      ReadValue(control_file, "%ld", &number, value.prompt, rest);
      if (number < INT_MIN || number > INT_MAX) RaiseControlFileError(value.prompt, name);
      value.date->*value.part = static_cast<int>(number);
    }
    RefuseLinesLeftOver("[model_time]");
  } else {
    bool found[std::size(kTimeKeys)] = {};
    bool unreadable[std::size(kTimeKeys)] = {};
    // The first value that is there but no whole number, named in the entry.
    std::string refused;
    key_line_keys keys(messages, "[model_time]", KeyNames(kTimeKeys), kControlFileErrorCode);
    std::string line;
    while (NextKeyLine(control_file, line) && !IsBlankLine(line)) {
      for (const key_pair& pair : keys.Known(line)) {
        const size_t k =
            static_cast<size_t>(std::find_if(std::begin(kTimeKeys), std::end(kTimeKeys),
                                             [&](const time_key& key) { return key.text == pair.key; }) -
                                std::begin(kTimeKeys));
        model_date& date = kTimeKeys[k].start ? start_date : end_date;
        std::string word;
        int value = 0;
        // A value that cannot be read counts as missing.
        if (!ReadKeyInteger(pair.value, value, word)) {
          if (!word.empty() && refused.empty())
            refused = "\n\"" + std::string(kTimeKeys[k].text) + "\": \"" + word + "\" is " + kNoWholeNumber;
          unreadable[k] = true;
          continue;
        }
        keys.Take(pair.key, word, line);
        date.*kTimeKeys[k].part = value;
        found[k] = true;
      }
    }
    keys.WarnKeysInComments();
    for (size_t k = 0; k < std::size(kTimeKeys); ++k)
      if (unreadable[k]) found[k] = false;
    for (bool key_found : found) {
      if (key_found) continue;
      *messages << "FATAL: one or more values of start and end time couldn't be read in section ["
                << "[model_time]"
                << "]\n"
                << "when using the optional parameter timestep in section [output_interval], the start and "
                   "end date/time must be provided in the new format of key = value pairs like this:\n"
                << "[model_time]"
                << "\n"
                << "startminute = $startminute\n"
                << "starthour = $starthour\n"
                << "startday = $startday\n"
                << "startmonth = $startmonth\n"
                << "startyear = $startyear\n"
                << "endminute = $endminute\n"
                << "endhour = $endhour\n"
                << "endday = $endday\n"
                << "endmonth = $endmonth\n"
                << "endyear = $endyear\n"
                << "\n(or, of course, by using the actual values without using variables)" << refused
                << "[end-entry]";
      throw ErrorCode{kModelTimeKeysCode};
    }
  }

  CorrectModelTime(start_date, end_date);
  // A run that ends before it starts would still run its first step and
  // report success.
  if (date_key(end_date) < date_key(start_date))
    RaiseFatal(messages,
               "FATAL: error in control file, [model_time]: the end " + DateText(end_date) +
                   " lies before the start " + DateText(start_date),
               kControlFileErrorCode);
  // The per-step writers and the phenology take February from here.
  month_lengths[2] = DaysInMonth(2, end_date.year);
}

void defaultini::RefuseKeyLinesWithoutTimestep() {
  const long start = std::ftell(control_file);
  std::string line;
  while (NextKeyLine(control_file, line) && IsBlankLine(line)) {
  }
  // A remark naming a key is comment (KeyLinePairs): "1 start hour
  // (starthour = 1)" is a positional line.
  const std::vector<key_pair> pairs = KeyLinePairs(line);
  const auto named = std::find_if(pairs.begin(), pairs.end(), [](const key_pair& pair) {
    return std::any_of(std::begin(kTimeKeys), std::end(kTimeKeys),
                       [&](const time_key& key) { return key.text == pair.key; });
  });
  if (named == pairs.end()) {
    std::fseek(control_file, start, SEEK_SET);
    return;
  }
  RaiseFatal(messages,
             "FATAL: error in control file, [model_time] is written as key lines (\"" +
                 std::string(TrimSpace(line)) +
                 "\"), which are read only with the key \"timestep\" in [output_interval]" +
                 (globals.unread_key_line.empty() ? ": add \"timestep = <minutes>\" to its key lines"
                                                  : "; there " + BlankLineNote(globals)),
             kControlFileErrorCode);
}

void defaultini::TakeRunStepFromModules() {
  if (globals.timestep != 0) return;
  // Without "timestep" the run steps with the time interval of its modules,
  // which must be one: each of them steps once in every step of the run. A
  // section that is missing, off or unreadable is left to its module.
  std::string first_section;
  int step = 0;
  std::string rest;
  for (const char* section : kSteppingModules) {
    if (!FindSection(section, false)) continue;
    int flow_control = 0;
    double interval = 0.0;
    if (ScanWholeValue(control_file, flow_control) != 1 || flow_control <= 0) continue;
    ReadRestOfLine(control_file, rest);
    if (ScanWholeValue(control_file, interval) != 1 || !(interval > 0.0) ||
        interval != std::floor(interval) || interval > kLongestRunStep)
      continue;
    if (step == 0) {
      step = static_cast<int>(interval);
      first_section = section;
      continue;
    }
    if (interval != step)
      RaiseFatal(messages,
                 "FATAL: the time interval of " + std::string(section) + " (" +
                     std::to_string(static_cast<long long>(interval)) + " minutes) differs from that of " +
                     first_section + " (" + std::to_string(step) +
                     " minutes): without \"timestep\" in [output_interval] the run steps with the time "
                     "interval of its modules, one for all that are switched on",
                 kTimeIntervalCode);
  }
  globals.timestep = step;
  time_step = step;
}

model_settings defaultini::GetSettings() {
  model_settings s;
  s.control_file_name = control_file_name;
  s.message_interval = globals.message_interval;
  s.station_warning = globals.station_warning;
  s.routing_output_unit = globals.routing_output_unit;
  s.min_to_int_end = globals.min_to_int_end;
  s.timestep = globals.timestep;
  s.meteo_count = globals.meteo_count;
  s.latitude = globals.latitude;
  s.longitude = globals.longitude;
  s.reference_meridian = globals.reference_meridian;
  s.time_shift = globals.time_shift;
  s.meteo_names = globals.meteo_names;
  s.output_list_count = globals.output_list_count;
  s.output_list = globals.output_list;
  s.grid_count = grid_count;
  s.zone_code_map = zone_code_map;
  s.zone_table = zone_table;
  s.row_ranges = row_ranges;
  s.zone_count = zone_count;
  s.max_zone_code = max_zone_code;
  s.region_table = region_table;
  s.region_count = region_count;
  s.max_region_code = max_region_code;
  s.region_code_map = region_code_map;
  s.ncols = ncols;
  s.nrows = nrows;
  s.first_row = first_row;
  s.last_row = last_row;
  s.xllcorner = xllcorner;
  s.yllcorner = yllcorner;
  s.cellsize = cellsize;
  s.nodata_value = nodata_value;
  s.startminute = start_date.minute;
  s.starthour = start_date.hour;
  s.startday = start_date.day;
  s.startmonth = start_date.month;
  s.startyear = start_date.year;
  s.endminute = end_date.minute;
  s.endhour = end_date.hour;
  s.endday = end_date.day;
  s.endmonth = end_date.month;
  s.endyear = end_date.year;
  s.landuse_table = landuse_table.empty() ? nullptr : landuse_table.data();
  s.soil_table = soil_table.empty() ? nullptr : soil_table.data();
  s.irrigation_table = nullptr;
  s.multilayer_table = multilayer_table.empty() ? nullptr : multilayer_table.data();
  s.WriteAsciiGrids = WriteAsciiGrids;
  s.WriteDoubleGrids = WriteDoubleGrids;
  s.WriteNetcdfGrids = WriteNetcdfGrids;
  s.InitialStateDirectory = InitialStateDirectory.get();
  s.DefaultOutputDirectory = DefaultOutputDirectory.get();
  s.partition_cell_counts = partition_cell_counts.empty() ? nullptr : partition_cell_counts.data();
  s.halo_send_list = &halo_send_list;
  s.halo_receive_list = &halo_receive_list;
  return s;
}

}  // namespace velmo
