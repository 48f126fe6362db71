#include "input/zonefile.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exec/pool.hpp"
#include "support/budget_writer.hpp"

namespace {

using keduza::budget::Grid;
using keduza::budget::TimeStep;
using keduza::testing::ScratchDir;
using keduza::textio::Kind;

// Reads `text` as a zone file for `grid`, in order and again with the second
// half of the layers read ahead in a job of a pool: both must agree in the
// zones, the selection, every message and how the reading ends.
struct ZoneRead {
  keduza::textio::Diagnostics diag;
  std::vector<std::int32_t> zones;
  std::optional<TimeStep> sel;
  std::optional<int> stopped;

  ZoneRead(const std::string& text, const Grid& grid)
      : zones(static_cast<std::size_t>(grid.cells()), -99) {
    ScratchDir dir;
    keduza::testing::write_file(dir.file("zones.txt"), text);
    read(dir.file("zones.txt").string(), grid);
  }
  ZoneRead(const Grid& grid, const std::string& path)
      : zones(static_cast<std::size_t>(grid.cells()), -99) {
    read(path, grid);
  }

 private:
  void read(const std::string& path, const Grid& grid) {
    try {
      sel = keduza::input::read_zone_file(path, grid, zones, diag);
    } catch (const keduza::textio::RunStopped& e) {
      stopped = e.status;
    }
    keduza::textio::Diagnostics diag2;
    std::vector<std::int32_t> zones2(zones.size(), -99);
    std::optional<TimeStep> sel2;
    std::optional<int> stopped2;
    try {
      // A worker and any spare buffer make it a two-lane run.
      std::vector<float> spare(1);
      keduza::exec::Pool pool(1);
      sel2 =
          keduza::input::read_zone_file(path, grid, zones2, diag2, {.pool = &pool, .spare = spare});
    } catch (const keduza::textio::RunStopped& e) {
      stopped2 = e.status;
    }
    EXPECT_EQ(zones2, zones) << "split";
    if (!stopped && !stopped2) {  // a stopped read gives no selection
      EXPECT_EQ(sel2, sel) << "split";
    }
    EXPECT_EQ(diag2.text(), diag.text()) << "split";
    EXPECT_EQ(stopped2, stopped) << "split";
  }
};

TEST(ReadZoneFile, LayersWithTheirOwnLayouts) {
  // Stress period 3, time step 2; layer 1 in 3 fields of 2, layer 2 in I1 then
  // fields of 3 on CR LF lines. Text past column 50 and past the last field is ignored.
  const std::string text =
      "         3         2   IGNORED\n"
      "         0         0(3I2)                        7 trailing words\n"
      " 1 2 3 junk\n"
      " 4 5 6\n"
      "         1        -1  (I1,2I3)  remark          0\r\n"
      "7 -8 10\r\n"
      "0 11 12\r\n";
  ZoneRead r(text, Grid{3, 2, 2});
  ASSERT_FALSE(r.stopped) << r.diag.text();
  ASSERT_TRUE(r.sel);
  EXPECT_EQ(r.sel->period, 3);
  EXPECT_EQ(r.sel->step, 2);
  EXPECT_EQ(r.zones, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, -8, 10, 0, 11, 12}));
  EXPECT_EQ(r.diag.status(), 0) << r.diag.text();
}

TEST(ReadZoneFile, RowSpreadOverSeveralLines) {
  // (10I8) with 25 columns: three lines per row, the third holding five numbers.
  std::string text = "         1         1\n         0         0(10I8)\n";
  std::vector<std::int32_t> expected;
  for (int row = 0; row < 2; ++row) {
    for (int line = 0; line < 3; ++line) {
      const int fields = line < 2 ? 10 : 5;
      for (int f = 0; f < fields; ++f) {
        const int v = row * 100 + line * 10 + f;
        expected.push_back(v);
        const std::string num = std::to_string(v);
        text += std::string(8 - num.size(), ' ') + num;
      }
      if (line == 2) text += "     999     999";  // past the fifth number: not read
      text += '\n';
    }
  }
  ZoneRead r(text, Grid{25, 2, 1});
  ASSERT_FALSE(r.stopped) << r.diag.text();
  EXPECT_EQ(r.zones, expected);
  EXPECT_EQ(r.diag.status(), 0);
}

TEST(ReadZoneFile, SelectionLine) {
  struct Case {
    const char* line;
    std::int32_t kper, kstp;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"                    ", 0, 0},
      {"         3", 3, 0},
      {"        12         7        99", 12, 7},
      {"   -   12    +0   5", -12, 5},
  };
  for (const Case& c : cases) {
    ZoneRead r(std::string(c.line) + "\n         0         0(I2)\n 5\n", Grid{1, 1, 1});
    ASSERT_FALSE(r.stopped) << c.line;
    ASSERT_TRUE(r.sel) << c.line;
    EXPECT_EQ(r.sel->period, c.kper) << c.line;
    EXPECT_EQ(r.sel->step, c.kstp) << c.line;
    EXPECT_EQ(r.zones, std::vector<std::int32_t>{5});
  }
}

TEST(ReadZoneFile, LettersInUnusedControlFieldsWarn) {
  // Four letters in columns 1-20 and 41-50: four warnings; the layout is still used.
  // The "y" after the layout's closing parenthesis is not part of any field.
  const std::string text =
      "         1         1\n"
      "       abc         0(2I3)             y         x\n"
      "  1  2\n";
  ZoneRead r(text, Grid{2, 1, 1});
  ASSERT_FALSE(r.stopped);
  EXPECT_EQ(r.diag.count(Kind::invalid_character), 4);
  EXPECT_EQ(r.diag.status(), 4);
  EXPECT_EQ(r.zones, (std::vector<std::int32_t>{1, 2}));
}

TEST(ReadZoneFile, FileEndingEarlyIsSerious) {
  const std::string control = "         0         0(2I2)\n";
  const std::string texts[] = {
      "",                                                   // no selection line
      "         1         1\n",                             // no control line
      "         1         1\n" + control + " 1 2\n",        // second row missing
      "         1         1\n" + control + " 1 2\n 3 4\n",  // second layer missing
  };
  for (const std::string& text : texts) {
    ZoneRead r(text, Grid{2, 2, 2});
    ASSERT_TRUE(r.stopped) << text;
    EXPECT_EQ(*r.stopped, 12);
    EXPECT_EQ(r.diag.status(), 12);
    EXPECT_EQ(r.diag.count(Kind::end_of_input), 1);
  }
}

// Files whose layers are alike or not: lengths, line ends, layouts, messages
// and early ends in either half of the layers.
TEST(ReadZoneFile, LayersReadAheadOrInOrder) {
  const std::string sel = "         1         1\n";
  auto layer = [](int k, const std::string& layout, const std::string& rows) {
    std::string control = "        " + std::to_string(k % 10) + "0         0" + layout;
    return control + "\n" + rows;
  };
  const std::string rows = "  1  2  3\n  4  5  6\n";
  struct Case {
    const char* what;
    std::string text;
  };
  std::vector<Case> cases;
  std::string alike = sel;
  for (int k = 1; k <= 6; ++k) alike += layer(k, "(3I3)", rows);
  cases.push_back({"alike", alike});
  std::string crlf = sel;
  for (int k = 1; k <= 6; ++k) crlf += layer(k, "(3I3)\r", "  1  2  3\r\n  4  5  6\r\n");
  cases.push_back({"CR LF", crlf});
  std::string cr = sel;
  for (int k = 1; k <= 6; ++k) cr += layer(k, "(3I3)\r", "  1  2  3\r  4  5  6\r");
  cases.push_back({"CR", cr});
  std::string longer_first = sel + layer(1, "(3I3)", "  1  2  3  junk\n  4  5  6\n");
  for (int k = 2; k <= 6; ++k) longer_first += layer(k, "(3I3)", rows);
  cases.push_back({"first layer longer", longer_first});
  std::string two_lines = sel + layer(1, "(3I3)", rows);
  for (int k = 2; k <= 6; ++k) two_lines += layer(k, "(2I3)", "  1  2\n  3\n  4  5\n  6\n");
  cases.push_back({"other layout later", two_lines});
  std::string bad_late = sel;
  for (int k = 1; k <= 6; ++k)
    bad_late += layer(k, "(3I3)", k == 5 ? "  1  x  3\n  4  5  6\n" : rows);
  cases.push_back({"invalid character in the second half", bad_late});
  std::string bad_early = sel;
  for (int k = 1; k <= 6; ++k)
    bad_early += layer(k, "(3I3)", k == 2 ? "  1  x  3\n  4  5  6\n" : rows);
  cases.push_back({"invalid character in the first half", bad_early});
  std::string free_late = sel;
  for (int k = 1; k <= 6; ++k) free_late += layer(k, k == 6 ? "(3Q3)" : "(3I3)", rows);
  cases.push_back({"bad layout in the second half", free_late});
  std::string short_file = alike.substr(0, alike.size() - 5);
  cases.push_back({"ends early in the second half", short_file});
  std::string shorter = alike.substr(0, alike.size() / 3);
  cases.push_back({"ends early in the first half", shorter});
  // Layer 1 as long in bytes as two layers (its control line runs on past
  // column 50) and two more layers after the last: read ahead from where
  // layer 4 would start, layers 4 to 6 would be the last two and the first extra.
  const std::string plain = layer(2, "(3I3)", rows);
  std::string padded = layer(1, "(3I3)", rows);
  padded.insert(padded.find('\n'), std::string(plain.size(), ' '));
  std::string shifted = sel + padded;
  for (int k = 2; k <= 8; ++k)
    shifted += layer(k, "(3I3)", k > 6 ? "  7  8  9\n 10 11 12\n" : rows);
  cases.push_back({"first layer longer in bytes, not in lines", shifted});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ZoneRead r(c.text, Grid{3, 2, 6});
    if (std::string_view(c.what) == "alike") {
      EXPECT_FALSE(r.stopped);
      EXPECT_EQ(r.zones[35], 6);
    }
  }
  const ZoneRead three(
      sel + layer(1, "(3I3)", rows) + layer(2, "(3I3)", rows) + layer(3, "(3I3)", rows),
      Grid{3, 2, 3});
  EXPECT_EQ(three.zones[17], 6);
}

TEST(ReadZoneFile, MissingFileIsSerious) {
  ScratchDir dir;
  for (const auto& path : {dir.file("none.txt"), dir.path()}) {
    ZoneRead r(Grid{1, 1, 1}, path.string());
    ASSERT_TRUE(r.stopped) << path;
    EXPECT_EQ(*r.stopped, 12);
    EXPECT_EQ(r.diag.count(Kind::end_of_input), 1);
  }
}

TEST(HighestZone, NeverBelowZero) {
  const std::pair<std::vector<std::int32_t>, std::int32_t> cases[] = {
      {{}, 0},
      {{0, -5, 0}, 0},
      {{1, 2, 7, 2}, 7},
      {{-3, 250, 4}, 250},
      {{-2147483647 - 1, 2147483647}, 2147483647},
  };
  for (const auto& [zones, nreg] : cases) EXPECT_EQ(keduza::input::highest_zone(zones), nreg);
}

TEST(FirstZoneAbove, GivesTheFirstCellInCellOrder) {
  const Grid grid{3, 2, 2};
  std::vector<std::int32_t> zones(12, 1);
  EXPECT_FALSE(keduza::input::first_zone_above(zones, grid, 250));
  zones[11] = 300;  // column 3, row 2, layer 2
  zones[5] = 251;   // column 3, row 2, layer 1
  zones[4] = 250;   // at the limit: allowed
  const auto cell = keduza::input::first_zone_above(zones, grid, 250);
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->zone, 251);
  EXPECT_EQ(cell->layer, 1);
  EXPECT_EQ(cell->row, 2);
  EXPECT_EQ(cell->column, 3);

  zones[5] = 1;
  const auto last = keduza::input::first_zone_above(zones, grid, 250);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->layer, 2);
  EXPECT_EQ(last->row, 2);
  EXPECT_EQ(last->column, 3);
}

}  // namespace
