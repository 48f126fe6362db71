/*
 * Splits flow values by sign into exact sums, per slot and between regions, and rounds them into
 * figures only when a block or flow is read. A term id leads through term_sum_ to an index into
 * sums_, whose slots are taken from store_ by touch() when a record first needs them. Cell records
 * go to the sum of their own term, while face and connection records share the exchange sums and
 * also feed flows_. The row and label vectors are read by position and have to grow together.
 * clear() forgets the ids of added terms, so names must be registered again before the next step's
 * values are accounted.
 */
#include "budget/exact_tables.hpp"

#include <algorithm>
#include <cassert>
#include <type_traits>
#include <utility>

#include "budget/terms.hpp"

namespace keduza::budget {

namespace {

using std::size_t;
using std::uint32_t;

// A face's values: out of the `from` cells, into the `to` cells, and the flows
// both ways (positive: from into to).
void add_faces(Slot& from, Slot& to, ExactSum& forward, ExactSum& backward, const SignSums& s) {
  // What leaves one side enters the other, so each sum is added three times. Face values 3, -1 and
  // 2 give pos 5 and neg 1: `from` gets 5 out and 1 in, `to` gets 5 in and 1 out, and the flows
  // get 5 forward and 1 backward.
  from.out.add(s.pos);
  to.in.add(s.pos);
  forward.add(s.pos);
  from.in.add(s.neg);
  to.out.add(s.neg);
  backward.add(s.neg);
}

template <class T>
void add_faces(Slot& from, Slot& to, ExactSum& forward, ExactSum& backward, const T* v, size_t n) {
  // Longer runs are split by sign once and the two sums reused for all three pairs; one or two
  // values are added directly to each. Both ways give the same result because the sums are exact.
  if (n > 2) {
    add_faces(from, to, forward, backward, sum_by_sign(v, n));
    return;
  }
  add_by_sign(from.out, from.in, v, n);
  add_by_sign(to.in, to.out, v, n);
  add_by_sign(forward, backward, v, n);
}

// Values into a cell's figure: positive in, negative out.
void add_into(Slot& slot, const SignSums& s) {
  slot.in.add(s.pos);
  slot.out.add(s.neg);
}

constexpr std::string_view exchange_names[] = {"HORIZ. EXCHANGE", "EXCHANGE (UPPER)",
                                               "EXCHANGE (LOWER)"};

TermRow fixed_row(std::string_view label) {
  return {std::string(label), std::string(trimmed(label)), true};
}

Block make_block(std::span<Figure> rows, size_t count, const Slot& total) {
  // Both totals come from the exact sums, not from the rounded rows. The block's rows are a view
  // into the caller's buffer, which must outlive it.
  return {rows.first(count), figure_of(total.in, total.out), discrepancy_of(total.in, total.out)};
}

}  // namespace

// --- registration ------------------------------------------------------------------

ExactTables::ExactTables(const Regions& regions)
    : regions_(regions),
      faces_(dynamic_cast<const FaceRegions*>(&regions)),
      connections_(dynamic_cast<const ConnectionRegions*>(&regions)),
      store_(regions.slots()) {
  place_rows();
}

// The rows every step starts with: the fixed rows of a structured grid, none
// over connections; every sum empty (the store keeps their memory).
void ExactTables::place_rows() {
  ids_.clear();
  rows_.clear();
  model_sums_.clear();
  region_rows_.clear();
  model_rows_.clear();
  // term_sum_ is indexed by term id and gives an index into sums_, or not_accounted for ids whose
  // cell values have no sum of their own.
  term_sum_.assign(1, not_accounted);  // id 0 is no term
  uint32_t kept = exchanges;
  exchange_placed_ = faces_ != nullptr;
  exchange_id_ = 0;
  if (faces_ != nullptr) {
    term_sum_.assign(term_slots + 1, not_accounted);
    for (const ReportRow& row : budget_rows) {
      region_rows_.push_back(fixed_row(row.label));
      if (row.second != 0) {
        // The row built from two terms shows the horizontal sum, into which account_face_values
        // adds both right and front faces.
        rows_.push_back({horizontal, horizontal});
      } else if (row.first == term::exchange_upper) {
        // A layer's row shows all flow through its upper faces, but a region's row shows just the
        // part exchanged with other regions: flow between two layers of one region is not an
        // exchange of that region.
        rows_.push_back({upper, other_upper});
      } else if (row.first == term::exchange_lower) {
        rows_.push_back({lower, other_lower});
      } else {
        term_sum_[static_cast<size_t>(row.first)] = static_cast<int>(kept);
        rows_.push_back({kept, kept});
        ++kept;
      }
    }
    for (const int t : model_row_slots) {
      // This must follow the loop above, which fills term_sum_. Each slot listed here needs a sum
      // by now, because its entry is cast unchecked and later indexes sums_.
      model_sums_.push_back(static_cast<uint32_t>(term_sum_[static_cast<size_t>(t)]));
      for (const ReportRow& row : budget_rows) {
        if (row.first == t && row.second == 0) model_rows_.push_back(fixed_row(row.label));
      }
    }
  }
  const std::lock_guard lock(sums_mutex_);
  // The spans are dropped before the store takes its memory back, so no sum still points at slots
  // that may be placed again.
  sums_.assign(kept, {});
  store_.give_back();
}

void ExactTables::clear() {
  place_rows();
  // The flows are emptied in place: the vector keeps its size, so flows() does not build it again.
  for (ExactSum& f : flows_) f.clear();
}

int ExactTables::add_term(std::string_view name) {
  if (faces_ != nullptr) {
    // On a structured grid a fixed term keeps its fixed id and gets no new row; other names are
    // numbered after the term_slots ids.
    if (const int fixed = trimmed_term_index(name); fixed != term::none) return fixed;
  }
  const std::string_view text = trimmed(name);
  // The new id is the size of term_sum_ before the push below, so id and position agree. Names
  // that differ only in outer blanks share one id, and a repeated name returns its first id
  // without adding a row.
  const auto [at, added] = ids_.try_emplace(std::string(text), static_cast<int>(term_sum_.size()));
  if (added) {
    uint32_t sum = 0;
    {
      const std::lock_guard lock(sums_mutex_);
      sum = static_cast<uint32_t>(sums_.size());
      sums_.emplace_back();
    }
    term_sum_.push_back(static_cast<int>(sum));
    rows_.push_back({sum, sum});
    model_sums_.push_back(sum);
    // A row more: rebuilding them all each time would be quadratic in the labels.
    region_rows_.push_back(term_row(at->first));
    model_rows_.push_back(term_row(at->first));
  }
  return at->second;
}

bool ExactTables::is_exchange_term(int term) const {
  if (faces_ != nullptr) return is_face_term(term);
  return exchange_placed_ && term == exchange_id_;
}

int ExactTables::add_exchange_terms() {
  if (exchange_placed_) return exchange_id_;
  exchange_placed_ = true;
  exchange_id_ = static_cast<int>(term_sum_.size());
  // The exchange id has no sum of its own, so account_cells ignores it; account_flow_ja_face fills
  // the exchange sums instead. No model row is added either, which leaves model_sums_ shorter than
  // rows_.
  term_sum_.push_back(not_accounted);
  rows_.push_back({horizontal, horizontal});
  rows_.push_back({upper, other_upper});
  rows_.push_back({lower, other_lower});
  for (const std::string_view name : exchange_names) region_rows_.push_back(term_row(name));
  return exchange_id_;
}

int ExactTables::sum_of(int term) const {
  // Id 0, negative ids and ids beyond the table all end as not_accounted, which lets callers pass
  // an unregistered term without a check.
  if (term < 0 || static_cast<size_t>(term) >= term_sum_.size()) return not_accounted;
  return term_sum_[static_cast<size_t>(term)];
}

std::span<Slot> ExactTables::touch(uint32_t sum) {
  // The lock covers both the growth of sums_ in add_term and the first placing of a sum. The span
  // is returned by value, so it stays usable when sums_ later reallocates.
  const std::lock_guard lock(sums_mutex_);
  std::span<Slot>& slots = sums_[sum];
  if (slots.empty()) slots = store_.place();
  return slots;
}

std::span<const Slot> ExactTables::sums_if(uint32_t sum) const {
  // An empty span means that nothing was placed for this sum; the readers below treat it as all
  // zeros.
  return sums_[sum];
}

std::vector<ExactSum>& ExactTables::flows() {
  // Each pair of regions has two neighbouring entries, one per direction, so `index ^ 1` is the
  // opposite flow: 6 and 7 belong together.
  if (flows_.empty()) flows_.resize(2 * regions_.pairs().size());
  return flows_;
}

// --- accounting --------------------------------------------------------------------

template <class T>
void ExactTables::account_cell_values(int term, std::span<const T> values) {
  if (faces_ != nullptr && is_face_term(term)) {
    account_face_values(term, values);
    return;
  }
  const int sum = sum_of(term);
  // A record shorter than the grid is ignored as a whole, since the runs index values without
  // further checks.
  if (sum == not_accounted || regions_.slots() == 0 ||
      values.size() < static_cast<size_t>(regions_.cells())) {
    return;
  }
  // A record of zeros (a package with no cells this step) places no sum.
  std::span<Slot> slots;
  ZeroChunks<T> zeros(values);
  for (const SlotRun& run : regions_.runs()) {
    if (zeros.covers(run.start, run.length)) continue;
    if (slots.empty()) slots = touch(static_cast<uint32_t>(sum));
    Slot& slot = slots[run.slot];
    add_by_sign(slot.in, slot.out, values.data() + run.start, run.length);
  }
}

template <class T>
void ExactTables::account_face_values(int face_term, std::span<const T> values) {
  if (faces_ == nullptr || !is_face_term(face_term) || regions_.slots() == 0 ||
      values.size() < static_cast<size_t>(regions_.cells())) {
    return;
  }
  const FaceRegions& r = *faces_;
  std::vector<ExactSum>& flow = flows();
  // The faces' sums are placed by the first face with a value.
  const auto faces = [&](std::span<const FaceRegions::FaceRun> list, uint32_t from_sum,
                         uint32_t to_sum) {
    std::span<Slot> from_slots;
    std::span<Slot> to_slots;
    ZeroChunks<T> zeros(values);
    for (const FaceRegions::FaceRun& f : list) {
      if (zeros.covers(f.start, f.length)) continue;
      // Both sums are placed together. They may be the same one, as for front faces, and the
      // second touch() then returns the slots already placed.
      if (from_slots.empty()) {
        from_slots = touch(from_sum);
        to_slots = touch(to_sum);
      }
      add_faces(from_slots[f.from], to_slots[f.to], flow[f.flow], flow[f.flow ^ 1u],
                values.data() + f.start, f.length);
    }
  };
  if (face_term == term::front_face) {
    faces(r.row_faces(), horizontal, horizontal);
    return;
  }
  if (face_term == term::right_face) {
    const std::span<const SlotRun> runs = r.runs();
    const std::span<const uint32_t> column_flows = r.column_flows();
    std::span<Slot> slots;
    ZeroChunks<T> zeros(values);
    for (size_t i = 0; i < column_flows.size(); ++i) {
      const uint32_t f = column_flows[i];
      // Skipping no_face also guards runs[i + 1] below: an entry with a flow must have a run after
      // it.
      if (f == FaceRegions::no_face) continue;
      // The right face of a run's last cell joins it to the next run: start 20 and length 5 give
      // value 24. Right faces inside a run join cells of one slot and are left out.
      const size_t at = runs[i].start + runs[i].length - 1;
      if (zeros.covers(at, 1)) continue;
      if (slots.empty()) slots = touch(horizontal);
      add_faces(slots[runs[i].slot], slots[runs[i + 1].slot], flow[f], flow[f ^ 1u],
                values.data() + at, 1);
    }
    return;
  }
  // All vertical flow of a layer's cells: in from the layer above, out to the one below.
  const int nlay = r.layers();
  if (nlay < 2) return;  // one layer: no lower face joins two cells
  const std::span<Slot> in_upper = touch(upper);
  const std::span<Slot> in_lower = touch(lower);
  const size_t plane = r.plane();
  ZeroChunks<T> zeros(values);
  for (int k = 1; k <= nlay; ++k) {
    const auto runs = r.layer_runs(k);
    // Where layer k + 1's runs cover the same cells as layer k's, the values of
    // layer k's lower faces are summed once for both layers.
    const bool shared = k < nlay && r.runs_line_up(k);
    const bool apart = k > 1 && !r.runs_line_up(k - 1);
    const auto below = shared ? r.layer_runs(k + 1) : runs;
    for (size_t i = 0; i < runs.size(); ++i) {
      const SlotRun& run = runs[i];
      if (apart) {
        Slot& into = in_upper[run.slot];
        // The values one plane back are the lower faces of the layer above, where positive means
        // downwards and so into this layer.
        add_by_sign(into.in, into.out, values.data() + (run.start - plane), run.length);
      }
      // The last layer has no cell below, so its lower face values are not read. This test has to
      // come after the upper side, which the last layer still needs.
      if (k == nlay || zeros.covers(run.start, run.length)) continue;
      const T* v = values.data() + run.start;
      if (!shared) {
        add_by_sign(in_lower[run.slot].out, in_lower[run.slot].in, v, run.length);
        continue;
      }
      // Positive leaves through the bottom of layer k and enters through the top of layer k + 1.
      // The index i serves both layers because their runs line up.
      const SignSums s = sum_by_sign(v, run.length);
      in_lower[run.slot].out.add(s.pos);
      in_lower[run.slot].in.add(s.neg);
      in_upper[below[i].slot].in.add(s.pos);
      in_upper[below[i].slot].out.add(s.neg);
    }
  }
  // The sums above hold all vertical flow; this second pass adds the faces between different
  // regions to the region rows' sums and to flows_.
  faces(r.layer_faces(), other_lower, other_upper);
}

void ExactTables::account_cells(int term, std::span<const float> values) {
  account_cell_values(term, values);
}
void ExactTables::account_cells(int term, std::span<const double> values) {
  account_cell_values(term, values);
}
void ExactTables::account_faces(int face_term, std::span<const float> values) {
  account_face_values(face_term, values);
}
void ExactTables::account_faces(int face_term, std::span<const double> values) {
  account_face_values(face_term, values);
}

void ExactTables::account_list(int term, std::span<const CellValue> entries, ListRule rule) {
  if (faces_ != nullptr && is_face_term(term)) {
    account_face_list(term, entries);
    return;
  }
  const int sum = sum_of(term);
  if (sum == not_accounted || regions_.slots() == 0) return;
  const std::span<Slot> slots = touch(static_cast<uint32_t>(sum));
  const std::int64_t cells = regions_.cells();
  // The rule decides whether entries of one cell net out. With 5 and -3 in the same cell,
  // per_entry records 5 in and 3 out, while the sum by cell records 2 in.
  if (rule == ListRule::per_entry) {
    for (const CellValue& e : entries) {
      if (e.cell >= 0 && e.cell < cells) slots[regions_.slot_of_cell(e.cell)].add_value(e.value);
    }
    return;
  }
  sum_by_cell(entries, cells, [&](std::int64_t cell, const auto& value) {
    slots[regions_.slot_of_cell(cell)].add_value(value);
  });
}

void ExactTables::account_face_list(int face_term, std::span<const CellValue> entries) {
  if (regions_.slots() == 0) return;
  // A face's value is the exact sum of its entries: written as parts of its
  // sign (one, unless the cell repeats and the sum needs more bits), each
  // round of parts accounted as a record of faces.
  const std::int64_t cells = regions_.cells();
  std::vector<std::vector<std::pair<std::int64_t, double>>> rounds(1);
  sum_by_cell(entries, cells, [&](std::int64_t cell, const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, double>) {
      rounds[0].emplace_back(cell, value);
    } else if (!value.finite()) {
      // parts() needs a finite sum, so an infinity or NaN goes in as a single value.
      rounds[0].emplace_back(cell, static_cast<double>(value.rounded()));
    } else {
      const std::vector<double> parts = value.parts();
      if (rounds.size() < parts.size()) rounds.resize(parts.size());
      // The parts share one sign, so all of them land on the same side of the face. A sum of 2^60
      // + 2^-60 spans more bits than a double holds and takes more than one round.
      for (size_t p = 0; p < parts.size(); ++p) rounds[p].emplace_back(cell, parts[p]);
    }
  });
  face_scratch_.assign(static_cast<size_t>(cells), 0.0);
  for (const auto& round : rounds) {
    if (round.empty()) continue;
    for (const auto& [cell, v] : round) face_scratch_[static_cast<size_t>(cell)] = v;
    account_face_values(face_term, std::span<const double>(face_scratch_));
    // Just the cells written are set back to zero, which readies the scratch for the next round
    // without clearing the whole grid.
    for (const auto& [cell, v] : round) face_scratch_[static_cast<size_t>(cell)] = 0.0;
  }
}

void ExactTables::account_flow_ja_face(std::span<const double> values) {
  // The exchange rows are placed before the record is checked, so they appear even when its values
  // are not used.
  add_exchange_terms();
  if (connections_ == nullptr || values.size() != connections_->entries()) return;
  std::vector<ExactSum>& flow = flows();
  const std::span<Slot> in_horizontal = touch(horizontal);
  const std::span<Slot> in_upper = touch(upper);
  const std::span<Slot> in_lower = touch(lower);
  const std::span<Slot> in_other_upper = touch(other_upper);
  const std::span<Slot> in_other_lower = touch(other_lower);
  const uint32_t* entries = connections_->group_entries().data();
  const double* v = values.data();
  for (const ConnectionRegions::Group& g : connections_->groups()) {
    const uint32_t* at = entries + g.begin;
    // A group lists positions in the record, not a contiguous run, so its values are fetched
    // through the index list and summed once for every sum they go to.
    const SignSums s = sum_by_sign([v, at](size_t i) { return v[at[i]]; }, g.end - g.begin);
    switch (g.exchange) {
      case ConnectionRegions::Exchange::horizontal:
        add_into(in_horizontal[g.slot], s);
        break;
      case ConnectionRegions::Exchange::upper:
        add_into(in_upper[g.slot], s);
        if (g.other_zone) add_into(in_other_upper[g.slot], s);
        break;
      case ConnectionRegions::Exchange::lower:
        add_into(in_lower[g.slot], s);
        if (g.other_zone) add_into(in_other_lower[g.slot], s);
        break;
    }
    if (g.flow >= 0) {
      const auto into = static_cast<size_t>(g.flow);  // from the other region into the row's
      flow[into].add(s.pos);
      flow[into ^ 1u].add(s.neg);
    }
  }
}

// --- figures -----------------------------------------------------------------------

std::span<const std::int32_t> ExactTables::regions() const {
  return regions_.zones();
}

int ExactTables::layers() const {
  return regions_.layers();
}

bool ExactTables::present(int k, size_t n) const {
  // n counts regions from 0, whereas the slot lookup counts from 1; a negative slot means that the
  // region has no cells in layer k.
  return regions_.layer_slots().slot(k, static_cast<uint32_t>(n + 1)) >= 0;
}

const Slot& ExactTables::layer_row(const Row& row, std::ptrdiff_t slot) const {
  // A static empty slot lets the method return a reference for an absent region or an unplaced
  // sum, which then reads as a row of zeros.
  static const Slot none;
  const std::span<const Slot> sums = slot < 0 ? std::span<const Slot>() : sums_if(row.layer);
  if (sums.empty()) return none;
  const auto at = static_cast<size_t>(slot);
  // The outputs read a region's layers one after the other: the sums of the
  // slots ahead are fetched while this block is made.
  if (at + 2 < sums.size()) __builtin_prefetch(&sums[at + 2]);
  return sums[at];
}

Slot ExactTables::region_row(uint32_t sum, uint32_t region) const {
  Slot s;
  const std::span<const Slot> sums = sums_if(sum);
  if (sums.empty()) return s;
  const auto slots = regions_.layer_slots().region_slots(region);
  // A region's slots lie next to each other, as the half-open range [first, last), so its layers
  // are added without a search.
  for (uint32_t at = slots.first; at < slots.last; ++at) s.add(sums[at]);
  return s;
}

Slot ExactTables::model_row(uint32_t sum) const {
  Slot s;
  for (const Slot& at : sums_if(sum)) s.add(at);
  return s;
}

Block ExactTables::layer_block(int k, size_t n, std::span<Figure> rows) const {
  assert(rows.size() >= rows_.size());
  const std::ptrdiff_t at = regions_.layer_slots().slot(k, static_cast<uint32_t>(n + 1));
  Slot total;
  for (size_t i = 0; i < rows_.size(); ++i) {
    const Slot& s = layer_row(rows_[i], at);
    rows[i] = figure_of(s.in, s.out);
    // The total adds exact sums, not rounded figures: rows of 16777216, 1 and 1 give 16777218,
    // where adding them one by one as floats would stay at 16777216.
    total.add(s);
  }
  return make_block(rows, rows_.size(), total);
}

Block ExactTables::region_block(size_t n, std::span<Figure> rows) const {
  assert(rows.size() >= rows_.size());
  Slot total;
  for (size_t i = 0; i < rows_.size(); ++i) {
    const Slot s = region_row(rows_[i].region, static_cast<uint32_t>(n + 1));
    rows[i] = figure_of(s.in, s.out);
    total.add(s);
  }
  return make_block(rows, rows_.size(), total);
}

Block ExactTables::model_block(std::span<Figure> rows) const {
  // The model block has its own row count, so a buffer sized by it may be too small for the layer
  // and region blocks.
  assert(rows.size() >= model_sums_.size());
  Slot total;
  for (size_t i = 0; i < model_sums_.size(); ++i) {
    const Slot s = model_row(model_sums_[i]);
    rows[i] = figure_of(s.in, s.out);
    total.add(s);
  }
  return make_block(rows, model_sums_.size(), total);
}

void ExactTables::layer_sums(int k, size_t n, std::span<Slot> rows) const {
  const std::ptrdiff_t at = regions_.layer_slots().slot(k, static_cast<uint32_t>(n + 1));
  for (size_t i = 0; i < rows_.size(); ++i) rows[i] = layer_row(rows_[i], at);
}

void ExactTables::region_sums(size_t n, std::span<Slot> rows) const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    rows[i] = region_row(rows_[i].region, static_cast<uint32_t>(n + 1));
  }
}

void ExactTables::model_sums(std::span<Slot> rows) const {
  for (size_t i = 0; i < model_sums_.size(); ++i) rows[i] = model_row(model_sums_[i]);
}

void ExactTables::flow_sums(std::vector<ExactSum>& out) const {
  regions_.pairs().flow_sums(flows_, out);
}

float ExactTables::flow(size_t from, size_t to) const {
  const std::ptrdiff_t at =
      regions_.pairs().flow_index(static_cast<uint32_t>(from + 1), static_cast<uint32_t>(to + 1));
  // Two regions without a shared flow read as 0, as does any pair before the first face or
  // connection record has sized flows_.
  if (at < 0 || flows_.empty()) return 0.0f;
  return flows_[static_cast<size_t>(at)].rounded();
}

void ExactTables::flow_pairs(std::vector<FlowPair>& out) const {
  regions_.pairs().flow_pairs(regions_.zones(), flows_, out);
}

}  // namespace keduza::budget
