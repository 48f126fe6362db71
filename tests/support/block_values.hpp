// The dialogue's figures of a region or whole-model block with their labels,
// computed straight from the running-sum tables: the reference the page's
// figures are checked against.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "budget/legacy_figures.hpp"
#include "budget/tables.hpp"
#include "budget/terms.hpp"

namespace keduza::testing {

struct RowValues {
  std::string_view label;  // the row's 16-character label, blanks included
  float in = 0.0f;
  float out = 0.0f;
  float net = 0.0f;
};

// A budget block: its term rows in printed order, the sum row and the discrepancy.
template <std::size_t N>
struct BlockValues {
  std::array<RowValues, N> rows{};
  double sum_in = 0.0;  // the sums as added, before rounding
  double sum_out = 0.0;
  float in() const { return static_cast<float>(sum_in); }
  float out() const { return static_cast<float>(sum_out); }
  float net() const { return static_cast<float>(sum_in - sum_out); }
  float discrepancy() const;  // percent, as printed
};

using RegionValues = BlockValues<budget::budget_rows.size()>;
using ModelValues = BlockValues<budget::model_row_slots.size()>;

// Region i over layers 1..nlay.
RegionValues region_values(const budget::BudgetTable& budget_in,
                           const budget::BudgetTable& budget_out, int nlay, int i);
// The whole model.
ModelValues model_values(const budget::TermTotals& total_in, const budget::TermTotals& total_out);

}  // namespace keduza::testing
