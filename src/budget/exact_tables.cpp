#include "budget/exact_tables.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "budget/regions.hpp"
#include "budget/terms.hpp"

namespace keduza::budget {

namespace {

using std::size_t;
using std::uint32_t;

// A face's values: out of the `from` cells, into the `to` cells, and the flows
// both ways (positive: from into to).
void add_faces(Slot& from, Slot& to, ExactSum& forward, ExactSum& backward, const SignSums& s) {
  from.out.add(s.pos);
  to.in.add(s.pos);
  forward.add(s.pos);
  from.in.add(s.neg);
  to.out.add(s.neg);
  backward.add(s.neg);
}

template <class T>
void add_faces(Slot& from, Slot& to, ExactSum& forward, ExactSum& backward, const T* v, size_t n) {
  if (n > 2) {
    add_faces(from, to, forward, backward, sum_by_sign(v, n));
    return;
  }
  add_by_sign(from.out, from.in, v, n);
  add_by_sign(to.in, to.out, v, n);
  add_by_sign(forward, backward, v, n);
}

bool is_face_term(int term) {
  return term == term::right_face || term == term::front_face || term == term::lower_face;
}

// Terms that hold a record's values of their own (not the vertical slots the
// lower-face record fills, and not stream flow out).
bool is_cell_term(int term) {
  if (term > term_slots) return true;
  for (const int t : model_row_slots) {
    if (t == term) return true;
  }
  return false;
}

}  // namespace

// --- RunRegions ---------------------------------------------------------------

RunRegions::RunRegions(std::span<const std::int32_t> zones, const Grid& grid, exec::Pool*)
    : grid_(grid) {
  const auto cells = static_cast<size_t>(grid.cells());
  assert(zones.size() >= cells);
  plane_ = cells == 0 ? 0 : static_cast<size_t>(grid.ncol) * static_cast<size_t>(grid.nrow);
  const auto nlay = cells == 0 ? size_t{0} : static_cast<size_t>(grid.nlay);

  zones_ = zones_present(zones.first(cells));
  std::vector<uint32_t> cell_slot = region_of_cells(zones.first(cells), zones_);

  slots_ = LayerSlots(regions_by_layer(cell_slot, plane_, zones_.size() + 1), zones_.size() + 1);
  slots_.to_slots(cell_slot, plane_);

  runs_ = slot_runs(cell_slot, plane_, &layer_run_begin_);
  line_up_.assign(nlay, 0);
  for (size_t k = 0; k + 1 < nlay; ++k) {
    const auto above = layer_runs(static_cast<int>(k + 1));
    const auto below = layer_runs(static_cast<int>(k + 2));
    line_up_[k] = std::equal(above.begin(), above.end(), below.begin(), below.end(),
                             [&](const Run& a, const Run& b) {
                               return a.start + plane_ == b.start && a.length == b.length;
                             });
  }

  // Faces between cells of different regions: the face of cell c towards c + step.
  std::vector<std::uint64_t> pair_keys;
  const auto add_face = [&](std::vector<FaceRun>& faces, size_t c, size_t step) {
    const std::int32_t za = zones[c];
    const std::int32_t zb = zones[c + step];
    if (za == zb || (za <= 0 && zb <= 0)) return;  // most faces: no lookup
    const uint32_t from = cell_slot[c];
    const uint32_t to = cell_slot[c + step];
    const uint32_t a = slots_.slot_region(from);
    const uint32_t b = slots_.slot_region(to);
    if (a == b) return;
    if (!faces.empty()) {
      FaceRun& last = faces.back();
      if (last.start + last.length == c && last.from == from && last.to == to) {
        ++last.length;
        return;
      }
    }
    faces.push_back({static_cast<uint32_t>(c), 1, from, to, 0});
    const std::uint64_t key = RegionPairs::key(a, b);
    if (pair_keys.empty() || pair_keys.back() != key) pair_keys.push_back(key);
  };
  const auto ncol = static_cast<size_t>(std::max(grid.ncol, 0));
  const auto nrow = static_cast<size_t>(std::max(grid.nrow, 0));
  for (size_t k = 0; k < nlay; ++k) {
    for (size_t i = 0; i < nrow; ++i) {
      const size_t row = k * plane_ + i * ncol;
      for (size_t j = 0; j + 1 < ncol; ++j) add_face(column_faces_, row + j, 1);
      if (i + 1 < nrow) {
        for (size_t j = 0; j < ncol; ++j) add_face(row_faces_, row + j, ncol);
      }
    }
    if (k + 1 < nlay) {
      for (size_t c = k * plane_; c < (k + 1) * plane_; ++c) add_face(layer_faces_, c, plane_);
    }
  }
  // Pairs in order: by a table of every pair when the regions are few, else sorted.
  const size_t with_outside = zones_.size() + 1;
  if (with_outside <= 2048) {
    // shared[a * n + b]: 1 + the pair's index, for a < b.
    std::vector<uint32_t> shared(with_outside * with_outside);
    for (const std::uint64_t key : pair_keys) {
      shared[(key >> 32) * with_outside + (key & 0xffffffffu)] = 1;
    }
    pair_keys.clear();
    for (size_t a = 0; a < with_outside; ++a) {
      for (size_t b = a + 1; b < with_outside; ++b) {
        uint32_t& at = shared[a * with_outside + b];
        if (at == 0) continue;
        pair_keys.push_back((std::uint64_t{a} << 32) | b);
        at = static_cast<uint32_t>(pair_keys.size());
      }
    }
    pairs_ = RegionPairs(std::move(pair_keys));
    for (auto* faces : {&column_faces_, &row_faces_, &layer_faces_}) {
      for (FaceRun& f : *faces) {
        const uint32_t a = slots_.slot_region(f.from);
        const uint32_t b = slots_.slot_region(f.to);
        const uint32_t pair = shared[std::min(a, b) * with_outside + std::max(a, b)] - 1;
        f.flow = 2 * pair + (a < b ? 0 : 1);
      }
    }
  } else {
    pairs_ = RegionPairs(std::move(pair_keys));
    for (auto* faces : {&column_faces_, &row_faces_, &layer_faces_}) {
      for (FaceRun& f : *faces) {
        f.flow = static_cast<uint32_t>(
            pairs_.flow_index(slots_.slot_region(f.from), slots_.slot_region(f.to)));
      }
    }
  }

  slot_cells_.assign(slots_.slots(), 0);
  for (const Run& run : runs_) slot_cells_[run.slot] += run.length;
  int axis = 0;
  for (const auto* faces : {&column_faces_, &row_faces_, &layer_faces_}) {
    auto& count = slot_faces_[axis++];
    count.assign(slots_.slots(), 0);
    for (const FaceRun& f : *faces) {
      count[f.from] += f.length;
      count[f.to] += f.length;
    }
  }
}

std::span<const RunRegions::Run> RunRegions::layer_runs(int k) const {
  const auto layer = static_cast<size_t>(k - 1);
  return std::span<const Run>(runs_).subspan(layer_run_begin_[layer],
                                             layer_run_begin_[layer + 1] - layer_run_begin_[layer]);
}

uint32_t RunRegions::slot_of_cell(std::int64_t cell) const {
  const auto at = std::upper_bound(runs_.begin(), runs_.end(), static_cast<uint32_t>(cell),
                                   [](uint32_t c, const Run& run) { return c < run.start; });
  return (at - 1)->slot;
}

// --- ExactTables: accounting -----------------------------------------------------

ExactTables::ExactTables(const RunRegions& regions) : regions_(regions), terms_(term_slots) {
  build_rows();
}

void ExactTables::clear() {
  const std::lock_guard lock(terms_mutex_);
  terms_.resize(term_slots);
  for (Term& t : terms_) {
    for (Slot& slot : t.slots) slot = Slot{};
  }
  extra_ids_.clear();
  extras_.clear();
  for (ExactSum& f : flows_) f.clear();
  build_rows();
}

int ExactTables::add_term(std::string_view name) {
  if (const int fixed = trimmed_term_index(name); fixed != term::none) return fixed;
  const std::string_view text = trimmed(name);
  const std::lock_guard lock(terms_mutex_);
  const auto [at, added] =
      extra_ids_.try_emplace(std::string(text), static_cast<int>(terms_.size()) + 1);
  if (added) {
    terms_.push_back(Term{{}, std::string(text)});
    extras_.push_back(at->second);
    // A row more: rebuilding them all each time would be quadratic in the labels.
    region_rows_.push_back(term_row(at->first));
    model_rows_.push_back(term_row(at->first));
  }
  return at->second;
}

ExactTables::Term* ExactTables::term_at(int term) {
  const std::lock_guard lock(terms_mutex_);
  if (term < 1 || static_cast<size_t>(term) > terms_.size()) return nullptr;
  return &terms_[static_cast<size_t>(term - 1)];
}

const ExactTables::Term* ExactTables::term_if(int term) const {
  if (term < 1 || static_cast<size_t>(term) > terms_.size()) return nullptr;
  const Term& t = terms_[static_cast<size_t>(term - 1)];
  return t.slots.empty() ? nullptr : &t;
}

Slots& ExactTables::touch(int term) {
  Term& t = *term_at(term);
  if (t.slots.empty()) t.slots.resize(regions_.slots());
  return t.slots;
}

template <class T>
void ExactTables::account_cell_values(int term, std::span<const T> values) {
  if (is_face_term(term)) {
    account_face_values(term, values);
    return;
  }
  if (!is_cell_term(term) || term_at(term) == nullptr || regions_.slots() == 0 ||
      values.size() < static_cast<size_t>(regions_.grid().cells())) {
    return;
  }
  Slots& slots = touch(term);
  ZeroChunks<T> zeros(values);
  for (const RunRegions::Run& run : regions_.runs()) {
    if (zeros.covers(run.start, run.length)) continue;
    Slot& slot = slots[run.slot];
    add_by_sign(slot.in, slot.out, values.data() + run.start, run.length);
  }
}

template <class T>
void ExactTables::account_face_values(int face_term, std::span<const T> values) {
  if (!is_face_term(face_term) || regions_.slots() == 0 ||
      values.size() < static_cast<size_t>(regions_.grid().cells())) {
    return;
  }
  const RunRegions& r = regions_;
  if (flows_.empty()) flows_.resize(2 * r.pairs().size());
  const auto faces = [&](std::span<const RunRegions::FaceRun> list, Slots& from_slots,
                         Slots& to_slots) {
    ZeroChunks<T> zeros(values);
    for (const RunRegions::FaceRun& f : list) {
      if (zeros.covers(f.start, f.length)) continue;
      add_faces(from_slots[f.from], to_slots[f.to], flows_[f.flow], flows_[f.flow ^ 1u],
                values.data() + f.start, f.length);
    }
  };
  if (face_term == term::right_face) {
    Slots& slots = touch(term::right_face);
    faces(r.column_faces(), slots, slots);
    return;
  }
  if (face_term == term::front_face) {
    Slots& slots = touch(term::front_face);
    faces(r.row_faces(), slots, slots);
    return;
  }
  // All vertical flow of a layer's cells: in from the layer above, out to the one below.
  Slots& upper = touch(term::exchange_upper);
  Slots& lower = touch(term::exchange_lower);
  const int nlay = r.grid().nlay;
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
      const RunRegions::Run& run = runs[i];
      if (apart) {
        Slot& into = upper[run.slot];
        add_by_sign(into.in, into.out, values.data() + (run.start - plane), run.length);
      }
      if (k == nlay || zeros.covers(run.start, run.length)) continue;
      const T* v = values.data() + run.start;
      if (!shared) {
        add_by_sign(lower[run.slot].out, lower[run.slot].in, v, run.length);
        continue;
      }
      const SignSums s = sum_by_sign(v, run.length);
      lower[run.slot].out.add(s.pos);
      lower[run.slot].in.add(s.neg);
      upper[below[i].slot].in.add(s.pos);
      upper[below[i].slot].out.add(s.neg);
    }
  }
  faces(r.layer_faces(), touch(term::other_zones_lower), touch(term::other_zones_upper));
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

void ExactTables::account_list(int term, std::span<const CellValue> entries) {
  if (is_face_term(term)) {
    account_face_list(term, entries);
    return;
  }
  if (!is_cell_term(term) || term_at(term) == nullptr || regions_.slots() == 0) return;
  Slots& slots = touch(term);
  sum_by_cell(entries, regions_.grid().cells(), [&](std::int64_t cell, const auto& value) {
    slots[regions_.slot_of_cell(cell)].add_value(value);
  });
}

void ExactTables::account_face_list(int face_term, std::span<const CellValue> entries) {
  if (regions_.slots() == 0) return;
  // A face's value is the exact sum of its entries: written as parts of its
  // sign (one, unless the cell repeats and the sum needs more bits), each
  // round of parts accounted as a record of faces.
  const auto cells = static_cast<size_t>(regions_.grid().cells());
  std::vector<std::vector<std::pair<std::int64_t, double>>> rounds(1);
  sum_by_cell(entries, regions_.grid().cells(), [&](std::int64_t cell, const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, double>) {
      rounds[0].emplace_back(cell, value);
    } else if (!value.finite()) {
      rounds[0].emplace_back(cell, static_cast<double>(value.rounded()));
    } else {
      const std::vector<double> parts = value.parts();
      if (rounds.size() < parts.size()) rounds.resize(parts.size());
      for (size_t p = 0; p < parts.size(); ++p) rounds[p].emplace_back(cell, parts[p]);
    }
  });
  face_scratch_.assign(cells, 0.0);
  for (const auto& round : rounds) {
    if (round.empty()) continue;
    for (const auto& [cell, v] : round) face_scratch_[static_cast<size_t>(cell)] = v;
    account_face_values(face_term, std::span<const double>(face_scratch_));
    for (const auto& [cell, v] : round) face_scratch_[static_cast<size_t>(cell)] = 0.0;
  }
}

// --- ExactTables: figures --------------------------------------------------------

void ExactTables::build_rows() {
  region_rows_.clear();
  model_rows_.clear();
  for (const auto& row : budget_rows) {
    region_rows_.push_back({std::string(row.label), std::string(trimmed(row.label)), true});
  }
  for (const int t : model_row_slots) {
    for (const auto& row : budget_rows) {
      if (row.first == t && row.second == 0) {
        model_rows_.push_back({std::string(row.label), std::string(trimmed(row.label)), true});
      }
    }
  }
}

Slot ExactTables::term_slot(int term, size_t slot) const {
  const Term* t = term_if(term);
  return t == nullptr ? Slot{} : t->slots[slot];
}

std::span<const std::int32_t> ExactTables::regions() const {
  return regions_.zones();
}

int ExactTables::layers() const {
  return regions_.grid().cells() == 0 ? 0 : regions_.grid().nlay;
}

bool ExactTables::present(int k, size_t n) const {
  return regions_.layer_slots().slot(k, static_cast<uint32_t>(n + 1)) >= 0;
}

namespace {

void add_slot(Slot& into, const Slot& s) {
  into.add(s);
}

Block make_block(std::span<Figure> rows, std::size_t count, const Slot& total) {
  return {rows.first(count), figure_of(total.in, total.out), discrepancy_of(total.in, total.out)};
}

const Slot no_slot;

}  // namespace

template <class Take>
Slot ExactTables::layer_rows(int k, size_t n, bool with_total, Take&& take) const {
  const std::ptrdiff_t at = regions_.layer_slots().slot(k, static_cast<uint32_t>(n + 1));
  // The terms' sums of the slot, read in place (null: nothing accounted).
  std::array<const Slot*, term_slots + 1> fixed{};
  const auto extra = [&](int term) -> const Slot* {
    const Term* t = at < 0 ? nullptr : term_if(term);
    return t == nullptr ? nullptr : &t->slots[static_cast<size_t>(at)];
  };
  if (at >= 0) {
    const auto slot = static_cast<size_t>(at);
    for (int t = 1; t <= term_slots; ++t) {
      const Term* term = term_if(t);
      if (term == nullptr) continue;
      fixed[static_cast<size_t>(t)] = &term->slots[slot];
      // The outputs read a region's layers one after the other: the terms'
      // sums of the slots ahead are fetched while this block is made.
      if (slot + 2 < term->slots.size()) __builtin_prefetch(&term->slots[slot + 2]);
    }
  }
  Slot total;
  if (with_total) {
    for (const int t : layer_sum_slots) {
      if (const Slot* s = fixed[static_cast<size_t>(t)]) total.add(*s);
    }
    for (const int t : extras_) {
      if (const Slot* s = extra(t)) total.add(*s);
    }
  }
  for (size_t i = 0; i < region_rows_.size(); ++i) {
    if (i >= budget_rows.size()) {
      const Slot* s = extra(extras_[i - budget_rows.size()]);
      take(i, s != nullptr ? *s : no_slot);
      continue;
    }
    const Slot* first = fixed[static_cast<size_t>(budget_rows[i].first)];
    const Slot* second =
        budget_rows[i].second == 0 ? nullptr : fixed[static_cast<size_t>(budget_rows[i].second)];
    if (first != nullptr && second != nullptr) {
      Slot both = *first;
      both.add(*second);
      take(i, both);
    } else {
      const Slot* one = first != nullptr ? first : second;
      take(i, one != nullptr ? *one : no_slot);
    }
  }
  return total;
}

template <class Take>
Slot ExactTables::region_rows(size_t n, bool with_total, Take&& take) const {
  const auto slots = regions_.layer_slots().region_slots(static_cast<uint32_t>(n + 1));
  const auto sum = [&](int term) {
    Slot s;
    if (const Term* t = term_if(term)) {
      for (uint32_t at = slots.first; at < slots.last; ++at) add_slot(s, t->slots[at]);
    }
    return s;
  };
  std::array<Slot, term_slots + 1> fixed{};
  for (int t = 1; t <= term_slots; ++t) fixed[static_cast<size_t>(t)] = sum(t);
  Slot total;
  if (with_total) {
    for (const int t : region_sum_slots) add_slot(total, fixed[static_cast<size_t>(t)]);
  }
  for (size_t i = 0; i < region_rows_.size(); ++i) {
    if (i >= budget_rows.size()) {
      const Slot s = sum(extras_[i - budget_rows.size()]);
      if (with_total) add_slot(total, s);
      take(i, s);
      continue;
    }
    const ReportRow& r = budget_rows[i];
    if (r.second != 0) {
      Slot s = fixed[static_cast<size_t>(r.first)];
      add_slot(s, fixed[static_cast<size_t>(r.second)]);
      take(i, s);
    } else {
      take(i, fixed[static_cast<size_t>(r.region)]);
    }
  }
  return total;
}

template <class Take>
Slot ExactTables::model_rows(bool with_total, Take&& take) const {
  const auto sum = [&](int term) {
    Slot s;
    if (const Term* t = term_if(term)) {
      for (const Slot& at : t->slots) add_slot(s, at);
    }
    return s;
  };
  Slot total;
  size_t i = 0;
  const auto row = [&](int term) {
    const Slot s = sum(term);
    if (with_total) add_slot(total, s);
    take(i++, s);
  };
  for (const int t : model_row_slots) row(t);
  for (const int t : extras_) row(t);
  return total;
}

Block ExactTables::layer_block(int k, size_t n, std::span<Figure> rows) const {
  assert(rows.size() >= region_rows_.size());
  const Slot total =
      layer_rows(k, n, true, [&](size_t i, const Slot& s) { rows[i] = figure_of(s.in, s.out); });
  return make_block(rows, region_rows_.size(), total);
}

Block ExactTables::region_block(size_t n, std::span<Figure> rows) const {
  assert(rows.size() >= region_rows_.size());
  const Slot total =
      region_rows(n, true, [&](size_t i, const Slot& s) { rows[i] = figure_of(s.in, s.out); });
  return make_block(rows, region_rows_.size(), total);
}

Block ExactTables::model_block(std::span<Figure> rows) const {
  assert(rows.size() >= model_rows_.size());
  const Slot total =
      model_rows(true, [&](size_t i, const Slot& s) { rows[i] = figure_of(s.in, s.out); });
  return make_block(rows, model_rows_.size(), total);
}

void ExactTables::layer_sums(int k, size_t n, std::span<Slot> rows) const {
  layer_rows(k, n, false, [&](size_t i, const Slot& s) { rows[i] = s; });
}

void ExactTables::region_sums(size_t n, std::span<Slot> rows) const {
  region_rows(n, false, [&](size_t i, const Slot& s) { rows[i] = s; });
}

void ExactTables::model_sums(std::span<Slot> rows) const {
  model_rows(false, [&](size_t i, const Slot& s) { rows[i] = s; });
}

void ExactTables::flow_sums(std::vector<ExactSum>& out) const {
  regions_.pairs().flow_sums(flows_, out);
}

float ExactTables::flow(size_t from, size_t to) const {
  const std::ptrdiff_t at =
      regions_.pairs().flow_index(static_cast<uint32_t>(from + 1), static_cast<uint32_t>(to + 1));
  if (at < 0 || flows_.empty()) return 0.0f;
  return flows_[static_cast<size_t>(at)].rounded();
}

void ExactTables::flow_pairs(std::vector<FlowPair>& out) const {
  regions_.pairs().flow_pairs(regions_.zones(), flows_, out);
}

}  // namespace keduza::budget
