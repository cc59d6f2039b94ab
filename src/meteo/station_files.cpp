// Parsing of station files and grid lists: header lines and dated records.
#include "meteo/station_files.h"

#include <algorithm>
#include <charconv>

#include "framework/diagnostics.h"
#include "framework/gridio.h"
#include "framework/texthelpers.h"

namespace velmo {
namespace {

// Separator set for SplitStationLine. The carriage return is in it, so a line with a CRLF ending
// does not leave '\r' on its last token.
constexpr std::string_view kBlanks = " \t\r\n";
constexpr int kDateLabels = 4;  // year, month, day, hour
// ParseStationCountLine strips one run of these letters per date label, so "YYYY MM DD HH" and "Y
// M D H" both pass. The lowercase minute label "mm" is not among them.
constexpr std::string_view kLabelLetters = "YMDH";
constexpr std::string_view kMinuteLabel = "mm";

void StripBlanks(std::string_view& text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
}

// Drops one token and the blanks after it. It expects `text` to start at a token, which holds
// after StripBlanks.
void StripToken(std::string_view& text) {
  while (!text.empty() && !IsBlank(text.front())) text.remove_prefix(1);
  StripBlanks(text);
}

// std::from_chars takes no leading '+', so it is removed first. The whole token must be consumed,
// so "12.5" and "3x" fail. The range is ±2147483647, so -2147483648 is rejected as well. Example:
// "+07" gives 7.
bool ParseWhole(std::string_view token, int& value) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  long long whole = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), whole);
  if (error != std::errc() || end != token.data() + token.size()) return false;
  if (whole < -2147483647LL || whole > 2147483647LL) return false;
  value = static_cast<int>(whole);
  return true;
}

}  // namespace

int StationBlockCapacity(int station_count) {
  // Example: 100 stations give 2097152 / (800 + 28) = 2532 records. A negative count is treated as
  // 0, which gives 74898. The max with 1 keeps a block usable when a file has very many stations.
  const long capacity = kStationBlockBytes / (8L * std::max(station_count, 0) + kStationRecordBytes);
  return static_cast<int>(std::max(capacity, 1L));
}

// The tokens are views into `line` and are only valid while its storage lives.
std::vector<std::string_view> SplitStationLine(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t at = line.find_first_not_of(kBlanks);
  while (at != std::string_view::npos) {
    const size_t end = line.find_first_of(kBlanks, at);
    tokens.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? end : line.find_first_not_of(kBlanks, end);
  }
  return tokens;
}

station_columns ParseStationCountLine(std::string_view line, int additional_columns) {
  station_columns columns;
  // Each pass strips one run of label letters and then blanks. A line that begins with a blank
  // uses up one of the four passes on nothing.
  for (int label = 0; label < kDateLabels; ++label) {
    while (!line.empty() && kLabelLetters.find(line.front()) != std::string_view::npos) line.remove_prefix(1);
    StripBlanks(line);
  }
  // "mm" counts only when a blank follows it. A bare "mm" at the end of the line is left in place
  // and counted as a station. Example: "YY MM DD HH mm Q s1 s2" with one additional column gives
  // has_minutes true and count 2.
  if (line.starts_with(kMinuteLabel) && line.size() > kMinuteLabel.size() &&
      IsBlank(line[kMinuteLabel.size()])) {
    columns.has_minutes = true;
    while (!line.empty() && line.front() == 'm') line.remove_prefix(1);
    StripBlanks(line);
  }
  for (int k = 0; k < additional_columns; ++k) StripToken(line);
  columns.count = static_cast<int>(SplitStationLine(line).size());
  return columns;
}

int NumbersFrom(const std::vector<std::string_view>& tokens, size_t from) {
  int numbers = 0;
  double value = 0.0;
  for (size_t at = from; at < tokens.size() && ParseGridNumber(tokens[at], value); ++at) ++numbers;
  return numbers;
}

// `values` is filled from index 1, so it needs count + 1 entries. `extra` stays 0 when a station
// lacks its number.
int ParseStationNumbers(std::string_view line, const station_columns& columns, int additional_columns,
                        double* values, int& extra) {
  extra = 0;
  const std::vector<std::string_view> tokens = SplitStationLine(line);
  const size_t first = static_cast<size_t>(FirstValueToken(columns.has_minutes, additional_columns));
  for (int i = 1; i <= columns.count; ++i) {
    const size_t at = first + static_cast<size_t>(i) - 1;
    if (at >= tokens.size() || !ParseGridNumber(tokens[at], values[i])) return i;
  }
  extra = NumbersFrom(tokens, first + static_cast<size_t>(columns.count));
  return 0;
}

record_status ParseRecordDate(std::string_view line, bool has_minutes, model_date& date,
                              std::vector<std::string_view>& tokens) {
  tokens = SplitStationLine(line);
  // `tokens` keeps every token of the line even when the date is bad. `date` is written only for
  // kRecord.
  if (tokens.empty()) return record_status::kBlank;
  const size_t fields = has_minutes ? 5 : 4;
  if (tokens.size() < fields) return record_status::kBadDate;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  if (!ParseWhole(tokens[0], year) || !ParseWhole(tokens[1], month) || !ParseWhole(tokens[2], day) ||
      !ParseWhole(tokens[3], hour) || (has_minutes && !ParseWhole(tokens[4], minute)))
    return record_status::kBadDate;
  // The end mark is tested before the range check, so "0 0 0 0" ends the data and is not a bad
  // date. Hour and minute get no range check here.
  if (year == 0 && month == 0 && day == 0) return record_status::kEndMark;
  // Months and days index the calendar tables.
  if (month < 1 || month > 12 || day < 1 || day > 31) return record_status::kBadDate;
  // The year rule applies here, so 95 becomes 1995.
  date = model_date{minute, hour, day, month, ApplyYearRule(year)};
  return record_status::kRecord;
}

record_status ParseStationRecord(std::string_view line, bool has_minutes, int additional_columns, int count,
                                 double nodata, model_date& date, double* values,
                                 std::vector<std::string_view>& tokens, record_values& seen) {
  // `seen` is reset on every call, so it describes only this line.
  seen = record_values{};
  const record_status status = ParseRecordDate(line, has_minutes, date, tokens);
  if (status != record_status::kRecord) return status;
  const size_t date_fields = static_cast<size_t>(FirstValueToken(has_minutes, 0));
  seen.given = static_cast<int>(tokens.size() - date_fields);
  const size_t first = date_fields + static_cast<size_t>(additional_columns);
  for (int i = 0; i < count; ++i) {
    const size_t at = first + static_cast<size_t>(i);
    double value = 0.0;
    // A token that is absent becomes -N - 1 without being counted as unreadable. A token that is
    // present but not a number is counted. Example: with N = 9999, 12000 becomes -10000.
    values[i] = RecordValue(tokens, at, value, seen) ? StationValue(value, nodata) : -nodata - 1.0;
  }
  seen.extra = NumbersFrom(tokens, first + static_cast<size_t>(count));
  // When numbers follow the declared values, `given` is recounted to numbers only, which leaves
  // any trailing comment words out of it.
  if (seen.extra > 0) seen.given = additional_columns + count + seen.extra;
  return status;
}

bool RecordValue(const std::vector<std::string_view>& tokens, size_t at, double& value, record_values& seen) {
  if (at >= tokens.size()) return false;
  if (ParseGridNumber(tokens[at], value)) return true;
  // Only the first unreadable token of the record sets the column, which counts from 1.
  if (seen.unreadable++ == 0) seen.first_unreadable = static_cast<int>(at) + 1;
  return false;
}

void unreadable_values::Report(MessageStream* messages, const std::string& file) {
  // An empty count gives no message. `reported_` keeps the WARNING to one per file, however often
  // this is called.
  if (count_ == 0 || reported_) return;
  reported_ = true;
  *messages << "WARNING: " << count_ << (count_ == 1 ? " value of " : " values of ") << file
            << (count_ == 1 ? " is" : " are")
            << " no number as a whole and taken as missing, the first in line " << first_line_ << ", column "
            << first_column_ << "[end-entry]";
}

record_status ParseGridListRecord(std::string_view line, bool has_minutes, int additional_columns,
                                  model_date& date, std::string& grid_name,
                                  std::vector<std::string_view>& tokens) {
  const record_status status = ParseRecordDate(line, has_minutes, date, tokens);
  if (status != record_status::kRecord) return status;
  const size_t at = static_cast<size_t>(FirstValueToken(has_minutes, additional_columns));
  // A record without that token yields an empty name, not a failure.
  grid_name = at < tokens.size() ? std::string(tokens[at]) : std::string();
  UseSlashes(grid_name);
  return status;
}

}  // namespace velmo
