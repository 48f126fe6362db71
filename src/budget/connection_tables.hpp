// Exact budget tables for budget files that give the flows between cells per
// connection (one FLOW-JA-FACE record aligned with the grid file's JA) and the
// boundary terms as named cell terms.
//
// ConnectionRegions is what a run's zones and grid decide once: the regions
// (positive zone numbers present, ascending; zone <= 0 is the outside), a slot
// per region present in a layer, the runs of cells of one slot, and the
// connection entries that reach any figure, grouped by the figures they reach.
// Most entries join cells of one zone within a layer and reach none, so a
// FLOW-JA-FACE record costs what its contributing entries are.
//
// Which value goes where: cell terms per cell (the slot of its region and
// layer; the whole model takes every value). For region r, an entry in the row
// of one of r's cells counts for it, positive into the cell: within the layer
// to a cell of another zone as horizontal exchange; to a cell of a
// lower-numbered layer as upper, of a higher-numbered one as lower exchange,
// whatever that cell's zone (over all layers only to cells of another zone).
// The flows between regions take each connection once, read in the row of the
// smaller-numbered region's cell; with the outside (region 0) in the row of the
// region's cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "budget/exact_sum.hpp"
#include "budget/exact_tables.hpp"
#include "budget/figures.hpp"
#include "budget/regions.hpp"
#include "budget/row_sums.hpp"

namespace keduza::exec {
class Pool;
}

namespace keduza::budget {

// The connections of a grid file.
struct Connections {
  std::int32_t nlay = 0;             // layered grids: the layers; unstructured: 1
  std::int64_t cells_per_layer = 0;  // cells of a layer; unstructured: every cell
  std::span<const std::int32_t> ia;  // cells + 1 entries, 1-based as stored
  std::span<const std::int32_t> ja;  // 1-based; row n is ia[n-1]-1 .. ia[n]-2, n itself first
};

class ConnectionRegions {
 public:
  // `zones` holds one zone per cell (ia.size() - 1 of them). Entries naming a
  // cell outside the grid are passed over (the reader rejects them). The pool
  // is accepted for a parallel build; the build is one pass over the entries.
  ConnectionRegions(std::span<const std::int32_t> zones, const Connections& grid,
                    exec::Pool* pool = nullptr);

  // Which exchange term an entry group reaches.
  enum class Exchange : std::uint8_t { horizontal, upper, lower };

  // Entries entries[begin..end) of the values (their indices into the record)
  // reach the same figures: `exchange` of `slot`; when `other_zone`, also the
  // region's figure over all layers; when `flow` >= 0, the flow into the
  // row's region from the other (flow) and back (flow ^ 1).
  struct Group {
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t slot;
    std::int32_t flow;
    Exchange exchange;
    bool other_zone;
  };
  using Run = SlotRun;

  // Zone numbers of the regions, ascending; internal region n + 1 is region n.
  std::span<const std::int32_t> zones() const { return zones_; }
  int layers() const { return nlay_; }
  std::int64_t cells() const { return cells_; }
  std::size_t entries() const { return entries_; }
  const LayerSlots& layer_slots() const { return slots_; }
  std::size_t slots() const { return slots_.slots(); }
  std::uint32_t slot_of_cell(std::int64_t cell) const {
    return cell_slot_[static_cast<std::size_t>(cell)];
  }

  std::span<const Run> runs() const { return runs_; }
  std::span<const Group> groups() const { return groups_; }
  std::span<const std::uint32_t> group_entries() const { return group_entries_; }
  // The regions sharing a connection.
  const RegionPairs& pairs() const { return pairs_; }

 private:
  int nlay_ = 0;
  std::int64_t cells_ = 0;
  std::size_t entries_ = 0;
  std::vector<std::int32_t> zones_;
  LayerSlots slots_;
  std::vector<Run> runs_;
  std::vector<std::uint32_t> cell_slot_;  // lists look their cells up one by one
  std::vector<Group> groups_;
  std::vector<std::uint32_t> group_entries_;
  RegionPairs pairs_;
};

// One step's exact sums. Terms are registered as they are met; a cell term's
// slots exist from its registration, so records of different cell terms may be
// accounted by two threads at once (registration on one thread, before).
class ConnectionTables : public StepFigures, public RowSums {
 public:
  // `regions` must outlive the tables.
  explicit ConnectionTables(const ConnectionRegions& regions);

  // Back to an empty step: sums zero, terms forgotten.
  void clear();

  // The id of a cell term, registered in the order first met (trimmed).
  int add_term(std::string_view name);
  // The three exchange rows, placed here in the term order; once per step.
  void add_exchange_terms();

  // One value per cell; a record of another length is passed over.
  void account_cells(int term, std::span<const double> values);
  // How a list's entries count: each on its own (a boundary of a package by
  // connections is signed by itself, as the simulator's budget counts it), or
  // the entries of one cell summed first, as one value.
  enum class ListRule : std::uint8_t { per_entry, per_cell };
  // Cells outside the grid are passed over.
  void account_list(int term, std::span<const CellValue> entries, ListRule rule);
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
  // A row of the region sections: a cell term, or one of the exchange terms.
  struct Row {
    int term;  // cell term id, or -1 for an exchange row
    ConnectionRegions::Exchange exchange;
  };
  struct Term {
    std::string name;
    Slots slots;
  };

  Slot row_in_slot(const Row& row, std::size_t slot) const;
  Slot row_in_region(const Row& row, std::uint32_t region) const;
  Slot layer_row(int k, std::size_t n, std::size_t i) const;
  Slot model_row(std::size_t i) const;

  const ConnectionRegions& regions_;
  std::deque<Term> terms_;  // stable addresses while others are registered
  std::unordered_map<std::string, int> ids_;
  std::vector<Row> rows_;
  bool exchange_placed_ = false;
  // Per slot: horizontal, upper, lower; upper and lower to other zones.
  Slots horizontal_;
  Slots upper_;
  Slots lower_;
  Slots other_upper_;
  Slots other_lower_;
  std::vector<ExactSum> flows_;
  std::vector<TermRow> region_rows_;
  std::vector<TermRow> model_rows_;
};

}  // namespace keduza::budget
