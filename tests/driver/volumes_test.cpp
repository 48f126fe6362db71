// The volumes of the CSV tables end to end: each row's rate times the step's
// length and the running total over every step of the file, against exact
// sums of the products (tests/budget/fixed_point_sum.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "budget/fixed_point_sum.hpp"
#include "support/budget_writer.hpp"
#include "support/keduza.hpp"
#include "support/process.hpp"

namespace {

using keduza::budget::testing::ProductPointSum;
using keduza::input::Framing;
using keduza::testing::BudgetFileWriter;
using keduza::testing::BudgetRecord;
using keduza::testing::CompactRecord;
using keduza::testing::ProcessResult;
using keduza::testing::read_file;
using keduza::testing::ScratchDir;
using keduza::testing::write_file;

// One step of a row of three cells, zones 1 1 2: the storage of each cell and
// the flow across the right face of the middle cell (from region 1 into 2).
struct Step {
  int period;
  int step;
  float length;  // DELT
  std::vector<float> storage;
  float face;
};

// Region 1 takes in 3 + 2^-30, printed as 3: over a step of 1 + 3 * 2^-23 the
// printed rate would give 3 + 9 * 2^-23, a tie that goes down to 3 + 2^-20;
// the exact rate lies above it, so the volume is 3 + 5 * 2^-22.
const std::vector<Step> steps = {
    {1, 1, 1.0f + 3 * 0x1p-23f, {3.0f, 0x1p-30f, -2.0f}, 0.5f},
    {1, 2, 10.0f, {1.5f, 0.0f, -0.25f}, 0.25f},
    {2, 1, 0.1f, {1.0f, 0.0f, 0.0f}, 0.0f},
};

// What the region's IN of storage (cells 1 and 2), region 2's OUT and the
// flow come to in a step, and in total up to it.
struct Expected {
  float volume_in, total_in, volume_out, total_out, flow, flow_total;
};

std::vector<Expected> expected_volumes() {
  std::vector<Expected> out;
  ProductPointSum total_in, total_out, flow_total;
  for (const Step& s : steps) {
    ProductPointSum in, leaving, flow;
    const double length = s.length;
    for (const float v : {s.storage[0], s.storage[1]}) in.add_product(v, length);
    leaving.add_product(-s.storage[2], length);
    flow.add_product(s.face, length);
    total_in.add(in);
    total_out.add(leaving);
    flow_total.add(flow);
    out.push_back({in.rounded(), total_in.rounded(), leaving.rounded(), total_out.rounded(),
                   flow.rounded(), flow_total.rounded()});
  }
  return out;
}

void write_steps(const std::filesystem::path& path, bool compact) {
  BudgetFileWriter w(Framing::marker);
  double time = 0;
  for (const Step& s : steps) {
    time += s.length;
    const auto record = [&](const char* label, std::vector<float> values) {
      if (!compact) {
        w.add({.kstp = s.step,
               .kper = s.period,
               .label = label,
               .ncol = 3,
               .nrow = 1,
               .nlay = 1,
               .values = values});
        return;
      }
      CompactRecord r;
      r.kstp = s.step;
      r.kper = s.period;
      r.label = label;
      r.ncol = 3;
      r.nrow = 1;
      r.nlay = 1;
      r.method = 1;
      r.step_length = s.length;
      r.period_time = time;
      r.total_time = time;
      r.values.assign(values.begin(), values.end());
      w.add_compact(r);
    };
    record("         STORAGE", s.storage);
    record("FLOW RIGHT FACE ", {0.0f, s.face, 0.0f});
  }
  w.write(path);
}

// The fields of the first line of `csv` that starts with `prefix` (no quotes in these).
std::vector<std::string> row(const std::string& csv, const std::string& prefix) {
  const std::size_t at = csv.find("\n" + prefix);
  if (at == std::string::npos) return {};
  std::istringstream line(csv.substr(at + 1, csv.find('\n', at + 1) - at - 1));
  std::vector<std::string> fields;
  for (std::string f; std::getline(line, f, ',');) fields.push_back(f);
  if (!csv.empty() && csv[csv.find('\n', at + 1) - 1] == ',') fields.emplace_back();
  return fields;
}

float number(const std::string& text) {
  return std::strtof(text.c_str(), nullptr);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Volumes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Selection line: period 1, step 2.
    write_file(dir_.file("z.txt"),
               "         1         2\n         1         0(3I3)                        0\n"
               "  1  1  2\n");
    write_steps(dir_.file("c.bin"), true);
    write_steps(dir_.file("f.bin"), false);
  }
  ProcessResult run(std::vector<std::string> args) {
    return keduza::testing::run_keduza(dir_.path(), std::move(args));
  }
  std::string file(const char* name) const { return read_file(dir_.file(name)); }
  ScratchDir dir_;
};

// Every step written or only some: the totals count every step from the first.
TEST_F(Volumes, RatesTimesStepLengthsAndTheirTotals) {
  const std::vector<Expected> expected = expected_volumes();
  ASSERT_EQ(expected[0].volume_in, 3.0f + 5 * 0x1p-22f);  // the exact rate, not the printed one
  const struct {
    std::vector<std::string> options;
    std::vector<std::size_t> written;  // indices into `steps`
  } cases[] = {
      {{"-s", "all"}, {0, 1, 2}},
      {{"-s", "1:2,2:1"}, {1, 2}},
      {{"-s", "2:1,1:1"}, {0, 2}},
      {{"-s", "last"}, {2}},
      {{}, {1}},  // the zone file's selection line
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    for (const char* a : {"-q", "--csv=b.csv", "--flows-csv=f.csv", "z.txt", "c.bin"}) {
      args.emplace_back(a);
    }
    const ProcessResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string csv = file("b.csv");
    const std::string flows = file("f.csv");
    EXPECT_EQ(count(csv, ",1,,1,STORAGE,"), c.written.size()) << csv;
    for (std::size_t n = 0; n < steps.size(); ++n) {
      const Step& s = steps[n];
      const std::string at = std::to_string(s.period) + "," + std::to_string(s.step) + ",";
      SCOPED_TRACE(at);
      const std::vector<std::string> in = row(csv, at);
      const bool written = std::find(c.written.begin(), c.written.end(), n) != c.written.end();
      ASSERT_EQ(!in.empty(), written) << csv;
      if (!written) continue;
      const std::string time = in[2];
      const std::vector<std::string> one = row(csv, at + time + ",1,,1,STORAGE,");
      const std::vector<std::string> two = row(csv, at + time + ",2,,1,STORAGE,");
      const std::vector<std::string> flow = row(flows, at + time + ",1,2,");
      ASSERT_EQ(one.size(), 13u) << csv;
      ASSERT_EQ(two.size(), 13u) << csv;
      ASSERT_EQ(flow.size(), 8u) << flows;
      EXPECT_EQ(number(one[9]), expected[n].volume_in) << one[9];
      EXPECT_EQ(number(one[11]), expected[n].total_in) << one[11];
      EXPECT_EQ(number(two[10]), expected[n].volume_out) << two[10];
      EXPECT_EQ(number(two[12]), expected[n].total_out) << two[12];
      EXPECT_EQ(number(flow[6]), expected[n].flow) << flow[6];
      EXPECT_EQ(number(flow[7]), expected[n].flow_total) << flow[7];
      // Over all layers and for the whole model the same, as the region has one layer.
      EXPECT_EQ(row(csv, at + time + ",1,,,STORAGE,")[11], one[11]);
      EXPECT_EQ(row(csv, at + time + ",,,,STORAGE,")[11], one[11]);
    }
  }
}

// --legacy prints the dialogue's 32-bit rates: its volumes are those rates times the step.
TEST_F(Volumes, LegacyVolumesAreThePrintedRatesTimesTheStep) {
  const ProcessResult r = run({"-q", "--legacy", "-s", "1:1", "--csv=b.csv", "z.txt", "c.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string time = row(file("b.csv"), "1,1,")[2];
  const std::vector<std::string> one = row(file("b.csv"), "1,1," + time + ",1,,1,STORAGE,");
  ASSERT_EQ(one.size(), 13u) << file("b.csv");
  EXPECT_EQ(one[7], "3");
  EXPECT_EQ(number(one[9]), 3.0f + 0x1p-20f);  // 3 x (1 + 3 x 2^-23), its tie to even
  EXPECT_EQ(one[11], one[9]);
}

// Full-grid records record no step lengths: the columns stay empty, said once.
TEST_F(Volumes, AFileWithoutStepLengthsLeavesThemEmpty) {
  const ProcessResult r =
      run({"-q", "-s", "1:2,2:1", "--csv=b.csv", "--flows-csv=f.csv", "z.txt", "f.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "KEDUZA NOTE: THE BUDGET FILE RECORDS NO STEP LENGTHS (ITS RECORDS ARE NOT COMPACT): "
            "THE CSV COLUMNS OF VOLUMES AND THEIR TOTALS ARE LEFT EMPTY\n");
  EXPECT_NE(file("b.csv").find("\n1,2,,1,,1,STORAGE,1.5,0,,,,\n"), std::string::npos)
      << file("b.csv");
  EXPECT_NE(file("b.csv").find("\n2,1,,2,,1,STORAGE,0,0,,,,\n"), std::string::npos);
  EXPECT_NE(file("f.csv").find("\n1,2,,1,2,0.25,,\n"), std::string::npos) << file("f.csv");
  // Only the chosen steps are read.
  EXPECT_EQ(file("b.csv").find("\n1,1,"), std::string::npos);
}

// A first step of full-grid records, then compact ones: chosen alone, the later
// steps have volumes, but the totals miss the first step's and stay empty.
TEST_F(Volumes, StepsLeftOutUnreadLeaveTheTotalsEmpty) {
  BudgetFileWriter w(Framing::marker);
  w.add({.kstp = 1,
         .kper = 1,
         .label = "         STORAGE",
         .ncol = 3,
         .nrow = 1,
         .nlay = 1,
         .values = {1.0f, 0.0f, 0.0f}});
  CompactRecord r;
  r.kstp = 2;
  r.ncol = 3;
  r.nrow = 1;
  r.nlay = 1;
  r.method = 1;
  r.step_length = 4;
  r.values = {2.0, 0.0, 0.0};
  w.add_compact(r);
  w.write(dir_.file("m.bin"));
  const struct {
    const char* steps;
    const char* row;
    const char* note;
  } cases[] = {
      {"1:2", "\n1,2,1,1,,1,STORAGE,2,0,8,0,,\n",
       "THE FIRST RECORD OF THE BUDGET FILE RECORDS NO STEP LENGTH"},
      {"all", "\n1,2,1,1,,1,STORAGE,2,0,8,0,,\n", "THE BUDGET FILE RECORDS NO STEP LENGTHS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    const ProcessResult res = run({"-q", "-s", c.steps, "--csv=b.csv", "z.txt", "m.bin"});
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_NE(file("b.csv").find(c.row), std::string::npos) << file("b.csv");
    EXPECT_NE(res.err.find(c.note), std::string::npos) << res.err;
    EXPECT_EQ(count(res.err, "NOTE"), 1u) << res.err;
  }
}

// A step not chosen that cannot be read is no fault of the run: only the totals need it.
TEST_F(Volumes, AStepNotChosenThatCannotBeReadLeavesTheTotalsEmpty) {
  CompactRecord bad;
  bad.ncol = 3;
  bad.nrow = 1;
  bad.nlay = 1;
  bad.method = 2;
  bad.entries = {{.cell = 99, .value = 1.0, .aux = {}}};  // outside the grid
  CompactRecord good = bad;
  good.kstp = 2;
  good.method = 1;
  good.step_length = 4;
  good.entries.clear();
  good.values = {2.0, 0.0, 0.0};
  BudgetFileWriter(Framing::marker).add_compact(bad).add_compact(good).write(dir_.file("m.bin"));
  const ProcessResult r = run({"-q", "-s", "1:2", "--csv=b.csv", "z.txt", "m.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(file("b.csv").find("\n1,2,1,1,,1,STORAGE,2,0,8,0,,\n"), std::string::npos)
      << file("b.csv");
  EXPECT_NE(r.err.find("PERIOD 1 STEP 1 (A STEP NOT CHOSEN) CANNOT BE READ"), std::string::npos)
      << r.err;
  // Chosen, the step stops the run as it always did.
  EXPECT_EQ(run({"-q", "-s", "all", "--csv=b.csv", "z.txt", "m.bin"}).status, 12);
}

// The value of `what` in the page's tooltip that starts with `title` (empty: none).
std::string tooltip_value(const std::string& page, const std::string& title,
                          const std::string& what) {
  const std::size_t at = page.find("<title>" + title + "\n");
  if (at == std::string::npos) return {};
  const std::size_t end = page.find("</title>", at);
  const std::size_t v = page.find("\n" + what + " = ", at);
  if (v == std::string::npos || v > end) return {};
  const std::size_t start = v + what.size() + 4;
  return page.substr(start, page.find_first_of("\n<", start) - start);
}

// The page's chart of volumes to date ends on the CSV's totals, as printed; the
// steps left out still count, with or without the CSV tables asked.
TEST_F(Volumes, ThePageChartsTheTotalsToDate) {
  const ProcessResult with_csv =
      run({"-q", "-s", "1:2,2:1", "--csv=b.csv", "--html=a.html", "z.txt", "c.bin"});
  ASSERT_EQ(with_csv.status, 0) << with_csv.err;
  const std::string csv = file("b.csv");
  const std::string time = row(csv, "2,1,")[2];
  const std::vector<std::string> one = row(csv, "2,1," + time + ",1,,,STORAGE,");
  const std::vector<std::string> two = row(csv, "2,1," + time + ",2,,,STORAGE,");
  ASSERT_EQ(one.size(), 13u) << csv;
  ASSERT_EQ(two.size(), 13u) << csv;
  const ProcessResult alone = run({"-q", "-s", "1:2,2:1", "--html=p.html", "z.txt", "c.bin"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.err, "");
  const float total_in = expected_volumes()[2].total_in;
  ASSERT_EQ(number(one[11]), total_in);  // the CSV's own check is above
  for (const char* name : {"a.html", "p.html"}) {
    SCOPED_TRACE(name);
    const std::string page = file(name);
    EXPECT_EQ(count(page, "<figure class=\"tc vc\">"), 2u);
    EXPECT_EQ(tooltip_value(page, "Region 1, volumes to date, period 2 step 1:", "STORAGE IN"),
              one[11]);
    EXPECT_EQ(tooltip_value(page, "Region 2, volumes to date, period 2 step 1:", "STORAGE OUT"),
              two[12]);
    EXPECT_EQ(page.find("No chart of the volumes to date"), std::string::npos);
  }
}

// Without step lengths the page says why it has no chart of volumes, and the
// CSV's note is not told for a page alone.
TEST_F(Volumes, APageWithoutStepLengthsSaysWhyItHasNoVolumes) {
  const ProcessResult r = run({"-q", "-s", "1:2,2:1", "--html=p.html", "z.txt", "f.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string page = file("p.html");
  EXPECT_EQ(page.find("tc vc"), std::string::npos);
  EXPECT_NE(page.find("No chart of the volumes to date: the budget file records no step lengths"),
            std::string::npos);
  EXPECT_EQ(count(page, "<figure class=\"tc\">"), 3u);  // the rates' charts stay
}

}  // namespace
