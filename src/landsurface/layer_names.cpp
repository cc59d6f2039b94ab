// Per-layer file names of the vegetation-layer modules.
#include "landsurface/layer_names.h"

#include "framework/gridtable.h"

namespace velmo {

std::string LayerFileName(const std::string& name, int layer) {
  return FileNameWithMarker(name, "_Layer_" + std::to_string(layer));
}

}  // namespace velmo
