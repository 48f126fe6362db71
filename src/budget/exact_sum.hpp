// A sum carried in two doubles: hi holds the sum as a double would, lo the
// rounding errors hi left out (each addition's error is exact, by TwoSum).
// The figures of a budget are such sums, rounded to a float once at the end,
// so they do not depend on the order of the values. An infinite or NaN value
// makes hi infinite or NaN for good; lo is then meaningless and ignored.
#pragma once

#include <cmath>

#include "budget/figures.hpp"

namespace keduza::budget {

class ExactSum {
 public:
  constexpr ExactSum() = default;
  constexpr explicit ExactSum(double v) : hi_(v) {}
  constexpr ExactSum(double hi, double lo) : hi_(hi), lo_(lo) {}

  void add(double x) {
    const double s = hi_ + x;
    const double b = s - hi_;
    lo_ += (hi_ - (s - b)) + (x - b);
    hi_ = s;
  }
  void add(const ExactSum& other) {
    add(other.hi_);
    lo_ += other.lo_;
  }
  void subtract(const ExactSum& other) {
    add(-other.hi_);
    lo_ -= other.lo_;
  }

  double hi() const { return hi_; }
  double lo() const { return lo_; }
  bool finite() const;
  bool is_zero() const { return hi_ == 0.0 && lo_ == 0.0; }

  // The sum rounded once to the nearest float (ties to even; beyond the
  // float range: infinity).
  float rounded() const;

 private:
  double hi_ = 0.0;
  double lo_ = 0.0;
};

inline ExactSum operator+(ExactSum a, const ExactSum& b) {
  a.add(b);
  return a;
}
inline ExactSum operator-(ExactSum a, const ExactSum& b) {
  a.subtract(b);
  return a;
}

// What enters and what leaves one slot of a term (regions.hpp), exactly.
struct Slot {
  ExactSum in;
  ExactSum out;

  // One cell's value (the exact sum of its entries): positive in, negative
  // out, NaN both.
  void add_value(const ExactSum& value) {
    // hi + lo has the sign of the sum; an infinite or NaN hi is the sum.
    const double sign = value.finite() ? value.hi() + value.lo() : value.hi();
    if (sign > 0.0) {
      in.add(value);
    } else if (sign < 0.0) {
      out.subtract(value);
    } else if (sign != sign) {
      in.add(std::nan(""));
      out.add(std::nan(""));
    }
  }
};

// hi + lo rounded once to the nearest float.
float round_to_float(double hi, double lo);

// A row's IN, OUT and IN-OUT, each rounded once from the exact sums.
Figure figure_of(const ExactSum& in, const ExactSum& out);

// (IN - OUT) / ((IN + OUT) / 2) * 100 in percent, from the exact sums, rounded
// once; 0 where IN + OUT is 0.
float discrepancy_of(const ExactSum& in, const ExactSum& out);

}  // namespace keduza::budget
