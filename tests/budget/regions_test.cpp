/*
 * Checks how layer and region combinations become dense positions in flat arrays. One test turns a
 * two-layer grid into slots, looks them up in both directions, rewrites the cells as slots and
 * cuts slot lists into runs. The other builds region pairs from unsorted keys and expands a flat
 * flow array into a from-to table. Expected values are literals, so a change of numbering order
 * shows up here.
 */
#include "budget/regions.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace keduza::budget {
namespace {

using Slots = std::vector<std::uint32_t>;

// Two layers of four cells; region 2 only in layer 1, region 3 only in layer 2.
TEST(LayerSlots, NumberedRegionByRegionLayerWithin) {
  std::vector<std::uint32_t> cells = {0, 2, 2, 1, 1, 1, 3, 3};
  const LayerSlots slots(regions_by_layer(cells, 4, 4), 4);
  ASSERT_EQ(slots.slots(), 6u);

  struct Case {
    int k;
    std::uint32_t r;
    std::ptrdiff_t slot;
  };
  // Region 0 has a slot in both layers although layer 2 holds no cell of it; regions 2 and 3 get
  // one slot apiece. The -1 rows are combinations without a slot, layers 0 and 3 among them.
  static constexpr Case cases[] = {
      {1, 0, 0}, {2, 0, 1},  {1, 1, 2},  {2, 1, 3},  {1, 2, 4},
      {2, 3, 5}, {2, 2, -1}, {1, 3, -1}, {0, 0, -1}, {3, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slots.slot(c.k, c.r), c.slot) << "layer " << c.k << " region " << c.r;
    if (c.slot >= 0) {
      EXPECT_EQ(slots.slot_region(static_cast<std::size_t>(c.slot)), c.r);
    }
  }
  const auto of = [&](std::uint32_t r) {
    const auto s = slots.region_slots(r);
    Slots list;
    for (std::uint32_t at = s.first; at < s.last; ++at) list.push_back(at);
    return list;
  };
  EXPECT_EQ(of(0), (Slots{0, 1}));
  EXPECT_EQ(of(1), (Slots{2, 3}));
  EXPECT_EQ(of(3), (Slots{5}));
  EXPECT_TRUE(of(4).empty());

  slots.to_slots(cells, 4);
  EXPECT_EQ(cells, (Slots{0, 4, 4, 2, 3, 3, 5, 5}));

  // Runs break at a layer's end even where the slot goes on.
  std::vector<std::size_t> begin;
  const auto runs = slot_runs(Slots{7, 7, 7, 7, 8}, 2, &begin);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].start, 2u);
  EXPECT_EQ(runs[1].length, 2u);
  EXPECT_EQ(runs[2].slot, 8u);
  EXPECT_EQ(begin, (std::vector<std::size_t>{0, 1, 2, 3}));
}

// Keys in any order, repeated: pairs ascending, the flows table by source then target.
TEST(RegionPairs, FlowIndicesAndTableOrder) {
  const RegionPairs pairs({RegionPairs::key(3, 1), RegionPairs::key(0, 2), RegionPairs::key(1, 3),
                           RegionPairs::key(1, 0)});
  ASSERT_EQ(pairs.size(), 3u);
  struct Case {
    std::uint32_t from;
    std::uint32_t to;
    std::ptrdiff_t index;
  };
  // The index is twice the pair's position, plus 1 from the higher region to the lower: (3, 1) is
  // the third pair reversed, so 2 * 2 + 1 = 5.
  static constexpr Case cases[] = {{0, 1, 0}, {1, 0, 1}, {2, 0, 3}, {3, 1, 5}, {2, 3, -1}};
  for (const Case& c : cases) EXPECT_EQ(pairs.flow_index(c.from, c.to), c.index);

  const std::vector<ExactSum> flows = {ExactSum(1), ExactSum(2), ExactSum(3),
                                       ExactSum(4), ExactSum(5), ExactSum(6)};
  // Region r is shown as zones[r - 1] and region 0 as 0, so the fifth flow, region 1 to region 3,
  // becomes row {5, 9, 5}.
  const std::vector<std::int32_t> zones = {5, 7, 9};
  std::vector<FlowPair> table;
  pairs.flow_pairs(zones, flows, table);
  struct Row {
    std::int32_t from;
    std::int32_t to;
    float flow;
  };
  static constexpr Row rows[] = {{0, 5, 1}, {0, 7, 3}, {5, 0, 2}, {5, 9, 5}, {7, 0, 4}, {9, 5, 6}};
  ASSERT_EQ(table.size(), std::size(rows));
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].from, rows[i].from) << i;
    EXPECT_EQ(table[i].to, rows[i].to) << i;
    EXPECT_EQ(table[i].flow, rows[i].flow) << i;
  }
  pairs.flow_pairs(zones, {}, table);
  for (const FlowPair& p : table) EXPECT_EQ(p.flow, 0.0f);
}

}  // namespace
}  // namespace keduza::budget
