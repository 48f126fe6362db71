// The flow matrix section and the strip printer for a table of reals.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "report/report.hpp"

namespace keduza::report {
namespace {

using textio::LineWriter;

// Each value in a general field of 10 characters with 3 significant digits, 11 a strip.
constexpr int value_width = 10;
constexpr int value_digits = 3;
constexpr int per_strip = 11;
constexpr int slot = 129 / per_strip;

constexpr int header_size = 130;

// One blank, then up to 130 dots.
constexpr std::string_view dot_rule =
    " ................................................................................"
    "..................................................";
static_assert(dot_rule.size() == 1 + header_size);
static_assert(per_strip * slot + 5 <= header_size);

constexpr std::string_view equals47 = "===============================================";
constexpr std::string_view equals14 = "==============";

void heading(LineWriter& out) {
  out.free_form_line({});
  out.free_form_line({equals47, equals14});
  out.free_form_line({"FLOW RATES BETWEEN SUBREGIONS"});
  out.free_form_line({equals47, equals14});
  out.free_form_line({});
  out.free_form_line({"The value of the element (i,j) of the following flow"});
  out.free_form_line({"matrix gives the flow rate from the i-th region to "});
  out.free_form_line({"the j-th region. Where i is the column index and j "});
  out.free_form_line({"is the row index."});
  out.free_form_line({});
  out.free_form_line({"FLOW MATRIX: "});
}

int strip_count(std::size_t columns) {
  return columns == 0 ? 0 : static_cast<int>((columns - 1) / per_strip + 1);
}

// A strip's heading: an empty line, the column numbers (each ending at the
// last position of its slot) and the dot rule under them.
void write_column_numbers(std::span<const std::int32_t> numbers, LineWriter& out) {
  auto empty = out.begin();
  empty.move(1);
  out.end(empty);

  const int width = static_cast<int>(numbers.size()) * slot;
  std::array<char, header_size> header;  // positions 1-130 at [0]-[129]
  header.fill(' ');
  const auto put = [&](int pos, int digit) {
    if (pos >= 1 && pos <= header_size) {
      header[static_cast<std::size_t>(pos - 1)] = static_cast<char>('0' + digit);
    }
  };
  int p = 0;
  for (const std::int32_t number : numbers) {
    p += slot;
    // Each number ends in the last position of its slot.
    put(p, number % 10);
    if (number >= 10) put(p - 1, number / 10 % 10);
    if (number >= 100) put(p - 2, number / 100 % 10);
  }
  const auto shown = static_cast<std::size_t>(std::clamp(p, 0, header_size));
  auto l = out.begin();
  l.move(1).literal(std::string_view(header.data(), shown));
  out.end(l);
  const int dots = std::clamp(width + 5, 0, header_size);
  out.line(dot_rule.substr(0, static_cast<std::size_t>(dots) + 1));
}

}  // namespace

void write_table_strips(std::span<const std::int32_t> columns, std::span<const std::int32_t> rows,
                        const std::function<float(std::size_t, std::size_t)>& value, Range strips,
                        textio::LineWriter& out) {
  const Range shown = strips.within(strip_count(columns.size()));
  for (int s = shown.first; s <= shown.last; ++s) {
    const std::size_t first = static_cast<std::size_t>(s - 1) * static_cast<std::size_t>(per_strip);
    const std::size_t last = std::min(first + per_strip, columns.size());
    write_column_numbers(columns.subspan(first, last - first), out);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      auto l = out.begin();
      l.literal("0").integer(3, rows[r]).move(1);
      for (std::size_t c = first; c < last; ++c) {
        l.move(1).general(value_width, value_digits, value(c, r));
      }
      out.end(l);
    }
  }
}

int flow_matrix_strips(std::size_t regions) {
  return regions <= 1 ? 0 : strip_count(regions);
}

void write_flow_matrix(const budget::StepFigures& figures, Range strips, textio::LineWriter& out) {
  const std::span<const std::int32_t> zones = figures.regions();
  const int count = flow_matrix_strips(zones.size());
  const Range s = strips.within(count);
  if (s.first > s.last) return;
  if (s.first == 1) heading(out);
  // Column i, row j: the flow from region i into region j.
  write_table_strips(
      zones, zones, [&](std::size_t from, std::size_t to) { return figures.flow(from, to); }, s,
      out);
  if (s.last == count) out.free_form_line({});
}

}  // namespace keduza::report
