// What the user's reference (docs/*.md) shows is run on the real program.
//
// Control files: a fenced block whose info string is "ini complete" or
// "ini runs" and whose first line is "# runs in: <control file>", the
// example (examples/example.ctl) or the walkthrough's brook
// (examples/own_catchment/brook.ctl). A complete block is a whole control
// file and runs in place of that one; a runs block holds sections, each of
// which replaces the section of the same header in that control file (or is
// added to it). The run, in a copy of the control file's inputs, must end
// with 0 and write no WARNING, ERROR or FATAL entry.
//
// Besides: the GDAL recipe of own-catchment.md, run on a small elevation
// model without nodata, gives a grid the brook runs on; those of files.md
// read a netCDF grid in its place; the lake of control-file.md runs; the
// exit codes of runs.md come from what their rows say; --help names every
// page; a diagnostics file named into a folder that does not exist does what
// runs.md says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/own_catchment_run.h"
#include "e2e/xml_check.h"
#include "support/test_support.h"

namespace velmo {
namespace {

using test::ReadFile;
using test::RunVelmo;
using test::TempDir;
using test::WellFormed;
using test::WriteFile;

constexpr const char* kFence = "```";
constexpr const char* kRunsIn = "# runs in: ";

struct doc_snippet {
  int line = 0;           // of the opening fence, from 1
  bool complete = false;  // a whole control file; else sections of one
  std::string control;    // the control file it runs in, relative to the repository's root
  std::string text;       // the block's lines
  std::string fault;      // why the block cannot be run; empty when it can
};

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The words of a fence's info string ("ini complete" gives ini, complete).
std::vector<std::string> InfoWords(const std::string& fence_line) {
  std::istringstream in(Trimmed(fence_line).substr(std::string(kFence).size()));
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The header of a section when `line` opens one ("[soil_model]"), else "".
std::string SectionHeader(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  return word.size() > 2 && word.front() == '[' && word.back() == ']' ? word : "";
}

// Why the text of a block of sections is none: a line other than a blank
// or a comment before its first section, or no section at all.
std::string SectionsFault(const std::string& text) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!SectionHeader(line).empty()) return "";
    if (!Trimmed(line).empty() && !line.starts_with("#")) return "it holds a line before its first section";
  }
  return "it holds no section";
}

// The control-file blocks of one Markdown text, in their order.
std::vector<doc_snippet> RunnableSnippets(const std::string& markdown) {
  std::vector<doc_snippet> snippets;
  std::istringstream in(markdown);
  std::string line;
  int number = 0;
  bool in_block = false, runnable = false;
  doc_snippet current;
  while (std::getline(in, line)) {
    ++number;
    const bool fence = Trimmed(line).starts_with(kFence);
    if (!in_block) {
      if (!fence) continue;
      in_block = true;
      const std::vector<std::string> info = InfoWords(line);
      runnable = info.size() == 2 && info[0] == "ini" && (info[1] == "complete" || info[1] == "runs");
      current = doc_snippet{number, runnable && info[1] == "complete", "", "", ""};
      continue;
    }
    if (fence && Trimmed(line) == kFence) {
      in_block = false;
      if (runnable) snippets.push_back(current);
      continue;
    }
    if (!runnable) continue;
    if (current.text.empty()) {
      if (!line.starts_with(kRunsIn))
        current.fault = "its first line is not \"# runs in: <control file>\"";
      else
        current.control = Trimmed(line.substr(std::string(kRunsIn).size()));
    }
    current.text += line + "\n";
  }
  if (in_block && runnable) {
    current.fault = "its fence is not closed";
    snippets.push_back(current);
  }
  for (doc_snippet& s : snippets)
    if (s.fault.empty() && !s.complete) s.fault = SectionsFault(s.text);
  return snippets;
}

// `control` with every section of `sections` in place of its own (a section
// it lacks is added at its end).
std::string WithSections(const std::string& control, const std::string& sections) {
  const auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  std::vector<std::string> result = lines_of(control);
  const std::vector<std::string> given = lines_of(sections);
  for (std::size_t at = 0; at < given.size();) {
    const std::string header = SectionHeader(given[at]);
    std::size_t end = at + 1;
    while (end < given.size() && SectionHeader(given[end]).empty()) ++end;
    if (header.empty()) {  // the "# runs in:" line
      at = end;
      continue;
    }
    std::vector<std::string> body(given.begin() + static_cast<std::ptrdiff_t>(at),
                                  given.begin() + static_cast<std::ptrdiff_t>(end));
    body.push_back("");
    std::size_t first = 0;
    while (first < result.size() && SectionHeader(result[first]) != header) ++first;
    std::size_t last = first + 1;
    while (last < result.size() && SectionHeader(result[last]).empty()) ++last;
    if (first == result.size()) {
      result.insert(result.end(), body.begin(), body.end());
    } else {
      result.erase(result.begin() + static_cast<std::ptrdiff_t>(first),
                   result.begin() + static_cast<std::ptrdiff_t>(std::min(last, result.size())));
      result.insert(result.begin() + static_cast<std::ptrdiff_t>(first), body.begin(), body.end());
    }
    at = end;
  }
  std::string text;
  for (const std::string& line : result) text += line + "\n";
  return text;
}

// The control files a block may run in, with the copy of their inputs.
const std::map<std::string, std::function<void(const TempDir&)>>& RunnableControlFiles() {
  static const std::map<std::string, std::function<void(const TempDir&)>> files = {
      {"examples/example.ctl", [](const TempDir& dir) { test::CopyExample(dir); }},
      {std::string(test::kOwnCatchmentFolder) + "/" + test::kOwnCatchmentControl,
       [](const TempDir& dir) { test::CopyOwnCatchment(dir.path()); }},
  };
  return files;
}

// The entries of a diagnostics file at the levels FATAL, ERROR and WARNING.
std::string Complaints(const std::string& diagnostics) {
  std::istringstream in(diagnostics);
  std::string complaints;
  for (std::string line; std::getline(in, line);)
    for (const char* level : {"<line level=\"0\"", "<line level=\"1\"", "<line level=\"2\""})
      if (line.find(level) != std::string::npos) complaints += line + "\n";
  return complaints;
}

TEST(DocSnippets, RunnableBlocksAreFoundWithTheirControlFile) {
  struct Case {
    std::string label, markdown;
    std::vector<std::string> controls, faults;
  };
  const Case cases[] = {
      {"one complete block among others",
       "text\n```ini\n[model_time]\n```\n```ini complete\n# runs in: "
       "examples/example.ctl\n[output_interval]\n```\n"
       "```sh\nvelmo x.ctl\n```\n",
       {"examples/example.ctl"},
       {""}},
      {"a complete block and sections, the second indented in a list",
       "```ini complete\n# runs in: a.ctl\nA\n```\n  ```ini runs\n# runs in: b.ctl\n[snow_model]\n1\n  ```\n",
       {"a.ctl", "b.ctl"},
       {"", ""}},
      {"a block that says where it runs only later",
       "```ini runs\n[output_interval]\n# runs in: examples/example.ctl\n```\n",
       {""},
       {"its first line is not \"# runs in: <control file>\""}},
      {"sections after a line of their own",
       "```ini runs\n# runs in: a.ctl\n24\n[output_interval]\n```\n",
       {"a.ctl"},
       {"it holds a line before its first section"}},
      {"no section", "```ini runs\n# runs in: a.ctl\n# a comment\n```\n", {"a.ctl"}, {"it holds no section"}},
      {"a fence left open",
       "```ini complete\n# runs in: a.ctl\n[output_interval]\n",
       {"a.ctl"},
       {"its fence is not closed"}},
      {"no runnable block",
       "```ini\n# runs in: a.ctl\n```\n```ini completely\n```\n```ini runs x\n```\n",
       {},
       {}},
  };
  for (const Case& c : cases) {
    const std::vector<doc_snippet> found = RunnableSnippets(c.markdown);
    ASSERT_EQ(found.size(), c.controls.size()) << c.label;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].control, c.controls[i]) << c.label;
      EXPECT_EQ(found[i].fault, c.faults[i]) << c.label;
    }
  }
  const std::vector<doc_snippet> lines = RunnableSnippets("a\n\n```ini complete\n# runs in: a.ctl\nX\n```\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line, 3);
  EXPECT_TRUE(lines[0].complete);
  EXPECT_EQ(lines[0].text, "# runs in: a.ctl\nX\n");
}

TEST(DocSnippets, SectionsTakeThePlaceOfTheirNamesakes) {
  const std::string control = "$set $a = 1\n\n[one]\n1\n2\n\n[two] x\n3\n\n[three]\n4\n";
  EXPECT_EQ(WithSections(control, "# runs in: a.ctl\n[two]\n5\n6\n"),
            "$set $a = 1\n\n[one]\n1\n2\n\n[two]\n5\n6\n\n[three]\n4\n");
  EXPECT_EQ(WithSections(control, "# runs in: a.ctl\n[three]\n7\n[one]\n8\n"),
            "$set $a = 1\n\n[one]\n8\n\n[two] x\n3\n\n[three]\n7\n\n");
  EXPECT_EQ(WithSections(control, "[four]\n9\n"), control + "[four]\n9\n\n");
}

TEST(DocSnippets, EveryRunnableControlFileOfTheReferenceRuns) {
  const std::filesystem::path root(VELMO_SOURCE_DIR);
  const std::filesystem::path docs = root / "docs";
  if (!std::filesystem::is_directory(docs)) GTEST_SKIP() << "no docs/ folder";
  for (const char* page : {"control-file.md", "own-catchment.md"})
    EXPECT_FALSE(RunnableSnippets(ReadFile((docs / page).string())).empty())
        << "docs/" << page << " marks no block runnable";
  for (const auto& entry : std::filesystem::directory_iterator(docs)) {
    if (entry.path().extension() != ".md") continue;
    const std::string doc = entry.path().filename().string();
    for (const doc_snippet& snippet : RunnableSnippets(ReadFile(entry.path().string()))) {
      const std::string where = "docs/" + doc + ", line " + std::to_string(snippet.line);
      const auto runnable = RunnableControlFiles().find(snippet.control);
      if (snippet.fault.empty() && runnable == RunnableControlFiles().end()) {
        ADD_FAILURE() << where << ": \"" << snippet.control
                      << "\" is not one of the control files a block runs in (the example's, the brook's)";
        continue;
      }
      if (!snippet.fault.empty()) {
        ADD_FAILURE() << where << ": " << snippet.fault;
        continue;
      }
      TempDir dir;
      runnable->second(dir);
      const std::string name = std::filesystem::path(snippet.control).filename().string();
      WriteFile(dir / name,
                snippet.complete ? snippet.text : WithSections(ReadFile(dir / name), snippet.text));
      const int status = RunVelmo(dir.path().string(), name, dir / "out.txt");
      EXPECT_EQ(status, 0) << where << " (run in place of " << snippet.control << "):\n"
                           << ReadFile(dir / "out.txt");
      EXPECT_EQ(Complaints(ReadFile(dir / "Velmo_Diag.xml")), "")
          << where << " (run in place of " << snippet.control << ")";
    }
  }
}

// The walkthrough's whole control file is the brook's, which a user copies
// with its inputs from examples/.
TEST(DocSnippets, TheBrookIsTheWalkthroughsWholeControlFile) {
  const std::string brook = std::string(test::kOwnCatchmentFolder) + "/" + test::kOwnCatchmentControl;
  int found = 0;
  for (const doc_snippet& snippet :
       RunnableSnippets(ReadFile(std::string(VELMO_SOURCE_DIR) + "/docs/own-catchment.md"))) {
    if (!snippet.complete || snippet.control != brook) continue;
    ++found;
    EXPECT_EQ(snippet.text.substr(snippet.text.find('\n') + 1),
              ReadFile(std::string(VELMO_SOURCE_DIR) + "/" + brook))
        << "docs/own-catchment.md, line " << snippet.line << ", and " << brook << " differ";
  }
  EXPECT_EQ(found, 1) << "docs/own-catchment.md holds no complete control file that runs in " << brook;
}

// The brook with the sections of the runnable block of docs/control-file.md
// that holds `word`, in `dir`.
void BrookWithSnippet(const TempDir& dir, const std::string& word) {
  test::CopyOwnCatchment(dir.path());
  for (const doc_snippet& snippet :
       RunnableSnippets(ReadFile(std::string(VELMO_SOURCE_DIR) + "/docs/control-file.md"))) {
    if (snippet.text.find(word) == std::string::npos) continue;
    const std::string brook = dir / test::kOwnCatchmentControl;
    WriteFile(brook, WithSections(ReadFile(brook), snippet.text));
    return;
  }
  ADD_FAILURE() << "docs/control-file.md holds no runnable block with " << word;
}

// The lake of [lake_model] holds its water between its bottom and its full
// level; the grids and levels the page asks for are needed as it says.
TEST(DocSnippets, TheLakeOfTheReferenceRunsAsItsPageSays) {
  TempDir dir;
  BrookWithSnippet(dir, "[lake_model]\n1 ");
  ASSERT_EQ(RunVelmo(dir.path().string(), test::kOwnCatchmentControl, dir / "out.txt"), 0)
      << ReadFile(dir / "out.txt");
  std::istringstream table(ReadFile(dir / "W_V_Table_03.dat"));
  std::string line;
  for (int head = 0; head < 3; ++head) std::getline(table, line);
  EXPECT_EQ(line, "561\t418750");  // the full level: 2 cells of 62 500 m2, 2.3 and 4.4 m deep
  int days = 0;
  for (const std::vector<double>& row : test::TableValues(dir / "lake_3.txt", 0)) {
    // The date, W, A, V, then per term its m3, mm and m3/s, Err last; the
    // passes that fill the channels before the first step are of year 0.
    if (row.size() < 7 || row[0] == 0.0) continue;
    ++days;
    EXPECT_GE(row[4], 556.6);
    EXPECT_LE(row[4], 561.0);
    EXPECT_LT(std::abs(row[row.size() - 3]), 1e-3) << "the balance error of the lake";
  }
  EXPECT_EQ(days, 31 + 28 + 31);

  struct Case {
    std::string label, file, from, to;
    int code;
    std::string says;
  };
  const Case cases[] = {
      {"no ponding_storage_top: the soil model needs it", test::kOwnCatchmentControl, "10      further",
       "9       further", 33, "ponding_storage_top not found in memory"},
      {"method 2: the elevation model holds the lake surface, which differs", test::kOwnCatchmentControl,
       "1       method: the elevation model", "2       method: the elevation model", 213,
       "All Cells for a lake must have the same Altitude value for DEM + MAXPOND"},
      {"depths written in mm", "grids/lake_depth.asc", " 2.3 4.4 ", " 2300 4400 ", 211,
       "[lake_model]: the grid max_ponding_storage (grids/lake_depth.asc) holds 2300 at row 19, column 12, "
       "a cell of lake 3"},
  };
  for (const Case& c : cases) {
    TempDir variant;
    BrookWithSnippet(variant, "[lake_model]\n1 ");
    test::ReplaceInFile(variant / c.file, c.from, c.to);
    if (c.code == 33) test::ReplaceInFile(variant / c.file, "pond_top.asc ponding_storage_top", "# no top");
    EXPECT_EQ(RunVelmo(variant.path().string(), test::kOwnCatchmentControl, variant / "out.txt"), c.code)
        << c.label;
    EXPECT_NE(ReadFile(variant / "out.txt").find(c.says), std::string::npos) << c.label << "\n"
                                                                             << ReadFile(variant / "out.txt");
  }
}

// The block of `language` ("sh", "python") of a Markdown text that holds
// `word`, or "".
std::string BlockWith(const std::string& markdown, const std::string& language, const std::string& word) {
  std::istringstream in(markdown);
  std::string block;
  bool in_block = false;
  for (std::string line; std::getline(in, line);) {
    if (!in_block && Trimmed(line) == kFence + language) {
      in_block = true;
      block.clear();
    } else if (in_block && Trimmed(line) == kFence) {
      in_block = false;
      if (block.find(word) != std::string::npos) return block;
    } else if (in_block) {
      block += line + "\n";
    }
  }
  return "";
}

TEST(DocSnippets, TheGdalRecipeGivesAnElevationModelTheBrookRunsOn) {
  if (std::system("command -v gdal_translate > /dev/null && command -v gdalwarp > /dev/null") != 0)
    GTEST_SKIP()
        << "gdal_translate or gdalwarp is not installed (Debian's gdal-bin; scripts/setup.sh installs it)";
  const std::string recipe =
      BlockWith(ReadFile(std::string(VELMO_SOURCE_DIR) + "/docs/own-catchment.md"), "sh", "gdal_translate");
  ASSERT_NE(recipe, "") << "own-catchment.md has no sh block with gdal_translate";
  TempDir dir;
  test::CopyOwnCatchment(dir.path());
  std::filesystem::remove(dir / "grids/elevation.asc");
  // The brook's window at 125 m, without nodata: a valley floor that rises
  // to the north between slopes to the east and west.
  std::ostringstream dem;
  dem << "ncols 48\nnrows 40\nxllcorner 2612000\nyllcorner 1205000\ncellsize 125\n";
  for (int row = 1; row <= 40; ++row) {
    for (int col = 1; col <= 48; ++col)
      dem << (col > 1 ? " " : "") << 520.0 + 12.5 * (40 - row) + 9.0 * std::abs(col - 24.5);
    dem << "\n";
  }
  WriteFile(dir / "dem.asc", dem.str());
  WriteFile(dir / "recipe.sh", recipe);
  const std::string shell = "cd '" + dir.path().string() +
                            "' && gdal_translate -q -a_srs EPSG:2056 dem.asc " +
                            "dem_2m.tif > gdal.txt 2>&1 && bash -e recipe.sh >> gdal.txt 2>&1";
  ASSERT_EQ(std::system(shell.c_str()), 0) << recipe << ReadFile(dir / "gdal.txt");
  const std::string grid = ReadFile(dir / "grids/elevation.asc");
  EXPECT_EQ(grid.find("NODATA"), std::string::npos) << "GDAL now writes a nodata value:\n"
                                                    << grid.substr(0, 200);
  EXPECT_EQ(RunVelmo(dir.path().string(), test::kOwnCatchmentControl, dir / "out.txt"), 0)
      << grid.substr(0, 200) << "\n"
      << ReadFile(dir / "out.txt");
  EXPECT_EQ(Complaints(ReadFile(dir / "Velmo_Diag.xml")), "");
}

// The row of exit code `code` in the tables of docs/runs.md, or "".
std::string ExitCodeRow(int code) {
  std::istringstream in(ReadFile(std::string(VELMO_SOURCE_DIR) + "/docs/runs.md"));
  const std::string start = "| " + std::to_string(code) + " |";
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(start)) return line;
  return "";
}

// Makes every travel time of subbasin `code` of the brook in `dir` nodata.
void BrookWithoutTravelTimesIn(const TempDir& dir, int code) {
  std::istringstream zones(ReadFile(dir / "grids/subbasins.asc"));
  std::istringstream times(ReadFile(dir / "grids/flow_times.asc"));
  std::string grid, zone_line, time_line;
  for (int line = 1; std::getline(zones, zone_line) && std::getline(times, time_line); ++line) {
    if (line <= 6) {  // the header
      grid += time_line + "\n";
      continue;
    }
    std::istringstream z(zone_line), t(time_line);
    std::string zone, time, row;
    while (z >> zone && t >> time)
      row += (row.empty() ? "" : " ") + (zone == std::to_string(code) ? "-9999" : time);
    grid += row + "\n";
  }
  WriteFile(dir / "grids/flow_times.asc", grid);
}

// The exit codes of docs/runs.md that a small change of the brook gives, and
// what the row of each says of its cause.
TEST(DocSnippets, ExitCodesOfRunsMdComeFromWhatTheirRowsSay) {
  struct Case {
    int code;
    std::string says;
    std::function<void(const TempDir&)> change;
  };
  const auto prepend = [](const std::string& lines) {
    return [lines](const TempDir& dir) {
      const std::string brook = dir / test::kOwnCatchmentControl;
      WriteFile(brook, lines + ReadFile(brook));
    };
  };
  const Case cases[] = {
      {6, "`flow_times` is nodata in every cell of a subbasin",
       [](const TempDir& dir) { BrookWithoutTravelTimesIn(dir, 1); }},
      {117, "`$set $out = $out//run1`", prepend("$set $out = $out//run1\n")},
      {17, "`$set $a = $b` before `$set $b = ...` is an undefined symbol, code 17",
       prepend("$set $a = $b\n$set $b = 1\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    EXPECT_NE(ExitCodeRow(c.code == 17 ? 117 : c.code).find(c.says), std::string::npos)
        << "docs/runs.md: " << ExitCodeRow(c.code);
    TempDir dir;
    test::CopyOwnCatchment(dir.path());
    c.change(dir);
    EXPECT_EQ(RunVelmo(dir.path().string(), test::kOwnCatchmentControl, dir / "out.txt"), c.code)
        << ReadFile(dir / "out.txt");
    EXPECT_NE(ReadFile(dir / "Velmo_Diag.xml")
                  .find("<line level=\"0\" description= \"Program aborted with exit code " +
                        std::to_string(c.code) + "\"/>"),
              std::string::npos);
  }
}

// README says that `velmo --help` tells where the reference lies: it names
// every page of it.
TEST(DocSnippets, TheHelpNamesEveryPageOfTheReference) {
  TempDir dir;
  ASSERT_EQ(RunVelmo(dir.path().string(), "--help", dir / "out.txt"), 0);
  const std::string help = ReadFile(dir / "out.txt");
  int pages = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(VELMO_SOURCE_DIR) / "docs")) {
    if (entry.path().extension() != ".md") continue;
    ++pages;
    const std::string page = "docs/" + entry.path().filename().string();
    EXPECT_NE(help.find(page), std::string::npos) << page << " is not named by --help:\n" << help;
  }
  EXPECT_GT(pages, 0);
}

// An ASCII grid: its header's six numbers, then its values row by row.
struct ascii_grid {
  std::vector<double> header;
  std::vector<double> values;
};
ascii_grid ReadAsciiGrid(const std::string& path) {
  std::istringstream in(ReadFile(path));
  ascii_grid grid;
  std::string key;
  double value = 0.0;
  for (int k = 0; k < 6 && in >> key >> value; ++k) grid.header.push_back(value);
  while (in >> value) grid.values.push_back(value);
  return grid;
}

// The brook of the walkthrough run in `dir`, with netCDF grids or without.
void RunBrook(const TempDir& dir, bool netcdf) {
  test::CopyOwnCatchment(dir.path());
  if (netcdf)
    test::ReplaceInFile(dir / test::kOwnCatchmentControl, "timestep = 1440",
                        "timestep = 1440\nWriteNetcdfGrids = 1");
  ASSERT_EQ(RunVelmo(dir.path().string(), test::kOwnCatchmentControl, dir / "out.txt"), 0)
      << ReadFile(dir / "out.txt");
}

// files.md shows how to read a netCDF grid in its place: the GDAL commands
// give a GeoTIFF with the raster, the values and the nodata of the ASCII
// grid of the same run; the lines of xarray rely on the layout below.
TEST(DocSnippets, TheGdalRecipeReadsANetcdfGridInItsPlace) {
  if (std::system("command -v gdal_translate > /dev/null && command -v gdalmdimtranslate > /dev/null && "
                  "command -v ncdump > /dev/null") != 0)
    GTEST_SKIP() << "gdal_translate, gdalmdimtranslate or ncdump is not installed (gdal-bin, netcdf-bin: "
                    "scripts/setup.sh installs them)";
  const std::string files = ReadFile(std::string(VELMO_SOURCE_DIR) + "/docs/files.md");
  const std::string recipe = BlockWith(files, "sh", "gdalmdimtranslate");
  ASSERT_NE(recipe, "") << "files.md has no sh block with gdalmdimtranslate";
  TempDir nc, ascii;
  RunBrook(nc, true);
  RunBrook(ascii, false);

  // What the lines of xarray take: the axes (t, x, y), the edges of the
  // cells from the west and from the north, the cell size.
  ASSERT_EQ(
      std::system(("cd '" + nc.path().string() + "' && ncdump -v x,y snowtotal.asc.nc > dump.txt").c_str()),
      0);
  const std::string dump = ReadFile(nc / "dump.txt");
  for (const char* text :
       {"snowtotal(t, x, y)", "snowtotal:default_cellsize = 250. ;", "snowtotal:missing_value = -9999. ;",
        "x = 2612000, 2612250,", "2617750 ;", "y = 1209750, 1209500,", "1205000 ;"})
    EXPECT_NE(dump.find(text), std::string::npos) << text << " in\n" << dump;

  WriteFile(nc / "recipe.sh", recipe);
  ASSERT_EQ(
      std::system(("cd '" + nc.path().string() +
                   "' && bash -e recipe.sh > gdal.txt 2>&1 && gdal_translate -q -of AAIGrid snowtotal.tif "
                   "back.asc >> gdal.txt 2>&1")
                      .c_str()),
      0)
      << recipe << ReadFile(nc / "gdal.txt");
  const ascii_grid back = ReadAsciiGrid(nc / "back.asc");
  const ascii_grid expected = ReadAsciiGrid(ascii / "snowtotal.asc");
  EXPECT_EQ(back.header, expected.header);  // columns, rows, corner, cell size, nodata
  ASSERT_EQ(back.values.size(), expected.values.size());
  int snow = 0;
  for (std::size_t k = 0; k < back.values.size(); ++k) {
    EXPECT_NEAR(back.values[k], expected.values[k], 1e-5 * std::max(1.0, std::abs(expected.values[k]))) << k;
    if (expected.values[k] > 0.0) ++snow;
  }
  EXPECT_GE(snow, 5);  // the cover left on the heights: a grid of values, not of zeros
}

// The lines of xarray of files.md, where a python3 with xarray and netCDF4 is
// there (Debian's python3-xarray and python3-netcdf4, which the suite does
// not install): a cell of the first record at its centre holds the value of
// the ASCII grid of the same run.
TEST(DocSnippets, TheXarrayLinesReadANetcdfGridInItsPlace) {
  std::string python;
  for (const char* candidate : {"python3", "/usr/bin/python3"})
    if (std::system((std::string(candidate) + " -c 'import xarray, netCDF4' > /dev/null 2>&1").c_str()) ==
        0) {
      python = candidate;
      break;
    }
  if (python.empty())
    GTEST_SKIP() << "no python3 with xarray and netCDF4 (Debian: python3-xarray, python3-netcdf4)";
  const std::string lines =
      BlockWith(ReadFile(std::string(VELMO_SOURCE_DIR) + "/docs/files.md"), "python", "import xarray");
  ASSERT_NE(lines, "") << "files.md has no python block with xarray";
  TempDir nc, ascii;
  RunBrook(nc, true);
  RunBrook(ascii, false);
  // Row 1, column 11 and row 19, column 12: their centres.
  WriteFile(nc / "read.py", lines +
                                "print(grid.sizes['t'], grid.sizes['y'], grid.sizes['x'])\n"
                                "print(float(grid.isel(t=0).sel(x=2614625.0, y=1209875.0)))\n"
                                "print(float(grid.isel(t=0).sel(x=2614875.0, y=1205375.0)))\n"
                                "print(bool(grid.isel(t=0).sel(x=2612125.0, y=1209875.0).isnull()))\n");
  ASSERT_EQ(
      std::system(("cd '" + nc.path().string() + "' && " + python + " read.py > read.txt 2>&1").c_str()), 0)
      << ReadFile(nc / "read.txt");
  std::istringstream read(ReadFile(nc / "read.txt"));
  int records = 0, rows = 0, columns = 0;
  double north = 0.0, south = 0.0;
  std::string nodata;
  read >> records >> rows >> columns >> north >> south >> nodata;
  EXPECT_EQ(records, 1);
  EXPECT_EQ(rows, 20);
  EXPECT_EQ(columns, 24);
  const ascii_grid expected = ReadAsciiGrid(ascii / "snowtotal.asc");
  EXPECT_NEAR(north, expected.values[10], 1e-5 * std::max(1.0, expected.values[10]));
  EXPECT_NEAR(south, expected.values[18 * 24 + 11], 1e-5 * std::max(1.0, expected.values[18 * 24 + 11]));
  EXPECT_EQ(nodata, "True");  // outside the catchment
}

TEST(DocSnippets, ADiagnosticsFileInAFolderThatDoesNotExistGoesToTheWorkingDirectory) {
  TempDir dir;
  test::CopyOwnCatchment(dir.path());
  const std::string run = std::string(test::kOwnCatchmentControl) + " -diagfile:missing/diag.xml";
  EXPECT_EQ(RunVelmo(dir.path().string(), run, dir / "out.txt"), 0);
  const std::string console = ReadFile(dir / "out.txt");
  EXPECT_NE(console.find("error opening diagnostics output file missing/diag.xml"), std::string::npos)
      << console;
  EXPECT_NE(console.find("using default name Velmo_Diag.xml in actual working directory"), std::string::npos)
      << console;
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  ASSERT_TRUE(WellFormed(dir / "Velmo_Diag.xml"));
  EXPECT_NE(ReadFile(dir / "Velmo_Diag.xml").find("description= \"exitcode 0\"/>"), std::string::npos);

  // Only when the default cannot be written either (a folder in its way)
  // does the run end, with code 320 (exit status 255).
  std::filesystem::remove(dir / "Velmo_Diag.xml");
  std::filesystem::create_directory(dir / "Velmo_Diag.xml");
  EXPECT_EQ(RunVelmo(dir.path().string(), run, dir / "out.txt"), 255);
  EXPECT_NE(ReadFile(dir / "out.txt").find("Program aborted with exit code 320"), std::string::npos)
      << ReadFile(dir / "out.txt");
}

}  // namespace
}  // namespace velmo
