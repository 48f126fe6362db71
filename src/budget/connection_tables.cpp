/*
 * Sorts the connections of a grid by the figures they reach, then adds budget records into running
 * sums and reads those sums out as figures per layer, per region and for the whole model. The
 * ConnectionRegions constructor does the sorting once, and ConnectionTables keeps a reference to
 * the result and sizes its sums by its slots, a slot being one region within one layer. A term is
 * registered with add_term before account_cells or account_list can add to its index, while
 * account_flow_ja_face places the exchange rows itself. The reading methods walk the same slots
 * and leave the sums as they are, so they can be called between records; clear starts over for the
 * same regions.
 */
#include "budget/connection_tables.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <utility>

#include "budget/regions.hpp"
#include "budget/terms.hpp"

namespace keduza::budget {

namespace {

using std::size_t;
using std::uint32_t;

using Exchange = ConnectionRegions::Exchange;

// The values at the given indices, by sign.
SignSums sum_signs_at(const double* v, const uint32_t* at, size_t n) {
  // The entries of a group can lie scattered through the record, so the values are fetched through
  // the index list.
  return sum_by_sign([v, at](size_t i) { return v[at[i]]; }, n);
}

// Values into a cell's figure: positive in, negative out.
inline void add_into(Slot& slot, const SignSums& s) {
  slot.in.add(s.pos);
  slot.out.add(s.neg);
}

void add_slot(Slot& into, const Slot& s) {
  into.add(s);
}

// Indexed by the numeric value of Exchange, so the order must stay horizontal, upper, lower.
constexpr std::string_view exchange_names[] = {"HORIZ. EXCHANGE", "EXCHANGE (UPPER)",
                                               "EXCHANGE (LOWER)"};

// Sort key of a contributing entry: the slot of its row's cell, the exchange
// term, and what the other cell is to it.
constexpr uint32_t same_zone = 0xFFFFFFFFu;
// Both markers lie at the top of the range, above the region numbers. Within one slot and exchange
// the groups that carry a flow therefore sort first, then those to another zone without a flow,
// then those within the zone.
constexpr uint32_t other_zone_no_flow = 0xFFFFFFFEu;

struct KeyedEntry {
  std::uint64_t slot_exchange;  // the slot's place in layer order << 2 | exchange
  uint32_t partner;             // the other cell's region when the flow is read here
  uint32_t entry;
  // The entry index comes last and makes the order total: equal groups keep their entries in
  // ascending record order.
  bool operator<(const KeyedEntry& o) const {
    if (slot_exchange != o.slot_exchange) return slot_exchange < o.slot_exchange;
    if (partner != o.partner) return partner < o.partner;
    return entry < o.entry;
  }
  // Leaves out the entry index, as entries that differ in nothing else are summed together.
  bool same_group(const KeyedEntry& o) const {
    return slot_exchange == o.slot_exchange && partner == o.partner;
  }
};

}  // namespace

// --- ConnectionRegions -----------------------------------------------------------

ConnectionRegions::ConnectionRegions(std::span<const std::int32_t> zones, const Connections& grid,
                                     exec::Pool*) {
  // IA has one element more than there are cells; an empty one is caught first, as size() - 1
  // would wrap around.
  const size_t cells = grid.ia.empty() ? 0 : grid.ia.size() - 1;
  assert(zones.size() >= cells);
  cells_ = static_cast<std::int64_t>(cells);
  entries_ = grid.ja.size();
  // At least 1, because cell indices are divided by it below.
  const size_t plane =
      cells == 0 ? 1 : static_cast<size_t>(std::max<std::int64_t>(grid.cells_per_layer, 1));
  // Rounded up, so a partly filled last layer counts: 10 cells with a plane of 4 give 3 layers.
  nlay_ = cells == 0 ? 0 : static_cast<int>((cells + plane - 1) / plane);
  assert(cells == 0 || nlay_ == grid.nlay);

  zones_ = zones_present(zones.first(cells));
  const std::vector<uint32_t> cell_region = region_of_cells(zones.first(cells), zones_);

  // One region more than there are zones, because region 0, the outside, is counted too.
  slots_ = LayerSlots(regions_by_layer(cell_region, plane, zones_.size() + 1), zones_.size() + 1);

  // The slot of every cell (the regions stay: a connection's partner is a region); runs of one
  // slot.
  cell_slot_ = cell_region;
  slots_.to_slots(cell_slot_, plane);
  const std::vector<uint32_t>& cell_slot = cell_slot_;
  runs_ = slot_runs(cell_slot, plane);

  // The slots in layer order: the groups follow it, so that a record's values
  // are gathered in the order they lie.
  std::vector<uint32_t> slot_in_order;
  // The inverse of slot_in_order: one leads from a slot to its place, the other back.
  std::vector<uint32_t> order_of_slot(slots_.slots());
  for (int k = 1; k <= nlay_; ++k) {
    for (const uint32_t s : slots_.layer_slots(k)) {
      order_of_slot[s] = static_cast<uint32_t>(slot_in_order.size());
      slot_in_order.push_back(s);
    }
  }

  // The entries that reach a figure, keyed by what they reach: visited twice,
  // to count them by slot and exchange and then to place them.
  const auto each_contributing = [&](auto&& take) {
    // Both visits must yield the same entries in the same order, since the first fixes the bucket
    // sizes that the second fills.
    for (size_t c = 0; c < cells; ++c) {
      const uint32_t r = cell_region[c];
      if (r == 0) continue;
      const size_t layer = c / plane;
      // The 1-based bounds become a half-open range: 5 and 9 give p = 4 to 7. Bounds below 1 are
      // clamped to 0, and the end to the length of JA, so a row cannot read past it.
      const auto begin = static_cast<size_t>(std::max(grid.ia[c] - 1, 0));
      const auto end = std::min(static_cast<size_t>(std::max(grid.ia[c + 1] - 1, 0)), entries_);
      for (size_t p = begin; p < end; ++p) {
        // Widened before the subtraction so that the smallest 32-bit value cannot overflow.
        const std::int64_t m = std::int64_t{grid.ja[p]} - 1;
        // Passes over neighbours outside the grid and the cell's own entry, which is no exchange.
        if (m < 0 || static_cast<size_t>(m) >= cells || static_cast<size_t>(m) == c) continue;
        const uint32_t other = cell_region[static_cast<size_t>(m)];
        const size_t other_layer = static_cast<size_t>(m) / plane;
        Exchange exchange = Exchange::horizontal;
        if (other_layer < layer) {
          exchange = Exchange::upper;
        } else if (other_layer > layer) {
          exchange = Exchange::lower;
        } else if (other == r) {
          // Within one layer and one region nothing is exchanged. Vertical entries stay even
          // within a region, because the figures of a single layer count them.
          continue;
        }
        uint32_t partner = same_zone;
        // Picks the one row that reads the flow of a connection. Between regions 2 and 5, the row
        // in region 2 gets partner 5, and the row in region 5 gets other_zone_no_flow. Towards
        // region 0 the flow is read here in any case, since rows of region 0 are skipped above.
        if (other != r) partner = other == 0 || r < other ? other : other_zone_no_flow;
        // The exchange fits in the low two bits, which gives four buckets per slot: place 3 with
        // the lower exchange (2) has key 14.
        take((std::uint64_t{order_of_slot[cell_slot[c]]} << 2) |
                 static_cast<std::uint64_t>(exchange),
             partner, static_cast<uint32_t>(p));
      }
    }
  };
  // A counting sort by slot and exchange (the entries come in ascending order),
  // then each bucket by partner: the order of a sort by the whole key.
  std::vector<size_t> bucket_start(4 * slots_.slots() + 1);
  // Counted one place further on, so that the running sum below turns counts into starts: counts
  // 2, 0, 3 become 0, 2, 2, 5.
  each_contributing([&](std::uint64_t key, uint32_t, uint32_t) { ++bucket_start[key + 1]; });
  for (size_t b = 1; b < bucket_start.size(); ++b) bucket_start[b] += bucket_start[b - 1];
  std::vector<KeyedEntry> keyed(bucket_start.back());
  {
    // Write positions are a copy, because bucket_start is needed unchanged for the bounds of the
    // sort below.
    std::vector<size_t> next(bucket_start.begin(), bucket_start.end() - 1);
    each_contributing([&](std::uint64_t key, uint32_t partner, uint32_t p) {
      keyed[next[key]++] = {key, partner, p};
    });
  }
  for (size_t b = 0; b + 1 < bucket_start.size(); ++b) {
    const auto first = keyed.begin() + static_cast<std::ptrdiff_t>(bucket_start[b]);
    const auto last = keyed.begin() + static_cast<std::ptrdiff_t>(bucket_start[b + 1]);
    // Entries arrive in ascending order, so a bucket with a single partner is already sorted and
    // costs just the check.
    if (!std::is_sorted(first, last)) std::sort(first, last);
  }

  // The pairs sharing a connection, from the entries that read their flows.
  std::vector<std::uint64_t> pair_keys;
  for (size_t i = 0; i < keyed.size(); ++i) {
    // One key per group is enough; the same pair can still come again from another slot or
    // exchange.
    if (i > 0 && keyed[i].same_group(keyed[i - 1])) continue;
    const uint32_t partner = keyed[i].partner;
    if (partner == same_zone || partner == other_zone_no_flow) continue;
    const uint32_t r = slots_.slot_region(slot_in_order[keyed[i].slot_exchange >> 2]);
    pair_keys.push_back(RegionPairs::key(r, partner));
  }
  // Must be complete before the groups are built, as they store flow indices taken from it.
  pairs_ = RegionPairs(std::move(pair_keys));

  group_entries_.reserve(keyed.size());
  for (size_t i = 0; i < keyed.size(); ++i) {
    const KeyedEntry& e = keyed[i];
    if (i == 0 || !e.same_group(keyed[i - 1])) {
      const uint32_t slot = slot_in_order[e.slot_exchange >> 2];
      const bool flows = e.partner != same_zone && e.partner != other_zone_no_flow;
      // A group opens with end 0, which is moved on after each entry added below. The flow index
      // is that from the partner into the row's region, or -1 when this row reads no flow.
      groups_.push_back(
          {static_cast<uint32_t>(group_entries_.size()), 0, slot,
           flows ? static_cast<std::int32_t>(pairs_.flow_index(e.partner, slots_.slot_region(slot)))
                 : -1,
           static_cast<Exchange>(e.slot_exchange & 3u), e.partner != same_zone});
    }
    group_entries_.push_back(e.entry);
    groups_.back().end = static_cast<uint32_t>(group_entries_.size());
  }
}

// --- ConnectionTables: accounting -------------------------------------------------

ConnectionTables::ConnectionTables(const ConnectionRegions& regions)
    : regions_(regions),
      horizontal_(regions.slots()),
      upper_(regions.slots()),
      lower_(regions.slots()),
      other_upper_(regions.slots()),
      other_lower_(regions.slots()),
      flows_(2 * regions.pairs().size()) {}

// Keeps the sums that are sized by the regions and zeroes them in place. Term indices handed out
// earlier are void afterwards, as numbering restarts at 0.
void ConnectionTables::clear() {
  terms_.clear();
  ids_.clear();
  rows_.clear();
  exchange_placed_ = false;
  for (auto* sums : {&horizontal_, &upper_, &lower_, &other_upper_, &other_lower_}) {
    for (Slot& slot : *sums) slot = Slot{};
  }
  for (ExactSum& f : flows_) f.clear();
  region_rows_.clear();
  model_rows_.clear();
}

// Returns the index of the term with this trimmed name, adding it on first sight; a repeated name
// gets its old index and no second row. Rows follow the order of first appearance, so a row number
// need not equal a term index: with one term, the exchange rows and then a second term, the latter
// is term 1 but row 4.
int ConnectionTables::add_term(std::string_view name) {
  const std::string_view text = trimmed(name);
  const auto [at, added] = ids_.try_emplace(std::string(text), static_cast<int>(terms_.size()));
  if (added) {
    terms_.push_back(Term{at->first, Slots(regions_.slots())});
    rows_.push_back({at->second, Exchange::horizontal});
    region_rows_.push_back(term_row(text));
    model_rows_.push_back(term_row(text));
  }
  return at->second;
}

// Places the three exchange rows once, where the first such record falls among the terms. Their
// term of -1 tells the readers to look at the exchange sums. The model rows get none, in step with
// model_row, which knows terms alone.
void ConnectionTables::add_exchange_terms() {
  if (exchange_placed_) return;
  exchange_placed_ = true;
  for (const Exchange e : {Exchange::horizontal, Exchange::upper, Exchange::lower}) {
    rows_.push_back({-1, e});
    region_rows_.push_back(term_row(exchange_names[static_cast<size_t>(e)]));
  }
}

// An unknown term or a record without exactly one value per cell is ignored as a whole, before any
// sum changes.
void ConnectionTables::account_cells(int term, std::span<const double> values) {
  if (term < 0 || static_cast<size_t>(term) >= terms_.size() ||
      values.size() != static_cast<size_t>(regions_.cells())) {
    return;
  }
  Slots& slots = terms_[static_cast<size_t>(term)].slots;
  ZeroChunks<double> zeros(values);
  for (const ConnectionRegions::Run& run : regions_.runs()) {
    // Zeros change neither sum, so a run made up of them can be passed over.
    if (zeros.covers(run.start, run.length)) continue;
    Slot& slot = slots[run.slot];
    add_by_sign(slot.in, slot.out, values.data() + run.start, run.length);
  }
}

// The rule decides when the sign is taken. For +5 and -3 in the same cell, per_entry counts 5 on
// one side and 3 on the other; otherwise the cell's net value of 2 counts on the first side alone.
// Entries naming a cell outside the grid are skipped under per_entry.
void ConnectionTables::account_list(int term, std::span<const CellValue> entries, ListRule rule) {
  if (term < 0 || static_cast<size_t>(term) >= terms_.size()) return;
  const std::int64_t cells = regions_.cells();
  Slots& slots = terms_[static_cast<size_t>(term)].slots;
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

// The exchange rows are placed before the size check, so they appear even when the record's values
// are passed over. Each group is summed once, and that pair of sums is then added to every figure
// the group reaches.
void ConnectionTables::account_flow_ja_face(std::span<const double> values) {
  add_exchange_terms();
  if (values.size() != regions_.entries()) return;
  const auto entries = regions_.group_entries();
  for (const ConnectionRegions::Group& g : regions_.groups()) {
    const SignSums s = sum_signs_at(values.data(), entries.data() + g.begin, g.end - g.begin);
    switch (g.exchange) {
      case Exchange::horizontal:
        add_into(horizontal_[g.slot], s);
        break;
      case Exchange::upper:
        add_into(upper_[g.slot], s);
        // Vertical exchange is kept twice: a layer's figure takes all of it, while the figure over
        // all layers must leave out what moves between layers of the same region.
        if (g.other_zone) add_into(other_upper_[g.slot], s);
        break;
      case Exchange::lower:
        add_into(lower_[g.slot], s);
        if (g.other_zone) add_into(other_lower_[g.slot], s);
        break;
    }
    if (g.flow >= 0) {
      const auto into = static_cast<size_t>(g.flow);  // from the other region into the row's
      flows_[into].add(s.pos);
      // The two directions of a pair are neighbours in flows_, so flipping the lowest bit gives
      // the way back: 6 and 7 belong together.
      flows_[into ^ 1u].add(s.neg);
    }
  }
}

// --- ConnectionTables: figures ----------------------------------------------------

std::span<const std::int32_t> ConnectionTables::regions() const {
  return regions_.zones();
}

int ConnectionTables::layers() const {
  return regions_.layers();
}

// Here and in the readers below, n is the 0-based position in regions(), while region numbers
// start at 1 because 0 is the outside.
bool ConnectionTables::present(int k, size_t n) const {
  return regions_.layer_slots().slot(k, static_cast<uint32_t>(n + 1)) >= 0;
}

Slot ConnectionTables::row_in_slot(const Row& row, size_t slot) const {
  if (row.term >= 0) return terms_[static_cast<size_t>(row.term)].slots[slot];
  switch (row.exchange) {
    case Exchange::horizontal:
      return horizontal_[slot];
    case Exchange::upper:
      return upper_[slot];
    case Exchange::lower:
      return lower_[slot];
  }
  return {};
}

// Adds up the region's slots over its layers, which relies on the slots of one region being
// numbered consecutively.
Slot ConnectionTables::row_in_region(const Row& row, uint32_t region) const {
  // Over all layers the vertical exchange is only that with other zones.
  const Slots* sums = &horizontal_;
  if (row.term >= 0) {
    sums = &terms_[static_cast<size_t>(row.term)].slots;
  } else if (row.exchange == Exchange::upper) {
    sums = &other_upper_;
  } else if (row.exchange == Exchange::lower) {
    sums = &other_lower_;
  }
  Slot s;
  const auto slots = regions_.layer_slots().region_slots(region);
  for (uint32_t at = slots.first; at < slots.last; ++at) add_slot(s, (*sums)[at]);
  return s;
}

namespace {

// Fills the first count rows of the caller's buffer, which must be at least that long. The total
// is built from the sums and not from the finished figures, so any rounding in a row does not
// carry into it.
template <class SumOf>
Block make_block(std::span<Figure> rows, size_t count, SumOf&& row_sums) {
  assert(rows.size() >= count);
  Slot total;
  for (size_t i = 0; i < count; ++i) {
    const Slot s = row_sums(i);
    rows[i] = figure_of(s.in, s.out);
    add_slot(total, s);
  }
  return {rows.first(count), figure_of(total.in, total.out), discrepancy_of(total.in, total.out)};
}

}  // namespace

// A region without cells in layer k yields empty sums, so callers need not ask present first.
Slot ConnectionTables::layer_row(int k, size_t n, size_t i) const {
  const std::ptrdiff_t at = regions_.layer_slots().slot(k, static_cast<uint32_t>(n + 1));
  return at < 0 ? Slot{} : row_in_slot(rows_[i], static_cast<size_t>(at));
}

// Here i counts terms and not rows. All slots are added, whatever their region.
Slot ConnectionTables::model_row(size_t i) const {
  Slot s;
  for (const Slot& at : terms_[i].slots) add_slot(s, at);
  return s;
}

Block ConnectionTables::layer_block(int k, size_t n, std::span<Figure> rows) const {
  return make_block(rows, rows_.size(), [&](size_t i) { return layer_row(k, n, i); });
}

Block ConnectionTables::region_block(size_t n, std::span<Figure> rows) const {
  return make_block(rows, rows_.size(), [&](size_t i) {
    return row_in_region(rows_[i], static_cast<uint32_t>(n + 1));
  });
}

Block ConnectionTables::model_block(std::span<Figure> rows) const {
  return make_block(rows, terms_.size(), [&](size_t i) { return model_row(i); });
}

// The caller provides room for one Slot per row, exchange rows included; region_sums needs the
// same.
void ConnectionTables::layer_sums(int k, size_t n, std::span<Slot> rows) const {
  for (size_t i = 0; i < rows_.size(); ++i) rows[i] = layer_row(k, n, i);
}

void ConnectionTables::region_sums(size_t n, std::span<Slot> rows) const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    rows[i] = row_in_region(rows_[i], static_cast<uint32_t>(n + 1));
  }
}

// Needs room for one Slot per term, which is fewer than the rows once the exchange rows are
// placed.
void ConnectionTables::model_sums(std::span<Slot> rows) const {
  for (size_t i = 0; i < terms_.size(); ++i) rows[i] = model_row(i);
}

void ConnectionTables::flow_sums(std::vector<ExactSum>& out) const {
  regions_.pairs().flow_sums(flows_, out);
}

// Takes 0-based positions as above, so flows with the outside cannot be asked for here. Regions
// that share no connection have no index and give 0.
float ConnectionTables::flow(size_t from, size_t to) const {
  const std::ptrdiff_t at =
      regions_.pairs().flow_index(static_cast<uint32_t>(from + 1), static_cast<uint32_t>(to + 1));
  return at < 0 ? 0.0f : flows_[static_cast<size_t>(at)].rounded();
}

void ConnectionTables::flow_pairs(std::vector<FlowPair>& out) const {
  regions_.pairs().flow_pairs(regions_.zones(), flows_, out);
}

}  // namespace keduza::budget
