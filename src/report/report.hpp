// The budget report: preamble, layer budgets, region budgets, whole-model
// budget and the flow matrix. Every routine only reads a step's figures.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "budget/figures.hpp"
#include "budget/time_step.hpp"
#include "budget/workers.hpp"
#include "textio/lines.hpp"

namespace keduza::report {

// Five lines: the three title lines, a blank line, the TIME STEP line.
void write_preamble(textio::LineWriter& out, budget::TimeStep step);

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

// The section routines below print the reported rows of each block (TermRow::reported)
// and a region by its zone number (at most 3 digits).

// Budget of the regions of `regions` (report order) in every layer (no region: nothing).
void write_layer_budgets(const budget::StepFigures& figures, Range regions,
                         textio::LineWriter& out);

// Budget of the regions of `regions` over all layers (no region: nothing).
void write_region_budgets(const budget::StepFigures& figures, Range regions,
                          textio::LineWriter& out);

// Budget of the whole model (always written).
void write_model_budget(const budget::StepFigures& figures, textio::LineWriter& out);

// Strips `strips` of the flow matrix between the regions, headed by their zone numbers, of
// flow_matrix_strips(regions) in all (fewer than two regions: none, and nothing is written).
void write_flow_matrix(const budget::StepFigures& figures, Range strips, textio::LineWriter& out);
int flow_matrix_strips(std::size_t regions);

// Prints strips `strips` of a table of columns.size() columns and rows.size() rows, 11
// columns a strip: each strip is headed by its columns' numbers and a dot rule, then has a
// line per row, led by the row's number; value(c, r) is the value at column c and row r
// (counted from 0). Numbers take 3 digits.
void write_table_strips(std::span<const std::int32_t> columns, std::span<const std::int32_t> rows,
                        const std::function<float(std::size_t, std::size_t)>& value, Range strips,
                        textio::LineWriter& out);

// A generous estimate of a step's report in bytes, so it is built without regrowth.
std::size_t report_bytes(const budget::StepFigures& figures);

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
  // Whether a part each holds every section: rendered on the writing thread,
  // as waking helpers for it costs more than the rendering.
  virtual bool small() const { return false; }
};

// The whole report in file order: the preamble, then each section in ranges of
// regions or strips of the flow matrix, each rendered by the section's routine above.
// Reads `figures` while it lives.
class ReportParts final : public Parts {
 public:
  ReportParts(const budget::StepFigures& figures, budget::TimeStep step);
  int count() const override { return static_cast<int>(parts_.size()); }
  // 1 layer budgets (the preamble comes with them), 2 region budgets,
  // 3 whole model, 4 flow matrix.
  int section(int n) const override;
  // Only reads the figures.
  void render(int n, textio::LineWriter& out) const override;
  bool small() const override { return small_; }

 private:
  enum class Piece { preamble, layers, regions, model, matrix };
  struct Part {
    Piece piece;
    Range range;  // of regions, or of strips
  };

  const budget::StepFigures& figures_;
  budget::TimeStep step_;
  std::vector<Part> parts_;
  bool small_ = false;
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
