// The passes: cell_term_pass = account_cell_term, column/row_face_pass =
// account_column_faces/account_row_faces, vertical_pass + layer_face_pass = account_layer_faces.
// The accounting as first designed: the budget file is read once per region number r = 0 up to
// the highest zone, and every record is swept in every pass; pass 0 fills only the whole-model
// totals, pass r only the slots of region r and the flows of its faces with higher-numbered
// regions. Slow and literal on purpose:
// the single-sweep routines must reproduce it bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "budget/tables.hpp"

namespace keduza::budget::reference {

struct Cells {
  int ncol;
  int nrow;
  int nlay;
  const std::vector<std::int32_t>& zones;
  const std::vector<float>& values;

  int ia(int i, int j, int k) const { return zones[at(i, j, k)]; }
  float b(int i, int j, int k) const { return values[at(i, j, k)]; }
  std::size_t at(int i, int j, int k) const {
    return static_cast<std::size_t>((i - 1) + ncol * (j - 1) + ncol * nrow * (k - 1));
  }
};

inline void cell_term_pass(const Cells& g, BudgetTable& budget_in, BudgetTable& budget_out,
                           TermTotals& total_in, TermTotals& total_out, int t, int r) {
  for (int k = 1; k <= g.nlay; ++k) {
    for (int j = 1; j <= g.nrow; ++j) {
      for (int i = 1; i <= g.ncol; ++i) {
        const float v = g.b(i, j, k);
        if (r == 0) {
          if (v > 0.0f) {
            total_in(t) = total_in(t) + v;
          } else {
            total_out(t) = total_out(t) - v;
          }
        } else if (g.ia(i, j, k) == r) {
          if (v > 0.0f) {
            budget_in(k, t, r) = budget_in(k, t, r) + v;
          } else {
            budget_out(k, t, r) = budget_out(k, t, r) - v;
          }
        }
      }
    }
  }
}

// column_face_pass, row_face_pass and layer_face_pass are one algorithm along different axes: the
// neighbours of cell (i, j, k) are at -(di, dj, dk) (lower-index face, the flow of that neighbour)
// and +(di, dj, dk) (higher-index face, the flow of the cell itself).
inline void exchange(const Cells& g, BudgetTable& budget_in, BudgetTable& budget_out,
                     FlowMatrix& flows, int t_lower, int t_upper, int r, int di, int dj, int dk) {
  if (r == 0) return;
  for (int k = 1; k <= g.nlay; ++k) {
    for (int j = 1; j <= g.nrow; ++j) {
      for (int i = 1; i <= g.ncol; ++i) {
        if (g.ia(i, j, k) != r) continue;
        const int index = di ? i : dj ? j : k;
        const int last = di ? g.ncol : dj ? g.nrow : g.nlay;
        if (index > 1) {
          const int o = g.ia(i - di, j - dj, k - dk);
          if (o != r) {
            const float q = g.b(i - di, j - dj, k - dk);
            if (q > 0.0f) {
              budget_in(k, t_lower, r) = budget_in(k, t_lower, r) + q;
              if (o > r) flows(o, r) = flows(o, r) + q;
            } else {
              budget_out(k, t_lower, r) = budget_out(k, t_lower, r) - q;
              if (o > r) flows(r, o) = flows(r, o) - q;
            }
          }
        }
        if (index < last) {
          const int o = g.ia(i + di, j + dj, k + dk);
          if (o != r) {
            const float q = g.b(i, j, k);
            if (q > 0.0f) {
              budget_out(k, t_upper, r) = budget_out(k, t_upper, r) + q;
              if (o > r) flows(r, o) = flows(r, o) + q;
            } else {
              budget_in(k, t_upper, r) = budget_in(k, t_upper, r) - q;
              if (o > r) flows(o, r) = flows(o, r) - q;
            }
          }
        }
      }
    }
  }
}

inline void column_face_pass(const Cells& g, BudgetTable& budget_in, BudgetTable& budget_out,
                             FlowMatrix& flows, int t, int r) {
  exchange(g, budget_in, budget_out, flows, t, t, r, 1, 0, 0);
}

inline void row_face_pass(const Cells& g, BudgetTable& budget_in, BudgetTable& budget_out,
                          FlowMatrix& flows, int t, int r) {
  exchange(g, budget_in, budget_out, flows, t, t, r, 0, 1, 0);
}

inline void layer_face_pass(const Cells& g, BudgetTable& budget_in, BudgetTable& budget_out,
                            FlowMatrix& flows, int s, int r) {
  exchange(g, budget_in, budget_out, flows, s, s + 1, r, 0, 0, 1);
}

inline void vertical_pass(const Cells& g, BudgetTable& budget_in, BudgetTable& budget_out, int t,
                          int r) {
  if (r == 0) return;
  for (int k = 1; k <= g.nlay; ++k) {
    for (int j = 1; j <= g.nrow; ++j) {
      for (int i = 1; i <= g.ncol; ++i) {
        if (g.ia(i, j, k) != r) continue;
        if (k > 1) {
          const float q = g.b(i, j, k - 1);
          if (q > 0.0f) {
            budget_in(k, t, r) = budget_in(k, t, r) + q;
          } else {
            budget_out(k, t, r) = budget_out(k, t, r) - q;
          }
        }
        if (k < g.nlay) {
          const float q = g.b(i, j, k);
          if (q > 0.0f) {
            budget_out(k, t + 1, r) = budget_out(k, t + 1, r) + q;
          } else {
            budget_in(k, t + 1, r) = budget_in(k, t + 1, r) - q;
          }
        }
      }
    }
  }
}

// The calls the scanner makes for one picked record in pass r.
inline void account(int term, const Cells& g, Accumulators& a, int r) {
  switch (term) {
    case 3:
      column_face_pass(g, a.budget_in, a.budget_out, a.flows, term, r);
      break;
    case 4:
      row_face_pass(g, a.budget_in, a.budget_out, a.flows, term, r);
      break;
    case 5:
      vertical_pass(g, a.budget_in, a.budget_out, term, r);
      layer_face_pass(g, a.budget_in, a.budget_out, a.flows, 15, r);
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
      cell_term_pass(g, a.budget_in, a.budget_out, a.total_in, a.total_out, term, r);
      break;
    default:
      break;
  }
}

struct Record {
  int term;
  std::vector<float> values;
};

// One pass per region number 0 up to the highest zone, every record in file order in each pass.
inline void run(int ncol, int nrow, int nlay, const std::vector<std::int32_t>& zones,
                const std::vector<Record>& records, Accumulators& a) {
  int highest = 0;
  for (const std::int32_t z : zones) {
    if (z > highest) highest = z;
  }
  for (int r = 0; r <= highest; ++r) {
    for (const Record& rec : records) {
      account(rec.term, Cells{ncol, nrow, nlay, zones, rec.values}, a, r);
    }
  }
}

}  // namespace keduza::budget::reference
