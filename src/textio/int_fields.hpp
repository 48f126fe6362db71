// Fixed-width integer and text fields, and where a field stands for messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textio/diagnostics.hpp"

namespace keduza::textio {

// Where a field stands, for diagnostics. In the zone file the layer and row
// being read are told too ("(LAYER 2, ROW 7)" after the detail); 0: none.
struct FieldPlace {
  std::string_view source;  // file name or "console"
  std::int64_t line;
  std::int32_t layer = 0;
  std::int32_t row = 0;  // 0 within a layer: its control line
};

// " (LAYER k, ROW j)", " (LAYER k CONTROL LINE)" or nothing, as told after a detail.
std::string place_context(std::int32_t layer, std::int32_t row);

// An integer field of width field.size() (columns past the end of a line are
// passed as blanks by the caller, or simply left out: under BN both read as
// blanks; under BZ only blanks actually present read as zeros).
// With blank_zero, blanks after the first non-zero digit read as zeros (BZ).
std::int32_t read_int_field(std::string_view field, bool blank_zero, const FieldPlace& place,
                            Diagnostics& diag);

// The characters at offsets [first, first + width) of `line` (columns first + 1
// to first + width), blank-padded.
std::string text_field(std::string_view line, std::size_t first, std::size_t width);

}  // namespace keduza::textio
