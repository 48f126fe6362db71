// The flow matrix section and the strip printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

const std::string section_heading =
    crlf({" ", " " + std::string(61, '='), " FLOW RATES BETWEEN SUBREGIONS",
          " " + std::string(61, '='), " ", " The value of the element (i,j) of the following flow",
          " matrix gives the flow rate from the i-th region to ",
          " the j-th region. Where i is the column index and j ", " is the row index.", " ",
          " FLOW MATRIX: "});
constexpr std::size_t heading_lines = 11;

std::string dots(std::size_t n) {
  return " " + std::string(n, '.');
}

TEST(FlowMatrix, TwoRegions) {
  auto acc = tables();
  acc->FLOWMAT(1, 2) = 12345.6f;  // column 1, row 2
  acc->FLOWMAT(2, 1) = 12.5f;
  LineWriter out(LineEnd::crlf);
  wrtrlt4(acc->FLOWMAT, 2, whole, out);
  EXPECT_EQ(out.text(),
            section_heading +
                crlf({"", " " + std::string(10, ' ') + "1" + std::string(10, ' ') + "2", dots(27),
                      "0  1    0.00       12.5    ", "0  2   1.235E+04   0.00    ", " "}));
}

TEST(FlowMatrix, OneOrNoRegionWritesNothing) {
  auto acc = tables();
  for (const int nreg : {-1, 0, 1}) {
    LineWriter out(LineEnd::crlf);
    wrtrlt4(acc->FLOWMAT, nreg, whole, out);
    EXPECT_EQ(out.text(), "") << nreg;
  }
}

TEST(FlowMatrix, ElevenRegionsFillOneStrip) {
  auto acc = tables();
  LineWriter out(LineEnd::crlf);
  wrtrlt4(acc->FLOWMAT, 11, whole, out);
  const auto lines = lines_of(out.text());
  ASSERT_EQ(lines.size(), heading_lines + 3 + 11 + 1);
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
  acc->FLOWMAT(12, 3) = -1.5f;
  LineWriter out(LineEnd::crlf);
  wrtrlt4(acc->FLOWMAT, 12, whole, out);
  const auto lines = lines_of(out.text());
  ASSERT_EQ(lines.size(), heading_lines + 2 * (3 + 12) + 1);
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
  acc->FLOWMAT(250, 250) = 1.0f;  // never written by the accounting; proves the last slot is read
  acc->FLOWMAT(100, 249) = 0.5f;
  LineWriter out(LineEnd::crlf);
  wrtrlt4(acc->FLOWMAT, 250, whole, out);
  const auto lines = lines_of(out.text());
  ASSERT_EQ(lines.size(), heading_lines + 23 * (3 + 250) + 1);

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
  acc->FLOWMAT(2, 1) = std::numeric_limits<float>::infinity();
  acc->FLOWMAT(1, 2) = std::numeric_limits<float>::quiet_NaN();
  acc->FLOWMAT(3, 2) = -std::numeric_limits<float>::infinity();
  LineWriter out(LineEnd::crlf);
  wrtrlt4(acc->FLOWMAT, 3, whole, out);
  const auto lines = lines_of(out.text());
  ASSERT_EQ(lines.size(), heading_lines + 3 + 3 + 1);
  EXPECT_EQ(lines[heading_lines + 3], "0  1    0.00     Inf          0.00    ");
  EXPECT_EQ(lines[heading_lines + 4], "0  2  NaN          0.00     -Inf      ");
}

// Every print layout on a 3 x 2 table held with 4 elements per row; the fourth
// column is outside the printed columns.
TEST(MatrixPrinter, PrintLayouts) {
  const std::array<float, 8> table{1.5f, -2.25f, 0.0f, 999.0f, 10.0f, 0.125f, 100.0f, 999.0f};
  struct Case {
    int code;
    std::string_view header;
    std::size_t dots;
    std::array<std::string_view, 3> row1, row2;
  };
  const std::string_view g10 = "          1          2          3";
  const std::string_view g13 = "             1             2             3";
  const std::string_view f7 = "          1       2       3";
  const std::string_view f5 = "        1     2     3";
  const std::string_view g11 = "           1           2           3";
  const Case cases[] = {
      {1,
       g10,
       38,
       {"  1.50    ", " -2.25    ", "  0.00    "},
       {"  10.0    ", " 0.125    ", "  100.    "}},
      {2,
       g13,
       47,
       {"  1.50000    ", " -2.25000    ", "  0.00000    "},
       {"  10.0000    ", " 0.125000    ", "  100.000    "}},
      {3, f7, 32, {"    1.5", "   -2.2", "    0.0"}, {"   10.0", "    0.1", "  100.0"}},
      {4, f7, 32, {"   1.50", "  -2.25", "   0.00"}, {"  10.00", "   0.12", " 100.00"}},
      {5, f7, 32, {"  1.500", " -2.250", "  0.000"}, {" 10.000", "  0.125", "100.000"}},
      {6, f7, 32, {" 1.5000", "-2.2500", " 0.0000"}, {"10.0000", " 0.1250", "*******"}},
      {7, f5, 26, {"   2.", "  -2.", "   0."}, {"  10.", "   0.", " 100."}},
      {8, f5, 26, {"  1.5", " -2.2", "  0.0"}, {" 10.0", "  0.1", "100.0"}},
      {9, f5, 26, {" 1.50", "-2.25", " 0.00"}, {"10.00", " 0.12", "*****"}},
      {10, f5, 26, {"1.500", "*****", "0.000"}, {"*****", "0.125", "*****"}},
      {11, f5, 26, {"*****", "*****", ".0000"}, {"*****", ".1250", "*****"}},
      {12,
       g11,
       41,
       {"  1.500    ", " -2.250    ", "  0.000    "},
       {"  10.00    ", " 0.1250    ", "  100.0    "}},
      {0,
       g11,
       41,
       {"  1.500    ", " -2.250    ", "  0.000    "},
       {"  10.00    ", " 0.1250    ", "  100.0    "}},
      {13,
       g11,
       41,
       {"  1.500    ", " -2.250    ", "  0.000    "},
       {"  10.00    ", " 0.1250    ", "  100.0    "}},
  };
  const auto row_line = [](std::string_view number, const std::array<std::string_view, 3>& v) {
    return "0" + std::string(number) + "  " + std::string(v[0]) + " " + std::string(v[1]) + " " +
           std::string(v[2]);
  };
  for (const auto& c : cases) {
    LineWriter out(LineEnd::crlf);
    ulaprs(table, 4, 3, 2, c.code, whole, out);
    EXPECT_EQ(out.text(), crlf({"", " " + std::string(c.header), dots(c.dots),
                                row_line("  1", c.row1), row_line("  2", c.row2)}))
        << "layout " << c.code;
  }
}

TEST(MatrixPrinter, StripsOfTwentyColumns) {
  std::vector<float> table(23, 0.0f);
  LineWriter out(LineEnd::crlf);
  ulaprs(table, 23, 23, 1, 7, whole, out);
  const auto lines = lines_of(out.text());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], " " + std::string(7, ' ') + "21    22    23");
  EXPECT_EQ(lines[6], dots(26));
  EXPECT_EQ(lines[7], "0  1     0.    0.    0.");
  EXPECT_EQ(lines[1].size(), 1u + 3u + 20u * 6u);
  EXPECT_EQ(lines[2], dots(128));
}

// Called directly, the header routine wraps a long range onto further lines and
// leaves out the numbers when they would pass 130 positions.
TEST(ColumnNumbers, WrappingAndOverlongHeaders) {
  {
    LineWriter out(LineEnd::crlf);
    ucolno(1, 25, 3, 20, 6, out);
    const auto lines = lines_of(out.text());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1].size(), 124u);
    EXPECT_EQ(lines[1].substr(lines[1].size() - 2), "20");
    EXPECT_EQ(lines[2], " " + std::string(7, ' ') + "21    22    23    24    25");
    EXPECT_EQ(lines[3], dots(128));
  }
  {
    LineWriter out(LineEnd::crlf);
    ucolno(1, 11, 0, 11, 12, out);
    EXPECT_EQ(out.text(), crlf({"", dots(130)}));
  }
}

}  // namespace
}  // namespace keduza::report
