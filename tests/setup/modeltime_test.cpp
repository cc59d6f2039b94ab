// "[model_time]" in both forms, its faults, and the correction of the model time.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "framework/diagnostics.h"
#include "setup/defltuzr.h"
#include "support/small_domain.h"
#include "support/test_support.h"

namespace velmo {
namespace {

using test::TempDir;
using test::WriteFile;

// Compares all five fields; the brace order of a model_date is minute, hour, day, month, year, so
// {0, 6, 1, 10, 2003} is 1.10.2003 06:00.
bool SameDate(const model_date& a, const model_date& b) {
  return a.minute == b.minute && a.hour == b.hour && a.day == b.day && a.month == b.month && a.year == b.year;
}

// Prints day.month.year hour:minute without zero padding, so 06:00 shows as "6:0"; it only labels
// failed expectations and is unlike the padded dates in the error messages.
std::string Text(const model_date& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
         std::to_string(d.hour) + ":" + std::to_string(d.minute);
}

// The positional form has eight lines: hour, day, month and year of the start, then the same of
// the end, with no minutes; each line leads with its number and the words after it are accepted.
constexpr const char* kLegacy =
    "[model_time]\n6 starting hour\n1 starting day\n10 starting month\n2003 starting year\n"
    "23 end hour\n31 end day\n12 end month\n2005 end year\n";
// The key form of the same dates, in shuffled order, with leading blanks, a tab and a trailing
// word after endday, so neither order nor whitespace may change what is read.
constexpr const char* kKeys =
    "[model_time]\nendyear = 2005\n  startday=1\nstartminute = 0\nstarthour = 6\n\tstartmonth = 10\n"
    "startyear = 2003\nendminute = 0\nendhour = 23\nendday = 31 last day\nendmonth = 12\n";

// No domain is built; these tests only read the control file through the set-up object.
struct ModelTimeFixture : test::SmallDomainTest {
  ModelTimeFixture() : SmallDomainTest(test::kNoDomain) {}

  // Reads "[model_time]" from `text`; `timestep` 0 expects the positional form.
  void Read(const std::string& text, int timestep) {
    // A section comes before "[model_time]" and one after it, so the reader always has a next
    // section to run into; "[after]" shows up in the message of the short positional case.
    WriteFile(dir / "control.intern", "[output_interval]\n24\n" + text + "\n[after]\n");
    // The timestep picks the form: 0 expects positional lines, a number of minutes expects key
    // lines, as the mismatch cases below show.
    setup.globals.timestep = timestep;
    setup.OpenControlFile();
    setup.ReadModelTime();
  }

  // Runs Read expecting it to throw `code` and gives back the console text, which each caller
  // compares with the whole expected message.
  std::string ExpectCode(int code, const std::string& text, int timestep) {
    const auto read = [&] { Read(text, timestep); };
    return test::ExpectCode(console, code, read, text);
  }
};

TEST_F(ModelTimeFixture, BothFormsGiveTheSameDates) {
  Read(kLegacy, 0);
  const model_date legacy_start = setup.start_date;
  const model_date legacy_end = setup.end_date;
  EXPECT_TRUE(SameDate(legacy_start, {0, 6, 1, 10, 2003})) << Text(legacy_start);
  EXPECT_TRUE(SameDate(legacy_end, {0, 23, 31, 12, 2005})) << Text(legacy_end);

  // With timestep 60 the key lines must give the very dates of the positional form and leave the
  // console empty.
  Read(kKeys, 60);
  EXPECT_TRUE(SameDate(setup.start_date, legacy_start)) << Text(setup.start_date);
  EXPECT_TRUE(SameDate(setup.end_date, legacy_end)) << Text(setup.end_date);
  EXPECT_EQ(console.str(), "");

  // A ";" ends a value as a blank does.
  Read(
      "[model_time]\nendyear = 2005;\nstartday=1 ;\nstartminute = 0;\nstarthour = 6; hours\nstartmonth = "
      "10;\n"
      "startyear = 2003;\nendminute = 0;\nendhour = 23;\nendday = 31; last day\nendmonth = 12\t;\n",
      60);
  EXPECT_TRUE(SameDate(setup.start_date, legacy_start)) << Text(setup.start_date);
  EXPECT_TRUE(SameDate(setup.end_date, legacy_end)) << Text(setup.end_date);

  // The key form carries minutes; a key given twice with the same value is
  // taken, with two values it is refused naming both (which one was meant
  // cannot be told).
  std::string minutes(kKeys);
  test::Replace(minutes, "startminute = 0", "startminute = 15");
  test::Replace(minutes, "endminute = 0", "endminute = 45");
  // The appended line repeats endminute with the value it already has, so it is taken; the ";" and
  // the word after it are no second value.
  Read(minutes + "endminute = 45; again\n", 60);
  EXPECT_EQ(setup.start_date.minute, 15);
  EXPECT_EQ(setup.end_date.minute, 45);
  // Here the repeated key carries 0 and 45, so the read throws 17 and names both lines.
  EXPECT_EQ(
      ExpectCode(17, std::string(kKeys) + "endminute = 45\n", 60),
      "error in control file, [model_time]: the key \"endminute\" is given twice with two values, \"0\" in "
      "the line \"endminute = 0\" and \"45\" in the line \"endminute = 45\"\n");
}

TEST_F(ModelTimeFixture, AnEndBeforeTheStartIsRefusedNamingBothDates) {
  // The dates as corrected: a run of them would still make its first step
  // and report success.
  std::string legacy(kLegacy);
  test::Replace(legacy, "2005 end year", "2002 end year");
  // End year 2002 against start year 2003; the message pads the hour to "06:00".
  EXPECT_EQ(ExpectCode(17, legacy, 0),
            "error in control file, [model_time]: the end 31.12.2002 23:00 lies before the start 1.10.2003 "
            "06:00\n");
  std::string keys(kKeys);
  test::Replace(keys, "endyear = 2005", "endyear = 2003");
  test::Replace(keys, "endmonth = 12", "endmonth = 9");
  // endday 31 in September is clamped to 30 before the comparison, so the message names 30.9.2003,
  // not 31.9.
  EXPECT_EQ(ExpectCode(17, keys, 60),
            "error in control file, [model_time]: the end 30.9.2003 23:00 lies before the start 1.10.2003 "
            "06:00\n");
  test::Replace(keys, "endhour = 23", "endhour = 5");
  test::Replace(keys, "endmonth = 9", "endmonth = 10");
  test::Replace(keys, "endday = 31", "endday = 1");
  // Same day, end hour 5 before start hour 6: the comparison reaches down to the hour.
  EXPECT_EQ(ExpectCode(17, keys, 60),
            "error in control file, [model_time]: the end 1.10.2003 05:00 lies before the start 1.10.2003 "
            "06:00\n");
  // A run of a single step ends where it starts.
  test::Replace(keys, "endhour = 5", "endhour = 6");
  // End hour 6 equals the start, which is accepted.
  Read(keys, 60);
  EXPECT_TRUE(SameDate(setup.end_date, setup.start_date)) << Text(setup.end_date);
}

TEST_F(ModelTimeFixture, WrongFormMissingKeysAndUnreadableValues) {
  const std::string key_error =
      "one or more values of start and end time couldn't be read in section [[model_time]]\n"
      "when using the optional parameter timestep in section [output_interval], the start and end date/time "
      "must be provided in the new format of key = value pairs like this:\n"
      "[model_time]\nstartminute = $startminute\nstarthour = $starthour\nstartday = $startday\n"
      "startmonth = $startmonth\nstartyear = $startyear\nendminute = $endminute\nendhour = $endhour\n"
      "endday = $endday\nendmonth = $endmonth\nendyear = $endyear\n"
      "\n(or, of course, by using the actual values without using variables)\n";
  // Each case mutates a copy of kKeys; the expected message is key_error, with one line added when
  // a present value is unreadable.
  const std::string keys(kKeys);
  struct error_case {
    std::string text;
    int timestep;
    int code;
    std::string message;
  };
  // A blank line inserted before "endminute" leaves endminute to endmonth unread; "1;x" is named
  // whole because a ";" inside a token does not end it; seven positional numbers leave the end
  // year missing, so the reader meets "[after]".
  const error_case cases[] = {
      {kLegacy, 60, 1301, key_error},
      // An empty line ends the key lines.
      {keys.substr(0, keys.find("endminute")) + "\n" + keys.substr(keys.find("endminute")), 60, 1301,
       key_error},
      // A value that is there but no whole number is named.
      {keys + "endyear = soon\n", 60, 1301, key_error + "\"endyear\": \"soon\" is no whole number\n"},
      {keys + "startday = 1;x\n", 60, 1301, key_error + "\"startday\": \"1;x\" is no whole number\n"},
      {"[model_time]\nstartday 1\n", 60, 1301, key_error},
      // Key lines without "timestep" are named as such.
      {kKeys, 0, 17,
       "error in control file, [model_time] is written as key lines (\"endyear = 2005\"), which are read "
       "only with the key \"timestep\" in [output_interval]: add \"timestep = <minutes>\" to its key "
       "lines\n"},
      {"[model_time]\n6\n1\n10\n2003\n23\n31\n12\n", 0, 17,
       "--> In .\n  Next line in Velmo control file: \n[after]\nerror in control file, end year in ; "
       "defaultsnot found!\n"},
      {"[modeltime]\n", 0, 17, "error in control file, [model_time]; (EOF)not found!\n"},
  };
  for (const error_case& c : cases) {
    EXPECT_EQ(ExpectCode(c.code, c.text, c.timestep), c.message) << c.text;
  }
}

// CorrectModelTime works in place on both dates and never fails, it only clamps.
TEST(CorrectModelTime, RangeErrorsAreCorrected) {
  struct correction_case {
    model_date start, end;                    // as read
    model_date expected_start, expected_end;  // corrected
  };
  // Worked: 95 becomes 1995 and 5 becomes 1905; month 13 becomes 12 and 0 becomes 1; 31 February
  // 2001 becomes 28 but 30 February 2004 becomes 29; 1900 is no leap year, so its 29 February
  // becomes 28; day 0 becomes 1.
  const correction_case cases[] = {
      // Years below 1000 count from 1900.
      {{0, 0, 1, 1, 95}, {0, 0, 1, 1, 5}, {0, 0, 1, 1, 1995}, {0, 0, 1, 1, 1905}},
      {{0, 0, 1, 13, 2000}, {0, 0, 1, 0, 2001}, {0, 0, 1, 12, 2000}, {0, 0, 1, 1, 2001}},
      // Days are clamped to their month, February by the date's own year.
      {{0, 0, 1, 1, 2000}, {0, 0, 31, 2, 2001}, {0, 0, 1, 1, 2000}, {0, 0, 28, 2, 2001}},
      {{0, 0, 1, 1, 2000}, {0, 0, 30, 2, 2004}, {0, 0, 1, 1, 2000}, {0, 0, 29, 2, 2004}},
      {{0, 0, 1, 1, 2000}, {0, 0, 29, 2, 2000}, {0, 0, 1, 1, 2000}, {0, 0, 29, 2, 2000}},
      {{0, 0, 1, 1, 1899}, {0, 0, 29, 2, 1900}, {0, 0, 1, 1, 1899}, {0, 0, 28, 2, 1900}},
      {{0, 0, 29, 2, 2003}, {0, 0, 1, 3, 2004}, {0, 0, 28, 2, 2003}, {0, 0, 1, 3, 2004}},
      {{0, 0, 29, 2, 2004}, {0, 0, 1, 3, 2005}, {0, 0, 29, 2, 2004}, {0, 0, 1, 3, 2005}},
      {{0, 0, 0, 4, 2000}, {0, 0, 31, 4, 2000}, {0, 0, 1, 4, 2000}, {0, 0, 30, 4, 2000}},
      // The clamped month decides the day: month 14 is December.
      {{0, 0, 31, 14, 2000}, {0, 0, 31, -3, 2000}, {0, 0, 31, 12, 2000}, {0, 0, 31, 1, 2000}},
      // Hours and minutes stay as given.
      {{75, 25, 1, 1, 2000}, {-1, -2, 1, 1, 2000}, {75, 25, 1, 1, 2000}, {-1, -2, 1, 1, 2000}},
  };
  for (const correction_case& c : cases) {
    model_date start = c.start;
    model_date end = c.end;
    // The month is clamped before the day, so 31.14.2000 becomes 31.12.2000, where day 31 is
    // valid, and 31.-3.2000 becomes 31.1.2000.
    CorrectModelTime(start, end);
    EXPECT_TRUE(SameDate(start, c.expected_start)) << Text(c.start) << " became " << Text(start);
    EXPECT_TRUE(SameDate(end, c.expected_end)) << Text(c.end) << " became " << Text(end);
  }
}

TEST_F(ModelTimeFixture, FebruaryOfTheMonthLengthsFollowsTheEndYear) {
  // Start 29.2.3 becomes 28.2.1903, since 1903 has no 29 February, and end year 4 becomes 1904.
  Read("[model_time]\n0\n29\n2\n3\n0\n1\n3\n4\n", 0);
  EXPECT_EQ(setup.start_date.year, 1903);
  EXPECT_EQ(setup.start_date.day, 28);
  EXPECT_EQ(setup.end_date.year, 1904);
  // February's entry follows the end year: 1904 is a leap year, so 29, although the start year
  // 1903 is not.
  EXPECT_EQ(setup.month_lengths[2], 29);
  // Start year 2004 is a leap year but end year 2100 is not, so February gets 28.
  Read("[model_time]\n0\n1\n1\n2004\n0\n1\n3\n2100\n", 0);
  EXPECT_EQ(setup.month_lengths[2], 28);
}

}  // namespace
}  // namespace velmo
