// One scan of the budget file: the picked records handed to the accounting.
#include "input/scan.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "budget/accounting.hpp"
#include "budget/terms.hpp"
#include "exec/pool.hpp"
#include "input/format.hpp"
#include "textio/printable.hpp"

namespace keduza::input {
namespace {

bool counts_differ(const RecordHeader& h, const budget::Grid& grid) {
  return h.ncol != grid.ncol || h.nrow != grid.nrow || h.nlay != grid.nlay;
}

void note_counts(const RecordInfo& rec, const budget::Grid& grid,
                 std::optional<RecordInfo>& differing) {
  if (!differing && counts_differ(rec.header, grid)) differing = rec;
}

// Which of two lanes accounts the records of each term: the calling thread's,
// or the second (a job of the run's pool). The records whose terms
// `shares_flows` (the faces, FLOW-JA-FACE) share the flows and go to the second
// lane together; every other term adds only into its own slots, so it goes
// wholly to the lane with less to do so far, in the order the terms first come
// (a face record takes about twice as long as another to read and account), or
// to the first where the second has no buffer for it (`cells_share` false).
// The records of one term thus stay in one lane, in file order. `terms` holds
// each record's term; term 0 is one like the others only when `zero_is_read`
// (the running sums read every record), else its records are accounted by
// neither lane.
template <class IsShared>
std::vector<bool> share_out_terms(std::span<const int> terms, bool zero_is_read,
                                  IsShared&& shares_flows, bool cells_share = true) {
  const int most = terms.empty() ? 0 : *std::max_element(terms.begin(), terms.end());
  std::vector<bool> second(static_cast<std::size_t>(most) + 1);
  std::vector<int> cost(second.size());
  int second_cost = 0;
  int own_cost = 0;
  for (const int t : terms) {
    if (t == 0 && !zero_is_read) continue;
    if (shares_flows(t)) {
      second[static_cast<std::size_t>(t)] = true;
      second_cost += 2;
    } else {
      cost[static_cast<std::size_t>(t)] += 1;
    }
  }
  if (!cells_share) return second;
  for (const int t : terms) {
    const auto at = static_cast<std::size_t>(t);
    if (cost[at] == 0) continue;
    second[at] = second_cost < own_cost;
    (second[at] ? second_cost : own_cost) += cost[at];
    cost[at] = 0;
  }
  return second;
}

enum class Lane { none, first, second };

// Accounts records 0..count-1 in two lanes, each in file order: those whose
// `lane_of(n)` is Lane::second in a job of the pool, Lane::first on this
// thread, Lane::none not at all. `account(n, second)` reads and accounts
// record n with its lane's buffers and returns false when the body cannot be
// read, which stops both lanes. Returns whether every record was accounted.
template <class LaneOf, class Account>
bool account_in_two_lanes(exec::Pool& pool, std::size_t count, LaneOf&& lane_of,
                          Account&& account) {
  std::atomic<bool> failed = false;
  const auto lane = [&](Lane which) {
    for (std::size_t n = 0; n < count; ++n) {
      if (lane_of(n) != which) continue;
      if (failed.load(std::memory_order_relaxed)) return;
      if (!account(n, which == Lane::second)) {
        failed = true;
        return;
      }
    }
  };
  // The second lane runs here after the first when no worker is free.
  exec::Job<void> second;
  bool any_second = false;
  for (std::size_t n = 0; n < count && !any_second; ++n) any_second = lane_of(n) == Lane::second;
  if (any_second) second = pool.submit([&] { lane(Lane::second); });
  lane(Lane::first);
  second.wait();
  return !failed;
}

constexpr std::size_t held_shown = 5;

// A step as one number, ordered by period, then step.
std::uint64_t key(const budget::TimeStep& id) {
  return (std::uint64_t{static_cast<std::uint32_t>(id.period)} << 32) |
         static_cast<std::uint32_t>(id.step);
}

// The steps a file holds, for the messages: the first few in file order and
// how many there are. Each change of step is kept as it comes (the records of
// a step mostly follow one another) and the list is sorted once at the end,
// so a file of many steps costs O(n log n), not a search per step.
class HeldSteps {
 public:
  void note(const budget::TimeStep& id) {
    if (!changes_.empty() && last_ == id) return;
    last_ = id;
    changes_.push_back(key(id));
    if (found_.held.size() < held_shown &&
        std::find(found_.held.begin(), found_.held.end(), id) == found_.held.end()) {
      found_.held.push_back(id);
    }
  }
  bool empty() const { return changes_.empty(); }
  // Into `found`; holds() may be asked from then on.
  void finish(FoundSteps& found) {
    std::sort(changes_.begin(), changes_.end());
    changes_.erase(std::unique(changes_.begin(), changes_.end()), changes_.end());
    found.held = std::move(found_.held);
    found.held_count = static_cast<std::int64_t>(changes_.size());
  }
  bool holds(const budget::TimeStep& id) const {
    return std::binary_search(changes_.begin(), changes_.end(), key(id));
  }

 private:
  std::vector<std::uint64_t> changes_;
  budget::TimeStep last_;
  FoundSteps found_;  // only its first steps held
};

// The steps a list asks for, to be looked up by key.
std::vector<std::uint64_t> wanted_keys(const StepChoice& choice) {
  std::vector<std::uint64_t> keys;
  if (choice.kind != StepChoice::Kind::listed) return keys;
  keys.reserve(choice.listed.size());
  for (const budget::TimeStep& id : choice.listed) keys.push_back(key(id));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A label the report has no row for: its flows are in no budget, which the discrepancy shows.
void note_label(const RecordInfo& rec, std::unordered_set<std::string>& noted,
                textio::Diagnostics& diag) {
  if (rec.term != 0 && rec.term != budget::unaccounted_term) return;
  std::string label(rec.header.label, sizeof rec.header.label);
  const std::string_view trimmed = budget::trimmed(label);
  if (!noted.insert(label).second) return;
  diag.note(textio::NoteKind::label_without_row,
            "THE BUDGET FILE HOLDS RECORDS LABELLED " + textio::quoted(trimmed) +
                " THAT NO ROW OF THE REPORT TAKES: THEIR FLOWS ARE LEFT OUT OF EVERY BUDGET");
}

// Under the trimmed rule every label is a term of its own, except those that
// are not flows: water leaving the stream network, and cell data.
void trim_label(RecordInfo& rec, std::unordered_set<std::string>& noted,
                textio::Diagnostics& diag) {
  const std::string_view label(rec.header.label, sizeof rec.header.label);
  const bool data = budget::is_cell_data(label);
  rec.term = data ? budget::unaccounted_term : budget::trimmed_term_index(label);
  if (rec.term != budget::unaccounted_term) return;
  const std::string name(budget::trimmed(label));
  if (!noted.insert(name).second) return;
  diag.note(
      textio::NoteKind::label_left_out,
      "THE BUDGET FILE HOLDS RECORDS LABELLED " + textio::quoted(name) + ": " +
          (data ? "CELL DATA, NOT FLOWS" : "WATER LEAVING THE STREAM NETWORK, NOT THE AQUIFER") +
          ", LEFT OUT OF EVERY BUDGET");
}

// The records of `id` in `steps`, added at the end when new; `where` indexes them by key.
StepRecords& step_of(std::vector<StepRecords>& steps,
                     std::unordered_map<std::uint64_t, std::size_t>& where,
                     const budget::TimeStep& id) {
  if (!steps.empty() && steps.back().when.step == id) return steps.back();
  const auto [at, fresh] = where.try_emplace(key(id), steps.size());
  if (fresh) {
    // Steps mostly hold the same records: room for as many as the one before,
    // so a file of many steps keeps no spare capacity per step.
    std::vector<RecordInfo> records;
    if (!steps.empty()) records.reserve(steps.back().records.size());
    steps.push_back({{id, std::nullopt}, std::move(records), std::nullopt, true});
  }
  return steps[at->second];
}

// The kinds of records (labels) of the last step of a walk and of the step
// before it, to find a last step that lacks some the step before it had.
class StepKinds {
 public:
  void note(const RecordHeader& h) {
    const budget::TimeStep id = h.time_step();
    if (!current_ || !(*current_ == id)) {
      before_ = current_;
      before_labels_.swap(labels_);
      labels_.clear();
      current_ = id;
    }
    const std::string label(budget::trimmed(std::string_view(h.label, sizeof h.label)));
    if (std::find(labels_.begin(), labels_.end(), label) == labels_.end()) labels_.push_back(label);
  }
  // What the last step of the walk lacks (a step in the middle may lack a
  // package's records by design; only the last can be cut at a record's end).
  std::optional<FoundSteps::Lacking> lacking() const {
    if (!current_ || !before_) return std::nullopt;
    std::vector<std::string> missing;
    for (const std::string& label : before_labels_) {
      if (std::find(labels_.begin(), labels_.end(), label) == labels_.end()) {
        missing.push_back(label);
      }
    }
    if (missing.empty()) return std::nullopt;
    return FoundSteps::Lacking{*current_, *before_, std::move(missing)};
  }
  const std::optional<budget::TimeStep>& current() const { return current_; }
  // Whether the last step had a step before it and every kind that one had.
  bool last_like_before() const { return before_ && !lacking(); }

 private:
  std::optional<budget::TimeStep> current_;
  std::vector<std::string> labels_;
  std::optional<budget::TimeStep> before_;
  std::vector<std::string> before_labels_;
};

bool ends_inside_a_record(WalkEnd why) {
  return why == WalkEnd::truncated || why == WalkEnd::cut_entry;
}

}  // namespace

FoundSteps find_steps(const std::string& path, Framing framing, Precision precision,
                      const StepChoice& choice, const budget::Grid& grid, textio::Diagnostics& diag,
                      LabelRule labels, bool by_connections) {
  std::string why;
  auto file = OpenBudgetFile::open(path, why);
  return find_steps(std::move(file), std::move(why), framing, precision, choice, grid, diag, labels,
                    by_connections);
}

FoundSteps find_steps(std::shared_ptr<const OpenBudgetFile> file, std::string why, Framing framing,
                      Precision precision, const StepChoice& choice, const budget::Grid& grid,
                      textio::Diagnostics& diag, LabelRule labels, bool by_connections,
                      bool complete_steps, bool every_step) {
  FoundSteps found;
  if (file) found.reader = BudgetReader::over(std::move(file), framing, precision);
  found.why = std::move(why);
  if (!found.reader) {
    if (choice.kind == StepChoice::Kind::listed) found.missing = choice.listed;
    return found;
  }
  found.reader->read_by_connections(by_connections);
  HeldSteps held;
  const std::vector<std::uint64_t> wanted = wanted_keys(choice);
  // The cell count saturates at the largest 64-bit value, and so does its byte count.
  std::int64_t cell_bytes = 0;
  if (__builtin_mul_overflow(grid.cells(), std::int64_t{4}, &cell_bytes)) {
    cell_bytes = std::numeric_limits<std::int64_t>::max();
  }
  StepKinds kinds;
  const auto chosen = [&](const budget::TimeStep& id) {
    return choice.kind != StepChoice::Kind::listed ||
           std::binary_search(wanted.begin(), wanted.end(), key(id));
  };
  // Every step is kept until the first record shows the file records no step lengths.
  bool keep_every = every_step && choice.kind != StepChoice::Kind::all;
  bool first = true;
  const auto pick = [&](const RecordHeader& h) {
    const budget::TimeStep id = h.time_step();
    held.note(id);
    if (complete_steps) kinds.note(h);
    return keep_every || chosen(id);
  };
  std::optional<RecordInfo> differing;
  std::unordered_set<std::string> noted_labels;
  std::unordered_map<std::uint64_t, std::size_t> where;  // of found.steps
  RecordInfo rec;
  while (found.reader->next_matching(pick, cell_bytes, rec)) {
    if (std::exchange(first, false) && !rec.times) keep_every = false;
    if (!keep_every && !chosen(rec.header.time_step())) continue;
    // A record by connections counts its values in its own way: the grid file decides.
    if (!by_connections) note_counts(rec, grid, differing);
    if (labels == LabelRule::trimmed) {
      trim_label(rec, noted_labels, diag);
    } else {
      note_label(rec, noted_labels, diag);
    }
    const budget::TimeStep id = rec.header.time_step();
    if (choice.kind == StepChoice::Kind::last && !keep_every && !found.steps.empty() &&
        !(found.steps.back().when.step == id)) {
      // Only the last step is kept: an earlier one is dropped as soon as another follows.
      found.steps.erase(std::remove_if(found.steps.begin(), found.steps.end(),
                                       [&](const StepRecords& s) { return !(s.when.step == id); }),
                        found.steps.end());
      where.clear();
      if (!found.steps.empty()) where.emplace(key(id), 0);
    }
    StepRecords& into = step_of(found.steps, where, id);
    if (!into.when.time && rec.times) into.when.time = rec.times->total_time;
    if (!into.step_length && rec.times) into.step_length = rec.times->step_length;
    into.chosen = choice.kind != StepChoice::Kind::last && chosen(id);
    into.records.push_back(rec);
  }
  held.finish(found);
  found.complete_steps = complete_steps;
  found.every_step = keep_every || choice.kind == StepChoice::Kind::all;
  const auto choose_last = [&] {
    if (choice.kind != StepChoice::Kind::last) return;
    for (StepRecords& s : found.steps) s.chosen = false;
    if (!found.steps.empty()) found.steps.back().chosen = true;
  };
  choose_last();
  if (complete_steps) {
    const WalkStop& stop = found.reader->stop();
    const auto is_step = [](const budget::TimeStep& id) {
      return [id](const StepRecords& s) { return s.when.step == id; };
    };
    const std::optional<budget::TimeStep> last = kinds.current();
    std::optional<FoundSteps::Lacking> lacking = kinds.lacking();
    if (ends_inside_a_record(stop.why)) {
      // The step of a record cut after its header is incomplete; a cut inside
      // a header leaves the step before it whole when it holds every kind of
      // record its own step before had.
      const std::optional<budget::TimeStep>& inside = found.reader->ended_in_step();
      found.cut_inside = inside.has_value();
      if (inside) {
        found.cut_step = inside;
      } else if (last && kinds.last_like_before()) {
        found.whole_before_cut = last;
      } else {
        found.cut_step = last;
      }
      if (found.cut_step) std::erase_if(found.steps, is_step(*found.cut_step));
      choose_last();  // the step before the cut
    }
    if (lacking && std::any_of(found.steps.begin(), found.steps.end(), [&](const StepRecords& s) {
          return s.chosen && s.when.step == lacking->step;
        })) {
      found.lacking = std::move(lacking);
    }
  }
  // A file that does not fit its framing from the first record on: say which one it fits.
  std::string hint;
  if (held.empty() && found.reader->stop().why != WalkEnd::end_of_file) {
    for (const FormatFit& fit : probe_budget_file(found.reader->file()).fits) {
      if (fit.framing == framing) continue;
      hint = "THE FILE LOOKS LIKE BINARY FORMAT " + std::to_string(static_cast<int>(fit.framing));
      break;
    }
  }
  found.differing = differing;
  found.hint = hint;
  if (choice.kind == StepChoice::Kind::listed) {
    std::unordered_set<std::uint64_t> told;
    for (const budget::TimeStep& id : choice.listed) {
      if (!held.holds(id) && told.insert(key(id)).second) found.missing.push_back(id);
    }
  }
  return found;
}

namespace {

// The records one by one on this thread, in file order; the index of the
// first that could not be read, or the count when all were.
std::size_t account_serially(const BudgetReader& reader, std::span<const RecordInfo> records,
                             const budget::Grid& grid, std::span<const std::int32_t> zones,
                             std::span<float> values, budget::Accumulators& acc,
                             BodyResult& failed) {
  for (std::size_t n = 0; n < records.size(); ++n) {
    failed = reader.read_body(records[n], values);
    if (!failed) return n;
    budget::account(records[n].term, zones, values, acc, grid);
  }
  return records.size();
}

// The records that have a report row, into the dialogue's tables.
std::optional<Unread> account_report_terms(const BudgetReader& reader, const StepRecords& step,
                                           const budget::Grid& grid,
                                           std::span<const std::int32_t> zones,
                                           std::span<float> values, const budget::Workers& workers,
                                           budget::Accumulators& acc) {
  const std::span<const RecordInfo> records = step.records;
  if (workers.two_lanes() && workers.spare.size() == values.size() && !values.empty()) {
    std::vector<int> terms;
    terms.reserve(records.size());
    for (const RecordInfo& rec : records) terms.push_back(rec.term);
    const std::vector<bool> in_second = share_out_terms(terms, true, budget::is_face_term);
    const bool whole = account_in_two_lanes(
        *workers.pool, records.size(),
        [&](std::size_t n) {
          return in_second[static_cast<std::size_t>(terms[n])] ? Lane::second : Lane::first;
        },
        [&](std::size_t n, bool second) {
          const std::span<float> buffer = second ? workers.spare : values;
          if (!reader.read_body(records[n], buffer)) return false;
          budget::account(records[n].term, zones, buffer, acc, grid);
          return true;
        });
    if (whole) return std::nullopt;
    // A body the walk had found could not be read (the file changed under the
    // run): start again from clear tables, one record after the other.
    acc.clear();
  }
  BodyResult failed;
  const std::size_t done = account_serially(reader, records, grid, zones, values, acc, failed);
  if (done == records.size()) return std::nullopt;
  return Unread{records[done].header_position, failed};
}

}  // namespace

std::optional<Unread> account_step(const BudgetReader& reader, const StepRecords& step,
                                   const budget::Grid& grid, std::span<const std::int32_t> zones,
                                   std::span<float> values, const budget::Workers& workers,
                                   budget::Accumulators& acc, budget::ExtraTerms* extra) {
  if (auto unread = account_report_terms(reader, step, grid, zones, values, workers, acc)) {
    return unread;
  }
  if (extra == nullptr) return std::nullopt;
  for (const RecordInfo& rec : step.records) {
    if (rec.term != budget::term::none && rec.term != budget::unaccounted_term) continue;
    const BodyResult read = reader.read_body(rec, values);
    if (!read) return Unread{rec.header_position, read};
    extra->add(std::string_view(rec.header.label, sizeof rec.header.label), zones, values, grid);
  }
  return std::nullopt;
}

std::string connection_term_name(const RecordInfo& rec) {
  const std::string_view label = budget::trimmed(std::string_view(rec.header.label, 16));
  std::string name(label);
  if (rec.method != method::named_list) return name;
  const std::string_view package = budget::trimmed(std::string_view(rec.package, 16));
  if (!package.empty() && package != label) {
    name += ' ';
    name += package;
  }
  return name;
}

namespace {

bool is_flow_ja_face(const RecordInfo& rec) {
  return !BudgetReader::is_list(rec.method) &&
         budget::trimmed(std::string_view(rec.header.label, 16)) == "FLOW-JA-FACE";
}

// The term each record is accounted under, registered in file order on this
// thread; 0 for a record left out (cell data, stream flow out). Over faces a
// label of the fixed rows is its fixed term, another a term of its own; by
// connections every term is named by its label (and package), and
// FLOW-JA-FACE is the connections' record.
std::vector<int> exact_terms(std::span<const RecordInfo> records, budget::ExactTables& tables) {
  std::vector<int> terms;
  terms.reserve(records.size());
  for (const RecordInfo& rec : records) {
    if (rec.term == budget::unaccounted_term) {
      terms.push_back(0);
    } else if (tables.by_connections()) {
      terms.push_back(is_flow_ja_face(rec) ? tables.add_exchange_terms()
                                           : tables.add_term(connection_term_name(rec)));
    } else if (rec.term != budget::term::none) {
      terms.push_back(rec.term);
    } else {
      terms.push_back(tables.add_term(std::string_view(rec.header.label, sizeof rec.header.label)));
    }
  }
  return terms;
}

// Reads one record into the lane's buffer (a list as its entries, the
// connections' record into its own) and accounts it.
BodyResult account_exact_record(const BudgetReader& reader, const RecordInfo& rec, int term,
                                ValueBuffers values, std::vector<budget::CellValue>& entries,
                                budget::ExactTables& tables) {
  const bool wide = reader.precision() == Precision::double_;
  const auto cells = static_cast<std::int64_t>(wide ? values.double_.size() : values.single.size());
  BodyResult read;
  if (tables.by_connections() && tables.is_exchange_term(term)) {
    read = reader.read_body(rec, values.connections);
    if (read) tables.account_flow_ja_face(values.connections);
  } else if (BudgetReader::is_list(rec.method)) {
    read = reader.read_list(rec, cells, entries);
    // A boundary of a package by connections is signed on its own.
    using Rule = budget::ExactTables::ListRule;
    const Rule rule = tables.by_connections() && rec.method == method::named_list ? Rule::per_entry
                                                                                  : Rule::per_cell;
    if (read) tables.account_list(term, entries, rule);
  } else if (wide) {
    read = reader.read_body(rec, values.double_);
    if (read) tables.account_cells(term, values.double_);
  } else {
    read = reader.read_body(rec, values.single);
    if (read) tables.account_cells(term, values.single);
  }
  return read;
}

}  // namespace

std::optional<Unread> account_exact_step(const BudgetReader& reader, const StepRecords& step,
                                         ValueBuffers values, const budget::Workers& workers,
                                         budget::ExactTables& tables) {
  const std::span<const RecordInfo> records = step.records;
  const bool wide = reader.precision() == Precision::double_;
  // A second lane needs a second buffer for what it reads: the connections'
  // record has its own; other records need a spare one.
  const bool spare = wide ? values.spare_double.size() == values.double_.size()
                          : values.spare_single.size() == values.single.size();
  const bool own_buffer = tables.by_connections();
  if (workers.pool != nullptr && workers.pool->workers() > 0 && records.size() > 1 &&
      (spare || own_buffer)) {
    const std::vector<int> terms = exact_terms(records, tables);
    const std::vector<bool> in_second = share_out_terms(
        terms, false, [&](int t) { return tables.is_exchange_term(t); }, spare);
    const auto lane_of = [&](std::size_t n) {
      const auto term = static_cast<std::size_t>(terms[n]);
      return term == 0 ? Lane::none : in_second[term] ? Lane::second : Lane::first;
    };
    const ValueBuffers second_values{
        values.spare_single, values.spare_double, {}, {}, values.connections};
    std::array<std::vector<budget::CellValue>, 2> entries;  // a list's, per lane
    const bool whole = account_in_two_lanes(
        *workers.pool, records.size(), lane_of, [&](std::size_t n, bool second) {
          return static_cast<bool>(account_exact_record(reader, records[n], terms[n],
                                                        second ? second_values : values,
                                                        entries[second ? 1 : 0], tables));
        });
    if (whole) return std::nullopt;
    // A body the walk had found could not be read (the file changed): again on
    // one thread from clear tables, to tell which.
    tables.clear();
  }
  const std::vector<int> terms = exact_terms(records, tables);
  std::vector<budget::CellValue> entries;
  for (std::size_t n = 0; n < records.size(); ++n) {
    if (terms[n] == 0) continue;
    const BodyResult read =
        account_exact_record(reader, records[n], terms[n], values, entries, tables);
    if (!read) return Unread{records[n].header_position, read};
  }
  return std::nullopt;
}

}  // namespace keduza::input
