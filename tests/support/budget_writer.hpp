// Builds budget files for tests: full-grid and compact records of given header
// values in the plain, marker or segmented framing, with 32- or 64-bit reals,
// plus raw bytes for damaged files.
//
//   BudgetFileWriter w(input::Framing::marker);
//   w.add({.label = "         STORAGE", .ncol = 2, .nrow = 2, .nlay = 1,
//          .values = {1, 2, 3, 4}});
//   w.add_compact({.label = "           WELLS", .ncol = 2, .nrow = 2, .nlay = 1,
//                       .method = 2, .entries = {{3, -0.5}}});
//   w.write(dir.file("budget.dat"));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/budgetfile.hpp"

namespace keduza::testing {

struct BudgetRecord {
  std::int32_t kstp = 1;
  std::int32_t kper = 1;
  std::string label = "         STORAGE";  // blank-padded or cut to 16 characters
  std::int32_t ncol = 0;
  std::int32_t nrow = 0;
  std::int32_t nlay = 0;
  std::vector<float> values;  // the body as written; its length need not match the counts
  // Segmented framing only: the L of the header's and the body's length
  // markers; -1 writes the true length (36 and 4 x values).
  std::int64_t header_L = -1;
  std::int64_t body_L = -1;
};

struct ListEntry {
  std::int32_t cell = 1;  // 1-based
  double value = 0;
  std::vector<double> aux;  // method 5: m - 1 values
};

// A compact record: the header with a negative layer count (nlay is given
// positive), the second header, then the data of its method code.
struct CompactRecord {
  std::int32_t kstp = 1;
  std::int32_t kper = 1;
  std::string label = "         STORAGE";
  std::int32_t ncol = 0;
  std::int32_t nrow = 0;
  std::int32_t nlay = 0;
  std::int32_t method = 2;
  double step_length = 1;
  double period_time = 1;
  double total_time = 1;
  std::vector<double> values;          // methods 0, 1, 3 and 4
  std::vector<std::int32_t> layers;    // method 3
  std::vector<ListEntry> entries;      // methods 2 and 5
  std::vector<std::string> aux_names;  // method 5: one per auxiliary value
  // Counts written in place of the true ones (damaged files).
  std::optional<std::int32_t> count;      // n
  std::optional<std::int32_t> per_entry;  // m
};

class BudgetFileWriter {
 public:
  // The segmented framing starts with its one-byte file head.
  explicit BudgetFileWriter(input::Framing framing,
                            input::Precision precision = input::Precision::single);

  BudgetFileWriter& add(const BudgetRecord& record);
  BudgetFileWriter& add_compact(const CompactRecord& record);
  // Bytes as they stand (a damaged tail, a stray marker).
  BudgetFileWriter& raw(std::string_view bytes);

  const std::string& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  void write(const std::filesystem::path& path) const;

 private:
  // One piece (header, body, count, entry, ...) with the framing's markers.
  void piece(const std::string& data, std::int64_t L = -1);
  std::string real_bytes(double v) const;

  input::Framing framing_;
  input::Precision precision_;
  std::string bytes_;
};

// The compact twin of a full-grid record: method 0 or 1 keeps every value;
// methods 2 and 5 list the cells that are not zero, in cell order (method 5
// with one auxiliary value); method 3 takes per column the layer of its one
// value that is not zero (layer 1 when all are); method 4 takes layer 1, and
// the others must be zero.
CompactRecord compact_twin(const BudgetRecord& record, std::int32_t method);

// Segmented framing: the length marker of L (1 to 4 bytes) and the size of
// the end marker that follows a header or body led by it.
std::string length_marker(std::int64_t L);
std::size_t end_marker_length(std::int64_t L);

// Little-endian bytes of a 32-bit integer.
std::string int_bytes(std::int32_t v);

void write_file(const std::filesystem::path& path, std::string_view bytes);
// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// A fresh folder under the system's temporary folder, removed with its contents.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace keduza::testing
