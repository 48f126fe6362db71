// The inputs of a run, each opened once and checked in the order that names
// the real fault: the budget file (and the grid file of a file by
// connections) settled first, then the zone file read against that grid,
// then the budget file walked for the chosen steps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "budget/exact_tables.hpp"
#include "budget/presence.hpp"
#include "budget/tables.hpp"
#include "budget/workers.hpp"
#include "driver/checks.hpp"
#include "driver/connections.hpp"
#include "driver/pipeline.hpp"
#include "driver/plan.hpp"
#include "input/groups.hpp"
#include "input/names.hpp"
#include "input/scan.hpp"
#include "input/text_input.hpp"

namespace keduza::driver {

// The tables have fixed capacities and the scan needs a known framing: replies
// outside them are refused before any file is touched.
void check_grid(const budget::Grid& g, input::Framing framing, LineWriter& console,
                Diagnostics& diag);

// A run resolved: every choice made that can be made before a file is read.
struct Run {
  RunPlan plan;  // as asked, the framing and grid settled
  budget::Grid grid;
  bool exact = false;  // exact sums and terms from the file; else the dialogue's figures
  std::optional<ConnectionGrid> connections;  // a budget file by connections: its grid file
  BudgetOpen budget;  // the command line's budget file, opened once (the dialogue's comes later)
  // What the command line gave, for the budget files after the first.
  std::optional<input::Framing> asked_framing;
  std::optional<input::Precision> asked_precision;
  bool grid_given = false;
  std::size_t budget_index = 0;  // which of the budget files given is the run's own
};

// One budget file of a run as it is walked: opened once, its framing and
// precision settled (the first is the run's own; several make several runs).
struct BudgetSource {
  std::string path;
  BudgetOpen file;
  input::Framing framing = input::Framing::plain;
  std::optional<input::Precision> precision;  // none: the dialogue's, told from the file
};

// The run's own budget file as a source.
BudgetSource first_source(const Run& run);

// A budget file after the first: of the run's kind (by faces or by
// connections) and grid, its own framing and precision as its first record
// shows them (or as the command line gave them); a file that does not fit
// stops with the message why (status 12, for the caller to contain).
// `opened` is the file as opened before (to read it ahead), or none yet.
BudgetSource settle_more_budget_file(const Run& run, const std::string& path, BudgetOpen opened,
                                     Io& io);

// The zone file, opened once when first needed (its first bytes may be looked
// at before the budget file is settled).
struct ZoneInput {
  std::string path;
  std::unique_ptr<input::TextInput> file;
  int error = -1;  // errno of the open; -1 before it is tried

  input::TextInput* try_open() {
    if (error < 0) file = input::TextInput::open(path, error);
    return file.get();
  }
  std::string_view start() {
    const input::TextInput* in = try_open();
    return in == nullptr ? std::string_view() : in->start();
  }
};

// Settles the budget file's framing, precision and grid (the command line
// looks at the file; the dialogue has its replies) and checks the grid fits
// the tables; or tells why not and stops.
Run resolve_run(RunPlan plan, ZoneInput& zone_input, Io& io);

// The zones of a run and what they decide for every step: the regions, their
// presence in layers (the dialogue's figures) or the exact sums' map.
struct Zones {
  std::string file;
  std::optional<budget::TimeStep> selection;  // none: a plain zone array
  std::vector<std::int32_t> region_zones;     // the regions' zone numbers, in report order
  std::optional<budget::Presence> presence;
  // The exact sums' map of the regions, over faces or over connections.
  std::unique_ptr<const budget::Regions> regions;
};

// The zones of the zone file into `zones` (a value per cell) and what they
// decide once for the run: the regions and their map for the tables. On the
// command line a zone file that does not fit the grid ends the run first;
// then the zones are regrouped by `groups`.
Zones read_zones(const Run& run, ZoneInput& zone_input, std::span<std::int32_t> zones,
                 const budget::Workers& workers, const input::ZoneNames& zone_names,
                 const input::Groups& groups, bool report, Io& io);

// The dialogue's precision (the command line has settled it already): as the
// file's first record shows it; single, with a note, when it cannot be told.
input::Precision dialogue_precision(const BudgetSource& source, const std::string& budget,
                                    Diagnostics& diag);

// The steps of a run found in the budget file, or the stop that says why none.
input::FoundSteps find_run_steps(const Run& run, const Zones& zones, const BudgetSource& source,
                                 const std::string& budget, input::Precision precision, Io& io);

}  // namespace keduza::driver
