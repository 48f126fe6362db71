// Budget tables from flows per connection: hand-worked grids of each kind, and
// a structured grid given as faces and as connections gives the same figures.
#include "budget/exact_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "budget/terms.hpp"

namespace keduza::budget {
namespace {

// A connection between 1-based cells a and b; q is read in a's row, positive into a.
struct Edge {
  int a;
  int b;
  double q;
};

// A grid file's IA and JA and a FLOW-JA-FACE record, built from its connections.
struct ConnectionGrid {
  std::vector<std::int32_t> ia;
  std::vector<std::int32_t> ja;
  std::vector<double> flows;
  Connections connections;

  // `removed` cells get no entries at all.
  ConnectionGrid(int nlay, int cells_per_layer, const std::vector<Edge>& edges,
                 const std::vector<int>& removed = {}) {
    const int cells = nlay * cells_per_layer;
    std::vector<std::vector<std::pair<int, double>>> rows(static_cast<std::size_t>(cells));
    for (int n = 1; n <= cells; ++n) {
      if (std::find(removed.begin(), removed.end(), n) == removed.end()) {
        rows[static_cast<std::size_t>(n - 1)].emplace_back(n, 0.0);
      }
    }
    for (const Edge& e : edges) {
      rows[static_cast<std::size_t>(e.a - 1)].emplace_back(e.b, e.q);
      rows[static_cast<std::size_t>(e.b - 1)].emplace_back(e.a, -e.q);
    }
    ia.push_back(1);
    for (auto& row : rows) {
      // The cell itself first, then its neighbours ascending.
      std::sort(row.begin() + (row.empty() ? 0 : 1), row.end());
      for (const auto& [m, q] : row) {
        ja.push_back(m);
        flows.push_back(q);
      }
      ia.push_back(static_cast<std::int32_t>(ja.size() + 1));
    }
    connections = {nlay, cells_per_layer, ia, ja};
  }
};

struct InOut {
  double in;
  double out;
};

// Every row of a block, its sum and its discrepancy.
void expect_block(const Block& block, const std::vector<InOut>& rows, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_EQ(block.rows.size(), rows.size());
  double in = 0.0;
  double out = 0.0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(block.rows[i].in, static_cast<float>(rows[i].in));
    EXPECT_EQ(block.rows[i].out, static_cast<float>(rows[i].out));
    EXPECT_EQ(block.rows[i].net, static_cast<float>(rows[i].in - rows[i].out));
    in += rows[i].in;
    out += rows[i].out;
  }
  EXPECT_EQ(block.sum.in, static_cast<float>(in));
  EXPECT_EQ(block.sum.out, static_cast<float>(out));
  EXPECT_EQ(block.sum.net, static_cast<float>(in - out));
  const float discrepancy =
      in + out == 0.0 ? 0.0f : static_cast<float>((in - out) / ((in + out) / 2) * 100);
  EXPECT_EQ(block.discrepancy, discrepancy);
}

std::vector<std::string> names(std::span<const TermRow> rows) {
  std::vector<std::string> out;
  for (const TermRow& r : rows) out.push_back(r.name);
  return out;
}

bool same(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Two layers of one row of three columns:
//   layer 1: cells 1 2 3 in zones 1 1 2; layer 2: cells 4 5 6 in zones 2 0 1.
TEST(ExactTables, StructuredModelWorkedByHand) {
  const std::vector<std::int32_t> zones = {1, 1, 2, 2, 0, 1};
  const ConnectionGrid grid(2, 3,
                            {{1, 2, 1.0},  // within zone 1: reaches nothing
                             {2, 3, 2.0},
                             {4, 5, -3.0},
                             {5, 6, 4.0},
                             {1, 4, 5.0},
                             {2, 5, -6.0},
                             {3, 6, 7.0}});
  const ConnectionRegions regions(zones, grid.connections);
  ExactTables tables(regions);

  const std::vector<double> storage = {1, -2, 3, -4, 5, -6};
  const int sto = tables.add_term("STO-SS");
  tables.account_cells(sto, storage);
  tables.account_flow_ja_face(grid.flows);
  // Cell 1 named twice: one value of +2; the outside's cell counts in the whole model.
  const int wel = tables.add_term("WEL WEL-1");
  const std::vector<CellValue> wells = {{0, -1.0}, {4, -7.0}, {0, 3.0}, {5, -0.5}};
  tables.account_list(wel, wells, ExactTables::ListRule::per_cell);
  EXPECT_EQ(tables.add_term("STO-SS"), sto);

  EXPECT_EQ(names(tables.region_terms()),
            (std::vector<std::string>{"STO-SS", "HORIZ. EXCHANGE", "EXCHANGE (UPPER)",
                                      "EXCHANGE (LOWER)", "WEL WEL-1"}));
  EXPECT_EQ(tables.region_terms()[0].label, "          STO-SS");
  EXPECT_EQ(tables.region_terms()[1].label, " HORIZ. EXCHANGE");
  EXPECT_EQ(names(tables.model_terms()), (std::vector<std::string>{"STO-SS", "WEL WEL-1"}));
  EXPECT_EQ(tables.regions().size(), 2u);
  EXPECT_EQ(tables.layers(), 2);

  std::vector<Figure> rows(5);
  //                 STO-SS     HORIZ.     UPPER      LOWER      WEL
  expect_block(tables.layer_block(1, 0, rows), {{1, 2}, {2, 0}, {0, 0}, {5, 6}, {2, 0}},
               "zone 1 layer 1");
  expect_block(tables.layer_block(2, 0, rows), {{0, 6}, {0, 4}, {0, 7}, {0, 0}, {0, 0.5}},
               "zone 1 layer 2");
  expect_block(tables.layer_block(1, 1, rows), {{3, 0}, {0, 2}, {0, 0}, {7, 0}, {0, 0}},
               "zone 2 layer 1");
  expect_block(tables.layer_block(2, 1, rows), {{0, 4}, {0, 3}, {0, 5}, {0, 0}, {0, 0}},
               "zone 2 layer 2");
  // Over all layers the vertical exchange is only that with other zones (all of it here).
  expect_block(tables.region_block(0, rows), {{1, 8}, {2, 4}, {0, 7}, {5, 6}, {2, 0.5}}, "zone 1");
  expect_block(tables.region_block(1, rows), {{3, 4}, {0, 5}, {0, 5}, {7, 0}, {0, 0}}, "zone 2");
  expect_block(tables.model_block(rows), {{9, 12}, {2, 7.5}}, "model");

  std::vector<FlowPair> pairs;
  tables.flow_pairs(pairs);
  const std::vector<std::tuple<int, int, float>> expected = {
      {0, 1, 0.0f}, {0, 2, 0.0f}, {1, 0, 10.0f}, {1, 2, 7.0f}, {2, 0, 3.0f}, {2, 1, 7.0f}};
  ASSERT_EQ(pairs.size(), expected.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(std::make_tuple(pairs[i].from, pairs[i].to, pairs[i].flow), expected[i]) << i;
  }
  EXPECT_EQ(tables.flow(0, 1), 7.0f);
  EXPECT_EQ(tables.flow(1, 0), 7.0f);
}

// One set of connections, read as two layers of three cells and as one
// unstructured layer of six: zones 1 1 2 / 1 2 2.
TEST(ExactTables, LayeredAndUnstructuredGrids) {
  const std::vector<std::int32_t> zones = {1, 1, 2, 1, 2, 2};
  const std::vector<Edge> edges = {{1, 2, 1.0}, {2, 3, 2.0}, {4, 5, 3.0}, {5, 6, 4.0},
                                   {1, 4, 5.0}, {2, 5, 6.0}, {3, 6, 7.0}};
  struct Case {
    const char* name;
    int nlay;
    int cells_per_layer;
    std::vector<std::vector<InOut>> layers_zone1;  // HORIZ., UPPER, LOWER per layer
    std::vector<std::vector<InOut>> layers_zone2;
    std::vector<InOut> zone1;
    std::vector<InOut> zone2;
  };
  const std::vector<Case> cases = {
      {"layered",
       2,
       3,
       {{{2, 0}, {0, 0}, {11, 0}}, {{3, 0}, {0, 5}, {0, 0}}},
       {{{0, 2}, {0, 0}, {7, 0}}, {{0, 3}, {0, 13}, {0, 0}}},
       {{5, 0}, {0, 0}, {6, 0}},
       {{0, 5}, {0, 6}, {0, 0}}},
      {"unstructured",
       1,
       6,
       {{{11, 0}, {0, 0}, {0, 0}}},
       {{{0, 11}, {0, 0}, {0, 0}}},
       {{11, 0}, {0, 0}, {0, 0}},
       {{0, 11}, {0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectionGrid grid(c.nlay, c.cells_per_layer, edges);
    const ConnectionRegions regions(zones, grid.connections);
    ExactTables tables(regions);
    tables.account_flow_ja_face(grid.flows);
    ASSERT_EQ(tables.layers(), c.nlay);
    std::vector<Figure> rows(3);
    for (int k = 1; k <= c.nlay; ++k) {
      const auto at = static_cast<std::size_t>(k - 1);
      expect_block(tables.layer_block(k, 0, rows), c.layers_zone1[at], "zone 1 in a layer");
      expect_block(tables.layer_block(k, 1, rows), c.layers_zone2[at], "zone 2 in a layer");
    }
    expect_block(tables.region_block(0, rows), c.zone1, "zone 1");
    expect_block(tables.region_block(1, rows), c.zone2, "zone 2");
    EXPECT_EQ(tables.flow(1, 0), 11.0f);
    EXPECT_EQ(tables.flow(0, 1), 0.0f);
  }
}

// Cells 1..4 in layer 1, 5..8 in layer 2. Cell 6 is removed (no entries) and
// the only cell of zone 3 in layer 2; zones 0 and -1 are both the outside.
TEST(ExactTables, RemovedCellsAndTheOutside) {
  const std::vector<std::int32_t> zones = {1, 0, -1, 1, 1, 3, 3, 1};
  const ConnectionGrid grid(2, 4,
                            {{1, 2, 2.0},    // region 1 with the outside
                             {2, 3, 50.0},   // two outside cells: no flow anywhere
                             {3, 4, -1.5},   // zone -1 is the outside too
                             {4, 8, 4.0},    // within zone 1 across layers
                             {7, 8, -3.0},   // zone 3 into zone 1
                             {3, 7, 0.25}},  // outside above zone 3
                            {6});
  const ConnectionRegions regions(zones, grid.connections);
  ExactTables tables(regions);
  const int sto = tables.add_term("STO-SY");
  tables.account_cells(sto, std::vector<double>{0, 0, 0, 0, 0, 8, 0, 0});
  tables.account_flow_ja_face(grid.flows);

  ASSERT_EQ(tables.regions().size(), 2u);
  EXPECT_EQ(tables.regions()[1], 3);
  EXPECT_FALSE(tables.present(1, 1));
  EXPECT_TRUE(tables.present(2, 1));
  std::vector<Figure> rows(4);
  //                 STO-SY   HORIZ.     UPPER       LOWER
  expect_block(tables.layer_block(1, 0, rows), {{0, 0}, {3.5, 0}, {0, 0}, {4, 0}}, "zone 1 k1");
  expect_block(tables.layer_block(2, 0, rows), {{0, 0}, {3, 0}, {0, 4}, {0, 0}}, "zone 1 k2");
  expect_block(tables.layer_block(2, 1, rows), {{8, 0}, {0, 3}, {0, 0.25}, {0, 0}}, "zone 3 k2");
  expect_block(tables.region_block(0, rows), {{0, 0}, {6.5, 0}, {0, 0}, {0, 0}}, "zone 1");
  expect_block(tables.region_block(1, rows), {{8, 0}, {0, 3}, {0, 0.25}, {0, 0}}, "zone 3");

  std::vector<FlowPair> pairs;
  tables.flow_pairs(pairs);
  const std::vector<std::tuple<int, int, float>> expected = {
      {0, 1, 3.5f}, {0, 3, 0.0f}, {1, 0, 0.0f}, {1, 3, 0.0f}, {3, 0, 0.25f}, {3, 1, 3.0f}};
  ASSERT_EQ(pairs.size(), expected.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(std::make_tuple(pairs[i].from, pairs[i].to, pairs[i].flow), expected[i]) << i;
  }
}

// A record whose two rows of a connection disagree shows which row is read:
// each region its own for its exchange, the smaller-numbered region's for the
// flows between regions, the region's (never the outside's) for the outside.
TEST(ExactTables, EachFigureReadsItsOwnRow) {
  const std::vector<std::int32_t> zones = {2, 1, 0};
  const ConnectionGrid grid(1, 3, {{1, 2, 0.0}, {2, 3, 0.0}});
  ASSERT_EQ(grid.ja, (std::vector<std::int32_t>{1, 2, 2, 1, 3, 3, 2}));
  std::vector<double> flows = {0, 3, 0, 5, -1, 0, 7};
  const ConnectionRegions regions(zones, grid.connections);
  ExactTables tables(regions);
  tables.account_flow_ja_face(flows);
  std::vector<Figure> rows(3);
  expect_block(tables.region_block(0, rows), {{5, 1}, {0, 0}, {0, 0}}, "zone 1");
  expect_block(tables.region_block(1, rows), {{3, 0}, {0, 0}, {0, 0}}, "zone 2");
  EXPECT_EQ(tables.flow(1, 0), 5.0f);
  EXPECT_EQ(tables.flow(0, 1), 0.0f);
  std::vector<FlowPair> pairs;
  tables.flow_pairs(pairs);
  const std::vector<std::tuple<int, int, float>> expected = {
      {0, 1, 0.0f}, {1, 0, 1.0f}, {1, 2, 0.0f}, {2, 1, 5.0f}};
  ASSERT_EQ(pairs.size(), expected.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(std::make_tuple(pairs[i].from, pairs[i].to, pairs[i].flow), expected[i]) << i;
  }
}

TEST(ExactTables, NanMakesBothSidesOfWhatItEntersNan) {
  const std::vector<std::int32_t> zones = {1, 1, 2, 2};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ConnectionGrid grid(1, 4, {{1, 2, nan}, {2, 3, nan}, {3, 4, 1.0}});
  const ConnectionRegions regions(zones, grid.connections);
  ExactTables tables(regions);
  tables.account_flow_ja_face(grid.flows);
  std::vector<Figure> rows(3);
  for (std::size_t n : {0u, 1u}) {
    const Block b = tables.region_block(n, rows);
    EXPECT_TRUE(std::isnan(b.rows[0].in) && std::isnan(b.rows[0].out)) << n;
    EXPECT_EQ(b.rows[1].in, 0.0f) << n;  // the other exchange rows untouched
    EXPECT_TRUE(std::isnan(b.sum.in) && std::isnan(b.sum.out)) << n;
  }
  EXPECT_TRUE(std::isnan(tables.flow(0, 1)));
  EXPECT_TRUE(std::isnan(tables.flow(1, 0)));
}

// The next step: sums back to zero, the term order that of the new step, the
// flows table still every pair.
TEST(ExactTables, ClearStartsTheNextStep) {
  const std::vector<std::int32_t> zones = {1, 2};
  const ConnectionGrid grid(1, 2, {{1, 2, 5.0}});
  const ConnectionRegions regions(zones, grid.connections);
  ExactTables tables(regions);
  tables.account_cells(tables.add_term("STO-SS"), std::vector<double>{1, 1});
  tables.account_flow_ja_face(grid.flows);
  tables.add_exchange_terms();  // a second call places nothing
  EXPECT_EQ(tables.region_terms().size(), 4u);

  tables.clear();
  tables.add_exchange_terms();
  tables.account_list(tables.add_term("RCH RCHA"), std::vector<CellValue>{{1, 2.0}},
                      ExactTables::ListRule::per_entry);
  EXPECT_EQ(names(tables.region_terms()),
            (std::vector<std::string>{"HORIZ. EXCHANGE", "EXCHANGE (UPPER)", "EXCHANGE (LOWER)",
                                      "RCH RCHA"}));
  EXPECT_EQ(names(tables.model_terms()), std::vector<std::string>{"RCH RCHA"});
  std::vector<Figure> rows(4);
  expect_block(tables.region_block(1, rows), {{0, 0}, {0, 0}, {0, 0}, {2, 0}}, "zone 2");
  std::vector<FlowPair> pairs;
  tables.flow_pairs(pairs);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].flow, 0.0f);
  EXPECT_EQ(pairs[1].flow, 0.0f);
}

// A list of an older kind counts each cell once with the sum of its entries,
// in whatever order they come; a named list (a package's boundaries) counts
// every entry by its own sign, as the simulator's budget of the package does.
TEST(ExactTables, ListsCountPerCellOrPerEntry) {
  // Two layers of two cells: zones 1 2 / 2 1.
  const std::vector<std::int32_t> zones = {1, 2, 2, 1};
  const ConnectionGrid grid(2, 2, {});
  const ConnectionRegions regions(zones, grid.connections);
  struct Case {
    const char* name;
    std::vector<CellValue> entries;
    InOut zone1_per_cell;  // over both layers
    InOut zone2_per_cell;
    InOut zone1_per_entry;
    InOut zone2_per_entry;
  };
  const std::vector<Case> cases = {
      {"each once, out of order",
       {{3, -4.0}, {0, 1.0}, {2, 3.0}, {1, -2.0}},
       {1, 4},
       {3, 2},
       {1, 4},
       {3, 2}},
      {"a repeat", {{3, -4.0}, {0, 1.0}, {3, 5.0}, {1, -2.0}}, {2, 0}, {0, 2}, {6, 4}, {0, 2}},
      {"a repeat that cancels out",
       {{2, 3.0}, {1, 1.0}, {2, -3.0}},
       {0, 0},
       {1, 0},
       {0, 0},
       {4, 3}},
      {"cells outside the grid passed over",
       {{-1, 9.0}, {4, 9.0}, {0, 1.0}},
       {1, 0},
       {0, 0},
       {1, 0},
       {0, 0}},
      {"repeat and outside",
       {{4, 9.0}, {0, 1.0}, {4, 9.0}, {0, -3.0}},
       {0, 2},
       {0, 0},
       {1, 3},
       {0, 0}},
  };
  using Rule = ExactTables::ListRule;
  for (const Case& c : cases) {
    for (const Rule rule : {Rule::per_cell, Rule::per_entry}) {
      SCOPED_TRACE(std::string(c.name) + (rule == Rule::per_cell ? ", per cell" : ", per entry"));
      ExactTables tables(regions);
      tables.account_list(tables.add_term("WEL"), c.entries, rule);
      std::vector<Figure> rows(1);
      const bool per_cell = rule == Rule::per_cell;
      expect_block(tables.region_block(0, rows), {per_cell ? c.zone1_per_cell : c.zone1_per_entry},
                   "zone 1");
      expect_block(tables.region_block(1, rows), {per_cell ? c.zone2_per_cell : c.zone2_per_entry},
                   "zone 2");
    }
  }
}

// Faces are connections: one structured grid with random zones and flows,
// given as right, front and lower faces and as a FLOW-JA-FACE record.
TEST(ExactTables, SameFiguresAsTheFacesOfAStructuredGrid) {
  const Grid g{5, 4, 3};
  const int plane = g.ncol * g.nrow;
  const auto cells = static_cast<std::size_t>(g.cells());
  std::mt19937 gen(11);
  std::vector<std::int32_t> zones(cells);
  for (auto& z : zones) z = static_cast<std::int32_t>(gen() % 4);  // 0 is the outside
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  std::vector<double> right(cells, 0.0), front(cells, 0.0), lower(cells, 0.0), storage(cells);
  std::vector<Edge> edges;
  for (int c = 0; c < static_cast<int>(cells); ++c) {
    const auto at = static_cast<std::size_t>(c);
    storage[at] = value(gen);
    const int j = c % g.ncol;
    const int i = (c / g.ncol) % g.nrow;
    const int k = c / plane;
    // A face's value flows out of the lower-numbered cell: into it is its negation.
    if (j + 1 < g.ncol) {
      right[at] = value(gen);
      edges.push_back({c + 1, c + 2, -right[at]});
    }
    if (i + 1 < g.nrow) {
      front[at] = value(gen);
      edges.push_back({c + 1, c + 1 + g.ncol, -front[at]});
    }
    if (k + 1 < g.nlay) {
      lower[at] = value(gen);
      edges.push_back({c + 1, c + 1 + plane, -lower[at]});
    }
  }

  const FaceRegions face_regions(zones, g);
  ExactTables faces(face_regions);
  faces.account_cells(faces.add_term("STORAGE"), std::span<const double>(storage));
  faces.account_faces(term::right_face, std::span<const double>(right));
  faces.account_faces(term::front_face, std::span<const double>(front));
  faces.account_faces(term::lower_face, std::span<const double>(lower));

  const ConnectionGrid grid(g.nlay, plane, edges);
  const ConnectionRegions regions(zones, grid.connections);
  ExactTables tables(regions);
  tables.account_cells(tables.add_term("STORAGE"), storage);
  tables.account_flow_ja_face(grid.flows);

  ASSERT_EQ(std::vector<std::int32_t>(tables.regions().begin(), tables.regions().end()),
            std::vector<std::int32_t>(faces.regions().begin(), faces.regions().end()));
  // Each row of ours against the faces' row of the same name.
  const auto compare = [&](const Block& ours, std::span<const TermRow> our_terms,
                           const Block& theirs, std::span<const TermRow> their_terms,
                           const std::string& where) {
    SCOPED_TRACE(where);
    for (std::size_t i = 0; i < our_terms.size(); ++i) {
      const auto at = std::find_if(their_terms.begin(), their_terms.end(),
                                   [&](const TermRow& r) { return r.name == our_terms[i].name; });
      ASSERT_NE(at, their_terms.end()) << our_terms[i].name;
      const Figure& theirs_row = theirs.rows[static_cast<std::size_t>(at - their_terms.begin())];
      EXPECT_TRUE(same(ours.rows[i].in, theirs_row.in)) << our_terms[i].name;
      EXPECT_TRUE(same(ours.rows[i].out, theirs_row.out)) << our_terms[i].name;
      EXPECT_TRUE(same(ours.rows[i].net, theirs_row.net)) << our_terms[i].name;
    }
    EXPECT_TRUE(same(ours.sum.in, theirs.sum.in));
    EXPECT_TRUE(same(ours.sum.out, theirs.sum.out));
    EXPECT_TRUE(same(ours.discrepancy, theirs.discrepancy));
  };
  std::vector<Figure> our_rows(tables.region_terms().size());
  std::vector<Figure> their_rows(faces.region_terms().size());
  for (std::size_t n = 0; n < tables.regions().size(); ++n) {
    for (int k = 1; k <= g.nlay; ++k) {
      ASSERT_EQ(tables.present(k, n), faces.present(k, n));
      compare(tables.layer_block(k, n, our_rows), tables.region_terms(),
              faces.layer_block(k, n, their_rows), faces.region_terms(),
              "region " + std::to_string(n) + " layer " + std::to_string(k));
    }
    compare(tables.region_block(n, our_rows), tables.region_terms(),
            faces.region_block(n, their_rows), faces.region_terms(), "region " + std::to_string(n));
    for (std::size_t m = 0; m < tables.regions().size(); ++m) {
      EXPECT_TRUE(same(tables.flow(n, m), faces.flow(n, m))) << n << " into " << m;
    }
  }
  compare(tables.model_block(our_rows), tables.model_terms(), faces.model_block(their_rows),
          faces.model_terms(), "model");

  std::vector<FlowPair> ours;
  std::vector<FlowPair> theirs;
  tables.flow_pairs(ours);
  faces.flow_pairs(theirs);
  ASSERT_EQ(ours.size(), theirs.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].from, theirs[i].from);
    EXPECT_EQ(ours[i].to, theirs[i].to);
    EXPECT_TRUE(same(ours[i].flow, theirs[i].flow)) << i;
  }
}

}  // namespace
}  // namespace keduza::budget
