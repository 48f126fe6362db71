#include "report/values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace keduza::report {
namespace {

// Sums stay in double; only the printed value is rounded to 32 bits.
float single(double v) {
  return static_cast<float>(v);
}

}  // namespace

std::string_view slot_label(int slot) {
  for (const auto& row : budget::budget_rows) {
    if (row.first == slot && row.second == 0) return row.label;
  }
  return {};
}

template <std::size_t N>
float BlockValues<N>::discrepancy() const {
  const double d = (sum_in + sum_out) * 0.5;
  if (d == 0.0) return 0.0f;  // a NaN d is not zero: it is divided by
  return single((sum_in - sum_out) / d * 100.0);
}
template struct BlockValues<budget::budget_rows.size()>;
template struct BlockValues<budget::model_row_slots.size()>;

RegionValues layer_values(const budget::BudgetTable& BUDIN, const budget::BudgetTable& BUDOUT,
                          int k, int i) {
  RegionValues v;
  std::size_t n = 0;
  for (const auto& row : budget::budget_rows) {
    RowValues& r = v.rows[n++];
    r.label = row.label;
    if (row.second != 0) {
      // Horizontal exchange: both faces added in double.
      const double in = double{BUDIN(k, row.first, i)} + double{BUDIN(k, row.second, i)};
      const double outflow = double{BUDOUT(k, row.first, i)} + double{BUDOUT(k, row.second, i)};
      r.in = single(in);
      r.out = single(outflow);
      r.net = single(in - outflow);
    } else {
      r.in = BUDIN(k, row.first, i);
      r.out = BUDOUT(k, row.first, i);
      r.net = r.in - r.out;
    }
  }
  for (const int t : budget::layer_sum_slots) {
    v.sum_in += double{BUDIN(k, t, i)};
    v.sum_out += double{BUDOUT(k, t, i)};
  }
  return v;
}

RegionValues region_values(const budget::BudgetTable& BUDIN, const budget::BudgetTable& BUDOUT,
                           int nlay, int i) {
  RegionValues v;
  budget::TermTotals SUMIN;
  budget::TermTotals SUMOUT;
  for (int k = 1; k <= nlay; ++k) {
    for (const int t : budget::region_sum_slots) v.sum_in += double{BUDIN(k, t, i)};
    for (const int t : budget::region_sum_slots) v.sum_out += double{BUDOUT(k, t, i)};
    for (const int t : budget::region_sum_slots) {
      SUMIN(t) += BUDIN(k, t, i);
      SUMOUT(t) += BUDOUT(k, t, i);
    }
  }
  std::size_t n = 0;
  for (const auto& row : budget::budget_rows) {
    RowValues& r = v.rows[n++];
    r.label = row.label;
    if (row.second != 0) {
      const double in = double{SUMIN(row.first)} + double{SUMIN(row.second)};
      const double outflow = double{SUMOUT(row.first)} + double{SUMOUT(row.second)};
      r.in = single(in);
      r.out = single(outflow);
      r.net = single(in - double{SUMOUT(row.second)} - double{SUMOUT(row.first)});
    } else {
      r.in = SUMIN(row.region);
      r.out = SUMOUT(row.region);
      r.net = r.in - r.out;
    }
  }
  return v;
}

ModelValues model_values(const budget::TermTotals& TOTIN, const budget::TermTotals& TOTOUT) {
  ModelValues v;
  // Starts from constant head, then storage and the rest in slot order.
  v.sum_in = double{TOTIN(budget::model_sum_slots[0])};
  v.sum_out = double{TOTOUT(budget::model_sum_slots[0])};
  for (std::size_t n = 1; n < budget::model_sum_slots.size(); ++n) {
    v.sum_in += double{TOTIN(budget::model_sum_slots[n])};
    v.sum_out += double{TOTOUT(budget::model_sum_slots[n])};
  }
  std::size_t n = 0;
  for (const int t : budget::model_row_slots) {
    RowValues& r = v.rows[n++];
    r.label = slot_label(t);
    r.in = TOTIN(t);
    r.out = TOTOUT(t);
    r.net = single(double{TOTIN(t)} - double{TOTOUT(t)});
  }
  return v;
}

void append_number(std::string& out, float v) {
  if (v == 0.0f && !std::signbit(v)) {
    out += '0';  // most of a large table
    return;
  }
  if (std::isnan(v)) {
    out += "nan";  // to_chars may write "-nan"
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_time(std::string& out, double t) {
  // Only values in the float's range are converted: beyond it the cast is undefined.
  const bool in_range = !std::isfinite(t) || std::fabs(t) <= std::numeric_limits<float>::max();
  if (in_range && static_cast<double>(static_cast<float>(t)) == t) {
    append_number(out, static_cast<float>(t));
    return;
  }
  if (std::isnan(t)) {
    append_number(out, std::numeric_limits<float>::quiet_NaN());
    return;
  }
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, t);
  out.append(buf, r.ptr);
}

std::vector<unsigned char> presence(std::span<const std::int32_t> IA, int NCOL, int NROW, int nlay,
                                    int nreg) {
  const auto regions = static_cast<std::size_t>(nreg);
  std::vector<unsigned char> present(static_cast<std::size_t>(nlay) * regions, 0);
  if (NCOL <= 0 || NROW <= 0) return present;
  const std::size_t per_layer = static_cast<std::size_t>(NCOL) * static_cast<std::size_t>(NROW);
  for (std::size_t k = 0; k < static_cast<std::size_t>(nlay); ++k) {
    const std::size_t begin = k * per_layer;
    if (begin >= IA.size()) break;
    unsigned char* row = present.data() + k * regions;
    for (const std::int32_t zone : IA.subspan(begin, std::min(per_layer, IA.size() - begin))) {
      if (zone >= 1 && zone <= nreg) row[zone - 1] = 1;
    }
  }
  return present;
}

}  // namespace keduza::report
