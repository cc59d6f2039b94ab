// The snow model's method table: what each method number does.
#include "physics/snow_methods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace velmo {
namespace {

TEST(SnowMethodKind, NumbersMapToMeltSlidesAndDepositionIndex) {
  // Numbers outside 1..14, probed here with 0, 15 and -1, must come back with defined unset.
  for (int method : {0, 15, -1}) EXPECT_FALSE(SnowMethodKind(method).defined) << method;
  // The numbers whose kind slides; every other number from 1 to 14 must have slides clear.
  const int slides[] = {6, 7, 8, 9, 12, 14};
  // Likewise for deposition_index; 7, 9 and 14 stand in both lists, so they slide and use the
  // deposition index.
  const int deposition[] = {7, 9, 10, 11, 13, 14};
  for (int m = 1; m <= 14; ++m) {
    const snow_method_kind k = SnowMethodKind(m);
    EXPECT_TRUE(k.defined);
    EXPECT_EQ(k.slides, std::find(std::begin(slides), std::end(slides), m) != std::end(slides)) << m;
    EXPECT_EQ(k.deposition_index,
              std::find(std::begin(deposition), std::end(deposition), m) != std::end(deposition))
        << m;
    // Only 3 and 4 refreeze.
    EXPECT_EQ(k.refreezes, m == 3 || m == 4) << m;
    // 1, 8, 9 and 10 are the only defined numbers that run without wind.
    EXPECT_EQ(k.needs_wind, m != 1 && m != 8 && m != 9 && m != 10) << m;
  }
  // One number per melt kind is checked; the melt of the other numbers is not pinned here.
  EXPECT_EQ(SnowMethodKind(9).melt, snow_melt_kind::degree_day);
  EXPECT_EQ(SnowMethodKind(14).melt, snow_melt_kind::temperature_wind);
  EXPECT_EQ(SnowMethodKind(4).melt, snow_melt_kind::rain_on_snow_humidity);
  EXPECT_EQ(SnowMethodKind(11).melt, snow_melt_kind::energy_balance);
}

}  // namespace
}  // namespace velmo
