// The water balance of the example catchment, per subbasin and step: what
// the modules hold in memory after construction and after every pass of the
// time loop (each term and store, as means over the subbasin's cells weighted
// by "RelCellArea"), and a run that closes every subbasin's balance (and
// every lake's) after each pass. The terms of every step go to a table beside
// the run's outputs, kept when the test fails.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/example_run.h"

namespace velmo::test {

inline constexpr int kSubbasins = 3;

// Terms of a step, mm over the subbasin; the first ones bring water in.
enum water_term : int {
  kPrecipitation,
  kDepositionGain,      // snowfall the deposition index adds
  kGlacierMelt,         // melt of ice (static glaciers: of firn too), which no store holds
  kLakeExchange,        // what the routing brought into a lake less what it took out
  kEvapotranspiration,  // "real_transpiration0": transpiration, interception, snow and soil
  kGlacierSnowEvaporation,
  kCanopySublimation,  // "Snow_canopy_sublim" of the snow canopy
  kRunoff,             // row 0 of the soil model's subbasin runoff
  kFirnToIce,          // the oldest firn level, which the yearly evaluation turns into ice
  kTermCount
};
inline constexpr int kFirstLoss = kEvapotranspiration;
inline constexpr std::array<const char*, kTermCount> kTermNames = {
    "precipitation",      "deposition_gain",          "glacier_melt",       "lake_exchange",
    "evapotranspiration", "glacier_snow_evaporation", "canopy_sublimation", "runoff",
    "firn_to_ice"};

enum water_store : int {
  kCanopy,
  kSnowCanopy,
  kSnow,
  kFirn,
  kSoil,
  kGroundwater,
  kTransit,  // direct runoff on its way to the outlet
  kDirectStore,
  kDelayedStore,
  kGlacierStores,
  kPonding,  // the water of lake cells
  kStoreCount
};
inline constexpr std::array<const char*, kStoreCount> kStoreNames = {
    "canopy",  "snow_canopy", "snow",      "firn",           "soil",   "groundwater",
    "transit", "QD_store",    "QBB_store", "glacier_stores", "ponding"};

struct subbasin_water {
  std::array<double, kTermCount> terms{};
  std::array<double, kStoreCount> stores{};
  double Stored() const {
    double sum = 0.0;
    for (double s : stores) sum += s;
    return sum;
  }
};
// Index 0: the whole catchment, of the terms and stores its cells hold
// (those of a subbasin's groundwater, runoff, linear stores, glaciers and
// lakes stay 0).
using catchment_water = std::array<subbasin_water, kSubbasins + 1>;

// Reads the water of every subbasin. It keeps from one measurement to the
// next what a pass does not leave in the grids: the precipitation of the
// pass, taken before the snow model can raise the grid by the deposition
// index, and the firn levels of every cell (the yearly evaluation shifts
// them down, and what the step's melt left of the oldest level turns into
// ice).
class water_meter {
 public:
  // The precipitation of the pass as the grid holds it now.
  void TakePrecipitation(ModellApplication& app);
  catchment_water Measure(ModellApplication& app);

 private:
  std::array<double, kSubbasins + 1> precipitation_{};
  std::vector<double> firn_;
};

// What a balance closes and its table shows: the terms and stores, in the
// order of their columns, and the bound of a step's residual relative to the
// sum of the terms and stores (old and new).
struct balance_columns {
  std::string file;
  std::vector<water_term> terms;
  std::vector<water_store> stores;
  double tolerance = 1e-9;
  // The residual summed over the run, within 1e-9 of the precipitation so
  // far (of 1 mm before the first has fallen), and its column.
  bool running_residual = false;
};
// Every term and store, into "method_balance.txt".
balance_columns EveryTermAndStore();

// Runs the example and closes every subbasin's balance (and every lake's)
// after every pass; the terms of every step go to the table in the run's
// directory, which KeepOnFailure keeps when the test has failed.
class balance_run {
 public:
  balance_run(example_run& run, std::string name, balance_columns columns = EveryTermAndStore());

  // `also` sees the application after each pass, `at_start` once it is
  // built. Returns the result of the time loop.
  int Run(const std::function<void(ModellApplication&)>& also = {},
          const std::function<void(ModellApplication&)>& at_start = {});
  void KeepOnFailure() const;
  // Expects the run to have had every term of `terms` and changed every
  // store of `stores`: it went through what it is meant to test.
  void ExpectUsed(const std::vector<water_term>& terms, const std::vector<water_store>& stores = {}) const;

  // Sees the application after each phase of a pass.
  std::function<void(ModellApplication&, pass_phase)> phase_seen;
  // The water after each pass.
  std::vector<catchment_water> water;
  int Steps() const { return static_cast<int>(water.size()); }
  // What the run went through: every term's largest value, every store's
  // largest change.
  std::array<double, kTermCount> largest_term{};
  std::array<double, kStoreCount> largest_change{};

 private:
  void Failure(const model_date& d, const std::string& what);
  void Check(ModellApplication& app);
  void CheckLakes(ModellApplication& app);

  example_run& run_;
  std::string name_;
  balance_columns columns_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> table_{nullptr, &std::fclose};
  water_meter meter_;
  catchment_water before_{};
  std::array<double, kSubbasins + 1> running_{}, precipitation_so_far_{};
  int failures_ = 0;
};

}  // namespace velmo::test
