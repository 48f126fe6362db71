/*
 * Turns the budget figures of one time step, and its flows between regions, into comma-separated
 * rows. The budget table is cut into parts that share text prepared once (the step's prefix, with
 * terms and names already cleaned and quoted as fields) and that each gather rows in their own
 * buffer before handing them to the writer. The flows go through one such buffer in a single pass.
 * Columns without a volume or total stay empty but keep their commas, so the rows of a table line
 * up whether or not volumes are given.
 */
#include "report/csv.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "report/report.hpp"
#include "report/values.hpp"

namespace keduza::report {
namespace {

// Rows gather here and go to the writer in pieces of about this size.
constexpr std::size_t chunk = std::size_t{64} << 10;

// The longest 64-bit value takes 20 characters with its sign, so 24 are enough and the error code
// of to_chars needs no look.
void put_int(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Rows are written into text() and closed with end_row(). Nothing is flushed on destruction, so
// the user must call flush() after the last row or lose what is still gathered.
class Rows {
 public:
  // The size is checked after each row, so the text passes `chunk` by one row at most; the extra
  // 1024 bytes take that row without growing the buffer.
  explicit Rows(textio::LineWriter& out) : out_(out) { text_.reserve(chunk + 1024); }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  std::string& text() { return text_; }
  void end_row() {
    text_ += '\n';
    if (text_.size() >= chunk) flush();
  }
  // Hands the rows still gathered to the writer.
  void flush() {
    if (!text_.empty()) out_.lines(text_);
    text_.clear();
  }

 private:
  textio::LineWriter& out_;
  std::string text_;
};

// "period,step,time," of every row of a step.
std::string step_prefix(const budget::TimedStep& step) {
  std::string s;
  put_int(s, step.step.period);
  s += ',';
  put_int(s, step.step.step);
  s += ',';
  // A step without a time leaves the field empty and keeps its comma: period 2, step 5 gives
  // "2,5,,".
  if (step.time) append_time(s, *step.time);
  s += ',';
  return s;
}

}  // namespace

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at the start of `s` (1 to 4),
// or 0 when it is not one; `bad` then is the length of its longest start that
// could begin one (its maximal subpart), which one U+FFFD replaces.
std::size_t sequence_at(std::string_view s, std::size_t& bad) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // `s` must not be empty; the loop in csv_text sees to that.
  const unsigned b0 = byte(0);
  // At least the first byte is given up on failure, so a caller that skips `bad` bytes moves on
  // each time.
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  // C0 and C1 could only begin overlong forms of ASCII, so they fall through to 0, as does a
  // continuation byte on its own.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return 0;
    const unsigned b = byte(i);
    if (b < lo || b > hi) return 0;
    // The narrowed range holds for the second byte only; later ones may be anything from 80 to BF.
    // With E2 82 41 the second byte fits and `bad` becomes 2, then 41 fails: one replacement
    // covers E2 82, and the "A" is read next on its own.
    lo = 0x80;
    hi = 0xBF;
    bad = i + 1;
  }
  return len;
}

// Expects a sequence that sequence_at accepted, so a second byte is known to be at least 80 and
// only its upper end is tested.
bool is_control(std::string_view sequence) {
  const auto b0 = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return b0 < 0x20 || b0 == 0x7F;
  // U+0080 to U+009F: C2 80 to C2 9F.
  return sequence.size() == 2 && b0 == 0xC2 && static_cast<unsigned char>(sequence[1]) <= 0x9F;
}

}  // namespace

std::string csv_text(std::string_view text) {
  std::string clean;
  clean.reserve(text.size() + 1);
  // Spreadsheets can take a field that begins with one of these for a formula; the apostrophe
  // keeps it from beginning that way, so "-5" becomes "'-5".
  if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos) {
    clean += '\'';
  }
  while (!text.empty()) {
    std::size_t bad = 0;
    const std::size_t len = sequence_at(text, bad);
    if (len == 0 || is_control(text.substr(0, len))) {
      clean += replacement;
      text.remove_prefix(len == 0 ? bad : len);
    } else {
      clean += text.substr(0, len);
      text.remove_prefix(len);
    }
  }
  return clean;
}

// Appends to `out`, quoting only where a comma or quote asks for it: A "B",C becomes "A ""B"",C".
// Line breaks need no test here, since csv_text has already replaced them as control characters.
void put_csv_field(std::string& out, std::string_view text) {
  const std::string clean = csv_text(text);
  if (clean.find_first_of(",\"") == std::string::npos) {
    out += clean;
    return;
  }
  out += '"';
  for (const char c : clean) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

namespace {

// The budget table of one step in parts (ranges of regions' layer blocks,
// the regions over all layers, the whole model) that render independently.
class BudgetCsvParts final : public Parts {
 public:
  // render() only reads what is prepared here. `figures` and `volumes` are not copied and must
  // outlive this object. `run` goes in front of each row as it is, so it has to bring its own
  // quoting and closing comma.
  BudgetCsvParts(const budget::TimedStep& step, const budget::StepFigures& figures,
                 std::span<const std::string> names, const budget::StepVolumes* volumes,
                 std::string_view run)
      : figures_(figures), volumes_(volumes), step_(std::string(run) + step_prefix(step)) {
    for (const budget::TermRow& t : figures.region_terms())
      put_csv_field(terms_.emplace_back(), t.name);
    for (const budget::TermRow& t : figures.model_terms()) {
      put_csv_field(model_terms_.emplace_back(), t.name);
    }
    const std::size_t count = figures.regions().size();
    names_.resize(count);
    // Regions beyond the end of `names` keep an empty name; names beyond the regions are ignored.
    for (std::size_t n = 0; n < count && n < names.size(); ++n) put_csv_field(names_[n], names[n]);
    const int nreg = static_cast<int>(count);
    // About 128 KiB a part: a row is some 64 bytes.
    const int rows_per_block = std::max(1, static_cast<int>(terms_.size()));
    // With 3 layers and 10 terms this is 2000 / 30 = 66 regions a part, so 100 regions make the
    // parts 1-66 and 67-100. A region of more than 2000 rows still gets a part to itself.
    const int step_regions = std::max(1, 2000 / (std::max(1, figures.layers()) * rows_per_block));
    for (int i = 1; i <= nreg; i += step_regions) {
      parts_.push_back({Piece::layers, i, std::min(nreg, i + step_regions - 1)});
    }
    const int step_blocks = std::max(1, 2000 / rows_per_block);
    for (int i = 1; i <= nreg; i += step_blocks) {
      parts_.push_back({Piece::regions, i, std::min(nreg, i + step_blocks - 1)});
    }
    parts_.push_back({Piece::model, 0, 0});
    // True when neither the layer blocks nor the region blocks needed a second part, which
    // includes a step with no regions.
    small_ = step_regions >= nreg && step_blocks >= nreg;
  }
  int count() const override { return static_cast<int>(parts_.size()); }
  bool small() const override { return small_; }
  int section(int) const override { return 1; }
  void render(int n, textio::LineWriter& out) const override {
    const Part& part = parts_[static_cast<std::size_t>(n)];
    Rows rows(out);
    // Working room for one block at a time, large enough for either list of terms. It belongs to
    // this call, so parts share no changing state here.
    std::vector<budget::Figure> figures(std::max(terms_.size(), model_terms_.size()));
    switch (part.piece) {
      case Piece::layers:
        for (int i = part.first; i <= part.last; ++i) {
          const auto r = static_cast<std::size_t>(i - 1);
          for (int k = 1; k <= figures_.layers(); ++k) {
            // Such a layer gets no rows at all, so a part may end up with none.
            if (!figures_.present(k, r)) continue;
            block_rows(rows, region_prefix(r, k), terms_, figures_.layer_block(k, r, figures),
                       volumes_of([&](const budget::StepVolumes& v) { return v.layer(k, r); }));
          }
        }
        break;
      case Piece::regions:
        for (int i = part.first; i <= part.last; ++i) {
          const auto r = static_cast<std::size_t>(i - 1);
          block_rows(rows, region_prefix(r, 0), terms_, figures_.region_block(r, figures),
                     volumes_of([&](const budget::StepVolumes& v) { return v.region(r); }));
        }
        break;
      case Piece::model:
        // Region, name and layer empty.
        block_rows(rows, step_ + ",,,", model_terms_, figures_.model_block(figures),
                   volumes_of([](const budget::StepVolumes& v) { return v.model(); }));
        break;
    }
    rows.flush();
  }

 private:
  enum class Piece { layers, regions, model };
  // The model part has 0 for both ends, and render() does not look at them.
  struct Part {
    Piece piece;
    int first;  // regions counted from 1
    int last;
  };

  // "period,step,time,region,name,layer," of region r's block; layer 0 leaves it empty.
  std::string region_prefix(std::size_t r, int layer) const {
    std::string s = step_;
    // The region's number as listed in the figures, which need not be its place r in that list.
    put_int(s, figures_.regions()[r]);
    s += ',';
    s += names_[r];
    s += ',';
    if (layer > 0) put_int(s, layer);
    s += ',';
    return s;
  }

  // A block's volumes, or none when the step has none.
  template <class Of>
  std::span<const budget::RowVolumes> volumes_of(Of&& of) const {
    if (volumes_ == nullptr || !volumes_->volumes()) return {};
    return of(*volumes_);
  }

  // Every row of a block, reported or not.
  void block_rows(Rows& rows, const std::string& prefix, std::span<const std::string> terms,
                  const budget::Block& block, std::span<const budget::RowVolumes> volumes) const {
    // Six columns follow the term: in, out, volume in and out, total in and out. Each branch below
    // writes the same number of commas, whichever of them are empty.
    const bool totals = volumes_ != nullptr && volumes_->totals();
    for (std::size_t t = 0; t < terms.size(); ++t) {
      std::string& text = rows.text();
      text += prefix;
      text += terms[t];
      text += ',';
      // The block must hold a row for each term, in the order of `terms`.
      append_number(text, block.rows[t].in);
      text += ',';
      append_number(text, block.rows[t].out);
      text += ',';
      if (t < volumes.size()) {
        append_number(text, volumes[t].volume_in);
        text += ',';
        append_number(text, volumes[t].volume_out);
        text += ',';
        if (totals) {
          append_number(text, volumes[t].total_in);
          text += ',';
          append_number(text, volumes[t].total_out);
        } else {
          text += ',';
        }
      } else {
        text += ",,,";
      }
      rows.end_row();
    }
  }

  const budget::StepFigures& figures_;
  const budget::StepVolumes* volumes_;
  std::string step_;
  std::vector<std::string> terms_;  // as fields
  std::vector<std::string> model_terms_;
  std::vector<std::string> names_;
  std::vector<Part> parts_;
  bool small_ = false;
};

}  // namespace

void budget_csv_rows(const budget::TimedStep& step, const budget::StepFigures& figures,
                     std::span<const std::string> names, textio::LineWriter& out,
                     const budget::Workers& workers, const budget::StepVolumes* volumes,
                     std::string_view run) {
  const BudgetCsvParts parts(step, figures, names, volumes, run);
  write_parts(
      parts, out, [](int) {}, workers);
}

// Rows hold from, to, flow, volume and total after the step's prefix. Volumes are matched to pairs
// by position, so flows() has to follow the order of flow_pairs().
void flows_csv_rows(const budget::TimedStep& step, const budget::StepFigures& figures,
                    textio::LineWriter& out, const budget::StepVolumes* volumes,
                    std::string_view run) {
  std::vector<budget::FlowPair> pairs;
  figures.flow_pairs(pairs);
  Rows rows(out);
  const std::string s = std::string(run) + step_prefix(step);
  const std::span<const budget::FlowVolumes> flow_volumes =
      volumes != nullptr && volumes->volumes() ? volumes->flows()
                                               : std::span<const budget::FlowVolumes>();
  const bool totals = volumes != nullptr && volumes->totals();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const budget::FlowPair& pair = pairs[i];
    std::string& t = rows.text();
    t += s;
    put_int(t, pair.from);
    t += ',';
    put_int(t, pair.to);
    t += ',';
    append_number(t, pair.flow);
    t += ',';
    if (i < flow_volumes.size()) {
      append_number(t, flow_volumes[i].volume);
      t += ',';
      if (totals) append_number(t, flow_volumes[i].total);
    } else {
      // The row's end closes the empty total, so this one comma is enough for both missing
      // columns.
      t += ',';
    }
    rows.end_row();
  }
  rows.flush();
}

}  // namespace keduza::report
