// Preamble, layer budgets, region budgets and the whole-model budget.
#include "report/report.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "budget/terms.hpp"

namespace keduza::report {
namespace {

using textio::LineWriter;

constexpr std::string_view equals50 = "==================================================";
constexpr std::string_view equals47 = "===============================================";
constexpr std::string_view equals14 = "==============";
constexpr std::string_view equals11 = "===========";
constexpr std::string_view dashes46 = "----------------------------------------------";
constexpr std::string_view dash_rule =
    "--------------------------------------------------------------";
// The paired rules add up to the same 61 characters, 50 + 11 and 47 + 14. The dash rule has 62,
// the width of a budget row: a blank, a 16-character label and three fields of 15.
static_assert(equals50.size() == 50 && equals47.size() == 47 && equals14.size() == 14 &&
              equals11.size() == 11 && dashes46.size() == 46 && dash_rule.size() == 62);

// Uses the same widths as budget_row, so IN, OUT and IN-OUT stand over the numbers of the rows
// below. A change of a width here has to be made there too.
void heading_row(LineWriter& out, std::string_view caption) {
  auto l = out.begin();
  l.move(1).text(16, caption).text(15, "IN").text(15, "OUT").text(15, "IN-OUT");
  out.end(l);
}

// Three zeros in the budget numbers' fields, as they print.
constexpr std::string_view zero_fields = "  0.0000000E+00  0.0000000E+00  0.0000000E+00";
// Three fields of 15 characters each, as budget_row composes them with scaled(15, 7, ...). A
// change of that format must be made in this text as well.
static_assert(zero_fields.size() == 45);

// Negative zero compares equal to 0.0f, so it takes the copied row and prints without a sign; a
// NaN compares unequal and is composed. The label must have exactly 16 characters for the copy,
// because memcpy reads 16 bytes whatever its length; other labels go through text(16, label).
void budget_row(LineWriter& out, std::string_view label, float in, float outflow, float net) {
  // Half of the rows of a large report are zero throughout: copied, not composed.
  if (in == 0.0f && outflow == 0.0f && net == 0.0f && label.size() == 16) {
    // Left uninitialised because the three steps below fill it completely: byte 0 is the blank,
    // bytes 1 to 16 the label and bytes 17 to 61 the zeros.
    std::array<char, 62> line;
    line[0] = ' ';
    std::memcpy(line.data() + 1, label.data(), 16);
    std::memcpy(line.data() + 17, zero_fields.data(), zero_fields.size());
    out.line(std::string_view(line.data(), line.size()));
    return;
  }
  auto l = out.begin();
  l.move(1).text(16, label).scaled(15, 7, in).scaled(15, 7, outflow).scaled(15, 7, net);
  out.end(l);
}

// The literal has 16 characters, its leading blank included, like a row's label, so the
// percentage's field begins where the IN column does.
void discrepancy_row(LineWriter& out, float percent) {
  auto l = out.begin();
  l.move(1).literal(" DISCREPANCY [%]").fixed(6, 2, percent);
  out.end(l);
}

// Serves both as the title of a layer block and as the notice that a region is absent. The text
// brings its own trailing blank, since k follows it directly.
void region_layer_line(LineWriter& out, std::int32_t zone, std::string_view text, int k) {
  auto l = out.begin();
  l.move(1).literal("REGION").integer(3, zone).move(2).literal(text).integer(3, k);
  out.end(l);
}

// The block's rows that the report shows.
void reported_rows(std::span<const budget::TermRow> terms, const budget::Block& block,
                   LineWriter& out) {
  // Terms and block rows run in parallel: row t belongs to term t. An unreported term still
  // occupies its index, so it is skipped here rather than removed from either list.
  for (std::size_t t = 0; t < terms.size(); ++t) {
    if (!terms[t].reported) continue;
    const budget::Figure& r = block.rows[t];
    budget_row(out, terms[t].label, r.in, r.out, r.net);
  }
}

// The block is computed with the caller's rows as working space and printed completely before
// returning, so the caller can pass the same rows for the next block. They need one element per
// region term.
void layer_block(const budget::StepFigures& figures, int k, std::size_t n,
                 std::span<budget::Figure> rows, LineWriter& out) {
  out.free_form_line({});
  region_layer_line(out, figures.regions()[n], "IN LAYER ", k);
  out.free_form_line({dashes46});
  heading_row(out, "FLOW TERM");
  const budget::Block v = figures.layer_block(k, n, rows);
  reported_rows(figures.region_terms(), v, out);
  budget_row(out, "SUM OF THE LAYER", v.sum.in, v.sum.out, v.sum.net);
  discrepancy_row(out, v.discrepancy);
  out.free_form_line({});
}

void region_block(const budget::StepFigures& figures, std::size_t n, std::span<budget::Figure> rows,
                  LineWriter& out) {
  const std::int32_t zone = figures.regions()[n];
  out.free_form_line({"REGION:", zone});
  out.free_form_line({dashes46});
  heading_row(out, "");
  const budget::Block v = figures.region_block(n, rows);
  reported_rows(figures.region_terms(), v, out);
  auto l = out.begin();
  // The label is put together here because it contains the zone number; 12 + 3 + 1 characters
  // again make 16, which keeps the sums under their columns.
  l.move(1).text(12, "SUM OF REG.(").integer(3, zone).literal(")");
  l.scaled(15, 7, v.sum.in).scaled(15, 7, v.sum.out).scaled(15, 7, v.sum.net);
  out.end(l);
  discrepancy_row(out, v.discrepancy);
  out.free_form_line({});
}

void layers_heading(LineWriter& out) {
  out.free_form_line({});
  out.free_form_line({equals50, equals11});
  out.free_form_line({" WATER BUDGET OF SUBREGIONS WITHIN EACH INDIVIDUAL ", "LAYER"});
  out.free_form_line({equals50, equals11});
}

void regions_heading(LineWriter& out) {
  out.free_form_line({equals47, equals14});
  out.free_form_line({"WATER BUDGET OF SUBREGIONS OVER THE ENTIRE MODEL"});
  out.free_form_line({equals47, equals14});
  out.free_form_line({});
}

// Region n in every layer: its layer blocks (or the line that it is absent), then the rule.
void region_layers(const budget::StepFigures& figures, std::size_t n,
                   std::span<budget::Figure> rows, LineWriter& out) {
  // Layers count from 1 while n is an index from 0, so the first region in the top layer is
  // present(1, 0). What gets printed is the zone number, regions()[n], not n.
  for (int k = 1; k <= figures.layers(); ++k) {
    if (figures.present(k, n)) {
      layer_block(figures, k, n, rows, out);
    } else {
      region_layer_line(out, figures.regions()[n], "DOES NOT EXIST IN LAYER ", k);
    }
  }
  out.line(dash_rule);
  out.free_form_line({});
}

int region_count(const budget::StepFigures& figures) {
  return static_cast<int>(figures.regions().size());
}

}  // namespace

void write_preamble(textio::LineWriter& out, budget::TimeStep step) {
  out.free_form_line({"KEDUZA (SUBREGIONAL WATER BUDGET) RUN RECORD"});
  out.free_form_line({"FLOWS ARE CONSIDERED \"IN\" IF THEY ARE ENTERING A SUBREGION"});
  out.free_form_line({"THE UNIT OF THE FLOWS IS [L^3/T]"});
  out.free_form_line({});
  auto l = out.begin();
  l.move(1)
      .literal("TIME STEP")
      .integer(5, step.step)
      .literal(" OF STRESS PERIOD")
      .integer(5, step.period);
  out.end(l);
}

void write_layer_budgets(const budget::StepFigures& figures, Range regions,
                         textio::LineWriter& out) {
  // Clipping turns `whole` into 1..12 for twelve regions. Without regions it gives 1..0, and the
  // return below comes before the heading, so nothing is printed.
  const Range r = regions.within(region_count(figures));
  if (r.first > r.last) return;
  if (r.first == 1) layers_heading(out);
  // Allocated once per call and reused for every block. Being local, it is not shared between
  // threads that render different ranges at the same time.
  std::vector<budget::Figure> rows(figures.region_terms().size());
  for (int i = r.first; i <= r.last; ++i) {
    region_layers(figures, static_cast<std::size_t>(i - 1), rows, out);
  }
}

void write_region_budgets(const budget::StepFigures& figures, Range regions,
                          textio::LineWriter& out) {
  const Range r = regions.within(region_count(figures));
  if (r.first > r.last) return;
  if (r.first == 1) regions_heading(out);
  std::vector<budget::Figure> rows(figures.region_terms().size());
  for (int i = r.first; i <= r.last; ++i) {
    region_block(figures, static_cast<std::size_t>(i - 1), rows, out);
  }
}

void write_model_budget(const budget::StepFigures& figures, textio::LineWriter& out) {
  // Sized by the model's own terms, which are a separate list from the region terms; the rows must
  // be printed against that same list.
  std::vector<budget::Figure> rows(figures.model_terms().size());
  const budget::Block v = figures.model_block(rows);
  out.free_form_line({});
  out.free_form_line({equals47, equals14});
  out.free_form_line({"WATER BUDGET OF THE WHOLE MODEL DOMAIN:"});
  out.free_form_line({equals47, equals14});
  out.free_form_line({});
  heading_row(out, "       FLOW TERM");
  reported_rows(figures.model_terms(), v, out);
  out.line(dash_rule);
  // Padded to 16 characters by hand, so a sum of zeros can take the copied row in budget_row.
  budget_row(out, "             SUM", v.sum.in, v.sum.out, v.sum.net);
  discrepancy_row(out, v.discrepancy);
}

namespace {

// A part holds about this many bytes: enough to keep the cost of handing it
// over small, few enough to share the work evenly between threads.
constexpr std::size_t part_bytes = std::size_t{128} << 10;
// A layer block and a region block with the report's 14 rows (a little more
// than they take), and each further row.
constexpr std::size_t layer_block_bytes = 1170;
constexpr std::size_t region_block_bytes = 1300;
// A row's 62 characters and a two-byte line end.
constexpr std::size_t row_bytes = 64;
constexpr std::size_t fixed_rows = budget::budget_rows.size();

// At least 1, even when one region exceeds a part: the loops in the ReportParts constructor
// advance by this value and would never end with 0. With 10 layers and no further rows a region
// takes 10 * 1170 + 1300 = 13000 bytes, so a part holds 131072 / 13000 = 10 regions.
int per_part(std::size_t bytes_each) {
  return static_cast<int>(std::max<std::size_t>(1, part_bytes / bytes_each));
}

// The rows a region's blocks show beyond the report's usual ones.
std::size_t further_rows(const budget::StepFigures& figures) {
  const auto terms = figures.region_terms();
  const auto shown = static_cast<std::size_t>(
      std::count_if(terms.begin(), terms.end(), [](const auto& t) { return t.reported; }));
  // The sizes are unsigned, so subtracting with fewer rows shown than fixed_rows would wrap round
  // to a huge count.
  return shown > fixed_rows ? shown - fixed_rows : 0;
}

// A region's blocks in all layers and over all layers.
std::size_t region_bytes(const budget::StepFigures& figures, std::size_t further) {
  // A negative layer count is raised to 0 before the cast, which would otherwise make it enormous.
  const auto layers = static_cast<std::size_t>(std::max(figures.layers(), 0));
  return layers * (layer_block_bytes + further * row_bytes) + region_block_bytes +
         further * row_bytes;
}

}  // namespace

std::size_t report_bytes(const budget::StepFigures& figures) {
  const std::size_t regions = figures.regions().size();
  // Eleven regions fit in a strip. The division plus 1 never comes out too low: 25 regions give 3
  // strips, and 22 give 3 where 2 would do. The matrix term below grows with the square of the
  // regions, as each strip has a line for every region.
  const std::size_t strips = regions / 11 + 1;
  return 4096 + regions * region_bytes(figures, further_rows(figures)) +
         strips * (regions + 3) * 130;
}

// Parts are appended in file order, which is what keeps section() from decreasing with n. The
// figures are held by reference and must outlive this object.
ReportParts::ReportParts(const budget::StepFigures& figures, budget::TimeStep step)
    : figures_(figures), step_(step) {
  parts_.push_back({Piece::preamble, whole});
  const int nreg = region_count(figures);
  const std::size_t further = further_rows(figures);
  const int layers_step = per_part(region_bytes(figures, further));
  // With 25 regions and a step of 10 the ranges are 1-10, 11-20 and 21-25. Without regions no part
  // is added.
  for (int i = 1; i <= nreg; i += layers_step) {
    parts_.push_back({Piece::layers, {i, std::min(i + layers_step - 1, nreg)}});
  }
  const int regions_step = per_part(region_block_bytes + further * row_bytes);
  for (int i = 1; i <= nreg; i += regions_step) {
    parts_.push_back({Piece::regions, {i, std::min(i + regions_step - 1, nreg)}});
  }
  parts_.push_back({Piece::model, whole});
  const int strips = flow_matrix_strips(figures.regions().size());
  for (int s = 1; s <= strips; ++s) parts_.push_back({Piece::matrix, {s, s}});
  // True when no section was split, which includes a report without regions, since both steps are
  // at least 1.
  small_ = layers_step >= nreg && regions_step >= nreg && strips <= 1;
}

// n must lie in 0..count() - 1; the index is not checked.
int ReportParts::section(int n) const {
  switch (parts_[static_cast<std::size_t>(n)].piece) {
    case Piece::preamble:
    case Piece::layers:
      return 1;
    case Piece::regions:
      return 2;
    case Piece::model:
      return 3;
    case Piece::matrix:
      break;
  }
  return 4;
}

// Changes nothing in the object, so calls for different parts can overlap as long as each has its
// own writer. The ranges of the preamble and model parts are not used.
void ReportParts::render(int n, textio::LineWriter& out) const {
  const Part& part = parts_[static_cast<std::size_t>(n)];
  switch (part.piece) {
    case Piece::preamble:
      write_preamble(out, step_);
      break;
    case Piece::layers:
      write_layer_budgets(figures_, part.range, out);
      break;
    case Piece::regions:
      write_region_budgets(figures_, part.range, out);
      break;
    case Piece::model:
      write_model_budget(figures_, out);
      break;
    case Piece::matrix:
      write_flow_matrix(figures_, part.range, out);
      break;
  }
}

}  // namespace keduza::report
