#include "input/zonefile.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "exec/pool.hpp"
#include "input/text_input.hpp"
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

bool blank(char c) {
  return c == ' ' || c == '\t';
}

bool same_letters(std::string_view text, std::string_view upper) {
  return text.size() == upper.size() &&
         std::equal(text.begin(), text.end(), upper.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == b;
         });
}

// "FREE" or "(FREE)" in any case, blanks around.
bool free_layout(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  return same_letters(text, "FREE") || same_letters(text, "(FREE)");
}

// Columns 21-40 hold a row layout: a "(" or the word FREE.
bool holds_layout(std::string_view line) {
  const std::string_view field = line.size() > 20 ? line.substr(20, 20) : std::string_view();
  if (field.find('(') != std::string_view::npos) return true;
  for (std::size_t at = 0; at + 4 <= field.size(); ++at) {
    if (same_letters(field.substr(at, 4), "FREE")) return true;
  }
  return false;
}

// What a row's last line holds beyond what its layout read: more values than
// the grid has columns, or the control line of the next layer.
void check_row_end(const LineReader& in, const textio::RowEnd& end, const budget::Grid& grid,
                   std::int32_t k, std::int32_t j, Diagnostics& diag) {
  if (end.column < 0) return;
  const std::string_view line = in.line();
  if (holds_layout(line)) {
    diag.report(textio::Kind::grid_mismatch, in.name(), in.line_number(),
                "THIS LINE LOOKS LIKE A LAYER CONTROL LINE, NOT ROW " + std::to_string(j) +
                    " OF LAYER " + std::to_string(k) + ": THE LAYER ENDS EARLY; THE GRID HAS " +
                    std::to_string(grid.nrow) + " ROWS");
    return;
  }
  const auto from = static_cast<std::size_t>(
      std::min<std::int64_t>(end.column, static_cast<std::int64_t>(line.size())));
  const std::string_view rest = line.substr(from);
  const auto last = rest.find_last_not_of(" \t,");
  if (last == std::string_view::npos) return;
  std::int64_t more = 0;
  if (end.width > 0) {
    more = (static_cast<std::int64_t>(last) + end.width) / end.width;
  } else {
    for (std::size_t i = 0; i <= last;) {
      while (i <= last && (blank(rest[i]) || rest[i] == ',')) ++i;
      if (i > last) break;
      ++more;
      while (i <= last && !blank(rest[i]) && rest[i] != ',') ++i;
    }
  }
  diag.report(textio::Kind::grid_mismatch, in.name(), in.line_number(),
              "ROW " + std::to_string(j) + " OF LAYER " + std::to_string(k) + " HOLDS " +
                  std::to_string(grid.ncol + more) + " VALUES; THE GRID HAS " +
                  std::to_string(grid.ncol) + " COLUMNS");
}

// Layers first to last: per layer a control line (its layout in columns
// 21-40), then its rows.
void read_layers(LineReader& in, const budget::Grid& grid, std::int32_t first, std::int32_t last,
                 std::span<std::int32_t> zones, Diagnostics& diag, const ZoneForms& forms) {
  const auto ncol = static_cast<std::size_t>(std::max(grid.ncol, 0));
  const auto nrow = static_cast<std::size_t>(std::max(grid.nrow, 0));
  std::size_t cell = static_cast<std::size_t>(first - 1) * nrow * ncol;
  std::string line;
  for (std::int32_t k = first; k <= last; ++k) {
    next_line(in, line, "A LAYER CONTROL LINE", diag, k);
    const textio::FieldPlace place{in.name(), in.line_number(), k, 0};
    if (forms.fit_checks && !holds_layout(line)) {
      diag.report(textio::Kind::grid_mismatch, in.name(), in.line_number(),
                  "THIS LINE SHOULD BE THE CONTROL LINE OF LAYER " + std::to_string(k) +
                      " BUT HOLDS NO ROW LAYOUT IN COLUMNS 21-40" +
                      (k > 1 ? ": LAYER " + std::to_string(k - 1) + " MAY HOLD MORE THAN " +
                                   std::to_string(grid.nrow) + " ROWS"
                             : std::string()));
    }
    // Fields 1, 2 and 4 are not used, but are still read (and diagnosed) as integers.
    int10(line, 0, place, diag);
    int10(line, 10, place, diag);
    const std::string layout_text = textio::text_field(line, 20, 20);
    int10(line, 40, place, diag);
    // An invalid layout reads its rows free-form; FREE asks for just that.
    const textio::Layout layout = forms.more_forms && free_layout(layout_text)
                                      ? textio::Layout{}
                                      : textio::parse_layout(layout_text, place, diag);
    for (std::int32_t j = 1; j <= grid.nrow; ++j) {
      textio::RowEnd end;
      textio::read_row(in, layout, zones.subspan(cell, ncol), diag, k, j,
                       forms.fit_checks ? &end : nullptr);
      if (forms.fit_checks) check_row_end(in, end, grid, k, j, diag);
      cell += ncol;
    }
  }
}

// Lines that are not blank after the last layer: the file is for another grid.
void check_rest(LineReader& in, const budget::Grid& grid, Diagnostics& diag) {
  std::int64_t first = 0;
  std::int64_t count = 0;
  while (in.advance()) {
    const std::string_view line = in.line();
    if (std::all_of(line.begin(), line.end(), blank)) continue;
    if (first == 0) first = in.line_number();
    ++count;
  }
  if (count == 0) return;
  diag.report(textio::Kind::grid_mismatch, in.name(), first,
              "THE FILE GOES ON AFTER LAYER " + std::to_string(grid.nlay) + ", THE GRID'S LAST: " +
                  std::to_string(count) + (count == 1 ? " LINE IS" : " LINES ARE") + " NOT READ");
}

// A plain zone array: the second line that is not blank or a comment holds no
// layout (or there is none).
bool plain_array(std::string_view text) {
  LineReader in = LineReader::over(text, std::string());
  int content = 0;
  while (in.advance()) {
    const std::string_view line = in.line();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    if (++content == 2) return !holds_layout(line);
  }
  return content == 1;
}

std::string grid_text(const budget::Grid& grid) {
  return grid.counts_text() + " (LAYERS x ROWS x COLUMNS)";
}

// NLAY x NROW x NCOL integers in cell order, separated by blanks, commas or
// line ends; "#" starts a comment.
void read_plain(LineReader& in, const budget::Grid& grid, std::span<std::int32_t> zones,
                Diagnostics& diag) {
  std::size_t got = 0;
  std::int64_t more = 0;
  while (in.advance()) {
    std::string_view line = in.line();
    line = line.substr(0, line.find('#'));
    const textio::FieldPlace place{in.name(), in.line_number()};
    for (std::size_t i = 0; i < line.size();) {
      while (i < line.size() && (blank(line[i]) || line[i] == ',')) ++i;
      if (i == line.size()) break;
      std::size_t j = i;
      while (j < line.size() && !blank(line[j]) && line[j] != ',') ++j;
      if (got < zones.size()) {
        zones[got++] = textio::read_int_field(line.substr(i, j - i), false, place, diag);
      } else {
        ++more;
      }
      i = j;
    }
  }
  const std::string needed =
      "THE GRID " + grid_text(grid) + " NEEDS " + std::to_string(zones.size());
  if (got < zones.size() || in.overlong()) {
    const std::string detail =
        "THE PLAIN ZONE ARRAY ENDS AFTER " + std::to_string(got) + " VALUES; " + needed;
    diag.end_of_input(in.name(), in.line_number() + 1, in.end_detail(detail));
  }
  if (more > 0) {
    diag.report(textio::Kind::grid_mismatch, in.name(), 0,
                "THE PLAIN ZONE ARRAY HOLDS " +
                    std::to_string(static_cast<std::int64_t>(got) + more) + " VALUES; " + needed +
                    ": THE LAST " + std::to_string(more) + " ARE NOT USED");
  }
}

// The layers from `first` on, read on their own from where they would start
// if every layer took as many lines and bytes as layer 1 did. True when the
// reading met nothing to tell: then it is what reading on would have given,
// provided the layers before do end exactly there.
// `end` is where the last layer ended (offset and line number).
bool read_ahead(std::string_view text, const std::string& name, std::int64_t offset,
                std::int64_t line_number, const budget::Grid& grid, std::int32_t first,
                std::span<std::int32_t> zones, const ZoneForms& forms,
                std::pair<std::int64_t, std::int64_t>& end) {
  try {
    if (offset > static_cast<std::int64_t>(text.size())) return false;
    LineReader in = LineReader::over(text, name, offset, line_number);
    Diagnostics quiet;
    read_layers(in, grid, first, grid.nlay, zones, quiet, forms);
    end = {in.offset(), in.line_number()};
    return quiet.status() == 0 && quiet.text().empty();
  } catch (...) {  // a run stopped by what was read, or memory: read them again in order
    return false;
  }
}

}  // namespace

void tell_zone_file_unopened(const std::string& path, int error, Diagnostics& diag) {
  diag.end_of_input(path, 0,
                    std::string("THE FILE CANNOT BE OPENED: ") +
                        (error == EISDIR ? "IT IS A FOLDER" : std::strerror(error)));
}

std::unique_ptr<TextInput> open_zone_file(const std::string& path, Diagnostics& diag) {
  int err = 0;
  auto in = TextInput::open(path, err);
  if (!in) tell_zone_file_unopened(path, err, diag);
  return in;
}

std::optional<budget::TimeStep> read_zone_file(TextInput& file, const budget::Grid& grid,
                                               std::span<std::int32_t> zones, Diagnostics& diag,
                                               const budget::Workers& workers,
                                               const ZoneForms& forms) {
  // Enough for any zone file of the grid, with room for comments and blanks;
  // an endless line is told by the reader.
  const std::int64_t cap = (std::int64_t{64} << 20) + 64 * std::max<std::int64_t>(grid.cells(), 0);
  const std::string_view text =
      file.whole(cap, static_cast<std::int64_t>(LineReader::max_file_line));
  const std::string& name = file.name();
  if (file.read_error() != 0) {
    diag.end_of_input(name, 0,
                      std::string("THE FILE CANNOT BE READ: ") + std::strerror(file.read_error()));
  }
  if (file.too_long()) {
    diag.end_of_input(name, 0,
                      "THE FILE GOES ON PAST " + std::to_string(cap) +
                          " BYTES, FAR MORE THAN A ZONE FILE OF THE GRID " + grid_text(grid) +
                          " HOLDS");
  }
  if (forms.more_forms && plain_array(text)) {
    LineReader in = LineReader::over(text, name);
    read_plain(in, grid, zones, diag);
    return std::nullopt;  // a plain zone array has no selection line
  }
  LineReader in = LineReader::over(text, name);

  std::string line;
  next_line(in, line, "ITS SELECTION LINE", diag);
  textio::FieldPlace place{in.name(), in.line_number()};
  // Only columns 1-20 are read: stress period, then time step.
  budget::TimeStep sel;
  sel.period = int10(line, 0, place, diag);
  sel.step = int10(line, 10, place, diag);

  if (!workers.two_lanes() || grid.nlay < 3) {
    read_layers(in, grid, 1, grid.nlay, zones, diag, forms);
    if (forms.fit_checks) check_rest(in, grid, diag);
    return sel;
  }
  // Layers are usually alike: the second half is read in a job of the pool from
  // where it would start if every layer were as long as layer 1, and kept only
  // if the first half does end there and nothing in it needed telling.
  const std::int64_t start = in.offset();
  const std::int64_t start_line = in.line_number();
  read_layers(in, grid, 1, 1, zones, diag, forms);
  const std::int64_t layer_bytes = in.offset() - start;
  const std::int64_t layer_lines = in.line_number() - start_line;
  const std::int32_t half = grid.nlay / 2 + 1;
  const std::int64_t guess = start + (half - 1) * layer_bytes;
  const std::int64_t guess_line = start_line + (half - 1) * layer_lines;
  std::pair<std::int64_t, std::int64_t> ahead_end{0, 0};
  exec::Job<bool> second_half = workers.pool->submit([&] {
    return read_ahead(text, name, guess, guess_line, grid, half, zones, forms, ahead_end);
  });
  read_layers(in, grid, 2, half - 1, zones, diag, forms);
  const bool ahead = second_half.wait();
  if (!ahead || in.offset() != guess || in.line_number() != guess_line) {
    read_layers(in, grid, half, grid.nlay, zones, diag, forms);
    if (forms.fit_checks) check_rest(in, grid, diag);
  } else if (forms.fit_checks) {
    LineReader rest = LineReader::over(text, name, ahead_end.first, ahead_end.second);
    check_rest(rest, grid, diag);
  }
  return sel;
}

std::optional<budget::TimeStep> read_zone_file(const std::string& path, const budget::Grid& grid,
                                               std::span<std::int32_t> zones, Diagnostics& diag,
                                               const budget::Workers& workers,
                                               const ZoneForms& forms) {
  const auto in = open_zone_file(path, diag);
  return read_zone_file(*in, grid, zones, diag, workers, forms);
}

std::int32_t highest_zone(std::span<const std::int32_t> zones) {
  std::int32_t nreg = 0;
  for (const std::int32_t zone : zones) nreg = std::max(nreg, zone);
  return nreg;
}

std::optional<ZoneCell> first_zone_above(std::span<const std::int32_t> zones,
                                         const budget::Grid& grid, std::int32_t limit) {
  const auto found =
      std::find_if(zones.begin(), zones.end(), [&](std::int32_t z) { return z > limit; });
  if (found == zones.end() || grid.ncol <= 0 || grid.nrow <= 0) return std::nullopt;
  const auto at = static_cast<std::int64_t>(found - zones.begin());
  const std::int64_t layer_cells = std::int64_t{grid.ncol} * grid.nrow;
  return ZoneCell{*found, static_cast<std::int32_t>(at / layer_cells + 1),
                  static_cast<std::int32_t>(at % layer_cells / grid.ncol + 1),
                  static_cast<std::int32_t>(at % grid.ncol + 1)};
}

}  // namespace keduza::input
