// The budget report: preamble, layer budgets, region budgets, whole-model
// budget and the flow matrix. Every routine only reads the tables.
#pragma once

#include <cstdint>
#include <span>

#include "budget/tables.hpp"
#include "textio/lines.hpp"

namespace keduza::report {

using budget::BudgetTable;
using budget::FlowMatrix;
using budget::TermTotals;

// Five lines: the three title lines, a blank line, the TIME STEP line.
void write_preamble(textio::LineWriter& out, std::int32_t KSTP, std::int32_t KPER);

// Budget of every region in every layer (absent when NREG < 1).
void wrtrlt1(const BudgetTable& BUDIN, const BudgetTable& BUDOUT, int NLAY, int NREG,
             std::span<const std::int32_t> IA, int NCOL, int NROW, textio::LineWriter& out);

// Budget of every region over all layers (absent when NREG < 1).
void wrtrlt2(const BudgetTable& BUDIN, const BudgetTable& BUDOUT, int NLAY, int NREG,
             textio::LineWriter& out);

// Budget of the whole model (always written).
void wrtrlt3(const TermTotals& TOTIN, const TermTotals& TOTOUT, textio::LineWriter& out);

// Flow matrix between regions (absent when NREG <= 1).
void wrtrlt4(const FlowMatrix& FLOWMAT, int NREG, textio::LineWriter& out);

// Prints a table addressed as (column, row) with `stride` elements per row, in
// strips of columns, with print layout `code` (1-12; others are taken as 12).
void ulaprs(std::span<const float> table, int stride, int ncol, int nrow, int code,
            textio::LineWriter& out);

// The column-number header of one strip and its dot rule.
void ucolno(int first, int last, int indent, int per_strip, int slot, textio::LineWriter& out);

}  // namespace keduza::report
