// A run plan: what one run reads and writes. Both front ends (the console
// dialogue and the command line) build one and hand it to the same pipeline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "budget/tables.hpp"
#include "input/budgetfile.hpp"
#include "input/scan.hpp"

namespace keduza::driver {

struct RunPlan {
  // The dialogue: messages and progress on standard output as it always was,
  // blank file names asked for again. The command line: all on standard error.
  bool dialogue = false;
  std::string zone_file;
  std::string budget_file;                // the first budget file
  std::vector<std::string> budget_files;  // every budget file given (one run each), in order
  std::string runs;  // the file of the runs' names, one per line; empty: the budget files' names
  std::vector<std::string> run_names;      // as read from `runs`, one per budget file
  std::optional<budget::Grid> grid;        // none: the counts of the first record's header
  std::optional<input::Framing> framing;   // none: recognised from the file's first bytes
  std::optional<input::StepChoice> steps;  // none: the selection line of the zone file
  // Outputs; "-" is standard output. An empty name: not written.
  std::string report;
  std::string csv;
  std::string flows_csv;
  std::string html;
  std::string names;   // region names file; empty: numbers only
  std::string groups;  // groups of zones file; empty: each zone a region
  // The binary grid file of a budget file read by connections; empty: the one
  // file ending in .grb in the budget file's folder.
  std::string grid_file;
  std::optional<input::Precision> precision;  // none: as the file shows it
  bool quiet = false;
  // The dialogue's figures (32-bit running sums in file order, the report's
  // fixed rows, regions 1 to the highest zone); the command line otherwise
  // sums exactly, with a row for every flow term and the regions the zone file numbers.
  bool legacy = false;
  bool exact() const { return !dialogue && !legacy; }
};

}  // namespace keduza::driver
