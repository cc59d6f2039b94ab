// The glacier share of a cell and the walk over the cells whose share
// changed, which the snow cover, the canopy and the soil follow.
#include "physics/glacier_share.h"

#include <gtest/gtest.h>

#include <array>
#include <tuple>
#include <vector>

namespace velmo {
namespace {

struct columns {
  int first = 0;
  int last = 0;
};

TEST(ForEachGlacierShareChange, VisitsTheChangedCellsOfTheRangesInRowOrderAsTheModulesReadThem) {
  // Rows 1..3, columns 1..4 (index 0 unused). A share read as the same
  // (nodata and 0, 1 and code 2 of firn) is no change.
  std::array<std::array<double, 5>, 4> previous = {
      {{}, {0.0, 0.2, -9999.0, 1.0, 0.5}, {0.0, 0.0, 0.3, 2.0, 0.7}, {0.0, 0.4, 0.4, 0.4, 0.4}}};
  std::array<std::array<double, 5>, 4> current = {
      {{}, {0.0, 0.5, 0.0, 1.0, 0.5}, {0.0, 1.0, 0.3, 1.0, 0.0}, {0.0, 0.9, 0.9, 0.9, 0.9}}};
  const double* previous_rows[] = {previous[0].data(), previous[1].data(), previous[2].data(),
                                   previous[3].data()};
  const double* current_rows[] = {current[0].data(), current[1].data(), current[2].data(), current[3].data()};
  // Row 3 is left out; row 2 holds columns 1..4, row 1 only 1..3.
  const auto ranges = [](int r) { return r == 1 ? columns{1, 3} : columns{1, 4}; };
  std::vector<std::tuple<int, int, double, double>> seen;
  ForEachGlacierShareChange(
      previous_rows, current_rows, 1, 2, ranges,
      [&](int r, int c, double before, double after) { seen.emplace_back(r, c, before, after); });
  const std::vector<std::tuple<int, int, double, double>> expected = {
      {1, 1, 0.2, 0.5}, {2, 1, 0.0, 1.0}, {2, 4, 0.7, 0.0}};
  EXPECT_EQ(seen, expected);
}

TEST(GlacierFreeDepthScale, KeepsTheWaterOfADepthOverTheGlacierFreeShare) {
  // 10 mm over 0.8 of a cell are 16 mm over 0.5 of it.
  EXPECT_DOUBLE_EQ(10.0 * GlacierFreeDepthScale(0.2, 0.5), 16.0);
  EXPECT_TRUE(FullyGlacierised(CellGlacierShare(2.0)));
  EXPECT_FALSE(FullyGlacierised(CellGlacierShare(0.999995)));
}

}  // namespace
}  // namespace velmo
