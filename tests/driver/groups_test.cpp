// Groups of zones on the command line: a group counted by hand, the same
// outputs as a zone file edited to number its cells so, and every usage error
// of a groups file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/budget_writer.hpp"
#include "support/keduza.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using keduza::input::Framing;
using keduza::testing::BudgetFileWriter;
using keduza::testing::BudgetRecord;
using keduza::testing::ProcessResult;
using keduza::testing::read_file;
using keduza::testing::run_process;
using keduza::testing::ScratchDir;
using keduza::testing::write_file;

namespace {

// Two layers of 1 row and 3 columns:
//   layer 1: zones 1 2 3      layer 2: zones 2 2 3
// so zones 1 and 2 meet at a right face (layer 1) and a lower face (column 1).
std::string zone_file(const char* layer1, const char* layer2) {
  return std::string("         1         1\n") +
         "         1         0(3I3)                        0\n" + layer1 + "\n" +
         "         1         0(3I3)                        0\n" + layer2 + "\n";
}
const std::string zones = zone_file("  1  2  3", "  2  2  3");
// Zones 1 and 2 numbered 1 by hand: what the group "1: 1 2" must give.
const std::string zones_edited = zone_file("  1  1  3", "  1  1  3");

BudgetRecord record(const char* label, std::vector<float> values, int step = 1) {
  return {
      .kstp = step, .label = label, .ncol = 3, .nrow = 1, .nlay = 2, .values = std::move(values)};
}

// Step 1 is counted by hand below; step 2 makes more than one step.
std::string budget() {
  return BudgetFileWriter(Framing::plain)
      .add(record("         STORAGE", {1.5f, -0.5f, 2.0f, -1.0f, 0.25f, 3.0f}))
      .add(record("FLOW RIGHT FACE ", {3.0f, -2.0f, 99.0f, 4.0f, 1.0f, 7.0f}))
      .add(record("FLOW LOWER FACE ", {0.5f, -0.75f, 0.125f, 88.0f, 88.0f, 88.0f}))
      .add(record("         STORAGE", {0.1f, -0.3f, 0.7f, 1e-7f, -3e5f, 2.5f}, 2))
      .add(record("FLOW RIGHT FACE ", {1e-3f, -0.2f, 9.0f, 1.1f, -0.3f, 7.0f}, 2))
      .add(record("FLOW LOWER FACE ", {-1.7f, 0.9f, 0.33f, 8.0f, 8.0f, 8.0f}, 2))
      .bytes();
}

ProcessResult run(const fs::path& dir, std::vector<std::string> args) {
  return keduza::testing::run_keduza(dir, std::move(args));
}

std::vector<std::string> csv_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Group 1 of zones 1 and 2, counted by hand for step 1. Storage: in 1.5 +
// 0.25, out 0.5 + 1.0. The right face of column 1 (3.0 in layer 1, 4.0 in
// layer 2) and the lower faces of columns 1 and 2 (0.5, -0.75) lie inside
// the group: they count nowhere in its exchange. Column 2's right face is
// the group's outer face: -2.0 in layer 1 brings 2 in from zone 3, 1.0 in
// layer 2 takes 1 out to it.
TEST(Groups, TwoAdjacentZonesCountedByHand) {
  const ScratchDir dir;
  write_file(dir.file("zones.txt"), zones);
  write_file(dir.file("budget.bin"), budget());
  write_file(dir.file("groups.txt"), "1,West: 1-2\n");
  const ProcessResult r = run(dir.path(), {"-q", "--groups=groups.txt", "-s", "1:1", "--csv=b.csv",
                                           "--flows-csv=f.csv", "zones.txt", "budget.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = csv_lines(read_file(dir.file("b.csv")));
  for (const char* row :
       {"1,1,,1,West,,STORAGE,1.75,1.5,,,,", "1,1,,1,West,,HORIZ. EXCHANGE,2,1,,,,",
        "1,1,,1,West,,EXCHANGE (UPPER),0,0,,,,", "1,1,,1,West,,EXCHANGE (LOWER),0,0,,,,",
        "1,1,,3,,,HORIZ. EXCHANGE,1,2,,,,"}) {
    EXPECT_TRUE(has_line(rows, row)) << row;
  }
  for (const std::string& row : rows) EXPECT_FALSE(row.starts_with("1,1,,2,")) << row;  // no zone 2
  EXPECT_EQ(read_file(dir.file("f.csv")),
            "period,step,time,from,to,flow,volume,total\n1,1,,1,3,1,,\n1,1,,3,1,2,,\n");
}

// Plain zone arrays (NLAY x NROW x NCOL integers) of keduza_gen's model by
// connections, 2 layers of 4 rows x 5 columns: zone = column, and the same
// with zones 1, 2 numbered 1 and 4, 5 numbered 4.
std::string column_zones(const std::function<int(int)>& zone_of_column) {
  std::string text;
  for (int cell = 0; cell < 2 * 4 * 5; ++cell)
    text += std::to_string(zone_of_column(cell % 5 + 1)) + " ";
  return text + "\n";
}

// A group's figures are those of the zone file edited by hand, bit for bit:
// every output the same bytes.
TEST(Groups, SameOutputsAsTheZoneFileEditedByHand) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* groups;
    bool connections = false;
  };
  const Case cases[] = {
      {"by faces", {}, "1,West: 1 2\n"},
      {"by faces, --legacy", {"--legacy"}, "1,West: 1 2\n"},
      {"by connections", {}, "1,West: 1-2\n4: 4, 5\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each run in its own folder with the same file names, so even the page,
    // which names the files, is the same.
    const ScratchDir dir;
    const fs::path grouped = dir.file("grouped");
    const fs::path edited = dir.file("edited");
    std::string budget_file = "budget.bin";
    if (c.connections) {
      const ProcessResult gen = run_process(
          {KEDUZA_GEN, grouped.string(), "--connections", "dis", "--example", "--layers", "2",
           "--rows", "4", "--cols", "5", "--periods", "1", "--steps", "2", "--entries", "6"},
          "");
      ASSERT_EQ(gen.status, 0) << gen.err;
      fs::copy(grouped, edited);
      budget_file = "model.cbc";
      write_file(grouped / "zones.txt", column_zones([](int col) { return col; }));
      write_file(edited / "zones.txt", column_zones([](int col) {
                   return col <= 2 ? 1 : col >= 4 ? 4 : col;
                 }));
    } else {
      fs::create_directories(grouped);
      fs::create_directories(edited);
      for (const fs::path& d : {grouped, edited}) write_file(d / "budget.bin", budget());
      write_file(grouped / "zones.txt", zones);
      write_file(edited / "zones.txt", zones_edited);
    }
    write_file(grouped / "groups.txt", c.groups);
    // The group's name from the groups file; the same name by --names for the edited zones.
    write_file(edited / "names.txt", "1 West\n");
    std::vector<std::string> args{
        "-s", "all", "-o", "report.txt", "--csv=b.csv", "--flows-csv=f.csv", "--html=page.html"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<std::string> with_groups = args;
    with_groups.insert(with_groups.end(), {"--groups=groups.txt", "zones.txt", budget_file});
    args.insert(args.end(), {"--names=names.txt", "zones.txt", budget_file});
    const ProcessResult g = run(grouped, with_groups);
    const ProcessResult e = run(edited, args);
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(g.status, e.status);
    EXPECT_EQ(g.err, e.err);
    for (const char* out : {"report.txt", "b.csv", "f.csv", "page.html"}) {
      EXPECT_EQ(read_file(grouped / out), read_file(edited / out)) << out;
    }
    EXPECT_NE(read_file(grouped / "b.csv").find(",1,West,"), std::string::npos);
  }
}

// A group's name is the groups file's unless --names names its number; a
// name for a zone merged into a group is told.
TEST(Groups, NamesFileNamesTheGroupFirst) {
  const ScratchDir dir;
  write_file(dir.file("zones.txt"), zones);
  write_file(dir.file("budget.bin"), budget());
  write_file(dir.file("groups.txt"), "1,West: 1 2\n3,East: 3\n");
  write_file(dir.file("names.txt"), "1 Upland\n2 Merged\n");
  const ProcessResult r = run(dir.path(), {"-q", "--groups=groups.txt", "--names=names.txt",
                                           "--csv=b.csv", "zones.txt", "budget.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = csv_lines(read_file(dir.file("b.csv")));
  EXPECT_TRUE(has_line(rows, "1,1,,1,Upland,,STORAGE,1.75,1.5,,,,"));
  EXPECT_TRUE(has_line(rows, "1,1,,3,East,,STORAGE,5,0,,,,"));
  // Zone 2 is in group 1: its name names no region.
  EXPECT_NE(r.err.find("NAMES ZONE 2 (Merged), WHICH NO CELL OF THE ZONE FILE zones.txt (ITS ZONES "
                       "GROUPED BY groups.txt) HOLDS"),
            std::string::npos)
      << r.err;
}

TEST(Groups, UsageErrorsOfTheGroupsFile) {
  struct Case {
    std::string text;
    const char* says;
    std::vector<std::string> options{"--csv=out.csv"};
    int status = 2;
  };
  const Case cases[] = {
      {"1 West: 1 2\n", "groups.txt:1: expected \"NUMBER[,NAME]: ZONES\""},
      {"# groups\n\n1,: 1 2\n", "groups.txt:3: expected \"NUMBER[,NAME]: ZONES\""},
      {"1 2\n", "groups.txt:1: expected \"NUMBER[,NAME]: ZONES\""},
      {"West: 1 2\n", "groups.txt:1: expected \"NUMBER[,NAME]: ZONES\""},
      {"2147483648: 1\n", "groups.txt:1: expected \"NUMBER[,NAME]: ZONES\""},
      {"0: 1 2\n", "groups.txt:1: group 0 is outside 1 to 2147483647"},
      {"-4: 1 2\n", "groups.txt:1: group -4 is outside 1 to 2147483647"},
      {"1: 1\n1: 2\n", "groups.txt:2: group 1 is given twice (first at line 1)"},
      {"1: 1-2\r\n\r\n4: 3 2\r\n",
       "groups.txt:3: zone 2 is in group 4 and in group 1 (line 1); a zone can be in one group"},
      {"1: 3-1\n", "groups.txt:1: the range 3-1 runs backwards; write 1-3"},
      {"1: 0 1\n", "groups.txt:1: zone 0 cannot be in a group"},
      {"1: -3-2\n", "groups.txt:1: zone -3 cannot be in a group"},
      {"1: 1 two\n", "groups.txt:1: 'two' is not a zone number or a range such as 5-9"},
      {"1: 2-\n", "groups.txt:1: '2-' is not a zone number"},
      {"1,West:\n", "groups.txt:1: group 1 lists no zones"},
      {std::string(70000, '1'), "groups.txt:1: the line is longer than 65536 bytes"},
      // Zone 3 of the zone file is in no group: its cells would join group 3 unasked.
      {"3: 1 2\n",
       "groups.txt:1: group 3 is also zone 3 of the zone file zones.txt, which no "
       "group lists"},
      {"251: 1 2\n",
       "groups.txt:1: group 251 is outside 1 to 250 (--legacy",
       {"--legacy", "--csv=out.csv"}},
      {"1000: 1 2\n",
       "groups.txt:1: group 1000 is outside 1 to 999 (the highest a report",
       {"-o", "out.csv"}},
      // Without a report a group may take any number; with --legacy up to 250.
      {"1000: 1 2\n", "", {"--csv=out.csv"}, 0},
      {"250: 1 2\n", "", {"--legacy", "--csv=out.csv"}, 0},
      // A group no cell holds is a note, not an error.
      {"1: 1 2\n9,Lake: 8\n",
       "KEDUZA NOTE: THE GROUPS FILE groups.txt LISTS AT LINE 2 GROUP 9, NONE OF WHOSE ZONES A "
       "CELL OF THE ZONE FILE zones.txt HOLDS",
       {"--csv=out.csv"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const ScratchDir dir;
    write_file(dir.file("zones.txt"), zones);
    write_file(dir.file("budget.bin"), budget());
    write_file(dir.file("groups.txt"), c.text);
    std::vector<std::string> args{"-q", "--groups=groups.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"zones.txt", "budget.bin"});
    const ProcessResult r = run(dir.path(), args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_TRUE(fs::exists(dir.file("out.csv")));
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      continue;
    }
    EXPECT_NE(r.err.find(std::string("keduza: ") + c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("out.csv")));
  }
}

TEST(Groups, TheGroupsFileIsAnInput) {
  const ScratchDir dir;
  write_file(dir.file("zones.txt"), zones);
  write_file(dir.file("budget.bin"), budget());
  fs::create_directory(dir.file("folder"));
  const struct {
    const char* option;
    const char* says;
    int status;
  } cases[] = {
      {"--groups=nowhere.txt", "keduza: nowhere.txt: No such file or directory", 2},
      {"--groups=folder", "keduza: folder: is a folder, not a groups file", 2},
      {"--groups=", "invalid value '' for --groups: expected a file name", 2},
  };
  for (const auto& c : cases) {
    const ProcessResult r =
        run(dir.path(), {"-q", c.option, "--csv=b.csv", "zones.txt", "budget.bin"});
    EXPECT_EQ(r.status, c.status) << c.option;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Never an output: the groups file stays as it was.
  const fs::path link = dir.file("link.txt");
  write_file(dir.file("groups.txt"), "1: 1 2\n");
  fs::create_symlink(dir.file("groups.txt"), link);
  const ProcessResult r =
      run(dir.path(), {"-q", "--groups=groups.txt", "--csv=link.txt", "zones.txt", "budget.bin"});
  EXPECT_EQ(r.status, 12) << r.err;
  EXPECT_NE(r.err.find("IS THE INPUT FILE"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.file("groups.txt")), "1: 1 2\n");
}

}  // namespace
