// The report and the CSV tables from figures that are not the dialogue's:
// sparse zone numbers, a region absent from a layer, a row the report shows
// beyond its usual ones and a row only the CSV tables carry.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "budget/figures.hpp"
#include "report/csv.hpp"
#include "report/report.hpp"
#include "report/report_text.hpp"
#include "support/taken_text.hpp"

namespace keduza::report {
namespace {

using keduza::testing::taken;

using namespace keduza::report::testing;
using budget::Block;
using budget::Figure;
using budget::TermRow;
using textio::LineEnd;
using textio::LineWriter;

// Zones 10, 20 and 999 in one layer; zone 20 has no cell in it. Row t of a
// block holds t + 1; the unreported middle row is in no sum.
class SparseFigures final : public budget::StepFigures {
 public:
  std::span<const std::int32_t> regions() const override { return zones_; }
  int layers() const override { return 1; }
  // `n` is a position in `zones_`, not a zone number: position 1 is zone 20. Answering false here
  // is what makes the report print its DOES NOT EXIST line and the CSV table leave out that
  // region's layer rows.
  bool present(int, std::size_t n) const override { return n != 1; }
  std::span<const TermRow> region_terms() const override { return terms_; }
  std::span<const TermRow> model_terms() const override { return terms_; }
  // Layer blocks carry only IN, region blocks only OUT, and the model block twice the IN, so a
  // figure taken from the wrong kind of block shows up as a mismatch in the expected text.
  Block layer_block(int, std::size_t, std::span<Figure> rows) const override {
    return fill(rows, 1.0f, 0.0f);
  }
  Block region_block(std::size_t, std::span<Figure> rows) const override {
    return fill(rows, 0.0f, 1.0f);
  }
  Block model_block(std::span<Figure> rows) const override { return fill(rows, 2.0f, 0.0f); }
  // Both arguments are positions in `zones_`, whereas `flow_pairs` below gives zone numbers, with
  // 0 among them.
  float flow(std::size_t from, std::size_t to) const override {
    return from == 0 && to == 2 ? 2.5f : 0.0f;  // from zone 10 into zone 999
  }
  // The negative zero is deliberate: the flows table is expected to keep its sign and print "-0".
  void flow_pairs(std::vector<budget::FlowPair>& out) const override {
    out = {{0, 10, 1.5f}, {10, 999, 2.5f}, {999, 0, -0.0f}};
  }

 private:
  // Writes into the caller's `rows`, which must hold at least three figures; the returned block is
  // a view of that buffer and lives no longer than it does.
  Block fill(std::span<Figure> rows, float in, float out) const {
    for (std::size_t t = 0; t < terms_.size(); ++t) {
      const float v = static_cast<float>(t + 1);
      rows[t] = {in * v, out * v, (in - out) * v};
    }
    // The sum is 4 because rows 1 and 3 are added and the unreported row 2 is not. The discrepancy
    // is a fixed 0, whatever IN and OUT are.
    return {rows.first(terms_.size()), {4.0f * in, 4.0f * out, 4.0f * (in - out)}, 0.0f};
  }

  std::array<std::int32_t, 3> zones_{10, 20, 999};
  // The labels are padded on the left to 16 characters, the width of the report's first column;
  // the bare names are what the CSV rows show.
  std::array<TermRow, 3> terms_{{{"         STORAGE", "STORAGE", true},
                                 {"          HIDDEN", "HIDDEN", false},
                                 {"            MNW2", "MNW2", true}}};
};

const std::string dashes46 = " " + std::string(46, '-');

// Renders the parts one after another, in index order, into one CR LF writer, so a search of the
// result can span the border between two parts.
std::string report_of(const budget::StepFigures& figures) {
  LineWriter out(LineEnd::crlf);
  const ReportParts parts(figures, {1, 1});
  for (int n = 0; n < parts.count(); ++n) parts.render(n, out);
  return taken(out);
}

TEST(ReportFromFigures, ZoneNumbersReportedRowsOnly) {
  const std::string text = report_of(SparseFigures());
  const std::string layer_heading = " " + std::string("       FLOW TERM") + "             IN" +
                                    "            OUT" + "         IN-OUT";
  // `zone` must come already padded to three characters, as in " 10". IN is 4 against an OUT of 0,
  // yet 0.00 is expected: the discrepancy printed is the one the figures hand over.
  const auto layer_block = [&](std::string_view zone) {
    return crlf({" ", " REGION" + std::string(zone) + "  IN LAYER   1", dashes46, layer_heading,
                 row("         STORAGE", "  1.0000000E+00", Z, "  1.0000000E+00"),
                 row("            MNW2", "  3.0000000E+00", Z, "  3.0000000E+00"),
                 row("SUM OF THE LAYER", "  4.0000000E+00", Z, "  4.0000000E+00"),
                 "  DISCREPANCY [%]  0.00", " ", std::string(62, '-'), " "});
  };
  // Searched for as one string, so the three regions must follow each other in this order with
  // nothing in between.
  const std::string layers =
      layer_block(" 10") +
      crlf({" REGION 20  DOES NOT EXIST IN LAYER   1", std::string(62, '-'), " "}) +
      layer_block("999");
  EXPECT_NE(text.find(layers), std::string::npos) << text;

  const std::string region_heading =
      " " + std::string(16, ' ') + "             IN" + "            OUT" + "         IN-OUT";
  // With only OUT filled, each net is negative: 0 - 3 gives -3 for MNW2.
  EXPECT_NE(text.find(crlf(
                {" REGION: 999", dashes46, region_heading,
                 row("         STORAGE", Z, "  1.0000000E+00", " -1.0000000E+00"),
                 row("            MNW2", Z, "  3.0000000E+00", " -3.0000000E+00"),
                 " SUM OF REG.(999)" + std::string(Z) + "  4.0000000E+00" + " -4.0000000E+00"})),
            std::string::npos)
      << text;
  // The model block doubles the rows: 2 * 1 for STORAGE and 2 * 3 for MNW2.
  EXPECT_NE(text.find(crlf({row("         STORAGE", "  2.0000000E+00", Z, "  2.0000000E+00"),
                            row("            MNW2", "  6.0000000E+00", Z, "  6.0000000E+00"),
                            std::string(62, '-')})),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("HIDDEN"), std::string::npos);

  // The matrix is headed by the zone numbers; column i, row j: from region i into region j.
  EXPECT_NE(text.find(crlf({" FLOW MATRIX: ", "",
                            " " + std::string(9, ' ') + "10" + std::string(9, ' ') + "20" +
                                std::string(8, ' ') + "999",
                            " " + std::string(38, '.'), "0 10    0.00       0.00       0.00    ",
                            "0 20    0.00       0.00       0.00    ",
                            "0999    2.50       0.00       0.00    ", " "})),
            std::string::npos)
      << text;
}

TEST(CsvFromFigures, EveryRowByZoneNumberAndTheFlowPairs) {
  const SparseFigures figures;
  const budget::TimedStep step{{2, 3}, 0.5};
  // Names go by position, not by zone number: "c" belongs to zone 999.
  const std::vector<std::string> names{"a", "b", "c"};
  LineWriter budget_out(LineEnd::lf);
  budget_csv_rows(step, figures, names, budget_out);
  std::string expected;
  // Unlike the report, the table has the HIDDEN row too, so all three terms are expected. The
  // values are whole numbers, which lets `std::to_string` of an int stand for the printed float.
  const auto block = [&](std::string_view prefix, int in, int out) {
    const std::array<std::string_view, 3> terms{"STORAGE", "HIDDEN", "MNW2"};
    for (int t = 0; t < 3; ++t) {
      expected += "2,3,0.5," + std::string(prefix) +
                  std::string(terms[static_cast<std::size_t>(t)]) + "," +
                  std::to_string(in * (t + 1)) + "," + std::to_string(out * (t + 1)) + ",,,,\n";
    }
  };
  // Layer rows come first, without zone 20, then each region's rows with the layer field empty,
  // then the model's with zone, name and layer all empty.
  block("10,a,1,", 1, 0);
  block("999,c,1,", 1, 0);
  block("10,a,,", 0, 1);
  block("20,b,,", 0, 1);
  block("999,c,,", 0, 1);
  block(",,,", 2, 0);
  EXPECT_EQ(budget_out.text(), expected);

  LineWriter flows_out(LineEnd::lf);
  flows_csv_rows(step, figures, flows_out);
  EXPECT_EQ(flows_out.text(), "2,3,0.5,0,10,1.5,,\n2,3,0.5,10,999,2.5,,\n2,3,0.5,999,0,-0,,\n");
}

}  // namespace
}  // namespace keduza::report
