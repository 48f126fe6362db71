// Reading rules: console replies, fixed-width integer and text fields, and row
// layouts (the layout text given per layer in the zone file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "textio/diagnostics.hpp"
#include "textio/lines.hpp"

namespace keduza::textio {

// Lines of a text source. A line ends at LF, CR or CR LF; a last line without
// a terminator is a line; lines of any length are read whole.
class LineReader {
 public:
  // Reads from an open stream it does not own (the console).
  LineReader(std::FILE* stream, std::string name);
  // Reads from a text held in memory (tests, fuzzing).
  static LineReader from_text(std::string text, std::string name);
  // Opens a file for reading; nullptr if it cannot be opened (errno tells
  // why; EISDIR for a folder).
  static std::unique_ptr<LineReader> open(const std::string& path);
  // Opens a file for reading from byte `offset` on, as if `line_number` lines
  // had been read before it; nullptr if it cannot be opened or positioned.
  static std::unique_ptr<LineReader> open_at(const std::string& path, std::int64_t offset,
                                             std::int64_t line_number);

  LineReader(LineReader&&) noexcept;
  LineReader& operator=(LineReader&&) noexcept;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // The next line without its terminator; false at the end of input.
  bool next(std::string& line);

  // Moves to the next line, kept in current(); false at the end of input.
  // Reuses one buffer, so reading rows allocates nothing once it has grown.
  // A line longer than the cap (64 MiB; 1 MiB on the console) also ends the input (see overlong()):
  // a source without line ends, such as /dev/zero, must not grow without bound.
  bool advance();

  bool overlong() const { return overlong_; }
  // What to tell when the input ended while `expected` was wanted.
  std::string_view end_detail(std::string_view expected) const {
    return overlong_ ? std::string_view("A LINE IS TOO LONG (NO LINE END FOUND)") : expected;
  }
  // The current line; copied out of the read buffer on first use.
  const std::string& current() const;
  // The current line as a view, valid until the next advance(); no copy.
  std::string_view line() const {
    return line_in_current_ ? std::string_view(current_)
                            : std::string_view(buffer_.data() + line_at_, line_len_);
  }

  // Where the next line starts, in bytes from the start of the source (of a
  // file: a console would wait for input). The current line is gone after it.
  std::int64_t offset();

  // Number of the line last returned by next(), counted from 1.
  std::int64_t line_number() const { return line_number_; }
  // For messages: the file name, or "console".
  const std::string& name() const { return name_; }

 private:
  LineReader() = default;
  bool refill();  // false when the source has nothing more
  // The LF of a CR LF belongs to the line before: passed over before the next line.
  void settle_line_end();
  void close();
  void find_line_ends();
  std::size_t find(std::size_t from, char c) const;
  std::size_t line_end(std::size_t from);  // the next LF or CR at or after `from`, or the size

  std::FILE* stream_ = nullptr;
  bool owned_ = false;
  std::string buffer_;  // unread input is buffer_[pos_, size)
  std::size_t pos_ = 0;
  std::int64_t consumed_ = 0;  // bytes of the source before buffer_
  bool skip_lf_ = false;       // the last line ended with CR: a following LF belongs to it
  // The current line is buffer_[line_at_, line_at_ + line_len_) when it lies
  // wholly in the buffer, else it is current_.
  std::size_t line_at_ = 0;
  std::size_t line_len_ = 0;
  mutable bool line_in_current_ = false;
  mutable std::string current_;
  // The first LF and CR at or after a position already passed (or the size):
  // every byte is searched once for each, even in a buffer without LFs.
  std::size_t next_lf_ = 0;
  std::size_t next_cr_ = 0;
  std::string name_;
  std::int64_t line_number_ = 0;
  std::size_t max_line_ = std::size_t{64} << 20;
  bool overlong_ = false;
};

// A file-name reply: the first 80 characters of the next console line, padded
// with blanks to 80. End of input is the serious end-of-input diagnostic.
std::string read_name_reply(LineReader& console, Diagnostics& diag);

// The name a reply stands for: trailing blanks removed, leading blanks kept.
// A blank reply is asked for again with "Please enter file name" and
// " UNIT <unit>:" until a non-blank line (up to 255 characters) is given.
std::string file_name(const std::string& reply, int unit, LineReader& console, LineWriter& out,
                      Diagnostics& diag);

// A free-form integer reply. `previous` is kept when the reply has no value
// (a lone slash or comma, or a repeat form without a value such as "3*").
// "r*v" (r a positive count) reads v; any other character (quote, apostrophe,
// parenthesis, asterisk) is an invalid character that reads as the digit 0.
std::int32_t read_int_reply(LineReader& console, std::int32_t previous, Diagnostics& diag);

// Where a field stands, for diagnostics. In the zone file the layer and row
// being read are told too ("(LAYER 2, ROW 7)" after the detail); 0: none.
struct FieldPlace {
  std::string_view source;  // file name or "console"
  std::int64_t line;
  std::int32_t layer = 0;
  std::int32_t row = 0;  // 0 within a layer: its control line
};

// " (LAYER k, ROW j)", " (LAYER k CONTROL LINE)" or nothing, as told after a detail.
std::string place_context(std::int32_t layer, std::int32_t row);

// An integer field of width field.size() (columns past the end of a line are
// passed as blanks by the caller, or simply left out: under BN both read as
// blanks; under BZ only blanks actually present read as zeros).
// With blank_zero, blanks after the first non-zero digit read as zeros (BZ).
std::int32_t read_int_field(std::string_view field, bool blank_zero, const FieldPlace& place,
                            Diagnostics& diag);

// The characters at offsets [first, first + width) of `line` (columns first + 1
// to first + width), blank-padded.
std::string text_field(std::string_view line, std::size_t first, std::size_t width);

// A layout text parsed once into steps, then used for every row of a layer.
struct LayoutStep {
  enum class Op : std::uint8_t {
    field,        // `repeat` integer fields of width `n`
    skip,         // nX / TRn: move `n` columns right
    left,         // TLn: move `n` columns left (not before column 1)
    tab,          // Tc: continue at column `n`
    next_line,    // `repeat` times /
    group_begin,  // r( : `n` is the repeat count, `link` the matching end
    group_end,    // )  : `link` is the matching begin
    blank_null,   // BN
    blank_zero,   // BZ
  };
  Op op;
  std::int32_t n = 0;
  std::int32_t link = 0;
  std::int32_t repeat = 1;
};

struct Layout {
  // A 20-character text cannot hold more; longer texts beyond this are refused.
  static constexpr std::size_t max_steps = 64;

  std::vector<LayoutStep> steps;
  std::size_t restart = 0;  // where reading continues on the next line when the list is used up
  bool valid = false;       // false: the text broke the syntax (diagnosed when parsed)
};

// Parses a 20-character layout text. Syntax errors draw the bad-layout
// diagnostic (error level; the 10th in a run ends it); the rows of such a
// layout are read free-form (see read_row).
Layout parse_layout(std::string_view text, const FieldPlace& place, Diagnostics& diag);

// Reads one row of `row.size()` integers with `layout`, starting on a new line
// of `in`; the rest of its last line is skipped. End of input is the serious
// end-of-input diagnostic. With an invalid layout the numbers are read
// free-form: separated by blanks, tabs or commas, over as many lines as needed.
// `layer` and `row_number` (0: not told) name the row in its messages.
void read_row(LineReader& in, const Layout& layout, std::span<std::int32_t> row, Diagnostics& diag,
              std::int32_t layer = 0, std::int32_t row_number = 0);

}  // namespace keduza::textio
