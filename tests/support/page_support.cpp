#include "support/page_support.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "budget/tables.hpp"
#include "input/budgetfile.hpp"
#include "input/scan.hpp"
#include "input/zonefile.hpp"
#include "textio/diagnostics.hpp"
#include "textio/lines.hpp"

namespace keduza::testing {

report::PageInput example_page_input(const std::filesystem::path& examples) {
  report::PageInput page;
  page.zone_file = "zones.txt";
  page.budget_file = "budget0.bin";
  page.grid = budget::Grid{12, 10, 3};
  const auto cells = static_cast<std::size_t>(page.grid.cells());
  std::vector<std::int32_t> IA(cells);
  std::vector<float> B(cells);
  textio::Diagnostics diag;
  textio::LineWriter console(textio::LineEnd::lf);
  input::read_zone_file((examples / "zones.txt").string(), page.grid, IA, diag);
  page.nreg = input::highest_zone(IA);
  page.names = {"North-west", "North-east", "South-west", "South-east"};
  auto acc = std::make_unique<budget::Accumulators>();
  for (std::int32_t kper = 1; kper <= 2; ++kper) {
    for (std::int32_t kstp = 1; kstp <= 3; ++kstp) {
      acc->clear();
      if (input::scan_budget_file((examples / "budget0.bin").string(), input::Framing::plain,
                                  {kper, kstp}, page.grid, IA, B, *acc, console, diag)) {
        report::add_page_step(page, *acc, page.grid.nlay, page.nreg, kper, kstp, std::nullopt);
      }
    }
  }
  return page;
}

std::string find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto end = dirs.find(':');
    const std::string_view dir = dirs.substr(0, end);
    if (!dir.empty()) {
      const std::string candidate = std::string(dir) + "/" + std::string(name);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string_view::npos) return {};
    dirs.remove_prefix(end + 1);
  }
}

}  // namespace keduza::testing
