// Accounting of one picked budget record into the accumulators, in one sweep.
//
// Each record is swept once: every cell adds its term into the whole-model
// totals and into the slots of its own region; every face adds into the budget
// of each region it borders and, between two regions, into FLOWMAT as the pass
// of the smaller region number would. Every slot receives the same additions in
// the same order as a per-region sweep would give it, so the tables are
// bit-identical to sweeping once per region number.
//
// Sign rule: v > 0.0 goes to one side; zero, negative and NaN are subtracted
// from the other (sum - v, never sum + (-v): the NaN sign bit must stay).
// Zone numbers must be at most 250; cells of zone <= 0 belong to no region.
#pragma once

#include <cstdint>
#include <span>

#include "budget/tables.hpp"

namespace keduza::budget {

using Zones = std::span<const std::int32_t>;
using Values = std::span<const float>;

// Cell terms (1, 2, 7-13, 17, 18): BUDIN/BUDOUT(k, t, zone) and TOTIN/TOTOUT(t).
void balan(Zones IA, Values B, BudgetTable& BUDIN, BudgetTable& BUDOUT, TermTotals& TOTIN,
           TermTotals& TOTOUT, int t, const Grid& grid);

// Column faces (t = 3) and row faces (t = 4): exchange with other zones.
void right(Zones IA, Values B, BudgetTable& BUDIN, BudgetTable& BUDOUT, FlowMatrix& FLOWMAT, int t,
           const Grid& grid);
void front(Zones IA, Values B, BudgetTable& BUDIN, BudgetTable& BUDOUT, FlowMatrix& FLOWMAT, int t,
           const Grid& grid);

// Layer faces: lower1 fills slots t and t + 1 with all vertical flow (any
// neighbour zone); lower2 fills slots s and s + 1 with flow to other zones only.
void lower1(Zones IA, Values B, BudgetTable& BUDIN, BudgetTable& BUDOUT, int t, const Grid& grid);
void lower2(Zones IA, Values B, BudgetTable& BUDIN, BudgetTable& BUDOUT, FlowMatrix& FLOWMAT, int s,
            const Grid& grid);

// The accounting calls of one picked record with term index `term`
// (3: right; 4: front; 5: lower1 then lower2 with 15; cell terms: balan; 0, 14: none).
void account(int term, Zones IA, Values B, Accumulators& acc, const Grid& grid);

}  // namespace keduza::budget
