// Fixed-width field rendering: each routine fills exactly `w` columns.
//
// Digits come from the exact binary value of the 32-bit float, rounded half to
// even on exact ties, at most 9 significant digits (further shown digits are 0).
// A value that does not fit is `w` asterisks. Examples:
//   integer, w 3: 1000               -> "***"
//   fixed, w 6, d 2: -0.004f         -> "  0.00"
//   scaled, w 15, d 7: 123.456f      -> "  1.2345600E+02"
//   general, w 10, d 3: 999.7f       -> " 1.000E+03"
//   general, w 10, d 3: 12.5f        -> "  12.5    "
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keduza::textio {

// The renderers behind the fixed-column lines. Each writes one field into the
// w > 0 columns at p, which already hold blanks, and leaves its own blanks
// alone. A value that does not fit is w asterisks.
namespace onto_blanks {
void integer(char* p, int w, std::int32_t value);
void fixed(char* p, int w, int d, float value);
void scaled(char* p, int w, int d, float value);
void general(char* p, int w, int d, float value);
void text(char* p, int w, std::string_view text);
}  // namespace onto_blanks

}  // namespace keduza::textio
