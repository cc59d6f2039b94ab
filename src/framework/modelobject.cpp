// The model-object base: control-file tokens, values and sections, the model log, dates, statistics.
#include "framework/modelobject.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string_view>

#include "framework/diagnostics.h"
#include "framework/gridio.h"
#include "framework/gridtable.h"
#include "framework/netcdfgrid.h"
#include "framework/new_files.h"
#include "framework/output_cells.h"
#include "framework/run_files.h"
#include "framework/texthelpers.h"

namespace velmo {
namespace {

// ctime's text of the local time, without its newline.
std::string CtimeNow() {
  std::time_t now = std::time(nullptr);
  char buffer[32];
  // ctime_r writes at most 26 characters (24 of text, the newline and the terminator), so 32 bytes
  // leave room; the newline is stripped below.
  ctime_r(&now, buffer);
  std::string text(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Reads up to the next line end, keeping at most `limit` characters, and drops
// a CR before the LF. False when the file was already at its end.
bool ReadLineKeeping(std::FILE* file, std::string& line, size_t limit) {
  line.clear();
  // Reading one character before the loop tells a file already at its end (false) from an empty
  // line (true with an empty `line`).
  int c = std::fgetc(file);
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    // Characters beyond `limit` are still read but dropped, so the file always moves past the
    // whole line; with limit 2399 a 3000-character line keeps its first 2399.
    if (line.size() < limit) line.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  // Only a CR that was kept is dropped; on a line cut at `limit` the CR lies among the dropped
  // characters anyway.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

bool ReadToken(std::FILE* file, std::string& token) {
  token.clear();
  int c;
  // Leading white space includes line ends, so a token may come from a later line than the one the
  // file stood on.
  while ((c = std::fgetc(file)) != EOF && std::isspace(c)) {
  }
  if (c == EOF) return false;
  do {
    token.push_back(static_cast<char>(c));
  } while ((c = std::fgetc(file)) != EOF && !std::isspace(c));
  // The white space that ended the token is put back, so a ReadRestOfLine right after still finds
  // the line end; without it a token ending at LF would let that call swallow the whole next line.
  if (c != EOF) std::ungetc(c, file);
  return true;
}

bool ReadRestOfLine(std::FILE* file, std::string& rest) {
  // Capped at kLineLength (2399) characters; a longer comment is cut but the whole line is still
  // consumed.
  return ReadLineKeeping(file, rest, static_cast<size_t>(kLineLength));
}

bool ReadWholeLine(std::FILE* file, std::string& line) {
  return ReadLineKeeping(file, line, std::string::npos);
}

// For process 0 this gives "modell_0.log".
std::string ModelLogName(int process_index) { return "modell_" + std::to_string(process_index) + ".log"; }

std::string ModelLogLine(const std::string& text) { return CtimeNow() + ": " + text + "\n"; }

modelobject::modelobject(MessageStream* stream, const std::string& control_file_name_in,
                         bool write_ascii_grids, bool write_double_grids, bool write_netcdf_grids,
                         const std::string* initial_state_directory,
                         const std::string* default_output_directory)
    : memory_handling(stream),
      control_file_name(control_file_name_in),
      WriteAsciiGrids(write_ascii_grids),
      WriteDoubleGrids(write_double_grids),
      WriteNetcdfGrids(write_netcdf_grids),
      netcdf_writer(std::make_unique<NetcdfGridWriter>(stream)),
      netcdf_reader(std::make_unique<NetcdfGridReader>(stream)) {
  if (initial_state_directory)
    InitialStateDirectory = std::make_unique<std::string>(*initial_state_directory);
  if (default_output_directory)
    DefaultOutputDirectory = std::make_unique<std::string>(*default_output_directory);
}

modelobject::~modelobject() {
  if (control_file) std::fclose(control_file);
}

void modelobject::OpenControlFile(const std::string& file_name) {
  // A control file still open is closed first, so reopening never leaves a FILE behind.
  if (control_file) std::fclose(control_file);
  control_file = velmo::OpenControlFile(messages, file_name);
}

void modelobject::CloseControlFile(const std::string& entry, int code) {
  if (!control_file) return;
  const int closed = std::fclose(control_file);
  // Cleared before the error is raised, so the destructor does not close the same FILE a second
  // time.
  control_file = nullptr;
  if (closed != 0) RaiseFatal(messages, entry, code);
}

void modelobject::WriteModelLog(const std::string& text) {
  // Only process 0 writes, so every entry goes into "modell_0.log"; the file is opened in append
  // mode and closed per entry, and a file that cannot be opened drops the entry silently.
  if (process_index != 0) return;
  std::FILE* log = OpenOutputFile(ModelLogName(process_index), "a");
  if (!log) return;
  std::fputs(ModelLogLine(text).c_str(), log);
  std::fclose(log);
}

void modelobject::SetEndDate(int year, int month, int day, int hour, int minute) {
  // model_date takes its fields in the order minute, hour, day, month, year; the key is recomputed
  // here so that end_date and end_date_key always change together.
  end_date = model_date{minute, hour, day, month, year};
  end_date_key = date_key(end_date, date_key_factors);
}

void modelobject::RaiseControlFileError(const std::string& text1, const std::string& text2) {
  *messages << "FATAL: error in control file, " << text1 << "; " << text2 << "not found!"
            << "[end-entry]";
  throw ErrorCode{kControlFileErrorCode};
}

void modelobject::RaiseWriteError(const std::string& file, int number) {
  *messages << "FATAL: write error " << file << " ! (" << number << ")"
            << "[end-entry]";
  throw ErrorCode{kWriteErrorCode};
}

void modelobject::RaiseReadError(const std::string& file, int number) {
  *messages << "FATAL: read error " << file << " ! (" << number << ")"
            << "[end-entry]";
  throw ErrorCode{kReadErrorCode};
}

namespace {

// The conversions a control-file value may be read with.
enum class Conversion { kInt, kLong, kDouble, kString, kChar };

// Splits a format such as "%d", "%lf" or "%s%d" into its conversions; an
// unknown conversion leaves the list empty.
std::vector<Conversion> ParseConversions(const char* format) {
  // Spaces between conversions are skipped; "%s%d" gives kString then kInt, and "%f" or any other
  // unknown conversion gives an empty list, which ScanValues turns into 0 values read.
  std::vector<Conversion> conversions;
  std::string_view rest(format);
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) break;
    Conversion conversion;
    if (rest.starts_with("%d") || rest.starts_with("%i")) {
      conversion = Conversion::kInt;
      rest.remove_prefix(2);
    } else if (rest.starts_with("%ld")) {
      conversion = Conversion::kLong;
      rest.remove_prefix(3);
    } else if (rest.starts_with("%lf")) {
      conversion = Conversion::kDouble;
      rest.remove_prefix(3);
    } else if (rest.starts_with("%s")) {
      conversion = Conversion::kString;
      rest.remove_prefix(2);
    } else if (rest.starts_with("%c")) {
      conversion = Conversion::kChar;
      rest.remove_prefix(2);
    } else {
      return {};
    }
    conversions.push_back(conversion);
  }
  return conversions;
}

// Reads the next token as a number of type T, the whole token (see
// ParseNumber): "12abc", "3,5", "1e309" or a whole number beyond T are
// refused, never read by their first characters. A refused token is left in
// the file, so that the error shows it.
template <typename T>
int ScanNumber(std::FILE* file, T& value) {
  // The position before the leading white space is kept, so seeking back restores the token
  // together with that white space; when ftell fails (negative) the refused token stays consumed.
  const long start = std::ftell(file);
  std::string token;
  if (!ReadToken(file, token)) return EOF;
  if (ParseNumber(token, value)) return 1;
  // Returning 0 rather than EOF tells the caller the token was there but was no such number.
  if (start >= 0) std::fseek(file, start, SEEK_SET);
  return 0;
}

int ScanOne(std::FILE* file, Conversion conversion, void* target) {
  switch (conversion) {
    case Conversion::kInt:
      return ScanNumber(file, *static_cast<int*>(target));
    case Conversion::kLong:
      return ScanNumber(file, *static_cast<long*>(target));
    case Conversion::kDouble:
      return ScanNumber(file, *static_cast<double*>(target));
    case Conversion::kString: {
      // A section header ends the section: the word due is missing, and the
      // header stays in the file, so that the error shows it.
      const long start = std::ftell(file);
      std::string token;
      if (!ReadToken(file, token)) return EOF;
      if (IsSectionName(token)) {
        if (start >= 0) std::fseek(file, start, SEEK_SET);
        return 0;
      }
      *static_cast<std::string*>(target) = token;
      return 1;
    }
    case Conversion::kChar:
      // Unlike the other conversions, this reads the very next character, white space included.
      return std::fscanf(file, "%c", static_cast<char*>(target));
  }
  return 0;
}

// Reads the targets with the conversions of `format`: one conversion serves
// every target, two take one target each. Returns the number of values read.
int ScanValues(std::FILE* file, const char* format, std::initializer_list<void*> targets) {
  const std::vector<Conversion> conversions = ParseConversions(format);
  // One conversion serves any number of targets ("%d" for two ints); otherwise the counts must
  // match, so "%s%d" with one target reads nothing.
  if (!file || conversions.empty() || (conversions.size() != 1 && conversions.size() != targets.size()))
    return 0;
  int count = 0;
  size_t i = 0;
  for (void* target : targets) {
    const Conversion conversion = conversions.size() == 1 ? conversions[0] : conversions[i];
    const int read = ScanOne(file, conversion, target);
    // As with fscanf: a failure after some values returns how many were read (1 when the second of
    // two fails), a failure on the first returns 0 or EOF.
    if (read != 1) return count == 0 ? read : count;
    ++count;
    ++i;
  }
  return count;
}

}  // namespace

int ScanWholeValue(std::FILE* file, int& value) { return ScanNumber(file, value); }
int ScanWholeValue(std::FILE* file, double& value) { return ScanNumber(file, value); }

int modelobject::ReadValue(std::FILE* file, const char* format, void* target, const std::string& prompt,
                           std::string& rest_of_line) {
  const int count = ScanValues(file, format, {target});
  if (count != 1) {
    *messages << "--> In .\n  Next line in Velmo control file: "
              << "[end-entry]";
    std::string token;
    // This reads the token ScanNumber or ScanOne put back, so the entry shows the text that was
    // refused; at the end of the file it stays empty.
    if (file) ReadToken(file, token);
    *messages << token << "[end-entry]";
    // RaiseControlFileError never returns, so the rest of the line is only read after a value was
    // read.
    RaiseControlFileError(prompt, name);
  }
  // Reading the comment after the value moves the file to the next line, so words of the comment
  // are never taken as the next value.
  ReadRestOfLine(file, rest_of_line);
  return count;
}

int modelobject::ReadTwoValues(std::FILE* file, const char* format, void* target1, void* target2,
                               const std::string& prompt, std::string& rest_of_line) {
  const int count = ScanValues(file, format, {target1, target2});
  // Both values must be read; one of two is as fatal as none.
  if (count != 2) RaiseControlFileError(prompt, name);
  ReadRestOfLine(file, rest_of_line);
  return count;
}

bool modelobject::FindSection(const std::string& section, bool report) {
  if (control_file) {
    // Each search starts from the top, so sections can be looked for in any order; on success the
    // file stands at the start of the line after the header, where the section's first value is
    // read.
    std::rewind(control_file);
    std::string token, rest;
    // A header on the last line without a line end is not found: the end of
    // the file is reached while its line is skipped.
    while (ReadToken(control_file, token) && ReadRestOfLine(control_file, rest)) {
      // Only the first token of each line is compared, so a header must start its line's first
      // token and be written exactly as given.
      if (token == section) return true;
    }
  }
  // Without `report` a missing section or a closed control file only returns false.
  if (report) RaiseControlFileError(section, "(EOF)");
  return false;
}

void modelobject::RefuseLinesLeftOver(const std::string& section, int code) {
  std::string line;
  // Blank lines are passed over; the loop stops at the end of the file or after consuming the next
  // section's header line.
  while (control_file && ReadWholeLine(control_file, line) && !IsSectionHeader(line))
    if (!IsBlankLine(line)) RaiseLineLeftOver(section, line, code);
}

void modelobject::RaiseLineLeftOver(const std::string& section, const std::string& line, int code) const {
  RaiseFatal(messages,
             "FATAL: error in control file, " + section + ": the line \"" + std::string(TrimSpace(line)) +
                 "\" stands after the last value of the section and is read by nothing (a line doubled or "
                 "added above it moves every value after it by one line)",
             code);
}

void modelobject::ResetStatistics(double threshold) {
  stat_threshold = threshold;
  // Zeroing everything lets a reused object start a new pass; stat_started makes the first value
  // added set min and max.
  stat_weight_sum = stat_min = stat_max = stat_sum = stat_sum_squares = 0.0;
  stat_started = false;
}

void modelobject::AddToStatistics(double value, double weight) {
  // Only values more than 1 above the threshold count, and NaN fails the comparison; with
  // threshold -9999, -9999 is left out while -9998.5 counts.
  if (!(value > stat_threshold + 1.0)) return;
  stat_sum += value * weight;
  stat_weight_sum += weight;
  stat_sum_squares += value * value * weight;
  if (!stat_started) {
    stat_min = stat_max = value;
    stat_started = true;
  } else if (value < stat_min) {
    stat_min = value;
  } else if (value > stat_max) {
    stat_max = value;
  }
}

void modelobject::GetStatistics(double& weight_sum, double& min, double& max, double& sum, double& mean,
                                double& deviation) {
  weight_sum = stat_weight_sum;
  min = stat_min;
  max = stat_max;
  sum = stat_sum;
  // With no weight added, the mean is -9999 rather than a division by zero.
  mean = stat_weight_sum > 0.0 ? stat_sum / stat_weight_sum : -9999.0;
  if (stat_weight_sum > 2.0) {
    // The sample variance divides by weight minus 1; values 1, 2 and 3 of weight 1 give (14 -
    // 36/3) / 2 = 1, a deviation of 1.
    const double variance =
        (stat_sum_squares - stat_sum * stat_sum / stat_weight_sum) / (stat_weight_sum - 1.0);
    // Rounding can make a zero variance slightly negative.
    deviation = variance > 0.0 ? std::sqrt(variance) : 0.0;
  } else {
    deviation = -9999.0;
  }
}

double modelobject::Interpolate(double x1, double y1, double x2, double y2, double x) {
  // Equal abscissas give y1 rather than a division by zero.
  if (x2 - x1 == 0.0) return y1;
  // Linear in x and not limited to [x1, x2]: x1 0, y1 10, x2 4, y2 30 and x 1 give 0.75*10 +
  // 0.25*30 = 15.
  return (x2 - x) / (x2 - x1) * y1 + (x - x1) / (x2 - x1) * y2;
}

void modelobject::PrefixPath(const std::string* directory, std::string& name) {
  if (!directory || directory->empty()) return;
  const size_t drive = name.find(":\\");
  const size_t drive_slash = name.find(":/");
  // Missing patterns give npos, so first_drive is 1 only for a drive letter, as in "C:\data" or
  // "C:/data".
  const size_t first_drive = std::min(drive, drive_slash);
  if (first_drive == 1) return;
  if (name.starts_with("\\\\") || name.starts_with("/")) return;
  // "out" and "out/" name one folder.
  const char last = directory->back();
  // "out" and "a.asc" give "out/a.asc"; "out/" gives the same.
  name = (last == '/' || last == '\\') ? *directory + name : *directory + "/" + name;
}

std::string modelobject::OutputNameOfInput(const std::string* output_directory,
                                           const std::string& input_name) {
  if (!output_directory || output_directory->empty()) return input_name;
  const size_t separator = input_name.find_last_of("/\\");
  // "in/dem.asc" and "in\dem.asc" both give "dem.asc"; a name without a separator comes back as it
  // is.
  return separator == std::string::npos ? input_name : input_name.substr(separator + 1);
}

void modelobject::SetSourceGeoreference(double x, double y, double size, double** mask) {
  source_xllcorner = x;
  source_yllcorner = y;
  source_cellsize = size;
  // Only the pointer is kept; the rows of the mask must outlive their use here.
  source_mask = mask;
}

void modelobject::RaiseNotFinite(const std::string& grid, int row, int col, double value) const {
  // Without a message stream the entry is skipped, but the run still ends with kNotFiniteCode.
  if (messages)
    *messages << "FATAL: " << name << ": the grid " << grid << " holds " << value << " at row " << row
              << ", column " << col << ", which is not a number the water balance can take"
              << "[end-entry]";
  throw ErrorCode{kNotFiniteCode};
}

void modelobject::RaiseNotFiniteSubbasin(const std::string& what, int subbasin, double value) const {
  if (messages)
    *messages << "FATAL: " << name << ": the " << what << " of subbasin " << subbasin << " is " << value
              << ", which is not a number the water balance can take"
              << "[end-entry]";
  throw ErrorCode{kNotFiniteCode};
}

std::string modelobject::ResampledText(const grid_header& file) const {
  // A header with ncols 0 stands for a file read on the domain's raster.
  if (file.ncols == 0) return {};
  return ", resampled from another raster than the model domain's: " + RasterText(file);
}

std::string modelobject::RasterText(const grid_header& file) const {
  std::ostringstream text;
  // Twelve significant digits keep projected corner coordinates from being rounded in the entry.
  text.precision(12);
  text << "its corners " << file.xllcorner << ", " << file.yllcorner << " and cell size " << file.cellsize
       << " (" << file.ncols << " x " << file.nrows << " cells) against the domain's " << xllcorner << ", "
       << yllcorner << " and " << cellsize << " (" << ncols << " x " << nrows << ")";
  return text.str();
}

void modelobject::RequireValuesInZones(const std::string& grid_name, double** grid,
                                       const std::function<bool(int, int)>& computed) const {
  // Entry 1 of the grid table holds the zone grid; without it or without `grid` nothing is
  // checked.
  double** zones = grids ? (*grids)[1].data : nullptr;
  if (!zones || !grid) return;
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) {
      // A cell is refused only when it lies in a zone, holds nodata in `grid` and `computed` takes
      // it.
      if (zones[r][c] == nodata_value || grid[r][c] != nodata_value || (computed && !computed(r, c)))
        continue;
      std::string resampled;
      const grid_table& table = *grids;
      // The table is searched for the entry holding this very matrix, to name the raster it was
      // resampled from; the search ends at the first free entry, as the table's look-ups do.
      for (int i = 1; i < kGridTableLimit && table[i].in_use(); ++i)
        if (table[i].data == grid) {
          resampled = ResampledText(table[i].resampled_from);
          break;
        }
      if (messages)
        *messages << "FATAL: " << name << ": the grid " << grid_name << " holds no value (nodata) at row "
                  << r << ", column " << c << ", a cell of zone " << zones[r][c] << resampled
                  << "[end-entry]";
      throw ErrorCode{kInputCellErrorCode};
    }
}

void modelobject::CleanUp() {
  if (messages) *messages << "DEBUG: deleting module " << name << "[end-entry]";
  // The writer is released first; the reader's files are closed before it is released, and
  // cleaned_up then marks the object as cleaned up.
  netcdf_writer.reset();
  if (netcdf_reader) netcdf_reader->CloseAll();
  netcdf_reader.reset();
  cleaned_up = true;
}

}  // namespace velmo
