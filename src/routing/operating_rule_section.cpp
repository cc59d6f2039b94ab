// Reading the rule sections of abstractions and reservoirs, and a reservoir's hydraulic connection.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "framework/diagnostics.h"
#include "framework/key_lines.h"
#include "framework/texthelpers.h"
#include "routing/operating_rule.h"

namespace velmo {
namespace {

// Characters a number of the rule lines may hold; weekdays and hours have
// their own.
constexpr const char* kNumberCharacters = "0123456789.eE+-";
constexpr const char* kWeekdayCharacters = "1234567";
constexpr const char* kHourCharacters = "1234567890";
// Keys of the lines after the rows, in their precedence.
constexpr const char* kCapKey = "TargetCap";
constexpr const char* kWeekdaysKey = "WeekDays";
constexpr const char* kStartHourKey = "start_hour";
constexpr const char* kStopHourKey = "stop_hour";
constexpr const char* kTableIndexKey = "TableIndex";
constexpr const char* kFlowIndexWord = "Flow";
constexpr const char* kVolumeIndexWord = "Volume";
constexpr const char* kConnectionKey = "HydraulicConnection";

// The numbers of `text`: tokens between blanks, tabs or commas,
// each a number as a whole written with `characters` only. The first token
// that does not start as a number ends them; one that starts as a number but
// is none as a whole is kept as the bad token.
struct rule_numbers {
  std::vector<double> values;
  std::string bad_token;
};
rule_numbers Numbers(std::string_view text, const char* characters = kNumberCharacters) {
  rule_numbers numbers;
  size_t at = 0;
  while (true) {
    while (at < text.size() && IsNumberSeparator(text[at])) ++at;
    size_t stop = at;
    while (stop < text.size() && !IsNumberSeparator(text[stop])) ++stop;
    const std::string_view token = text.substr(at, stop - at);
    if (!StartsAsNumber(token)) return numbers;
    double value = 0.0;
    if (token.find_first_not_of(characters) != std::string_view::npos || !ParseNumber(token, value)) {
      numbers.bad_token = std::string(token);
      return numbers;
    }
    numbers.values.push_back(value);
    at = stop;
  }
}

[[noreturn]] void Fail(MessageStream* messages, const std::string& section, const std::string& what) {
  *messages << "FATAL: " << what << " in " << section << "[end-entry]";
  throw ErrorCode{kRuleErrorCode};
}

// The numbers of `text`, a line of the rule or the value of a key line; a bad
// token ends the run, naming it and the line.
std::vector<double> LineNumbers(std::string_view text, const std::string& line, const char* characters,
                                MessageStream* messages, const std::string& section) {
  rule_numbers numbers = Numbers(text, characters);
  if (!numbers.bad_token.empty())
    Fail(messages, section,
         "the value \"" + numbers.bad_token + "\" cannot be read in the line \"" + line + "\"");
  return std::move(numbers.values);
}
std::vector<double> LineNumbers(const std::string& line, MessageStream* messages,
                                const std::string& section) {
  return LineNumbers(line, line, kNumberCharacters, messages, section);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first token of `text` (between blanks) in which a comma stands between
// two digits: a decimal comma ("0,1"), which the comma that separates the
// values of the tables splits into two values. Empty when there is none.
std::string DecimalCommaToken(std::string_view text) {
  for (size_t at = text.find(','); at != std::string_view::npos; at = text.find(',', at + 1)) {
    if (at == 0 || at + 1 >= text.size() || !IsDigit(text[at - 1]) || !IsDigit(text[at + 1])) continue;
    size_t begin = at;
    while (begin > 0 && !IsBlank(text[begin - 1])) --begin;
    size_t end = at;
    while (end < text.size() && !IsBlank(text[end]) && text[end] != '\r') ++end;
    return std::string(text.substr(begin, end - begin));
  }
  return {};
}

// More values than a row or key line takes would be dropped without a word:
// a decimal comma read as two values, or a value too many. `what` names the
// row or key ("row 2", "\"TargetCap\"").
void RefuseExtraValues(size_t found, size_t taken, std::string_view values, const std::string& line,
                       const std::string& what, MessageStream* messages, const std::string& section) {
  if (found <= taken) return;
  if (const std::string comma = DecimalCommaToken(values); !comma.empty())
    Fail(messages, section,
         "the value \"" + comma + "\" in the line \"" + line +
             "\" holds a decimal comma, which separates two values here (" + what + " holds " +
             std::to_string(found) + " values for " + std::to_string(taken) +
             "; a point is the decimal sign)");
  Fail(messages, section,
       what + " holds " + std::to_string(found) + " values, but takes " + std::to_string(taken) + " (\"" +
           line + "\")");
}

bool Ends(const std::string& line) { return line.find('[') != std::string::npos || IsBlankLine(line); }

// One value per table from the value of a key in `line`.
std::vector<double> KeyValues(std::string_view value, const std::string& line, const char* key,
                              const char* characters, int tables, MessageStream* messages,
                              const std::string& section) {
  std::vector<double> values = LineNumbers(value, line, characters, messages, section);
  if (static_cast<int>(values.size()) < tables)
    Fail(messages, section,
         "\"" + std::string(key) + "\" holds " + std::to_string(values.size()) + " value(s) for " +
             std::to_string(tables) + " table(s)");
  RefuseExtraValues(values.size(), static_cast<size_t>(tables), value, line, "\"" + std::string(key) + "\"",
                    messages, section);
  return values;
}

std::string FormatRuleNumber(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Every later "key =" or "key:" of a hydraulic connection's block after the
// one whose value `first` was taken from the line `first_line`: a second value
// ends the run naming both.
void TakeLaterValues(key_line_keys& keys, const std::string& key, const std::string& block,
                     std::string_view first, const std::string& first_line) {
  // A value ends at the block's brace.
  const auto value = [](std::string_view written) { return written.substr(0, written.find('}')); };
  keys.Take(key, value(first), first_line);
  bool past_first = false;
  std::istringstream block_lines(block);
  for (std::string text; std::getline(block_lines, text);) {
    for (size_t found = FindKey(text, key); found != std::string::npos;
         found = FindKey(text, key, found + key.size())) {
      const size_t separator = SkipSpace(text, found + key.size());
      if (!past_first) {
        past_first = true;  // the first mention is the value taken
        continue;
      }
      if (separator < text.size() && (text[separator] == '=' || text[separator] == ':'))
        keys.Take(key, value(ValueAfter(text, separator)), text);
    }
  }
}

std::vector<int> Whole(const std::vector<double>& values) {
  std::vector<int> whole;
  for (double v : values) whole.push_back(static_cast<int>(std::clamp(v, -1e9, 1e9)));
  return whole;
}

}  // namespace

operating_rule ReadOperatingRule(const control_lines& control, const std::string& section,
                                 MessageStream* messages, bool rows_optional) {
  const std::vector<std::string>& lines = control.lines();
  const int head = control.FindSection(section);
  if (head < 0) {
    *messages << "FATAL: section " << section << " not found in control file"
              << "[end-entry]";
    throw ErrorCode{kRuleSectionMissingCode};
  }
  size_t at = static_cast<size_t>(head) + 1;
  auto line = [&](size_t i) -> const std::string& {
    static const std::string kNone;
    return i < lines.size() ? lines[i] : kNone;
  };

  operating_rule rule;
  const std::vector<double> first = LineNumbers(line(at), messages, section);
  const double row_count = first.empty() ? 0.0 : first[0];
  // A line after the stated rows that holds a row of numbers is a row the
  // count left out: read as a key line it would be lost.
  const auto refuse_row = [&](const std::string& text, int tables) {
    if (text.find(kConnectionKey) == std::string::npos && Numbers(text).values.size() >= tables + 1u)
      Fail(messages, section,
           "more rows than the count (" + FormatRuleNumber(row_count) + "): \"" + text +
               "\" follows the last row; the first line holds the number of rows, then one start day per "
               "table");
  };
  if (rows_optional && row_count == 0.0 && !first.empty()) {
    refuse_row(line(at + 1), first.size() <= 2 ? 1 : static_cast<int>(first.size()) - 1);
    return rule;
  }
  if (!(row_count >= 1.0) || row_count != std::floor(row_count))
    Fail(messages, section, "the rule has no rows (first line: \"" + line(at) + "\")");
  // More rows than lines fail at the end of the file.
  const int rows = static_cast<int>(std::min(row_count, static_cast<double>(lines.size()) + 1.0));
  const int tables = first.size() <= 2 ? 1 : static_cast<int>(first.size()) - 1;
  rule.start_day.assign(static_cast<size_t>(tables), 1);
  for (int t = 1; tables > 1 && t <= tables; ++t) {
    const double day = first[static_cast<size_t>(t)];
    const double previous = t > 1 ? first[static_cast<size_t>(t) - 1] : 0.0;
    if (day != std::floor(day) || day < 1.0 || day > kRuleDaysPerYear || day <= previous)
      Fail(messages, section,
           "the start days of the tables must rise within 1.." + std::to_string(kRuleDaysPerYear) +
               " (first line: \"" + line(at) + "\")");
    rule.start_day[static_cast<size_t>(t) - 1] = static_cast<int>(day);
  }
  ++at;

  rule.y.assign(static_cast<size_t>(tables), {});
  for (int r = 1; r <= rows; ++r, ++at) {
    const std::vector<double> values = LineNumbers(line(at), messages, section);
    if (static_cast<int>(values.size()) < tables + 1)
      Fail(messages, section,
           "row " + std::to_string(r) + " holds " + std::to_string(values.size()) + " value(s), " +
               std::to_string(tables + 1) + " needed (\"" + line(at) + "\")");
    RefuseExtraValues(values.size(), static_cast<size_t>(tables) + 1, line(at), line(at),
                      "row " + std::to_string(r), messages, section);
    if (r > 1 && values[0] < rule.x.back())
      Fail(messages, section,
           "the first column falls at row " + std::to_string(r) + " (\"" + line(at) + "\")");
    rule.x.push_back(values[0]);
    for (int t = 0; t < tables; ++t)
      rule.y[static_cast<size_t>(t)].push_back(values[static_cast<size_t>(t) + 1]);
  }

  rule.cap.assign(static_cast<size_t>(tables), -1.0);
  rule.weekdays.assign(static_cast<size_t>(tables), -1);
  rule.start_hour.assign(static_cast<size_t>(tables), -1);
  rule.stop_hour.assign(static_cast<size_t>(tables), -1);
  // The rule's keys: each takes one value per table; a key given twice must
  // give the same values.
  key_line_keys keys(messages, section, {kCapKey, kWeekdaysKey, kStartHourKey, kStopHourKey, kTableIndexKey},
                     kRuleErrorCode);
  const auto apply = [&](const std::string& key, std::string_view value, const std::string& text) {
    std::vector<double> values;
    if (key == kCapKey) {
      values = rule.cap = KeyValues(value, text, kCapKey, kNumberCharacters, tables, messages, section);
    } else if (key == kWeekdaysKey) {
      values = KeyValues(value, text, kWeekdaysKey, kWeekdayCharacters, tables, messages, section);
      rule.weekdays = Whole(values);
    } else if (key == kStartHourKey) {
      values = KeyValues(value, text, kStartHourKey, kHourCharacters, tables, messages, section);
      rule.start_hour = Whole(values);
    } else if (key == kStopHourKey) {
      values = KeyValues(value, text, kStopHourKey, kHourCharacters, tables, messages, section);
      rule.stop_hour = Whole(values);
    } else {
      // A word outside the two (a typing slip, "flow" in another case, no
      // word) would run as Volume. Words compare in their case, as keys do.
      const std::string_view word = FirstToken(value);
      if (word != kFlowIndexWord && word != kVolumeIndexWord)
        Fail(messages, section,
             "the key \"TableIndex\" is \"" + std::string(word) + "\" in the line \"" + text +
                 "\", which is none of its words: " + kFlowIndexWord +
                 " (the first column holds the flows) or " + kVolumeIndexWord +
                 " (the volumes), in this case");
      rule.flow_indexed = word == kFlowIndexWord;
      keys.Take(key, word, text);
      return;
    }
    std::string taken;
    for (double v : values) taken += FormatRuleNumber(v) + " ";
    keys.Take(key, taken, text);
  };
  // A line holding none of the rule's keys: with "=" it holds a key misspelt
  // or in another case, which would leave its default in force, and is
  // refused; plain text is passed over.
  const auto none_of_the_keys = [&](const std::string& text, const std::string& outside_remarks) {
    refuse_row(text, tables);
    const std::string key_list = std::string(kCapKey) + ", " + kWeekdaysKey + ", " + kStartHourKey + ", " +
                                 kStopHourKey + ", " + kTableIndexKey;
    if (outside_remarks.find('=') != std::string::npos)
      Fail(messages, section,
           "the line \"" + text + "\" holds none of the keys of a rule (" + key_list + ")");
    *messages << "WARNING: the line \"" << text << "\" in " << section
              << " holds none of the keys of a rule (" << key_list << ") and is passed over"
              << "[end-entry]";
  };
  bool in_connection = false;
  for (; at < lines.size() && !Ends(lines[at]); ++at) {
    const std::string& text = lines[at];
    // The lines of a hydraulic connection hold its values, no rows.
    if (text.find(kConnectionKey) != std::string::npos) in_connection = true;
    if (in_connection) {
      in_connection = text.find('}') == std::string::npos;
      continue;
    }
    // A line may hold several pairs, each key taking the value after its
    // own "=" (KeyLinePairs); a line without any pair is read by the first
    // key text it holds outside a remark in brackets, which is comment
    // ("(TargetCap = 5 in a dry year)" sets nothing). A line whose pairs are
    // all unknown ("TargetCapacity = 3") is no rule key line.
    const std::vector<key_pair> pairs = KeyLinePairs(text);
    const std::string outside = WithoutRemarks(text);
    // A key written without any "=" would be read without its value
    // ("TableIndex Flow" as Volume).
    if (text.find('=') == std::string::npos) keys.RefuseKeysWithoutEquals(text);
    if (std::any_of(pairs.begin(), pairs.end(), [&](const key_pair& p) { return keys.Knows(p.key); })) {
      for (const key_pair& pair : keys.Known(text)) apply(std::string(pair.key), pair.value, text);
    } else if (!pairs.empty()) {
      none_of_the_keys(text, outside);
    } else if (outside.find(kCapKey) != std::string::npos) {
      apply(kCapKey, KeyLineValue(outside, kCapKey), text);
    } else if (outside.find(kWeekdaysKey) != std::string::npos) {
      apply(kWeekdaysKey, KeyLineValue(outside, kWeekdaysKey), text);
    } else if (outside.find(kStartHourKey) != std::string::npos) {
      apply(kStartHourKey, KeyLineValue(outside, kStartHourKey), text);
    } else if (outside.find(kStopHourKey) != std::string::npos) {
      apply(kStopHourKey, KeyLineValue(outside, kStopHourKey), text);
    } else if (outside.find(kTableIndexKey) != std::string::npos) {
      apply(kTableIndexKey, KeyLineValue(outside, kTableIndexKey), text);
    } else {
      none_of_the_keys(text, outside);
    }
  }
  keys.WarnKeysInComments();
  // The blank line that ends the key lines ends the rule: a line after it
  // (a key line among them) is not read, which the user is told. Only a
  // hydraulic connection is read there.
  for (in_connection = false; at < lines.size() && lines[at].find('[') == std::string::npos; ++at) {
    const std::string& text = lines[at];
    if (text.find(kConnectionKey) != std::string::npos) in_connection = true;
    if (in_connection) {
      in_connection = text.find('}') == std::string::npos;
      continue;
    }
    if (IsBlankLine(text)) continue;
    *messages << "WARNING: the line \"" << std::string(TrimSpace(text)) << "\" in " << section
              << " stands after the blank line that ends the rule's key lines and is not read"
              << "[end-entry]";
    break;
  }
  DeriveSlopes(rule);
  return rule;
}

namespace {

// Whether `line` starts the next section (its first character after blanks is "[").
bool StartsSection(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && line[first] == '[';
}

}  // namespace

bool ReadHydraulicConnection(const control_lines& control, const std::string& section, int reservoir_code,
                             MessageStream* messages, hydraulic_connection& connection) {
  const std::vector<std::string>& lines = control.lines();
  size_t at = static_cast<size_t>(control.FindSection(section)) + 1;
  // The block may stand anywhere in the section, up to the next section.
  for (; at < lines.size(); ++at) {
    if (StartsSection(lines[at])) return false;
    if (lines[at].find(kConnectionKey) != std::string::npos) break;
  }
  if (at >= lines.size()) return false;
  // The block ends at its "}", which must stand before the next section:
  // read on, the block would take the keys of the sections after it.
  std::string block;
  bool closed = false;
  for (; at < lines.size() && !closed; ++at) {
    if (!block.empty() && StartsSection(lines[at])) break;
    block += lines[at] + "\n";
    closed = lines[at].find('}') != std::string::npos;
  }
  if (!closed) {
    *messages << "FATAL: the HydraulicConnection block of SP " << reservoir_code << " in " << section
              << " does not close with \"}\" before the next section:\n"
              << block << "[end-entry]";
    throw ErrorCode{kRuleErrorCode};
  }

  // The block's keys as those of every key line: a pair whose key is none of
  // the five is read by nothing and named in a WARNING, a key given twice with
  // two values ends the run naming both. Its values are found wherever their
  // key stands on a line, so its pairs stand side by side.
  key_line_keys keys(messages, section + " HydraulicConnection",
                     {"TargetReservoir", "ChannelWidth", "ChannelBottom", "ChannelLength", "RoughnessCoeff"},
                     kRuleErrorCode);
  keys.TakePairsSideBySide();
  keys.KnownInBlock(block);

  // Each value follows its key, after an "=", a ":" or blanks, and ends as
  // the value of any key line does (a ";" that ends it included); a key named
  // in a remark in brackets is comment. The first value that cannot be read
  // is named with its key.
  const std::string values = WithoutRemarks(block);
  std::string fault;
  auto value = [&](const std::string& key) {
    std::istringstream block_lines(values);
    for (std::string text; std::getline(block_lines, text);) {
      const size_t found = FindKey(text, key);
      if (found == std::string::npos) continue;
      size_t separator = SkipSpace(text, found + key.size());
      // Without "=" or ":" the value starts right after the key.
      if (separator >= text.size() || (text[separator] != '=' && text[separator] != ':'))
        separator = found + key.size() - 1;
      const std::string_view written = ValueAfter(text, separator);
      TakeLaterValues(keys, key, values, written, text);
      const rule_numbers numbers = Numbers(written);
      const std::string token(FirstToken(written));
      if (numbers.values.size() == 1 && numbers.bad_token.empty()) return numbers.values[0];
      if (fault.empty()) {
        const std::string comma = DecimalCommaToken(written);
        fault = "\"" + key + "\" = \"" + std::string(TrimSpace(written)) + "\": " +
                (!comma.empty() ? "\"" + comma + "\" holds a decimal comma (a point is the decimal sign)"
                 : !numbers.bad_token.empty() ? "\"" + numbers.bad_token + "\" is no number"
                 : numbers.values.empty()     ? "\"" + token + "\" is no number"
                                              : "one value is taken");
      }
      return 0.0;
    }
    if (fault.empty()) fault = "\"" + key + "\" is missing";
    return 0.0;
  };
  const double target = value("TargetReservoir");
  connection.width = value("ChannelWidth");
  connection.bottom = value("ChannelBottom");
  connection.length = value("ChannelLength");
  connection.roughness = value("RoughnessCoeff");
  if (fault.empty() && (target != std::floor(target) || std::fabs(target) > 1e9))
    fault = "\"TargetReservoir\" = " + FormatRuleNumber(target) + " is no reservoir code";
  if (!fault.empty()) {
    *messages << "FATAL: reading HydraulicConnection parameters for SP " << reservoir_code
              << ": some values could not be read\n"
              << block << fault << "[end-entry]";
    throw ErrorCode{kRuleErrorCode};
  }
  connection.target = static_cast<int>(target);
  if (!(connection.width > 0.0 && connection.length > 0.0 && connection.roughness > 0.0)) {
    *messages << "FATAL: the HydraulicConnection of SP " << reservoir_code
              << " needs a ChannelWidth, ChannelLength and RoughnessCoeff above 0\n"
              << block << "[end-entry]";
    throw ErrorCode{kRuleErrorCode};
  }
  return true;
}

}  // namespace velmo
