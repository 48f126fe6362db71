// Rows. Reads one row of integers with a parsed layout, starting on a new
// line; with an invalid layout, numbers separated by blanks, tabs or commas.
// Guarantees: the row is filled whole or the run ends; the rest of its last
// line is skipped; columns past a line's end read as blanks; nothing is
// allocated per row.
// Problems: end of input inside a row is the serious end-of-input diagnostic
// telling how many integers were read; field problems are the field rules'.
#include "textio/rows.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "textio/int_fields.hpp"
#include "textio/reading_detail.hpp"

namespace keduza::textio {

namespace {

using Op = LayoutStep::Op;

// Where a row read stands: the lines still to be moved over before the next
// field, and the column (from 0) in the current line.
class RowCursor {
 public:
  RowCursor(LineReader& in, std::span<std::int32_t> row, Diagnostics& diag, std::int32_t layer,
            std::int32_t row_number)
      : in_(in), row_(row), diag_(diag), layer_(layer), row_number_(row_number) {}

  bool done() const { return got_ == row_.size(); }

  void new_lines(std::int64_t n) {
    pending_ = n > max_pending - pending_ ? max_pending : pending_ + n;
    column_ = 0;
  }
  void right(std::int64_t n) {
    column_ = std::min(column_ + n, static_cast<std::int64_t>(max_column));
  }
  void left(std::int64_t n) { column_ = n > column_ ? 0 : column_ - n; }
  void to(std::int64_t c) { column_ = c - 1; }

  // Reads up to `count` fields of width `w`; false once the row is full.
  bool fields(std::int32_t count, std::int32_t w, bool blank_zero) {
    if (done()) return false;  // stop before the field: its line is not needed
    catch_up();
    const auto wanted = static_cast<std::size_t>(count);
    const std::size_t n = std::min(wanted, row_.size() - got_);
    width_ = w;
    if (blank_zero) {
      read_fields<true>(n, static_cast<std::size_t>(w));
    } else {
      read_fields<false>(n, static_cast<std::size_t>(w));
    }
    return n == wanted;
  }

  // The numbers separated by blanks, tabs or commas, over as many lines as needed.
  void free_form() {
    while (!done()) {
      catch_up();
      const std::string_view line = in_.line();
      const FieldPlace place = here();
      std::size_t i = 0;
      while (!done()) {
        while (i < line.size() && separator(line[i])) ++i;
        if (i == line.size()) break;
        std::size_t j = i;
        while (j < line.size() && !separator(line[j])) ++j;
        row_[got_++] = read_int_field(line.substr(i, j - i), false, place, diag_);
        i = j;
      }
      column_ = static_cast<std::int64_t>(i);
      width_ = 0;
      if (!done()) new_lines(1);
    }
  }

  // The row is complete: the lines a final "/" moved to are passed over; if
  // the input ends there, nothing was lost and the next read will tell.
  void finish() {
    end_ = pending_ == 0 ? RowEnd{column_, width_} : RowEnd{};
    for (; pending_ > 0 && in_.advance(); --pending_) {
    }
  }
  RowEnd end() const { return end_; }

 private:
  static constexpr std::size_t max_column = std::size_t{1} << 40;
  static constexpr std::int64_t max_pending = std::int64_t{1} << 62;

  static bool separator(char c) { return c == ' ' || c == '\t' || c == ','; }

  FieldPlace here() const { return FieldPlace{in_.name(), in_.line_number(), layer_, row_number_}; }

  template <bool BlankZero>
  void one_field(const char* field, std::size_t len, std::int32_t& out) {
    if (detail::plain_field<BlankZero>(field, len, out)) return;
    out = detail::full_field(std::string_view(field, len), BlankZero, here(), diag_);
  }

  // Fields of width w <= sizeof(Word) from `column` on, up to `n` of them,
  // while they lie wholly in the line; returns how many were read.
  template <bool BlankZero, class Word>
  std::size_t whole_fields(std::string_view line, std::size_t& column, std::size_t n, std::size_t w,
                           std::int32_t* out) {
    constexpr std::size_t word = sizeof(Word);
    if (column > line.size()) return 0;
    const std::size_t m = std::min(n, (line.size() - column) / w);
    const Word keep = static_cast<Word>(~Word{0} << (8 * (word - w)));
    const char* field = line.data() + column;
    std::size_t k = 0;
    // A field that ends before column `word` has no whole word ending with it.
    for (; k < m && column + (k + 1) * w < word; ++k, field += w) {
      one_field<BlankZero>(field, w, out[k]);
    }
    for (; k < m; ++k, field += w) {
      if (!detail::plain_word<BlankZero>(field + w - word, keep, out[k])) {
        one_field<BlankZero>(field, w, out[k]);
      }
    }
    column += m * w;  // within the line, so below the cap
    return m;
  }

  // `n` fields of width `w` from the current line, for a row with room for them.
  template <bool BlankZero>
  void read_fields(std::size_t n, std::size_t w) {
    const std::string_view line = in_.line();
    const char* const data = line.data();
    const std::size_t size = line.size();
    std::int32_t* const out = row_.data() + got_;
    auto column = static_cast<std::size_t>(column_);
    std::size_t k = 0;
    if (w <= 4) {
      k = whole_fields<BlankZero, std::uint32_t>(line, column, n, w, out);
    } else if (w <= 8) {
      k = whole_fields<BlankZero, std::uint64_t>(line, column, n, w, out);
    }
    for (; k < n; ++k) {
      const std::size_t at = std::min(column, size);
      one_field<BlankZero>(data + at, std::min(w, size - at), out[k]);
      column = std::min(column + w, max_column);
    }
    column_ = static_cast<std::int64_t>(column);
    got_ += n;
  }

  void catch_up() {
    for (; pending_ > 0; --pending_) {
      if (!in_.advance()) {
        const std::string detail = "A ROW OF " + std::to_string(row_.size()) +
                                   " INTEGERS WAS EXPECTED; " + std::to_string(got_) + " WERE READ";
        std::string told(in_.end_detail(detail));
        told += place_context(layer_, row_number_);
        diag_.end_of_input(in_.name(), in_.line_number() + 1, told);
      }
    }
  }

  LineReader& in_;
  std::span<std::int32_t> row_;
  Diagnostics& diag_;
  std::int32_t layer_;
  std::int32_t row_number_;
  std::size_t got_ = 0;
  std::int64_t pending_ = 1;  // every row starts on a new line
  std::int64_t column_ = 0;
  std::int32_t width_ = 0;
  RowEnd end_;
};

}  // namespace

void read_row(LineReader& in, const Layout& layout, std::span<std::int32_t> row, Diagnostics& diag,
              std::int32_t layer, std::int32_t row_number, RowEnd* end) {
  RowCursor cursor(in, row, diag, layer, row_number);
  if (!layout.valid) {
    cursor.free_form();
    cursor.finish();
    if (end != nullptr) *end = cursor.end();
    return;
  }
  const std::span<const LayoutStep> steps = layout.steps;
  std::array<std::int32_t, Layout::max_steps> left{};  // repeats left per open group
  bool blank_zero = false;
  std::size_t s = 0;
  for (;;) {
    if (s == steps.size()) {
      // Reversion: the list is used up but numbers are still wanted.
      if (cursor.done()) break;
      cursor.new_lines(1);
      s = layout.restart;
      continue;
    }
    const LayoutStep& step = steps[s];
    switch (step.op) {
      case Op::field:
        if (!cursor.fields(step.repeat, step.n, blank_zero)) {
          cursor.finish();
          if (end != nullptr) *end = cursor.end();
          return;
        }
        break;
      case Op::skip:
        cursor.right(step.n);
        break;
      case Op::left:
        cursor.left(step.n);
        break;
      case Op::tab:
        cursor.to(step.n);
        break;
      case Op::next_line:
        cursor.new_lines(step.repeat);
        break;
      case Op::group_begin:
        left[s] = step.n;
        break;
      case Op::group_end: {
        const auto begin = static_cast<std::size_t>(step.link);
        if (--left[begin] > 0) {
          s = begin + 1;
          continue;
        }
        break;
      }
      case Op::blank_null:
        blank_zero = false;
        break;
      case Op::blank_zero:
        blank_zero = true;
        break;
    }
    ++s;
  }
  cursor.finish();
  if (end != nullptr) *end = cursor.end();
}

}  // namespace keduza::textio
