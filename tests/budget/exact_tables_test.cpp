// The exact tables on small grids against a reference that applies the
// accounting rules cell by cell and face by face into exact fixed-point sums.
#include "budget/exact_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "budget/fixed_point_sum.hpp"
#include "budget/terms.hpp"
#include "exec/pool.hpp"

namespace keduza::budget {
namespace {

using testing::FixedPointSum;

struct Sums {
  FixedPointSum in;
  FixedPointSum out;
};

// Adds a value by the sign rule: `into` takes what enters, `from` what leaves.
void add_by_sign(FixedPointSum& into, FixedPointSum& from, double v) {
  if (v > 0) {
    into.add(v);
  } else if (v < 0) {
    from.add(-v);
  } else if (std::isnan(v)) {
    into.add(v);
    from.add(v);
  }
}

// A record: a term and its values over the grid.
struct Record {
  int term;
  std::vector<double> values;
};

// The rules, literally: (term, zone, layer) sums, the whole model per term, the flows per
// ordered pair of zones (0: outside).
struct Reference {
  Grid grid;
  std::vector<std::int32_t> zones;
  std::map<std::tuple<int, int, int>, Sums> slots;  // term, zone, layer
  std::map<int, Sums> model;
  std::map<std::pair<int, int>, FixedPointSum> flows;

  int zone(std::size_t c) const { return std::max(zones[c], 0); }
  Sums& at(int term, int z, int k) { return slots[{term, z, k}]; }

  // The face from cell c into cell d (value v, positive from c into d) for terms tc / td.
  void face(std::size_t c, std::size_t d, double v, int tc, int td, int kc, int kd) {
    const int a = zone(c);
    const int b = zone(d);
    if (a == b) return;
    if (a > 0) add_by_sign(at(tc, a, kc).out, at(tc, a, kc).in, v);
    if (b > 0) add_by_sign(at(td, b, kd).in, at(td, b, kd).out, v);
    add_by_sign(flows[{a, b}], flows[{b, a}], v);
  }

  void account(const Record& r) {
    const auto ncol = static_cast<std::size_t>(grid.ncol);
    const auto nrow = static_cast<std::size_t>(grid.nrow);
    const auto nlay = static_cast<std::size_t>(grid.nlay);
    const std::size_t plane = ncol * nrow;
    for (std::size_t k = 0; k < nlay; ++k) {
      for (std::size_t i = 0; i < nrow; ++i) {
        for (std::size_t j = 0; j < ncol; ++j) {
          const std::size_t c = k * plane + i * ncol + j;
          const int kk = static_cast<int>(k + 1);
          const double v = r.values[c];
          if (r.term == term::right_face) {
            if (j + 1 < ncol) face(c, c + 1, v, r.term, r.term, kk, kk);
          } else if (r.term == term::front_face) {
            if (i + 1 < nrow) face(c, c + ncol, v, r.term, r.term, kk, kk);
          } else if (r.term == term::lower_face) {
            if (k + 1 < nlay) {
              Sums& lower = at(term::exchange_lower, zone(c), kk);
              add_by_sign(lower.out, lower.in, v);
              Sums& upper = at(term::exchange_upper, zone(c + plane), kk + 1);
              add_by_sign(upper.in, upper.out, v);
              face(c, c + plane, v, term::other_zones_lower, term::other_zones_upper, kk, kk + 1);
            }
          } else {
            if (zone(c) > 0)
              add_by_sign(at(r.term, zone(c), kk).in, at(r.term, zone(c), kk).out, v);
            add_by_sign(model[r.term].in, model[r.term].out, v);
          }
        }
      }
    }
  }

  Sums layer_sums(int term, int z, int k) { return z > 0 ? slots[{term, z, k}] : Sums{}; }
  Sums region_sums(int term, int z) {
    Sums s;
    for (int k = 1; k <= grid.nlay; ++k) {
      const Sums& l = slots[{term, z, k}];
      s.in.add(l.in);
      s.out.add(l.out);
    }
    return s;
  }
};

::testing::AssertionResult same_float(float expected, float actual) {
  if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
  if (std::bit_cast<std::uint32_t>(expected) == std::bit_cast<std::uint32_t>(actual)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "expected " << expected << ", got " << actual;
}

void expect_figure(const Sums& s, const Figure& f, const std::string& where) {
  FixedPointSum net = s.in;
  net.subtract(s.out);
  EXPECT_TRUE(same_float(s.in.rounded(), f.in)) << where << " IN";
  EXPECT_TRUE(same_float(s.out.rounded(), f.out)) << where << " OUT";
  EXPECT_TRUE(same_float(net.rounded(), f.net)) << where << " IN-OUT";
}

void add(Sums& into, const Sums& s) {
  into.in.add(s.in);
  into.out.add(s.out);
}

// Every row, sum and flow of the tables against the reference.
void expect_tables(Reference& ref, const ExactTables& tables) {
  std::vector<std::int32_t> zones;
  for (const std::int32_t z : ref.zones) {
    if (z > 0) zones.push_back(z);
  }
  std::sort(zones.begin(), zones.end());
  zones.erase(std::unique(zones.begin(), zones.end()), zones.end());
  ASSERT_EQ(zones, std::vector<std::int32_t>(tables.regions().begin(), tables.regions().end()));

  std::vector<Figure> rows(tables.region_terms().size());
  for (std::size_t n = 0; n < zones.size(); ++n) {
    const int z = zones[n];
    for (int k = 1; k <= ref.grid.nlay; ++k) {
      const Block b = tables.layer_block(k, n, rows);
      Sums total;
      for (std::size_t i = 0; i < budget_rows.size(); ++i) {
        Sums s = ref.layer_sums(budget_rows[i].first, z, k);
        if (budget_rows[i].second != 0) add(s, ref.layer_sums(budget_rows[i].second, z, k));
        expect_figure(s, b.rows[i],
                      "zone " + std::to_string(z) + " layer " + std::to_string(k) + " row " +
                          std::to_string(i));
      }
      for (const int t : layer_sum_slots) add(total, ref.layer_sums(t, z, k));
      expect_figure(total, b.sum, "zone " + std::to_string(z) + " layer sum");
    }
    const Block b = tables.region_block(n, rows);
    Sums total;
    for (std::size_t i = 0; i < budget_rows.size(); ++i) {
      Sums s = ref.region_sums(
          budget_rows[i].second != 0 ? budget_rows[i].first : budget_rows[i].region, z);
      if (budget_rows[i].second != 0) add(s, ref.region_sums(budget_rows[i].second, z));
      expect_figure(s, b.rows[i], "zone " + std::to_string(z) + " row " + std::to_string(i));
    }
    for (const int t : region_sum_slots) add(total, ref.region_sums(t, z));
    expect_figure(total, b.sum, "zone " + std::to_string(z) + " sum");
  }
  std::vector<Figure> model_rows(tables.model_terms().size());
  const Block m = tables.model_block(model_rows);
  Sums total;
  for (std::size_t i = 0; i < model_row_slots.size(); ++i) {
    expect_figure(ref.model[model_row_slots[i]], m.rows[i], "model row " + std::to_string(i));
    add(total, ref.model[model_row_slots[i]]);
  }
  expect_figure(total, m.sum, "model sum");

  // Flows: every ordered pair that shares a face, both directions, by zone number.
  std::vector<FlowPair> pairs;
  tables.flow_pairs(pairs);
  std::vector<std::pair<int, int>> expected_keys;
  for (const auto& [key, sum] : ref.flows) expected_keys.push_back(key);
  std::vector<std::pair<int, int>> keys;
  for (const FlowPair& p : pairs) keys.emplace_back(p.from, p.to);
  ASSERT_EQ(expected_keys, keys);
  for (const FlowPair& p : pairs) {
    EXPECT_TRUE(same_float(ref.flows[{p.from, p.to}].rounded(), p.flow))
        << "flow " << p.from << " to " << p.to;
    if (p.from > 0 && p.to > 0) {
      const auto index = [&](int z) {
        return static_cast<std::size_t>(std::lower_bound(zones.begin(), zones.end(), z) -
                                        zones.begin());
      };
      EXPECT_TRUE(same_float(p.flow, tables.flow(index(p.from), index(p.to))));
    }
  }
}

struct Model {
  Grid grid;
  std::vector<std::int32_t> zones;
};

// Floats of mixed sign, with zeros, and a NaN or infinity where asked; over a few binades
// or over many (sums of the first kind fit a double, of the second they do not).
std::vector<double> random_values(std::size_t n, std::mt19937& rng, double special, int binades) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> e(-binades, binades);
  std::vector<double> v(n);
  for (double& x : v) {
    const double r = u(rng);
    x = std::fabs(r) < 0.2 ? 0.0 : std::ldexp(static_cast<double>(static_cast<float>(r)), e(rng));
  }
  if (special != 0.0) v[n / 2] = special;
  return v;
}

struct TablesCase {
  std::string name;
  Model model;
  double special;  // a NaN or infinity put into every record; 0: none
};

std::vector<std::int32_t> blocks_of(const Grid& g, const std::vector<std::int32_t>& palette) {
  std::vector<std::int32_t> z;
  for (int k = 0; k < g.nlay; ++k) {
    for (int i = 0; i < g.nrow; ++i) {
      for (int j = 0; j < g.ncol; ++j) {
        z.push_back(palette[static_cast<std::size_t>((j / 2 + i / 2 + k) %
                                                     static_cast<int>(palette.size()))]);
      }
    }
  }
  return z;
}

// Zone by column, the same in every row and layer.
std::vector<std::int32_t> columns_of(const Grid& g, const std::vector<std::int32_t>& by_column) {
  std::vector<std::int32_t> z;
  for (int c = 0; c < g.nlay * g.nrow; ++c) z.insert(z.end(), by_column.begin(), by_column.end());
  return z;
}

// Every cell its own zone (numbered backwards), every seventh outside: thousands of regions.
std::vector<std::int32_t> many_regions(const Grid& g) {
  std::vector<std::int32_t> z(static_cast<std::size_t>(g.cells()));
  for (std::size_t c = 0; c < z.size(); ++c) {
    z[c] = c % 7 == 0 ? 0 : static_cast<std::int32_t>(z.size() - c);
  }
  return z;
}

std::vector<TablesCase> tables_cases() {
  const Grid small{5, 4, 3};
  return {
      {"SparseZones", {small, blocks_of(small, {10, 20, 999})}, 0.0},
      {"OutsideAndNegative", {small, blocks_of(small, {1, 0, 2, -3})}, 0.0},
      {"NaNValues", {small, blocks_of(small, {10, 0, 20})}, std::nan("")},
      {"InfiniteValues", {small, blocks_of(small, {10, 0, 20})}, -HUGE_VAL},
      {"OneColumnOneRow", {{1, 1, 4}, {5, 0, 7, 5}}, 0.0},
      {"OneLayer", {{6, 3, 1}, blocks_of({6, 3, 1}, {2147483647, 1, 0})}, 0.0},
      {"ZonesAlikeInEveryLayer", {small, columns_of(small, {3, 3, 0, 8, 8})}, 0.0},
      {"LongRuns", {{70, 3, 2}, columns_of({70, 3, 2}, std::vector<std::int32_t>(70, 4))}, 0.0},
      {"LongRunsNaN",
       {{70, 3, 2}, columns_of({70, 3, 2}, std::vector<std::int32_t>(70, 4))},
       std::nan("")},
      {"ManyRegions", {{60, 40, 2}, many_regions({60, 40, 2})}, 0.0},
      {"AllOutside", {{3, 3, 2}, std::vector<std::int32_t>(18, 0)}, 0.0},
  };
}

class ExactTablesCases : public ::testing::TestWithParam<TablesCase> {};

std::vector<Record> records_for(const Model& m, double special) {
  std::mt19937 rng(11);
  const auto n = static_cast<std::size_t>(m.grid.cells());
  std::vector<Record> records;
  for (const int binades : {3, 30}) {
    for (const int t : {term::storage, term::right_face, term::front_face, term::lower_face,
                        term::wells, term::recharge, term::constant_head}) {
      records.push_back({t, random_values(n, rng, special, binades)});
    }
  }
  return records;
}

TEST_P(ExactTablesCases, MatchTheRulesCellByCell) {
  const TablesCase& c = GetParam();
  Reference ref{c.model.grid, c.model.zones, {}, {}, {}};
  const FaceRegions regions(c.model.zones, c.model.grid);
  ExactTables tables(regions);
  for (const Record& r : records_for(c.model, c.special)) {
    ref.account(r);
    tables.account_cells(r.term, std::span<const double>(r.values));
  }
  expect_tables(ref, tables);
}

// Records in another order, in 32 bits where they are floats, and accounted again after a
// clear give the same bits.
TEST_P(ExactTablesCases, SameBitsInAnyOrder) {
  const TablesCase& c = GetParam();
  const FaceRegions regions(c.model.zones, c.model.grid);
  ExactTables forward(regions);
  ExactTables backward(regions);
  std::vector<Record> records = records_for(c.model, c.special);
  for (const Record& r : records) forward.account_cells(r.term, std::span<const double>(r.values));
  backward.account_cells(term::wells, std::span<const double>(records[0].values));
  backward.clear();  // a step before, forgotten
  for (auto r = records.rbegin(); r != records.rend(); ++r) {
    const std::vector<float> floats(r->values.begin(), r->values.end());  // the values are floats
    if (r->term == term::right_face || r->term == term::front_face || r->term == term::lower_face) {
      backward.account_faces(r->term, std::span<const float>(floats));
    } else {
      backward.account_cells(r->term, std::span<const float>(floats));
    }
  }
  std::vector<Figure> a(forward.region_terms().size());
  std::vector<Figure> b(a.size());
  const auto same = [](const Block& x, const Block& y) {
    ASSERT_EQ(x.rows.size(), y.rows.size());
    for (std::size_t i = 0; i < x.rows.size(); ++i) {
      EXPECT_TRUE(same_float(x.rows[i].in, y.rows[i].in));
      EXPECT_TRUE(same_float(x.rows[i].out, y.rows[i].out));
      EXPECT_TRUE(same_float(x.rows[i].net, y.rows[i].net));
    }
    EXPECT_TRUE(same_float(x.discrepancy, y.discrepancy));
  };
  for (std::size_t n = 0; n < forward.regions().size(); ++n) {
    for (int k = 1; k <= forward.layers(); ++k)
      same(forward.layer_block(k, n, a), backward.layer_block(k, n, b));
    same(forward.region_block(n, a), backward.region_block(n, b));
  }
  same(forward.model_block(a), backward.model_block(b));
  std::vector<FlowPair> fa;
  std::vector<FlowPair> fb;
  forward.flow_pairs(fa);
  backward.flow_pairs(fb);
  ASSERT_EQ(fa.size(), fb.size());
  for (std::size_t i = 0; i < fa.size(); ++i) EXPECT_TRUE(same_float(fa[i].flow, fb[i].flow));
}

INSTANTIATE_TEST_SUITE_P(Grids, ExactTablesCases, ::testing::ValuesIn(tables_cases()),
                         [](const auto& row) { return row.param.name; });

// Zones 1 | 0 | 2 in one row of one layer: region 1 and 2 meet only the outside; the grid's
// edge is no face with it.
TEST(ExactTables, FlowsWithTheOutsideOnly) {
  const Grid grid{3, 1, 1};
  const std::vector<std::int32_t> zones{1, 0, 2};
  const FaceRegions regions(zones, grid);
  ExactTables tables(regions);
  const std::vector<float> right{4.0f, -1.5f, 9.0f};  // the last column's value has no face
  tables.account_faces(term::right_face, right);
  std::vector<FlowPair> pairs;
  tables.flow_pairs(pairs);
  const std::vector<std::tuple<int, int, float>> expected{
      {0, 1, 0.0f}, {0, 2, 0.0f}, {1, 0, 4.0f}, {2, 0, 1.5f}};
  ASSERT_EQ(pairs.size(), expected.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(std::make_tuple(pairs[i].from, pairs[i].to, pairs[i].flow), expected[i]);
  }
  EXPECT_EQ(tables.flow(0, 1), 0.0f);  // 1 and 2 share no face
}

// A list naming a cell twice holds the exact sum of its entries, as the same values in a
// full-grid record would; entries in any order give the same bits.
TEST(ExactTables, ListCellNamedTwiceCountsOnce) {
  const Grid grid{4, 1, 1};
  const std::vector<std::int32_t> zones{7, 7, 0, 9};
  const FaceRegions regions(zones, grid);
  std::vector<CellValue> entries{{1, 3.0}, {0, 1e-30}, {1, -5.0}, {3, 0.1},
                                 {2, 8.0}, {3, 0.2},   {99, 1.0}, {-1, 1.0}};
  ExactTables list(regions);
  list.account_list(term::wells, entries);
  std::reverse(entries.begin(), entries.end());
  ExactTables reversed(regions);
  reversed.account_list(term::wells, entries);
  ExactTables grid_record(regions);
  const std::vector<double> values{1e-30, 3.0 - 5.0, 8.0, 0.1 + 0.2};
  grid_record.account_cells(term::wells, std::span<const double>(values));

  std::vector<Figure> rows(list.region_terms().size());
  const std::size_t wells_row = 5;
  ASSERT_EQ(list.region_terms()[wells_row].name, "WELLS");
  Block b = list.layer_block(1, 0, rows);
  EXPECT_EQ(b.rows[wells_row].in, 1e-30f);
  EXPECT_EQ(b.rows[wells_row].out, 2.0f);  // not IN 3 and OUT 5
  FixedPointSum exact_nine;
  exact_nine.add(0.1);
  exact_nine.add(0.2);
  b = list.region_block(1, rows);
  EXPECT_EQ(b.rows[wells_row].in, exact_nine.rounded());
  for (ExactTables* other : {&reversed, &grid_record}) {
    std::vector<Figure> m(list.model_terms().size());
    std::vector<Figure> o(m.size());
    const Block x = list.model_block(m);
    const Block y = other->model_block(o);
    for (std::size_t i = 0; i < m.size(); ++i) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(x.rows[i].in),
                std::bit_cast<std::uint32_t>(y.rows[i].in));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(x.rows[i].out),
                std::bit_cast<std::uint32_t>(y.rows[i].out));
    }
  }
}

// A face list that names a cell more than once gives that face the exact sum
// of its entries: 1234567.25 + 0.0625 + 0.0625 is the float 1234567.375, which
// a running float sum ties down to 1234567.25 twice. Each face kind, and the
// same figures as the face record of those sums.
TEST(ExactTables, FaceListCellNamedThriceIsItsExactSum) {
  const Grid grid{2, 1, 2};
  const std::vector<std::int32_t> zones{1, 2, 3, 4};
  const FaceRegions regions(zones, grid);
  const std::vector<CellValue> entries{{0, 1234567.25}, {0, 0.0625}, {1, -2.0}, {0, 0.0625}};
  const std::vector<double> record{1234567.375, -2.0, 0.0, 0.0};
  for (const int face : {term::right_face, term::front_face, term::lower_face}) {
    SCOPED_TRACE(face);
    ExactTables list(regions);
    list.account_list(face, entries);
    ExactTables whole(regions);
    whole.account_faces(face, std::span<const double>(record));
    std::vector<Figure> a(list.region_terms().size());
    std::vector<Figure> b(whole.region_terms().size());
    for (std::size_t n = 0; n < 4; ++n) {
      const Block x = list.region_block(n, a);
      const Block y = whole.region_block(n, b);
      for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(same_float(y.rows[i].in, x.rows[i].in)) << n << " " << i;
        EXPECT_TRUE(same_float(y.rows[i].out, x.rows[i].out)) << n << " " << i;
      }
    }
    std::vector<FlowPair> fa;
    std::vector<FlowPair> fb;
    list.flow_pairs(fa);
    whole.flow_pairs(fb);
    ASSERT_EQ(fa.size(), fb.size());
    bool found = false;
    for (std::size_t i = 0; i < fa.size(); ++i) {
      EXPECT_TRUE(same_float(fb[i].flow, fa[i].flow));
      found = found || fa[i].flow == 1234567.375f;
    }
    // Right faces join cells 1 and 2, lower faces 1 and 3; no front face in one row.
    EXPECT_EQ(found, face != term::front_face);
  }
}

// Extra terms: a row of their own after the fixed rows, in every section and in the sums;
// fixed labels compared trimmed; forgotten by clear.
TEST(ExactTables, ExtraTermsGetRowsAndCountInTheSums) {
  const Grid grid{2, 1, 1};
  const std::vector<std::int32_t> zones{1, 1};
  const FaceRegions regions(zones, grid);
  ExactTables tables(regions);
  EXPECT_EQ(tables.add_term("STORAGE         "), term::storage);
  const int mnw = tables.add_term("            MNW2");
  const int blank = tables.add_term("                ");
  const int long_name = tables.add_term("A NAME OF MORE THAN SIXTEEN");
  EXPECT_EQ(tables.add_term("MNW2"), mnw);
  const std::vector<float> mnw_values{-7.0f, 0.0f};
  const std::vector<float> storage{7.0f, 0.0f};
  tables.account_cells(mnw, mnw_values);
  tables.account_cells(term::storage, storage);
  tables.account_cells(blank, storage);
  tables.account_cells(long_name, mnw_values);

  const auto terms = tables.region_terms();
  ASSERT_EQ(terms.size(), budget_rows.size() + 3);
  EXPECT_EQ(terms[budget_rows.size()].label, "            MNW2");
  EXPECT_EQ(terms[budget_rows.size()].name, "MNW2");
  EXPECT_EQ(terms[budget_rows.size() + 1].name, "(blank)");
  EXPECT_EQ(terms[budget_rows.size() + 2].label, "A NAME OF MORE T");
  ASSERT_EQ(tables.model_terms().size(), model_row_slots.size() + 3);

  std::vector<Figure> rows(terms.size());
  for (const Block& b : {tables.layer_block(1, 0, rows), tables.region_block(0, rows)}) {
    EXPECT_EQ(b.rows[budget_rows.size()].out, 7.0f);
    EXPECT_EQ(b.sum.in, 14.0f);
    EXPECT_EQ(b.sum.out, 14.0f);
    EXPECT_EQ(b.discrepancy, 0.0f);
  }
  std::vector<Figure> model(tables.model_terms().size());
  const Block m = tables.model_block(model);
  EXPECT_EQ(m.rows[model_row_slots.size()].out, 7.0f);
  EXPECT_EQ(m.sum.in, 14.0f);
  EXPECT_EQ(m.sum.out, 14.0f);

  tables.clear();
  EXPECT_EQ(tables.region_terms().size(), budget_rows.size());
  EXPECT_EQ(tables.model_block(model).sum.in, 0.0f);
  EXPECT_NE(tables.add_term("OTHER"), 0);
}

// Floats of one run whose plain double sum lands on a float halfway point, in both
// precisions: the region's and the whole model's IN must round the real sum.
TEST(ExactTables, RunOfFloatsNearAHalfwayPoint) {
  const Grid grid{3, 1, 1};
  const std::vector<std::int32_t> zones{5, 5, 5};
  const FaceRegions regions(zones, grid);
  const float odd = 1.0f + 0x1p-23f;  // 1 + 2^-23 + 2^-24 is halfway above it
  const float even = 1.0f + 0x1p-22f;
  struct Case {
    std::vector<float> values;
    float in;
    float net;
  };
  for (const Case& c :
       {Case{{odd, 0x1p-24f, -0x1p-60f}, even, odd}, Case{{odd, 0x1p-24f, 0x1p-60f}, even, even},
        Case{{1.0f, 0x1p-24f, 0x1p-80f}, odd, odd}}) {
    ExactTables tables(regions);
    tables.account_cells(term::storage, c.values);
    std::vector<Figure> rows(tables.region_terms().size());
    const Block region = tables.region_block(0, rows);
    EXPECT_EQ(region.rows[0].in, c.in);
    EXPECT_EQ(region.rows[0].net, c.net);
    EXPECT_EQ(region.sum.net, c.net);
    std::vector<Figure> model(tables.model_terms().size());
    const Block whole = tables.model_block(model);
    EXPECT_EQ(whole.rows[0].in, c.in);
    EXPECT_EQ(whole.rows[0].net, c.net);
  }
}

// Floats spanning 18 binades on the faces between two regions in alternate columns: each
// layer's sums take them exactly in plain doubles, the pair's flows over three layers take
// too many of them for one and must empty it on the way. Against the rules, in 32 bits.
TEST(ExactTables, PairWithMoreFacesThanOnePlainSumTakes) {
  const Grid grid{40, 30, 3};
  std::vector<std::int32_t> by_column;
  for (int j = 0; j < grid.ncol; ++j) by_column.push_back(j % 2 + 1);
  const std::vector<std::int32_t> zones = columns_of(grid, by_column);
  const FaceRegions regions(zones, grid);
  ExactTables tables(regions);
  Reference ref{grid, zones, {}, {}, {}};
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> pick(0, 3);
  for (const int t : {term::right_face, term::lower_face, term::storage}) {
    std::vector<float> floats(static_cast<std::size_t>(grid.cells()));
    for (float& v : floats) {
      const int p = pick(rng);
      v = p == 0 ? 0x1p-18f : p == 1 ? -1.0f : p == 2 ? 1.0f + 0x1p-23f : -0x1.8p-18f;
    }
    ref.account({t, std::vector<double>(floats.begin(), floats.end())});
    if (t == term::storage) {
      tables.account_cells(t, std::span<const float>(floats));
    } else {
      tables.account_faces(t, std::span<const float>(floats));
    }
  }
  expect_tables(ref, tables);
}

// Two lanes as a step shares them out: cell records of different terms on two threads at
// once, extra terms registered before their records; the same bits as one thread.
TEST(ExactTables, TwoLanesGiveTheBitsOfOne) {
  const Grid grid{40, 30, 3};
  const std::vector<std::int32_t> zones = blocks_of(grid, {10, 0, 20, 30});
  const FaceRegions regions(zones, grid);
  std::mt19937 rng(5);
  const auto n = static_cast<std::size_t>(grid.cells());
  std::vector<std::vector<float>> values;
  for (int r = 0; r < 8; ++r) {
    const std::vector<double> v = random_values(n, rng, 0.0, r % 2 == 0 ? 3 : 30);
    values.emplace_back(v.begin(), v.end());
  }
  const auto account = [&](ExactTables& tables, exec::Pool* pool) {
    const std::vector<int> first{term::storage, term::wells, tables.add_term("MNW2"),
                                 term::right_face};
    const std::vector<int> second{term::recharge, term::drains, tables.add_term("SFR"),
                                  term::lower_face};
    const auto lane = [&](const std::vector<int>& terms, std::size_t offset) {
      for (std::size_t i = 0; i < terms.size(); ++i) {
        tables.account_cells(terms[i], std::span<const float>(values[offset + i]));
      }
    };
    if (pool == nullptr) {
      lane(first, 0);
      lane(second, 4);
      return;
    }
    exec::Job<void> other = pool->submit([&] { lane(second, 4); });
    lane(first, 0);
    other.wait();
  };
  ExactTables alone(regions);
  account(alone, nullptr);
  exec::Pool pool(1);
  ExactTables shared(regions);
  account(shared, &pool);
  std::vector<Figure> a(alone.region_terms().size());
  std::vector<Figure> b(a.size());
  for (std::size_t r = 0; r < alone.regions().size(); ++r) {
    const Block x = alone.region_block(r, a);
    const Block y = shared.region_block(r, b);
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(x.rows[i].in),
                std::bit_cast<std::uint32_t>(y.rows[i].in));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(x.rows[i].out),
                std::bit_cast<std::uint32_t>(y.rows[i].out));
    }
  }
}

// A grid without cells has no regions, blocks or flows, and takes records without harm.
TEST(ExactTables, GridWithoutCells) {
  const Grid grid{0, 3, 2};
  const FaceRegions regions({}, grid);
  ExactTables tables(regions);
  const std::vector<float> none;
  for (const int t : {term::storage, term::right_face, term::lower_face}) {
    tables.account_cells(t, none);
  }
  tables.account_list(term::wells, std::vector<CellValue>{{0, 1.0}});
  EXPECT_TRUE(tables.regions().empty());
  EXPECT_EQ(tables.layers(), 0);
  std::vector<Figure> rows(tables.model_terms().size());
  EXPECT_EQ(tables.model_block(rows).sum.in, 0.0f);
  std::vector<FlowPair> pairs;
  tables.flow_pairs(pairs);
  EXPECT_TRUE(pairs.empty());
}

// Stream flow out and the slots no label fills take nothing.
TEST(ExactTables, UnaccountedTermsTakeNothing) {
  const Grid grid{2, 1, 1};
  const std::vector<std::int32_t> zones{1, 1};
  const FaceRegions regions(zones, grid);
  ExactTables tables(regions);
  const std::vector<float> values{5.0f, -2.0f};
  for (const int t :
       {term::stream_flow_out, term::exchange_lower, term::other_zones_upper, term::none, 999}) {
    tables.account_cells(t, values);
  }
  std::vector<Figure> rows(tables.region_terms().size());
  const Block b = tables.region_block(0, rows);
  EXPECT_EQ(b.sum.in, 0.0f);
  EXPECT_EQ(b.sum.out, 0.0f);
}

}  // namespace
}  // namespace keduza::budget
