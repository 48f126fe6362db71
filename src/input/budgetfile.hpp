// The budget file reader: binary records in the plain, marker or segmented
// framing, each a 36-byte header and either one value per cell (full grid) or,
// after a second header, a compact form (a list of cells, a layer array, a
// single layer). Reals are 32- or 64-bit. Read positions are 64-bit; the data
// of records that are not picked is stepped over without being read.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "budget/exact_tables.hpp"
#include "budget/tables.hpp"
#include "budget/time_step.hpp"
#include "textio/diagnostics.hpp"
#include "textio/lines.hpp"

namespace keduza::input {

enum class Framing : std::int32_t { plain = 0, marker = 1, segmented = 2 };

// Width of every real in the file (bodies, list values, the second header's
// times). Values are rounded to the nearest float as they are read.
enum class Precision : std::int32_t { single = 0, double_ = 1 };

constexpr std::int64_t real_size(Precision p) {
  return p == Precision::double_ ? 8 : 4;
}

// A record's header in the order stored: the step before the period.
struct RecordHeader {
  std::int32_t step = 0;
  std::int32_t period = 0;
  char label[16] = {};
  std::int32_t ncol = 0;
  std::int32_t nrow = 0;
  std::int32_t nlay = 0;  // as stored: negative in a compact record
  budget::TimeStep time_step() const { return {period, step}; }
};

// The second header of a compact record, widened to double.
struct RecordTimes {
  double step_length = 0;  // DELT
  double period_time = 0;  // PERTIM
  double total_time = 0;   // TOTIM
};

// How a record stores its values: the method code of its second header, or
// full_grid for a record without one. Codes 0 to 5 are read in every file,
// named_list only in a file read by connections.
namespace method {
inline constexpr int full_grid = -1;       // a value per cell, no second header
inline constexpr int cell_array = 0;       // a value per cell
inline constexpr int cell_array_too = 1;   // a value per cell (as 0)
inline constexpr int cell_list = 2;        // entries of a cell number and a value
inline constexpr int layer_indicator = 3;  // a layer number per column, then a value per column
inline constexpr int top_layer = 4;        // a value per column, all in layer 1
inline constexpr int cell_list_more = 5;   // entries of a cell number and several values
inline constexpr int named_list = 6;       // entries of two cell numbers and values, named
}  // namespace method

// One record found by the walk: what is needed to tell it and to read its
// data later with read_body(). Positions are 1-based bytes.
struct RecordInfo {
  RecordHeader header;  // nlay made positive for a compact record
  int method = method::full_grid;
  int term = 0;  // budget::term_index(label)
  bool compact = false;
  std::optional<RecordTimes> times;  // compact records only
  std::int64_t record_position = 0;  // first byte, leading marker included
  std::int64_t header_position = 0;
  // Full grid and methods 0, 1, 4: the first value. Methods 2, 3, 5, 6: the
  // first byte after the second header, markers included.
  std::int64_t body_position = 0;
  std::int64_t end_position = 0;  // one past the record's last byte
  std::int64_t entries = 0;       // methods 2, 5 and 6: the list's count n (NLIST)
  std::int32_t per_entry = 1;     // methods 5 and 6: values per entry m (NDAT)
  char package[16] = {};          // method 6: the package name, as stored
};
enum class WalkEnd {
  end_of_file,
  truncated,   // position: the start of the record cut short
  bad_counts,  // a zero or negative column or row count, or no layers
  bad_method,  // a method code outside 0 to 5; value: the code
  bad_list,    // a negative list count n; value: n
  bad_values,  // values per list entry m below 1; value: m
  bad_cell,    // a list's cell number outside the grid; value: the cell number
  bad_layer,   // a layer array entry outside the grid; value: the layer
  // Method 6 (files read by connections) only:
  bad_data_count,   // NDAT below 1; position: NDAT's byte; value: NDAT
  bad_entry_count,  // a negative NLIST; position: NLIST's byte; value: NLIST
  cut_entry,        // the file ends inside an entry; position: its first byte; value: its number
};

// A piece of a record sized by one of its counts that does not fit in the
// rest of the file: the file is cut short, or the count is wrong (or the
// record not of the file's precision); BudgetReader::goes_on_at() tells which.
struct CountPastEnd {
  std::string count;          // the count as the file names it and its value: "NDAT 7"
  std::int64_t position = 0;  // the count's first byte (the header's, for the header's counts)
  std::int64_t piece = 0;     // the first byte of the piece it sizes (its marker's, if any)
  std::int64_t left = 0;      // bytes of the file from there on
};

// Where and why a walk ended: `position` is the first byte of the piece at
// fault (the record's start for truncated, one past the last byte at the end
// of the file) and `value` the offending number. A truncated or cut_entry stop
// at a piece sized by a count names the count in `past_end`.
struct WalkStop {
  WalkEnd why = WalkEnd::end_of_file;
  std::int64_t position = 0;
  std::int64_t value = 0;
  std::optional<CountPastEnd> past_end = {};
};

// What read_body() made of a record's data.
enum class BodyStatus { ok, too_short, bad_cell, bad_layer };
struct BodyResult {
  BodyStatus status = BodyStatus::ok;
  std::int64_t value = 0;     // bad_cell: the cell number; bad_layer: the layer
  std::int64_t position = 0;  // the byte where that value stands
  explicit operator bool() const { return status == BodyStatus::ok; }
};

// The record header: KSTP, KPER, a 16-byte label, NCOL, NROW, NLAY, each
// number a little-endian 32-bit integer.
constexpr std::int64_t header_size = 36;
// Marker framing: the 32-bit byte count before and after each piece.
constexpr std::int64_t marker_size = 4;

// The little-endian 32-bit integer at `bytes`.
std::int32_t read_int(const unsigned char* bytes);

// The header whose header_size bytes start at `bytes`, as stored.
RecordHeader read_header(const unsigned char* bytes);

// Segmented framing: the length marker L at the 1-based `pos` of `bytes`, and
// `pos` moved past it; -1 when its first byte lies past the end of `bytes`.
// Further bytes past the end read as 0; the caller sees from `pos` that the
// marker was cut.
std::int64_t read_length_marker(std::span<const unsigned char> bytes, std::int64_t& pos);

// Segmented framing: size of the end marker that follows a length marker of value L.
int end_marker_size(std::int64_t L);

// A budget file open for reading by byte position; closed when the last
// reader over it goes. Its size is taken when it is opened.
class OpenBudgetFile {
 public:
  // Opens `path` read-only; nullptr when it cannot be opened (it is never
  // created), with the reason in `why`. Only a regular file or a block device
  // (both read by byte position) is accepted; the open never waits (a pipe
  // without a writer is refused at once).
  static std::shared_ptr<const OpenBudgetFile> open(const std::string& path, std::string& why);
  ~OpenBudgetFile();
  OpenBudgetFile(const OpenBudgetFile&) = delete;
  OpenBudgetFile& operator=(const OpenBudgetFile&) = delete;

  int descriptor() const { return fd_; }
  // Asks the system to read the first `bytes` ahead, while the caller does
  // other work (the next run's file while this one is accounted).
  void read_ahead(std::int64_t bytes) const;
  std::int64_t size() const { return size_; }
  // Reads up to `n` bytes at the 0-based `offset`; the count read, fewer than
  // `n` only at the end of the file or on an error. Safe from several threads.
  std::int64_t read_at(void* buffer, std::int64_t n, std::int64_t offset) const;

 private:
  OpenBudgetFile(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::int64_t size_;
};

// Walks the records of one budget file.
class BudgetReader {
 public:
  // Opens `path` read-only; nullptr when it cannot be opened (it is never
  // created), with the reason in `*why` when given. Only a regular file or a
  // block device (both read by byte position) is accepted; the open never
  // waits (a pipe without a writer is refused at once).
  static std::unique_ptr<BudgetReader> open(const std::string& path, Framing framing,
                                            Precision precision = Precision::single,
                                            std::string* why = nullptr);
  // A walk from the start over a file already open (as the probe holds it),
  // which must not be null; the reader shares the file, which stays open
  // while either holds it. Never opens anything.
  static std::unique_ptr<BudgetReader> over(std::shared_ptr<const OpenBudgetFile> file,
                                            Framing framing, Precision precision);

  // A file read by connections (off unless set, before the walk starts):
  // method 6 records are walked (names, NDAT, auxiliary names, NLIST, entries
  // of two cell numbers and NDAT reals) instead of ending the walk as a bad
  // method, and a record of one value per cell or connection is found whatever
  // its count (value_count() tells it; the caller checks it).
  void read_by_connections(bool on) { by_connections_ = on; }
  bool by_connections() const { return by_connections_; }
  // Values of a full-grid or method 0 or 1 record: its three counts multiplied.
  // A product beyond 64 bits saturates at the largest value.
  static std::int64_t value_count(const RecordInfo& rec) {
    std::int64_t n = 0;
    if (__builtin_mul_overflow(std::int64_t{rec.header.ncol} * rec.header.nrow, rec.header.nlay,
                               &n)) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return n;
  }
  ~BudgetReader();
  BudgetReader(const BudgetReader&) = delete;
  BudgetReader& operator=(const BudgetReader&) = delete;

  Framing framing() const { return framing_; }
  Precision precision() const { return precision_; }
  const std::shared_ptr<const OpenBudgetFile>& file() const { return file_; }

  // Advances to the next record in file order, reading its headers but not
  // its data (a segmented list's markers are read to step over it). False
  // when the walk has ended: stop() says why and where.
  bool next_record(RecordInfo& rec);

  // Advances to the next record whose header `pick` accepts, reading its
  // headers but not its data; a full-grid body must hold the values of
  // `bytes` / 4 cells from its first byte, else the walk ends as truncated.
  // False when the walk has ended: stop() says why and where.
  bool next_matching(const std::function<bool(const RecordHeader&)>& pick, std::int64_t bytes,
                     RecordInfo& rec);

  // Fills cell_values with one value per cell of `rec`: a full-grid body's first
  // cell_values.size() values, or a compact record expanded (zero, then each list entry
  // added in order). May be called from several threads at once.
  BodyResult read_body(const RecordInfo& rec, std::span<float> cell_values) const;
  // The same with every value's bits as stored (a 32-bit value widened); a
  // list's entries are added in double.
  BodyResult read_body(const RecordInfo& rec, std::span<double> values) const;
  // A list record (is_list): its entries into `entries` (cleared first) in
  // file order, each cell 0-based and checked to lie below `cells`, each value
  // as stored (method 6: ID1 and the first of the NDAT reals).
  BodyResult read_list(const RecordInfo& rec, std::int64_t cells,
                       std::vector<budget::CellValue>& entries) const;
  // A value per cell (or, read by connections, per connection), in cell order.
  static constexpr bool is_cell_array(int method) {
    return method == method::full_grid || method == method::cell_array ||
           method == method::cell_array_too;
  }
  // Lists name their cells one entry at a time.
  static constexpr bool is_list(int method) {
    return method == method::cell_list || method == method::cell_list_more ||
           method == method::named_list;
  }

  const WalkStop& stop() const { return stop_; }
  // The step of the record the walk ended in, when its header was read as far
  // as its step and period (a record cut or bad after them); nullopt otherwise.
  const std::optional<budget::TimeStep>& ended_in_step() const { return ended_in_step_; }
  // A walk that ended at a count past the end (stop().past_end): the first
  // byte of a record header, within 64 MiB from the piece the count sizes, of
  // the step of that record or of the record before, or of the step after
  // either. There the file goes on: the count is wrong (or a record not of the
  // file's precision) rather than the file cut short. 0 when none stands
  // there. Reads the file; for a message, not for every walk.
  std::int64_t goes_on_at() const;
  // The header (as stored) of the record that ended the walk with bad counts.
  const RecordHeader& bad_header() const { return bad_header_; }

 private:
  class Buffer;
  BudgetReader(std::shared_ptr<const OpenBudgetFile> file, Framing framing, Precision precision);
  bool finish(WalkEnd why, std::int64_t where, std::int64_t value = 0);
  // Ends the walk as finish(why, where, value) where a piece sized by `count`
  // (its name and value) at `count_at` does not fit in the file from `from` on.
  bool runs_out(WalkEnd why, std::int64_t where, std::int64_t value, std::string count,
                std::int64_t count_at, std::int64_t from);
  bool walk_compact(RecordInfo& rec, std::int64_t& p);
  // The body of `rec` into cell_values (zeroed first unless a list); a list's entries go
  // to take(cell, value) instead, cells below `cells`.
  template <class T, class Take>
  BodyResult read_values_of(const RecordInfo& rec, std::span<T> cell_values, std::int64_t cells,
                            Take&& take) const;

  std::shared_ptr<const OpenBudgetFile> file_;
  int fd_;
  Framing framing_;
  Precision precision_;
  std::int64_t size_;  // bytes, taken when opened
  std::int64_t pos_;   // 1-based read position: the start of the next record
  bool ended_ = false;
  bool by_connections_ = false;
  WalkStop stop_;
  RecordHeader bad_header_;
  std::optional<budget::TimeStep>
      walking_step_;  // of the record being walked, once its header is read
  std::optional<budget::TimeStep> ended_in_step_;
  std::optional<budget::TimeStep> last_step_;  // of the last record walked whole
  std::unique_ptr<Buffer> buffer_;             // read-ahead of the walk
};

}  // namespace keduza::input
