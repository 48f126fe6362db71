// The binary grid file: good files of the three kinds and a table of damaged ones.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "input/gridfile.hpp"
#include "support/budget_writer.hpp"

namespace {

using keduza::input::Grid;
using keduza::input::GridKind;
using keduza::input::PlanGeometry;
using keduza::input::read_grid_file;
using keduza::testing::ScratchDir;

// One defined item: its definition line and its data as stored.
struct Item {
  // Text without padding; bytes() fills it out to the line width, so the definitions can be
  // compared and searched here by their plain start.
  std::string definition;
  // Raw bytes in the byte order of the machine that runs the test. Empty for a comment line, which
  // takes a line in the file but no data.
  std::string data;
};

// Copies the values' memory as it stands, four bytes each, so {1, 4} becomes 8 bytes with no count
// or separator. How many values there are is told by the definition line alone.
std::string integers(std::vector<std::int32_t> v) {
  std::string s(v.size() * 4, '\0');
  std::memcpy(s.data(), v.data(), s.size());
  return s;
}

// The same for 64-bit reals, eight bytes each; {10.0, 2.5} gives 16 bytes.
std::string doubles(std::vector<double> v) {
  std::string s(v.size() * 8, '\0');
  std::memcpy(s.data(), v.data(), s.size());
  return s;
}

// NDIM 0 takes no dimensions after it and still stands for one value, so scalar("NJA", 12) is the
// line "NJA INTEGER NDIM 0 # 12" with 4 bytes of data. The value after the # is text for people;
// the bytes are what a test has to change to change the value.
Item scalar(const std::string& name, std::int32_t v) {
  // Simulators write a scalar's value again in a comment.
  return {name + " INTEGER NDIM 0 # " + std::to_string(v), integers({v})};
}

Item integer_array(const std::string& name, std::vector<std::int32_t> v) {
  // Braces evaluate their parts from left to right, so the size is taken before v is moved away.
  // Written as arguments of a function call, the two could run in either order.
  return {name + " INTEGER NDIM 1 " + std::to_string(v.size()), integers(std::move(v))};
}

// A grid file as lines and items; NTXT is counted unless given.
struct GridText {
  std::string kind = "GRID DIS";
  std::string version = "VERSION 1";
  std::string ntxt;  // empty: "NTXT <number of items>"
  // Text of the fourth line, not tied to line_size: a test that wants another width and a good
  // file sets both.
  std::string lentxt = "LENTXT 100";
  // Width of a definition line with its line feed. The four lines at the top stay 50 bytes wide
  // whatever this is.
  int line_size = 100;
  // File order of both the definition lines and the data blocks. Since the file holds no offsets,
  // an item's data is found by adding up the sizes of those before it.
  std::vector<Item> items;

  // Lays the file out as four 50-byte lines, then one line per item, then the data of the items in
  // the same order. For the 11 items of structured() the data starts after 200 + 11 x 100 = 1300
  // bytes.
  std::string bytes() const {
    auto line = [](std::string text, std::size_t size) {
      // Blanks fill the line up to its last byte, which is the line feed. A text longer than size
      // - 1 would be cut here without a word, so a definition has to fit line_size.
      text.resize(size - 1, ' ');
      return text + '\n';
    };
    // The default NTXT counts comment items too, because each of them is written as a definition
    // line.
    std::string out = line(kind, 50) + line(version, 50) +
                      line(ntxt.empty() ? "NTXT " + std::to_string(items.size()) : ntxt, 50) +
                      line(lentxt, 50);
    for (const Item& i : items) out += line(i.definition, std::size_t(line_size));
    // A second pass, as all the definition lines come before the first byte of data.
    for (const Item& i : items) out += i.data;
    return out;
  }
  // Drops the definition together with its data, so the items that stay still line up with their
  // bytes and the file is whole except for the missing name. The blank after the name keeps "IA"
  // from matching "IAVERT".
  void erase(const std::string& name) {
    std::erase_if(items, [&](const Item& i) { return i.definition.starts_with(name + " "); });
  }
  // Gives the item itself, to be changed in place. Setting its definition leaves its data alone
  // and the other way round, which is how a test makes the two disagree; assigning a whole Item
  // keeps them in step.
  Item& at(const std::string& name) {
    for (Item& i : items)
      if (i.definition.starts_with(name + " ")) return i;
    // A misspelt name in a test ends that test here instead of leaving the file undamaged.
    throw std::logic_error("no item " + name);
  }
};

// 2 layers x 1 row x 2 columns: cells 1 2 above 3 4.
const std::vector<std::int32_t> small_ia = {1, 4, 7, 10, 13};
// Four rows of three, each the cell and then its neighbours: 1 2 3, 2 1 4, 3 1 4, 4 2 3. IA holds
// the 1-based start of each row, so row 3 is JA(7) to JA(9), and ends with NJA + 1 = 13. Each of
// the four connections stands in the rows of both its cells: 4 + 2 x 4 = 12 entries.
const std::vector<std::int32_t> small_ja = {1, 2, 3, 2, 1, 4, 3, 1, 4, 4, 2, 3};

// The good file that the damaged ones start from. Other tests lean on two of its traits: it has no
// DELC, so its plan is not read, and IDOMAIN comes last, so a file one byte short is cut in that
// item's data.
GridText structured() {
  GridText g;
  g.items = {scalar("NCELLS", 4),
             scalar("NLAY", 2),
             scalar("NROW", 1),
             scalar("NCOL", 2),
             scalar("NJA", 12),
             {"XORIGIN DOUBLE NDIM 0 # 0.0", doubles({0.0})},
             {"DELR DOUBLE NDIM 1 2", doubles({10.0, 10.0})},
             {"BOTM DOUBLE NDIM 3 2 1 2", doubles({-1, -1, -2, -2})},
             integer_array("IA", small_ia),
             integer_array("JA", small_ja),
             {"IDOMAIN INTEGER NDIM 3 2 1 2", integers({1, 1, 1, 1})}};
  return g;
}

// The same four cells as 2 layers of 2 cells of any shape.
GridText layered() {
  // Has VERTICES but neither IAVERT nor JAVERT, so it reads as a good grid without a plan; the
  // plan test adds the two lists.
  GridText g;
  g.kind = "GRID DISV";
  g.items = {scalar("NCELLS", 4),
             scalar("NLAY", 2),
             scalar("NCPL", 2),
             scalar("NVERT", 3),
             scalar("NJAVERT", 0),
             scalar("NJA", 12),
             {"VERTICES DOUBLE NDIM 2 2 3", doubles({0, 0, 1, 0, 1, 1})},
             integer_array("IA", small_ia),
             integer_array("JA", small_ja)};
  return g;
}

// Three cells in a line; cell 2 removed (no entries).
GridText unstructured() {
  // The equal entries IA(2) = IA(3) = 3 make the row of cell 2 empty, without even the cell
  // itself. Row 1 is JA(1) to JA(2), and row 3 is JA(3) to JA(4).
  GridText g;
  g.kind = "GRID DISU";
  g.items = {scalar("NODES", 3), scalar("NJA", 4), integer_array("IA", {1, 3, 3, 5}),
             integer_array("JA", {1, 3, 3, 1}), integer_array("IDOMAIN", {1, 0, 1})};
  return g;
}

// Seven cells, each joined to the next three round a ring and to none before
// it: every row holds three neighbours and three rows hold each cell, yet no
// connection stands in the rows of both its cells.
GridText one_sided_ring() {
  // Seven is twice three and one more, so the three cells ahead and the three behind never meet.
  // With six cells the third one ahead would also be the third one behind, and that connection
  // would stand in both rows.
  constexpr std::int32_t cells = 7;
  std::vector<std::int32_t> ia = {1};
  std::vector<std::int32_t> ja;
  for (std::int32_t n = 1; n <= cells; ++n) {
    ja.push_back(n);
    // Counts round the ring from 1: for cell 5 the neighbours are (4 + 1) % 7 + 1 = 6, then 7,
    // then (4 + 3) % 7 + 1 = 1.
    for (std::int32_t k = 1; k <= 3; ++k) ja.push_back((n - 1 + k) % cells + 1);
    // The 1-based start of the next row. After the last cell this is 29, which is NJA + 1 for the
    // 28 entries.
    ia.push_back(std::int32_t(ja.size()) + 1);
  }
  GridText g;
  g.kind = "GRID DISU";
  g.items = {scalar("NODES", cells), scalar("NJA", std::int32_t(ja.size())),
             integer_array("IA", ia), integer_array("JA", ja)};
  return g;
}

// GoogleTest builds the fixture anew for each test, so a test has its own scratch directory
// object.
class GridFileTest : public ::testing::Test {
 protected:
  // Uses one path per test, so a second write replaces the file of the first. A test that needs
  // two files reads the first before it writes the second.
  std::string write(const std::string& bytes) {
    const auto path = dir.file("model.grb").string();
    // Binary mode keeps line feeds at one byte on platforms that would widen them, which would
    // shift the lines and data. The unnamed stream is closed at the end of this statement, so the
    // bytes are in the file before the path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  ScratchDir dir;
};

TEST_F(GridFileTest, ReadsTheThreeKinds) {
  struct Case {
    const char* name;
    GridText text;
    GridKind kind;
    // Layers, rows and columns in that order. A layered grid counts as one row of NCPL columns,
    // and an unstructured one as a single layer and row of all its cells.
    std::int32_t counts[3];  // what a zone file is read with
    // The layer of cells 1, 2, 3 and so on; its length doubles as the expected number of cells.
    std::vector<std::int32_t> layers;
  };
  const Case cases[] = {
      {"structured", structured(), GridKind::dis, {2, 1, 2}, {1, 1, 2, 2}},
      {"layered", layered(), GridKind::disv, {2, 1, 2}, {1, 1, 2, 2}},
      {"unstructured", unstructured(), GridKind::disu, {1, 1, 3}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_grid_file(write(c.text.bytes()));
    // Has to end the test on failure, as the next line takes the grid out of the result.
    ASSERT_TRUE(read) << read.failure;
    const Grid& g = *read.grid;
    EXPECT_EQ(g.kind, c.kind);
    const auto counts = g.zone_counts();
    EXPECT_EQ(counts.nlay, c.counts[0]);
    EXPECT_EQ(counts.nrow, c.counts[1]);
    EXPECT_EQ(counts.ncol, c.counts[2]);
    EXPECT_EQ(g.ncells, std::int32_t(c.layers.size()));
    for (std::int32_t n = 1; n <= g.ncells; ++n) {
      // Cells are numbered from 1, the vector from 0.
      EXPECT_EQ(g.layer_of(n), c.layers[std::size_t(n - 1)]) << "cell " << n;
    }
    EXPECT_EQ(g.ia.size(), std::size_t(g.ncells) + 1);
    EXPECT_EQ(std::ssize(g.ja), g.nja);
  }
}

// What the page draws the cells with is read when it is there and whole; a
// missing or unusable one leaves the grid as it is, with why.
TEST_F(GridFileTest, ReadsThePlanWhenTheFileHoldsIt) {
  // Puts new widths into DELR but leaves its definition at two values, so delr must hold exactly
  // two. DELC gets one value for the grid's one row.
  const auto with_delc = [](std::vector<double> delr) {
    GridText g = structured();
    g.at("DELR").data = doubles(std::move(delr));
    g.items.push_back({"DELC DOUBLE NDIM 1 1", doubles({4.0})});
    return g;
  };
  // Two triangles of one layer: vertices 1 2 3 and 1 3 4 (the second closed).
  const auto with_vertices = [](std::vector<std::int32_t> javert) {
    GridText g = layered();
    g.at("VERTICES").definition = "VERTICES DOUBLE NDIM 2 2 4";
    g.at("VERTICES").data = doubles({0, 0, 1, 0, 1, 1, 0, 1});
    // Taken before javert is moved from. With seven entries IAVERT becomes 1, 4, 8: the first cell
    // has entries 1 to 3, the second 4 to 7.
    const auto n = static_cast<std::int32_t>(javert.size());
    g.items.push_back(integer_array("IAVERT", {1, 4, n + 1}));
    g.items.push_back(integer_array("JAVERT", std::move(javert)));
    return g;
  };
  struct Case {
    const char* name;
    GridText text;
    std::vector<double> delr, delc;
    // Counts numbers, not points: four vertices of x and y make 8.
    std::size_t vertices;  // coordinates read
    std::string why;       // part of the reason there is none
  };
  const Case cases[] = {
      {"widths", with_delc({10.0, 2.5}), {10.0, 2.5}, {4.0}, 0, ""},
      {"no DELC", structured(), {}, {}, 0, "no DELC"},
      {"a width of 0", with_delc({10.0, 0.0}), {}, {}, 0, "not above 0"},
      {"vertices", with_vertices({1, 2, 3, 1, 3, 4, 1}), {}, {}, 8, ""},
      {"no lists", layered(), {}, {}, 0, "no VERTICES, IAVERT and JAVERT"},
      {"a vertex too many", with_vertices({1, 2, 3, 1, 3, 5, 1}), {}, {}, 0, "JAVERT names"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_grid_file(write(c.text.bytes()));
    ASSERT_TRUE(read) << read.failure;
    const PlanGeometry& plan = read.grid->plan;
    // The case with a width of 0 expects both lists empty, although its first width and its DELC
    // are good: the plan is taken whole or not at all.
    EXPECT_EQ(plan.delr, c.delr);
    EXPECT_EQ(plan.delc, c.delc);
    EXPECT_EQ(plan.vertices.size(), c.vertices);
    // The expected lists are those of the single case that has vertices, so they are written out
    // here and not held in the table.
    if (c.vertices != 0) {
      EXPECT_EQ(plan.iavert, (std::vector<std::int32_t>{1, 4, 8}));
      EXPECT_EQ(plan.javert.size(), 7u);
    }
    // An empty text is found in anything, so for a good plan this line proves nothing and the next
    // check asks that the reason be empty.
    EXPECT_NE(plan.why.find(c.why), std::string::npos) << plan.why;
    if (c.why.empty()) {
      EXPECT_EQ(plan.why, "");
    }
  }
}

TEST_F(GridFileTest, RowsHoldTheCellThenItsNeighbours) {
  const auto read = read_grid_file(write(structured().bytes()));
  ASSERT_TRUE(read) << read.failure;
  // IA(3) = 7 and IA(4) = 10, so the row is JA(7) to JA(9).
  const auto row = read.grid->row(3);
  EXPECT_EQ(std::vector<std::int32_t>(row.begin(), row.end()),
            (std::vector<std::int32_t>{3, 1, 4}));
  const auto removed = read_grid_file(write(unstructured().bytes()));
  ASSERT_TRUE(removed) << removed.failure;
  EXPECT_TRUE(removed.grid->row(2).empty());
  EXPECT_EQ(removed.grid->row(3).size(), 2u);
}

TEST_F(GridFileTest, TakesItemsInAnyOrderAmongUnknownOnesAndComments) {
  GridText g = structured();
  // Needed items reversed, unknown items and comment lines before, between and after.
  std::vector<Item> items = {{"# written by a test", ""},
                             {"ZZZ DOUBLE NDIM 1 3", doubles({1, 2, 3})}};
  // Reversing puts IDOMAIN first and NCELLS last, so the sizes that IA and JA are checked against
  // come after them in the file. The comment item after each one starts with blanks, which must
  // not hide its #.
  for (auto it = g.items.rbegin(); it != g.items.rend(); ++it) {
    items.push_back(*it);
    items.push_back({"   #", ""});
  }
  items.push_back({"ICELLTYPE   INTEGER   NDIM 1 4", integers({0, 0, 1, 1})});
  // The dimensions 0 and 7 multiply to no values, so the item has a definition and no bytes.
  items.push_back({"EMPTY DOUBLE NDIM 2 0 7", ""});
  g.items = items;
  // Goes together with the LENTXT line set next. The lines are now 60 bytes wide, so a reader that
  // kept to 100 would lose its place at the second definition.
  g.line_size = 60;
  g.lentxt = "LENTXT 60";
  const auto read = read_grid_file(write(g.bytes()));
  ASSERT_TRUE(read) << read.failure;
  // Right only if the bytes of the unknown items were stepped over, such as the 24 of ZZZ, and the
  // comment lines took none.
  EXPECT_EQ(read.grid->ja, small_ja);
  EXPECT_EQ(read.grid->ia, small_ia);
}

TEST_F(GridFileTest, ANulPaddedLineIsItsText) {
  std::string bytes = structured().bytes();
  // The first line as "GRID DIS" and NULs, without a line feed.
  std::fill(bytes.begin() + 8, bytes.begin() + 50, '\0');
  const auto read = read_grid_file(write(bytes));
  EXPECT_TRUE(read) << read.failure;
}

TEST_F(GridFileTest, RefusesDamagedFiles) {
  struct Case {
    const char* name;
    // Gets a fresh structured() each time and may change parts of it or replace it by another
    // grid.
    std::function<void(GridText&)> damage;
    const char* message;  // part of the failure
  };
  const Case cases[] = {
      {"not a grid file", [](GridText& g) { g.kind = "HEAD FILE"; }, "LINE 1 (GRID)"},
      {"unknown kind", [](GridText& g) { g.kind = "GRID DISX"; }, "UNKNOWN GRID KIND \"DISX\""},
      {"no version", [](GridText& g) { g.version = "VERSON 1"; }, "LINE 2 (VERSION)"},
      {"ntxt not a number", [](GridText& g) { g.ntxt = "NTXT x"; }, "LINE 3 (NTXT)"},
      {"negative ntxt", [](GridText& g) { g.ntxt = "NTXT -1"; }, "NEGATIVE COUNT -1"},
      {"zero lentxt", [](GridText& g) { g.lentxt = "LENTXT 0"; }, "LINE 4 (LENTXT)"},
      {"more lines than the file holds", [](GridText& g) { g.ntxt = "NTXT 99"; },
       "SHORTER THAN ITS 99 LINES"},
      {"ncells missing", [](GridText& g) { g.erase("NCELLS"); }, "ITEM NCELLS: MISSING"},
      {"nlay missing", [](GridText& g) { g.erase("NLAY"); }, "ITEM NLAY: MISSING"},
      {"nrow missing", [](GridText& g) { g.erase("NROW"); }, "ITEM NROW: MISSING"},
      {"ncol missing", [](GridText& g) { g.erase("NCOL"); }, "ITEM NCOL: MISSING"},
      {"nja missing", [](GridText& g) { g.erase("NJA"); }, "ITEM NJA: MISSING"},
      {"ia missing", [](GridText& g) { g.erase("IA"); }, "ITEM IA: MISSING"},
      {"ja missing", [](GridText& g) { g.erase("JA"); }, "ITEM JA: MISSING"},
      {"unknown type", [](GridText& g) { g.at("DELR").definition = "DELR REAL NDIM 1 2"; },
       "(DELR): TYPE \"REAL\""},
      {"no ndim", [](GridText& g) { g.at("DELR").definition = "DELR DOUBLE 1 2"; }, "NDIM"},
      {"too few dimensions",
       [](GridText& g) { g.at("BOTM").definition = "BOTM DOUBLE NDIM 3 2 1"; },
       "NDIM 3 BUT 2 DIMENSIONS"},
      {"ndim of the largest 64-bit count",
       [](GridText& g) { g.at("BOTM").definition = "BOTM DOUBLE NDIM 9223372036854775807 2 1 2"; },
       "NDIM 9223372036854775807 BUT 3 DIMENSIONS FOLLOW"},
      {"negative dimension",
       [](GridText& g) { g.at("BOTM").definition = "BOTM DOUBLE NDIM 3 2 -1 2"; },
       "DIMENSION \"-1\""},
      {"a huge unknown item",
       [](GridText& g) { g.at("BOTM").definition = "BOTM DOUBLE NDIM 3 99999 99999 99999"; },
       "(BOTM): ITS DATA GOES PAST THE END"},
      {"definition line cut short", [](GridText& g) { g.at("NJA").definition = "NJA INTEGER"; },
       "(NJA): NOT \"NAME TYPE NDIM"},
      {"scalar of the wrong type",
       [](GridText& g) {
         // Replaces the data along with the definition. Changing the type alone would also shift
         // the data of the items after it, and another failure could come first.
         g.at("NROW") = {"NROW DOUBLE NDIM 0", doubles({1})};
       },
       "ITEM NROW: DOUBLE, NOT INTEGER"},
      {"scalar of two values",
       [](GridText& g) {
         // Both values are the right 1, so it is the count that is refused.
         g.at("NROW") = {"NROW INTEGER NDIM 1 2", integers({1, 1})};
       },
       "ITEM NROW: HOLDS 2 VALUES, NOT 1"},
      {"ia of the wrong type",
       [](GridText& g) {
         g.at("IA") = {"IA DOUBLE NDIM 1 5", doubles({1, 4, 7, 10, 13})};
       },
       "ITEM IA: DOUBLE, NOT INTEGER"},
      {"ia one short",
       [](GridText& g) {
         // Still starts with 1 and ends with 13; what is wrong is its length, which must be NCELLS
         // + 1.
         g.at("IA") = integer_array("IA", {1, 4, 7, 13});
       },
       "ITEM IA: HOLDS 4 VALUES, NOT 5"},
      {"ja one long",
       [](GridText& g) {
         // A copy, since small_ja is shared by all the grids here. NJA stays at 12 while JA grows
         // to 13.
         auto ja = small_ja;
         ja.push_back(1);
         g.at("JA") = integer_array("JA", ja);
       },
       "ITEM JA: HOLDS 13 VALUES, NOT 12"},
      {"ncells not the product", [](GridText& g) { g.at("NCELLS") = scalar("NCELLS", 5); },
       "ITEM NCELLS: 5, BUT NLAY x NROW x NCOL = 2 x 1 x 2 = 4"},
      {"zero layers", [](GridText& g) { g.at("NLAY") = scalar("NLAY", 0); },
       "ITEM NLAY: 0 IS BELOW 1"},
      {"negative nja", [](GridText& g) { g.at("NJA") = scalar("NJA", -1); },
       "ITEM NJA: -1 IS BELOW 0"},
      {"ia(1) not 1",
       [](GridText& g) {
         g.at("IA") = integer_array("IA", {0, 4, 7, 10, 13});
       },
       "IA(1) IS 0, NOT 1"},
      {"ia decreasing",
       [](GridText& g) {
         // The ends are still 1 and 13, so a check of the first and last entry alone would let
         // this pass.
         g.at("IA") = integer_array("IA", {1, 7, 4, 10, 13});
       },
       "IA(3) = 4 IS BELOW IA(2) = 7"},
      {"ia not ending at nja+1",
       [](GridText& g) {
         g.at("IA") = integer_array("IA", {1, 4, 7, 10, 12});
       },
       "IA(5) IS 12, NOT NJA+1 = 13"},
      {"ja zero",
       [](GridText& g) {
         auto ja = small_ja;
         // Index 4 from 0 is JA(5), the first neighbour in the row of cell 2.
         ja[4] = 0;
         g.at("JA") = integer_array("JA", ja);
       },
       "JA(5) = 0 IS OUTSIDE THE CELLS 1 TO 4"},
      {"ja past the cells",
       [](GridText& g) {
         auto ja = small_ja;
         // The last entry, and 5 is the first number past the four cells.
         ja[11] = 5;
         g.at("JA") = integer_array("JA", ja);
       },
       "JA(12) = 5 IS OUTSIDE"},
      {"row not starting with its cell",
       [](GridText& g) {
         g.at("JA") = integer_array("JA", {2, 1, 3, 2, 1, 4, 3, 1, 4, 4, 2, 3});
       },
       "THE ROW OF CELL 1 STARTS WITH CELL 2"},
      {"cell joined to itself",
       [](GridText& g) {
         g.at("JA") = integer_array("JA", {1, 1, 3, 2, 1, 4, 3, 1, 4, 4, 2, 3});
       },
       "CELL 1 IS JOINED TO ITSELF"},
      {"connection in one row only",
       [](GridText& g) {
         // Row 1 now names cell 4 in place of cell 3, but row 4 is 4 2 3. Row 3 still names cell 1
         // as well, so two connections are one-sided; the message expected is for cells 1 and 4.
         g.at("JA") = integer_array("JA", {1, 2, 4, 2, 1, 4, 3, 1, 4, 4, 2, 3});
       },
       "ITEM JA: THE CONNECTION OF CELLS 1 AND 4 STANDS IN THE ROW OF ONLY ONE OF ITS CELLS "
       "(CELL 1, NOT CELL 4)"},
      {"every connection in one row only, each row as long as the rows that hold its cell",
       [](GridText& g) { g = one_sided_ring(); },
       "THE CONNECTION OF CELLS 1 AND 2 STANDS IN THE ROW OF ONLY ONE OF ITS CELLS (CELL 1, NOT "
       "CELL 2)"},
      {"a connection twice in one row, once in the other",
       [](GridText& g) {
         g = unstructured();
         // NJA, IA and JA change together so that the lengths agree: row 1 is 1 3 3, row 2 stays
         // empty and row 3 is 3 1. Each cell stands in the other's row, so just looking it up
         // finds nothing amiss; the times have to be counted.
         g.at("NJA") = scalar("NJA", 5);
         g.at("IA") = integer_array("IA", {1, 4, 4, 6});
         g.at("JA") = integer_array("JA", {1, 3, 3, 3, 1});
       },
       "THE CONNECTION OF CELLS 1 AND 3 STANDS 2 TIMES IN THE ROW OF CELL 1 BUT 1 TIME IN THE "
       "ROW OF CELL 3"},
      {"counts whose product wraps to ncells in 64 bits",
       [](GridText& g) {
         // 64 x (2^30 + 2^15) x (2^30 - 2^15 + 1) = 2^66 + 2^21.
         g.at("NCELLS") = scalar("NCELLS", 1 << 21);
         // Modulo 2^64 the 2^66 vanishes and 2^21 = 2097152 is left, which is NCELLS. Each factor
         // fits 32 bits, so nothing but a check for overflow tells this product from the right
         // one.
         g.at("NLAY") = scalar("NLAY", 64);
         g.at("NROW") = scalar("NROW", (1 << 30) + (1 << 15));
         g.at("NCOL") = scalar("NCOL", (1 << 30) - (1 << 15) + 1);
       },
       "ITEM NCELLS: 2097152, BUT NLAY x NROW x NCOL = 64 x 1073774592 x 1073709057, A PRODUCT "
       "BEYOND 64 BITS"},
      {"ncpl missing in a layered grid",
       [](GridText& g) {
         g = layered();
         g.erase("NCPL");
       },
       "ITEM NCPL: MISSING"},
      {"ncells not nlay x ncpl",
       [](GridText& g) {
         g = layered();
         g.at("NCPL") = scalar("NCPL", 3);
       },
       "ITEM NCELLS: 4, BUT NLAY x NCPL = 2 x 3 = 6"},
      {"nodes missing in an unstructured grid",
       [](GridText& g) {
         g = unstructured();
         g.erase("NODES");
       },
       "ITEM NODES: MISSING"},
      {"a needed item defined twice", [](GridText& g) { g.items.push_back(scalar("NJA", 12)); },
       "(NJA): DEFINED TWICE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GridText g = structured();
    // Before bytes(), which counts the items for NTXT; an item erased or added by the damage is
    // therefore counted right, and NTXT is not a second fault.
    c.damage(g);
    const std::string path = write(g.bytes());
    const auto read = read_grid_file(path);
    // A file that is read after all ends the whole test, so the cases after it are not run.
    ASSERT_FALSE(read);
    EXPECT_NE(read.failure.find(c.message), std::string::npos) << read.failure;
    EXPECT_NE(read.failure.find(path), std::string::npos) << read.failure;
  }
}

// Tries each length from 0 to one byte less than the whole. This asks that the data of the last
// item be there even when the grid could do without it, as with IDOMAIN.
TEST_F(GridFileTest, RefusesEveryCutFile) {
  for (GridText g : {structured(), layered(), unstructured()}) {
    const std::string bytes = g.bytes();
    SCOPED_TRACE(g.kind);
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      const auto read = read_grid_file(write(bytes.substr(0, size)));
      ASSERT_FALSE(read) << "cut to " << size << " bytes";
      EXPECT_FALSE(read.failure.empty());
    }
  }
}

TEST_F(GridFileTest, NamesWhereTheFileEnds) {
  const std::string bytes = structured().bytes();
  struct Case {
    // Bytes kept. 120 is inside the third 50-byte line, 150 is the end of it, and 250 is past the
    // four lines at the top but halfway through the first of the 11 definitions.
    std::size_t size;
    const char* message;
  };
  const Case cases[] = {
      {0, "LINE 1 (GRID): MISSING"},
      {120, "LINE 3 (NTXT): CUT"},
      {150, "LINE 4 (LENTXT): MISSING"},
      {250, "SHORTER THAN ITS 11 LINES"},
      {bytes.size() - 1, "(IDOMAIN): ITS DATA GOES PAST THE END OF THE FILE"},
  };
  for (const Case& c : cases) {
    const auto read = read_grid_file(write(bytes.substr(0, c.size)));
    ASSERT_FALSE(read);
    EXPECT_NE(read.failure.find(c.message), std::string::npos) << read.failure;
  }
}

TEST_F(GridFileTest, AFileThatCannotBeOpenedIsNamed) {
  // The path is made up but nothing is written to it.
  const auto path = dir.file("none.grb").string();
  const auto read = read_grid_file(path);
  ASSERT_FALSE(read);
  EXPECT_NE(read.failure.find("THE GRID FILE " + path + " CANNOT BE READ"), std::string::npos);
}

}  // namespace
