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
#include "report/values.hpp"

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
static_assert(equals50.size() == 50 && equals47.size() == 47 && equals14.size() == 14 &&
              equals11.size() == 11 && dashes46.size() == 46 && dash_rule.size() == 62);

// The tables hold 80 layers and 250 regions; never address beyond them.
int layer_count(int NLAY) {
  return std::clamp(NLAY, 0, budget::max_layers);
}
int region_count(int NREG) {
  return std::clamp(NREG, 0, budget::max_regions);
}

void heading_row(LineWriter& out, std::string_view caption) {
  auto l = out.begin();
  l.move(1).text(16, caption).text(15, "IN").text(15, "OUT").text(15, "IN-OUT");
  out.end(l);
}

// Three zeros in the budget numbers' fields, as they print.
constexpr std::string_view zero_fields = "  0.0000000E+00  0.0000000E+00  0.0000000E+00";
static_assert(zero_fields.size() == 45);

void budget_row(LineWriter& out, std::string_view label, float in, float outflow, float net) {
  // Half of the rows of a large report are zero throughout: copied, not composed.
  if (in == 0.0f && outflow == 0.0f && net == 0.0f && label.size() == 16) {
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

void discrepancy_row(LineWriter& out, float percent) {
  auto l = out.begin();
  l.move(1).literal(" DISCREPANCY [%]").fixed(6, 2, percent);
  out.end(l);
}

void region_layer_line(LineWriter& out, int i, std::string_view text, int k) {
  auto l = out.begin();
  l.move(1).literal("REGION").integer(3, i).move(2).literal(text).integer(3, k);
  out.end(l);
}

void layer_block(const BudgetTable& BUDIN, const BudgetTable& BUDOUT, int k, int i,
                 LineWriter& out) {
  out.free({});
  region_layer_line(out, i, "IN LAYER ", k);
  out.free({dashes46});
  heading_row(out, "FLOW TERM");
  const RegionValues v = layer_values(BUDIN, BUDOUT, k, i);
  for (const RowValues& r : v.rows) budget_row(out, r.label, r.in, r.out, r.net);
  budget_row(out, "SUM OF THE LAYER", v.in(), v.out(), v.net());
  discrepancy_row(out, v.discrepancy());
  out.free({});
}

void region_block(const BudgetTable& BUDIN, const BudgetTable& BUDOUT, int nlay, int i,
                  LineWriter& out) {
  out.free({"REGION:", i});
  out.free({dashes46});
  heading_row(out, "");
  const RegionValues v = region_values(BUDIN, BUDOUT, nlay, i);
  for (const RowValues& r : v.rows) budget_row(out, r.label, r.in, r.out, r.net);
  auto l = out.begin();
  l.move(1).text(12, "SUM OF REG.(").integer(3, i).literal(")");
  l.scaled(15, 7, v.in()).scaled(15, 7, v.out()).scaled(15, 7, v.net());
  out.end(l);
  discrepancy_row(out, v.discrepancy());
  out.free({});
}

void layers_heading(LineWriter& out) {
  out.free({});
  out.free({equals50, equals11});
  out.free({" WATER BUDGET OF SUBREGIONS WITHIN EACH INDIVIDUAL ", "LAYER"});
  out.free({equals50, equals11});
}

void regions_heading(LineWriter& out) {
  out.free({equals47, equals14});
  out.free({"WATER BUDGET OF SUBREGIONS OVER THE ENTIRE MODEL"});
  out.free({equals47, equals14});
  out.free({});
}

// Region i in every layer: its layer blocks (or the line that it is absent), then the rule.
void region_layers(const BudgetTable& BUDIN, const BudgetTable& BUDOUT, const Presence& present,
                   int i, LineWriter& out) {
  for (int k = 1; k <= present.nlay(); ++k) {
    if (present(k, i)) {
      layer_block(BUDIN, BUDOUT, k, i, out);
    } else {
      region_layer_line(out, i, "DOES NOT EXIST IN LAYER ", k);
    }
  }
  out.line(dash_rule);
  out.free({});
}

}  // namespace

void write_preamble(textio::LineWriter& out, std::int32_t KSTP, std::int32_t KPER) {
  out.free({"KEDUZA (SUBREGIONAL WATER BUDGET) RUN RECORD"});
  out.free({"FLOWS ARE CONSIDERED \"IN\" IF THEY ARE ENTERING A SUBREGION"});
  out.free({"THE UNIT OF THE FLOWS IS [L^3/T]"});
  out.free({});
  auto l = out.begin();
  l.move(1).literal("TIME STEP").integer(5, KSTP).literal(" OF STRESS PERIOD").integer(5, KPER);
  out.end(l);
}

void wrtrlt1(const BudgetTable& BUDIN, const BudgetTable& BUDOUT, const Presence& present,
             Range regions, textio::LineWriter& out) {
  const Range r = regions.within(present.nreg());
  if (r.first > r.last) return;
  if (r.first == 1) layers_heading(out);
  for (int i = r.first; i <= r.last; ++i) region_layers(BUDIN, BUDOUT, present, i, out);
}

void wrtrlt2(const BudgetTable& BUDIN, const BudgetTable& BUDOUT, int NLAY, int NREG, Range regions,
             textio::LineWriter& out) {
  const int nlay = layer_count(NLAY);
  const Range r = regions.within(region_count(NREG));
  if (r.first > r.last) return;
  if (r.first == 1) regions_heading(out);
  for (int i = r.first; i <= r.last; ++i) region_block(BUDIN, BUDOUT, nlay, i, out);
}

void wrtrlt3(const TermTotals& TOTIN, const TermTotals& TOTOUT, textio::LineWriter& out) {
  const ModelValues v = model_values(TOTIN, TOTOUT);
  out.free({});
  out.free({equals47, equals14});
  out.free({"WATER BUDGET OF THE WHOLE MODEL DOMAIN:"});
  out.free({equals47, equals14});
  out.free({});
  heading_row(out, "       FLOW TERM");
  for (const RowValues& r : v.rows) budget_row(out, r.label, r.in, r.out, r.net);
  out.line(dash_rule);
  budget_row(out, "             SUM", v.in(), v.out(), v.net());
  discrepancy_row(out, v.discrepancy());
}

namespace {

// A part holds about this many bytes: enough to keep the cost of handing it
// over small, few enough to share the work evenly between threads.
constexpr std::size_t part_bytes = std::size_t{128} << 10;
constexpr std::size_t layer_block_bytes = 1170;
constexpr std::size_t region_block_bytes = 1300;

int per_part(std::size_t bytes_each) {
  return static_cast<int>(std::max<std::size_t>(1, part_bytes / bytes_each));
}

}  // namespace

ReportParts::ReportParts(const budget::Accumulators& acc, std::int32_t KSTP, std::int32_t KPER,
                         int NLAY, int NREG, std::span<const std::int32_t> IA, int NCOL, int NROW)
    : ReportParts(acc, KSTP, KPER, NLAY, NREG, Presence(IA, NCOL, NROW, NLAY, NREG)) {}

ReportParts::ReportParts(const budget::Accumulators& acc, std::int32_t KSTP, std::int32_t KPER,
                         int NLAY, int NREG, Presence present)
    : acc_(acc), KSTP_(KSTP), KPER_(KPER), NLAY_(NLAY), NREG_(NREG), present_(std::move(present)) {
  parts_.push_back({Piece::preamble, whole});
  const int nreg = present_.nreg();
  const int layers_step =
      per_part(static_cast<std::size_t>(present_.nlay()) * layer_block_bytes + region_block_bytes);
  for (int i = 1; i <= nreg; i += layers_step) {
    parts_.push_back({Piece::layers, {i, std::min(i + layers_step - 1, nreg)}});
  }
  const int regions_step = per_part(region_block_bytes);
  for (int i = 1; i <= nreg; i += regions_step) {
    parts_.push_back({Piece::regions, {i, std::min(i + regions_step - 1, nreg)}});
  }
  parts_.push_back({Piece::model, whole});
  const int strips = wrtrlt4_strips(NREG);
  for (int s = 1; s <= strips; ++s) parts_.push_back({Piece::matrix, {s, s}});
}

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

void ReportParts::render(int n, textio::LineWriter& out) const {
  const Part& part = parts_[static_cast<std::size_t>(n)];
  switch (part.piece) {
    case Piece::preamble:
      write_preamble(out, KSTP_, KPER_);
      break;
    case Piece::layers:
      wrtrlt1(acc_.BUDIN, acc_.BUDOUT, present_, part.range, out);
      break;
    case Piece::regions:
      wrtrlt2(acc_.BUDIN, acc_.BUDOUT, NLAY_, NREG_, part.range, out);
      break;
    case Piece::model:
      wrtrlt3(acc_.TOTIN, acc_.TOTOUT, out);
      break;
    case Piece::matrix:
      wrtrlt4(acc_.FLOWMAT, NREG_, part.range, out);
      break;
  }
}

}  // namespace keduza::report
