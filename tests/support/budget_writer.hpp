// Builds budget files for tests: records of given header values and floats in
// the plain, marker or segmented framing, plus raw bytes for damaged files.
//
//   BudgetFileWriter w(input::Framing::marker);
//   w.add({.label = "         STORAGE", .ncol = 2, .nrow = 2, .nlay = 1,
//          .values = {1, 2, 3, 4}});
//   w.write(dir.file("budget.dat"));
#pragma once

#include <cstdint>
#include <filesystem>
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

class BudgetFileWriter {
 public:
  // The segmented framing starts with its one-byte file head.
  explicit BudgetFileWriter(input::Framing framing);

  BudgetFileWriter& add(const BudgetRecord& record);
  // Bytes as they stand (a damaged tail, a stray marker).
  BudgetFileWriter& raw(std::string_view bytes);

  const std::string& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  void write(const std::filesystem::path& path) const;

 private:
  input::Framing framing_;
  std::string bytes_;
};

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
