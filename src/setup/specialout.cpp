// Point time series of the special output: reading "[special_output]", sampling the grids every step and
// writing the rows.
#include "setup/specialout.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "framework/diagnostics.h"
#include "framework/gridio.h"
#include "framework/gridtable.h"
#include "framework/interrupt.h"
#include "framework/key_lines.h"
#include "framework/new_files.h"
#include "framework/run_files.h"
#include "framework/texthelpers.h"
#include "framework/zonalstat.h"
#include "setup/section_reader.h"

namespace velmo {
namespace {

constexpr const char* kSectionName = "special_output";
constexpr const char* kSectionError = "FATAL: Error in section [special_output]: ";
constexpr const char* kFileKeyword = "file";
constexpr const char* kEntityKeyword = "entity";
constexpr const char* kFileCountKey = "numfiles";
constexpr const char* kMpiRegionsName = "MPIRegions";
constexpr const char* kMpiHelperName = "MPIHelper";
// Longest text of one value in "%g" with its separator, rounded up.
constexpr std::size_t kMaxValueChars = 32;

// A point's coordinate as its shortest text that reads back to the same
// number: "5508050.5", not "%g"'s "5.50805e+06", which names another point.
std::string ExactText(double value) {
  // std::to_chars without a format gives the shortest text that reads back to the same double; 32
  // chars hold it, so the text ends at written.ptr and is not null-terminated.
  std::array<char, kMaxValueChars> text{};
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), written.ptr);
}

// Every section error starts with kSectionError, so the entry names "[special_output]" before the
// given text.
[[noreturn]] void SectionError(MessageStream* messages, const std::string& text, int code) {
  RaiseFatal(messages, kSectionError + text, code);
}

// The text value of a key the block must have: one word. A second one
// ("points.txt, header = x;", a ";" left out) would be taken into the file
// name or lost.
std::string RequiredWord(MessageStream* messages, const std::string& block, const std::string& key,
                         const std::string& where) {
  // A missing key ends the run with kSpecialOutputSectionCode, naming the key and `where` (a file
  // block or an entity).
  const std::optional<std::string_view> value = PairValue(block, key);
  if (!value) SectionError(messages, "key " + key + " not found in " + where, kSpecialOutputSectionCode);
  if (HoldsMoreThanOneValue(*value))
    SectionError(messages,
                 "the key " + key + " in " + where + " takes one word, but holds more: \"" +
                     std::string(TrimSpace(*value)) + "\" (a \";\" ends each key's value)",
                 kSpecialOutputSectionCode);
  // Only the first token is kept, once the check above has refused a second one.
  return std::string(FirstToken(*value));
}

// The numbers of a list key of an entity, each a whole token: a number that
// is none as a whole ("1050x", "1,5e") names itself, the key and the entity.
template <typename T>
void ReadNumberList(MessageStream* messages, const std::string& block, const std::string& key,
                    const std::string& entity, std::vector<T>& values) {
  // An absent list key leaves `values` empty without an error; the entity constructor then
  // compares the list sizes.
  const std::optional<std::string_view> value = PairValue(block, key);
  if (!value) return;
  std::vector<std::string> tokens;
  SplitTokens(std::string(*value), kListSeparators, tokens);
  for (const std::string& token : tokens) {
    T value{};
    // ParseNumber must accept the whole token, so "1050x" is refused rather than read as 1050.
    if (!ParseNumber(token, value))
      SectionError(messages,
                   "the value \"" + token + "\" of " + key + " for entity " + entity + " is no number",
                   kSpecialOutputSectionCode);
    values.push_back(value);
  }
}

// The keys of a block: an unknown key gets a WARNING, a key given twice
// with two values ends the run.
void CheckBlockKeys(MessageStream* messages, const std::string& block, const std::string& where,
                    std::vector<std::string> known) {
  // The callback makes every fatal finding of key_line_keys an entry with code
  // kSpecialOutputSectionCode.
  key_line_keys keys(messages, "[special_output] " + where, std::move(known), [&](const std::string& text) {
    RaiseFatal(messages, "FATAL: " + text, kSpecialOutputSectionCode);
  });
  keys.CheckBlock(block);
}

// A file's block without the blocks of its entities.
std::string WithoutInnerBlocks(const std::string& block) {
  // Keeps only the characters at brace depth 0 or 1, e.g. "file { a; entity { b; } c; }" gives
  // "file { a; entity  c; }", so the file's keys can be checked without the entities' keys.
  std::string outer;
  int depth = 0;
  for (char c : block) {
    // Depth rises before the test, so an inner block's "{" is dropped with its content; its "}" is
    // tested before depth falls, so it is dropped too.
    if (c == '{') ++depth;
    if (depth <= 1) outer += c;
    if (c == '}' && depth > 0) --depth;
  }
  return outer;
}

}  // namespace

// Columns count from 1 at the left: with xllcorner 0 and cellsize 100, x 250 gives ceil(2.5) = 3
// and x 200 gives column 2. x equal to xllcorner gives 0, which means outside the grid, as does a
// value past ncols.
int PointColumn(double x, double xllcorner, double cellsize, int ncols) {
  const double column = std::ceil((x - xllcorner) / cellsize);
  return column >= 1.0 && column <= ncols ? static_cast<int>(column) : 0;
}

// Rows count from 1 at the top: with yllcorner 0, cellsize 100 and nrows 10, y 250 gives 10 - 2 =
// 8 and y 0 gives row 10. y 1000 gives 0, outside the grid.
int PointRow(double y, double yllcorner, double cellsize, int nrows) {
  const double row = nrows - std::floor((y - yllcorner) / cellsize);
  return row >= 1.0 && row <= nrows ? static_cast<int>(row) : 0;
}

// Each buffered row takes 8 bytes per point plus kRowDateBytes for its date. The buffer's bytes
// divided by that is the number of rows held before a write, at least 1 however many points there
// are.
int SpecialOutputRowCapacity(int point_count) {
  const long capacity = kSpecialOutputBufferBytes / (8L * point_count + kRowDateBytes);
  return static_cast<int>(std::max(capacity, 1L));
}

// `value` keeps the trimmed text of the numfiles pair for the error entry; on a failure `count` is
// left as it was.
bool ReadFileCount(const std::string& line, int& count, std::string& value) {
  const std::vector<key_pair> pairs = KeyLinePairs(line);
  const auto pair =
      std::find_if(pairs.begin(), pairs.end(), [](const key_pair& p) { return p.key == kFileCountKey; });
  value = pair == pairs.end() ? std::string() : std::string(TrimSpace(pair->value));
  int parsed = 0;
  // A negative count or text that is no whole number is refused.
  if (!ParseNumber(value, parsed) || parsed < 0) return false;
  count = parsed;
  return true;
}

// ---------------------------------------------------------------- point sets

SpecialOutputEntity::SpecialOutputEntity(const std::string& block, SpecialOutputClass& owner)
    : owner_(owner) {
  MessageStream* messages = owner.messages;
  // Only these five keys are known in an entity block; ID and Symbol are required, and the three
  // lists may be absent.
  CheckBlockKeys(messages, block, "an entity", {"ID", "Symbol", "Xcoords", "Ycoords", "Level"});
  id = RequiredWord(messages, block, "ID", "an entity");
  symbol = RequiredWord(messages, block, "Symbol", "entity " + id);
  ReadNumberList(messages, block, "Xcoords", id, x_coords);
  ReadNumberList(messages, block, "Ycoords", id, y_coords);
  ReadNumberList(messages, block, "Level", id, levels);
  // The coordinates pair up by position, so their counts must match.
  if (x_coords.size() != y_coords.size())
    SectionError(messages,
                 "count of X coordinates dos not match the number of Y coordinates for entity " + id,
                 kCoordinateCountMismatchCode);
  // Levels are optional, but when given there must be one per point.
  if (!levels.empty() && levels.size() != x_coords.size())
    SectionError(messages,
                 "number of levels dos not match the number of X and Y coordinates for entity " + id +
                     ". EIther each point has a level or none has.",
                 kSpecialOutputFileCode);
  point_count = static_cast<int>(x_coords.size());

  // Every column is checked before the first row.
  for (int k = 0; k < point_count; ++k) {
    const double x = x_coords[static_cast<size_t>(k)];
    const int column = PointColumn(x, owner.xllcorner, owner.cellsize, owner.ncols);
    if (column == 0) {
      *messages << kSectionError << "x-coordinate " << ExactText(x) << ", defined as point " << k + 1
                << " for entity " << id << ", is located outside the actual grid."
                << "[end-entry]";
      // The entry is written by hand with ExactText, so the coordinate is shown exactly, and then
      // the code is thrown.
      throw ErrorCode{kPointOutsideGridCode};
    }
    columns.push_back(column);
  }
  for (int k = 0; k < point_count; ++k) {
    const double y = y_coords[static_cast<size_t>(k)];
    const int row = PointRow(y, owner.yllcorner, owner.cellsize, owner.nrows);
    if (row == 0) {
      *messages << kSectionError << "y-coordinate " << ExactText(y) << ", defined as point " << k + 1
                << " for entity " << id << ", is located outside the actual grid."
                << "[end-entry]";
      throw ErrorCode{kPointOutsideGridCode};
    }
    rows.push_back(row);
  }
  // A grid_index above 0 is a grid of the table; that grid is marked read_in_steps.
  grid_index = owner.FindGrid(id, false);
  if (grid_index > 0) {
    (*owner.grids)[grid_index].read_in_steps = true;
  } else {
    // The columns are kept, so that the file has the layout its reader
    // expects.
    *messages << "WARNING: [special_output]: the entity with ID = " << id
              << " names no grid of the run; its column(s) hold " << kNoPointValue << " for the whole run"
              << "[end-entry]";
  }
}

// Writes point_count values from `position` on and returns the position after them, so RecordStep
// can chain the entities of a file into one row.
int SpecialOutputEntity::CollectValues(double* values, int position) const {
  const grid_entry* entry = grid_index > 0 ? &(*owner_.grids)[grid_index] : nullptr;
  double** data = entry ? entry->data : nullptr;
  // Without an MPIRegions grid, `regions` is null, so no cell counts as this process's own and
  // every point holds kNoPointValue.
  double** regions = owner_.mpi_regions_data;
  const bool by_level = !levels.empty() && entry && entry->layers;
  for (int k = 0; k < point_count; ++k, ++position) {
    const int r = rows[static_cast<size_t>(k)];
    const int c = columns[static_cast<size_t>(k)];
    double value = kNoPointValue;
    // A cell belongs to this process when the integer part of its MPIRegions value equals
    // process_index.
    const bool own_cell = data && regions && std::trunc(regions[r][c]) == owner_.process_index;
    // Only rows from first_row to last_row are read, even for the process's own cells.
    const bool in_rows = r >= owner_.first_row && r <= owner_.last_row && c >= 1 && c <= owner_.ncols;
    if (own_cell && in_rows) {
      // A level is read only when the entity lists levels and the grid has layers; a level outside
      // 1..layer_count keeps kNoPointValue.
      if (by_level) {
        const int level = levels[static_cast<size_t>(k)];
        if (level >= 1 && level <= entry->layer_count) value = entry->layers[r][c][level];
      } else {
        value = data[r][c];
      }
    }
    values[position] = value;
  }
  return position;
}

// ---------------------------------------------------------------- files

SpecialOutputFile::SpecialOutputFile(const std::string& block, int file_number, SpecialOutputClass& owner)
    : owner_(owner) {
  const std::string where = "the block of output file " + std::to_string(file_number);
  // The key check skips the entity blocks, so their keys are not reported as unknown keys of the
  // file.
  CheckBlockKeys(owner.messages, WithoutInnerBlocks(block), where, {"filename", "header"});
  file_name = RequiredWord(owner.messages, block, "filename", where);
  header = RequiredWord(owner.messages, block, "header", where);
  // The file name is prefixed with DefaultOutputDirectory.
  modelobject::PrefixPath(owner.DefaultOutputDirectory.get(), file_name);

  // Braces that still balance after two faults would hide a block taken
  // into another: a file block must open with "file {", and no entity
  // block may stand inside an entity's.
  const std::size_t open = block.find('{');
  // The word just before the first "{" must be "file".
  if (open == std::string::npos || LastWord(std::string_view(block).substr(0, open)) != kFileKeyword)
    SectionError(owner.messages,
                 where + " does not open with \"" + kFileKeyword + " {\" (its first line: \"" +
                     block.substr(0, block.find('\n')) + "\")",
                 kSpecialOutputSectionCode);
  std::string rest = block;
  // Each search erases the text through the found "entity", so the next search starts after it.
  for (std::size_t at = FindKey(rest, kEntityKeyword); at != std::string::npos;
       at = FindKey(rest, kEntityKeyword)) {
    rest.erase(0, at + std::string_view(kEntityKeyword).size());
    if (rest.find('{') == std::string::npos)
      SectionError(owner.messages, "entity without its block in braces in " + where,
                   kSpecialOutputSectionCode);
    const std::string entity = ExtractBraceBlock(rest);
    // An entity block that holds a block means a "}" is missing, even when the braces of the file
    // balance.
    if (HoldsBlock(entity))
      SectionError(owner.messages,
                   "an entity block stands inside the block of another entity in " + where +
                       " (a \"}\" is missing before the inner one)",
                   kSpecialOutputSectionCode);
    point_sets.emplace_back(entity, owner);
    // The file's point_count is the sum over its entities and sets the width of a buffered row.
    point_count += point_sets.back().point_count;
  }
  if (point_sets.empty())
    SectionError(owner.messages, "no entity in " + where + " (" + file_name + ")", kSpecialOutputSectionCode);
  // dates_ holds one date per row, and values_ holds row_capacity rows of point_count values, one
  // row after another.
  row_capacity = SpecialOutputRowCapacity(point_count);
  dates_.resize(static_cast<std::size_t>(row_capacity));
  values_.resize(static_cast<std::size_t>(row_capacity) * static_cast<std::size_t>(point_count));
  // The header is written in mode "w" when the file is built, so an older file of that name is
  // replaced before the first step.
  WriteHeader();
}

void SpecialOutputFile::WriteHeader() {
  // A minutes column is added only when the run's step is below an hour (with_minutes).
  const char* date_columns = owner_.with_minutes ? "YY\tMM\tDD\tHH\tmm" : "YY\tMM\tDD\tHH";
  std::string by_cell = date_columns;
  std::string by_coordinates = date_columns;
  for (const SpecialOutputEntity& set : point_sets) {
    for (int k = 0; k < set.point_count; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      // A column is named e.g. "T/3/8/2": symbol, column, row and, when levels are given, the
      // level.
      const std::string level = set.levels.empty() ? "" : "/" + std::to_string(set.levels[i]);
      by_cell += "\t" + set.symbol + "/" + std::to_string(set.columns[i]) + "/" +
                 std::to_string(set.rows[i]) + level;
      by_coordinates +=
          "\t" + set.symbol + "/" + ExactText(set.x_coords[i]) + "/" + ExactText(set.y_coords[i]) + level;
    }
  }
  // The header has three lines: the column names by cell, the block's header text, and the names
  // by coordinates.
  const std::string text = by_cell + "\n" + header + "\n" + by_coordinates + "\n";
  InterruptGuard no_interrupt;
  GridFile out(OpenTable(
      owner_.messages,
      OutputToWrite(owner_.messages, file_name, output_kind::table, "a point series of the special output"),
      "w"));
  // A failure to open, write or close ends the run with kSpecialOutputFileCode.
  if (!out || std::fwrite(text.data(), 1, text.size(), out.get()) != text.size() || !out.Close())
    RaiseFatal(owner_.messages,
               "FATAL: error opening file for special output of file\n" + file_name +
                   "\n-> check file name, disk space or user rights",
               kSpecialOutputFileCode);
}

// Fills the next buffered row; when the buffer is full, WriteRows empties it, so row_count stays
// below row_capacity.
void SpecialOutputFile::RecordStep(int minute, int hour, int day, int month, int year) {
  const std::size_t row = static_cast<std::size_t>(row_count);
  // The date is stored year first, in the order the rows print it.
  dates_[row] = {year, month, day, hour, minute};
  double* values = values_.data() + row * static_cast<std::size_t>(point_count);
  int position = 0;
  for (const SpecialOutputEntity& set : point_sets) position = set.CollectValues(values, position);
  ++row_count;
  if (row_count >= row_capacity) WriteRows();
}

// The function-try-block hands an ErrorCode thrown by RaiseFatal inside to OutputFailed.
void SpecialOutputFile::WriteRows() try {
  if (row_count == 0) return;
  InterruptGuard no_interrupt;
  MessageStream* messages = owner_.messages;
  *messages << "write " << file_name << "[end-entry]";
  // row_count is reset before anything can fail, so a later flush starts from an empty buffer.
  const int rows = row_count;
  // Rows are never written twice, even after a failure.
  row_count = 0;
  const std::string disk = OutputToAppend(messages, file_name);
  const FileBeingWritten being_written(disk, true);
  // The file is opened to append, so the rows follow the header and the rows of earlier writes.
  GridFile out(OpenTable(messages, disk, "a"));
  // The entry names the file and the system's reason.
  const auto fail = [&](const char* what) {
    RaiseFatal(messages,
               std::string("FATAL: error ") + what + " file " + file_name + " (" + std::strerror(errno) + ")",
               kSpecialOutputWriteCode);
  };
  if (!out) fail("opening");

  const int date_fields = owner_.with_minutes ? 5 : 4;
  // One row's text: each date field and value gets kMaxValueChars, plus 1. With 4 date fields and
  // 3 points, that is 7 * 32 + 1 = 225 chars.
  std::vector<char> text(static_cast<std::size_t>(date_fields + point_count) * kMaxValueChars + 1);
  char* const end = text.data() + text.size();
  const double* values = values_.data();
  for (int r = 0; r < rows; ++r) {
    // With four date fields, the minute, the last of the five, is left out.
    const std::array<long, 5>& date = dates_[static_cast<std::size_t>(r)];
    char* p = text.data();
    for (int f = 0; f < date_fields; ++f) {
      if (f > 0) *p++ = '\t';
      p += std::snprintf(p, static_cast<std::size_t>(end - p), "%ld", date[static_cast<std::size_t>(f)]);
    }
    // `values` runs on from row to row, because the rows lie one after another in values_,
    // point_count values each.
    for (int k = 0; k < point_count; ++k, ++values) {
      *p++ = '\t';
      p = FormatGeneral(p, end, *values);
    }
    *p++ = '\n';
    const std::size_t length = static_cast<std::size_t>(p - text.data());
    if (std::fwrite(text.data(), 1, length, out.get()) != length) fail("writing");
  }
  // A failed close counts as a write error, since the buffered text may be lost.
  if (!out.Close()) fail("writing");
  *messages << "(" << static_cast<long>(point_count + 2) * rows * 8 << " of " << kSpecialOutputBufferBytes
            << " buffer-bytes)"
            << "[end-entry]";
} catch (ErrorCode code) {
  OutputFailed(owner_.messages, code);
}

// Writes the buffered rows, then frees the buffers.
void SpecialOutputFile::Release() {
  WriteRows();
  point_sets.clear();
  dates_.clear();
  values_.clear();
  row_capacity = 0;
}

// ---------------------------------------------------------------- module

SpecialOutputClass::SpecialOutputClass(MessageStream* stream, const model_settings& settings,
                                       grid_table* shared_grids)
    : teilmodellklasse(stream, settings, kSectionName, shared_grids, false) {
  // The step of the run: the "timestep" key, else the section's interval.
  const double step = settings.timestep > 0 ? settings.timestep : time_interval;
  // With a step of 15 minutes, the rows carry minutes; with 60, or with no step at all, they do
  // not.
  with_minutes = step > 0.0 && step < kMinutesPerHour;
  // With the module switched off, no file is read and output_files stays empty, so RecordStep and
  // FlushAll do nothing.
  if (flow_control_parameter == 0) return;
  // Reads on from where the submodel base left the control file, after the section's head.
  section_reader in(*this, kReadingOn);
  ReadFiles(in);
  in.Close();
}

void SpecialOutputClass::ReadFiles(section_reader& in) {
  // The MPIRegions and MPIHelper grids are looked up by name; when one is absent, its data pointer
  // is left as it was.
  if (const int regions = FindGrid(kMpiRegionsName, true); regions > 0)
    mpi_regions_data = (*grids)[regions].data;
  if (const int helper = FindGrid(kMpiHelperName, true); helper > 0) mpi_helper_data = (*grids)[helper].data;

  std::string line;
  // numfiles must stand on the line right after the time interval.
  if (!in.Line(line) || FindKey(line, kFileCountKey) == std::string::npos)
    SectionError(messages, "key numfiles not found in the line after the time interval",
                 kSpecialOutputSectionCode);
  std::string count;
  if (!ReadFileCount(line, file_count, count))
    SectionError(messages, "numfiles = " + count + " is no whole number of files (0 or more)",
                 kSpecialOutputSectionCode);
  // Further pairs of the line: an unknown key is named, the count given
  // twice must be the same.
  key_line_keys keys(messages, "[special_output]", {kFileCountKey}, [this](const std::string& text) {
    RaiseFatal(messages, "FATAL: " + text, kSpecialOutputSectionCode);
  });
  // Each known pair of the line is taken by key_line_keys, which ends the run when numfiles is
  // given twice with two values.
  for (const key_pair& pair : keys.Known(line)) keys.Take(pair.key, TrimSpace(pair.value), line);
  keys.WarnKeysInComments();

  // Each file block is gathered line by line until its braces balance; the file ending first is
  // fatal.
  for (int k = 1; k <= file_count; ++k) {
    BraceBlockCollector block;
    while (!block.complete()) {
      if (!in.Line(line))
        SectionError(messages, "the control file ends inside the block of output file " + std::to_string(k),
                     kSpecialOutputSectionCode);
      block.AddLine(line);
    }
    output_files.push_back(std::make_unique<SpecialOutputFile>(block.text(), k, *this));
  }
  // A block beyond numfiles would be left out without a word.
  if (in.FilledLine(line) && !IsSectionHeader(line))
    SectionError(messages,
                 "the line \"" + line + "\" follows the block of the last output file (numfiles = " +
                     std::to_string(file_count) + ")",
                 kSpecialOutputSectionCode);
}

// Every file records the same step date.
void SpecialOutputClass::RecordStep(int minute, int hour, int day, int month, int year) {
  for (auto& file : output_files) file->RecordStep(minute, hour, day, month, year);
}

// Writes what each file has buffered but keeps its buffers for further steps.
void SpecialOutputClass::FlushAll() {
  for (auto& file : output_files) file->WriteRows();
}

// Each file flushes and frees its rows before the list and the base's data go.
void SpecialOutputClass::CleanUp() {
  for (auto& file : output_files) file->Release();
  output_files.clear();
  modelobject::CleanUp();
}

}  // namespace velmo
