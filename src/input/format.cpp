#include "input/format.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <string_view>

#include "budget/terms.hpp"

namespace keduza::input {
namespace {

bool text_label(const RecordHeader& h) {
  return budget::is_label_text(std::string_view(h.label, sizeof h.label));
}

// Data bytes of the piece that follows the header.
std::int64_t first_piece(const RecordInfo& rec, Precision precision) {
  const std::int64_t real = real_size(precision);
  if (rec.compact) return 4 + 3 * real;
  return std::int64_t{rec.header.ncol} * rec.header.nrow * rec.header.nlay * real;
}

// The 32-bit integer at the 0-based `offset` of `head`, or -1 past its end.
std::int64_t int_in(std::span<const unsigned char> head, std::int64_t offset) {
  if (offset < 0 || offset + 4 > std::ssize(head)) return -1;
  return read_int(&head[static_cast<std::size_t>(offset)]);
}

// The markers enclose the header and the piece after it.
bool markers_fit(std::span<const unsigned char> head, const RecordInfo& rec, Framing framing,
                 Precision precision) {
  const std::int64_t piece = first_piece(rec, precision);
  switch (framing) {
    case Framing::plain:
      return true;
    case Framing::marker: {
      const std::int64_t after_header = marker_size + header_size;
      return int_in(head, 0) == header_size && int_in(head, after_header) == header_size &&
             int_in(head, after_header + marker_size) == piece;
    }
    case Framing::segmented: {
      // Byte 1 comes before the first record.
      std::int64_t pos = 2;
      if (read_length_marker(head, pos) != header_size) return false;
      pos += header_size + end_marker_size(header_size);
      return read_length_marker(head, pos) == piece;
    }
  }
  return false;
}

// Whether the label of the header that follows a plain record must be text
// for the record to fit; the precision is told with it and without it.
enum class NextLabel { text, any };

// The first `n` bytes of a header: step and period numbers of a run's size,
// a label of text.
bool plausible_start(std::span<const unsigned char> bytes, std::size_t n, NextLabel label) {
  constexpr std::int32_t most_steps = 10'000'000;
  for (std::size_t at = 0; at + 4 <= std::min<std::size_t>(n, 8); at += 4) {
    const std::int32_t v = read_int(&bytes[at]);
    if (v < 0 || v > most_steps) return false;
  }
  if (label == NextLabel::any) return true;
  const std::size_t end = std::min<std::size_t>(n, 24);
  if (end <= 8) return true;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + 8, end - 8);
  if (end == 24) return budget::is_label_text(text);
  // Part of a label: text or padding so far.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == '\0' || (c >= 0x20 && c <= 0x7e); });
}

std::size_t index_of(Framing framing, Precision precision) {
  return static_cast<std::size_t>(framing) * 2 + static_cast<std::size_t>(precision);
}

// What the look at a file keeps while it decides the fits.
struct Look {
  const OpenBudgetFile& file;
  std::span<const unsigned char> head;
  std::array<std::optional<RecordInfo>, 6> first;  // the first record per framing and precision

  bool fits(Framing framing, Precision precision, NextLabel label = NextLabel::text) const {
    const std::optional<RecordInfo>& found = first[index_of(framing, precision)];
    if (!found || !text_label(found->header)) return false;
    const RecordInfo& rec = *found;
    if (!markers_fit(head, rec, framing, precision)) return false;
    if (framing != Framing::plain) return true;
    // Plain: only what follows shows where the record ends, the end of the file
    // or a header whose label is text and whose counts are possible.
    if (rec.end_position - 1 == file.size()) return true;
    std::array<unsigned char, header_size> bytes{};
    const std::int64_t got = file.read_at(bytes.data(), header_size, rec.end_position - 1);
    // A file cut inside the next header still fits when what there is of it
    // looks like one (the walk tells where it ends): a damaged file keeps the
    // precision its records show.
    if (got > 0 && got < header_size) {
      return plausible_start(bytes, static_cast<std::size_t>(got), label);
    }
    if (got <= 0) return false;
    const RecordHeader next = read_header(bytes.data());
    return (label == NextLabel::any || text_label(next)) && next.ncol > 0 && next.nrow > 0 &&
           next.nlay != 0;
  }

  std::optional<FormatFit> fit_in(Framing framing) const {
    const bool single = fits(framing, Precision::single);
    const bool wide = fits(framing, Precision::double_);
    if (!single && !wide) return std::nullopt;
    FormatFit fit{framing, single ? Precision::single : Precision::double_, single != wide};
    // Told only because the label after the record in the other precision is no text?
    if (fit.precision_known && framing == Framing::plain) {
      const Precision other = single ? Precision::double_ : Precision::single;
      fit.told_by_label = fits(framing, other, NextLabel::any);
    }
    return fit;
  }
};

}  // namespace

std::optional<FormatFit> BudgetProbe::fit_in(Framing framing) const {
  for (const FormatFit& fit : fits) {
    if (fit.framing == framing) return fit;
  }
  return std::nullopt;
}

std::optional<RecordHeader> BudgetProbe::first_header(Framing framing, Precision precision) const {
  if (framing != Framing::plain && framing != Framing::marker && framing != Framing::segmented) {
    return std::nullopt;
  }
  return first_headers[index_of(framing,
                                precision == Precision::double_ ? precision : Precision::single)];
}

BudgetProbe probe_budget_file(const std::string& path) {
  std::string why;
  auto file = OpenBudgetFile::open(path, why);
  if (!file) {
    BudgetProbe probe;
    probe.why = std::move(why);
    return probe;
  }
  return probe_budget_file(std::move(file));
}

BudgetProbe probe_budget_file(std::shared_ptr<const OpenBudgetFile> file) {
  BudgetProbe probe;
  if (!file) return probe;
  probe.size = file->size();
  probe.start.resize(BudgetProbe::start_bytes);
  const std::int64_t got =
      file->read_at(probe.start.data(), static_cast<std::int64_t>(probe.start.size()), 0);
  probe.start.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));

  Look look{
      *file,
      std::span(reinterpret_cast<const unsigned char*>(probe.start.data()), probe.start.size()),
      {}};
  for (const Framing f : {Framing::plain, Framing::marker, Framing::segmented}) {
    for (const Precision p : {Precision::single, Precision::double_}) {
      const auto reader = BudgetReader::over(file, f, p);
      RecordInfo rec;
      if (!reader->next_record(rec)) continue;
      look.first[index_of(f, p)] = rec;
      probe.first_headers[index_of(f, p)] = rec.header;
    }
  }
  for (const Framing f : {Framing::marker, Framing::segmented, Framing::plain}) {
    if (const auto fit = look.fit_in(f)) probe.fits.push_back(*fit);
  }
  probe.file = std::move(file);
  return probe;
}

}  // namespace keduza::input
