#include "input/zonefile.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "textio/reading.hpp"

namespace keduza::input {
namespace {

using textio::Diagnostics;
using textio::LineReader;

// The next line of the file; running out is the serious end-of-input diagnostic.
void next_line(LineReader& in, std::string& line, std::string_view what, Diagnostics& diag) {
  if (in.next(line)) return;
  std::string detail = "THE FILE ENDS BEFORE ";
  detail += what;
  diag.end_of_input(in.name(), in.line_number() + 1, in.end_detail(detail));
}

// An integer field of width 10 starting at column first + 1.
std::int32_t int10(std::string_view line, std::size_t first, const textio::FieldPlace& place,
                   Diagnostics& diag) {
  return textio::read_int_field(textio::text_field(line, first, 10), false, place, diag);
}

}  // namespace

Selection read_zone_file(const std::string& path, const budget::Grid& grid,
                         std::span<std::int32_t> IA, Diagnostics& diag) {
  auto in = LineReader::open(path);
  if (!in) diag.end_of_input(path, 0, "THE FILE CANNOT BE OPENED");

  std::string line;
  next_line(*in, line, "ITS SELECTION LINE", diag);
  textio::FieldPlace place{in->name(), in->line_number()};
  // Only columns 1-20 are read: stress period, then time step.
  Selection sel;
  sel.kper = int10(line, 0, place, diag);
  sel.kstp = int10(line, 10, place, diag);

  const auto ncol = static_cast<std::size_t>(std::max(grid.ncol, 0));
  std::size_t cell = 0;
  for (std::int32_t k = 1; k <= grid.nlay; ++k) {
    next_line(*in, line, "A LAYER CONTROL LINE", diag);
    place.line = in->line_number();
    // Fields 1, 2 and 4 are not used, but are still read (and diagnosed) as integers.
    int10(line, 0, place, diag);
    int10(line, 10, place, diag);
    const std::string layout_text = textio::text_field(line, 20, 20);
    int10(line, 40, place, diag);
    const textio::Layout layout = textio::parse_layout(layout_text, place, diag);
    for (std::int32_t j = 1; j <= grid.nrow; ++j) {
      textio::read_row(*in, layout, IA.subspan(cell, ncol), diag);
      cell += ncol;
    }
  }
  return sel;
}

std::int32_t highest_zone(std::span<const std::int32_t> IA) {
  std::int32_t nreg = 0;
  for (const std::int32_t zone : IA) nreg = std::max(nreg, zone);
  return nreg;
}

std::optional<ZoneCell> first_zone_above(std::span<const std::int32_t> IA, const budget::Grid& grid,
                                         std::int32_t limit) {
  const auto found = std::find_if(IA.begin(), IA.end(), [&](std::int32_t z) { return z > limit; });
  if (found == IA.end() || grid.ncol <= 0 || grid.nrow <= 0) return std::nullopt;
  const auto at = static_cast<std::int64_t>(found - IA.begin());
  const std::int64_t layer_cells = std::int64_t{grid.ncol} * grid.nrow;
  return ZoneCell{*found, static_cast<std::int32_t>(at / layer_cells + 1),
                  static_cast<std::int32_t>(at % layer_cells / grid.ncol + 1),
                  static_cast<std::int32_t>(at % grid.ncol + 1)};
}

}  // namespace keduza::input
