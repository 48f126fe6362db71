// The exact budget tables of the command line: one store of sums, a slot per
// region present in a layer for every term (exact IN and OUT), the exchange
// between regions and the flows between each pair of them, whatever the
// grid's topology. A structured grid's faces are its connections along the
// three axes (face_regions.hpp), a grid file's connections those of its JA
// (connection_regions.hpp); records of either add into the same sums, and the
// figures are read from them by one implementation. Every figure is the exact
// sum of the values put into it, rounded once when it is read (exact_sum.hpp).
//
// The accounting rules: cell terms per cell into the slot of its region and
// layer, and every cell into the whole model; exchange with other regions
// horizontally; all vertical flow of a layer's cells into its upper and lower
// exchange, and only the flow across regions into the region's over all
// layers; the flows between regions, each connection once, with the outside as
// zone 0 (a face on the grid's boundary is no face with it). Sign rule: v > 0
// is IN, v < 0 OUT, 0 nothing, NaN makes both NaN.
//
// Rows: over a structured grid the report's fixed rows, then the labels
// without one in the order met; over connections the terms in the order met,
// with the three exchange rows where the connections' record is met.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "budget/connection_regions.hpp"
#include "budget/exact_sum.hpp"
#include "budget/face_regions.hpp"
#include "budget/figures.hpp"
#include "budget/regions.hpp"
#include "budget/row_sums.hpp"
#include "budget/slot_store.hpp"
#include "budget/sums_by_sign.hpp"
#include "budget/tables.hpp"

namespace keduza::budget {

// One step's exact sums. Terms are registered by name for the step (on one
// thread, before their records are accounted); a term's slots are allocated
// when it is first accounted. Records of different terms may be accounted by
// two threads at once, the connections' records (faces, FLOW-JA-FACE: they
// share the exchange and the flows) all on one of them.
class ExactTables : public StepFigures, public RowSums {
 public:
  // `regions` (faces or connections) must outlive the tables.
  explicit ExactTables(const Regions& regions);

  // Back to an empty step: sums zero, the terms met forgotten.
  void clear();

  // The term id of a label for this step (trimmed). Over a structured grid a
  // label of the fixed rows gives its fixed term (terms.hpp), the face labels
  // their face term.
  int add_term(std::string_view name);
  // Over connections: the three exchange rows, placed here in the term order
  // once per step; the id of the connections' record (FLOW-JA-FACE).
  int add_exchange_terms();
  bool by_connections() const { return connections_ != nullptr; }
  // Whether the records of a term are the connections' (faces, FLOW-JA-FACE),
  // which share the exchange and the flows.
  bool is_exchange_term(int term) const;

  // One value per cell (at least regions.cells() of them). Over a structured
  // grid a face term's record goes to account_faces.
  void account_cells(int term, std::span<const float> values);
  void account_cells(int term, std::span<const double> values);
  // How a list's entries count: each on its own (a boundary of a package by
  // connections is signed by itself, as the simulator's budget counts it), or
  // the entries of one cell summed first, exactly, as one value.
  enum class ListRule : std::uint8_t { per_entry, per_cell };
  // Cells outside the grid are passed over. A face term's list gives each
  // cell's face the sum of its entries.
  void account_list(int term, std::span<const CellValue> entries,
                    ListRule rule = ListRule::per_cell);
  // Right, front and lower face records of a structured grid.
  void account_faces(int face_term, std::span<const float> values);
  void account_faces(int face_term, std::span<const double> values);
  // One value per connection entry; places the exchange rows if not yet placed.
  void account_flow_ja_face(std::span<const double> values);

  // StepFigures.
  std::span<const std::int32_t> regions() const override;
  int layers() const override;
  bool present(int k, std::size_t n) const override;
  std::span<const TermRow> region_terms() const override { return region_rows_; }
  std::span<const TermRow> model_terms() const override { return model_rows_; }
  Block layer_block(int k, std::size_t n, std::span<Figure> rows) const override;
  Block region_block(std::size_t n, std::span<Figure> rows) const override;
  Block model_block(std::span<Figure> rows) const override;
  float flow(std::size_t from, std::size_t to) const override;
  void flow_pairs(std::vector<FlowPair>& out) const override;
  const RowSums* row_sums() const override { return this; }

  // RowSums.
  void layer_sums(int k, std::size_t n, std::span<Slot> rows) const override;
  void region_sums(std::size_t n, std::span<Slot> rows) const override;
  void model_sums(std::span<Slot> rows) const override;
  void flow_sums(std::vector<ExactSum>& out) const override;

 private:
  // The store's sums: the exchange first (in layers, and over all layers with
  // other regions only), then a term's each.
  enum Exchange : std::uint32_t { horizontal, upper, lower, other_upper, other_lower, exchanges };
  // A row of the region sections: the sums a layer's block and a region's
  // block over all layers read.
  struct Row {
    std::uint32_t layer;
    std::uint32_t region;
  };
  static constexpr int not_accounted = -1;

  void place_rows();
  int add_sum_term(std::string_view name);
  int sum_of(int term) const;  // the sum a term id accounts into, or not_accounted
  std::span<Slot> touch(std::uint32_t sum);
  std::span<const Slot> sums_if(std::uint32_t sum) const;  // empty until accounted
  template <class T>
  void account_cell_values(int term, std::span<const T> values);
  template <class T>
  void account_face_values(int face_term, std::span<const T> values);
  void account_face_list(int face_term, std::span<const CellValue> entries);
  std::vector<ExactSum>& flows();
  const Slot& layer_row(const Row& row, std::ptrdiff_t slot) const;
  Slot region_row(std::uint32_t sum, std::uint32_t region) const;
  Slot model_row(std::uint32_t sum) const;

  const Regions& regions_;
  const FaceRegions* faces_;
  const ConnectionRegions* connections_;
  std::mutex sums_mutex_;  // guards the store and the container, not a term's sums
  SlotStore store_;
  std::vector<std::span<Slot>> sums_;  // a sum's slots; empty until accounted
  std::vector<int> term_sum_;          // a term id's sum, or not_accounted
  std::unordered_map<std::string, int> ids_;
  std::vector<Row> rows_;
  std::vector<std::uint32_t> model_sums_;
  bool exchange_placed_ = false;
  int exchange_id_ = 0;               // by connections, once placed
  std::vector<ExactSum> flows_;       // empty until a connections' record is accounted
  std::vector<double> face_scratch_;  // a face list's values as a record
  std::vector<TermRow> region_rows_;
  std::vector<TermRow> model_rows_;
};

}  // namespace keduza::budget
