/*
 * Turns budget tables into labelled blocks: the budget library fills an array of figures and
 * returns the sums, and label_rows pairs each figure with the label at the same index. The sums
 * stay unrounded in the block, and the rounded sums and the percentage are derived from them on
 * demand.
 */
#include "support/block_values.hpp"

namespace keduza::testing {

template <std::size_t N>
float BlockValues<N>::discrepancy() const {
  // Takes the double sums, not the rounded in() and out(), so rounding does not enter twice.
  return budget::discrepancy({sum_in, sum_out});
}
// The member above is defined only in this source file, so a block of another size needs its own
// instantiation here to link.
template struct BlockValues<budget::budget_rows.size()>;
template struct BlockValues<budget::model_row_slots.size()>;

namespace {

// The rows' labels beside the figures the budget computes.
template <std::size_t N>
void label_rows(BlockValues<N>& v, const std::array<budget::Figure, N>& rows,
                budget::BlockSums sums, auto&& label_of) {
  for (std::size_t n = 0; n < N; ++n) {
    v.rows[n] = {label_of(n), rows[n].in, rows[n].out, rows[n].net};
  }
  v.sum_in = sums.in;
  v.sum_out = sums.out;
}

}  // namespace

RegionValues region_values(const budget::BudgetTable& budget_in,
                           const budget::BudgetTable& budget_out, int nlay, int i) {
  std::array<budget::Figure, budget::budget_rows.size()> rows;
  const budget::BlockSums sums = budget::region_rows(budget_in, budget_out, nlay, i, rows);
  RegionValues v;
  label_rows(v, rows, sums, [](std::size_t n) { return budget::budget_rows[n].label; });
  return v;
}

ModelValues model_values(const budget::TermTotals& total_in, const budget::TermTotals& total_out) {
  std::array<budget::Figure, budget::model_row_slots.size()> rows;
  const budget::BlockSums sums = budget::model_rows(total_in, total_out, rows);
  ModelValues v;
  label_rows(v, rows, sums,
             [](std::size_t n) { return budget::slot_label(budget::model_row_slots[n]); });
  return v;
}

}  // namespace keduza::testing
