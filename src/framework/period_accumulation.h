// What the per-step output of a grid keeps from one step to the next for the
// files it writes when a period ends: the period sum or mean, the run's
// minimum and maximum and the vegetation-period sum or mean.
//
// The grid table keeps one beside each entry (grid_table::Accumulation).
// Registering an entry starts it afresh with the accumulators its write code
// asks for, zeroed over the entry's rows; releasing the entry gives them back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "framework/memory.h"
#include "framework/types.h"

namespace velmo {

// The sum of the current period and the values each cell took: its file holds
// the sum, or the mean over the values taken.
struct period_sum {
  owned_matrix grid;
  // A step since the registration or the last period file has begun the
  // period; the next step after a period file begins a new one.
  bool open = false;
  // The steps the sum has taken since its period began: the number of values
  // each valid cell took while none took nodata (the divisor of means).
  int steps = 0;
  // Per cell of the output mask, the number of values taken (nodata values
  // are not taken): made only once a valid cell meets nodata, else empty.
  std::vector<int> value_counts;
  // The mask the period started with (its cell count and its grids);
  // another mask within the period gives each cell its count.
  std::size_t cells = 0;
  double** zone = nullptr;
  double** region = nullptr;
  const row_range* ranges = nullptr;
};

// The minimum and maximum over the run; a cell that has taken no value yet
// holds nodata.
struct run_extremes {
  owned_matrix min;
  owned_matrix max;
  bool started = false;  // the first step has set them
};

// The sum over the vegetation period of the layer the output name names,
// taken where the period runs.
struct vegetation_period_sum {
  owned_matrix grid;
  // Set by the set-up object on the period's reset day and on its write day;
  // the next call of the grid output restarts the sum or writes its file.
  bool started = false;
  bool ended = false;
  // The layer's start, stop and duration grids, looked up at the first call
  // that finds them all (borrowed).
  double** start = nullptr;
  double** stop = nullptr;
  double** duration = nullptr;
};

struct period_accumulation {
  // The name every period file of the grid is named from; empty when the
  // grid keeps no accumulator.
  std::string file_name;
  period_sum sum;
  run_extremes extremes;
  vegetation_period_sum vegetation;
};

}  // namespace velmo
