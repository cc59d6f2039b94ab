// The per-step grid output of one 1000 x 1000 grid in a run whose periods do
// not end: what every step costs a grid that is only written at the run's end
// (the main road's case), and one that keeps a period sum, or a period mean
// with the run's minimum and maximum, with and without nodata values among
// its cells.
#include <benchmark/benchmark.h>

#include "bench_support.h"

namespace velmo {
namespace {

constexpr int kSide = 1000;
constexpr double kNodata = -9999.0;

// The zone grid leaves out a corner of the square; `nodata_every` > 0 puts
// nodata into every so many cells of the grid written.
struct Setup : bench::square_object {
  grid_table table{messages.get()};
  owned_matrix zone;
  owned_matrix values;
  std::vector<row_range> ranges = std::vector<row_range>(kSide + 1, row_range{1, kSide});
  int index = 2;

  Setup(int write_code, int nodata_every) : square_object("gridoutput", kSide, 100) {
    object->grids = &table;
    object->nodata_value = kNodata;
    object->row_ranges = ranges.data();
    object->interval_end_shift = 1.0;
    object->SetEndDate(2100, 1, 1, 0, 0);
    object->current_date = model_date{0, 10, 12, 11, 2023};
    zone = owned_matrix(object->matrix(1, kSide, 1, kSide, 0));
    values = owned_matrix(object->matrix(1, kSide, 1, kSide, 0));
    long n = 0;
    for (int r = 1; r <= kSide; ++r)
      for (int c = 1; c <= kSide; ++c, ++n) {
        zone[r][c] = r + c < kSide / 4 ? kNodata : 1.0;
        values[r][c] =
            nodata_every > 0 && n % nodata_every == 0 ? kNodata : 0.001 * static_cast<double>(n % 977);
      }
    object->RegisterGrid(1, "zone.asc", zone.get(), nullptr, 1, "[zone_grid]", 0, 1, kSide);
    object->RegisterGrid(index, "values.asc", values.get(), nullptr, 1, "values", write_code, 1, kSide);
  }
  ~Setup() {
    object->ReleaseGrid(index);
    object->ReleaseGrid(1);
  }
};

// Arguments: the write code and how often a cell is nodata (0: never).
void BM_GridOutputStep(benchmark::State& state) {
  Setup setup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    setup.object->WriteGridOutput(setup.index, 1, false);
    benchmark::ClobberMemory();
  }
  bench::CountPerCell(state, static_cast<double>(kSide) * kSide);
}
BENCHMARK(BM_GridOutputStep)
    ->ArgNames({"code", "nodata_every"})
    ->Args({3, 0})
    ->Args({10, 0})
    ->Args({350, 0})
    ->Args({350, 997})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmo
