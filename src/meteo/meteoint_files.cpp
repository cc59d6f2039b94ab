// The interpolator's input files: station file headers, the search for the
// start date, record blocks read by reopening the file at the stored
// position, and the grid list of method 9, which stays open between steps.
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <tuple>

#include "framework/diagnostics.h"
#include "framework/gridio.h"
#include "framework/run_files.h"
#include "meteo/meteoint.h"
#include "meteo/station_files.h"

namespace velmo {
namespace {

// The start date as the search entries show it: day.month.year hour:minute,
// the two-digit fields right-aligned.
std::string SearchDate(const model_date& d, const char* between) {
  char text[96];
  // Each %2d pads its field to two characters, so day 5, month 3, year 2020, between " ", hour 7,
  // minute 0 gives " 5. 3.2020  7: 0"; the year is not padded.
  std::snprintf(text, sizeof text, "%2d.%2d.%d%s%2d:%2d", d.day, d.month, d.year, between, d.hour, d.minute);
  return text;
}

bool SameDate(const model_date& a, const model_date& b) {
  // All five fields must match, so a record at the right hour but a different minute is passed
  // over.
  return a.minute == b.minute && a.hour == b.hour && a.day == b.day && a.month == b.month && a.year == b.year;
}

// The search logs a dot per month passed.
bool MonthPassed(const model_date& d) {
  // This is true once per month in both stampings: at 1st 00:00 for records stamped at the start
  // of their step, and at 1st 24:00 (hour above 23) for daily records stamped at the end of their
  // day.
  return d.day == 1 && (d.hour > 23 || (d.hour == 0 && d.minute == 0));
}

// ftello and fseeko take off_t rather than long; positions are kept as long long in the station
// file's next_position and start_position.
long long Position(std::FILE* file) { return static_cast<long long>(ftello(file)); }
bool Seek(std::FILE* file, long long position) {
  return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

}  // namespace

// The message names the minute field only for files whose records carry minutes; line is the
// file's line number counted from 1.
void meteointerpol::RaiseRecordError(const station_file& file, long long line) const {
  RaiseFatal(messages,
             "FATAL: read error in " + file.name + ", line " + std::to_string(line) +
                 ": the date (year, month, day, hour" + (file.has_minutes ? ", minute" : "") +
                 ") cannot be read",
             kReadErrorCode);
}

void meteointerpol::RaiseRecordValueCount(const station_file& file, long long line, int given) const {
  // With count 5 and two additional columns the message reads "5 stations and 2 additional
  // columns"; without additional columns only the stations are named.
  std::string declared = std::to_string(file.count) + " stations";
  if (file.additional_columns > 0)
    declared += " and " + std::to_string(file.additional_columns) + " additional columns";
  RaiseFatal(messages,
             "FATAL: read error in " + file.name + ", line " + std::to_string(line) + ": the record holds " +
                 std::to_string(given) + " values after its date, the file has " + declared,
             kReadErrorCode);
}

// Dates are compared as CalendarMinutes, so steps that cross a month or year need no special case.
void meteointerpol::CheckRecordDue(const std::string& file, long long line, const model_date& previous,
                                   const model_date& record) {
  // A run without a module that steps takes its step from its records.
  if (time_step <= 0 && CalendarMinutes(record) > CalendarMinutes(previous))
    time_step = static_cast<int>(std::min<long long>(CalendarMinutes(record) - CalendarMinutes(previous),
                                                     std::numeric_limits<int>::max()));
  // With previous at 1.1.2020 24:00 and time_step 1440, the record must be dated 2.1.2020 24:00;
  // any other date, early or late, is fatal with kStepDateCode.
  const long long due = CalendarMinutes(previous) + time_step;
  if (CalendarMinutes(record) == due) return;
  RaiseFatal(messages,
             "FATAL: read error in " + file + ", line " + std::to_string(line) + ": the record is dated " +
                 RecordDateText(record) + ", the step due is " + RecordDateText(DateOfCalendarMinutes(due)) +
                 " (" + std::to_string(time_step) + " minutes after the record before it)",
             kStepDateCode);
}

void meteointerpol::ReadStationHeader(int index) {
  station_file& file = files[static_cast<size_t>(index)];
  *messages << "analyzing station data for interpolator " << name << " from " << file.name << " ..."
            << "[end-entry]";
  GridFile in(std::fopen(file.name.c_str(), "rb"));
  if (!in) RaiseFatal(messages, "FATAL: \nerror opening " + file.name, kInputFileOpenCode);
  NoteInput(messages, file.name, input_kind::series, "the station file of " + name);

  std::string lines[4];
  for (std::string& line : lines) {
    // A file shorter than four lines leaves the missing lines empty, so it fails below on no
    // stations or a missing number.
    if (!ReadWholeLine(in.get(), line)) line.clear();
  }
  const station_columns columns = ParseStationCountLine(lines[1], file.additional_columns);
  if (columns.count < 1)
    RaiseFatal(messages, "FATAL: read error in " + file.name + ", line 2: no station after the labels",
               kReadErrorCode);
  file.has_minutes = columns.has_minutes;
  file.count = columns.count;
  // The arrays are indexed from 1 to count; index 0 is unused, and values start as the missing
  // marker until a record is read.
  const size_t size = static_cast<size_t>(file.count) + 1;
  file.altitude.assign(size, 0.0);
  file.x.assign(size, 0.0);
  file.y.assign(size, 0.0);
  file.values.assign(size, MissingResult(section.nodata));
  *messages << " (" << file.count << ") Stationen "
            << "[end-entry]";

  std::vector<double>* rows[3] = {&file.altitude, &file.x, &file.y};
  for (int k = 0; k < 3; ++k) {
    int extra = 0;
    // missing is the number of the first station without a value on the line (0 if every station
    // has one), and extra counts values beyond the declared stations.
    const int missing =
        ParseStationNumbers(lines[k + 1], columns, file.additional_columns, rows[k]->data(), extra);
    const std::string where = "FATAL: read error in " + file.name + ", line " + std::to_string(k + 2);
    if (missing != 0)
      RaiseFatal(messages, where + ": no number for station " + std::to_string(missing), kReadErrorCode);
    // A value too many would place every station by its neighbour's numbers.
    if (extra != 0)
      RaiseFatal(messages,
                 where + ": the line holds " + std::to_string(file.count + extra) +
                     " numbers after its labels, the file has " + std::to_string(file.count) +
                     " stations (line 2)",
                 kReadErrorCode);
  }
  // Cell numbers are counted from the raster's corner as ints.
  for (int k = 1; k <= file.count; ++k) {
    const std::size_t s = static_cast<std::size_t>(k);
    for (const auto& [coordinate, corner, line] :
         {std::tuple{file.x[s], xllcorner, 3}, std::tuple{file.y[s], yllcorner, 4}}) {
      // Each coordinate is checked against the corner and cell size of its own axis; the tuple
      // carries the line number the message reports.
      if (OnRasterPlane(coordinate, corner, cellsize)) continue;
      *messages << "FATAL: read error in " << file.name << ", line " << line << ": the "
                << (line == 3 ? "x" : "y") << " coordinate " << coordinate << " of station " << k
                << " cannot lie on the plane of the model's raster"
                << "[end-entry]";
      throw ErrorCode{kReadErrorCode};
    }
  }
  // A failed close is fatal as well, with its own code.
  if (!in.Close()) RaiseFatal(messages, "FATAL: error closing " + file.name, kInputFileCloseCode);
}

// Skips the header, then reads records until one is dated start_date; that record's values become
// the station values, and the file's position after it is kept so that RefillStationBlock can
// reopen the file there.
void meteointerpol::FindStationStart(int index) {
  station_file& file = files[static_cast<size_t>(index)];
  *messages << "looking for starting date " << SearchDate(start_date, " ") << " for " << name << " in "
            << file.name;
  GridFile in(std::fopen(file.name.c_str(), "rb"));
  if (!in) {
    *messages << "[end-entry]";
    RaiseFatal(messages, "FATAL: \nerror opening file " + file.name, kInputFileOpenCode);
  }
  std::string line;
  long long line_number = 0;
  // line_number counts only the header lines actually read, so later messages give true line
  // numbers even in a short file.
  for (int k = 0; k < kStationHeaderLines && ReadWholeLine(in.get(), line); ++k) ++line_number;

  std::vector<std::string_view> tokens;
  bool found = false;
  long long position = 0;
  model_date date;
  // The dates the file does hold, for the message when the start is not among them.
  model_date first_record;
  model_date last_record;
  long long records = 0;
  while (!found) {
    // Taken before the read, so once the loop ends on a match this is the start of the matching
    // line.
    position = Position(in.get());
    if (!ReadWholeLine(in.get(), line)) break;
    ++line_number;
    const record_status status = ParseRecordDate(line, file.has_minutes, date, tokens);
    if (status == record_status::kBlank) continue;
    // A last record cut off at the file's end is no record.
    if (status == record_status::kEndMark || (std::feof(in.get()) && file.ShortRecord(tokens.size()))) break;
    if (status == record_status::kBadDate) {
      *messages << "[end-entry]";
      RaiseRecordError(file, line_number);
    }
    if (MonthPassed(date)) *messages << ".";
    // The post-increment makes the first record read set first_record; last_record follows every
    // record.
    if (records++ == 0) first_record = date;
    last_record = date;
    // The loop ends as soon as the date matches, so line still holds the start record for the
    // parse below.
    found = SameDate(date, start_date);
  }
  *messages << "[end-entry]";
  if (!found) {
    const std::string held = records == 0 ? "\nthe file holds no record after its header"
                                          : "\nits records run from " + SearchDate(first_record, ", ") +
                                                " to " + SearchDate(last_record, ", ");
    RaiseFatal(messages,
               "FATAL: \nfile " + file.name + " dosnt contain date " + SearchDate(start_date, ", ") +
                   "(feof)!" + held +
                   "\nthe run starts with the record stamped with the end of its first step: the start of "
                   "[model_time] must be the date of a record (daily records are stamped 24:00 of their day, "
                   "so they need starthour = 24)",
               kStartDateMissingCode);
  }

  record_values seen;
  // Values go to index 1 onward of file.values; a record with too few or too many values after its
  // date is fatal.
  ParseStationRecord(line, file.has_minutes, file.additional_columns, file.count, section.nodata, date,
                     file.values.data() + 1, tokens, seen);
  if (file.ShortRecord(tokens.size()) || seen.extra != 0)
    RaiseRecordValueCount(file, line_number, seen.given);
  file.unreadable.Note(line_number, seen);
  file.date = date;
  // Recomputed by NextStationRecord for every later record and by StationValuesChanged for the
  // first file.
  file.all_valid_equal = false;
  file.start_position = position;
  // next_position and next_line point just past the start record, where the first block will be
  // read from.
  file.next_position = Position(in.get());
  file.next_line = line_number;
  if (!in.Close()) RaiseFatal(messages, "FATAL: error closing " + file.name, kInputFileCloseCode);
}

// Only the first file's flag is recomputed, over values 1 to count, after the values have been
// changed.
void meteointerpol::StationValuesChanged() {
  if (files.empty()) return;
  station_file& file = files[0];
  file.all_valid_equal = AllValidValuesEqual(file.values.data() + 1, file.count, section.nodata);
}

// Reopens the file at next_position and reads up to capacity records into the block; each record's
// values fill count consecutive slots of block_values, and its date and line number share the same
// slot index.
void meteointerpol::RefillStationBlock(int index) {
  station_file& file = files[static_cast<size_t>(index)];
  file.block_count = 0;
  file.read_index = 0;
  // Once the end mark, end of file or a cut-off record has been met, every later refill yields an
  // empty block, which callers take as end of data.
  if (file.data_ended) return;
  GridFile in(std::fopen(file.name.c_str(), "rb"));
  if (!in) RaiseFatal(messages, "FATAL: \nerror opening file " + file.name, kInputFileOpenCode);
  // A failed seek is reported at the line that would have been read next.
  if (!Seek(in.get(), file.next_position)) RaiseRecordError(file, file.next_line + 1);

  std::string line;
  std::vector<std::string_view> tokens;
  record_values seen;
  const size_t count = static_cast<size_t>(file.count);
  while (file.block_count < file.capacity) {
    if (!ReadWholeLine(in.get(), line)) {
      file.data_ended = true;
      break;
    }
    // Blank lines also advance the line count, so reported line numbers stay true.
    ++file.next_line;
    const size_t at = static_cast<size_t>(file.block_count);
    file.block_lines[at] = file.next_line;
    const record_status status =
        ParseStationRecord(line, file.has_minutes, file.additional_columns, file.count, section.nodata,
                           file.block_dates[at], file.block_values.data() + at * count, tokens, seen);
    // A blank line leaves block_count unchanged, so the next record is parsed into the same slot.
    if (status == record_status::kBlank) continue;
    // A last record cut off at the file's end (a file still being written)
    // ends the data with the record before it.
    const bool cut = std::feof(in.get()) && file.ShortRecord(tokens.size());
    if (status == record_status::kEndMark || cut) {
      file.data_ended = true;
      break;
    }
    if (status == record_status::kBadDate) RaiseRecordError(file, file.next_line);
    // Checked only after the cut-off test, so a short record fails only when more of the file
    // follows it.
    if (file.ShortRecord(tokens.size()) || seen.extra != 0)
      RaiseRecordValueCount(file, file.next_line, seen.given);
    file.unreadable.Note(file.next_line, seen);
    ++file.block_count;
  }
  // Taken after the last line read; when the block filled to capacity, the next refill resumes
  // with the record after it.
  file.next_position = Position(in.get());
  if (!in.Close()) RaiseFatal(messages, "FATAL: error closing " + file.name, kInputFileCloseCode);
}

// Takes the next record of the block, refilling it when used up, checks that it is due one step
// after the current date, and copies its values into values[1..count].
void meteointerpol::NextStationRecord(int index) {
  station_file& file = files[static_cast<size_t>(index)];
  // The end test uses the current record's date, so the record dated end_date is the last one
  // taken.
  if (AtOrAfter(file.date, end_date)) {
    end_of_data = 1;
    return;
  }
  if (file.read_index >= file.block_count) {
    RefillStationBlock(index);
    if (file.block_count == 0) {
      end_of_data = 1;
      return;
    }
  }
  const size_t at = static_cast<size_t>(file.read_index);
  const size_t count = static_cast<size_t>(file.count);
  // Checked before file.date is replaced, because the due date is counted from the record before.
  CheckRecordDue(file.name, file.block_lines[at], file.date, file.block_dates[at]);
  file.date = file.block_dates[at];
  const double* record = file.block_values.data() + at * count;
  std::copy(record, record + count, file.values.begin() + 1);
  file.all_valid_equal = AllValidValuesEqual(record, file.count, section.nodata);
  ++file.read_index;
}

// Answers whether another record can be taken, refilling the block if needed; false once the data
// has ended.
bool meteointerpol::StationFileHasNextRecord(int index) {
  station_file& file = files[static_cast<size_t>(index)];
  if (file.read_index < file.block_count) return true;
  // The current record's values were copied out of the block.
  RefillStationBlock(index);
  return file.block_count > 0;
}

// Peeks at the grid list without moving next_position, through its own file handle, so the open
// grid_list is not disturbed.
bool meteointerpol::GridListHasNextRecord() const {
  const station_file& list = files[0];
  // A file that cannot be read again is reported when the record is taken.
  GridFile in(std::fopen(list.name.c_str(), "rb"));
  if (!in || !Seek(in.get(), list.next_position)) return true;
  std::string line;
  std::string grid_name;
  std::vector<std::string_view> tokens;
  model_date date;
  while (ReadWholeLine(in.get(), line)) {
    const record_status status =
        ParseGridListRecord(line, list.has_minutes, list.additional_columns, date, grid_name, tokens);
    if (status == record_status::kBlank) continue;
    // Any line that is neither blank nor the end mark counts, even one with a bad date, which
    // NextGridListRecord then reports.
    return status != record_status::kEndMark;
  }
  return false;
}

// Like FindStationStart, but a record names a grid rather than holding values; it also fails on a
// record without a grid name, and its message shows the date without minutes.
void meteointerpol::FindGridListStart() {
  station_file& list = files[0];
  char date_text[64];
  std::snprintf(date_text, sizeof date_text, "%d.%d.%d", start_date.day, start_date.month, start_date.year);
  *messages << "looking for starting date " << date_text << " for " << name << " in " << list.name;
  GridFile in(std::fopen(list.name.c_str(), "rb"));
  if (!in) {
    *messages << "[end-entry]";
    RaiseFatal(messages, "FATAL: \nerror opening file " + list.name, kInputFileOpenCode);
  }
  NoteInput(messages, list.name, input_kind::series, "the grid list of " + name);
  std::string line;
  long long line_number = 0;
  for (int k = 0; k < kStationHeaderLines && ReadWholeLine(in.get(), line); ++k) ++line_number;

  std::vector<std::string_view> tokens;
  bool found = false;
  model_date date;
  std::string grid_name;
  while (!found) {
    if (!ReadWholeLine(in.get(), line)) break;
    ++line_number;
    const record_status status =
        ParseGridListRecord(line, list.has_minutes, list.additional_columns, date, grid_name, tokens);
    if (status == record_status::kBlank) continue;
    if (status == record_status::kEndMark) break;
    if (status == record_status::kBadDate || grid_name.empty()) {
      *messages << "[end-entry]";
      RaiseRecordError(list, line_number);
    }
    if (MonthPassed(date)) *messages << ".";
    found = SameDate(date, start_date);
  }
  *messages << "[end-entry]";
  if (!found)
    RaiseFatal(messages,
               "FATAL: \nfile " + list.name + " dosnt contain date " + date_text + ", hour " +
                   std::to_string(start_date.hour) + "(feof)!",
               kStartDateMissingCode);
  list.date = date;
  current_grid_name = grid_name;
  // The position past the start record is where NextGridListRecord opens the list on its first
  // call.
  list.next_position = Position(in.get());
  list.next_line = line_number;
  if (!in.Close()) RaiseFatal(messages, "FATAL: error closing " + list.name, kInputFileCloseCode);
}

// Reads the grid list through grid_list, which stays open between steps; it is opened at
// next_position on the first call or after CloseGridList, and every end closes it.
void meteointerpol::NextGridListRecord() {
  station_file& list = files[0];
  if (AtOrAfter(list.date, end_date)) {
    end_of_data = 1;
    CloseGridList();
  }
  // Once end_of_data is set, later calls do nothing.
  if (end_of_data != 0) return;
  if (!grid_list) {
    grid_list = std::fopen(list.name.c_str(), "rb");
    if (!grid_list) RaiseFatal(messages, "FATAL: \nerror opening file " + list.name, kInputFileOpenCode);
    if (!Seek(grid_list, list.next_position)) RaiseRecordError(list, list.next_line + 1);
  }
  std::string line;
  std::vector<std::string_view> tokens;
  model_date date;
  std::string grid_name;
  while (true) {
    if (!ReadWholeLine(grid_list, line)) {
      end_of_data = 1;
      CloseGridList();
      return;
    }
    ++list.next_line;
    const record_status status =
        ParseGridListRecord(line, list.has_minutes, list.additional_columns, date, grid_name, tokens);
    if (status == record_status::kBlank) continue;
    if (status == record_status::kEndMark) {
      end_of_data = 1;
      CloseGridList();
      return;
    }
    if (status == record_status::kBadDate || grid_name.empty()) RaiseRecordError(list, list.next_line);
    break;
  }
  CheckRecordDue(list.name, list.next_line, list.date, date);
  list.date = date;
  current_grid_name = grid_name;
  // Kept after each record so that a reopened list resumes at the right line.
  list.next_position = Position(grid_list);
}

void meteointerpol::CloseGridList() {
  if (grid_list) std::fclose(grid_list);
  // Reset so that a later call neither closes the same file twice nor reads a closed one, and so
  // that NextGridListRecord reopens it.
  grid_list = nullptr;
}

}  // namespace velmo
