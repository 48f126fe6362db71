// Line writers: free-form lines and fixed-column lines, with the line end of
// their destination (LF on the console, CR LF in the budget report).
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace keduza::textio {

enum class LineEnd { lf, crlf };

// A free-form item: a text (written in full, trailing blanks included) or an integer.
using FreeItem = std::variant<std::string_view, std::int32_t>;

// Appends the columns of a free-form line (no line end) to `out`:
//   {"REGION:", 3}  -> " REGION: 3"
//   {}              -> " "
void put_free_form(std::string& out, std::initializer_list<FreeItem> items);

class LineWriter;

// A fixed-column line under construction, written straight into its writer's
// buffer. Every element starts at the current column; the line's length is its
// rightmost written column. End it with LineWriter::end().
class FixedLine {
 public:
  FixedLine& integer(int w, std::int32_t value);
  FixedLine& fixed(int w, int d, float value);
  FixedLine& scaled(int w, int d, float value);
  FixedLine& general(int w, int d, float value);
  FixedLine& text(int w, std::string_view text);
  FixedLine& literal(std::string_view text);
  FixedLine& move(int n);

  // Columns 1 to the line's length, as written so far.
  std::string_view columns() const;

 private:
  friend class LineWriter;
  FixedLine(std::string& out) : out_(out), start_(out.size()) {}
  void pad();  // blanks up to the current column

  std::string& out_;
  std::size_t start_;
  std::size_t column_ = 1;  // where the next element starts
};

// One writer per destination. With a sink, completed lines go to it once `chunk`
// bytes are pending (0: at every line, as the console needs); without one they
// collect in text() (tests, or a report that must be held whole).
class LineWriter {
 public:
  explicit LineWriter(LineEnd end, std::FILE* sink = nullptr, std::size_t chunk = 0)
      : end_(end), sink_(sink), chunk_(chunk) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes a free-form line and its line end.
  void free(std::initializer_list<FreeItem> items);

  // Writes `columns` as one whole line, then the line end.
  void line(std::string_view columns);

  // Writes `text` as it stands, with no line end (a prompt the reply follows).
  void raw(std::string_view text);

  // Begins a fixed-column line; only one may be open at a time.
  FixedLine begin() { return FixedLine(buffer_); }

  // Ends the open fixed-column line: its columns, then the line end.
  void end(FixedLine& line);

  // Hands pending text to the sink now; false once any write has failed.
  bool flush();

  // False once a write to the sink has failed; nothing written after that counts.
  bool ok() const { return ok_; }

  // Room for `bytes` more of pending text (the report is built whole in memory).
  void reserve(std::size_t bytes) { buffer_.reserve(buffer_.size() + bytes); }

  const std::string& text() const { return buffer_; }
  std::string take() { return std::exchange(buffer_, {}); }

 private:
  void finish_line();  // the line end, then flush() when a chunk is full

  LineEnd end_;
  std::FILE* sink_;
  std::size_t chunk_;
  std::string buffer_;
  bool ok_ = true;
};

}  // namespace keduza::textio
