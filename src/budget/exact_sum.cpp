#include "budget/exact_sum.hpp"

#include <algorithm>
#include <cmath>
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
    const float f = inward ? float_max : float_inf;
    return h > 0 ? f : -f;
  }
  const auto f = static_cast<float>(h);  // nearest float to h, ties to even
  const auto fd = static_cast<double>(f);
  if (fd == h || l == 0) return f;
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
  return round_to_float(scaled, scaled_error + q2 * 200.0);
}

}  // namespace keduza::budget
