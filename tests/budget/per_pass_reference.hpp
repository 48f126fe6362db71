// Glossary: balan = account_cell_term, right/front = account_column_faces/account_row_faces,
// lower1+lower2 = account_layer_faces; BUDIN, BUDOUT, TOTIN, TOTOUT, FLOWMAT = budget_in,
// budget_out, total_in, total_out, flows; IA = zones, NREG = the highest zone. The accounting as
// first designed: the budget file is read once per region number r = 0..NREG, and every record is
// swept in every pass; pass 0 fills only the whole-model totals, pass r only the slots of region r
// and the FLOWMAT entries of its faces with higher-numbered regions. Slow and literal on purpose:
// the single-sweep routines must reproduce it bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "budget/tables.hpp"

namespace keduza::budget::reference {

struct Cells {
  int NCOL;
  int NROW;
  int NLAY;
  const std::vector<std::int32_t>& IA;
  const std::vector<float>& B;

  int ia(int i, int j, int k) const { return IA[at(i, j, k)]; }
  float b(int i, int j, int k) const { return B[at(i, j, k)]; }
  std::size_t at(int i, int j, int k) const {
    return static_cast<std::size_t>((i - 1) + NCOL * (j - 1) + NCOL * NROW * (k - 1));
  }
};

inline void balan(const Cells& g, BudgetTable& BUDIN, BudgetTable& BUDOUT, TermTotals& TOTIN,
                  TermTotals& TOTOUT, int t, int r) {
  for (int k = 1; k <= g.NLAY; ++k) {
    for (int j = 1; j <= g.NROW; ++j) {
      for (int i = 1; i <= g.NCOL; ++i) {
        const float v = g.b(i, j, k);
        if (r == 0) {
          if (v > 0.0f) {
            TOTIN(t) = TOTIN(t) + v;
          } else {
            TOTOUT(t) = TOTOUT(t) - v;
          }
        } else if (g.ia(i, j, k) == r) {
          if (v > 0.0f) {
            BUDIN(k, t, r) = BUDIN(k, t, r) + v;
          } else {
            BUDOUT(k, t, r) = BUDOUT(k, t, r) - v;
          }
        }
      }
    }
  }
}

// right, front and lower2 are one algorithm along different axes: the neighbours of cell
// (i, j, k) are at -(di, dj, dk) (lower-index face, flow B of that neighbour) and +(di, dj, dk)
// (higher-index face, flow B of the cell itself).
inline void exchange(const Cells& g, BudgetTable& BUDIN, BudgetTable& BUDOUT, FlowMatrix& FLOWMAT,
                     int t_lower, int t_upper, int r, int di, int dj, int dk) {
  if (r == 0) return;
  for (int k = 1; k <= g.NLAY; ++k) {
    for (int j = 1; j <= g.NROW; ++j) {
      for (int i = 1; i <= g.NCOL; ++i) {
        if (g.ia(i, j, k) != r) continue;
        const int index = di ? i : dj ? j : k;
        const int last = di ? g.NCOL : dj ? g.NROW : g.NLAY;
        if (index > 1) {
          const int o = g.ia(i - di, j - dj, k - dk);
          if (o != r) {
            const float q = g.b(i - di, j - dj, k - dk);
            if (q > 0.0f) {
              BUDIN(k, t_lower, r) = BUDIN(k, t_lower, r) + q;
              if (o > r) FLOWMAT(o, r) = FLOWMAT(o, r) + q;
            } else {
              BUDOUT(k, t_lower, r) = BUDOUT(k, t_lower, r) - q;
              if (o > r) FLOWMAT(r, o) = FLOWMAT(r, o) - q;
            }
          }
        }
        if (index < last) {
          const int o = g.ia(i + di, j + dj, k + dk);
          if (o != r) {
            const float q = g.b(i, j, k);
            if (q > 0.0f) {
              BUDOUT(k, t_upper, r) = BUDOUT(k, t_upper, r) + q;
              if (o > r) FLOWMAT(r, o) = FLOWMAT(r, o) + q;
            } else {
              BUDIN(k, t_upper, r) = BUDIN(k, t_upper, r) - q;
              if (o > r) FLOWMAT(o, r) = FLOWMAT(o, r) - q;
            }
          }
        }
      }
    }
  }
}

inline void right(const Cells& g, BudgetTable& BUDIN, BudgetTable& BUDOUT, FlowMatrix& FLOWMAT,
                  int t, int r) {
  exchange(g, BUDIN, BUDOUT, FLOWMAT, t, t, r, 1, 0, 0);
}

inline void front(const Cells& g, BudgetTable& BUDIN, BudgetTable& BUDOUT, FlowMatrix& FLOWMAT,
                  int t, int r) {
  exchange(g, BUDIN, BUDOUT, FLOWMAT, t, t, r, 0, 1, 0);
}

inline void lower2(const Cells& g, BudgetTable& BUDIN, BudgetTable& BUDOUT, FlowMatrix& FLOWMAT,
                   int s, int r) {
  exchange(g, BUDIN, BUDOUT, FLOWMAT, s, s + 1, r, 0, 0, 1);
}

inline void lower1(const Cells& g, BudgetTable& BUDIN, BudgetTable& BUDOUT, int t, int r) {
  if (r == 0) return;
  for (int k = 1; k <= g.NLAY; ++k) {
    for (int j = 1; j <= g.NROW; ++j) {
      for (int i = 1; i <= g.NCOL; ++i) {
        if (g.ia(i, j, k) != r) continue;
        if (k > 1) {
          const float q = g.b(i, j, k - 1);
          if (q > 0.0f) {
            BUDIN(k, t, r) = BUDIN(k, t, r) + q;
          } else {
            BUDOUT(k, t, r) = BUDOUT(k, t, r) - q;
          }
        }
        if (k < g.NLAY) {
          const float q = g.b(i, j, k);
          if (q > 0.0f) {
            BUDOUT(k, t + 1, r) = BUDOUT(k, t + 1, r) + q;
          } else {
            BUDIN(k, t + 1, r) = BUDIN(k, t + 1, r) - q;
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
      right(g, a.budget_in, a.budget_out, a.flows, term, r);
      break;
    case 4:
      front(g, a.budget_in, a.budget_out, a.flows, term, r);
      break;
    case 5:
      lower1(g, a.budget_in, a.budget_out, term, r);
      lower2(g, a.budget_in, a.budget_out, a.flows, 15, r);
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
      balan(g, a.budget_in, a.budget_out, a.total_in, a.total_out, term, r);
      break;
    default:
      break;
  }
}

struct Record {
  int term;
  std::vector<float> B;
};

// One pass per region number 0..NREG, every record in file order in each pass.
inline void run(int NCOL, int NROW, int NLAY, const std::vector<std::int32_t>& IA,
                const std::vector<Record>& records, Accumulators& a) {
  int NREG = 0;
  for (const std::int32_t z : IA) {
    if (z > NREG) NREG = z;
  }
  for (int r = 0; r <= NREG; ++r) {
    for (const Record& rec : records) {
      account(rec.term, Cells{NCOL, NROW, NLAY, IA, rec.B}, a, r);
    }
  }
}

}  // namespace keduza::budget::reference
