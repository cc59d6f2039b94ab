// The root zone's step when the roots deepen or shallow: the capacity follows
// the root depth, water moves between the root zone and the inactive soil
// below it, and none is made or lost.
#include "setup/root_zone.h"

#include <gtest/gtest.h>

#include <tuple>

#include "support/test_support.h"

namespace velmo {
namespace {

constexpr double N = -9999.0;

// The root-zone step is one of the per-cell formulas of the vegetation update.
using VegetationFormulas = test::MessagesTest;

TEST_F(VegetationFormulas, RootZoneStepMovesWaterWithTheCapacity) {
  // Shrinking roots hand capacity and its water to the inactive soil.
  root_zone_state s{100.0, 0.6, 50.0, 0.2, 0.5};
  ASSERT_TRUE(RootZoneStep(s, 1.0, 0.5));
  EXPECT_DOUBLE_EQ(s.available, 50.0);
  EXPECT_DOUBLE_EQ(s.inactive_capacity, 100.0);
  EXPECT_DOUBLE_EQ(s.inactive_moisture, (50.0 * 0.6 + 50.0 * 0.2) / 100.0);
  EXPECT_DOUBLE_EQ(s.storage, 0.6);
  EXPECT_DOUBLE_EQ(s.saturated_partition, 0.0);
  // Growth beyond the inactive capacity: the root zone takes the inactive
  // soil with its water, and the rest of its new capacity starts empty.
  s = {100.0, 0.5, 20.0, 0.5, 0.0};
  ASSERT_TRUE(RootZoneStep(s, 1.0, 1.5));
  EXPECT_DOUBLE_EQ(s.available, 150.0);
  EXPECT_DOUBLE_EQ(s.storage, (0.5 * 20.0 + 0.5 * 100.0) / 150.0);
  EXPECT_EQ(s.inactive_capacity, 0.0);
  EXPECT_EQ(s.inactive_moisture, 1.0);
  // No capacity or no depth: nothing moves, nothing divides by zero.
  for (const auto& [available, old_depth, new_depth] :
       {std::tuple{0.0, 1.0, 2.0}, std::tuple{100.0, 0.0, 1.0}, std::tuple{100.0, N, 1.0}}) {
    root_zone_state z{available, 0.5, 10.0, 0.5, 0.5};
    EXPECT_FALSE(RootZoneStep(z, old_depth, new_depth));
    EXPECT_EQ(z.available, available);
    EXPECT_EQ(z.saturated_partition, 0.5);
  }
}

TEST_F(VegetationFormulas, RootZoneStepToFrozenGroundAndBack) {
  // Roots cut to nothing leave no capacity; its water waits in the inactive
  // soil until the roots grow back, by the soil's field capacity.
  root_zone_state s{100.0, 0.6, 50.0, 0.2, 0.5};
  ASSERT_TRUE(RootZoneStep(s, 1.0, 0.0));
  EXPECT_EQ(s.available, 0.0);
  EXPECT_DOUBLE_EQ(s.inactive_capacity, 150.0);
  EXPECT_DOUBLE_EQ(s.inactive_capacity * s.inactive_moisture, 70.0);
  EXPECT_EQ(s.saturated_partition, 0.5);
  // Without a field capacity nothing grows back.
  root_zone_state frozen = s;
  EXPECT_FALSE(RootZoneStep(frozen, 0.0, 1.0));
  EXPECT_EQ(frozen.available, 0.0);
  ASSERT_TRUE(RootZoneStep(s, 0.0, 0.4, 250.0));
  EXPECT_DOUBLE_EQ(s.available, 100.0);
  EXPECT_DOUBLE_EQ(s.inactive_capacity, 50.0);
  EXPECT_NEAR(s.available * s.storage + s.inactive_capacity * s.inactive_moisture, 70.0, 1e-12);
}

TEST_F(VegetationFormulas, RootZoneStepKeepsTheWaterOfRootZoneAndInactiveSoil) {
  // Root-zone water A * Y and inactive water IC * IM; the unsaturated share
  // (1 - SP) of the capacity scales with it.
  const auto water = [](const root_zone_state& s) {
    return s.available * s.storage + s.inactive_capacity * s.inactive_moisture;
  };
  const auto unsaturated = [](const root_zone_state& s) {
    return (1.0 - s.saturated_partition) * s.available;
  };
  struct zone_case {
    const char* what;
    root_zone_state state;
    double old_depth, new_depth;
  };
  const zone_case cases[] = {
      {"roots shrink", {100.0, 0.6, 50.0, 0.2, 0.5}, 1.0, 0.5},
      {"roots shrink above a dry inactive soil", {80.0, 0.9, 0.0, 0.0, 0.3}, 1.0, 0.1},
      {"roots grow within the inactive soil", {100.0, 0.4, 150.0, 0.5, 0.2}, 0.5, 1.0},
      {"roots grow into all of the inactive soil", {100.0, 0.3, 50.0, 0.7, 0.0}, 1.0, 1.5},
  };
  for (const zone_case& k : cases) {
    root_zone_state s = k.state;
    ASSERT_TRUE(RootZoneStep(s, k.old_depth, k.new_depth)) << k.what;
    EXPECT_NEAR(s.available, k.state.available * k.new_depth / k.old_depth, 1e-9) << k.what;
    EXPECT_NEAR(s.available + s.inactive_capacity, k.state.available + k.state.inactive_capacity, 1e-9)
        << k.what;
    EXPECT_NEAR(water(s), water(k.state), 1e-9) << k.what;
    EXPECT_NEAR(unsaturated(s), unsaturated(k.state), 1e-9) << k.what;
  }
  // Roots that outgrow the inactive soil take all of it with its water, and
  // the rest of the new capacity starts empty: the water stays, and the empty
  // pore space grows by that capacity (150 - 100 - 20).
  root_zone_state s{100.0, 0.5, 20.0, 0.5, 0.0};
  ASSERT_TRUE(RootZoneStep(s, 1.0, 1.5));
  EXPECT_NEAR(water(s), 60.0, 1e-9);
  EXPECT_NEAR((1.0 - s.storage) * s.available + (1.0 - s.inactive_moisture) * s.inactive_capacity,
              60.0 + 30.0, 1e-9);
  // Likewise from a root zone without inactive soil.
  s = {80.0, 0.3, 0.0, 1.0, 0.0};
  ASSERT_TRUE(RootZoneStep(s, 1.0, 1.7));
  EXPECT_NEAR(water(s), 24.0, 1e-9);
}

}  // namespace
}  // namespace velmo
