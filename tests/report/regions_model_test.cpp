// Region budgets over all layers and the whole-model budget.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "report/report.hpp"
#include "report/report_text.hpp"

namespace keduza::report {
namespace {

using namespace keduza::report::testing;
using textio::LineEnd;
using textio::LineWriter;

// In 32 bits 1.0f + tiny is a tie that rounds to even, back to 1.0f; in double the sum is kept.
constexpr float tiny = 0x1p-24f;  // half a unit in the last place of 1.0

const std::string equals61 = " " + std::string(61, '=');
const std::string dashes46 = " " + std::string(46, '-');
// One blank, a label of 16 and three columns of 15 characters make 62, the width of the row of
// equals signs.
const std::string region_heading =
    " " + std::string(16, ' ') + "             IN" + "            OUT" + "         IN-OUT";

// Right-aligned to 16 characters, in the order of the printed rows. The index is not the slot
// number: slot 7 prints at index 5 and slot 18 at index 13.
constexpr std::array<std::string_view, 14> labels{
    "         STORAGE", "   CONSTANT HEAD", " HORIZ. EXCHANGE", "EXCHANGE (UPPER)",
    "EXCHANGE (LOWER)", "           WELLS", "          DRAINS", "        RECHARGE",
    "              ET", "   RIVER LEAKAGE", " HEAD DEP BOUNDS", "  STREAM LEAKAGE",
    "INTERBED STORAGE", " RESERV. LEAKAGE"};

// Indices of the tables are layer, slot, region. Two layers hold values for one region, chosen so
// that the rounding of each kind of sum can be seen in the printed digits.
TEST(RegionBudgets, SumsOverLayers) {
  auto acc = tables();
  auto& IN = acc->budget_in;
  auto& OUT = acc->budget_out;
  // Per-term sums are 32-bit (1 + tiny stays 1); grand sums are double.
  IN(1, 1, 1) = 1.0f;
  IN(2, 1, 1) = tiny;
  IN(1, 2, 1) = tiny;
  // Slots 3 and 4 share one row, so this value and the tiny in slot 3 of layer 2 are added
  // together.
  IN(1, 4, 1) = 1.0f;
  IN(2, 3, 1) = tiny;
  OUT(1, 3, 1) = 1.0f;
  IN(1, 15, 1) = 0.5f;
  OUT(2, 16, 1) = 0.25f;
  IN(1, 5, 1) = 100.0f;  // 5, 6, 14: neither shown nor summed
  OUT(2, 6, 1) = 100.0f;
  IN(1, 14, 1) = 100.0f;

  LineWriter out(LineEnd::crlf);
  write_region_budgets(Figures(*acc, 2, 1), whole, out);

  std::string expected = crlf({equals61, " WATER BUDGET OF SUBREGIONS OVER THE ENTIRE MODEL",
                               equals61, " ", " REGION: 1", dashes46, region_heading});
  const std::array<std::string, 14> rows{
      row(labels[0], "  1.0000000E+00", Z, "  1.0000000E+00"),
      row(labels[1], "  5.9604645E-08", Z, "  5.9604645E-08"),
      row(labels[2], "  1.0000000E+00", "  1.0000000E+00", "  5.9604645E-08"),
      row(labels[3], "  5.0000000E-01", Z, "  5.0000000E-01"),
      row(labels[4], Z, "  2.5000000E-01", " -2.5000000E-01"),
      row(labels[5], Z, Z, Z),
      row(labels[6], Z, Z, Z),
      row(labels[7], Z, Z, Z),
      row(labels[8], Z, Z, Z),
      row(labels[9], Z, Z, Z),
      row(labels[10], Z, Z, Z),
      row(labels[11], Z, Z, Z),
      row(labels[12], Z, Z, Z),
      row(labels[13], Z, Z, Z),
  };
  for (const auto& r : rows) expected += r + "\r\n";
  // The total of IN keeps all three tiny values: 2.5 + 3 * 5.96E-08 = 2.50000018, printed as
  // 2.5000002. The discrepancy is the net flow over the mean of IN and OUT: 1.25 / 1.875 = 66.67
  // %.
  expected += crlf({" SUM OF REG.(  1)  2.5000002E+00  1.2500000E+00  1.2500002E+00",
                    "  DISCREPANCY [%] 66.67", " "});
  EXPECT_EQ(out.text(), expected);
}

// Every region gets a block, with no existence test; the sum row keeps columns 18-62.
TEST(RegionBudgets, EmptyRegionBlockAndSumRowLabel) {
  auto acc = tables();
  LineWriter out(LineEnd::crlf);
  write_region_budgets(Figures(*acc, 3, 7), whole, out);
  const auto lines = lines_of(out.text());
  // Four heading lines, then 20 for each region: three to open the block, 14 terms, the sum, the
  // discrepancy and a blank.
  ASSERT_EQ(lines.size(), 4u + 7u * 20u);
  std::vector<std::string> expected{" REGION: 7", dashes46, region_heading};
  for (const auto label : labels) expected.push_back(row(label, Z, Z, Z));
  expected.push_back(" SUM OF REG.(  7)" + std::string(Z) + std::string(Z) + std::string(Z));
  expected.push_back("  DISCREPANCY [%]  0.00");
  expected.push_back(" ");
  EXPECT_EQ(std::vector<std::string>(lines.end() - 20, lines.end()), expected);
  EXPECT_EQ(lines[4 + 20], " REGION: 2");  // blocks follow each other after one blank line
}

// The percentage has a field of six characters. 3 against 0 gives 200.00, which just fits; 0
// against 3 gives -200.00, which needs seven and turns into asterisks; 1 against 2.9996 gives
// -99.99, which fits with its sign.
TEST(RegionBudgets, Discrepancy) {
  struct Case {
    int slot;
    float in, out;
    std::string_view discrepancy;
  };
  const Case cases[] = {
      {16, 3.0f, 0.0f, "200.00"},
      {15, 0.0f, 3.0f, "******"},
      {18, 1.0f, 2.9996f, "-99.99"},
  };
  for (const auto& c : cases) {
    // New tables for every case, so that the slot of an earlier case does not add to the sums.
    auto acc = tables();
    acc->budget_in(2, c.slot, 1) = c.in;
    acc->budget_out(2, c.slot, 1) = c.out;
    LineWriter out(LineEnd::crlf);
    write_region_budgets(Figures(*acc, 2, 1), whole, out);
    const auto lines = lines_of(out.text());
    ASSERT_EQ(lines.size(), 24u);
    // Index 22 is the discrepancy row: 4 heading lines, 3 block lines, 14 terms and the sum come
    // before it.
    EXPECT_EQ(lines[22], "  DISCREPANCY [%]" + std::string(c.discrepancy)) << c.slot;
  }
}

// Without regions even the section heading is left out, not just the blocks.
TEST(RegionBudgets, NoRegionsWritesNothing) {
  auto acc = tables();
  LineWriter out(LineEnd::crlf);
  write_region_budgets(Figures(*acc, 2, 0), whole, out);
  EXPECT_EQ(out.text(), "");
}

// Builds the expected section of 20 lines: six before the rows, the 11 rows, then the rule, the
// sum and the discrepancy. The caller passes the sum as a finished row but the discrepancy as its
// bare six characters.
std::string model_section(const std::array<std::string, 11>& rows, std::string_view sum,
                          std::string_view discrepancy) {
  std::string text = crlf({" ", equals61, " WATER BUDGET OF THE WHOLE MODEL DOMAIN:", equals61, " ",
                           " " + std::string("       FLOW TERM") + "             IN" +
                               "            OUT" + "         IN-OUT"});
  for (const auto& r : rows) text += r + "\r\n";
  // This rule starts in the first column and has 62 dashes, unlike the other rules, which start
  // with a blank.
  text += crlf({std::string(62, '-'), sum, "  DISCREPANCY [%]" + std::string(discrepancy)});
  return text;
}

// Two slots with flow in, two with flow out, and large values in slots that must be ignored. The
// sums are 3.0 + 0.5 = 3.5 in and 1.0 + 0.5 = 1.5 out, so the discrepancy is 2.0 / 2.5 = 80 %.
TEST(ModelBudget, CellTermsOnly) {
  auto acc = tables();
  acc->total_in(1) = 3.0f;
  acc->total_out(1) = 1.0f;
  acc->total_out(7) = 0.5f;
  acc->total_in(18) = 0.5f;
  // If these seven slots were summed, they would add 700 to IN and 350 to OUT, so a single one let
  // through changes the sum row.
  for (const int t : {3, 4, 5, 6, 14, 15, 16}) {  // no line, not summed
    acc->total_in(t) = 100.0f;
    acc->total_out(t) = 50.0f;
  }
  LineWriter out(LineEnd::crlf);
  write_model_budget(Figures(*acc, 0, 0), out);
  EXPECT_EQ(out.text(),
            model_section(
                {
                    row(labels[0], "  3.0000000E+00", "  1.0000000E+00", "  2.0000000E+00"),
                    row(labels[1], Z, Z, Z),
                    row(labels[5], Z, "  5.0000000E-01", " -5.0000000E-01"),
                    row(labels[6], Z, Z, Z),
                    row(labels[7], Z, Z, Z),
                    row(labels[8], Z, Z, Z),
                    row(labels[9], Z, Z, Z),
                    row(labels[10], Z, Z, Z),
                    row(labels[11], Z, Z, Z),
                    row(labels[12], Z, Z, Z),
                    row(labels[13], "  5.0000000E-01", Z, "  5.0000000E-01"),
                },
                row("             SUM", "  3.5000000E+00", "  1.5000000E+00", "  2.0000000E+00"),
                " 80.00"));
}

TEST(ModelBudget, Discrepancy) {
  struct Case {
    int slot;
    float in, out;
    std::string_view discrepancy;
  };
  // With no flow at all the mean is zero, and the row must show 0.00 instead of the result of a
  // division by zero. The other cases test the same field limits as for the regions.
  const Case cases[] = {
      {2, 0.0f, 0.0f, "  0.00"},
      {2, 4.0f, 0.0f, "200.00"},
      {17, 0.0f, 4.0f, "******"},
      {13, 1.0f, 2.9996f, "-99.99"},
  };
  for (const auto& c : cases) {
    auto acc = tables();
    acc->total_in(c.slot) = c.in;
    acc->total_out(c.slot) = c.out;
    LineWriter out(LineEnd::crlf);
    write_model_budget(Figures(*acc, 0, 0), out);
    const auto lines = lines_of(out.text());
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines.back(), "  DISCREPANCY [%]" + std::string(c.discrepancy)) << c.slot;
  }
}

// No positive zone: the TIME STEP line is followed by the whole-model section, and
// the report ends with its discrepancy row.
TEST(Report, NoRegions) {
  auto acc = tables();
  // Two cells in one row of one layer; a negative zone counts as no region, just like 0.
  const std::vector<std::int32_t> zones{0, -1};
  LineWriter out(LineEnd::crlf);
  write_preamble(out, {5, 2});
  // The calls follow the order of the full report. The layer, region and matrix routines must add
  // nothing here, not even a blank line, since the whole text is compared below.
  write_layer_budgets(Figures(*acc, budget::Presence(zones, 2, 1, 1, 0)), whole, out);
  write_region_budgets(Figures(*acc, 1, 0), whole, out);
  write_model_budget(Figures(*acc, 0, 0), out);
  write_flow_matrix(Figures(*acc, 0, 0), whole, out);

  std::array<std::string, 11> zero_rows;
  // Leaves out indices 2, 3 and 4, the three exchange rows, which the whole-model section does not
  // print.
  const int shown[] = {0, 1, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  for (std::size_t n = 0; n < zero_rows.size(); ++n) {
    zero_rows[n] = row(labels[static_cast<std::size_t>(shown[n])], Z, Z, Z);
  }
  const std::string preamble =
      crlf({" KEDUZA (SUBREGIONAL WATER BUDGET) RUN RECORD",
            " FLOWS ARE CONSIDERED \"IN\" IF THEY ARE ENTERING A SUBREGION",
            " THE UNIT OF THE FLOWS IS [L^3/T]", " ", " TIME STEP    2 OF STRESS PERIOD    5"});
  EXPECT_EQ(out.text(),
            preamble + model_section(zero_rows, row("             SUM", Z, Z, Z), "  0.00"));
}

}  // namespace
}  // namespace keduza::report
