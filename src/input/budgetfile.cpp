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
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "budget/accounting.hpp"
#include "budget/terms.hpp"

namespace keduza::input {
namespace {

static_assert(std::endian::native == std::endian::little,
              "budget files are little-endian and are read without byte swapping");

// The walk reads this much at a record's start: the headers and their markers
// usually come in one read.
constexpr std::int64_t walk_ahead = 128;
// Stepping over the entries of a segmented list reads their markers in runs.
constexpr std::int64_t list_ahead = std::int64_t{64} * 1024;
// How far past a count that runs past the end of the file the walk looks for
// a record header that shows the file goes on.
constexpr std::int64_t goes_on_reach = std::int64_t{64} * 1024 * 1024;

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

double real_at(const unsigned char* bytes, Precision p) {
  if (p == Precision::double_) {
    double v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
  }
  float v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

// Rounds to the nearest float; beyond the float range that is the largest
// float or an infinity, as IEEE rounding gives (a plain cast would be undefined).
float to_float(double v) {
  constexpr double largest = std::numeric_limits<float>::max();
  // Half an ulp above the largest float: from there on the nearest is infinity.
  constexpr double overflow = largest + 0x1p103;
  if (v > largest || v < -largest) {
    const float inf = std::numeric_limits<float>::infinity();
    const auto big = static_cast<float>(largest);
    if (v >= overflow) return inf;
    if (v <= -overflow) return -inf;
    return v > 0 ? big : -big;
  }
  return static_cast<float>(v);
}

// A 64-bit value is rounded to the nearest float as it is read.
float value_at(const unsigned char* bytes, Precision p) {
  return to_float(real_at(bytes, p));
}

// A value as a float (rounded) or as a double (with all its bits).
template <class T>
T value_as(const unsigned char* bytes, Precision p) {
  if constexpr (std::is_same_v<T, float>) {
    return value_at(bytes, p);
  } else {
    return real_at(bytes, p);
  }
}

// Length marker: L, or -1 when its first byte lies past the end of the file.
// Further bytes past the end read as 0; the caller sees from the position that
// the marker was cut.
template <class Bytes>
std::int64_t length_marker(Bytes& file, std::int64_t& pos) {
  const bool readable = file.has(pos);
  const unsigned b0 = readable ? file.at(pos) : 0u;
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
void skip_end_marker(std::int64_t L, std::int64_t& pos) {
  pos += end_marker_size(L);
}

// Steps over one piece of `n` data bytes at `p` with the framing's markers;
// `data` is where its data starts. The markers' values are not compared with
// `n`: the size comes from the headers. False when the piece does not lie
// whole in the first `size` bytes.
template <class Bytes>
bool step_piece(Bytes& file, Framing framing, std::int64_t size, std::int64_t& p, std::int64_t n,
                std::int64_t& data) {
  if (n > size) return false;
  switch (framing) {
    case Framing::plain:
      data = p;
      p += n;
      break;
    case Framing::marker:
      data = p + marker_size;
      p += marker_size + n + marker_size;
      break;
    case Framing::segmented: {
      const std::int64_t L = length_marker(file, p);
      if (L < 0) return false;
      data = p;
      p += n;
      skip_end_marker(L, p);
      break;
    }
  }
  return p - 1 <= size;
}

// a x b x c, or -1 when that exceeds `room` (checked before each product, so
// it never overflows). Factors must be positive.
std::int64_t product(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t room) {
  std::int64_t n = a;
  for (const std::int64_t f : {b, c}) {
    if (f > room / n) return -1;
    n *= f;
  }
  return n <= room ? n : -1;
}

// Reads out.size() reals at the 1-based `pos` into `out`: into floats rounded,
// into doubles with all their bits.
template <class T>
bool read_values(int fd, Precision precision, std::int64_t pos, std::span<T> out) {
  if (precision == (std::is_same_v<T, float> ? Precision::single : Precision::double_)) {
    const auto want = static_cast<std::int64_t>(out.size_bytes());
    return read_at(fd, out.data(), want, pos - 1) == want;
  }
  using Stored = std::conditional_t<std::is_same_v<T, float>, double, float>;
  constexpr std::size_t chunk = 8192;
  std::vector<Stored> buffer(std::min(chunk, out.size()));
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t n = std::min(buffer.size(), out.size() - done);
    const auto want = static_cast<std::int64_t>(n * sizeof(Stored));
    const auto at = static_cast<std::int64_t>(done * sizeof(Stored));
    if (read_at(fd, buffer.data(), want, pos - 1 + at) != want) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if constexpr (std::is_same_v<T, float>) {
        out[done + i] = to_float(buffer[i]);
      } else {
        out[done + i] = buffer[i];
      }
    }
    done += n;
  }
  return true;
}

// A header's counts as the file names them: "NCOL x NROW x NLAY 3 x 2 x 1"
// (`counts` 3), or its layer's, "NCOL x NROW 3 x 2" (2).
std::string grid_counts(const RecordHeader& h, int counts) {
  std::string text = counts == 3 ? "NCOL x NROW x NLAY " : "NCOL x NROW ";
  text += std::to_string(h.ncol) + " x " + std::to_string(h.nrow);
  if (counts == 3) text += " x " + std::to_string(h.nlay);
  return text;
}

BodyResult too_short() {
  return {BodyStatus::too_short, 0, 0};
}

// The cell numbers that open a list entry: one, or ID1 and ID2 in method 6.
std::int64_t entry_ids_size(int method) {
  return method == method::named_list ? 8 : 4;
}

// Hands each entry of a list (methods 2, 5 and 6) to `take(index, value)`,
// the index 0-based and checked to lie within `cells`.
template <class T, class Bytes, class Take>
BodyResult each_list_entry(Bytes& file, Framing framing, Precision precision, const RecordInfo& rec,
                           std::int64_t last, std::int64_t& p, std::int64_t cells, Take&& take) {
  const std::int64_t real = real_size(precision);
  const std::int64_t ids = entry_ids_size(rec.method);
  const std::int64_t entry = ids + real * rec.per_entry;
  std::array<unsigned char, 8 + 8> bytes{};  // the cell numbers and the value
  for (std::int64_t i = 0; i < rec.entries; ++i) {
    std::int64_t d = 0;
    if (!step_piece(file, framing, last, p, entry, d) || !file.get(d, bytes.data(), ids + real)) {
      return too_short();
    }
    const std::int64_t cell = read_int(bytes.data());
    if (cell < 1 || cell > cells) return {BodyStatus::bad_cell, cell, d};
    take(cell - 1, value_as<T>(&bytes[static_cast<std::size_t>(ids)], precision));
  }
  return {};
}

// One count piece of a compact record; false when cut or changed since the walk.
template <class Bytes>
bool expect_count(Bytes& file, Framing framing, std::int64_t last, std::int64_t& p,
                  std::int64_t count) {
  std::int64_t d = 0;
  std::int32_t v = 0;
  return step_piece(file, framing, last, p, 4, d) && file.get(d, &v, 4) && v == count;
}

// The bytes of a span at 1-based positions, as the walk's buffer gives them.
struct SpanBytes {
  std::span<const unsigned char> bytes;
  bool has(std::int64_t pos) const {
    return pos >= 1 && pos <= static_cast<std::int64_t>(bytes.size());
  }
  unsigned char at(std::int64_t pos) const {
    return has(pos) ? bytes[static_cast<std::size_t>(pos - 1)] : 0;
  }
};

}  // namespace

std::int32_t read_int(const unsigned char* bytes) {
  std::int32_t v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

RecordHeader read_header(const unsigned char* bytes) {
  RecordHeader h;
  h.step = read_int(bytes);
  h.period = read_int(bytes + 4);
  std::memcpy(h.label, bytes + 8, sizeof h.label);
  h.ncol = read_int(bytes + 24);
  h.nrow = read_int(bytes + 28);
  h.nlay = read_int(bytes + 32);
  return h;
}

std::int64_t read_length_marker(std::span<const unsigned char> bytes, std::int64_t& pos) {
  SpanBytes file{bytes};
  return length_marker(file, pos);
}

int end_marker_size(std::int64_t L) {
  if (L <= 62) return 1;
  if (L <= 16381) return 2;
  if (L <= 4194300) return 3;
  return 4;
}

// Read-ahead for the walk: the file's bytes from the 1-based `first_`.
class BudgetReader::Buffer {
 public:
  Buffer(int fd, std::int64_t size) : fd_(fd), size_(size) {}

  // Copies `n` bytes at `pos`; false when they are not all in the file.
  bool get(std::int64_t pos, void* out, std::int64_t n) {
    if (!load(pos, n)) return false;
    std::memcpy(out, &bytes_[static_cast<std::size_t>(pos - first_)], static_cast<std::size_t>(n));
    return true;
  }
  bool has(std::int64_t pos) { return load(pos, 1); }
  unsigned char at(std::int64_t pos) {
    return has(pos) ? bytes_[static_cast<std::size_t>(pos - first_)] : 0;
  }
  void set_ahead(std::int64_t ahead) { ahead_ = ahead; }

 private:
  bool load(std::int64_t pos, std::int64_t n) {
    if (pos < 1 || n > size_ || pos - 1 > size_ - n) return false;
    if (pos >= first_ && pos - first_ + n <= count_) return true;
    const std::int64_t want = std::min(std::max(n, ahead_), size_ - (pos - 1));
    bytes_.resize(static_cast<std::size_t>(want));
    first_ = pos;
    count_ = read_at(fd_, bytes_.data(), want, pos - 1);
    return count_ >= n;
  }

  int fd_;
  std::int64_t size_;
  std::vector<unsigned char> bytes_;
  std::int64_t first_ = 1;
  std::int64_t count_ = 0;
  std::int64_t ahead_ = walk_ahead;
};

std::shared_ptr<const OpenBudgetFile> OpenBudgetFile::open(const std::string& path,
                                                           std::string& why) {
  auto refuse = [&](std::string reason) {
    why = std::move(reason);
    return nullptr;
  };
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
  return std::shared_ptr<const OpenBudgetFile>(new OpenBudgetFile(fd, size));
}

OpenBudgetFile::~OpenBudgetFile() {
  ::close(fd_);
}

std::int64_t OpenBudgetFile::read_at(void* buffer, std::int64_t n, std::int64_t offset) const {
  return input::read_at(fd_, buffer, n, offset);
}

std::unique_ptr<BudgetReader> BudgetReader::open(const std::string& path, Framing framing,
                                                 Precision precision, std::string* why) {
  auto refuse = [&](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return nullptr;
  };
  if (framing != Framing::plain && framing != Framing::marker && framing != Framing::segmented) {
    return refuse("THE BINARY FORMAT IS NOT 0, 1 OR 2");
  }
  if (precision != Precision::single && precision != Precision::double_) {
    return refuse("THE PRECISION IS NEITHER SINGLE NOR DOUBLE");
  }
  std::string reason;
  auto file = OpenBudgetFile::open(path, reason);
  if (!file) return refuse(std::move(reason));
  return over(std::move(file), framing, precision);
}

void OpenBudgetFile::read_ahead(std::int64_t bytes) const {
  // Advice only: a system that does not take it reads the file when asked.
  static_cast<void>(
      ::posix_fadvise(fd_, 0, static_cast<off_t>(std::min(bytes, size_)), POSIX_FADV_WILLNEED));
}

std::unique_ptr<BudgetReader> BudgetReader::over(std::shared_ptr<const OpenBudgetFile> file,
                                                 Framing framing, Precision precision) {
  return std::unique_ptr<BudgetReader>(new BudgetReader(std::move(file), framing, precision));
}

BudgetReader::BudgetReader(std::shared_ptr<const OpenBudgetFile> file, Framing framing,
                           Precision precision)
    : file_(std::move(file)),
      fd_(file_->descriptor()),
      framing_(framing),
      precision_(precision),
      size_(file_->size()),
      pos_(framing == Framing::segmented ? 2 : 1),
      buffer_(std::make_unique<Buffer>(fd_, size_)) {}

BudgetReader::~BudgetReader() = default;

bool BudgetReader::finish(WalkEnd why, std::int64_t where, std::int64_t value) {
  ended_ = true;
  stop_ = {why, where, value};
  if (why != WalkEnd::end_of_file) ended_in_step_ = walking_step_;
  return false;
}

bool BudgetReader::runs_out(WalkEnd why, std::int64_t where, std::int64_t value, std::string count,
                            std::int64_t count_at, std::int64_t from) {
  finish(why, where, value);
  stop_.past_end =
      CountPastEnd{std::move(count), count_at, from, std::max<std::int64_t>(size_ - (from - 1), 0)};
  return false;
}

std::int64_t BudgetReader::goes_on_at() const {
  // The step of the record the count ran out in: its header was read.
  if (!stop_.past_end || !ended_in_step_) return 0;
  // Steps as 64-bit pairs (period, step): the step after the largest one does not wrap.
  std::vector<std::pair<std::int64_t, std::int64_t>> steps;
  for (const auto& s : {ended_in_step_, last_step_}) {
    if (!s) continue;
    steps.emplace_back(s->period, s->step);
    steps.emplace_back(s->period, std::int64_t{s->step} + 1);
    steps.emplace_back(std::int64_t{s->period} + 1, 1);
  }
  const auto is_header = [&](const unsigned char* bytes) {
    const std::pair<std::int64_t, std::int64_t> id{read_int(bytes + 4), read_int(bytes)};
    if (std::ranges::find(steps, id) == steps.end()) return false;
    const RecordHeader h = read_header(bytes);
    const std::string_view label(h.label, sizeof h.label);
    return budget::is_label_text(label) && !budget::trimmed(label).empty() && h.ncol > 0 &&
           h.nrow > 0 && h.nlay != 0 && h.nlay != std::numeric_limits<std::int32_t>::min();
  };
  constexpr std::int64_t chunk = std::int64_t{64} * 1024;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(chunk + header_size));
  const std::int64_t from = stop_.past_end->piece;
  const std::int64_t end = std::min(size_, from - 1 + goes_on_reach);  // 0-based, past the last
  for (std::int64_t at = from - 1; at >= 0 && end - at >= header_size;) {
    const std::int64_t got =
        read_at(fd_, bytes.data(), std::min(chunk + header_size, end - at), at);
    if (got < header_size) break;
    for (std::int64_t k = 0; k + header_size <= got; ++k) {
      if (is_header(&bytes[static_cast<std::size_t>(k)])) return at + k + 1;
    }
    at += got - header_size + 1;
  }
  return 0;
}

bool BudgetReader::next_record(RecordInfo& rec) {
  if (ended_) return false;
  const std::int64_t start = pos_;
  walking_step_.reset();
  // At the end of the file between records: the normal end of a walk.
  if (start > size_) return finish(WalkEnd::end_of_file, start);

  std::int64_t p = start;
  std::int64_t header_pos = 0;
  std::array<unsigned char, header_size> bytes{};
  if (!step_piece(*buffer_, framing_, size_, p, header_size, header_pos) ||
      !buffer_->get(header_pos, bytes.data(), header_size)) {
    // A header cut after its step and period still tells which step the file ends in.
    std::array<unsigned char, 8> ids{};
    if (header_pos > 0 && buffer_->get(header_pos, ids.data(), 8)) {
      walking_step_ = budget::TimeStep{read_int(&ids[4]), read_int(&ids[0])};
    }
    return finish(WalkEnd::truncated, start);
  }
  const RecordHeader h = read_header(bytes.data());
  walking_step_ = h.time_step();
  // A count of zero or less gives no step over the data: the walk cannot go on.
  // A negative layer count marks a compact record.
  if (h.ncol <= 0 || h.nrow <= 0 || h.nlay == 0 ||
      h.nlay == std::numeric_limits<std::int32_t>::min()) {
    bad_header_ = h;
    return finish(WalkEnd::bad_counts, header_pos);
  }
  RecordInfo r;
  r.header = h;
  r.compact = h.nlay < 0;
  if (r.compact) r.header.nlay = -h.nlay;
  r.term = budget::term_index(std::string_view(h.label, sizeof h.label));
  r.record_position = start;
  r.header_position = header_pos;

  if (r.compact) {
    if (!walk_compact(r, p)) return false;
  } else {
    const std::int64_t from = p;
    const std::int64_t body = product(r.header.ncol, r.header.nrow,
                                      std::int64_t{r.header.nlay} * real_size(precision_), size_);
    if (body < 0 || !step_piece(*buffer_, framing_, size_, p, body, r.body_position)) {
      return runs_out(WalkEnd::truncated, start, 0, grid_counts(r.header, 3), header_pos, from);
    }
  }
  r.end_position = p;
  pos_ = p;
  last_step_ = r.header.time_step();
  rec = r;
  return true;
}

// The second header and the data of a compact record, from `p`.
bool BudgetReader::walk_compact(RecordInfo& rec, std::int64_t& p) {
  const std::int64_t start = rec.record_position;
  const std::int64_t real = real_size(precision_);
  auto cut = [&] { return finish(WalkEnd::truncated, start); };
  // A piece from `from` sized by `count` at `count_at` does not fit.
  auto short_of = [&](std::string count, std::int64_t count_at, std::int64_t from) {
    return runs_out(WalkEnd::truncated, start, 0, std::move(count), count_at, from);
  };
  auto piece = [&](std::int64_t n, std::int64_t& data) {
    return step_piece(*buffer_, framing_, size_, p, n, data);
  };
  auto count = [&](std::int64_t& data, std::int32_t& v) {
    return piece(4, data) && buffer_->get(data, &v, 4);
  };
  // Steps over n list entries of `entry` bytes each; when the file ends inside
  // one, `cut_at` is its first byte and `cut_number` its 1-based number.
  std::int64_t cut_at = 0;
  std::int64_t cut_number = 0;
  auto entries = [&](std::int64_t n, std::int64_t entry) {
    if (framing_ != Framing::segmented) {
      const std::int64_t stride = entry + (framing_ == Framing::marker ? 8 : 0);
      const std::int64_t whole = (size_ - (p - 1)) / stride;
      if (n > whole) {
        cut_at = p + whole * stride;
        cut_number = whole + 1;
        return false;
      }
      p += n * stride;
      return true;
    }
    buffer_->set_ahead(list_ahead);
    std::int64_t d = 0;
    bool whole = true;
    for (std::int64_t i = 0; i < n && whole; ++i) {
      cut_at = p;
      cut_number = i + 1;
      whole = piece(entry, d);
    }
    buffer_->set_ahead(walk_ahead);
    return whole;
  };

  std::int64_t d = 0;
  std::array<unsigned char, 4 + 3 * 8> second{};
  if (!piece(4 + 3 * real, d) || !buffer_->get(d, second.data(), 4 + 3 * real)) return cut();
  rec.method = read_int(second.data());
  const int last_method = by_connections_ ? method::named_list : method::cell_list_more;
  if (rec.method < 0 || rec.method > last_method) {
    return finish(WalkEnd::bad_method, d, rec.method);
  }
  const auto time_at = [&](std::int64_t i) {
    return real_at(&second[static_cast<std::size_t>(4 + i * real)], precision_);
  };
  rec.times = RecordTimes{time_at(0), time_at(1), time_at(2)};

  const std::int64_t layer = std::int64_t{rec.header.ncol} * rec.header.nrow;
  const std::int64_t from = p;
  switch (rec.method) {
    case method::cell_array:
    case method::cell_array_too: {
      const std::int64_t body =
          product(layer, rec.header.nlay, real, std::numeric_limits<std::int64_t>::max());
      if (body < 0 || !piece(body, rec.body_position)) {
        return short_of(grid_counts(rec.header, 3), rec.header_position, from);
      }
      return true;
    }
    case method::top_layer:
      if (layer > size_ / real || !piece(layer * real, rec.body_position)) {
        return short_of(grid_counts(rec.header, 2), rec.header_position, from);
      }
      return true;
    case method::layer_indicator:
      rec.body_position = p;
      if (layer > size_ / real || !piece(layer * 4, d) || !piece(layer * real, d)) {
        return short_of(grid_counts(rec.header, 2), rec.header_position, from);
      }
      return true;
    case method::cell_list:
    case method::cell_list_more: {
      rec.body_position = p;
      std::int32_t m = 1;
      if (rec.method == method::cell_list_more) {
        if (!count(d, m)) return cut();
        if (m < 1) return finish(WalkEnd::bad_values, d, m);
        const std::int64_t m_at = d;
        const std::int64_t names = p;
        if (m > 1 && !piece(16 * std::int64_t{m - 1}, d)) {
          return short_of("NVAL " + std::to_string(m), m_at, names);
        }
      }
      std::int32_t n = 0;
      if (!count(d, n)) return cut();
      if (n < 0) return finish(WalkEnd::bad_list, d, n);
      rec.entries = n;
      rec.per_entry = m;
      const std::int64_t first_entry = p;
      if (!entries(n, 4 + real * m)) {
        // NVAL sizes the entries too: it is named when it is more than 1.
        return short_of(m > 1 ? "NVAL " + std::to_string(m) + " AND NLIST " + std::to_string(n)
                              : "NLIST " + std::to_string(n),
                        d, first_entry);
      }
      return true;
    }
    case method::named_list: {
      // Four names of 16 characters (the fourth the package's), NDAT, NDAT-1
      // auxiliary names, NLIST, then NLIST entries of ID1, ID2 and NDAT reals.
      rec.body_position = p;
      constexpr std::int64_t names_size = 64;
      std::array<char, names_size> names{};
      if (!piece(names_size, d) || !buffer_->get(d, names.data(), names_size)) return cut();
      std::memcpy(rec.package, names.data() + 48, sizeof rec.package);
      std::int32_t m = 0;
      if (!count(d, m)) return cut();
      if (m < 1) return finish(WalkEnd::bad_data_count, d, m);
      const std::int64_t m_at = d;
      const std::int64_t aux_names = p;
      if (m > 1 && !piece(16 * std::int64_t{m - 1}, d)) {
        return short_of("NDAT " + std::to_string(m), m_at, aux_names);
      }
      std::int32_t n = 0;
      if (!count(d, n)) return cut();
      if (n < 0) return finish(WalkEnd::bad_entry_count, d, n);
      rec.entries = n;
      rec.per_entry = m;
      const std::int64_t first_entry = p;
      if (!entries(n, entry_ids_size(method::named_list) + real * m)) {
        return runs_out(WalkEnd::cut_entry, cut_at, cut_number,
                        m > 1 ? "NDAT " + std::to_string(m) + " AND NLIST " + std::to_string(n)
                              : "NLIST " + std::to_string(n),
                        d, first_entry);
      }
      return true;
    }
    default:
      return cut();
  }
}

bool BudgetReader::next_matching(const std::function<bool(const RecordHeader&)>& pick,
                                 std::int64_t bytes, RecordInfo& rec) {
  RecordInfo r;
  while (next_record(r)) {
    if (!pick(r.header)) continue;
    // cell_values takes its own count of values from the body's first byte, whatever the header
    // says. Read by connections, a body holds its own count of values (cells or connections), which
    // the walk has found whole in the file.
    if (is_cell_array(r.method) && !by_connections_) {
      // Compared in values, not bytes: a grid's count may be as large as 64 bits allow.
      if (bytes / 4 > (size_ - (r.body_position - 1)) / real_size(precision_)) {
        return finish(WalkEnd::truncated, r.record_position);
      }
    }
    rec = r;
    return true;
  }
  return false;
}

template <class T, class Take>
BodyResult BudgetReader::read_values_of(const RecordInfo& rec, std::span<T> cell_values,
                                        std::int64_t cells, Take&& take) const {
  if (is_cell_array(rec.method)) {
    return read_values(fd_, precision_, rec.body_position, cell_values) ? BodyResult{}
                                                                        : too_short();
  }
  const std::int64_t layer = std::int64_t{rec.header.ncol} * rec.header.nrow;
  if (!is_list(rec.method)) std::ranges::fill(cell_values, T{0});
  if (rec.method == method::top_layer) {
    if (layer > cells) return {BodyStatus::bad_cell, cells + 1, rec.body_position};
    const bool whole = read_values(fd_, precision_, rec.body_position,
                                   cell_values.first(static_cast<std::size_t>(layer)));
    return whole ? BodyResult{} : too_short();
  }

  // Lists and layer arrays: read in runs through a buffer of this call's own.
  Buffer data(fd_, size_);
  data.set_ahead(list_ahead);
  const std::int64_t last = rec.end_position - 1;
  std::int64_t p = rec.body_position;
  std::int64_t d = 0;
  const Precision precision = precision_;
  const std::int64_t real = real_size(precision);

  if (rec.method == method::layer_indicator) {
    // The values in a run of their own, beside that of the layers.
    Buffer value_run(fd_, size_);
    value_run.set_ahead(list_ahead);
    std::int64_t values = 0;
    if (!step_piece(data, framing_, last, p, layer * 4, d) ||
        !step_piece(data, framing_, last, p, layer * real, values)) {
      return too_short();
    }
    for (std::int64_t q = 0; q < layer; ++q) {
      const std::int64_t at = d + 4 * q;
      std::int32_t k = 0;
      std::array<unsigned char, 8> value{};
      if (!data.get(at, &k, 4) || !value_run.get(values + real * q, value.data(), real)) {
        return too_short();
      }
      // The cell (k - 1) x layer + q must lie in cell_values.
      if (k < 1 || q >= cells || k - 1 > (cells - 1 - q) / layer) {
        return {BodyStatus::bad_layer, k, at};
      }
      cell_values[static_cast<std::size_t>((k - 1) * layer + q)] =
          value_as<T>(value.data(), precision);
    }
    return {};
  }
  if (rec.method == method::named_list &&
      !step_piece(data, framing_, last, p, std::int64_t{64}, d)) {
    return too_short();
  }
  if (rec.method == method::cell_list_more || rec.method == method::named_list) {
    if (!expect_count(data, framing_, last, p, rec.per_entry)) return too_short();
    if (rec.per_entry > 1 &&
        !step_piece(data, framing_, last, p, 16 * std::int64_t{rec.per_entry - 1}, d)) {
      return too_short();
    }
  }
  if (!expect_count(data, framing_, last, p, rec.entries)) return too_short();
  return each_list_entry<T>(data, framing_, precision, rec, last, p, cells, take);
}

BodyResult BudgetReader::read_body(const RecordInfo& rec, std::span<float> cell_values) const {
  if (is_list(rec.method)) std::ranges::fill(cell_values, 0.0f);
  return read_values_of(rec, cell_values, static_cast<std::int64_t>(cell_values.size()),
                        [&](std::int64_t cell, float v) {
                          float& b = cell_values[static_cast<std::size_t>(cell)];
                          b = b + v;
                        });
}

BodyResult BudgetReader::read_body(const RecordInfo& rec, std::span<double> values) const {
  if (is_list(rec.method)) std::ranges::fill(values, 0.0);
  return read_values_of(rec, values, static_cast<std::int64_t>(values.size()),
                        [&](std::int64_t cell, double v) {
                          double& b = values[static_cast<std::size_t>(cell)];
                          b = b + v;
                        });
}

BodyResult BudgetReader::read_list(const RecordInfo& rec, std::int64_t cells,
                                   std::vector<budget::CellValue>& entries) const {
  entries.clear();
  entries.reserve(static_cast<std::size_t>(std::max<std::int64_t>(rec.entries, 0)));
  return read_values_of(rec, std::span<double>(), cells, [&](std::int64_t cell, double v) {
    entries.push_back({cell, v});
  });
}

}  // namespace keduza::input
