#include "textio/lines.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace keduza::textio {

void put_free_form(TextBuffer& out, std::initializer_list<FreeItem> items) {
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
      out.append(buf, static_cast<std::size_t>(res.ptr - buf));
      out.push_back(' ');  // separator, dropped again at the end of the line
      after_text = false;
      after_integer = true;
    }
  }
  if (after_integer) out.pop_back();
}

void TextBuffer::grow(std::size_t need) {
  const std::size_t capacity = std::max({need, capacity_ * 2, std::size_t{256}});
  auto memory = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ != 0) std::memcpy(memory.get(), data_, size_);
  own_ = std::move(memory);
  data_ = own_.get();
  capacity_ = capacity;
}

void FixedLine::grow() {
  line_.resize(std::max(line_.size() * 2, length_ + line_end_room), ' ');
  data_ = line_.data();
  size_ = line_.size();
}

void LineWriter::free_form_line(std::initializer_list<FreeItem> items) {
  put_free_form(buffer_, items);
  finish_line();
}

void LineWriter::line(std::string_view columns) {
  buffer_.append(columns);
  finish_line();
}

void LineWriter::lines(std::string_view text) {
  // A small text joins the pending text; a larger one goes out as it stands:
  // copying it into a growing buffer costs more (fresh memory is slow to
  // touch) than the write.
  constexpr std::size_t small = 4096;
  if (sink_ == nullptr || (text.size() < small && buffer_.size() + text.size() < chunk_)) {
    buffer_.append(text);
    return;
  }
  if (!flush() || text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), sink_) != text.size() || std::fflush(sink_) != 0) {
    fail_write();
  }
}

void LineWriter::raw(std::string_view text) {
  buffer_.append(text);
  flush();
}

void LineWriter::end(FixedLine& line) {
  assert(&line.line_ == &line_);
  // field() left room for the line end, and the buffer is never shorter than it.
  char* p = line_.data();
  std::size_t n = line.length_;
  if (end_ == LineEnd::crlf) p[n++] = '\r';
  p[n++] = '\n';
  buffer_.append(p, n);
  std::memset(p, ' ', n);
  line.length_ = 0;
  line.column_ = 1;
  if (buffer_.size() >= chunk_) flush();
}

void LineWriter::finish_line() {
  if (end_ == LineEnd::crlf) buffer_.push_back('\r');
  buffer_.push_back('\n');
  if (buffer_.size() >= chunk_) flush();
}

void LineWriter::fail_write() {
  if (ok_) error_ = errno != 0 ? errno : EIO;
  ok_ = false;
}

// A console line goes out at once, so a prompt or a message is seen before
// the program waits or stops. After a failed write nothing more is sent.
bool LineWriter::flush() {
  if (!sink_) return ok_;
  if (ok_ && !buffer_.empty()) {
    const std::size_t n = std::fwrite(buffer_.data(), 1, buffer_.size(), sink_);
    if (n != buffer_.size() || std::fflush(sink_) != 0) fail_write();
  }
  buffer_.clear();
  return ok_;
}

}  // namespace keduza::textio
