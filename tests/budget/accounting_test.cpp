// Worked cases of the accounting: every table is compared whole, so a case also proves that
// nothing outside its listed slots changed.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "budget/accounting.hpp"

namespace keduza::budget {
namespace {

// Runs small hand-made models through account and compares the resulting tables with tables built
// from a short list of expected slots. A Case holds grid, zones, records and wanted entries;
// run_cases feeds its records in order into one fresh Accumulators, expected builds a second one
// from the entries, and expect_tables compares the two bit by bit. The tests cover terms counted
// cell by cell, terms that must change nothing, flows across cell faces, and the highest layer and
// region used here.
enum class Table { in, out, totin, totout, flow };

// One expected slot. Amounts in the out tables are positive, so a cell value of -2.0 is listed as
// out 2.0. The helpers below set the indices their table doesn't use to 0.
struct Entry {
  Table table;
  int a;  // layer k, term t (totals) or from-region i (the flows)
  int b;  // term t, or to-region j
  int c;  // region r
  float value;
};

Entry in(int k, int t, int r, float v) {
  return {Table::in, k, t, r, v};
}
Entry out(int k, int t, int r, float v) {
  return {Table::out, k, t, r, v};
}
Entry totin(int t, float v) {
  return {Table::totin, t, 0, 0, v};
}
Entry totout(int t, float v) {
  return {Table::totout, t, 0, 0, v};
}
Entry flow(int i, int j, float v) {
  return {Table::flow, i, j, 0, v};
}

// Values stand one per cell, columns running fastest, then rows, then layers, in the same order as
// the zones of the case.
struct Record {
  int term;
  std::vector<float> values;
};

struct Case {
  std::string name;
  // Given as columns, rows, layers: {2, 1, 80} is two columns in one row, 80 layers deep.
  Grid grid;
  std::vector<std::int32_t> zones;
  std::vector<Record> records;
  // Final sums after all records, not one entry per contribution. An empty list means the tables
  // must stay as a new Accumulators has them.
  std::vector<Entry> want;
};

// Assigns rather than adds, so a slot listed twice keeps only its last value; contributions to one
// slot must be summed in the case itself.
std::unique_ptr<Accumulators> expected(const std::vector<Entry>& entries) {
  auto acc = std::make_unique<Accumulators>();
  for (const Entry& e : entries) {
    switch (e.table) {
      case Table::in:
        acc->budget_in(e.a, e.b, e.c) = e.value;
        break;
      case Table::out:
        acc->budget_out(e.a, e.b, e.c) = e.value;
        break;
      case Table::totin:
        acc->total_in(e.a) = e.value;
        break;
      case Table::totout:
        acc->total_out(e.a) = e.value;
        break;
      case Table::flow:
        acc->flows(e.a, e.b) = e.value;
        break;
    }
  }
  return acc;
}

// Bitwise, so -0.0 for +0.0 or a NaN of the other sign counts as a difference.
void expect_tables(const Accumulators& want, const Accumulators& got) {
  const auto check = [](const char* name, std::span<const float> w, std::span<const float> g) {
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (std::bit_cast<std::uint32_t>(w[i]) != std::bit_cast<std::uint32_t>(g[i])) {
        // Not fatal, so every differing slot is reported. The bits are printed as well because two
        // NaNs can look alike as decimals; the index comes before the switch to hex and so stays
        // decimal.
        ADD_FAILURE() << name << " element " << i << ": want " << w[i] << " (0x" << std::hex
                      << std::bit_cast<std::uint32_t>(w[i]) << "), got " << g[i] << " (0x"
                      << std::bit_cast<std::uint32_t>(g[i]) << ")" << std::dec;
      }
    }
  };
  check("budget_in", want.budget_in.raw(), got.budget_in.raw());
  check("budget_out", want.budget_out.raw(), got.budget_out.raw());
  check("total_in", want.total_in.raw(), got.total_in.raw());
  check("total_out", want.total_out.raw(), got.total_out.raw());
  check("flows", want.flows.raw(), got.flows.raw());
}

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = std::make_unique<Accumulators>();
    // All records go into the same tables, so repeated terms build up: 2.5 read twice gives 5.0.
    for (const Record& rec : c.records) account(rec.term, c.zones, rec.values, *got, c.grid);
    expect_tables(*expected(c.want), *got);
  }
}

// The payloads differ, so a bitwise comparison shows which of the two NaNs reached a slot.
const float nan_neg = std::bit_cast<float>(0xffc00123u);  // quiet, sign set, payload
const float nan_pos = std::bit_cast<float>(0x7fc00456u);

// In the wells case zone 2 gets 5.0 in and 2.0 out, while the -1.0 in zone 0 reaches only the
// total: 2.0 + 1.0 = 3.0.
TEST(Accounting, CellTerms) {
  run_cases({
      {"wells: three cells of zone 2 and one of zone 0",
       {4, 1, 1},
       {2, 2, 2, 0},
       {{7, {5.0f, -2.0f, 0.0f, -1.0f}}},
       {in(1, 7, 2, 5.0f), out(1, 7, 2, 2.0f), totin(7, 5.0f), totout(7, 3.0f)}},
      {"zero and minus zero change nothing", {2, 1, 1}, {1, 2}, {{1, {0.0f, -0.0f}}}, {}},
      {"negative zone counts in the totals only; a region absent from a layer stays zero there",
       {1, 1, 3},
       {3, -4, 0},
       {{2, {1.5f, -4.0f, 2.0f}}},
       {in(1, 2, 3, 1.5f), totin(2, 3.5f), totout(2, 4.0f)}},
      {"a NaN is subtracted, keeping its sign bit",
       {2, 1, 1},
       {1, 0},
       {{18, {nan_neg, nan_pos}}},
       {out(1, 18, 1, nan_neg), totout(18, nan_neg)}},
      {"a record read twice adds twice",
       {1, 1, 1},
       {2},
       {{8, {2.5f}}, {8, {2.5f}}},
       {in(1, 8, 2, 5.0f), totin(8, 5.0f)}},
      {"highest cell terms land in their own slots",
       {1, 1, 1},
       {1},
       {{17, {1.0f}}, {18, {-1.0f}}, {13, {2.0f}}},
       {in(1, 17, 1, 1.0f), out(1, 18, 1, 1.0f), in(1, 13, 1, 2.0f), totin(17, 1.0f),
        totout(18, 1.0f), totin(13, 2.0f)}},
  });
}

TEST(Accounting, TermsWithoutAccounting) {
  const Grid grid{2, 1, 2};
  const std::vector<std::int32_t> zones{1, 2, 2, 1};
  // Nonzero and of both signs, so a term wrongly accounted would leave a trace in the tables.
  const std::vector<float> values{1.0f, -1.0f, 2.0f, -2.0f};
  std::vector<Case> cases;
  for (const int term : {0, 6, 14, 15, 16, 19, -1}) {
    cases.push_back({"term " + std::to_string(term), grid, zones, {{term, values}}, {}});
  }
  // Zones and values are empty here and in the next case, so neither the cell term nor the three
  // face terms may read an element.
  cases.push_back({"empty grid", {2, 2, 0}, {}, {{1, {}}, {3, {}}, {4, {}}, {5, {}}}, {}});
  cases.push_back({"negative count", {-1, 2, 2}, {}, {{1, {}}, {3, {}}, {4, {}}, {5, {}}}, {}});
  run_cases(cases);
}

// A positive value flows from its cell to the next column, row or layer, a negative one back. Term
// 5 fills slot 6 of the upper layer and slot 5 of the lower one; slots 16 and 15 are added only
// when the zones differ. The 99.0 values sit on cells with no neighbour in that direction, so
// reading one would spoil the sums.
TEST(Accounting, FaceFlows) {
  run_cases({
      {"right: 4.0 from region 5 into region 2; the last column's value is never read",
       {2, 1, 1},
       {5, 2},
       {{3, {4.0f, 99.0f}}},
       {out(1, 3, 5, 4.0f), in(1, 3, 2, 4.0f), flow(5, 2, 4.0f)}},
      {"front: 4.0 from region 5 into region 2",
       {1, 2, 1},
       {5, 2},
       {{4, {4.0f, 99.0f}}},
       {out(1, 4, 5, 4.0f), in(1, 4, 2, 4.0f), flow(5, 2, 4.0f)}},
      {"lower: 4.0 down from region 5 into region 2",
       {1, 1, 2},
       {5, 2},
       {{5, {4.0f, 99.0f}}},
       {out(1, 6, 5, 4.0f), out(1, 16, 5, 4.0f), in(2, 5, 2, 4.0f), in(2, 15, 2, 4.0f),
        flow(5, 2, 4.0f)}},
      {"-2.5 out of region 1 into region 3",
       {2, 1, 1},
       {3, 1},
       {{3, {-2.5f, 99.0f}}},
       {in(1, 3, 3, 2.5f), out(1, 3, 1, 2.5f), flow(1, 3, 2.5f)}},
      {"region 3 between zone 0 and a negative zone: budget only, never the flows",
       {3, 1, 1},
       {0, 3, -2},
       {{3, {-1.5f, 2.0f, 99.0f}}},
       {out(1, 3, 3, 3.5f)}},
      {"region 3 below zone 0: both vertical slots, never the flows",
       {1, 1, 2},
       {0, 3},
       {{5, {-1.0f, 99.0f}}},
       {out(2, 5, 3, 1.0f), out(2, 15, 3, 1.0f)}},
      {"same region side by side: no exchange",
       {2, 2, 1},
       {4, 4, 4, 4},
       {{3, {3.0f, 99.0f, 3.0f, 99.0f}}, {4, {-3.0f, 5.0f, 99.0f, 99.0f}}},
       {}},
      {"same region above and below: all vertical flow in both layers, no exchange with other "
       "zones",
       {1, 1, 2},
       {4, 4},
       {{5, {3.0f, 99.0f}}},
       {out(1, 6, 4, 3.0f), in(2, 5, 4, 3.0f)}},
      {"zero face flows change nothing",
       {2, 1, 2},
       {1, 2, 2, 1},
       {{3, {0.0f, 1.0f, -0.0f, 1.0f}}, {5, {-0.0f, 0.0f, 1.0f, 1.0f}}},
       {}},
      {"a NaN face flow: both sides and the flows become NaN with its sign",
       {2, 1, 1},
       {1, 2},
       {{3, {nan_neg, 99.0f}}},
       {in(1, 3, 1, nan_neg), out(1, 3, 2, nan_neg), flow(2, 1, nan_neg)}},
      {"both directions of one boundary are kept apart",
       {3, 1, 1},
       {2, 5, 2},
       {{3, {1.0f, 2.0f, 99.0f}}},
       {out(1, 3, 2, 1.0f), in(1, 3, 5, 1.0f), flow(2, 5, 1.0f), in(1, 3, 2, 2.0f),
        out(1, 3, 5, 2.0f), flow(5, 2, 2.0f)}},
  });
}

// One column, one row or one layer: the matching face routine has no face to look at.
TEST(Accounting, SingleLineGridsHaveNoFaces) {
  // All six zones differ, so a face wrongly taken between any two cells would show up as an
  // exchange.
  const std::vector<std::int32_t> zones{1, 2, 3, 4, 5, 6};
  const std::vector<float> values{1.0f, -1.0f, 2.0f, -2.0f, 3.0f, -3.0f};
  run_cases({
      {"NCOL = 1, right", {1, 3, 2}, zones, {{3, values}}, {}},
      {"NROW = 1, front", {3, 1, 2}, zones, {{4, values}}, {}},
      {"NLAY = 1, lower", {3, 2, 1}, zones, {{5, values}}, {}},
  });
}

// The lower face of column 1 joins zone 1 to itself: -0.75 flows upward and fills slots 6 and 5
// only. Column 2 sends 1.5 from zone 2 down into zone 1, which also fills slots 16 and 15 and the
// flows. The -1.0 between the two zone 1 cells of layer 2 leaves no entry.
TEST(Accounting, TypicalRun) {
  // 2 layers, 1 row, 2 columns: zones 1 2 over 1 1.
  run_cases({{"storage, right face, lower face",
              {2, 1, 2},
              {1, 2, 1, 1},
              {{1, {1.0f, -2.0f, 0.5f, -0.25f}},
               {3, {3.0f, 8.0f, -1.0f, 8.0f}},
               {5, {-0.75f, 1.5f, 9.0f, 9.0f}}},
              {totin(1, 1.5f), totout(1, 2.25f), in(1, 1, 1, 1.0f), out(1, 1, 2, 2.0f),
               in(2, 1, 1, 0.5f), out(2, 1, 1, 0.25f), out(1, 3, 1, 3.0f), in(1, 3, 2, 3.0f),
               flow(1, 2, 3.0f), in(1, 6, 1, 0.75f), out(1, 6, 2, 1.5f), out(2, 5, 1, 0.75f),
               in(2, 5, 1, 1.5f), out(1, 16, 2, 1.5f), in(2, 15, 1, 1.5f), flow(2, 1, 1.5f)}}});
}

// The last slots of every table: region 250 in layer 80.
TEST(Accounting, FillsTheLastSlots) {
  const Grid grid{2, 1, 80};
  std::vector<std::int32_t> zones;
  std::vector<float> right_flow;
  std::vector<float> storage;
  std::vector<Entry> want;
  for (int k = 1; k <= 80; ++k) {
    zones.insert(zones.end(), {249, 250});
    right_flow.insert(right_flow.end(), {1.0f, 99.0f});
    storage.insert(storage.end(), {0.0f, -1.0f});
    want.push_back(out(k, 3, 249, 1.0f));
    want.push_back(in(k, 3, 250, 1.0f));
    want.push_back(out(k, 1, 250, 1.0f));
  }
  // Each of the 80 layers passes 1.0 from 249 to 250. The flows and totals have no layer index, so
  // these add up to 80.0, while the budget slots keep 1.0 per layer.
  want.push_back(flow(249, 250, 80.0f));
  want.push_back(totout(1, 80.0f));
  run_cases(
      {{"zones 249 and 250 side by side", grid, zones, {{3, right_flow}, {1, storage}}, want}});
}

}  // namespace
}  // namespace keduza::budget
