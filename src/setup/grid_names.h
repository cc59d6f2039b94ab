// Names of the grids through which modules meet in the grid table: a grid
// that the set-up or one module registers and another looks up. Each is
// spelt here once, so that no look-up misses its grid by a letter.
#pragma once

#include <string>

namespace velmo {

class modelobject;

// The elevation model, a grid named as its section.
inline constexpr const char* kElevationModelName = "[elevation_model]";
// The subbasin of each cell, the zone grid of the soil and the routing.
inline constexpr const char* kSubbasinGridName = "zonegrid_soilmodel";
// Each cell's area relative to the cell size, where cells differ in area.
inline constexpr const char* kRelCellAreaName = "RelCellArea";
// The lake of each cell (lake section), which the soil, the snow, the
// evapotranspiration and the routing follow.
inline constexpr const char* kLakeCodesName = "lake_codes";

// ---------------------------------------------------------------- glaciers
// The glacier share of each cell: of dynamic glaciers, else of static ones
// (where code 2 marks firn). Modules take it through GlacierShareGrid.
inline constexpr const char* kDynamicGlacierSharesName = "GlacierizedCells";
inline constexpr const char* kStaticGlacierSharesName = "ice_firn";
inline constexpr const char* kGlacierCodesName = "GlacierCodes";
// The snow model's shares of dynamic glaciers before its glacier step: once
// that step is done, a cell whose share differs from this one changed in the
// step (the yearly evaluation), and the canopy and the soil follow it.
inline constexpr const char* kPreviousGlacierSharesName = "GlacierizedCellsOld";
// The snow on the glacier share of dynamic glaciers (snow model).
inline constexpr const char* kGlacierSolidSnowName = "SolidSnowStorage_onGlacier";
inline constexpr const char* kGlacierLiquidSnowName = "LiquidSnowStorage_onGlacier";
inline constexpr const char* kGlacierTotalSnowName = "TotalSnowStorage_onGlacier";
inline constexpr const char* kGlacierSnowEvaporationName = "SnowEvaporation_onGlacier";

// ---------------------------------------------------------------- snow cover (snow model)
inline constexpr const char* kSolidSnowName = "snowstorage_solid";
inline constexpr const char* kLiquidSnowName = "snowstorage_liquid";
inline constexpr const char* kTotalSnowName = "snow_storage_total";
inline constexpr const char* kSnowOutflowName = "snowcover_outflow";

// ---------------------------------------------------------------- soil
// The root zone and the inactive soil below it: the soil model's, which the
// set-up's vegetation update and the permafrost's thaw move water between.
inline constexpr const char* kAvailableSoilMoistureName = "available_soil_moisture";
inline constexpr const char* kSoilStorageName = "soil_storage";
inline constexpr const char* kSoilStorageOldName = "soil_storage_old";
inline constexpr const char* kInactiveFieldCapacityName = "inaktive_field_capacity";
inline constexpr const char* kInactiveSoilMoistureName = "inaktive_soil_moisture";
inline constexpr const char* kSaturatedSoilPartitionName = "saturated_soil_partition";
inline constexpr const char* kSoilTypesName = "soil_types";

// ---------------------------------------------------------------- vegetation layers
// A grid of vegetation layer l is named by its base followed by l
// ("root_depth1"): the set-up's parameter grids of each layer, which the
// evapotranspiration, the interception, the soil and the snow model read.
// The land-use base alone names the grid of the layers' land uses.
inline constexpr const char* kLanduseName = "landuse";
inline constexpr const char* kRootDepthBase = "root_depth";
inline constexpr const char* kVegetationCoverBase = "vegetation_coverage_degree";
inline constexpr const char* kLeafAreaIndexBase = "leaf_area_index";
inline constexpr const char* kCanopyResistanceBase = "SurfaceCanopyResistance";
inline constexpr const char* kInterceptionResistanceBase = "SurfaceIntercepResistance";
inline constexpr const char* kRoughnessLengthBase = "RoughnessLength";
// The evapotranspiration model's rates of each layer (0: the totals), which
// the interception takes, and the interception model's stores and fluxes.
inline constexpr const char* kPotentialTranspirationBase = "pot_transpiration";
inline constexpr const char* kPotentialInterceptionBase = "potential_InterceptionEvap";
inline constexpr const char* kRealTranspirationBase = "real_transpiration";
inline constexpr const char* kInterceptionStorageBase = "interception_storage";
inline constexpr const char* kInterceptionEvaporationBase = "interception_evaporation";
inline constexpr const char* kThroughfallBase = "throughfall";

// Grid name of layer `layer`: the base name followed by the number.
std::string LayerGridName(const std::string& base, int layer);
// "root_depth<layer>".
std::string RootDepthGrid(int layer);

// The rows of the cells' glacier shares: the grid of dynamic glaciers if the
// table holds it, else that of static glaciers; null when it holds neither.
double** GlacierShareGrid(modelobject& object);

}  // namespace velmo
