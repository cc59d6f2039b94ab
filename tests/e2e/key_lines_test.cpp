// The example with its key lines ended by ";", with several pairs on a line,
// glued pairs, a key given twice and an unknown key, on the real program:
// every output is that of the plain form, byte for byte, or the run ends
// naming what is wrong.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/control_run.h"
#include "support/test_support.h"

namespace velmo::test {
namespace {

// The last row of the reservoir's rule, the end of the control file.
constexpr const char* kLastRuleRow = "1e5     3\n";

TEST(KeyLines, ASemicolonAfterTheValuesWritesTheOutputsOfThePlainForm) {
  // The plain form, with two keys of the reservoir's rule added.
  TempDir plain;
  CopyExample(plain);
  ReplaceInFile(plain / "example.ctl", kLastRuleRow,
                std::string(kLastRuleRow) + "TargetCap = 5\nWeekDays = 1234567\n");
  ASSERT_EQ(RunVelmo(plain.path().string(), "example.ctl", plain / "out.txt"), 0)
      << ReadFile(plain / "out.txt");

  // Every key line of the output interval, the model time, the
  // evapotranspiration and the rule ended by ";", after a blank too, with a
  // comment after it, and a symbol cut by the ";".
  TempDir ended;
  CopyExample(ended);
  const std::string control = ended / "example.ctl";
  ReplaceInFile(control, "WriteAsciiGrids = 1\ntimestep = 60\n",
                "WriteAsciiGrids = 1;\ntimestep = 60; minutes\n");
  ReplaceInFile(control, "HamonCorrectionOpenWater = 1.0", "HamonCorrectionOpenWater = 1.0;");
  ReplaceInFile(control,
                "startminute = 0\nstarthour = 1\nstartday = 1\nstartmonth = 3\nstartyear = $year\n"
                "endminute = 0\nendhour = 0\nendday = 1\nendmonth = 4\nendyear = $year\n",
                "startminute = 0;\nstarthour = 1 ;\nstartday = 1;\nstartmonth = 3;\nstartyear = $year;\n"
                "endminute = 0;\nendhour = 0;\nendday = 1;\nendmonth = 4; April\nendyear = $year ;\n");
  ReplaceInFile(control, kLastRuleRow, std::string(kLastRuleRow) + "TargetCap = 5;\nWeekDays = 1234567;\n");
  ASSERT_EQ(RunVelmo(ended.path().string(), "example.ctl", ended / "out.txt"), 0)
      << ReadFile(ended / "out.txt");

  const std::vector<std::string> outputs = Outputs(plain.path());
  ASSERT_EQ(Outputs(ended.path()), outputs);
  EXPECT_GE(outputs.size(), 250u);
  for (const std::string& name : outputs) EXPECT_EQ(ReadFile(ended / name), ReadFile(plain / name)) << name;
}

// The edits of a test of the example whose reservoir rule holds two keys.
text_edits WithRuleKeys(const text_edits& edits) {
  text_edits all{{kLastRuleRow, std::string(kLastRuleRow) + "TargetCap = 5\nWeekDays = 1234567\n"}};
  all.insert(all.end(), edits.begin(), edits.end());
  return all;
}

// Every key-line reader the example holds: its text, and the text with two
// pairs on one line, glued pairs, a key given twice with two values (the code
// and the two values the refusal names) and an unknown key.
struct reader_forms {
  const char* name;
  std::string plain;
  std::string two_pairs;
  std::string glued;
  std::string twice;
  int twice_code;
  std::pair<std::string, std::string> twice_values;
  std::string unknown;
  std::string unknown_key;
};

std::vector<reader_forms> Readers() {
  return {
      {"[output_interval]",
       "WriteAsciiGrids = 1\ntimestep = 60\n",
       "WriteAsciiGrids = 1; timestep = 60;\n",
       "WriteAsciiGrids=1;timestep=60;\n",
       "WriteAsciiGrids = 1; timestep = 60;\ntimestep = 30\n",
       17,
       {"60", "30"},
       "WriteAsciiGrids = 1; timestep = 60; writeAsciiGrids = 0;\n",
       "writeAsciiGrids"},
      {"[model_time]",
       "starthour = 1\nstartday = 1\n",
       "starthour = 1; startday = 1;\n",
       "starthour=1;startday=1;\n",
       "starthour = 1; startday = 1; startday = 2;\n",
       17,
       {"1", "2"},
       "starthour = 1; startday = 1; start_day = 2;\n",
       "start_day"},
      {"[evapotranspiration]",
       "HamonCorrectionOpenWater = 1.0\n",
       "HamonCorrectionOpenWater = 1.0; HamonCorrection = 2;\n",
       "HamonCorrectionOpenWater=1.0;Hamon=2;\n",
       "HamonCorrectionOpenWater = 1.0; HamonCorrectionOpenWater = 2.0;\n",
       17,
       {"1.0", "2.0"},
       "HamonCorrectionOpenWater = 1.0; HamonCorrection = 2;\n",
       "HamonCorrection"},
      {"[standard_grids]",
       "lakes.asc lake_codes fillcode = 0 readcode = 0 defaultValue = -9999",
       "lakes.asc lake_codes fillcode = 0; readcode = 0; defaultValue = -9999;",
       "lakes.asc lake_codes fillcode=0;readcode=0;defaultValue=-9999;",
       "lakes.asc lake_codes fillcode = 0 readcode = 0 readcode = 1 defaultValue = -9999",
       17,
       {"0", "1"},
       "lakes.asc lake_codes fillcode = 0 readcode = 0 defaultValue = -9999; DefaultValue = 5;",
       "DefaultValue"},
      {"rule",
       "TargetCap = 5\nWeekDays = 1234567\n",
       "TargetCap = 5; WeekDays = 1234567;\n",
       "TargetCap=5;WeekDays=1234567;\n",
       "TargetCap = 5; WeekDays = 1234567;\nTargetCap = 6\n",
       29,
       {"5", "6"},
       "TargetCap = 5; WeekDays = 1234567; Weekdays = 12;\n",
       "Weekdays"},
      {"[special_output] numfiles",
       "numfiles = 1;",
       "numfiles = 1; numfile = 2;",
       "numfiles=1;numfile=2;",
       "numfiles = 1; numfiles = 2;",
       104,
       {"1", "2"},
       "numfiles = 1; numfile = 2;",
       "numfile"},
      {"[landuse_table] block",
       "RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; IntercepCap = 0.2;",
       "RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; IntercepCap = 0.2;",
       "RootDist=1.0;TReduWet=0.95;HReduDry=3.45;IntercepCap=0.2;",
       "RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; IntercepCap = 0.2; IntercepCap = 0.3;",
       29,
       {"0.2", "0.3"},
       "RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; IntercepCap = 0.2; rs_evaporaton = 9;",
       "rs_evaporaton"},
      {"[special_output] entity block",
       "    ID = snow_storage_total;\n    Symbol = snow;",
       "    ID = snow_storage_total; Symbol = snow;",
       "    ID=snow_storage_total;Symbol=snow;",
       "    ID = snow_storage_total; Symbol = snow; Symbol = swe;",
       104,
       {"snow", "swe"},
       "    ID = snow_storage_total; Symbol = snow; symbol = swe;",
       "symbol"},
  };
}

// The edits of one form of every reader, all in one control file: the forms
// stand in different sections.
text_edits EveryReader(std::string reader_forms::*form) {
  text_edits edits;
  for (const reader_forms& r : Readers()) edits.emplace_back(r.plain, r.*form);
  return edits;
}

TEST(KeyLines, TwoPairsOnALineAndGluedPairsWriteTheOutputsOfThePlainForm) {
  const edited_example plain(WithRuleKeys(text_edits{}));
  ASSERT_EQ(plain.code, 0) << plain.transcript;
  for (std::string reader_forms::*form : {&reader_forms::two_pairs, &reader_forms::glued}) {
    const edited_example run(WithRuleKeys(EveryReader(form)));
    ExpectPlainOutputs(run, plain, form == &reader_forms::glued ? "glued pairs" : "two pairs");
    // Only the second pair of a reader of a single key is unknown.
    for (const reader_forms& r : Readers()) {
      if (r.two_pairs == r.unknown) continue;
      EXPECT_EQ(run.transcript.find("\"" + r.unknown_key + "\""), std::string::npos) << r.name;
    }
  }
}

TEST(KeyLines, AKeyGivenTwiceWithTwoValuesIsRefusedNamingBoth) {
  for (const reader_forms& r : Readers()) {
    const edited_example run(WithRuleKeys(text_edits{{r.plain, r.twice}}));
    EXPECT_EQ(run.code, r.twice_code) << r.name << "\n" << run.transcript;
    EXPECT_NE(run.transcript.find("is given twice with two values, \"" + r.twice_values.first + "\""),
              std::string::npos)
        << r.name << "\n"
        << run.transcript;
    EXPECT_NE(run.transcript.find("and \"" + r.twice_values.second + "\""), std::string::npos)
        << r.name << "\n"
        << run.transcript;
  }
}

TEST(KeyLines, AnUnknownKeyIsNamedAndPassedOver) {
  const edited_example plain(WithRuleKeys(text_edits{}));
  ASSERT_EQ(plain.code, 0) << plain.transcript;
  const edited_example run(WithRuleKeys(EveryReader(&reader_forms::unknown)));
  ExpectPlainOutputs(run, plain, "unknown keys");
  for (const reader_forms& r : Readers()) {
    const std::size_t named = run.transcript.find("the key \"" + r.unknown_key + "\"");
    EXPECT_NE(named, std::string::npos) << r.name << "\n" << run.transcript;
    EXPECT_NE(run.transcript.find("is none of its keys", named), std::string::npos) << r.name;
  }
}

TEST(KeyLines, EachPairOfALineIsTakenInARun) {
  // Its own "startday" line gone, the start day stands behind the hour.
  const edited_example second(
      WithRuleKeys(text_edits{{"starthour = 1\nstartday = 1\n", "starthour = 1; startday = 2;\n"}}));
  ASSERT_EQ(second.code, 0) << second.transcript;
  std::istringstream table(ReadFile(second.dir / "qrout.stat"));
  std::string line;
  for (int header = 0; header < 3; ++header) std::getline(table, line);
  std::getline(table, line);
  EXPECT_EQ(line.substr(0, line.find('\t', line.find('\t', line.find('\t') + 1) + 1)), "2000\t 3\t 2")
      << line;

  // A step of 30 minutes for modules of 60: refused, naming the intervals.
  const edited_example half_hour(WithRuleKeys(
      text_edits{{"WriteAsciiGrids = 1\ntimestep = 60\n", "WriteAsciiGrids = 1; timestep = 30;\n"}}));
  EXPECT_EQ(half_hour.code, 63) << half_hour.transcript;
  EXPECT_NE(half_hour.transcript.find("equal to the time step of the run (timestep = 30), not 60"),
            std::string::npos)
      << half_hour.transcript;
}

TEST(KeyLines, RemarksNamingTheirKeyCommasBetweenGridPairsAndALimitWithoutUnitWriteThePlainOutputs) {
  const edited_example plain(WithRuleKeys(text_edits{}));
  ASSERT_EQ(plain.code, 0) << plain.transcript;
  // A remark after a value that names its own key with another value, in
  // every reader (a number after the open-water factor is its remark, as in
  // the output interval); standard-grid pairs joined by commas; a tracer's
  // limit without a unit before the next keyword (tracers change no output).
  const edited_example run(WithRuleKeys(text_edits{
      {"timestep = 60\n", "timestep = 60   (timestep = 1440 for daily data)\n"},
      {"starthour = 1\n", "starthour = 1   (starthour = 24 for daily data)\n"},
      {"HamonCorrectionOpenWater = 1.0",
       "HamonCorrectionOpenWater = 1.0  1.1 (HamonCorrectionOpenWater = 1.1 on lakes)"},
      {"lakes.asc lake_codes fillcode = 0 readcode = 0 defaultValue = -9999   no lake",
       "lakes.asc lake_codes fillcode = 0, readcode = 0, defaultValue = -9999 (defaultValue = 1 for lakes)"},
      {"grids/albedo.asc albedo fillcode = 0 ", "grids/albedo.asc albedo fillcode=0,readcode=1,writecode=0 "},
      {"TargetCap = 5\n", "TargetCap = 5 (TargetCap = 6 in a dry year)\n"},
      {"numfiles = 1;", "numfiles = 1 (numfiles = 2 with the second station);"},
      {"IntercepCap = 0.2;", "IntercepCap = 0.2 (IntercepCap = 0.5 under a hedge);"},
      {"    Symbol = snow;", "    Symbol = snow (Symbol = swe in other tables);"},
      {"0       tracers\n",
       "1       tracers\nChloride non_radioactive non_evaporating min_conc = 0.1 max_conc = 5.5 soilini = "
       "1.5 "
       "gwini = 2.5 (gwini = 3 in the valley) statcode = 0 gridcode = 0 path = out/ statext = sta "
       "gridext = grd\n"},
  }));
  ExpectPlainOutputs(run, plain, "remarks and commas");
  EXPECT_EQ(run.transcript.find("WARNING"), plain.transcript.find("WARNING")) << run.transcript;
}

TEST(KeyLines, AKeyWithoutItsEqualsOrWithASecondValueIsRefusedNamingIt) {
  struct refusal {
    const char* from;
    const char* to;
    int code;
    const char* entry;
  };
  const refusal cases[] = {
      // Without its "=" a key took the values of the key on the next line.
      {"  VCF = 0.6 0.8 0.9 0.6;", "  VCF 0.6 0.8 0.9 0.6;", 29,
       "land use 1 (meadow): the key \"VCF\" is written without its \"=\" (\"VCF 0.6 0.8 0.9 0.6\")"},
      {"  filename = points.txt;", "  filename  points.txt;", 104,
       "the block of output file 1: the key \"filename\" is written without its \"=\""},
      {"HamonCorrectionOpenWater = 1.0", "HamonCorrectionOpenWater 1.3", 17,
       "[evapotranspiration]: the key \"HamonCorrectionOpenWater\" is written without its \"=\" "
       "(\"HamonCorrectionOpenWater 1.3\")"},
      // Without its "=", "TableIndex" ran as "Volume".
      {"WeekDays = 1234567\n", "WeekDays = 1234567\nTableIndex Flow\n", 29,
       "[abstraction_rule_reservoir_1]: the key \"TableIndex\" is written without its \"=\" (\"TableIndex "
       "Flow\")"},
      // A second value was dropped, or taken into a file's name.
      {"IntercepCap = 0.2;", "IntercepCap = 0.2 5;", 29,
       "parameter \"IntercepCap\" for land use 1 takes one value, but holds more: \"0.2 5\""},
      {"  filename = points.txt;\n  header = valley_station;",
       "  filename = points.txt, header = valley_station;", 104,
       "the key filename in the block of output file 1 takes one word, but holds more: \"points.txt, header "
       "= "
       "valley_station\""},
      // The blank line ends the key lines of [output_interval]: the key-line
      // [model_time] after it is named with the line left unread.
      {"WriteAsciiGrids = 1\ntimestep = 60\n", "WriteAsciiGrids = 1\n\ntimestep = 60\n", 17,
       "[model_time] is written as key lines (\"startminute = 0\"), which are read only with the key "
       "\"timestep\" in [output_interval]; there the blank line after \"WriteAsciiGrids = 1\" ends its key "
       "lines, so \"timestep = 60\" after it is not read"},
  };
  for (const refusal& c : cases) {
    const edited_example run(WithRuleKeys(text_edits{{c.from, c.to}}));
    EXPECT_EQ(run.code, c.code) << c.to << "\n" << run.transcript;
    EXPECT_NE(run.transcript.find(c.entry), std::string::npos) << c.to << "\n" << run.transcript;
  }
}

TEST(KeyLines, AKeyThatStandsOnlyInACommentIsNamedOnceWithItsPair) {
  struct comment_case {
    const char* from;
    const char* to;
    int code;
    const char* entry;  // empty: no key is named as comment
  };
  const comment_case cases[] = {
      // Pairs side by side without ";": the second is comment, and its key
      // kept its default without a word.
      {"WriteAsciiGrids = 1\ntimestep = 60\n",
       "WriteAsciiGrids = 1 WriteDoubleGrids = 1\ntimestep = 60 WriteDoubleGrids = 1\n", 0,
       "[output_interval]: the key \"WriteDoubleGrids\" in the line \"WriteAsciiGrids = 1 "
       "WriteDoubleGrids = 1\" is read as comment (a further pair begins only after a \";\" or at the start "
       "of a line), and the key is given no value elsewhere; to set it, write \"WriteAsciiGrids = 1; "
       "WriteDoubleGrids = 1\", or \"WriteDoubleGrids = 1\" on a line of its own"},
      {"WeekDays = 1234567\n", "WeekDays = 1234567 stop_hour = 18\n", 0,
       "[abstraction_rule_reservoir_1]: the key \"stop_hour\" in the line \"WeekDays = 1234567 stop_hour = "
       "18\" is read as comment"},
      {"HReduDry = 3.45; IntercepCap = 0.2;", "HReduDry = 3.45 IntercepCap = 0.2;", 0,
       "[landuse_table] land use 1 (meadow): the key \"IntercepCap\" in the line \"RootDist = 1.0; TReduWet "
       "= 0.95; HReduDry = 3.45 IntercepCap = 0.2;\" is read as comment"},
      {"    Symbol = snow;", "    Symbol = snow Level = 1;", 0,
       "[special_output] an entity: the key \"Level\" in the line \"Symbol = snow Level = 1;\" is read as "
       "comment"},
      // The pair to write leaves out the "," that would stay in the value
      // before it, and the block's "{".
      {"  filename = points.txt;\n  header = valley_station;",
       "  filename = points.txt, header = valley_station;", 104,
       "to set it, write \"filename = points.txt; header = valley_station\", or "},
      {"file {\n  filename = points.txt;\n  header = valley_station;",
       "file { filename = points.txt header = valley_station;", 104,
       "to set it, write \"filename = points.txt; header = valley_station\", or "},
      // A key without which the run cannot go is named before the refusal
      // (1301, the exit status 255).
      {"starthour = 1\nstartday = 1\n", "starthour = 1 startday = 1\n", 255,
       "[model_time]: the key \"startday\" in the line \"starthour = 1 startday = 1\" is read as comment"},
      // Given a value elsewhere, or named in a remark: no word.
      {"timestep = 60\n", "timestep = 60  timestep = 1440 for daily data\n", 0, ""},
      {"WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1 (WriteDoubleGrids = 1 for binaries)\n", 0, ""},
  };
  for (const comment_case& c : cases) {
    const edited_example run(WithRuleKeys(text_edits{{c.from, c.to}}));
    EXPECT_EQ(run.code, c.code) << c.to << "\n" << run.transcript;
    const std::string& t = run.transcript;
    int named = 0;
    for (std::size_t at = t.find("is read as comment"); at != std::string::npos;
         at = t.find("is read as comment", at + 1))
      ++named;
    EXPECT_EQ(named, *c.entry == '\0' ? 0 : 1) << c.to << "\n" << t;
    EXPECT_NE(t.find(c.entry), std::string::npos) << c.to << "\n" << t;
  }
}

// Without "timestep" [model_time] holds its eight values by position, and
// the run steps with its modules' interval: the tables of the key form.
TEST(KeyLines, ThePositionalModelTimeWritesTheOutputsOfTheKeyForm) {
  const edited_example plain(WithRuleKeys(text_edits{}));
  ASSERT_EQ(plain.code, 0) << plain.transcript;
  const text_edits positional{
      {"WriteAsciiGrids = 1\ntimestep = 60\n", "WriteAsciiGrids = 1\n"},
      {"startminute = 0\nstarthour = 1\nstartday = 1\nstartmonth = 3\nstartyear = $year\n"
       "endminute = 0\nendhour = 0\nendday = 1\nendmonth = 4\nendyear = $year\n",
       "1       start hour\n1       day\n3       month\n$year   year\n0       end hour\n1       day\n"
       "4       month\n$year   year\n"}};
  const edited_example run(WithRuleKeys(positional));
  ExpectPlainOutputs(run, plain, "positional [model_time]");

  // Modules of two intervals cannot share the run's steps.
  text_edits mixed = positional;
  mixed.emplace_back("[snow_model]\n1       on\n60", "[snow_model]\n1       on\n1440");
  const edited_example refused(WithRuleKeys(mixed));
  EXPECT_EQ(refused.code, 63) << refused.transcript;
  EXPECT_NE(refused.transcript.find("the time interval of [snow_model] (1440 minutes) differs from that of "),
            std::string::npos)
      << refused.transcript;
}

TEST(KeyLines, TheRoutingTakesItsUnitFromTheThirdValueOfTheOutputInterval) {
  // The set-up passes blank lines and comments between the values; so does
  // the routing, which writes its table in m3/s as before.
  const edited_example plain(WithRuleKeys(text_edits{}));
  ASSERT_EQ(plain.code, 0) << plain.transcript;
  for (const char* gap : {"\n", "   # the values of the output\n", "\n  \t\n"}) {
    const edited_example run(
        WithRuleKeys(text_edits{{"[output_interval]\n24      progress",
                                 std::string("[output_interval]\n") + gap + "24      progress"}}));
    ASSERT_EQ(run.code, 0) << gap << run.transcript;
    EXPECT_EQ(ReadFile(run.dir / "qrout.stat"), ReadFile(plain.dir / "qrout.stat")) << gap;
  }
}

}  // namespace
}  // namespace velmo::test
