// The interpolator's elevation regression: the regression file of methods 2
// and 3, the fit of methods 10 and 11, the value at a cell, and the access
// of the precipitation correction.
#include "framework/diagnostics.h"
#include "meteo/meteoint.h"
#include "meteo/station_files.h"

namespace velmo {
namespace {

// The four methods whose regression GetRegression reports.
bool HasRegression(int method) {
  return method == kRegressionMethod || method == kIdwRegressionMethod ||
         method == kStationRegressionMethod || method == kIdwStationRegressionMethod;
}

// No padding and no minute: 5 March 2020 at 7 h gives "5.3.2020 7 h".
std::string HourText(const model_date& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
         std::to_string(d.hour) + " h";
}

}  // namespace

void meteointerpol::PositionRegressionFile() {
  FindRegressionStart(0);
  // Method 2 has no station file: its records set the date.
  if (section.method == kRegressionMethod) record_date = regression_input->Current().date;
}

void meteointerpol::FindRegressionStart(int) {
  // Each call opens the regression file anew and takes the coefficients of the start record.
  regression_input = std::make_unique<regression_file>(messages, section.regression_file, section.nodata);
  regression_input->FindStart(start_date, name);
  regression = RegressionFromRecord(regression_input->Current().values);
}

void meteointerpol::NextRegressionRecord(int) {
  // Saved before Next, which replaces the current record.
  const model_date previous = regression_input->Current().date;
  if (!regression_input->Next()) {
    // On the end of the file the coefficients of the last record stay in place.
    end_of_data = 1;
    return;
  }
  const regression_record& record = regression_input->Current();
  // Method 2 takes its clock from the records; method 3 compares them with
  // the stations' below.
  if (section.method == kRegressionMethod)
    CheckRecordDue(regression_input->FileName(), record.line, previous, record.date);
  regression = RegressionFromRecord(record.values);
  if (section.method == kRegressionMethod) record_date = record.date;
}

void meteointerpol::AdvanceRegressionFile() {
  // Saved first, because for kRegressionMethod NextRegressionRecord moves record_date to the new
  // record.
  const model_date station_date = record_date;
  if (section.method == kRegressionMethod && AtOrAfter(record_date, end_date)) {
    end_of_data = 1;
    return;
  }
  NextRegressionRecord(0);
  if (end_of_data != 0 || section.method != kIdwRegressionMethod) return;
  const model_date& d = regression_input->Current().date;
  // Hour, day, month and year must match; minutes are not compared.
  if (d.hour == station_date.hour && d.day == station_date.day && d.month == station_date.month &&
      d.year == station_date.year)
    return;
  RaiseFatal(messages,
             "FATAL: -----------------------------------------------------------------------------\nerror in "
             "date column of " +
                 name + " for IDW*Regress \n\nDate from station/regress file " + files[0].name + ":\n" +
                 HourText(station_date) + "\n\nbut date from regres file " + regression_input->FileName() +
                 ":\n" + HourText(d) +
                 "\n\n-----------------------------------------------------------------------------\n",
             kStepDateCode);
}

double meteointerpol::RegressionValue(int, int, double x, double y, double z) {
  // Row and column are ignored; the value depends only on the position and z.
  return velmo::RegressionValue(regression, section.nodata, nodata_value, x, y, z);
}

void meteointerpol::ComputeStationRegression(int) {
  // Only the station-regression methods fit from the first file's values, altitudes and unrotated
  // coordinates; other methods keep their regression.
  if (section.method != kStationRegressionMethod && section.method != kIdwStationRegressionMethod) return;
  const station_file& file = files[0];
  const regression_stations stations{file.values.data(), file.altitude.data(), file.x.data(), file.y.data(),
                                     file.count};
  regression_fit_parameters p;
  p.lower_inversion = section.lower_inversion;
  p.upper_inversion = section.upper_inversion;
  p.tolerance = section.tolerance;
  p.overlap = section.overlap;
  p.cluster_range = section.cluster_range;
  p.upper_lapse_rate = section.regression_upper_lapse_rate;
  regression = velmo::ComputeStationRegression(stations, p, section.nodata);
}

void meteointerpol::GetRegression(int index, double& h1, double& h2, std::array<double, 4>& a,
                                  std::array<double, 4>& b) const {
  // Any other index, or a method without regression, gets the missing marker in every output.
  if (index != kRegressionIndex || !HasRegression(section.method)) {
    const double missing = MissingResult(section.nodata);
    h1 = h2 = missing;
    a.fill(missing);
    b.fill(missing);
    return;
  }
  h1 = regression.h1;
  h2 = regression.h2;
  a = regression.a;
  b = regression.b;
}

void meteointerpol::SetRegression(int index, const std::array<double, 4>& a, const std::array<double, 4>& b,
                                  double h2) {
  // h1 is left as it was; only the coefficients and h2 are taken.
  if (index != kRegressionIndex) return;
  regression.a = a;
  regression.b = b;
  regression.h2 = h2;
}

}  // namespace velmo
