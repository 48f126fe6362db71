#include "textio/reading.hpp"

#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace keduza::textio {

// ---------------------------------------------------------------------------
// LineReader

namespace {

constexpr std::size_t file_chunk = std::size_t{64} * 1024;
constexpr std::size_t console_chunk = 4096;

bool is_line_end(char c) {
  return c == '\n' || c == '\r';
}

}  // namespace

// A console reply needs at most a few hundred characters; a longer line is not a reply.
LineReader::LineReader(std::FILE* stream, std::string name)
    : stream_(stream), name_(std::move(name)), max_line_(std::size_t{1} << 20) {}

LineReader LineReader::from_text(std::string text, std::string name) {
  LineReader r;
  r.buffer_ = std::move(text);
  r.name_ = std::move(name);
  r.find_line_ends();
  return r;
}

std::unique_ptr<LineReader> LineReader::open(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return nullptr;
  // A folder opens, but reading it fails: refused here, so it is not taken for an empty file.
  struct stat st {};
  if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    static_cast<void>(std::fclose(f));
    errno = EISDIR;
    return nullptr;
  }
  std::unique_ptr<LineReader> r(new LineReader());
  r->stream_ = f;
  r->owned_ = true;
  r->name_ = path;
  return r;
}

std::unique_ptr<LineReader> LineReader::open_at(const std::string& path, std::int64_t offset,
                                                std::int64_t line_number) {
  auto r = open(path);
  if (!r || offset < 0 || ::fseeko(r->stream_, static_cast<off_t>(offset), SEEK_SET) != 0) {
    return nullptr;
  }
  r->consumed_ = offset;
  r->line_number_ = line_number;
  return r;
}

void LineReader::settle_line_end() {
  if (skip_lf_) {
    skip_lf_ = false;
    if ((pos_ < buffer_.size() || refill()) && buffer_[pos_] == '\n') ++pos_;
  }
}

std::int64_t LineReader::offset() {
  settle_line_end();
  line_at_ = 0;
  line_len_ = 0;
  line_in_current_ = false;
  return consumed_ + static_cast<std::int64_t>(pos_);
}

LineReader::LineReader(LineReader&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)),
      owned_(std::exchange(other.owned_, false)),
      buffer_(std::move(other.buffer_)),
      pos_(other.pos_),
      consumed_(other.consumed_),
      skip_lf_(other.skip_lf_),
      line_at_(other.line_at_),
      line_len_(other.line_len_),
      line_in_current_(other.line_in_current_),
      current_(std::move(other.current_)),
      next_lf_(other.next_lf_),
      next_cr_(other.next_cr_),
      name_(std::move(other.name_)),
      line_number_(other.line_number_),
      max_line_(other.max_line_),
      overlong_(other.overlong_) {}

LineReader& LineReader::operator=(LineReader&& other) noexcept {
  if (this != &other) {
    close();
    stream_ = std::exchange(other.stream_, nullptr);
    owned_ = std::exchange(other.owned_, false);
    buffer_ = std::move(other.buffer_);
    pos_ = other.pos_;
    consumed_ = other.consumed_;
    skip_lf_ = other.skip_lf_;
    line_at_ = other.line_at_;
    line_len_ = other.line_len_;
    line_in_current_ = other.line_in_current_;
    current_ = std::move(other.current_);
    next_lf_ = other.next_lf_;
    next_cr_ = other.next_cr_;
    name_ = std::move(other.name_);
    line_number_ = other.line_number_;
    max_line_ = other.max_line_;
    overlong_ = other.overlong_;
  }
  return *this;
}

LineReader::~LineReader() {
  close();
}

void LineReader::close() {
  // Read-only: nothing to lose when closing fails.
  if (owned_ && stream_ != nullptr) static_cast<void>(std::fclose(stream_));
  stream_ = nullptr;
  owned_ = false;
}

bool LineReader::refill() {
  if (stream_ == nullptr) return false;
  consumed_ += static_cast<std::int64_t>(buffer_.size());
  buffer_.clear();
  pos_ = 0;
  if (owned_) {
    buffer_.resize(file_chunk);
    buffer_.resize(std::fread(buffer_.data(), 1, file_chunk, stream_));
  } else {
    // The console: never ask for more than the line at hand, or a reply
    // would wait for input the user has not typed yet.
    for (int c; buffer_.size() < console_chunk && (c = std::getc(stream_)) != EOF;) {
      buffer_.push_back(static_cast<char>(c));
      if (is_line_end(static_cast<char>(c))) break;
    }
  }
  find_line_ends();
  return !buffer_.empty();
}

void LineReader::find_line_ends() {
  next_lf_ = find(0, '\n');
  next_cr_ = find(0, '\r');
}

std::size_t LineReader::find(std::size_t from, char c) const {
  // A search for one byte in raw input, not a string operation.
  const std::size_t n = buffer_.size() - from;
  const void* hit =
      std::memchr(buffer_.data() + from, c, n);  // NOLINT(bugprone-not-null-terminated-result)
  return hit == nullptr ? buffer_.size()
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - buffer_.data());
}

std::size_t LineReader::line_end(std::size_t from) {
  if (next_lf_ < from) next_lf_ = find(from, '\n');
  if (next_cr_ < from) next_cr_ = find(from, '\r');
  return std::min(next_lf_, next_cr_);
}

const std::string& LineReader::current() const {
  if (!line_in_current_) {
    current_.assign(line());
    line_in_current_ = true;
  }
  return current_;
}

bool LineReader::advance() {
  line_at_ = 0;
  line_len_ = 0;
  line_in_current_ = false;
  if (overlong_) return false;
  settle_line_end();
  // A line that ends inside the buffer is used where it stands.
  if (pos_ < buffer_.size()) {
    const std::size_t end = line_end(pos_);
    if (end < buffer_.size()) {
      if (end - pos_ > max_line_) {
        overlong_ = true;
        return false;
      }
      line_at_ = pos_;
      line_len_ = end - pos_;
      pos_ = end + 1;
      // A CR may be followed by an LF of the same line end; that is decided
      // when the next line is wanted, so the console never waits for it.
      skip_lf_ = buffer_[end] == '\r';
      ++line_number_;
      return true;
    }
  }
  // Else it is gathered over buffer refills.
  current_.clear();
  line_in_current_ = true;
  bool any = false;
  for (;;) {
    if (pos_ == buffer_.size() && !refill()) {
      if (!any) return false;
      break;  // a last line without a terminator
    }
    any = true;
    const std::size_t end = line_end(pos_);
    current_.append(buffer_, pos_, end - pos_);
    if (current_.size() > max_line_) {
      overlong_ = true;
      current_.clear();
      return false;
    }
    if (end == buffer_.size()) {
      pos_ = end;
      continue;
    }
    pos_ = end + 1;
    skip_lf_ = buffer_[end] == '\r';
    break;
  }
  ++line_number_;
  return true;
}

bool LineReader::next(std::string& line) {
  if (!advance()) return false;
  line.assign(this->line());
  return true;
}

// ---------------------------------------------------------------------------
// Replies

namespace {

constexpr std::size_t reply_width = 80;
constexpr std::size_t replacement_width = 255;

std::string_view without_trailing_blanks(std::string_view s) {
  const auto last = s.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

bool is_blank_or_tab(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::string read_name_reply(LineReader& console, Diagnostics& diag) {
  if (!console.advance()) {
    diag.end_of_input(console.name(), console.line_number() + 1,
                      console.end_detail("A FILE NAME WAS EXPECTED"));
  }
  std::string reply(console.line().substr(0, reply_width));
  reply.resize(reply_width, ' ');
  return reply;
}

std::string file_name(const std::string& reply, int unit, LineReader& console, LineWriter& out,
                      Diagnostics& diag) {
  std::string_view name = without_trailing_blanks(reply);
  if (!name.empty()) return std::string(name);
  const std::string prompt = " UNIT " + std::to_string(unit) + ":";
  for (;;) {
    out.line("Please enter file name");
    out.raw(prompt);
    if (!console.advance()) {
      diag.end_of_input(console.name(), console.line_number() + 1,
                        console.end_detail("A FILE NAME WAS EXPECTED"));
    }
    name = without_trailing_blanks(console.line().substr(0, replacement_width));
    if (!name.empty()) return std::string(name);
  }
}

std::int32_t read_int_reply(LineReader& console, std::int32_t previous, Diagnostics& diag) {
  for (;;) {
    if (!console.advance()) {
      diag.end_of_input(console.name(), console.line_number() + 1,
                        console.end_detail("AN INTEGER WAS EXPECTED"));
    }
    const std::string_view line = console.line();
    std::size_t i = 0;
    while (i < line.size() && is_blank_or_tab(line[i])) ++i;
    if (i == line.size()) continue;  // an empty line before the value
    if (line[i] == '/' || line[i] == ',') return previous;
    std::size_t j = i;
    while (j < line.size() && !is_blank_or_tab(line[j]) && line[j] != ',' && line[j] != '/') ++j;
    std::string_view run = line.substr(i, j - i);

    // Repeat form r*v: a single integer is wanted, so only v counts; "r*"
    // alone is a null value.
    const auto star = run.find('*');
    if (star != std::string_view::npos && star > 0) {
      const std::string_view count = run.substr(0, star);
      const bool digits =
          std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (digits && count.find_first_not_of('0') != std::string_view::npos) {
        run = run.substr(star + 1);
        if (run.empty()) return previous;
      }
    }
    return read_int_field(run, false, FieldPlace{console.name(), console.line_number()}, diag);
  }
}

// ---------------------------------------------------------------------------
// Fields

namespace {

void invalid_character(char c, const FieldPlace& place, Diagnostics& diag) {
  // Built on the stack: a damaged file can hold millions of these.
  std::array<char, 96> text{};
  std::size_t n = 0;
  auto put = [&](std::string_view s) {
    for (const char ch : s) text[n++] = ch;
  };
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7f) {
    put("CHARACTER \"");
    text[n++] = c;
    put("\"");
  } else {
    put("CHARACTER CODE ");
    const std::string code = std::to_string(u);
    put(code);
  }
  put(" READ AS 0");
  if (place.layer > 0) {
    put(" (LAYER ");
    put(std::to_string(place.layer));
    if (place.row > 0) {
      put(", ROW ");
      put(std::to_string(place.row));
    } else {
      put(" CONTROL LINE");
    }
    put(")");
  }
  diag.report(Kind::invalid_character, place.source, place.line, std::string_view(text.data(), n));
}

// Fast path for the usual field: only blanks, digits and signs before the
// first non-zero digit, and a value in range. False leaves `out` alone: the
// field is then read by the full rules, which give the same value for
// everything accepted here.
template <bool BlankZero>
inline bool plain_field(const char* p, std::size_t n, std::int32_t& out) {
  if (n > 18) return false;  // 18 digits cannot overflow the accumulator
  const char* const end = p + n;
  bool negative = false;
  std::uint64_t value = 0;
  // Under BN most fields are blanks before digits: pass over them in one go.
  if (!BlankZero) {
    while (p != end && *p == ' ') ++p;
  }
  for (; p != end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit < 10) {
      value = value * 10 + digit;
    } else if (*p == ' ') {
      // Under BZ a blank is a zero digit; before the first non-zero digit
      // that changes nothing, as the full rules say.
      if (BlankZero) value *= 10;
    } else if ((*p == '-' || *p == '+') && value == 0) {
      negative = negative || *p == '-';
    } else {
      return false;
    }
  }
  if (value > 2147483647) return false;
  const auto v = static_cast<std::int32_t>(value);
  out = negative ? -v : v;
  return true;
}

// The same for a field of w <= sizeof(Word) columns, all in the line, taking
// the sizeof(Word) columns that end with it at once (`keep` marks its w): only
// blanks and digits, and under BN only blanks before the digits, where blanks
// read as zeros give the same value.
template <bool BlankZero, class Word>
inline bool plain_word(const char* word, Word keep, std::int32_t& out) {
  if constexpr (std::endian::native != std::endian::little) return false;
  constexpr auto lanes = [](std::uint64_t c) { return static_cast<Word>(c); };
  constexpr Word ones = lanes(0x0101010101010101);
  constexpr Word high = 0x80 * ones;
  constexpr Word low7 = 0x7f * ones;
  Word x = 0;
  std::memcpy(&x, word, sizeof x);
  x = (x & keep) | (0x20 * ones & ~keep);  // the columns before the field as blanks
  const Word y = x ^ (0x30 * ones);        // digits 0 to 9, blanks 0x10
  const Word z = x ^ (0x20 * ones);        // blanks 0
  // Per byte, the top bit: set when not a digit, and when not a blank.
  const Word not_digit = (((y & low7) + 0x76 * ones) | y) & high;
  const Word not_blank = (((z & low7) + low7) | z) & high;
  if ((not_digit & not_blank) != 0) return false;
  // Under BN the digits must run to the end of the field: no blank byte
  // follows a digit byte.
  if (!BlankZero && ((not_blank << 8) & ~not_blank) != 0) return false;
  Word v = y & (0x0f * ones);  // blanks read as zeros
  v = (v * 10 + (v >> 8)) & lanes(0x00ff00ff00ff00ff);
  v = (v * 100 + (v >> 16)) & lanes(0x0000ffff0000ffff);
  if constexpr (sizeof(Word) == 8) v = (v * 10000 + (v >> 32)) & 0xffffffff;
  out = static_cast<std::int32_t>(v);
  return true;
}

std::int32_t full_field(std::string_view field, bool blank_zero, const FieldPlace& place,
                        Diagnostics& diag) {
  bool negative = false;
  std::int64_t value = 0;
  std::size_t i = 0;
  // Before the first non-zero digit: blanks, "+", "0" and invalid characters
  // (read as 0) change nothing; "-" makes the value negative.
  for (; i < field.size(); ++i) {
    const char c = field[i];
    if (c >= '1' && c <= '9') {
      value = c - '0';
      ++i;
      break;
    }
    if (c == '-') {
      negative = true;
    } else if (c != ' ' && c != '+' && c != '0') {
      invalid_character(c, place, diag);
    }
  }
  const std::int64_t limit = negative ? std::int64_t{2147483648} : std::int64_t{2147483647};
  bool saturated = false;
  for (; i < field.size(); ++i) {
    const char c = field[i];
    std::int64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c == ' ') {
      if (!blank_zero) continue;
    } else {
      invalid_character(c, place, diag);
    }
    if (saturated) continue;  // the rest is still read for its warnings
    value = value * 10 + digit;
    if (value > limit) {
      saturated = true;
      value = limit;
      std::string detail = negative ? "VALUE SET TO -2147483648" : "VALUE SET TO 2147483647";
      detail += place_context(place.layer, place.row);
      diag.report(Kind::out_of_range, place.source, place.line, detail);
    }
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

std::int32_t read_int_field(std::string_view field, bool blank_zero, const FieldPlace& place,
                            Diagnostics& diag) {
  std::int32_t value = 0;
  const bool plain = blank_zero ? plain_field<true>(field.data(), field.size(), value)
                                : plain_field<false>(field.data(), field.size(), value);
  return plain ? value : full_field(field, blank_zero, place, diag);
}

std::string place_context(std::int32_t layer, std::int32_t row) {
  if (layer <= 0) return {};
  std::string text = " (LAYER " + std::to_string(layer);
  text += row > 0 ? ", ROW " + std::to_string(row) : std::string(" CONTROL LINE");
  text += ')';
  return text;
}

std::string text_field(std::string_view line, std::size_t first, std::size_t width) {
  std::string text(first < line.size() ? line.substr(first, width) : std::string_view{});
  text.resize(width, ' ');
  return text;
}

// ---------------------------------------------------------------------------
// Layouts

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

namespace {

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
      if (!done()) new_lines(1);
    }
  }

  // The row is complete: the lines a final "/" moved to are passed over; if
  // the input ends there, nothing was lost and the next read will tell.
  void finish() {
    for (; pending_ > 0 && in_.advance(); --pending_) {
    }
  }

 private:
  static constexpr std::size_t max_column = std::size_t{1} << 40;
  static constexpr std::int64_t max_pending = std::int64_t{1} << 62;

  static bool separator(char c) { return c == ' ' || c == '\t' || c == ','; }

  FieldPlace here() const { return FieldPlace{in_.name(), in_.line_number(), layer_, row_number_}; }

  template <bool BlankZero>
  void one_field(const char* field, std::size_t len, std::int32_t& out) {
    if (plain_field<BlankZero>(field, len, out)) return;
    out = full_field(std::string_view(field, len), BlankZero, here(), diag_);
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
      if (!plain_word<BlankZero>(field + w - word, keep, out[k])) {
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
};

}  // namespace

void read_row(LineReader& in, const Layout& layout, std::span<std::int32_t> row, Diagnostics& diag,
              std::int32_t layer, std::int32_t row_number) {
  RowCursor cursor(in, row, diag, layer, row_number);
  if (!layout.valid) {
    cursor.free_form();
    cursor.finish();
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
}

}  // namespace keduza::textio
