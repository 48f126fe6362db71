// Labels without a report row keep only the slots their records reach, yet
// hold bit for bit what account_cell_term gives a slot of the full tables.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "budget/accounting.hpp"
#include "budget/extra_terms.hpp"
#include "budget/tables.hpp"

namespace keduza::budget {
namespace {

bool same(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

TEST(ExtraTerms, SameSumsAsAFullTableSlot) {
  const budget::Grid grid{7, 5, 3};
  const auto cells = static_cast<std::size_t>(grid.cells());
  std::mt19937 gen(5);
  std::vector<std::int32_t> zones(cells);
  for (auto& z : zones)
    z = static_cast<std::int32_t>(gen() % 6);  // zone 0 too; 4 and 5 rare layers
  for (std::size_t c = 0; c < cells / 3; ++c) {
    if (zones[c] == 5) zones[c] = 1;  // region 5 only below layer 1
  }
  // Records by label; "MNW1" twice (blank-padded differently), a mostly zero one, a NaN.
  const std::vector<std::string> labels = {"            MNW1", "            LAK3",
                                           "MNW1            ", "                ",
                                           "            LAK3"};
  std::vector<std::vector<float>> values(labels.size(), std::vector<float>(cells));
  std::uniform_real_distribution<float> flow(-5.0f, 5.0f);
  for (std::size_t n = 0; n < labels.size(); ++n) {
    for (auto& v : values[n]) v = (n == 3 && gen() % 8 != 0) ? 0.0f : flow(gen);
  }
  values[1][11] = std::numeric_limits<float>::quiet_NaN();

  ExtraTerms extra;
  auto full = std::make_unique<budget::Accumulators>();
  // The terms in the order first met: MNW1 (slot 1), LAK3 (2), (blank) (3).
  const std::vector<int> slot = {1, 2, 1, 3, 2};
  for (std::size_t n = 0; n < labels.size(); ++n) {
    extra.add(labels[n], zones, values[n], grid);
    budget::account_cell_term(zones, values[n], full->budget_in, full->budget_out, full->total_in,
                              full->total_out, slot[n], grid);
  }
  ASSERT_EQ(extra.count(), 3u);
  EXPECT_EQ(extra.name(0), "MNW1");
  EXPECT_EQ(extra.name(1), "LAK3");
  EXPECT_EQ(extra.name(2), "(blank)");
  for (std::size_t t = 0; t < 3; ++t) {
    const int s = static_cast<int>(t) + 1;
    EXPECT_TRUE(same(extra.total(t).in, full->total_in(s))) << t;
    EXPECT_TRUE(same(extra.total(t).out, full->total_out(s))) << t;
    for (int r = 1; r <= budget::max_regions; ++r) {
      for (int k = 1; k <= grid.nlay; ++k) {
        EXPECT_TRUE(same(extra.at(t, k, r).in, full->budget_in(k, s, r)))
            << t << " " << k << " " << r;
        EXPECT_TRUE(same(extra.at(t, k, r).out, full->budget_out(k, s, r)))
            << t << " " << k << " " << r;
      }
    }
  }
  EXPECT_TRUE(std::isnan(extra.total(1).in) || std::isnan(extra.total(1).out));
  // A later step starts from nothing.
  extra.clear();
  EXPECT_EQ(extra.count(), 0u);
  extra.add("            LAK3", zones, values[0], grid);
  ASSERT_EQ(extra.count(), 1u);
  EXPECT_EQ(extra.name(0), "LAK3");
}

}  // namespace
}  // namespace keduza::budget
