// The sums of labels without a report row: the CSV tables' rows of the
// dialogue's figures that the report does not show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "budget/accounting.hpp"
#include "budget/tables.hpp"

namespace keduza::budget {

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

  // Accounts a record of `label` (16 characters) whose values are `values`, as
  // account_cell_term would into a slot of the term's own.
  void add(std::string_view label, Zones zones, Values values, const Grid& grid);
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
  std::unique_ptr<Scratch> scratch_;  // one slot of the tables, for account_cell_term
};

// The term name of a label the report has no row for: trimmed, "(blank)" when blank.
std::string extra_term_name(std::string_view label);

}  // namespace keduza::budget
