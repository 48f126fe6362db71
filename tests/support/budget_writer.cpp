/*
 * Assembles a budget file in memory as one byte string and writes it out in one go. The add
 * functions cut a record into pieces, and piece() wraps each in the markers of the framing, while
 * real_bytes() sets the width of the reals. Bytes land in call order, so the calls must follow the
 * order of the file. compact_twin() derives a compact record from a full-grid one. The file
 * helpers report most failures as test failures and let the test go on.
 */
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
  // The size can differ from that of the length marker: L = 63 takes two bytes here, but its
  // length marker is still one byte, since 63 x 4 = 252 fits in 8 bits.
  if (L <= 62) return 1;
  if (L <= 16381) return 2;
  if (L <= 4194300) return 3;
  return 4;
}

}  // namespace

std::string int_bytes(std::int32_t v) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &v, 4);
  return out;
}

// The low two bits of the first byte count the bytes that follow, and the rest is L shifted left
// by two, lowest byte first. L = 100 gives 400 = 0x190, so one byte follows: 0x91, 0x01. L must
// stay below 2^30, or the shift loses its top bits.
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

BudgetFileWriter::BudgetFileWriter(input::Framing framing, input::Precision precision)
    : framing_(framing), precision_(precision) {
  // Added on construction so that it precedes every piece, including files built from raw() alone.
  if (framing_ == input::Framing::segmented) bytes_ += 'K';
}

std::string BudgetFileWriter::real_bytes(double v) const {
  if (precision_ == input::Precision::double_) {
    std::string out(8, '\0');
    std::memcpy(out.data(), &v, 8);
    return out;
  }
  const auto f = static_cast<float>(v);
  std::string out(4, '\0');
  std::memcpy(out.data(), &f, 4);
  return out;
}

void BudgetFileWriter::piece(const std::string& data, std::int64_t L) {
  switch (framing_) {
    case input::Framing::plain:
      bytes_ += data;
      break;
    case input::Framing::marker: {
      // The marker is the true byte count, the same before and after the data; L has no effect in
      // this framing.
      const std::string m = int_bytes(static_cast<std::int32_t>(data.size()));
      bytes_ += m + data + m;
      break;
    }
    case input::Framing::segmented: {
      // A given L sets both the length marker and the size of the end marker, while the data stays
      // as it is. With L = 100, a 36-byte header is announced as 100 bytes and followed by a
      // two-byte end marker.
      if (L < 0) L = static_cast<std::int64_t>(data.size());
      // End marker bytes are never examined; 0xEE makes a misread visible.
      bytes_ += length_marker(L) + data + std::string(end_size(L), '\xEE');
      break;
    }
  }
}

namespace {

std::string header_bytes(std::int32_t kstp, std::int32_t kper, const std::string& name,
                         std::int32_t ncol, std::int32_t nrow, std::int32_t nlay) {
  // The label is cut, then padded, to 16 characters, which keeps the header at 36 bytes: five
  // 4-byte integers and the label. The precision does not change this.
  std::string label = name.substr(0, 16);
  label.resize(16, ' ');
  return int_bytes(kstp) + int_bytes(kper) + label + int_bytes(ncol) + int_bytes(nrow) +
         int_bytes(nlay);
}

}  // namespace

BudgetFileWriter& BudgetFileWriter::add(const BudgetRecord& r) {
  std::string body;
  for (const float v : r.values) body += real_bytes(v);
  piece(header_bytes(r.kstp, r.kper, r.label, r.ncol, r.nrow, r.nlay), r.header_L);
  piece(body, r.body_L);
  return *this;
}

BudgetFileWriter& BudgetFileWriter::add_compact(const CompactRecord& r) {
  piece(header_bytes(r.kstp, r.kper, r.label, r.ncol, r.nrow, -r.nlay));
  piece(int_bytes(r.method) + real_bytes(r.step_length) + real_bytes(r.period_time) +
        real_bytes(r.total_time));
  auto reals = [&](const std::vector<double>& values) {
    std::string out;
    for (const double v : values) out += real_bytes(v);
    return out;
  };
  // An override changes only the number written; the loops below still write every entry. A count
  // of 5 with two entries thus gives a list that ends early.
  const auto n = r.count.value_or(static_cast<std::int32_t>(r.entries.size()));
  switch (r.method) {
    case 0:
    case 1:
    case 4:
      piece(reals(r.values));
      break;
    case 3: {
      std::string layers;
      for (const std::int32_t k : r.layers) layers += int_bytes(k);
      piece(layers);
      piece(reals(r.values));
      break;
    }
    case 2:
      piece(int_bytes(n));
      // Each entry is a piece of its own, with its own markers, not part of one long list.
      for (const ListEntry& e : r.entries) piece(int_bytes(e.cell) + real_bytes(e.value));
      break;
    case 5: {
      // Counts the value itself too, so one auxiliary name gives 2.
      const auto m = r.per_entry.value_or(static_cast<std::int32_t>(r.aux_names.size()) + 1);
      piece(int_bytes(m));
      // Without names the piece is left out altogether; an empty one would still put markers into
      // the marker and segmented framings.
      if (!r.aux_names.empty()) {
        std::string names;
        for (const std::string& a : r.aux_names) {
          std::string name = a.substr(0, 16);
          name.resize(16, ' ');
          names += name;
        }
        piece(names);
      }
      piece(int_bytes(n));
      for (const ListEntry& e : r.entries) {
        piece(int_bytes(e.cell) + real_bytes(e.value) + reals(e.aux));
      }
      break;
    }
    default:
      break;
  }
  return *this;
}

CompactRecord compact_twin(const BudgetRecord& r, std::int32_t method) {
  // The times are made up from the step numbers so that steps can be told apart: step 2 of period
  // 1 gets 20 and 120.
  CompactRecord c{.kstp = r.kstp,
                  .kper = r.kper,
                  .label = r.label,
                  .ncol = r.ncol,
                  .nrow = r.nrow,
                  .nlay = r.nlay,
                  .method = method,
                  .step_length = 1.5,
                  .period_time = 10.0 * r.kstp,
                  .total_time = 100.0 * r.kper + 10.0 * r.kstp};
  // Cells in one layer. Method 3 divides by it, so it must not be zero when there are values, and
  // method 4 needs at least this many values.
  const std::size_t layer = std::size_t(r.ncol) * std::size_t(r.nrow);
  switch (method) {
    case 0:
    case 1:
      c.values.assign(r.values.begin(), r.values.end());
      break;
    case 2:
    case 5:
      if (method == 5) c.aux_names = {"IFACE"};
      for (std::size_t i = 0; i < r.values.size(); ++i) {
        if (r.values[i] == 0.0f) continue;
        // Cell numbers run on through the layers from 1, so index 0 of layer 2 in a 2 x 2 grid is
        // cell 5.
        c.entries.push_back({static_cast<std::int32_t>(i + 1), r.values[i], {}});
        if (method == 5) c.entries.back().aux = {6.0};
      }
      break;
    case 3:
      c.layers.assign(layer, 1);
      c.values.assign(layer, 0.0);
      for (std::size_t i = 0; i < r.values.size(); ++i) {
        if (r.values[i] == 0.0f) continue;
        // In a 2 x 2 grid, index 6 is column 6 % 4 = 2 of layer 6 / 4 + 1 = 2. If a column has
        // several values that are not zero, the last layer's replaces the others.
        c.layers[i % layer] = static_cast<std::int32_t>(i / layer) + 1;
        c.values[i % layer] = r.values[i];
      }
      break;
    case 4:
      c.values.assign(r.values.begin(), r.values.begin() + static_cast<std::ptrdiff_t>(layer));
      for (std::size_t i = layer; i < r.values.size(); ++i) {
        // The twin cannot hold such a value, so the test fails here instead of comparing unlike
        // records.
        if (r.values[i] != 0.0f) ADD_FAILURE() << "method 4 holds layer 1 only";
      }
      break;
    default:
      break;
  }
  return c;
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
  // Flushing here brings a late write error to light, which the stream's destructor would swallow.
  // A failed open shows up here as well.
  if (!out.flush()) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ScratchDir::ScratchDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "keduza-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so templ holds the real folder name afterwards.
  if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "cannot create " << templ;
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  // With an error code, remove_all reports a failed removal without throwing a filesystem error
  // out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace keduza::testing
