// Observed-discharge table: start-date search and the window of 21 rows.
#include "routing/observed.h"

#include <algorithm>
#include <limits>

#include "framework/diagnostics.h"
#include "framework/run_files.h"

namespace velmo {
namespace {

// Two-digit years of the tables are 19xx.
constexpr int kCenturyBelow = 1000;
constexpr int kCenturyAdded = 1900;
// Window value of a row after the end of the table: below every nodata
// value and never compared.
constexpr double kNoObservation = std::numeric_limits<double>::lowest();

model_date ReaderDate(const TimeSeriesReader& reader) {
  model_date d;
  reader.GetDate(d.year, d.month, d.day, d.hour, d.minute);
  // Two-digit years gain 1900 (98 becomes 1998), while years of four digits pass unchanged.
  if (d.year < kCenturyBelow) d.year += kCenturyAdded;
  return d;
}

}  // namespace

// Fills window rows 10..20 from the start row onward, then copies row 10 into rows 0..9, so shifts
// before the start see the start row's values.
observed_discharge::observed_discharge(MessageStream* messages, const std::string& file_name,
                                       const model_date& start, int step_minutes,
                                       std::vector<int>& column_map)
    : messages_(messages), file_name_(file_name), step_minutes_(step_minutes) {
  if (file_name == kNoObservedFile) {
    *messages_ << "INFO: the observed discharge is \"" << kNoObservedFile
               << "\": the run has no observed discharge, and its discharge table ends without an efficiency "
                  "block"
               << "[end-entry]";
    // With 11 rows counted past the end, Comparing stays false for the whole run.
    end_count_ = kRowsFromZeroShift;
    return;
  }
  reader_ = std::make_unique<TimeSeriesReader>(file_name, 0, kObservedBudgetBytes);
  NoteInput(messages_, file_name, input_kind::series, "the observed discharge");
  if (reader_->GetState() == kSeriesCannotOpen) {
    *messages_ << "INFO: error opening " << file_name
               << "\nRouting will be done without comparison to observed discharge data!"
               << "[end-entry]";
    end_count_ = kRowsFromZeroShift;
    reader_.reset();
    return;
  }
  // NextRow does not advance a reader in the read-error state; it reports the error and throws.
  if (reader_->GetState() == kSeriesReadError) NextRow();  // reports the read error
  opened_ = true;

  *messages_ << "INFO: looking for starting date in " << file_name;
  columns_ = reader_->GetColumnCount();
  // A mapped column the table lacks becomes 0, which TakeRow never fills (it writes columns
  // 1..columns_).
  for (int& column : column_map)
    if (column > columns_) column = 0;

  // The start is searched by hour, and by minute too when the table has a
  // minute column.
  const bool minutes = reader_->HasMinuteColumn();
  auto at_start = [&](const model_date& d) {
    return d.year == start.year && d.month == start.month && d.day == start.day && d.hour == start.hour &&
           (!minutes || d.minute == start.minute);
  };
  // Row -1 makes the first NextRow land on the first data row.
  reader_->SetRow(-1);
  model_date found{};
  while (!at_start(found)) {
    const int previous_day = found.day;
    NextRow();
    if (reader_->GetState() == kSeriesPastEnd) {
      // A start date missing from the table leaves end_count_ at 1 before the window is filled.
      ++end_count_;
      break;
    }
    found = ReaderDate(*reader_);
    // The day falls only when a new month starts, so one dot is printed per month passed.
    if (found.day < previous_day) *messages_ << ".";  // one dot per month passed
  }
  *messages_ << "[end-entry]";
  last_read_ = found;
  due_minutes_ = CalendarMinutes(start);

  // Each stored row holds columns_ + 1 values; slot 0 is never written by TakeRow.
  window_.assign(static_cast<size_t>(kWindowRows) * (columns_ + 1), 0.0);
  // Every row taken past the end adds to end_count_. If the start row and 4 more rows exist, rows
  // 15..20 lie past the end and the count is 6, below 11, so comparing goes on. With no start row,
  // all 11 rows add to the 1 from the search, making 12.
  for (int row = kZeroShiftRow; row < kWindowRows; ++row) {
    TakeRow(row);
    if (reader_->GetState() == kSeriesPastEnd) ++end_count_;
    NextStepRow();
  }
  for (int row = 0; row < kZeroShiftRow; ++row)
    std::copy_n(&window_[static_cast<size_t>(kZeroShiftRow) * (columns_ + 1)], columns_ + 1,
                &window_[static_cast<size_t>(row) * (columns_ + 1)]);
}

void observed_discharge::TakeRow(int row) {
  // Window row r lives in storage row (head_ + r) % 21.
  double* values = &window_[static_cast<size_t>((head_ + row) % kWindowRows) * (columns_ + 1)];
  const bool ended = reader_->GetState() == kSeriesPastEnd;
  for (int c = 1; c <= columns_; ++c) values[c] = ended ? kNoObservation : reader_->GetValue(c - 1);
}

void observed_discharge::NextStepRow() {
  // After the end, the reader is not moved and due_minutes_ stops growing.
  if (reader_->GetState() == kSeriesPastEnd) return;
  NextRow();
  due_minutes_ += step_minutes_;
  if (reader_->GetState() == kSeriesPastEnd) return;
  model_date read = ReaderDate(*reader_);
  long long due = due_minutes_;
  // Without a minute column a row stands for its hour.
  if (!reader_->HasMinuteColumn()) {
    read.minute = 0;
    // The due time is cut to its hour, so a due time of 10:30 is compared as 10:00 with the read
    // minute set to 0.
    due -= due % kMinutesPerHour;
  }
  if (CalendarMinutes(read) == due) return;
  *messages_ << "FATAL: error analysing or reading " << file_name_ << " at row " << rows_read_
             << " of its data: it is dated " << read.day << "." << read.month << "." << read.year << " "
             << read.hour << ":" << (read.minute < 10 ? "0" : "") << read.minute
             << ", but the row of the step after the row before it is due (a row missing, doubled or out "
                "of order)"
             << "[end-entry]";
  throw ErrorCode{kObservedReadErrorCode};
}

void observed_discharge::NextRow() {
  if (reader_->GetState() != kSeriesReadError) reader_->Advance();
  // rows_read_ counts only data rows that were read, so the FATAL message of NextStepRow names the
  // row's place among the data.
  if (reader_->GetState() != kSeriesReadError && reader_->GetState() != kSeriesPastEnd) ++rows_read_;
  if (reader_->GetState() != kSeriesReadError) return;
  *messages_
      << "FATAL: error analysing or reading " << file_name_ << " at row " << reader_->GetRowIndex()
      << " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)"
      << "[end-entry]";
  throw ErrorCode{kObservedReadErrorCode};
}

void observed_discharge::Advance(const model_date& step) {
  if (!opened_) return;
  // This INFO is repeated on every step after the comparison has stopped.
  if (!Comparing()) {
    *messages_ << "INFO: observed runoff: actual date " << step.day << "." << step.month << "." << step.year
               << " " << step.hour << "h not found (end of discharge file at " << last_read_.day << "."
               << last_read_.month << "." << last_read_.year << ", " << last_read_.hour << "h)"
               << "[end-entry]";
  }
  head_ = (head_ + 1) % kWindowRows;  // the old row 0 becomes row 20
  const int last = kWindowRows - 1;
  if (Comparing()) {
    // Rows past the end are counted as they enter the window, as when it
    // was filled: the steps whose rows the table holds are all compared.
    const bool past_end = reader_->GetState() == kSeriesPastEnd;
    TakeRow(last);
    if (past_end) {
      ++end_count_;
      return;
    }
    NextStepRow();
    if (reader_->GetState() == kSeriesPastEnd) {
      *messages_ << "INFO: end of discharge file reached!"
                 << "[end-entry]";
    } else {
      // last_read_ keeps the date of the last row that was read, which the end-of-comparison INFO
      // names.
      last_read_ = ReaderDate(*reader_);
    }
  } else {
    double* values = &window_[static_cast<size_t>((head_ + last) % kWindowRows) * (columns_ + 1)];
    // Once the comparison has stopped, each row that enters the window reads 0.
    std::fill(values + 1, values + columns_ + 1, 0.0);
  }
}

}  // namespace velmo
