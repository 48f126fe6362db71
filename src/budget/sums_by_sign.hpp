// The accounting's one way of adding values: by their sign into exact sums,
// and a list's entries by cell (a cell named more than once is one value, the
// exact sum of its entries).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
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

template <class T>
inline void add_by_sign(ExactSum& pos, ExactSum& neg, const T* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const T x = v[i];
    if (x != x) [[unlikely]] {
      pos.add(x);
      neg.add(x);
      continue;
    }
    // A zero adds nothing to either; no branch on the sign of mixed flows.
    (std::signbit(x) ? neg : pos).add_magnitude(x);
  }
}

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
