// Grid and stack file formats: detection, value coding, number parsing,
// resampling and hole filling.
#include "framework/gridio.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "framework/diagnostics.h"
#include "framework/texthelpers.h"
#include "framework/types.h"

namespace velmo {
namespace {

// Size of a single-precision binary header: twelve 4-byte values, 48 bytes.
constexpr size_t kSingleHeaderBytes = kBinaryHeaderValues * sizeof(float);
// Byte offsets of the nodata value (the sixth header value).
constexpr size_t kDoubleNodataOffset = 5 * sizeof(double);
constexpr size_t kSingleNodataOffset = 5 * sizeof(float);

// Only ASCII A–Z in the file bytes are lower-cased, so `word` must be given in lower case; a head
// shorter than the word never matches.
bool StartsWithIgnoringCase(std::span<const unsigned char> head, std::string_view word) {
  if (head.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    unsigned char c = head[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

// A head too short to hold `text` at `offset` gives false instead of a read past its end.
bool Matches(std::span<const unsigned char> head, size_t offset, std::string_view text) {
  return head.size() >= offset + text.size() &&
         std::memcmp(head.data() + offset, text.data(), text.size()) == 0;
}

// The first three bytes must be nonzero, then "CDF" must start the head (NetCDF classic) or "HDF"
// must follow its first byte (the HDF5-based NetCDF-4 signature).
bool IsNetcdf(std::span<const unsigned char> head) {
  if (head.size() < 3 || head[0] == 0 || head[1] == 0 || head[2] == 0) return false;
  return Matches(head, 0, "CDF") || Matches(head, 1, "HDF");
}

// The sixth double (bytes 40..47) is read only when the full 96-byte double header is present, and
// must equal -9999 exactly.
bool SixthDoubleIsNodata(std::span<const unsigned char> head) {
  return head.size() >= kDoubleHeaderBytes &&
         LoadLittleEndian<double>(head.data() + kDoubleNodataOffset) == kBinaryNodata;
}

// `needed` is how many bytes the caller demands before looking: grids ask only for the 24 bytes
// that reach the end of the sixth float, stacks for the whole 48-byte single header.
bool SixthFloatIsNodata(std::span<const unsigned char> head, size_t needed) {
  return head.size() >= needed &&
         LoadLittleEndian<float>(head.data() + kSingleNodataOffset) == static_cast<float>(kBinaryNodata);
}

}  // namespace

// Tests run in a fixed order, and the first match wins: the NetCDF signature, then "ncol" at the
// start in any case, then a double header, then a single header, then the GIF signature.
GridFileFormat DetectGridFormat(std::span<const unsigned char> head) {
  if (IsNetcdf(head)) return GridFileFormat::kNetcdf;
  if (StartsWithIgnoringCase(head, "ncol")) return GridFileFormat::kAscii;
  if (SixthDoubleIsNodata(head)) return GridFileFormat::kBinaryDouble;
  if (SixthFloatIsNodata(head, kSingleNodataOffset + sizeof(float))) return GridFileFormat::kBinarySingle;
  if (Matches(head, 0, "GIF8")) return GridFileFormat::kGif;
  return GridFileFormat::kUnknown;
}

// Any stack head under 96 bytes that is neither NetCDF nor ASCII gives kShort before the binary
// tests, so a binary single stack is recognised only in a file of at least 96 bytes.
StackFileFormat DetectStackFormat(std::span<const unsigned char> head) {
  if (IsNetcdf(head)) return StackFileFormat::kNetcdf;
  if (StartsWithIgnoringCase(head, "stack")) return StackFileFormat::kAscii;
  if (head.size() < kDoubleHeaderBytes) return StackFileFormat::kShort;
  if (SixthDoubleIsNodata(head)) return StackFileFormat::kBinaryDouble;
  if (SixthFloatIsNodata(head, kSingleHeaderBytes)) return StackFileFormat::kBinarySingle;
  return StackFileFormat::kUnknown;
}

// On a little-endian host, doubles are read straight into `target`; every other case decodes each
// value from `scratch` byte by byte, so the file order is the same on any host. On that path a
// short read leaves `target` untouched.
template <typename T>
bool ReadLittleEndianValues(std::FILE* file, double* target, size_t count,
                            std::vector<unsigned char>& scratch) {
  if constexpr (std::is_same_v<T, double> && std::endian::native == std::endian::little) {
    return std::fread(target, sizeof(double), count, file) == count;
  } else {
    scratch.resize(count * sizeof(T));
    if (std::fread(scratch.data(), sizeof(T), count, file) != count) return false;
    const unsigned char* bytes = scratch.data();
    for (size_t i = 0; i < count; ++i)
      target[i] = static_cast<double>(LoadLittleEndian<T>(bytes + i * sizeof(T)));
    return true;
  }
}

// Each value is narrowed to T by static_cast and stored byte by byte; the result is true only when
// fwrite took all `count` values.
template <typename T>
bool WriteLittleEndianValues(std::FILE* file, const double* values, size_t count,
                             std::vector<unsigned char>& scratch) {
  if constexpr (std::is_same_v<T, double> && std::endian::native == std::endian::little) {
    return std::fwrite(values, sizeof(double), count, file) == count;
  } else {
    scratch.resize(count * sizeof(T));
    unsigned char* bytes = scratch.data();
    for (size_t i = 0; i < count; ++i) StoreLittleEndian<T>(static_cast<T>(values[i]), bytes + i * sizeof(T));
    return std::fwrite(scratch.data(), sizeof(T), count, file) == count;
  }
}

// The templates are defined in this file, so callers can link only against these float and double
// forms.
template bool ReadLittleEndianValues<double>(std::FILE*, double*, size_t, std::vector<unsigned char>&);
template bool ReadLittleEndianValues<float>(std::FILE*, double*, size_t, std::vector<unsigned char>&);
template bool WriteLittleEndianValues<double>(std::FILE*, const double*, size_t, std::vector<unsigned char>&);
template bool WriteLittleEndianValues<float>(std::FILE*, const double*, size_t, std::vector<unsigned char>&);

namespace {

// Most digits whose value a double holds exactly.
constexpr int kExactDigits = 15;

// Grid files are mostly plain decimals ("-9999", "512.25"). With at most 15
// digits both the digits and the power of ten are exact doubles, so one
// correctly rounded division gives the very value from_chars gives, much
// faster. Returns nullptr for anything else (exponents, long numbers, words),
// which from_chars then reads.
const char* ParsePlainDecimal(const char* p, const char* last, double& value) {
  const bool negative = p != last && *p == '-';
  if (negative) ++p;
  unsigned long long digits_value = 0;
  int digits = 0;
  int fraction_digits = 0;
  // Digits before and after the point build one integer; with at most 15 digits it stays below
  // 10^15 and is exact as a double.
  for (; p != last && *p >= '0' && *p <= '9'; ++p, ++digits) digits_value = digits_value * 10 + (*p - '0');
  if (p != last && *p == '.') {
    for (++p; p != last && *p >= '0' && *p <= '9'; ++p, ++digits, ++fraction_digits)
      digits_value = digits_value * 10 + (*p - '0');
  }
  // Refuses no digits at all (".", "-", "nan"), more than 15 digits, or a following exponent;
  // other trailing characters are left for the caller to judge. Example: "-512.25" gives 51225 /
  // 10^2 = 512.25, negated.
  if (digits == 0 || digits > kExactDigits || (p != last && (*p == 'e' || *p == 'E'))) return nullptr;
  const double magnitude =
      static_cast<double>(digits_value) / general_format::kExactPowersOfTen[fraction_digits];
  value = negative ? -magnitude : magnitude;
  return p;
}

// Parses a finite number at the start of [first, last) ("+" allowed in
// front); returns where it ends, or nullptr.
const char* ParseNumberPrefix(const char* first, const char* last, double& value) {
  // std::from_chars takes no leading '+', so it is skipped here; "+-5" is refused, since the sign
  // test below would otherwise accept the '-'.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return nullptr;
  }
  if (const char* stop = ParsePlainDecimal(first, last, value)) return stop;
  // Exponents, long digit strings, "inf" and "nan" land here; the finiteness test refuses inf and
  // nan, and out-of-range values come back as an error.
  const auto [stop, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error != std::errc() || !std::isfinite(value)) return nullptr;
  return stop;
}

}  // namespace

bool ParseGridNumber(std::string_view token, double& value) {
  const char* end = token.data() + token.size();
  // The number must use the whole token: "12abc" stops after "12", short of the end, so it is
  // refused.
  return ParseNumberPrefix(token.data(), end, value) == end;
}

char* FormatGeneralExactly(char* out, char* end, double value) {
  // On too little space to_chars returns `end` as its pointer, so the caller gets `end` back.
  return std::to_chars(out, end, value, std::chars_format::general, general_format::kPrecision).ptr;
}

bool PlausibleDimension(double value) {
  // NaN, infinities, sizes under one cell and sizes over 10^7 are refused; fractional values
  // inside the range pass.
  return std::isfinite(value) && value >= 1.0 && value <= kMaxGridDimension;
}

bool PlausibleCellsize(double value) { return std::isfinite(value) && value > 0.0; }

int ReadHeaderPairs(TokenScanner& scanner, std::span<double> values) {
  for (size_t i = 0; i < values.size(); ++i) {
    std::string_view word, number;
    // The keyword token is read but never compared; an early end of file and a non-numeric value
    // both report the pair's number.
    if (!scanner.Next(word) || !scanner.Next(number) || !ParseGridNumber(number, values[i]))
      return static_cast<int>(i) + 1;
  }
  return 0;
}

namespace {

// The order is that of header items 1..6, so index i + 1 is the item number used by the reader.
constexpr std::array<std::string_view, kAsciiHeaderItems> kAsciiHeaderKeywords = {
    "ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value"};
constexpr int kNodataItem = 6;

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Item (1..6) whose keyword `word` is, or 0.
int KeywordItem(std::string_view word) {
  for (size_t i = 0; i < kAsciiHeaderKeywords.size(); ++i)
    if (SameIgnoringCase(word, kAsciiHeaderKeywords[i])) return static_cast<int>(i) + 1;
  return 0;
}

}  // namespace

// `item` counts from 1, as in ReadAsciiGridHeader.
std::string_view AsciiHeaderKeyword(int item) { return kAsciiHeaderKeywords[static_cast<size_t>(item) - 1]; }

ascii_header_read ReadAsciiGridHeader(TokenScanner& scanner,
                                      std::array<double, kBinaryHeaderValues>& header) {
  ascii_header_read read;
  // `read.tokens` counts the keyword and number tokens taken, two per complete line.
  for (int item = 1; item <= kNodataItem; ++item) {
    const std::string line = std::string(AsciiHeaderKeyword(item)) + " line";
    // Records the failing item and message and returns; values of earlier items are already stored
    // in `header`.
    auto refuse = [&](const std::string& fault) {
      read.bad_item = item;
      read.fault = fault;
      return read;
    };
    std::string_view word;
    double value = 0.0;
    if (item == kNodataItem) {
      // The nodata line is optional: the token is only peeked, so a number stays unread as the
      // first raster value, and an end of file also leaves header[5] at -9999.
      if (!scanner.Peek(word) || ParseGridNumber(word, value)) {
        header[kNodataItem - 1] = kBinaryNodata;
        return read;
      }
    }
    if (!scanner.Next(word)) return refuse("the header ends before its " + line);
    const int named = KeywordItem(word);
    // A word that is another line's keyword, or that parses as a number, means this line is
    // missing; any other word is taken as its keyword. Example: "ncols 10 xllcorner 0" fails at
    // item 2, since "xllcorner" names item 3.
    if ((named != 0 && named != item) || ParseGridNumber(word, value))
      return refuse("the " + line + " is missing, \"" + std::string(word) + "\" stands in its place");
    ++read.tokens;
    std::string_view number;
    if (!scanner.Next(number)) return refuse("the " + line + " has no value");
    if (!ParseGridNumber(number, header[static_cast<size_t>(item) - 1]))
      return refuse("the " + line + " holds \"" + std::string(number) + "\", no number");
    ++read.tokens;
  }
  return read;
}

bool TokenScanner::Peek(std::string_view& token) {
  if (!Next(token)) return false;
  // Next moved pos_ past the token; setting it back to the token's start makes the next call take
  // it again. Next refills only before it builds the view, so the view points into the current
  // buffer.
  pos_ = static_cast<size_t>(token.data() - buffer_.data());
  return true;
}

TokenScanner::TokenScanner(std::FILE* file, size_t block_bytes) : file_(file), buffer_(block_bytes) {}

bool TokenScanner::Refill() {
  if (pos_ > 0) {
    // Unread bytes [pos_, end_) move to the front so the read fills only free space; views taken
    // earlier no longer point at their token.
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  const size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
  // Zero bytes read (end of file, an error, or no free space) sets at_eof_, and no later call
  // reads again.
  if (got == 0) {
    at_eof_ = true;
    return false;
  }
  end_ += got;
  return true;
}

bool TokenScanner::Next(std::string_view& token) {
  for (;;) {
    while (pos_ < end_ && IsSpace(buffer_[pos_])) ++pos_;
    if (pos_ == end_) {
      if (at_eof_ || !Refill()) return false;
      continue;
    }
    size_t stop = pos_;
    while (stop < end_ && !IsSpace(buffer_[stop])) ++stop;
    // A token that touches the end of the block may go on in the next one;
    // one that fills the whole buffer is taken as it is (and is no number).
    const bool whole_buffer = pos_ == 0 && end_ == buffer_.size();
    // After a refill the loop scans again from the compacted start, so the part of the token
    // already read is kept and the rest appended.
    if (stop == end_ && !at_eof_ && !whole_buffer && Refill()) continue;
    token = std::string_view(buffer_.data() + pos_, stop - pos_);
    pos_ = stop;
    return true;
  }
}

bool TokenScanner::NextNumber(double& value, bool& is_number) {
  for (;;) {
    while (pos_ < end_ && IsSpace(buffer_[pos_])) ++pos_;
    // Keeps at least kLookahead bytes ahead of pos_ unless the file has ended, so a number is
    // parsed in place and is never cut off by the end of a block.
    if (end_ - pos_ >= kLookahead || at_eof_) break;
    Refill();
  }
  if (pos_ == end_) return false;
  const char* first = buffer_.data() + pos_;
  const char* last = buffer_.data() + end_;
  const char* stop = ParseNumberPrefix(first, last, value);
  // A number must end at a blank, or at the end of the file.
  is_number = stop && (stop == last ? at_eof_ : IsSpace(*stop));
  if (!is_number) {
    // A refused token is taken up to the next blank and kept in refused_; `value` may then hold a
    // partial parse.
    stop = first;
    while (stop < last && !IsSpace(*stop)) ++stop;
    refused_.assign(first, stop);
  }
  pos_ = static_cast<size_t>(stop - buffer_.data());
  return true;
}

namespace {

// Row r of `target` from value(c), but a cell the mask leaves out keeps the
// mask's own missing code.
template <class CellValue>
void FillRowOutsideMask(double** target, double** mask, int r, int ncols, CellValue value) {
  // Without a mask every cell is computed; a mask cell at or below -9999 copies the mask's own
  // value, which may lie below -9999.
  const double* mask_row = mask ? mask[r] : nullptr;
  double* out = target[r];
  for (int c = 1; c <= ncols; ++c)
    out[c] = mask_row && mask_row[c] <= kResampleMissing ? mask_row[c] : value(c);
}

}  // namespace

void ResampleBilinear(double** source, int /*source_col_lo*/, int source_ncols, int /*source_row_lo*/,
                      int source_nrows, double source_xllcorner, double source_yllcorner,
                      double source_cellsize, double** target, int /*target_col_lo*/, int target_ncols,
                      int /*target_row_lo*/, int target_nrows, double target_xllcorner,
                      double target_yllcorner, double target_cellsize, double** mask) {
  // Row 1 is northernmost, so its centre is highest: with 3 rows, cellsize 10 and yllcorner 0, row
  // 3's centre lies at y 5 and row 1's at 25.
  const double half_cell = source_cellsize / 2.0;
  auto centre_x = [&](int col) { return source_xllcorner + (col - 0.5) * source_cellsize; };
  auto centre_y = [&](int row) { return source_yllcorner + (source_nrows - row + 0.5) * source_cellsize; };

  // The columns and weights depend on the target column only.
  std::vector<int> left(static_cast<size_t>(target_ncols) + 1), right(left.size());
  std::vector<double> east_weight(left.size());
  // Example: source xllcorner 0, cellsize 10, x 12: fx = floor(7/10) = 0, left 1 (centre 5), right
  // 2, east_weight 0.7. West of the first centre or east of the last, both columns clamp to the
  // same border column, so the weights give that column's value.
  for (int c = 1; c <= target_ncols; ++c) {
    const double x = target_xllcorner + (c - 1) * target_cellsize;
    const double fx = std::floor((x - source_xllcorner - half_cell) / source_cellsize);
    const int l = static_cast<int>(std::clamp(fx + 1.0, 1.0, static_cast<double>(source_ncols)));
    left[c] = l;
    right[c] = static_cast<int>(std::clamp(fx + 2.0, 1.0, static_cast<double>(source_ncols)));
    east_weight[c] = (x - centre_x(l)) / source_cellsize;
  }

  for (int r = 1; r <= target_nrows; ++r) {
    // The same scheme north to south. With the grid above, y 12 gives fy 0, lower row 3 (centre
    // 5), upper row 2 and f 0.7.
    const double y = target_yllcorner + (target_nrows - r) * target_cellsize;
    const double fy = std::floor((y - source_yllcorner - half_cell) / source_cellsize);
    const int lower = static_cast<int>(std::clamp(source_nrows - fy, 1.0, static_cast<double>(source_nrows)));
    const int upper =
        static_cast<int>(std::clamp(source_nrows - fy - 1.0, 1.0, static_cast<double>(source_nrows)));
    const double f = (y - centre_y(lower)) / source_cellsize;
    const double* lower_row = source[lower];
    const double* upper_row = source[upper];
    FillRowOutsideMask(target, mask, r, target_ncols, [&](int c) {
      const double lower_left = lower_row[left[c]];
      const double lower_right = lower_row[right[c]];
      const double upper_left = upper_row[left[c]];
      const double upper_right = upper_row[right[c]];
      // One missing neighbour makes the whole cell missing, so -9999 is never blended into a
      // value.
      if (lower_left <= kResampleMissing || lower_right <= kResampleMissing ||
          upper_left <= kResampleMissing || upper_right <= kResampleMissing)
        return kResampleMissing;
      const double e = east_weight[c];
      return (1.0 - e) * (1.0 - f) * lower_left + e * (1.0 - f) * lower_right + (1.0 - e) * f * upper_left +
             e * f * upper_right;
    });
  }
}

void ResampleHoldingCell(double** source, int source_ncols, int source_nrows, double source_xllcorner,
                         double source_yllcorner, double source_cellsize, double** target, int target_ncols,
                         int target_nrows, double target_xllcorner, double target_yllcorner,
                         double target_cellsize, double** mask) {
  // Points computed onto a cell boundary may land a rounding error short of
  // it; they still belong to the cell beyond.
  constexpr double kBoundarySlack = 1e-9;  // cells
  // Source column (or row counted from the south, from 1) of a coordinate.
  auto holding = [&](double offset, int count) {
    // Example: source xllcorner 0, cellsize 10, an offset of 19.9999999999 becomes 2.00000000099
    // with the slack; the floor is 2, giving column 3, the cell from 20 to 30.
    const double index = std::floor(offset / source_cellsize + kBoundarySlack) + 1.0;
    return static_cast<int>(std::clamp(index, 1.0, static_cast<double>(count)));
  };
  std::vector<int> column(static_cast<size_t>(target_ncols) + 1);
  for (int c = 1; c <= target_ncols; ++c)
    column[c] = holding(target_xllcorner + (c - 1) * target_cellsize - source_xllcorner, source_ncols);

  for (int r = 1; r <= target_nrows; ++r) {
    const double y = target_yllcorner + (target_nrows - r) * target_cellsize;
    // `holding` counts rows from the south; nrows + 1 minus it counts them from the north: with 4
    // rows, southern index 1 is row 4.
    const double* source_row = source[source_nrows + 1 - holding(y - source_yllcorner, source_nrows)];
    FillRowOutsideMask(target, mask, r, target_ncols, [&](int c) {
      const double code = source_row[column[c]];
      // Every code at or below -9999 comes out as exactly -9999.
      return code <= kResampleMissing ? kResampleMissing : code;
    });
  }
}

namespace {

// First valid cell around the hole at (row, col): ring k covers rows
// row-k..row+k, row row-k+j in columns col-j..col+j.
bool FindFillValue(double** grid, int nrows, int ncols, double nodata, int row, int col, double& value) {
  // Ring k is a triangle whose row j (counted from row - k) spans columns col - j..col + j, so the
  // first cell tried lies straight above at distance k; rows off the grid are skipped and columns
  // are clipped to 1..ncols.
  for (int k = 1; k <= kHoleSearchRadius; ++k) {
    for (int j = 0; j <= 2 * k; ++j) {
      const int r = row - k + j;
      if (r < 1 || r > nrows) continue;
      const double* cells = grid[r];
      for (int c = std::max(1, col - j); c <= std::min(ncols, col + j); ++c) {
        if (cells[c] != nodata) {
          value = cells[c];
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

hole_fill_result FillHoles(double** grid, double** zone_grid, int nrows, int ncols, double nodata,
                           int fill_mode, double default_value, bool report_fills) {
  hole_fill_result result;
  // Any other fill mode returns an empty result and leaves the grid as it is.
  if (fill_mode != kFillFromNeighbours && fill_mode != kFillWithDefault) return result;
  const size_t stride = static_cast<size_t>(ncols) + 1;
  // Results go to a copy whose rows have a stride of ncols + 1, so columns keep their index from
  // 1. `grid` itself changes only at the end: neighbour searches see the original values, and an
  // early stop leaves it untouched.
  std::vector<double> work(static_cast<size_t>(nrows) * stride);
  for (int r = 1; r <= nrows; ++r) {
    const double* cells = grid[r];
    const double* zones = zone_grid[r];
    double* out = work.data() + static_cast<size_t>(r - 1) * stride;
    for (int c = 1; c <= ncols; ++c) {
      const double value = cells[c];
      const bool in_zone = zones[c] != nodata;
      out[c] = value;
      // A value outside the zones becomes nodata, but such cells are no holes, so without a hole
      // nothing is written back.
      if (value != nodata && !in_zone) {
        out[c] = nodata;
      } else if (value == nodata && in_zone) {
        ++result.hole_count;
        // In neighbour mode without reporting, holes take default_value just as in default mode.
        if (fill_mode == kFillWithDefault || !report_fills) {
          out[c] = default_value;
        } else {
          double found = 0.0;
          if (!FindFillValue(grid, nrows, ncols, nodata, r, c, found)) {
            result.too_big = true;
            result.too_big_row = r;
            result.too_big_col = c;
            return result;
          }
          out[c] = found;
          // Each fill is logged in row-major order with its old value, which is the nodata value,
          // and the value found.
          result.fills.push_back({r, c, value, found});
        }
      }
    }
  }
  if (result.hole_count > 0) {
    for (int r = 1; r <= nrows; ++r)
      std::copy_n(work.data() + static_cast<size_t>(r - 1) * stride + 1, ncols, grid[r] + 1);
  }
  return result;
}

long long FileSize(std::FILE* file) {
  struct stat info {};
  // The size comes from fstat on the stream's descriptor; a failing fstat gives -1.
  if (fstat(fileno(file), &info) != 0) return -1;
  return static_cast<long long>(info.st_size);
}

std::string LastCharacters(const std::string& text, size_t count) {
  // Example: "grid.asc" with count 3 gives "asc".
  return text.size() <= count ? text : text.substr(text.size() - count);
}

}  // namespace velmo
