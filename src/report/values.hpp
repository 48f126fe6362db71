// The dialogue's numbers of a region or whole-model block with their labels,
// for the page (the report and the CSV tables read budget::StepFigures), and
// how the outputs write a float and a time.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "budget/legacy_figures.hpp"
#include "budget/tables.hpp"
#include "budget/terms.hpp"

namespace keduza::report {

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
using budget::slot_label;
// The whole model.
ModelValues model_values(const budget::TermTotals& total_in, const budget::TermTotals& total_out);

// A printed float as the tables and the page write it: the shortest decimal
// that reads back to the same float; nan, inf and -inf for the others
// (1.5f -> "1.5", 0.1f -> "0.1", -0.0f -> "-0").
void append_number(std::string& out, float v);

// A total simulation time as the tables and the page write it: a time read
// as a 32-bit value as that float, any other as the shortest decimal of the
// double (0.1f -> "0.1", not "0.10000000149011612").
void append_time(std::string& out, double t);

// The row label without its padding ("HORIZ. EXCHANGE").
using budget::trimmed;

}  // namespace keduza::report
