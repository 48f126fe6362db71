#include "budget/slot_store.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <vector>

namespace keduza::budget {
namespace {

// Sums placed past one block stay apart and in place; given back and placed
// again, each is zeros, whatever it held (a big one too: its exact sum on the heap).
TEST(SlotStore, SumsApartStableAndZeroWhenPlacedAgain) {
  struct Case {
    const char* name;
    std::size_t slots;
    std::size_t sums;
  };
  for (const Case& c : {Case{"small blocks", 3, 70}, Case{"one slot", 1, 40},
                        Case{"blocks of huge pages", 50'000, 7}}) {
    SCOPED_TRACE(c.name);
    SlotStore store(c.slots);
    for (int round = 0; round < 2; ++round) {
      std::vector<std::span<Slot>> placed;
      std::set<const Slot*> starts;
      for (std::size_t s = 0; s < c.sums; ++s) {
        placed.push_back(store.place());
        ASSERT_EQ(placed.back().size(), c.slots);
        starts.insert(placed.back().data());
        for (const Slot& slot : placed.back()) {
          ASSERT_EQ(slot.in.rounded(), 0.0f);
          ASSERT_EQ(slot.out.rounded(), 0.0f);
        }
        for (Slot& slot : placed.back()) {
          slot.in.add(static_cast<double>(s + 1));
          slot.out.add(0x1p1000);  // past two doubles' reach below: held whole
          slot.out.add(0x1p-1000);
        }
      }
      EXPECT_EQ(starts.size(), c.sums);
      // Every sum still holds its own values: none wrote over another.
      for (std::size_t s = 0; s < c.sums; ++s) {
        EXPECT_EQ(placed[s].front().in.rounded(), static_cast<float>(s + 1));
        EXPECT_EQ(placed[s].back().in.rounded(), static_cast<float>(s + 1));
      }
      store.give_back();
    }
  }
}

}  // namespace
}  // namespace keduza::budget
