// The messages a new user meets on the way to a first run, on the real
// program and the walkthrough's brook: each names what is wrong and what the
// run expects instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/own_catchment_run.h"
#include "support/test_support.h"

namespace velmo {
namespace {

using test::OwnCatchmentRun;
using test::ReadFile;
using test::WriteFile;

// Expects every text of `shown` in the run's transcript.
void ExpectShown(const OwnCatchmentRun& run, const std::vector<std::string>& shown,
                 const std::string& label) {
  const std::string transcript = run.Transcript();
  for (const std::string& text : shown)
    EXPECT_NE(transcript.find(text), std::string::npos) << label << ": no \"" << text << "\" in\n"
                                                        << transcript;
}

// A start the station file does not hold names the dates it does hold and the
// rule for daily records; the text before them stays as it was.
TEST(UserMessages, StartDateNotFoundNamesTheRecordsAndTheDailyRule) {
  struct Case {
    std::string label, file, from, to;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"daily records, start at 0:00",
       "brook.ctl",
       "starthour = 24",
       "starthour = 0",
       {"file meteo/precipitation.txt dosnt contain date  1. 1.2014,  0: 0(feof)!",
        "its records run from  1. 1.2014, 24: 0 to 31. 3.2014, 24: 0",
        "the run starts with the record stamped with the end of its first step", "starthour = 24"}},
      {"a start after the last record",
       "brook.ctl",
       "startmonth = 1\nstartyear = $year\nendminute = 0\nendhour = 24\nendday = 31\nendmonth = 3",
       "startmonth = 4\nstartyear = $year\nendminute = 0\nendhour = 24\nendday = 30\nendmonth = 4",
       {"dosnt contain date  1. 4.2014, 24: 0(feof)!", "to 31. 3.2014, 24: 0"}},
      {"a station file whose first record is the end mark",
       "meteo/temperature.txt",
       "2014\t1\t1\t24",
       "0\t0\t0\t0",
       {"file meteo/temperature.txt dosnt contain date", "the file holds no record after its header"}},
  };
  for (const Case& c : cases) {
    OwnCatchmentRun run;
    run.Edit(c.file, c.from, c.to);
    EXPECT_EQ(run.Velmo(), 51) << c.label;
    ExpectShown(run, c.shown, c.label);
  }
}

TEST(UserMessages, NoneAsTheObservedDischargeIsAnInfo) {
  OwnCatchmentRun run;
  run.Edit("gauge/outlet.txt", "none");
  ASSERT_EQ(run.Velmo(), 0);
  ExpectShown(run, {"the observed discharge is \"none\": the run has no observed discharge"}, "none");
  EXPECT_EQ(run.Transcript().find("error opening none"), std::string::npos);
  const std::string xml = ReadFile(run.dir / "Velmo_Diag.xml");
  EXPECT_NE(xml.find("<line level=\"3\" description= \"the observed discharge is &quot;none&quot;"),
            std::string::npos);
  // The discharge table has its rows and no efficiency block.
  const std::string table = ReadFile(run.dir / "qrout.stat");
  EXPECT_NE(table.find("2014\t 3\t31\t24\t"), std::string::npos);
  EXPECT_EQ(table.find("R-SQUARE"), std::string::npos);
}

// The cause of a fatal end is a FATAL entry, so that a diagnostics file kept
// to FATAL entries says why; the closing lines follow it in their order.
TEST(UserMessages, TheCauseOfAFatalEndIsAFatalEntry) {
  struct Case {
    std::string label, from, to, cause;
    int code;
  };
  const Case cases[] = {
      {"an output list code that is no zone",
       "[output_list]\n3\n1       subbasins named in the statistics tables that list subbasins,\n"
       "2       one code per line, rising\n3\n",
       "[output_list]\n1\n4\n", "there is a code in the output list which no zone exists for (4)", 1},
      {"[model_time] without its keys while timestep is given", "startminute = 0\nstarthour = 1",
       "startminute = 0\nstart hour = 1",
       "one or more values of start and end time couldn&apos;t be read in section [[model_time]]", 1301},
      {"infiltration while the soil model is off", "[soil_model]\n1 ", "[soil_model]\n0 ",
       "Das Infiltrationsmodell kann nur ausgefuehrt werden", 47},
      {"a lake method that is none", "[lake_model]\n0 ", "[lake_model]\n1\n3\n0.08\n0.001\n0\n",
       "Error in initialization method for [lake_model].", 211},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::CopyExample(dir);
    test::ReplaceInFile(dir / "example.ctl", c.from, c.to);
    EXPECT_EQ(test::RunVelmo(dir.path().string(), "example.ctl -diaglevel:FATAL", dir / "out.txt"),
              std::min(c.code, 255))
        << c.label;
    const std::string xml = ReadFile(dir / "Velmo_Diag.xml");
    const std::string code = std::to_string(c.code);
    const std::string lines[] = {c.cause, "\"exceptions in ModellApplication::init() caught!\"/>",
                                 "\"Execption " + code + " caught at top level!\"/>",
                                 "\"Program aborted with exit code " + code + "\"/>"};
    std::size_t at = 0;
    for (const std::string& line : lines) {
      at = xml.find(line, at);
      ASSERT_NE(at, std::string::npos) << c.label << ": no \"" << line << "\" in its place in\n" << xml;
      EXPECT_EQ(xml.substr(xml.rfind("<line", at), 16), "<line level=\"0\" ") << c.label << ": " << line;
    }
  }
}

// An inflow table's column given as a date column, or beyond the values,
// says where the date and the values stand.
TEST(UserMessages, ExternalInflowColumnNamesTheDateAndValueColumns) {
  constexpr const char* kChannel =
      " (kh = 2, kv = 8, Bm = 2, Bv = 20, Tm = 0.4, Mm = 25, Mv = 12, I = 0.03, L = 500, AE = 1)";
  struct Case {
    std::string label, table, inflow;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"the year's column",
       "YY MM DD HH Q\n",
       "inflow.txt 1 1",
       {"column 1 holds the date: columns 1 to 4 are the year, month, day, hour, the first value is column "
        "5"}},
      {"the minute's column of a table with minutes",
       "YY MM DD HH mm Q\n",
       "inflow.txt 1 5",
       {"column 5 holds the date: columns 1 to 5 are the year, month, day, hour and minute, the first value "
        "is "
        "column 6"}},
      {"beyond the values", "YY MM DD HH Q\n", "inflow.txt 1 6", {"the values stand in columns 5 to 5"}},
  };
  for (const Case& c : cases) {
    OwnCatchmentRun run;
    std::string rows;
    const bool minutes = c.table.find(" mm ") != std::string::npos;
    for (int month = 1; month <= 3; ++month)
      for (int day = 1; day <= 31; ++day)
        rows += "2014 " + std::to_string(month) + " " + std::to_string(day) + " 24" + (minutes ? " 0" : "") +
                " 0.05\n";
    WriteFile(run.dir / "inflow.txt", c.table + rows);
    run.Edit("AE = 3.625)", std::string("AE = 3.625) ZL 1 = extern ") + c.inflow + kChannel);
    EXPECT_EQ(run.Velmo(), 38) << c.label;
    ExpectShown(run, c.shown, c.label);
  }
}

// Output folders: named with or without a trailing separator, one that is
// not there is named, and the grids derived from inputs given by any path go
// into the folder under the input's file name.
TEST(UserMessages, OutputFolderRules) {
  OwnCatchmentRun run;
  std::filesystem::create_directory(run.dir / "out");
  run.Edit("timestep = 1440", "timestep = 1440\nDefaultOutputDirectory = out");
  // The elevation model from a folder beside the run's, as a shared data set.
  std::filesystem::create_directories(run.dir / "shared/dem");
  std::filesystem::rename(run.dir / "grids/elevation.asc", run.dir / "shared/dem/elevation.asc");
  run.Edit("grids/elevation.asc", "run/../shared/dem/elevation.asc");
  std::filesystem::create_directory(run.dir / "run");
  ASSERT_EQ(run.Velmo(), 0) << run.Transcript();
  for (const char* file :
       {"qrout.stat", "points.txt", "state.ftz", "sd.asc", "elevation.intern.sl", "elevation.intern.ex",
        "subbasins.intern.rca", "soil.intern.fk", "brook.ctl.intern"})
    EXPECT_TRUE(std::filesystem::exists(run.dir / (std::string("out/") + file))) << file;
  // Nothing beside the inputs, nothing named after the folder without its
  // separator ("outqrout.stat").
  EXPECT_FALSE(std::filesystem::exists(run.dir / "shared/dem/elevation.intern.sl"));
  EXPECT_FALSE(std::filesystem::exists(run.dir / "grids/subbasins.intern.rca"));
  for (const auto& entry : std::filesystem::directory_iterator(run.dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("out") && name != "out" && name != "out.txt") << name;
  }

  OwnCatchmentRun missing;
  missing.Edit("timestep = 1440", "timestep = 1440\nDefaultOutputDirectory = results/run1/");
  EXPECT_EQ(missing.Velmo(), 17);
  ExpectShown(missing,
              {"[output_interval] DefaultOutputDirectory: the folder \"results/run1/\" does not exist",
               "create it before the run"},
              "missing folder");
  EXPECT_FALSE(std::filesystem::exists(missing.dir / "results"));

  OwnCatchmentRun file;
  file.Edit("timestep = 1440", "timestep = 1440\nInitialStateDirectory = brook.ctl");
  EXPECT_EQ(file.Velmo(), 17);
  ExpectShown(file,
              {"[output_interval] InitialStateDirectory: the folder \"brook.ctl\" is a file, not a folder"},
              "a file as the folder");
}

// A warm start whose read codes ask for a state grid the run before did not
// leave names the grid, the setting that reads it and the write code that
// leaves it.
TEST(UserMessages, WarmStartWithoutAStateGridNamesItsWriteCode) {
  struct Case {
    std::string label, from, to, removed;
    std::vector<std::string> shown;
  };
  const std::string write_code =
      "; the run before writes the state grid at its end, into its output folder, when its write code is 3";
  const Case cases[] = {
      {"soil",
       "0       read mode of the stored state",
       "1       read mode of the stored state",
       "suz.asc",
       {"the warm start (read mode 1 of [soil_model]) needs the state grid unsaturated_zone_storage from "
        "suz.asc or, written as netCDF, suz.asc.nc, which is not there: of the files whose names begin with "
        "suz, the working directory holds suz.stat and suz_20140102.2400",
        write_code}},
      {"snow",
       "0       readgrid",
       "1       readgrid",
       "snowliquid.asc",
       {"the warm start (readgrid 1 of [snow_model]) needs the state grid snowstorage_liquid from "
        "snowliquid.asc or, written as netCDF, snowliquid.asc.nc, which is not there: the working directory "
        "holds no file whose name begins with snowliquid",
        write_code}},
      {"interception",
       "0       the stores start empty",
       "1       the stores start empty",
       "si_Layer_1.asc",
       {"the warm start (readgrid 1 of [interception_model]) needs the state grid interception_storage1 from "
        "si_Layer_1.asc or, written as netCDF, si_Layer_1.asc.nc, which is not there"}},
      {"variable grid",
       "0       read code",
       "1       read code",
       "soil_storage.asc",
       {"the warm start (read code 1 of [variable_grids]) needs the state grid soil_storage from "
        "soil_storage.asc or, written as netCDF, soil_storage.asc.nc, which is not there"}},
  };
  for (const Case& c : cases) {
    OwnCatchmentRun run;
    ASSERT_EQ(run.Velmo(), 0) << c.label;
    ASSERT_TRUE(std::filesystem::remove(run.dir / c.removed)) << c.label;
    // A dated grid is no state grid of the plain name.
    if (c.label == "soil") test::WriteFile(run.dir / "suz_20140102.2400", "");
    run.Edit(c.from, c.to);
    EXPECT_EQ(run.Velmo(), 21) << c.label;
    ExpectShown(run, c.shown, c.label);
    // Refused before the reader's five retries.
    EXPECT_EQ(run.Transcript().find("retriesleft"), std::string::npos) << c.label;
  }
}

// The point series name their points by coordinates that read back to the
// points given, however many digits they take.
TEST(UserMessages, PointHeadersNameThePointsExactly) {
  OwnCatchmentRun run;
  ASSERT_EQ(run.Velmo(), 0);
  const std::string points = ReadFile(run.dir / "points.txt");
  EXPECT_NE(points.find("\tsnow/2614875/1205125.5\tsnow/2616875/1209375\n"), std::string::npos) << points;

  // So does the refusal of a point outside the raster.
  OwnCatchmentRun outside;
  outside.Edit("Ycoords = 1205125.5 1209375;", "Ycoords = 1205125.5 1210000.25;");
  EXPECT_EQ(outside.Velmo(), 255);  // code 1008, beyond an exit status
  // The second point, counted from 1 as the user lists them.
  EXPECT_NE(outside.Transcript().find("y-coordinate 1210000.25, defined as point 2 for entity"),
            std::string::npos)
      << outside.Transcript();
}

// The grids derived from the regions carry one name each, after the grid the
// regions come from (the zone grid when there is no region grid), and the
// set-up names a file that exists as the source of the regions.
TEST(UserMessages, RegionGridsAreNamedAfterTheirSource) {
  struct Case {
    std::string label;
    bool region_grid;
    std::string source;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"no region grid: one region", false, "grids/subbasins.asc", {"grids/subbasins.intern.w1"}},
      {"three regions read",
       true,
       "grids/regions.asc",
       {"grids/regions.intern.w1", "grids/regions.intern.r2", "grids/regions.intern.w2",
        "grids/regions.intern.r3", "grids/regions.intern.w3"}},
  };
  for (const Case& c : cases) {
    OwnCatchmentRun run;
    if (c.region_grid) {
      // The three subbasins as three regions.
      std::filesystem::copy_file(run.dir / "grids/subbasins.asc", run.dir / "grids/regions.asc");
      run.Edit("7       further input grids", "8       further input grids");
      run.Edit("grids/albedo.asc albedo fillcode = 0",
               "grids/regions.asc regression_regions fillcode = 0\ngrids/albedo.asc albedo fillcode = 0");
    }
    ASSERT_EQ(run.Velmo(), 0) << c.label << "\n" << run.Transcript();
    for (const std::string& file : c.written)
      EXPECT_TRUE(std::filesystem::exists(run.dir / file)) << c.label << ": " << file;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run.dir.path()))
      EXPECT_EQ(entry.path().string().find(".intern.intern"), std::string::npos) << c.label;
    const std::string transcript = run.Transcript();
    const std::string ranking = "ranking regions from ";
    const size_t at = transcript.find(ranking);
    ASSERT_NE(at, std::string::npos) << c.label;
    const std::string named = transcript.substr(at + ranking.size(), c.source.size() + 1);
    EXPECT_EQ(named, c.source + " ") << c.label;
    EXPECT_TRUE(std::filesystem::exists(run.dir / c.source)) << c.label;
  }
}

// In daily steps temperature_night is the night temperature velmo makes of
// the temperature and lowers by the night's drop: an input of that name
// would be taken in its place and lowered once more, so it is refused at the
// set-up, naming both.
TEST(UserMessages, AnInputNamedLikeTheNightTemperatureIsRefused) {
  struct Case {
    std::string label;
    bool meteorological;
    std::string input;
  };
  const Case cases[] = {
      {"a meteorological variable", true, "the meteorological variable temperature_night of [meteo_names]"},
      {"a standard grid", false, "the grid temperature_night read from grids/tmin.asc"},
  };
  for (const Case& c : cases) {
    OwnCatchmentRun run;
    if (c.meteorological) {
      // The day's minimum as a variable of its own, from the thermometers.
      run.Edit("2       meteorological variables", "3       meteorological variables");
      run.Edit("precipitation\ntemperature\n", "precipitation\ntemperature\ntemperature_night\n");
      std::string control = ReadFile(run.dir / "brook.ctl");
      const size_t from = control.find("[temperature]");
      const size_t to = control.find("[radiation_correction]");
      std::string section = control.substr(from, to - from);
      test::Replace(section, "[temperature]", "[temperature_night]");
      test::Replace(section, "temperature.asc", "tmin.asc");
      test::Replace(section, "temperature.stat 2001", "tmin.stat 0");
      control.insert(to, section);
      WriteFile(run.dir / "brook.ctl", control);
    } else {
      std::filesystem::copy_file(run.dir / "grids/elevation.asc", run.dir / "grids/tmin.asc");
      run.Edit("7       further input grids", "8       further input grids");
      run.Edit("grids/albedo.asc albedo fillcode = 0",
               "grids/tmin.asc temperature_night fillcode = 0\ngrids/albedo.asc albedo fillcode = 0");
    }
    EXPECT_EQ(run.Velmo(), 12) << c.label << "\n" << run.Transcript();
    ExpectShown(run,
                {c.input + " has the name of a grid that radiation_correction makes itself in steps longer "
                           "than 720 minutes: temperature_night, the night temperature",
                 "give it another name"},
                c.label);
  }
}

// Every line of modell_0.log begins with the local time of its writing, as
// ctime gives it ("Tue Mar  4 09:12:45 2025"), and ": ".
TEST(UserMessages, TheModelLogStampsEachLine) {
  OwnCatchmentRun run;
  // A hole in the albedo inside the catchment, filled from its neighbours.
  run.Edit("grids/albedo.asc", "-9999 0.12 0.12", "-9999 -9999 0.12");
  run.Edit("grids/albedo.asc albedo fillcode = 0", "grids/albedo.asc albedo fillcode = 1");
  ASSERT_EQ(run.Velmo(), 0) << run.Transcript();
  const std::string log = ReadFile(run.dir / "modell_0.log");
  EXPECT_NE(log.find(": in grids/albedo.asc: 1 nodata values replaced!\n"), std::string::npos) << log;
  const std::regex stamped("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}: .+");
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) {
      EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    }
  }
}

}  // namespace
}  // namespace velmo
