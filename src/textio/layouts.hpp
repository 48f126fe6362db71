// Row layouts: the layout text given per layer in the zone file, parsed once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "textio/diagnostics.hpp"
#include "textio/int_fields.hpp"

namespace keduza::textio {

// A layout text parsed once into steps, then used for every row of a layer.
struct LayoutStep {
  enum class Op : std::uint8_t {
    field,        // `repeat` integer fields of width `n`
    skip,         // nX / TRn: move `n` columns right
    left,         // TLn: move `n` columns left (not before column 1)
    tab,          // Tc: continue at column `n`
    next_line,    // `repeat` times /
    group_begin,  // r( : `n` is the repeat count, `link` the matching end
    group_end,    // )  : `link` is the matching begin
    blank_null,   // BN
    blank_zero,   // BZ
  };
  Op op;
  std::int32_t n = 0;
  std::int32_t link = 0;
  std::int32_t repeat = 1;
};

struct Layout {
  // A 20-character text cannot hold more; longer texts beyond this are refused.
  static constexpr std::size_t max_steps = 64;

  std::vector<LayoutStep> steps;
  std::size_t restart = 0;  // where reading continues on the next line when the list is used up
  bool valid = false;       // false: the text broke the syntax (diagnosed when parsed)
};

// Parses a 20-character layout text. Syntax errors draw the bad-layout
// diagnostic (error level; the 10th in a run ends it); the rows of such a
// layout are read free-form (see read_row).
Layout parse_layout(std::string_view text, const FieldPlace& place, Diagnostics& diag);

}  // namespace keduza::textio
