// One sweep of each accounting routine over a grid of a million cells holding 2 or 250 regions
// in blocks (the argument); items per second are cells per second. The cost must not depend
// on the number of regions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "budget/accounting.hpp"
#include "budget/terms.hpp"

namespace {

using namespace keduza::budget;

struct Model {
  Grid grid{100, 125, 80};
  std::vector<std::int32_t> zones;
  std::vector<float> values;
  std::unique_ptr<Accumulators> acc = std::make_unique<Accumulators>();

  explicit Model(int regions) {
    const auto n = static_cast<std::size_t>(grid.cells());
    zones.reserve(n);
    // 10 x 25 blocks of 10 columns by 5 rows; the layout shifts every 8 layers so that
    // layer faces cross regions too. The first column is inactive (zone 0).
    for (int k = 0; k < grid.nlay; ++k) {
      for (int j = 0; j < grid.nrow; ++j) {
        for (int i = 0; i < grid.ncol; ++i) {
          const int block = i / 10 + 10 * (j / 5);
          zones.push_back(i == 0 ? 0 : (block + k / 8) % regions + 1);
        }
      }
    }
    std::mt19937 rng(42);
    std::normal_distribution<float> flow(0.0f, 1.0f);
    values.resize(n);
    for (float& v : values) v = flow(rng);
  }
};

Model& model(int regions) {
  static Model few(2);
  static Model many(max_regions);
  return regions == 2 ? few : many;
}

template <typename Sweep>
void run(benchmark::State& state, Sweep sweep) {
  Model& m = model(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    sweep(m);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * m.grid.cells());
}

void BM_balan(benchmark::State& state) {
  run(state, [](Model& m) {
    account_cell_term(m.zones, m.values, m.acc->budget_in, m.acc->budget_out, m.acc->total_in,
                      m.acc->total_out, term::storage, m.grid);
  });
}

void BM_right(benchmark::State& state) {
  run(state, [](Model& m) {
    account_column_faces(m.zones, m.values, m.acc->budget_in, m.acc->budget_out, m.acc->flows,
                         term::right_face, m.grid);
  });
}

void BM_front(benchmark::State& state) {
  run(state, [](Model& m) {
    account_row_faces(m.zones, m.values, m.acc->budget_in, m.acc->budget_out, m.acc->flows,
                      term::front_face, m.grid);
  });
}

// Layer faces: all vertical flow and the flow to other zones, in one walk.
void BM_lower(benchmark::State& state) {
  run(state, [](Model& m) {
    account_layer_faces(m.zones, m.values, m.acc->budget_in, m.acc->budget_out, m.acc->flows,
                        m.grid);
  });
}

BENCHMARK(BM_balan)->Arg(2)->Arg(250)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_right)->Arg(2)->Arg(250)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_front)->Arg(2)->Arg(250)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lower)->Arg(2)->Arg(250)->Unit(benchmark::kMillisecond);

}  // namespace
