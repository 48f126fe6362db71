// Reading rules: console replies, fixed-width integer and text fields, and row
// layouts (the layout text of a subregion specification file).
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
  // Opens a file for reading; nullptr if it cannot be opened.
  static std::unique_ptr<LineReader> open(const std::string& path);

  LineReader(LineReader&&) noexcept;
  LineReader& operator=(LineReader&&) noexcept;
  ~LineReader();

  // The next line without its terminator; false at the end of input.
  bool next(std::string& line);

  // Number of the line last returned by next(), counted from 1.
  std::int64_t line_number() const { return line_number_; }
  // For messages: the file name, or "console".
  const std::string& name() const { return name_; }

 private:
  LineReader() = default;
  int get();  // next byte or EOF

  std::FILE* stream_ = nullptr;
  bool owned_ = false;
  std::string text_;  // used when reading from memory
  std::size_t pos_ = 0;
  bool from_memory_ = false;
  std::string name_;
  std::int64_t line_number_ = 0;
};

// A file-name reply: the first 80 characters of the next console line, padded
// with blanks to 80. End of input is the serious end-of-input diagnostic.
std::string read_name_reply(LineReader& console, Diagnostics& diag);

// The name a reply stands for: trailing blanks removed, leading blanks kept.
// A blank reply is asked for again with "Please enter file name" and
// " UNIT <unit>:" until a non-blank line (up to 255 characters) is given.
std::string file_name(const std::string& reply, int unit, LineReader& console,
                      LineWriter& out, Diagnostics& diag);

// A free-form integer reply. `previous` is kept when the reply has no value
// (a lone slash or comma).
std::int32_t read_int_reply(LineReader& console, std::int32_t previous, Diagnostics& diag);

// Where a field stands, for diagnostics.
struct FieldPlace {
  std::string_view source;  // file name or "console"
  std::int64_t line;
};

// An integer field of width field.size() (columns past the end of a line are
// passed as blanks by the caller, or simply left out: both read as blanks).
// With blank_zero, blanks after the first non-zero digit read as zeros (BZ).
std::int32_t read_int_field(std::string_view field, bool blank_zero, const FieldPlace& place,
                            Diagnostics& diag);

// The characters of columns [first, first + width) of `line`, blank-padded.
std::string text_field(std::string_view line, std::size_t first, std::size_t width);

// A layout text parsed once into steps, then used for every row of a layer.
struct LayoutStep {
  enum class Op : std::uint8_t {
    field,         // integer field of width `n`
    skip,          // nX / TRn: move `n` columns right
    left,          // TLn: move `n` columns left (not before column 1)
    tab,           // Tc: continue at column `n`
    next_line,     // /
    group_begin,   // r( : `n` is the repeat count, `link` the matching end
    group_end,     // )  : `link` is the matching begin
    blank_null,    // BN
    blank_zero,    // BZ
  };
  Op op;
  std::int32_t n = 0;
  std::int32_t link = 0;
};

struct Layout {
  std::vector<LayoutStep> steps;
  std::size_t restart = 0;  // where reading continues on the next line when the list is used up
  bool valid = false;       // false: the text broke the syntax (diagnosed when parsed)
};

// Parses a 20-character layout text. Syntax errors draw the bad-layout
// diagnostic (error level; the 10th in a run ends it).
Layout parse_layout(std::string_view text, const FieldPlace& place, Diagnostics& diag);

// Reads one row of `row.size()` integers with `layout`, starting on a new line
// of `in`; the rest of its last line is skipped. End of input is the serious
// end-of-input diagnostic.
void read_row(LineReader& in, const Layout& layout, std::span<std::int32_t> row, Diagnostics& diag);

}  // namespace keduza::textio
