// Rows of integers read with a row layout.
#pragma once

#include <cstdint>
#include <span>

#include "textio/diagnostics.hpp"
#include "textio/layouts.hpp"
#include "textio/line_reader.hpp"

namespace keduza::textio {

// Reads one row of `row.size()` integers with `layout`, starting on a new line
// of `in`; the rest of its last line is skipped. End of input is the serious
// end-of-input diagnostic. With an invalid layout the numbers are read
// free-form: separated by blanks, tabs or commas, over as many lines as needed.
// `layer` and `row_number` (0: not told) name the row in its messages.
void read_row(LineReader& in, const Layout& layout, std::span<std::int32_t> row, Diagnostics& diag,
              std::int32_t layer = 0, std::int32_t row_number = 0);

}  // namespace keduza::textio
