#include "support/budget_writer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace keduza::testing {
namespace {

// Written independently of the reader: the end marker bounds are 62, 16381
// and 4194300 (not 63, 16383, 4194303).
std::size_t end_size(std::int64_t L) {
  if (L <= 62) return 1;
  if (L <= 16381) return 2;
  if (L <= 4194300) return 3;
  return 4;
}

std::string float_bytes(const std::vector<float>& values) {
  std::string out(values.size() * sizeof(float), '\0');
  if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

}  // namespace

std::string int_bytes(std::int32_t v) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &v, 4);
  return out;
}

std::string length_marker(std::int64_t L) {
  const auto v = static_cast<std::uint32_t>(L) << 2;
  unsigned n = 0;
  while (n < 3 && (v >> (8 * (n + 1))) != 0) ++n;
  std::string out;
  out += static_cast<char>((v & 0xFCu) | n);
  for (unsigned k = 1; k <= n; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFFu);
  return out;
}

std::size_t end_marker_length(std::int64_t L) {
  return end_size(L);
}

BudgetFileWriter::BudgetFileWriter(input::Framing framing) : framing_(framing) {
  if (framing_ == input::Framing::segmented) bytes_ += 'K';
}

BudgetFileWriter& BudgetFileWriter::add(const BudgetRecord& r) {
  std::string header = int_bytes(r.kstp) + int_bytes(r.kper);
  std::string label = r.label.substr(0, 16);
  label.resize(16, ' ');
  header += label + int_bytes(r.ncol) + int_bytes(r.nrow) + int_bytes(r.nlay);
  const std::string body = float_bytes(r.values);

  switch (framing_) {
    case input::Framing::plain:
      bytes_ += header + body;
      break;
    case input::Framing::marker: {
      const std::string hm = int_bytes(36);
      const std::string bm = int_bytes(static_cast<std::int32_t>(body.size()));
      bytes_ += hm + header + hm + bm + body + bm;
      break;
    }
    case input::Framing::segmented: {
      const std::int64_t hL = r.header_L >= 0 ? r.header_L : 36;
      const std::int64_t bL = r.body_L >= 0 ? r.body_L : static_cast<std::int64_t>(body.size());
      // End marker bytes are never examined; 0xEE makes a misread visible.
      bytes_ += length_marker(hL) + header + std::string(end_size(hL), '\xEE');
      bytes_ += length_marker(bL) + body + std::string(end_size(bL), '\xEE');
      break;
    }
  }
  return *this;
}

BudgetFileWriter& BudgetFileWriter::raw(std::string_view bytes) {
  bytes_ += bytes;
  return *this;
}

void BudgetFileWriter::write(const std::filesystem::path& path) const {
  write_file(path, bytes_);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ScratchDir::ScratchDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "keduza-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "cannot create " << templ;
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace keduza::testing
