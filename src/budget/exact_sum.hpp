// Exact sums of any float32 and float64 values, rounded once when a figure
// is read, so no figure depends on the order of its values.
//
// FixedSum is the sum as a fixed-point integer counting units of 2^-1074 (the
// least double): it can hold every sum. Its 32-bit digits sit in int64s that
// carry lazily, so adding a value is a shift and two or three adds, and the
// digits are carried only every `carry_every` additions. Every float32 lies
// in the ten digits from 2^-178 to 2^142 (the window, held in place); a
// double outside them moves the sum to all 67 digits, kept on the heap.
//
// ExactSum is what the tables hold, one per slot and direction: the sum in
// two doubles (hi + lo, exactly) for as long as that holds it: a value added
// to a sum held in hi alone gives the pair TwoSum makes, exact as it stands;
// with a low part each addition checks exactly (the rounding error of every
// step must vanish). A sum that two doubles cannot hold moves, once, into a
// FixedSum of its own. Most sums of a budget stay in hi; none is ever rounded.
//
//   {2^100, 1, 2^-24, 2^-100} - {2^100}  rounds to 0x1.000002p+0
//   (rounding the sum in two doubles would give 1: the span is over 106 bits)
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "budget/figures.hpp"
#include "budget/huge_pages.hpp"

namespace keduza::budget {

// `to` holds a copy of what `from` holds (reusing its block), or nothing.
template <class T>
void copy_held(std::unique_ptr<T>& to, const std::unique_ptr<T>& from) {
  if (!from) {
    to.reset();
  } else if (to) {
    *to = *from;
  } else {
    to = std::make_unique<T>(*from);
  }
}

// Digits of 32 bits held in int64s (the last signed) carried: each but the
// last into [0, 2^32), what it held moved up (floor division by 2^32).
template <std::size_t N>
void carry_digits(std::array<std::int64_t, N>& d) {
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const std::int64_t c = d[i] >> 32;
    d[i] -= c * (std::int64_t{1} << 32);
    d[i + 1] += c;
  }
}

// Digits carried and made the magnitude of what they held (each but the last
// in [0, 2^32), the last below 2^63); true when it was negative.
template <std::size_t N>
bool carry_to_magnitude(std::array<std::int64_t, N>& d) {
  carry_digits(d);
  if (d[N - 1] >= 0) return false;
  for (std::int64_t& x : d) x = -x;
  carry_digits(d);
  return true;
}

class FixedSum {
 public:
  // Digit i counts 2^(32 i - 1074); the window is digits [window_first, window_first +
  // window_size).
  static constexpr int all_digits = 67;
  static constexpr int window_first = 28;
  static constexpr int window_size = 10;
  // Each addition puts less than 2^33 into a digit: 2^29 of them fit an int64 with room.
  static constexpr std::uint32_t carry_every = std::uint32_t{1} << 29;

  FixedSum() = default;
  explicit FixedSum(double v) { add(v); }
  FixedSum(const FixedSum& other);
  FixedSum& operator=(const FixedSum& other);
  FixedSum(FixedSum&&) noexcept = default;
  FixedSum& operator=(FixedSum&&) noexcept = default;
  ~FixedSum() = default;

  void add(float v) { add_float_bits(std::bit_cast<std::uint32_t>(v)); }
  // A double's unit is 2^(max(e, 1) - 1075): bit max(e, 1) - 1 of the integer.
  void add(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    const auto e = static_cast<int>((bits >> 52) & 0x7ffu);
    const int unit = (e != 0 ? e : 1) - 1;
    const int at = unit >> 5;
    if (e == 0x7ff || at < window_first || at + 2 >= window_first + window_size) {
      add_outside(v);
      return;
    }
    const std::uint64_t m =
        (bits & ((std::uint64_t{1} << 52) - 1)) | (e != 0 ? std::uint64_t{1} << 52 : 0);
    const int off = unit & 31;
    const std::uint64_t low = (m & 0xffffffffu) << off;
    const std::uint64_t high = (m >> 32) << off;
    const std::int64_t negative = -static_cast<std::int64_t>(bits >> 63);  // 0 or -1
    const auto d0 = static_cast<std::int64_t>(low & 0xffffffffu);
    const std::int64_t d1 =
        static_cast<std::int64_t>(low >> 32) + static_cast<std::int64_t>(high & 0xffffffffu);
    const auto d2 = static_cast<std::int64_t>(high >> 32);
    const auto i = static_cast<std::size_t>(at - window_first);
    window_[i] += (d0 ^ negative) - negative;
    window_[i + 1] += (d1 ^ negative) - negative;
    window_[i + 2] += (d2 ^ negative) - negative;
    counted();
  }
  void add(const FixedSum& other) { combine(other, false); }
  void subtract(const FixedSum& other) { combine(other, true); }

  // |v| added: the accounting picks the sum by the sign and adds the magnitude.
  void add_magnitude(float v) { add_float_bits(std::bit_cast<std::uint32_t>(v) & 0x7fffffffu); }
  void add_magnitude(double v) {
    add(std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) & ~(std::uint64_t{1} << 63)));
  }

  bool finite() const { return special_ == 0; }
  // -1, 0 or 1 for a finite sum; NaN: 0; an infinity: its sign.
  int sign() const;
  bool is_nan() const { return (special_ & nan_flag) != 0 || special_ == (plus_inf | minus_inf); }

  // The sum rounded once to the nearest float (ties to even; beyond the float
  // range: infinity).
  float rounded() const;
  // The sum rounded once to the nearest double (beyond its range: infinity).
  double nearest_double() const;
  // Doubles of one sign whose sum is exactly this (finite) sum, largest first.
  std::vector<double> parts() const;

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
  friend class ExactSum;
  // The leading bits of the magnitude (cpp).
  struct Top;
  Top top() const;
  void add_special(bool negative, bool nan);
  void add_outside(double v);
  void add_wide(std::uint64_t mantissa, int unit, bool negative);
  void combine(const FixedSum& other, bool negated);
  void carry();

  std::array<std::int64_t, window_size> window_{};
  std::uint32_t adds_ = 0;
  std::uint8_t special_ = 0;
  std::unique_ptr<Digits> wide_;  // the digits outside the window, once a double needs them
};

class ExactSum {
 public:
  ExactSum() = default;
  explicit ExactSum(double v) : hi_(v + 0.0) {  // + 0.0: a zero of either sign held as +0
    if (!std::isfinite(hi_)) [[unlikely]] {
      hi_ = 0.0;
      move_to_whole(v);
    }
  }
  // The sum `whole` holds, in two doubles where they hold it exactly.
  explicit ExactSum(const FixedSum& whole);
  ExactSum(const ExactSum& other);
  ExactSum& operator=(const ExactSum& other);
  ExactSum(ExactSum&&) noexcept = default;
  ExactSum& operator=(ExactSum&&) noexcept = default;
  ~ExactSum() = default;

  // Inlined in every loop that adds (as a call, each addition costs twice as much).
  [[gnu::always_inline]] void add(double v) {
    // hi + v = a + e exactly (TwoSum). Most sums of floats are held in hi
    // alone (lo = 0): then (a, e) is the new pair.
    if (!whole_ && lo_ == 0.0) {
      const double a = hi_ + v;
      const double av = a - hi_;
      const double e = (hi_ - (a - av)) + (v - av);
      if (std::isfinite(a) && std::isfinite(e)) [[likely]] {
        hi_ = a;
        lo_ = e;
        return;
      }
    }
    add_rest(v);
  }
  // The same without the branch on lo, for the sums of doubles of more than 24
  // bits: most hold a low part, at no order a branch could predict.
  void add_unbranched(double v) {
    if (whole_) {
      whole_->add(v);
      return;
    }
    const double a = hi_ + v;
    const double av = a - hi_;
    add_low(a, (hi_ - (a - av)) + (v - av), v);
  }
  [[gnu::always_inline]] void add(float v) { add(static_cast<double>(v)); }
  [[gnu::always_inline]] void add_magnitude(float v) { add(std::fabs(static_cast<double>(v))); }
  [[gnu::always_inline]] void add_magnitude(double v) { add(std::fabs(v)); }
  [[gnu::always_inline]] void add(const ExactSum& other) {
    if (other.whole_) [[unlikely]] {
      add_whole(*other.whole_, false);
      return;
    }
    const double hi = other.hi_;  // read first: `other` may be this sum
    const double lo = other.lo_;
    add(hi);  // a zero adds nothing, exactly: no branch on it
    if (lo != 0.0) add(lo);
  }
  void subtract(const ExactSum& other) {
    if (other.whole_) [[unlikely]] {
      add_whole(*other.whole_, true);
      return;
    }
    const double hi = other.hi_;  // read first: `other` may be this sum
    const double lo = other.lo_;
    add(-hi);  // a zero adds nothing, exactly: no branch on it
    if (lo != 0.0) add(-lo);
  }

  bool finite() const { return !whole_ || whole_->finite(); }
  bool is_nan() const { return whole_ && whole_->is_nan(); }
  // -1, 0 or 1 for a finite sum; NaN: 0; an infinity: its sign.
  int sign() const {
    if (whole_) return whole_->sign();
    const double s = hi_ + lo_;  // rounds, but never across zero
    return s > 0.0 ? 1 : s < 0.0 ? -1 : 0;
  }

  // The sum rounded once to the nearest float (ties to even; beyond the float
  // range: infinity).
  float rounded() const;
  // The sum rounded once to the nearest double.
  double nearest_double() const { return whole_ ? whole_->nearest_double() : hi_ + lo_; }
  // Doubles of one sign whose sum is exactly this (finite) sum, largest first.
  std::vector<double> parts() const { return fixed().parts(); }
  // The sum as a FixedSum.
  FixedSum fixed() const;
  // Held in two doubles, hi + lo.
  bool paired() const { return !whole_; }
  double hi() const { return hi_; }
  double lo() const { return lo_; }

  void clear() {
    hi_ = 0.0;
    lo_ = 0.0;
    whole_.reset();
  }

 private:
  // hi + v = a + e: lo + e = b + f exactly (TwoSum), and f = 0: the sum is a + b.
  void add_low(double a, double e, double v) {
    const double b = lo_ + e;
    const double be = b - lo_;
    const double f = (lo_ - (b - be)) + (e - be);
    if (f != 0.0 || !std::isfinite(a) || !std::isfinite(b)) {  // inexact, or not finite
      move_to_whole(v);
      return;
    }
    hi_ = a;
    lo_ = b;
  }
  void add_rest(double v);
  void move_to_whole(double then_add);
  void add_whole(const FixedSum& other, bool negated);

  double hi_ = 0.0;
  double lo_ = 0.0;
  std::unique_ptr<FixedSum> whole_;  // once two doubles no longer hold the sum
};

inline ExactSum operator+(ExactSum a, const ExactSum& b) {
  a.add(b);
  return a;
}
inline ExactSum operator-(ExactSum a, const ExactSum& b) {
  a.subtract(b);
  return a;
}

// One value by its sign: positive into `pos`, a negative one's magnitude into
// `neg`, NaN into both.
template <class T>
[[gnu::always_inline]] inline void add_one_by_sign(ExactSum& pos, ExactSum& neg, T v) {
  // Zeros are most of a sparse record and few of a dense one: either way a
  // branch on them is foreseen, where one on the sign of mixed flows is not.
  if (v == T{0}) return;
  if (std::isnan(v)) [[unlikely]] {
    pos.add(v);
    neg.add(v);
    return;
  }
  ExactSum& into = std::signbit(v) ? neg : pos;
  into.add_magnitude(v);
}

// What enters and what leaves one slot of a term (regions.hpp), exactly.
struct Slot {
  ExactSum in;
  ExactSum out;

  // One value: positive in, negative out, NaN both.
  template <class T>
  void add_value(T v) {
    add_one_by_sign(in, out, v);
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
