// Fixed-width field rendering. Each routine appends exactly `w` characters to `out`.
//
// Digits come from the exact binary value of the 32-bit float, rounded half to
// even on exact ties, at most 9 significant digits (further shown digits are 0).
// A value that does not fit is `w` asterisks. Examples:
//   put_integer(out, 3, 1000)          -> "***"
//   put_fixed(out, 6, 2, -0.004f)      -> "  0.00"
//   put_scaled(out, 15, 7, 123.456f)   -> "  1.2345600E+02"
//   put_general(out, 10, 3, 999.7f)    -> " 1.000E+03"
//   put_general(out, 10, 3, 12.5f)     -> "  12.5    "
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keduza::textio {

// Integer field Iw: right-justified decimal, "-" for negatives.
void put_integer(std::string& out, int w, std::int32_t value);

// Fixed field Fw.d.
void put_fixed(std::string& out, int w, int d, float value);

// Scaled exponent field ESw.d: one digit, point, d digits, exponent part.
void put_scaled(std::string& out, int w, int d, float value);

// General field Gw.d: fixed form for 0 <= h <= d, else exponent form.
void put_general(std::string& out, int w, int d, float value);

// Text field Aw: cut to w characters, or preceded by blanks.
void put_text(std::string& out, int w, std::string_view text);

// The renderers behind the put_ functions and the fixed-column lines. Each
// writes one field into the w > 0 columns at p, which already hold blanks, and
// leaves its own blanks alone.
namespace onto_blanks {
void integer(char* p, int w, std::int32_t value);
void fixed(char* p, int w, int d, float value);
void scaled(char* p, int w, int d, float value);
void general(char* p, int w, int d, float value);
void text(char* p, int w, std::string_view text);
}  // namespace onto_blanks

}  // namespace keduza::textio
