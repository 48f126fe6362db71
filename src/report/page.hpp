// The budget as one self-contained HTML page: inline SVG and CSS, no script,
// nothing fetched. It takes its numbers from values.hpp, so they are the
// report's floats: the page shows them rounded for reading, and every tooltip
// carries the exact value as the shortest decimal that reads back to the same
// float ("nan", "inf", "-inf" for the others).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "budget/tables.hpp"
#include "budget/terms.hpp"
#include "report/values.hpp"

namespace keduza::report {

// A region in one step, as the charts over time draw it: a few floats, not
// the whole block, so that many steps stay small.
struct RegionFigures {
  std::array<float, budget::budget_rows.size()> in{}, out{};  // by report row
  float sum_in = 0.0f, sum_out = 0.0f, discrepancy = 0.0f;
};

// The whole model in one step: its rows' floats and the sums as added; the
// block itself (labels, IN-OUT, discrepancy) is made again from them, bit for bit.
struct ModelFigures {
  std::array<float, budget::model_row_slots.size()> in{}, out{};
  double sum_in = 0.0, sum_out = 0.0;
  ModelValues values() const;
};

// One accounted step, as the page keeps it.
struct PageStep {
  std::int32_t kper = 0, kstp = 0;
  std::optional<double> time;          // total simulation time, when the file records it
  ModelFigures model;                  // the whole model
  std::vector<RegionFigures> regions;  // regions 1..nreg over all layers: element r-1
};

// The flows between regions summed over the run, pair by pair.
struct FlowTotals {
  std::vector<double> rate_sum;  // nreg*nreg, indexed as PageInput::flows
  std::vector<double> volume;    // each rate times the time since the step before
  bool by_volume = true;         // every step had a time, the first after 0, increasing
  double last_time = 0.0;
  std::size_t steps = 0;
};

struct PageInput {
  std::string zone_file, budget_file;  // as the user named them
  budget::Grid grid;
  int nreg = 0;
  std::vector<std::string> names;     // region r's name at r-1; empty: none (may be shorter)
  std::vector<std::string> warnings;  // the run's warnings, one line each
  std::vector<PageStep> steps;        // in file order
  // The selected step (the last one added) in full: its region blocks and its
  // flow matrix, flows[(from-1) + nreg*(to-1)] = FLOWMAT(from, to).
  std::vector<RegionValues> regions;
  std::vector<float> flows;
  FlowTotals totals;
};

// Adds the step just accounted into `acc`; it becomes the selected step.
void add_page_step(PageInput& page, const budget::Accumulators& acc, int nlay, int nreg,
                   std::int32_t kper, std::int32_t kstp, std::optional<double> time);

// The whole page, appended to `out`; the caller writes it through the
// program's output path. The region table, the region sections and the flow
// map show the selected step; the charts over time and the whole model show
// every step.
void write_page(const PageInput& page, std::string& out);

}  // namespace keduza::report
