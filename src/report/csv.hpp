// The budgets as CSV tables (RFC 4180, LF line ends, one row per value): the
// long "tidy" shape that pandas.read_csv and spreadsheets take without options.
//
//   period,step,time,region,name,layer,term,in,out,volume_in,volume_out,total_in,total_out
//   1,1,10,1,North,1,STORAGE,1.5,0,15,0,15,0
//
// Numbers are the report's float values, written as the shortest decimal that
// reads back to the same float; nan, inf and -inf for the others. The volumes
// and their totals to date (budget/volumes.hpp) are empty where the file
// records no step lengths.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "budget/figures.hpp"
#include "budget/volumes.hpp"
#include "budget/workers.hpp"
#include "report/report.hpp"
#include "textio/lines.hpp"

namespace keduza::report {

// A text field as a spreadsheet may safely take it: valid UTF-8 (each
// ill-formed piece one U+FFFD, as decoders replace it), control characters
// U+FFFD too, a leading ' before a first =, +, - or @ (which would start a
// formula).
std::string csv_text(std::string_view text);
// The same written as a field, quoted when it holds a comma or a quote.
void put_csv_field(std::string& out, std::string_view text);

inline constexpr std::string_view budget_csv_header =
    "period,step,time,region,name,layer,term,in,out,volume_in,volume_out,total_in,total_out\n";
inline constexpr std::string_view flows_csv_header = "period,step,time,from,to,flow,volume,total\n";

// Writes a step's rows of the budget table: the layer blocks (region, then
// layer, where the region has cells), the regions over all layers (layer
// empty) and the whole model (region and layer empty); every row of each
// block, reported or not, in the figures' order; rendered as write_parts
// renders (in jobs of `workers.pool`, into its scratch); `names` holds region
// n's name at n (may be shorter). Reads `figures` until it returns, and the
// step's `volumes` (none: those columns empty). `run` (a CSV field and its
// comma, or empty) starts every row: the run column of a table of several runs.
void budget_csv_rows(const budget::TimedStep& step, const budget::StepFigures& figures,
                     std::span<const std::string> names, textio::LineWriter& out,
                     const budget::Workers& workers = {},
                     const budget::StepVolumes* volumes = nullptr, std::string_view run = {});

// Writes a step's rows of the flows table: the figures' flow pairs, in their order.
void flows_csv_rows(const budget::TimedStep& step, const budget::StepFigures& figures,
                    textio::LineWriter& out, const budget::StepVolumes* volumes = nullptr,
                    std::string_view run = {});

}  // namespace keduza::report
