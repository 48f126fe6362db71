// The flow matrix section and the strip printer for a table of reals.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "report/report.hpp"

namespace keduza::report {
namespace {

using textio::LineWriter;

enum class Kind { general, fixed };

struct Layout {
  Kind kind;
  int width;
  int decimals;
  int per_strip;
};

// Print layouts 1-12: field of the values and columns per strip.
constexpr std::array<Layout, 12> layouts{{
    {Kind::general, 10, 3, 11},
    {Kind::general, 13, 6, 9},
    {Kind::fixed, 7, 1, 15},
    {Kind::fixed, 7, 2, 15},
    {Kind::fixed, 7, 3, 15},
    {Kind::fixed, 7, 4, 15},
    {Kind::fixed, 5, 0, 20},
    {Kind::fixed, 5, 1, 20},
    {Kind::fixed, 5, 2, 20},
    {Kind::fixed, 5, 3, 20},
    {Kind::fixed, 5, 4, 20},
    {Kind::general, 11, 4, 10},
}};

constexpr int header_size = 130;

// One blank, then up to 130 dots.
constexpr std::string_view dot_rule =
    " ................................................................................"
    "..................................................";
static_assert(dot_rule.size() == 1 + header_size);

constexpr std::string_view equals47 = "===============================================";
constexpr std::string_view equals14 = "==============";

void heading(LineWriter& out) {
  out.free({});
  out.free({equals47, equals14});
  out.free({"FLOW RATES BETWEEN SUBREGIONS"});
  out.free({equals47, equals14});
  out.free({});
  out.free({"The value of the element (i,j) of the following flow"});
  out.free({"matrix gives the flow rate from the i-th region to "});
  out.free({"the j-th region. Where i is the column index and j "});
  out.free({"is the row index."});
  out.free({});
  out.free({"FLOW MATRIX: "});
}

void row_line(std::span<const float> table, std::size_t stride, int first, int last, int r,
              const Layout& layout, LineWriter& out) {
  auto l = out.begin();
  l.literal("0").integer(3, r).move(1);
  const std::size_t row_start = stride * static_cast<std::size_t>(r - 1);
  for (int c = first; c <= last; ++c) {
    const float v = table[row_start + static_cast<std::size_t>(c - 1)];
    l.move(1);
    if (layout.kind == Kind::general) {
      l.general(layout.width, layout.decimals, v);
    } else {
      l.fixed(layout.width, layout.decimals, v);
    }
  }
  out.end(l);
}

}  // namespace

void ucolno(int first, int last, int indent, int per_strip, int slot, textio::LineWriter& out) {
  auto empty = out.begin();
  empty.move(1);
  out.end(empty);

  per_strip = std::max(per_strip, 1);
  const int count = last - first + 1;
  const int width = indent + std::min(count, per_strip) * slot;
  if (width <= header_size) {
    const int lines = (count - 1) / per_strip + 1;
    int J = first;
    for (int n = 0; n < lines; ++n) {
      std::array<char, header_size> header;  // positions 1-130 at [0]-[129]
      header.fill(' ');
      int p = indent;
      for (int m = 0; m < per_strip && J <= last; ++m, ++J) {
        p += slot;
        // Each number ends in the last position of its slot.
        const auto put = [&](int pos, int digit) {
          if (pos >= 1 && pos <= header_size) {
            header[static_cast<std::size_t>(pos - 1)] = static_cast<char>('0' + digit);
          }
        };
        put(p, J % 10);
        if (J >= 10) put(p - 1, J / 10 % 10);
        if (J >= 100) put(p - 2, J / 100 % 10);
      }
      const auto shown = static_cast<std::size_t>(std::clamp(p, 0, header_size));
      auto l = out.begin();
      l.move(1).literal(std::string_view(header.data(), shown));
      out.end(l);
    }
  }
  const int dots = std::clamp(width + 5, 0, header_size);
  out.line(dot_rule.substr(0, static_cast<std::size_t>(dots) + 1));
}

namespace {

// The table's part that ulaprs prints: columns and rows kept inside it.
struct Strips {
  const Layout& layout;
  int per_strip;
  int ncol;
  int nrow;
  int count;
};

Strips strips_of(std::size_t table_size, int stride, int ncol, int nrow, int code) {
  const Layout& layout = layouts[static_cast<std::size_t>((code < 1 || code > 12 ? 12 : code) - 1)];
  if (stride < 1 || ncol < 1) return {layout, layout.per_strip, 0, 0, 0};
  ncol = std::min(ncol, stride);
  const auto ustride = static_cast<std::size_t>(stride);
  const auto ucol = static_cast<std::size_t>(ncol);
  const std::size_t rows_held = table_size < ucol ? 0 : (table_size - ucol) / ustride + 1;
  nrow = static_cast<int>(std::min(static_cast<std::size_t>(std::max(nrow, 0)), rows_held));
  return {layout, layout.per_strip, ncol, nrow, (ncol - 1) / layout.per_strip + 1};
}

}  // namespace

void ulaprs(std::span<const float> table, int stride, int ncol, int nrow, int code, Range strips,
            textio::LineWriter& out) {
  const Strips of = strips_of(table.size(), stride, ncol, nrow, code);
  const int per_strip = of.per_strip;
  const int slot = 129 / per_strip;
  const int indent = per_strip > 12 ? 3 : 0;
  const auto ustride = static_cast<std::size_t>(stride);
  const Range shown = strips.within(of.count);
  for (int s = shown.first; s <= shown.last; ++s) {
    const int first = (s - 1) * per_strip + 1;
    const int last = std::min(s * per_strip, of.ncol);
    ucolno(first, last, indent, per_strip, slot, out);
    for (int r = 1; r <= of.nrow; ++r) row_line(table, ustride, first, last, r, of.layout, out);
  }
}

int wrtrlt4_strips(int NREG) {
  if (NREG <= 1) return 0;
  const int nreg = std::min(NREG, budget::max_regions);
  return strips_of(FlowMatrix::size, budget::max_regions, nreg, nreg, 1).count;
}

void wrtrlt4(const FlowMatrix& FLOWMAT, int NREG, Range strips, textio::LineWriter& out) {
  const int count = wrtrlt4_strips(NREG);
  const Range s = strips.within(count);
  if (s.first > s.last) return;
  const int nreg = std::min(NREG, budget::max_regions);
  if (s.first == 1) heading(out);
  ulaprs(FLOWMAT.raw(), budget::max_regions, nreg, nreg, 1, s, out);
  if (s.last == count) out.free({});
}

}  // namespace keduza::report
