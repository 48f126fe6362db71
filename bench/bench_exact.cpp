// One record of a million cells (80 layers x 125 rows x 100 columns, zones 1..250 in blocks of
// 10 columns by 5 rows, shifted every 8 layers, the first column zone 0) accounted by the
// dialogue's running sums and by the exact tables, for a cell term and each face term.
// Items per second are cells per second. Also the one-off cost of a run's regions. The narrow
// layout has the short runs of keduza_gen's zones. The kernels alone take runs of n values
// into the slots of 250 regions x 80 layers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "budget/accounting.hpp"
#include "budget/exact_tables.hpp"
#include "budget/sums_by_sign.hpp"
#include "budget/terms.hpp"

namespace {

using namespace keduza::budget;

struct Model {
  Grid grid{100, 125, 80};
  std::vector<std::int32_t> zones;
  std::vector<float> values;
  std::vector<double> doubles;
  std::vector<float> sparse;  // a well or river record: one cell in a hundred
  std::unique_ptr<Accumulators> acc = std::make_unique<Accumulators>();
  std::unique_ptr<FaceRegions> regions;
  std::unique_ptr<ExactTables> tables;

  // `narrow`: blocks of 4 columns by 5 rows shifted every layer, a cell in 97
  // of zone 0 (as keduza_gen writes them): runs of 4 cells, most faces crossing.
  explicit Model(bool narrow = false) {
    const auto n = static_cast<std::size_t>(grid.cells());
    zones.reserve(n);
    for (int k = 0; k < grid.nlay; ++k) {
      for (int j = 0; j < grid.nrow; ++j) {
        for (int i = 0; i < grid.ncol; ++i) {
          if (narrow) {
            const int block = i / 4 + (j / 5) * 25 + k;
            zones.push_back((i + 3 * j + 7 * k) % 97 == 0 ? 0 : block % max_regions + 1);
            continue;
          }
          const int block = i / 10 + 10 * (j / 5);
          zones.push_back(i == 0 ? 0 : (block + k / 8) % max_regions + 1);
        }
      }
    }
    std::mt19937 rng(42);
    std::normal_distribution<float> flow(0.0f, 1.0f);
    values.resize(n);
    for (float& v : values) v = flow(rng);
    doubles.assign(values.begin(), values.end());
    sparse.assign(n, 0.0f);
    for (std::size_t c = 0; c < n; c += 100) sparse[c] = values[c];
    regions = std::make_unique<FaceRegions>(zones, grid);
    tables = std::make_unique<ExactTables>(*regions);
  }
};

Model& model() {
  static Model m;
  return m;
}

Model& narrow_model() {
  static Model m(true);
  return m;
}

template <typename Sweep>
void run(benchmark::State& state, Sweep sweep, Model& m = model()) {
  for (auto _ : state) {
    sweep(m);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * m.grid.cells());
}

constexpr int cell_term = term::storage;

void BM_running(benchmark::State& state) {
  const auto t = static_cast<int>(state.range(0));
  run(state, [t](Model& m) { account(t, m.zones, m.values, *m.acc, m.grid); });
}

void BM_exact(benchmark::State& state) {
  const auto t = static_cast<int>(state.range(0));
  run(state, [t](Model& m) {
    if (t == cell_term) {
      m.tables->account_cells(t, std::span<const float>(m.values));
    } else {
      m.tables->account_faces(t, std::span<const float>(m.values));
    }
  });
}

void BM_exact_narrow(benchmark::State& state) {
  const auto t = static_cast<int>(state.range(0));
  run(
      state,
      [t](Model& m) {
        if (t == cell_term) {
          m.tables->account_cells(t, std::span<const float>(m.values));
        } else {
          m.tables->account_faces(t, std::span<const float>(m.values));
        }
      },
      narrow_model());
}

void BM_running_sparse(benchmark::State& state) {
  run(state, [](Model& m) { account(term::wells, m.zones, m.sparse, *m.acc, m.grid); });
}

void BM_exact_sparse(benchmark::State& state) {
  run(state,
      [](Model& m) { m.tables->account_cells(term::wells, std::span<const float>(m.sparse)); });
}

// 64-bit values enter with all their bits.
void BM_exact_double(benchmark::State& state) {
  const auto t = static_cast<int>(state.range(0));
  run(state, [t](Model& m) {
    if (t == cell_term) {
      m.tables->account_cells(t, std::span<const double>(m.doubles));
    } else {
      m.tables->account_faces(t, std::span<const double>(m.doubles));
    }
  });
}

// A step's figures: every layer and region block, the whole model and the flows.
void BM_exact_figures(benchmark::State& state) {
  Model& m = model();
  for (const int t : {cell_term, term::right_face, term::front_face, term::lower_face}) {
    m.tables->account_faces(t, std::span<const float>(m.values));
    m.tables->account_cells(t, std::span<const float>(m.values));
  }
  std::vector<Figure> rows(m.tables->region_terms().size());
  std::vector<FlowPair> pairs;
  for (auto _ : state) {
    for (std::size_t n = 0; n < m.tables->regions().size(); ++n) {
      for (int k = 1; k <= m.tables->layers(); ++k) {
        benchmark::DoNotOptimize(m.tables->layer_block(k, n, rows));
      }
      benchmark::DoNotOptimize(m.tables->region_block(n, rows));
    }
    benchmark::DoNotOptimize(m.tables->model_block(rows));
    m.tables->flow_pairs(pairs);
    benchmark::ClobberMemory();
  }
}

void BM_run_regions(benchmark::State& state) {
  Model& m = model();
  for (auto _ : state) {
    const FaceRegions regions(m.zones, m.grid);
    benchmark::DoNotOptimize(regions.runs().data());
  }
  state.SetItemsProcessed(state.iterations() * m.grid.cells());
}

// A million values in runs of n, each run into the next of 20,000 slots in a
// scattered order, as a record's runs fill the slots of their layer.
struct KernelInput {
  std::vector<float> floats;
  std::vector<double> widened;  // the floats as doubles
  std::vector<double> doubles;  // of 53 significant bits, as a file by connections has them
  std::vector<float> sparse;    // a well or drain record: one cell in ten
  Slots slots = Slots(20'000);

  KernelInput() {
    std::mt19937 rng(7);
    std::normal_distribution<double> flow(0.0, 1.0);
    doubles.resize(1'000'000);
    for (double& v : doubles) v = flow(rng);
    floats.assign(doubles.begin(), doubles.end());
    widened.assign(floats.begin(), floats.end());
    sparse.assign(floats.size(), 0.0f);
    for (std::size_t c = 0; c < sparse.size(); c += 10) sparse[c] = -std::fabs(floats[c]);
  }
};

KernelInput& kernel_input() {
  static KernelInput k;
  return k;
}

// Calls add(slot, run, n) for every run; the slots are cleared before each
// pass, outside the timing, so the sums stay those of one record.
template <class T, class Add>
void kernel_runs(benchmark::State& state, const std::vector<T>& values, Add add) {
  KernelInput& k = kernel_input();
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    for (Slot& s : k.slots) {
      s.in.clear();
      s.out.clear();
    }
    state.ResumeTiming();
    std::size_t slot = 0;
    for (std::size_t at = 0; at + n <= values.size(); at += n) {
      add(k.slots[slot], values.data() + at, n);
      slot += 7'919;
      if (slot >= k.slots.size()) slot -= k.slots.size();
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size() / n * n));
}

template <class T>
void add_run(Slot& s, const T* v, std::size_t n) {
  add_by_sign(s.in, s.out, v, n);
}

template <class T>
void sum_run(Slot& s, const T* v, std::size_t n) {
  const SignSums sums = sum_by_sign(v, n);
  s.in.add(sums.pos);
  s.out.add(sums.neg);
}

void BM_add_by_sign_float(benchmark::State& state) {
  kernel_runs(state, kernel_input().floats, add_run<float>);
}
void BM_add_by_sign_sparse(benchmark::State& state) {
  kernel_runs(state, kernel_input().sparse, add_run<float>);
}
void BM_add_by_sign_widened(benchmark::State& state) {
  kernel_runs(state, kernel_input().widened, add_run<double>);
}
void BM_add_by_sign_double(benchmark::State& state) {
  kernel_runs(state, kernel_input().doubles, add_run<double>);
}
void BM_sum_by_sign_float(benchmark::State& state) {
  kernel_runs(state, kernel_input().floats, sum_run<float>);
}
void BM_sum_by_sign_double(benchmark::State& state) {
  kernel_runs(state, kernel_input().doubles, sum_run<double>);
}

// One value at a time into the slots: the checked addition of two doubles.
void BM_exact_sum_add(benchmark::State& state) {
  kernel_runs(state, kernel_input().widened, [](Slot& s, const double* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) s.in.add(v[i]);
  });
}

void run_lengths(benchmark::internal::Benchmark* b) {
  for (const int n : {1, 2, 3, 4, 8, 16, 100}) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_add_by_sign_float)->Apply(run_lengths);
BENCHMARK(BM_add_by_sign_sparse)->Apply(run_lengths);
BENCHMARK(BM_add_by_sign_widened)->Apply(run_lengths);
BENCHMARK(BM_add_by_sign_double)->Apply(run_lengths);
BENCHMARK(BM_sum_by_sign_float)->Apply(run_lengths);
BENCHMARK(BM_sum_by_sign_double)->Apply(run_lengths);
BENCHMARK(BM_exact_sum_add)->Arg(4)->Unit(benchmark::kMillisecond);

void terms(benchmark::internal::Benchmark* b) {
  for (const int t : {cell_term, term::right_face, term::front_face, term::lower_face}) b->Arg(t);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_running)->Apply(terms);
BENCHMARK(BM_exact)->Apply(terms);
BENCHMARK(BM_exact_double)->Apply(terms);
BENCHMARK(BM_exact_narrow)->Apply(terms);
BENCHMARK(BM_running_sparse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_exact_sparse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_exact_figures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_run_regions)->Unit(benchmark::kMillisecond);

}  // namespace
