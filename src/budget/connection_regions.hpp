// The regions of a grid given by its connections (a grid file's IA and JA) and
// the connection entries that reach any figure, grouped by the figures they
// reach. Most entries join cells of one zone within a layer and reach none,
// so a FLOW-JA-FACE record costs what its contributing entries are.
//
// Which value goes where: for region r, an entry in the row of one of r's
// cells counts for it, positive into the cell: within the layer to a cell of
// another zone as horizontal exchange; to a cell of a lower-numbered layer as
// upper, of a higher-numbered one as lower exchange, whatever that cell's zone
// (over all layers only to cells of another zone). The flows between regions
// take each connection once, read in the row of the smaller-numbered region's
// cell; with the outside (region 0) in the row of the region's cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "budget/regions.hpp"

namespace keduza::budget {

// The connections of a grid file.
struct Connections {
  std::int32_t nlay = 0;             // layered grids: the layers; unstructured: 1
  std::int64_t cells_per_layer = 0;  // cells of a layer; unstructured: every cell
  std::span<const std::int32_t> ia;  // cells + 1 entries, 1-based as stored
  std::span<const std::int32_t> ja;  // 1-based; row n is ia[n-1]-1 .. ia[n]-2, n itself first
};

class ConnectionRegions : public Regions {
 public:
  // `zones` holds one zone per cell (ia.size() - 1 of them). Entries naming a
  // cell outside the grid are passed over (the reader rejects them).
  ConnectionRegions(std::span<const std::int32_t> zones, const Connections& grid);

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

  // The values a FLOW-JA-FACE record holds: one per entry of JA.
  std::size_t entries() const { return entries_; }
  std::span<const Group> groups() const { return groups_; }
  std::span<const std::uint32_t> group_entries() const { return group_entries_; }

 private:
  std::size_t entries_ = 0;
  std::vector<Group> groups_;
  std::vector<std::uint32_t> group_entries_;
};

}  // namespace keduza::budget
