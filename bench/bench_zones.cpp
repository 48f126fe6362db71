// Reading zone rows: 1,000,000 cells read from memory with a row layout.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "textio/reading.hpp"

namespace {

using namespace keduza::textio;

// 10,000 rows of 100 columns make the million cells.
constexpr std::size_t rows = 10000;
constexpr std::size_t cols = 100;

// Zone numbers as a model file holds them: right-aligned in fields of
// `width`, `per_line` to a line, mostly small with some zeros.
std::string zone_text(int width, std::size_t per_line) {
  // The fixed seed gives the same text on each call with the same widths.
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> zone(0, 250);
  std::string text;
  // Each cell takes width characters and at most one line end, so width + 1 per cell is an upper
  // bound.
  text.reserve(rows * cols * static_cast<std::size_t>(width + 1));
  char field[32];
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      std::snprintf(field, sizeof field, "%*d", width, zone(rng));
      text += field;
      // A row also ends its line when per_line does not divide cols, so the next row starts on a
      // fresh line. With 25 to a line, a row takes 4 lines.
      if ((c + 1) % per_line == 0 || c + 1 == cols) text += '\n';
    }
  }
  return text;
}

// The layout text must describe the same field width and count per line as the other two
// arguments, since those shape the text being read.
void read_zones(benchmark::State& state, const char* layout_text, int width, std::size_t per_line) {
  const std::string text = zone_text(width, per_line);
  Diagnostics diag;
  const Layout layout = parse_layout(layout_text, FieldPlace{"zones.txt", 1}, diag);
  std::vector<std::int32_t> zones(rows * cols);
  for (auto _ : state) {
    // The reader takes over its string, so each iteration needs a new copy, made while the clock
    // is stopped.
    state.PauseTiming();
    std::string copy = text;
    state.ResumeTiming();
    LineReader in = LineReader::from_text(std::move(copy), "zones.txt");
    for (std::size_t r = 0; r < rows; ++r) {
      // Row r fills its own slice of zones: row 2 covers elements 200 to 299.
      read_row(in, layout, std::span<std::int32_t>(zones).subspan(r * cols, cols), diag);
    }
    benchmark::DoNotOptimize(zones.data());
  }
  if (diag.status() != 0) state.SkipWithError("the zone text drew diagnostics");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows * cols));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Zones25I4(benchmark::State& state) {
  read_zones(state, "(25I4)", 4, 25);
}
BENCHMARK(BM_Zones25I4)->Unit(benchmark::kMillisecond);

void BM_Zones10I8(benchmark::State& state) {
  read_zones(state, "(10I8)", 8, 10);
}
BENCHMARK(BM_Zones10I8)->Unit(benchmark::kMillisecond);

}  // namespace
