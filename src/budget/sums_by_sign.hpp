// The accounting's one way of adding values: by their sign into exact sums,
// and a list's entries by cell (a cell named more than once is one value, the
// exact sum of its entries).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "budget/exact_sum.hpp"

namespace keduza::budget {

// A list record's entry: a 0-based cell index and its value.
struct CellValue {
  std::int64_t cell = 0;
  double value = 0.0;
};

// What a stretch of values puts in and takes out: `pos` the positive values,
// `neg` the magnitudes of the negative ones; a NaN makes both NaN.
struct SignSums {
  ExactSum pos;
  ExactSum neg;
};

// A stretch summed in plain doubles, with what proves the sums exact: N
// values of 24-bit significands whose exponents lie within s binades are
// whole multiples of the lowest one's unit and sum to less than
// N 2^(s + 24) of them, so where that is at most 2^53 every partial sum is
// exact, in any order, unless it leaves the range (which the sum of the
// magnitudes, kept below 2^1022, rules out). The values are summed as they
// are and by magnitude: the positive part is half their sum, the negative
// half their difference. The exponents come from the magnitudes' bits as
// integers, which order as the magnitudes do: the largest, and the least but
// one (a zero, less one, wraps to the top). A float is taken as its double,
// which has its bits.
struct PlainRun {
  double sum = 0.0;
  double size = 0.0;
  std::uint64_t high = 0;                 // the largest magnitude's bits
  std::uint64_t low = ~std::uint64_t{0};  // the least nonzero magnitude's bits less one
  std::uint64_t spare = 0;                // significand bits beyond 24

  template <class T>
  void add(T v) {
    const auto x = static_cast<double>(v);
    const double magnitude = std::fabs(x);
    sum += x;
    size += magnitude;
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    high = std::max(high, bits);
    low = std::min(low, bits - 1);
    if constexpr (sizeof(T) == 8) spare |= bits & 0x1fffffffu;
  }
  bool exact(std::size_t n) const {
    // Beyond 2^1022 (or not finite: an infinity or NaN among the values), a
    // part could overflow.
    if (spare != 0 || !(size < 0x1p1022)) return false;
    if (high == 0) return true;  // zeros
    const auto top = static_cast<int>(high >> 52);
    const int bottom = std::max(static_cast<int>((low + 1) >> 52), 1);
    return (top - bottom) + static_cast<int>(std::bit_width(n)) <= 29;
  }
  double positive() const { return (size + sum) * 0.5; }
  double negative() const { return (size - sum) * 0.5; }
};

// The sums by sign of value(0) .. value(n - 1) in fixed point. Out of line:
// the rare path, kept out of the loops the kernels below are inlined into.
template <class ValueAt>
[[gnu::noinline]] SignSums fixed_by_sign(ValueAt value, std::size_t n) {
  FixedSum pos;
  FixedSum neg;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = value(i);
    if (std::isnan(x)) [[unlikely]] {
      pos.add(x);
      neg.add(x);
      continue;
    }
    // A zero adds nothing to either; no branch on the sign of mixed flows.
    (std::signbit(x) ? neg : pos).add_magnitude(x);
  }
  return {ExactSum(pos), ExactSum(neg)};
}

// Whether value(0) .. value(n - 1) may sum exactly in plain doubles, which
// doubles of more than 24 significant bits (most of them) never do.
template <class ValueAt>
bool may_sum_plainly(ValueAt value, std::size_t n) {
  if constexpr (sizeof(value(0)) == 8) {
    return n == 0 || (std::bit_cast<std::uint64_t>(value(0)) & 0x1fffffffu) == 0;
  }
  return true;
}

// Whether n values are all zero (of either sign).
template <class T>
bool all_zero(const T* v, std::size_t n) {
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  Bits any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= std::bit_cast<Bits>(v[i]);
  return (any << 1) == 0;
}

// Runs this short go value by value into the sums: a sum of their own does
// not pay. So do doubles of more than 24 bits up to the length where the
// fixed-point sum and its split back into two doubles start to pay.
constexpr std::size_t short_run = 2;
constexpr std::size_t short_double_run = 64;

template <class ValueAt>
bool goes_wide_by_value(ValueAt value, std::size_t n) {
  return n <= short_double_run && !may_sum_plainly(value, n);
}

// A double of more than 24 bits by its sign, as add_one_by_sign does.
[[gnu::always_inline]] inline void add_wide_by_sign(ExactSum& pos, ExactSum& neg, double v) {
  if (std::isnan(v)) [[unlikely]] {
    pos.add(v);
    neg.add(v);
    return;
  }
  (std::signbit(v) ? neg : pos).add_unbranched(std::fabs(v));
}

// The sums by sign of value(0) .. value(n - 1), into `pos` and `neg`, where
// plain doubles hold them exactly; false where they may not. (The parts are
// both made before either is used: nothing of the run's loop then lives
// past it, which else puts its sums on the stack.)
template <class ValueAt>
[[gnu::always_inline]] inline bool plain_by_sign(ValueAt value, std::size_t n, double& pos,
                                                 double& neg) {
  if (!may_sum_plainly(value, n)) return false;
  PlainRun plain;
  for (std::size_t i = 0; i < n; ++i) plain.add(value(i));
  if (!plain.exact(n)) return false;
  pos = plain.positive();
  neg = plain.negative();
  return true;
}

// Sums value(0) .. value(n - 1) by sign and hands them to take(pos, neg):
// two doubles where plain doubles sum them exactly, else two ExactSums.
template <class ValueAt, class Take>
[[gnu::always_inline]] inline void by_sign(ValueAt value, std::size_t n, Take&& take) {
  double pos = 0.0;
  double neg = 0.0;
  if (plain_by_sign(value, n, pos, neg)) {
    take(pos, neg);
    return;
  }
  const SignSums s = fixed_by_sign(value, n);
  take(s.pos, s.neg);
}

// A part of a stretch into a sum (a zero adds nothing, exactly: no branch on it).
[[gnu::always_inline]] inline void add_part(ExactSum& into, double part) {
  into.add(part);
}
[[gnu::always_inline]] inline void add_part(ExactSum& into, const ExactSum& part) {
  into.add(part);
}

// The kernels are inlined into the loops over runs: a call per run of four
// values costs a fifth of the run's time.
template <class ValueAt>
[[gnu::always_inline]] inline SignSums sum_by_sign(ValueAt value, std::size_t n) {
  if (goes_wide_by_value(value, n)) {
    SignSums s;
    for (std::size_t i = 0; i < n; ++i) add_wide_by_sign(s.pos, s.neg, value(i));
    return s;
  }
  // Short runs of floats too: their sums are made faster from plain parts.
  double pos = 0.0;
  double neg = 0.0;
  if (plain_by_sign(value, n, pos, neg)) return {ExactSum(pos), ExactSum(neg)};
  return fixed_by_sign(value, n);
}

template <class T>
[[gnu::always_inline]] inline SignSums sum_by_sign(const T* v, std::size_t n) {
  return sum_by_sign([v](std::size_t i) { return v[i]; }, n);
}

// A stretch of values by sign into two sums: positive into `pos`, the
// magnitudes of negative ones into `neg`.
template <class T>
[[gnu::always_inline]] inline void add_by_sign(ExactSum& pos, ExactSum& neg, const T* v,
                                               std::size_t n) {
  const auto value = [v](std::size_t i) { return v[i]; };
  if (goes_wide_by_value(value, n)) {
    for (std::size_t i = 0; i < n; ++i) add_wide_by_sign(pos, neg, v[i]);
    return;
  }
  if (n <= short_run) {
    for (std::size_t i = 0; i < n; ++i) add_one_by_sign(pos, neg, v[i]);
    return;
  }
  // Most runs of a well or drain record are zeros, not always a chunk of them.
  if (all_zero(v, n)) return;
  double p = 0.0;
  double q = 0.0;
  if (plain_by_sign(value, n, p, q)) {
    pos.add(p);
    neg.add(q);
    return;
  }
  const SignSums s = fixed_by_sign(value, n);
  pos.add(s.pos);
  neg.add(s.neg);
}

// Most cell records (wells, drains, rivers...) are zero almost everywhere:
// stretches are passed over where a chunk of zeros covers them, the chunks
// checked as the stretches' starts ascend.
template <class T>
class ZeroChunks {
 public:
  static constexpr std::size_t chunk = 64;
  explicit ZeroChunks(std::span<const T> values) : values_(values) {}

  bool covers(std::size_t start, std::size_t n) {
    if (start >= checked_end_) {
      const std::size_t m = std::min(chunk, values_.size() - start);
      zero_ = all_zero(values_.data() + start, m);
      checked_end_ = start + m;
    }
    return zero_ && start + n <= checked_end_;
  }

 private:
  std::span<const T> values_;
  std::size_t checked_end_ = 0;
  bool zero_ = false;
};

// Calls take(cell, value) once for every cell of 0 .. cells - 1 that the
// entries name: with the entry's double when it names the cell alone, with the
// ExactSum of its entries when it repeats. Only a list out of cell order is sorted.
template <class Take>
void sum_by_cell(std::span<const CellValue> entries, std::int64_t cells, Take&& take) {
  const auto inside = [cells](const CellValue& e) { return e.cell >= 0 && e.cell < cells; };
  std::int64_t last = -1;
  bool ascending = true;
  for (const CellValue& e : entries) {
    if (!inside(e)) continue;
    if (e.cell <= last) {
      ascending = false;
      break;
    }
    last = e.cell;
  }
  if (ascending) {
    for (const CellValue& e : entries) {
      if (inside(e)) take(e.cell, e.value);
    }
    return;
  }
  std::vector<CellValue> sorted;
  sorted.reserve(entries.size());
  for (const CellValue& e : entries) {
    if (inside(e)) sorted.push_back(e);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const CellValue& a, const CellValue& b) { return a.cell < b.cell; });
  for (std::size_t i = 0; i < sorted.size();) {
    const std::int64_t cell = sorted[i].cell;
    if (i + 1 == sorted.size() || sorted[i + 1].cell != cell) {
      take(cell, sorted[i++].value);
      continue;
    }
    ExactSum value;
    for (; i < sorted.size() && sorted[i].cell == cell; ++i) value.add(sorted[i].value);
    take(cell, value);
  }
}

}  // namespace keduza::budget
