// The five accumulator tables. Fixed capacities, 1-based indices, first index
// fastest, 32-bit floats; every addition is rounded to 32 bits where it happens.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>

namespace keduza::budget {

inline constexpr int max_layers = 80;
inline constexpr int term_slots = 18;
inline constexpr int max_regions = 250;
// Cells of a grid: zone and record arrays are indexed by 32-bit integers.
inline constexpr std::int64_t max_cells = 2147483647;

// budget_in / budget_out: (layer k, term t, region r), k fastest.
class BudgetTable {
 public:
  static constexpr std::size_t size = std::size_t{max_layers} * term_slots * max_regions;
  float& operator()(int k, int t, int r) { return v_[index(k, t, r)]; }
  float operator()(int k, int t, int r) const { return v_[index(k, t, r)]; }
  static constexpr std::size_t index(int k, int t, int r) {
    // The indices are at most 80, 18 and 250: the int arithmetic cannot overflow.
    const int at = (k - 1) + max_layers * (t - 1) + max_layers * term_slots * (r - 1);
    return static_cast<std::size_t>(at);
  }
  std::span<float> raw() { return v_; }
  std::span<const float> raw() const { return v_; }

 private:
  std::array<float, size> v_{};
};

// total_in / total_out: term t.
class TermTotals {
 public:
  float& operator()(int t) { return v_[static_cast<std::size_t>(t - 1)]; }
  float operator()(int t) const { return v_[static_cast<std::size_t>(t - 1)]; }
  std::span<float> raw() { return v_; }
  std::span<const float> raw() const { return v_; }

 private:
  std::array<float, term_slots> v_{};
};

// flows: (from region i, to region j), i fastest.
class FlowMatrix {
 public:
  static constexpr std::size_t size = std::size_t{max_regions} * max_regions;
  float& operator()(int i, int j) { return v_[index(i, j)]; }
  float operator()(int i, int j) const { return v_[index(i, j)]; }
  static constexpr std::size_t index(int i, int j) {
    const int at = (i - 1) + max_regions * (j - 1);
    return static_cast<std::size_t>(at);
  }
  std::span<float> raw() { return v_; }
  std::span<const float> raw() const { return v_; }

 private:
  std::array<float, size> v_{};
};

// The dialogue's tables of one step (about 3 MB: the driver keeps two sets on the heap).
struct Accumulators {
  BudgetTable budget_in;
  BudgetTable budget_out;
  TermTotals total_in;
  TermTotals total_out;
  FlowMatrix flows;

  // All five back to zero, in place (they are too large to replace by a temporary).
  void clear() {
    for (const std::span<float> t :
         {budget_in.raw(), budget_out.raw(), total_in.raw(), total_out.raw(), flows.raw()}) {
      std::fill(t.begin(), t.end(), 0.0f);
    }
  }
};

// The grid: layers, rows and columns (from the replies, --grid or the budget file).
struct Grid {
  std::int32_t ncol = 0;
  std::int32_t nrow = 0;
  std::int32_t nlay = 0;
  // Columns x rows x layers; 0 when a count is not positive. A product beyond
  // 64 bits saturates at the largest value, so a size check on it cannot be
  // passed by a product that wrapped around.
  std::int64_t cells() const {
    if (ncol <= 0 || nrow <= 0 || nlay <= 0) return 0;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const std::int64_t layer = std::int64_t{ncol} * nrow;  // below 2^62: cannot overflow
    return layer > most / nlay ? most : layer * nlay;
  }
  friend bool operator==(const Grid&, const Grid&) = default;
  // "3 x 10 x 12": layers x rows x columns, as messages give a grid.
  std::string counts_text() const {
    return std::to_string(nlay) + " x " + std::to_string(nrow) + " x " + std::to_string(ncol);
  }
};

// The grids the tables take: 1 to max_layers layers, positive counts, at most max_cells cells.
inline bool within_limits(const Grid& g) {
  return g.nlay >= 1 && g.nlay <= max_layers && g.nrow >= 1 && g.ncol >= 1 &&
         g.cells() <= max_cells;
}

}  // namespace keduza::budget
