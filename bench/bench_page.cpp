// Rendering the HTML page: 250 regions over 31 steps (its size is reported
// as a counter), and one step of 12 regions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "budget/legacy_figures.hpp"
#include "budget/presence.hpp"
#include "budget/tables.hpp"
#include "report/page.hpp"

namespace {

using namespace keduza;

report::PageInput page_input(int nreg, int steps) {
  report::PageInput p;
  p.zone_file = "zones.txt";
  p.budget_file = "budget.bin";
  p.grid = {500, 400, 10};
  // Every region in every layer: the page reads no layer blocks.
  std::vector<std::int32_t> zones;
  for (int k = 1; k <= 10; ++k) {
    for (int r = 1; r <= nreg; ++r) zones.push_back(r);
  }
  const budget::Presence present(zones, nreg, 1, 10, nreg);
  auto acc = std::make_unique<budget::Accumulators>();
  unsigned state = 1;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  };
  for (int s = 1; s <= steps; ++s) {
    acc->clear();
    for (int r = 1; r <= nreg; ++r) {
      for (int k = 1; k <= 10; ++k) {
        for (int t = 1; t <= budget::term_slots; ++t) {
          acc->budget_in(k, t, r) = next() * 100.0f;
          acc->budget_out(k, t, r) = next() * 100.0f;
        }
      }
      // Each region exchanges water with a few neighbours, as zones on a grid do.
      for (const int j : {r - 1, r + 1, r - 16, r + 16, r + 3}) {
        if (j >= 1 && j <= nreg) acc->flows(r, j) = std::pow(10.0f, next() * 5.0f);
      }
    }
    for (int t = 1; t <= budget::term_slots; ++t) {
      acc->total_in(t) = next() * 1e4f;
      acc->total_out(t) = next() * 1e4f;
    }
    report::add_page_step(p, budget::LegacyFigures(*acc, present), {{1, s}, 10.0 * s});
  }
  return p;
}

void BM_Page(benchmark::State& state) {
  const report::PageInput input =
      page_input(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    report::write_page(input, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_Page)->Args({12, 1})->Args({250, 1})->Args({250, 31})->Unit(benchmark::kMillisecond);

}  // namespace
