// An exact sum of any float32 and float64 values: a fixed-point integer that
// counts units of 2^-1074 (the least double), so no addition ever rounds and
// the sum does not depend on the order of its values. It is rounded once, to
// a float, when a figure is read.
//
// The integer is held in 32-bit digits, each in an int64 that takes carries
// lazily: adding a value is a shift and two or three adds with no carry
// chain, and the digits are carried only every `carry_every` additions. Every
// float32 lies in the ten digits from 2^-178 to 2^142 (the window, held in
// place); a double outside them moves the sum to the full range of 67 digits,
// kept apart on the heap (rare: values of a budget below 2^-125 or above
// 2^110). Infinities and NaN are kept as flags, as IEEE adds them.
//
//   {2^100, 1, 2^-24, 2^-100} - {2^100}  rounds to 0x1.000002p+0
//   (two doubles would round to 1: the span is more than 106 bits)
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "budget/figures.hpp"
#include "budget/huge_pages.hpp"

namespace keduza::budget {

class ExactSum {
 public:
  // Digit i counts 2^(32 i - 1074); the window is digits [window_first, window_first +
  // window_size).
  static constexpr int all_digits = 67;
  static constexpr int window_first = 28;
  static constexpr int window_size = 10;
  // Each addition puts less than 2^33 into a digit: 2^29 of them fit an int64 with room.
  static constexpr std::uint32_t carry_every = std::uint32_t{1} << 29;

  ExactSum() = default;
  explicit ExactSum(double v) { add(v); }
  ExactSum(const ExactSum& other);
  ExactSum& operator=(const ExactSum& other);
  ExactSum(ExactSum&&) noexcept = default;
  ExactSum& operator=(ExactSum&&) noexcept = default;
  ~ExactSum() = default;

  void add(float v) { add_float_bits(std::bit_cast<std::uint32_t>(v)); }
  void add(double v);
  void add(const ExactSum& other) { combine(other, false); }
  void subtract(const ExactSum& other) { combine(other, true); }

  // |v| added: the accounting picks the sum by the sign and adds the magnitude.
  void add_magnitude(float v) { add_float_bits(std::bit_cast<std::uint32_t>(v) & 0x7fffffffu); }
  void add_magnitude(double v) {
    add(std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) & ~(std::uint64_t{1} << 63)));
  }

  bool finite() const { return special_ == 0; }
  // -1, 0 or 1 for a finite sum; NaN: 0; an infinity: its sign.
  int sign() const;
  bool is_zero() const { return finite() && sign() == 0; }
  bool is_nan() const { return (special_ & nan_flag) != 0 || special_ == (plus_inf | minus_inf); }

  // The sum rounded once to the nearest float (ties to even; beyond the float
  // range: infinity).
  float rounded() const;
  // The sum rounded once to the nearest double (beyond its range: infinity).
  double nearest_double() const;
  // Doubles of one sign whose sum is exactly this (finite) sum, largest first.
  std::vector<double> parts() const;

  void clear() { *this = ExactSum(); }

  using Digits = std::array<std::int64_t, all_digits>;
  // Every digit, carried: each of 0 .. all_digits - 2 in [0, 2^32), the last signed.
  Digits digits() const;

 private:
  static constexpr std::uint8_t plus_inf = 1;
  static constexpr std::uint8_t minus_inf = 2;
  static constexpr std::uint8_t nan_flag = 4;

  // The float's unit is 2^(max(e, 1) - 150), that is bit max(e, 1) + 924 of the integer.
  void add_float_bits(std::uint32_t bits) {
    const std::uint32_t e = (bits >> 23) & 0xffu;
    if (e == 0xffu) {
      add_special(bits >> 31 != 0, (bits & 0x7fffffu) != 0);
      return;
    }
    const std::uint64_t m = (bits & 0x7fffffu) | (e != 0 ? 0x800000u : 0u);
    const std::uint32_t unit = (e != 0 ? e : 1u) + 924u;
    const std::size_t at = (unit >> 5) - window_first;
    const std::uint64_t v = m << (unit & 31u);
    const std::int64_t negative = -static_cast<std::int64_t>(bits >> 31);  // 0 or -1
    window_[at] += (static_cast<std::int64_t>(v & 0xffffffffu) ^ negative) - negative;
    window_[at + 1] += (static_cast<std::int64_t>(v >> 32) ^ negative) - negative;
    counted();
  }
  void counted() {
    if (++adds_ >= carry_every) carry();
  }
  // The leading bits of the magnitude (cpp).
  struct Top;
  Top top() const;
  void add_special(bool negative, bool nan);
  void add_wide(std::uint64_t mantissa, int unit, bool negative);
  void combine(const ExactSum& other, bool negated);
  void carry();

  std::array<std::int64_t, window_size> window_{};
  std::uint32_t adds_ = 0;
  std::uint8_t special_ = 0;
  std::unique_ptr<Digits> wide_;  // the digits outside the window, once a double needs them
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

  // One value: positive in, negative out, NaN both.
  template <class T>
  void add_value(T v) {
    if (v > T{0}) {
      in.add_magnitude(v);
    } else if (v < T{0}) {
      out.add_magnitude(v);
    } else if (v != v) {
      in.add(v);
      out.add(v);
    }
  }
  // One cell's value, the exact sum of its entries: by its sign as one value.
  void add_value(const ExactSum& value);
  void add(const Slot& other) {
    in.add(other.in);
    out.add(other.out);
  }
};

// A term's slots: tens of megabytes on a large grid.
using Slots = LargeVector<Slot>;

// A row's IN, OUT and IN-OUT, each rounded once from the exact sums.
Figure figure_of(const ExactSum& in, const ExactSum& out);

// (IN - OUT) / ((IN + OUT) / 2) * 100 in percent, from the exact sums, rounded
// once; 0 where IN + OUT is 0; NaN where either is not finite.
float discrepancy_of(const ExactSum& in, const ExactSum& out);

}  // namespace keduza::budget
