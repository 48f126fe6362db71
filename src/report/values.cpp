#include "report/values.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace keduza::report {

template <std::size_t N>
float BlockValues<N>::discrepancy() const {
  return budget::discrepancy({sum_in, sum_out});
}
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
  label_rows(v, rows, sums, [](std::size_t n) { return slot_label(budget::model_row_slots[n]); });
  return v;
}

void append_number(std::string& out, float v) {
  if (v == 0.0f && !std::signbit(v)) {
    out += '0';  // most of a large table
    return;
  }
  if (std::isnan(v)) {
    out += "nan";  // to_chars may write "-nan"
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_time(std::string& out, double t) {
  // Only values in the float's range are converted: beyond it the cast is undefined.
  const bool in_range = !std::isfinite(t) || std::fabs(t) <= std::numeric_limits<float>::max();
  if (in_range && static_cast<double>(static_cast<float>(t)) == t) {
    append_number(out, static_cast<float>(t));
    return;
  }
  if (std::isnan(t)) {
    append_number(out, std::numeric_limits<float>::quiet_NaN());
    return;
  }
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, t);
  out.append(buf, r.ptr);
}

}  // namespace keduza::report
