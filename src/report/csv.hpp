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
#include <unordered_map>
#include <vector>

#include "budget/accounting.hpp"
#include "budget/tables.hpp"
#include "budget/workers.hpp"
#include "report/report.hpp"
#include "textio/lines.hpp"

namespace keduza::report {

// Cell-term labels the report has no row for, accounted as its cell terms are
// but into sums of their own. A term keeps only the region-layer slots its
// records reach (a slot left out reads as zero, as an untouched one would), so
// the memory follows what the labels touch, not how many of them there are.
// Labels that trim to the same text are one term.
class ExtraTerms {
 public:
  ExtraTerms();
  ~ExtraTerms();
  ExtraTerms(ExtraTerms&&) noexcept;
  ExtraTerms& operator=(ExtraTerms&&) noexcept;

  // Accounts a record of `label` (16 characters) whose values are in B, as
  // budget::balan would into a slot of the term's own.
  void add(std::string_view label, budget::Zones IA, budget::Values B, const budget::Grid& grid);
  // The terms met since clear(), in the order first met.
  std::size_t count() const { return terms_.size(); }
  // Term n's name: the label trimmed, or "(blank)".
  const std::string& name(std::size_t n) const { return terms_[n].name; }
  struct InOut {
    float in = 0.0f;
    float out = 0.0f;
  };
  // Term n in layer k of region r, and over the whole model.
  InOut at(std::size_t n, int k, int r) const;
  InOut total(std::size_t n) const { return terms_[n].total; }
  // No terms (a later step holds its own).
  void clear();

 private:
  struct Slot {
    std::uint16_t region;
    std::uint16_t layer;
    InOut sums;
  };
  struct Term {
    std::string name;
    InOut total;
    std::vector<Slot> slots;  // by region, then layer
  };
  struct Scratch;
  std::vector<Term> terms_;
  std::unordered_map<std::string, std::size_t> index_;
  std::unique_ptr<Scratch> scratch_;  // one slot of the tables, for balan
};

// The term name of a label the report has no row for: trimmed, "(blank)" when blank.
std::string extra_term_name(std::string_view label);

struct StepInfo {
  std::int32_t kper = 0;
  std::int32_t kstp = 0;
  std::optional<double> time;
};

// A text field as a spreadsheet may safely take it: valid UTF-8 (each
// ill-formed piece one U+FFFD, as decoders replace it), control characters
// U+FFFD too, a leading ' before a first =, +, - or @ (which would start a
// formula).
std::string csv_text(std::string_view text);
// The same written as a field, quoted when it holds a comma or a quote.
void put_text(std::string& out, std::string_view text);

inline constexpr std::string_view budget_csv_header =
    "period,step,time,region,name,layer,term,in,out\n";
inline constexpr std::string_view flows_csv_header = "period,step,time,from,to,flow\n";

// Writes a step's rows of the budget table: the layer blocks (region, then
// layer, where the region has cells), the regions over all layers (layer
// empty) and the whole model (region and layer empty); in each block the
// report's term rows, then the extra labels;
// rendered as write_parts renders (in jobs of `workers.pool`, into its scratch);
// `names` holds region r's name at r - 1 (may be shorter).
void budget_csv_rows(const StepInfo& step, const budget::Accumulators& acc, const ExtraTerms& extra,
                     const Presence& present, std::span<const std::string> names,
                     textio::LineWriter& out, const budget::Workers& workers = {});

// Writes a step's rows of the flows table: every ordered pair of regions
// 1..nreg with from != to, from the first region on.
void flows_csv_rows(const StepInfo& step, const budget::FlowMatrix& FLOWMAT, int nreg,
                    textio::LineWriter& out);

}  // namespace keduza::report
