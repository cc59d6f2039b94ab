// Regression files: both formats give the same records, the start-date
// search, blocks, the end of the data and the refusals of broken files.
#include "meteo/regression_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "framework/diagnostics.h"
#include "framework/gridio.h"
#include "framework/modelobject.h"
#include "meteo/station_files.h"
#include "support/test_support.h"

namespace velmo {
namespace {

// No-value number handed to every regression_file that the fixture opens.
constexpr double kNodata = 9999.0;

// One record as both writers emit it: a four-part date (year, month, day, hour), then
// kRegressionRecordValues numbers, eleven in these tests.
struct raw_record {
  int year, month, day, hour;
  std::array<double, kRegressionRecordValues> values;
};

// Builds a text regression file: a header line, then one line per record. The precision of 17
// makes each double read back to the same bits, so the test can compare text and binary values
// with ASSERT_EQ.
std::string TextFile(const std::vector<raw_record>& records) {
  std::ostringstream out;
  out.precision(17);
  out << "jr mo dy hr a1 b1 h1 a2 b2 h2 a3 b3 e f g\n";
  for (const raw_record& r : records) {
    out << r.year << " " << r.month << " " << r.day << " " << r.hour;
    for (double v : r.values) out << " " << v;
    out << "\n";
  }
  return out.str();
}

// Builds a binary regression file of fixed-size records. The four date ints go in as little-endian
// int32 at offsets 0, 4, 8 and 12, and the values as little-endian doubles from offset 16. With
// eleven values a record takes 16 + 88 = 104 bytes, the size the cut-off message below quotes.
std::string BinaryFile(const std::vector<raw_record>& records) {
  std::string bytes;
  for (const raw_record& r : records) {
    unsigned char record[kRegressionRecordBytes];
    const int date[4] = {r.year, r.month, r.day, r.hour};
    for (int k = 0; k < 4; ++k) StoreLittleEndian<std::int32_t>(date[k], record + 4 * k);
    for (size_t k = 0; k < r.values.size(); ++k) StoreLittleEndian<double>(r.values[k], record + 16 + 8 * k);
    bytes.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  return bytes;
}

// Hourly records from 1 January 2000, 00:00, with a1 = the record number
// (28 days in every month will do here).
std::vector<raw_record> Hourly(int count) {
  std::vector<raw_record> records;
  for (int k = 0; k < count; ++k) {
    // Worked numbers: k = 700 gives day 29, so year 2000, month 1 + 29 / 28 = 2, day 1 + 29 % 28 =
    // 2 and hour 700 % 24 = 4; a year spans 12 * 28 = 336 days.
    const int day = k / 24;
    records.push_back({2000 + day / 336,
                       1 + day % 336 / 28,
                       1 + day % 28,
                       k % 24,
                       {double(k), -0.005, 800, 12, -0.004, 1500, 16, -0.006, -10000, 0, 0}});
  }
  return records;
}

// Open writes the content under the test directory and returns a regression_file that reports to
// the fixture's messages; every call with the same name overwrites the earlier file.
class RegressionFile : public test::MessagesTest {
 public:
  regression_file Open(const std::string& name, const std::string& content) {
    test::WriteFile(dir / name, content);
    return regression_file(&ms, dir / name, kNodata);
  }
};

TEST_F(RegressionFile, TextAndBinaryRecordsAreTheSameAcrossBlocks) {
  // Thirty records past one block, so reading must cross into a second block in both formats.
  std::vector<raw_record> records = Hourly(kRegressionBlockRecords + 30);
  // Values such as 1/3 and -1e-3 have no exact short decimal form, so this record checks that the
  // text parse gives the same doubles the binary file stores.
  records[5].values = {10.25, -1e-3, 0, 1.0 / 3.0, 2, 3, 4, 5, 6, 7, 8};
  regression_file text = Open("r.txt", TextFile(records));
  regression_file binary = Open("r.bin", BinaryFile(records));
  // Starts at hour 3 of 1.1.2000, the record with a1 = 3, which is why the loop below begins at k
  // = 3.
  text.FindStart({0, 3, 1, 1, 2000}, "temperature");
  binary.FindStart({0, 3, 1, 1, 2000}, "temperature");
  EXPECT_EQ(text.Format(), regression_format::kText);
  EXPECT_EQ(binary.Format(), regression_format::kBinary);
  EXPECT_NE(console.str().find("looking for starting date 1.1.2000 for temperature in "), std::string::npos);
  int read = 0;
  // Each step checks that text equals binary and that both equal source record k; the loop ends at
  // the first Next that returns false, and both formats must agree on it.
  for (int k = 3;; ++k) {
    ASSERT_EQ(text.Current().values, binary.Current().values) << k;
    ASSERT_EQ(text.Current().values[0], records[static_cast<size_t>(k)].values[0]);
    ASSERT_EQ(text.Current().date.hour, records[static_cast<size_t>(k)].hour);
    const bool more = text.Next();
    ASSERT_EQ(binary.Next(), more);
    if (!more) break;
    ++read;
  }
  // Next succeeds once for each record after the start one: records 4 up to
  // kRegressionBlockRecords + 29, that is kRegressionBlockRecords + 26 of them.
  EXPECT_EQ(read, kRegressionBlockRecords + 30 - 4);
  // Past the end, Next keeps returning false.
  EXPECT_EQ(text.Next(), false);

  // Rewind goes back to the record FindStart found (a1 = 3), not to the file's first record, even
  // after a block change.
  binary.Rewind();
  EXPECT_EQ(binary.Current().values[0], 3.0);
  ASSERT_TRUE(binary.Next());
  EXPECT_EQ(binary.Current().values[0], 4.0);
}

// Two-digit and three-digit years both get 1900 added: 95 becomes 1995 and 995 becomes 2895. The
// blank line is skipped, and the 0 0 0 0 line ends the data, so the 2001 record after it is never
// read.
TEST_F(RegressionFile, YearRuleEndMarkAndComments) {
  const std::string text =
      "jr mo dy hr\n"
      "95 1 1 0 1 2 3 4 5 6 7 8 9 10 11\n"
      "\n"
      "995 1 1 0 1 2 3 4 5 6 7 8 9 10 11 station fit 0.93\n"
      "0 0 0 0\n"
      "2001 1 1 0 1 2 3 4 5 6 7 8 9 10 11\n";
  regression_file file = Open("r.txt", text);
  file.FindStart({0, 0, 1, 1, 1995}, "t");
  EXPECT_EQ(file.Current().date.year, 1995);
  ASSERT_TRUE(file.Next());
  EXPECT_EQ(file.Current().date.year, 2895);
  EXPECT_EQ(file.Current().values[0], 1.0);
  EXPECT_EQ(file.Current().values[10], 11.0);  // the remark after it is a comment
  EXPECT_FALSE(file.Next());                   // the end mark
}

TEST_F(RegressionFile, ARecordShortOfItsElevenValuesIsRefusedUnlessCutAtTheEnd) {
  const std::string head = "jr mo dy hr\n2000 1 1 0 1 2 3 4 5 6 7 8 9 10 11\n";
  // a1 left out: every later value would be read one place early.
  regression_file shifted =
      Open("r.txt", head + "2000 1 1 1 2 3 4 5 6 7 8 9 10 11\n2000 1 1 2 1 2 3 4 5 6 7 8 9 10 11\n");
  shifted.FindStart({0, 0, 1, 1, 2000}, "t");
  // ExpectCode runs the call, expects an exit with kReadErrorCode and returns the console text for
  // the message checks.
  const std::string out = ExpectCode(kReadErrorCode, [&] { shifted.Next(); });
  EXPECT_NE(out.find("read error in regression file " + dir / "r.txt" +
                     ", line 3: the record holds 10 values after its date, a regression record has 11"),
            std::string::npos)
      << out;

  // A file still being written: its last line is cut, the data end before it.
  regression_file cut = Open("c.txt", head + "2000 1 1 1 1 2 3");
  // A short last line with no newline counts as the end of the data, so Next returns false rather
  // than failing.
  cut.FindStart({0, 0, 1, 1, 2000}, "t");
  EXPECT_FALSE(cut.Next());
}

TEST_F(RegressionFile, BrokenFilesAreRefused) {
  const std::vector<raw_record> two = Hourly(2);
  struct Case {
    const char* label;
    std::string content;
    model_date start;
    int code;
    std::string entry;
  };
  // Two records take 208 bytes; cutting 10 leaves the second record 94 of its 104 bytes.
  std::string cut = BinaryFile(two);
  cut.resize(cut.size() - 10);
  // The two records hold hours 0 and 1, so a start at hour 5 is never met. The cut-record case
  // starts at hour 1 so that the short second record must be read.
  const Case cases[] = {
      {"start date missing",
       TextFile(two),
       {0, 5, 1, 1, 2000},
       kStartDateMissingCode,
       "EOF reached: " + dir / "r" + ", date 1.1.2000, 5. h not found!"},
      {"unreadable date",
       "jr mo\n2000 1 x 0 1\n",
       {0, 0, 1, 1, 2000},
       kReadErrorCode,
       "line 2: the date (year, month, day, hour) cannot be read"},
      {"record cut off", cut, {0, 1, 1, 1, 2000}, kReadErrorCode, "record 2: cut off after 94 of 104 bytes"},
  };
  for (const Case& c : cases) {
    // Every case writes to the same name r, so each run replaces the previous file.
    regression_file file = Open("r", c.content);
    const std::string out = ExpectCode(
        c.code, [&] { file.FindStart(c.start, "t"); }, c.label);
    EXPECT_NE(out.find(c.entry), std::string::npos) << c.label << ": " << out;
  }

  // Building on a file that does not exist raises nothing; the open failure shows up with its code
  // only when FindStart runs.
  regression_file missing(&ms, dir / "none", kNodata);
  EXPECT_EQ(test::ThrownCode([&] { missing.FindStart({0, 0, 1, 1, 2000}, "t"); }), kInputFileOpenCode);
}

}  // namespace
}  // namespace velmo
