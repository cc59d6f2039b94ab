// The water of the example's subbasins as the modules hold it, and the run
// that closes their balances.
#include "e2e/balance_run.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "landsurface/infilt.h"
#include "landsurface/soil_processes.h"
#include "physics/glacier_share.h"
#include "routing/abfluss.h"
#include "routing/reservoir.h"
#include "snow/glacier.h"
#include "snow/snowmod.h"

namespace velmo::test {

namespace {

// One millimetre over one square metre is 1e-3 m3, so dividing a volume in m3 by an area in m2 and
// by this gives millimetres: 50 m3 over 1e4 m2 is 5 mm.
constexpr double kCubicMetresPerMillimetreSquareMetre = 1.0e-3;
// How many failures of a run are reported; the run stays failed.
constexpr int kReportedFailures = 5;

using subbasin_sums = std::array<double, kSubbasins + 1>;

// The grids of a cell's water.
struct water_grids {
  // Grids read through OptionalGridOf are null when the configuration has none, and every use
  // below tests them first or is reached only with a dynamic glacier.
  explicit water_grids(ModellApplication& app)
      : weights(GridOf(app, "RelCellArea")),
        evapotranspiration(GridOf(app, "real_transpiration0")),
        canopy(GridOf(app, "interception_storage0")),
        solid(GridOf(app, "snowstorage_solid")),
        liquid(GridOf(app, "snowstorage_liquid")),
        canopy_snow(OptionalGridOf(app, "Snow_canopy_load")),
        canopy_sublimation(OptionalGridOf(app, "Snow_canopy_sublim")),
        deposition_gain(OptionalGridOf(app, "deposition_index_gain")),
        shares(OptionalGridOf(app, "GlacierizedCells")),
        ice_melt(OptionalGridOf(app, "melt_from_ice")),
        firn_melt(OptionalGridOf(app, "melt_from_firn")),
        firn(OptionalGridOf(app, "firn_WE_stack")),
        glacier_solid(OptionalGridOf(app, "SolidSnowStorage_onGlacier")),
        glacier_liquid(OptionalGridOf(app, "LiquidSnowStorage_onGlacier")),
        glacier_evaporation(OptionalGridOf(app, "SnowEvaporation_onGlacier")),
        ponding(OptionalGridOf(app, "ponding_storage")),
        aged_shares(OptionalGridOf(app, "GlacierizedCellsOld")),
        firn_levels(StackOf(app, "firn_WE_stack")) {
    // Without "GlacierizedCells" the glacier shares come from "ice_firn"; either way
    // CellGlacierShare turns the cell value into a share.
    if (!shares) shares = OptionalGridOf(app, "ice_firn");
  }
  double** weights;
  double** evapotranspiration;
  double** canopy;
  double** solid;
  double** liquid;
  double** canopy_snow;
  double** canopy_sublimation;
  double** deposition_gain;
  double** shares;
  double** ice_melt;
  double** firn_melt;
  double** firn;
  double** glacier_solid;
  double** glacier_liquid;
  double** glacier_evaporation;
  double** ponding;
  double** aged_shares;
  // Indexed [r][c][l + 1]: the levels start at 1, and -9999 marks a level without firn.
  double*** firn_levels;
};

// The water the glaciers' linear storages of subbasin `i` hold, mm over it.
double GlacierStores(const schneemodellklasse& snow, int i, double dt) {
  // Subbasins without glaciers, and runs without glacier outflows, hold nothing in these storages.
  if (snow.glacier_outflows.empty() || !snow.glacier_fractions[static_cast<size_t>(i)].glacierised)
    return 0.0;
  // The outflows are depths over the share the storages drained.
  const double share = snow.glacier_fractions[static_cast<size_t>(i)].drained_share;
  const glacier_outflow& q = snow.glacier_outflows[static_cast<size_t>(i)];
  const double hours = dt / 60.0;
  // A linear storage with recession factor e that gave `outflow` in the step holds outflow * e /
  // (1 - e): e = 0.9 and 1 mm give 9 mm.
  const auto content = [&](double outflow, double k) {
    const double e = StorageRecession(hours, k);
    return outflow * e / (1.0 - e);
  };
  return share * (content(q.ice, snow.glacier.kice_els) + content(q.firn, snow.glacier.kfirn_els) +
                  content(q.snow, snow.glacier.ksnow_els));
}

// What the routing brought into each subbasin's lakes less what it took out,
// mm over the subbasins whose cells weigh `weight`.
void AddLakeExchange(ModellApplication& app, const subbasin_sums& weight, catchment_water& water) {
  const bodenmodellklasse& soil = *app.infiltration;
  const abflussmodellklasse& routing = *app.routing;
  // Each lake reservoir's exchange is added to its outlet's subbasin, so several lakes of one
  // subbasin add up.
  for (int e = 1; e <= routing.ElementCount(); ++e) {
    const routingclass& element = routing.Element(e);
    for (int k = 1; k <= element.ReservoirCount(); ++k) {
      const SP_class& reservoir = element.Reservoir(k);
      if (!reservoir.IsLake()) continue;
      const int i = soil.SubbasinIndex(element.OutletCode());
      const double volume = reservoir.Term(kInflowTerm).volume - reservoir.Term(kOutflowTerm).volume -
                            reservoir.Term(kAbstractionTerm).volume - reservoir.Term(kIrrigationTerm).volume;
      // The subbasin's area in m2 is its summed cell weight times the cell area: a weight of 100
      // with 100 m cells is 1e6 m2, and 2000 m3 over it is 2 mm.
      const double area = weight[static_cast<size_t>(i)] * soil.cellsize * soil.cellsize;
      water[static_cast<size_t>(i)].terms[kLakeExchange] +=
          volume / area / kCubicMetresPerMillimetreSquareMetre;
    }
  }
}

}  // namespace

void water_meter::TakePrecipitation(ModellApplication& app) {
  bodenmodellklasse& soil = *app.infiltration;
  double** weights = GridOf(app, "RelCellArea");
  double** precipitation = GridOf(app, "precipitation");
  // Reset first, so the sums hold only the current pass; Measure divides them by the same weights
  // it uses for the other terms.
  precipitation_ = {};
  // Cells outside every subbasin (index 0) are skipped; each of the other cells counts for its
  // subbasin and for the catchment at index 0.
  for (int r = 1; r <= soil.nrows; ++r)
    for (int c = 1; c <= soil.ncols; ++c)
      if (const int i = soil.CellSubbasin(r, c); i != 0)
        for (int at : {i, 0}) precipitation_[static_cast<size_t>(at)] += weights[r][c] * precipitation[r][c];
}

catchment_water water_meter::Measure(ModellApplication& app) {
  bodenmodellklasse& soil = *app.infiltration;
  schneemodellklasse& snow = *app.snow;
  const water_grids g(app);
  // Glaciers count as dynamic only when there is a share grid as well.
  const bool dynamic = g.shares && snow.glacier.kind.dynamic;
  const model_date& d = app.current_date;
  // The firn levels are compared only at the yearly evaluation's last hour, and only once an
  // earlier measurement has saved them: firn_ is still empty at the first call.
  const bool evaluation = dynamic && d.day == snow.glacier.GMBEvalDay &&
                          d.month == snow.glacier.GMBEvalMonth && d.hour == 24 && !firn_.empty();
  const int levels = dynamic ? snow.firn_levels : 0;
  // Sized for 1-based rows and columns and at least one level; the resize after the `evaluation`
  // test is what makes the next call see firn_ filled.
  firn_.resize(static_cast<size_t>((soil.nrows + 1) * (soil.ncols + 1) * std::max(levels, 1)));

  catchment_water water{};
  subbasin_sums weight{}, soil_weight{};
  for (int r = 1; r <= soil.nrows; ++r) {
    for (int c = 1; c <= soil.ncols; ++c) {
      const int i = soil.CellSubbasin(r, c);
      if (i == 0) continue;
      const double w = g.weights[r][c];
      const double share = g.shares ? CellGlacierShare(g.shares[r][c]) : 0.0;
      const bool lake = soil.IsLakeCell(r, c);
      // The step's melt and sublimation are depths over the share the snow
      // step computed with, before the yearly evaluation changed it.
      const double aged_share = dynamic ? CellGlacierShare(g.aged_shares[r][c]) : share;
      // What of the oldest firn level turned into ice in the evaluation.
      std::optional<double> firn_to_ice;
      if (dynamic && levels > 0) {
        // This cell's levels as the previous measurement saved them.
        double* before = &firn_[static_cast<size_t>((r * (soil.ncols + 1) + c) * levels)];
        if (evaluation && aged_share > 0.0) {
          // The step's firn melt took the levels from the youngest on; what
          // it left of the oldest turned into ice.
          double melt = g.firn_melt[r][c];
          // Levels 3, saved {10, 20, 30} and melt 25 leave {0, 5, 30}, so 30 mm, times the weight
          // and the aged share, turned into ice.
          for (int l = 0; l < levels; ++l) {
            const double taken = std::min(before[l], melt);
            before[l] -= taken;
            melt -= taken;
          }
          firn_to_ice = w * aged_share * before[levels - 1];
        }
        // Saved for the next measurement; -9999 counts as 0.
        for (int l = 0; l < levels; ++l) {
          const double level = g.firn_levels[r][c][l + 1];
          before[l] = level != -9999.0 ? level : 0.0;
        }
      }
      for (int at : {i, 0}) {
        subbasin_water& s = water[static_cast<size_t>(at)];
        // Every cell weighs in, lakes and fully glacierised cells too, so all means are over the
        // whole subbasin.
        weight[static_cast<size_t>(at)] += w;
        // The glacier-free share's values are depths over that share.
        const double free = w * (1.0 - share);
        s.terms[kEvapotranspiration] += free * g.evapotranspiration[r][c];
        s.stores[kCanopy] += free * g.canopy[r][c];
        if (g.canopy_snow) {
          s.stores[kSnowCanopy] += free * g.canopy_snow[r][c];
          s.terms[kCanopySublimation] += free * g.canopy_sublimation[r][c];
        }
        if (g.deposition_gain) s.terms[kDepositionGain] += w * g.deposition_gain[r][c];
        // A static glacier's cover is the cell's whole cover.
        s.stores[kSnow] += (dynamic ? free : w) * (g.solid[r][c] + g.liquid[r][c]);
        if (aged_share > 0.0) {
          // A dynamic glacier's firn melt leaves the firn store, which the grid "firn_WE_stack"
          // already shows, so only a static glacier's firn melt is a term.
          s.terms[kGlacierMelt] += w * aged_share * (g.ice_melt[r][c] + (dynamic ? 0.0 : g.firn_melt[r][c]));
          if (dynamic) s.terms[kGlacierSnowEvaporation] += w * aged_share * g.glacier_evaporation[r][c];
        }
        // Stores use the share after the step, while the terms above use the share the step
        // computed with.
        if (share > 0.0 && dynamic) {
          s.stores[kSnow] += w * share * (g.glacier_solid[r][c] + g.glacier_liquid[r][c]);
          s.stores[kFirn] += w * share * g.firn[r][c];
        }
        if (firn_to_ice) s.terms[kFirnToIce] += *firn_to_ice;
        if (lake && g.ponding) s.stores[kPonding] += w * g.ponding[r][c];
        // Cells without a soil (fully glacierised, lakes) hold fixed states.
        if (FullyGlacierised(share) || lake) continue;
        // Only cells with a soil weigh in the share of the subbasin that the groundwater and
        // delayed store lie under.
        soil_weight[static_cast<size_t>(at)] += w;
        s.stores[kSoil] += w * CellSoilWater(soil, r, c);
      }
    }
  }

  const double dt = soil.time_interval;
  for (int i = 0; i <= kSubbasins; ++i) {
    subbasin_water& s = water[static_cast<size_t>(i)];
    const double w = weight[static_cast<size_t>(i)];
    // Sums of weighted values become area means, mm over the subbasin or, at index 0, the
    // catchment.
    for (double& t : s.terms) t /= w;
    for (double& v : s.stores) v /= w;
    // Set rather than added: the cell loop adds nothing to precipitation.
    s.terms[kPrecipitation] = precipitation_[static_cast<size_t>(i)] / w;
    // The catchment row leaves the subbasin-level stores and runoff at 0.
    if (i == 0) continue;
    const subbasin_state& state = soil.states[static_cast<size_t>(i)];
    const subbasin_parameters& p = soil.parameters[static_cast<size_t>(i)];
    // The groundwater lies under the soil cells.
    const double soil_share = soil_weight[static_cast<size_t>(i)] / w;
    s.terms[kRunoff] = soil.subbasin_runoff[0][i];
    // Stored as minus SDmean, so a rise of SDmean shows as water lost from the store.
    s.stores[kGroundwater] = -soil_share * state.SDmean;
    for (int k = 2; k <= state.maxzeit; ++k) s.stores[kTransit] += soil.zoneFZT(i)[k].sx / w;
    // The direct store counts over the whole subbasin, the delayed store only over its soil share.
    s.stores[kDirectStore] = LinearStoreContent(state.QD, RecessionFactor(dt, p.k_ELS_QD));
    s.stores[kDelayedStore] = soil_share * LinearStoreContent(state.QBB, RecessionFactor(dt, p.k_ELS_QBB));
    s.stores[kGlacierStores] = GlacierStores(snow, i, dt);
  }
  // Lake exchange is added after the division, already in mm over the subbasin's weight.
  AddLakeExchange(app, weight, water);
  return water;
}

balance_columns EveryTermAndStore() {
  balance_columns columns{"method_balance.txt", {}, {}};
  // Columns follow the enums' order, which is also the order of kTermNames and kStoreNames.
  for (int t = 0; t < kTermCount; ++t) columns.terms.push_back(static_cast<water_term>(t));
  for (int k = 0; k < kStoreCount; ++k) columns.stores.push_back(static_cast<water_store>(k));
  return columns;
}

balance_run::balance_run(example_run& run, std::string name, balance_columns columns)
    : run_(run), name_(std::move(name)), columns_(std::move(columns)) {}

int balance_run::Run(const std::function<void(ModellApplication&)>& also,
                     const std::function<void(ModellApplication&)>& at_start) {
  // The table goes into the run's directory, so that KeepOnFailure can keep it with the outputs.
  table_.reset(std::fopen((run_.dir / columns_.file).c_str(), "w"));
  if (!table_) {
    ADD_FAILURE() << "cannot write the balance table";
    return -1;
  }
  std::FILE* table = table_.get();
  std::fprintf(table, "YYYY\tMM\tDD\tHH\tsubbasin");
  for (water_term t : columns_.terms) std::fprintf(table, "\t%s", kTermNames[t]);
  for (water_store k : columns_.stores) std::fprintf(table, "\td_%s", kStoreNames[k]);
  std::fprintf(table, columns_.running_residual ? "\tresidual\trunning_residual\n" : "\tresidual\n");
  const auto built = [&](ModellApplication& app) {
    if (at_start) at_start(app);
    // Measured once the application is built and after `at_start`, so the first pass is checked
    // against the state it started from.
    before_ = meter_.Measure(app);
    app.phase_done = [&](pass_phase phase, int) {
      // The precipitation is taken right after the potential evapotranspiration phase, before the
      // snow model can add the deposition gain to the grid.
      if (phase == pass_phase::kPotentialEvapotranspiration) meter_.TakePrecipitation(app);
      if (phase_seen) phase_seen(app, phase);
    };
  };
  const int result = run_.Run(built, [&](ModellApplication& app) {
    Check(app);
    if (also) also(app);
  });
  // Flushed so the table is complete when KeepOnFailure keeps it.
  std::fflush(table);
  return result;
}

void balance_run::KeepOnFailure() const {
  if (!::testing::Test::HasFailure()) return;
  run_.dir.Keep();
  ADD_FAILURE() << "the terms of every step are in " << (run_.dir / columns_.file);
}

void balance_run::ExpectUsed(const std::vector<water_term>& terms,
                             const std::vector<water_store>& stores) const {
  // A term counts as used once its absolute value was above 0 in any step of any subbasin.
  for (water_term t : terms) EXPECT_GT(largest_term[t], 0.0) << name_ << ": " << kTermNames[t];
  for (water_store k : stores) EXPECT_GT(largest_change[k], 0.0) << name_ << ": " << kStoreNames[k];
}

void balance_run::Failure(const model_date& d, const std::string& what) {
  // Failures past the fifth still count in failures_ but add no message.
  if (failures_++ < kReportedFailures)
    ADD_FAILURE() << name_ << ": " << d.day << "." << d.month << "." << d.year << " " << d.hour
                  << " h: " << what;
}

void balance_run::Check(ModellApplication& app) {
  const catchment_water now = meter_.Measure(app);
  const model_date& d = app.current_date;
  std::FILE* table = table_.get();
  // Only the subbasins are checked; the catchment row holds no runoff, groundwater or linear
  // stores.
  for (int i = 1; i <= kSubbasins; ++i) {
    const subbasin_water& a = before_[static_cast<size_t>(i)];
    const subbasin_water& b = now[static_cast<size_t>(i)];
    double scale = 0.0, net = 0.0, stored_before = 0.0, stored_after = 0.0;
    std::fprintf(table, "%d\t%d\t%d\t%d\t%d", d.year, d.month, d.day, d.hour, i);
    for (water_term t : columns_.terms) {
      const double value = b.terms[t];
      std::fprintf(table, "\t%.12g", value);
      scale += std::abs(value);
      // Terms before kFirstLoss bring water in and the rest take it out.
      net += (t < kFirstLoss ? 1.0 : -1.0) * value;
      largest_term[t] = std::max(largest_term[t], std::abs(value));
    }
    for (water_store k : columns_.stores) {
      const double change = b.stores[k] - a.stores[k];
      std::fprintf(table, "\t%.12g", change);
      // The bound scales with the stores' old and new contents as well as the terms.
      scale += std::abs(a.stores[k]) + std::abs(b.stores[k]);
      stored_before += a.stores[k];
      stored_after += b.stores[k];
      largest_change[k] = std::max(largest_change[k], std::abs(change));
    }
    // Precipitation 5, evapotranspiration 1 and runoff 2 net 2 mm; stores that rose by 2 mm leave
    // a residual of 0.
    const double residual = net - (stored_after - stored_before);
    std::fprintf(table, "\t%.3g", residual);
    // Written as a negated comparison, so a NaN residual fails too.
    if (!(std::abs(residual) <= columns_.tolerance * scale))
      Failure(d, "subbasin " + std::to_string(i) + ": residual " + std::to_string(residual) +
                     " mm of terms and stores " + std::to_string(scale) + " mm");
    if (columns_.running_residual) {
      double& sum = running_[static_cast<size_t>(i)];
      double& so_far = precipitation_so_far_[static_cast<size_t>(i)];
      sum += residual;
      // The step's precipitation mean, so so_far is the precipitation of the run up to this step.
      so_far += b.terms[kPrecipitation];
      std::fprintf(table, "\t%.3g", sum);
      // Before the first millimetre has fallen the bound is that of 1 mm.
      if (!(std::abs(sum) <= 1e-9 * std::max(so_far, 1.0)))
        Failure(d, "subbasin " + std::to_string(i) + ": " + std::to_string(sum) +
                       " mm made or lost so far, of " + std::to_string(so_far) + " mm of precipitation");
    }
    std::fprintf(table, "\n");
  }
  CheckLakes(app);
  // The next pass is checked against this one's end state.
  before_ = now;
  water.push_back(now);
}

// A lake's own balance (its error column) closes as well.
void balance_run::CheckLakes(ModellApplication& app) {
  const abflussmodellklasse& routing = *app.routing;
  for (int e = 1; e <= routing.ElementCount(); ++e) {
    for (int k = 1; k <= routing.Element(e).ReservoirCount(); ++k) {
      const SP_class& reservoir = routing.Element(e).Reservoir(k);
      if (!reservoir.IsLake()) continue;
      // The bound is relative to the lake's volume plus the absolute volume of each balance term.
      double scale = reservoir.volume;
      for (int t = 0; t < kBalanceTerms; ++t)
        scale += std::abs(reservoir.Term(static_cast<balance_term>(t)).volume);
      const double error = reservoir.Term(kBalanceErrorTerm).volume;
      // A NaN error fails this test as well.
      if (!(std::abs(error) <= 1e-9 * scale))
        Failure(app.current_date, "lake " + std::to_string(reservoir.Code()) + ": balance error " +
                                      std::to_string(error) + " m3 of " + std::to_string(scale) + " m3");
    }
  }
}

}  // namespace velmo::test
