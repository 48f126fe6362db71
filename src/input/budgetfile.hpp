// The budget file scanner: binary records (36-byte header and one float per
// cell) in the plain, marker or segmented framing. Read positions are 64-bit;
// bodies of records that are not picked are stepped over without being read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "budget/tables.hpp"
#include "input/zonefile.hpp"
#include "textio/diagnostics.hpp"
#include "textio/lines.hpp"

namespace keduza::input {

enum class Framing : std::int32_t { plain = 0, marker = 1, segmented = 2 };

struct RecordHeader {
  std::int32_t kstp = 0;
  std::int32_t kper = 0;
  char label[16] = {};
  std::int32_t ncol = 0;
  std::int32_t nrow = 0;
  std::int32_t nlay = 0;
};

// One picked record: its header, where its header and body start (1-based
// bytes), and its term index.
struct PickedRecord {
  RecordHeader header;
  std::int64_t header_position = 0;
  std::int64_t body_position = 0;
  int term = 0;
};

// Why a walk over the file ended.
enum class ScanEnd {
  end_of_file,  // at a record boundary: the normal end
  truncated,    // inside a record (partial header, body, length or end marker)
  bad_counts,   // a header with a zero or negative count: cannot be stepped over
};

// Segmented framing: size of the end marker that follows a length marker of value L.
int end_marker_size(std::int64_t L);

// Walks the records of one budget file, yielding the picked ones.
class BudgetReader {
 public:
  // Opens `path` read-only; nullptr when it cannot be opened (it is never
  // created), with the reason in `*why` when given. Only a regular file or a
  // block device (both read by byte position) is accepted; the open never
  // waits (a pipe without a writer is refused at once).
  static std::unique_ptr<BudgetReader> open(const std::string& path, Framing framing,
                                            std::string* why = nullptr);
  ~BudgetReader();
  BudgetReader(const BudgetReader&) = delete;
  BudgetReader& operator=(const BudgetReader&) = delete;

  // Advances to the next record whose KSTP and KPER match `sel` and reads
  // B.size() values from the start of its body into B. False when the walk
  // has ended; end() then says why and position() where (1-based byte).
  bool next_picked(const Selection& sel, std::span<float> B, PickedRecord& rec);

  // As next_picked, but only finds the record and checks that `bytes` from
  // the start of its body lie in the file; read_body() reads them.
  bool next_located(const Selection& sel, std::int64_t bytes, PickedRecord& rec);
  // As next_located, for the records whose header `pick` accepts.
  bool next_matching(const std::function<bool(const RecordHeader&)>& pick, std::int64_t bytes,
                     PickedRecord& rec);

  // Reads B.size() values from the start of the body of `rec`; false when
  // fewer could be read (the file changed since it was opened, or failed).
  // May be called from several threads at once.
  bool read_body(const PickedRecord& rec, std::span<float> B) const;

  // Why the walk ended and where: the start of the record cut short
  // (truncated), the first byte of the header (bad_counts), or one past the
  // file's last byte (end_of_file).
  ScanEnd end() const { return end_; }
  std::int64_t position() const { return end_position_; }
  // The header with bad counts that ended the walk.
  const RecordHeader& bad_header() const { return bad_header_; }

 private:
  BudgetReader(int fd, Framing framing, std::int64_t size);
  bool finish(ScanEnd why, std::int64_t where);

  int fd_;
  Framing framing_;
  std::int64_t size_;              // bytes, taken when opened
  std::int64_t pos_;               // 1-based read position: the start of the next record
  std::int64_t record_start_ = 0;  // where the last record found starts
  bool ended_ = false;
  ScanEnd end_ = ScanEnd::end_of_file;
  std::int64_t end_position_ = 0;
  RecordHeader bad_header_;
};

}  // namespace keduza::input
