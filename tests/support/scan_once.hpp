// One scan of one step, as the tests drive the reader: the probe, find_steps,
// account_step.
#pragma once

#include <span>
#include <string>

#include "budget/tables.hpp"
#include "input/budgetfile.hpp"
#include "input/zonefile.hpp"
#include "textio/diagnostics.hpp"
#include "textio/lines.hpp"

namespace keduza::input {

// Finds the records of `step` (the precision as the probe tells it) and
// accounts them into `acc`; with `spare_values` as large as `values`, in two
// lanes. Returns whether the step was found.
bool scan_budget_file(const std::string& path, Framing framing, budget::TimeStep step,
                      const budget::Grid& grid, std::span<const std::int32_t> zones,
                      std::span<float> values, budget::Accumulators& acc,
                      textio::LineWriter& console, textio::Diagnostics& diag,
                      std::span<float> spare_values = {});

}  // namespace keduza::input
