/*
 * Turns the running-sum tables of one step into printed rows, SUM rows and discrepancies. The row
 * functions fill the caller's buffer and return the block's sums in double, and sum_row and
 * discrepancy then round those to 32 bits. The class's block methods chain these calls and put the
 * rows of the extra labels behind the fixed ones, outside the sums. The tables, the presence and
 * the extra labels are read by reference at each call, so they must outlive the object.
 */
#include "budget/legacy_figures.hpp"

#include <array>
#include <string>
#include <string_view>

#include "budget/terms.hpp"

namespace keduza::budget {
namespace {

// Sums stay in double; only the printed value is rounded to 32 bits.
float single(double v) {
  return static_cast<float>(v);
}

TermRow reported_row(std::string_view label) {
  return {std::string(label), std::string(trimmed(label)), true};
}

}  // namespace

// Takes the first row that shows the slot by itself; a slot found only as half of a two-slot row
// gives an empty view.
std::string_view slot_label(int slot) {
  for (const auto& row : budget_rows) {
    if (row.first == slot && row.second == 0) return row.label;
  }
  return {};
}

// Rows go out in budget_rows order, so the buffer needs at least that many. The returned sums are
// added from the table slots, not from the rounded rows, so the printed rows need not add up
// exactly to them.
BlockSums layer_rows(const BudgetTable& in, const BudgetTable& out, int k, int i,
                     std::span<Figure> rows) {
  std::size_t n = 0;
  for (const auto& row : budget_rows) {
    Figure& r = rows[n++];
    if (row.second != 0) {
      // Horizontal exchange: both faces added in double.
      const double inflow = double{in(k, row.first, i)} + double{in(k, row.second, i)};
      // The net is taken before rounding. With faces 16777216 and 1 in and 16777216 and 0 out,
      // both printed sides are 16777216, yet the net is 1.
      const double outflow = double{out(k, row.first, i)} + double{out(k, row.second, i)};
      r.in = single(inflow);
      r.out = single(outflow);
      r.net = single(inflow - outflow);
    } else {
      r.in = in(k, row.first, i);
      r.out = out(k, row.first, i);
      r.net = r.in - r.out;
    }
  }
  BlockSums sums;
  for (const int t : layer_sum_slots) {
    sums.in += double{in(k, t, i)};
    sums.out += double{out(k, t, i)};
  }
  return sums;
}

// Adds each slot over the layers twice: in double for the returned sums, and in 32 bits per slot
// for the rows. Layer values 16777216, 1 and 1 leave the row at 16777216 while the sum reaches
// 16777218. Float addition depends on order, so changing the loops can change the last printed
// digits.
BlockSums region_rows(const BudgetTable& in, const BudgetTable& out, int nlay, int i,
                      std::span<Figure> rows) {
  BlockSums sums;
  TermTotals region_in;
  TermTotals region_out;
  for (int k = 1; k <= nlay; ++k) {
    for (const int t : region_sum_slots) sums.in += double{in(k, t, i)};
    for (const int t : region_sum_slots) sums.out += double{out(k, t, i)};
    for (const int t : region_sum_slots) {
      region_in(t) += in(k, t, i);
      region_out(t) += out(k, t, i);
    }
  }
  std::size_t n = 0;
  for (const auto& row : budget_rows) {
    Figure& r = rows[n++];
    if (row.second != 0) {
      const double inflow = double{region_in(row.first)} + double{region_in(row.second)};
      const double outflow = double{region_out(row.first)} + double{region_out(row.second)};
      r.in = single(inflow);
      r.out = single(outflow);
      // The two outflows are subtracted one after the other, second face first; subtracting their
      // sum instead could round differently in the last bit.
      r.net = single(inflow - double{region_out(row.second)} - double{region_out(row.first)});
    } else {
      // A single-slot row reads the slot in row.region here, where layer_rows reads row.first. A
      // slot outside region_sum_slots was never added above and shows 0.
      r.in = region_in(row.region);
      r.out = region_out(row.region);
      r.net = r.in - r.out;
    }
  }
  return sums;
}

BlockSums model_rows(const TermTotals& in, const TermTotals& out, std::span<Figure> rows) {
  BlockSums sums;
  // Starts from constant head, then storage and the rest in slot order.
  sums.in = double{in(model_sum_slots[0])};
  sums.out = double{out(model_sum_slots[0])};
  for (std::size_t n = 1; n < model_sum_slots.size(); ++n) {
    sums.in += double{in(model_sum_slots[n])};
    sums.out += double{out(model_sum_slots[n])};
  }
  std::size_t n = 0;
  for (const int t : model_row_slots) {
    Figure& r = rows[n++];
    r.in = in(t);
    r.out = out(t);
    r.net = single(double{in(t)} - double{out(t)});
  }
  return sums;
}

// The net comes from the unrounded sums, so it can differ from the difference of the two printed
// ones.
Figure sum_row(BlockSums sums) {
  return {single(sums.in), single(sums.out), single(sums.in - sums.out)};
}

// The difference is relative to the mean of the two sums: 110 in and 90 out give 20 / 100, so 20
// percent. With one side at zero the result is 200 or -200.
float discrepancy(BlockSums sums) {
  const double d = (sums.in + sums.out) * 0.5;
  if (d == 0.0) return 0.0f;  // a NaN d is not zero: it is divided by
  return single((sums.in - sums.out) / d * 100.0);
}

namespace {

// What every step without extra labels shares, made once (a 16-character
// label does not fit a string's own buffer).
struct FixedRows {
  std::array<std::int32_t, max_regions> zones{};
  std::vector<TermRow> region_terms;
  std::vector<TermRow> model_terms;
  FixedRows() {
    for (std::size_t n = 0; n < zones.size(); ++n) zones[n] = static_cast<std::int32_t>(n + 1);
    for (const auto& row : budget_rows) region_terms.push_back(reported_row(row.label));
    for (const int t : model_row_slots) model_terms.push_back(reported_row(slot_label(t)));
  }
};

// Built on the first call and kept until the program ends, so the spans that objects take into it
// stay valid.
const FixedRows& fixed_rows() {
  static const FixedRows rows;
  return rows;
}

}  // namespace

LegacyFigures::LegacyFigures(const Accumulators& tables, const Presence& present,
                             const ExtraTerms* extra)
    : tables_(tables), present_(present), extra_(extra) {
  const FixedRows& fixed = fixed_rows();
  // Presence limits nreg to 0..max_regions, so this prefix always fits the zone list. Region n has
  // zone number n + 1 here, whether or not the zone has cells.
  regions_ = std::span(fixed.zones).first(static_cast<std::size_t>(present.nreg()));
  region_terms_ = fixed.region_terms;
  model_terms_ = fixed.model_terms;
  if (extra_ == nullptr || extra_->count() == 0) return;
  // The count is frozen so that the term lists and the rows written by the block methods keep the
  // same length if labels are added later.
  extra_count_ = extra_->count();
  own_region_terms_ = fixed.region_terms;
  own_model_terms_ = fixed.model_terms;
  for (std::size_t x = 0; x < extra_count_; ++x) {
    const std::string& name = extra_->name(x);
    // Right-aligned in the label's 16 characters, as a report row would be.
    std::string label(name.size() < 16 ? 16 - name.size() : 0, ' ');
    label += name;
    const TermRow row{label, name, false};
    own_region_terms_.push_back(row);
    own_model_terms_.push_back(row);
  }
  // The spans are set after the last push_back, since a growing vector may move its rows and leave
  // an earlier span dangling.
  region_terms_ = own_region_terms_;
  model_terms_ = own_model_terms_;
}

// Writes nothing when there are no extra labels. The net is a plain 32-bit difference, as in the
// single-slot rows.
template <class InOut>
void LegacyFigures::extra_rows(std::span<Figure> rows, std::size_t first, InOut&& in_out) const {
  for (std::size_t x = 0; x < extra_count_; ++x) {
    const ExtraTerms::InOut v = in_out(x);
    rows[first + x] = {v.in, v.out, v.in - v.out};
  }
}

// The buffer must hold region_terms().size() rows: the fixed ones first, then one per extra label.
// The block spans that buffer, so its rows last only as long as the caller keeps it.
Block LegacyFigures::layer_block(int k, std::size_t n, std::span<Figure> rows) const {
  const int i = static_cast<int>(n) + 1;
  const BlockSums sums = layer_rows(tables_.budget_in, tables_.budget_out, k, i, rows);
  extra_rows(rows, budget_rows.size(), [&](std::size_t x) { return extra_->at(x, k, i); });
  return {rows.first(region_terms_.size()), sum_row(sums), discrepancy(sums)};
}

Block LegacyFigures::region_block(std::size_t n, std::span<Figure> rows) const {
  const int i = static_cast<int>(n) + 1;
  const int nlay = present_.nlay();
  const BlockSums sums = region_rows(tables_.budget_in, tables_.budget_out, nlay, i, rows);
  extra_rows(rows, budget_rows.size(), [&](std::size_t x) {
    // Over the layers as the report's region rows are: 32-bit sums, layer by layer.
    ExtraTerms::InOut sum;
    for (int k = 1; k <= nlay; ++k) {
      const ExtraTerms::InOut layer = extra_->at(x, k, i);
      sum.in += layer.in;
      sum.out += layer.out;
    }
    return sum;
  });
  return {rows.first(region_terms_.size()), sum_row(sums), discrepancy(sums)};
}

// The extra rows start after model_row_slots.size() rows here, as the model's block has its own
// row list.
Block LegacyFigures::model_block(std::span<Figure> rows) const {
  const BlockSums sums = model_rows(tables_.total_in, tables_.total_out, rows);
  extra_rows(rows, model_row_slots.size(), [&](std::size_t x) { return extra_->total(x); });
  return {rows.first(model_terms_.size()), sum_row(sums), discrepancy(sums)};
}

float LegacyFigures::flow(std::size_t from, std::size_t to) const {
  return tables_.flows(static_cast<int>(from) + 1, static_cast<int>(to) + 1);
}

// Lists pairs without any flow too, so the table has nreg * (nreg - 1) rows in each step: for 3
// regions 1-2, 1-3, 2-1, 2-3, 3-1, 3-2.
void LegacyFigures::flow_pairs(std::vector<FlowPair>& out) const {
  out.clear();
  const int nreg = present_.nreg();
  for (int from = 1; from <= nreg; ++from) {
    for (int to = 1; to <= nreg; ++to) {
      if (from != to) out.push_back({from, to, tables_.flows(from, to)});
    }
  }
}

}  // namespace keduza::budget
