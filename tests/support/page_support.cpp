/*
 * Builds page inputs in two ways, from the example files and from formulas, and looks up programs
 * on PATH. Both builders settle the presence of regions once, then for each step clear the one set
 * of running sums, fill it, read it through LegacyFigures and append the result with
 * add_page_step. Without the clearing, the sums of one step would carry into the next.
 */
#include "support/page_support.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "budget/legacy_figures.hpp"
#include "budget/presence.hpp"
#include "budget/tables.hpp"
#include "budget/terms.hpp"
#include "budget/volumes.hpp"
#include "input/budgetfile.hpp"
#include "input/scan.hpp"
#include "input/zonefile.hpp"
#include "support/scan_once.hpp"
#include "textio/diagnostics.hpp"
#include "textio/lines.hpp"

namespace keduza::testing {

report::PageInput example_page_input(const std::filesystem::path& examples) {
  report::PageInput page;
  page.zone_file = "zones.txt";
  page.budget_file = "budget0.bin";
  page.grid = budget::Grid{12, 10, 3};
  const auto cells = static_cast<std::size_t>(page.grid.cells());
  std::vector<std::int32_t> zones(cells);
  std::vector<float> values(cells);
  textio::Diagnostics diag;
  textio::LineWriter console(textio::LineEnd::lf);
  input::read_zone_file((examples / "zones.txt").string(), page.grid, zones, diag);
  const budget::Presence present(zones, page.grid.ncol, page.grid.nrow, page.grid.nlay,
                                 input::highest_zone(zones));
  page.names = {"North-west", "North-east", "South-west", "South-east"};
  auto acc = std::make_unique<budget::Accumulators>();
  for (std::int32_t kper = 1; kper <= 2; ++kper) {
    for (std::int32_t kstp = 1; kstp <= 3; ++kstp) {
      acc->clear();
      // Tries two periods of three steps, six in all; a step for which the scan returns false adds
      // nothing to the page.
      if (input::scan_budget_file((examples / "budget0.bin").string(), input::Framing::plain,
                                  {kper, kstp}, page.grid, zones, values, *acc, console, diag)) {
        report::add_page_step(page, budget::LegacyFigures(*acc, present),
                              {{kper, kstp}, std::nullopt});
      }
    }
  }
  return page;
}

report::PageInput many_step_page_input(int nreg, int steps, float scale) {
  report::PageInput page;
  page.zone_file = "zones.txt";
  page.budget_file = "budget.bin";
  page.grid = budget::Grid{100, 100, 4};
  for (int r = 1; r <= nreg; ++r) page.names.push_back("Zone " + std::to_string(r));
  // Every region in the one layer the tables fill.
  std::vector<std::int32_t> zones(static_cast<std::size_t>(nreg));
  std::iota(zones.begin(), zones.end(), 1);
  // One row and one layer of nreg columns, where column r holds region r; the 100 by 100 by 4 grid
  // above is only what the page is told.
  const budget::Presence present(zones, nreg, 1, 1, nreg);
  auto acc = std::make_unique<budget::Accumulators>();
  budget::RunVolumes volumes;
  budget::StepVolumes step_volumes;
  for (int s = 1; s <= steps; ++s) {
    acc->clear();
    // A full turn takes 120 steps, so step 30 is a quarter turn. Adding r shifts each region, and
    // wave stays between 0.6 and 1.4.
    const double phase = 6.2831853 * s / 120.0;
    for (int r = 1; r <= nreg; ++r) {
      const auto wave = static_cast<float>(1.0 + 0.4 * std::sin(phase + r));
      acc->budget_in(1, budget::term::storage, r) = scale * (40.0f * wave);
      acc->budget_out(1, budget::term::storage, r) = scale * (25.0f / wave);
      acc->budget_in(1, budget::term::recharge, r) = scale * (30.0f);
      acc->budget_out(1, budget::term::wells, r) = scale * (20.0f + 5.0f * wave);
      acc->budget_out(1, budget::term::drains, r) = scale * (10.0f);
      acc->budget_in(1, budget::term::front_face, r) = scale * (12.0f * wave);
      // The 25 / wave taken off here cancels the storage outflow in the region's sum. Before
      // scaling the value stays positive: at wave 0.6 it is 24 + 27 - 41.7, about 9.3.
      acc->budget_out(1, budget::term::front_face, r) =
          scale * (40.0f * wave + 27.0f - 25.0f / wave);
      if (r > 1) acc->flows(r, r - 1) = scale * (5.0f * static_cast<float>(r) * wave);
      if (r < nreg) acc->flows(r, r + 1) = scale * (3.0f * wave);
    }
    for (const int t : {budget::term::storage, budget::term::recharge, budget::term::wells}) {
      acc->total_in(t) = scale * (100.0f * static_cast<float>(t));
      acc->total_out(t) = scale * (90.0f * static_cast<float>(t));
    }
    const budget::LegacyFigures figures(*acc, present);
    // Has to come before add_page_step, which is handed the step_volumes filled here; volumes
    // itself lives across the steps.
    volumes.add_step(figures, 3600.0, step_volumes);
    // Periods have 50 steps: s = 50 is period 1, step 50, and s = 51 is period 2, step 1.
    report::add_page_step(page, figures, {{1 + (s - 1) / 50, 1 + (s - 1) % 50}, 3600.0 * s},
                          &step_volumes);
  }
  return page;
}

std::string find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto end = dirs.find(':');
    const std::string_view dir = dirs.substr(0, end);
    // Empty entries are passed over: "/a::/b" tries only /a and /b.
    if (!dir.empty()) {
      const std::string candidate = std::string(dir) + "/" + std::string(name);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string_view::npos) return {};
    dirs.remove_prefix(end + 1);
  }
}

}  // namespace keduza::testing
