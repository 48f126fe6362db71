#include "input/budgetfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "budget/accounting.hpp"
#include "budget/terms.hpp"

namespace keduza::input {
namespace {

static_assert(std::endian::native == std::endian::little,
              "budget files are little-endian and are read without byte swapping");

constexpr std::int64_t header_size = 36;
// Segmented framing: the most bytes a record can hold before its body
// (length marker, header, end marker, length marker).
constexpr std::int64_t segmented_lead = 4 + header_size + 4 + 4;

// Reads `n` bytes at the 0-based `offset`, looping on short reads. Returns the
// number of bytes read: fewer than `n` only at the end of the file or on an error.
std::int64_t read_at(int fd, void* buffer, std::int64_t n, std::int64_t offset) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::int64_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out + done, static_cast<std::size_t>(n - done),
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  return done;
}

std::int32_t int_at(const unsigned char* bytes) {
  std::int32_t v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

RecordHeader parse_header(const unsigned char* bytes) {
  RecordHeader h;
  h.kstp = int_at(bytes);
  h.kper = int_at(bytes + 4);
  std::memcpy(h.label, bytes + 8, sizeof h.label);
  h.ncol = int_at(bytes + 24);
  h.nrow = int_at(bytes + 28);
  h.nlay = int_at(bytes + 32);
  return h;
}

// Bytes read ahead at a record's start: `count` bytes of the file from the
// 1-based position `first`. Bytes beyond `count` lie past the end of the file.
struct Window {
  std::array<unsigned char, segmented_lead> bytes{};
  std::int64_t first = 1;
  std::int64_t count = 0;

  bool has(std::int64_t pos) const { return pos >= first && pos < first + count; }
  unsigned char at(std::int64_t pos) const {
    return has(pos) ? bytes[static_cast<std::size_t>(pos - first)] : 0;
  }
};

// Length marker: L, or -1 when its first byte lies past the end of the file.
// Further bytes past the end read as 0; the caller sees from the position that
// the marker was cut.
std::int64_t get_rl(const Window& file, std::int64_t& pos) {
  const bool readable = file.has(pos);
  const unsigned b0 = file.at(pos);
  ++pos;
  if (!readable) return -1;
  const unsigned n = b0 & 3u;
  std::uint32_t v = b0 & ~3u;
  for (unsigned k = 1; k <= n; ++k) {
    v |= std::uint32_t{file.at(pos)} << (8 * k);
    ++pos;
  }
  return static_cast<std::int64_t>(v >> 2);
}

// End marker: its bytes are never examined, only stepped over.
void get_rend(std::int64_t L, std::int64_t& pos) {
  pos += end_marker_size(L);
}

// 4 x ncol x nrow x nlay, or -1 when that exceeds `room` (checked before each
// product, so it never overflows). Counts must be positive.
std::int64_t body_size(const RecordHeader& h, std::int64_t room) {
  std::int64_t n = 4;
  for (const std::int64_t c : {h.ncol, h.nrow, h.nlay}) {
    if (c > room / n) return -1;
    n *= c;
  }
  return n;
}

bool picked(const RecordHeader& h, const Selection& sel) {
  return h.kstp == sel.kstp && h.kper == sel.kper;
}

}  // namespace

int end_marker_size(std::int64_t L) {
  if (L <= 62) return 1;
  if (L <= 16381) return 2;
  if (L <= 4194300) return 3;
  return 4;
}

std::unique_ptr<BudgetReader> BudgetReader::open(const std::string& path, Framing framing) {
  if (framing != Framing::plain && framing != Framing::marker && framing != Framing::segmented) {
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Only a regular file can be read by byte position (a directory opens but cannot be read).
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<BudgetReader>(new BudgetReader(fd, framing, st.st_size));
}

BudgetReader::BudgetReader(int fd, Framing framing, std::int64_t size)
    : fd_(fd), framing_(framing), size_(size), pos_(framing == Framing::segmented ? 2 : 1) {}

BudgetReader::~BudgetReader() {
  ::close(fd_);
}

bool BudgetReader::finish(ScanEnd why, std::int64_t where) {
  ended_ = true;
  end_ = why;
  end_position_ = where;
  return false;
}

bool BudgetReader::next_picked(const Selection& sel, std::span<float> B, PickedRecord& rec) {
  if (!next_located(sel, static_cast<std::int64_t>(B.size_bytes()), rec)) return false;
  if (!read_body(rec, B)) return finish(ScanEnd::truncated, record_start_);
  return true;
}

bool BudgetReader::read_body(const PickedRecord& rec, std::span<float> B) const {
  const auto want = static_cast<std::int64_t>(B.size_bytes());
  return read_at(fd_, B.data(), want, rec.body_position - 1) == want;
}

bool BudgetReader::next_located(const Selection& sel, std::int64_t bytes, PickedRecord& rec) {
  while (!ended_) {
    const std::int64_t start = pos_;
    // At the end of the file between records: the normal end of a walk.
    if (start > size_) return finish(ScanEnd::end_of_file, start);

    Window w;
    w.first = start;
    const std::int64_t lead = framing_ == Framing::segmented ? segmented_lead
                              : framing_ == Framing::marker  ? 4 + header_size
                                                             : header_size;
    w.count = read_at(fd_, w.bytes.data(), std::min(lead, size_ - start + 1), start - 1);

    std::int64_t p = start;
    std::int64_t header_L = 0;
    if (framing_ == Framing::segmented) header_L = get_rl(w, p);
    if (framing_ == Framing::marker) p += 4;
    const std::int64_t header_pos = p;
    if (!w.has(header_pos + header_size - 1)) return finish(ScanEnd::truncated, start);
    const RecordHeader h = parse_header(&w.bytes[static_cast<std::size_t>(header_pos - start)]);
    // A count of zero or less gives no step over the body: the walk cannot go on.
    if (h.ncol <= 0 || h.nrow <= 0 || h.nlay <= 0) {
      bad_header_ = h;
      return finish(ScanEnd::bad_counts, header_pos);
    }
    p += header_size;

    std::int64_t body_L = 0;
    switch (framing_) {
      case Framing::plain:
        break;
      case Framing::marker:
        p += 8;
        break;
      case Framing::segmented:
        get_rend(header_L, p);
        body_L = get_rl(w, p);
        if (body_L < 0) return finish(ScanEnd::truncated, start);
        break;
    }
    const std::int64_t body_pos = p;
    // Everything up to the body must be in the file.
    if (body_pos - 1 > size_) return finish(ScanEnd::truncated, start);

    const std::int64_t body = body_size(h, size_ - (body_pos - 1));
    if (body < 0) return finish(ScanEnd::truncated, start);
    p += body;
    if (framing_ == Framing::marker) p += 4;
    if (framing_ == Framing::segmented) get_rend(body_L, p);
    if (p - 1 > size_) return finish(ScanEnd::truncated, start);
    pos_ = p;

    if (!picked(h, sel)) continue;
    // B takes its own count of values from the body's first byte, whatever the header says.
    if (bytes > size_ - (body_pos - 1)) return finish(ScanEnd::truncated, start);
    record_start_ = start;
    rec.header = h;
    rec.header_position = header_pos;
    rec.body_position = body_pos;
    rec.term = budget::term_index(std::string_view(h.label, sizeof h.label));
    return true;
  }
  return false;
}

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
