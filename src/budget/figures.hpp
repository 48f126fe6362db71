// The printed figures of one accounted step: every number that the report, the
// CSV tables and the page show, as 32-bit floats. Two kinds of tables make
// them: the dialogue's running sums (and the command line's --legacy), and the
// command line's exact sums. The outputs read only this, so for one step they
// show the same numbers.
//
// Regions are counted 0..regions().size()-1 in report order; regions()[n] is
// region n's zone number. Layers are 1..layers().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace keduza::budget {

class RowSums;  // row_sums.hpp

// A row's IN, OUT and IN-OUT.
struct Figure {
  float in = 0.0f;
  float out = 0.0f;
  float net = 0.0f;
};

// A term row of a block.
struct TermRow {
  std::string label;     // the report's 16-character label, right-aligned, blanks included
  std::string name;      // the term as the CSV and the page name it: trimmed, "(blank)" when blank
  bool reported = true;  // false: a CSV row only (the dialogue's figures have no row for it,
                         // and its numbers are in no sum)
};

// A budget block: its rows (one per term of its section, in that order), the
// sum row and the discrepancy in percent.
struct Block {
  std::span<const Figure> rows;
  Figure sum;
  float discrepancy = 0.0f;
};

// The flow from one region to another; zone 0 is every cell outside all regions.
struct FlowPair {
  std::int32_t from = 0;
  std::int32_t to = 0;
  float flow = 0.0f;
};

class StepFigures {
 public:
  StepFigures() = default;
  StepFigures(const StepFigures&) = delete;
  StepFigures& operator=(const StepFigures&) = delete;
  virtual ~StepFigures() = default;

  // Zone numbers of the regions, in report order (ascending).
  virtual std::span<const std::int32_t> regions() const = 0;
  virtual int layers() const = 0;
  // Whether region n has a cell in layer k.
  virtual bool present(int k, std::size_t n) const = 0;

  // The rows of the blocks of a region in a layer and over all layers.
  virtual std::span<const TermRow> region_terms() const = 0;
  // The rows of the whole model's block.
  virtual std::span<const TermRow> model_terms() const = 0;

  // A block's figures; `rows` (as many as the section's terms) receives the
  // rows, which the returned block then spans. Safe to call from several
  // threads at once with rows of their own.
  virtual Block layer_block(int k, std::size_t n, std::span<Figure> rows) const = 0;
  virtual Block region_block(std::size_t n, std::span<Figure> rows) const = 0;
  virtual Block model_block(std::span<Figure> rows) const = 0;

  // The flow matrix of the report and the page: from region `from` into
  // region `to` (region indices, not zone numbers).
  virtual float flow(std::size_t from, std::size_t to) const = 0;
  // The flows table's rows of the step, in its order.
  virtual void flow_pairs(std::vector<FlowPair>& out) const = 0;

  // The exact sums the figures are rounded from; null where they were not summed exactly.
  virtual const RowSums* row_sums() const { return nullptr; }
};

}  // namespace keduza::budget
