// Rows of integers read with a row layout.
#pragma once

#include <cstdint>
#include <span>

#include "textio/diagnostics.hpp"
#include "textio/layouts.hpp"
#include "textio/line_reader.hpp"

namespace keduza::textio {

// Where the reading of a row stopped in its last line, for telling what lies beyond it.
struct RowEnd {
  std::int64_t column = -1;  // from 0; -1: the row ended by moving past that line ("/")
  std::int32_t width = 0;    // the width of the last field read; 0: free-form
};

// Reads one row of `row.size()` integers with `layout`, starting on a new line
// of `in`; the rest of its last line is skipped. End of input is the serious
// end-of-input diagnostic. With an invalid layout the numbers are read
// free-form: separated by blanks, tabs or commas, over as many lines as needed.
// `layer` and `row_number` (0: not told) name the row in its messages.
// With `end`, where it stopped is told there.
void read_row(LineReader& in, const Layout& layout, std::span<std::int32_t> row, Diagnostics& diag,
              std::int32_t layer = 0, std::int32_t row_number = 0, RowEnd* end = nullptr);

}  // namespace keduza::textio
