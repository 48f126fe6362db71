// The flow matrix section and the strip printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "report/report.hpp"
#include "report/report_text.hpp"

namespace keduza::report {
namespace {

using namespace keduza::report::testing;
using textio::LineEnd;
using textio::LineWriter;

// Eleven entries make the eleven lines that heading_lines counts; change both together, because
// the line-by-line tests index from that constant. The strip that follows starts with its own
// empty line, which is not part of this text.
const std::string section_heading =
    crlf({" ", " " + std::string(61, '='), " FLOW RATES BETWEEN SUBREGIONS",
          " " + std::string(61, '='), " ", " The value of the element (i,j) of the following flow",
          " matrix gives the flow rate from the i-th region to ",
          " the j-th region. Where i is the column index and j ", " is the row index.", " ",
          " FLOW MATRIX: "});
constexpr std::size_t heading_lines = 11;

// Gives the rule under a strip's header. The expected width is 5 characters for the row label plus
// 11 per column: two columns give 5 + 22 = 27 dots, eleven give 126.
std::string dots(std::size_t n) {
  return " " + std::string(n, '.');
}

TEST(FlowMatrix, TwoRegions) {
  auto acc = tables();
  // The first index is the giving region and becomes the column, so this value is expected in the
  // second row and 12.5 in the first. Unequal values on either side of the diagonal would expose a
  // transposed matrix.
  acc->flows(1, 2) = 12345.6f;  // column 1, row 2
  acc->flows(2, 1) = 12.5f;
  LineWriter out(LineEnd::crlf);
  write_flow_matrix(Figures(*acc, 0, 2), whole, out);
  EXPECT_EQ(out.text(),
            section_heading +
                crlf({"", " " + std::string(10, ' ') + "1" + std::string(10, ' ') + "2", dots(27),
                      "0  1    0.00       12.5    ", "0  2   1.235E+04   0.00    ", " "}));
}

TEST(FlowMatrix, OneOrNoRegionWritesNothing) {
  auto acc = tables();
  // With fewer than two regions there is no pair to exchange water, and even the heading has to be
  // absent.
  for (const int nreg : {-1, 0, 1}) {
    LineWriter out(LineEnd::crlf);
    write_flow_matrix(Figures(*acc, 0, nreg), whole, out);
    EXPECT_EQ(out.text(), "") << nreg;
  }
}

TEST(FlowMatrix, ElevenRegionsFillOneStrip) {
  auto acc = tables();
  LineWriter out(LineEnd::crlf);
  write_flow_matrix(Figures(*acc, 0, 11), whole, out);
  const auto lines = lines_of(out.text());
  // After the heading come an empty line, the column header, the dots, one line per region and a
  // closing line with a single space: 11 + 3 + 11 + 1 = 26.
  ASSERT_EQ(lines.size(), heading_lines + 3 + 11 + 1);
  // Column numbers are right-aligned in fields of 11, so two-digit numbers get one space less.
  // With the leading space that makes 1 + 11 * 11 = 122 characters.
  std::string header = " ";
  for (int j = 1; j <= 9; ++j) header += std::string(10, ' ') + std::to_string(j);
  header += std::string(9, ' ') + "10" + std::string(9, ' ') + "11";
  EXPECT_EQ(lines[heading_lines + 1], header);
  EXPECT_EQ(lines[heading_lines + 1].size(), 122u);
  EXPECT_EQ(lines[heading_lines + 2], dots(126));
  for (std::size_t r = 0; r < 11; ++r) EXPECT_EQ(lines[heading_lines + 3 + r].size(), 126u);
  EXPECT_EQ(lines[heading_lines + 13],
            "0 11    0.00       0.00       0.00       0.00       0.00    "
            "   0.00       0.00       0.00       0.00       0.00    "
            "   0.00    ");
}

TEST(FlowMatrix, TwelveRegionsMakeTwoStrips) {
  auto acc = tables();
  // Column 12 is the first that does not fit beside eleven others, so this flow must appear alone
  // in the second strip, on the line of row 3.
  acc->flows(12, 3) = -1.5f;
  LineWriter out(LineEnd::crlf);
  write_flow_matrix(Figures(*acc, 0, 12), whole, out);
  const auto lines = lines_of(out.text());
  ASSERT_EQ(lines.size(), heading_lines + 2 * (3 + 12) + 1);
  // The first strip takes 3 + 12 = 15 lines, which puts the empty line of the second one here; row
  // r then stands at second + 2 + r.
  const std::size_t second = heading_lines + 15;
  EXPECT_EQ(lines[second], "");
  EXPECT_EQ(lines[second + 1], " " + std::string(9, ' ') + "12");
  EXPECT_EQ(lines[second + 2], dots(16));
  EXPECT_EQ(lines[second + 3], "0  1    0.00    ");
  EXPECT_EQ(lines[second + 5], "0  3   -1.50    ");
  EXPECT_EQ(lines[second + 14], "0 12    0.00    ");
  EXPECT_EQ(lines.back(), " ");
}

TEST(FlowMatrix, TwoHundredFiftyRegions) {
  auto acc = tables();
  acc->flows(250, 250) = 1.0f;  // never written by the accounting; proves the last slot is read
  // Strip 10 starts at column 9 * 11 + 1 = 100, so this value belongs in its first field on row
  // 249.
  acc->flows(100, 249) = 0.5f;
  LineWriter out(LineEnd::crlf);
  write_flow_matrix(Figures(*acc, 0, 250), whole, out);
  const auto lines = lines_of(out.text());
  // 250 columns at eleven per strip need 23 strips, the last holding the 8 columns 243 to 250, and
  // each strip repeats all 250 rows.
  ASSERT_EQ(lines.size(), heading_lines + 23 * (3 + 250) + 1);

  // Takes a strip number counted from 1 and returns the index of its empty first line; 253 is 3
  // lead lines plus 250 rows.
  const auto strip = [&](std::size_t s) { return heading_lines + (s - 1) * 253; };
  std::string header10 = " ";
  for (int j = 100; j <= 110; ++j) header10 += std::string(8, ' ') + std::to_string(j);
  EXPECT_EQ(lines[strip(10) + 1], header10);
  EXPECT_EQ(lines[strip(10) + 2 + 249],
            "0249   0.500       0.00       0.00       0.00       0.00    "
            "   0.00       0.00       0.00       0.00       0.00    "
            "   0.00    ");
  std::string header23 = " ";
  for (int j = 243; j <= 250; ++j) header23 += std::string(8, ' ') + std::to_string(j);
  EXPECT_EQ(lines[strip(23)], "");
  EXPECT_EQ(lines[strip(23) + 1], header23);
  EXPECT_EQ(lines[strip(23) + 2], dots(93));
  EXPECT_EQ(lines[strip(23) + 2 + 250],
            "0250    0.00       0.00       0.00       0.00       0.00       0.00       0.00    "
            "   1.00    ");
}

TEST(FlowMatrix, NonFiniteValues) {
  auto acc = tables();
  acc->flows(2, 1) = std::numeric_limits<float>::infinity();
  acc->flows(1, 2) = std::numeric_limits<float>::quiet_NaN();
  acc->flows(3, 2) = -std::numeric_limits<float>::infinity();
  LineWriter out(LineEnd::crlf);
  write_flow_matrix(Figures(*acc, 0, 3), whole, out);
  const auto lines = lines_of(out.text());
  ASSERT_EQ(lines.size(), heading_lines + 3 + 3 + 1);
  // Non-finite text starts further left than a number does but still fills the 11-character field,
  // so the columns after it stay aligned and the line keeps its 5 + 3 * 11 = 38 characters.
  EXPECT_EQ(lines[heading_lines + 3], "0  1    0.00     Inf          0.00    ");
  EXPECT_EQ(lines[heading_lines + 4], "0  2  NaN          0.00     -Inf      ");
}

// A 3 x 2 table held with 4 elements per row; the fourth column is outside the
// printed columns.
TEST(MatrixPrinter, GeneralFieldsOfThreeDigits) {
  // The two 999 values sit in the unprinted fourth column. If one shows up in the output, the row
  // stride or the column count has been mixed up.
  const std::array<float, 8> table{1.5f, -2.25f, 0.0f, 999.0f, 10.0f, 0.125f, 100.0f, 999.0f};
  const std::array<std::int32_t, 3> columns{1, 2, 3};
  LineWriter out(LineEnd::crlf);
  // The getter receives column and row counted from 0, while the printed labels come from the
  // spans. Column 1, row 1 reads table[5], which is 0.125.
  write_table_strips(
      columns, std::span(columns).first(2),
      [&](std::size_t c, std::size_t r) { return table[4 * r + c]; }, whole, out);
  EXPECT_EQ(out.text(), crlf({"", "           1          2          3", dots(38),
                              "0  1    1.50      -2.25       0.00    ",
                              "0  2    10.0      0.125       100.    "}));
}

}  // namespace
}  // namespace keduza::report
