#include "budget/accounting.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "budget/terms.hpp"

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

// Cells are taken in blocks whose signs are split ahead in one vectorisable loop, so the
// serial sums below only add and subtract.
constexpr size_t block = 64;

struct SplitBlock {
  std::array<float, block> in;
  std::array<float, block> out;

  void fill(const float* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const Split s = split(b[i]);
      in[i] = s.in;
      out[i] = s.out;
    }
  }
};

inline bool is_zero(float x) {
  return (std::bit_cast<std::uint32_t>(x) << 1) == 0;
}

// True when every value of a block is +0 or -0 (NaN is not).
inline bool all_zero(const float* b) {
  std::uint32_t any = 0;
  for (size_t i = 0; i < block; ++i) any |= std::bit_cast<std::uint32_t>(b[i]);
  return (any << 1) == 0;
}

inline unsigned zero_count(const float* b) {
  unsigned zeros = 0;
  for (size_t i = 0; i < block; ++i) zeros += is_zero(b[i]) ? 1u : 0u;
  return zeros;
}

inline size_t plane_size(const Grid& grid) {
  return static_cast<size_t>(grid.ncol) * static_cast<size_t>(grid.nrow);
}

// Distance between the slots of consecutive regions in budget_in / budget_out.
constexpr size_t region_stride = BudgetTable::index(1, 1, 2) - BudgetTable::index(1, 1, 1);

inline size_t region_offset(int r) {
  return static_cast<size_t>(r - 1) * region_stride;
}

// Region 1's slot (k, t) of a table; region r's is region_offset(r) further on.
inline float* slot_row(BudgetTable& table, int k, int t) {
  return table.raw().data() + BudgetTable::index(k, t, 1);
}

// The caller keeps the layer count within the tables and hands arrays of at least one value per
// cell.
inline void check_sizes([[maybe_unused]] Zones zones, [[maybe_unused]] Values values,
                        [[maybe_unused]] const Grid& grid) {
  assert(grid.nlay <= max_layers);
  assert(zones.size() >= static_cast<size_t>(grid.cells()));
  assert(values.size() >= static_cast<size_t>(grid.cells()));
}

// In/out sums of N term slots of one layer, for the zone of the current run of cells, kept in
// registers while the zone stays the same. Loading, adding and storing back rounds exactly as
// adding in place. Cells of zone <= 0 add into scratch that is never stored.
template <size_t N>
class RegionRun {
 public:
  RegionRun(BudgetTable& in, BudgetTable& out, int k, const std::array<int, N>& slots) {
    for (size_t i = 0; i < N; ++i) {
      in_[i] = slot_row(in, k, slots[i]);
      out_[i] = slot_row(out, k, slots[i]);
    }
  }
  RegionRun(const RegionRun&) = delete;
  RegionRun& operator=(const RegionRun&) = delete;
  ~RegionRun() { store(); }

  void at(int zone) {
    if (zone != zone_) change(zone);
  }

  std::array<float, N> in_sum{};
  std::array<float, N> out_sum{};

 private:
  void change(int zone) {
    store();
    zone_ = zone;
    const size_t at = zone > 0 ? region_offset(zone) : 0;
    for (size_t i = 0; i < N; ++i) {
      in_sum[i] = zone > 0 ? in_[i][at] : 0.0f;
      out_sum[i] = zone > 0 ? out_[i][at] : 0.0f;
    }
  }

  void store() {
    if (zone_ <= 0) return;
    const size_t at = region_offset(zone_);
    for (size_t i = 0; i < N; ++i) {
      in_[i][at] = in_sum[i];
      out_[i][at] = out_sum[i];
    }
  }

  std::array<float*, N> in_{};
  std::array<float*, N> out_{};
  int zone_ = 0;
};

// flows by its raw storage: flow(i, j) one face's worth for regions i and j.
struct Flow {
  float* f;
  float& operator()(int i, int j) const { return f[FlowMatrix::index(i, j)]; }
};

// Exchange of region r with zone o across faces of one layer. flows only takes the face from
// the side of the smaller region number, so each face between two regions reaches it once.
struct Exchange {
  float* in;  // slot t of region 1
  float* out;
  Flow flow;

  Exchange(BudgetTable& budget_in, BudgetTable& budget_out, FlowMatrix& f, int k, int t)
      : in(slot_row(budget_in, k, t)), out(slot_row(budget_out, k, t)), flow{f.raw().data()} {}

  // Lower-index face: q > 0 is water entering r from o.
  void enter(int r, int o, float q) const {
    const Split v = split(q);
    const size_t at = region_offset(r);
    float& bin = in[at];
    float& bout = out[at];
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
  void leave(int r, int o, float q) const {
    const Split v = split(q);
    const size_t at = region_offset(r);
    float& bin = in[at];
    float& bout = out[at];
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
  void cell(const std::int32_t* ia, const float* b, size_t c, size_t step) const {
    const int r = ia[c];
    if (r <= 0) return;
    if constexpr (Lower) {
      const int o = ia[c - step];
      if (o != r) enter(r, o, b[c - step]);
    }
    if constexpr (Upper) {
      const int o = ia[c + step];
      if (o != r) leave(r, o, b[c]);
    }
  }

  // All cells of [first, last), with faces on the sides the flags say.
  template <bool Lower, bool Upper>
  void cells(const std::int32_t* ia, const float* b, size_t first, size_t last, size_t step) const {
    for (size_t c = first; c < last; ++c) cell<Lower, Upper>(ia, b, c, step);
  }

  // A row or layer of cells whose faces along the axis all exist or not alike.
  void cells(const std::int32_t* ia, const float* b, size_t first, size_t last, size_t step,
             bool lower, bool upper) const {
    if (lower && upper) {
      cells<true, true>(ia, b, first, last, step);
    } else if (lower) {
      cells<true, false>(ia, b, first, last, step);
    } else if (upper) {
      cells<false, true>(ia, b, first, last, step);
    }
  }
};

// Cell term over [c, last) one cell at a time, zeros passed over.
inline void balan_cells(const std::int32_t* ia, const float* b, size_t c, size_t last,
                        RegionRun<1>& run, float& total_in, float& total_out) {
  for (; c < last; ++c) {
    if (is_zero(b[c])) continue;
    const Split v = split(b[c]);
    total_in = total_in + v.in;
    total_out = total_out - v.out;
    run.at(ia[c]);
    run.in_sum[0] = run.in_sum[0] + v.in;
    run.out_sum[0] = run.out_sum[0] - v.out;
  }
}

// Layer faces of layer k, in the slots of run: 0 and 1 (exchange upper and lower) take every
// neighbour, whatever its zone; 2 and 3 (exchange with other zones) and flows only the faces
// to other zones. The two pairs differ, so doing both per cell gives every slot its additions
// in the same order as two walks, one per pair, would.
template <bool Upper, bool Lower>
void lower_layer(const std::int32_t* ia, const float* b, size_t first, size_t plane,
                 RegionRun<4>& run, Flow flow) {
  SplitBlock up;
  SplitBlock down;
  for (size_t c0 = first; c0 < first + plane; c0 += block) {
    const size_t n = std::min(block, first + plane - c0);
    if constexpr (Upper) up.fill(b + c0 - plane, n);
    if constexpr (Lower) down.fill(b + c0, n);
    for (size_t i = 0; i < n; ++i) {
      const size_t c = c0 + i;
      const int r = ia[c];
      run.at(r);
      if constexpr (Upper) {
        run.in_sum[0] = run.in_sum[0] + up.in[i];
        run.out_sum[0] = run.out_sum[0] - up.out[i];
      }
      if constexpr (Lower) {
        run.out_sum[1] = run.out_sum[1] + down.in[i];
        run.in_sum[1] = run.in_sum[1] - down.out[i];
      }
      if (r <= 0) continue;
      if constexpr (Upper) {
        const int o = ia[c - plane];
        if (o != r) {
          run.in_sum[2] = run.in_sum[2] + up.in[i];
          run.out_sum[2] = run.out_sum[2] - up.out[i];
          if (o > r) {
            float& to_r = flow(o, r);
            float& from_r = flow(r, o);
            to_r = to_r + up.in[i];
            from_r = from_r - up.out[i];
          }
        }
      }
      if constexpr (Lower) {
        const int o = ia[c + plane];
        if (o != r) {
          run.out_sum[3] = run.out_sum[3] + down.in[i];
          run.in_sum[3] = run.in_sum[3] - down.out[i];
          if (o > r) {
            float& from_r = flow(r, o);
            float& to_r = flow(o, r);
            from_r = from_r + down.in[i];
            to_r = to_r - down.out[i];
          }
        }
      }
    }
  }
}

}  // namespace

void account_cell_term(Zones zones, Values values, BudgetTable& budget_in, BudgetTable& budget_out,
                       TermTotals& model_in, TermTotals& model_out, int t, const Grid& grid) {
  if (grid.cells() == 0) return;
  check_sizes(zones, values, grid);
  const size_t plane = plane_size(grid);
  const std::int32_t* ia = zones.data();
  const float* b = values.data();
  float total_in = model_in(t);
  float total_out = model_out(t);
  SplitBlock v;
  for (int k = 1; k <= grid.nlay; ++k) {
    const size_t first = static_cast<size_t>(k - 1) * plane;
    const size_t last = first + plane;
    RegionRun<1> run(budget_in, budget_out, k, {t});
    size_t c = first;
    for (; last - c >= block; c += block) {
      // Most cell terms (wells, drains, rivers, ...) are zero almost everywhere, and a zero of
      // either sign changes no sum: zero blocks are passed over whole, sparse ones cell by cell.
      if (all_zero(b + c)) continue;
      if (zero_count(b + c) > block / 4) {
        balan_cells(ia, b, c, c + block, run, total_in, total_out);
        continue;
      }
      v.fill(b + c, block);
      for (size_t i = 0; i < block; ++i) {
        total_in = total_in + v.in[i];
        total_out = total_out - v.out[i];
        run.at(ia[c + i]);
        run.in_sum[0] = run.in_sum[0] + v.in[i];
        run.out_sum[0] = run.out_sum[0] - v.out[i];
      }
    }
    balan_cells(ia, b, c, last, run, total_in, total_out);
  }
  model_in(t) = total_in;
  model_out(t) = total_out;
}

void account_column_faces(Zones zones, Values values, BudgetTable& budget_in,
                          BudgetTable& budget_out, FlowMatrix& flows, int t, const Grid& grid) {
  if (grid.cells() == 0 || grid.ncol < 2) return;
  check_sizes(zones, values, grid);
  const auto ncol = static_cast<size_t>(grid.ncol);
  const size_t plane = plane_size(grid);
  const std::int32_t* ia = zones.data();
  const float* b = values.data();
  const Flow flow{flows.raw().data()};
  for (int k = 1; k <= grid.nlay; ++k) {
    float* const bin = slot_row(budget_in, k, t);
    float* const bout = slot_row(budget_out, k, t);
    const size_t layer = static_cast<size_t>(k - 1) * plane;
    for (size_t row = layer; row < layer + plane; row += ncol) {
      // Walked face by face: the right face of c is the left face of c + 1, and the faces of
      // one region arrive in the same order as its cells' left-then-right faces would.
      int a = ia[row];
      for (size_t c = row; c < row + ncol - 1; ++c) {
        const int z = ia[c + 1];
        if (z != a) {
          const Split v = split(b[c]);
          if (a > 0) {  // leaves a
            const size_t at = region_offset(a);
            bout[at] = bout[at] + v.in;
            bin[at] = bin[at] - v.out;
          }
          if (z > 0) {  // enters z
            const size_t at = region_offset(z);
            bin[at] = bin[at] + v.in;
            bout[at] = bout[at] - v.out;
          }
          if (a > 0 && z > 0) {  // from the side of the smaller region, either way a into z
            float& a_to_z = flow(a, z);
            float& z_to_a = flow(z, a);
            a_to_z = a_to_z + v.in;
            z_to_a = z_to_a - v.out;
          }
        }
        a = z;
      }
    }
  }
}

void account_row_faces(Zones zones, Values values, BudgetTable& budget_in, BudgetTable& budget_out,
                       FlowMatrix& flows, int t, const Grid& grid) {
  if (grid.cells() == 0 || grid.nrow < 2) return;
  check_sizes(zones, values, grid);
  const auto ncol = static_cast<size_t>(grid.ncol);
  const size_t plane = plane_size(grid);
  for (int k = 1; k <= grid.nlay; ++k) {
    const Exchange x(budget_in, budget_out, flows, k, t);
    const size_t layer = static_cast<size_t>(k - 1) * plane;
    for (int j = 1; j <= grid.nrow; ++j) {
      const size_t row = layer + static_cast<size_t>(j - 1) * ncol;
      x.cells(zones.data(), values.data(), row, row + ncol, ncol, j > 1, j < grid.nrow);
    }
  }
}

void account_layer_faces(Zones zones, Values values, BudgetTable& budget_in,
                         BudgetTable& budget_out, FlowMatrix& flows, const Grid& grid) {
  if (grid.cells() == 0 || grid.nlay < 2) return;
  check_sizes(zones, values, grid);
  const size_t plane = plane_size(grid);
  const Flow flow{flows.raw().data()};
  static constexpr std::array<int, 4> slots{term::exchange_upper, term::exchange_lower,
                                            term::other_zones_upper, term::other_zones_lower};
  for (int k = 1; k <= grid.nlay; ++k) {
    const size_t first = static_cast<size_t>(k - 1) * plane;
    RegionRun<4> run(budget_in, budget_out, k, slots);
    if (k == 1) {
      lower_layer<false, true>(zones.data(), values.data(), first, plane, run, flow);
    } else if (k == grid.nlay) {
      lower_layer<true, false>(zones.data(), values.data(), first, plane, run, flow);
    } else {
      lower_layer<true, true>(zones.data(), values.data(), first, plane, run, flow);
    }
  }
}

void account(int t, Zones zones, Values values, Accumulators& acc, const Grid& grid) {
  switch (t) {
    case term::right_face:
      account_column_faces(zones, values, acc.budget_in, acc.budget_out, acc.flows, t, grid);
      break;
    case term::front_face:
      account_row_faces(zones, values, acc.budget_in, acc.budget_out, acc.flows, t, grid);
      break;
    case term::lower_face:
      account_layer_faces(zones, values, acc.budget_in, acc.budget_out, acc.flows, grid);
      break;
    case term::storage:
    case term::constant_head:
    case term::wells:
    case term::drains:
    case term::recharge:
    case term::et:
    case term::river_leakage:
    case term::head_dep_bounds:
    case term::stream_leakage:
    case term::interbed_storage:
    case term::reservoir_leakage:
      account_cell_term(zones, values, acc.budget_in, acc.budget_out, acc.total_in, acc.total_out,
                        t, grid);
      break;
    default:  // term::none, term::stream_flow_out, and the slots no label fills
      break;
  }
}

}  // namespace keduza::budget
