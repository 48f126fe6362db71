// Budget files written by connections, on the command line: telling such a
// file from the older ones, finding and reading its binary grid file, the
// zone counts the grid gives, and the record lengths the grid demands.
//
// A command-line run calls settle_connections() before settle_budget_file()
// (it needs to know whether --grid was given) and, for a file by connections,
// check_record_lengths() on the records it picks, before reading them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "budget/tables.hpp"
#include "driver/cli.hpp"
#include "driver/plan.hpp"
#include "input/budgetfile.hpp"
#include "input/gridfile.hpp"
#include "textio/diagnostics.hpp"
#include "textio/lines.hpp"

namespace keduza::driver {

// Whether a budget file is read by connections: it holds a FLOW-JA-FACE
// record of method 1 or any record of method 6. Walks the record headers from
// the start in the plain framing with 64-bit reals (as such files are
// written), stepping over the bodies, and stops at the first such record; a
// file that does not walk that way before one is found is not read by
// connections. Never prints; reads no body.
bool holds_connections(std::shared_ptr<const input::OpenBudgetFile> file);

// The files ending in ".grb" in the folder of `budget_file` (the current
// folder when its name has none), each named as that folder plus its name.
struct GridFilesBeside {
  std::vector<std::string> files;   // regular files (or links to one), sorted
  std::vector<std::string> others;  // what the other names are ("a.grb IS A FOLDER"), sorted
  std::string unlisted;             // why the folder could not be listed (to the end), if so
};
GridFilesBeside grid_files_beside(const std::string& budget_file);

// The counts a zone file is read with for `grid`: DIS NLAY x NROW x NCOL,
// DISV NLAY x 1 x NCPL, DISU 1 x 1 x NODES.
budget::Grid zone_grid(const input::Grid& grid);

// The usage error (one line, as the command line's) for a --grid `given` that
// differs from the zone counts of `grid`; nullopt when they agree.
std::optional<UsageError> grid_disagreement(const budget::Grid& given, const input::Grid& grid,
                                            const std::string& grid_file);

// The grid of a budget file read by connections.
struct ConnectionGrid {
  std::string path;  // the grid file read
  input::Grid grid;
  budget::Grid zones;      // the zone file's counts: zone_grid(grid)
  bool looked_up = false;  // found beside the budget file, not given with --grid-file
};

// What is wrong with the length of a record of one value per cell or
// connection (full grid, method 0 or 1) in a file by connections: FLOW-JA-FACE
// must hold NJA values, every other label NCELLS, except cell data (labels
// beginning with DATA-), which is not read. The message names the record by
// its label and first byte and gives both counts; nullopt when it fits or is
// not such a record.
std::optional<std::string> record_length_fault(const input::RecordInfo& rec,
                                               const ConnectionGrid& grid,
                                               const std::string& budget_file);
// The same for each of `records`; the first fault is told on `console` and
// stops the run (status 12) before anything is written.
void check_record_lengths(std::span<const input::RecordInfo> records, const ConnectionGrid& grid,
                          const std::string& budget_file, textio::LineWriter& console,
                          textio::Diagnostics& diag);

// The budget file against its grid file before anything is read with it: the
// records of the first step tell another model's grid file at once (a
// message naming both, status 12).
void check_first_step_lengths(const std::shared_ptr<const input::OpenBudgetFile>& file,
                              const ConnectionGrid& grid, const std::string& budget_file,
                              textio::LineWriter& console, textio::Diagnostics& diag);

// The line that says on the console which grid a run by connections uses.
std::string grid_line(const ConnectionGrid& found);

// What settle_connections() found: the budget file is not read by connections
// (std::monostate), its grid, or a usage error (status 2) for the caller to
// tell as the command line's others are, before anything is read.
using ConnectionSetup = std::variant<std::monostate, ConnectionGrid, UsageError>;

// Settles the grid of a command-line run by connections, from `plan` as the
// command line gave it:
// - a budget file that cannot be opened or is empty: std::monostate, whatever
//   else was given (settle_budget_file tells why);
// - not read by connections: std::monostate, or a usage error when
//   --grid-file was given;
// - read by connections: the --grid-file, or else the one file ending in .grb
//   in the budget file's folder; none or several: a message naming the folder
//   (and the files found) that says to give --grid-file, status 12. The grid
//   file read, or its reader's message, status 12. A --grid other than the
//   grid file's zone counts: a usage error, before anything else is told (so
//   it stays one line); then a grid file looked up is named in a note.
// `file` is the budget file as the run opened it (null when it could not be).
// Stopping throws textio::RunStopped, as diag.stop() does.
ConnectionSetup settle_connections(const RunPlan& plan,
                                   const std::shared_ptr<const input::OpenBudgetFile>& file,
                                   textio::LineWriter& console, textio::Diagnostics& diag);

}  // namespace keduza::driver
