// Lines of a text source: a file, the console or a text held in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace keduza::textio {

// Lines of a text source. A line ends at LF, CR or CR LF; a last line without
// a terminator is a line; lines of any length are read whole.
class LineReader {
 public:
  // Reads from an open stream it does not own (the console).
  LineReader(std::FILE* stream, std::string name);
  // Reads from a text held in memory (tests, fuzzing).
  static LineReader from_text(std::string text, std::string name);
  // The longest line of a file or text; a longer one ends the input (overlong()).
  static constexpr std::size_t max_file_line = std::size_t{64} << 20;
  // Reads a text it does not own, which must outlive the reader, from byte
  // `offset` on, as if `line_number` lines had been read before it.
  static LineReader over(std::string_view text, std::string name, std::int64_t offset = 0,
                         std::int64_t line_number = 0);
  // Opens a file for reading; nullptr if it cannot be opened (errno tells
  // why; EISDIR for a folder).
  static std::unique_ptr<LineReader> open(const std::string& path);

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
                            : std::string_view(text_.data() + line_at_, line_len_);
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
  std::string buffer_;     // what was read from the stream, or the text given
  bool viewing_ = false;   // text_ is a text the reader does not own
  std::string_view text_;  // buffer_, or the text viewed; unread input is text_[pos_, size)
  std::size_t pos_ = 0;
  std::int64_t consumed_ = 0;  // bytes of the source before text_
  bool skip_lf_ = false;       // the last line ended with CR: a following LF belongs to it
  // The current line is text_[line_at_, line_at_ + line_len_) when it lies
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
  std::size_t max_line_ = max_file_line;
  bool overlong_ = false;
};

}  // namespace keduza::textio
