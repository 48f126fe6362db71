// Line writers: free-form lines and fixed-column lines, with the line end of
// their destination (LF on the console, CR LF in the budget report).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "textio/fields.hpp"

namespace keduza::textio {

enum class LineEnd { lf, crlf };

// A free-form item: a text (written in full, trailing blanks included) or an integer.
using FreeItem = std::variant<std::string_view, std::int32_t>;

class LineWriter;

// Pending text: in storage lent by the caller while it fits (memory already
// in use costs nothing more to write), then in memory of its own.
class TextBuffer {
 public:
  TextBuffer() = default;
  explicit TextBuffer(std::span<char> lent) : data_(lent.data()), capacity_(lent.size()) {}
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  void append(const char* p, std::size_t n) {
    if (n > capacity_ - size_) grow(size_ + n);
    if (n != 0) std::memcpy(data_ + size_, p, n);
    size_ += n;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  void push_back(char c) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = c;
  }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }
  void reserve(std::size_t bytes) {
    if (bytes > capacity_) grow(bytes);
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return data_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  void grow(std::size_t need);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::unique_ptr<char[]> own_;
};

// Appends the columns of a free-form line (no line end) to `out`:
//   {"REGION:", 3}  -> " REGION: 3"
//   {}              -> " "
void put_free_form(TextBuffer& out, std::initializer_list<FreeItem> items);

// A fixed-column line under construction, written in place into its writer's
// line buffer, which holds blanks beyond the line: an element writes only its
// own characters, and the columns a move passed over are blank already. Every
// element starts at the current column; the line's length is its rightmost
// written column. End it with LineWriter::end(); a line dropped unended is
// not written.
class FixedLine {
 public:
  FixedLine(const FixedLine&) = delete;
  FixedLine& operator=(const FixedLine&) = delete;
  ~FixedLine() {
    if (length_ != 0) std::memset(line_.data(), ' ', length_);
  }

  // Zero-width elements write nothing, so they must not fill passed-over columns.
  FixedLine& integer(int w, std::int32_t value) {
    if (w > 0) onto_blanks::integer(field(static_cast<std::size_t>(w)), w, value);
    return *this;
  }
  FixedLine& fixed(int w, int d, float value) {
    if (w > 0) onto_blanks::fixed(field(static_cast<std::size_t>(w)), w, d, value);
    return *this;
  }
  FixedLine& scaled(int w, int d, float value) {
    if (w > 0) onto_blanks::scaled(field(static_cast<std::size_t>(w)), w, d, value);
    return *this;
  }
  FixedLine& general(int w, int d, float value) {
    if (w > 0) onto_blanks::general(field(static_cast<std::size_t>(w)), w, d, value);
    return *this;
  }
  FixedLine& text(int w, std::string_view text) {
    if (w > 0) onto_blanks::text(field(static_cast<std::size_t>(w)), w, text);
    return *this;
  }
  FixedLine& literal(std::string_view text) {
    if (!text.empty()) std::memcpy(field(text.size()), text.data(), text.size());
    return *this;
  }
  // Columns only move right; a move writes nothing until something follows it.
  FixedLine& move(int n) {
    if (n > 0) column_ += static_cast<std::size_t>(n);
    return *this;
  }

  // Columns 1 to the line's length, as written so far.
  std::string_view columns() const { return std::string_view(line_.data(), length_); }

 private:
  friend class LineWriter;
  explicit FixedLine(std::string& line) : line_(line), data_(line.data()), size_(line.size()) {}

  // The next w columns, and the current column past them.
  char* field(std::size_t w) {
    const std::size_t at = column_ - 1;
    length_ = at + w;
    column_ += w;
    if (length_ + line_end_room > size_) grow();
    return data_ + at;
  }
  void grow();

  // The line end is put after the line's length before the line is copied out.
  static constexpr std::size_t line_end_room = 2;

  std::string& line_;  // the writer's line buffer
  char* data_;         // line_'s characters and their count, until grow()
  std::size_t size_;
  std::size_t length_ = 0;  // rightmost column written
  std::size_t column_ = 1;  // where the next element starts
};

// One writer per destination. With a sink, completed lines go to it once `chunk`
// bytes are pending (0: at every line, as the console needs); without one they
// collect in text() (tests, or a report that must be held whole).
class LineWriter {
 public:
  explicit LineWriter(LineEnd end, std::FILE* sink = nullptr, std::size_t chunk = 0)
      : end_(end), sink_(sink), chunk_(chunk) {}
  // Collects its text in `storage` while it fits (a writer without a sink).
  LineWriter(LineEnd end, std::span<char> storage)
      : end_(end), sink_(nullptr), chunk_(0), buffer_(storage) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes a free-form line and its line end.
  void free_form_line(std::initializer_list<FreeItem> items);

  // Writes `columns` as one whole line, then the line end.
  void line(std::string_view columns);

  // Writes text that is already whole lines, line ends included (rendered by
  // another writer). With a sink, a text of 4 KiB or more goes out at once,
  // behind the pending text.
  void lines(std::string_view text);

  // Writes `text` as it stands, with no line end (a prompt the reply follows).
  void raw(std::string_view text);

  // Begins a fixed-column line; only one may be open at a time.
  FixedLine begin() { return FixedLine(line_); }

  // Ends the open fixed-column line: its columns, then the line end.
  void end(FixedLine& line);

  // Hands pending text to the sink now; false once any write has failed.
  bool flush();

  // False once a write to the sink has failed; nothing written after that counts.
  bool ok() const { return ok_; }
  // The system's reason for the first failed write (errno), 0 while ok().
  int error() const { return error_; }

  // Room for `bytes` more of pending text (the report is built whole in memory).
  void reserve(std::size_t bytes) { buffer_.reserve(buffer_.size() + bytes); }

  std::string_view text() const { return buffer_.view(); }
  // Drops the collected text and keeps its memory for the next.
  void clear() { buffer_.clear(); }

 private:
  void finish_line();  // the line end, then flush() when a chunk is full
  void fail_write();   // a write to the sink failed: nothing more is sent

  LineEnd end_;
  std::FILE* sink_;
  std::size_t chunk_;
  TextBuffer buffer_;
  std::string line_ = std::string(256, ' ');  // the open fixed-column line, then blanks
  bool ok_ = true;
  int error_ = 0;
};

}  // namespace keduza::textio
