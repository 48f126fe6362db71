// The subregion specification file: the selection line, then per layer a
// control line (columns 21-40: the row layout) and NROW rows of NCOL zone numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "budget/tables.hpp"
#include "budget/time_step.hpp"
#include "budget/workers.hpp"
#include "textio/diagnostics.hpp"

namespace keduza::input {

// How a zone file is read beyond the classic form (the command line; the
// dialogue reads it as it always did).
struct ZoneForms {
  // A layout "FREE" or "(FREE)" (any case) reads blank- or comma-separated
  // integers; a file whose second line holds no layout (no "(" and no "FREE"
  // in columns 21-40) is a plain zone array: NLAY x NROW x NCOL integers in
  // cell order, separated by blanks, commas or line ends, "#" starting a comment.
  bool more_forms = false;
  // Warnings (grid mismatch) where the file does not fit the grid: characters
  // beyond what a row's layout reads, a layer that ends early, lines after the
  // last layer.
  bool fit_checks = false;
};

class TextInput;

// Opens the zone file once (its first bytes read, see TextInput); a file that
// cannot be opened is the serious end-of-input diagnostic (RunStopped).
std::unique_ptr<TextInput> open_zone_file(const std::string& path, textio::Diagnostics& diag);
// That diagnostic for a zone file that TextInput::open could not open (`error`: its errno).
[[noreturn]] void tell_zone_file_unopened(const std::string& path, int error,
                                          textio::Diagnostics& diag);

// Reads the zone file into zones (cell order, column fastest), all of it from
// `file`'s text read whole. A file that ends early is the serious
// end-of-input diagnostic (RunStopped); malformed fields are diagnosed by the
// reading rules. With `workers.two_lanes()`, the second half of the layers is
// read ahead in a job of the pool (into zones too); the result and every
// message are the same either way.
std::optional<budget::TimeStep> read_zone_file(TextInput& file, const budget::Grid& grid,
                                               std::span<std::int32_t> zones,
                                               textio::Diagnostics& diag,
                                               const budget::Workers& workers = {},
                                               const ZoneForms& forms = {});
// The same, opening `path`.
std::optional<budget::TimeStep> read_zone_file(const std::string& path, const budget::Grid& grid,
                                               std::span<std::int32_t> zones,
                                               textio::Diagnostics& diag,
                                               const budget::Workers& workers = {},
                                               const ZoneForms& forms = {});

// nreg: the highest zone number, never below 0.
std::int32_t highest_zone(std::span<const std::int32_t> zones);

// A cell whose zone number exceeds the subregion capacity (1-based position).
struct ZoneCell {
  std::int32_t zone, layer, row, column;
};
// The first such cell in cell order, if any.
std::optional<ZoneCell> first_zone_above(std::span<const std::int32_t> zones,
                                         const budget::Grid& grid, std::int32_t limit);

}  // namespace keduza::input
