#include "budget/exact_sum.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace keduza::budget {

namespace {

constexpr float float_max = std::numeric_limits<float>::max();
constexpr float float_inf = std::numeric_limits<float>::infinity();
// Halfway between the largest float and 2^128: from here on, infinity.
constexpr double overflow_midpoint = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103

struct Pair {
  double hi;
  double lo;
};

// hi + lo as its nearest double and the exact error.
Pair two_sum(double a, double b) {
  const double s = a + b;
  const double v = s - a;
  return {s, (a - (s - v)) + (b - v)};
}

// a * b as its nearest double and the exact error.
Pair two_product(double a, double b) {
  const double p = a * b;
  return {p, std::fma(a, b, -p)};
}

// The sign of the exact sum of a few doubles: they are grown into an
// expansion of non-overlapping parts (each TwoSum exact), whose largest
// nonzero part has the sign of the whole.
template <std::size_t N>
int sign_of_sum(const std::array<double, N>& terms) {
  std::array<double, N> parts{};
  std::size_t count = 0;
  for (const double term : terms) {
    double carry = term;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const Pair s = two_sum(carry, parts[i]);
      if (s.lo != 0.0) parts[kept++] = s.lo;
      carry = s.hi;
    }
    if (carry != 0.0) parts[kept++] = carry;
    count = kept;
  }
  if (count == 0) return 0;
  return parts[count - 1] > 0.0 ? 1 : -1;
}

}  // namespace

bool ExactSum::finite() const {
  return std::isfinite(hi_);
}

float round_to_float(double hi, double lo) {
  if (!std::isfinite(hi)) return static_cast<float>(hi);
  const Pair p = two_sum(hi, lo);
  const double h = p.hi;
  const double l = p.lo;
  if (!std::isfinite(h)) return static_cast<float>(h);
  const double magnitude = std::fabs(h);
  if (magnitude > overflow_midpoint) return h > 0 ? float_inf : -float_inf;
  if (magnitude == overflow_midpoint) {
    // Ties go to infinity (the largest float's last bit is odd); below it when l points inward.
    const bool inward = (h > 0) != (l > 0) && l != 0;
    if (inward) return h > 0 ? float_max : -float_max;
    return h > 0 ? float_inf : -float_inf;
  }
  const auto f = static_cast<float>(h);  // nearest float to h, ties to even
  if (l == 0) return f;
  // In the normal float range a double is halfway between two floats when the
  // 29 bits below the float's last one are 1000...0.
  const auto bits = std::bit_cast<std::uint64_t>(h);
  if (magnitude >= std::numeric_limits<float>::min() && (bits & 0x1fffffffu) != 0x10000000u) {
    return f;
  }
  const auto fd = static_cast<double>(f);
  if (fd == h) return f;
  // A double that is exactly halfway between two floats rounds by the sign of
  // what lies below it; anywhere else the error cannot cross a halfway point.
  const float other = fd < h ? std::nextafter(f, float_inf) : std::nextafter(f, -float_inf);
  const double mid = (fd + static_cast<double>(other)) * 0.5;
  if (mid != h) return f;
  return l > 0 ? std::max(f, other) : std::min(f, other);
}

float ExactSum::rounded() const {
  return round_to_float(hi_, lo_);
}

Figure figure_of(const ExactSum& in, const ExactSum& out) {
  if (in.is_zero() && out.is_zero()) return {};  // most rows of most blocks
  if (in.lo() == 0.0 && out.lo() == 0.0 && std::isfinite(in.hi()) && std::isfinite(out.hi())) {
    // Sums held whole by a double (most of them): a double rounds to the
    // nearest float as a cast does, and their difference is one TwoSum.
    const Pair net = two_sum(in.hi(), -out.hi());
    return {static_cast<float>(in.hi()), static_cast<float>(out.hi()),
            net.lo == 0.0 ? static_cast<float>(net.hi) : round_to_float(net.hi, net.lo)};
  }
  return {in.rounded(), out.rounded(), (in - out).rounded()};
}

float discrepancy_of(const ExactSum& in, const ExactSum& out) {
  const ExactSum total = in + out;
  const ExactSum net = in - out;
  if (!total.finite() || !net.finite()) {
    const double d = (in.hi() + out.hi()) * 0.5;
    if (d == 0.0) return 0.0f;
    return static_cast<float>((in.hi() - out.hi()) / d * 100.0);
  }
  const Pair t = two_sum(total.hi(), total.lo());
  if (t.hi == 0.0) return 0.0f;
  const Pair n = two_sum(net.hi(), net.lo());
  // net / total in double-double: q1 + q2, then times 200, each product's
  // error kept by a fused multiply-add.
  const double q1 = n.hi / t.hi;
  if (!std::isfinite(q1 * 200.0)) return static_cast<float>(q1 * 200.0);
  const double p = q1 * t.hi;
  const double p_error = std::fma(q1, t.hi, -p);
  const double remainder = ((n.hi - p) - p_error) + n.lo - q1 * t.lo;
  const double q2 = remainder / t.hi;
  const double scaled = q1 * 200.0;
  const double scaled_error = std::fma(q1, 200.0, -scaled);
  const Pair q = two_sum(scaled, scaled_error + q2 * 200.0);
  const auto f = static_cast<float>(q.hi);
  const auto fd = static_cast<double>(f);
  if (fd == q.hi || std::isinf(f)) return round_to_float(q.hi, q.lo);
  // Near a halfway point between two floats the quotient's last bits are not
  // to be trusted: the side is decided exactly, by the sign of
  // 200 * net - mid * total.
  const float other = fd < q.hi ? std::nextafter(f, float_inf) : std::nextafter(f, -float_inf);
  const double mid = (fd + static_cast<double>(other)) * 0.5;
  if (std::fabs(q.hi - mid) > std::fabs(mid) * 0x1p-45) return round_to_float(q.hi, q.lo);
  const Pair a = two_product(200.0, n.hi);
  const Pair b = two_product(200.0, n.lo);
  const Pair c = two_product(-mid, t.hi);
  const Pair d = two_product(-mid, t.lo);
  int side = sign_of_sum(std::array<double, 8>{a.hi, a.lo, b.hi, b.lo, c.hi, c.lo, d.hi, d.lo});
  if (t.hi < 0.0) side = -side;
  const float below = std::min(f, other);
  const float above = std::max(f, other);
  if (side > 0) return above;
  if (side < 0) return below;
  return static_cast<float>(mid);  // ties to even
}

}  // namespace keduza::budget
