/*
 * Turns the lines of a groups file into sorted tables, rewrites cell zones through them and finds
 * names for the resulting regions. read_groups passes each line from read_short_lines to
 * GroupLines, which inserts groups straight into the caller's Groups but gathers zone ranges in a
 * map that finish copies out at the end. regroup_zones then changes the caller's zone array in
 * place, and region_names looks up the numbers as they stand afterwards. The binary searches
 * depend on groups and spans staying in ascending order.
 */
#include "input/groups.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>

namespace keduza::input {
namespace {

constexpr std::string_view form = "\"NUMBER[,NAME]: ZONES\" (\"1,North: 1 2 5-9\")";

// A whole field as an int32; false when it is not one.
bool whole_number(std::string_view text, std::int32_t& value) {
  const char* const end = text.data() + text.size();
  // from_chars skips no blanks and takes no plus sign, and a number too large for 32 bits comes
  // back as an error. Comparing `after` with the end refuses leftovers, so "5x" is not read as 5.
  const auto [after, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && after == end;
}

// The lines of a groups file, one at a time.
class GroupLines {
 public:
  GroupLines(const std::string& path, Groups& groups, std::int32_t highest,
             std::string_view why_highest)
      : path_(path), groups_(groups), highest_(highest), why_highest_(why_highest) {}

  bool take(std::string_view line, int number, std::string& error) {
    const std::string_view text = trim_blanks(line.substr(0, line.find('#')));
    if (text.empty()) return true;
    const std::string where = path_ + ":" + std::to_string(number) + ": ";
    auto fail = [&](const std::string& what) {
      error = where + what;
      return false;
    };
    // A name may hold a colon; the zones never do.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail(std::string("expected ") + std::string(form));
    const std::string_view head = trim_blanks(text.substr(0, colon));
    const auto comma = head.find(',');
    // The first comma ends the number, so "1,North, upper: 3" gives the name "North, upper". No
    // comma means no name, which is accepted, while "1,: 3" has a comma with nothing after it and
    // is refused below.
    const std::string_view name =
        comma == std::string_view::npos ? std::string_view() : trim_blanks(head.substr(comma + 1));
    std::int32_t group = 0;
    if (!whole_number(trim_blanks(head.substr(0, comma)), group) ||
        (comma != std::string_view::npos && name.empty())) {
      return fail(std::string("expected ") + std::string(form));
    }
    if (group < 1 || group > highest_) {
      std::string what =
          "group " + std::to_string(group) + " is outside 1 to " + std::to_string(highest_);
      if (!why_highest_.empty()) what += " (" + std::string(why_highest_) + ")";
      return fail(what);
    }
    const auto at = std::ranges::lower_bound(groups_.groups, group, {}, &Group::number);
    if (at != groups_.groups.end() && at->number == group) {
      return fail("group " + std::to_string(group) + " is given twice (first at line " +
                  std::to_string(at->line) + ")");
    }
    // Inserting at the lower bound keeps the list ascending. The group goes in before its zones
    // are read, so any span stored later has its group in the list, but a line that fails further
    // on leaves its group behind.
    groups_.groups.insert(at, Group{group, std::string(name), number});

    std::string_view zones = text.substr(colon + 1);
    bool any = false;
    while (true) {
      const auto start = zones.find_first_not_of(" \t,");
      if (start == std::string_view::npos) break;
      zones.remove_prefix(start);
      const std::string_view token = zones.substr(0, zones.find_first_of(" \t,"));
      zones.remove_prefix(token.size());
      // "5-9"; the dash is looked for past the first character, where a sign may stand.
      const auto dash = token.find('-', 1);
      std::int32_t first = 0;
      std::int32_t last = 0;
      // In "-3" no dash is found past the first character, so it reads as the number -3 and gets
      // the message about zones below 1. In "5-" the second half is empty, which whole_number
      // refuses.
      const bool read = dash == std::string_view::npos
                            ? whole_number(token, first) && whole_number(token, last)
                            : whole_number(token.substr(0, dash), first) &&
                                  whole_number(token.substr(dash + 1), last);
      if (!read) {
        return fail("'" + std::string(token) + "' is not a zone number or a range such as 5-9");
      }
      // Tested before the order of the ends, so "5-0" is reported for its zone 0 and not as a
      // backwards range.
      if (std::min(first, last) < 1) {
        return fail("zone " + std::to_string(std::min(first, last)) +
                    " cannot be in a group: zones 0 and below are the outside");
      }
      if (first > last) {
        return fail("the range " + std::string(token) + " runs backwards; write " +
                    std::to_string(last) + "-" + std::to_string(first));
      }
      if (!add_span(first, last, group, fail)) return false;
      any = true;
    }
    if (!any) return fail("group " + std::to_string(group) + " lists no zones");
    return true;
  }

  void finish() {
    groups_.spans.clear();
    groups_.spans.reserve(spans_.size());
    for (const auto& [first, span] : spans_) groups_.spans.push_back(span);
  }

 private:
  // Zones `first` to `last` into `group`; an overlap with another group's is
  // the fault, with its own group's they merge.
  template <class Fail>
  bool add_span(std::int32_t first, std::int32_t last, std::int32_t group, Fail& fail) {
    // Each turn takes one stored span that overlaps first..last, absorbs it and searches again
    // with the wider range, until none overlaps. With 1-3 and 7-9 stored for the same group,
    // adding 2-8 absorbs 1-3 to become 1-8, then 7-9 to become 1-9. Spans that merely touch, such
    // as 1-2 and 3-4, stay separate.
    for (;;) {
      // Spans are keyed by first zone, so the one before the upper bound starts at or below
      // `first` and overlaps when it reaches that far. Otherwise the next span is the candidate.
      auto it = spans_.upper_bound(first);
      if (it != spans_.begin() && std::prev(it)->second.last >= first) it = std::prev(it);
      if (it == spans_.end() || it->second.first > last) break;
      const GroupSpan old = it->second;
      if (old.group != group) {
        // The result needs no end check, because take lists a group before it stores any of its
        // spans.
        const auto other = std::ranges::lower_bound(groups_.groups, old.group, {}, &Group::number);
        return fail("zone " + std::to_string(std::max(first, old.first)) + " is in group " +
                    std::to_string(group) + " and in group " + std::to_string(old.group) +
                    " (line " + std::to_string(other->line) + "); a zone can be in one group");
      }
      first = std::min(first, old.first);
      last = std::max(last, old.last);
      spans_.erase(it);
    }
    spans_.emplace(first, GroupSpan{first, last, group});
    return true;
  }

  const std::string& path_;
  Groups& groups_;
  std::int32_t highest_;
  std::string_view why_highest_;
  std::map<std::int32_t, GroupSpan> spans_;  // by first zone
};

// What a zone becomes: a group's number, itself (0), or a fault (-1: it is a
// group number no group lists).
struct ZoneMove {
  std::int32_t first = 0;
  std::int32_t last = 0;
  std::int32_t to = 0;
};

// Why a group number that is also a zone no group lists is refused.
std::string left_alone(const Groups& groups, std::int32_t zone, const std::string& zone_file) {
  // Zones arriving here matched a move of -1, and those are made from group numbers, so the search
  // finds its group.
  const auto g = std::ranges::lower_bound(groups.groups, zone, {}, &Group::number);
  const std::string z = std::to_string(zone);
  std::string why = groups.file + ":" + std::to_string(g->line) + ": group " + z;
  why += " is also zone " + z + " of the zone file " + zone_file;
  why += ", which no group lists; list zone " + z;
  why += " in a group, or give the group a number no zone has";
  return why;
}

}  // namespace

bool read_groups(const std::string& path, Groups& groups, std::string& error,
                 std::int32_t highest_group, std::string_view why_highest) {
  // Cleared before GroupLines is built, since that object writes into `groups` through a
  // reference.
  groups = Groups{.file = path, .groups = {}, .spans = {}};
  GroupLines lines(path, groups, highest_group, why_highest);
  const bool read = read_short_lines(
      path, "groups file", "lines " + std::string(form),
      [&](std::string_view line, int number, std::string& why) {
        return lines.take(line, number, why);
      },
      error);
  // Runs after a failed read too, so the caller then holds the groups and spans taken up to the
  // fault.
  lines.finish();
  return read;
}

Regrouped regroup_zones(const Groups& groups, std::span<std::int32_t> zones,
                        const std::string& zone_file) {
  Regrouped result;
  if (groups.empty()) return result;
  // The spans, and between them each group number no span holds.
  std::vector<ZoneMove> moves;
  moves.reserve(groups.spans.size() + groups.groups.size());
  auto span = groups.spans.begin();
  for (const Group& g : groups.groups) {
    // Stops at the first span ending at or past the group number. That span is not consumed,
    // because it may hold the next group's number as well.
    for (; span != groups.spans.end() && span->last < g.number; ++span) {
      moves.push_back({span->first, span->last, span->group});
    }
    // No span holds this number, so a cell with it is a fault. For "1: 5 6" and "10: 3 4" with
    // each pair written as a range, the moves become 1 to -1, 3-4 to 10, 5-6 to 1 and 10 to -1,
    // ascending and disjoint as move_of needs.
    if (span == groups.spans.end() || span->first > g.number) {
      moves.push_back({g.number, g.number, -1});
    }
  }
  for (; span != groups.spans.end(); ++span) {
    moves.push_back({span->first, span->last, span->group});
  }
  std::vector<char> met(moves.size());
  auto move_of = [&](std::int32_t zone) {
    // The last move starting at or below the zone is the one that can hold it. A zone before the
    // first move or in a gap between moves gives 0 and keeps its number.
    const auto at = std::ranges::upper_bound(moves, zone, {}, &ZoneMove::first);
    if (at == moves.begin()) return std::int32_t{0};
    const auto m = static_cast<std::size_t>(at - moves.begin()) - 1;
    if (zone > moves[m].last) return std::int32_t{0};
    met[m] = 1;
    return moves[m].to;
  };
  // Zones come in runs: each run is looked up once.
  std::int32_t last_zone = 0;
  std::int32_t last_to = 0;
  for (std::int32_t& zone : zones) {
    // Zones 0 and below are the outside and stay as they are. Skipping them also makes 0 a start
    // value for last_zone that no looked-up zone can equal.
    if (zone <= 0) continue;
    if (zone != last_zone) {
      // Keeps the number as read, before the cell is overwritten, so the next cell of the run
      // still compares equal.
      last_zone = zone;
      last_to = move_of(zone);
      if (last_to < 0) {
        result.left_alone = left_alone(groups, zone, zone_file);
        return result;
      }
    }
    // The new number is not looked up again. With "10: 3" and "2: 10", a cell of zone 3 ends in
    // group 10 and does not move on to 2.
    if (last_to > 0) zone = last_to;
  }
  std::vector<char> held(groups.groups.size());
  for (std::size_t m = 0; m < moves.size(); ++m) {
    // A group may own several moves, and one met by a cell is enough to count it as held.
    if (met[m] == 0 || moves[m].to <= 0) continue;
    const auto g = std::ranges::lower_bound(groups.groups, moves[m].to, {}, &Group::number);
    held[static_cast<std::size_t>(g - groups.groups.begin())] = 1;
  }
  for (std::size_t g = 0; g < held.size(); ++g) {
    if (held[g] == 0) result.unheld.push_back(groups.groups[g]);
  }
  return result;
}

std::vector<std::string> region_names(const ZoneNames& names, const Groups& groups,
                                      std::span<const std::int32_t> regions) {
  std::vector<std::string> out = names_of(names, regions);
  for (std::size_t n = 0; n < regions.size(); ++n) {
    // The names file wins, and a group's name fills only the gaps. A group without a name leaves
    // the entry empty.
    if (!out[n].empty()) continue;
    const auto g = std::ranges::lower_bound(groups.groups, regions[n], {}, &Group::number);
    if (g != groups.groups.end() && g->number == regions[n]) out[n] = g->name;
  }
  return out;
}

}  // namespace keduza::input
