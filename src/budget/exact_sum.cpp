#include "budget/exact_sum.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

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

// An integer and the absolute bit of its unit.
struct Kept {
  uint64_t mantissa = 0;
  int unit = 0;
};

// mantissa * 2^(unit - 1074) as a double (exact where it has at most 53 bits).
double to_double(const Kept& k, bool negative) {
  const double magnitude = std::ldexp(static_cast<double>(k.mantissa), k.unit - 1074);
  return negative ? -magnitude : magnitude;
}

// The same as a float (beyond the range: infinity).
float to_float(const Kept& k, bool negative) {
  const double magnitude = std::fabs(to_double(k, false));
  // Exact below the range: it has at most 24 bits there.
  const float f = magnitude >= std::ldexp(1.0, float_top_exponent)
                      ? std::numeric_limits<float>::infinity()
                      : static_cast<float>(magnitude);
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
  static constexpr size_t capacity = FixedSum::all_digits + 10;
  std::array<uint32_t, capacity> d{};
  size_t n = 0;

  int bits() const {
    size_t k = n;
    while (k > 0 && d[k - 1] == 0) --k;
    if (k == 0) return 0;
    return 32 * static_cast<int>(k - 1) + static_cast<int>(std::bit_width(d[k - 1]));
  }
  void times(uint32_t f) {
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t v = uint64_t{d[i]} * f + carry;
      d[i] = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    if (carry != 0) d[n++] = static_cast<uint32_t>(carry);
  }
  Wide shifted_left(int s) const {
    Wide r;
    const auto whole = static_cast<size_t>(s / 32);
    const int part = s % 32;
    r.n = n + whole + 1;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t v = uint64_t{d[i]} << part;
      r.d[i + whole] |= static_cast<uint32_t>(v);
      r.d[i + whole + 1] |= static_cast<uint32_t>(v >> 32);
    }
    return r;
  }
  void halve() {
    for (size_t i = 0; i < n; ++i) {
      const uint32_t up = i + 1 < n ? d[i + 1] : 0u;
      d[i] = (d[i] >> 1) | (up << 31);
    }
  }
  bool at_least(const Wide& o) const {
    for (size_t i = std::max(n, o.n); i-- > 0;) {
      const uint32_t a = i < n ? d[i] : 0u;
      const uint32_t b = i < o.n ? o.d[i] : 0u;
      if (a != b) return a > b;
    }
    return true;
  }
  void minus(const Wide& o) {
    int64_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
      const int64_t b = i < o.n ? o.d[i] : 0;
      int64_t v = int64_t{d[i]} - b - borrow;
      borrow = v < 0 ? 1 : 0;
      if (v < 0) v += digit_base;
      d[i] = static_cast<uint32_t>(v);
    }
  }
  bool zero() const { return bits() == 0; }
};

// Carried magnitude digits (carry_to_magnitude) from digit `from` on, the
// last split in two.
Wide wide_from(const FixedSum::Digits& d, size_t from) {
  Wide w;
  for (size_t i = from; i + 1 < d.size(); ++i) w.d[i - from] = static_cast<uint32_t>(d[i]);
  const auto top = static_cast<uint64_t>(d.back());
  w.d[d.size() - 1 - from] = static_cast<uint32_t>(top & 0xffffffffu);
  w.d[d.size() - from] = static_cast<uint32_t>(top >> 32);
  w.n = d.size() + 1 - from;
  while (w.n > 0 && w.d[w.n - 1] == 0) --w.n;  // the shifts below grow from n
  return w;
}

size_t lowest_nonzero(const FixedSum::Digits& d) {
  size_t i = 0;
  while (i < d.size() && d[i] == 0) ++i;
  return i;
}

}  // namespace

FixedSum::FixedSum(const FixedSum& other)
    : window_(other.window_), adds_(other.adds_), special_(other.special_) {
  copy_held(wide_, other.wide_);
}

FixedSum& FixedSum::operator=(const FixedSum& other) {
  if (this == &other) return *this;
  window_ = other.window_;
  adds_ = other.adds_;
  special_ = other.special_;
  copy_held(wide_, other.wide_);
  return *this;
}

void FixedSum::add_special(bool negative, bool nan) {
  if (nan) {
    special_ |= nan_flag;
  } else {
    special_ |= negative ? minus_inf : plus_inf;
  }
}

// A double's unit is 2^(max(e, 1) - 1075): bit max(e, 1) - 1 of the integer.
void FixedSum::add_outside(double v) {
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
  add_wide(m, std::max(e, 1) - 1, negative);
}

void FixedSum::add_wide(uint64_t mantissa, int unit, bool negative) {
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

void FixedSum::combine(const FixedSum& other, bool negated) {
  std::uint8_t flags = other.special_;
  if (negated) {
    flags = static_cast<std::uint8_t>((flags & nan_flag) | ((flags & plus_inf) << 1) |
                                      ((flags & minus_inf) >> 1));
  }
  special_ |= flags;
  if (uint64_t{adds_} + other.adds_ + 1 >= carry_every) {
    carry();
    if (other.adds_ >= carry_every / 2) {
      FixedSum carried(other);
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

FixedSum::Digits FixedSum::digits() const {
  Digits d{};
  if (wide_) d = *wide_;
  std::copy(window_.begin(), window_.end(), d.begin() + window_first);
  carry_digits(d);
  return d;
}

void FixedSum::carry() {
  adds_ = 0;
  if (!wide_) {
    carry_digits(window_);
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

// The leading bits of a sum's magnitude: `bits` holds `count` (at most 64)
// bits, the highest of them the sum's highest set bit and the lowest absolute
// bit `low`; `sticky` tells whether any bit below them is set.
struct FixedSum::Top {
  uint64_t bits = 0;
  int count = 0;  // 0: the sum is zero
  int low = 0;
  bool sticky = false;
  bool negative = false;
};

namespace {

template <class Top, size_t N>
Top top_of(std::array<int64_t, N> d, int first) {
  Top t;
  t.negative = carry_to_magnitude(d);
  int h = static_cast<int>(N) - 1;
  while (h >= 0 && d[static_cast<size_t>(h)] == 0) --h;
  if (h < 0) return t;
  const auto high = static_cast<uint64_t>(d[static_cast<size_t>(h)]);  // below 2^63
  const int width = static_cast<int>(std::bit_width(high));
  t.bits = high;
  t.count = width;
  int i = h - 1;
  for (; i >= 0 && t.count < 64; --i) {
    const auto v = static_cast<uint64_t>(d[static_cast<size_t>(i)]);  // below 2^32
    const int take = std::min(32, 64 - t.count);
    t.bits = (t.bits << take) | (v >> (32 - take));
    t.count += take;
    if (take < 32 && (v & ((uint64_t{1} << (32 - take)) - 1)) != 0) t.sticky = true;
  }
  for (; i >= 0 && !t.sticky; --i) t.sticky = d[static_cast<size_t>(i)] != 0;
  t.low = 32 * (first + h) + width - t.count;
  return t;
}

// The leading bits kept to `precision` bits and no unit below absolute bit
// `lowest`, rounded to nearest (ties to even) or toward zero.
template <class Top>
Kept keep(const Top& t, int precision, int lowest, bool nearest) {
  if (t.count == 0) return {};
  const int top = t.low + t.count - 1;
  const int unit = std::max(top - (precision - 1), lowest);
  const int shift = unit - t.low;
  if (shift <= 0) return {t.bits, t.low};  // every bit kept, none below
  if (shift > t.count) return {0, unit};   // below half the least unit
  uint64_t kept = shift == 64 ? 0 : t.bits >> shift;
  const bool half = ((t.bits >> (shift - 1)) & 1u) != 0;
  const bool below = (t.bits & ((uint64_t{1} << (shift - 1)) - 1)) != 0 || t.sticky;
  if (nearest && half && (below || (kept & 1u) != 0)) ++kept;
  return {kept, unit};
}

}  // namespace

FixedSum::Top FixedSum::top() const {
  if (wide_) return top_of<Top>(digits(), 0);
  return top_of<Top>(window_, window_first);
}

int FixedSum::sign() const {
  if (special_ != 0) {
    if (is_nan()) return 0;
    return (special_ & plus_inf) != 0 ? 1 : -1;
  }
  const auto raw_zero = [](const auto& digits) {
    return std::all_of(digits.begin(), digits.end(), [](int64_t x) { return x == 0; });
  };
  if (raw_zero(window_) && (!wide_ || raw_zero(*wide_))) return 0;
  // Carried, the last digit has the sign of the whole; the others are not negative.
  const auto sign_of = [&](auto d) {
    carry_digits(d);
    return d.back() < 0 ? -1 : raw_zero(d) ? 0 : 1;
  };
  return wide_ ? sign_of(digits()) : sign_of(window_);
}

float FixedSum::rounded() const {
  if (is_nan()) return std::numeric_limits<float>::quiet_NaN();
  if (special_ != 0) {
    return (special_ & plus_inf) != 0 ? std::numeric_limits<float>::infinity()
                                      : -std::numeric_limits<float>::infinity();
  }
  if (!wide_ && std::all_of(window_.begin(), window_.end(), [](int64_t x) { return x == 0; })) {
    return 0.0f;
  }
  const Top t = top();
  return to_float(keep(t, 24, float_lowest_bit, true), t.negative);
}

double FixedSum::nearest_double() const {
  if (special_ != 0) return static_cast<double>(rounded());
  const Top t = top();
  return to_double(keep(t, 53, 0, true), t.negative);
}

std::vector<double> FixedSum::parts() const {
  std::vector<double> out;
  if (special_ != 0) return out;
  FixedSum rest(*this);
  for (;;) {
    const Top t = rest.top();
    const Kept k = keep(t, 53, 0, false);
    if (k.mantissa == 0) break;
    const double magnitude = std::min(to_double(k, false), std::numeric_limits<double>::max());
    const double part = t.negative ? -magnitude : magnitude;
    out.push_back(part);
    rest.add(-part);
  }
  return out;
}

namespace {

constexpr float float_max = std::numeric_limits<float>::max();
constexpr float float_inf = std::numeric_limits<float>::infinity();
// Halfway between the largest float and 2^128: from here on, infinity.
constexpr double overflow_midpoint = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103

struct Pair {
  double hi;
  double lo;
};

Pair two_sum(double a, double b) {
  const double s = a + b;
  const double v = s - a;
  return {s, (a - (s - v)) + (b - v)};
}

// hi + lo, exactly, rounded once to the nearest float; |lo| at most half an
// ulp of hi (as TwoSum leaves them).
float round_to_float(double hi, double lo) {
  const double magnitude = std::fabs(hi);
  if (magnitude > overflow_midpoint) return hi > 0 ? float_inf : -float_inf;
  if (magnitude == overflow_midpoint) {
    // Ties go to infinity (the largest float's last bit is odd); below it when lo points inward.
    const bool inward = (hi > 0) != (lo > 0) && lo != 0;
    if (inward) return hi > 0 ? float_max : -float_max;
    return hi > 0 ? float_inf : -float_inf;
  }
  const auto f = static_cast<float>(hi);  // nearest float to hi, ties to even
  if (lo == 0) return f;
  // In the normal float range a double is halfway between two floats when the
  // 29 bits below the float's last one are 1000...0.
  const auto bits = std::bit_cast<uint64_t>(hi);
  if (magnitude >= std::numeric_limits<float>::min() && (bits & 0x1fffffffu) != 0x10000000u) {
    return f;
  }
  const auto fd = static_cast<double>(f);
  if (fd == hi) return f;
  // A double exactly halfway between two floats rounds by the sign of what
  // lies below it; anywhere else lo cannot cross a halfway point.
  const float other = fd < hi ? std::nextafter(f, float_inf) : std::nextafter(f, -float_inf);
  const double mid = (fd + static_cast<double>(other)) * 0.5;
  if (mid != hi) return f;
  return lo > 0 ? std::max(f, other) : std::min(f, other);
}

}  // namespace

ExactSum::ExactSum(const FixedSum& whole) {
  if (!whole.finite()) {
    whole_ = std::make_unique<FixedSum>(whole);
    return;
  }
  // Two doubles hold it when what is left below the nearest double is a double.
  const double hi = whole.nearest_double();
  if (hi == 0.0) return;  // a sum of whole units of the least double is 0 only when it is 0
  if (std::isfinite(hi)) {
    FixedSum rest(whole);
    rest.add(-hi);
    const FixedSum::Top r = rest.top();
    if (r.count == 0) {
      hi_ = hi;
      return;
    }
    const int zeros = std::countr_zero(r.bits);  // the rest's bits end above them
    if (!r.sticky && r.count - zeros <= 53) {
      hi_ = hi;
      lo_ = to_double({r.bits >> zeros, r.low + zeros}, r.negative);
      return;
    }
  }
  whole_ = std::make_unique<FixedSum>(whole);
}

ExactSum::ExactSum(const ExactSum& other) : hi_(other.hi_), lo_(other.lo_) {
  copy_held(whole_, other.whole_);
}

ExactSum& ExactSum::operator=(const ExactSum& other) {
  if (this == &other) return *this;
  hi_ = other.hi_;
  lo_ = other.lo_;
  copy_held(whole_, other.whole_);
  return *this;
}

// What add leaves: a sum held in fixed point, one with a low part, and one
// that is no longer finite.
void ExactSum::add_rest(double v) {
  add_unbranched(v);
}

void ExactSum::move_to_whole(double then_add) {
  whole_ = std::make_unique<FixedSum>();
  whole_->add(hi_);
  whole_->add(lo_);
  whole_->add(then_add);
  hi_ = 0.0;
  lo_ = 0.0;
}

void ExactSum::add_whole(const FixedSum& other, bool negated) {
  if (!whole_) move_to_whole(0.0);
  if (negated) {
    whole_->subtract(other);
  } else {
    whole_->add(other);
  }
}

float ExactSum::rounded() const {
  if (whole_) return whole_->rounded();
  const Pair p = two_sum(hi_, lo_);
  return round_to_float(p.hi, p.lo);
}

FixedSum ExactSum::fixed() const {
  if (whole_) return *whole_;
  FixedSum f;
  f.add(hi_);
  f.add(lo_);
  return f;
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

namespace {

// in + sign * out in two doubles, when two doubles hold it (every step exact).
bool paired_sum(const ExactSum& in, const ExactSum& out, double sign, Pair& sum) {
  if (!in.paired() || !out.paired()) return false;
  double hi = in.hi();
  double lo = in.lo();
  for (const double v : {sign * out.hi(), sign * out.lo()}) {
    const Pair a = two_sum(hi, v);
    const Pair b = two_sum(lo, a.lo);
    if (b.lo != 0.0 || !std::isfinite(a.hi) || !std::isfinite(b.hi)) return false;
    hi = a.hi;
    lo = b.hi;
  }
  sum = two_sum(hi, lo);
  return std::isfinite(sum.hi);
}

}  // namespace

Figure figure_of(const ExactSum& in, const ExactSum& out) {
  Pair net{};
  if (paired_sum(in, out, -1.0, net)) {
    return {in.rounded(), out.rounded(), round_to_float(net.hi, net.lo)};
  }
  FixedSum whole = in.fixed();
  whole.subtract(out.fixed());
  return {in.rounded(), out.rounded(), whole.rounded()};
}

namespace {

// The float nearest to 200 n / t from the nearest doubles to them, when four
// roundings (within 2^-51 of the quotient) cannot cross a halfway point.
std::optional<float> quotient_of_nearest(double n, double t) {
  const auto moderate = [](double x) { return std::fabs(x) > 0x1p-900 && std::fabs(x) < 0x1p900; };
  if (!moderate(n) || !moderate(t)) return std::nullopt;
  const double q = 200.0 * n / t;
  if (!moderate(q)) return std::nullopt;
  const auto f = static_cast<float>(q);
  const auto fd = static_cast<double>(f);
  const double above = (fd + static_cast<double>(std::nextafter(f, 1e30f))) * 0.5;
  const double below = (fd + static_cast<double>(std::nextafter(f, -1e30f))) * 0.5;
  const double margin = std::fabs(q) * 0x1p-48;
  if (std::fabs(q - above) > margin && std::fabs(q - below) > margin) return f;
  return std::nullopt;
}

}  // namespace

float discrepancy_of(const ExactSum& in, const ExactSum& out) {
  if (!in.finite() || !out.finite()) return std::numeric_limits<float>::quiet_NaN();
  Pair net_pair{};
  Pair total_pair{};
  if (paired_sum(in, out, -1.0, net_pair) && paired_sum(in, out, 1.0, total_pair)) {
    if (total_pair.hi == 0.0 || net_pair.hi == 0.0) return 0.0f;
    if (const auto f = quotient_of_nearest(net_pair.hi, total_pair.hi)) return *f;
  }
  FixedSum total_sum = in.fixed();
  total_sum.add(out.fixed());
  if (total_sum.sign() == 0) return 0.0f;
  FixedSum net_sum = in.fixed();
  net_sum.subtract(out.fixed());
  if (net_sum.sign() == 0) return 0.0f;
  if (const auto f = quotient_of_nearest(net_sum.nearest_double(), total_sum.nearest_double())) {
    return *f;
  }
  // 200 |net| / total, both on one scale: the quotient to 27 or 28 bits and
  // whether anything is left over decide the float.
  FixedSum::Digits t = total_sum.digits();
  FixedSum::Digits n = net_sum.digits();
  const bool negative = carry_to_magnitude(n) != carry_to_magnitude(t);
  const size_t from = std::min(lowest_nonzero(t), lowest_nonzero(n));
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
  return round_quotient(q, -s, !num.zero(), negative);
}

}  // namespace keduza::budget
