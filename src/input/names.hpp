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
#include <span>
#include <string>
#include <vector>

namespace keduza::input {

// A names file is a few hundred bytes a line; a longer line (no line end, or
// not a names file) stops the reading instead of growing without bound.
inline constexpr std::size_t max_names_line = std::size_t{64} * 1024;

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
