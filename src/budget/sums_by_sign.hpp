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
// half their difference.
struct PlainRun {
  double sum = 0.0;
  double size = 0.0;
  int top = 0;              // the largest biased exponent
  int bottom = 1 << 30;     // the smallest of a nonzero value
  std::uint64_t spare = 0;  // significand bits beyond 24 (doubles), or exponent all ones

  template <class T>
  void add(T v) {
    const auto x = static_cast<double>(v);
    sum += x;
    size += std::fabs(x);
    int e = 0;
    if constexpr (sizeof(T) == 4) {
      e = static_cast<int>((std::bit_cast<std::uint32_t>(v) >> 23) & 0xffu);
      spare |= e == 0xff ? 1u : 0u;
    } else {
      const auto bits = std::bit_cast<std::uint64_t>(v);
      e = static_cast<int>((bits >> 52) & 0x7ffu);
      spare |= (bits & 0x1fffffffu) | (e == 0x7ff ? 1u : 0u);
    }
    bottom = std::min(bottom, x == 0.0 ? 1 << 30 : std::max(e, 1));
    top = std::max(top, e);
  }
  bool exact(std::size_t n) const {
    if (!(size < 0x1p1022)) return false;                  // beyond it a part could overflow
    if (top == 0 && bottom == 1 << 30) return spare == 0;  // zeros
    return spare == 0 && (top - bottom) + static_cast<int>(std::bit_width(n)) <= 29;
  }
  double positive() const { return (size + sum) * 0.5; }
  double negative() const { return (size - sum) * 0.5; }
};

// The sums by sign of value(0) .. value(n - 1) in fixed point.
template <class ValueAt>
SignSums fixed_by_sign(ValueAt value, std::size_t n) {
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

// Sums value(0) .. value(n - 1) by sign and hands them to take(pos, neg):
// two doubles where plain doubles sum them exactly, else two ExactSums.
template <class ValueAt, class Take>
void by_sign(ValueAt value, std::size_t n, Take&& take) {
  if constexpr (sizeof(value(0)) == 8) {
    // Doubles of more than 24 significant bits (most of them) never pass the test.
    if (n > 0 && (std::bit_cast<std::uint64_t>(value(0)) & 0x1fffffffu) != 0) {
      const SignSums s = fixed_by_sign(value, n);
      take(s.pos, s.neg);
      return;
    }
  }
  PlainRun plain;
  for (std::size_t i = 0; i < n; ++i) plain.add(value(i));
  if (plain.exact(n)) {
    take(plain.positive(), plain.negative());
    return;
  }
  const SignSums s = fixed_by_sign(value, n);
  take(s.pos, s.neg);
}

// A part of a stretch into a sum (a plain zero adds nothing).
inline void add_part(ExactSum& into, double part) {
  if (part != 0.0) into.add(part);
}
inline void add_part(ExactSum& into, const ExactSum& part) {
  into.add(part);
}

template <class ValueAt>
SignSums sum_by_sign(ValueAt value, std::size_t n) {
  SignSums s;
  by_sign(value, n, [&](const auto& pos, const auto& neg) {
    add_part(s.pos, pos);
    add_part(s.neg, neg);
  });
  return s;
}

template <class T>
SignSums sum_by_sign(const T* v, std::size_t n) {
  return sum_by_sign([v](std::size_t i) { return v[i]; }, n);
}

// A stretch of values by sign into two sums: positive into `pos`, the
// magnitudes of negative ones into `neg`.
template <class T>
void add_by_sign(ExactSum& pos, ExactSum& neg, const T* v, std::size_t n) {
  // Value by value where the run is too short to pay for a sum of its own.
  if (n <= (sizeof(T) == 8 ? 6 : 1)) {
    for (std::size_t i = 0; i < n; ++i) add_one_by_sign(pos, neg, v[i]);
    return;
  }
  by_sign([v](std::size_t i) { return v[i]; }, n,
          [&](const auto& p, const auto& q) {
            add_part(pos, p);
            add_part(neg, q);
          });
}

// Whether n values are all zero (of either sign).
template <class T>
bool all_zero(const T* v, std::size_t n) {
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  Bits any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= std::bit_cast<Bits>(v[i]);
  return (any << 1) == 0;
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
