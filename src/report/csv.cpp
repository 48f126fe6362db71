#include "report/csv.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <utility>

#include "budget/terms.hpp"
#include "report/report.hpp"
#include "report/values.hpp"

namespace keduza::report {
namespace {

// Rows gather here and go to the writer in pieces of about this size.
constexpr std::size_t chunk = std::size_t{64} << 10;

void put_int(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

class Rows {
 public:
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
std::string step_prefix(const StepInfo& step) {
  std::string s;
  put_int(s, step.kper);
  s += ',';
  put_int(s, step.kstp);
  s += ',';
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
  const unsigned b0 = byte(0);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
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
    lo = 0x80;
    hi = 0xBF;
    bad = i + 1;
  }
  return len;
}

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

void put_text(std::string& out, std::string_view text) {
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
  BudgetCsvParts(const StepInfo& step, const budget::Accumulators& acc, const ExtraTerms& extra,
                 const Presence& present, std::span<const std::string> names)
      : acc_(acc), extra_(extra), present_(present), step_(step_prefix(step)) {
    for (std::size_t n = 0; n < budget::budget_rows.size(); ++n) {
      put_text(terms_[n], trimmed(budget::budget_rows[n].label));
    }
    const ModelValues model = model_values(acc.TOTIN, acc.TOTOUT);
    for (std::size_t n = 0; n < model.rows.size(); ++n) {
      put_text(model_terms_[n], trimmed(model.rows[n].label));
    }
    for (std::size_t n = 0; n < extra.count(); ++n) {
      put_text(extra_terms_.emplace_back(), extra.name(n));
    }
    const int nreg = present.nreg();
    names_.resize(static_cast<std::size_t>(nreg));
    for (std::size_t r = 0; r < names_.size() && r < names.size(); ++r) {
      put_text(names_[r], names[r]);
    }
    // About 128 KiB a part: a row is some 40 bytes.
    const int rows_per_block = static_cast<int>(budget::budget_rows.size() + extra_terms_.size());
    const int step_regions = std::max(1, 3200 / (std::max(1, present.nlay()) * rows_per_block));
    for (int i = 1; i <= nreg; i += step_regions) {
      parts_.push_back({Piece::layers, i, std::min(nreg, i + step_regions - 1)});
    }
    const int step_blocks = std::max(1, 3200 / rows_per_block);
    for (int i = 1; i <= nreg; i += step_blocks) {
      parts_.push_back({Piece::regions, i, std::min(nreg, i + step_blocks - 1)});
    }
    parts_.push_back({Piece::model, 0, 0});
  }
  int count() const override { return static_cast<int>(parts_.size()); }
  int section(int) const override { return 1; }
  void render(int n, textio::LineWriter& out) const override {
    const Part& part = parts_[static_cast<std::size_t>(n)];
    Rows rows(out);
    const int nlay = present_.nlay();
    switch (part.piece) {
      case Piece::layers:
        for (int i = part.first; i <= part.last; ++i) {
          for (int k = 1; k <= nlay; ++k) {
            if (!present_(k, i)) continue;
            const std::string prefix = block_prefix(i, k);
            const RegionValues v = layer_values(acc_.BUDIN, acc_.BUDOUT, k, i);
            for (std::size_t r = 0; r < v.rows.size(); ++r) {
              row(rows, prefix, terms_[r], v.rows[r].in, v.rows[r].out);
            }
            extra_rows(rows, prefix, [&](std::size_t x) { return extra_.at(x, k, i); });
          }
        }
        break;
      case Piece::regions:
        for (int i = part.first; i <= part.last; ++i) {
          const std::string prefix = block_prefix(i, 0);
          const RegionValues v = region_values(acc_.BUDIN, acc_.BUDOUT, nlay, i);
          for (std::size_t r = 0; r < v.rows.size(); ++r) {
            row(rows, prefix, terms_[r], v.rows[r].in, v.rows[r].out);
          }
          extra_rows(rows, prefix, [&](std::size_t x) {
            // Over the layers as the report's region rows are: 32-bit sums, layer by layer.
            ExtraTerms::InOut sum;
            for (int k = 1; k <= nlay; ++k) {
              const ExtraTerms::InOut layer = extra_.at(x, k, i);
              sum.in += layer.in;
              sum.out += layer.out;
            }
            return sum;
          });
        }
        break;
      case Piece::model: {
        const std::string prefix = block_prefix(0, 0);
        const ModelValues v = model_values(acc_.TOTIN, acc_.TOTOUT);
        for (std::size_t r = 0; r < v.rows.size(); ++r) {
          row(rows, prefix, model_terms_[r], v.rows[r].in, v.rows[r].out);
        }
        extra_rows(rows, prefix, [&](std::size_t x) { return extra_.total(x); });
        break;
      }
    }
    rows.flush();
  }

 private:
  enum class Piece { layers, regions, model };
  struct Part {
    Piece piece;
    int first;
    int last;
  };

  // "period,step,time,region,name,layer," of a block; 0 leaves a field empty.
  std::string block_prefix(int region, int layer) const {
    std::string s = step_;
    if (region > 0) {
      put_int(s, region);
      s += ',';
      s += names_[static_cast<std::size_t>(region - 1)];
    } else {
      s += ',';
    }
    s += ',';
    if (layer > 0) put_int(s, layer);
    s += ',';
    return s;
  }

  static void row(Rows& rows, const std::string& prefix, const std::string& term, float in,
                  float outflow) {
    std::string& text = rows.text();
    text += prefix;
    text += term;
    text += ',';
    append_number(text, in);
    text += ',';
    append_number(text, outflow);
    rows.end_row();
  }

  // The rows of the extra terms; `in_out(n)` gives term n's numbers.
  template <class InOut>
  void extra_rows(Rows& rows, const std::string& prefix, InOut&& in_out) const {
    for (std::size_t n = 0; n < extra_terms_.size(); ++n) {
      const ExtraTerms::InOut v = in_out(n);
      row(rows, prefix, extra_terms_[n], v.in, v.out);
    }
  }

  const budget::Accumulators& acc_;
  const ExtraTerms& extra_;
  const Presence& present_;
  std::string step_;
  std::array<std::string, budget::budget_rows.size()> terms_;
  std::array<std::string, budget::model_row_slots.size()> model_terms_;
  std::vector<std::string> extra_terms_;  // in the order first met
  std::vector<std::string> names_;
  std::vector<Part> parts_;
};

}  // namespace

void budget_csv_rows(const StepInfo& step, const budget::Accumulators& acc, const ExtraTerms& extra,
                     const Presence& present, std::span<const std::string> names,
                     textio::LineWriter& out, const budget::Workers& workers) {
  const BudgetCsvParts parts(step, acc, extra, present, names);
  write_parts(
      parts, out, [](int) {}, workers);
}

void flows_csv_rows(const StepInfo& step, const budget::FlowMatrix& FLOWMAT, int nreg,
                    textio::LineWriter& out) {
  Rows rows(out);
  const std::string s = step_prefix(step);
  for (int from = 1; from <= nreg; ++from) {
    for (int to = 1; to <= nreg; ++to) {
      if (from == to) continue;
      std::string& t = rows.text();
      t += s;
      put_int(t, from);
      t += ',';
      put_int(t, to);
      t += ',';
      append_number(t, FLOWMAT(from, to));
      rows.end_row();
    }
  }
  rows.flush();
}

}  // namespace keduza::report
