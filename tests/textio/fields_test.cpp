/*
 * Checks the writers of fixed-width number and text fields in two ways. Hand-written tables fix
 * the edge cases: ties, carries, signs of zero, fields too narrow and non-finite values. A second,
 * slower formatter then works from the exact decimal expansion of a float: exact() expands it,
 * round_shown() rounds it, and the ref_ functions lay it out. The last test compares both on
 * thousands of floats, after a self-check has held the reference against cases from the tables.
 */
#include "textio/fields.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/field_text.hpp"

namespace keduza::textio {
namespace {

using keduza::testing::put_fixed;
using keduza::testing::put_general;
using keduza::testing::put_integer;
using keduza::testing::put_scaled;
using keduza::testing::put_text;

enum class F { fixed, scaled, general };

struct RealCase {
  F kind;
  int w;
  int d;
  float value;
  const char* expected;
};

// Runs the writer chosen by `kind` and returns what it appended, without the leading "#" that
// guards the text already in the string.
std::string render(F kind, int w, int d, float value) {
  std::string out = "#";  // appending must keep what is there
  switch (kind) {
    case F::fixed:
      put_fixed(out, w, d, value);
      break;
    case F::scaled:
      put_scaled(out, w, d, value);
      break;
    case F::general:
      put_general(out, w, d, value);
      break;
  }
  EXPECT_EQ(out[0], '#');
  return out.substr(1);
}

// Gives the exact value and the bit pattern, so a failing float can be told from its neighbours
// and -0 or a NaN can be recognised.
std::string hex(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a (bits %08x)", static_cast<double>(v),
                std::bit_cast<std::uint32_t>(v));
  return buf;
}

constexpr float inf = std::numeric_limits<float>::infinity();
// The sign of a quiet NaN is not to be relied on, so copysign sets it: the sign decides between
// "NaN" and "-NaN".
const float nan_pos = std::copysign(std::numeric_limits<float>::quiet_NaN(), 1.0f);
const float nan_neg = std::copysign(std::numeric_limits<float>::quiet_NaN(), -1.0f);

TEST(Fields, RealFieldCases) {
  // Each row gives width, decimals, value and the whole expected field. At width 6 with 2 decimals
  // 999.99 just fits, while -200.00 needs seven columns and becomes stars. A general field keeps
  // its last four columns blank in the fixed form: 12.345 at width 10 is "12.3" set right in six
  // columns, then four blanks.
  const RealCase cases[] = {
      // Fixed field: rounding on the exact binary value, half to even on true ties.
      {F::fixed, 6, 2, 12.345f, " 12.35"},  // 12.3450002...
      {F::fixed, 6, 2, 99.995f, "100.00"},  // carry into a new integer digit
      {F::fixed, 6, 2, 0.125f, "  0.12"},
      {F::fixed, 6, 2, 0.375f, "  0.38"},
      {F::fixed, 6, 2, 0.0f, "  0.00"},
      {F::fixed, 6, 2, -0.0f, "  0.00"},
      {F::fixed, 6, 2, -0.004f, "  0.00"},  // rounds to zero: no sign
      {F::fixed, 6, 2, -0.006f, " -0.01"},
      {F::fixed, 6, 2, -200.0f, "******"},
      {F::fixed, 6, 2, 999.99f, "999.99"},
      {F::fixed, 4, 2, -0.25f, "-.25"},  // no column for the "0"
      {F::fixed, 3, 2, 0.25f, ".25"},
      {F::fixed, 5, 2, -0.25f, "-0.25"},
      {F::fixed, 4, 2, 9.996f, "****"},  // 10.00 after the carry
      {F::fixed, 3, 2, 0.0f, ".00"},
      {F::fixed, 2, 2, 0.0f, "**"},
      {F::fixed, 5, 0, 0.5f, "   0."},  // ties below the first shown place
      {F::fixed, 5, 0, 1.5f, "   2."},
      {F::fixed, 5, 0, 2.5f, "   2."},
      {F::fixed, 5, 0, 0.7f, "   1."},
      {F::fixed, 5, 0, -0.5f, "   0."},
      {F::fixed, 5, 0, -0.7f, "  -1."},
      {F::fixed, 5, 0, 0.04f, "   0."},
      {F::fixed, 1, 0, 0.0f, "."},
      {F::fixed, 7, 4, 0.00005f, " 0.0000"},  // 4.99999987e-05: just below the tie
      {F::fixed, 7, 4, -0.00005f, " 0.0000"},
      {F::fixed, 7, 4, 0.00006f, " 0.0001"},
      {F::fixed, 20, 12, 1.0f / 3.0f, "      0.333333343000"},  // 9 digits, then zeros
      {F::fixed, 20, 2, 123456789012.0f, "     123456791000.00"},
      {F::fixed, 6, 2, 1e30f, "******"},
      // Scaled exponent field.
      {F::scaled, 15, 7, 123.456f, "  1.2345600E+02"},
      {F::scaled, 15, 7, -1.0f, " -1.0000000E+00"},
      {F::scaled, 15, 7, 0.0f, "  0.0000000E+00"},
      {F::scaled, 15, 7, -0.0f, "  0.0000000E+00"},
      {F::scaled, 15, 7, -0.00123f, " -1.2300001E-03"},
      {F::scaled, 15, 7, std::numeric_limits<float>::max(), "  3.4028235E+38"},
      {F::scaled, 15, 7, std::numeric_limits<float>::denorm_min(), "  1.4012985E-45"},
      {F::scaled, 15, 7, 1234567.25f, "  1.2345672E+06"},
      {F::scaled, 15, 7, 1234567.75f, "  1.2345678E+06"},
      {F::scaled, 15, 7, 9.99999999f, "  1.0000000E+01"},  // the float is 10
      {F::scaled, 15, 7, 99999992.0f, "  9.9999992E+07"},
      {F::scaled, 15, 7, 999999999.0f, "  1.0000000E+09"},
      {F::scaled, 12, 7, 0.0f, ".0000000E+00"},  // only d + 5 wide
      {F::scaled, 13, 7, 0.0f, "0.0000000E+00"},
      {F::scaled, 11, 7, 0.0f, "***********"},
      {F::scaled, 13, 7, 1.0f, "1.0000000E+00"},
      {F::scaled, 13, 7, -1.0f, "*************"},
      // Widths around the budget numbers' field, where its shortcut ends.
      {F::scaled, 14, 7, -1.0f, "-1.0000000E+00"},
      {F::scaled, 14, 7, -0.0f, " 0.0000000E+00"},
      {F::scaled, 14, 7, 1.0f, " 1.0000000E+00"},
      {F::scaled, 16, 7, -123.456f, "  -1.2345600E+02"},
      {F::scaled, 15, 7, std::numeric_limits<float>::lowest(), " -3.4028235E+38"},
      {F::scaled, 15, 7, -std::numeric_limits<float>::denorm_min(), " -1.4012985E-45"},
      {F::scaled, 15, 7, 0.5f, "  5.0000000E-01"},
      {F::scaled, 7, 0, 123.0f, " 1.E+02"},
      {F::scaled, 7, 0, 0.0f, " 0.E+00"},
      {F::scaled, 25, 12, 1.0f / 3.0f, "       3.333333430000E-01"},
      {F::scaled, 10, 3, 1e-10f, " 1.000E-10"},
      // General field.
      {F::general, 10, 3, 12.345f, "  12.3    "},
      {F::general, 10, 3, 0.5f, " 0.500    "},
      {F::general, 10, 3, -1.5f, " -1.50    "},
      {F::general, 10, 3, 1.125f, "  1.12    "},
      {F::general, 10, 3, 999.4f, "  999.    "},
      {F::general, 10, 3, 999.7f, " 1.000E+03"},
      {F::general, 10, 3, 1000.0f, " 1.000E+03"},
      {F::general, 10, 3, 0.1f, " 0.100    "},
      {F::general, 10, 3, 0.099996f, " 0.100    "},
      {F::general, 10, 3, 0.09996f, " 9.996E-02"},
      {F::general, 10, 3, 0.000123f, " 1.230E-04"},
      {F::general, 10, 3, 0.0f, "  0.00    "},
      {F::general, 10, 3, -0.0f, "  0.00    "},
      {F::general, 10, 3, -0.05f, "-5.000E-02"},
      {F::general, 10, 3, inf, "Inf       "},
      {F::general, 10, 3, 12345.6f, " 1.235E+04"},
      {F::general, 10, 3, 12.5f, "  12.5    "},
      {F::general, 10, 3, 9.9996f, "  10.0    "},  // carry stays in the fixed form
      {F::general, 10, 3, 99999.6f, " 1.000E+05"},
      {F::general, 10, 3, -999.0f, " -999.    "},
      {F::general, 13, 6, 12.345f, "  12.3450    "},
      {F::general, 13, 6, 1234567.0f, " 1.234567E+06"},
      {F::general, 11, 4, 12.345f, "  12.35    "},
      {F::general, 11, 4, -0.001f, "-1.0000E-03"},
      {F::general, 7, 3, 0.0f, ".00    "},  // w - 4 == d
      {F::general, 6, 3, 0.0f, "******"},
      {F::general, 8, 3, 0.5f, ".500    "},  // h == 0, no column for the "0"
      {F::general, 8, 3, -0.5f, "********"},
      {F::general, 8, 3, 1.5f, "1.50    "},
      {F::general, 9, 3, -1.5f, "-1.50    "},
      {F::general, 8, 3, -1.5f, "********"},
      {F::general, 9, 3, -0.05f, "*********"},
      {F::general, 10, 0, 123.0f, "    1.E+02"},  // no decimals: exponent form only
      {F::general, 20, 12, 1.0f / 3.0f, "  0.333333343000    "},
      // Non-finite values start at the left edge.
      {F::fixed, 6, 2, inf, "Inf   "},
      {F::fixed, 6, 2, -inf, "-Inf  "},
      {F::fixed, 6, 2, nan_pos, "NaN   "},
      {F::fixed, 6, 2, nan_neg, "-NaN  "},
      {F::scaled, 15, 7, -inf, "-Inf           "},
      {F::scaled, 15, 7, inf, "Inf            "},
      {F::scaled, 15, 7, nan_neg, "-NaN           "},
      {F::scaled, 15, 7, nan_pos, "NaN            "},
      {F::scaled, 3, 1, -inf, "***"},
      {F::scaled, 4, 1, -inf, "-Inf"},
      {F::general, 3, 3, nan_pos, "NaN"},
      {F::general, 2, 3, nan_pos, "**"},
      // More decimals than columns.
      {F::fixed, 3, 5, 0.0f, "***"},
      {F::scaled, 5, 9, 1.0f, "*****"},
      {F::general, 5, 9, 1.0f, "*****"},
      {F::general, 5, 9, 0.0f, "*****"},
      // Widths of nothing append nothing.
      {F::fixed, 0, 2, 1.0f, ""},
      {F::scaled, 0, 7, 1.0f, ""},
      {F::general, -3, 3, 1.0f, ""},
  };
  for (const RealCase& c : cases) {
    EXPECT_EQ(render(c.kind, c.w, c.d, c.value), c.expected)
        << "kind " << static_cast<int>(c.kind) << " w " << c.w << " d " << c.d << " value "
        << hex(c.value);
  }
}

TEST(Fields, IntegerAndTextCases) {
  struct IntCase {
    int w;
    std::int32_t value;
    const char* expected;
  };
  // An integer that needs more columns than it has turns into stars, and the minus sign takes a
  // column: -99 fits in three, -100 does not.
  const IntCase ints[] = {
      {3, 5, "  5"},
      {3, -99, "-99"},
      {3, 1000, "***"},
      {3, -100, "***"},
      {3, 0, "  0"},
      {11, std::numeric_limits<std::int32_t>::min(), "-2147483648"},
      {10, std::numeric_limits<std::int32_t>::min(), "**********"},
      {0, 5, ""},
  };
  for (const IntCase& c : ints) {
    std::string out = "#";
    put_integer(out, c.w, c.value);
    EXPECT_EQ(out, std::string("#") + c.expected) << c.w << " " << c.value;
  }

  struct TextCase {
    int w;
    const char* text;
    const char* expected;
  };
  // Text that is too long is cut to its first w characters instead of turning into stars, and
  // shorter text is set to the right.
  const TextCase texts[] = {
      {6, "REGION ", "REGION"},
      {15, "IN", "             IN"},
      {16, "FLOW TERM", "       FLOW TERM"},
      {3, "", "   "},
      {2, "AB", "AB"},
      {0, "AB", ""},
  };
  for (const TextCase& c : texts) {
    std::string out = "#";
    put_text(out, c.w, c.text);
    EXPECT_EQ(out, std::string("#") + c.expected) << c.w << " '" << c.text << "'";
  }
}

// ---------------------------------------------------------------------------
// Independent reference: the exact decimal expansion of the float by big-integer
// arithmetic, rounded half to even digit by digit.

struct Decimal {
  std::string digits;  // no leading zeros; empty for zero
  int point = 0;       // value = 0.digits x 10^point
};

Decimal exact(float ax) {
  const auto bits = std::bit_cast<std::uint32_t>(ax);
  const int biased = static_cast<int>(bits >> 23);
  std::uint32_t m = bits & 0x7fffffu;
  // Subnormal floats are m x 2^-149 with no hidden bit. Normal ones get the hidden bit and the
  // exponent biased - 127 - 23.
  int e2 = -149;
  if (biased != 0) {
    m |= 0x800000u;
    e2 = biased - 150;
  }
  // Little-endian base 10^9 limbs.
  std::vector<std::uint64_t> big{m};
  // Multiplies the whole number by f in place. A limb is below 10^9 and f is at most 5^13, about
  // 1.22 x 10^9, so the product and its carry fit in 64 bits.
  auto mul = [&big](std::uint64_t f) {
    std::uint64_t carry = 0;
    for (auto& limb : big) {
      const std::uint64_t t = limb * f + carry;
      limb = t % 1000000000u;
      carry = t / 1000000000u;
    }
    // The carry can itself reach 10^9 when f is 5^13, so it may need more than one new limb.
    while (carry) {
      big.push_back(carry % 1000000000u);
      carry /= 1000000000u;
    }
  };
  // m * 2^e2 for e2 >= 0; m * 5^-e2 / 10^-e2 otherwise. Factors in chunks.
  for (int left = std::abs(e2); left > 0; left -= 13) {
    const int step = std::min(left, 13);
    std::uint64_t f = 1;
    for (int i = 0; i < step; ++i) f *= e2 >= 0 ? 2 : 5;
    mul(f);
  }
  std::string s;
  // Limbs below the top one are padded to nine digits, as their leading zeros are part of the
  // number.
  for (auto it = big.rbegin(); it != big.rend(); ++it) {
    char buf[16];
    std::snprintf(buf, sizeof buf, it == big.rbegin() ? "%llu" : "%09llu",
                  static_cast<unsigned long long>(*it));
    s += buf;
  }
  Decimal r;
  const std::size_t first = s.find_first_not_of('0');
  if (first == std::string::npos) return r;
  s.erase(0, first);
  // Must come before the trailing zeros are dropped, because it counts all digits. For 0.125, 2^23
  // x 5^26 has 26 digits and e2 is -26, which gives point 0 and digits "125".
  r.point = static_cast<int>(s.size()) + (e2 >= 0 ? 0 : e2);
  s.erase(s.find_last_not_of('0') + 1);
  r.digits = s;
  return r;
}

// Keeps `keep` significant digits (keep <= 0: none), half to even. The result
// has exactly max(keep, 0) digits, or is empty when it rounds to zero.
Decimal round_digits(const Decimal& x, int keep) {
  Decimal r;
  // A negative `keep` means the value lies below a tenth of the last shown place, so it rounds to
  // zero whatever its digits are.
  if (keep < 0 || x.digits.empty()) return r;
  std::string kept = x.digits.substr(0, static_cast<std::size_t>(keep));
  kept.resize(static_cast<std::size_t>(keep), '0');
  const std::string rest = static_cast<int>(x.digits.size()) > keep
                               ? x.digits.substr(static_cast<std::size_t>(keep))
                               : "";
  bool up = false;
  if (!rest.empty()) {
    if (rest[0] > '5')
      up = true;
    else if (rest[0] == '5') {
      // A 5 followed by nothing but zeros is a true tie, which the exact digits make certain.
      // 0.125 to two places keeps "12", whose last digit is even, and stays 0.12, while 0.375
      // keeps "37" and goes up to 0.38.
      const bool tie = rest.find_first_not_of('0', 1) == std::string::npos;
      const bool odd = !kept.empty() && (kept.back() - '0') % 2 == 1;
      up = !tie || odd;
    }
  }
  r.point = x.point;
  if (up) {
    // Carries through trailing nines. 99.995f lies just above the tie, so "9999" turns to "0000",
    // gets a 1 in front, loses its last digit to stay four long, and its point moves from 2 to 3:
    // 100.0.
    int i = keep - 1;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
      kept[static_cast<std::size_t>(i--)] = '0';
    if (i >= 0) {
      ++kept[static_cast<std::size_t>(i)];
    } else {
      kept.insert(kept.begin(), '1');
      // With `keep` 0 the new 1 is the whole result and must stay: 0.7 with no decimals becomes
      // digits "1" with point 1.
      if (keep > 0) kept.pop_back();
      ++r.point;
    }
  }
  // A result without digits goes back as the plain zero, with point 0. Callers take empty digits
  // as the sign of zero.
  if (kept.find_first_not_of('0') == std::string::npos) return Decimal{};
  r.digits = kept;
  return r;
}

// Rounds to n shown significant digits, at most 9 of them from the value.
Decimal round_shown(const Decimal& x, int n) {
  Decimal r = round_digits(x, std::min(n, 9));
  if (!r.digits.empty() && n > 9) r.digits.resize(static_cast<std::size_t>(n), '0');
  return r;
}

// Positions outside the stored digits read as zero, on both sides. The layouts rely on this for
// zeros after the point of small numbers and for digits lost to a carry.
char digit_at(const Decimal& x, int i) {
  return i >= 0 && i < static_cast<int>(x.digits.size()) ? x.digits[static_cast<std::size_t>(i)]
                                                         : '0';
}

std::string stars(int w) {
  return std::string(static_cast<std::size_t>(w), '*');
}

// Sets the text to the right, or fills the whole field with stars when it does not fit.
std::string right(const std::string& text, int w) {
  if (static_cast<int>(text.size()) > w) return stars(w);
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
}

// Unlike numbers, these start at the left edge. The sign comes from signbit, which also works for
// a NaN.
std::string special(float v, int w) {
  std::string t = std::isinf(v) ? "Inf" : "NaN";
  if (std::signbit(v)) t = "-" + t;
  if (static_cast<int>(t.size()) > w) return stars(w);
  return t + std::string(static_cast<std::size_t>(w) - t.size(), ' ');
}

// Keeps the integer digits and d decimals, x.point + d in all, but lays them out by r.point, since
// a carry may have moved the point. For -0.006 with two decimals that is 0 digits: the 6 rounds up
// to "1" with point -1, and the field shows -0.01.
std::string ref_fixed(int w, int d, float v, const Decimal& x) {
  if (!std::isfinite(v)) return special(v, w);
  const Decimal r = round_shown(x, x.point + d);
  std::string ip;
  for (int i = 0; i < r.point; ++i) ip += digit_at(r, i);
  std::string fp;
  for (int j = 1; j <= d; ++j) fp += digit_at(r, r.point - 1 + j);
  std::string text = ip + "." + fp;
  // The sign depends on the rounded value: -0.004 with two decimals has no digits left and is
  // shown without a minus.
  if (!r.digits.empty() && std::signbit(v)) text = "-" + text;
  // The zero before the point is optional and goes in if a column is free: -0.25 is "-.25" at
  // width 4 and "-0.25" at width 5.
  if (ip.empty() && static_cast<int>(text.size()) < w) {
    const std::size_t dot = text.find('.');
    text = text.substr(0, dot) + "0" + text.substr(dot);
  }
  return right(text, w);
}

std::string exponent_text(const Decimal& r, int d, bool neg) {
  std::string t = neg ? "-" : "";
  t += digit_at(r, 0);
  t += '.';
  for (int i = 1; i <= d; ++i) t += digit_at(r, i);
  // Decimal puts its point before the first digit, this form after it, so the exponent is one
  // less: 123.456 has point 3 and E+02. Zero takes E+00.
  const int e = r.digits.empty() ? 0 : r.point - 1;
  char buf[16];
  std::snprintf(buf, sizeof buf, "E%c%02d", e < 0 ? '-' : '+', std::abs(e));
  return t + buf;
}

std::string ref_scaled(int w, int d, float v, const Decimal& x) {
  if (!std::isfinite(v)) return special(v, w);
  // Zero may give up its leading "0" to fit: with 7 decimals it needs 13 columns, or 12 as
  // ".0000000E+00". Other values have a significant digit in that place and turn to stars.
  if (v == 0) {
    std::string t = exponent_text(Decimal{}, d, false);
    if (static_cast<int>(t.size()) > w) t.erase(0, 1);
    return right(t, w);
  }
  return right(exponent_text(round_shown(x, d + 1), d, std::signbit(v)), w);
}

// Picks the fixed form when the rounded value has 0 to d digits before the point, and the exponent
// form otherwise. The fixed form uses `room` columns and ends in four blanks. It expects d of at
// least 1, as the zero case builds d - 1 decimals.
std::string ref_general(int w, int d, float v, const Decimal& x) {
  if (!std::isfinite(v)) return special(v, w);
  const int room = w - 4;
  const std::string tail = "    ";
  if (v == 0) {
    std::string t = "0." + std::string(static_cast<std::size_t>(d - 1), '0');
    if (room == d) t.erase(0, 1);
    return room < d ? stars(w) : right(t, room) + tail;
  }
  int h = x.point;
  // The fixed form shows d digits, the exponent form d + 1, so the value's size before rounding
  // decides how many are kept.
  Decimal r = round_shown(x, h >= 0 && h <= d ? d : d + 1);
  // 999.7 with d 3 rounds to "100" with point 4, so it leaves the fixed form for 1.000E+03. In the
  // other direction 0.099996 rounds from point -1 to 0 and is shown as 0.100.
  if (r.point != h) h = r.point;  // carried: choose the form again
  if (h < 0 || h > d) return right(exponent_text(r, d, std::signbit(v)), w);
  std::string t;
  for (int i = 0; i < d; ++i) {
    if (i == h) t += '.';
    t += digit_at(r, i);
  }
  // The loop sets the point ahead of digit h, which it cannot do when h equals d. There the point
  // follows the last digit, as in "999.".
  if (h == d) t += '.';
  if (std::signbit(v)) t = "-" + t;
  if (h == 0 && static_cast<int>(t.size()) < room) {
    const std::size_t dot = t.find('.');
    t = t.substr(0, dot) + "0" + t.substr(dot);
  }
  // The number is measured against `room`, but the stars fill all w columns.
  if (static_cast<int>(t.size()) > room) return stars(w);
  return right(t, room) + tail;
}

TEST(Fields, ReferenceSelfCheck) {
  // The reference itself must reproduce the documented cases it is judged by.
  EXPECT_EQ(exact(0.125f).digits, "125");
  EXPECT_EQ(exact(0.125f).point, 0);
  EXPECT_EQ(exact(1e10f).digits, "1");
  EXPECT_EQ(exact(1e10f).point, 11);
  EXPECT_EQ(ref_fixed(6, 2, 0.125f, exact(0.125f)), "  0.12");
  EXPECT_EQ(ref_scaled(15, 7, 1234567.25f, exact(1234567.25f)), "  1.2345672E+06");
  EXPECT_EQ(ref_general(10, 3, 999.7f, exact(999.7f)), " 1.000E+03");
  EXPECT_EQ(ref_general(10, 3, 0.099996f, exact(0.099996f)), " 0.100    ");
}

TEST(Fields, MatchesExactReferenceOnRandomFloats) {
  struct Format {
    F kind;
    int w;
    int d;
  };
  // The formats keep to widths above zero, and to at least one decimal for the general field, as
  // the reference needs.
  const Format formats[] = {
      {F::scaled, 15, 7},  {F::fixed, 6, 2},   {F::general, 10, 3}, {F::general, 13, 6},
      {F::general, 11, 4}, {F::fixed, 7, 1},   {F::fixed, 7, 2},    {F::fixed, 7, 3},
      {F::fixed, 7, 4},    {F::fixed, 5, 0},   {F::fixed, 5, 1},    {F::fixed, 5, 2},
      {F::fixed, 5, 3},    {F::fixed, 5, 4},   {F::scaled, 25, 12}, {F::general, 20, 12},
      {F::fixed, 40, 20},  {F::scaled, 14, 7},
  };

  // The fixed seed gives the same values on each run, so a mismatch can be reproduced.
  std::mt19937 rng(20261213);
  std::vector<float> values;
  // Bit patterns over every exponent and both signs.
  for (int i = 0; i < 6000; ++i)
    values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
  // Few significant bits: exact decimal ties at many places.
  for (int i = 0; i < 6000; ++i) {
    // Draws 1 to 24 bits, which a float holds exactly, and scales them by 2^-20 to 2^19. The shift
    // by 32 - bits stays between 8 and 31.
    const auto bits = static_cast<int>(rng() % 24) + 1;
    const auto m = static_cast<float>(rng() >> (32 - bits));
    const int scale = static_cast<int>(rng() % 40) - 20;
    values.push_back(std::ldexp(rng() % 2 ? -m : m, scale));
  }
  // Near powers of ten, where h and the carries are decided.
  for (int k = -45; k <= 38; ++k) {
    const float p = std::pow(10.0f, static_cast<float>(k));
    float v = p;
    // Steps back three floats from the power of ten, then the next loop takes seven in a row, so
    // the power and its neighbours on both sides are tried. Near the smallest powers the steps
    // down stop at 0.
    for (int i = 0; i < 3; ++i) v = std::nextafter(v, 0.0f);
    for (int i = 0; i < 7; ++i, v = std::nextafter(v, inf)) values.push_back(v);
  }
  values.push_back(std::numeric_limits<float>::max());
  values.push_back(std::numeric_limits<float>::denorm_min());

  int failures = 0;
  for (const float v : values) {
    // One expansion serves all formats of a value. The absolute value keeps the sign out of
    // exact(), and the ref_ functions read the sign from v. Non-finite values get an empty
    // Decimal, which special() makes unneeded.
    const Decimal x = std::isfinite(v) ? exact(std::fabs(v)) : Decimal{};
    for (const Format& s : formats) {
      std::string expected;
      switch (s.kind) {
        case F::fixed:
          expected = ref_fixed(s.w, s.d, v, x);
          break;
        case F::scaled:
          expected = ref_scaled(s.w, s.d, v, x);
          break;
        case F::general:
          expected = ref_general(s.w, s.d, v, x);
          break;
      }
      const std::string got = render(s.kind, s.w, s.d, v);
      // Every mismatch is counted, but the first 20 alone are printed, so a broad failure stays
      // readable.
      if (got != expected && ++failures <= 20) {
        ADD_FAILURE() << "kind " << static_cast<int>(s.kind) << " w " << s.w << " d " << s.d
                      << " value " << hex(v) << ": got [" << got << "] expected [" << expected
                      << "]";
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace keduza::textio
