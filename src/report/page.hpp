// The budget as one self-contained HTML page: inline SVG and CSS, no script,
// nothing fetched. It takes its numbers from values.hpp, so they are the
// report's floats; each is written as the shortest decimal that reads back to
// the same float ("nan", "inf", "-inf" for the others).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "budget/tables.hpp"
#include "report/values.hpp"

namespace keduza::report {

// One accounted step, as the page shows it.
struct PageStep {
  std::int32_t kper = 0, kstp = 0;
  std::optional<double> time;         // total simulation time, when the file records it
  std::vector<RegionValues> regions;  // regions 1..nreg over all layers: element r-1
  ModelValues model;                  // the whole model
  std::vector<float> flows;  // nreg*nreg: flows[(from-1) + nreg*(to-1)] = FLOWMAT(from, to)
};

// Built from the tables after a step has been accounted.
PageStep page_step(const budget::Accumulators& acc, int nlay, int nreg, std::int32_t kper,
                   std::int32_t kstp, std::optional<double> time);

struct PageInput {
  std::string zone_file, budget_file;  // as the user named them
  budget::Grid grid;
  int nreg = 0;
  std::vector<std::string> names;     // region r's name at r-1; empty: none (may be shorter)
  std::vector<std::string> warnings;  // the run's warnings, one line each
  std::vector<PageStep> steps;        // in file order
};

// The whole page, appended to `out`; the caller writes it through the
// program's output path. The region table and the flow map show the last
// step; the whole model and the time series show every step.
void write_page(const PageInput& page, std::string& out);

}  // namespace keduza::report
