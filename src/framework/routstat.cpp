// Discharge statistics tables: subbasin rows and the efficiency block.
#include "framework/routstat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "framework/diagnostics.h"
#include "framework/interrupt.h"

namespace velmo {
namespace {

// Fewer pairs than this give no variance.
constexpr double kMinimumCount = 3.0;
// An observed variance at or below this share of the mean square is rounding
// noise of constant observations.
constexpr double kRelativeVarianceFloor = 1e-12;
// Opens the efficiency text and closes each of its four blocks.
constexpr const char* kBlockSeparator = "----------------------\n";

std::string Formatted(const char* format, double value) {
  char buffer[512];
  const int length = std::snprintf(buffer, sizeof buffer, format, value);
  // snprintf returns the length it would have written, or a negative value on failure; the clamp
  // keeps the copy inside the buffer, so a 600-character result is cut to 511 characters and a
  // failure gives an empty string.
  return std::string(buffer, static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof buffer) - 1)));
}

// Sample variance of the observations, or a value <= 0 when there is none.
double ObservedVariance(const comparison_record& r) {
  const double n = r[kObservedCount];
  if (n < kMinimumCount) return 0.0;
  // Sum of squares minus the squared sum over n, divided by n - 1: observations 1, 2, 3 give (14 -
  // 36 / 3) / 2 = 1.
  const double variance = (r[kSquaredObservedSum] - r[kObservedSum] * r[kObservedSum] / n) / (n - 1.0);
  // Constant observations 5, 5, 5 give 75 - 225 / 3 = 0; a small positive value left by rounding
  // falls under the floor, which scales with the mean square, and also counts as no variance.
  return variance > kRelativeVarianceFloor * r[kSquaredObservedSum] / n ? variance : 0.0;
}

// 1 - error / variance; a perfect fit (error 0) is 1.
double Efficiency(const comparison_record& r, double error) {
  if (r[kPairCount] < kMinimumCount) return kNoEfficiency;
  const double variance = ObservedVariance(r);
  // The negated test also treats a NaN variance as no variance.
  if (!(variance > 0.0)) return kNoEfficiency;
  // Error 0.5 over variance 1 gives 0.5; an error larger than the variance gives a negative
  // efficiency.
  return error == 0.0 ? 1.0 : 1.0 - error / variance;
}

}  // namespace

double EfficiencyFromSums(const comparison_record& r) {
  if (r[kPairCount] < kMinimumCount) return kNoEfficiency;
  // The squared error sum is divided by pairs - 1, the same divisor the observed variance uses.
  return Efficiency(r, r[kSquaredErrorSum] / (r[kPairCount] - 1.0));
}

double BiasFreeEfficiencyFromSums(const comparison_record& r) {
  const double n = r[kPairCount];
  if (n < kMinimumCount) return kNoEfficiency;
  // The mean error is removed first: errors 2, 2, 2 give 12 - 36 / 3 = 0, so a constant offset
  // scores 1 whenever the observations vary.
  return Efficiency(r, (r[kSquaredErrorSum] - r[kErrorSum] * r[kErrorSum] / n) / (n - 1.0));
}

routstatistic::routstatistic(int& error_code, MessageStream* messages_, zone_record* zones_, int zone_count_,
                             int statistics_code, std::string& file_name_,
                             const std::string* output_directory, int selected_count_,
                             const int* selected_codes_, bool with_minutes_, const double* column_values)
    : zonalstatistic(error_code, messages_, std::numeric_limits<double>::quiet_NaN(), nullptr, 1, 1, zones_,
                     zone_count_, statistics_code, kDischargePrecision, file_name_, output_directory,
                     selected_count_, selected_codes_, with_minutes_),
      column_values_(column_values) {
  // The columns are worked out only when the base constructor reported no error; every method
  // below returns at once when type is negative.
  if (error_code == 0 && type >= 0) columns_ = ColumnZones();
}

void routstatistic::WriteHeader(const std::string& name, const std::string& title) {
  if (type < 0) return;
  std::string text = with_minutes ? "YY\tMM\tDD\tHH\tmm" : "YY\tMM\tDD\tHH";
  // A column is the whole code its cells belong to, as in the zone tables.
  for (int z : columns_) text += "\t\"" + Formatted("%.0lf", std::trunc(zones[z].code) + 0.0) + '"';
  text += "\n";
  text.append(name).append("_submodel:").append(title).append("\n");
  text += with_minutes ? "--\t--\t--\t--\t--" : "--\t--\t--\t--";
  // Without column values, each column shows 0.0000000.
  for (int z : columns_) text += "\t" + Formatted("%.7lf", column_values_ ? column_values_[z] : 0.0);
  text += "\n";

  InterruptGuard guard;
  // Mode "w" replaces any earlier content, so the header opens the file and later rows and blocks
  // are appended after it.
  OpenFile("w");
  std::fwrite(text.data(), 1, text.size(), file);
  CloseFile();
}

void routstatistic::EndStepDischarge(int year, int month, int day, int hour, int minute) {
  if (type < 0) return;
  const bool carries = interval > 1;
  if (carries) {
    // Averaging types carry all sums; summing types add the values only.
    for (int z = 1; z <= zone_count; ++z) {
      const size_t i = static_cast<size_t>(z);
      // The sums carried from the previous step are added back into zones 1 to zone_count; the
      // mean divisor and weight are carried only for averaging types.
      zones[z].value_sum += carried_value[i];
      if (Averages()) {
        zones[z].weight_sum += carried_weight[i];
        zones[z].mean_divisor += carried_divisor[i];
      }
    }
  }
  // Until step_counter reaches interval, the running sums of every zone, zone 0 included, are kept
  // for the next step, and no row is written.
  if (step_counter != interval) {
    if (carries) {
      for (int z = 0; z <= zone_count; ++z) {
        const size_t i = static_cast<size_t>(z);
        carried_weight[i] = zones[z].weight_sum;
        carried_value[i] = zones[z].value_sum;
        carried_divisor[i] = zones[z].mean_divisor;
      }
    }
    return;
  }

  double* values = NextRow(model_date{minute, hour, day, month, year});
  value_count = 0;
  for (int z : columns_) {
    const zone_record& record = zones[z];
    values[value_count++] =
        record.weight_sum > 0.0 && record.mean_divisor > 0.0 ? record.value_sum / record.mean_divisor : 0.0;
  }
  EndRow();
}

void routstatistic::WriteEfficiency(const comparison_sums& linear, const comparison_sums& logarithmic) {
  if (type < 0) return;
  // Rows still buffered are written first, so they come before the efficiency blocks.
  FlushRows();
  const int decimals = precision - 1;

  std::string text = kBlockSeparator;
  auto block = [&](const comparison_sums& sums, const char* label, const char* zero_label,
                   double (*efficiency)(const comparison_record&)) {
    for (int row = 0; row < kShiftRows; ++row) {
      // Row kLargestShift is shift 0; its label is written in capitals.
      const int shift = row - kLargestShift;
      text += shift == 0 ? zero_label : label;
      text += "\t" + std::to_string(shift);
      for (int z : columns_) {
        char buffer[64];
        const int n = std::snprintf(buffer, sizeof buffer, "\t%.*lf", decimals, efficiency(sums.at(row, z)));
        text.append(buffer, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof buffer) - 1)));
      }
      text += "\n";
    }
    text += kBlockSeparator;
  };
  block(linear, "lin. R-square", "LIN. R-SQUARE", EfficiencyFromSums);
  block(logarithmic, "log. R-square", "LOG. R-SQUARE", EfficiencyFromSums);
  block(linear, "coeff.var.lin", "COEFF.VAR.LIN", BiasFreeEfficiencyFromSums);
  block(logarithmic, "coeff.var.log", "COEFF.VAR.LOG", BiasFreeEfficiencyFromSums);
  // The bias-free efficiency at shift 0 stays in the zone records.
  for (int z : columns_) {
    // The weight of 1 marks the stored value as set for whatever reads the zone records
    // afterwards.
    zones[z].value_sum = BiasFreeEfficiencyFromSums(linear.at(kLargestShift, z));
    zones[z].weight_sum = 1.0;
  }

  WriteOutputFile(messages, [&] {
    InterruptGuard guard;
    OpenFile("a");
    std::fwrite(text.data(), 1, text.size(), file);
    CloseFile();
  });
}

}  // namespace velmo
