/*
 * Runs the reader's own sequence for a single listed step: the probe settles the precision,
 * find_steps collects the step's records, and account_step reads their bodies through `values`
 * into `acc`.
 */
#include "support/scan_once.hpp"

#include "budget/workers.hpp"
#include "driver/checks.hpp"
#include "exec/pool.hpp"
#include "input/format.hpp"
#include "input/scan.hpp"

namespace keduza::input {

bool scan_budget_file(const std::string& path, Framing framing, budget::TimeStep step,
                      const budget::Grid& grid, std::span<const std::int32_t> zones,
                      std::span<float> values, budget::Accumulators& acc,
                      textio::LineWriter& console, textio::Diagnostics& diag,
                      std::span<float> spare_values) {
  const StepChoice choice{StepChoice::Kind::listed, {step}};
  // If the probe gives no fit for this framing, a default FormatFit supplies the precision, so the
  // search still runs and its outcome is still told.
  const Precision precision =
      probe_budget_file(path).fit_in(framing).value_or(FormatFit{}).precision;
  const FoundSteps found = find_steps(path, framing, precision, choice, grid, diag);
  driver::tell_walk_end(path, found, grid, console, diag);
  if (found.steps.empty()) return false;
  // With a spare buffer the second lane runs on a thread of its own, as in a run.
  const bool two_lanes = !spare_values.empty() && spare_values.size() == values.size();
  exec::Pool pool(two_lanes ? 1 : 0);
  const budget::Workers workers{.pool = &pool,
                                .spare = two_lanes ? spare_values : std::span<float>{}};
  // A body that cannot be read is told but does not change the result: the step was found, so the
  // function still returns true.
  if (const auto unread = account_step(*found.reader, found.steps.front(), grid, zones, values,
                                       workers, acc, nullptr)) {
    driver::tell_unread(path, *unread, console, diag);
  }
  return true;
}

}  // namespace keduza::input
