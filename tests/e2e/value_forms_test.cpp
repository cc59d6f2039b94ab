// Forms of the control file that older files and other writers hold, on the
// real program: each is read as the plain form is (the outputs byte for
// byte), refused naming what is wrong, or named in a WARNING.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/control_run.h"
#include "support/test_support.h"

namespace velmo::test {
namespace {

// The example with the tables in block form: a multilayer land use per land
// use, soil horizons and two points of the special output.
text_edits BlockTables() {
  return {
      {"[landuse_table]\n",
       "[multilayer_landuse]\n2\n1 meadow_ml { Landuse_Layers = 1; k_extinct = 0.3; }\n"
       "2 forest_ml { Landuse_Layers = 2; }\n\n[landuse_table]\n"},
      {"1 loam 25 35 0.00001 300\n2 sandy_loam 18 32 0.00003 150\n",
       "1 loam method MultipleHorizons {\n"
       "  layers = 1 2; thickness = 0.1 0.3; ksat = 1e-5 5e-6; theta_sat = 0.45 0.4;\n"
       "  theta_res = 0.05 0.05; alpha = 2.0 1.5; Par_n = 1.4 1.3;\n"
       "  FCap = 25; mSB = 35; ksat_topmodel = 0.00001; suction = 300;\n}\n"
       "2 sandy_loam method MultipleHorizons {\n"
       "  layers = 3; thickness = 0.2; ksat = 1e-5; theta_sat = 0.45; theta_res = 0.05;\n"
       "  alpha = 2.0; Par_n = 1.4; FCap = 18; mSB = 32; ksat_topmodel = 0.00003; suction = 150;\n}\n"},
      {"    Xcoords = 682150;\n    Ycoords = 240150;\n  }\n}",
       "    Xcoords = 682150 682250;\n    Ycoords = 240150 240250;\n  }\n}"},
  };
}

// `edits` after those of BlockTables, each replacing the text it made.
text_edits BlockTablesWith(const text_edits& edits) {
  text_edits all = BlockTables();
  all.insert(all.end(), edits.begin(), edits.end());
  return all;
}

TEST(ValueForms, AListThatRunsOverLineEndsIsReadUpToItsSemicolon) {
  const edited_example plain(BlockTables());
  ASSERT_EQ(plain.code, 0) << plain.transcript;
  // Every list of a block broken after an item, before the first, and over
  // three lines.
  const text_edits over_lines = BlockTablesWith({
      {"  JulDays = 1 120 240 366;", "  JulDays = 1 120\n    240 366;"},
      {"  LAI = 1.5 2.5 3.5 1.5;", "  LAI = 1.5 2.5\n    3.5 1.5;"},
      {"  rsc = 60 50 40 60;", "  rsc =\n    60 50 40 60;"},
      {"  Albedo = 0.12 0.12 0.12 0.12;", "  Albedo = 0.12,\n 0.12,\n 0.12, 0.12;"},
      {"Landuse_Layers = 2;", "Landuse_Layers =\n  2;"},
      {"layers = 1 2; thickness = 0.1 0.3;", "layers = 1\n  2; thickness = 0.1\n  0.3;"},
      {"Par_n = 1.4 1.3;", "Par_n = 1.4\n  1.3;"},
      {"Xcoords = 682150 682250;", "Xcoords = 682150\n      682250;"},
  });
  const edited_example lf(over_lines);
  ExpectPlainOutputs(lf, plain, "lists over lines");

  // The same with the line ends of another system.
  const edited_example crlf(over_lines, [](std::string& control) {
    for (std::size_t at = control.find('\n'); at != std::string::npos; at = control.find('\n', at + 2))
      control.insert(at, "\r");
  });
  ExpectPlainOutputs(crlf, plain, "lists over lines, CR LF");
}

TEST(ValueForms, ACommaOrADoubleSemicolonAfterAValueEndsIt) {
  // A tracer line whose pairs are joined by commas, after a unit too.
  const std::vector<std::string> tracer_lines = {
      "Chloride non_radioactive non_evaporating min_conc = 0.1, max_conc = 250 mg/l, soilini = 1.5, "
      "gwini = 2.5, statcode = 0, gridcode = 0, path = out/, statext = sta, gridext = grd",
      "Chloride non_radioactive non_evaporating min_conc = 0.1 max_conc = 250 mg/l,soilini = 1.5 gwini = 2.5 "
      "statcode = 0 gridcode = 0 path = out/ statext = sta gridext = grd",
      "Tritium radioactive half_time = 4500 d, non_evaporating min_conc = 0, max_conc = 1, soilini = 0, "
      "gwini = 0, statcode = 0, gridcode = 0, path = out/, statext = sta, gridext = grd",
  };
  for (const std::string& tracer : tracer_lines) {
    const edited_example run({{"0       tracers\n", "1       tracers\n" + tracer + "\n"}});
    EXPECT_EQ(run.code, 0) << tracer << "\n" << run.transcript;
  }

  // A text value ended by ";;" ends at its first ";".
  const edited_example plain({});
  ASSERT_EQ(plain.code, 0) << plain.transcript;
  const edited_example doubled({{"  filename = points.txt;", "  filename = points.txt;;"},
                                {"    Symbol = elev;", "    Symbol = elev;;"}});
  ExpectPlainOutputs(doubled, plain, "\";;\" after a text value");
}

// The key-line [model_time] of the example written by position, as a run
// without "timestep" reads it; `hour_line` is its first line.
text_edits PositionalModelTime(const std::string& hour_line) {
  return {{"WriteAsciiGrids = 1\ntimestep = 60\n", "WriteAsciiGrids = 1\n"},
          {"startminute = 0\nstarthour = 1\nstartday = 1\nstartmonth = 3\nstartyear = $year\n"
           "endminute = 0\nendhour = 0\nendday = 1\nendmonth = 4\nendyear = $year\n",
           hour_line +
               "\n1       day (startday = 1)\n3       month\n$year   year\n0       end hour\n1       day\n"
               "4       month\n$year   year\n"}};
}

TEST(ValueForms, ALineLeftOverInAPositionalSectionIsRefusedNamingIt) {
  struct left_over {
    text_edits edits;
    std::string entry;
  };
  const std::string left = "\" stands after the last value of the section and is read by nothing";
  const left_over cases[] = {
      // A line doubled: every value after it moves, the last is left over.
      {{{"1       recompute every step\n", "1       recompute every step\n1       recompute every step\n"}},
       "[radiation_correction]: the line \"4       sub-steps per step" + left},
      {{{"15.0    reference meridian\n", "15.0    reference meridian\n15.0    reference meridian\n"}},
       "[coordinates]: the line \"0.0     time shift of the data time to local time" + left},
      {{{"\n3\n\n[coordinates]", "\n3\n3\n\n[coordinates]"}}, "[output_list]: the line \"3" + left},
      {{{"0.0     snow slope per unit of wind speed\n",
         "0.0     snow slope per unit of wind speed\n0.0     snow slope per unit of wind speed\n"}},
       "[precipitation_correction]: the line \"0.0     snow slope per unit of wind speed" + left},
      {{{"state.ftz       state file\n", "state.ftz       state file\nstate.ftz       state file\n"}},
       "[soil_model]: the line \"state.ftz       state file" + left},
      {{{"0.2     share of the excess that enters through macropores\n",
         "0.2     share of the excess that enters through macropores\n0.2\n"}},
       "[infiltration_model]: the line \"0.2" + left},
      {{{"grids/soil.asc soil_types fillcode = 0 ",
         "grids/soil.asc soil_types fillcode = 0\n"
         "grids/soil.asc soil_types fillcode = 0 "}},
       "[standard_grids]: the line \"lakes.asc lake_codes fillcode = 0 readcode = 0"},
      {{{"2 sandy_loam 18 32 0.00003 150\n", "2 sandy_loam 18 32 0.00003 150\n3 clay 30 40 1e-6 400\n"}},
       "[soil_table]: the line \"3 clay 30 40 1e-6 400" + left},
      {{{"HamonCorrectionOpenWater = 1.0\n",
         "HamonCorrectionOpenWater = 1.0\nHamonCorrectionOpenWater = 1.0\n"}},
       "[evapotranspiration]: the line \"HamonCorrectionOpenWater = 1.0" + left},
      {{{"\nHamonCorrectionOpenWater = 1.0\n", "\nfactor of open water 1.0\n"}},
       "[evapotranspiration]: the line \"factor of open water 1.0" + left},
      {PositionalModelTime("1       start hour\n1       start hour"),
       "[model_time]: the line \"2000   year" + left},
      // Among the key lines of [output_interval] a number is a value line.
      {{{"0       minutes from the data time stamp to the end of the step\n",
         "0       minutes from the data time stamp to the end of the step\n"
         "0       minutes from the data time stamp to the end of the step\n"}},
       "[output_interval]: the line \"0       minutes from the data time stamp to the end of the step\" "
       "after its "
       "four values holds no \"key = value\" pair and is read by nothing"},
  };
  for (const left_over& c : cases) {
    const edited_example run(c.edits);
    EXPECT_EQ(run.code, 17) << c.entry << "\n" << run.transcript;
    EXPECT_NE(run.transcript.find(c.entry), std::string::npos) << c.entry << "\n" << run.transcript;
  }
}

TEST(ValueForms, ARemarkOrAWordBesideThePositionalValuesIsComment) {
  const edited_example plain({});
  ASSERT_EQ(plain.code, 0) << plain.transcript;
  // In the positional [model_time] a remark that names its key is comment,
  // and so is one that stands alone on a key line of [output_interval]; a
  // word or a remark among those key lines is named and passed over, as is
  // a line after the blank line that ends a rule's key lines.
  text_edits edits = PositionalModelTime("1       start hour (starthour = 1)");
  edits.emplace_back("WriteAsciiGrids = 1\n",
                     "WriteAsciiGrids = 1\nfoo\n(WriteAsciiGrids = 0 for binary grids)\n");
  edits.emplace_back("1e5     3\n", "1e5     3\n\nTargetCap = 5\n");
  const edited_example run(edits);
  ExpectPlainOutputs(run, plain, "remarks and words beside the values");
  for (const char* entry :
       {"[output_interval]: the line \"foo\" among its key lines holds no \"key = value\" pair",
        "[output_interval]: the line \"(WriteAsciiGrids = 0 for binary grids)\" among its key lines holds "
        "no \"key = value\" pair",
        "the line \"TargetCap = 5\" in [abstraction_rule_reservoir_1] stands after the blank line "
        "that ends the rule's key lines and is not read"})
    EXPECT_NE(run.transcript.find(entry), std::string::npos) << entry << "\n" << run.transcript;
}

TEST(ValueForms, AnUnknownSectionHeaderIsNamedWithTheNearestName) {
  struct header {
    std::string written;
    std::string nearest;
  };
  const header cases[] = {{"[SPECIAL_OUTPUT]", "[special_output]"},
                          {"[special_output2]", "[special_output]"},
                          {"[abstraction_rule_reservior_1]", "[abstraction_rule_reservoir_1]"},
                          {"[Temperature]", "[temperature]"}};
  for (const header& c : cases) {
    // The section is kept: a stored file may hold sections of other tools.
    const edited_example run({{c.nearest + "\n", c.written + "\n1\n\n" + c.nearest + "\n"}});
    EXPECT_EQ(run.code, 0) << c.written << "\n" << run.transcript;
    EXPECT_NE(run.transcript.find("the control file holds the section " + c.written +
                                  ", which names no section of the run, so its lines are read by nothing; "
                                  "the nearest name of a section is " +
                                  c.nearest),
              std::string::npos)
        << c.written << "\n"
        << run.transcript;
  }
  // A misspelt header leaves its section's module off.
  const edited_example off(text_edits{{"[special_output]", "[SPECIAL_OUTPUT]"}});
  EXPECT_EQ(off.code, 0) << off.transcript;
  EXPECT_FALSE(std::filesystem::exists(off.dir / "points.txt"));
  EXPECT_NE(off.transcript.find("section [SPECIAL_OUTPUT], which names no section"), std::string::npos);
  const edited_example plain({});
  EXPECT_EQ(plain.transcript.find("which names no section"), std::string::npos) << plain.transcript;
}

TEST(ValueForms, AKeyThatStandsOnlyInARemarkOfATableBlockIsNamed) {
  // A pair put in brackets keeps its key at the default (rs_evaporation 200
  // s/m instead of 250): a WARNING names it, in each table's blocks. A key
  // given a value elsewhere may be named in a remark without a word.
  const edited_example run(BlockTablesWith({
      {"  rs_evaporation = 250 250 250 250;\n}\n2 forest",
       "  (rs_evaporation = 250 250 250 250)\n}\n2 forest"},
      {"FCap = 25; mSB = 35;", "(FCap = 25) mSB = 35;"},
      {"1 meadow_ml { Landuse_Layers = 1; k_extinct = 0.3; }",
       "1 meadow_ml { Landuse_Layers = 1; (k_extinct = 0.3) }"},
      {"IntercepCap = 0.35;", "IntercepCap = 0.35 (IntercepCap = 0.5 under a hedge);"},
  }));
  ASSERT_EQ(run.code, 0) << run.transcript;
  const std::string warned = "\" stands only in the remark \"(";
  for (const std::string& entry :
       {"[landuse_table] land use 1 (meadow): the key \"rs_evaporation" + warned +
            "rs_evaporation = 250 250 250 250)\", which is comment, and is given no value elsewhere, so it "
            "keeps its default; to set it, write \"rs_evaporation = 250 250 250 250;\" outside the brackets",
        "[soil_table] soil type 1 (loam): the key \"FCap" + warned + "FCap = 25)",
        "[multilayer_landuse] multilayer land use 1: the key \"k_extinct" + warned + "k_extinct = 0.3)"})
    EXPECT_NE(run.transcript.find(entry), std::string::npos) << entry << "\n" << run.transcript;
  EXPECT_EQ(run.transcript.find("the key \"IntercepCap\""), std::string::npos) << run.transcript;
}

TEST(ValueForms, ARemarkInAnAssimilationRuleIsCommentAndNamesNoOtherPair) {
  // A remark that names a key, in the rule and in its options: only the
  // unknown key is named, with its own pair.
  const std::string rule =
      "\n[data_assimilation]\n1\n60\n1\n"
      "reservoir { lake-ID = 1;  (lake-ID = 2 is the upper lake)\n"
      "  listfilename = levels.txt; AverageWaterTable = 1250; gauge = upper;\n"
      "  options { format = velmo; (skiprows = 2 for hourly lists)\n  skiprows = 0; } }\n";
  ControlRun run("example.ctl");
  CopyExample(run.dir);
  run.Edit("1e5     3\n", std::string("1e5     3\n") + rule);
  WriteFile(run.dir / "levels.txt",
            "observed levels\nnumber of grid columns 3\nnumber of grid rows 2\ncell size in metres 100\n"
            "unit of the values m\n2000 3 2 12 1250.3\n");
  ASSERT_EQ(run.Velmo(), 0) << run.Transcript();
  const std::string transcript = run.Transcript();
  EXPECT_NE(
      transcript.find("rule 1 of [data_assimilation] (reservoir 1) does not know the key \"gauge\", which "
                      "is ignored: \"gauge = upper\""),
      std::string::npos)
      << transcript;
  int named = 0;
  for (std::size_t at = transcript.find("does not know the key"); at != std::string::npos;
       at = transcript.find("does not know the key", at + 1))
    ++named;
  EXPECT_EQ(named, 1) << transcript;
}

TEST(ValueForms, AWordOutsideItsSetIsRefusedNamingTheWords) {
  const std::string rule_end = "1e5     3\n";
  const auto grid_rule = [&](const std::string& split) {
    return text_edits{{rule_end, rule_end +
                                     "\n[data_assimilation]\n1\n60\n1\n"
                                     "grid { grid-ID = snow_storage_total; listfilename = swe.txt;\n"
                                     "  options { split-into-liquid-and-solid = " +
                                     split +
                                     "; weighing-by-glacierized-fraction = false;\n"
                                     "  default-liquid-percentage = 10; } }\n"}};
  };
  struct refused_word {
    text_edits edits;
    int code;
    std::string entry;
  };
  const std::string table_index =
      "\", which is none of its words: Flow (the first column holds the flows) "
      "or Volume (the volumes), in this case";
  const std::string switch_words =
      " in the options of rule 1 of [data_assimilation] is none of its words: "
      "true or false, in this case";
  const refused_word cases[] = {
      // Words compare in their case, as the keys do: "flow" is none.
      {{{rule_end, rule_end + "TableIndex = Flwo\n"}},
       29,
       "the key \"TableIndex\" is \"Flwo\" in the line \"TableIndex = Flwo" + table_index},
      {{{rule_end, rule_end + "TableIndex = flow\n"}},
       29,
       "is \"flow\" in the line \"TableIndex = flow" + table_index},
      {{{rule_end, rule_end + "TableIndex =\n"}}, 29, "is \"\" in the line \"TableIndex =" + table_index},
      {grid_rule("tru"), 1299, "split-into-liquid-and-solid = tru" + switch_words},
      {grid_rule("yes"), 1299, "split-into-liquid-and-solid = yes" + switch_words},
      {grid_rule("True"), 1299, "split-into-liquid-and-solid = True" + switch_words},
      {{{"AL 1 = extern abstraction_1.txt", "AL 1 = Extern abstraction_1.txt"}},
       44,
       "the modus \"Extern\" is not supported for abstraction 1 (use one of intern, extern, from_file, "
       "intern_with_rule, extern_with_rule, intern_with_rule_from_reservoir)"},
  };
  for (const refused_word& c : cases) {
    const edited_example run(c.edits);
    EXPECT_EQ(run.code, c.code > 255 ? 255 : c.code) << c.entry << "\n" << run.transcript;
    EXPECT_NE(run.transcript.find("exit code " + std::to_string(c.code)), std::string::npos) << c.entry;
    EXPECT_NE(run.transcript.find(c.entry), std::string::npos) << c.entry << "\n" << run.transcript;
  }
  // The words themselves: Volume is the rule without the key.
  const edited_example plain({});
  const edited_example volume(text_edits{{rule_end, rule_end + "TableIndex = Volume   (volume first)\n"}});
  ExpectPlainOutputs(volume, plain, "TableIndex = Volume");
}

TEST(ValueForms, AReferenceMeridianFarFromTheLongitudeIsNamedWithTheSignConvention) {
  struct position {
    std::string longitude;
    std::string meridian;
    std::string distance;  // empty: no WARNING
  };
  const position cases[] = {
      // Eastern Standard Time written with the sign of the east.
      {"-84.09", "75", "159.09"},
      {"120", "-60", "180"},
      {"-84.09", "-75", ""},
      // Across the date line the meridian lies 1 degree away.
      {"179", "-180", ""},
  };
  for (const position& c : cases) {
    const edited_example run(
        text_edits{{"8.5     geographic longitude\n15.0    reference meridian",
                    c.longitude + "   geographic longitude\n" + c.meridian + "   reference meridian"}});
    EXPECT_EQ(run.code, 0) << c.longitude << " " << c.meridian << "\n" << run.transcript;
    const std::size_t named = run.transcript.find("[coordinates]: the reference meridian");
    if (c.distance.empty()) {
      EXPECT_EQ(named, std::string::npos) << c.longitude << " " << c.meridian << "\n" << run.transcript;
      continue;
    }
    EXPECT_NE(
        run.transcript.find("[coordinates]: the reference meridian " + c.meridian + " lies " + c.distance +
                            " degrees from the longitude " + c.longitude +
                            ", but no time zone lies more than about 50 degrees from its meridian. Both "
                            "are counted positive east of Greenwich and negative west of it, so in the "
                            "Americas both are negative (Eastern Standard Time: -75)"),
        std::string::npos)
        << run.transcript;
  }
}

TEST(ValueForms, AMonthlyLineHoldsTwelveValuesOrOne) {
  const std::string hamon = "1 1 1 1 1 1 1 1 1 1 1 1\n";
  const std::string haude = "0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3\n";
  const std::string amplitudes =
      "4 5 6 7 8 8 9 8 7 6 5 4        K: daily temperature amplitudes (daily steps only)\n";
  struct refused_line {
    std::string from;
    std::string to;
    int code;
    std::string entry;
  };
  const std::string holds = "The 12 values stand on one line, or one on each of 12 lines: the line \"";
  const refused_line cases[] = {
      // The twelfth value was taken from the next line, the last one from
      // the coast factor's; "coast" was then named as no number.
      {hamon, "1 1 1 1 1 1 1 1 1 1 1\n", 45, holds + "1 1 1 1 1 1 1 1 1 1 1\" holds 11."},
      {haude, "0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3\n", 45,
       holds + "0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3\" holds 11."},
      {hamon, "1 1 1 1 1 1 1 1 1 1 1 1 1\n", 45, holds + "1 1 1 1 1 1 1 1 1 1 1 1 1\" holds 13."},
      {hamon, "1 1 1 1 1 1\n1 1 1 1 1 1\n", 45, holds + "1 1 1 1 1 1\" holds 6."},
      {hamon, "1\n1\n1\n1\n1\n1\n1\n1\n1\n1\n1\n", 45,
       holds + haude.substr(0, haude.size() - 1) + "\" holds 12."},
      {amplitudes, "4 5 6 7 8 8 9 8 7 6 5\n", 17,
       "daily temperature amplitudes for [evapotranspiration]: " + holds +
           "4 5 6 7 8 8 9 8 7 6 5\" holds 11."},
  };
  for (const refused_line& c : cases) {
    const edited_example run(text_edits{{c.from, c.to}});
    EXPECT_EQ(run.code, c.code) << c.to << "\n" << run.transcript;
    EXPECT_NE(run.transcript.find(c.entry), std::string::npos) << c.entry << "\n" << run.transcript;
  }
  // One value on each of twelve lines is the line of twelve.
  const auto one_per_line = [](std::string line) {
    std::replace(line.begin(), line.end(), ' ', '\n');
    return line;
  };
  const edited_example plain({});
  const edited_example lines(text_edits{{hamon, one_per_line(hamon)},
                                        {haude, one_per_line(haude)},
                                        {amplitudes, one_per_line("4 5 6 7 8 8 9 8 7 6 5 4\n")}});
  ExpectPlainOutputs(lines, plain, "monthly values one per line");
}

TEST(ValueForms, ANanInAnAsciiStateGridIsNamedWithItsPlace) {
  // The soil moisture read from its grid (read code 1 of [variable_grids]),
  // a grid of the domain's raster with "nan" in row 6, column 9.
  std::string grid =
      "ncols 20\nnrows 15\nxllcorner 681000\nyllcorner 240000\ncellsize 100\nnodata_value -9999\n";
  for (int r = 1; r <= 15; ++r) {
    for (int c = 1; c <= 20; ++c) grid += (r == 6 && c == 9) ? "nan " : "0.8 ";
    grid += "\n";
  }
  ControlRun run("example.ctl");
  CopyExample(run.dir);
  run.Edit("0       read code: created from the default value", "1       read code");
  WriteFile(run.dir / "soil_storage.asc", grid);
  EXPECT_EQ(run.Velmo(), 22) << run.Transcript();
  const std::string transcript = run.Transcript();
  EXPECT_NE(
      transcript.find("error reading ascii grid soil_storage.asc in ASCII-Format in row 6, col 9: \"nan\" is "
                      "no number"),
      std::string::npos)
      << transcript;
}

}  // namespace
}  // namespace velmo::test
