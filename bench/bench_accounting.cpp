// One sweep of each accounting routine over a grid of a million cells holding 250 regions in
// blocks; items per second are cells per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "budget/accounting.hpp"

namespace {

using namespace keduza::budget;

struct Model {
  Grid grid{100, 125, 80};
  std::vector<std::int32_t> IA;
  std::vector<float> B;
  std::unique_ptr<Accumulators> acc = std::make_unique<Accumulators>();

  Model() {
    const auto n = static_cast<std::size_t>(grid.cells());
    IA.reserve(n);
    // 10 x 25 blocks of 10 columns by 5 rows; the layout shifts every 8 layers so that
    // layer faces cross regions too. The first column is inactive (zone 0).
    for (int k = 0; k < grid.nlay; ++k) {
      for (int j = 0; j < grid.nrow; ++j) {
        for (int i = 0; i < grid.ncol; ++i) {
          const int block = i / 10 + 10 * (j / 5);
          IA.push_back(i == 0 ? 0 : (block + k / 8) % max_regions + 1);
        }
      }
    }
    std::mt19937 rng(42);
    std::normal_distribution<float> flow(0.0f, 1.0f);
    B.resize(n);
    for (float& v : B) v = flow(rng);
  }
};

Model& model() {
  static Model m;
  return m;
}

template <typename Sweep>
void run(benchmark::State& state, Sweep sweep) {
  Model& m = model();
  for (auto _ : state) {
    sweep(m);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * m.grid.cells());
}

void BM_balan(benchmark::State& state) {
  run(state, [](Model& m) {
    balan(m.IA, m.B, m.acc->BUDIN, m.acc->BUDOUT, m.acc->TOTIN, m.acc->TOTOUT, 1, m.grid);
  });
}

void BM_right(benchmark::State& state) {
  run(state,
      [](Model& m) { right(m.IA, m.B, m.acc->BUDIN, m.acc->BUDOUT, m.acc->FLOWMAT, 3, m.grid); });
}

void BM_front(benchmark::State& state) {
  run(state,
      [](Model& m) { front(m.IA, m.B, m.acc->BUDIN, m.acc->BUDOUT, m.acc->FLOWMAT, 4, m.grid); });
}

void BM_lower(benchmark::State& state) {
  run(state, [](Model& m) {
    lower1(m.IA, m.B, m.acc->BUDIN, m.acc->BUDOUT, 5, m.grid);
    lower2(m.IA, m.B, m.acc->BUDIN, m.acc->BUDOUT, m.acc->FLOWMAT, 15, m.grid);
  });
}

BENCHMARK(BM_balan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_right)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_front)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lower)->Unit(benchmark::kMillisecond);

}  // namespace
