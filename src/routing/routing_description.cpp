// Routing descriptions: keyword search and counts, and the parser of one description text.
#include "routing/routing_description.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <string_view>
#include <utility>

#include "framework/texthelpers.h"

namespace velmo {
namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsLetterOrUnderscore(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }

// A number of a description ends at white space or at one of these, so that
// "3x" or "3.5.1" is no number rather than 3.
constexpr std::string_view kNumberEnds = ",;()&=";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The words of the modes of inflows and abstractions.
constexpr std::pair<std::string_view, inflow_mode> kInflowModes[] = {{"constant", inflow_mode::constant},
                                                                     {"intern", inflow_mode::internal},
                                                                     {"extern", inflow_mode::external}};
constexpr std::pair<std::string_view, abstraction_mode> kAbstractionModes[] = {
    {"intern", abstraction_mode::internal},
    {"extern", abstraction_mode::external},
    {"from_file", abstraction_mode::from_file},
    {"intern_with_rule", abstraction_mode::internal_rule},
    {"extern_with_rule", abstraction_mode::external_rule},
    {"intern_with_rule_from_reservoir", abstraction_mode::reservoir_rule},
};

// The words of `modes`, as an entry lists them.
template <typename Modes>
std::string ModeWords(const Modes& modes) {
  std::string words;
  for (const auto& [word, mode] : modes) words += (words.empty() ? "" : ", ") + std::string(word);
  return words;
}

// Whether a further value ("kv = 4", "L (m) = 9", "L[m]=9") or part ("OL 3")
// begins at `at`: a name, a unit in brackets after it, then "=".
bool ValueOrPartAt(const std::string& text, std::size_t at) {
  for (const char* keyword : {kOutletKeyword, kTributaryKeyword, kSummedKeyword, kInflowKeyword,
                              kAbstractionKeyword, kReservoirKeyword})
    if (FindKeyword(text, keyword, at) == at) return true;
  std::size_t end = at;
  while (end < text.size() && !IsSpace(text[end]) &&
         std::string_view(",;()=&").find(text[end]) == std::string_view::npos)
    ++end;
  if (end == at) return false;
  end = SkipSpace(text, end);
  if (end < text.size() && text[end] == '(') {
    const std::size_t close = text.find(')', end);
    if (close == std::string::npos) return false;
    end = SkipSpace(text, close + 1);
  }
  return end < text.size() && text[end] == '=';
}

// What may follow a number glued to it by "," or ";": a further value or
// part, or (after an abstraction's maximum) also its unit ("0.01,m3/s").
enum class glued_after { value_or_part, unit };

// A number of type T at `at` (after white space), a whole token; `at` moves
// past it. A comma between digits ("1,5") is a decimal comma, which would
// leave the whole part alone: it is refused naming its token. So is a number
// that a "," or ";" glues to a word that begins no further value ("1200,x"),
// which would be read as the number alone.
template <typename T>
bool ReadNumberAt(const std::string& text, std::size_t& at, T& value,
                  glued_after may_follow = glued_after::value_or_part) {
  at = SkipSpace(text, at);
  const auto token_end = [&](std::size_t from) {
    while (from < text.size() && !IsSpace(text[from]) &&
           kNumberEnds.find(text[from]) == std::string_view::npos)
      ++from;
    return from;
  };
  const std::size_t end = token_end(at);
  if (end > at && end + 1 < text.size() && text[end] == ',' && IsDigit(text[end - 1]) &&
      IsDigit(text[end + 1])) {
    const std::string token = text.substr(at, token_end(end + 1) - at);
    std::string written = token;
    written[end - at] = '.';
    throw description_error::Wrong("the value \"" + token +
                                   "\" holds a decimal comma (a point is the decimal sign: \"" + written +
                                   "\")");
  }
  if (!ParseNumber(std::string_view(text).substr(at, end - at), value)) return false;
  const std::size_t next = end + 1;
  if (may_follow == glued_after::value_or_part && next < text.size() &&
      (text[end] == ',' || text[end] == ';') && !IsSpace(text[next]) &&
      std::string_view(",;()&").find(text[next]) == std::string_view::npos && !ValueOrPartAt(text, next))
    throw description_error::Wrong("the value \"" + text.substr(at, token_end(next) - at) +
                                   "\" is no number as a whole");
  at = end;
  return true;
}

// A whole number at `at` (after white space); `at` moves past it.
bool ReadInteger(const std::string& text, std::size_t& at, int& value) {
  return ReadNumberAt(text, at, value);
}

// A finite number at `at` (after white space); `at` moves past it.
bool ReadNumber(const std::string& text, std::size_t& at, double& value,
                glued_after may_follow = glued_after::value_or_part) {
  return ReadNumberAt(text, at, value, may_follow);
}

// The number after the next "=" from `at`.
bool ReadValueAfterEquals(const std::string& text, std::size_t& at, double& value,
                          glued_after may_follow = glued_after::value_or_part) {
  const std::size_t equals = text.find('=', at);
  if (equals == std::string::npos) return false;
  at = equals + 1;
  return ReadNumber(text, at, value, may_follow);
}

// The run of non-space characters at `at` (after white space).
std::string ReadWord(const std::string& text, std::size_t& at) {
  at = SkipSpace(text, at);
  const std::size_t start = at;
  while (at < text.size() && !IsSpace(text[at])) ++at;
  return text.substr(start, at - start);
}

std::string Quoted(const std::string& keyword, int code) {
  return "\"" + keyword + " " + std::to_string(code) + "\"";
}

// The code after a keyword found at `hit`; `at` moves past it.
int CodeAfter(const std::string& text, std::size_t hit, const std::string& keyword, std::size_t& at) {
  at = hit + keyword.size();
  int code = 0;
  if (!ReadInteger(text, at, code)) throw description_error{"the code after \"" + keyword + "\""};
  return code;
}

// Where the part that starts at `hit` ends: at the next keyword of any part.
std::size_t PartEnd(const std::string& text, std::size_t hit) {
  std::size_t end = text.size();
  for (const char* keyword : {kOutletKeyword, kTributaryKeyword, kSummedKeyword, kInflowKeyword,
                              kAbstractionKeyword, kReservoirKeyword})
    end = std::min(end, FindKeyword(text, keyword, hit + 1));
  return end;
}

// The name before the "=" at `equals`: the word that ends there (not before
// `begin`).
std::string NameBefore(const std::string& text, std::size_t equals, std::size_t begin) {
  std::size_t end = equals;
  while (end > begin && IsSpace(text[end - 1])) --end;
  // A unit in brackets after the name ("L (m) =") is passed over.
  if (end > begin && text[end - 1] == ')') {
    const std::size_t open = text.rfind('(', end - 1);
    if (open != std::string::npos && open > begin) end = open;
    while (end > begin && IsSpace(text[end - 1])) --end;
  }
  std::size_t start = end;
  while (start > begin && !IsSpace(text[start - 1]) &&
         std::string_view(",;(").find(text[start - 1]) == std::string_view::npos)
    --start;
  return text.substr(start, end - start);
}

// A value read by its place whose name is another than the one due there.
void CheckName(const std::string& found, const char* due, int place, const std::string& part,
               std::vector<std::string>& warnings) {
  if (found == due) return;
  warnings.push_back("value " + std::to_string(place) + " of " + part + " is named \"" + found +
                     "\" where \"" + due + "\" is due; it is read as " + due +
                     " (the values are read by their place)");
}

// The values of a part whose head ends at `at`, one after each "=": those of
// its group "( ... )" when one follows, else those up to the end of the part.
// The values of the group in brackets at `at`, before `part_end`: up to its
// own ")", so that a unit in brackets ("L (m) = 9") stays inside; without a
// group, the rest of the part.
std::pair<std::size_t, std::size_t> GroupBounds(const std::string& text, std::size_t at,
                                                std::size_t part_end) {
  const std::size_t open = SkipSpace(text, at);
  if (open >= part_end || text[open] != '(') return {at, part_end};
  const std::size_t close = ClosingBracket(std::string_view(text).substr(0, part_end), open, '(', ')');
  return {open + 1, close == std::string_view::npos ? part_end : close};
}

// The group holds exactly their count: a value left out would otherwise be
// taken from the next part. `what(i)` names value i (from 0) in an error.
template <std::size_t N, typename What>
void ReadGroupValues(const std::string& text, std::size_t at, std::size_t part_end, const std::string& part,
                     const std::array<const char*, N>& names, const std::array<double*, N>& values,
                     std::vector<std::string>& warnings, What what) {
  const auto [begin, end] = GroupBounds(text, at, part_end);
  const auto count =
      static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(begin),
                                          text.begin() + static_cast<std::ptrdiff_t>(end), '='));
  if (count != N) {
    std::string due;
    for (const char* name : names) due += (due.empty() ? "" : ", ") + std::string(name);
    throw description_error::Wrong(part + " holds " + std::to_string(count) + " value(s) in \"" +
                                   std::string(TrimSpace(std::string_view(text).substr(begin, end - begin))) +
                                   "\", but " + std::to_string(N) + " are due (" + due + ")");
  }
  std::size_t from = begin;
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t equals = text.find('=', from);
    CheckName(NameBefore(text, equals, begin), names[i], static_cast<int>(i) + 1, part, warnings);
    from = equals + 1;
    if (!ReadNumber(text, from, *values[i])) throw description_error{what(i)};
  }
}

void ReadChannelValues(const std::string& text, std::size_t at, std::size_t hit, const std::string& part,
                       channel_part& channel, std::vector<std::string>& warnings) {
  std::array<double*, kChannelValueCount> values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = &channel.values[i];
  ReadGroupValues(text, at, PartEnd(text, hit), part, kChannelValueNames, values, warnings,
                  [&](std::size_t i) { return "channel value " + std::to_string(i + 1) + " of " + part; });
}

// A word of a part (a mode, a file name): it ends at a blank, and a ")" or
// "," ends it too, as at the end of the part's parentheses.
std::string CutWord(std::string word) {
  const std::size_t cut = word.find_first_of("),");
  if (cut != std::string::npos) word.erase(cut);
  return word;
}

// The word after the next "=" from `at`; empty when there is none.
std::string WordAfterEquals(const std::string& text, std::size_t& at) {
  const std::size_t equals = text.find('=', at);
  if (equals == std::string::npos) return {};
  at = equals + 1;
  return CutWord(ReadWord(text, at));
}

// A file name that follows a mode word: the next word itself, or, when that
// word is a label ("file =", "(file=name"), the word after its "=".
std::string FileNameAt(const std::string& text, std::size_t& at) {
  std::size_t after = at;
  std::string word = ReadWord(text, after);
  if (!word.empty() && word.front() == '(') word.erase(0, 1);
  const std::size_t next = SkipSpace(text, after);
  if (word.find('=') != std::string::npos || (next < text.size() && text[next] == '=')) {
    std::string name = WordAfterEquals(text, at);
    return name;
  }
  at = after;
  return CutWord(word);
}

abstraction_part ParseAbstractionPart(const std::string& text, std::size_t hit,
                                      std::vector<std::string>& warnings) {
  abstraction_part a;
  std::size_t at = 0;
  a.number = CodeAfter(text, hit, kAbstractionKeyword, at);
  a.text = text.substr(hit, PartEnd(text, hit) - hit);
  const std::string part = Quoted(kAbstractionKeyword, a.number);
  at -= hit;  // positions within the part from here on
  const std::string& t = a.text;
  // The mode word ends at a blank or a bracket: what follows it is read on.
  const std::size_t equals = t.find('=', at);
  if (equals != std::string::npos) {
    at = SkipSpace(t, equals + 1);
    const std::size_t end = std::min(t.size(), t.find_first_of(" \t\r\n(),", at));
    a.mode_word = t.substr(at, end - at);
    at = end;
  }
  if (a.mode_word.empty()) throw description_error{"the mode of " + part};
  a.mode = AbstractionMode(a.mode_word);
  auto value = [&](double& target, const char* what, glued_after may_follow = glued_after::value_or_part) {
    if (!ReadValueAfterEquals(t, at, target, may_follow))
      throw description_error{std::string(what) + " of " + part};
  };
  // Threshold, fraction and maximum are read by their place; the unit
  // follows the maximum.
  auto named_value = [&](double& target, const char* what, int place) {
    const std::size_t equals = t.find('=', at);
    if (equals != std::string::npos)
      CheckName(NameBefore(t, equals, at), kAbstractionValueNames[static_cast<std::size_t>(place) - 1], place,
                part, warnings);
    value(target, what, place == 3 ? glued_after::unit : glued_after::value_or_part);
  };
  auto file = [&](std::string name, const char* what) {
    if (name.empty()) throw description_error{std::string(what) + " of " + part};
    return name;
  };
  switch (a.mode) {
    case abstraction_mode::none:
      throw part_error{kAbstractionModeCode,
                       "the modus \"" + a.mode_word + "\" is not supported for abstraction " +
                           std::to_string(a.number) + " (use one of " + ModeWords(kAbstractionModes) + ")"};
    case abstraction_mode::external:
      a.result_file = file(FileNameAt(t, at), "the result file");
      [[fallthrough]];
    case abstraction_mode::internal: {
      named_value(a.threshold, "the threshold", 1);
      named_value(a.fraction, "the fraction", 2);
      named_value(a.maximum, "the maximum", 3);
      // The unit stands after the maximum, up to the end of its parentheses.
      const std::string unit = t.substr(at, t.find(')', at) - at);
      for (const char* word : {"m^3/s", "m3/s", "m3s"})
        if (unit.find(word) != std::string::npos) a.discharge_unit = true;
      break;
    }
    case abstraction_mode::from_file: {
      const std::size_t key = t.find("input_file", at);
      if (key == std::string::npos) throw description_error{"\"input_file\" of " + part};
      at = key;
      a.input_file = file(WordAfterEquals(t, at), "the input file");
      double column = 0.0;
      value(column, "the column of the input file");
      if (column < 1.0 || column != std::floor(column) || column > 1e6)
        throw description_error{"a column of 1 or more of the input file of " + part};
      a.column = static_cast<int>(column);
      a.result_file = file(WordAfterEquals(t, at), "the result file");
      break;
    }
    case abstraction_mode::external_rule:
      a.result_file = file(FileNameAt(t, at), "the result file");
      break;
    case abstraction_mode::internal_rule:
    case abstraction_mode::reservoir_rule:
      break;
  }
  return a;
}

// The keys of a reservoir part, each found by its name.
constexpr std::array<const char*, 7> kReservoirKeys = {"file", "V0",    "A0",           "W0",
                                                       "C0",   "dTmin", "UseRunningAvg"};

// The names before the "="s of a reservoir part's group (of the whole part
// without one), as the key reader finds each key by its name: a name that is
// none of the keys leaves the key it was meant for at its default, and is
// named in a WARNING; a key given twice with two values ends the run naming
// both.
void CheckReservoirKeys(const std::string& t, std::size_t at, const std::string& part,
                        const std::string& head, std::vector<std::string>& warnings) {
  const auto [begin, end] = GroupBounds(t, at, t.size());
  struct named_value {
    std::string name;
    std::size_t start, equals;
  };
  std::vector<named_value> pairs;
  for (std::size_t equals = t.find('=', begin); equals < end; equals = t.find('=', equals + 1)) {
    const std::string name = NameBefore(t, equals, begin);
    pairs.push_back({name, name.empty() ? equals : t.rfind(name, equals), equals});
  }
  std::vector<std::pair<std::string, std::string>> taken;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const named_value& p = pairs[i];
    if (p.name.empty()) continue;
    if (std::find_if(kReservoirKeys.begin(), kReservoirKeys.end(),
                     [&](const char* key) { return p.name == key; }) == kReservoirKeys.end()) {
      std::string keys;
      for (const char* key : kReservoirKeys) keys += (keys.empty() ? "" : ", ") + std::string(key);
      warnings.push_back("the key \"" + p.name + "\" of " + part + " is none of its keys (" + keys +
                         "); it is passed over");
      continue;
    }
    const std::size_t value_end = i + 1 < pairs.size() ? pairs[i + 1].start : end;
    std::string value(TrimSpace(std::string_view(t).substr(p.equals + 1, value_end - p.equals - 1)));
    while (!value.empty() && (value.back() == ',' || value.back() == ';')) value.pop_back();
    value = std::string(TrimSpace(value));
    const auto earlier =
        std::find_if(taken.begin(), taken.end(), [&](const auto& k) { return k.first == p.name; });
    if (earlier == taken.end()) {
      taken.emplace_back(p.name, value);
    } else if (!SameKeyValue(earlier->second, value)) {
      throw part_error{kReservoirKeyCode, head + "the key \"" + p.name +
                                              "\" is given twice with two values, \"" + earlier->second +
                                              "\" and \"" + value + "\""};
    }
  }
}

reservoir_part ParseReservoirPart(const std::string& text, std::size_t hit,
                                  std::vector<std::string>& warnings) {
  reservoir_part r;
  std::size_t at = 0;
  r.code = CodeAfter(text, hit, kReservoirKeyword, at);
  r.text = text.substr(hit, PartEnd(text, hit) - hit);
  const std::string& t = r.text;
  const std::string head = "for reservoir " + std::to_string(r.code) + ": ";
  CheckReservoirKeys(t, at - hit, Quoted(kReservoirKeyword, r.code), head, warnings);
  auto missing = [&](const char* key) {
    return part_error{kReservoirKeyCode, head + "no \"" + key + " =\" found!"};
  };
  // Each value follows the next "=" after its key.
  auto find = [&](const char* key, std::size_t& from) {
    const std::size_t found = FindKeyword(t, key, 1);
    if (found == std::string::npos) return false;
    from = found + std::string(key).size();
    return t.find('=', from) != std::string::npos;
  };
  auto number = [&](const char* key, double& target, bool required) {
    std::size_t from = 0;
    if (!find(key, from)) {
      if (required) throw missing(key);
      return;
    }
    bool read = false;
    try {
      read = ReadValueAfterEquals(t, from, target);
    } catch (const description_error& error) {
      throw part_error{kReservoirKeyCode, head + "\"" + std::string(key) + "\": " + error.message};
    }
    if (!read)
      throw part_error{kReservoirKeyCode, head + "the value of \"" + std::string(key) + "\" cannot be read"};
  };

  std::size_t from = 0;
  if (!find("file", from)) throw missing("file");
  r.result_file = WordAfterEquals(t, from);
  if (r.result_file.empty()) throw missing("file");
  number("V0", r.initial_volume, true);
  if (r.initial_volume < 0.0)
    throw part_error{kReservoirKeyCode,
                     head + "\"V0\" must not be below 0, not " + std::to_string(r.initial_volume)};
  number("A0", r.area, false);
  number("W0", r.level, false);
  if (!find("C0", from)) throw missing("C0");
  number("dTmin", r.minimum_step, false);
  if (!(r.minimum_step > 0.0))
    throw part_error{kReservoirKeyCode,
                     head + "\"dTmin\" must be above 0 s, not " + std::to_string(r.minimum_step)};
  double hours = 0.0;
  number("UseRunningAvg", hours, false);
  r.running_average_hours = static_cast<int>(std::clamp(hours, 0.0, 1e6));
  return r;
}

inflow_mode ModeOf(const std::string& word) {
  for (const auto& [name, mode] : kInflowModes)
    if (word == name) return mode;
  return inflow_mode::unknown;
}

}  // namespace

std::size_t FindKeyword(const std::string& text, const std::string& keyword, std::size_t from) {
  if (keyword.empty()) return std::string::npos;
  const bool word = IsWordChar(keyword.front());
  for (std::size_t at = text.find(keyword, from); at != std::string::npos; at = text.find(keyword, at + 1)) {
    if (!word) return at;
    const std::size_t end = at + keyword.size();
    const bool starts = at == 0 || !IsWordChar(text[at - 1]);
    const bool ends = end >= text.size() || !IsLetterOrUnderscore(text[end]);
    if (starts && ends) return at;
  }
  return std::string::npos;
}

namespace {

// Calls `read` with the place of every part that `keyword` begins.
template <class Read>
void ForEachPart(const std::string& text, const std::string& keyword, const Read& read) {
  for (std::size_t hit = FindKeyword(text, keyword); hit != std::string::npos;
       hit = FindKeyword(text, keyword, hit + 1))
    read(hit);
}

}  // namespace

int CountOccurrences(const std::string& text, const std::string& keyword) {
  int count = 0;
  ForEachPart(text, keyword, [&count](std::size_t) { ++count; });
  return count;
}

bool IsDescriptionLine(const std::string& line) {
  for (const char* keyword : {kOutletKeyword, kTributaryKeyword, kSummedKeyword, kInflowKeyword,
                              kAbstractionKeyword, kReservoirKeyword})
    if (FindKeyword(line, keyword) != std::string::npos) return true;
  return false;
}

keyword_counts& keyword_counts::operator+=(const keyword_counts& other) {
  outlets += other.outlets;
  tributaries += other.tributaries;
  summed += other.summed;
  joins += other.joins;
  inflows += other.inflows;
  abstractions += other.abstractions;
  reservoirs += other.reservoirs;
  return *this;
}

keyword_counts CountKeywords(const std::string& text) {
  keyword_counts counts;
  counts.outlets = FindKeyword(text, kOutletKeyword) != std::string::npos ? 1 : 0;
  counts.tributaries = CountOccurrences(text, kTributaryKeyword);
  counts.summed = CountOccurrences(text, kSummedKeyword);
  counts.joins = CountOccurrences(text, kJoinKeyword);
  counts.inflows = CountOccurrences(text, kInflowKeyword);
  counts.abstractions = CountOccurrences(text, kAbstractionKeyword);
  counts.reservoirs = CountOccurrences(text, kReservoirKeyword);
  return counts;
}

routing_description ParseRoutingDescription(const std::string& text) {
  routing_description d;
  d.text = text;
  d.counts = CountKeywords(text);

  std::size_t at = 0;
  const std::size_t outlet = FindKeyword(text, kOutletKeyword);
  if (outlet == std::string::npos) throw description_error{"\"TG\""};
  d.outlet_code = CodeAfter(text, outlet, kOutletKeyword, at);
  const std::string head = Quoted(kOutletKeyword, d.outlet_code);
  ReadGroupValues(
      text, at, PartEnd(text, outlet), head, kOutletValueNames, {&d.area, &d.divisor}, d.warnings,
      [&](std::size_t i) { return (i == 0 ? "the outlet area of " : "the area divisor of ") + head; });

  // Each part is taken wherever its keyword stands, so that every keyword
  // counted becomes a part. A channel part: its code, what stands between
  // the code and its values (`between`), then its group of values.
  const auto channels = [&](const char* keyword, channel_kind kind, const auto& between) {
    ForEachPart(text, keyword, [&](std::size_t hit) {
      channel_part channel;
      channel.kind = kind;
      channel.code = CodeAfter(text, hit, keyword, at);
      const std::string part = Quoted(keyword, channel.code);
      between(channel, part);
      ReadChannelValues(text, at, hit, part, channel, d.warnings);
      d.channels.push_back(channel);
    });
  };
  channels(kTributaryKeyword, channel_kind::tributary, [](channel_part&, const std::string&) {});
  channels(kSummedKeyword, channel_kind::summed, [&](channel_part& channel, const std::string& part) {
    // The joined codes stand between the code and the value labels, which
    // begin with " (k" or at the latest at the first "=".
    const std::size_t labels = std::min(text.find(" (k", at), text.find('=', at));
    for (std::size_t join = text.find('&', at); join < labels; join = text.find('&', at)) {
      at = join + 1;
      int code = 0;
      if (!ReadInteger(text, at, code)) throw description_error{"a code after \"&\" of " + part};
      channel.joined.push_back(code);
    }
  });
  channels(kInflowKeyword, channel_kind::inflow, [&](channel_part& channel, const std::string& part) {
    const std::size_t equals = text.find('=', at);
    if (equals == std::string::npos) throw description_error{"the mode of " + part};
    at = equals + 1;
    channel.mode_word = ReadWord(text, at);
    channel.mode = ModeOf(channel.mode_word);
    if (channel.mode == inflow_mode::constant && !ReadNumber(text, at, channel.constant))
      throw description_error{"the constant inflow of " + part};
    if (channel.mode == inflow_mode::external) {
      channel.file = ReadWord(text, at);
      if (channel.file.empty() || channel.file.front() == '(')
        throw description_error{"the table file of " + part};
      if (!ReadInteger(text, at, channel.start_row)) throw description_error{"the start row of " + part};
      if (!ReadInteger(text, at, channel.column)) throw description_error{"the column of " + part};
    }
  });
  ForEachPart(text, kAbstractionKeyword, [&](std::size_t hit) {
    d.abstractions.push_back(ParseAbstractionPart(text, hit, d.warnings));
  });
  ForEachPart(text, kReservoirKeyword,
              [&](std::size_t hit) { d.reservoirs.push_back(ParseReservoirPart(text, hit, d.warnings)); });
  return d;
}

void CheckInflows(const std::vector<routing_description>& descriptions, int inflow_count,
                  const std::string& module) {
  std::vector<int> named_in(static_cast<std::size_t>(std::max(inflow_count, 0)) + 1, 0);
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    for (const channel_part& part : descriptions[i].channels) {
      if (part.kind != channel_kind::inflow) continue;
      const int k = part.code;
      if (k > inflow_count)
        throw part_error{kInflowErrorCode,
                         "there is/are only " + std::to_string(inflow_count) +
                             " inflow(s) for the entire basin,\n but the codes ranges from 1 "
                             "to at least " +
                             std::to_string(k) + "! in " + module};
      if (k < 1)
        throw part_error{kInflowErrorCode, "inflow number " + std::to_string(k) + " in routing description " +
                                               std::to_string(number) +
                                               " is not allowed: inflows are numbered from 1"};
      if (const int other = named_in[static_cast<std::size_t>(k)]; other != 0)
        throw part_error{kInflowErrorCode, "inflow " + std::to_string(k) +
                                               " is named in routing description " + std::to_string(other) +
                                               " and again in routing description " + std::to_string(number)};
      if (part.mode == inflow_mode::unknown)
        throw part_error{kInflowErrorCode, "the modus \"" + part.mode_word +
                                               "\" is not supported for inflow " + std::to_string(k) +
                                               " (use one of " + ModeWords(kInflowModes) + ")"};
      named_in[static_cast<std::size_t>(k)] = number;
    }
  }
}

abstraction_mode AbstractionMode(const std::string& word) {
  for (const auto& [name, mode] : kAbstractionModes)
    if (word == name) return mode;
  return abstraction_mode::none;
}

std::string ValueBeyondBounds(const routing_description& d) {
  const auto number = [](double value) {
    std::ostringstream text;
    text << value;
    return text.str();
  };
  const std::string outlet = Quoted(kOutletKeyword, d.outlet_code);
  if (!(d.area <= kLargestArea))
    return "\"AE\" of " + outlet + " is " + number(d.area) + " km2, beyond " + number(kLargestArea);
  if (!(d.divisor >= kSmallestAreaDivisor && d.divisor <= kLargestAreaDivisor))
    return "\"AV\" of " + outlet + " is " + number(d.divisor) + ", beyond " + number(kSmallestAreaDivisor) +
           " .. " + number(kLargestAreaDivisor);
  for (const channel_part& channel : d.channels) {
    const char* keyword = channel.kind == channel_kind::tributary ? kTributaryKeyword
                          : channel.kind == channel_kind::summed  ? kSummedKeyword
                                                                  : kInflowKeyword;
    for (std::size_t i = 0; i < channel.values.size(); ++i)
      if (!(channel.values[i] <= kLargestChannelValues[i]))
        return "\"" + std::string(kChannelValueNames[i]) + "\" (value " + std::to_string(i + 1) + ") of " +
               Quoted(keyword, channel.code) + " is " + number(channel.values[i]) + ", beyond " +
               number(kLargestChannelValues[i]);
  }
  return {};
}

bool ValidWqSettings(const wq_settings& s) {
  return std::isfinite(s.qmin) && std::isfinite(s.qmax) && s.qmin > 0.0 && s.qmax >= s.qmin &&
         s.intervals >= 1.0 && s.intervals <= kMaxWqIntervals && s.subintervals >= 1 &&
         s.subintervals <= kMaxSubintervals;
}

}  // namespace velmo
