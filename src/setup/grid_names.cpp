// Names of the grids that cross modules.
#include "setup/grid_names.h"

#include "framework/modelobject.h"

namespace velmo {

// Number appended with no separator, for example base "root_depth" and layer 3 give "root_depth3".
std::string LayerGridName(const std::string& base, int layer) { return base + std::to_string(layer); }

std::string RootDepthGrid(int layer) { return LayerGridName(kRootDepthBase, layer); }

double** GlacierShareGrid(modelobject& object) {
  // Dynamic glacier shares take precedence whenever that grid is registered.
  double** shares = object.OptionalGridData(kDynamicGlacierSharesName, true);
  // Static shares are consulted only when the dynamic grid is absent.
  return shares ? shares : object.OptionalGridData(kStaticGlacierSharesName, true);
}

}  // namespace velmo
