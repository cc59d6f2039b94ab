// Tracer descriptions: reading the lines of "[substance_transport]".
#include "setup/tracers.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "framework/diagnostics.h"
#include "framework/key_lines.h"
#include "framework/texthelpers.h"

namespace velmo {
namespace {

// Used to find the section, to prefix messages and key checks, and to refuse left-over lines.
constexpr const char* kSectionName = "[substance_transport]";
// The "key = value" pairs of a tracer line.
constexpr const char* kTracerKeys[] = {"half_time", "min_conc", "max_conc", "soilini", "gwini",
                                       "statcode",  "gridcode", "path",     "statext", "gridext"};
// Tracers are told apart by this many leading characters of their line.
constexpr std::size_t kShortNameLength = 3;

// -1 / ln 2: turns a half-life into the time constant of exponential decay.
constexpr double kHalfLifeToTimeConstant = -1.442695041111;

// The words of a tracer line that stand without a value.
constexpr const char* kTracerFlags[] = {"radioactive", "non_radioactive", "evaporating", "non_evaporating"};

// Whether a pair of the line begins at `at`.
bool BeginsPair(const std::string& line, std::size_t at) {
  // Parses pairs from `at` onward and compares pointers. The substring views into `line`, so the
  // result is true only when the first pair's key begins exactly at `at`, not later in the line.
  const std::vector<key_pair> pairs =
      KeyLinePairs(std::string_view(line).substr(at), pair_layout::side_by_side);
  return !pairs.empty() && pairs.front().key.data() == line.data() + at;
}

// Whether `word`, the next word of `line` after `pos`, is one of the line's
// keywords: a flag, or a key of a pair.
bool IsTracerKeyword(const std::string& line, std::size_t pos, const std::string& word) {
  // Flags must match the whole word. For keys, the test is whether a pair begins at the first
  // non-blank after `pos`, and `word` itself is not compared.
  for (const char* flag : kTracerFlags)
    if (word == flag) return true;
  return BeginsPair(line, SkipSpace(line, pos));
}

// Unit words "max_conc" may carry; the value is kept as written.
constexpr const char* kConcentrationUnits[] = {"mg/l", "g/l", "kg/kg", "Kg/Kg"};
// Taken when no unit word follows the max_conc value.
constexpr const char* kDefaultConcentrationUnit = "kg/kg";

// ---- scanf-like reads from a position of a line; each skips blanks first.

bool ScanDouble(const std::string& text, std::size_t& pos, double& value) {
  // Blanks are skipped before strtod. On failure `pos` stays past the blanks and `value` is
  // unchanged.
  pos = SkipSpace(text, pos);
  if (pos >= text.size()) return false;
  const char* start = text.c_str() + pos;
  char* end = nullptr;
  const double read = std::strtod(start, &end);
  if (end == start) return false;
  value = read;
  pos += static_cast<std::size_t>(end - start);
  return true;
}

bool ScanInt(const std::string& text, std::size_t& pos, int& value) {
  pos = SkipSpace(text, pos);
  if (pos >= text.size()) return false;
  const char* start = text.c_str() + pos;
  char* end = nullptr;
  const long read = std::strtol(start, &end, 10);
  // The range test matters where long is wider than int; an out-of-range number is treated as
  // unreadable.
  if (end == start || read < INT_MIN || read > INT_MAX) return false;
  value = static_cast<int>(read);
  pos += static_cast<std::size_t>(end - start);
  return true;
}

// A word is the longest run of non-blank characters. At the end of the text, or with only blanks
// left, it fails with `pos` moved past the blanks.
bool ScanWord(const std::string& text, std::size_t& pos, std::string& word) {
  pos = SkipSpace(text, pos);
  std::size_t end = pos;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  if (end == pos) return false;
  word = text.substr(pos, end - pos);
  pos = end;
  return true;
}

// A word that ends a value: as ScanWord, but a "," that ends it before the
// next pair, as between the pairs of the line, is none of it ("mg/l, soilini
// = 1", "mg/l,soilini = 1"); a lone "," leaves the word empty.
bool ScanValueWord(const std::string& text, std::size_t& pos, std::string& word) {
  // Example: in "mg/l, soilini = 1" the comma is the word's last character, so the word is cut to
  // "mg/l" and pos lands just after the comma. In "mg/l,soilini = 1" a pair begins after the
  // comma, so the same cut happens. In "a,b", where b begins no pair, the word stays whole.
  if (!ScanWord(text, pos, word)) return false;
  const std::size_t start = pos - word.size();
  for (std::size_t comma = word.find(','); comma != std::string::npos; comma = word.find(',', comma + 1)) {
    if (comma + 1 < word.size() && !BeginsPair(text, start + comma + 1)) continue;
    pos = start + comma + 1;
    word.resize(comma);
    break;
  }
  return true;
}

std::string Number(int value) { return std::to_string(value); }

std::string ParametersFault(int tracer) {
  return "FATAL: error reading parameters for tracer " + Number(tracer) + ":";
}

// ---- one keyword group each; a non-empty result is the FATAL entry text.

std::string ReadRadioactivity(const std::string& line, int tracer, int tracer_count, tracer_description& d) {
  // The search runs over the whole line, so these words count wherever they appear.
  // "non_radioactive" is tested first because it contains "radioactive".
  const std::string number = Number(tracer);
  if (line.find("non_radioactive") != std::string::npos) {
    d.radioactive = 0;
    d.half_time = kNoHalfTime;
    return {};
  }
  if (line.find("radioactive") == std::string::npos) {
    return ParametersFault(tracer) + "\n need a key word \"radioactive\" or \"non_radioactive\"\n" +
           "(may be, the number of tracers (" + Number(tracer_count) + ") is wrong?\n";
  }
  d.radioactive = 1;
  const std::size_t key = line.find("half_time");
  if (key == std::string::npos) {
    return "FATAL: error in tracer_info_table tracer " + number + ": need a \"half_time = xxxx d\" sequence!";
  }
  // The first "=" after the key is used. Example: "half_time = 30 d" reads 30 and the unit "d".
  const std::size_t equals = line.find('=', key);
  if (equals == std::string::npos) {
    return "FATAL: error reading half_time for tracer " + number + ": no \"half_time =\" found!";
  }
  std::size_t pos = equals + 1;
  std::string measure;
  if (!ScanDouble(line, pos, d.half_time) || !ScanValueWord(line, pos, measure)) {
    return "FATAL: error reading half_time for tracer " + number;
  }
  if (measure != "d") {
    return "FATAL: error reading half_time for tracer " + number + ": no \"d\" for measure found!";
  }
  // The negated test rejects 0, negative values and NaN.
  if (!(d.half_time > 0.0)) {
    return "FATAL: error in half_time for tracer " + number + ": must be greater than 0!";
  }
  return {};
}

std::string ReadEvaporation(const std::string& line, int tracer, int tracer_count, tracer_description& d) {
  // "non_evaporating" is tested first because it contains "evaporating".
  if (line.find("non_evaporating") != std::string::npos) {
    d.evaporating = 0;
  } else if (line.find("evaporating") != std::string::npos) {
    d.evaporating = 1;
  } else {
    return ParametersFault(tracer) + "\n need a key word \"evaporating\" or \"non_evaporating\"\n" +
           "(may be, the number of tracers (" + Number(tracer_count) + ") is wrong?";
  }
  return {};
}

// Finds `keyword` and the first "=" after it; returns the position after the
// "=", or sets `fault`.
std::size_t FindAssignment(const std::string& line, const std::string& keyword, int tracer,
                           std::string& fault) {
  // Finds the first occurrence of the keyword anywhere in the line, then the first "=" after it.
  const std::size_t key = line.find(keyword);
  if (key == std::string::npos) {
    fault = ParametersFault(tracer) + "\nneed a key word \"" + keyword + " = xxxx\"";
    return std::string::npos;
  }
  const std::size_t equals = line.find('=', key);
  if (equals == std::string::npos) {
    fault = "FATAL: error reading " + keyword + " for tracer " + Number(tracer) + ": no \"" + keyword +
            " =\" found!";
    return std::string::npos;
  }
  return equals + 1;
}

// "min_conc", "soilini", "gwini": a number after the "=". Only the message for
// an unreadable "min_conc" lacks the closing "!".
std::string ReadConcentration(const std::string& line, const std::string& keyword, int tracer,
                              double& value) {
  std::string fault;
  std::size_t pos = FindAssignment(line, keyword, tracer, fault);
  if (pos == std::string::npos) return fault;
  if (!ScanDouble(line, pos, value)) {
    return "FATAL: error reading " + keyword + " for tracer " + Number(tracer) +
           (keyword == "min_conc" ? "" : "!");
  }
  return {};
}

std::string ReadMaxConcentration(const std::string& line, int tracer, tracer_description& d) {
  std::string fault;
  std::size_t pos = FindAssignment(line, "max_conc", tracer, fault);
  if (pos == std::string::npos) return fault;
  // An unreadable limit would otherwise pass silently as 0.
  if (!ScanDouble(line, pos, d.max_conc)) return "FATAL: error reading max_conc for tracer " + Number(tracer);
  // The word after the limit is its unit, unless it is the next keyword of
  // the line, a remark or a "," before the next pair: then the limit has
  // none.
  std::string unit = kDefaultConcentrationUnit;
  std::string word;
  std::size_t after = pos;
  // The scan goes from a copy of pos, so pos stays before the unit word. IsTracerKeyword then
  // tests for a pair starting at that word, and a word opening with "(" is taken as a remark.
  if (ScanValueWord(line, after, word) && !word.empty() && !IsTracerKeyword(line, pos, word) &&
      word.front() != '(')
    unit = word;
  // The match is exact and case-sensitive, which is why "Kg/Kg" is listed as well as "kg/kg".
  for (const char* allowed : kConcentrationUnits) {
    if (unit == allowed) return {};
  }
  return "FATAL: error reading max_conc for tracer " + Number(tracer) +
         ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: " + unit;
}

// "statcode", "gridcode", "path", "statext", "gridext": the value follows
// "<key> =" directly (blanks before it are skipped).
std::size_t FindExactAssignment(const std::string& line, const std::string& key, int tracer,
                                std::string& fault) {
  // The key must be followed by exactly one blank and "=": "path = x" is found, "path= x" is not.
  const std::string text = key + " =";
  const std::size_t found = line.find(text);
  if (found == std::string::npos) {
    fault = "FATAL: error reading " + key + " for tracer " + Number(tracer) + ":\nneed a key word \"" + key +
            " = xxxx\"";
    return std::string::npos;
  }
  return found + text.size();
}

std::string UnreadableValue(const std::string& key, int tracer) {
  return "FATAL: error reading " + key + " for tracer " + Number(tracer) + "!";
}

std::string ReadCode(const std::string& line, const std::string& key, int tracer, int& code) {
  std::string fault;
  std::size_t pos = FindExactAssignment(line, key, tracer, fault);
  if (pos == std::string::npos) return fault;
  if (!ScanInt(line, pos, code)) return UnreadableValue(key, tracer);
  return {};
}

std::string ReadText(const std::string& line, const std::string& key, int tracer, std::string& text) {
  std::string fault;
  std::size_t pos = FindExactAssignment(line, key, tracer, fault);
  if (pos == std::string::npos) return fault;
  // A value cut to nothing by a "," (as in "path = ,") counts as unreadable, and so does a missing
  // value.
  if (!ScanValueWord(line, pos, text) || text.empty()) return UnreadableValue(key, tracer);
  if (text.size() > kMaxTracerTextLength) {
    return "FATAL: error reading " + key + " for tracer " + Number(tracer) + ": more than " +
           std::to_string(kMaxTracerTextLength) + " characters!";
  }
  return {};
}

}  // namespace

// Since the constant is -1/ln 2, this is 0.5 raised to the power step/half-life, with both in
// days. Example: a half-life of 1 d and a 1440-minute step give 0.5.
double TracerDecayFactor(double half_time_days, double time_step_minutes) {
  return std::exp(time_step_minutes / kMinutesPerDay / (half_time_days * kHalfLifeToTimeConstant));
}

// Leading blanks are skipped. At most three non-blank characters are taken, ASCII capitals are
// lowered, and the name is padded with "_". Example: "  Cl tracer" gives "cl_", and an empty line
// gives "___".
std::string TracerShortName(const std::string& line) {
  std::size_t pos = SkipSpace(line, 0);
  std::string name;
  while (pos < line.size() && name.size() < kShortNameLength &&
         !std::isspace(static_cast<unsigned char>(line[pos]))) {
    const char c = line[pos++];
    name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  name.resize(kShortNameLength, '_');
  return name;
}

// Groups are read in a fixed order and the first fault stops the parse. Fields read before the
// fault keep their new values in `d`.
std::string ParseTracerKeywords(const std::string& line, int tracer, int tracer_count,
                                tracer_description& d) {
  std::string fault = ReadRadioactivity(line, tracer, tracer_count, d);
  if (fault.empty()) fault = ReadEvaporation(line, tracer, tracer_count, d);
  if (fault.empty()) fault = ReadConcentration(line, "min_conc", tracer, d.min_conc);
  if (fault.empty()) fault = ReadMaxConcentration(line, tracer, d);
  if (fault.empty()) fault = ReadConcentration(line, "soilini", tracer, d.soilini);
  if (fault.empty()) fault = ReadConcentration(line, "gwini", tracer, d.gwini);
  if (fault.empty()) fault = ReadCode(line, "statcode", tracer, d.statcode);
  if (fault.empty()) fault = ReadCode(line, "gridcode", tracer, d.gridcode);
  if (fault.empty()) fault = ReadText(line, "path", tracer, d.path);
  if (fault.empty()) fault = ReadText(line, "statext", tracer, d.statext);
  if (fault.empty()) fault = ReadText(line, "gridext", tracer, d.gridext);
  return fault;
}

// Every failure of the section read ends up in `error`: an ErrorCode keeps its value, and any
// other exception becomes kUnexpectedErrorCode. The constructor itself does not throw.
tracer_ini_class::tracer_ini_class(int& error, MessageStream* stream, const std::string& control_file_name_in,
                                   bool write_ascii_grids, bool write_double_grids, bool write_netcdf_grids,
                                   const std::string* initial_state_directory,
                                   const std::string* default_output_directory)
    : modelobject(stream, control_file_name_in, write_ascii_grids, write_double_grids, write_netcdf_grids,
                  initial_state_directory, default_output_directory) {
  name = "tracer_ini";
  error = 0;
  try {
    ReadSection();
  } catch (ErrorCode code) {
    error = code;
  } catch (...) {
    error = kUnexpectedErrorCode;
  }
}

void tracer_ini_class::ReadSection() {
  OpenControlFile();
  if (!control_file) {
    *messages << "FATAL: error opening " << control_file_name << "[end-entry]";
    throw ErrorCode{kControlFileOpenErrorCode};
  }
  FindSection(kSectionName, true);
  int count = 0;
  std::string comment;
  // The count must be on the line that follows the section head.
  ReadValue(control_file, "%i", &count, " number of tracers in ", comment);
  // The upper bound is checked here; a count of 0 or less skips the tracer loop and the left-over
  // line check.
  if (count > kMaxTracers) {
    *messages << "FATAL: not more than " << kMaxTracers << " tracer species are allowed at one time"
              << "\n(every tracer takes two concentration grids of the whole domain and a statistics table"
              << " in each module that carries it)"
              << "[end-entry]";
    throw ErrorCode{kTooManyTracersCode};
  }

  if (count > 0) {
    // Index 0 stays unused, so tracer i lives at index i.
    std::vector<tracer_description> descriptions(static_cast<std::size_t>(count) + 1);
    std::string line;
    for (int i = 1; i <= count; ++i) {
      *messages << "reading parameters for tracer " << i << " ..."
                << "[end-entry]";
      // Each tracer takes one whole line, in order, after the count.
      if (!ReadWholeLine(control_file, line)) {
        *messages << "FATAL: error reading parameters for tracer " << i << ":\nthe control file ends in "
                  << kSectionName << " before the line of this tracer\n(may be, the number of tracers ("
                  << count << ") is wrong?"
                  << "[end-entry]";
        throw ErrorCode{kTracerParameterErrorCode};
      }
      tracer_description& d = descriptions[static_cast<std::size_t>(i)];
      d.name = TracerShortName(line);
      // Each new short name is compared with all earlier ones; the first match is fatal.
      for (int j = 1; j < i; ++j) {
        const std::string& earlier = descriptions[static_cast<std::size_t>(j)].name;
        if (earlier != d.name) continue;
        *messages << "FATAL: \n----------- ERROR in substance_transport ---------\n\nsubstance #" << i
                  << " and substance #" << j << " have the same\nfirst 3 chars (lowercase) in its name ("
                  << d.name << " <-> " << earlier
                  << ")\n\n--------------------------------------------------\n"
                  << "[end-entry]";
        throw ErrorCode{kDuplicateTracerNameCode};
      }
      // The keyword groups are parsed before the key check, so a missing or unreadable value is
      // reported first.
      const std::string fault = ParseTracerKeywords(line, i, count, d);
      if (!fault.empty()) {
        *messages << fault << "[end-entry]";
        throw ErrorCode{kTracerParameterErrorCode};
      }
      // A key no tracer has is read by nothing, and of a key given twice the
      // first would count.
      key_line_keys keys(
          messages, std::string(kSectionName) + " tracer " + std::to_string(i),
          {std::begin(kTracerKeys), std::end(kTracerKeys)}, [&](const std::string& text) {
            // A key fault found by the checker is raised as fatal, with this tracer's number in
            // the message.
            RaiseFatal(messages,
                       "FATAL: error reading parameters for tracer " + std::to_string(i) + ":\n" + text,
                       kTracerParameterErrorCode);
          });
      // The checker takes the pairs of the line side by side, passes each known pair on with the
      // first token of its value, and then warns about keys that sit in comments.
      keys.TakePairsSideBySide();
      for (const key_pair& pair : keys.Known(line)) keys.Take(pair.key, FirstToken(pair.value), line);
      keys.WarnKeysInComments();
      *messages << "done."
                << "[end-entry]";
    }
    // Descriptions and count are stored only after every line has parsed, so a throw leaves the
    // earlier state in place.
    tracer_descriptions = std::move(descriptions);
    tracer_count = count;
    // A tracer line beyond the count would never be read.
    RefuseLinesLeftOver(kSectionName);
  }

  CloseControlFile("FATAL: error closing " + control_file_name);
}

// Frees the descriptions' storage and zeroes the count before the base object cleans up.
void tracer_ini_class::CleanUp() {
  tracer_descriptions.clear();
  tracer_descriptions.shrink_to_fit();
  tracer_count = 0;
  modelobject::CleanUp();
}

}  // namespace velmo
