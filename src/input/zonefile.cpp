#include "input/zonefile.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "textio/reading.hpp"

namespace keduza::input {
namespace {

using textio::Diagnostics;
using textio::LineReader;

// The next line of the file; running out is the serious end-of-input diagnostic.
// `layer` (0: none) is told with the message.
void next_line(LineReader& in, std::string& line, std::string_view what, Diagnostics& diag,
               std::int32_t layer = 0) {
  if (in.next(line)) return;
  std::string detail = "THE FILE ENDS BEFORE ";
  detail += what;
  std::string told(in.end_detail(detail));
  told += textio::place_context(layer, 0);
  diag.end_of_input(in.name(), in.line_number() + 1, told);
}

// An integer field of width 10 starting at column first + 1.
std::int32_t int10(std::string_view line, std::size_t first, const textio::FieldPlace& place,
                   Diagnostics& diag) {
  return textio::read_int_field(textio::text_field(line, first, 10), false, place, diag);
}

// Layers first to last: per layer a control line (its layout in columns
// 21-40), then its rows.
void read_layers(LineReader& in, const budget::Grid& grid, std::int32_t first, std::int32_t last,
                 std::span<std::int32_t> IA, Diagnostics& diag) {
  const auto ncol = static_cast<std::size_t>(std::max(grid.ncol, 0));
  const auto nrow = static_cast<std::size_t>(std::max(grid.nrow, 0));
  std::size_t cell = static_cast<std::size_t>(first - 1) * nrow * ncol;
  std::string line;
  for (std::int32_t k = first; k <= last; ++k) {
    next_line(in, line, "A LAYER CONTROL LINE", diag, k);
    const textio::FieldPlace place{in.name(), in.line_number(), k, 0};
    // Fields 1, 2 and 4 are not used, but are still read (and diagnosed) as integers.
    int10(line, 0, place, diag);
    int10(line, 10, place, diag);
    const std::string layout_text = textio::text_field(line, 20, 20);
    int10(line, 40, place, diag);
    const textio::Layout layout = textio::parse_layout(layout_text, place, diag);
    for (std::int32_t j = 1; j <= grid.nrow; ++j) {
      textio::read_row(in, layout, IA.subspan(cell, ncol), diag, k, j);
      cell += ncol;
    }
  }
}

// The layers from `first` on, read on their own from where they would start
// if every layer took as many lines and bytes as layer 1 did. True when the
// reading met nothing to tell: then it is what reading on would have given,
// provided the layers before do end exactly there.
bool read_ahead(const std::string& path, std::int64_t offset, std::int64_t line_number,
                const budget::Grid& grid, std::int32_t first, std::span<std::int32_t> IA) {
  try {
    const auto in = LineReader::open_at(path, offset, line_number);
    if (!in) return false;
    Diagnostics quiet;
    read_layers(*in, grid, first, grid.nlay, IA, quiet);
    return quiet.status() == 0 && quiet.text().empty();
  } catch (...) {  // a run stopped by what was read, or memory: read them again in order
    return false;
  }
}

}  // namespace

Selection read_zone_file(const std::string& path, const budget::Grid& grid,
                         std::span<std::int32_t> IA, Diagnostics& diag,
                         const budget::Workers& workers) {
  auto in = LineReader::open(path);
  if (!in) {
    const int err = errno;
    diag.end_of_input(path, 0,
                      std::string("THE FILE CANNOT BE OPENED: ") +
                          (err == EISDIR ? "IT IS A FOLDER" : std::strerror(err)));
  }

  std::string line;
  next_line(*in, line, "ITS SELECTION LINE", diag);
  textio::FieldPlace place{in->name(), in->line_number()};
  // Only columns 1-20 are read: stress period, then time step.
  Selection sel;
  sel.kper = int10(line, 0, place, diag);
  sel.kstp = int10(line, 10, place, diag);

  if (!workers.two_lanes() || grid.nlay < 3) {
    read_layers(*in, grid, 1, grid.nlay, IA, diag);
    return sel;
  }
  // Layers are usually alike: the second half is read on a second thread from
  // where it would start if every layer were as long as layer 1, and kept only
  // if the first half does end there and nothing in it needed telling.
  const std::int64_t start = in->offset();
  const std::int64_t start_line = in->line_number();
  read_layers(*in, grid, 1, 1, IA, diag);
  const std::int64_t layer_bytes = in->offset() - start;
  const std::int64_t layer_lines = in->line_number() - start_line;
  const std::int32_t half = grid.nlay / 2 + 1;
  const std::int64_t guess = start + (half - 1) * layer_bytes;
  const std::int64_t guess_line = start_line + (half - 1) * layer_lines;
  bool ahead = false;
  {
    std::optional<std::jthread> helper;
    try {
      helper.emplace([&] { ahead = read_ahead(path, guess, guess_line, grid, half, IA); });
    } catch (const std::system_error&) {
      // no thread: the layers are read in order below
    }
    read_layers(*in, grid, 2, half - 1, IA, diag);
  }
  if (!ahead || in->offset() != guess || in->line_number() != guess_line) {
    read_layers(*in, grid, half, grid.nlay, IA, diag);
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
