// Reading lines. Reads a file, the console or a text in memory as lines
// ending at LF, CR or CR LF; a last line without a terminator is a line.
// Guarantees: every byte belongs to one line and line numbers count from 1;
// the console is never read past the line at hand, so a reply never waits for
// input not yet typed; a line past the cap ends the input (overlong()) rather
// than growing without bound.
// Problems: nothing is reported here. open() returns nullptr with errno set,
// and end_detail() gives the words for the caller's end-of-input message.
#include "textio/line_reader.hpp"

#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace keduza::textio {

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
  r.text_ = r.buffer_;
  r.name_ = std::move(name);
  r.find_line_ends();
  return r;
}

LineReader LineReader::over(std::string_view text, std::string name, std::int64_t offset,
                            std::int64_t line_number) {
  LineReader r;
  const auto from = static_cast<std::size_t>(
      std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text.size())));
  r.viewing_ = true;
  r.text_ = text.substr(from);
  r.consumed_ = static_cast<std::int64_t>(from);
  r.line_number_ = line_number;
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

void LineReader::settle_line_end() {
  if (skip_lf_) {
    skip_lf_ = false;
    if ((pos_ < text_.size() || refill()) && text_[pos_] == '\n') ++pos_;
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
      viewing_(other.viewing_),
      text_(other.viewing_ ? other.text_ : std::string_view(buffer_)),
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
    viewing_ = other.viewing_;
    text_ = viewing_ ? other.text_ : std::string_view(buffer_);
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
  consumed_ += static_cast<std::int64_t>(text_.size());
  buffer_.clear();
  text_ = {};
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
  text_ = buffer_;
  find_line_ends();
  return !text_.empty();
}

void LineReader::find_line_ends() {
  next_lf_ = find(0, '\n');
  next_cr_ = find(0, '\r');
}

std::size_t LineReader::find(std::size_t from, char c) const {
  // A search for one byte in raw input, not a string operation.
  const std::size_t n = text_.size() - from;
  const void* hit =
      std::memchr(text_.data() + from, c, n);  // NOLINT(bugprone-not-null-terminated-result)
  return hit == nullptr ? text_.size()
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data());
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
  if (pos_ < text_.size()) {
    const std::size_t end = line_end(pos_);
    if (end < text_.size()) {
      if (end - pos_ > max_line_) {
        overlong_ = true;
        return false;
      }
      line_at_ = pos_;
      line_len_ = end - pos_;
      pos_ = end + 1;
      // A CR may be followed by an LF of the same line end; that is decided
      // when the next line is wanted, so the console never waits for it.
      skip_lf_ = text_[end] == '\r';
      ++line_number_;
      return true;
    }
  }
  // Else it is gathered over buffer refills.
  current_.clear();
  line_in_current_ = true;
  bool any = false;
  for (;;) {
    if (pos_ == text_.size() && !refill()) {
      if (!any) return false;
      break;  // a last line without a terminator
    }
    any = true;
    const std::size_t end = line_end(pos_);
    current_.append(text_.substr(pos_, end - pos_));
    if (current_.size() > max_line_) {
      overlong_ = true;
      current_.clear();
      return false;
    }
    if (end == text_.size()) {
      pos_ = end;
      continue;
    }
    pos_ = end + 1;
    skip_lf_ = text_[end] == '\r';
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

}  // namespace keduza::textio
