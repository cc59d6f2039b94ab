// Routing descriptions: keywords as words, parts in row order, what cannot be read, w-q settings.
#include "routing/routing_description.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo {
namespace {

// Ten labelled values in the order a channel group must hold them: kh, kv, Bm, Bv, Tm, Mm, Mv, I,
// L, AE. Values are read by their place, so in the tests below values[0] is kh = 3, values[8] is L
// = 9 and values[9] is AE = 50.
constexpr const char* kValues =
    "(kh = 3, kv = 3, Bm = 10, Bv = 50, Tm = 5, Mm = 30, Mv = 20, I = 0.001, L = 9, AE = 50)";

// A keyword counts only as a whole word. A letter, digit or underscore before it blocks it ("VOL",
// "xSUMTRIB", "_OL"), and so does a letter or underscore after it ("OLx", "SPs", "SP_class"). A
// digit after it is allowed ("OL4", "SP1", "SUMTRIB2"). "&" counts even when glued between digits,
// as in "2&3".
TEST(Keywords, CountOnlyAsWords) {
  struct Case {
    const char* text;
    const char* keyword;
    int count;
  };
  const Case cases[] = {
      {"OL 3 (...) OL4 (...)", "OL", 2},  // a digit may follow
      {"VOL = 3, OLx, _OL", "OL", 0},
      {"TG 2 (see the SPeicher notes)", "SP", 0},
      {"SP_class, SPs", "SP", 0},
      {"(SP) SP1", "SP", 2},
      {"SUMTRIB 1 & 2&3", "&", 2},
      {"xSUMTRIB 1, SUMTRIB2", "SUMTRIB", 1},
      {"TG2 TG 3", "TG", 2},
  };
  // Streaming the text names the failing case, since all cases share one expectation.
  for (const Case& c : cases) EXPECT_EQ(CountOccurrences(c.text, c.keyword), c.count) << c.text;

  // A line is a description line when it holds a keyword as a word, even after leading blanks.
  // Words that merely start with a keyword's letters, such as "Speicher" or "SPs", do not make
  // one.
  EXPECT_TRUE(IsDescriptionLine("   OL 3 (kh = 1)"));
  EXPECT_TRUE(IsDescriptionLine("ZL 1 = constant 2"));
  EXPECT_FALSE(IsDescriptionLine("a comment on the Speicher and SPs"));
  EXPECT_FALSE(IsDescriptionLine("[lake_model]"));
  EXPECT_FALSE(IsDescriptionLine(""));

  // One line with every kind of part, so each count below can be checked against a single text.
  const keyword_counts counts = CountKeywords("TG 1 TG 2 OL 3 SUMTRIB 4 & 5 & 6 ZL 1 AL 2 SP 1");
  // "TG" appears twice but yields one outlet, while each "&" adds to joins (two here, so joins is
  // 2).
  EXPECT_EQ(counts.outlets, 1);  // a line counts once as an outlet
  EXPECT_EQ(counts.tributaries, 1);
  EXPECT_EQ(counts.summed, 1);
  EXPECT_EQ(counts.joins, 2);
  EXPECT_EQ(counts.inflows, 1);
  EXPECT_EQ(counts.abstractions, 1);
  EXPECT_EQ(counts.reservoirs, 1);
}

TEST(Description, PartsInRowOrder) {
  const std::string text = std::string("TG 7 (AE = 120.5, AV = 2) ZL 2 = constant 2.5 ") + kValues +
                           " SUMTRIB 4 & 5 & 6 " + kValues + " OL3 " + kValues + " ZL 1 = intern " + kValues;
  // "AE" of the TG group becomes area and "AV" becomes divisor, so 120.5 and 2 are expected below.
  const routing_description d = ParseRoutingDescription(text);
  EXPECT_EQ(d.outlet_code, 7);
  EXPECT_EQ(d.area, 120.5);
  EXPECT_EQ(d.divisor, 2.0);
  // ASSERT stops the test before the indexed checks could read past the end. The order is by kind,
  // not by text: ZL 2 comes first in the text but lands at index 2.
  ASSERT_EQ(d.channels.size(), 4u);
  // Tributaries, then summed channels, then inflows, each in text order.
  EXPECT_EQ(d.channels[0].kind, channel_kind::tributary);
  EXPECT_EQ(d.channels[0].code, 3);
  // values[8] is the ninth value, L = 9 in kValues.
  EXPECT_EQ(d.channels[0].values[8], 9.0);
  EXPECT_EQ(d.channels[1].kind, channel_kind::summed);
  EXPECT_EQ(d.channels[1].code, 4);
  // joined holds only the codes after each "&". The first code, 4, is the channel's own code.
  EXPECT_EQ(d.channels[1].joined, (std::vector<int>{5, 6}));
  EXPECT_EQ(d.channels[1].values[0], 3.0);
  EXPECT_EQ(d.channels[2].kind, channel_kind::inflow);
  EXPECT_EQ(d.channels[2].code, 2);
  EXPECT_EQ(d.channels[2].mode, inflow_mode::constant);
  EXPECT_EQ(d.channels[2].constant, 2.5);
  // The constant 2.5 is read before the group, so the group's tenth value, AE = 50, is still
  // values[9].
  EXPECT_EQ(d.channels[2].values[9], 50.0);
  EXPECT_EQ(d.channels[3].mode, inflow_mode::internal);
  EXPECT_TRUE(d.abstractions.empty());
  EXPECT_TRUE(d.reservoirs.empty());

  // Covers the remaining modes: an external table, an unknown inflow word, an abstraction and a
  // reservoir, all parsed from one text.
  const routing_description modes = ParseRoutingDescription(
      std::string("TG 1 (AE=1, AV=1) ZL 1 = extern q.txt 1 2 ") + kValues + " ZL 2 = foo " + kValues +
      " AL 1 = intern_with_rule SP 4 (file = r.txt, V0 = 1, C0 = 0)");
  EXPECT_EQ(modes.channels[0].mode, inflow_mode::external);
  EXPECT_EQ(modes.channels[0].file, "q.txt");
  // "q.txt 1 2" gives the start row first and the column second.
  EXPECT_EQ(modes.channels[0].start_row, 1);
  EXPECT_EQ(modes.channels[0].column, 2);
  EXPECT_EQ(modes.channels[0].values[0], 3.0);
  // An unknown inflow word does not throw. It is kept in mode_word with mode unknown, whereas an
  // unknown abstraction mode throws code 44 (see ReservoirParts).
  EXPECT_EQ(modes.channels[1].mode, inflow_mode::unknown);
  EXPECT_EQ(modes.channels[1].mode_word, "foo");
  ASSERT_EQ(modes.abstractions.size(), 1u);
  EXPECT_EQ(modes.abstractions[0].mode, abstraction_mode::internal_rule);
  ASSERT_EQ(modes.reservoirs.size(), 1u);
  EXPECT_EQ(modes.reservoirs[0].code, 4);
}

TEST(Description, AbstractionParts) {
  struct Case {
    std::string part;
    abstraction_mode mode;
    std::string result_file, input_file;
    int column;
    double threshold, fraction, maximum;
    bool discharge_unit;
  };
  // Two spellings set discharge_unit: "m3/s" after Qmax inside the brackets, or "unit = m^3/s".
  // "unit = mm" does not, and neither does "m3/s" after the closing bracket (AL 3). Fields a mode
  // does not use stay 0 or empty.
  const Case cases[] = {
      // The file name follows the mode word, or a label and its "=".
      {"AL 1 = extern abstraction_1.txt (Qmin = 2, f = 0.5, Qmax = 3 m3/s)", abstraction_mode::external,
       "abstraction_1.txt", "", 0, 2, 0.5, 3, true},
      {"AL 1 = extern (file = out.txt, Qmin = 2, f = 0.5, Qmax = 3, unit = m^3/s)",
       abstraction_mode::external, "out.txt", "", 0, 2, 0.5, 3, true},
      {"AL 2 = intern (Qmin = 0.1, f = 1, Qmax = 4, unit = mm)", abstraction_mode::internal, "", "", 0, 0.1,
       1, 4, false},
      {"AL 3 = intern (Qmin = 0.1, f = 1, Qmax = 4) m3/s", abstraction_mode::internal, "", "", 0, 0.1, 1, 4,
       false},
      {"AL 4 = from_file (input_file = in.txt, column = 3, file = taken.txt)", abstraction_mode::from_file,
       "taken.txt", "in.txt", 3, 0, 0, 0, false},
      {"AL 5 = extern_with_rule(file=rule.txt)", abstraction_mode::external_rule, "rule.txt", "", 0, 0, 0, 0,
       false},
      {"AL 6 = intern_with_rule_from_reservoir)", abstraction_mode::reservoir_rule, "", "", 0, 0, 0, 0,
       false},
  };
  for (const Case& c : cases) {
    // Each part sits between a TG and an OL, so the part's text must stop where "OL" begins.
    const routing_description d =
        ParseRoutingDescription("TG 1 (AE = 1, AV = 1) " + c.part + " OL 2 " + kValues);
    ASSERT_EQ(d.abstractions.size(), 1u) << c.part;
    const abstraction_part& a = d.abstractions[0];
    // The stored text runs up to the next part, so it includes the blank before "OL".
    EXPECT_EQ(a.text, c.part + " ") << c.part;  // up to the next part
    EXPECT_EQ(a.mode, c.mode) << c.part;
    EXPECT_EQ(a.result_file, c.result_file) << c.part;
    EXPECT_EQ(a.input_file, c.input_file) << c.part;
    EXPECT_EQ(a.column, c.column) << c.part;
    EXPECT_EQ(a.threshold, c.threshold) << c.part;
    EXPECT_EQ(a.fraction, c.fraction) << c.part;
    EXPECT_EQ(a.maximum, c.maximum) << c.part;
    EXPECT_EQ(a.discharge_unit, c.discharge_unit) << c.part;
  }
}

TEST(Description, ReservoirParts) {
  const routing_description d = ParseRoutingDescription(
      "TG 1 (AE = 1, AV = 1) SP 3 (file = res.txt, V0 = 1.5e6, A0 = 1e5, W0 = 400, C0 = 0 0, dTmin = 30, "
      "UseRunningAvg = 24) SP 4 (file = b.txt, V0 = 0, C0 = 0)");
  // "C0 = 0 0" holds two numbers, yet the reservoir is still read, and both SP parts are found.
  ASSERT_EQ(d.reservoirs.size(), 2u);
  const reservoir_part& r = d.reservoirs[0];
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.result_file, "res.txt");
  EXPECT_EQ(r.initial_volume, 1.5e6);
  EXPECT_EQ(r.area, 1e5);
  EXPECT_EQ(r.level, 400.0);
  EXPECT_EQ(r.minimum_step, 30.0);
  EXPECT_EQ(r.running_average_hours, 24);
  // Keys are looked for in the reservoir's own part: the defaults hold.
  EXPECT_EQ(d.reservoirs[1].area, 0.0);
  // SP 4 gives no dTmin or UseRunningAvg, so minimum_step falls back to 60 and the running average
  // to 0. The values given to SP 3 do not leak into it.
  EXPECT_EQ(d.reservoirs[1].minimum_step, 60.0);
  EXPECT_EQ(d.reservoirs[1].running_average_hours, 0);

  struct Case {
    std::string part;
    int code;
    std::string message;
  };
  // Abstraction errors carry code 44 and reservoir errors code 35. file, V0 and C0 are required
  // keys, V0 must be 0 or more, and dTmin must be above 0.
  const Case cases[] = {
      {"AL 1 = bogus", 44, "the modus \"bogus\" is not supported for abstraction 1"},
      {"SP 2 (V0 = 1, C0 = 0)", 35, "for reservoir 2: no \"file =\" found!"},
      {"SP 2 (file = a.txt, C0 = 0)", 35, "for reservoir 2: no \"V0 =\" found!"},
      {"SP 2 (file = a.txt, V0 = 1)", 35, "for reservoir 2: no \"C0 =\" found!"},
      {"SP 2 (file = a.txt, V0 = -1, C0 = 0)", 35, "for reservoir 2: \"V0\" must not be below 0"},
      {"SP 2 (file = a.txt, V0 = 1, C0 = 0, dTmin = 0)", 35, "for reservoir 2: \"dTmin\" must be above 0 s"},
  };
  for (const Case& c : cases) {
    try {
      ParseRoutingDescription("TG 1 (AE = 1, AV = 1) " + c.part);
      ADD_FAILURE() << "no error for " << c.part;
    } catch (const part_error& error) {
      EXPECT_EQ(error.code, c.code) << c.part;
      // rfind(message, 0) == 0 holds only when the error message starts with the expected text, so
      // the message may go on after it.
      EXPECT_EQ(error.message.rfind(c.message, 0), 0u) << c.part << ": " << error.message;
    }
  }
}

TEST(Description, WhatCannotBeRead) {
  struct Case {
    std::string text;
    std::string what;
  };
  // Each text breaks one item, and what must name exactly that item. Examples: "AV = )" leaves the
  // divisor unread, "nan" is refused as channel value 1, "ZL 1 constant" lacks its "=", an
  // external inflow with one number lacks its column, and from_file refuses column 0.
  const Case cases[] = {
      {"TG (AE = 1, AV = 1)", "the code after \"TG\""},
      {"TG 5 (AE = 1, AV = )", "the area divisor of \"TG 5\""},
      {"TG 5 (AE = x, AV = 1)", "the outlet area of \"TG 5\""},
      {"TG 5 (AE = 1, AV = 1) OL 3 (kh = 1, kv = 2, Bm = , Bv = 50, Tm = 5, Mm = 30, Mv = 20, I = 0.001, L = "
       "9, "
       "AE = 50)",
       "channel value 3 of \"OL 3\""},
      {"TG 5 (AE = 1, AV = 1) OL 3 (kh = nan, kv = 2, Bm = 10, Bv = 50, Tm = 5, Mm = 30, Mv = 20, I = 0.001, "
       "L = 9, "
       "AE = 50)",
       "channel value 1 of \"OL 3\""},
      {"TG 5 (AE = 1, AV = 1) OL (kh = 1)", "the code after \"OL\""},
      {"TG 5 (AE = 1, AV = 1) SUMTRIB 1 & x " + std::string(kValues), "a code after \"&\" of \"SUMTRIB 1\""},
      {"TG 5 (AE = 1, AV = 1) ZL 1 = constant " + std::string(kValues), "the constant inflow of \"ZL 1\""},
      {"TG 5 (AE = 1, AV = 1) ZL 1 constant", "the mode of \"ZL 1\""},
      {"TG 5 (AE = 1, AV = 1) ZL 1 = extern " + std::string(kValues), "the table file of \"ZL 1\""},
      {"TG 5 (AE = 1, AV = 1) ZL 1 = extern q.txt 1 " + std::string(kValues), "the column of \"ZL 1\""},
      {"TG 5 (AE = 1, AV = 1) ZL 1 = extern q.txt x 5 " + std::string(kValues), "the start row of \"ZL 1\""},
      {"TG 5 (AE = 1, AV = 1) AL 1 extern", "the mode of \"AL 1\""},
      {"TG 5 (AE = 1, AV = 1) AL 1 = intern (Qmin = 1, f = 2)", "the maximum of \"AL 1\""},
      {"TG 5 (AE = 1, AV = 1) AL 1 = from_file (file = x.txt)", "\"input_file\" of \"AL 1\""},
      {"TG 5 (AE = 1, AV = 1) AL 1 = from_file (input_file = x.txt, column = 0, file = y)",
       "a column of 1 or more of the input file of \"AL 1\""},
      {"TG 5 (AE = 1, AV = 1) SP (file = a)", "the code after \"SP\""},
  };
  for (const Case& c : cases) {
    try {
      ParseRoutingDescription(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const description_error& error) {
      // Unlike the message checks, what is compared whole, not by prefix.
      EXPECT_EQ(error.what, c.what) << c.text;
    }
  }
}

// Each group holds exactly its values: one left out would be taken from the
// next group, one too many would shift none but hide a slip.
TEST(Description, GroupsHoldTheirCountOfValues) {
  struct Case {
    std::string text;
    std::string message;  // empty: read
  };
  // values9 lacks Bv and values11 adds "x = 1", giving one value too few and one too many.
  const std::string values9 =
      "(kh = 3, kv = 3, Bm = 10, Tm = 5, Mm = 30, Mv = 20, I = 0.001, L = 9, AE = 50)";
  const std::string values11 =
      "(kh = 3, kv = 3, Bm = 10, Bv = 50, Tm = 5, Mm = 30, Mv = 20, I = 0.001, L = 9, AE = 50, x = 1)";
  const Case cases[] = {
      {"TG 4 (AE = 1, AV = 1) OL 2 " + values9 + " OL 3 " + kValues,
       "\"OL 2\" holds 9 value(s) in \"kh = 3, kv = 3, Bm = 10, Tm = 5, Mm = 30, Mv = 20, I = 0.001, L = 9, "
       "AE = "
       "50\", but 10 are due (kh, kv, Bm, Bv, Tm, Mm, Mv, I, L, AE)"},
      {"TG 4 (AE = 1, AV = 1) SUMTRIB 2 & 3 " + values11, "\"SUMTRIB 2\" holds 11 value(s)"},
      {"TG 4 (AE = 1, AV = 1) ZL 1 = constant 2 " + values9, "\"ZL 1\" holds 9 value(s)"},
      {"TG 4 (AE = 1) OL 2 " + std::string(kValues),
       "\"TG 4\" holds 1 value(s) in \"AE = 1\", but 2 are due (AE, AV)"},
      {"TG 4 (AE = 1, AV = 1, x = 2)", "\"TG 4\" holds 3 value(s)"},
      // A unit in brackets stays inside the group.
      {"TG 4 (AE (km2) = 1, AV = 1) OL 2 (kh (h) = 3, kv = 3, Bm = 10, Bv = 50, Tm = 5, Mm = 30, Mv = 20, "
       "I = 0.001, L (m) = 9, AE = 50)",
       ""},
      // Without brackets the values of a part run up to the next part.
      {"TG 4 AE = 1 AV = 1 OL 2 kh = 3 kv = 3 Bm = 10 Bv = 50 Tm = 5 Mm = 30 Mv = 20 I = 0.001 L = 9 AE = 50",
       ""},
      {"TG 4 AE = 1 AV = 1 OL 2 kh = 3 kv = 3 Bm = 10 Tm = 5 Mm = 30 Mv = 20 I = 0.001 L = 9 AE = 50 OL 3 " +
           std::string(kValues),
       "\"OL 2\" holds 9 value(s)"},
  };
  // An empty message means the text must parse. Otherwise it must throw a description_error whose
  // message starts with the expected text.
  for (const Case& c : cases) {
    try {
      ParseRoutingDescription(c.text);
      // Reached only without a throw, so the case passes only if it expected success.
      EXPECT_EQ(c.message, "") << c.text;
    } catch (const description_error& error) {
      EXPECT_EQ(error.message.rfind(c.message, 0), 0u) << c.text << ": " << error.message;
      // Needed because rfind("", 0) is 0 for any message: without this line, a throw on a text
      // meant to parse would pass.
      EXPECT_FALSE(c.message.empty()) << c.text << ": " << error.message;
    }
  }

  // The names are not read, but one that is not due at its place is named.
  const routing_description d = ParseRoutingDescription(
      "TG 4 (AE = 1, AV = 1) OL 2 (kh = 3, kv = 3, Bm = 10, Mm = 50, Tm = 5, Bv = 30, Mv = 20, I = 0.001, L "
      "= 9, "
      "AE = 50) AL 1 = intern (Qmax = 1, f = 0.5, Qmin = 0)");
  // Mm = 50 stands in Bv's place, the fourth, so it is read into values[3] regardless of its name.
  EXPECT_EQ(d.channels[0].values[3], 50.0);
  // Warnings come in text order, with 1-based places. A swap of two names gives two warnings, one
  // at each place.
  EXPECT_EQ(d.warnings,
            (std::vector<std::string>{"value 4 of \"OL 2\" is named \"Mm\" where \"Bv\" is due; it is read "
                                      "as Bv (the values are read by their place)",
                                      "value 6 of \"OL 2\" is named \"Bv\" where \"Mm\" is due; it is read "
                                      "as Mm (the values are read by their place)",
                                      "value 1 of \"AL 1\" is named \"Qmax\" where \"Qmin\" is due; it is "
                                      "read as Qmin (the values are read by their place)",
                                      "value 3 of \"AL 1\" is named \"Qmin\" where \"Qmax\" is due; it is "
                                      "read as Qmax (the values are read by their place)"}));
  // Units in brackets after a name, such as "(km2)" or "(h)", give no warning.
  EXPECT_TRUE(
      ParseRoutingDescription("TG 4 (AE (km2) = 1, AV = 1) OL 2 (kh (h) = 3, kv = 3, Bm = 10, Bv = 50, "
                              "Tm = 5, Mm = 30, Mv = 20, I = 0.001, L (m) = 9, AE = 50)")
          .warnings.empty());
  // "m3/s" after Qmax is taken as the unit and gives no warning.
  EXPECT_TRUE(ParseRoutingDescription("TG 4 (AE = 1, AV = 1) OL 2 " + std::string(kValues) +
                                      " AL 1 = extern a.txt (Qmin = 0, f = 0.5, Qmax = 1 m3/s)")
                  .warnings.empty());
}

// A reservoir's keys are found by their names: a misspelt one left its key
// at the default, and of a key given twice the first counted, both without
// a word.
TEST(Description, ReservoirKeysGivenTwiceOrUnknown) {
  // Every case shares this outlet group so that only the SP part differs.
  const std::string head = "TG 4 (AE = 1, AV = 1) ";
  const routing_description plain =
      ParseRoutingDescription(head +
                              "SP 1 (file = r.txt, V0 = 2e4, A0 (m2) = 1e4, W0 = 1250, C0 = 0 0, "
                              "dTmin = 60, UseRunningAvg = 2) the lake, W0 = 1250 m when full");
  // The stream after << is evaluated only on failure, that is when warnings is not empty, so
  // front() has an element. "W0 = 1250 m" after the closing bracket is not read as a second W0.
  EXPECT_TRUE(plain.warnings.empty()) << plain.warnings.front();
  EXPECT_EQ(plain.reservoirs[0].level, 1250.0);

  const routing_description misspelt =
      ParseRoutingDescription(head + "SP 1 (file = r.txt, V0 = 2e4, w0 = 1250, C0 = 0)");
  // "w0" does not match "W0", so level stays at its default 0 and one warning names the unknown
  // key.
  EXPECT_EQ(misspelt.reservoirs[0].level, 0.0);
  EXPECT_EQ(misspelt.warnings,
            (std::vector<std::string>{"the key \"w0\" of \"SP 1\" is none of its keys (file, V0, A0, W0, C0, "
                                      "dTmin, UseRunningAvg); it is passed over"}));
  // The same value twice is taken.
  EXPECT_EQ(ParseRoutingDescription(head + "SP 1 (file = r.txt, V0 = 2e4, W0 = 1250, C0 = 0, W0 = 1250.0)")
                .reservoirs[0]
                .level,
            1250.0);

  struct Case {
    std::string part, message;
  };
  // "1250" and "1250.0" differ only as text and raise no error; differing numbers do. The third
  // case has no brackets, so its keys run to the end of the part.
  const Case twice[] = {
      {"SP 1 (file = r.txt, V0 = 2e4, W0 = 1250, C0 = 0, W0 = 1300)",
       "for reservoir 1: the key \"W0\" is given twice with two values, \"1250\" and \"1300\""},
      {"SP 1 (file = r.txt, V0 = 2e4, C0 = 0, file = s.txt)",
       "for reservoir 1: the key \"file\" is given twice with two values, \"r.txt\" and \"s.txt\""},
      {"SP 1 file = r.txt V0 = 2e4 C0 = 0 0 V0 = 3e4",
       "for reservoir 1: the key \"V0\" is given twice with two values, \"2e4\" and \"3e4\""},
  };
  for (const Case& c : twice) {
    try {
      ParseRoutingDescription(head + c.part);
      ADD_FAILURE() << "no error for " << c.part;
    } catch (const part_error& error) {
      // Here the whole message is compared, and the code must be kReservoirKeyCode.
      EXPECT_EQ(error.code, kReservoirKeyCode) << c.part;
      EXPECT_EQ(error.message, c.message) << c.part;
    }
  }
}

// A decimal comma read the value as its whole part; a comma that separates
// two values goes on doing so.
TEST(Description, DecimalCommasAreRefusedNamingTheirToken) {
  struct Case {
    std::string text;
    std::string token;
  };
  // A comma followed by more digits is a decimal comma and is refused with the whole token named,
  // for outlet, channel, constant inflow and abstraction values alike.
  const Case cases[] = {
      {"TG 4 (AE = 1,5, AV = 1)", "1,5"},
      {"TG 4 (AE = 1, AV = 1) OL 2 (kh = 1,5, kv = 3, Bm = 10, Bv = 50, Tm = 5, Mm = 30, Mv = 20, I = 0.001, "
       "L = 9, AE = 50)",
       "1,5"},
      {"TG 4 (AE = 1, AV = 1) OL 2 (kh = 1, kv = 3, Bm = 10, Bv = 50, Tm = 5, Mm = 30, Mv = 20, I = 0.001, "
       "L = 5446,5, AE = 50)",
       "5446,5"},
      {"TG 4 (AE = 1, AV = 1) ZL 1 = constant 0,25 " + std::string(kValues), "0,25"},
      {"TG 4 (AE = 1, AV = 1) AL 1 = extern a.txt (Qmin = 0, f = 0,7, Qmax = 1)", "0,7"},
  };
  for (const Case& c : cases) {
    try {
      ParseRoutingDescription(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const description_error& error) {
      EXPECT_EQ(error.message.rfind("the value \"" + c.token + "\" holds a decimal comma", 0), 0u)
          << c.text << ": " << error.message;
    }
  }
  // A comma glued to the next label ("1.43,AV", "4,Bm") still separates two values, so values[2]
  // is Bm = 2.
  EXPECT_EQ(ParseRoutingDescription("TG 4 (AE = 1.43,AV = 1) OL 2 (kh = 1, kv = 4,Bm = 2, Bv = 12, Tm = 0.2, "
                                    "Mm = 25, Mv = 12, I = 0.015, L = 1500, AE = 0.64)")
                .channels[0]
                .values[2],
            2.0);
}

// A number glued by "," or ";" to a word that begins no further value was
// read alone ("L = 1200,x;" as 1200). Glued to a further value, to a part or
// to the unit after an abstraction's maximum it is read as before.
TEST(Description, ANumberGluedToAWordIsRefusedNamingItsToken) {
  const std::string outlet = "TG 4 (AE = 1, AV = 1) ";
  // The channel text stops before L, so each case adds its own L and AE.
  const std::string channel = "OL 2 (kh = 1, kv = 3, Bm = 10, Bv = 50, Tm = 5, Mm = 30, Mv = 20, I = 0.001, ";
  struct Case {
    std::string text;
    std::string token;
  };
  // A number glued by "," or ";" to a word that starts no further value is refused with the whole
  // token, in every kind of part.
  const Case refused[] = {
      {outlet + channel + "L = 1200,x; AE = 50)", "1200,x"},
      {outlet + channel + "L = 1200;x, AE = 50)", "1200;x"},
      {"TG 4 (AE = 1,x, AV = 1)", "1,x"},
      {outlet + "SUMTRIB 2 & 3,x " + kValues, "3,x"},
      {outlet + "ZL 1 = constant 0.25,x " + kValues, "0.25,x"},
      {outlet + "AL 1 = intern (Qmin = 0,x, f = 0.5, Qmax = 1)", "0,x"},
  };
  for (const Case& c : refused) {
    try {
      ParseRoutingDescription(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const description_error& error) {
      // The message is compared whole, with the glued token quoted.
      EXPECT_EQ(error.message, "the value \"" + c.token + "\" is no number as a whole") << c.text;
    }
  }

  // These glued forms are all accepted: ",OL", ";Bm" after "kv[h]=3", ",AE" and ",m3/s" after
  // Qmax. A unit in square brackets stays inside the group too.
  const routing_description glued = ParseRoutingDescription(
      "TG 4 AE = 1 AV = 1,OL 2 (kh (h) = 1,kv[h]=3;Bm = 10,Bv = 50, Tm = 5, Mm = 30, Mv = 20, I = 0.001, "
      "L = 1200,AE = 50),AL 1 = extern a.txt (Qmin = 0, f = 0.5, Qmax = 1,m3/s)");
  // "AV = 1,OL 2" is read as the divisor 1, with the comma only closing the TG group.
  EXPECT_EQ(glued.divisor, 1.0);
  EXPECT_EQ(glued.channels[0].values[1], 3.0);
  EXPECT_EQ(glued.channels[0].values[2], 10.0);
  EXPECT_EQ(glued.channels[0].values[8], 1200.0);
  EXPECT_EQ(glued.channels[0].values[9], 50.0);
  // ",m3/s" glued after Qmax still sets the maximum to 1 and marks discharge_unit.
  EXPECT_EQ(glued.abstractions[0].maximum, 1.0);
  EXPECT_TRUE(glued.abstractions[0].discharge_unit);
}

TEST(Description, ValuesNoCatchmentCanHave) {
  const std::string head = "TG 4 (AE = 2, AV = 1) OL 2 ";
  struct Case {
    std::string text;
    std::string beyond;  // empty: within the bounds
  };
  // An empty expectation means no value is out of bounds. Values of 0 or less, even kv = -1, take
  // replacements and are not reported. Upper bounds seen here: outlet AE 1e7 km2, AV 1e-6 to 1e6,
  // kh and Bv 1e5, Tm and Mv 1000, I 10, and a channel's AE 1e7. Messages give the name and its
  // 1-based place.
  const Case cases[] = {
      {head + kValues, ""},
      // Values of 0 or less take their replacements.
      {head + "(kh = 0, kv = -1, Bm = 0, Bv = 0, Tm = 0, Mm = 0, Mv = 0, I = 0, L = 0, AE = 0)", ""},
      {"TG 4 (AE = 2e7, AV = 1)", "\"AE\" of \"TG 4\" is 2e+07 km2, beyond 1e+07"},
      {"TG 4 (AE = 2, AV = 1e-7)", "\"AV\" of \"TG 4\" is 1e-07, beyond 1e-06 .. 1e+06"},
      {"TG 4 (AE = 2, AV = 2147483648)", "\"AV\" of \"TG 4\" is 2.14748e+09, beyond 1e-06 .. 1e+06"},
      {head + "(kh = 2e5, kv = 3, Bm = 10, Bv = 50, Tm = 5, Mm = 30, Mv = 20, I = 0.001, L = 9, AE = 50)",
       "\"kh\" (value 1) of \"OL 2\" is 200000, beyond 100000"},
      {head + "(kh = 2, kv = 3, Bm = 10, Bv = 2e5, Tm = 5, Mm = 30, Mv = 20, I = 0.001, L = 9, AE = 50)",
       "\"Bv\" (value 4) of \"OL 2\" is 200000, beyond 100000"},
      {head + "(kh = 2, kv = 3, Bm = 10, Bv = 50, Tm = 5000, Mm = 30, Mv = 20, I = 0.001, L = 9, AE = 50)",
       "\"Tm\" (value 5) of \"OL 2\" is 5000, beyond 1000"},
      {head + "(kh = 2, kv = 3, Bm = 10, Bv = 50, Tm = 5, Mm = 30, Mv = 2000, I = 0.001, L = 9, AE = 50)",
       "\"Mv\" (value 7) of \"OL 2\" is 2000, beyond 1000"},
      {head + "(kh = 2, kv = 3, Bm = 10, Bv = 50, Tm = 5, Mm = 30, Mv = 20, I = 15, L = 9, AE = 50)",
       "\"I\" (value 8) of \"OL 2\" is 15, beyond 10"},
      {"TG 4 (AE = 2, AV = 1) ZL 1 = intern (kh = 2, kv = 3, Bm = 10, Bv = 50, Tm = 5, Mm = 30, Mv = 20, "
       "I = 0.001, L = 9, AE = 3e7)",
       "\"AE\" (value 10) of \"ZL 1\" is 3e+07, beyond 1e+07"},
  };
  // ValueBeyondBounds works on an already parsed description and returns an empty string when
  // every checked value is within bounds.
  for (const Case& c : cases)
    EXPECT_EQ(ValueBeyondBounds(ParseRoutingDescription(c.text)), c.beyond) << c.text;
}

TEST(Description, WqSettings) {
  struct Case {
    wq_settings settings;
    bool valid;
  };
  // The field order is qmin, qmax, intervals, subintervals, as the stream below prints them. qmin
  // must be above 0, qmax may equal qmin but not fall below it, intervals of 0.5 and subintervals
  // of 0 are refused, and 1e9 intervals or 1000000 subintervals are too many.
  const Case cases[] = {{{1, 1000, 30, 4}, true}, {{100, 100, 1, 1}, true},     {{0, 100, 30, 2}, false},
                        {{10, 5, 30, 2}, false},  {{1, 10, 0.5, 2}, false},     {{1, 10, 30, 0}, false},
                        {{1, 10, 1e9, 2}, false}, {{1, 10, 30, 1000000}, false}};
  // Printing all four fields shows which set failed.
  for (const Case& c : cases)
    EXPECT_EQ(ValidWqSettings(c.settings), c.valid) << c.settings.qmin << " " << c.settings.qmax << " "
                                                    << c.settings.intervals << " " << c.settings.subintervals;
}

}  // namespace
}  // namespace velmo
