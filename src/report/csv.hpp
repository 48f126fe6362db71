// The budgets as CSV tables (RFC 4180, LF line ends, one row per value): the
// long "tidy" shape that pandas.read_csv and spreadsheets take without options.
//
//   period,step,time,region,name,layer,term,in,out
//   1,1,,1,North,1,STORAGE,1.5,0
//
// Numbers are the report's float values, written as the shortest decimal that
// reads back to the same float; nan, inf and -inf for the others.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "budget/tables.hpp"
#include "budget/workers.hpp"
#include "report/report.hpp"
#include "textio/lines.hpp"

namespace keduza::report {

// Cell-term labels the report has no row for, accounted like its cell terms:
// label n lives in slot n % 18 + 1 of table n / 18.
class ExtraTerms {
 public:
  // The slot of `label` (16 characters), added when new.
  struct Place {
    budget::Accumulators* table;
    int slot;
  };
  Place place(std::string_view label);
  std::size_t count() const { return labels_.size(); }
  std::string_view label(std::size_t n) const { return labels_[n]; }
  // Whether label n has a record in the step (since clear()).
  bool held(std::size_t n) const { return held_[n]; }
  const budget::Accumulators& table(std::size_t n) const { return *tables_[n / per_table]; }
  static int slot(std::size_t n) { return static_cast<int>(n % per_table) + 1; }
  // Back to zero, labels kept but none held (a later step may hold the same).
  void clear();

 private:
  static constexpr std::size_t per_table = budget::term_slots;
  std::vector<std::string> labels_;
  std::vector<bool> held_;
  std::vector<std::unique_ptr<budget::Accumulators>> tables_;
};

struct StepInfo {
  std::int32_t kper = 0;
  std::int32_t kstp = 0;
  std::optional<double> time;
};

// A text field, quoted when it holds a comma, a quote or a line end.
void put_text(std::string& out, std::string_view text);

inline constexpr std::string_view budget_csv_header =
    "period,step,time,region,name,layer,term,in,out\n";
inline constexpr std::string_view flows_csv_header = "period,step,time,from,to,flow\n";

// Writes a step's rows of the budget table: the layer blocks (region, then
// layer, where the region has cells), the regions over all layers (layer
// empty) and the whole model (region and layer empty); in each block the
// report's term rows, then the extra labels;
// rendered as write_parts renders (on the workers' threads, into their scratch);
// `names` holds region r's name at r - 1 (may be shorter).
void budget_csv_rows(const StepInfo& step, const budget::Accumulators& acc, const ExtraTerms& extra,
                     const Presence& present, std::span<const std::string> names,
                     textio::LineWriter& out, const budget::Workers& workers = {});

// Writes a step's rows of the flows table: every ordered pair of regions
// 1..nreg with from != to, from the first region on.
void flows_csv_rows(const StepInfo& step, const budget::FlowMatrix& FLOWMAT, int nreg,
                    textio::LineWriter& out);

}  // namespace keduza::report
