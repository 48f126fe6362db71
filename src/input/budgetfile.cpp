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
#include <utility>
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

std::unique_ptr<BudgetReader> BudgetReader::open(const std::string& path, Framing framing,
                                                 std::string* why) {
  auto refuse = [&](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return nullptr;
  };
  if (framing != Framing::plain && framing != Framing::marker && framing != Framing::segmented) {
    return refuse("THE BINARY FORMAT IS NOT 0, 1 OR 2");
  }
  // Without waiting: a pipe with no writer would otherwise block the open forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return refuse(std::strerror(errno));
  // Only what can be read by byte position: a regular file or a block device
  // (a directory opens but cannot be read; a pipe or terminal has no positions).
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return refuse(std::strerror(err));
  }
  std::int64_t size = st.st_size;
  if (S_ISBLK(st.st_mode)) size = ::lseek(fd, 0, SEEK_END);
  if (!S_ISREG(st.st_mode) && !(S_ISBLK(st.st_mode) && size >= 0)) {
    ::close(fd);
    return refuse(S_ISDIR(st.st_mode)    ? "IT IS A FOLDER"
                  : S_ISFIFO(st.st_mode) ? "IT IS A PIPE, NOT A FILE THAT CAN BE READ BY POSITION"
                  : S_ISSOCK(st.st_mode) ? "IT IS A SOCKET, NOT A FILE THAT CAN BE READ BY POSITION"
                                         : "IT IS A DEVICE THAT CANNOT BE READ BY POSITION");
  }
  // Reads block from here on: the descriptor is a plain file's or a disk's.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::unique_ptr<BudgetReader>(new BudgetReader(fd, framing, size));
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
  return next_matching([&](const RecordHeader& h) { return picked(h, sel); }, bytes, rec);
}

bool BudgetReader::next_matching(const std::function<bool(const RecordHeader&)>& pick,
                                 std::int64_t bytes, PickedRecord& rec) {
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

    if (!pick(h)) continue;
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

}  // namespace keduza::input
