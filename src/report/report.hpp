// The budget report: preamble, layer budgets, region budgets, whole-model
// budget and the flow matrix. Every routine only reads the tables.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "budget/tables.hpp"
#include "textio/lines.hpp"

namespace keduza::report {

using budget::BudgetTable;
using budget::FlowMatrix;
using budget::TermTotals;

// Five lines: the three title lines, a blank line, the TIME STEP line.
void write_preamble(textio::LineWriter& out, std::int32_t KSTP, std::int32_t KPER);

// Budget of every region in every layer (absent when NREG < 1).
void wrtrlt1(const BudgetTable& BUDIN, const BudgetTable& BUDOUT, int NLAY, int NREG,
             std::span<const std::int32_t> IA, int NCOL, int NROW, textio::LineWriter& out);

// Budget of every region over all layers (absent when NREG < 1).
void wrtrlt2(const BudgetTable& BUDIN, const BudgetTable& BUDOUT, int NLAY, int NREG,
             textio::LineWriter& out);

// Budget of the whole model (always written).
void wrtrlt3(const TermTotals& TOTIN, const TermTotals& TOTOUT, textio::LineWriter& out);

// Flow matrix between regions (absent when NREG <= 1).
void wrtrlt4(const FlowMatrix& FLOWMAT, int NREG, textio::LineWriter& out);

// Prints a table addressed as (column, row) with `stride` elements per row, in
// strips of columns, with print layout `code` (1-12; others are taken as 12).
void ulaprs(std::span<const float> table, int stride, int ncol, int nrow, int code,
            textio::LineWriter& out);

// The column-number header of one strip and its dot rule.
void ucolno(int first, int last, int indent, int per_strip, int slot, textio::LineWriter& out);

// Pieces of wrtrlt4, so that it can be rendered in parts: the heading, and
// strip s (1 to ulaprs_strips) of ulaprs.
void matrix_heading(textio::LineWriter& out);
int ulaprs_strips(std::size_t table_size, int stride, int ncol, int nrow, int code);
void ulaprs_strip(std::span<const float> table, int stride, int ncol, int nrow, int code, int s,
                  textio::LineWriter& out);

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

// The whole report in file order (headings, ranges of regions, strips of the
// flow matrix). Rendering every part in order gives the same bytes as the
// routines above.
class ReportParts final : public Parts {
 public:
  ReportParts(const budget::Accumulators& acc, std::int32_t KSTP, std::int32_t KPER, int NLAY,
              int NREG, std::span<const std::int32_t> IA, int NCOL, int NROW);
  int count() const override { return static_cast<int>(parts_.size()); }
  // 1 layer budgets (the preamble comes with them), 2 region budgets,
  // 3 whole model, 4 flow matrix.
  int section(int n) const override;
  // Only reads the tables.
  void render(int n, textio::LineWriter& out) const override;

 private:
  enum class Piece {
    preamble,
    layers_heading,
    layers,
    regions_heading,
    regions,
    model,
    matrix_heading,
    matrix_strip,
    matrix_end
  };
  struct Part {
    Piece piece;
    int first;  // regions first to last, or the strip
    int last;
  };

  const budget::Accumulators& acc_;
  std::int32_t KSTP_;
  std::int32_t KPER_;
  int nlay_ = 0;
  int nreg_ = 0;
  std::vector<unsigned char> present_;
  std::vector<Part> parts_;
};

// Renders the parts on the calling thread and up to `helpers` more, and writes
// them to `out` in order. `announce(s)` runs on the calling thread for each
// section s = 1..4 in turn, before the first part of that section is written
// (sections without parts are announced too). Parts are rendered into
// `scratch` while they fit (memory the caller no longer needs: fresh memory
// is slow to touch). An exception thrown while rendering reaches the caller
// once every helper has stopped.
void write_parts(const Parts& parts, textio::LineWriter& out,
                 const std::function<void(int)>& announce, int helpers,
                 std::span<char> scratch = {});

}  // namespace keduza::report
