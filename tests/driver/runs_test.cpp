// Several budget files of one model in one command: one run each, in one
// table with a run column, a file that cannot be used left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/budget_writer.hpp"
#include "support/keduza.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using keduza::testing::ProcessResult;
using keduza::testing::read_file;
using keduza::testing::ScratchDir;
using keduza::testing::write_file;

namespace {

// Each test gets its own folder with fresh copies of the example files, so a run told to write
// over budget2.bin can reach the copy but not the example.
class Runs : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f :
         {"zones.txt", "budget0.bin", "budget1.bin", "budget2.bin", "budget1cd.bin"}) {
      fs::copy_file(fs::path(KEDUZA_SOURCE_DIR) / "examples" / f, dir_.file(f));
    }
    const std::string whole = read_file(dir_.file("budget0.bin"));
    write_file(dir_.file("cut.bin"), whole.substr(0, 40000));  // inside a record of step 1:3
  }
  ProcessResult run(std::vector<std::string> args) {
    return keduza::testing::run_keduza(dir_.path(), std::move(args));
  }
  std::string file(const char* name) { return read_file(dir_.file(name)); }
  ScratchDir dir_;
};

// Each line of a table after its header, with `prefix` put before it.
std::string rows_with(const std::string& table, const std::string& prefix) {
  std::string rows;
  // Starts after the header's line end and steps from one '\n' to the next, so every line, the
  // last included, must end in '\n'. With prefix "x,", the table "h\na\nb\n" starts at 2, takes
  // "a\n" then "b\n", and gives "x,a\nx,b\n".
  std::size_t at = table.find('\n') + 1;
  while (at < table.size()) {
    const std::size_t end = table.find('\n', at);
    rows += prefix + table.substr(at, end - at + 1);
    at = end + 1;
  }
  return rows;
}

// The expected outputs are put together from one single run per file, in the order of the command
// line, and then compared byte for byte with those of the joint run.
TEST_F(Runs, SeveralFilesAreTheSingleRunsOneAfterTheOther) {
  // budget1cd.bin twice: its volumes' running totals are each run's own.
  const std::vector<std::string> files{"budget1cd.bin", "budget1.bin",   "cut.bin",
                                       "missing.bin",   "budget1cd.bin", "budget2.bin"};
  std::vector<std::string> args{"-q", "--steps=all", "--csv=all.csv", "--flows-csv=flows.csv",
                                "-o", "all.txt",     "zones.txt"};
  args.insert(args.end(), files.begin(), files.end());
  const ProcessResult all = run(args);
  EXPECT_EQ(all.status, 4) << all.err;
  EXPECT_NE(all.err.find("RUN LEFT OUT (missing.bin)"), std::string::npos) << all.err;
  EXPECT_NE(all.err.find("DAMAGED INPUT (cut.bin)"), std::string::npos) << all.err;

  std::string csv;
  std::string flows;
  std::string report;
  for (const std::string& f : files) {
    // The unreadable file adds neither rows nor a RUN heading to the joint outputs, so it has no
    // part in the expected text.
    if (f == "missing.bin") continue;
    const ProcessResult one = run({"-q", "--steps=all", "--csv=one.csv", "--flows-csv=oflows.csv",
                                   "-o", "one.txt", "zones.txt", f});
    // The cut file ends with status 4 even alone, but what it wrote still counts: its rows and
    // report are expected in the joint outputs too.
    EXPECT_EQ(one.status, f == "cut.bin" ? 4 : 0) << one.err;
    const std::string one_csv = file("one.csv");
    const std::string one_flows = file("oflows.csv");
    // True for the first file only, so the header enters the expected tables once.
    if (csv.empty()) {  // the single runs' headers after "run,"
      csv = "run," + one_csv.substr(0, one_csv.find('\n') + 1);
      flows = "run," + one_flows.substr(0, one_flows.find('\n') + 1);
    }
    csv += rows_with(one_csv, f + ",");
    flows += rows_with(one_flows, f + ",");
    // A report is taken whole, its own heading lines included, under a RUN line that ends in CR
    // LF.
    report += " RUN " + f + "\r\n" + file("one.txt");
  }
  EXPECT_EQ(file("all.csv"), csv);
  EXPECT_EQ(file("flows.csv"), flows);
  EXPECT_EQ(file("all.txt"), report);
}

TEST_F(Runs, RunsFileNamesTheRuns) {
  // A byte order mark, CR LF ends, a blank line and outer spaces must not become part of a name or
  // count as one. The literal is split after \xBF because the "ba" of "base" would otherwise be
  // read as more hex digits.
  write_file(dir_.file("runs.txt"),
             "\xEF\xBB\xBF"
             "base\r\n\r\n  wet, \"high\" \r\n");
  const ProcessResult r =
      run({"-q", "--runs=runs.txt", "--csv=-", "zones.txt", "budget1.bin", "budget2.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Position 0 means that nothing may come before the header on standard output.
  EXPECT_EQ(r.out.rfind("run,period,", 0), 0u);
  EXPECT_NE(r.out.find("\nbase,1,2,"), std::string::npos);
  // A name with a comma and quotes is one quoted CSV field with its quotes doubled: wet, "high"
  // becomes "wet, ""high""".
  EXPECT_NE(r.out.find("\n\"wet, \"\"high\"\"\",1,2,"), std::string::npos) << r.out;
}

TEST_F(Runs, FilesThatCannotBeRunsAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string says;
    // Whether t.csv exists after the run: one unusable file among good ones still leaves a table,
    // a refused command leaves none.
    bool written;
  };
  const std::vector<Case> cases{
      {"none can be read",
       {"--csv=t.csv", "zones.txt", "missing.bin", "zones.txt"},
       12,
       "NONE OF THE 2 BUDGET FILES CAN BE READ: NOTHING IS WRITTEN",
       false},
      {"a file of another grid",
       {"--csv=t.csv", "zones.txt", "budget1.bin", "other.bin"},
       4,
       "GIVES THE GRID 1 x 1 x 2 (LAYERS x ROWS x COLUMNS), budget1.bin THE GRID 3 x 10 x 12",
       true},
      {"fewer names than files",
       {"--runs=one.txt", "--csv=t.csv", "zones.txt", "budget1.bin", "budget2.bin"},
       2,
       "one.txt names 1 runs, but 2 budget files are given",
       false},
      {"an output over a later budget file",
       {"--csv=budget2.bin", "zones.txt", "budget1.bin", "budget2.bin"},
       12,
       "budget2.bin",
       false},
  };
  write_file(dir_.file("one.txt"), "base\n");
  // One layer, one row and two columns, which the message gives in that order as 1 x 1 x 2.
  keduza::testing::BudgetFileWriter(keduza::input::Framing::plain)
      .add(keduza::testing::BudgetRecord{
          .label = "         STORAGE", .ncol = 2, .nrow = 1, .nlay = 1, .values = {1.0f, 2.0f}})
      .write(dir_.file("other.bin"));
  const std::string budget2 = file("budget2.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case with another grid leaves a t.csv behind, which would make the next case look as if
    // it had written one.
    fs::remove(dir_.file("t.csv"));
    std::vector<std::string> args{"-q", "--steps=1:2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(dir_.file("t.csv")), c.written);
    // Matters most for the last case, which names this input as its CSV output: the refusal has to
    // come before the file is opened for writing.
    EXPECT_EQ(file("budget2.bin"), budget2);
  }
}

}  // namespace
