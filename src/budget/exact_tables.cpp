#include "budget/exact_tables.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <type_traits>
#include <utility>

#include "budget/regions.hpp"
#include "budget/terms.hpp"

namespace keduza::budget {

namespace {

using std::size_t;
using std::uint32_t;

// Sums of a stretch of values by sign: pos the positive ones, neg the negated
// negative ones; a NaN makes both NaN.
struct SignSums {
  ExactSum pos;
  ExactSum neg;
};

// Values are taken in chunks of at most 64.
constexpr size_t chunk = 64;

template <class T>
bool all_zero(const T* v, size_t n) {
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  Bits any = 0;
  for (size_t i = 0; i < n; ++i) any |= std::bit_cast<Bits>(v[i]);
  return (any << 1) == 0;
}

// A value split by its sign without a branch (a branch mispredicts on flows of
// mixed sign): `positive` is v when v > 0, else +0; `rest` is v otherwise.
template <class T>
struct SplitOf {
  T positive;
  T rest;
};
using Split = SplitOf<double>;

template <class T>
inline SplitOf<T> split(T v) {
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  const auto bits = std::bit_cast<Bits>(v);
  const Bits in_mask = Bits{0} - static_cast<Bits>(v > T{0});
  return {std::bit_cast<T>(static_cast<Bits>(bits & in_mask)),
          std::bit_cast<T>(static_cast<Bits>(bits & ~in_mask))};
}

// The exact sums by TwoSum, value by value: for any values.
template <class T>
SignSums sum_signs_compensated(const T* v, size_t n) {
  double pos_hi = 0.0;
  double pos_lo = 0.0;
  double neg_hi = 0.0;
  double neg_lo = 0.0;
  bool nan = false;
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<double>(v[i]);
    nan |= x != x;
    const Split part = split(x);
    const double p = part.positive;
    const double q = -part.rest;
    const double ps = pos_hi + p;
    const double pb = ps - pos_hi;
    pos_lo += (pos_hi - (ps - pb)) + (p - pb);
    pos_hi = ps;
    const double qs = neg_hi + q;
    const double qb = qs - neg_hi;
    neg_lo += (neg_hi - (qs - qb)) + (q - qb);
    neg_hi = qs;
  }
  if (nan) {
    const double not_a_number = std::nan("");
    return {ExactSum(not_a_number), ExactSum(not_a_number)};
  }
  return {ExactSum(pos_hi, pos_lo), ExactSum(neg_hi, neg_lo)};
}

// At most 64 floats within 22 binades are whole multiples of the lowest one's
// unit and sum to less than 2^53 of them: a double holds every partial sum
// exactly, in any order. So a chunk is summed in plain doubles while the
// magnitudes of its values are tracked (their bits compare as the values do);
// wider spans, infinities and NaNs are summed again by TwoSum.
constexpr int exact_span = 22;

struct Plain {
  double positive = 0.0;
  double rest = 0.0;
  std::int32_t largest = 0;            // the bits of the largest magnitude
  std::int32_t smallest = 0x7fffffff;  // of the smallest nonzero one

  void add(float v) {
    const SplitOf<float> part = split(v);
    positive += static_cast<double>(part.positive);
    rest += static_cast<double>(part.rest);
    const std::int32_t magnitude = std::bit_cast<std::int32_t>(v) & 0x7fffffff;
    largest = std::max(largest, magnitude);
    smallest = std::min(smallest, magnitude == 0 ? 0x7fffffff : magnitude);
  }
};

inline SignSums sum_chunk(const float* v, size_t n) {
  if (all_zero(v, n)) return {};
  Plain even;
  Plain odd;
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    even.add(v[i]);
    odd.add(v[i + 1]);
  }
  if (i < n) even.add(v[i]);
  const std::int32_t largest = std::max(even.largest, odd.largest);
  if (largest == 0) return {};
  const std::int32_t smallest = std::min(even.smallest, odd.smallest);
  // Biased exponents; a subnormal shares the unit of exponent 1.
  const std::int32_t high = largest >> 23;
  const std::int32_t low = std::max(smallest >> 23, 1);
  if (high == 255 || high - low > exact_span) return sum_signs_compensated(v, n);
  return {ExactSum(even.positive + odd.positive), ExactSum(-(even.rest + odd.rest))};
}

inline SignSums sum_chunk(const double* v, size_t n) {
  if (all_zero(v, n)) return {};
  return sum_signs_compensated(v, n);
}

template <class T>
SignSums sum_signs(const T* v, size_t n) {
  if (n <= chunk) return sum_chunk(v, n);
  SignSums total;
  for (size_t first = 0; first < n; first += chunk) {
    const SignSums s = sum_chunk(v + first, std::min(chunk, n - first));
    total.pos.add(s.pos);
    total.neg.add(s.neg);
  }
  return total;
}

// A record's 32-bit values are first summed in plain doubles into a scratch
// sum per table cell, the magnitudes that enter tracked. N floats whose
// exponents lie within s binades are whole multiples of the lowest one's unit
// and sum to less than N * 2^(s + 24) of them: where that is at most 2^53 every
// partial sum is exact, in any order. Only when some sum fails that test is the
// record summed again by chunks and TwoSum. A sum's count is what the regions
// say can enter it at most. The values are summed as they are and by
// magnitude: the positive part is half their sum, the negative half their
// difference, both exact when the two sums are.
struct PlainSum {
  double sum = 0.0;
  double size = 0.0;
  std::uint32_t largest = 0;          // the bits of the largest magnitude
  std::uint32_t smallest_less = ~0u;  // of the smallest nonzero one, less one

  void add(float v) {
    const std::uint32_t magnitude = std::bit_cast<std::uint32_t>(v) & 0x7fffffffu;
    sum += static_cast<double>(v);
    size += static_cast<double>(std::bit_cast<float>(magnitude));
    largest = std::max(largest, magnitude);
    smallest_less = std::min(smallest_less, magnitude - 1);  // zero wraps to the top
  }
  // `sign` -1 takes the values negated.
  void add(const PlainSum& s, double sign) {
    sum += sign * s.sum;
    size += s.size;
    largest = std::max(largest, s.largest);
    smallest_less = std::min(smallest_less, s.smallest_less);
  }
  double positive() const { return (size + sum) * 0.5; }
  double negative() const { return (size - sum) * 0.5; }
};

// Inlined, one lane: runs are mostly short, and the next run's sums overlap this one's.
[[gnu::always_inline]] inline PlainSum run_sum(const float* v, size_t n) {
  PlainSum s;
  for (size_t i = 0; i < n; ++i) s.add(v[i]);
  return s;
}

// Most cell records (wells, drains, rivers...) are zero almost everywhere:
// runs are passed over where a chunk of zeros covers them, the chunks checked
// as the runs' starts ascend.
class ZeroChunks {
 public:
  explicit ZeroChunks(std::span<const float> values) : values_(values) {}

  bool covers(size_t start, size_t n) {
    if (start >= checked_end_) {
      const size_t m = std::min(chunk, values_.size() - start);
      zero_ = all_zero(values_.data() + start, m);
      checked_end_ = start + m;
    }
    return zero_ && start + n <= checked_end_;
  }

 private:
  std::span<const float> values_;
  size_t checked_end_ = 0;
  bool zero_ = false;
};

// Whether a scratch sum of at most `count` values is exact (see PlainSum).
inline bool plain_exact(const PlainSum& s, std::uint32_t count) {
  if (s.largest == 0) return true;
  const auto high = static_cast<int>(s.largest >> 23);
  if (high == 255) return false;  // infinity or NaN
  const int low = std::max(static_cast<int>((s.smallest_less + 1) >> 23), 1);
  return high - low + static_cast<int>(std::bit_width(count - 1)) <= 29;
}

bool all_exact(std::span<const PlainSum> sums, std::span<const std::uint32_t> counts) {
  bool exact = true;
  for (size_t i = 0; i < sums.size(); ++i) exact &= plain_exact(sums[i], counts[i]);
  return exact;
}

inline bool is_zero(const ExactSum& s) {
  return s.is_zero();
}

// Adds sums into a slot: `into` takes what enters, `from` what leaves.
inline void add_nonzero(ExactSum& target, const ExactSum& s) {
  if (!is_zero(s)) target.add(s);
}

// A face's sums: out of the `from` cells, into the `to` cells, and the flows both ways.
inline void add_face(Slot& from, Slot& to, ExactSum& forward, ExactSum& backward,
                     const SignSums& s) {
  if (!is_zero(s.pos)) {
    from.out.add(s.pos);
    to.in.add(s.pos);
    forward.add(s.pos);
  }
  if (!is_zero(s.neg)) {
    from.in.add(s.neg);
    to.out.add(s.neg);
    backward.add(s.neg);
  }
}

// One face's value; most face runs are a single face.
template <class T>
inline void add_face(Slot& from, Slot& to, ExactSum& forward, ExactSum& backward, T value) {
  const auto v = static_cast<double>(value);
  if (v > 0.0) {
    from.out.add(v);
    to.in.add(v);
    forward.add(v);
  } else if (v < 0.0) {
    from.in.add(-v);
    to.out.add(-v);
    backward.add(-v);
  } else if (v != v) {
    for (ExactSum* s : {&from.out, &to.in, &forward, &from.in, &to.out, &backward}) s->add(v);
  }
}

// Scratch sums into slots: the positive part into in and the negative into
// out, or the other way round when `positive_out`.
void fold(std::span<Slot> slots, std::span<const PlainSum> sums, bool positive_out) {
  for (size_t i = 0; i < sums.size(); ++i) {
    const PlainSum& p = sums[i];
    if (p.largest == 0) continue;
    Slot& slot = slots[i];
    const double positive = p.positive();
    const double negative = p.negative();
    if (positive != 0.0) (positive_out ? slot.out : slot.in).add(positive);
    if (negative != 0.0) (positive_out ? slot.in : slot.out).add(negative);
  }
}

// The flows of one pair over a record: a pair of regions can share more faces
// than one plain sum takes, so the plain sum (the lower region into the higher
// positive) empties itself into the exact ones before a run would make it inexact.
struct PairSum {
  PlainSum plain;
  std::uint32_t count = 0;
  ExactSum forward;
  ExactSum backward;

  void flush() {
    if (plain.largest == 0) return;
    const double positive = plain.positive();
    const double negative = plain.negative();
    if (positive != 0.0) forward.add(positive);
    if (negative != 0.0) backward.add(negative);
    plain = PlainSum{};
    count = 0;
  }
  // `s`, the exact plain sums of `n` values; `sign` -1 for the other direction.
  void add(const PlainSum& s, std::uint32_t n, double sign) {
    PlainSum both = plain;
    both.add(s, sign);
    if (!plain_exact(both, count + n)) {
      flush();
      both = s;
      both.sum *= sign;
    }
    plain = both;
    count += n;
  }
};

// Face runs into scratch sums: `from` and `to` by slot, `pairs` by pair.
void plain_faces(std::span<const RunRegions::FaceRun> list, std::span<const float> record,
                 std::span<PlainSum> from, std::span<PlainSum> to, std::span<PairSum> pairs) {
  const float* values = record.data();
  ZeroChunks zeros(record);
  for (const RunRegions::FaceRun& f : list) {
    if (zeros.covers(f.start, f.length)) continue;
    const PlainSum s = run_sum(values + f.start, f.length);
    if (s.largest == 0) continue;
    from[f.from].add(s, 1.0);
    to[f.to].add(s, 1.0);
    PairSum& pair = pairs[f.flow / 2];
    const bool forward = (f.flow & 1u) == 0;
    if (plain_exact(s, f.length)) {
      pair.add(s, f.length, forward ? 1.0 : -1.0);
    } else {
      const SignSums exact = sum_signs(values + f.start, f.length);
      add_nonzero(forward ? pair.forward : pair.backward, exact.pos);
      add_nonzero(forward ? pair.backward : pair.forward, exact.neg);
    }
  }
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
  for (Term& t : terms_) std::fill(t.slots.begin(), t.slots.end(), Slot{});
  extra_ids_.clear();
  extras_.clear();
  std::fill(flows_.begin(), flows_.end(), ExactSum{});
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

std::vector<Slot>& ExactTables::touch(int term) {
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
  std::vector<Slot>& slots = touch(term);
  if constexpr (std::is_same_v<T, float>) {
    if (account_cells_plain(slots, values)) return;
  }
  for (const RunRegions::Run& run : regions_.runs()) {
    const SignSums s = sum_signs(values.data() + run.start, run.length);
    Slot& slot = slots[run.slot];
    add_nonzero(slot.in, s.pos);
    add_nonzero(slot.out, s.neg);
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
  if constexpr (std::is_same_v<T, float>) {
    if (account_faces_plain(face_term, values)) return;
  }
  const auto faces = [&](std::span<const RunRegions::FaceRun> list, std::vector<Slot>& from_slots,
                         std::vector<Slot>& to_slots) {
    for (const RunRegions::FaceRun& f : list) {
      Slot& from = from_slots[f.from];
      Slot& to = to_slots[f.to];
      ExactSum& forward = flows_[f.flow];
      ExactSum& backward = flows_[f.flow ^ 1u];
      if (f.length == 1) {
        add_face(from, to, forward, backward, values[f.start]);
      } else {
        add_face(from, to, forward, backward, sum_signs(values.data() + f.start, f.length));
      }
    }
  };
  if (face_term == term::right_face) {
    std::vector<Slot>& slots = touch(term::right_face);
    faces(r.column_faces(), slots, slots);
    return;
  }
  if (face_term == term::front_face) {
    std::vector<Slot>& slots = touch(term::front_face);
    faces(r.row_faces(), slots, slots);
    return;
  }
  // All vertical flow of a layer's cells: in from the layer above, out to the one below.
  std::vector<Slot>& upper = touch(term::exchange_upper);
  std::vector<Slot>& lower = touch(term::exchange_lower);
  const int nlay = r.grid().nlay;
  const size_t plane = r.plane();
  for (int k = 1; k <= nlay; ++k) {
    const auto runs = r.layer_runs(k);
    // Where layer k + 1's runs cover the same cells as layer k's, the values of
    // layer k's lower faces are summed once for both layers.
    const bool shared = k < nlay && r.runs_line_up(k);
    const auto below = shared ? r.layer_runs(k + 1) : runs;
    for (size_t i = 0; i < runs.size(); ++i) {
      const RunRegions::Run& run = runs[i];
      if (k > 1 && !r.runs_line_up(k - 1)) {
        const SignSums s = sum_signs(values.data() + (run.start - plane), run.length);
        add_nonzero(upper[run.slot].in, s.pos);
        add_nonzero(upper[run.slot].out, s.neg);
      }
      if (k < nlay) {
        const SignSums s = sum_signs(values.data() + run.start, run.length);
        add_nonzero(lower[run.slot].out, s.pos);
        add_nonzero(lower[run.slot].in, s.neg);
        if (shared) {
          add_nonzero(upper[below[i].slot].in, s.pos);
          add_nonzero(upper[below[i].slot].out, s.neg);
        }
      }
    }
  }
  faces(r.layer_faces(), touch(term::other_zones_lower), touch(term::other_zones_upper));
}

bool ExactTables::account_cells_plain(std::vector<Slot>& slots,
                                      std::span<const float> values) const {
  std::vector<PlainSum> sums(regions_.slots());
  ZeroChunks zeros(values);
  for (const RunRegions::Run& run : regions_.runs()) {
    if (zeros.covers(run.start, run.length)) continue;
    if (run.length >= 8 && all_zero(values.data() + run.start, run.length)) continue;
    const PlainSum s = run_sum(values.data() + run.start, run.length);
    if (s.largest != 0) sums[run.slot].add(s, 1.0);
  }
  if (!all_exact(sums, regions_.slot_cells())) return false;
  fold(slots, sums, false);
  return true;
}

bool ExactTables::account_faces_plain(int face_term, std::span<const float> values) {
  const RunRegions& r = regions_;
  const float* v = values.data();
  std::vector<PlainSum> from(r.slots());
  std::vector<PlainSum> to(r.slots());
  std::vector<PairSum> flows(r.pairs().size());
  const auto fold_faces = [&](std::vector<Slot>& from_slots, std::vector<Slot>& to_slots) {
    fold(from_slots, from, true);
    fold(to_slots, to, false);
    for (size_t p = 0; p < flows.size(); ++p) {
      flows[p].flush();
      add_nonzero(flows_[2 * p], flows[p].forward);
      add_nonzero(flows_[2 * p + 1], flows[p].backward);
    }
  };
  const auto faces_exact = [&](int axis) {
    return all_exact(from, r.slot_faces(axis)) && all_exact(to, r.slot_faces(axis));
  };
  if (face_term == term::right_face || face_term == term::front_face) {
    const bool right = face_term == term::right_face;
    plain_faces(right ? r.column_faces() : r.row_faces(), values, from, to, flows);
    if (!faces_exact(right ? 0 : 1)) return false;
    std::vector<Slot>& slots = touch(face_term);
    fold_faces(slots, slots);
    return true;
  }
  // As account_face_values: `lower` takes what leaves a layer's cells
  // downwards (positive: out), `upper` what enters them from above (positive: in).
  std::vector<PlainSum> lower(r.slots());
  std::vector<PlainSum> upper(r.slots());
  const int nlay = r.grid().nlay;
  const size_t plane = r.plane();
  for (int k = 1; k <= nlay; ++k) {
    const auto runs = r.layer_runs(k);
    const bool shared = k < nlay && r.runs_line_up(k);
    const bool apart = k > 1 && !r.runs_line_up(k - 1);
    const auto below = shared ? r.layer_runs(k + 1) : runs;
    for (size_t i = 0; i < runs.size(); ++i) {
      const RunRegions::Run& run = runs[i];
      if (apart) {
        const PlainSum s = run_sum(v + (run.start - plane), run.length);
        if (s.largest != 0) upper[run.slot].add(s, 1.0);
      }
      if (k < nlay) {
        const PlainSum s = run_sum(v + run.start, run.length);
        if (s.largest == 0) continue;
        lower[run.slot].add(s, 1.0);
        if (shared) upper[below[i].slot].add(s, 1.0);
      }
    }
  }
  plain_faces(r.layer_faces(), values, from, to, flows);
  if (!all_exact(lower, r.slot_cells()) || !all_exact(upper, r.slot_cells()) || !faces_exact(2)) {
    return false;
  }
  fold(touch(term::exchange_upper), upper, false);
  fold(touch(term::exchange_lower), lower, true);
  fold_faces(touch(term::other_zones_lower), touch(term::other_zones_upper));
  return true;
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
  if (!is_cell_term(term) || term_at(term) == nullptr || regions_.slots() == 0) return;
  const std::int64_t cells = regions_.grid().cells();
  std::vector<CellValue> sorted;
  sorted.reserve(entries.size());
  for (const CellValue& e : entries) {
    if (e.cell >= 0 && e.cell < cells) sorted.push_back(e);
  }
  if (sorted.empty()) return;
  std::sort(sorted.begin(), sorted.end(),
            [](const CellValue& a, const CellValue& b) { return a.cell < b.cell; });
  std::vector<Slot>& slots = touch(term);
  for (size_t i = 0; i < sorted.size();) {
    const std::int64_t cell = sorted[i].cell;
    ExactSum value;
    for (; i < sorted.size() && sorted[i].cell == cell; ++i) value.add(sorted[i].value);
    slots[regions_.slot_of_cell(cell)].add_value(value);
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

// A block from the sums of its rows' terms: each row, the sum of `summed`
// terms, and the discrepancy.
template <class SumOf>
Block make_block(std::span<Figure> rows, std::span<const TermRow> terms, SumOf&& row_sums,
                 const Slot& total) {
  assert(rows.size() >= terms.size());
  for (size_t i = 0; i < terms.size(); ++i) {
    const Slot s = row_sums(i);
    rows[i] = figure_of(s.in, s.out);
  }
  return {rows.first(terms.size()), figure_of(total.in, total.out),
          discrepancy_of(total.in, total.out)};
}

void add_slot(Slot& into, const Slot& s) {
  if (!s.in.is_zero()) into.in.add(s.in);
  if (!s.out.is_zero()) into.out.add(s.out);
}

}  // namespace

Block ExactTables::layer_block(int k, size_t n, std::span<Figure> rows) const {
  const std::ptrdiff_t at = regions_.layer_slots().slot(k, static_cast<uint32_t>(n + 1));
  // The fixed terms' sums of the slot, each looked up once.
  std::array<Slot, term_slots + 1> fixed{};
  if (at >= 0) {
    const auto slot = static_cast<size_t>(at);
    for (int t = 1; t <= term_slots; ++t) {
      const Term* term = term_if(t);
      if (term == nullptr) continue;
      fixed[static_cast<size_t>(t)] = term->slots[slot];
      // The outputs read a region's layers one after the other: the terms'
      // sums of the slots ahead are fetched while this block is made.
      if (slot + 2 < term->slots.size()) __builtin_prefetch(&term->slots[slot + 2]);
    }
  }
  const auto sum = [&](int term) {
    if (term <= term_slots) return fixed[static_cast<size_t>(term)];
    return at < 0 ? Slot{} : term_slot(term, static_cast<size_t>(at));
  };
  Slot total;
  for (const int t : layer_sum_slots) add_slot(total, fixed[static_cast<size_t>(t)]);
  for (const int t : extras_) add_slot(total, sum(t));
  const auto row = [&](size_t i) {
    if (i >= budget_rows.size()) return sum(extras_[i - budget_rows.size()]);
    Slot s = fixed[static_cast<size_t>(budget_rows[i].first)];
    if (budget_rows[i].second != 0) add_slot(s, fixed[static_cast<size_t>(budget_rows[i].second)]);
    return s;
  };
  return make_block(rows, region_rows_, row, total);
}

Block ExactTables::region_block(size_t n, std::span<Figure> rows) const {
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
  for (const int t : region_sum_slots) add_slot(total, fixed[static_cast<size_t>(t)]);
  for (const int t : extras_) add_slot(total, sum(t));
  const auto row = [&](size_t i) {
    if (i >= budget_rows.size()) return sum(extras_[i - budget_rows.size()]);
    const ReportRow& r = budget_rows[i];
    if (r.second != 0) {
      Slot s = fixed[static_cast<size_t>(r.first)];
      add_slot(s, fixed[static_cast<size_t>(r.second)]);
      return s;
    }
    return fixed[static_cast<size_t>(r.region)];
  };
  return make_block(rows, region_rows_, row, total);
}

Block ExactTables::model_block(std::span<Figure> rows) const {
  const auto sum = [&](int term) {
    Slot s;
    if (const Term* t = term_if(term)) {
      for (const Slot& at : t->slots) add_slot(s, at);
    }
    return s;
  };
  std::vector<Slot> sums;
  sums.reserve(model_rows_.size());
  for (const int t : model_row_slots) sums.push_back(sum(t));
  for (const int t : extras_) sums.push_back(sum(t));
  Slot total;
  for (const Slot& s : sums) add_slot(total, s);
  return make_block(
      rows, model_rows_, [&](size_t i) { return sums[i]; }, total);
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
