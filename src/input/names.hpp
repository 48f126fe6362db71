// Region names for the tables and the page: a text file of lines "ZONE NAME..."
// or "ZONE,NAME...", where ZONE is 1 to 250 and NAME the rest of the line; "#"
// starts a comment, blank lines are skipped, and a first line "zone,name" (or
// "zone name") is a header. A UTF-8 byte order mark and LF, CR LF or CR line
// ends are accepted, as spreadsheets and editors write them.
//
//   # zone  name
//   1       North basin
//   2,Alluvium "upper"
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keduza::input {

// A names file is a few hundred bytes a line; a longer line (no line end, or
// not a names file) stops the reading instead of growing without bound.
inline constexpr std::size_t max_names_line = std::size_t{64} * 1024;

// One line of a small text file (names, groups), without its end and, on the
// first line, a UTF-8 byte order mark; false with `error` set stops the reading.
using TakeLine = std::function<bool(std::string_view line, int number, std::string& error)>;

// The lines of `path` one at a time, ended by LF, CR LF or CR, each at most
// `max_names_line` bytes. False with `error` set ("FILE: why" or
// "FILE:LINE: why") when the file cannot be read, is a folder, a line is too
// long, or `take` says so. `kind` ("names file") and `form` ("lines \"ZONE
// NAME\"") word the messages.
bool read_short_lines(const std::string& path, std::string_view kind, std::string_view form,
                      const TakeLine& take, std::string& error);

// `s` without the blanks and tabs around it.
std::string_view trim_blanks(std::string_view s);

struct ZoneName {
  std::int32_t zone = 0;
  std::string name;
};
// Ascending by zone, each zone once.
using ZoneNames = std::vector<ZoneName>;

// The names of a file, zones 1 to `highest_zone`. False with `error` set
// ("FILE:LINE: what is wrong") when the file cannot be read, a line is not of
// that form or too long, a zone is outside that range, or named twice.
bool read_names(const std::string& path, ZoneNames& names, std::string& error,
                std::int32_t highest_zone);

// The name of each of `zones` (empty where none is given), in their order.
std::vector<std::string> names_of(const ZoneNames& names, std::span<const std::int32_t> zones);

}  // namespace keduza::input
