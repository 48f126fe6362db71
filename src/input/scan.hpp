// One scan of the budget file into the accumulators.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "budget/tables.hpp"
#include "input/budgetfile.hpp"
#include "input/zonefile.hpp"
#include "textio/diagnostics.hpp"
#include "textio/lines.hpp"

namespace keduza::input {

// One scan of the budget file: every picked record is handed to the accounting
// routines. Returns the found flag (true when any record matched). A file that
// cannot be opened gives false. A file that ends inside a record draws one
// damaged-input warning naming the byte position; a header with a zero or
// negative count stops the run (message on `console`, RunStopped with 12); a
// picked record whose counts differ from `grid` draws one warning per scan.
//
// With a second cell buffer `B2` (of B's size) the records are accounted on
// two threads, shared out by term: the terms on one thread add into other
// slots than those on the other, and each term keeps the file's order, so the
// tables come out the same.
bool scan_budget_file(const std::string& path, Framing framing, const Selection& sel,
                      const budget::Grid& grid, std::span<const std::int32_t> IA,
                      std::span<float> B, budget::Accumulators& acc, textio::LineWriter& console,
                      textio::Diagnostics& diag, std::span<float> B2 = {});

}  // namespace keduza::input
