// The regions a run's zones make, as the exact sums number them: the
// positive zone numbers present, ascending; region n + 1 is zones_present()[n],
// and region 0 is every cell of zone 0 or below (the outside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "budget/exact_sum.hpp"
#include "budget/figures.hpp"

namespace keduza::budget {

std::vector<std::int32_t> zones_present(std::span<const std::int32_t> zones);

// The region of every cell of `zones` (0: the outside), `present` as zones_present gives it.
void region_of_cells(std::span<const std::int32_t> zones, std::span<const std::int32_t> present,
                     std::span<std::uint32_t> region);

// Per layer of `plane` cells (the last may be short), the regions of
// `cell_region` present there, ascending, the outside (0) first in every layer;
// `regions` counts the regions with the outside.
std::vector<std::vector<std::uint32_t>> regions_by_layer(std::span<const std::uint32_t> cell_region,
                                                         std::size_t plane, std::size_t regions);

// The slots of the exact sums: one per region present in a layer (the outside
// has one in every layer). They are numbered region by region, layer within,
// the order the outputs read them in, so a region's sums over all layers lie
// together.
class LayerSlots {
 public:
  LayerSlots() = default;
  // `layer_regions` and `regions` as regions_by_layer gives and takes them.
  LayerSlots(std::vector<std::vector<std::uint32_t>> layer_regions, std::size_t regions);

  std::size_t slots() const { return slot_region_.size(); }
  std::uint32_t slot_region(std::size_t slot) const { return slot_region_[slot]; }
  // The slot of region r in layer k (1-based); -1 when it has no cell there.
  std::ptrdiff_t slot(int k, std::uint32_t r) const;
  // The slots of region r, one per layer it is present in: first to last - 1,
  // consecutive as slots are numbered region by region.
  struct SlotRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
  };
  SlotRange region_slots(std::uint32_t r) const;
  // The slots of layer k (1-based), in the order of its regions.
  std::span<const std::uint32_t> layer_slots(int k) const {
    return layer_slots_[static_cast<std::size_t>(k - 1)];
  }
  // The regions of cells, layer by layer of `plane` cells, become their slots.
  void to_slots(std::span<std::uint32_t> cells, std::size_t plane) const;

 private:
  std::vector<std::vector<std::uint32_t>> layer_regions_;
  std::vector<std::vector<std::uint32_t>> layer_slots_;  // the slots of layer_regions_
  std::vector<std::uint32_t> slot_region_;
  std::vector<std::uint32_t> region_slot_begin_;  // region r's slots: [r], up to [r + 1]
};

// A run of cells of one slot (never crossing a layer).
struct SlotRun {
  std::uint32_t start;
  std::uint32_t length;
  std::uint32_t slot;
};

// The runs of `cell_slot` (the slots of cells, layer by layer of `plane`
// cells); `layer_begin`, when given, takes the index of each layer's first run
// and the number of runs last.
LargeVector<SlotRun> slot_runs(std::span<const std::uint32_t> cell_slot, std::size_t plane,
                               std::vector<std::size_t>* layer_begin = nullptr);

// The pairs of regions that share a face or a connection, (a, b) with a < b,
// ascending; 0 is the outside. Flow index 2p is a into b, 2p + 1 b into a.
class RegionPairs {
 public:
  struct Pair {
    std::uint32_t a;
    std::uint32_t b;
  };
  static std::uint64_t key(std::uint32_t a, std::uint32_t b) {
    return (std::uint64_t{a < b ? a : b} << 32) | (a < b ? b : a);
  }

  RegionPairs() = default;
  // The key() of every pair, in any order, repeats allowed.
  explicit RegionPairs(std::vector<std::uint64_t> keys);

  std::size_t size() const { return pairs_.size(); }
  std::span<const Pair> pairs() const { return pairs_; }
  // The flow index of `from` into `to`; -1 when they share nothing.
  std::ptrdiff_t flow_index(std::uint32_t from, std::uint32_t to) const;
  // The flow indices by source region, then target: the flows table's order.
  // The flows table in that order: regions as their zones (`zones` as
  // zones_present gives them), each flow rounded from `flows` by flow index
  // (0 where `flows` is empty: nothing accounted).
  void flow_pairs(std::span<const std::int32_t> zones, std::span<const ExactSum> flows,
                  std::vector<FlowPair>& out) const;
  // The same flows as exact sums (zeros where `flows` is empty).
  void flow_sums(std::span<const ExactSum> flows, std::vector<ExactSum>& out) const;

 private:
  std::vector<Pair> pairs_;
  std::vector<std::uint32_t> flow_order_;
};

// What a run's zones decide once, whatever the grid's topology: the regions,
// a slot per region present in a layer, and the runs of cells of one slot
// and the slot of every cell (lists look their cells up one by one). A topology adds the
// connections between cells of different regions (face_regions.hpp, connection_regions.hpp) and the
// pairs of regions they join.
class Regions {
 public:
  Regions(const Regions&) = delete;
  Regions& operator=(const Regions&) = delete;
  virtual ~Regions() = default;

  // Zone numbers of the regions, ascending; region n is internal region n + 1
  // (0 is the outside).
  std::span<const std::int32_t> zones() const { return zones_; }
  int layers() const { return layers_; }
  std::int64_t cells() const { return cells_; }
  // Cells of a layer (the last may be short on an unstructured grid).
  std::size_t plane() const { return plane_; }
  const LayerSlots& layer_slots() const { return slots_; }
  std::size_t slots() const { return slots_.slots(); }
  std::span<const SlotRun> runs() const { return runs_; }
  // The runs of layer k (1-based).
  std::span<const SlotRun> layer_runs(int k) const;
  // The slot of a cell (0-based, below cells()).
  std::uint32_t slot_of_cell(std::int64_t cell) const {
    return cell_slot_[static_cast<std::size_t>(cell)];
  }
  // The regions sharing a face or a connection.
  const RegionPairs& pairs() const { return pairs_; }

 protected:
  // The first `cells` zones in layers of `plane` cells.
  Regions(std::span<const std::int32_t> zones, std::size_t cells, std::size_t plane);
  std::span<const std::uint32_t> cell_slots() const { return cell_slot_; }

  RegionPairs pairs_;

 private:
  std::vector<std::int32_t> zones_;
  int layers_ = 0;
  std::int64_t cells_ = 0;
  std::size_t plane_ = 0;
  LayerSlots slots_;
  LargeVector<std::uint32_t> cell_slot_;
  LargeVector<SlotRun> runs_;
  std::vector<std::size_t> layer_run_begin_;
};

// The row of a term the file names: the report's label is the name
// right-aligned in 16 columns (cut to 16); a blank name is "(blank)".
TermRow term_row(std::string_view name);

}  // namespace keduza::budget
