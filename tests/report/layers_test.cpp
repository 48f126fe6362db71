// Preamble and the layer budget section.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "report/report.hpp"
#include "report/report_text.hpp"

namespace keduza::report {
namespace {

using namespace keduza::report::testing;
using textio::LineEnd;
using textio::LineWriter;

constexpr float tiny = 0x1p-24f;  // a quarter unit in the last place of 2.875
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The first column is 16 wide, like the labels below it, and the three figure columns are 15 wide.
const std::string heading = " " + std::string("       FLOW TERM") + "             IN" +
                            "            OUT" + "         IN-OUT";
// Unlike dashes46 it has no leading blank. The shorter rule cannot contain it, so counting lines
// with this text finds only the rules that close a region.
const std::string dash_rule(62, '-');
const std::string dashes46 = " " + std::string(46, '-');

// The printed rows, which are fewer than the term slots of the tables: slots 3 and 4 share row 2,
// slots 14 to 16 have no row, and slots 17 and 18 land in rows 12 and 13.
constexpr std::array<std::string_view, 14> labels{
    "         STORAGE", "   CONSTANT HEAD", " HORIZ. EXCHANGE", "EXCHANGE (UPPER)",
    "EXCHANGE (LOWER)", "           WELLS", "          DRAINS", "        RECHARGE",
    "              ET", "   RIVER LEAKAGE", " HEAD DEP BOUNDS", "  STREAM LEAKAGE",
    "INTERBED STORAGE", " RESERV. LEAKAGE"};

// A layer block whose rows are all zero except `rows` (index into `labels`).
std::string block(std::string_view region_line,
                  std::vector<std::pair<std::size_t, std::string>> rows, std::string_view sum,
                  std::string_view discrepancy) {
  std::string text = crlf({" ", region_line, dashes46, heading});
  for (std::size_t n = 0; n < labels.size(); ++n) {
    const auto given =
        std::find_if(rows.begin(), rows.end(), [n](const auto& r) { return r.first == n; });
    // Rows that were not given are expected as zeros and not skipped, so a figure that strays into
    // the wrong row fails the comparison.
    text += (given != rows.end() ? given->second : row(labels[n], Z, Z, Z)) + "\r\n";
  }
  text += crlf({sum, std::string("  DISCREPANCY [%]") + std::string(discrepancy), " "});
  return text;
}

TEST(Preamble, TitleLinesAndTimeStepColumns) {
  struct Case {
    std::int32_t kstp, kper;
    std::string_view line;
  };
  // The numbers have five columns: 12345 and -1234 fill them without a blank before them, and
  // 123456 does not fit and becomes asterisks.
  const Case cases[] = {
      {1, 3, " TIME STEP    1 OF STRESS PERIOD    3"},
      {12345, -1234, " TIME STEP12345 OF STRESS PERIOD-1234"},
      {123456, 0, " TIME STEP***** OF STRESS PERIOD    0"},
  };
  for (const auto& c : cases) {
    LineWriter out(LineEnd::crlf);
    // The time step takes the period first, the reverse of the order in Case and in the printed
    // line.
    write_preamble(out, {c.kper, c.kstp});
    EXPECT_EQ(out.text(), crlf({" KEDUZA (SUBREGIONAL WATER BUDGET) RUN RECORD",
                                " FLOWS ARE CONSIDERED \"IN\" IF THEY ARE ENTERING A SUBREGION",
                                " THE UNIT OF THE FLOWS IS [L^3/T]", " ", c.line}));
  }
}

// Zones: layer 1 holds 3 and 1, layer 2 holds 1 and 0; no cell carries 2.
TEST(LayerBudgets, BlocksAbsentLayersAndUnusedZone) {
  auto acc = tables();
  auto& budget_in = acc->budget_in;
  auto& budget_out = acc->budget_out;
  // Indices count from 1 and run layer, term slot, region.
  budget_in(1, 1, 1) = 1.5f;
  budget_out(1, 1, 1) = 0.5f;
  budget_in(1, 4, 1) = 1.0f;  // horizontal exchange is added and subtracted in double
  // Slots 3 and 4 make up one row. In single precision 1 + 2^-24 rounds back to 1 and the net
  // would be zero; taken in double, the net keeps 5.9604645E-08 while the printed inflow is still
  // 1.0000000E+00.
  budget_in(1, 3, 1) = tiny;
  budget_out(1, 3, 1) = 1.0f;
  budget_in(1, 5, 1) = 0.125f;
  budget_out(1, 6, 1) = 3.0f;
  budget_out(1, 17, 1) = 0.75f;
  budget_in(1, 18, 1) = 0.25f;
  // If these slots were summed, the inflow of 2.875 would become 1502.875.
  budget_in(1, 14, 1) = 1000.0f;  // 14, 15, 16: neither shown nor summed
  budget_in(1, 15, 1) = 500.0f;
  budget_out(1, 16, 1) = 250.0f;
  budget_in(1, 9, 3) = 2.0f;
  budget_in(2, 1, 3) = 7.0f;    // region 3 is absent from layer 2: never shown
  budget_in(1, 10, 3) = -0.0f;  // negative zeros print as zeros
  budget_out(1, 10, 3) = -0.0f;
  // Two cells per layer, layer by layer. Presence takes columns, rows, layers and the highest
  // region, here 2, 1, 2 and 3.
  const std::vector<std::int32_t> zones{3, 1, 1, 0};

  LineWriter out(LineEnd::crlf);
  write_layer_budgets(Figures(*acc, budget::Presence(zones, 2, 1, 2, 3)), whole, out);

  std::string expected = crlf({" ", " " + std::string(61, '='),
                               "  WATER BUDGET OF SUBREGIONS WITHIN EACH INDIVIDUAL LAYER",
                               " " + std::string(61, '=')});
  // The sums are 1.5 + 1 + 0.125 + 0.25 = 2.875 in and 0.5 + 1 + 3 + 0.75 = 5.25 out. The
  // discrepancy is the net over the mean of both: -2.375 / 4.0625 = -58.46 %.
  expected += block(
      " REGION  1  IN LAYER   1",
      {{0, row(labels[0], "  1.5000000E+00", "  5.0000000E-01", "  1.0000000E+00")},
       {2, row(labels[2], "  1.0000000E+00", "  1.0000000E+00", "  5.9604645E-08")},
       {3, row(labels[3], "  1.2500000E-01", Z, "  1.2500000E-01")},
       {4, row(labels[4], Z, "  3.0000000E+00", " -3.0000000E+00")},
       {12, row(labels[12], Z, "  7.5000000E-01", " -7.5000000E-01")},
       {13, row(labels[13], "  2.5000000E-01", Z, "  2.5000000E-01")}},
      row("SUM OF THE LAYER", "  2.8750000E+00", "  5.2500000E+00", " -2.3750000E+00"), "-58.46");
  // Present but without flow: the layer still gets a full block of zeros, and the discrepancy is
  // 0.00 although its divisor is zero.
  expected += block(" REGION  1  IN LAYER   2", {}, row("SUM OF THE LAYER", Z, Z, Z), "  0.00");
  expected += crlf({dash_rule, " "});
  // A region that no cell carries still gets a line for each layer. The rule comes once, after the
  // region's last layer.
  expected += crlf({" REGION  2  DOES NOT EXIST IN LAYER   1",
                    " REGION  2  DOES NOT EXIST IN LAYER   2", dash_rule, " "});
  expected += block(" REGION  3  IN LAYER   1",
                    {{7, row(labels[7], "  2.0000000E+00", Z, "  2.0000000E+00")}},
                    row("SUM OF THE LAYER", "  2.0000000E+00", Z, "  2.0000000E+00"), "200.00");
  expected += crlf({" REGION  3  DOES NOT EXIST IN LAYER   2", dash_rule, " "});
  EXPECT_EQ(out.text(), expected);
}

// The blank line before a block belongs to the block, so a line about an absent layer stands
// directly below the four title lines.
TEST(LayerBudgets, AbsentFromFirstLayerFollowsTitleDirectly) {
  auto acc = tables();
  const std::vector<std::int32_t> zones{0, 1};
  LineWriter out(LineEnd::crlf);
  write_layer_budgets(Figures(*acc, budget::Presence(zones, 1, 1, 2, 1)), whole, out);
  const auto lines = lines_of(out.text());
  // Guards the fixed indices below, as reading past the end of the lines would be undefined.
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[4], " REGION  1  DOES NOT EXIST IN LAYER   1");
  EXPECT_EQ(lines[5], " ");
  EXPECT_EQ(lines[6], " REGION  1  IN LAYER   2");
}

TEST(LayerBudgets, NoRegionsWritesNothing) {
  auto acc = tables();
  const std::vector<std::int32_t> zones{0, -3};
  // Neither zero nor a negative count may bring out even the title.
  for (const int nreg : {0, -1}) {
    LineWriter out(LineEnd::crlf);
    write_layer_budgets(Figures(*acc, budget::Presence(zones, 2, 1, 1, nreg)), whole, out);
    EXPECT_EQ(out.text(), "");
  }
}

// Sum row and discrepancy of a one-cell model, from the storage slot alone.
TEST(LayerBudgets, Discrepancy) {
  struct Case {
    float in, out;
    std::string_view sum_in, sum_out, net, discrepancy;
  };
  // The discrepancy has six columns: 200.00 and -99.99 fit, but -200.00 and -100.00 need seven and
  // print as asterisks. For 1 in and 2.9996 out it is -1.9996 / 1.9998, just short of -100 %.
  const Case cases[] = {
      {0.0f, 0.0f, Z, Z, Z, "  0.00"},
      {2.0f, 0.0f, "  2.0000000E+00", Z, "  2.0000000E+00", "200.00"},
      {0.0f, 2.0f, Z, "  2.0000000E+00", " -2.0000000E+00", "******"},
      {1.0f, 2.9996f, "  1.0000000E+00", "  2.9995999E+00", " -1.9995999E+00", "-99.99"},
      {1.0f, 3.0f, "  1.0000000E+00", "  3.0000000E+00", " -2.0000000E+00", "******"},
      {nan, 0.0f, "NaN            ", Z, "NaN            ", "NaN   "},
  };
  for (const auto& c : cases) {
    // New tables for each case, so that no figure is carried over from the one before.
    auto acc = tables();
    acc->budget_in(1, 1, 1) = c.in;
    acc->budget_out(1, 1, 1) = c.out;
    const std::vector<std::int32_t> zones{1};
    LineWriter out(LineEnd::crlf);
    write_layer_budgets(Figures(*acc, budget::Presence(zones, 1, 1, 1, 1)), whole, out);
    const auto lines = lines_of(out.text());
    // Four title lines, four lines up to the heading, 14 rows, sum, discrepancy, blank, rule and
    // blank make 27. The rows thus start at index 8 and the sum is at 22.
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(lines[8], row(labels[0], c.sum_in, c.sum_out, c.net));
    EXPECT_EQ(lines[22], row("SUM OF THE LAYER", c.sum_in, c.sum_out, c.net));
    EXPECT_EQ(lines[23], "  DISCREPANCY [%]" + std::string(c.discrepancy)) << c.in << " " << c.out;
  }
}

TEST(LayerBudgets, InfiniteInflow) {
  auto acc = tables();
  // Slot 4 and slot 3 meet in the horizontal exchange row, at index 8 + 2 = 10. Infinity less 1
  // stays infinite, in that row and in the sum.
  acc->budget_in(1, 4, 1) = inf;
  acc->budget_out(1, 3, 1) = 1.0f;
  const std::vector<std::int32_t> zones{1};
  LineWriter out(LineEnd::crlf);
  write_layer_budgets(Figures(*acc, budget::Presence(zones, 1, 1, 1, 1)), whole, out);
  const auto lines = lines_of(out.text());
  ASSERT_EQ(lines.size(), 27u);
  EXPECT_EQ(lines[10], row(labels[2], "Inf            ", "  1.0000000E+00", "Inf            "));
  EXPECT_EQ(lines[22],
            row("SUM OF THE LAYER", "Inf            ", "  1.0000000E+00", "Inf            "));
  // Inf / Inf: a NaN, whose sign bit is the processor's choice.
  EXPECT_TRUE(lines[23] == "  DISCREPANCY [%]NaN   " || lines[23] == "  DISCREPANCY [%]-NaN  ")
      << lines[23];
}

// Full capacity: zone k in layer k, zone 250 in layer 80.
TEST(LayerBudgets, LastLayerAndRegionSlots) {
  auto acc = tables();
  acc->budget_in(80, 18, 250) = 1.0f;
  std::vector<std::int32_t> zones(80);
  for (int k = 1; k <= 80; ++k) zones[static_cast<std::size_t>(k - 1)] = k;
  // Replaces zone 80 in the last layer, so region 80 has no cell anywhere while region 250 uses
  // the last slot.
  zones[79] = 250;

  LineWriter out(LineEnd::crlf);
  write_layer_budgets(Figures(*acc, budget::Presence(zones, 1, 1, 80, 250)), whole, out);
  const auto lines = lines_of(out.text());
  const auto count = [&](std::string_view part) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  // The two blanks before IN tell block headings apart from "EXIST IN LAYER", which has only one.
  EXPECT_EQ(count("  IN LAYER "), 80);
  // 250 regions times 80 layers are 20000 pairs; 80 of them have a block and the other 19920 a
  // line of absence.
  EXPECT_EQ(count("DOES NOT EXIST IN LAYER"), 250 * 80 - 80);
  EXPECT_EQ(count(dash_rule), 250);
  const auto block80 = std::find(lines.begin(), lines.end(), " REGION250  IN LAYER  80");
  // Must be fatal, because the next check dereferences a position 16 lines further on.
  ASSERT_NE(block80, lines.end());
  // From the region line, the rule is 1 further, the heading 2 and the first row 3, so 16 is the
  // row with index 13, fed by slot 18.
  EXPECT_EQ(*(block80 + 16), row(labels[13], "  1.0000000E+00", Z, "  1.0000000E+00"));
  EXPECT_NE(std::find(lines.begin(), lines.end(), " REGION 80  DOES NOT EXIST IN LAYER  80"),
            lines.end());
}

// Counts beyond the tables' 80 layers and 250 regions are cut, never read.
TEST(LayerBudgets, CountsBeyondCapacityAreClamped) {
  auto acc = tables();
  // One cell in each of 81 layers, all in zone 251, so both counts passed below match the data and
  // both are one beyond the tables.
  const std::vector<std::int32_t> zones(81, 251);
  LineWriter out(LineEnd::crlf);
  write_layer_budgets(Figures(*acc, budget::Presence(zones, 1, 1, 81, 251)), whole, out);
  const auto& text = out.text();
  EXPECT_EQ(text.find("LAYER  81"), std::string::npos);
  EXPECT_EQ(text.find("REGION251"), std::string::npos);
  // The last region and layer within the tables are still written, and zone 251 is not folded into
  // region 250, which stays absent.
  EXPECT_NE(text.find(" REGION250  DOES NOT EXIST IN LAYER  80\r\n"), std::string::npos);
}

}  // namespace
}  // namespace keduza::report
