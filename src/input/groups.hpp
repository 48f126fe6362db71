// Groups of zones for the command line: a text file of lines
// "NUMBER[,NAME]: ZONES", ZONES zone numbers and ranges separated by blanks
// or commas; "#" starts a comment and blank lines are skipped; a UTF-8 byte
// order mark and LF, CR LF or CR line ends are accepted, as in a names file.
//
//   # group,name: zones
//   1,North: 1 2 5-9
//   10: 3 4
//
// Before any accounting every cell of a listed zone takes its group's number,
// so a group is one region in every output; a zone listed nowhere stays a
// region of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/names.hpp"

namespace keduza::input {

struct Group {
  std::int32_t number = 0;
  std::string name;  // empty: none given
  int line = 0;      // of the groups file
};

// Zones `first` to `last` belong to group `group`.
struct GroupSpan {
  std::int32_t first = 0;
  std::int32_t last = 0;
  std::int32_t group = 0;
};

struct Groups {
  std::string file;
  std::vector<Group> groups;     // ascending by number, each number once
  std::vector<GroupSpan> spans;  // ascending, disjoint
  bool empty() const { return groups.empty(); }
};

// The groups of a file, group numbers 1 to `highest_group` (`why_highest`, if
// not empty, says why that limit in the message). False with `error` set
// ("FILE:LINE: what is wrong") when the file cannot be read, a line is not of
// that form, a group number is outside that range or given twice, a zone is
// below 1 or in two groups, or a range runs backwards.
bool read_groups(const std::string& path, Groups& groups, std::string& error,
                 std::int32_t highest_group, std::string_view why_highest = {});

struct Regrouped {
  // Empty, or the message ("FILE:LINE: ...") when a group number is also a
  // zone that no group lists (its cells would join the group unasked).
  std::string left_alone;
  std::vector<Group> unheld;  // groups none of whose zones a cell holds (a typo?)
};

// Every cell of a listed zone takes its group's number, in one pass over the
// cells. When a zone is left alone, `zones` is only partly regrouped.
Regrouped regroup_zones(const Groups& groups, std::span<std::int32_t> zones,
                        const std::string& zone_file);

// The name of each region: the names file's for its number, else its group's
// (empty where neither gives one), in their order.
std::vector<std::string> region_names(const ZoneNames& names, const Groups& groups,
                                      std::span<const std::int32_t> regions);

}  // namespace keduza::input
