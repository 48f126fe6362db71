// Internal to textio: the integer-field rules shared by the field reader and
// the row reader. Inline so the row reader's fast paths stay in its own
// translation unit.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "textio/diagnostics.hpp"
#include "textio/int_fields.hpp"

namespace keduza::textio::detail {

inline void invalid_character(char c, const FieldPlace& place, Diagnostics& diag) {
  // Built on the stack: a damaged file can hold millions of these.
  std::array<char, 96> text{};
  std::size_t n = 0;
  auto put = [&](std::string_view s) {
    for (const char ch : s) text[n++] = ch;
  };
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7f) {
    put("CHARACTER \"");
    text[n++] = c;
    put("\"");
  } else {
    put("CHARACTER CODE ");
    const std::string code = std::to_string(u);
    put(code);
  }
  put(" READ AS 0");
  if (place.layer > 0) {
    put(" (LAYER ");
    put(std::to_string(place.layer));
    if (place.row > 0) {
      put(", ROW ");
      put(std::to_string(place.row));
    } else {
      put(" CONTROL LINE");
    }
    put(")");
  }
  diag.report(Kind::invalid_character, place.source, place.line, std::string_view(text.data(), n));
}

// Fast path for the usual field: only blanks, digits and signs before the
// first non-zero digit, and a value in range. False leaves `out` alone: the
// field is then read by the full rules, which give the same value for
// everything accepted here.
template <bool BlankZero>
inline bool plain_field(const char* p, std::size_t n, std::int32_t& out) {
  if (n > 18) return false;  // 18 digits cannot overflow the accumulator
  const char* const end = p + n;
  bool negative = false;
  std::uint64_t value = 0;
  // Under BN most fields are blanks before digits: pass over them in one go.
  if (!BlankZero) {
    while (p != end && *p == ' ') ++p;
  }
  for (; p != end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit < 10) {
      value = value * 10 + digit;
    } else if (*p == ' ') {
      // Under BZ a blank is a zero digit; before the first non-zero digit
      // that changes nothing, as the full rules say.
      if (BlankZero) value *= 10;
    } else if ((*p == '-' || *p == '+') && value == 0) {
      negative = negative || *p == '-';
    } else {
      return false;
    }
  }
  if (value > 2147483647) return false;
  const auto v = static_cast<std::int32_t>(value);
  out = negative ? -v : v;
  return true;
}

// The same for a field of w <= sizeof(Word) columns, all in the line, taking
// the sizeof(Word) columns that end with it at once (`keep` marks its w): only
// blanks and digits, and under BN only blanks before the digits, where blanks
// read as zeros give the same value.
template <bool BlankZero, class Word>
inline bool plain_word(const char* word, Word keep, std::int32_t& out) {
  if constexpr (std::endian::native != std::endian::little) return false;
  constexpr auto lanes = [](std::uint64_t c) { return static_cast<Word>(c); };
  constexpr Word ones = lanes(0x0101010101010101);
  constexpr Word high = 0x80 * ones;
  constexpr Word low7 = 0x7f * ones;
  Word x = 0;
  std::memcpy(&x, word, sizeof x);
  x = (x & keep) | (0x20 * ones & ~keep);  // the columns before the field as blanks
  const Word y = x ^ (0x30 * ones);        // digits 0 to 9, blanks 0x10
  const Word z = x ^ (0x20 * ones);        // blanks 0
  // Per byte, the top bit: set when not a digit, and when not a blank.
  const Word not_digit = (((y & low7) + 0x76 * ones) | y) & high;
  const Word not_blank = (((z & low7) + low7) | z) & high;
  if ((not_digit & not_blank) != 0) return false;
  // Under BN the digits must run to the end of the field: no blank byte
  // follows a digit byte.
  if (!BlankZero && ((not_blank << 8) & ~not_blank) != 0) return false;
  Word v = y & (0x0f * ones);  // blanks read as zeros
  v = (v * 10 + (v >> 8)) & lanes(0x00ff00ff00ff00ff);
  v = (v * 100 + (v >> 16)) & lanes(0x0000ffff0000ffff);
  if constexpr (sizeof(Word) == 8) v = (v * 10000 + (v >> 32)) & 0xffffffff;
  out = static_cast<std::int32_t>(v);
  return true;
}

inline std::int32_t full_field(std::string_view field, bool blank_zero, const FieldPlace& place,
                               Diagnostics& diag) {
  bool negative = false;
  std::int64_t value = 0;
  std::size_t i = 0;
  // Before the first non-zero digit: blanks, "+", "0" and invalid characters
  // (read as 0) change nothing; "-" makes the value negative.
  for (; i < field.size(); ++i) {
    const char c = field[i];
    if (c >= '1' && c <= '9') {
      value = c - '0';
      ++i;
      break;
    }
    if (c == '-') {
      negative = true;
    } else if (c != ' ' && c != '+' && c != '0') {
      invalid_character(c, place, diag);
    }
  }
  const std::int64_t limit = negative ? std::int64_t{2147483648} : std::int64_t{2147483647};
  bool saturated = false;
  for (; i < field.size(); ++i) {
    const char c = field[i];
    std::int64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c == ' ') {
      if (!blank_zero) continue;
    } else {
      invalid_character(c, place, diag);
    }
    if (saturated) continue;  // the rest is still read for its warnings
    value = value * 10 + digit;
    if (value > limit) {
      saturated = true;
      value = limit;
      std::string detail = negative ? "VALUE SET TO -2147483648" : "VALUE SET TO 2147483647";
      detail += place_context(place.layer, place.row);
      diag.report(Kind::out_of_range, place.source, place.line, detail);
    }
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace keduza::textio::detail
