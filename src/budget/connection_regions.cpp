#include "budget/connection_regions.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace keduza::budget {

namespace {

using std::size_t;
using std::uint32_t;

using Exchange = ConnectionRegions::Exchange;

// Sort key of a contributing entry: the slot of its row's cell, the exchange
// term, and what the other cell is to it.
constexpr uint32_t same_zone = 0xFFFFFFFFu;
constexpr uint32_t other_zone_no_flow = 0xFFFFFFFEu;

struct KeyedEntry {
  std::uint64_t slot_exchange;  // the slot's place in layer order << 2 | exchange
  uint32_t partner;             // the other cell's region when the flow is read here
  uint32_t entry;
  bool operator<(const KeyedEntry& o) const {
    if (slot_exchange != o.slot_exchange) return slot_exchange < o.slot_exchange;
    if (partner != o.partner) return partner < o.partner;
    return entry < o.entry;
  }
  bool same_group(const KeyedEntry& o) const {
    return slot_exchange == o.slot_exchange && partner == o.partner;
  }
};

size_t cells_of(const Connections& grid) {
  return grid.ia.empty() ? 0 : grid.ia.size() - 1;
}

}  // namespace

ConnectionRegions::ConnectionRegions(std::span<const std::int32_t> zones, const Connections& grid)
    : Regions(zones, cells_of(grid),
              static_cast<size_t>(std::max<std::int64_t>(grid.cells_per_layer, 1))),
      entries_(grid.ja.size()) {
  const size_t cells = cells_of(grid);
  assert(zones.size() >= cells);
  assert(cells == 0 || layers() == grid.nlay);
  const size_t plane = std::max<size_t>(this->plane(), 1);
  const int nlay = layers();
  const LayerSlots& slots = layer_slots();
  const std::span<const uint32_t> cell_slot = cell_slots();
  const auto region_of = [&](size_t c) { return slots.slot_region(cell_slot[c]); };

  // The slots in layer order: the groups follow it, so that a record's values
  // are gathered in the order they lie.
  std::vector<uint32_t> slot_in_order;
  std::vector<uint32_t> order_of_slot(slots.slots());
  for (int k = 1; k <= nlay; ++k) {
    for (const uint32_t s : slots.layer_slots(k)) {
      order_of_slot[s] = static_cast<uint32_t>(slot_in_order.size());
      slot_in_order.push_back(s);
    }
  }

  // The entries that reach a figure, keyed by what they reach: visited twice,
  // to count them by slot and exchange and then to place them.
  const auto each_contributing = [&](auto&& take) {
    for (size_t c = 0; c < cells; ++c) {
      const uint32_t r = region_of(c);
      if (r == 0) continue;
      const size_t layer = c / plane;
      const auto begin = static_cast<size_t>(std::max(grid.ia[c] - 1, 0));
      const auto end = std::min(static_cast<size_t>(std::max(grid.ia[c + 1] - 1, 0)), entries_);
      for (size_t p = begin; p < end; ++p) {
        const std::int64_t m = std::int64_t{grid.ja[p]} - 1;
        if (m < 0 || static_cast<size_t>(m) >= cells || static_cast<size_t>(m) == c) continue;
        const uint32_t other = region_of(static_cast<size_t>(m));
        const size_t other_layer = static_cast<size_t>(m) / plane;
        Exchange exchange = Exchange::horizontal;
        if (other_layer < layer) {
          exchange = Exchange::upper;
        } else if (other_layer > layer) {
          exchange = Exchange::lower;
        } else if (other == r) {
          continue;
        }
        uint32_t partner = same_zone;
        if (other != r) partner = other == 0 || r < other ? other : other_zone_no_flow;
        take((std::uint64_t{order_of_slot[cell_slot[c]]} << 2) |
                 static_cast<std::uint64_t>(exchange),
             partner, static_cast<uint32_t>(p));
      }
    }
  };
  // A counting sort by slot and exchange (the entries come in ascending order),
  // then each bucket by partner: the order of a sort by the whole key.
  std::vector<size_t> bucket_start(4 * slots.slots() + 1);
  each_contributing([&](std::uint64_t key, uint32_t, uint32_t) { ++bucket_start[key + 1]; });
  for (size_t b = 1; b < bucket_start.size(); ++b) bucket_start[b] += bucket_start[b - 1];
  std::vector<KeyedEntry> keyed(bucket_start.back());
  {
    std::vector<size_t> next(bucket_start.begin(), bucket_start.end() - 1);
    each_contributing([&](std::uint64_t key, uint32_t partner, uint32_t p) {
      keyed[next[key]++] = {key, partner, p};
    });
  }
  for (size_t b = 0; b + 1 < bucket_start.size(); ++b) {
    const auto first = keyed.begin() + static_cast<std::ptrdiff_t>(bucket_start[b]);
    const auto last = keyed.begin() + static_cast<std::ptrdiff_t>(bucket_start[b + 1]);
    if (!std::is_sorted(first, last)) std::sort(first, last);
  }

  // The pairs sharing a connection, from the entries that read their flows.
  std::vector<std::uint64_t> pair_keys;
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (i > 0 && keyed[i].same_group(keyed[i - 1])) continue;
    const uint32_t partner = keyed[i].partner;
    if (partner == same_zone || partner == other_zone_no_flow) continue;
    const uint32_t r = slots.slot_region(slot_in_order[keyed[i].slot_exchange >> 2]);
    pair_keys.push_back(RegionPairs::key(r, partner));
  }
  pairs_ = RegionPairs(std::move(pair_keys));

  group_entries_.reserve(keyed.size());
  for (size_t i = 0; i < keyed.size(); ++i) {
    const KeyedEntry& e = keyed[i];
    if (i == 0 || !e.same_group(keyed[i - 1])) {
      const uint32_t slot = slot_in_order[e.slot_exchange >> 2];
      const bool flows = e.partner != same_zone && e.partner != other_zone_no_flow;
      groups_.push_back(
          {static_cast<uint32_t>(group_entries_.size()), 0, slot,
           flows ? static_cast<std::int32_t>(pairs_.flow_index(e.partner, slots.slot_region(slot)))
                 : -1,
           static_cast<Exchange>(e.slot_exchange & 3u), e.partner != same_zone});
    }
    group_entries_.push_back(e.entry);
    groups_.back().end = static_cast<uint32_t>(group_entries_.size());
  }
}

}  // namespace keduza::budget
