/*
 * Turns raw zone numbers into the compact numbering that indexes the exact sums: zone to region,
 * region and layer to slot, and neighbouring cells of one slot to runs. The Regions constructor
 * drives these steps in a fixed order, each reading what an earlier one left. RegionPairs stands
 * apart from that chain: from packed keys of region pairs it fixes the flow indices and the order
 * in which flows are listed.
 */
#include "budget/regions.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "textio/printable.hpp"

namespace keduza::budget {

std::vector<std::int32_t> zones_present(std::span<const std::int32_t> zones) {
  std::vector<std::int32_t> present;
  std::int32_t highest = 0;
  for (const std::int32_t z : zones) highest = std::max(highest, z);
  // Marked in a table where the highest is within the grid's size, else
  // gathered where the zone changes and sorted.
  if (static_cast<std::size_t>(highest) <= std::max<std::size_t>(zones.size(), 1 << 16)) {
    // Sized by the highest zone, with a floor of 65536 so that small grids take this path too.
    // Zones of 0 or below all mark entry 0, which the loop from 1 passes over.
    std::vector<unsigned char> seen(static_cast<std::size_t>(highest) + 1);
    for (const std::int32_t z : zones) seen[static_cast<std::size_t>(std::max(z, 0))] = 1;
    for (std::int32_t z = 1; z <= highest; ++z) {
      if (seen[static_cast<std::size_t>(z)] != 0) present.push_back(z);
    }
    return present;
  }
  // Zones 0, 900000, 900000, 5, 900000 gather 900000, 5, 900000, which the sort and unique below
  // turn into 5, 900000.
  std::int32_t last = 0;
  for (const std::int32_t z : zones) {
    if (z > 0 && z != last) present.push_back(z);
    last = z;
  }
  std::sort(present.begin(), present.end());
  present.erase(std::unique(present.begin(), present.end()), present.end());
  return present;
}

// Every positive zone must be in `present`: lower_bound would quietly give an absent one the
// region of the next higher zone. With `present` 3, 7, 20, zone 7 is found at index 1 and becomes
// region 2.
void region_of_cells(std::span<const std::int32_t> zones, std::span<const std::int32_t> present,
                     std::span<std::uint32_t> region) {
  std::int32_t last = 0;
  std::uint32_t r = 0;
  // Zones come in runs: looked up where the zone changes.
  for (std::size_t c = 0; c < zones.size(); ++c) {
    if (zones[c] != last) {
      last = zones[c];
      r = last > 0
              ? static_cast<std::uint32_t>(std::lower_bound(present.begin(), present.end(), last) -
                                           present.begin() + 1)
              : 0;
    }
    region[c] = r;
  }
}

std::vector<std::vector<std::uint32_t>> regions_by_layer(std::span<const std::uint32_t> cell_region,
                                                         std::size_t plane, std::size_t regions) {
  const std::size_t cells = cell_region.size();
  // Rounded up so that a short last layer counts: 10 cells in planes of 4 give 13 / 4 = 3 layers.
  const std::size_t nlay = cells == 0 ? 0 : (cells + plane - 1) / plane;
  std::vector<std::vector<std::uint32_t>> layers(nlay);
  std::vector<unsigned char> seen(regions);
  for (std::size_t k = 0; k < nlay; ++k) {
    std::fill(seen.begin(), seen.end(), 0);
    // Marked even where no cell is outside, since LayerSlots::to_slots takes the first slot of a
    // layer as the outside's.
    seen[0] = 1;
    for (std::size_t c = k * plane; c < std::min(cells, (k + 1) * plane); ++c) {
      seen[cell_region[c]] = 1;
    }
    for (std::uint32_t r = 0; r < seen.size(); ++r) {
      if (seen[r] != 0) layers[k].push_back(r);
    }
  }
  return layers;
}

// A counting sort by region. Layers {0, 1}, {0, 2}, {0, 1} with 3 regions give the starts 0, 3, 5,
// 6, and the layers' slots become {0, 3}, {1, 5}, {2, 4}.
LayerSlots::LayerSlots(std::vector<std::vector<std::uint32_t>> layer_regions, std::size_t regions)
    : layer_regions_(std::move(layer_regions)) {
  region_slot_begin_.assign(regions + 1, 0);
  for (const auto& list : layer_regions_) {
    // Counted one place up, so the running sum below leaves region r's first slot at [r] and the
    // total in the last entry.
    for (const std::uint32_t r : list) ++region_slot_begin_[r + 1];
  }
  for (std::size_t r = 1; r < region_slot_begin_.size(); ++r) {
    region_slot_begin_[r] += region_slot_begin_[r - 1];
  }
  slot_region_.resize(region_slot_begin_.back());
  layer_slots_.resize(layer_regions_.size());
  // A copy to advance, as region_slots still needs the starts. Taking the layers in order makes a
  // region's slots ascend with the layer.
  std::vector<std::uint32_t> next(region_slot_begin_.begin(), region_slot_begin_.end() - 1);
  for (std::size_t k = 0; k < layer_regions_.size(); ++k) {
    for (const std::uint32_t r : layer_regions_[k]) {
      const std::uint32_t slot = next[r]++;
      layer_slots_[k].push_back(slot);
      slot_region_[slot] = r;
    }
  }
}

std::ptrdiff_t LayerSlots::slot(int k, std::uint32_t r) const {
  if (k < 1 || static_cast<std::size_t>(k) > layer_regions_.size()) return -1;
  const auto& list = layer_regions_[static_cast<std::size_t>(k - 1)];
  const auto at = std::lower_bound(list.begin(), list.end(), r);
  if (at == list.end() || *at != r) return -1;
  // layer_slots_ runs parallel to layer_regions_, so a position found in one indexes the other.
  return layer_slots_[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(at - list.begin())];
}

LayerSlots::SlotRange LayerSlots::region_slots(std::uint32_t r) const {
  if (r + 1 >= region_slot_begin_.size()) return {};
  return {region_slot_begin_[r], region_slot_begin_[r + 1]};
}

// Works in place: `last` keeps the region read before its cell is overwritten, so regions are
// compared with regions. A second call on the same cells would take slots for regions. Each region
// must be in its layer's list, as the lookup does not check for a match.
void LayerSlots::to_slots(std::span<std::uint32_t> cells, std::size_t plane) const {
  for (std::size_t k = 0; k < layer_regions_.size(); ++k) {
    const auto& list = layer_regions_[k];
    const std::size_t end = std::min(cells.size(), (k + 1) * plane);
    // Regions come in runs: looked up where the region changes.
    std::uint32_t last = 0;
    std::uint32_t slot = layer_slots_[k][0];  // the outside's, first in every layer
    for (std::size_t c = k * plane; c < end; ++c) {
      if (cells[c] != last) {
        last = cells[c];
        slot = layer_slots_[k][static_cast<std::size_t>(
            std::lower_bound(list.begin(), list.end(), last) - list.begin())];
      }
      cells[c] = slot;
    }
  }
}

LargeVector<SlotRun> slot_runs(std::span<const std::uint32_t> cell_slot, std::size_t plane,
                               std::vector<std::size_t>* layer_begin) {
  const std::size_t cells = cell_slot.size();
  const std::size_t nlay = cells == 0 ? 0 : (cells + plane - 1) / plane;
  // Counted first: a table grown as it is filled would touch twice its memory.
  std::size_t count = nlay;
  // A layer has one run more than it has changes of slot, hence the start at nlay. Planes of 4
  // with slots 0 0 3 3 and 1 1 1 1 count 2 + 1 = 3 runs, and `layer_begin` becomes 0, 2, 3.
  for (std::size_t k = 0; k < nlay; ++k) {
    for (std::size_t c = k * plane + 1; c < std::min(cells, (k + 1) * plane); ++c) {
      count += static_cast<std::size_t>(cell_slot[c] != cell_slot[c - 1]);
    }
  }
  LargeVector<SlotRun> runs;
  runs.reserve(count);
  if (layer_begin != nullptr) layer_begin->assign(nlay + 1, 0);
  for (std::size_t k = 0; k < nlay; ++k) {
    if (layer_begin != nullptr) (*layer_begin)[k] = runs.size();
    for (std::size_t c = k * plane; c < std::min(cells, (k + 1) * plane); ++c) {
      // The first test breaks the run at a layer's start and keeps back() off an empty table.
      if (c > k * plane && cell_slot[c] == runs.back().slot) {
        ++runs.back().length;
      } else {
        runs.push_back({static_cast<std::uint32_t>(c), 1, cell_slot[c]});
      }
    }
  }
  if (layer_begin != nullptr) (*layer_begin)[nlay] = runs.size();
  return runs;
}

// Sorted keys leave pairs_ ascending by (a, b), which the binary search in flow_index needs. Pairs
// (0, 1), (0, 2), (1, 2) sorted by source, then target, make flow_order_ 0, 2, 1, 4, 3, 5.
RegionPairs::RegionPairs(std::vector<std::uint64_t> keys) {
  if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  pairs_.reserve(keys.size());
  for (const std::uint64_t key : keys) {
    pairs_.push_back({static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key)});
  }
  // (from, to) keys with their flow index, sorted.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
  order.reserve(2 * pairs_.size());
  for (std::size_t p = 0; p < pairs_.size(); ++p) {
    const auto forward = static_cast<std::uint32_t>(2 * p);
    order.emplace_back((std::uint64_t{pairs_[p].a} << 32) | pairs_[p].b, forward);
    order.emplace_back((std::uint64_t{pairs_[p].b} << 32) | pairs_[p].a, forward + 1);
  }
  std::sort(order.begin(), order.end());
  flow_order_.reserve(order.size());
  for (const auto& entry : order) flow_order_.push_back(entry.second);
}

// Both directions search for the same pair, and the direction picks the even or odd index: 2 into
// 0, found at position 1, gives 2 * 1 + 1 = 3.
std::ptrdiff_t RegionPairs::flow_index(std::uint32_t from, std::uint32_t to) const {
  const Pair key{std::min(from, to), std::max(from, to)};
  const auto at = std::lower_bound(pairs_.begin(), pairs_.end(), key, [](Pair x, Pair y) {
    return x.a != y.a ? x.a < y.a : x.b < y.b;
  });
  if (at == pairs_.end() || at->a != key.a || at->b != key.b) return -1;
  return 2 * (at - pairs_.begin()) + (from < to ? 0 : 1);
}

// Unless empty, `flows` must hold two sums per pair, as it is read by flow index and not by table
// position.
void RegionPairs::flow_pairs(std::span<const std::int32_t> zones, std::span<const ExactSum> flows,
                             std::vector<FlowPair>& out) const {
  out.clear();
  const auto zone = [&](std::uint32_t r) { return r == 0 ? 0 : zones[r - 1]; };
  out.reserve(flow_order_.size());
  for (const std::uint32_t index : flow_order_) {
    const Pair& p = pairs_[index / 2];
    const bool forward = index % 2 == 0;
    const float value = flows.empty() ? 0.0f : flows[index].rounded();
    out.push_back({zone(forward ? p.a : p.b), zone(forward ? p.b : p.a), value});
  }
}

void RegionPairs::flow_sums(std::span<const ExactSum> flows, std::vector<ExactSum>& out) const {
  out.resize(flow_order_.size());
  for (std::size_t i = 0; i < flow_order_.size(); ++i) {
    if (flows.empty()) {
      // resize keeps the sums an earlier call left in `out`, so zeros have to be set.
      out[i].clear();
    } else {
      out[i] = flows[flow_order_[i]];
    }
  }
}

Regions::Regions(std::span<const std::int32_t> zones, std::size_t cells, std::size_t plane)
    : cells_(static_cast<std::int64_t>(cells)),
      plane_(cells == 0 ? 0 : std::max<std::size_t>(plane, 1)) {
  const std::span<const std::int32_t> cell_zones = zones.first(cells);
  const std::size_t layer = std::max<std::size_t>(plane_, 1);
  layers_ = cells == 0 ? 0 : static_cast<int>((cells + layer - 1) / layer);
  zones_ = zones_present(cell_zones);
  cell_slot_.resize(cells);
  // cell_slot_ holds regions until to_slots replaces them: regions_by_layer must read it before
  // that, slot_runs after.
  region_of_cells(cell_zones, zones_, cell_slot_);
  slots_ = LayerSlots(regions_by_layer(cell_slot_, layer, zones_.size() + 1), zones_.size() + 1);
  slots_.to_slots(cell_slot_, layer);
  runs_ = slot_runs(cell_slot_, layer, &layer_run_begin_);
}

// k must lie in 1 to layers(); the closing entry of layer_run_begin_ serves the last layer.
std::span<const SlotRun> Regions::layer_runs(int k) const {
  const auto at = static_cast<std::size_t>(k - 1);
  return std::span<const SlotRun>(runs_).subspan(layer_run_begin_[at],
                                                 layer_run_begin_[at + 1] - layer_run_begin_[at]);
}

TermRow term_row(std::string_view name) {
  std::string label(16, ' ');
  const std::string_view cut = name.substr(0, std::min<std::size_t>(name.size(), 16));
  // "WELLS" fills the last 5 columns after 11 spaces. The name returned beside the label is not
  // cut.
  label.replace(16 - cut.size(), cut.size(), textio::printable(cut));
  return {std::move(label), name.empty() ? std::string("(blank)") : std::string(name), true};
}

}  // namespace keduza::budget
