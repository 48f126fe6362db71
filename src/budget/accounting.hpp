// Accounting of one picked budget record into the accumulators, in one sweep.
//
// Each record is swept once: every cell adds its term into the whole-model
// totals and into the slots of its own region; every face adds into the budget
// of each region it borders and, between two regions, into flows as the pass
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

// Cell terms (storage, constant head, wells ... reservoir leakage): budget_in/budget_out(k, t,
// zone) and total_in/total_out(t).
void account_cell_term(Zones zones, Values values, BudgetTable& budget_in, BudgetTable& budget_out,
                       TermTotals& total_in, TermTotals& total_out, int t, const Grid& grid);

// Column faces (t = term::right_face) and row faces (t = term::front_face): exchange with other
// zones.
void account_column_faces(Zones zones, Values values, BudgetTable& budget_in,
                          BudgetTable& budget_out, FlowMatrix& flows, int t, const Grid& grid);
void account_row_faces(Zones zones, Values values, BudgetTable& budget_in, BudgetTable& budget_out,
                       FlowMatrix& flows, int t, const Grid& grid);

// Layer faces: both accountings of a lower-face record in one walk. All
// vertical flow, whatever the neighbour's zone, goes to term::exchange_upper / exchange_lower;
// the flow to other zones also to term::other_zones_upper / other_zones_lower and flows.
void account_layer_faces(Zones zones, Values values, BudgetTable& budget_in,
                         BudgetTable& budget_out, FlowMatrix& flows, const Grid& grid);

// The accounting of one picked record with term index `t`: the column, row or layer faces or a cell
// term by its term; nothing for term::none, term::stream_flow_out and the slots that no label
// fills.
void account(int t, Zones zones, Values values, Accumulators& acc, const Grid& grid);

}  // namespace keduza::budget
