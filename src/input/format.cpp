#include "input/format.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace keduza::input {
namespace {

// Enough of the file's start for every marker of a first record's headers.
constexpr std::size_t head_bytes = 128;

std::vector<unsigned char> file_head(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> head(head_bytes);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

std::int64_t int_at(const std::vector<unsigned char>& head, std::int64_t offset) {
  if (offset < 0 || offset + 4 > static_cast<std::int64_t>(head.size())) return -1;
  std::int32_t v;
  std::memcpy(&v, &head[static_cast<std::size_t>(offset)], 4);
  return v;
}

// Segmented length marker at the 0-based `offset`: L, and `offset` moved past it.
std::int64_t length_at(const std::vector<unsigned char>& head, std::int64_t& offset) {
  const auto size = static_cast<std::int64_t>(head.size());
  if (offset >= size) return -1;
  const unsigned b0 = head[static_cast<std::size_t>(offset++)];
  std::uint32_t v = b0 & ~3u;
  for (unsigned k = 1; k <= (b0 & 3u); ++k) {
    if (offset >= size) return -1;
    v |= std::uint32_t{head[static_cast<std::size_t>(offset++)]} << (8 * k);
  }
  return static_cast<std::int64_t>(v >> 2);
}

bool text_label(const RecordHeader& h) {
  return std::all_of(std::begin(h.label), std::end(h.label),
                     [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// Data bytes of the piece that follows the header.
std::int64_t first_piece(const RecordInfo& rec, Precision precision) {
  const std::int64_t real = real_size(precision);
  if (rec.compact) return 4 + 3 * real;
  return std::int64_t{rec.header.ncol} * rec.header.nrow * rec.header.nlay * real;
}

// The markers enclose the header and the piece after it.
bool markers_fit(const std::vector<unsigned char>& head, const RecordInfo& rec, Framing framing,
                 Precision precision) {
  const std::int64_t piece = first_piece(rec, precision);
  switch (framing) {
    case Framing::plain:
      return true;
    case Framing::marker:
      return int_at(head, 0) == 36 && int_at(head, 40) == 36 && int_at(head, 44) == piece;
    case Framing::segmented: {
      std::int64_t offset = 1;
      if (length_at(head, offset) != 36) return false;
      offset += 36 + end_marker_size(36);
      return length_at(head, offset) == piece;
    }
  }
  return false;
}

// Whether the label of the header that follows a plain record must be text
// for the record to fit; the precision is told with it and without it.
enum class NextLabel { text, any };

// The first `n` bytes of a header: step and period numbers of a run's size,
// a label of text.
bool plausible_start(const std::array<unsigned char, 36>& bytes, std::size_t n, NextLabel label) {
  constexpr std::int32_t most_steps = 10'000'000;
  for (std::size_t at = 0; at + 4 <= std::min<std::size_t>(n, 8); at += 4) {
    std::int32_t v;
    std::memcpy(&v, &bytes[at], 4);
    if (v < 0 || v > most_steps) return false;
  }
  if (label == NextLabel::any) return true;
  for (std::size_t at = 8; at < std::min<std::size_t>(n, 24); ++at) {
    if (bytes[at] < 0x20 || bytes[at] > 0x7e) return false;
  }
  return true;
}

bool fits(const std::string& path, const std::vector<unsigned char>& head, Framing framing,
          Precision precision, NextLabel label = NextLabel::text) {
  const auto reader = BudgetReader::open(path, framing, precision);
  RecordInfo rec;
  if (!reader || !reader->next_record(rec) || !text_label(rec.header)) return false;
  if (!markers_fit(head, rec, framing, precision)) return false;
  if (framing != Framing::plain) return true;
  // Plain: only what follows shows where the record ends, the end of the file
  // or a header whose label is text and whose counts are possible.
  if (rec.end_position - 1 == reader->file_size()) return true;
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(rec.end_position - 1));
  std::array<unsigned char, 36> bytes{};
  in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
  // A file cut inside the next header still fits when what there is of it
  // looks like one (the walk tells where it ends): a damaged file keeps the
  // precision its records show.
  if (in.gcount() > 0 && !in) {
    return plausible_start(bytes, static_cast<std::size_t>(in.gcount()), label);
  }
  if (!in) return false;
  RecordHeader next;
  std::memcpy(next.label, &bytes[8], sizeof next.label);
  std::memcpy(&next.ncol, &bytes[24], 4);
  std::memcpy(&next.nrow, &bytes[28], 4);
  std::memcpy(&next.nlay, &bytes[32], 4);
  return (label == NextLabel::any || text_label(next)) && next.ncol > 0 && next.nrow > 0 &&
         next.nlay != 0;
}

}  // namespace

std::optional<FormatFit> fit_in(const std::string& path, Framing framing) {
  // Only what the reader accepts is looked into: the open must never wait (a pipe).
  if (!BudgetReader::open(path, framing)) return std::nullopt;
  const std::vector<unsigned char> head = file_head(path);
  const bool single = fits(path, head, framing, Precision::single);
  const bool wide = fits(path, head, framing, Precision::double_);
  if (!single && !wide) return std::nullopt;
  FormatFit fit{framing, single ? Precision::single : Precision::double_, single != wide};
  // Told only because the label after the record in the other precision is no text?
  if (fit.precision_known && framing == Framing::plain) {
    const Precision other = single ? Precision::double_ : Precision::single;
    fit.told_by_label = fits(path, head, framing, other, NextLabel::any);
  }
  return fit;
}

std::vector<FormatFit> fitting_framings(const std::string& path) {
  std::vector<FormatFit> out;
  for (const Framing f : {Framing::marker, Framing::segmented, Framing::plain}) {
    if (const auto fit = fit_in(path, f)) out.push_back(*fit);
  }
  return out;
}

FormatFit precision_in(const std::string& path, Framing framing) {
  return fit_in(path, framing).value_or(FormatFit{framing, Precision::single, false});
}

}  // namespace keduza::input
