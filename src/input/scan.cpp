// One scan of the budget file: the picked records handed to the accounting.
#include "input/scan.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "budget/accounting.hpp"

namespace keduza::input {
namespace {

bool counts_differ(const RecordHeader& h, const budget::Grid& grid) {
  return h.ncol != grid.ncol || h.nrow != grid.nrow || h.nlay != grid.nlay;
}

std::string counts_text(std::int32_t ncol, std::int32_t nrow, std::int32_t nlay) {
  return std::to_string(ncol) + " x " + std::to_string(nrow) + " x " + std::to_string(nlay);
}

}  // namespace

namespace {

// What a scan tells when it ends: the first picked record whose counts differ
// from the grid, then why the walk ended.
void tell_end(const std::string& path, const BudgetReader& reader,
              const std::optional<PickedRecord>& differing, const budget::Grid& grid,
              textio::LineWriter& console, textio::Diagnostics& diag) {
  if (differing) {
    const RecordHeader& h = differing->header;
    diag.report(textio::Kind::damaged_input, path, 0,
                "THE RECORD AT BYTE " + std::to_string(differing->header_position) + " HOLDS " +
                    counts_text(h.ncol, h.nrow, h.nlay) + " CELLS; THE GRID HAS " +
                    counts_text(grid.ncol, grid.nrow, grid.nlay));
  }
  switch (reader.end()) {
    case ScanEnd::end_of_file:
      break;
    case ScanEnd::truncated:
      diag.report(textio::Kind::damaged_input, path, 0,
                  "THE FILE ENDS INSIDE THE RECORD THAT STARTS AT BYTE " +
                      std::to_string(reader.position()));
      break;
    case ScanEnd::bad_counts: {
      const std::string where =
          "INVALID RECORD HEADER IN THE BUDGET FILE AT BYTE " + std::to_string(reader.position());
      const RecordHeader& h = reader.bad_header();
      console.free({std::string_view(where)});
      console.free({"COLUMNS, ROWS, LAYERS (MUST BE POSITIVE):", h.ncol, h.nrow, h.nlay});
      diag.stop(12);
    }
  }
}

void note_counts(const PickedRecord& rec, const budget::Grid& grid,
                 std::optional<PickedRecord>& differing) {
  if (!differing && counts_differ(rec.header, grid)) differing = rec;
}

bool scan_serially(const std::string& path, Framing framing, const Selection& sel,
                   const budget::Grid& grid, std::span<const std::int32_t> IA, std::span<float> B,
                   budget::Accumulators& acc, textio::LineWriter& console,
                   textio::Diagnostics& diag) {
  const auto reader = BudgetReader::open(path, framing);
  if (!reader) return false;
  bool found = false;
  std::optional<PickedRecord> differing;
  PickedRecord rec;
  while (reader->next_picked(sel, B, rec)) {
    found = true;
    note_counts(rec, grid, differing);
    budget::account(rec.term, IA, B, acc, grid);
  }
  tell_end(path, *reader, differing, grid, console, diag);
  return found;
}

// Which of two threads accounts the records of each term. The face records
// (right, front and lower faces) share FLOWMAT and stay together; every other
// term adds only into its own slots and TOTIN/TOTOUT entry. So the records of
// one term stay on one thread, in file order, and the terms are shared out to
// even the work (a face record takes about twice as long as another to read
// and account).
using Lanes = std::array<bool, budget::term_slots + 1>;  // true: the helper thread

bool is_face(int term) {
  return term == 3 || term == 4 || term == 5;
}

Lanes share_out(std::span<const PickedRecord> records) {
  Lanes helper{};
  int helper_cost = 0;
  int own_cost = 0;
  std::array<int, budget::term_slots + 1> cost{};  // of each other term, until it is placed
  for (const PickedRecord& rec : records) {
    const auto t = static_cast<std::size_t>(rec.term);
    if (is_face(rec.term)) {
      helper[t] = true;
      helper_cost += 2;
    } else {
      cost[t] += 1;
    }
  }
  // The other terms in the order they first come, each to the thread with less to do.
  for (const PickedRecord& rec : records) {
    const auto t = static_cast<std::size_t>(rec.term);
    if (cost[t] == 0) continue;
    helper[t] = helper_cost < own_cost;
    (helper[t] ? helper_cost : own_cost) += cost[t];
    cost[t] = 0;  // placed
  }
  return helper;
}

// The records of one thread, in file order: read into B, then accounted. A
// body that cannot be read sets `failed`, which stops the other thread too.
void account_lane(const BudgetReader& reader, std::span<const PickedRecord> records,
                  const Lanes& lanes, bool helper, std::span<const std::int32_t> IA,
                  std::span<float> B, budget::Accumulators& acc, const budget::Grid& grid,
                  std::atomic<bool>& failed) {
  for (const PickedRecord& rec : records) {
    if (lanes[static_cast<std::size_t>(rec.term)] != helper) continue;
    if (failed.load(std::memory_order_relaxed)) return;
    if (!reader.read_body(rec, B)) {
      failed = true;
      return;
    }
    budget::account(rec.term, IA, B, acc, grid);
  }
}

// Picked records are located in batches, so memory stays bounded however many match.
constexpr std::size_t batch_records = 64;

}  // namespace

bool scan_budget_file(const std::string& path, Framing framing, const Selection& sel,
                      const budget::Grid& grid, std::span<const std::int32_t> IA,
                      std::span<float> B, budget::Accumulators& acc, textio::LineWriter& console,
                      textio::Diagnostics& diag, std::span<float> B2) {
  if (B2.size() != B.size() || B.empty()) {
    return scan_serially(path, framing, sel, grid, IA, B, acc, console, diag);
  }
  const auto reader = BudgetReader::open(path, framing);
  if (!reader) return false;

  bool found = false;
  std::optional<PickedRecord> differing;
  std::vector<PickedRecord> batch;
  std::atomic<bool> failed = false;
  for (bool more = true; more && !failed;) {
    batch.clear();
    PickedRecord rec;
    while (batch.size() < batch_records &&
           (more = reader->next_located(sel, static_cast<std::int64_t>(B.size_bytes()), rec))) {
      batch.push_back(rec);
      note_counts(rec, grid, differing);
    }
    found = found || !batch.empty();
    const Lanes lanes = share_out(batch);
    std::optional<std::jthread> helper;
    if (std::ranges::any_of(
            batch, [&](const auto& r) { return lanes[static_cast<std::size_t>(r.term)]; })) {
      try {
        helper.emplace(
            [&] { account_lane(*reader, batch, lanes, true, IA, B2, acc, grid, failed); });
      } catch (const std::system_error&) {
        // No thread: one lane after the other.
        account_lane(*reader, batch, lanes, true, IA, B2, acc, grid, failed);
      }
    }
    account_lane(*reader, batch, lanes, false, IA, B, acc, grid, failed);
  }
  if (failed) {
    // A body the walk had found could not be read (the file changed under the
    // run): start again from clear tables, reading each record as it is found.
    acc.clear();
    return scan_serially(path, framing, sel, grid, IA, B, acc, console, diag);
  }
  tell_end(path, *reader, differing, grid, console, diag);
  return found;
}

}  // namespace keduza::input
