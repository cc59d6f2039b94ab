// Readers of the key syntax: key values and lists, brace blocks, tokens, file-name helpers, the
// pairs of a key line.
#include "framework/texthelpers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velmo {
namespace {

TEST(KeyValueReaders, ReadValuesBetweenEqualsAndSemicolon) {
  int number = -1;
  ReadKeyInt("numfiles = 3; other = 4;", "numfiles", number);
  EXPECT_EQ(number, 3);
  ReadKeyInt("numfiles = 3; other = 4;", "other", number);
  EXPECT_EQ(number, 4);
  ReadKeyInt("numfiles=7", "numfiles", number);  // no blanks, no ";"
  EXPECT_EQ(number, 7);
  ReadKeyInt("n = abc;", "n", number);  // no number: 0
  EXPECT_EQ(number, 0);
  ReadKeyInt("n = 12.9 13;", "n", number);
  EXPECT_EQ(number, 12);

  double real = -1.0;
  ReadKeyDouble("F* = 2.5e2; DP1_T_Bf=5;", "F*", real);
  EXPECT_DOUBLE_EQ(real, 250.0);
  ReadKeyDouble("F* = 2.5e2; DP1_T_Bf=5;", "DP1_T_Bf", real);
  EXPECT_DOUBLE_EQ(real, 5.0);

  std::string word = "old";
  ReadKeyString("filename = out.txt ; x = 1;", "filename", word);
  EXPECT_EQ(word, "out.txt");
  ReadKeyString("header = ;", "header", word);
  EXPECT_EQ(word, "");
  ReadKeyString("entity {\n  ID = temperature;\n  Symbol=T;\n}", "Symbol", word);
  EXPECT_EQ(word, "T");
}

TEST(KeyValueReaders, KeyMatchesOnlyAsWholeWord) {
  int number = 0;
  ReadKeyInt("statcode = 5; code = 6;", "code", number);
  EXPECT_EQ(number, 6);
  double real = 0.0;
  ReadKeyDouble("ksat_topmodel = 1e-5; ksat = 3;", "ksat", real);
  EXPECT_DOUBLE_EQ(real, 3.0);
  ReadKeyDouble("ksat_topmodel = 1e-5; ksat = 3;", "ksat_topmodel", real);
  EXPECT_DOUBLE_EQ(real, 1e-5);
  ReadKeyDouble("x scale_factor = 0.5 ;", "scale_factor", real);
  EXPECT_DOUBLE_EQ(real, 0.5);
  // A key's value is that after its own "=": not one glued to a word, in a
  // remark or on another key's line.
  EXPECT_THROW(ReadKeyDouble("x:scale_factor = 0.5 ;", "scale_factor", real), std::out_of_range);
  ReadKeyDouble("a = 1 (scale = 2); scale = 3;", "scale", real);
  EXPECT_DOUBLE_EQ(real, 3.0);
  EXPECT_THROW(ReadKeyDouble("scale 2;\nb = 3;", "scale", real), std::out_of_range);
  EXPECT_THROW(ReadKeyInt("statcode = 5;", "code", number), std::out_of_range);
  EXPECT_THROW(ReadKeyDouble("abc", "ab", real), std::out_of_range);
}

TEST(KeyValueReaders, MissingKeyThrowsAndLeavesTarget) {
  int number = 42;
  EXPECT_THROW(ReadKeyInt("a = 1;", "numfiles", number), std::out_of_range);
  EXPECT_EQ(number, 42);
  std::string word = "kept";
  EXPECT_THROW(ReadKeyString("", "filename", word), std::out_of_range);
  EXPECT_EQ(word, "kept");
}

TEST(KeyValueReaders, Lists) {
  std::vector<double> values{9.0};
  EXPECT_EQ(ReadKeyDoubleList("Xcoords = 1.5, 2.5 3.5; Ycoords = 1;", "Xcoords", values), 3);
  EXPECT_EQ(values, (std::vector<double>{9.0, 1.5, 2.5, 3.5}));
  EXPECT_EQ(ReadKeyDoubleList("Ycoords = 1;", "Xcoords", values), 0);
  EXPECT_EQ(values.size(), 4u);

  std::vector<int> levels;
  EXPECT_EQ(ReadKeyIntList("Level =\t1,2 ,, 1 ;", "Level", levels), 3);
  EXPECT_EQ(levels, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(ReadKeyIntList("Levels = 4 5;", "Level", levels), 0);
  EXPECT_EQ(ReadKeyIntList("Level = ;", "Level", levels), 0);
  EXPECT_EQ(levels.size(), 3u);
}

TEST(ExtractBraceBlock, TakesBlocksInTurn) {
  std::string source = "{a=1;}{b=2;}";
  EXPECT_EQ(ExtractBraceBlock(source), "a=1;}");
  EXPECT_EQ(source, "{b=2;}");
  EXPECT_EQ(ExtractBraceBlock(source), "b=2;}");
  EXPECT_EQ(source, "");
  EXPECT_THROW(ExtractBraceBlock(source), std::out_of_range);

  source = "a { x = 1; } b";
  EXPECT_EQ(ExtractBraceBlock(source), " x = 1; }");
  EXPECT_EQ(source, " b");
}

// A block holds its nested blocks whole: the "}" that closes it is the one
// that brings the count of open braces back to none.
TEST(ClosingBrace, NestedBlocksStayWhole) {
  struct brace_case {
    const char* text;
    std::size_t open;
    std::size_t close;
  };
  constexpr std::size_t kNone = std::string_view::npos;
  const brace_case cases[] = {
      {"{}", 0, 1},      {"a { x { y } z } b", 2, 14}, {"a { x { y } z } b", 6, 10},
      {"{ x } }", 0, 4}, {"{ { }", 0, kNone},          {"{", 0, kNone},
  };
  for (const brace_case& c : cases) EXPECT_EQ(ClosingBrace(c.text, c.open), c.close) << c.text;

  std::string source = "rule { options { a = 1; } b = 2; } next";
  EXPECT_EQ(ExtractBraceBlock(source), " options { a = 1; } b = 2; }");
  EXPECT_EQ(source, " next");
}

TEST(ExtractBraceBlock, BraceBeforeTheBlockAndUnclosedBlockEndTheLoop) {
  // A "}" ahead of the first "{" must not hand out the same block twice.
  std::string source = "} entity {ID = a;} entity {ID = b;";
  int blocks = 0;
  std::vector<std::string> found;
  while (source.find("entity") != std::string::npos && blocks++ < 10)
    found.push_back(ExtractBraceBlock(source));
  EXPECT_EQ(found, (std::vector<std::string>{"ID = a;}", "ID = b;"}));
  EXPECT_EQ(source, "");
}

// The word in front of a "{" or an "=": the file block's keyword, a key.
TEST(LastWord, LastRunWithoutWhiteSpace) {
  EXPECT_EQ(LastWord("output file \r\n"), "file");
  EXPECT_EQ(LastWord("\tdefault-liquid-percentage "), "default-liquid-percentage");
  EXPECT_EQ(LastWord("file"), "file");
  EXPECT_EQ(LastWord(" \t\n"), "");
}

TEST(SplitTokens, Cases) {
  struct Case {
    std::string text, separators;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"1, 2;3", "\t ;,", {"1", "2", "3"}},
      {"a, \"b c\" d", "\t ;,", {"a", "\"b c\"", "d"}},
      {"\"x \\\" y\" z", " ", {"\"x \\\" y\"", "z"}},  // escaped quote stays inside
      {"\"x \\\\\" y\"", " ", {"\"x \\\\\"", "y\""}},  // two backslashes end the token
      {"a \"open to the end", " ", {"a", "\"open to the end"}},
      {"a\"b c\"", " \"", {"a", "b", "c"}},  // quote as separator
      {"", "\t ;,", {}},
      {" ;,\t", "\t ;,", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> tokens{"before"};
    EXPECT_EQ(SplitTokens(c.text, c.separators, tokens), static_cast<int>(c.tokens.size()) + 1) << c.text;
    tokens.erase(tokens.begin());
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }
}

TEST(FileNameHelpers, SubstringOffsetAndKeep) {
  EXPECT_EQ(FindSubstringOffset("abc", "x"), 0u);
  EXPECT_EQ(FindSubstringOffset("abc", "a"), 0u);
  EXPECT_EQ(FindSubstringOffset("abc", "c"), 2u);
  EXPECT_EQ(FindSubstringOffset("grid.1.asc", "."), 4u);

  std::string buffer = "in.nc<tair>12";
  KeepSubstring(buffer, 6, 3);
  EXPECT_EQ(buffer, "tair");
  buffer = "abc";
  KeepSubstring(buffer, 1, -1);
  EXPECT_EQ(buffer, "abc");
  KeepSubstring(buffer, 1, 10);  // past the end: what there is
  EXPECT_EQ(buffer, "bc");
  KeepSubstring(buffer, 5, 0);
  EXPECT_EQ(buffer, "");
}

TEST(BraceBlockCollector, GathersLinesUntilTheFirstBraceIsClosed) {
  BraceBlockCollector block;
  for (const char* line : {"} file", "{ a = 1;", "  entity { b = 2; }", "  {", "  }"})
    EXPECT_FALSE(block.AddLine(line));
  EXPECT_TRUE(block.AddLine("} { not counted"));
  EXPECT_TRUE(block.complete());
  EXPECT_EQ(block.text(), "} file\n{ a = 1;\n  entity { b = 2; }\n  {\n  }\n} { not counted\n");
  // A block opened and closed on its first line.
  BraceBlockCollector one;
  EXPECT_TRUE(one.AddLine("file { x = 1; }"));
}

// The numbers a line starts with: whole tokens; a word ends them, a token
// that only begins as a number is kept as the bad one.
TEST(LeadingNumbers, WholeTokensUpToTheComment) {
  struct line_case {
    const char* line;
    std::size_t limit;
    std::vector<double> values;
    const char* bad;
  };
  const line_case cases[] = {
      {"  1\t2.5 -3 +4 .5 -.25 comment 7", 12, {1, 2.5, -3, 4, 0.5, -0.25}, ""},
      {"1 2 3", 2, {1, 2}, ""},
      {"DDF 1 2", 12, {}, ""},
      {"nan 1", 12, {}, ""},
      {"- 1", 12, {}, ""},
      {"", 12, {}, ""},
      {"1 3,5 4", 12, {1}, "3,5"},
      {"3x", 12, {}, "3x"},
      {"12abc", 12, {}, "12abc"},
      {"1.2.3", 12, {}, "1.2.3"},
      {"1e", 12, {}, "1e"},
      {"2 1e309", 12, {2}, "1e309"},
  };
  for (const line_case& c : cases) {
    const leading_numbers numbers = LeadingNumbers(c.line, c.limit);
    EXPECT_EQ(numbers.values, c.values) << c.line;
    EXPECT_EQ(numbers.bad_token, c.bad) << c.line;
  }
}

TEST(LineTests, SectionHeadersBlankLinesAndSpace) {
  EXPECT_TRUE(IsSectionHeader("[snow_model]"));
  EXPECT_TRUE(IsSectionHeader("  [ice_firn]\tcomment"));
  EXPECT_FALSE(IsSectionHeader("[open comment"));
  EXPECT_FALSE(IsSectionHeader("x [snow_model]"));
  EXPECT_TRUE(IsBlankLine(" \t\r"));
  EXPECT_FALSE(IsBlankLine(" x"));
  EXPECT_EQ(SkipSpace(" \t\n x", 0), 4u);
  EXPECT_EQ(SkipSpace("  ", 1), 2u);
}

TEST(KeyLinePairs, EachKeyTakesTheValueAfterItsOwnEquals) {
  constexpr pair_layout kSeparated = pair_layout::separated;
  constexpr pair_layout kSideBySide = pair_layout::side_by_side;
  struct pairs_case {
    const char* line;
    pair_layout layout;
    const char* pairs;  // "key=value|..." with the values trimmed
  };
  const pairs_case cases[] = {
      {"starthour = 1; startday = 2;", kSeparated, "starthour=1|startday=2"},
      {"WriteAsciiGrids = 1; timestep = 30; minutes", kSeparated, "WriteAsciiGrids=1|timestep=30"},
      // Glued pairs end where the next begins, as in a brace block.
      {"lakes.asc lake_codes fillcode=0;readcode=0;defaultValue=-9999;", kSideBySide,
       "fillcode=0|readcode=0|defaultValue=-9999"},
      // Pairs side by side, with a blank or a "," between them, and words in
      // front of the first key.
      {"lakes.asc lake_codes fillcode = 0 readcode = 0 defaultValue = -9999   no lake", kSideBySide,
       "fillcode=0|readcode=0|defaultValue=-9999   no lake"},
      {"a = 1, b = 2", kSideBySide, "a=1|b=2"},
      {"fillcode=0,readcode=0,", kSideBySide, "fillcode=0|readcode=0,"},
      // Elsewhere a further pair begins only after a ";" or on a line of its
      // own: a "key =" after a value is comment.
      {"fillcode = 0 readcode = 0", kSeparated, "fillcode=0 readcode = 0"},
      {"a = 1, b = 2", kSeparated, "a=1, b = 2"},
      {"a = 1\nb = 2", kSeparated, "a=1|b=2"},
      {"a = 1 2\n 3;", kSeparated, "a=1 2\n 3"},
      // A remark in brackets after a value is comment, also where it names the key.
      {"timestep = 60   (timestep = 1440 for daily data)", kSeparated, "timestep=60"},
      {"timestep = 60   (timestep = 1440 for daily data)", kSideBySide, "timestep=60"},
      {"fillcode = 0 (none) readcode = 1", kSideBySide, "fillcode=0|readcode=1"},
      {"a = 1 (see b = 2); b = 3;", kSeparated, "a=1|b=3"},
      {"WriteAsciiGrids = 1 (1 = yes)", kSeparated, "WriteAsciiGrids=1"},
      // Also before the first pair, and a remark not closed ends with its line.
      {"(WriteAsciiGrids = 1 writes ASCII grids)", kSeparated, ""},
      {"1 start hour (starthour = 1)", kSeparated, ""},
      {"(daily: timestep = 1440) timestep = 60", kSeparated, "timestep=60"},
      {"{ (rs_evaporation = 250\n  LAI = 1 2; }", kSeparated, "LAI=1 2"},
      // A ";" inside a token belongs to it; text after a ";" without "=" is
      // comment.
      {"timestep = 60;x", kSeparated, "timestep=60;x"},
      {"readcode = 0;no lake", kSideBySide, "readcode=0;no lake"},
      {"timestep = 60; the rest is comment", kSeparated, "timestep=60"},
      {"timestep = 60; the comment a = 1", kSeparated, "timestep=60"},
      // What is no key: a word that does not start with a letter, a word glued
      // to what stands before it.
      {"DefaultOutputDirectory = out/run=2/", kSideBySide, "DefaultOutputDirectory=out/run=2/"},
      // The first key may stand in a comment's brackets.
      {"dem.asc dem 1 elevation (writecode=3333)", kSideBySide, "writecode=3333)"},
      // Keys of the tables and blocks.
      {"{ F* = 3; n-factor = 0.5 0.6;}", kSeparated, "F*=3|n-factor=0.5 0.6"},
      {"options { a = 1; } b = 2;", kSeparated, "a=1|b=2"},
      {"TargetCap = 5 7 ; WeekDays = 12345", kSeparated, "TargetCap=5 7|WeekDays=12345"},
      {"no pair here", kSeparated, ""},
      {"= 5", kSeparated, ""},
  };
  for (const pairs_case& c : cases) {
    std::string pairs;
    for (const key_pair& pair : KeyLinePairs(c.line, c.layout))
      pairs += (pairs.empty() ? "" : "|") + std::string(pair.key) + "=" + std::string(TrimSpace(pair.value));
    EXPECT_EQ(pairs, c.pairs) << c.line;
  }
  EXPECT_TRUE(SameKeyValue(" 60 ", "60.0"));
  EXPECT_TRUE(SameKeyValue("5 7", "5, 7.0"));
  EXPECT_FALSE(SameKeyValue("5 7", "5"));
  EXPECT_FALSE(SameKeyValue("Flow", "Volume"));
}

TEST(KeysInComments, NameTheKeysWhoseEqualsBeginsNoPairOutsideARemark) {
  struct comment_case {
    const char* text;
    pair_layout layout;
    const char* keys;  // "key|..."
  };
  const comment_case cases[] = {
      {"starthour = 1 startday = 2", pair_layout::separated, "startday"},
      {"a = 1 b = 2 c = 3\nd = 4", pair_layout::separated, "b|c"},
      {"a = 1; the comment b = 2", pair_layout::separated, "b"},
      {"a = 1 (b = 2) c = 3", pair_layout::separated, "c"},
      // A remark ends with its line, closed or not.
      {"a = 1 (b = 2\nc = 3 d = 4", pair_layout::separated, "d"},
      {"a = 1; b = 2\nc = 3", pair_layout::separated, ""},
      {"{ a = 1;\n  b = 2 c = 3; }", pair_layout::separated, "c"},
      {"fillcode = 0 readcode = 0 (writecode = 1)", pair_layout::side_by_side, ""},
      {"DefaultOutputDirectory = out/run=2/ x=1", pair_layout::separated, "x"},
  };
  for (const comment_case& c : cases) {
    std::string keys;
    for (const std::string_view key : KeysInComments(c.text, c.layout))
      keys += (keys.empty() ? "" : "|") + std::string(key);
    EXPECT_EQ(keys, c.keys) << c.text;
  }
  // For the readers that find their keys by their text, remarks are blanks.
  EXPECT_EQ(WithoutRemarks("w = 5 (w = 4) x;\nv = (1 y = 2\nz = f(3)"),
            "w = 5         x;\nv =         \nz = f(3)");
}

TEST(KeysWithoutEquals, NameTheStatementsThatBeginWithAWordWithoutItsEquals) {
  std::string named;
  for (const key_without_equals& k :
       KeysWithoutEquals("{ LAI = 1 2;\n VCF 0.6 0.8;\n split true; 3 4; (note)\n RootDepth = 1 }"))
    named += std::string(k.key) + ":" + std::string(k.statement) + "|";
  EXPECT_EQ(named, "VCF:VCF 0.6 0.8|split:split true|");
  struct value_case {
    const char* value;
    bool more;
  };
  for (const value_case& c :
       {value_case{" 0.2", false}, value_case{" 0.2 5", true}, value_case{"0.2, 5", true},
        value_case{" 0.2 mm", false}, value_case{" points.txt, header = x", true},
        value_case{" points.txt ,x", true}, value_case{"", false}})
    EXPECT_EQ(HoldsMoreThanOneValue(c.value), c.more) << c.value;
}

TEST(KeyLineValue, EndsAtTheSemicolonThatEndsAToken) {
  struct value_case {
    const char* line;
    const char* value;
  };
  const value_case cases[] = {
      {"k = 60", " 60"},
      {"k = 60;", " 60"},
      {"k = 60 ;", " 60 "},
      {"k = 60;\r", " 60"},
      {"k = 60; x = 1;", " 60"},
      {"k = 60;x", " 60;x"},
      {"k = 60;x 7;", " 60;x 7"},
      {"k = ;", " "},
      {"k =", ""},
      // The value ends where the next pair begins glued, or at a remark.
      {"k = 60 (k = 1)", " 60 "},
      {"k=60;x=1;", "60"},
      {"k = 60 x = 1", " 60 x = 1"},
      // The "=" behind the key, not the line's first; a note may stand
      // between them. Without the key or its "=" there is no value.
      {"x = 1; k = 60", " 60"},
      {"k (m3) = 60", " 60"},
      {"k 60", ""},
      {"x = 60", ""},
  };
  for (const value_case& c : cases) EXPECT_EQ(KeyLineValue(c.line, "k"), c.value) << c.line;
  EXPECT_EQ(FirstToken(" \t60; x"), "60;");
  EXPECT_EQ(FirstToken("  "), "");
}

}  // namespace
}  // namespace velmo
