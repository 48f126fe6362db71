#include "textio/fields.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "textio/lines.hpp"

namespace keduza::textio {
namespace {

// Digits beyond the ninth are shown as zeros, whatever the field.
constexpr int max_digits = 9;

constexpr float inf = std::numeric_limits<float>::infinity();

// Smallest float >= 10^k for k = -45..38, then infinity (10^39 is past the
// largest float). A float compares exactly against these, so the decimal
// exponent never depends on a rounded power of ten.
// clang-format off
constexpr float pow10_floor[] = {
    0x1p-149f,         0x1p-146f,         0x1.2p-143f,       0x1.65p-140f,      0x1.be1p-137f,
    0x1.16c3p-133f,    0x1.5c73p-130f,    0x1.b38fbcp-127f,  0x1.1039d6p-123f,  0x1.54484ap-120f,
    0x1.a95a5cp-117f,  0x1.09d87ap-113f,  0x1.4c4e98p-110f,  0x1.9f623ep-107f,  0x1.039d68p-103f,
    0x1.4484cp-100f,   0x1.95a5fp-97f,    0x1.fb0f6cp-94f,   0x1.3ce9a4p-90f,   0x1.8c240ep-87f,
    0x1.ef2d1p-84f,    0x1.357c2ap-80f,   0x1.82db36p-77f,   0x1.e39202p-74f,   0x1.2e3b42p-70f,
    0x1.79ca12p-67f,   0x1.d83c96p-64f,   0x1.2725dep-60f,   0x1.70ef56p-57f,   0x1.cd2b2ap-54f,
    0x1.203afap-50f,   0x1.6849bap-47f,   0x1.c25c28p-44f,   0x1.19799ap-40f,   0x1.5fd8p-37f,
    0x1.b7cdfep-34f,   0x1.12e0cp-30f,    0x1.5798fp-27f,    0x1.ad7f2ap-24f,   0x1.0c6f7cp-20f,
    0x1.4f8b5ap-17f,   0x1.a36e3p-14f,    0x1.0624dep-10f,   0x1.47ae16p-7f,    0x1.99999ap-4f,
    0x1p+0f,           0x1.4p+3f,         0x1.9p+6f,         0x1.f4p+9f,        0x1.388p+13f,
    0x1.86ap+16f,      0x1.e848p+19f,     0x1.312dp+23f,     0x1.7d784p+26f,    0x1.dcd65p+29f,
    0x1.2a05f2p+33f,   0x1.74877p+36f,    0x1.d1a94cp+39f,   0x1.2309dp+43f,    0x1.6bcc42p+46f,
    0x1.c6bf54p+49f,   0x1.1c3794p+53f,   0x1.63457ap+56f,   0x1.bc16d8p+59f,   0x1.158e48p+63f,
    0x1.5af1d8p+66f,   0x1.b1ae4ep+69f,   0x1.0f0cf2p+73f,   0x1.52d02ep+76f,   0x1.a78438p+79f,
    0x1.08b2a4p+83f,   0x1.4adf4cp+86f,   0x1.9d972p+89f,    0x1.027e74p+93f,   0x1.431e1p+96f,
    0x1.93e594p+99f,   0x1.f8defap+102f,  0x1.3b8b5cp+106f,  0x1.8a6e34p+109f,  0x1.ed09cp+112f,
    0x1.342618p+116f,  0x1.812f9ep+119f,  0x1.e17b86p+122f,  0x1.2ced34p+126f,  inf,
};
// clang-format on
constexpr int pow10_first = -45;

// The decimal exponent h of a finite non-zero magnitude: 10^(h-1) <= ax < 10^h.
int decimal_exponent(float ax) {
  const auto bits = std::bit_cast<std::uint32_t>(ax);
  const auto biased = static_cast<int>(bits >> 23);
  // ax lies in [2^(e-1), 2^e).
  const int e =
      biased != 0 ? biased - 126 : static_cast<int>(std::bit_width(bits & 0x7fffffu)) - 149;
  // floor((e-1) * log10 2): 10^k <= ax, and ax < 10^(k+2).
  const int k = ((e - 1) * 78913) >> 18;
  return ax >= pow10_floor[k + 1 - pow10_first] ? k + 2 : k + 1;
}

// A magnitude rounded to a number of significant digits.
struct Digits {
  char digit[max_digits] = {};
  int count = 0;  // digits taken from the value; any further digit is 0
  int h = 0;      // decimal exponent of the rounded value

  // The i-th significant digit, counted from 0; outside the taken ones "0".
  char at(int i) const { return i >= 0 && i < count ? digit[i] : '0'; }
};

// Exact powers of ten as doubles (10^22 is the last one a double holds exactly).
constexpr double pow10_exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr std::uint32_t pow10_u32[] = {1,      10,      100,      1000,      10000,
                                       100000, 1000000, 10000000, 100000000, 1000000000};

// Fast path of round_to: ax scaled to p digits with a single rounding in
// double, which is off by less than 1e-7 for p <= 9. Only a fraction near one
// half could round the wrong way (or be an exact tie); those, and scales past
// the exact powers, return false and take the exact path. On success q holds
// the p digits (10^(p-1) <= q < 10^p) and h the exponent of the rounded value.
[[gnu::always_inline]] inline bool round_fast(float ax, int p, std::uint32_t& q, int& h) {
  h = decimal_exponent(ax);
  const int s = p - h;
  if (s > 22 || s < -22) return false;
  const double y =
      s >= 0 ? static_cast<double>(ax) * pow10_exact[s] : static_cast<double>(ax) / pow10_exact[-s];
  // 0 < y <= 10^p: truncation is the floor, and y - whole is exact.
  const auto whole = static_cast<std::uint32_t>(y);
  const double frac = y - static_cast<double>(whole);
  if (std::fabs(frac - 0.5) < 1e-6) return false;
  q = whole + (frac > 0.5 ? 1u : 0u);
  if (q >= pow10_u32[p]) {  // carry into a new digit
    q /= 10;
    ++h;
  }
  return true;
}

bool round_fast(float ax, int p, Digits& r) {
  std::uint32_t q = 0;
  if (!round_fast(ax, p, q, r.h)) return false;
  r.count = p;
  for (int i = p - 1; i >= 0; --i) {
    r.digit[i] = static_cast<char>('0' + q % 10);
    q /= 10;
  }
  return true;
}

// Rounds ax (finite, non-zero) half to even to n >= 1 significant digits of
// its exact value. A carry into a new leading digit shows as a larger h.
Digits round_to(float ax, int n) {
  const int p = std::min(n, max_digits);
  Digits r;
  if (round_fast(ax, p, r)) return r;
  char buf[32];
  // A float widened to double is exact, and to_chars rounds that exact value.
  const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(ax),
                                 std::chars_format::scientific, p - 1);
  r.count = p;
  r.digit[0] = buf[0];
  if (p > 1) std::memcpy(r.digit + 1, buf + 2, static_cast<std::size_t>(p - 1));
  const char* e = buf + (p > 1 ? p + 1 : 1);  // at the "e"
  int exp = 0;
  std::from_chars(e + 2, res.ptr, exp);
  r.h = (e[1] == '-' ? -exp : exp) + 1;
  return r;
}

void fill_stars(char* p, int w) {
  std::memset(p, '*', static_cast<std::size_t>(w));
}

// Inf, -Inf, NaN and -NaN start at the left edge of the field.
void put_special(char* p, int w, float value) {
  const bool neg = std::signbit(value);
  const std::string_view text = std::isinf(value) ? (neg ? "-Inf" : "Inf") : (neg ? "-NaN" : "NaN");
  if (static_cast<int>(text.size()) > w) return fill_stars(p, w);
  std::memcpy(p, text.data(), text.size());
}

// Sign, one digit, point, d digits and the exponent part, right-justified in
// w columns. A zero has its "0" left out when the field has no column for it.
void write_scaled(char* p, int w, int d, bool neg, const Digits* r) {
  const int e = r ? r->h - 1 : 0;
  const int mag = e < 0 ? -e : e;
  if (mag > 999) return fill_stars(p, w);
  const int body = 1 + d + 4;  // point, decimals, exponent part
  const bool lead = r || body < w;
  const int len = (neg ? 1 : 0) + (lead ? 1 : 0) + body;
  if (len > w) return fill_stars(p, w);
  char* q = p + (w - len);
  if (neg) *q++ = '-';
  if (lead) *q++ = r ? r->at(0) : '0';
  *q++ = '.';
  for (int i = 1; i <= d; ++i) *q++ = r ? r->at(i) : '0';
  if (mag > 99) {
    *q++ = e < 0 ? '-' : '+';
    *q++ = static_cast<char>('0' + mag / 100);
  } else {
    *q++ = 'E';
    *q++ = e < 0 ? '-' : '+';
  }
  *q++ = static_cast<char>('0' + mag / 10 % 10);
  *q = static_cast<char>('0' + mag % 10);
}

// "00" to "99".
constexpr std::string_view digit_pairs =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
static_assert(digit_pairs.size() == 200);

void put_pair(char* p, std::size_t v) {
  std::memcpy(p, digit_pairs.data() + 2 * v, 2);
}

// The text of a zero in the budget numbers' field.
constexpr std::string_view zero7 = "0.0000000E+00";
static_assert(zero7.size() == 13);

// Any scaled exponent field.
[[gnu::noinline]] void scaled_any(char* p, int w, int d, float value) {
  if (!std::isfinite(value)) return put_special(p, w, value);
  d = std::clamp(d, 0, w);  // more decimals than columns never fit
  if (value == 0) return write_scaled(p, w, d, false, nullptr);
  const Digits r = round_to(std::fabs(value), d + 1);
  write_scaled(p, w, d, std::signbit(value), &r);
}

// The budget numbers' field, d = 7 and w >= 14, of a non-zero value: one
// digit, point, 7 digits and "E", sign, two digits (a float's exponent part
// lies in E-45..E+38). A non-finite value, or one the fast rounding leaves
// open, goes to scaled_any. Kept out of line so that a zero pays for none of it.
[[gnu::noinline]] void scaled7(char* p, int w, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t magnitude = bits & 0x7fffffffu;
  std::uint32_t q = 0;
  int h = 0;
  if (magnitude >= 0x7f800000u || !round_fast(std::bit_cast<float>(magnitude), 8, q, h)) {
    return scaled_any(p, w, 7, value);
  }
  char* end = p + w;
  const int e = h - 1;
  end[-4] = 'E';
  end[-3] = e < 0 ? '-' : '+';
  put_pair(end - 2, static_cast<std::size_t>(e < 0 ? -e : e));
  const std::uint32_t lead = q / 10000000;
  std::uint32_t rest = q - lead * 10000000;
  char* o = end - 4;
  for (int i = 0; i < 3; ++i) {
    o -= 2;
    put_pair(o, rest % 100);
    rest /= 100;
  }
  *--o = static_cast<char>('0' + rest);
  *--o = '.';
  *--o = static_cast<char>('0' + lead);
  if (bits >> 31) o[-1] = '-';
}

}  // namespace

namespace onto_blanks {

void integer(char* p, int w, std::int32_t value) {
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  const int len = static_cast<int>(res.ptr - buf);
  if (len > w) return fill_stars(p, w);
  std::memcpy(p + (w - len), buf, static_cast<std::size_t>(len));
}

void fixed(char* p, int w, int d, float value) {
  d = std::clamp(d, 0, w);  // more decimals than columns never fit
  if (!std::isfinite(value)) return put_special(p, w, value);

  Digits r;
  bool zero = value == 0;
  if (!zero) {
    const float ax = std::fabs(value);
    const int h = decimal_exponent(ax);
    const int n = h + d;  // significant digits in the shown places
    if (n >= 1) {
      r = round_to(ax, n);
    } else if (n == 0) {
      // Rounds to 0 or to one unit in the last place; to_chars decides the
      // exact tie (only 0.5 with no decimals can be one) for us.
      char buf[64];
      const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(ax),
                                     std::chars_format::fixed, d);
      zero = res.ptr[-1] != '1';
      r.digit[0] = '1';
      r.count = 1;
      r.h = 1 - d;
    } else {
      zero = true;
    }
  }

  // A negative value that rounds to zero loses its sign.
  const bool neg = !zero && std::signbit(value);
  const int int_digits = zero ? 0 : std::max(r.h, 0);
  const int len = (neg ? 1 : 0) + int_digits + 1 + d;
  if (len > w) return fill_stars(p, w);
  const bool lead0 = int_digits == 0 && len < w;  // a column is left for the "0"
  char* q = p + (w - len - (lead0 ? 1 : 0));
  if (neg) *q++ = '-';
  if (lead0) *q++ = '0';
  for (int i = 0; i < int_digits; ++i) *q++ = r.at(i);
  *q++ = '.';
  for (int j = 1; j <= d; ++j) *q++ = zero ? '0' : r.at(r.h - 1 + j);
}

void scaled(char* p, int w, int d, float value) {
  // The budget numbers' field, zero being the most common of them.
  if (d == 7 && w >= 14) {
    if ((std::bit_cast<std::uint32_t>(value) & 0x7fffffffu) == 0) {
      std::memcpy(p + (w - 13), zero7.data(), zero7.size());
      return;
    }
    return scaled7(p, w, value);
  }
  scaled_any(p, w, d, value);
}

void general(char* p, int w, int d, float value) {
  // With no decimals there is no fixed form to choose.
  if (d <= 0) return scaled(p, w, 0, value);
  d = std::min(d, w);  // more decimals than columns never fit
  if (!std::isfinite(value)) return put_special(p, w, value);
  const int room = w - 4;  // the fixed form leaves the last 4 columns blank

  if (value == 0) {
    // "0." and d-1 zeros; the "0" only when there is a column for it.
    if (d > room) return fill_stars(p, w);
    char* q = p + (room - d);
    if (d < room) q[-1] = '0';
    *q++ = '.';
    for (int i = 1; i < d; ++i) *q++ = '0';
    return;
  }

  const float ax = std::fabs(value);
  const int h = decimal_exponent(ax);
  bool fixed_form = h >= 0 && h <= d;
  const Digits r = round_to(ax, fixed_form ? d : d + 1);
  // A carry changes h, so the form is chosen again; the digits are then 1 and
  // zeros, right for either form.
  if (r.h != h) fixed_form = r.h >= 0 && r.h <= d;
  const bool neg = std::signbit(value);
  if (!fixed_form) return write_scaled(p, w, d, neg, &r);

  const int len = (neg ? 1 : 0) + d + 1;
  if (len > room) return fill_stars(p, w);
  const bool lead0 = r.h == 0 && len < room;
  char* q = p + (room - len - (lead0 ? 1 : 0));
  if (neg) *q++ = '-';
  if (lead0) *q++ = '0';
  for (int i = 0; i < d; ++i) {
    if (i == r.h) *q++ = '.';
    *q++ = r.at(i);
  }
  if (r.h == d) *q = '.';
}

void text(char* p, int w, std::string_view text) {
  const auto width = static_cast<std::size_t>(w);
  if (text.size() >= width) {
    std::memcpy(p, text.data(), width);
  } else {
    std::memcpy(p + (width - text.size()), text.data(), text.size());
  }
}

}  // namespace onto_blanks

}  // namespace keduza::textio
