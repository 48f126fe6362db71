// Field rendering against snprintf("%.7E") on the same values, and whole report rows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "textio/fields.hpp"
#include "textio/lines.hpp"

namespace {

namespace onto_blanks = keduza::textio::onto_blanks;

// Budget-like magnitudes: random digits over exponents from 1e-20 to 1e20, both signs.
std::vector<float> sample_values() {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> mantissa(1.0f, 10.0f);
  std::uniform_int_distribution<int> exponent(-20, 20);
  std::vector<float> v(4096);
  for (float& x : v) {
    x = mantissa(rng) * std::pow(10.0f, static_cast<float>(exponent(rng)));
    if (rng() % 2) x = -x;
  }
  return v;
}

void BM_Scaled15_7(benchmark::State& state) {
  const auto values = sample_values();
  std::string out(values.size() * 15, ' ');
  for (auto _ : state) {
    out.assign(out.size(), ' ');
    char* p = out.data();
    for (float x : values) {
      onto_blanks::scaled(p, 15, 7, x);
      p += 15;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_Scaled15_7);

void BM_General10_3(benchmark::State& state) {
  const auto values = sample_values();
  std::string out(values.size() * 10, ' ');
  for (auto _ : state) {
    out.assign(out.size(), ' ');
    char* p = out.data();
    for (float x : values) {
      onto_blanks::general(p, 10, 3, x);
      p += 10;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_General10_3);

// Report rows as the layer budgets write them: a label and three budget
// numbers, most of them zero, through a fixed-column line.
void BM_BudgetRows(benchmark::State& state) {
  auto values = sample_values();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i % 8 < 5) values[i] = 0.0f;
  }
  keduza::textio::LineWriter out(keduza::textio::LineEnd::crlf);
  out.reserve(values.size() / 3 * 64);
  for (auto _ : state) {
    for (std::size_t i = 0; i + 2 < values.size(); i += 3) {
      auto l = out.begin();
      l.move(1).text(16, "         STORAGE");
      l.scaled(15, 7, values[i]).scaled(15, 7, values[i + 1]).scaled(15, 7, values[i + 2]);
      out.end(l);
    }
    benchmark::DoNotOptimize(out.text().data());
    out.clear();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (values.size() / 3)));
}
BENCHMARK(BM_BudgetRows);

// Baseline: the C library's formatting of the same values, appended alike.
void BM_SnprintfE7(benchmark::State& state) {
  const auto values = sample_values();
  std::string out;
  out.reserve(values.size() * 15);
  for (auto _ : state) {
    out.clear();
    for (float x : values) {
      char buf[32];
      const int n = std::snprintf(buf, sizeof buf, "%15.7E", static_cast<double>(x));
      out.append(buf, static_cast<std::size_t>(n));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_SnprintfE7);

}  // namespace
