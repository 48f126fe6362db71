#include "report/csv.hpp"

#include <charconv>
#include <cmath>

#include "budget/terms.hpp"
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
  ~Rows() { flush(); }
  std::string& text() { return text_; }
  void end_row() {
    text_ += '\n';
    if (text_.size() >= chunk) flush();
  }

 private:
  void flush() {
    if (!text_.empty()) out_.lines(text_);
    text_.clear();
  }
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
  put_time(s, step.time);
  s += ',';
  return s;
}

// region,name,layer, of a block; 0 leaves the field empty.
std::string block_prefix(const std::string& step, int region, std::span<const std::string> names,
                         int layer) {
  std::string s = step;
  if (region > 0) {
    put_int(s, region);
    s += ',';
    if (static_cast<std::size_t>(region) <= names.size()) {
      put_text(s, names[static_cast<std::size_t>(region - 1)]);
    }
  } else {
    s += ',';
  }
  s += ',';
  if (layer > 0) put_int(s, layer);
  s += ',';
  return s;
}

void row(Rows& rows, const std::string& prefix, std::string_view term, float in, float outflow) {
  std::string& t = rows.text();
  t += prefix;
  put_text(t, trimmed(term));
  t += ',';
  put_number(t, in);
  t += ',';
  put_number(t, outflow);
  rows.end_row();
}

template <class Block>
void block_rows(Rows& rows, const std::string& prefix, const Block& v) {
  for (const RowValues& r : v.rows) row(rows, prefix, r.label, r.in, r.out);
}

}  // namespace

ExtraTerms::Place ExtraTerms::place(std::string_view label) {
  std::size_t n = 0;
  while (n < labels_.size() && labels_[n] != label) ++n;
  if (n == labels_.size()) {
    labels_.emplace_back(label);
    if (tables_.size() * per_table < labels_.size()) {
      tables_.push_back(std::make_unique<budget::Accumulators>());
    }
  }
  return {tables_[n / per_table].get(), slot(n)};
}

void ExtraTerms::clear() {
  for (const auto& t : tables_) t->clear();
}

void put_number(std::string& out, float v) {
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void put_time(std::string& out, const std::optional<double>& time) {
  if (!time) return;
  const double t = *time;
  // A time read as a 32-bit value is written as that float, not its double expansion.
  const auto f = static_cast<float>(t);
  if (std::isfinite(t) && static_cast<double>(f) == t) {
    put_number(out, f);
    return;
  }
  if (std::isnan(t)) {
    out += "nan";
  } else if (std::isinf(t)) {
    out += t < 0 ? "-inf" : "inf";
  } else {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, t);
    out.append(buf, r.ptr);
  }
}

void put_text(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void budget_csv_rows(const StepInfo& step, const budget::Accumulators& acc, const ExtraTerms& extra,
                     int nlay, int nreg, std::span<const unsigned char> present,
                     std::span<const std::string> names, textio::LineWriter& out) {
  Rows rows(out);
  const std::string s = step_prefix(step);
  const auto regions = static_cast<std::size_t>(nreg);
  for (int i = 1; i <= nreg; ++i) {
    for (int k = 1; k <= nlay; ++k) {
      if (present[static_cast<std::size_t>(k - 1) * regions + static_cast<std::size_t>(i - 1)] ==
          0) {
        continue;
      }
      const std::string prefix = block_prefix(s, i, names, k);
      block_rows(rows, prefix, layer_values(acc.BUDIN, acc.BUDOUT, k, i));
      for (std::size_t n = 0; n < extra.count(); ++n) {
        const budget::Accumulators& t = extra.table(n);
        const int slot = ExtraTerms::slot(n);
        row(rows, prefix, extra.label(n), t.BUDIN(k, slot, i), t.BUDOUT(k, slot, i));
      }
    }
  }
  for (int i = 1; i <= nreg; ++i) {
    const std::string prefix = block_prefix(s, i, names, 0);
    block_rows(rows, prefix, region_values(acc.BUDIN, acc.BUDOUT, nlay, i));
    for (std::size_t n = 0; n < extra.count(); ++n) {
      const budget::Accumulators& t = extra.table(n);
      const int slot = ExtraTerms::slot(n);
      // Over the layers as the report's region rows are: 32-bit sums, layer by layer.
      float in = 0.0f;
      float outflow = 0.0f;
      for (int k = 1; k <= nlay; ++k) {
        in += t.BUDIN(k, slot, i);
        outflow += t.BUDOUT(k, slot, i);
      }
      row(rows, prefix, extra.label(n), in, outflow);
    }
  }
  const std::string prefix = block_prefix(s, 0, names, 0);
  block_rows(rows, prefix, model_values(acc.TOTIN, acc.TOTOUT));
  for (std::size_t n = 0; n < extra.count(); ++n) {
    const budget::Accumulators& t = extra.table(n);
    const int slot = ExtraTerms::slot(n);
    row(rows, prefix, extra.label(n), t.TOTIN(slot), t.TOTOUT(slot));
  }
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
      put_number(t, FLOWMAT(from, to));
      rows.end_row();
    }
  }
}

}  // namespace keduza::report
