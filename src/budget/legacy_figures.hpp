// The dialogue's figures of a step: read from its running-sum tables, regions
// 1 to the highest zone, the report's fixed rows (and, for the CSV tables
// only, the labels without one), every ordered pair of regions in the flows
// table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "budget/extra_terms.hpp"
#include "budget/figures.hpp"
#include "budget/presence.hpp"
#include "budget/tables.hpp"

namespace keduza::budget {

// The double sums a block's SUM row and discrepancy are rounded from.
struct BlockSums {
  double in = 0.0;
  double out = 0.0;
};

// The label of the report row that shows slot `slot` alone (the whole model's rows).
std::string_view slot_label(int slot);

// The rows of region i (1-based) in layer k, of budget_rows; the sums of the layer.
BlockSums layer_rows(const BudgetTable& in, const BudgetTable& out, int k, int i,
                     std::span<Figure> rows);
// The rows of region i over layers 1..nlay, of budget_rows; the sums of the region.
BlockSums region_rows(const BudgetTable& in, const BudgetTable& out, int nlay, int i,
                      std::span<Figure> rows);
// The whole model's rows, of model_row_slots; its sums.
BlockSums model_rows(const TermTotals& in, const TermTotals& out, std::span<Figure> rows);
// The SUM row as printed: each sum rounded once to a float.
Figure sum_row(BlockSums sums);
// The discrepancy in percent as printed (0 where IN + OUT is 0).
float discrepancy(BlockSums sums);

class LegacyFigures final : public StepFigures {
 public:
  // Reads the tables, the presence (regions 1..present.nreg(), layers
  // 1..present.nlay()) and the extra labels, if any, while it lives; labels
  // added to `extra` after it is made are not among its rows.
  LegacyFigures(const Accumulators& tables, const Presence& present,
                const ExtraTerms* extra = nullptr);
  LegacyFigures(const Accumulators&, Presence&&, const ExtraTerms* = nullptr) = delete;

  std::span<const std::int32_t> regions() const override { return regions_; }
  int layers() const override { return present_.nlay(); }
  bool present(int k, std::size_t n) const override { return present_(k, static_cast<int>(n) + 1); }
  std::span<const TermRow> region_terms() const override { return region_terms_; }
  std::span<const TermRow> model_terms() const override { return model_terms_; }

  Block layer_block(int k, std::size_t n, std::span<Figure> rows) const override;
  Block region_block(std::size_t n, std::span<Figure> rows) const override;
  Block model_block(std::span<Figure> rows) const override;

  float flow(std::size_t from, std::size_t to) const override;
  void flow_pairs(std::vector<FlowPair>& out) const override;

 private:
  // The extra labels' rows of a block, after the report's `first` rows.
  template <class InOut>
  void extra_rows(std::span<Figure> rows, std::size_t first, InOut&& in_out) const;

  const Accumulators& tables_;
  const Presence& present_;
  const ExtraTerms* extra_;
  std::size_t extra_count_ = 0;  // the labels met when made
  std::span<const std::int32_t> regions_;
  std::span<const TermRow> region_terms_;  // shared, or the own ones with the extra labels
  std::span<const TermRow> model_terms_;
  std::vector<TermRow> own_region_terms_;
  std::vector<TermRow> own_model_terms_;
};

}  // namespace keduza::budget
