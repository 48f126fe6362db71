// End-to-end runs of the built program: replies on standard input, files in a
// temporary folder, reports compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/budget_writer.hpp"
#include "support/process.hpp"
#include "support/typical_model.hpp"

namespace fs = std::filesystem;
using keduza::testing::ProcessOptions;
using keduza::testing::ProcessResult;
using keduza::testing::run_process;

namespace {

using keduza::testing::BudgetFileWriter;
using keduza::testing::BudgetRecord;
using keduza::testing::read_file;
using keduza::testing::write_file;

namespace typical = keduza::testing::typical;

// The rule above the whole model's block in the report: a blank and 61 equals signs, 62 characters
// in all.
const std::string eq61 = " " + std::string(61, '=');

// A whole expected output from tests/driver/golden (its README tells how each was made).
std::string golden(const char* name) {
  // The folder comes from the build's KEDUZA_SOURCE_DIR, so the tests do not depend on where they
  // are started.
  const std::string text =
      read_file(fs::path(KEDUZA_SOURCE_DIR) / "tests" / "driver" / "golden" / name);
  // An EXPECT, because ASSERT can only be used in functions that return void. It catches an empty
  // golden file, which would otherwise be compared as if it were the wanted text.
  EXPECT_FALSE(text.empty()) << "golden file " << name;
  return text;
}

// The report of the typical model, period 1 step 1.
std::string typical_report() {
  return golden("typical-report.txt");
}

// The typical run's console transcript: the dialogue's prompts, then the progress lines.
std::string typical_console() {
  return golden("typical-console.txt");
}

// The dialogue's prompts, all a run writes to the console before its first progress line.
std::string console_prompts() {
  const std::string console = typical_console();
  // Cuts the transcript just before its first " WRITING ". Tests of refused runs put their message
  // after this text and compare the whole output, so an extra progress line fails them.
  return console.substr(0, console.find(" WRITING "));
}

// Gives each test a folder of its own and runs the program there without arguments, so that it
// takes file names and counts from standard input. The tests name their files relative to that
// folder.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name together keep tests that run at the same time out of
    // each other's folders.
    dir_ = fs::temp_directory_path() /
           ("keduza-run-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process numbers are used again, so a folder left by an earlier process may be in the way.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code the calls do not throw, and a folder that cannot be removed does not turn
    // a passed test into a failed one.
    std::error_code ec;
    // Entries can only be deleted from a folder its owner may write to and search. The read-only
    // file in it needs no change, since deleting depends on the folder's permissions.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // The options are taken by value: the caller's other settings, such as a memory limit, are kept,
  // while the working folder is set here.
  ProcessResult run(const std::string& replies, ProcessOptions options = {}) {
    options.cwd = dir_.string();
    return run_process({KEDUZA_BINARY}, replies, options);
  }

  // The typical model's zone file and budget file.
  void typical_model() { typical::write(dir_); }

  fs::path dir_;
};

// Expected both when the budget file is missing and when it holds no matching data. The console
// text ends its lines with LF, unlike the report, which uses CR LF.
const std::string no_match_block =
    " ERRORS ARE FOUND WHILE READING THE FILE \"BUDGET.DAT\"\n"
    " THE ERRORS CAN BE CAUSED BY THE FOLLOWING REASONS:\n"
    " 1. BUDGET.DAT IS NOT AVAILABLE\n"
    " 2. DATA FOR THE SELECTED STRESS PERIOD OR TIME STEP\n"
    "    ARE NOT FOUND IN THE FILE \"BUDGET.DAT\"\n";

TEST_F(RunTest, TypicalRunWritesTheReportAndTheConsoleTranscript) {
  typical_model();
  const ProcessResult r = run(typical::replies);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole transcript is compared, so a changed prompt or an added line fails the test.
  EXPECT_EQ(r.out, typical_console());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir_ / "report.txt"), typical_report());
}

TEST_F(RunTest, NoMatchingRecordStopsAndKeepsAnExistingReport) {
  typical_model();
  // Only the first line matters here: it asks for 7 and 7, where the other zone files in these
  // tests have 1 and 1, and the budget file has no match for that.
  write_file(dir_ / "zones.txt",
             "         7         7\n"
             "         1         0(2I3)                        0\n"
             "  1  2\n"
             "         1         0(2I3)                        0\n"
             "  1  1\n");
  write_file(dir_ / "report.txt", "previous report\r\n");
  const ProcessResult r = run(typical::replies);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.out, console_prompts() + no_match_block);
  // The old text must come back byte for byte, which shows that the failed run did not empty the
  // report before it looked for data.
  EXPECT_EQ(read_file(dir_ / "report.txt"), "previous report\r\n");
}

// A failed run removes the report file it created (it did not exist before).
TEST_F(RunTest, MissingBudgetFileLeavesNoNewReport) {
  typical_model();
  // Must come after typical_model(), which writes the file.
  fs::remove(dir_ / "budget.bin");
  const ProcessResult r = run(typical::replies);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.out, console_prompts() + no_match_block);
  EXPECT_FALSE(fs::exists(dir_ / "report.txt"));
}

// One set of bad replies and the message it must give. The three file names are the same for each
// case and are put in front by the test.
struct Refusal {
  const char* name;
  const char* counts;  // NLAY, NROW, NCOL, framing replies
  const char* message;
};

TEST_F(RunTest, RefusedRepliesTouchNoFile) {
  typical_model();
  // Most cases break one limit by a single value: 0 or 81 layers, 0 rows, framing 3. In the grid
  // case each count is allowed, but 2000 x 2000000 x 80 is 320,000,000,000 cells, far above
  // 2,147,483,647.
  const Refusal cases[] = {
      {"no layers", "0\n1\n2\n0\n", " THE NUMBER OF LAYERS 0 IS OUTSIDE THE LIMITS 1 TO 80.\n"},
      {"81 layers", "81\n1\n2\n0\n", " THE NUMBER OF LAYERS 81 IS OUTSIDE THE LIMITS 1 TO 80.\n"},
      {"no rows", "2\n0\n2\n0\n", " THE NUMBER OF ROWS 0 IS BELOW THE LIMIT 1.\n"},
      {"negative columns", "2\n1\n-5\n0\n", " THE NUMBER OF COLUMNS -5 IS BELOW THE LIMIT 1.\n"},
      {"too many cells", "80\n2000000\n2000\n0\n",
       " THE GRID HAS TOO MANY CELLS: COLUMNS x ROWS x LAYERS MUST NOT EXCEED 2147483647\n"},
      {"framing 3", "2\n1\n2\n3\n", " THE BINARY FORMAT 3 IS NOT 0, 1 OR 2.\n"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed before each case, so that a report found afterwards can only come from this case's
    // run.
    fs::remove(dir_ / "report.txt");
    const ProcessResult r = run(std::string("zones.txt\nbudget.bin\nreport.txt\n") + c.counts);
    EXPECT_EQ(r.status, 12);
    // All the prompts are expected before the message, even when the first count is the bad one,
    // so the counts are judged after the last reply.
    EXPECT_EQ(r.out, console_prompts() + c.message);
    EXPECT_FALSE(fs::exists(dir_ / "report.txt"));
  }
}

TEST_F(RunTest, ZoneAboveCapacityIsRefusedBeforeTheReportIsOpened) {
  typical_model();
  // 251 is the smallest number above the limit. It stands in the first layer's second cell, the
  // place that the message must name.
  write_file(dir_ / "zones.txt",
             "         1         1\n"
             "         1         0(2I4)                        0\n"
             "   1 251\n"
             "         1         0(2I4)                        0\n"
             "   1   1\n");
  const ProcessResult r = run(typical::replies);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.out, console_prompts() +
                       " ZONE NUMBER 251 AT LAYER 1 ROW 1 COLUMN 2 EXCEEDS THE LIMIT OF 250 "
                       "SUBREGIONS.\n");
  EXPECT_FALSE(fs::exists(dir_ / "report.txt"));
}

TEST_F(RunTest, AllocationFailureIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-sanitized program cannot start under an address-space limit";
#endif
  typical_model();
  ProcessOptions o;
  // 512 x 1,048,576 bytes is 536,870,912. The replies ask for 1000 x 10000 x 80 = 800,000,000
  // cells, which is under the limit on cells, so the run gets past that check and fails at the
  // allocation.
  o.address_space = 512LL << 20;  // far less than the 4 GB the zone array needs
  const ProcessResult r = run("zones.txt\nbudget.bin\nreport.txt\n80\n10000\n1000\n0\n", o);
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.out, console_prompts() +
                       " Errors occur while allocating memory for IA.\n Error number: 912\n");
  EXPECT_FALSE(fs::exists(dir_ / "report.txt"));
}

TEST_F(RunTest, UnwritableReportLocationsFail) {
  typical_model();
  write_file(dir_ / "readonly.txt", "keep\r\n");
  // Replaces the permissions instead of adding to them, so the file can no longer be written.
  fs::permissions(dir_ / "readonly.txt", fs::perms::owner_read);
  // File permissions do not stop root from writing, so the read-only case would not fail there and
  // is left out.
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::string report;
  } cases[] = {{"missing folder", "nowhere/report.txt"},
               {"read-only file", "readonly.txt"},
               {"full device", "/dev/full"}};
  for (const Case& c : cases) {
    if (root && std::string(c.name) == "read-only file") continue;  // root writes anyway
    SCOPED_TRACE(c.name);
    const ProcessResult r = run("zones.txt\nbudget.bin\n" + c.report + "\n2\n1\n2\n0\n");
    EXPECT_EQ(r.status, 12);
    // Tests only that the output starts with the prompts; the message after them differs from case
    // to case, and the next check looks for the words the cases share.
    EXPECT_EQ(r.out.rfind(console_prompts(), 0), 0u);
    EXPECT_NE(r.out.find("REPORT FILE"), std::string::npos) << r.out;
  }
  // Checked after the loop, once the read-only case has had its chance to change the file.
  EXPECT_EQ(read_file(dir_ / "readonly.txt"), "keep\r\n");
}

TEST_F(RunTest, ReportReplacesAnExistingFileWhole) {
  typical_model();
  // The comparison below covers the whole file, so it fails if any of these 100,000 characters is
  // left behind the new report.
  write_file(dir_ / "report.txt", std::string(100000, 'x'));
  const ProcessResult r = run(typical::replies);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir_ / "report.txt"), typical_report());
}

TEST_F(RunTest, ReportToStandardOutput) {
  typical_model();
  const ProcessResult r = run("zones.txt\nbudget.bin\n/dev/stdout\n2\n1\n2\n0\n");
  EXPECT_EQ(r.status, 0);
  // Prompts and report share standard output here, so the report is searched for within the output
  // instead of being compared with all of it.
  EXPECT_NE(r.out.find(typical_report()), std::string::npos);
}

TEST_F(RunTest, ExampleModelGivesTheSameReportInEveryFraming) {
  const fs::path ex = fs::path(KEDUZA_SOURCE_DIR) / "examples";
  for (const char* f : {"zones.txt", "budget0.bin", "budget1.bin", "budget2.bin", "replies0.txt",
                        "replies1.txt", "replies2.txt"}) {
    fs::copy_file(ex / f, dir_ / f);
  }
  std::string first;
  for (int framing = 0; framing < 3; ++framing) {
    const std::string n = std::to_string(framing);
    // Each replies file is paired with the report of the same number, report0.txt to report2.txt,
    // so the three runs do not overwrite one another's result.
    const ProcessResult r = run(read_file(dir_ / ("replies" + n + ".txt")));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string report = read_file(dir_ / ("report" + n + ".txt"));
    if (framing == 0) {
      // The first framing is held against the stored report and the other two against the first,
      // so a difference between framings shows up as such.
      first = report;
      EXPECT_EQ(report, read_file(ex / "expected-report.txt"));
    } else {
      EXPECT_EQ(report, first);
    }
  }
}

TEST_F(RunTest, Arguments) {
  const ProcessResult help = run_process({KEDUZA_BINARY, "--help"}, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: keduza"), std::string::npos);
  const ProcessResult version = run_process({KEDUZA_BINARY, "--version"}, "");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("keduza ", 0), 0u);
  // A zone file without a budget file is not a complete command: the run must end with status 2
  // and leave standard output empty, so that its message cannot be taken for results.
  const ProcessResult other = run_process({KEDUZA_BINARY, "zones.txt"}, "");
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.out, "");
  EXPECT_NE(other.err.find("console"), std::string::npos);
}

TEST_F(RunTest, EndOfInputAtEveryReplyEndsWithTwelve) {
  typical_model();
  const std::vector<std::string> replies = {"zones.txt", "budget.bin", "report.txt", "2", "1", "2"};
  std::string input;
  // Runs with 0 to 6 complete replies. Seven are needed, so even the last run ends early, with
  // only the framing reply missing.
  for (std::size_t n = 0; n <= replies.size(); ++n) {
    SCOPED_TRACE(n);
    const ProcessResult r = run(input);
    // A program that kept asking after the end of its input would show up here as a timeout.
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 12);
    EXPECT_FALSE(fs::exists(dir_ / "report.txt"));
    // Added after the run, so that run n has had exactly n replies; the last turn has no further
    // reply to add.
    if (n < replies.size()) input += replies[n] + "\n";
  }
}

}  // namespace

namespace {

// Returns the position just after the nth CR LF: for "a\r\nbc\r\n" it is 3 when n is 1 and 7 when
// n is 2. The text must hold at least n line ends.
std::size_t after_lines(const std::string& text, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) at = text.find("\r\n", at) + 2;
  return at;
}

TEST_F(RunTest, NoRegionGivesPreambleAndWholeModelOnly) {
  typical_model();
  // Zones 0 and -1 are both expected to form no region, which leaves the report with no region
  // block at all.
  write_file(dir_ / "zones.txt",
             "         1         1\n"
             "         1         0(2I3)                        0\n"
             "  0 -1\n"
             "         1         0(2I3)                        0\n"
             "  0  0\n");
  const ProcessResult r = run(typical::replies);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, typical_console());
  // The whole-model totals do not depend on the zones: the same lines as in the typical run.
  const std::string full = typical_report();
  // The blank line and the rule belong to the block, so the search starts with them and not with
  // the title.
  const std::size_t model = full.find(" \r\n" + eq61 + "\r\n WATER BUDGET OF THE WHOLE MODEL");
  const std::string last = "  DISCREPANCY [%] 80.00\r\n";
  // Searched from the start of the model's block, because an equal line could stand in a region's
  // block before it. The length is added so that the line itself is included.
  const std::size_t model_end = full.find(last, model) + last.size();
  // The expected report is the first five lines of the typical one, followed directly by the
  // model's block.
  EXPECT_EQ(read_file(dir_ / "report.txt"),
            full.substr(0, after_lines(full, 5)) + full.substr(model, model_end - model));
}

// One small model with what its report must show. Entries in has are matched as whole lines, those
// in lacks as text anywhere in the report.
struct Shape {
  const char* name;
  const char* zones;  // the zone file
  std::int32_t ncol;
  std::vector<BudgetRecord> records;
  std::vector<std::string> has;    // lines the report holds
  std::vector<std::string> lacks;  // texts it must not hold
};

TEST_F(RunTest, ReportShapes) {
  const std::string one_region =
      "         1         1\n"
      "         1         0(2I3)                        0\n"
      "  1  1\n"
      "         1         0(2I3)                        0\n"
      "  1  1\n";
  std::string twelve = "         1         1\n         1         0(12I3)                       0\n";
  // Pads each number to the three columns of an I3 field: two blanks before 1 to 9, one before 10
  // to 12.
  for (int z = 1; z <= 12; ++z) twelve += (z < 10 ? "  " : " ") + std::to_string(z);
  twelve += "\n";
  // Each cell is its own region and passes 1.0 to its right neighbour, so the row of region 2
  // shows 1.00 in the column of region 1.
  std::vector<float> right_flows(12, 1.0f);
  // Four cells of 1 give 4 in and 0 out, and (4 - 0) / ((4 + 0) / 2) x 100 = 200.00, which just
  // fills six columns. With the signs turned the result is -200.00, seven characters, and the
  // field shows asterisks. Twelve regions need a second strip, as the first ends at 11.
  const Shape shapes[] = {
      {"inflow only",
       one_region.c_str(),
       2,
       {typical::record("         STORAGE", {1, 1, 1, 1})},
       {"  DISCREPANCY [%]200.00",
        " SUM OF REG.(  1)  4.0000000E+00  0.0000000E+00  4.0000000E+00"},
       {"FLOW RATES", "******"}},
      {"outflow only",
       one_region.c_str(),
       2,
       {typical::record("         STORAGE", {-1, -1, -1, -1})},
       {"  DISCREPANCY [%]******"},
       {"FLOW RATES", "200.00"}},
      {"twelve regions in two strips",
       twelve.c_str(),
       12,
       {BudgetRecord{
           .label = "FLOW RIGHT FACE ", .ncol = 12, .nrow = 1, .nlay = 1, .values = right_flows}},
       {"           1          2          3          4          5          6          7"
        "          8          9         10         11",
        "          12", " " + std::string(16, '.'), "0 12    0.00    ",
        "0  2    1.00       0.00       0.00       0.00       0.00       0.00       0.00"
        "       0.00       0.00       0.00       0.00    "},
       {}},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    write_file(dir_ / "zones.txt", s.zones);
    BudgetFileWriter budget(keduza::input::Framing::plain);
    for (const BudgetRecord& rec : s.records) budget.add(rec);
    budget.write(dir_ / "budget.bin");
    // The models with two columns have two layers, the one with twelve columns has one; this must
    // agree with the zone file and the records.
    const std::string nlay = s.ncol == 2 ? "2" : "1";
    const ProcessResult r = run("zones.txt\nbudget.bin\nreport.txt\n" + nlay + "\n1\n" +
                                std::to_string(s.ncol) + "\n0\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string report = read_file(dir_ / "report.txt");
    for (const std::string& line : s.has) {
      // The line ends on both sides make this match a complete line, so extra text before or after
      // it counts as a failure.
      EXPECT_NE(report.find("\r\n" + line + "\r\n"), std::string::npos) << line;
    }
    for (const std::string& text : s.lacks) {
      EXPECT_EQ(report.find(text), std::string::npos) << text;
    }
  }
}

}  // namespace
