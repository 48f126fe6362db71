// Row layouts. Parses a 20-character layout text (integer fields, column
// moves, line ends, repeated groups, BN/BZ) once per layer into steps.
// Guarantees: a valid layout has an integer field, every group holds one (so
// a row read always ends), at most Layout::max_steps steps, and a restart
// point for rows longer than the list.
// Problems: a syntax error is the bad-layout diagnostic saying what is wrong;
// the layout is then invalid and read_row reads its rows free-form.
#include "textio/layouts.hpp"

#include <cctype>
#include <limits>
#include <string>
#include <utility>

namespace keduza::textio {

namespace {

using Op = LayoutStep::Op;

class LayoutParser {
 public:
  LayoutParser(std::string_view inner, Layout& layout) : s_(inner), layout_(layout) {}

  // Empty on success, else what is wrong.
  std::string parse() {
    bool need_item = true;  // "()" and a trailing comma are both missing an element
    bool after_slash = false;
    while (i_ < s_.size() && error_.empty()) {
      const char c = s_[i_];
      if (!need_item) {
        if (c == ',') {
          ++i_;
          need_item = true;
          continue;
        }
        if (c == ')') {
          ++i_;
          close_group();
          after_slash = false;
          continue;
        }
        // A slash needs no comma on either side.
        if (c != '/' && !after_slash) return "COMMA EXPECTED BEFORE \"" + rest() + "\"";
      }
      after_slash = false;
      need_item = false;
      const Op op = item();
      if (op == Op::group_begin) need_item = true;
      if (op == Op::next_line) after_slash = true;
    }
    if (!error_.empty()) return error_;
    if (need_item) return "ELEMENT EXPECTED AT THE END";
    if (!any_field_) return "NO INTEGER FIELD";
    if (layout_.steps.size() > Layout::max_steps) return "TOO MANY ELEMENTS";
    layout_.restart = last_top_group_;
    return {};
  }

 private:
  struct Open {
    std::size_t begin;
    bool has_field;
  };

  std::string rest() const { return std::string(s_.substr(i_)); }

  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  // An unsigned number, if one stands here; 0 < value <= INT32_MAX.
  bool number(std::int32_t& value, bool& present) {
    present = false;
    std::int64_t v = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      present = true;
      v = v * 10 + (s_[i_++] - '0');
      if (v > std::numeric_limits<std::int32_t>::max()) return fail("NUMBER TOO LARGE");
    }
    value = static_cast<std::int32_t>(v);
    return true;
  }

  bool positive(std::string_view what, std::int32_t& value) {
    bool present = false;
    if (!number(value, present)) return false;
    if (!present) return fail(std::string(what) + " MISSING");
    if (value == 0) return fail(std::string(what) + " OF 0");
    return true;
  }

  void emit(Op op, std::int32_t n, std::int32_t repeat = 1) {
    layout_.steps.push_back(LayoutStep{op, n, 0, repeat});
  }

  void close_group() {
    const Open open = stack_.back();
    stack_.pop_back();
    const auto end = static_cast<std::int32_t>(layout_.steps.size());
    layout_.steps[open.begin].link = end;
    layout_.steps.push_back(LayoutStep{Op::group_end, 0, static_cast<std::int32_t>(open.begin)});
    // A group without a field could be repeated without end of reading.
    if (!open.has_field) fail("GROUP WITHOUT INTEGER FIELD");
    if (stack_.empty()) {
      last_top_group_ = open.begin;
    } else {
      stack_.back().has_field = true;
    }
  }

  // One element; returns its kind (meaningless once error_ is set).
  Op item() {
    std::int32_t r = 1;
    bool has_r = false;
    if (!number(r, has_r)) return Op::field;
    if (!has_r) r = 1;
    if (r == 0) {
      fail("REPEAT COUNT OF 0");
      return Op::field;
    }
    if (i_ == s_.size()) {
      fail("ELEMENT EXPECTED AT THE END");
      return Op::field;
    }
    const char c = s_[i_++];
    std::int32_t n = 0;
    switch (c) {
      case 'I': {
        if (!positive("FIELD WIDTH", n)) return Op::field;
        if (i_ < s_.size() && s_[i_] == '.') {
          ++i_;
          std::int32_t m = 0;
          bool has_m = false;
          if (!number(m, has_m)) return Op::field;
          if (!has_m) fail("DIGITS EXPECTED AFTER \".\"");
        }
        emit(Op::field, n, r);
        any_field_ = true;
        if (!stack_.empty()) stack_.back().has_field = true;
        return Op::field;
      }
      case 'X':
        emit(Op::skip, r);  // a bare X moves one column
        return Op::skip;
      case '(':
        stack_.push_back(Open{layout_.steps.size(), false});
        emit(Op::group_begin, r);
        return Op::group_begin;
      case '/':
        emit(Op::next_line, 0, r);
        return Op::next_line;
      case 'T':
      case 'B':
        if (has_r) {
          fail(std::string("REPEAT COUNT BEFORE ") + c);
          return Op::field;
        }
        return c == 'T' ? tab() : blank_mode();
      default:
        --i_;
        fail(c == ',' || c == ')' ? "ELEMENT EXPECTED BEFORE \"" + rest() + "\""
                                  : "ELEMENT NOT ALLOWED: \"" + rest() + "\"");
        return Op::field;
    }
  }

  Op tab() {
    std::int32_t n = 0;
    if (i_ < s_.size() && (s_[i_] == 'L' || s_[i_] == 'R')) {
      const Op op = s_[i_++] == 'L' ? Op::left : Op::skip;
      if (positive(op == Op::left ? "TL COUNT" : "TR COUNT", n)) emit(op, n);
      return op;
    }
    if (positive("TAB COLUMN", n)) emit(Op::tab, n);
    return Op::tab;
  }

  Op blank_mode() {
    if (i_ < s_.size() && (s_[i_] == 'N' || s_[i_] == 'Z')) {
      const Op op = s_[i_++] == 'N' ? Op::blank_null : Op::blank_zero;
      emit(op, 0);
      return op;
    }
    fail("BN OR BZ EXPECTED");
    return Op::blank_null;
  }

  std::string_view s_;
  Layout& layout_;
  std::size_t i_ = 0;
  std::vector<Open> stack_;
  std::size_t last_top_group_ = 0;
  bool any_field_ = false;
  std::string error_;
};

// The elements between the outer parentheses, blanks dropped and letters in
// upper case; the text after the closing parenthesis is not looked at.
std::string layout_elements(std::string_view text, std::string& inner) {
  const auto open = text.find_first_not_of(' ');
  if (open == std::string_view::npos) return "BLANK LAYOUT";
  if (text[open] != '(') return "LAYOUT DOES NOT BEGIN WITH \"(\"";
  int depth = 0;
  for (std::size_t k = open + 1; k < text.size(); ++k) {
    const char c = text[k];
    if (c == ' ') continue;
    if (c == ')' && depth == 0) return {};
    if (c == '(') ++depth;
    if (c == ')') --depth;
    inner.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return "NO CLOSING \")\"";
}

}  // namespace

Layout parse_layout(std::string_view text, const FieldPlace& place, Diagnostics& diag) {
  Layout layout;
  std::string inner;
  std::string why = layout_elements(text, inner);
  if (why.empty()) why = LayoutParser(inner, layout).parse();
  if (why.empty()) {
    layout.valid = true;
    return layout;
  }
  layout = Layout{};
  std::string detail = "\"";
  detail += text;
  detail += "\": ";
  detail += why;
  detail += "; ITS ROWS ARE READ AS NUMBERS SEPARATED BY BLANKS OR COMMAS";
  if (place.layer > 0) detail += place_context(place.layer, 0);
  diag.report(Kind::bad_layout, place.source, place.line, detail);
  return layout;
}

}  // namespace keduza::textio
