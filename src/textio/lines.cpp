#include "textio/lines.hpp"

#include <cassert>
#include <charconv>

#include "textio/fields.hpp"

namespace keduza::textio {

void put_free_form(std::string& out, std::initializer_list<FreeItem> items) {
  out.push_back(' ');
  bool after_integer = false;
  bool after_text = false;
  for (const FreeItem& item : items) {
    if (const auto* text = std::get_if<std::string_view>(&item)) {
      out.append(*text);
      after_text = true;
      after_integer = false;
    } else {
      if (after_text) out.push_back(' ');
      char buf[16];
      const auto res = std::to_chars(buf, buf + sizeof buf, std::get<std::int32_t>(item));
      out.append(buf, res.ptr);
      out.push_back(' ');  // separator, dropped again at the end of the line
      after_text = false;
      after_integer = true;
    }
  }
  if (after_integer) out.pop_back();
}

void FixedLine::pad() {
  const std::size_t length = out_.size() - start_;
  if (length + 1 < column_) out_.append(column_ - 1 - length, ' ');
}

// Zero-width elements write nothing, so they must not fill passed-over columns.
FixedLine& FixedLine::integer(int w, std::int32_t value) {
  if (w <= 0) return *this;
  pad();
  put_integer(out_, w, value);
  column_ += static_cast<std::size_t>(w);
  return *this;
}

FixedLine& FixedLine::fixed(int w, int d, float value) {
  if (w <= 0) return *this;
  pad();
  put_fixed(out_, w, d, value);
  column_ += static_cast<std::size_t>(w);
  return *this;
}

FixedLine& FixedLine::scaled(int w, int d, float value) {
  if (w <= 0) return *this;
  pad();
  put_scaled(out_, w, d, value);
  column_ += static_cast<std::size_t>(w);
  return *this;
}

FixedLine& FixedLine::general(int w, int d, float value) {
  if (w <= 0) return *this;
  pad();
  put_general(out_, w, d, value);
  column_ += static_cast<std::size_t>(w);
  return *this;
}

FixedLine& FixedLine::text(int w, std::string_view text) {
  if (w <= 0) return *this;
  pad();
  put_text(out_, w, text);
  column_ += static_cast<std::size_t>(w);
  return *this;
}

FixedLine& FixedLine::literal(std::string_view text) {
  if (text.empty()) return *this;
  pad();
  out_.append(text);
  column_ += text.size();
  return *this;
}

// Columns only move right; a move writes nothing until something follows it.
FixedLine& FixedLine::move(int n) {
  if (n > 0) column_ += static_cast<std::size_t>(n);
  return *this;
}

std::string_view FixedLine::columns() const {
  return std::string_view(out_).substr(start_);
}

void LineWriter::free(std::initializer_list<FreeItem> items) {
  put_free_form(buffer_, items);
  finish_line();
}

void LineWriter::line(std::string_view columns) {
  buffer_.append(columns);
  finish_line();
}

void LineWriter::raw(std::string_view text) {
  buffer_.append(text);
  flush();
}

void LineWriter::end(FixedLine& line) {
  assert(&line.out_ == &buffer_);
  (void)line;
  finish_line();
}

void LineWriter::finish_line() {
  if (end_ == LineEnd::crlf) buffer_.push_back('\r');
  buffer_.push_back('\n');
  if (buffer_.size() >= chunk_) flush();
}

// A console line goes out at once, so a prompt or a message is seen before
// the program waits or stops. After a failed write nothing more is sent.
bool LineWriter::flush() {
  if (!sink_) return ok_;
  if (ok_ && !buffer_.empty()) {
    const std::size_t n = std::fwrite(buffer_.data(), 1, buffer_.size(), sink_);
    if (n != buffer_.size() || std::fflush(sink_) != 0) ok_ = false;
  }
  buffer_.clear();
  return ok_;
}

}  // namespace keduza::textio
