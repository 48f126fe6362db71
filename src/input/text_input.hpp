// A text input (the zone file) opened once and read whole into memory, so
// every look at it (is it text, which form is it) and the reading itself see
// the same bytes, from a pipe as from a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "budget/huge_pages.hpp"

namespace keduza::input {

class TextInput {
 public:
  // Opens `path` and reads its first bytes (up to start_bytes); nullptr when
  // it cannot be opened, with errno's code in `error` (EISDIR for a folder).
  static std::unique_ptr<TextInput> open(const std::string& path, int& error);
  ~TextInput();
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;

  static constexpr std::size_t start_bytes = 4096;
  const std::string& name() const { return name_; }
  // The bytes read so far: the file's start until whole() is called.
  std::string_view start() const { return view(); }

  // Reads the rest once and gives the whole text. A source that is not a
  // regular file stops being read at `cap` bytes (too_long() is then true)
  // or once its last line has grown past `max_line` bytes (the reader of
  // the text tells that line).
  std::string_view whole(std::int64_t cap, std::int64_t max_line);
  bool too_long() const { return too_long_; }
  // The system's error code when reading failed (0 when not).
  int read_error() const { return read_error_; }

 private:
  TextInput(std::FILE* file, std::string name, bool regular)
      : file_(file), name_(std::move(name)), regular_(regular) {}
  std::size_t read_some(std::size_t n);
  std::string_view view() const { return {text_.data(), text_.size()}; }

  std::FILE* file_;
  std::string name_;
  bool regular_;
  // In huge pages when large: a zone file of megabytes would otherwise cost a
  // page fault per 4 KiB.
  budget::LargeVector<char> text_;
  bool whole_ = false;
  bool too_long_ = false;
  int read_error_ = 0;
};

}  // namespace keduza::input
