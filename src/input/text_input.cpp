#include "input/text_input.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace keduza::input {

std::unique_ptr<TextInput> TextInput::open(const std::string& path, int& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = errno;
    return nullptr;
  }
  struct stat st {};
  const bool known = ::fstat(::fileno(f), &st) == 0;
  // A folder opens, but reading it fails: refused here, so it is not taken for an empty file.
  if (known && S_ISDIR(st.st_mode)) {
    static_cast<void>(std::fclose(f));
    error = EISDIR;
    return nullptr;
  }
  std::unique_ptr<TextInput> in(new TextInput(f, path, known && S_ISREG(st.st_mode)));
  // A byte more than the file holds: the read that finds its end needs no more room.
  if (in->regular_ && st.st_size > 0) in->text_.reserve(static_cast<std::size_t>(st.st_size) + 1);
  in->read_some(start_bytes);
  error = 0;
  return in;
}

TextInput::~TextInput() {
  // Read-only: nothing to lose when closing fails.
  if (file_ != nullptr) static_cast<void>(std::fclose(file_));
}

std::size_t TextInput::read_some(std::size_t n) {
  const std::size_t had = text_.size();
  text_.resize(had + n);
  const std::size_t got = std::fread(text_.data() + had, 1, n, file_);
  text_.resize(had + got);
  if (got < n && std::ferror(file_) != 0 && read_error_ == 0)
    read_error_ = errno != 0 ? errno : EIO;
  return got;
}

std::string_view TextInput::whole(std::int64_t cap, std::int64_t max_line) {
  if (whole_) return view();
  whole_ = true;
  constexpr std::size_t chunk = std::size_t{1} << 20;
  std::size_t line_start = 0;  // where the last line begins, as far as known
  for (;;) {
    const std::size_t searched = text_.size();
    const std::size_t want =
        regular_ && text_.capacity() > text_.size() ? text_.capacity() - text_.size() : chunk;
    const std::size_t got = read_some(want);
    if (got == 0) break;
    if (regular_) continue;
    // An endless source (a device, a pipe that never ends) must not grow without bound.
    const std::string_view fresh = view().substr(searched);
    const auto end = fresh.find_last_of("\r\n");
    if (end != std::string_view::npos) line_start = searched + end + 1;
    if (static_cast<std::int64_t>(text_.size() - line_start) > max_line) break;
    if (static_cast<std::int64_t>(text_.size()) > cap) {
      too_long_ = true;
      break;
    }
  }
  static_cast<void>(std::fclose(file_));
  file_ = nullptr;
  return view();
}

}  // namespace keduza::input
