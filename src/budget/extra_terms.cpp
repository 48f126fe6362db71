#include "budget/extra_terms.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "budget/terms.hpp"

namespace keduza::budget {

// One slot of the accumulator tables, where a term's records are accounted by
// account_cell_term from the sums the term holds so far.
struct ExtraTerms::Scratch {
  BudgetTable in;
  BudgetTable out;
  TermTotals total_in;
  TermTotals total_out;
};

ExtraTerms::ExtraTerms() = default;
ExtraTerms::~ExtraTerms() = default;
ExtraTerms::ExtraTerms(ExtraTerms&&) noexcept = default;
ExtraTerms& ExtraTerms::operator=(ExtraTerms&&) noexcept = default;

std::string extra_term_name(std::string_view label) {
  const std::string_view text = trimmed(label);
  return text.empty() ? std::string("(blank)") : std::string(text);
}

void ExtraTerms::add(std::string_view label, Zones zones, Values values, const Grid& grid) {
  std::string name = extra_term_name(label);
  const auto [found, fresh] = index_.try_emplace(name, terms_.size());
  if (fresh) terms_.push_back({std::move(name), {}, {}});
  Term& term = terms_[found->second];
  if (!scratch_) scratch_ = std::make_unique<Scratch>();
  Scratch& s = *scratch_;
  constexpr int slot = 1;
  for (const Slot& x : term.slots) {
    s.in(x.layer, slot, x.region) = x.sums.in;
    s.out(x.layer, slot, x.region) = x.sums.out;
  }
  s.total_in(slot) = term.total.in;
  s.total_out(slot) = term.total.out;
  account_cell_term(zones, values, s.in, s.out, s.total_in, s.total_out, slot, grid);
  term.total = {s.total_in(slot), s.total_out(slot)};
  s.total_in(slot) = 0.0f;
  s.total_out(slot) = 0.0f;
  // The slots the records reached back into the term, the scratch left zero.
  // A sum is never -0 (the cell terms' sign rule), so +0 is a slot nothing reached.
  term.slots.clear();
  const int nlay = std::clamp(grid.nlay, 0, max_layers);
  for (int r = 1; r <= max_regions; ++r) {
    for (int k = 1; k <= nlay; ++k) {
      float& in = s.in(k, slot, r);
      float& out = s.out(k, slot, r);
      if (std::bit_cast<std::uint32_t>(in) == 0 && std::bit_cast<std::uint32_t>(out) == 0) {
        continue;
      }
      term.slots.push_back(
          {static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(k), {in, out}});
      in = 0.0f;
      out = 0.0f;
    }
  }
}

ExtraTerms::InOut ExtraTerms::at(std::size_t n, int k, int r) const {
  const std::vector<Slot>& slots = terms_[n].slots;
  const auto before = [](const Slot& x, std::pair<int, int> key) {
    return std::pair<int, int>{x.region, x.layer} < key;
  };
  const auto it = std::lower_bound(slots.begin(), slots.end(), std::pair{r, k}, before);
  if (it == slots.end() || it->region != r || it->layer != k) return {};
  return it->sums;
}

void ExtraTerms::clear() {
  terms_.clear();
  index_.clear();
}

}  // namespace keduza::budget
