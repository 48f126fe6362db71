#include "budget/exact_sum.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace keduza::budget {

namespace {

using std::int64_t;
using std::size_t;
using std::uint32_t;
using std::uint64_t;

constexpr int64_t digit_base = int64_t{1} << 32;
// The float's least unit, 2^-149, is bit 925 of the integer; its largest is below bit 1202.
constexpr int float_lowest_bit = 925;
constexpr int float_top_exponent = 128;

// A non-negative integer in 32-bit digits, least first, digit 0 counting
// 2^(32 first - 1074): the magnitude of a sum, for rounding and dividing.
struct Magnitude {
  static constexpr size_t capacity = ExactSum::all_digits + 6;
  std::array<uint32_t, capacity> digit{};
  int first = 0;  // the absolute digit index of digit[0]
  int count = 0;  // digits in use; digit[count - 1] is nonzero unless count is 0
  bool negative = false;

  void trim() {
    while (count > 0 && digit[static_cast<size_t>(count - 1)] == 0) --count;
  }
  // The index of the highest set bit, relative to digit 0; -1 for zero.
  int top_bit() const {
    if (count == 0) return -1;
    return 32 * (count - 1) +
           static_cast<int>(std::bit_width(digit[static_cast<size_t>(count - 1)])) - 1;
  }
  uint32_t bit(int at) const {
    if (at < 0 || at >= 32 * count) return 0;
    return (digit[static_cast<size_t>(at / 32)] >> (at % 32)) & 1u;
  }
  // Bits at .. at + n - 1 (n <= 32) as an integer.
  uint64_t bits(int at, int n) const {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 1) | bit(at + i);
    return v;
  }
  bool any_below(int at) const {
    for (int d = 0; d < count && 32 * d < at; ++d) {
      const int within = std::min(32, at - 32 * d);
      const uint64_t mask = within == 32 ? 0xffffffffu : ((uint64_t{1} << within) - 1);
      if ((digit[static_cast<size_t>(d)] & mask) != 0) return true;
    }
    return false;
  }
};

// Digits normalized by carrying (each but the last in [0, 2^32), the last
// signed) into a magnitude and its sign.
template <size_t N>
Magnitude magnitude_of(std::array<int64_t, N> d, int first) {
  const auto carry_all = [&] {
    for (size_t i = 0; i + 1 < N; ++i) {
      const int64_t c = d[i] >> 32;  // floor division by 2^32
      d[i] -= c * digit_base;
      d[i + 1] += c;
    }
  };
  carry_all();
  Magnitude m;
  m.first = first;
  if (d[N - 1] < 0) {
    m.negative = true;
    for (int64_t& x : d) x = -x;
    carry_all();
  }
  for (size_t i = 0; i + 1 < N; ++i) m.digit[i] = static_cast<uint32_t>(d[i]);
  const auto top = static_cast<uint64_t>(d[N - 1]);  // below 2^63
  m.digit[N - 1] = static_cast<uint32_t>(top & 0xffffffffu);
  m.digit[N] = static_cast<uint32_t>(top >> 32);
  m.count = static_cast<int>(N + 1);
  m.trim();
  return m;
}

// The magnitude kept to `precision` bits and no unit below absolute bit
// `lowest`: the kept integer and the absolute bit of its unit.
struct Kept {
  uint64_t mantissa = 0;
  int unit = 0;
};

Kept keep_bits(const Magnitude& m, int precision, int lowest, bool nearest) {
  const int top = m.top_bit();
  if (top < 0) return {};
  const int base = 32 * m.first;  // absolute bit of relative bit 0
  const int unit = std::max(top + base - (precision - 1), lowest) - base;
  Kept k{m.bits(unit, std::max(top - unit + 1, 0)), unit + base};
  if (top < unit) k.mantissa = 0;
  if (nearest && m.bit(unit - 1) != 0 && (m.any_below(unit - 1) || (k.mantissa & 1u) != 0)) {
    ++k.mantissa;
  }
  return k;
}

// mantissa * 2^(unit - 1074) as a float (beyond the range: infinity, or the
// largest float when `saturate`).
float to_float(const Kept& k, bool negative, bool saturate) {
  const double magnitude = std::ldexp(static_cast<double>(k.mantissa), k.unit - 1074);
  float f = 0.0f;
  if (magnitude >= std::ldexp(1.0, float_top_exponent)) {
    f = saturate ? std::numeric_limits<float>::max() : std::numeric_limits<float>::infinity();
  } else {
    f = static_cast<float>(magnitude);  // exact: it has at most 24 bits in the float range
  }
  return negative ? -f : f;
}

// A quotient's integer part, the exponent of its unit and whether a remainder
// was left, rounded to the nearest float (ties to even).
float round_quotient(uint64_t q, int exponent, bool sticky, bool negative) {
  if (q == 0) return 0.0f;
  const int top = exponent + static_cast<int>(std::bit_width(q)) - 1;
  const int unit = std::max(top - 23, -149);
  const int shift = unit - exponent;               // at least 1: q has more than 24 bits
  if (shift > 40) return negative ? -0.0f : 0.0f;  // below half the least float
  uint64_t kept = q >> shift;
  const bool half = ((q >> (shift - 1)) & 1u) != 0;
  sticky = sticky || (q & ((uint64_t{1} << (shift - 1)) - 1)) != 0;
  if (half && (sticky || (kept & 1u) != 0)) ++kept;
  const auto f = static_cast<float>(std::ldexp(static_cast<double>(kept), unit));
  return negative ? -f : f;
}

// Integers for the exact division of the discrepancy.
struct Wide {
  static constexpr size_t capacity = Magnitude::capacity + 4;
  std::array<uint32_t, capacity> d{};
  int n = 0;

  int bits() const {
    int k = n;
    while (k > 0 && d[static_cast<size_t>(k - 1)] == 0) --k;
    return k == 0 ? 0
                  : 32 * (k - 1) + static_cast<int>(std::bit_width(d[static_cast<size_t>(k - 1)]));
  }
  void times(uint32_t f) {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t v = uint64_t{d[static_cast<size_t>(i)]} * f + carry;
      d[static_cast<size_t>(i)] = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    if (carry != 0) d[static_cast<size_t>(n++)] = static_cast<uint32_t>(carry);
  }
  Wide shifted_left(int s) const {
    Wide r;
    const int whole = s / 32;
    const int part = s % 32;
    r.n = n + whole + 1;
    for (int i = 0; i < n; ++i) {
      const uint64_t v = uint64_t{d[static_cast<size_t>(i)]} << part;
      r.d[static_cast<size_t>(i + whole)] |= static_cast<uint32_t>(v);
      r.d[static_cast<size_t>(i + whole + 1)] |= static_cast<uint32_t>(v >> 32);
    }
    return r;
  }
  void halve() {
    for (int i = 0; i < n; ++i) {
      const uint32_t up = i + 1 < n ? d[static_cast<size_t>(i + 1)] : 0u;
      d[static_cast<size_t>(i)] = (d[static_cast<size_t>(i)] >> 1) | (up << 31);
    }
  }
  bool at_least(const Wide& o) const {
    for (int i = std::max(n, o.n) - 1; i >= 0; --i) {
      const uint32_t a = i < n ? d[static_cast<size_t>(i)] : 0u;
      const uint32_t b = i < o.n ? o.d[static_cast<size_t>(i)] : 0u;
      if (a != b) return a > b;
    }
    return true;
  }
  void minus(const Wide& o) {
    int64_t borrow = 0;
    for (int i = 0; i < n; ++i) {
      const int64_t b = i < o.n ? o.d[static_cast<size_t>(i)] : 0;
      int64_t v = int64_t{d[static_cast<size_t>(i)]} - b - borrow;
      borrow = v < 0 ? 1 : 0;
      if (v < 0) v += digit_base;
      d[static_cast<size_t>(i)] = static_cast<uint32_t>(v);
    }
  }
  bool zero() const { return bits() == 0; }
};

// A magnitude's digits from absolute digit `from` on.
Wide wide_from(const Magnitude& m, int from) {
  Wide w;
  for (int i = 0; i < m.count; ++i) {
    const int at = m.first + i - from;
    if (at >= 0) w.d[static_cast<size_t>(at)] = m.digit[static_cast<size_t>(i)];
  }
  w.n = std::max(m.first + m.count - from, 0);
  return w;
}

int lowest_digit(const Magnitude& m) {
  for (int i = 0; i < m.count; ++i) {
    if (m.digit[static_cast<size_t>(i)] != 0) return m.first + i;
  }
  return std::numeric_limits<int>::max();
}

}  // namespace

ExactSum::ExactSum(const ExactSum& other)
    : window_(other.window_),
      adds_(other.adds_),
      special_(other.special_),
      wide_(other.wide_ ? std::make_unique<Digits>(*other.wide_) : nullptr) {}

ExactSum& ExactSum::operator=(const ExactSum& other) {
  if (this == &other) return *this;
  window_ = other.window_;
  adds_ = other.adds_;
  special_ = other.special_;
  if (!other.wide_) {
    wide_.reset();
  } else if (wide_) {
    *wide_ = *other.wide_;
  } else {
    wide_ = std::make_unique<Digits>(*other.wide_);
  }
  return *this;
}

void ExactSum::add_special(bool negative, bool nan) {
  if (nan) {
    special_ |= nan_flag;
  } else {
    special_ |= negative ? minus_inf : plus_inf;
  }
}

// A double's unit is 2^(max(e, 1) - 1075): bit max(e, 1) - 1 of the integer.
void ExactSum::add(double v) {
  const auto bits = std::bit_cast<uint64_t>(v);
  const auto e = static_cast<int>((bits >> 52) & 0x7ffu);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const bool negative = (bits >> 63) != 0;
  if (e == 0x7ff) {
    add_special(negative, fraction != 0);
    return;
  }
  const uint64_t m = fraction | (e != 0 ? uint64_t{1} << 52 : 0);
  if (m == 0) return;
  const int unit = std::max(e, 1) - 1;
  const int at = unit >> 5;
  if (at >= window_first && at + 2 < window_first + window_size) {
    const int off = unit & 31;
    const uint64_t low = (m & 0xffffffffu) << off;
    const uint64_t high = (m >> 32) << off;
    const int64_t d0 = static_cast<int64_t>(low & 0xffffffffu);
    const int64_t d1 = static_cast<int64_t>(low >> 32) + static_cast<int64_t>(high & 0xffffffffu);
    const auto d2 = static_cast<int64_t>(high >> 32);
    const auto i = static_cast<size_t>(at - window_first);
    if (negative) {
      window_[i] -= d0;
      window_[i + 1] -= d1;
      window_[i + 2] -= d2;
    } else {
      window_[i] += d0;
      window_[i + 1] += d1;
      window_[i + 2] += d2;
    }
    counted();
    return;
  }
  add_wide(m, unit, negative);
}

void ExactSum::add_wide(uint64_t mantissa, int unit, bool negative) {
  if (!wide_) wide_ = std::make_unique<Digits>();
  const auto digit = [&](int i) -> int64_t& {
    if (i >= window_first && i < window_first + window_size) {
      return window_[static_cast<size_t>(i - window_first)];
    }
    return (*wide_)[static_cast<size_t>(i)];
  };
  const int at = unit >> 5;
  const int off = unit & 31;
  const uint64_t low = (mantissa & 0xffffffffu) << off;
  const uint64_t high = (mantissa >> 32) << off;
  const int64_t parts[3] = {
      static_cast<int64_t>(low & 0xffffffffu),
      static_cast<int64_t>(low >> 32) + static_cast<int64_t>(high & 0xffffffffu),
      static_cast<int64_t>(high >> 32)};
  for (int k = 0; k < 3; ++k) {
    if (parts[k] == 0) continue;
    digit(at + k) += negative ? -parts[k] : parts[k];
  }
  counted();
}

void ExactSum::combine(const ExactSum& other, bool negated) {
  std::uint8_t flags = other.special_;
  if (negated) {
    flags = static_cast<std::uint8_t>((flags & nan_flag) | ((flags & plus_inf) << 1) |
                                      ((flags & minus_inf) >> 1));
  }
  special_ |= flags;
  if (uint64_t{adds_} + other.adds_ + 1 >= carry_every) {
    carry();
    if (other.adds_ >= carry_every / 2) {
      ExactSum carried(other);
      carried.carry();
      combine(carried, negated);
      return;
    }
  }
  if (negated) {
    for (size_t i = 0; i < window_.size(); ++i) window_[i] -= other.window_[i];
  } else {
    for (size_t i = 0; i < window_.size(); ++i) window_[i] += other.window_[i];
  }
  if (other.wide_) {
    if (!wide_) wide_ = std::make_unique<Digits>();
    for (size_t i = 0; i < wide_->size(); ++i) {
      (*wide_)[i] += negated ? -(*other.wide_)[i] : (*other.wide_)[i];
    }
  }
  adds_ += other.adds_ + 1;
}

ExactSum::Digits ExactSum::digits() const {
  Digits d{};
  if (wide_) d = *wide_;
  std::copy(window_.begin(), window_.end(), d.begin() + window_first);
  for (size_t i = 0; i + 1 < d.size(); ++i) {
    const int64_t c = d[i] >> 32;
    d[i] -= c * digit_base;
    d[i + 1] += c;
  }
  return d;
}

void ExactSum::carry() {
  adds_ = 0;
  if (!wide_) {
    for (size_t i = 0; i + 1 < window_.size(); ++i) {
      const int64_t c = window_[i] >> 32;
      window_[i] -= c * digit_base;
      window_[i + 1] += c;
    }
    return;
  }
  const Digits d = digits();
  for (size_t i = 0; i < d.size(); ++i) {
    if (i >= window_first && i < window_first + window_size) {
      window_[i - window_first] = d[i];
      (*wide_)[i] = 0;
    } else {
      (*wide_)[i] = d[i];
    }
  }
}

int ExactSum::sign() const {
  if (special_ != 0) {
    if (is_nan()) return 0;
    return (special_ & plus_inf) != 0 ? 1 : -1;
  }
  const auto raw_zero = [](const auto& digits) {
    return std::all_of(digits.begin(), digits.end(), [](int64_t x) { return x == 0; });
  };
  if (raw_zero(window_) && (!wide_ || raw_zero(*wide_))) return 0;
  const Magnitude m = wide_ ? magnitude_of(digits(), 0) : magnitude_of(window_, window_first);
  if (m.count == 0) return 0;
  return m.negative ? -1 : 1;
}

namespace {

Magnitude magnitude_of_sum(const std::array<int64_t, ExactSum::window_size>& window,
                           const std::array<int64_t, ExactSum::all_digits>* full) {
  if (full != nullptr) return magnitude_of(*full, 0);
  return magnitude_of(window, ExactSum::window_first);
}

}  // namespace

float ExactSum::rounded() const {
  if (is_nan()) return std::numeric_limits<float>::quiet_NaN();
  if (special_ != 0) {
    return (special_ & plus_inf) != 0 ? std::numeric_limits<float>::infinity()
                                      : -std::numeric_limits<float>::infinity();
  }
  Digits full{};
  if (wide_) full = digits();
  const Magnitude m = magnitude_of_sum(window_, wide_ ? &full : nullptr);
  return to_float(keep_bits(m, 24, float_lowest_bit, true), m.negative, false);
}

float ExactSum::truncated() const {
  if (special_ != 0) return rounded();
  Digits full{};
  if (wide_) full = digits();
  const Magnitude m = magnitude_of_sum(window_, wide_ ? &full : nullptr);
  return to_float(keep_bits(m, 24, float_lowest_bit, false), m.negative, true);
}

std::vector<double> ExactSum::parts() const {
  std::vector<double> out;
  if (special_ != 0) return out;
  ExactSum rest(*this);
  for (;;) {
    Digits full{};
    if (rest.wide_) full = rest.digits();
    const Magnitude m = magnitude_of_sum(rest.window_, rest.wide_ ? &full : nullptr);
    const Kept k = keep_bits(m, 53, 0, false);
    if (k.mantissa == 0) break;
    double part = std::ldexp(static_cast<double>(k.mantissa), k.unit - 1074);
    part = std::min(part, std::numeric_limits<double>::max());
    if (m.negative) part = -part;
    out.push_back(part);
    rest.add(-part);
  }
  return out;
}

void Slot::add_value(const ExactSum& value) {
  if (value.is_nan()) {
    in.add(std::numeric_limits<double>::quiet_NaN());
    out.add(std::numeric_limits<double>::quiet_NaN());
    return;
  }
  const int s = value.sign();
  if (s > 0) in.add(value);
  if (s < 0) out.subtract(value);
}

Figure figure_of(const ExactSum& in, const ExactSum& out) {
  return {in.rounded(), out.rounded(), (in - out).rounded()};
}

float discrepancy_of(const ExactSum& in, const ExactSum& out) {
  if (!in.finite() || !out.finite()) return std::numeric_limits<float>::quiet_NaN();
  const ExactSum total_sum = in + out;
  if (total_sum.sign() == 0) return 0.0f;
  const ExactSum net_sum = in - out;
  if (net_sum.sign() == 0) return 0.0f;
  // 200 |net| / total, both on one scale: the quotient to 27 or 28 bits and
  // whether anything is left over decide the float.
  const Magnitude t = magnitude_of(total_sum.digits(), 0);
  const Magnitude n = magnitude_of(net_sum.digits(), 0);
  const int from = std::min(lowest_digit(t), lowest_digit(n));
  Wide a = wide_from(n, from);
  a.times(200);
  const Wide b = wide_from(t, from);
  const int s = b.bits() - a.bits() + 27;
  Wide num = s >= 0 ? a.shifted_left(s) : a;
  Wide step = (s >= 0 ? b : b.shifted_left(-s)).shifted_left(27);
  uint64_t q = 0;
  for (int k = 27; k >= 0; --k) {
    if (num.at_least(step)) {
      num.minus(step);
      q |= uint64_t{1} << k;
    }
    step.halve();
  }
  return round_quotient(q, -s, !num.zero(), n.negative != t.negative);
}

}  // namespace keduza::budget
