// Field rendering against snprintf("%.7E") on the same values.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "textio/fields.hpp"

namespace {

using keduza::textio::put_general;
using keduza::textio::put_scaled;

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
  std::string out;
  out.reserve(values.size() * 15);
  for (auto _ : state) {
    out.clear();
    for (float x : values) put_scaled(out, 15, 7, x);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_Scaled15_7);

void BM_General10_3(benchmark::State& state) {
  const auto values = sample_values();
  std::string out;
  out.reserve(values.size() * 10);
  for (auto _ : state) {
    out.clear();
    for (float x : values) put_general(out, 10, 3, x);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_General10_3);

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
