// The configurations of the example that the end-to-end tests of the methods run.
#include "e2e/method_cases.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "physics/snow_methods.h"

namespace velmo::test {

// Replaces every occurrence of `from` in the example's control file by `to`. With `required`,
// ASSERT_GT returns from the function when nothing matched, so the file is then left unwritten and
// the test fails.
void ReplaceAll(example_run& run, const std::string& from, const std::string& to, bool required) {
  std::string text = ReadFile(run.dir / "example.ctl");
  std::size_t count = 0;
  // The next search starts behind the inserted text. Replacing "x" by "xx" therefore finds each
  // original "x" once instead of looping on its own output.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    ++count;
  }
  if (required) {
    ASSERT_GT(count, 0u) << from;
  }
  WriteFile(run.dir / "example.ctl", text);
}

// Adds standard grids (lines as in the section) to "[standard_grids]".
void AddStandardGrids(example_run& run, const std::vector<std::string>& lines) {
  std::string text = ReadFile(run.dir / "example.ctl");
  const std::string head = "[standard_grids]\n";
  const std::size_t at = text.find(head);
  ASSERT_NE(at, std::string::npos);
  // The line after the header starts with the grid count, ended by a space or tab. With "12" there
  // and four lines added, it becomes "16".
  const std::size_t count_end = text.find_first_of(" \t", at + head.size());
  const int count = std::stoi(text.substr(at + head.size(), count_end - at - head.size()));
  std::string added;
  for (const std::string& line : lines) added += line + "\n";
  // The new lines go right after the count line. The count is rewritten afterwards, which is safe
  // because it lies before the insertion point, so its offsets are still valid.
  const std::size_t next_line = text.find('\n', at + head.size()) + 1;
  text.insert(next_line, added);
  text.replace(at + head.size(), count_end - at - head.size(),
               std::to_string(count + static_cast<int>(lines.size())));
  WriteFile(run.dir / "example.ctl", text);
}

// Writes grid `file` from the grid `from` of the example: a cell's value v
// becomes `value_at(row, col, v)`, nodata stays.
void RewriteGrid(example_run& run, const std::string& from, const std::string& file,
                 const std::function<double(int, int, double)>& value_at) {
  std::istringstream in(ReadFile(run.dir / from));
  std::string out, line;
  // The six header lines of the ASCII grid are copied unchanged. Rows and columns below them are
  // numbered from 1.
  for (int k = 0; k < 6 && std::getline(in, line); ++k) out += line + "\n";
  for (int r = 1; std::getline(in, line); ++r) {
    std::istringstream cells(line);
    double v = 0.0;
    // Reading stops at the first token that isn't a number, which ends the row.
    for (int c = 1; cells >> v; ++c) {
      char value[32];
      // Cells holding -9999 keep it without calling `value_at`. All others are printed with up to
      // ten significant digits.
      std::snprintf(value, sizeof value, "%.10g", v == -9999.0 ? -9999.0 : value_at(r, c, v));
      out += (c > 1 ? " " : "") + std::string(value);
    }
    out += "\n";
  }
  // `from` and `file` may name the same grid, as the lake does with the elevation model, since the
  // source is read whole before anything is written.
  WriteFile(run.dir / file, out);
}

// A grid of the example's domain: `value_at(row, col)` where the subbasin
// grid has a cell, nodata elsewhere.
void WriteGrid(example_run& run, const std::string& file, const std::function<double(int, int)>& value_at) {
  // The subbasin grid serves as template, so the header and nodata cells match the domain. Its
  // cell values are discarded.
  RewriteGrid(run, "grids/subbasins.asc", file, [&](int r, int c, double) { return value_at(r, c); });
}

// Switches the snow method by rewriting the example's method-1 line. Methods from 5 up replace the
// grid-reading line by the energy-balance lines. The kind from SnowMethodKind decides which extra
// standard grids are declared, each filled with its default value.
void SnowMethod(example_run& run, int method) {
  run.Change("1       method: 1 degree-day", std::to_string(method) + "       method:");
  if (method >= 5) run.Change(test::kSnowReadgridLine, test::kEnergyBalanceLines);
  const snow_method_kind kind = SnowMethodKind(method);
  // Four slide fraction grids, each with default 0.25.
  if (kind.slides)
    AddStandardGrids(run, {"sf1.asc slidefraction1 fillcode = 0 readcode = 0 defaultValue = 0.25",
                           "sf2.asc slidefraction2 fillcode = 0 readcode = 0 defaultValue = 0.25",
                           "sf3.asc slidefraction3 fillcode = 0 readcode = 0 defaultValue = 0.25",
                           "sf4.asc slidefraction4 fillcode = 0 readcode = 0 defaultValue = 0.25"});
  if (kind.deposition_index)
    AddStandardGrids(run, {"di.asc deposition_index fillcode = 0 readcode = 0 defaultValue = 0.5"});
  // Only method 4 reads a vapour pressure grid, default 4.
  if (method == 4)
    AddStandardGrids(run, {"vp.asc vapor_pressure fillcode = 0 readcode = 0 defaultValue = 4"});
}

void Interception(example_run& run, int method) {
  // Methods above 20 (21, 22, 31, 32) also replace the canopy stores line by the snow-canopy
  // lines.
  run.Change("1       method: after the snow model", std::to_string(method) + "      method:");
  if (method > 20) run.Change(test::kCanopyStoresLine, test::kSnowCanopyLines);
  // The canopy's energy balance takes the snow cover's surface temperature.
  if (method > 30) SnowMethod(run, 5);
}

namespace {

// Copies the section of variable `from` as variable `to`, with its own result files.
void CopyMeteoVariable(example_run& run, const std::string& from, const std::string& to) {
  std::string text = ReadFile(run.dir / "example.ctl");
  // Precondition: `[from]` exists and another section follows it. The copy ends at the next line
  // that opens with "[", and it is inserted right before that section.
  const std::size_t at = text.find("[" + from + "]\n");
  const std::size_t end = text.find("\n[", at + 1);
  std::string section = text.substr(at, end - at + 1);
  Replace(section, "[" + from + "]", "[" + to + "]");
  // The result files are renamed too, so the copy writes its own grids and tables instead of the
  // original's.
  Replace(section, from + ".asc", to + ".asc");
  Replace(section, from + ".stat", to + ".stat");
  text.insert(end + 1, section);
  WriteFile(run.dir / "example.ctl", text);
}

}  // namespace

void Evapotranspiration(example_run& run, int method) {
  run.Change("1       method: Penman-Monteith", std::to_string(method) + "       method:");
  // Only method 4 gets two more meteorological variables, copied from temperature and air humidity
  // as temperature_14 and air_humidity_14. The variable count goes from 5 to 7 and both names join
  // the list after global_radiation.
  if (method != 4) return;
  CopyMeteoVariable(run, "temperature", "temperature_14");
  CopyMeteoVariable(run, "air_humidity", "air_humidity_14");
  run.Change("5       meteorological variables", "7       meteorological variables");
  run.Change("global_radiation\n\n", "global_radiation\ntemperature_14\nair_humidity_14\n\n");
}

void Soil(example_run& run, int method, bool infiltration) {
  // Any method other than 2 leaves the soil method line at 1.
  if (method == 2) run.Change("1       method: without delayed baseflow", "2       method: with delayed");
  if (!infiltration) run.Change("1       infiltration on", "0       infiltration off");
}

namespace {

// The station records of each day, summed (precipitation, radiation) or
// averaged, at the day's end.
void DailyStations(example_run& run) {
  for (const char* variable :
       {"precipitation", "temperature", "air_humidity", "wind_speed", "global_radiation"}) {
    const bool summed =
        std::string(variable) == "precipitation" || std::string(variable) == "global_radiation";
    std::istringstream in(ReadFile(run.dir / ("meteo/" + std::string(variable) + ".txt")));
    std::string out, line;
    // Five header lines per station file stay. Each data row holds year, month, day, hour and one
    // value for each of three stations.
    for (int k = 0; k < 5 && std::getline(in, line); ++k) out += line + "\n";
    // Rows are grouped by day of month only, and every row written below carries March 2000 and
    // hour 24. The result therefore fits only files covering March 2000.
    std::map<int, std::array<double, 3>> days;
    std::map<int, int> hours;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      int y = 0, m = 0, d = 0, h = 0;
      std::array<double, 3> v{};
      // Rows that don't parse, such as blank lines, are skipped.
      if (!(fields >> y >> m >> d >> h >> v[0] >> v[1] >> v[2])) continue;
      for (int k = 0; k < 3; ++k) days[d][static_cast<size_t>(k)] += v[static_cast<size_t>(k)];
      ++hours[d];
    }
    // The map is ordered, so the days come out ascending.
    for (const auto& [d, sums] : days) {
      char row[128];
      // Summed variables divide by 1, the others by the day's row count. For example, 24 hourly
      // temperatures summing to 120 give 5.0000.
      const double n = summed ? 1.0 : hours[d];
      std::snprintf(row, sizeof row, "2000\t3\t%d\t24\t%.4f\t%.4f\t%.4f\n", d, sums[0] / n, sums[1] / n,
                    sums[2] / n);
      out += row;
    }
    WriteFile(run.dir / ("meteo/" + std::string(variable) + ".txt"), out);
  }
}

}  // namespace

// Every module steps a day (its radiation may sum up to 30000 Wh/m2).
void DailySteps(example_run& run) {
  // Steps grow from 60 to 1440 minutes wherever each pattern occurs, in every module's settings.
  ReplaceAll(run, "timestep = 60", "timestep = 1440");
  ReplaceAll(run, "\n60      time interval", "\n1440    time interval");
  ReplaceAll(run, "\n60      minutes per step", "\n1440    minutes per step");
  // The upper limit of results rises from 1500 to 30000 so daily radiation sums fit.
  run.Change("1500     upper limit of results\n1500", "30000    upper limit of results\n30000");
  {
    // Daily sums of radiation beyond the hourly values' nodata bound.
    std::string text = ReadFile(run.dir / "example.ctl");
    // The search starts from the "[global_radiation]" header, so only that variable's nodata bound
    // changes. If the header is missing, both finds give npos and the assertion stops. Replacing
    // three characters turns "999" into "99999".
    const std::size_t at = text.find("999     nodata value", text.find("[global_radiation]"));
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 3, "99999");
    WriteFile(run.dir / "example.ctl", text);
  }
  // With daily steps the first step ends at hour 24.
  run.Change("starthour = 1", "starthour = 24");
  // The observed discharge at each day's end: a row for every step.
  std::istringstream in(ReadFile(run.dir / "discharge/observed.txt"));
  std::string observed, line;
  // The first line is always kept as the header. Later rows are kept only when their fourth field,
  // the hour, is 24, and rows that don't parse are dropped.
  for (int y = 0, m = 0, d = 0, h = 0; std::getline(in, line);)
    if (observed.empty() || (std::istringstream(line) >> y >> m >> d >> h && h == 24))
      observed += line + "\n";
  WriteFile(run.dir / "discharge/observed.txt", observed);
}

void Daily(example_run& run) {
  // Hourly station rows become daily ones and the steps a day. The run then spans all of March
  // instead of its first week, ending at hour 24 of the 31st.
  DailyStations(run);
  DailySteps(run);
  run.Change("endhour = 0\nendday = 7\nendmonth = 3", "endhour = 24\nendday = 31\nendmonth = 3");
}

void SyntheticStations(example_run& run, calendar_day first, calendar_day last, bool hourly,
                       bool steady_vapour) {
  // Replaces the five station files with generated weather for three stations from `first` to
  // `last`, keeping their headers. It writes one row per hour, or one at hour 24 of each day
  // unless `hourly`.
  constexpr double kPi = 3.14159265358979;
  constexpr double kDailyAmplitude = 3.0;  // K
  const auto hour_temperature = [&](double mean, int h) {
    // The daily cycle is a 3 K sine around the mean. It equals the mean at hours 9 and 21, peaks
    // at hour 15 (mean + 3) and is lowest at hour 3.
    return mean + kDailyAmplitude * std::sin(2.0 * kPi * (h - 9) / 24.0);
  };
  // Saturation vapour pressure in hPa by the Magnus form, 6.1078 at 0 °C.
  const auto saturation = [](double t) { return 6.1078 * std::exp(17.27 * t / (t + 237.3)); };
  // With `steady_vapour` the air keeps the day's vapour pressure: the
  // relative humidity of an hour follows its temperature, and that of the
  // day is the mean of the hours'.
  const auto hour_humidity = [&](double humidity, double mean, int h) {
    // The humidity is scaled by the ratio of saturation pressures at the day's mean and at the
    // hour's temperature, capped at 1. Warmer hours thus get drier air at the same vapour
    // pressure.
    return std::min(1.0, humidity * saturation(mean) / saturation(hour_temperature(mean, h)));
  };
  // Station elevations in m, used with a lapse rate of 0.006 K/m below, so the highest station is
  // 5.04 K colder than the lowest.
  const double heights[] = {1780.0, 1420.0, 940.0};
  std::map<std::string, std::string> files;
  const char* const variables[] = {"precipitation", "temperature", "air_humidity", "wind_speed",
                                   "global_radiation"};
  for (const char* variable : variables) {
    std::istringstream in(ReadFile(run.dir / ("meteo/" + std::string(variable) + ".txt")));
    std::string line;
    // Keeps each file's five header lines as the start of its new text.
    for (int k = 0; k < 5 && std::getline(in, line); ++k) files[variable] += line + "\n";
  }
  // The sun's share of the day's radiation in each hour.
  std::array<double, 25> sun{};
  double sun_sum = 0.0;
  // Sun weights are positive only for hours 7 to 17, with hour 18 about zero, and peak at 12. They
  // sum to about 7.596, so noon gets about 13 % of the day's radiation.
  for (int h = 1; h <= 24; ++h)
    sun_sum += sun[static_cast<size_t>(h)] = std::max(0.0, std::sin(kPi * (h - 6) / 12.0));
  // Dates compare as yyyymmdd numbers: 12 March 2000 is 20000312.
  const auto key = [](int year, int month, int day) { return (year * 100 + month) * 100 + day; };
  const int from = key(first.year, first.month, first.day);
  const int to = key(last.year, last.month, last.day);
  // `n` counts days from 1 January 2000, which is 0, and grows on skipped days too. A date's
  // weather therefore doesn't depend on `first`. The loop begins at 2000, so earlier dates are
  // never written.
  int n = 0;
  for (int year = 2000; year <= last.year; ++year) {
    for (int month = 1; month <= 12; ++month) {
      // Leap years are found by year % 4 alone, which holds for 2000.
      const int lengths[] = {31, year % 4 == 0 ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      for (int day = 1; day <= lengths[month - 1]; ++day, ++n) {
        const int today = key(year, month, day);
        if (today < from || today > to) continue;
        // `season` is 1 at n = 15 (16 January) and −1 half a year later. That gives the lowest
        // station a mean of −1 °C in mid-January and 21 °C in summer, plus a day-to-day swing of
        // ±2 K.
        const double season = std::cos(2.0 * kPi * (n - 15) / 366.0);
        std::array<std::array<double, 3>, 5> values{};
        for (int k = 0; k < 3; ++k) {
          // Every third day (n divisible by 3) is wet: 6 to 12 mm of precipitation, humidity 0.95
          // and 40 % of the radiation. Other days are dry with humidity 0.7. Full radiation ranges
          // from 1500 at season 1 to 7500 at −1.
          values[0][static_cast<size_t>(k)] = n % 3 == 0 ? 6.0 + n % 7 : 0.0;
          values[1][static_cast<size_t>(k)] =
              10.0 - 11.0 * season - 0.006 * (heights[k] - 940.0) + 2.0 * std::sin(n * 1.3);
          values[2][static_cast<size_t>(k)] = n % 3 == 0 ? 0.95 : 0.7;
          values[3][static_cast<size_t>(k)] = 2.0 + n % 4;
          values[4][static_cast<size_t>(k)] = (n % 3 == 0 ? 0.4 : 1.0) * (4500.0 - 3000.0 * season);
        }
        for (int h = hourly ? 1 : 24; h <= 24; ++h) {
          for (int v = 0; v < 5; ++v) {
            // Each hour starts from a copy of the day's values, so hourly changes never
            // accumulate.
            std::array<double, 3> x = values[static_cast<size_t>(v)];
            for (std::size_t k = 0; k < 3; ++k) {
              double& value = x[k];
              const double mean_temperature = values[1][k];
              // Daily rows with `steady_vapour` take the mean of the 24 hourly humidities,
              // matching what the hourly rows would average to.
              if (v == 2 && steady_vapour && !hourly) {
                double sum = 0.0;
                for (int hour = 1; hour <= 24; ++hour) sum += hour_humidity(value, mean_temperature, hour);
                value = sum / 24.0;
              }
              // Daily rows keep the day's values, apart from that humidity mean.
              if (!hourly) continue;
              // Hourly precipitation is the daily sum spread evenly, and radiation is shared out
              // by the sun weights, so both still sum to the daily value. Wind, and humidity
              // without `steady_vapour`, stay constant over the day.
              if (v == 0) value /= 24.0;
              if (v == 1) value = hour_temperature(value, h);
              if (v == 2 && steady_vapour) value = hour_humidity(value, mean_temperature, h);
              if (v == 4) value *= sun[static_cast<size_t>(h)] / sun_sum;
            }
            char row[128];
            // Each row holds the three stations' values with three decimals.
            std::snprintf(row, sizeof row, "%d\t%d\t%d\t%d\t%.3f\t%.3f\t%.3f\n", year, month, day, h, x[0],
                          x[1], x[2]);
            files[variables[v]] += row;
          }
        }
      }
    }
  }
  for (const auto& [variable, text] : files) WriteFile(run.dir / ("meteo/" + variable + ".txt"), text);
}

void SyntheticWeather(example_run& run, calendar_day first, calendar_day last, bool hourly,
                      bool steady_vapour) {
  // The station files are generated first, then the control file is moved to the same period,
  // replacing the "$year" placeholders. Four write codes (15, 85, 80, 45) are set to 0. Daily
  // weather also takes DailySteps, which starts at hour 24 and keeps only the hour-24 rows of
  // observed discharge.
  SyntheticStations(run, first, last, hourly, steady_vapour);
  for (const char* code :
       {"15      write code", "85      write code", "80      write code", "45      write code"})
    run.Change(code, "0       write code");
  run.Change("startday = 1\nstartmonth = 3\nstartyear = $year",
             "startday = " + std::to_string(first.day) + "\nstartmonth = " + std::to_string(first.month) +
                 "\nstartyear = " + std::to_string(first.year));
  run.Change("endhour = 0\nendday = 1\nendmonth = 4\nendyear = $year",
             "endhour = 24\nendday = " + std::to_string(last.day) +
                 "\nendmonth = " + std::to_string(last.month) + "\nendyear = " + std::to_string(last.year));
  // DailyStations isn't needed here, because daily synthetic rows are already written at hour 24.
  if (!hourly) DailySteps(run);
}

std::string Period(calendar_day first, calendar_day last) {
  // Builds the period keys, ending at minute 0 of hour 24 on `last`, with no start hour. For
  // example, {1, 1, 2000} and {31, 12, 2000} give startday 1, startmonth 1 through endday 31,
  // endmonth 12, endyear 2000.
  return "startday = " + std::to_string(first.day) + "\nstartmonth = " + std::to_string(first.month) +
         "\nstartyear = " + std::to_string(first.year) +
         "\nendminute = 0\nendhour = 24\nendday = " + std::to_string(last.day) +
         "\nendmonth = " + std::to_string(last.month) + "\nendyear = " + std::to_string(last.year);
}

// The whole of 2000, a leap year of 366 days, in daily steps.
void DailyYear(example_run& run) { SyntheticWeather(run, {1, 1, 2000}, {31, 12, 2000}, false); }

void RadiationCorrectionOff(example_run& run) {
  // The three-line pattern picks the flow control line followed by the 60-minute interval and the
  // slope method, and switches only that one off.
  run.Change("1       flow control parameter: on\n60      time interval (minutes)\n3       method: slope",
             "0       flow control parameter: off\n60      time interval (minutes)\n3       method: slope");
}

// A glacier (code 1) on the lowest cells of the valley: its lower row
// wholly under ice, the row above it partly. Its storages drain the melt of
// earlier days. In the week of 12 March its cells have no snow at the start,
// so its ice and firn melt. The static methods (1, 2) take the shares from
// "ice_firn" (fractions count as ice). With `upper`, a second glacier (code
// 2) lies under the crest of subbasin 1.
void Glacier(example_run& run, int method, bool thaw, bool upper) {
  if (thaw) {
    // With `thaw`, the run moves from 1–7 March to 12–18 March.
    run.Change("startday = 1", "startday = 12");
    run.Change("endday = 7", "endday = 18");
  }
  // The lower glacier fills row 14, columns 7–12, and covers 0.4 of row 13, columns 6–12. With
  // `upper`, the second glacier adds row 2, columns 4–9, and half of row 3, columns 3–9. Cells
  // outside the subbasin grid stay nodata through WriteGrid.
  const auto share = [upper](int r, int c) {
    if (upper && r == 2 && c >= 4 && c <= 9) return 1.0;
    if (upper && r == 3 && c >= 3 && c <= 9) return 0.5;
    return r == 14 && c >= 7 && c <= 12 ? 1.0 : r == 13 && c >= 6 && c <= 12 ? 0.4 : 0.0;
  };
  WriteGrid(run, "glacier_shares.asc", share);
  // The section starts with the method number and is inserted before "[RegionalSuperposition]".
  // The lines "30 9" and "1000 0.25", added for methods from 10, are the ones Evaluation later
  // rewrites.
  std::string section = "[ice_firn]\n" + std::to_string(method) +
                        "\n6.0\n4.5\n3.0\n2.0\n0.0005\n0.001\n0.0003\n0.0006\n20\n40\n10\n0.5\n0.2\n0.1\n"
                        "firnmelt.asc\n0\nqfirn.stat 0\nicemelt.asc\n0\nqice.stat 0\nqglac.stat 0\n";
  // Methods below 10 read the shares as the "ice_firn" grid. From 10 up, a code grid also tells
  // the glaciers apart.
  if (method < 10) {
    AddStandardGrids(run, {"glacier_shares.asc ice_firn fillcode = 0"});
  } else {
    WriteGrid(run, "glacier_codes.asc",
              [&](int r, int c) { return share(r, c) > 0.0 ? (r < 10 ? 2.0 : 1.0) : 0.0; });
    AddStandardGrids(run, {"glacier_shares.asc GlacierizedCells fillcode = 0",
                           "glacier_codes.asc GlacierCodes fillcode = 0"});
    section +=
        "qsnowglac.stat 0\n0\n3 1050 0.5\n30 9\n28.5 1.36 2 0\nfirn.stack\n0\nfirn.stat 0\nbalance.asc\n0\n"
        "balance_old.asc\n0\nbalance1.stat 0\nbalance2.stat 0\n1.0\nsnow_without_glaciers.stat 0\n"
        "gsolid.asc\n0\ngliquid.asc\n0\ngtotal.asc\n0\ngmelt.asc\n0\ngsurf.asc\n0\ngtemp.asc\n0\n"
        "gevap.asc\n0\n1000 0.25\n";
  }
  run.Change("[RegionalSuperposition]", section + "\n[RegionalSuperposition]");
}

void DynamicPhenology(example_run& run, int method) {
  // The keyword takes the method minus 2. Method 4 gives "DynamicPhenology_2" and method 6
  // "DynamicPhenology_4", matching the DP2 and DP4 keys below.
  const std::string keyword = "DynamicPhenology_" + std::to_string(method - 2);
  // Every VariableDayCount block changes, along with its day table below.
  ReplaceAll(run, "method VariableDayCount {", "method " + keyword + " {");
  std::string keys = "DP1_t1_dorm = 32; DP1_T_Bf = 0; JDReset_TStart = 330; maxStartJDforDP1 = 150;\n  ";
  if (method == 5) {
    ReplaceAll(run, "JulDays = 1 120 240 366;",
               "JulDays = 1 130 200 366; ForcingThreshold = -1 120 1200 -1;");
  } else {
    // The fix point after the start follows it by 40 days.
    ReplaceAll(run, "JulDays = 1 120 240 366;", "JulDays = 1 -1 40 300;");
    keys += "F* = 150;\n  ";
  }
  if (method == 4)
    keys +=
        "DP2_t0_dorm = 300; DP2_t1_dorm = 32; DP2_T_Bf = 0; DP2_T_Bc = 5; DP2_Par_a = 200; "
        "DP2_Par_b = -0.05;\n  DP2_Offset_1 = -3.4; DP2_Offset_2 = 12;\n  ";
  if (method == 6)
    keys +=
        "DP4_t0_dorm = 240; DP4_t1_dorm = 60; DP4_T0 = 5; DP4_T1 = 5; DP4_Par_a = 100; DP4_Par_b = -10;\n"
        "  DP4_T_xylstop = 14; DP4_t_xs1 = 240; DP4_SPSLF = 4;\n  ";
  // The keys go in front of each "  Albedo = " line, so every block gets them with its
  // indentation.
  ReplaceAll(run, "  Albedo = ", "  " + keys + "Albedo = ");
}

// Permafrost under the whole valley: snow-free ground thaws 0.1 m a day at
// first, and `refreeze_days` under more than 5 mm of snow freeze it again.
void Permafrost(example_run& run, double refreeze_days) {
  // Thaw coefficient 0.1 everywhere and a thaw depth of 0 at the start.
  AddStandardGrids(run, {"thaw.asc ThawCoeffPermaFrost fillcode = 0 readcode = 0 defaultValue = 0.1",
                         "thawdepth.asc PermafrostThawDepth fillcode = 0 readcode = 0 defaultValue = 0"});
  // std::to_string prints `refreeze_days` with six decimals, 3 as "3.000000". The section is
  // inserted before "[RegionalSuperposition]" with the 5 mm snow threshold.
  run.Change("[RegionalSuperposition]", "[permafrost]\n1\n" + std::to_string(refreeze_days) +
                                            "\n5\nthaw.stat 0\n1e-7\n\n[RegionalSuperposition]");
}

namespace {

// The reservoir at the outlet of subbasin 2 becomes a lake, full at
// 1375.4 m: each cell's bed (m a.s.l., written into the elevation model)
// and its ponded water at the start (mm).
struct lake_cell {
  // Row and column are numbered from 1, as RewriteGrid counts them.
  int row;
  int col;
  double bed;
  double ponding;
};
// Each lake cell's maximum ponding is this level minus its bed: 1375.4 − 1373.4 = 2 for the
// one-cell lake.
constexpr double kLakeTop = 1375.4;
void Lake(example_run& run, const std::vector<lake_cell>& cells) {
  // Linear search; a cell listed twice uses its first entry.
  const auto find = [&cells](int r, int c) -> const lake_cell* {
    for (const lake_cell& cell : cells)
      if (cell.row == r && cell.col == c) return &cell;
    return nullptr;
  };
  // Lake cells get code 1, all others -9999.
  WriteGrid(run, "lakes.asc", [&](int r, int c) { return find(r, c) ? 1.0 : -9999.0; });
  WriteGrid(run, "pond.asc", [&](int r, int c) { return find(r, c) ? find(r, c)->ponding : 0.0; });
  WriteGrid(run, "maxpond.asc", [&](int r, int c) { return find(r, c) ? kLakeTop - find(r, c)->bed : 0.0; });
  // The elevation grid is rewritten in place, so the lake beds replace the terrain under lake
  // cells.
  RewriteGrid(run, "grids/elevation.asc", "grids/elevation.asc",
              [&](int r, int c, double elevation) { return find(r, c) ? find(r, c)->bed : elevation; });
  // The lake-code grid switches from its -9999 default to the file written above.
  run.Change("lakes.asc lake_codes fillcode = 0 readcode = 0 defaultValue = -9999   no lake",
             "lakes.asc lake_codes fillcode = 0");
  // pond.asc supplies both the ponding storage and its top at the start.
  AddStandardGrids(run, {"pond.asc ponding_storage fillcode = 0", "pond.asc ponding_storage_top fillcode = 0",
                         "maxpond.asc max_ponding_storage fillcode = 0"});
  // Turns the lake model on, with lake volumes taken from the ponding grid.
  run.Change(
      "[lake_model]\n0       no lakes in the soil model",
      "[lake_model]\n1       lakes on\n1       method: no change of grids\n0.08    albedo of open water\n"
      "0.001   roughness length of open water\n1       lake volumes from the ponding grid");
}

}  // namespace

// One cell at the elevation model's value.
void OneCellLake(example_run& run) { Lake(run, {{8, 10, 1373.4, 800.0}}); }
// Three cells whose beds lie between the levels of the level-volume table,
// the water at the start 1.7 mm above the highest bed.
void ThreeCellLake(example_run& run) {
  // Cell (8, 10) has the one-cell lake's bed of 1373.4. Its neighbours in columns 9 and 11 lie
  // 0.2537 and 0.7263 higher.
  Lake(run, {{8, 9, 1373.6537, 474.3}, {8, 10, 1373.4, 728.0}, {8, 11, 1374.1263, 1.7}});
}

// Google Test prints a parameter through PrintTo, so messages show the case's name.
void PrintTo(const method_case& c, std::ostream* out) { *out << c.name; }

std::vector<method_case> MethodCases() {
  // Each case holds its name, the setup applied to the example, the water terms and the water
  // stores it lists, and a flag. Only the cases that call Daily set the flag to true. Omitted
  // trailing members stay empty or default.
  std::vector<method_case> cases = {
      {"reservoir and abstraction (the example)", [](example_run&) {}, {}, {kTransit, kDirectStore}},
      {"radiation correction off", RadiationCorrectionOff},
      {"soil method 2", [](example_run& run) { Soil(run, 2, true); }, {}, {kDelayedStore}},
      {"soil method 1 without infiltration", [](example_run& run) { Soil(run, 1, false); }},
      {"soil method 2 without infiltration",
       [](example_run& run) { Soil(run, 2, false); },
       {},
       {kDelayedStore}},
      {"daily steps", Daily, {}, {}, true},
      {"daily steps, energy balance",
       [](example_run& run) {
         Daily(run);
         SnowMethod(run, 5);
       },
       {},
       {},
       true},
      {"daily steps, deposition index",
       [](example_run& run) {
         Daily(run);
         SnowMethod(run, 10);
       },
       {kDepositionGain},
       {},
       true},
      {"daily steps, glacier method 13",
       [](example_run& run) {
         Daily(run);
         Glacier(run, 13, false);
       },
       {kGlacierMelt},
       {kFirn, kGlacierStores},
       true},
      {"permafrost", [](example_run& run) { Permafrost(run); }},
      {"lake", OneCellLake, {kLakeExchange}, {kPonding}},
      {"lake of three cells", ThreeCellLake, {kLakeExchange}, {kPonding}},
      {"daily steps, lake of three cells",
       [](example_run& run) {
         Daily(run);
         ThreeCellLake(run);
       },
       {kLakeExchange},
       {kPonding},
       true},
  };
  // Static methods 1 and 2 list the glacier stores. Methods above 10 also list firn.
  for (int m : {1, 2, 11, 12, 13})
    cases.push_back({"glacier method " + std::to_string(m),
                     [m](example_run& run) { Glacier(run, m); },
                     {kGlacierMelt},
                     m > 10 ? std::vector<water_store>{kFirn, kGlacierStores}
                            : std::vector<water_store>{kGlacierStores}});
  // Glacier runs before Interception here; neither touches the other's lines.
  cases.push_back({"glacier method 11, interception before the snow",
                   [](example_run& run) {
                     Glacier(run, 11);
                     Interception(run, 11);
                   },
                   {kGlacierMelt},
                   {kFirn, kGlacierStores}});
  cases.push_back({"glacier method 13, deposition index",
                   [](example_run& run) {
                     Glacier(run, 13, false);
                     SnowMethod(run, 10);
                   },
                   {kDepositionGain},
                   {kGlacierStores}});
  cases.push_back({"glacier method 13, energy balance",
                   [](example_run& run) {
                     Glacier(run, 13, false);
                     SnowMethod(run, 5);
                   },
                   {kGlacierSnowEvaporation},
                   {kGlacierStores}});
  // Snow methods 2 to 14 list the deposition gain exactly where SnowMethodKind reports a
  // deposition index, the same test SnowMethod uses to add its grid.
  for (int m = 2; m <= 14; ++m) {
    std::vector<water_term> terms;
    if (SnowMethodKind(m).deposition_index) terms.push_back(kDepositionGain);
    cases.push_back(
        {"snow method " + std::to_string(m), [m](example_run& run) { SnowMethod(run, m); }, terms});
  }
  // Methods above 20 list the snow canopy store and canopy sublimation, using the same threshold
  // as Interception.
  for (int m : {2, 11, 12, 21, 22, 31, 32}) {
    std::vector<water_store> stores;
    if (m > 20) stores.push_back(kSnowCanopy);
    cases.push_back(
        {"interception method " + std::to_string(m), [m](example_run& run) { Interception(run, m); },
         m > 20 ? std::vector<water_term>{kCanopySublimation} : std::vector<water_term>{}, stores});
  }
  // Method 4 gets its two copied variables through Evapotranspiration.
  for (int m = 2; m <= 4; ++m)
    cases.push_back({"evapotranspiration method " + std::to_string(m),
                     [m](example_run& run) { Evapotranspiration(run, m); }});
  return cases;
}

// Moves the evaluation to `day_month` ("15 2") and sets the depth of snow
// that starts a glacier and the share of a new glacier cell ("5 1.0").
void Evaluation(example_run& run, const std::string& day_month, const std::string& threshold_and_share) {
  // Both patterns exist only after Glacier with a method from 10 up.
  run.Change("\n30 9\n", "\n" + day_month + "\n");
  run.Change("\n1000 0.25\n", "\n" + threshold_and_share + "\n");
}

// The glacier's state at the end of a run, for a warm start: the shares and
// codes as variable grids written at the end, the firn stack, the mass
// balances and the snow on the glaciers written at the end too.
void GlacierStateGrids(example_run& run) {
  // Precondition: Glacier with a method from 10 up, which adds these two lines together and in
  // this order.
  std::string text = ReadFile(run.dir / "example.ctl");
  const std::string standard =
      "glacier_shares.asc GlacierizedCells fillcode = 0\n"
      "glacier_codes.asc GlacierCodes fillcode = 0\n";
  const std::size_t at = text.find(standard);
  ASSERT_NE(at, std::string::npos);
  text.erase(at, standard.size());
  // Two standard grids fewer.
  const std::string head = "[standard_grids]\n";
  const std::size_t count_at = text.find(head) + head.size();
  const std::size_t count_end = text.find_first_of(" \t", count_at);
  // std::stoi reads the leading count of the substring, so "14" becomes "12".
  text.replace(count_at, count_end - count_at, std::to_string(std::stoi(text.substr(count_at)) - 2));
  WriteFile(run.dir / "example.ctl", text);
  // The count of grids changed during the run goes from 1 to 3. Both glacier grids are written at
  // the end (code 3) and read at the start (code 1).
  run.Change("1       grids the modules change during the run\n",
             "3       grids the modules change during the run\n"
             "glacier_shares.asc GlacierizedCells 0 0\n3       write code: at the end\n1       read code\n"
             "glacier_codes.asc GlacierCodes 0 0\n3       write code: at the end\n1       read code\n");
  // The write code on the line after each of these names turns from 0 to 3.
  for (const char* grid :
       {"firn.stack", "balance.asc", "balance_old.asc", "gsolid.asc", "gliquid.asc", "gtotal.asc"})
    run.Change(std::string(grid) + "\n0\n", std::string(grid) + "\n3\n");
}

// The run starts from the stored state, the glacier model's grids too: its
// read-grid line, after the table `table_line` (qsnowglac.stat), set to 1.
void ReadStoredGlacierState(example_run& run, const std::string& table_line) {
  ReadStoredState(run);
  // `table_line` must match the whole line naming the table, such as "qsnowglac.stat 0". The read
  // code on the line after it turns from 0 to 1.
  run.Change(table_line + "\n0\n", table_line + "\n1\n");
}

}  // namespace velmo::test
