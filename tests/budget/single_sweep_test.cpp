// Each record swept once must give, bit for bit, the tables of sweeping it once per region
// number: same additions into every slot, in the same order, with the same NaN bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "budget/accounting.hpp"
#include "budget/per_pass_reference.hpp"
#include "budget/terms.hpp"

namespace keduza::budget {
namespace {

using reference::Record;

// One random input: zones and the values of every record hold one entry per grid cell, with the
// column index running fastest, then row, then layer.
struct Trial {
  Grid grid;
  std::vector<std::int32_t> zones;
  std::vector<Record> records;
};

// Values that exercise the sign rule and the rounding of 32-bit sums.
float random_value(std::mt19937& rng) {
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  // Drawn once before the switch, so each kind of value comes in both signs. A NaN fails v > 0
  // just as a negative number does, so the sign test sends it to the same side.
  const bool negative = pick(2) == 1;
  const auto sign = [&](float v) { return negative ? -v : v; };
  switch (pick(12)) {
    case 0:
      return sign(0.0f);
    case 1: {  // quiet or signalling NaN, either sign, random payload
      // The payload stays below the quiet bit 0x400000 and is at least 1; with payload 0 and no
      // quiet bit the pattern would be an infinity, not a NaN.
      const std::uint32_t payload = std::uniform_int_distribution<std::uint32_t>(1, 0x3fffff)(rng);
      const std::uint32_t quiet = pick(2) ? 0x400000u : 0u;
      const std::uint32_t bits = (negative ? 0x80000000u : 0u) | 0x7f800000u | quiet | payload;
      return std::bit_cast<float>(bits);
    }
    case 2:
      return sign(std::numeric_limits<float>::infinity());
    case 3:
      return sign(std::numeric_limits<float>::max());
    // Two of these with the same sign in one slot overflow the 32-bit sum to infinity.
    case 4:
      return sign(std::numeric_limits<float>::denorm_min() * static_cast<float>(pick(1000) + 1));
    case 5:  // a large value next to small ones makes every later sum round
      // Floats near 1e8 lie 8 apart, so the sixteen offsets collapse to three values: 0 to 4 give
      // 1e8, 5 to 11 give 1e8 + 8, and 12 to 15 give 1e8 + 16.
      return sign(1.0e8f + static_cast<float>(pick(16)));
    default: {
      const float mantissa = std::uniform_real_distribution<float>(1.0f, 2.0f)(rng);
      return sign(std::ldexp(mantissa, pick(40) - 20));
    }
  }
}

// Zone layouts: scattered, in runs (so consecutive cells share a slot), or near the capacity.
std::vector<std::int32_t> random_zones(std::mt19937& rng, std::size_t n, int layout) {
  // Zones of 0 or less own no region slots, but a region cell beside one still has an exchange
  // face; that face adds to the budget tables and not to the flows. The gaps (4, 6, 7) give passes
  // that match no cell.
  static constexpr std::int32_t scattered[] = {-3, -2, -1, 0, 1, 2, 3, 5, 8, 12};
  static constexpr std::int32_t top[] = {-5, 0, 1, 249, 250};
  std::vector<std::int32_t> zones(n);
  const auto from = [&](std::span<const std::int32_t> pool) {
    return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
  };
  std::int32_t current = from(scattered);
  for (auto& z : zones) {
    switch (layout) {
      case 0:
        z = from(scattered);
        break;
      case 1:
        // A new draw comes with chance 1 in 4, so runs last about four cells or a little more, as
        // the same zone can be drawn again. Runs follow the cell index and carry over from one row
        // or layer to the next.
        if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) current = from(scattered);
        z = current;
        break;
      case 2:
        z = from(top);
        break;
      default:
        // The highest zone then counts as 0, so the reference makes pass 0 alone, where only the
        // totals of cell terms can change.
        z = -1 + std::uniform_int_distribution<int>(0, 1)(rng);  // no region at all
        break;
    }
  }
  return zones;
}

Trial random_trial(std::mt19937& rng) {
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // A size of 1 is listed twice and comes up a third of the time; along such an axis there are no
  // faces at all.
  static constexpr int dims[] = {1, 1, 2, 3, 4, 7};
  const auto dim = [&] { return dims[pick(0, 5)]; };
  Trial trial;
  // Half the trials use scattered zones; the other three layouts get a sixth each.
  const int layout = pick(0, 9) < 5 ? 0 : pick(1, 3);
  // Layout 2 joins its high region numbers to many layers, so the layer and region indexes of the
  // budget tables are large together. A braced list is evaluated left to right, which fixes the
  // order of the draws.
  trial.grid = {dim(), dim(), layout == 2 ? pick(78, 80) : dim()};
  const auto n = static_cast<std::size_t>(trial.grid.cells());
  trial.zones = random_zones(rng, n, layout);
  const int count = pick(1, 8);
  for (int i = 0; i < count; ++i) {
    if (i > 0 && pick(0, 4) == 0) {  // the same record again, or its values under another term
      // This must be a copy: its term may change below, and push_back can move the vector's
      // elements.
      Record again = trial.records[static_cast<std::size_t>(pick(0, i - 1))];
      if (pick(0, 1)) again.term = pick(0, 19);
      trial.records.push_back(std::move(again));
      continue;
    }
    // Terms 0 to 19 include numbers the reference ignores, such as 0, 6 and 14; account must leave
    // the tables untouched for those too.
    Record rec{pick(0, 19), std::vector<float>(n)};
    for (float& v : rec.values) v = random_value(rng);
    trial.records.push_back(std::move(rec));
  }
  return trial;
}

// Zones and values are left out of the text: the generators have fixed seeds, so the trial number
// is enough to rebuild them with the same standard library.
std::string describe(const Trial& trial) {
  std::ostringstream s;
  s << "grid " << trial.grid.ncol << "x" << trial.grid.nrow << "x" << trial.grid.nlay << ", terms";
  for (const Record& rec : trial.records) s << ' ' << rec.term;
  return s.str();
}

// Byte comparison of one table; names the first differing element.
::testing::AssertionResult same_bits(const char* name, std::span<const float> want,
                                     std::span<const float> got) {
  // Bytes are compared because float equality would reject equal NaNs and accept -0.0 for 0.0.
  // Both spans must have the same length, as only the size of want is used.
  if (std::memcmp(want.data(), got.data(), want.size_bytes()) == 0) {
    return ::testing::AssertionSuccess();
  }
  // The search needs no bound: memcmp has found a difference, so some element stops it.
  std::size_t i = 0;
  while (std::bit_cast<std::uint32_t>(want[i]) == std::bit_cast<std::uint32_t>(got[i])) ++i;
  return ::testing::AssertionFailure()
         << name << " element " << i << ": per-pass " << want[i] << " (0x" << std::hex
         << std::bit_cast<std::uint32_t>(want[i]) << "), single sweep " << got[i] << " (0x"
         << std::bit_cast<std::uint32_t>(got[i]) << ")";
}

// EXPECT rather than ASSERT, so one bad trial reports all the tables that differ; the callers then
// stop at that trial.
void expect_same_tables(const Accumulators& want, const Accumulators& got) {
  EXPECT_TRUE(same_bits("budget_in", want.budget_in.raw(), got.budget_in.raw()));
  EXPECT_TRUE(same_bits("budget_out", want.budget_out.raw(), got.budget_out.raw()));
  EXPECT_TRUE(same_bits("total_in", want.total_in.raw(), got.total_in.raw()));
  EXPECT_TRUE(same_bits("total_out", want.total_out.raw(), got.total_out.raw()));
  EXPECT_TRUE(same_bits("flows", want.flows.raw(), got.flows.raw()));
}

TEST(SingleSweep, MatchesOnePassPerRegionBitForBit) {
  std::mt19937 rng(20240611);
  auto want = std::make_unique<Accumulators>();
  auto got = std::make_unique<Accumulators>();
  for (int n = 0; n < 400; ++n) {
    const Trial trial = random_trial(rng);
    SCOPED_TRACE(::testing::Message() << "trial " << n << ": " << describe(trial));
    *want = Accumulators{};
    *got = Accumulators{};
    // The reference loops over regions outside and records inside, yet the order within a slot is
    // still file order, because each slot is filled in just one pass: totals in pass 0, budget
    // slots in the pass of their region, and flows between two regions in the pass of the lower
    // number.
    reference::run(trial.grid.ncol, trial.grid.nrow, trial.grid.nlay, trial.zones, trial.records,
                   *want);
    // Records must go in file order, since float sums depend on it: 1e8 + 4 rounds back to 1e8, so
    // adding 4 twice changes nothing, while 4 + 4 added at once gives 1e8 + 8.
    for (const Record& rec : trial.records)
      account(rec.term, trial.zones, rec.values, *got, trial.grid);
    expect_same_tables(*want, *got);
    if (::testing::Test::HasFailure()) return;
  }
}

// Rows and layers long enough to be taken in blocks: zero stretches of either sign, blocks with
// a few values among zeros, dense blocks, and zones in runs that leave some rows or layers
// without any exchange.
TEST(SingleSweep, LongRowsAndLayersMatchBitForBit) {
  std::mt19937 rng(99);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto want = std::make_unique<Accumulators>();
  auto got = std::make_unique<Accumulators>();
  // Widths sit just below, at and just above 16, and at and just above 64, so rows end both on and
  // off those multiples.
  static constexpr int cols[] = {15, 16, 17, 40, 64, 65, 150};
  for (int n = 0; n < 60; ++n) {
    Trial trial;
    trial.grid = {cols[pick(0, 6)], pick(1, 6), pick(1, 4)};
    const auto cells = static_cast<std::size_t>(trial.grid.cells());
    const int layout = pick(0, 3);
    if (layout == 3) {  // whole rows of one zone, some rows repeated
      trial.zones.resize(cells);
      std::int32_t zone = 1;
      for (std::size_t c = 0; c < cells; ++c) {
        // The zone can change only at the first cell of a row, so no column face separates two
        // zones and exchanges arise only between rows or layers.
        if (c % static_cast<std::size_t>(trial.grid.ncol) == 0 && pick(0, 2) == 0) {
          zone = pick(-1, 4);
        }
        trial.zones[c] = zone;
      }
    } else {
      // Layouts 0 and 1 both become runs, which makes runs half of the trials.
      trial.zones = random_zones(rng, cells, layout == 0 ? 1 : layout);
    }
    const int count = pick(1, 6);
    for (int i = 0; i < count; ++i) {
      Record rec{pick(0, 19), std::vector<float>(cells)};
      const int density = pick(0, 5);  // 0: all zero ... 5: no zero
      const int stretch = pick(1, 200);
      const auto plane = static_cast<std::size_t>(trial.grid.ncol * trial.grid.nrow);
      // Half the time the lone value sits at an end of its group of 64 (offset 0 or 63), otherwise
      // inside it. Offsets restart with each layer: with a plane of 120 cells and lone 5, values
      // fall at 5 and 69, then at 125 and 189. A plane too small to reach the offset leaves the
      // record all zero.
      const auto lone = static_cast<std::size_t>(pick(0, 1) ? 63 * pick(0, 1) : pick(1, 62));
      bool zeros = pick(0, 1) == 1;
      for (std::size_t c = 0; c < cells; ++c) {
        // The state flips with chance 1 in stretch + 1, so runs average from 2 to 201 cells.
        if (density == 1 && pick(0, stretch) == 0) zeros = !zeros;  // long runs
        const bool zero = density == 0 || (density == 1 && zeros) ||
                          (density == 2 && pick(0, 9) != 0) || (density == 3 && pick(0, 2) == 0) ||
                          (density == 4 && (c % plane) % 64 != lone);  // one value in 64
        // A zero of either sign fails v > 0 and is subtracted, which leaves a sum that started at
        // +0 unchanged. random_value can return zeros as well, so even density 5 may contain some.
        rec.values[c] = zero ? (pick(0, 1) ? -0.0f : 0.0f) : random_value(rng);
      }
      trial.records.push_back(std::move(rec));
    }
    SCOPED_TRACE(::testing::Message() << "trial " << n << ": " << describe(trial));
    *want = Accumulators{};
    *got = Accumulators{};
    reference::run(trial.grid.ncol, trial.grid.nrow, trial.grid.nlay, trial.zones, trial.records,
                   *want);
    for (const Record& rec : trial.records)
      account(rec.term, trial.zones, rec.values, *got, trial.grid);
    expect_same_tables(*want, *got);
    if (::testing::Test::HasFailure()) return;
  }
}

// Each routine on its own, so a fault is pinned to one of them.
TEST(SingleSweep, EachRoutineMatchesItsPerPassForm) {
  enum class Routine { cell_term, column_faces, row_faces, layer_faces };
  static constexpr Routine routines[] = {Routine::cell_term, Routine::column_faces,
                                         Routine::row_faces, Routine::layer_faces};
  std::mt19937 rng(7);
  auto want = std::make_unique<Accumulators>();
  auto got = std::make_unique<Accumulators>();
  for (int n = 0; n < 150; ++n) {
    const Trial trial = random_trial(rng);
    const Grid& grid = trial.grid;
    // Only the first record's values are used, and its term is ignored: each routine gets a fixed
    // term below. random_trial makes at least one record, so front() is valid.
    const std::vector<float>& values = trial.records.front().values;
    // Starting from 0 keeps pass 0 in the loop even when no cell has a positive zone; that pass
    // fills the totals of the cell term.
    int highest = 0;
    for (const std::int32_t z : trial.zones) highest = std::max(highest, z);
    // Cells keeps references to the zones and values, so trial has to outlive it.
    const reference::Cells cells{grid.ncol, grid.nrow, grid.nlay, trial.zones, values};
    for (const Routine routine : routines) {
      SCOPED_TRACE(::testing::Message() << "trial " << n << " routine " << static_cast<int>(routine)
                                        << ": " << describe(trial));
      *want = Accumulators{};
      *got = Accumulators{};
      Accumulators& w = *want;
      Accumulators& g = *got;
      for (int r = 0; r <= highest; ++r) {
        switch (routine) {
          case Routine::cell_term:
            reference::cell_term_pass(cells, w.budget_in, w.budget_out, w.total_in, w.total_out,
                                      term::recharge, r);
            break;
          case Routine::column_faces:
            reference::column_face_pass(cells, w.budget_in, w.budget_out, w.flows, term::right_face,
                                        r);
            break;
          case Routine::row_faces:
            reference::row_face_pass(cells, w.budget_in, w.budget_out, w.flows, term::front_face,
                                     r);
            break;
          case Routine::layer_faces:
            // Two reference passes stand against one routine. The first counts every face between
            // layers, in slots 5 and 6, even inside a single region; the second counts only faces
            // between different zones, in slots 15 and 16, and fills the flows.
            reference::vertical_pass(cells, w.budget_in, w.budget_out, 5, r);
            reference::layer_face_pass(cells, w.budget_in, w.budget_out, w.flows, 15, r);
            break;
        }
      }
      switch (routine) {
        case Routine::cell_term:
          account_cell_term(trial.zones, values, g.budget_in, g.budget_out, g.total_in, g.total_out,
                            term::recharge, grid);
          break;
        case Routine::column_faces:
          account_column_faces(trial.zones, values, g.budget_in, g.budget_out, g.flows,
                               term::right_face, grid);
          break;
        case Routine::row_faces:
          account_row_faces(trial.zones, values, g.budget_in, g.budget_out, g.flows,
                            term::front_face, grid);
          break;
        case Routine::layer_faces:
          account_layer_faces(trial.zones, values, g.budget_in, g.budget_out, g.flows, grid);
          break;
      }
      // All the tables are compared for each routine, so a stray write is caught too, such as a
      // face routine touching the totals.
      expect_same_tables(w, g);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace keduza::budget
