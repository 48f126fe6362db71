// A budget file by connections on the wide grid: 80 layers x 125 rows x 100
// columns given as connections (NJA about 6.9 million), 250 zones in blocks of
// 10 columns by 5 rows whose layout shifts every 8 layers, the first column
// outside every region. Items per second are connection entries (FLOW-JA-FACE)
// or cells (a cell term). The record's cost follows the entries that reach a
// figure (the counter `reached`), not NJA; `sweep` is one plain pass over the
// record for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "budget/exact_tables.hpp"

namespace {

using namespace keduza::budget;

struct Model {
  static constexpr int ncol = 100;
  static constexpr int nrow = 125;
  static constexpr int nlay = 80;
  std::vector<std::int32_t> zones;
  std::vector<std::int32_t> ia;
  std::vector<std::int32_t> ja;
  std::vector<double> flows;
  std::vector<double> storage;
  Connections connections;

  Model() {
    const int plane = ncol * nrow;
    const int cells = plane * nlay;
    zones.reserve(static_cast<std::size_t>(cells));
    for (int k = 0; k < nlay; ++k) {
      for (int i = 0; i < nrow; ++i) {
        for (int j = 0; j < ncol; ++j) {
          const int block = j / 10 + 10 * (i / 5);
          zones.push_back(j == 0 ? 0 : (block + k / 8) % 250 + 1);
        }
      }
    }
    // Rows as a simulator writes them: the cell, then its neighbours ascending.
    ia.reserve(static_cast<std::size_t>(cells) + 1);
    ja.reserve(7u * static_cast<std::size_t>(cells));
    ia.push_back(1);
    for (int c = 0; c < cells; ++c) {
      const int j = c % ncol;
      const int i = (c / ncol) % nrow;
      const int k = c / plane;
      ja.push_back(c + 1);
      if (k > 0) ja.push_back(c + 1 - plane);
      if (i > 0) ja.push_back(c + 1 - ncol);
      if (j > 0) ja.push_back(c);
      if (j + 1 < ncol) ja.push_back(c + 2);
      if (i + 1 < nrow) ja.push_back(c + 1 + ncol);
      if (k + 1 < nlay) ja.push_back(c + 1 + plane);
      ia.push_back(static_cast<std::int32_t>(ja.size() + 1));
    }
    std::mt19937 rng(42);
    std::normal_distribution<double> flow(0.0, 1.0);
    flows.resize(ja.size());
    for (double& v : flows) v = flow(rng);
    for (int c = 0; c < cells; ++c)
      flows[static_cast<std::size_t>(ia[static_cast<std::size_t>(c)] - 1)] = 0.0;
    storage.resize(static_cast<std::size_t>(cells));
    for (double& v : storage) v = flow(rng);
    connections = {nlay, plane, ia, ja};
  }
};

Model& model() {
  static Model m;
  return m;
}

const ConnectionRegions& regions() {
  static const ConnectionRegions r(model().zones, model().connections);
  return r;
}

// What the run decides once: which entries reach which figure.
void BM_connection_regions(benchmark::State& state) {
  Model& m = model();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const ConnectionRegions r(m.zones, m.connections);
    bytes = r.group_entries().size_bytes() + r.groups().size_bytes() + r.runs().size_bytes();
    benchmark::DoNotOptimize(r.groups().data());
  }
  state.counters["kept_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(m.ja.size()));
}

void BM_flow_ja_face(benchmark::State& state) {
  Model& m = model();
  ExactTables tables(regions());
  for (auto _ : state) {
    tables.clear();
    tables.account_flow_ja_face(m.flows);
    benchmark::ClobberMemory();
  }
  state.counters["nja"] = static_cast<double>(m.ja.size());
  state.counters["reached"] = static_cast<double>(regions().group_entries().size());
  state.counters["groups"] = static_cast<double>(regions().groups().size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(m.ja.size()));
}

void BM_cell_term(benchmark::State& state) {
  Model& m = model();
  ExactTables tables(regions());
  for (auto _ : state) {
    tables.clear();
    tables.account_cells(tables.add_term("STO-SS"), m.storage);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(m.storage.size()));
}

// One plain double sum over the record: what reading it once costs at least.
void BM_sweep(benchmark::State& state) {
  Model& m = model();
  for (auto _ : state) {
    double sum = 0.0;
    for (const double v : m.flows) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(m.flows.size()));
}

BENCHMARK(BM_connection_regions)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_flow_ja_face)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cell_term)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sweep)->Unit(benchmark::kMillisecond);

}  // namespace
