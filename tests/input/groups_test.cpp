// The groups file: the forms a line may take, and the zones regrouped by it.
#include "input/groups.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/budget_writer.hpp"

namespace {

using keduza::input::Groups;
using keduza::input::read_groups;
using keduza::input::regroup_zones;
using keduza::testing::ScratchDir;
using keduza::testing::write_file;

constexpr std::int32_t any_number = std::numeric_limits<std::int32_t>::max();

Groups read_text(const ScratchDir& dir, const std::string& text) {
  const std::string path = dir.file("groups.txt").string();
  write_file(path, text);
  Groups groups;
  std::string error;
  EXPECT_TRUE(read_groups(path, groups, error, any_number)) << error;
  return groups;
}

TEST(GroupsFile, FormsOfALineAndTheZonesTheyRegroup) {
  const ScratchDir dir;
  const struct {
    const char* text;
    std::vector<std::int32_t> zones;  // before
    std::vector<std::int32_t> after;
    std::vector<std::string> names;  // of groups 1, 2, 3
  } cases[] = {
      {"1,North: 1 2 5-9\n",
       {1, 2, 3, 4, 5, 9, 10, 0, -2},
       {1, 1, 3, 4, 1, 1, 10, 0, -2},
       {"North", "", ""}},
      // A saved-on-Windows file: byte order mark, CR LF, comments and blank lines.
      {"\xEF\xBB\xBF# group: zones\r\n\r\n  2 , South :4,5 , 6  # comment\r\n1: 7\r\n",
       {4, 5, 6, 7, 8},
       {2, 2, 2, 1, 8},
       {"", "South", ""}},
      // CR line ends and no end on the last line.
      {"1: 4\r2: 5", {4, 5}, {1, 2}, {"", "", ""}},
      // A name may hold a colon; the zones come after the last one.
      {"3,Basin: upper: 1-2\n", {1, 2}, {3, 3}, {"", "", "Basin: upper"}},
      // Groups are regrouped from the zones as read, all at once: zone 2
      // joins group 1 while group 2 takes zone 3.
      {"1: 1 2\n2: 3\n", {1, 2, 3}, {1, 1, 2}, {"", "", ""}},
      // A zone listed twice in its own group, and ranges that overlap there, are one listing.
      {"1: 3 3 2-5 4-6\n", {2, 3, 6, 7}, {1, 1, 1, 7}, {"", "", ""}},
      // A range as wide as the numbers costs no more than a short one.
      {"1: 1-2147483647\n", {5, 2147483647, 0}, {1, 1, 0}, {"", "", ""}},
  };
  for (const auto& c : cases) {
    const Groups groups = read_text(dir, c.text);
    std::vector<std::int32_t> zones = c.zones;
    const auto regrouped = regroup_zones(groups, zones, "zones.txt");
    EXPECT_EQ(regrouped.left_alone, "") << c.text;
    EXPECT_EQ(zones, c.after) << c.text;
    const std::vector<std::int32_t> numbers{1, 2, 3};
    EXPECT_EQ(keduza::input::region_names({}, groups, numbers), c.names) << c.text;
  }
}

// A group number that is also a zone no group lists would take that zone's
// cells unasked; a group number no cell holds as a zone is fine.
TEST(GroupsFile, GroupNumberThatIsAZoneLeftAlone) {
  const ScratchDir dir;
  const Groups groups = read_text(dir, "# groups\n1: 1 2\n\n4,East: 5 6\n");
  std::vector<std::int32_t> without{1, 2, 5, 6, 3};
  EXPECT_EQ(regroup_zones(groups, without, "zones.txt").left_alone, "");
  EXPECT_EQ(without, (std::vector<std::int32_t>{1, 1, 4, 4, 3}));
  std::vector<std::int32_t> with{1, 5, 4, 4};
  EXPECT_EQ(regroup_zones(groups, with, "zones.txt").left_alone,
            dir.file("groups.txt").string() +
                ":4: group 4 is also zone 4 of the zone file zones.txt, which no group lists; "
                "list zone 4 in a group, or give the group a number no zone has");
}

// A group none of whose zones a cell holds is told (a typo?), however its
// zones are listed.
TEST(GroupsFile, GroupsNoCellHolds) {
  const ScratchDir dir;
  const Groups groups = read_text(dir, "1: 1 8-9\n2: 3-4 6\n5,Lake: 7 10-12\n");
  std::vector<std::int32_t> zones{9, 9, 6, 0, 13};
  const auto regrouped = regroup_zones(groups, zones, "zones.txt");
  EXPECT_EQ(regrouped.left_alone, "");
  EXPECT_EQ(zones, (std::vector<std::int32_t>{1, 1, 2, 0, 13}));
  ASSERT_EQ(regrouped.unheld.size(), 1u);
  EXPECT_EQ(regrouped.unheld[0].number, 5);
  EXPECT_EQ(regrouped.unheld[0].line, 3);
}

TEST(GroupsFile, NamesFileNamesComeFirst) {
  const ScratchDir dir;
  const Groups groups = read_text(dir, "1,North: 1 2\n3,East: 3\n");
  const keduza::input::ZoneNames names{{.zone = 1, .name = "Upland"}, {.zone = 7, .name = "Lake"}};
  const std::vector<std::int32_t> regions{1, 3, 7, 9};
  EXPECT_EQ(keduza::input::region_names(names, groups, regions),
            (std::vector<std::string>{"Upland", "East", "Lake", ""}));
}

}  // namespace
