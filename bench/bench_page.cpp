// Rendering the HTML page: 250 regions over 31 steps (its size is reported
// as a counter), and one step of 12 regions; then the page's costs against
// the size of a run: a chain of regions each sharing a face with the next,
// and many distinct terms (adding the steps and writing the page, with the
// peak resident memory of the process as a counter).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "budget/legacy_figures.hpp"
#include "budget/presence.hpp"
#include "budget/tables.hpp"
#include "budget/workers.hpp"
#include "exec/pool.hpp"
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

// A step of `regions` regions in a chain (region n shares a face with n + 1,
// the first and the last with the outside) and `terms` terms of their own.
class ChainFigures : public budget::StepFigures {
 public:
  ChainFigures(std::size_t regions, std::size_t terms) {
    for (std::size_t n = 0; n < regions; ++n) zones_.push_back(static_cast<std::int32_t>(n + 1));
    for (std::size_t t = 0; t < terms; ++t) {
      terms_.push_back({"", "WEL WEL-" + std::to_string(t), true});
    }
  }
  std::span<const std::int32_t> regions() const override { return zones_; }
  int layers() const override { return 1; }
  bool present(int, std::size_t) const override { return true; }
  std::span<const budget::TermRow> region_terms() const override { return terms_; }
  std::span<const budget::TermRow> model_terms() const override { return terms_; }
  budget::Block layer_block(int, std::size_t n, std::span<budget::Figure> rows) const override {
    return region_block(n, rows);
  }
  budget::Block region_block(std::size_t n, std::span<budget::Figure> rows) const override {
    for (std::size_t t = 0; t < terms_.size(); ++t) {
      const float v = static_cast<float>((n * 31 + t * 7) % 97) + 0.5f;
      rows[t] = {v, v * 0.99f, v * 0.01f};
    }
    const auto w = static_cast<float>(terms_.size());
    return {rows.first(terms_.size()), {w, w, 0.0f}, 0.0f};
  }
  budget::Block model_block(std::span<budget::Figure> rows) const override {
    return region_block(0, rows);
  }
  float flow(std::size_t from, std::size_t to) const override {
    return from + 1 == to || to + 1 == from ? 1.0f + static_cast<float>(from % 13) : 0.0f;
  }
  void flow_pairs(std::vector<budget::FlowPair>& out) const override {
    out.clear();
    const auto n = static_cast<std::int32_t>(zones_.size());
    out.push_back({0, 1, 2.0f});
    for (std::int32_t z = 1; z < n; ++z) {
      out.push_back({z, z + 1, 1.0f + static_cast<float>(z % 13)});
      out.push_back({z + 1, z, 0.5f});
    }
    out.push_back({n, 0, 2.0f});
  }

 private:
  std::vector<std::int32_t> zones_;
  std::vector<budget::TermRow> terms_;
};

double peak_rss_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // KiB on Linux
}

// Regions, terms, then the workers of a run's pool (0: all on this thread);
// the page written in parts, as a run writes it.
void BM_PageCosts(benchmark::State& state) {
  const ChainFigures figures(static_cast<std::size_t>(state.range(0)),
                             static_cast<std::size_t>(state.range(1)));
  exec::Pool pool(static_cast<unsigned>(state.range(2)));
  budget::Workers workers;
  workers.pool = &pool;
  std::size_t bytes = 0;
  for (auto _ : state) {
    report::PageInput p;
    p.grid = {static_cast<int>(state.range(0)), 1, 1};
    report::add_page_step(p, figures, {{1, 1}, 1.0}, nullptr, workers);
    bytes = 0;
    report::write_page(
        p, [&](std::string_view part) { bytes += part.size(); }, workers);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
// Regions (3 terms each), then terms (3 regions): 4x the size should cost about 4x.
BENCHMARK(BM_PageCosts)
    ->Args({5000, 3, 0})
    ->Args({20000, 3, 0})
    ->Args({20000, 3, 3})
    ->Args({3, 16000, 0})
    ->Args({3, 64000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
