// Exact budget tables: every figure the exact sum of the values the
// accounting puts into it, rounded once when it is read (exact_sum.hpp).
//
// RunRegions is what a run's zones decide once: the regions (the positive zone
// numbers present, ascending; cells of zone <= 0 are the outside), a slot per
// region present in a layer (the outside has one in every layer), the runs of
// cells of one slot, and the faces between cells of different regions, in
// runs of contiguous values with the same slots. A step then costs what its
// values contribute: a cell record is summed run by run, a face record only
// over the faces that cross regions.
//
// The accounting rules are the dialogue's (accounting.hpp): cell terms per cell
// into the slot of its region and layer, and every cell into the whole model;
// exchange with other regions over column and row faces; all vertical flow of
// a layer's cells into the exchange slots, and only the flow across regions
// into the other-zones slots; the flows between regions, each face once, with
// the outside as zone 0 (a face on the grid's boundary is no face with it).
// Sign rule: v > 0 is IN, v < 0 OUT, 0 nothing, NaN makes both NaN. A face's
// value is the flow out of the lower-index cell into the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "budget/exact_sum.hpp"
#include "budget/figures.hpp"
#include "budget/regions.hpp"
#include "budget/row_sums.hpp"
#include "budget/sums_by_sign.hpp"
#include "budget/tables.hpp"

namespace keduza::exec {
class Pool;
}

namespace keduza::budget {

class RunRegions {
 public:
  // Cells run of zone 1, 2... (k-1)*nrow*ncol + (i-1)*ncol + (j-1); `zones` holds
  // at least grid.cells() values. The pool is accepted for a parallel build; the
  // build is one pass per axis and runs on the calling thread.
  RunRegions(std::span<const std::int32_t> zones, const Grid& grid, exec::Pool* pool = nullptr);

  using Run = SlotRun;
  // Faces start..start+length-1 (their values' indices) from cells of slot
  // `from` into cells of slot `to`; `flow` is the flows-table index of that
  // direction, flow ^ 1 the other.
  struct FaceRun {
    std::uint32_t start;
    std::uint32_t length;
    std::uint32_t from;
    std::uint32_t to;
    std::uint32_t flow;
  };

  const Grid& grid() const { return grid_; }
  std::size_t plane() const { return plane_; }
  // Zone numbers of the regions, ascending; region n is internal region n + 1
  // (0 is the outside).
  std::span<const std::int32_t> zones() const { return zones_; }
  const LayerSlots& layer_slots() const { return slots_; }
  std::size_t slots() const { return slots_.slots(); }

  std::span<const Run> runs() const { return runs_; }
  // The runs of layer k (1-based).
  std::span<const Run> layer_runs(int k) const;
  // Whether the runs of layer k + 1 cover the same columns and rows as those of layer k.
  bool runs_line_up(int k) const { return line_up_[static_cast<std::size_t>(k - 1)] != 0; }
  // The slot of a cell (0-based, below grid().cells()).
  std::uint32_t slot_of_cell(std::int64_t cell) const;

  std::span<const FaceRun> column_faces() const { return column_faces_; }
  std::span<const FaceRun> row_faces() const { return row_faces_; }
  std::span<const FaceRun> layer_faces() const { return layer_faces_; }

  // The regions sharing a face.
  const RegionPairs& pairs() const { return pairs_; }

  // How many values a record can put into one sum of a slot: its cells; the
  // faces of each axis (0 columns, 1 rows, 2 layers) touching it.
  std::span<const std::uint32_t> slot_cells() const { return slot_cells_; }
  std::span<const std::uint32_t> slot_faces(int axis) const {
    return slot_faces_[static_cast<std::size_t>(axis)];
  }

 private:
  Grid grid_;
  std::size_t plane_ = 0;
  std::vector<std::int32_t> zones_;
  LayerSlots slots_;
  std::vector<Run> runs_;
  std::vector<std::size_t> layer_run_begin_;
  std::vector<unsigned char> line_up_;
  std::vector<FaceRun> column_faces_;
  std::vector<FaceRun> row_faces_;
  std::vector<FaceRun> layer_faces_;
  RegionPairs pairs_;
  std::vector<std::uint32_t> slot_cells_;
  std::vector<std::uint32_t> slot_faces_[3];
};

// One step's exact sums. Fixed terms are the slots of terms.hpp; extra terms,
// registered by name for the step, get ids above them. A term's slots are
// allocated when it is first accounted. Records of different cell terms may be
// accounted by two threads at once; face records go through one thread.
class ExactTables : public StepFigures, public RowSums {
 public:
  // `regions` must outlive the tables.
  explicit ExactTables(const RunRegions& regions);

  // Back to an empty step: sums zero, extra terms forgotten.
  void clear();

  // The term id of a label for this step (trimmed; a fixed row's label gives
  // its fixed term). Call on one thread, before accounting the record.
  int add_term(std::string_view name);

  // Values in cell order over the whole grid (at least grid().cells() of them).
  void account_cells(int term, std::span<const float> values);
  void account_cells(int term, std::span<const double> values);
  // Entries of a list record: a cell named more than once counts once, with
  // the exact sum of its entries. Cells outside the grid are passed over. A
  // face term's list gives each cell's face that sum.
  void account_list(int term, std::span<const CellValue> entries);
  // Right, front and lower face records.
  void account_faces(int face_term, std::span<const float> values);
  void account_faces(int face_term, std::span<const double> values);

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
  struct Term {
    Slots slots;       // empty until first accounted
    std::string name;  // extra terms only
  };

  Term* term_at(int term);  // null for an unknown id
  const Term* term_if(int term) const;
  Slots& touch(int term);
  Slot term_slot(int term, std::size_t slot) const;
  template <class T>
  void account_cell_values(int term, std::span<const T> values);
  template <class T>
  void account_face_values(int face_term, std::span<const T> values);
  void account_face_list(int face_term, std::span<const CellValue> entries);
  void build_rows();
  // Each row of a block handed to take(i, row), then its total (when asked).
  template <class Take>
  Slot layer_rows(int k, std::size_t n, bool total, Take&& take) const;
  template <class Take>
  Slot region_rows(std::size_t n, bool total, Take&& take) const;
  template <class Take>
  Slot model_rows(bool total, Take&& take) const;

  const RunRegions& regions_;
  mutable std::mutex terms_mutex_;  // guards the container, not a term's sums
  std::deque<Term> terms_;
  std::unordered_map<std::string, int> extra_ids_;
  std::vector<int> extras_;
  std::vector<ExactSum> flows_;
  std::vector<double> face_scratch_;  // a face list's values as a record
  std::vector<TermRow> region_rows_;
  std::vector<TermRow> model_rows_;
};

}  // namespace keduza::budget
