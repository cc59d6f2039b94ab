// The names of the grids that cross modules: the glacier share grid every
// module takes, and the names of the vegetation layers' grids.
#include "setup/grid_names.h"

#include <gtest/gtest.h>

#include "framework/gridtable.h"
#include "framework/modelobject.h"

namespace velmo {
namespace {

TEST(LayerGridNames, TheLayerFollowsTheBase) {
  EXPECT_EQ(RootDepthGrid(1), "root_depth1");
  EXPECT_EQ(RootDepthGrid(12), "root_depth12");
  EXPECT_EQ(LayerGridName(kThroughfallBase, 0), "throughfall0");
  EXPECT_EQ(LayerGridName(kLanduseName, 0), "landuse0");
}

TEST(GlacierShareGrid, DynamicGlaciersBeforeStaticOnesAndNoneWithoutEither) {
  grid_table table(nullptr);
  modelobject object(nullptr, "none");
  object.grids = &table;
  object.nrows = 1;
  object.ncols = 1;
  double** zones = object.matrix(1, 1, 1, 1, 0);
  double** fixed = object.matrix(1, 1, 1, 1, 0);
  double** dynamic = object.matrix(1, 1, 1, 1, 0);
  const auto add = [&](int index, const char* name, double** data) {
    object.RegisterGrid(index, std::string(name) + ".asc", data, nullptr, 0, name, 0, 1, 1);
  };
  add(1, "zonegrid", zones);
  EXPECT_EQ(GlacierShareGrid(object), nullptr);
  add(2, kStaticGlacierSharesName, fixed);
  EXPECT_EQ(GlacierShareGrid(object), fixed);
  // The grid of dynamic glaciers wins wherever it stands in the table.
  add(3, kDynamicGlacierSharesName, dynamic);
  EXPECT_EQ(GlacierShareGrid(object), dynamic);
  for (double** m : {zones, fixed, dynamic}) object.FreeMatrix(m);
}

}  // namespace
}  // namespace velmo
