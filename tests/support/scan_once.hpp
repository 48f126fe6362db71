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
// accounts them into `acc`; with `B2` as large as `B`, in two lanes. Returns
// whether the step was found.
bool scan_budget_file(const std::string& path, Framing framing, budget::TimeStep step,
                      const budget::Grid& grid, std::span<const std::int32_t> IA,
                      std::span<float> B, budget::Accumulators& acc, textio::LineWriter& console,
                      textio::Diagnostics& diag, std::span<float> B2 = {});

}  // namespace keduza::input
