// Helpers of the page tests: the example model's page, built through the
// library as a run does, and finding the programs that check a page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "report/page.hpp"

namespace keduza::testing {

// examples/zones.txt with examples/budget0.bin (3 layers, 10 rows, 12 columns,
// plain framing): every step the budget file holds (two periods of three steps).
report::PageInput example_page_input(const std::filesystem::path& examples);

// A synthetic run of `nreg` regions over `steps` steps with times: every
// region's terms changing slowly from step to step, flows between neighbours;
// every value times `scale`; each step an hour long, with its volumes to date.
report::PageInput many_step_page_input(int nreg, int steps, float scale = 1.0f);

// The full path of an executable `name` found on PATH; empty when there is none.
std::string find_program(std::string_view name);

}  // namespace keduza::testing
