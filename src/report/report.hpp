// The budget report: preamble, layer budgets, region budgets, whole-model
// budget and the flow matrix. Every routine only reads the tables.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "budget/presence.hpp"
#include "budget/tables.hpp"
#include "budget/workers.hpp"
#include "textio/lines.hpp"

namespace keduza::report {

using budget::BudgetTable;
using budget::FlowMatrix;
using budget::TermTotals;

// Five lines: the three title lines, a blank line, the TIME STEP line.
void write_preamble(textio::LineWriter& out, std::int32_t KSTP, std::int32_t KPER);

// Regions, or strips of the flow matrix, first to last (counted from 1): the part of a
// section that one call writes. A section's heading comes with its first region or strip
// and its closing line with the last, so the parts of a section written in order give the
// section, and `whole` gives it in one call.
struct Range {
  int first;
  int last;
  // The part of 1..count that it covers; empty when first > last.
  Range within(int count) const { return {std::max(first, 1), std::min(last, count)}; }
};
inline constexpr Range whole{1, std::numeric_limits<int>::max()};

using budget::Presence;

// Budget of the regions of `regions` in every layer (no region: nothing).
void wrtrlt1(const BudgetTable& BUDIN, const BudgetTable& BUDOUT, const Presence& present,
             Range regions, textio::LineWriter& out);

// Budget of the regions of `regions` over all layers (NREG < 1: nothing).
void wrtrlt2(const BudgetTable& BUDIN, const BudgetTable& BUDOUT, int NLAY, int NREG, Range regions,
             textio::LineWriter& out);

// Budget of the whole model (always written).
void wrtrlt3(const TermTotals& TOTIN, const TermTotals& TOTOUT, textio::LineWriter& out);

// Strips `strips` of the flow matrix between regions, of wrtrlt4_strips(NREG) in all
// (NREG <= 1: none, and nothing is written).
void wrtrlt4(const FlowMatrix& FLOWMAT, int NREG, Range strips, textio::LineWriter& out);
int wrtrlt4_strips(int NREG);

// Prints strips `strips` of a table addressed as (column, row) with `stride` elements
// per row, with print layout `code` (1-12; others are taken as 12).
void ulaprs(std::span<const float> table, int stride, int ncol, int nrow, int code, Range strips,
            textio::LineWriter& out);

// The column-number header of one strip and its dot rule.
void ucolno(int first, int last, int indent, int per_strip, int slot, textio::LineWriter& out);

// A text in parts that render independently of each other, so that several
// threads can render them and the parts be written in order.
class Parts {
 public:
  virtual ~Parts() = default;
  virtual int count() const = 0;
  // The section (1 to 4, never decreasing) that part n belongs to.
  virtual int section(int n) const = 0;
  // Must be safe to call for different parts at the same time.
  virtual void render(int n, textio::LineWriter& out) const = 0;
};

// The whole report in file order: the preamble, then each section in ranges of
// regions or strips of the flow matrix, each rendered by the section's routine above.
class ReportParts final : public Parts {
 public:
  ReportParts(const budget::Accumulators& acc, std::int32_t KSTP, std::int32_t KPER, int NLAY,
              int NREG, std::span<const std::int32_t> IA, int NCOL, int NROW);
  // With the presence of regions in layers known already (the zones are the
  // same for every step of a run).
  ReportParts(const budget::Accumulators& acc, std::int32_t KSTP, std::int32_t KPER, int NLAY,
              int NREG, Presence present);
  int count() const override { return static_cast<int>(parts_.size()); }
  // 1 layer budgets (the preamble comes with them), 2 region budgets,
  // 3 whole model, 4 flow matrix.
  int section(int n) const override;
  // Only reads the tables.
  void render(int n, textio::LineWriter& out) const override;

 private:
  enum class Piece { preamble, layers, regions, model, matrix };
  struct Part {
    Piece piece;
    Range range;  // of regions, or of strips
  };

  const budget::Accumulators& acc_;
  std::int32_t KSTP_;
  std::int32_t KPER_;
  int NLAY_;
  int NREG_;
  Presence present_;
  std::vector<Part> parts_;
};

// Renders the parts on the calling thread and in up to `workers.helpers()` jobs
// of the run's pool, and writes them to `out` in order on the calling thread.
// `announce(s)` runs on the calling thread for each section s = 1..4 in turn,
// before the first part of that section is written (sections without parts
// are announced too). Parts are rendered into `workers.scratch` while they
// fit. The parts are only read, from several threads at once. An exception
// thrown while rendering reaches the caller once every helper has stopped.
void write_parts(const Parts& parts, textio::LineWriter& out,
                 const std::function<void(int)>& announce, const budget::Workers& workers);

}  // namespace keduza::report
