// The routing model on subbasins of its own: building, routing, water balance, observed discharge, lakes.
#include "routing/abfluss.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <numeric>

#include "routing/routing_fixture.h"

namespace velmo {
namespace {

using test::Channel;
using test::kFixedChannel;
using test::ReadFile;
using test::RoutingSection;
using test::section_options;
using test::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

// The ten channel values, in the order the "channel group one value short" case below names them:
// kh, kv, Bm, Bv, Tm, Mm, Mv, I, L, AE; kh = 2 and I = 0.001 show up in the w-q table as its
// storage constant of 2.00 h and its slope.
const std::string kReferenceChannel = Channel("2 10 10 50 10 30 20 0.001 10000 100");

using RoutingModel = test::RoutingFixture;

// ---------------------------------------------------------------- construction

TEST_F(RoutingModel, CountsAndWqTables) {
  section_options o;
  // Smallest and largest specific discharge, intervals and time sub-intervals; 30 intervals give
  // the 31 table rows checked below, class 1 at 1.0 and class 31 at 1000.0, and the 4 is the
  // sub-intervals line.
  o.wq = "1 1000 30 4";
  // TG names the outlet subbasin 2 with its area AE and area divisor AV; OL 1 routes subbasin 1
  // through one channel into it, which the counts show as one tributary flowing in at the end.
  o.descriptions = "TG 2 (AE = 100, AV = 1)\nOL 1 " + kReferenceChannel + "\n";
  auto model = Make(RoutingSection(o));
  // All counts are matched as one string, so the order and the spacing of these lines are checked
  // too.
  EXPECT_THAT(console_.str(), HasSubstr("number inbetween areas (routings)    : 1\n"
                                        "number tributaries  total      (OL)  : 1\n"
                                        " - flowing into another at the end   : 1\n"
                                        " - flowing into another at the start : 0\n"
                                        "so the total of routingchannels is   : 1\n"
                                        "number of inflows              (ZL)  : 0\n"
                                        "number of abstractions         (AL)  : 0\n"
                                        "number reservoirs              (SP)  : 0\n"));
  // Each description is announced by its number as it is read.
  EXPECT_THAT(console_.str(), HasSubstr("reading routing description 1\n"));
  // The first channel's table goes to wq_table.001 in the output folder dir_.
  const std::string table = ReadFile(dir_ / "wq_table.001");
  EXPECT_TRUE(
      table.starts_with("waterlevel-discharge-table for the channel of subbasin 1 to the outlet of "
                        "subbasin 2\ninput parameters from the control file:\n"))
      << table;
  // Each line is matched on its own, so only their presence is checked, not their order; the two
  // row lines pin the lowest and the highest class.
  for (const char* line : {
           "storage constant mean channel [h] :    2.00\n",
           "slope angle            [1/1]      :  0.0010\n",
           "intervals for w-q-table[-]        :      31\n",
           "sub-intervals (time)   [-]        :       4  \n",
           "number of sub-channels            :      17\n",
           "total number of storage elements  :     140  \n",
           "\n  1  0.004    1.0    0.10   0.06  0.00  0.15   0.15   0.00  18.41    4   0.000\n",
           "\n 31  3.600 1000.0  100.00   5.53  0.00  1.81   1.81   0.00   1.54    0   0.000\n",
       })
    EXPECT_THAT(table, HasSubstr(line));

  // A main channel of 1 m: the flood plain carries 65 % of the highest class.
  o.descriptions = "TG 2 (AE = 100, AV = 1)\nOL 1 " + Channel("2 10 10 50 1 30 20 0.001 10000 100") + "\n";
  // The same section, with only the fifth channel value, Tm, lowered from 10 to 1.
  Make(RoutingSection(o));
  const std::string shallow = ReadFile(dir_ / "wq_table.001");
  // The shallower main channel needs one sub-channel and eight storage elements fewer than the 17
  // and 140 above.
  EXPECT_THAT(shallow, HasSubstr("number of sub-channels            :      16\n"));
  EXPECT_THAT(shallow, HasSubstr("total number of storage elements  :     132  \n"));
  // The last field of class 31, 0.650, is the 65 % carried by the flood plain; with Tm = 10 the
  // same field read 0.000.
  EXPECT_THAT(
      shallow,
      HasSubstr("\n 31  3.600 1000.0  100.00   2.58  1.58  1.01   1.35   0.82   2.75    0   0.650\n"));
}

TEST_F(RoutingModel, DescriptionsOverSeveralLinesAndColumnDescriptorsOnOneLine) {
  // Four subbasins, codes 3, 5, 6 and 9, each a quarter of an area of 40.
  Zones({3, 5, 6, 9}, {0.25, 0.25, 0.25, 0.25}, 40.0);
  section_options o;
  // Two pairs on one line: subbasin 3 to column 1, subbasin 5 to column 2; descriptor_count says
  // how many pairs are due.
  o.descriptors = {"3 1 5 2"};  // both on one line
  o.descriptor_count = 2;
  // One description over three lines whose continuations start with blanks; the free text after
  // the TG header adds no reservoir although it holds the letters SP.
  o.descriptions = "TG 9 (AE = 10, AV = 1) comments may name the SPeicher\n OL 3 " + kFixedChannel +
                   "\n  SUMTRIB 5 & 6 " + kFixedChannel + "\n";
  auto model = Make(RoutingSection(o));
  // One TG gives one element; its OL and SUMTRIB give its two rows.
  EXPECT_EQ(model->ElementCount(), 1);
  EXPECT_EQ(model->Element(1).RowCount(), 2);
  // The lines are joined with each line end turned into a blank and the leading blanks kept, hence
  // two blanks before OL and three before SUMTRIB.
  EXPECT_EQ(model->Parameters().descriptions[0].text,
            "TG 9 (AE = 10, AV = 1) comments may name the SPeicher  OL 3 " + kFixedChannel +
                "   SUMTRIB 5 & 6 " + kFixedChannel);
  // Indexed by the subbasin's place in the zone list, not by its code: 3 comes first and maps to
  // column 1, 5 second to column 2, 6 and 9 get none; entry 0 is unused.
  EXPECT_EQ(model->ColumnMap(), (std::vector<int>{0, 1, 2, 0, 0}));
  // The area found on the zone grid replaces the description's.
  EXPECT_THAT(console_.str(),
              HasSubstr("Basin 9: area in contr.file: 10 <-> zone-grid 40 (adjusted to the latter)"));
  // The AE of 10 gives way to the 40 found on the zone grid.
  EXPECT_EQ(model->Element(1).Area(), 40.0);
  // The summed channel is the element's second row and writes the second table, whose head line
  // names both joined subbasins.
  std::ifstream summed("wq_table.002");
  std::string head;
  std::getline(summed, head);
  EXPECT_EQ(head,
            "waterlevel-discharge-table for the channel of subbasins 5 and 6 to the outlet of subbasin 9");
}

// Blank lines, or lines of blanks and tabs, may stand before, between and
// within descriptions.
TEST_F(RoutingModel, BlankLinesAmongDescriptionsArePassedOver) {
  // Three subbasins sharing an area of 30.
  Zones({1, 2, 3}, {0.3, 0.3, 0.4}, 30.0);
  section_options o;
  // Blank lines and lines of blanks and tabs stand before, between and inside the two
  // descriptions; the two lines without a keyword come after the last description, so they end the
  // list without an error, unlike the ConstructionFailures cases where a description follows such
  // a line.
  o.descriptions = "\nTG 2 (AE = 9, AV = 1)\n\n \t\nOL 1 " + kFixedChannel + "\n\nTG 3 (AE = 21, AV = 1)\n" +
                   "\t\nSUMTRIB 2 " + kFixedChannel + "\n  \nend of the descriptions\n\nno keyword here\n";
  auto model = Make(RoutingSection(o));
  ASSERT_EQ(model->ElementCount(), 2);
  EXPECT_EQ(model->Element(1).RowCount(), 1);
  EXPECT_EQ(model->Element(2).RowCount(), 1);
  // Only the SUMTRIB of the second description counts as summed.
  EXPECT_EQ(model->Parameters().totals.summed, 1);
  model->CleanUp();
}

// Each case changes one thing in a section that is valid on its own and expects construction to
// stop with a given code and a given piece of console output.
TEST_F(RoutingModel, ConstructionFailures) {
  Zones({1, 2, 3}, {0.3, 0.3, 0.4}, 30.0);
  // Subbasin 1 routed through the fixed channel; most cases reuse it as a valid first part.
  const std::string ol1 = "OL 1 " + kFixedChannel;
  // A reservoir entry with all four start keys, so reservoirs built with it differ only in code
  // and file.
  const auto Reservoir = [](int code, const std::string& file) {
    return "SP " + std::to_string(code) + " (file = " + file + ", V0 = 1, A0 = 1, W0 = 1, C0 = 0)";
  };
  // The console shows the entries without their level prefix.
  struct Case {
    std::string what;
    std::function<void(section_options&)> change;
    // The expected error code; the cases group by it: 17 for the w-q line and the column
    // descriptors, 38 for reading the descriptions, 41 for how they connect and for values out of
    // range, 35 for reservoir keys, 42 for inflows, 44 for abstraction modes.
    int code;
    // Matched as a substring of the output ExpectCode hands back.
    std::string message;
  };
  const Case cases[] = {
      {"line 3 with three values", [](section_options& o) { o.wq = "1 1000 30"; }, 17,
       "values for min/max specific discharge and/or discharge and time interval splitting   \n"
       "not found in control file"},
      {"qmin of 0", [](section_options& o) { o.wq = "0 1000 30 2"; }, 17, "values for min/max specific"},
      {"too many column descriptors",
       [](section_options& o) {
         // Four descriptors while the zones hold only three subbasins.
         o.descriptors = {"1 1", "2 2", "3 3", "1 4"};
       },
       17, "too much column descriptors (4) in routing model (more than sub basins: 3)"},
      {"descriptor of no subbasin", [](section_options& o) { o.descriptors = {"4 1"}; }, 17,
       "error reading a subbasin index for column indexing in routing model"},
      {"descriptor without column", [](section_options& o) { o.descriptors = {"1 x"}; }, 17,
       "error reading a column number for column indexing in routing model"},
      {"no subbasin 7", [&](section_options& o) { o.descriptions = "TG 7 (AE = 1, AV = 1) " + ol1 + "\n"; },
       41, "there is no subbasin with code 7"},
      {"tributary is the outlet",
       [&](section_options& o) { o.descriptions = "TG 1 (AE = 1, AV = 1) " + ol1 + "\n"; }, 41,
       "subbasin 1: code of tributary 1 (1) is equal to subbasin code!\nIt is not allowed to rout the "
       "outflow of a subbasin back into \nthe same subbasin. Use a reservoir instead.\n"},
      {"joined code is the outlet",
       [&](section_options& o) {
         // The summed tributaries include the outlet 3 itself, which fails like a plain OL of the
         // outlet.
         o.descriptions = "TG 3 (AE = 1, AV = 1) SUMTRIB 1 & 3 " + kFixedChannel + "\n";
       },
       41, "subbasin 3: code of tributary 1 (3) is equal to subbasin code!"},
      {"tributary of no subbasin",
       [&](section_options& o) { o.descriptions = "TG 3 (AE = 1, AV = 1) OL 8 " + kFixedChannel + "\n"; }, 41,
       "there cant be a tributary with code 8 for no subbasin (according to zones)\n"},
      {"same outlet twice",
       [&](section_options& o) {
         // Two descriptions with the same outlet 3.
         o.descriptions =
             "TG 3 (AE = 1, AV = 1) " + ol1 + "\nTG 3 (AE = 1, AV = 1) OL 2 " + kFixedChannel + "\n";
       },
       41, "subbasin 3 is the outlet (TG) of routing description 1 and again of routing description 2"},
      {"same tributary twice",
       [&](section_options& o) {
         // Subbasin 1 is the OL of description 1 and again part of the SUMTRIB of description 2.
         o.descriptions =
             "TG 2 (AE = 1, AV = 1) " + ol1 + "\nTG 3 (AE = 1, AV = 1) SUMTRIB 2 & 1 " + kFixedChannel + "\n";
       },
       41,
       "subbasin 1 is a tributary in routing description 1 (TG 2) and again in routing description 2 (TG 3)"},
      {"joined code named twice",
       [&](section_options& o) {
         // A code named twice within one SUMTRIB is reported with both places in description 1.
         o.descriptions = "TG 3 (AE = 1, AV = 1) SUMTRIB 1 & 2 & 1 " + kFixedChannel + "\n";
       },
       41,
       "subbasin 1 is a tributary in routing description 1 (TG 3) and again in routing description 1 (TG 3)"},
      {"downstream before upstream",
       [&](section_options& o) {
         // TG 3 takes subbasin 2's outflow before the description of TG 2 is given, so the order
         // from upstream to downstream is checked.
         o.descriptions =
             "TG 3 (AE = 1, AV = 1) OL 2 " + kFixedChannel + "\nTG 2 (AE = 1, AV = 1) " + ol1 + "\n";
       },
       41,
       "routing description 2 for TG 2 comes after routing description 1 (TG 3), which takes its outflow as "
       "a "
       "tributary: the descriptions must be ordered from upstream to downstream"},
      {"area divisor of 0",
       [&](section_options& o) { o.descriptions = "TG 3 (AE = 1, AV = 0) " + ol1 + "\n"; }, 41,
       "the area divisor of TG 3 in routing description 1 must be above 0, not 0"},
      {"abstraction mode",
       [&](section_options& o) { o.descriptions = "TG 3 (AE = 1, AV = 1) " + ol1 + "\nAL 1 = bogus\n"; }, 44,
       "the modus \"bogus\" is not supported for abstraction 1"},
      {"reservoir without V0",
       [&](section_options& o) { o.descriptions = "TG 3 (AE = 1, AV = 1) SP 1 (file = r.txt, C0 = 0)\n"; },
       35, "for reservoir 1: no \"V0 =\" found!"},
      {"same reservoir code twice",
       [&](section_options& o) {
         // Reservoir code 1 in both descriptions, each with its own file, so only the code
         // clashes.
         o.descriptions = "TG 2 (AE = 1, AV = 1) " + ol1 + " " + Reservoir(1, "a.txt") +
                          "\nTG 3 (AE = 1, AV = 1) OL 2 " + kFixedChannel + " " + Reservoir(1, "b.txt") +
                          "\n";
       },
       41,
       "the reservoir code 1 is given twice: SP 1 of routing description 1 (TG 2) and SP 1 of routing "
       "description 2 (TG 3)"},
      {"same result file twice",
       [&](section_options& o) {
         // Two reservoirs, codes 1 and 2, share one result file.
         o.descriptions = "TG 3 (AE = 1, AV = 1) " + ol1 + " " + Reservoir(1, "r.txt") + " " +
                          Reservoir(2, "r.txt") + "\n";
       },
       41,
       "the result file r.txt is given twice: SP 1 of routing description 1 (TG 3) and SP 2 of routing "
       "description 1 (TG 3)"},
      {"an abstraction writes to a reservoir's file",
       [&](section_options& o) {
         // An extern abstraction's file counts among the result files and so clashes with the
         // reservoir's r.txt.
         o.descriptions = "TG 3 (AE = 1, AV = 1) " + ol1 +
                          " AL 1 = extern r.txt (Qmin = 1, f = 0.5, Qmax = 2) " + Reservoir(1, "r.txt") +
                          "\n";
       },
       41,
       "the result file r.txt is given twice: SP 1 of routing description 1 (TG 3) and AL 1 of routing "
       "description 1 (TG 3)"},
      {"unknown inflow mode",
       [&](section_options& o) {
         // ZL needs a known mode word after the equals sign.
         o.descriptions = "TG 3 (AE = 1, AV = 1) ZL 1 = foo " + kFixedChannel + "\n";
       },
       42, "the modus \"foo\" is not supported for inflow 1"},
      {"inflow number beyond the count",
       [&](section_options& o) {
         // The only inflow is numbered 2; inflow codes must run from 1 up to the number of
         // inflows.
         o.descriptions = "TG 3 (AE = 1, AV = 1) ZL 2 = constant 1 " + kFixedChannel + "\n";
       },
       42,
       "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1 to at least 2! in "
       "routing_model"},
      {"same inflow twice",
       [&](section_options& o) {
         // Inflow 1 is named in two descriptions.
         o.descriptions = "TG 3 (AE = 1, AV = 1) ZL 1 = constant 1 " + kFixedChannel +
                          "\nTG 2 (AE = 1, AV = 1) ZL 1 = "
                          "constant 1 " +
                          kFixedChannel + "\n";
       },
       42, "inflow 1 is named in routing description 1 and again in routing description 2"},
      {"end of file before the descriptions",
       [&](section_options& o) {
         // No description and nothing after the section: the reader hits the end of the file.
         o.descriptions = "";
         o.after = "";
       },
       38, "error reading a routing description from control file! (eof reached)."},
      {"description line without a TG before it",
       [&](section_options& o) { o.descriptions = ol1 + "\nTG 3 (AE = 1, AV = 1)\n"; }, 38,
       "routing description line without a \"TG\" line before it in [routing_model]:\n" + ol1},
      {"description after the line that ends them",
       [&](section_options& o) {
         // A comment line ends the descriptions, so the TG after it is an error instead of being
         // read or skipped.
         o.descriptions = "TG 2 (AE = 1, AV = 1) " + ol1 + "\n# the outlet\nTG 3 (AE = 1, AV = 1) OL 2 " +
                          kFixedChannel + "\n";
       },
       38,
       "the routing descriptions of [routing_model] end at the line\n# the outlet\nbut the description "
       "line\nTG 3 (AE = 1, AV = 1) OL 2 "},
      {"part of a description after a comment line",
       [&](section_options& o) {
         // The blank line is passed over, but the text line before it has already ended the
         // descriptions, so the reservoir line is reported.
         o.descriptions =
             "TG 3 (AE = 1, AV = 1) " + ol1 + "\n  the reservoir:\n\n  " + Reservoir(1, "r.txt") + "\n";
       },
       38, "end at the line\n  the reservoir:\nbut the description line\n  SP 1 (file = r.txt"},
      {"value that cannot be read",
       [&](section_options& o) {
         // Value 2 is x; values are counted from 1 in the message.
         o.descriptions = "TG 3 (AE = 1, AV = 1) OL 1 " + Channel("3 x 10 50 5 30 20 0.001 10000 50") + "\n";
       },
       38,
       "error reading routing description 1 of [routing_model]: channel value 2 of \"OL 1\" not found in:\n"},
      {"value that only starts as a number",
       [&](section_options& o) {
         // 3x is refused as a whole token although it starts with a number, and reported as value
         // 1.
         o.descriptions = "TG 3 (AE = 1, AV = 1) OL 1 " + Channel("3x 4 10 50 5 30 20 0.001 10000 50") + "\n";
       },
       38,
       "error reading routing description 1 of [routing_model]: channel value 1 of \"OL 1\" not found in:\n"},
      // A group one value short took the missing value from the next group.
      {"channel group one value short",
       [&](section_options& o) {
         // Nine of the ten values; the read stops at OL 2 rather than taking its first value as
         // AE.
         o.descriptions = "TG 3 (AE = 1, AV = 1) OL 1 " + Channel("3 3 10 50 5 30 20 0.001 10000") +
                          " OL 2 " + kFixedChannel + "\n";
       },
       38,
       "error reading routing description 1 of [routing_model]: \"OL 1\" holds 9 value(s) in \"kh = 3, kv = "
       "3, "
       "Bm = 10, Bv = 50, Tm = 5, Mm = 30, Mv = 20, I = 0.001, L = 10000\", but 10 are due (kh, kv, Bm, Bv, "
       "Tm, "
       "Mm, Mv, I, L, AE) in:\nTG 3 (AE = 1, AV = 1) OL 1 (kh = 3"},
      {"a decimal comma",
       [&](section_options& o) {
         // f = 0,7 in an abstraction is refused with a hint to the decimal point.
         o.descriptions = "TG 3 (AE = 1, AV = 1) " + ol1 + " AL 1 = intern (Qmin = 0, f = 0,7, Qmax = 1)\n";
       },
       38,
       "error reading routing description 1 of [routing_model]: the value \"0,7\" holds a decimal comma (a "
       "point "
       "is the decimal sign: \"0.7\") in:\nTG 3"},
      {"a decimal comma in a reservoir's key",
       [&](section_options& o) {
         // The same check inside a reservoir reports under the reservoir's code 35.
         o.descriptions =
             "TG 3 (AE = 1, AV = 1) " + ol1 + " SP 1 (file = r.txt, V0 = 1, W0 = 250,5, C0 = 0)\n";
       },
       35,
       "for reservoir 1: \"W0\": the value \"250,5\" holds a decimal comma (a point is the decimal sign: "
       "\"250.5\")"},
      // A huge area divisor made every channel of the outlet so slow that
      // the run took a hundred times as long.
      {"area divisor no catchment can have",
       [&](section_options& o) { o.descriptions = "TG 3 (AE = 1, AV = 2147483648) " + ol1 + "\n"; }, 41,
       "routing description 1: \"AV\" of \"TG 3\" is 2.14748e+09, beyond 1e-06 .. 1e+06, which no catchment "
       "can have"},
      {"channel length no catchment can have",
       [&](section_options& o) {
         // L is value 9 of the channel; 2e7 lies above its limit of 1e+07.
         o.descriptions = "TG 3 (AE = 1, AV = 1) OL 1 " + Channel("3 3 10 50 5 30 20 0.001 2e7 50") + "\n";
       },
       41,
       "routing description 1: \"L\" (value 9) of \"OL 1\" is 2e+07, beyond 1e+07, which no catchment can "
       "have"},
      {"outlet code that only starts as a number",
       [&](section_options& o) { o.descriptions = "TG 3x (AE = 1, AV = 1) " + ol1 + "\n"; }, 38,
       "the code after \"TG\" not found"},
  };
  // Each case starts from a single TG 3 over ol1 and then applies its own change.
  for (const Case& c : cases) {
    section_options o;
    o.descriptions = "TG 3 (AE = 30, AV = 1) " + ol1 + "\n";
    c.change(o);
    // Make must stop with the case's code; the returned output is searched for the message.
    const std::string out = ExpectCode(c.code, [&] { Make(RoutingSection(o)); });
    EXPECT_THAT(out, HasSubstr(c.message)) << c.what;
  }
  // The grid table keeps no grid of a model that failed.
  EXPECT_EQ(grids_.FirstFreeEntry(), 1);
}

TEST_F(RoutingModel, GridTableFullOrWqTableUnwritable) {
  section_options o;
  o.descriptions = "TG 2 (AE = 100, AV = 1) OL 1 " + kFixedChannel + "\n";
  // A w-q table that cannot be created is reported and skipped.
  std::filesystem::create_directory(dir_ / "wq_table.001");
  // Construction still succeeds; the error is reported and that table left out.
  auto model = Make(RoutingSection(o));
  // Named with the output folder it goes to.
  EXPECT_THAT(console_.str(), HasSubstr("error opening file " + (dir_ / "wq_table.001") +
                                        " (check user rights or disk space)"));
  // The same error goes to diag.xml at level 2.
  EXPECT_THAT(ReadFile(dir_ / "diag.xml"),
              HasSubstr("<line level=\"2\" description= \"error opening file " + (dir_ / "wq_table")));
  model->CleanUp();

  // Naming entries 1 up to kGridTableLimit − 1 leaves no free entry, so the next construction
  // stops with 12.
  for (int i = 1; i < kGridTableLimit; ++i) grids_[i].name = "grid" + std::to_string(i);
  EXPECT_THAT(ExpectCode(12, [&] { Make(RoutingSection(o)); }),
              HasSubstr("no more free grids in memory, (max. 1000)!"));
}

TEST_F(RoutingModel, LinkingFailures) {
  section_options o;
  // An internal inflow with no internal abstraction to feed it.
  o.descriptions = "TG 2 (AE = 100, AV = 1) ZL 1 = intern " + kFixedChannel + "\n";
  auto intern = Make(RoutingSection(o));
  // The runoff rows are handed in before the routing is initialized.
  intern->SetSubbasinRunoff(runoff_rows_);
  // Construction accepts it; the missing link shows only in InitializeRouting, with 302.
  EXPECT_THAT(
      ExpectCode(302, [&] { intern->InitializeRouting(); }),
      HasSubstr("\n ---> Error in connecting internal abstractions with internal inflows:\nin routing "
                "description 1 for TG 2:\nInternal Inflow ZL 1 has no conenction to an internal "
                "abstraction.\nthis is not allowed\n"));

  // The soil model off hands no runoff.
  auto model = Make(RoutingSection(section_options{}));
  // A null runoff is refused at once with 43.
  EXPECT_THAT(ExpectCode(43, [&] { model->SetSubbasinRunoff(nullptr); }),
              HasSubstr("No valid discharges for discharge routing!"));

  // A first data row that cannot be read.
  WriteFile(dir_ / "observed.txt", "YY MM DD HH Q\n2000 1 1 x 3\n");
  // The observed table is read during construction, so a bad first row stops Make with 203.
  EXPECT_THAT(ExpectCode(203, [&] { Make(RoutingSection(section_options{})); }),
              HasSubstr("error analysing or reading observed.txt at row"));
}

TEST_F(RoutingModel, OffOrWithoutSection) {
  section_options off;
  // flow_control 0 switches routing off.
  off.flow_control = 0;
  auto model = Make(RoutingSection(off));
  EXPECT_EQ(model->GetFlowControlParameter(), 0);
  // Link, Step and CleanUp still run on a switched-off model, and no qstat.txt appears.
  Link(*model);
  Step(*model, 1);
  model->CleanUp();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "qstat.txt"));
  EXPECT_THAT(console_.str(), HasSubstr("deleting module routing_model"));

  // The section is required as every module's is: a missing or misspelt one
  // is no routing switched off.
  for (const std::string& control : {std::string(), std::string("[routing_modell]\n0\n60\n")})
    EXPECT_THAT(ExpectCode(17, [&] { Make(control); }),
                HasSubstr("error in control file, [routing_model]; (EOF)not found!"));
}

TEST_F(RoutingModel, DescriptionsThatEndTheControlFileAreRead) {
  // The last description line is the file's last line, with and without its
  // line end.
  for (const std::string end : {"\n", ""}) {
    section_options o;
    // end is either a line end or nothing.
    o.descriptions = "TG 2 (AE = 100, AV = 1)\nOL 1 " + kFixedChannel + end;
    // Nothing after the section, so the description is the file's last line.
    o.after = "";
    auto model = Make(RoutingSection(o));
    Link(*model);
    // A delay of 7 in class 1, as in the pulse test, shows the channel was read whole both ways;
    // end.size() tells which run failed.
    EXPECT_EQ(model->Element(1).Row(1).table.delay[1], 7) << end.size();
    model->CleanUp();
  }
}

// ---------------------------------------------------------------- routing

TEST_F(RoutingModel, PulseThroughAFixedClassChannel) {
  section_options o;
  // kFixedChannel gives one sub-channel with a delay of 7 in class 1.
  o.descriptions = "TG 2 (AE = 100, AV = 1)\nOL 1 " + kFixedChannel + "\n";
  auto model = Make(RoutingSection(o));
  Link(*model);
  EXPECT_EQ(model->Element(1).Row(1).table.delay[1], 7);
  EXPECT_EQ(model->Element(1).Row(1).table.sub_channels, 1);
  // Three initialization passes, also announced on the console.
  EXPECT_EQ(model->InitializationPasses(), 3);
  EXPECT_THAT(console_.str(), HasSubstr("routing the initialization discharges (3 times)\n...\n"));

  // Outlet values of the first six steps; the pulse reaches the outlet at step 4.
  const double expected[] = {0, 0, 0, 0.708672, 1.216457, 0.871630};
  double total = 0;
  for (int step = 1; step <= 300; ++step) {
    // 10 mm from subbasin 1 in step 1 only.
    Runoff(1) = step == 1 ? 10.0 : 0.0;
    Step(*model, step);
    const double outlet = model->Flows().step[2];
    if (step <= 6) {
      EXPECT_NEAR(outlet, expected[step - 1], 5e-7) << step;
    }
    // Summing over 300 steps takes in the pulse's tail.
    total += outlet;
  }
  // 10 mm on half of the area reach the outlet as 5 mm over all of it.
  EXPECT_NEAR(total, 5.0, 1e-12);
}

TEST_F(RoutingModel, OutletWithoutChannels) {
  section_options o;
  // An outlet with no OL, SUMTRIB or other line.
  o.descriptions = "TG 2 (AE = 50, AV = 1)\n";
  auto model = Make(RoutingSection(o));
  Runoff(1) = 3.0;
  Runoff(2) = 1.5;
  Link(*model);
  Step(*model, 1);
  EXPECT_EQ(model->Element(1).RowCount(), 0);
  // Without a channel subbasin 1's 3.0 does not reach subbasin 2, whose flow is its own 1.5.
  EXPECT_NEAR(model->Flows().step[2], 1.5, 1e-15);
  EXPECT_NEAR(model->Flows().step[1], 3.0, 1e-15);
}

TEST_F(RoutingModel, ConstantInputLeavesEveryChannelInEquilibrium) {
  section_options o;
  // The reference channel with its 31 classes, as in CountsAndWqTables.
  o.wq = "1 1000 30 4";
  o.descriptions = "TG 2 (AE = 100, AV = 1)\nOL 1 " + kReferenceChannel + "\n";
  auto model = Make(RoutingSection(o));
  // Both subbasins are half the area: 0.5 × 0.8 + 0.5 × 0.2 = 0.5 at the outlet.
  Runoff(1) = 0.8;
  Runoff(2) = 0.2;
  Link(*model);
  for (int step = 1; step <= 24; ++step) {
    Step(*model, step);
    // Holds from step 1: the initialization passes leave the channel at equilibrium, so no rise is
    // seen.
    ASSERT_NEAR(model->Flows().step[2], 0.5, 1e-12) << step;
    ASSERT_NEAR(model->Flows().step[1], 0.8, 1e-15) << step;
  }
}

TEST_F(RoutingModel, WaterBalanceOfTwoElementsInAChain) {
  // Element 1 gathers subbasins 1 and 2 at 3; element 2 takes 3 and the
  // summed channel of 4 and 5 to 6. Every drop of runoff leaves at 6.
  Zones({1, 2, 3, 4, 5, 6}, {0.1, 0.2, 0.15, 0.25, 0.1, 0.2}, 80.0);
  // Area divisors of the upstream TG 3 and the downstream TG 6.
  struct Case {
    double upstream_divisor, downstream_divisor;
  };
  // Divisors 1 and 1, then 2 and 0.5.
  for (const Case& c : {Case{1, 1}, Case{2, 0.5}}) {
    section_options o;
    o.descriptions = "TG 3 (AE = 36, AV = " + std::to_string(c.upstream_divisor) + ") OL 1 " + kFixedChannel +
                     " OL 2 " + kFixedChannel +
                     "\nTG 6 (AE = 80, AV = " + std::to_string(c.downstream_divisor) + ") OL 3 " +
                     kFixedChannel + "\nSUMTRIB 4 & 5 " + kFixedChannel + "\n";
    auto model = Make(RoutingSection(o));
    for (int z = 1; z <= 6; ++z) Runoff(z) = 0.0;
    Link(*model);
    double entered = 0, left = 0;
    // fraction[6] is 1 because outlet 6 gathers all six subbasins.
    const std::vector<double>& fraction = model->Areas().fraction;
    for (int step = 1; step <= 400; ++step) {
      for (int z = 1; z <= 6; ++z) {
        // z × 1.5 + step for five steps, e.g. subbasin 4 at step 2 gives 8 mm; then nothing, and
        // 400 steps drain the channels.
        Runoff(z) = step <= 5 ? z * 1.5 + step : 0.0;
        // Volume entered: depth times the subbasin's share of the area of 80.
        entered += Runoff(z) * zones_[static_cast<size_t>(z)].area_fraction * 80.0;
      }
      Step(*model, step);
      // The outlet's flow is scaled by its divisor, which is divided out again; the upstream
      // divisor needs no term, so the balance holds whatever it is.
      left += model->Flows().step[6] * fraction[6] * 80.0 / c.downstream_divisor;
    }
    EXPECT_NEAR(fraction[6], 1.0, 1e-15);
    // Balance within a relative 1e-9 in both cases.
    EXPECT_NEAR(left, entered, 1e-9 * entered) << c.upstream_divisor << " " << c.downstream_divisor;
  }
}

TEST_F(RoutingModel, RoughFloodPlainDelaysStayInsideTheirLines) {
  // Flow times that rise with the discharge: the delay of the highest
  // classes exceeds that of the lowest.
  section_options o;
  // 10 intervals give 11 classes; 2 time sub-intervals.
  o.wq = "1 1000 10 2";
  // Small Bm and Tm and a Bv of 2000, so the higher classes spread over the flood plain.
  o.descriptions = "TG 2 (AE = 100, AV = 1) OL 1 " + Channel("1 1 2 2000 0.2 30 1 0.001 10000 100") + "\n";
  auto model = Make(RoutingSection(o));
  Link(*model);
  const wq_table& table = model->Element(1).Row(1).table;
  // The largest delay of classes 1..classes must exceed class 1's, so the delays vary with
  // discharge.
  ASSERT_GT(*std::max_element(table.delay.begin() + 1, table.delay.begin() + table.classes + 1),
            table.delay[1]);
  for (int step = 1; step <= 400; ++step) {
    // 3 mm over 20 steps, then 380 dry steps through the varying delays; every outlet value must
    // stay finite.
    Runoff(1) = step <= 20 ? 3.0 : 0.0;
    Step(*model, step);
    ASSERT_TRUE(std::isfinite(model->Flows().step[2])) << step;
  }
}

TEST_F(RoutingModel, DischargeUnitsAndInflows) {
  // 3.6 mm per hour on 1 km2 is 1 m3/s; a constant inflow of 2 m3/s adds 2.
  Zones({1, 2}, {0.5, 0.5}, 2.0);
  struct Case {
    int unit;
    std::string title;
    std::string row;
  };
  // Unit 1 writes m3/s: subbasin 1 gives 1 and the outlet 1 + 1 + 2 = 4; unit 0 writes mm: 4 m3/s
  // for an hour are 14400 m3, 7.2 mm over 2 km2; any other unit keeps mm under a title that says
  // so.
  const Case cases[] = {
      {0, "routed discharge [mm per subbasin] ", "2000\t 1\t 1\t 3\t3.60000\t7.20000\n"},
      {1, "routed discharge [ m3 per sec ] ", "2000\t 1\t 1\t 3\t1.00000\t4.00000\n"},
      {2, "routed discharge (unknown measure)", "2000\t 1\t 1\t 3\t3.60000\t7.20000\n"},
  };
  for (const Case& c : cases) {
    section_options o;
    // A constant inflow of 2 through its own channel.
    o.descriptions =
        "TG 2 (AE = 2, AV = 1) OL 1 " + kFixedChannel + " ZL 1 = constant 2 " + kFixedChannel + "\n";
    // The second argument of Make is the discharge unit.
    auto model = Make(RoutingSection(o), c.unit);
    Runoff(1) = Runoff(2) = 3.6;
    Link(*model);
    for (int step = 1; step <= 3; ++step) Step(*model, step);
    model->CleanUp();
    // The statistics output holds the title followed by _submodel:routing_model.
    EXPECT_THAT(Statistics(), HasSubstr("\n" + c.title + "_submodel:routing_model\n")) << c.unit;
    // The row of step 3: date fields, then one value per subbasin.
    EXPECT_EQ(LastRow(), c.row) << c.unit;
  }
  // The inflow's channel writes its table under the ZL name.
  EXPECT_TRUE(std::filesystem::exists("wq_tabZL.001"));
}

TEST_F(RoutingModel, ObservedDischargeTakesThePlaceOfTheRoutedOne) {
  std::string rows;
  // Hourly rows of 4 from 1 Jan 1:00; h = 23 gives day 2 at hour 0.
  for (int h = 0; h < 240; ++h)
    rows += "2000 1 " + std::to_string(1 + (1 + h) / 24) + " " + std::to_string((1 + h) % 24) + " 4\n";
  WriteFile(dir_ / "observed.txt", "YY MM DD HH Q\n" + rows);
  // With 1 the outlet keeps the routed 0; with 2 the observed value replaces subbasin 1's.
  for (int flow_control : {1, 2}) {
    section_options o;
    o.flow_control = flow_control;
    // Subbasin 1 is column 1 of the table.
    o.descriptors = {"1 1"};
    o.descriptions = "TG 2 (AE = 100, AV = 1) OL 1 " + kFixedChannel + "\n";
    auto model = Make(RoutingSection(o));
    Link(*model);
    // The 150 steps stay within the 240 rows.
    for (int step = 1; step <= 150; ++step) Step(*model, step);
    // Half of the area delivers the observed 4 mm instead of no runoff.
    EXPECT_NEAR(model->Flows().step[2], flow_control == 2 ? 2.0 : 0.0, 1e-9) << flow_control;
    model->CleanUp();
  }
}

TEST_F(RoutingModel, ObservedDischargeInCubicMetresEntersAsTheDepthOfItsSubbasin) {
  // An observed 4 m3/s at subbasin 1, routing written in m3/s: the outlet of
  // subbasin 2 (no runoff of its own) carries those 4 m3/s.
  std::string rows;
  for (int h = 0; h < 240; ++h)
    rows += "2000 1 " + std::to_string(1 + (1 + h) / 24) + " " + std::to_string((1 + h) % 24) + " 4\n";
  WriteFile(dir_ / "observed.txt", "YY MM DD HH Q\n" + rows);
  section_options o;
  o.flow_control = 2;
  o.descriptors = {"1 1"};
  o.descriptions = "TG 2 (AE = 100, AV = 1) OL 1 " + kFixedChannel + "\n";
  // Unit 1, m3/s.
  auto model = Make(RoutingSection(o), 1);
  Link(*model);
  for (int step = 1; step <= 150; ++step) Step(*model, step);
  model->CleanUp();
  // The last row before the efficiency block.
  const std::string table = Statistics();
  // The last data row is the one before the first line starting with ----.
  const std::size_t block = table.find("\n----");
  ASSERT_NE(block, std::string::npos);
  // Step n falls on hour n of 1 Jan, so step 150 is 7 Jan 6:00; subbasin 1's column stays 0 while
  // the outlet carries the observed 4.
  EXPECT_EQ(table.substr(table.rfind('\n', block - 1) + 1, block - table.rfind('\n', block - 1) - 1),
            "2000\t 1\t 7\t 6\t0.00000\t4.00000");
}

TEST_F(RoutingModel, AfterTheObservedTableEndsTheRoutedDischargeReturns) {
  // Five observed hours of 4 mm, then the table ends: neither its last row
  // nor zeros may stand in for the routed 2 mm afterwards.
  std::string rows;
  // Rows for 1:00 to 5:00 only.
  for (int h = 1; h <= 5; ++h) rows += "2000 1 1 " + std::to_string(h) + " 4\n";
  WriteFile(dir_ / "observed.txt", "YY MM DD HH Q\n" + rows);
  section_options o;
  o.flow_control = 2;
  o.descriptors = {"1 1"};
  o.descriptions = "TG 2 (AE = 100, AV = 1) OL 1 " + kFixedChannel + "\n";
  auto model = Make(RoutingSection(o));
  Runoff(1) = 2.0;
  Link(*model);
  for (int step = 1; step <= 150; ++step) Step(*model, step);
  // After the table, subbasin 1's routed 2 mm over half the area give 1.0 again.
  EXPECT_NEAR(model->Flows().step[2], 1.0, 1e-9);
}

// ---------------------------------------------------------------- observed discharge

class Efficiency : public RoutingModel {
 protected:
  // One subbasin with column 1 of the observed table; the discharge is the
  // runoff itself (no description).
  void Run(const std::vector<double>& simulated, int offset, const std::string& observed) {
    // One subbasin covering an area of 10.
    Zones({1}, {1.0}, 10.0);
    WriteFile(dir_ / "observed.txt", observed);
    section_options o;
    // Subbasin 1 is compared with column 1.
    o.descriptors = {"1 1"};
    // The number of leading steps left out of the efficiency, as OffsetAndTooFewPairs shows.
    o.offset = offset;
    // No description: the outlet discharge is the runoff itself.
    o.descriptions = "";
    auto model = Make(RoutingSection(o));
    Link(*model);
    for (size_t step = 1; step <= simulated.size(); ++step) {
      Runoff(1) = simulated[step - 1];
      Step(*model, static_cast<int>(step));
    }
    model->CleanUp();
  }
  // Hourly rows from the start date on: `values`, then `more` rows of 1.
  static std::string Observed(const std::vector<double>& values, int more = 20) {
    std::string text = "YY MM DD HH Q\n";
    // i = 0 gives 1 Jan 1:00, i = 23 gives 2 Jan 0:00; rows past values hold 1.0 so the table
    // outlasts the run.
    for (size_t i = 0; i < values.size() + more; ++i) {
      const int h = 1 + static_cast<int>(i);
      text += "2000 1 " + std::to_string(1 + h / 24) + " " + std::to_string(h % 24) + " " +
              std::to_string(i < values.size() ? values[i] : 1.0) + "\n";
    }
    return text;
  }
  std::string ZeroShiftRows() {
    std::string rows;
    std::istringstream lines(Statistics());
    // Keeps lines holding a shift-0 field and starting with an upper-case letter, which leaves out
    // lower-case rows such as lin. R-square.
    for (std::string line; std::getline(lines, line);)
      if (line.find("\t0\t") != std::string::npos && std::isupper(static_cast<unsigned char>(line[0])))
        rows += line + "\n";
    return rows;
  }
};

TEST_F(Efficiency, ShiftZeroRowsAgainstIndependentFormulas) {
  const std::vector<double> observed = {2, 4, 3, 5, 6}, simulated = {2.5, 3.5, 3, 5.5, 5};
  // Linear: the observed mean is 4, the spread 4+0+1+1+4 = 10 and the squared errors
  // 0.25+0.25+0+0.25+1 = 1.75, so 1 − 0.175 = 0.825; taking out the mean bias of −0.1 leaves 1.7
  // and 0.83.
  Run(simulated, 0, Observed(observed));
  // Nash-Sutcliffe of the values and of their logarithms, each also without
  // the mean bias; the logarithmic bias is nearly 0, so both log rows agree.
  EXPECT_EQ(ZeroShiftRows(),
            "LIN. R-SQUARE\t0\t0.8250\nLOG. "
            "R-SQUARE\t0\t0.8539\nCOEFF.VAR.LIN\t0\t0.8300\nCOEFF.VAR.LOG\t0\t0.8539\n");
  double mean = 0, error = 0, spread = 0;
  // Mean of the observed values' logarithms.
  for (double o : observed) mean += std::log(o) / 5;
  for (size_t i = 0; i < 5; ++i) {
    error += std::pow(std::log(simulated[i]) - std::log(observed[i]), 2);
    spread += std::pow(std::log(observed[i]) - mean, 2);
  }
  // The same formula on logarithms gives the 0.8539 of the LOG rows.
  EXPECT_NEAR(1 - error / spread, 0.8539, 5e-5);
  // At the first step the rows before the window's start repeat its first row.
  EXPECT_THAT(Statistics(), HasSubstr("lin. R-square\t-1\t"));
}

TEST_F(Efficiency, OffsetAndTooFewPairs) {
  // Five steps of nonsense first, left out by the offset.
  Run({50, 60, 70, 80, 90, 2.5, 3.5, 3, 5.5, 5}, 5, Observed({1, 1, 1, 1, 1, 2, 4, 3, 5, 6}));
  // Offset 5 drops the first five pairs, so the rest matches the 0.8250 above.
  EXPECT_THAT(ZeroShiftRows(), HasSubstr("LIN. R-SQUARE\t0\t0.8250\n"));
  // Two pairs are too few; -9999 is written instead.
  Run({2.5, 3.5}, 0, Observed({2, 4}));
  EXPECT_THAT(ZeroShiftRows(), HasSubstr("LIN. R-SQUARE\t0\t-9999.0000\n"));
}

TEST_F(Efficiency, WithoutObservedTable) {
  // A missing file: routing without comparison and without efficiency block.
  Zones({1}, {1.0}, 10.0);
  // No observed.txt here; construction reports that and goes on.
  auto model = Make(RoutingSection(section_options{}));
  EXPECT_THAT(console_.str(), HasSubstr("error opening observed.txt\nRouting will be done without comparison "
                                        "to observed discharge data!"));
  Link(*model);
  Step(*model, 1);
  model->CleanUp();
  // Without a table no efficiency rows are written.
  EXPECT_THAT(Statistics(), Not(HasSubstr("R-SQUARE")));

  // A table that does not hold the start date: every step reports it.
  Run({1, 2, 3}, 0, "YY MM DD HH Q\n1999 1 1 0 1\n1999 1 1 1 2\n");
  // The table ends before the start, so each step reports its missing date, here step 3 at 3:00,
  // with where the file ends.
  EXPECT_THAT(console_.str(),
              HasSubstr("observed runoff: actual date 1.1.2000 3h not found (end of discharge "
                        "file at 1.1.1999, 1h)"));
  // No pairs, so -9999.
  EXPECT_THAT(ZeroShiftRows(), HasSubstr("LIN. R-SQUARE\t0\t-9999.0000\n"));
}

TEST_F(Efficiency, StartSearchWithMinutes) {
  // Rows at half past the hour: with a minute column the run's start (1:00)
  // is not among them.
  Run({1, 2, 3}, 0, "YY MM DD HH mm Q\n2000 1 1 0 30 1\n2000 1 1 1 30 2\n2000 1 1 2 30 3\n");
  // With minutes the rows at :30 never match 1:00.
  EXPECT_THAT(console_.str(), HasSubstr("observed runoff: actual date 1.1.2000 1h not found"));
  // Clears the console before the second run.
  console_.str("");
  std::string on_the_hour = "YY MM DD HH mm Q\n2000 1 1 0 30 1\n";
  // Rows on the hour from 1:00 to 20:00, after one 0:30 row before the start.
  for (int h = 1; h <= 20; ++h) on_the_hour += "2000 1 1 " + std::to_string(h) + " 0 2\n";
  Run({1, 2, 3}, 0, on_the_hour);
  EXPECT_THAT(console_.str(), Not(HasSubstr("not found")));
}

TEST_F(Efficiency, EveryRowIsTheRowOfItsStep) {
  // A row left out after the window's first fill: the step that reads the row
  // after it ends the run.
  std::string gap = Observed({2, 4, 3, 5, 6}, 30);
  // The row for 1 Jan 20:00 is erased with its line end.
  const std::size_t row = gap.find("2000 1 1 20 ");
  gap.erase(row, gap.find('\n', row) + 1 - row);
  EXPECT_THAT(ExpectCode(203,
                         [&] {
                           // Twelve steps already reach the error, though the gap lies at 20:00.
                           Run({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0, gap);
                         }),
              HasSubstr("error analysing or reading observed.txt at row 20 of its data: it is dated 1.1.2000 "
                        "21:00, but the row of the step after the row before it is due"));
  // Half-hour steps: a table without a minute column stands for whole hours;
  // with one, every row is due at its half hour.
  std::string hours = "YY MM DD HH Q\n", half_hours = "YY MM DD HH mm Q\n";
  // k = 2 gives 1:00; k = 3 gives 1:30 in the table with minutes and hour 1 again in the one
  // without.
  for (int k = 2; k <= 60; ++k) {
    const std::string date = "2000 1 1 " + std::to_string(k / 2);
    hours += date + " 1\n";
    half_hours += date + (k % 2 == 0 ? " 0" : " 30") + " 1\n";
  }
  Zones({1}, {1.0}, 10.0);
  for (const std::string& table : {hours, half_hours}) {
    WriteFile(dir_ / "observed.txt", table);
    section_options o;
    // Half-hour steps.
    o.time_interval = 30;
    o.descriptors = {"1 1"};
    o.descriptions = "";
    auto model = Make(RoutingSection(o));
    Link(*model);
    for (int step = 1; step <= 30; ++step) Step(*model, step);
    // Neither table may stop the run.
    EXPECT_THAT(console_.str(), Not(HasSubstr("FATAL"))) << table.substr(0, 40);
  }
}

TEST_F(Efficiency, ReadErrorInALaterBlock) {
  // The first block ends before the start date; the row after it is broken.
  std::string text = "YY MM DD HH Q\n";
  // Many rows before the start date, then the start row and a broken one.
  for (int i = 0; i < 41666; ++i) text += "1999 1 1 0 1\n";
  text += "2000 1 1 1 5\n2000 1 1 2 x\n";
  WriteFile(dir_ / "observed.txt", text);
  Zones({1}, {1.0}, 10.0);
  section_options o;
  o.descriptors = {"1 1"};
  // Make stops with 203 although the broken row follows the start row.
  EXPECT_THAT(ExpectCode(203, [&] { Make(RoutingSection(o)); }),
              HasSubstr("error analysing or reading observed.txt at row"));
}

// ---------------------------------------------------------------- lakes

TEST_F(RoutingModel, PrecipitationOnLakes) {
  // Two rows of two cells; the lake covers the cells (1,2) and (2,1).
  settings_.nrows = settings_.last_row = 2;
  // A 2×2 grid; every row holds columns 1..2, index 0 is padding.
  settings_.ncols = 2;
  ranges_.assign(3, row_range{1, 2});
  settings_.row_ranges = ranges_.data();
  std::vector<std::vector<double>> cells = {{0, 0, 0}, {0, 1, 1}, {0, 1, 1}};
  // -9999 marks no lake; code 3 marks the two lake cells.
  std::vector<std::vector<double>> lakes = {{0, 0, 0}, {0, -9999, 3}, {0, 3, -9999}};
  std::vector<std::vector<double>> rain = {{0, 0, 0}, {0, 1.5, 2.5}, {0, 3.5, 4.5}};
  std::vector<double*> zone_rows, lake_rows, rain_rows;
  for (int r = 0; r < 3; ++r) {
    zone_rows.push_back(cells[static_cast<size_t>(r)].data());
    lake_rows.push_back(lakes[static_cast<size_t>(r)].data());
    rain_rows.push_back(rain[static_cast<size_t>(r)].data());
  }
  // Registers a grid under the name the model looks it up by.
  auto put = [&](int index, const char* grid, double** data) {
    grids_[index].name = grid;
    grids_[index].data = data;
  };
  put(1, "zonegrid", zone_rows.data());
  put(2, "lake_codes", lake_rows.data());
  put(3, "ponding_storage", rain_rows.data());
  // The rain grid serves as ponding, transpiration and precipitation alike.
  put(4, "real_transpiration0", rain_rows.data());
  put(5, "precipitation", rain_rows.data());

  section_options o;
  // The lake section switches lakes on.
  o.after = "\n[lake_model]\n1 lakes on\n1\n2\n3\n0 readgrids\n";
  auto model = Make(RoutingSection(o), 0, 1);
  EXPECT_EQ(model->LakeSwitch(), 1);
  EXPECT_EQ(model->SkipInitialization(), 0);  // from "[lake_model]", not the read mode
  Link(*model);
  // Both lake cells are counted on rank 0.
  EXPECT_THAT(console_.str(), HasSubstr("lakeCellsPerMPIRank[0] 2"));
  EXPECT_THAT(console_.str(), HasSubstr("routing the initialization discharges"));
  Step(*model, 1);
  // Step puts PrecOnLakes in entry 6, the first free one.
  double** lake_input = grids_[6].data;
  ASSERT_EQ(grids_[6].name, "PrecOnLakes");
  // Precipitation lands only on lake cells: 2.5 at (1,2), 3.5 at (2,1), zero elsewhere.
  EXPECT_EQ(lake_input[1][1], 0.0);
  EXPECT_EQ(lake_input[1][2], 2.5);
  EXPECT_EQ(lake_input[2][1], 3.5);
  EXPECT_EQ(lake_input[2][2], 0.0);
  model->CleanUp();
  // CleanUp frees the lake grid.
  EXPECT_FALSE(grids_[6].in_use());

  // Lake modelling needs the ponding grid.
  grids_[3].name = "other";
  // Construction succeeds; the missing ponding grid shows only in LinkInputGrids, with 33.
  auto without = Make(RoutingSection(o));
  EXPECT_THAT(ExpectCode(33, [&] { without->LinkInputGrids(false); }),
              HasSubstr("ponding_storage not found"));
}

}  // namespace
}  // namespace velmo
