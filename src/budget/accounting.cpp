#include "budget/accounting.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace keduza::budget {

namespace {

using std::size_t;

// The sign rule without a branch: `in` is v when v > 0, else +0; `out` is v when it is not
// (zero, negative, NaN), else +0. Every sum starts at +0 and only grows by adding positives or
// subtracting non-positives, so it is never -0, and adding or subtracting +0 leaves its bits
// unchanged (a NaN sum is already quiet). So `sum = sum + in` and `other = other - out` give
// exactly what the branch would. The masks keep the compiler from turning the select back
// into a branch, which mispredicts on flows of mixed sign.
struct Split {
  float in;
  float out;
};

inline Split split(float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  const std::uint32_t in_mask = 0u - static_cast<std::uint32_t>(v > 0.0f);
  return {std::bit_cast<float>(bits & in_mask), std::bit_cast<float>(bits & ~in_mask)};
}

constexpr size_t zero_block = 16;

// True when every value is +0 or -0 (NaN is not).
inline bool all_zero(Values v) {
  std::uint32_t any = 0;
  for (const float x : v) any |= std::bit_cast<std::uint32_t>(x) << 1;
  return any == 0;
}

inline size_t plane_size(const Grid& grid) {
  return static_cast<size_t>(grid.ncol) * static_cast<size_t>(grid.nrow);
}

// The caller keeps NLAY within the tables and hands arrays of at least one value per cell.
inline void check_sizes([[maybe_unused]] Zones IA, [[maybe_unused]] Values B,
                        [[maybe_unused]] const Grid& grid) {
  assert(grid.nlay <= max_layers);
  assert(IA.size() >= static_cast<size_t>(grid.cells()));
  assert(B.size() >= static_cast<size_t>(grid.cells()));
}

// In/out sums of N consecutive term slots of one layer, for the zone of the current run of
// cells, kept in registers while the zone stays the same. Loading, adding and storing back
// rounds exactly as adding in place. Cells of zone <= 0 add into scratch that is never stored.
template <int N>
class RegionRun {
 public:
  RegionRun(BudgetTable& in, BudgetTable& out, int k, int t) : in_(in), out_(out), k_(k), t_(t) {}
  RegionRun(const RegionRun&) = delete;
  RegionRun& operator=(const RegionRun&) = delete;
  ~RegionRun() { store(); }

  void at(int zone) {
    if (zone == zone_) return;
    store();
    zone_ = zone;
    for (int i = 0; i < N; ++i) {
      const auto s = static_cast<size_t>(i);
      in_sum[s] = zone_ > 0 ? in_(k_, t_ + i, zone_) : 0.0f;
      out_sum[s] = zone_ > 0 ? out_(k_, t_ + i, zone_) : 0.0f;
    }
  }

  std::array<float, N> in_sum{};
  std::array<float, N> out_sum{};

 private:
  void store() {
    if (zone_ <= 0) return;
    for (int i = 0; i < N; ++i) {
      in_(k_, t_ + i, zone_) = in_sum[static_cast<size_t>(i)];
      out_(k_, t_ + i, zone_) = out_sum[static_cast<size_t>(i)];
    }
  }

  BudgetTable& in_;
  BudgetTable& out_;
  int k_;
  int t_;
  int zone_ = 0;
};

// Exchange of region r with zone o across one face. FLOWMAT only takes the face from the side
// of the smaller region number, so each face between two regions reaches it once.
struct Exchange {
  BudgetTable& in;
  BudgetTable& out;
  FlowMatrix& flow;

  // Lower-index face: q > 0 is water entering r from o.
  void enter(int k, int t, int r, int o, float q) {
    const Split v = split(q);
    float& bin = in(k, t, r);
    float& bout = out(k, t, r);
    bin = bin + v.in;
    bout = bout - v.out;
    if (o > r) {
      float& to_r = flow(o, r);
      float& from_r = flow(r, o);
      to_r = to_r + v.in;
      from_r = from_r - v.out;
    }
  }

  // Higher-index face: q > 0 is water leaving r into o.
  void leave(int k, int t, int r, int o, float q) {
    const Split v = split(q);
    float& bin = in(k, t, r);
    float& bout = out(k, t, r);
    bout = bout + v.in;
    bin = bin - v.out;
    if (o > r) {
      float& from_r = flow(r, o);
      float& to_r = flow(o, r);
      from_r = from_r + v.in;
      to_r = to_r - v.out;
    }
  }

  // Both faces of cell c along one axis (neighbours at c - step and c + step), lower-index face
  // first. Same-zone neighbours are no exchange; zone <= 0 cells have no budget of their own.
  template <bool Lower, bool Upper>
  void cell(Zones IA, Values B, size_t c, size_t step, int k, int t_lower, int t_upper) {
    const int r = IA[c];
    if (r <= 0) return;
    if constexpr (Lower) {
      const int o = IA[c - step];
      if (o != r) enter(k, t_lower, r, o, B[c - step]);
    }
    if constexpr (Upper) {
      const int o = IA[c + step];
      if (o != r) leave(k, t_upper, r, o, B[c]);
    }
  }

  // All cells of [first, last), with faces on the sides the flags say.
  template <bool Lower, bool Upper>
  void cells(Zones IA, Values B, size_t first, size_t last, size_t step, int k, int t_lower,
             int t_upper) {
    for (size_t c = first; c < last; ++c) cell<Lower, Upper>(IA, B, c, step, k, t_lower, t_upper);
  }

  // A row, layer or block of cells whose faces along the axis all exist or not alike.
  void cells(Zones IA, Values B, size_t first, size_t last, size_t step, bool lower, bool upper,
             int k, int t_lower, int t_upper) {
    if (lower && upper) {
      cells<true, true>(IA, B, first, last, step, k, t_lower, t_upper);
    } else if (lower) {
      cells<true, false>(IA, B, first, last, step, k, t_lower, t_upper);
    } else if (upper) {
      cells<false, true>(IA, B, first, last, step, k, t_lower, t_upper);
    }
  }
};

}  // namespace

void balan(Zones IA, Values B, BudgetTable& BUDIN, BudgetTable& BUDOUT, TermTotals& TOTIN,
           TermTotals& TOTOUT, int t, const Grid& grid) {
  if (grid.cells() == 0) return;
  check_sizes(IA, B, grid);
  const size_t plane = plane_size(grid);
  float total_in = TOTIN(t);
  float total_out = TOTOUT(t);
  for (int k = 1; k <= grid.nlay; ++k) {
    const size_t first = static_cast<size_t>(k - 1) * plane;
    RegionRun<1> run(BUDIN, BUDOUT, k, t);
    const size_t last = first + plane;
    for (size_t c = first; c < last;) {
      // Most cell terms (wells, drains, rivers, ...) are zero almost everywhere, and a zero of
      // either sign changes no sum: blocks of zeros are passed over whole.
      if (last - c >= zero_block && all_zero(B.subspan(c, zero_block))) {
        c += zero_block;
        continue;
      }
      const size_t end = std::min(last, c + zero_block);
      for (; c < end; ++c) {
        const Split v = split(B[c]);
        total_in = total_in + v.in;
        total_out = total_out - v.out;
        run.at(IA[c]);
        run.in_sum[0] = run.in_sum[0] + v.in;
        run.out_sum[0] = run.out_sum[0] - v.out;
      }
    }
  }
  TOTIN(t) = total_in;
  TOTOUT(t) = total_out;
}

void right(Zones IA, Values B, BudgetTable& BUDIN, BudgetTable& BUDOUT, FlowMatrix& FLOWMAT, int t,
           const Grid& grid) {
  if (grid.cells() == 0 || grid.ncol < 2) return;
  check_sizes(IA, B, grid);
  const auto ncol = static_cast<size_t>(grid.ncol);
  const size_t plane = plane_size(grid);
  Exchange x{BUDIN, BUDOUT, FLOWMAT};
  for (int k = 1; k <= grid.nlay; ++k) {
    const size_t layer = static_cast<size_t>(k - 1) * plane;
    for (size_t row = layer; row < layer + plane; row += ncol) {
      // First column has no left face, last column's right face is the grid boundary.
      x.cell<false, true>(IA, B, row, 1, k, t, t);
      x.cells<true, true>(IA, B, row + 1, row + ncol - 1, 1, k, t, t);
      x.cell<true, false>(IA, B, row + ncol - 1, 1, k, t, t);
    }
  }
}

void front(Zones IA, Values B, BudgetTable& BUDIN, BudgetTable& BUDOUT, FlowMatrix& FLOWMAT, int t,
           const Grid& grid) {
  if (grid.cells() == 0 || grid.nrow < 2) return;
  check_sizes(IA, B, grid);
  const auto ncol = static_cast<size_t>(grid.ncol);
  const size_t plane = plane_size(grid);
  Exchange x{BUDIN, BUDOUT, FLOWMAT};
  for (int k = 1; k <= grid.nlay; ++k) {
    const size_t layer = static_cast<size_t>(k - 1) * plane;
    for (int j = 1; j <= grid.nrow; ++j) {
      const size_t row = layer + static_cast<size_t>(j - 1) * ncol;
      x.cells(IA, B, row, row + ncol, ncol, j > 1, j < grid.nrow, k, t, t);
    }
  }
}

void lower1(Zones IA, Values B, BudgetTable& BUDIN, BudgetTable& BUDOUT, int t, const Grid& grid) {
  if (grid.cells() == 0 || grid.nlay < 2) return;
  check_sizes(IA, B, grid);
  const size_t plane = plane_size(grid);
  for (int k = 1; k <= grid.nlay; ++k) {
    const size_t first = static_cast<size_t>(k - 1) * plane;
    const bool upper = k > 1;
    const bool lower = k < grid.nlay;
    // Slot t: upper face, flow from the cell above; slot t + 1: lower face, flow into the
    // cell below. Every neighbour counts, whatever its zone.
    RegionRun<2> run(BUDIN, BUDOUT, k, t);
    for (size_t c = first; c < first + plane; ++c) {
      run.at(IA[c]);
      if (upper) {
        const Split v = split(B[c - plane]);
        run.in_sum[0] = run.in_sum[0] + v.in;
        run.out_sum[0] = run.out_sum[0] - v.out;
      }
      if (lower) {
        const Split v = split(B[c]);
        run.out_sum[1] = run.out_sum[1] + v.in;
        run.in_sum[1] = run.in_sum[1] - v.out;
      }
    }
  }
}

void lower2(Zones IA, Values B, BudgetTable& BUDIN, BudgetTable& BUDOUT, FlowMatrix& FLOWMAT, int s,
            const Grid& grid) {
  if (grid.cells() == 0 || grid.nlay < 2) return;
  check_sizes(IA, B, grid);
  const size_t plane = plane_size(grid);
  Exchange x{BUDIN, BUDOUT, FLOWMAT};
  for (int k = 1; k <= grid.nlay; ++k) {
    const size_t first = static_cast<size_t>(k - 1) * plane;
    x.cells(IA, B, first, first + plane, plane, k > 1, k < grid.nlay, k, s, s + 1);
  }
}

void account(int term, Zones IA, Values B, Accumulators& acc, const Grid& grid) {
  switch (term) {
    case 3:
      right(IA, B, acc.BUDIN, acc.BUDOUT, acc.FLOWMAT, term, grid);
      break;
    case 4:
      front(IA, B, acc.BUDIN, acc.BUDOUT, acc.FLOWMAT, term, grid);
      break;
    case 5:
      lower1(IA, B, acc.BUDIN, acc.BUDOUT, term, grid);
      lower2(IA, B, acc.BUDIN, acc.BUDOUT, acc.FLOWMAT, 15, grid);
      break;
    case 1:
    case 2:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 17:
    case 18:
      balan(IA, B, acc.BUDIN, acc.BUDOUT, acc.TOTIN, acc.TOTOUT, term, grid);
      break;
    default:  // 0 (unknown label), 14 (read, not accounted)
      break;
  }
}

}  // namespace keduza::budget
