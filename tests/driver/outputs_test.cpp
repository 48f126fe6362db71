// The outputs of a command-line run, end to end through a shell (so its
// redirections are what a user types): every output complete or untouched,
// the shell's own files written through their descriptors, nothing left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/budget_writer.hpp"
#include "support/case_name.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using keduza::testing::ProcessOptions;
using keduza::testing::ProcessResult;
using keduza::testing::read_file;
using keduza::testing::run_process;
using keduza::testing::ScratchDir;
using keduza::testing::write_file;

namespace {

// Seeded into each file named in a row's `existing`. It ends in a newline and differs from what
// the program writes, so Row can tell three results apart: the file left alone (exactly this
// text), appended to (this text, then the output) and replaced (this text gone).
const std::string old_text = "earlier content\n";

// What a file holds after the run.
struct After {
  // Selects how Row judges a file. `unchanged`, `appended_report` and `page_appended` compare
  // against old_text, so they only make sense for a file that is also listed in the row's
  // `existing`. A new kind needs its own branch in Row's switch.
  enum class Kind {
    unchanged,
    absent,
    report,
    appended_report,
    page_appended,
    csv,
    grid_as_copied
  } kind;
};
constexpr After unchanged{After::Kind::unchanged};
constexpr After grid_as_copied{After::Kind::grid_as_copied};  // the example's grid file
constexpr After absent{After::Kind::absent};
constexpr After report{After::Kind::report};                    // the example's report, whole
constexpr After appended_report{After::Kind::appended_report};  // old text, then the report
constexpr After page_appended{After::Kind::page_appended};      // old text, then the page
constexpr After csv{After::Kind::csv};                          // a budget table

// One row of the matrix: a folder to set up, one shell command to run in it, and what must hold
// afterwards. The rows use designated initializers, which must follow the order of declaration, so
// a field moved here breaks rows that set it. Fields left out keep their defaults: an exit status
// of 0 and nothing extra to set up or check.
struct Case {
  std::string name;
  // Pasted into a shell script after the quoted program path, and after `--legacy` too unless
  // by_connections is set. Redirections and further commands are therefore allowed, and file names
  // are relative to the scratch folder.
  std::string command;  // after "$K" (the program), run by /bin/sh in the example's folder
  // The example by connections (zones.txt, model.cbc, its grid file model.grb)
  // instead of the older one run with --legacy.
  bool by_connections = false;
  // Written before `prepare` runs, and their inode numbers are noted at the same time for
  // `replaced`.
  std::vector<std::string> existing = {};  // files holding old_text before the run
  int status = 0;
  std::vector<std::string> err_has = {};
  std::map<std::string, After> files = {};
  // Each name must also be in `existing`: the inode comparison needs the number noted before the
  // run, and a name without one would be compared with 0 and pass whatever happened.
  std::vector<std::string> replaced = {};  // existing files that must be new files (renamed over)
  // Runs after the example and the `existing` files are in place and just before the command, so
  // it can link to, move or add to them.
  std::function<void(const fs::path&)> prepare = {};
  // Runs last, for what `files` cannot express, such as a link that must still be a link.
  std::function<void(const fs::path&)> check = {};
};

// googletest finds this by its name and the argument's type when it prints a parameter. Without it
// a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// 255 bytes is the usual Linux limit for one file name. A temporary name made by adding anything
// to this one would be too long to create, so the row using it shows that the temporary name does
// not grow with the output's.
const std::string long_name(255, 'n');

// Each row gets its own scratch folder, so their order is free, but names must stay distinct
// because they become test names. Where a command sends standard error to a file, it copies the
// file back with `cat` so that `err_has` can see it, and saves `$?` first because `cat` would
// overwrite the status. Rows with a path through `sub/..` create `sub`, since the system resolves
// that folder before stepping back out of it.
std::vector<Case> cases() {
  return {
      {.name = "report to /dev/stdout appended by the shell",
       .command = "-q -o /dev/stdout zones.txt budget0.bin >> log.txt",
       .existing = {"log.txt"},
       .files = {{"log.txt", appended_report}}},
      {.name = "page to /dev/stderr appended by the shell",
       .command = "-q --html=/dev/stderr zones.txt budget0.bin 2>> run.log",
       .existing = {"run.log"},
       .files = {{"run.log", page_appended}}},
      {.name = "output named like the file behind standard output",
       .command = "-q -o log.txt zones.txt budget0.bin >> log.txt",
       .existing = {"log.txt"},
       .files = {{"log.txt", appended_report}}},
      {.name = "two outputs on standard output",
       .command = "-q -o same.txt --csv=- zones.txt budget0.bin > same.txt",
       .status = 2,
       .err_has = {"the report and the budget CSV both go to standard output"}},
      {.name = "two outputs on standard error",
       .command = "-q --csv=/dev/stderr --html=/dev/stderr zones.txt budget0.bin 2> err.txt; "
                  "s=$?; cat err.txt >&2; exit $s",
       .status = 2,
       .err_has = {"the budget CSV and the page both go to standard error"}},
      {.name = "standard output closed",
       .command = "-q zones.txt budget0.bin >&-",
       .status = 12,
       .err_has = {"cannot write the report to standard output: it is closed"}},
      {.name = "/dev/stdout with standard output closed",
       .command = "-q -o r.txt --csv=/dev/stdout zones.txt budget0.bin >&-",
       .existing = {"r.txt"},
       .status = 12,
       .err_has = {"cannot write the budget CSV to standard output: it is closed"},
       .files = {{"r.txt", unchanged}}},
      {.name = "standard output full",
       .command = "-q -o r.txt --csv=- zones.txt budget0.bin > /dev/full",
       .existing = {"r.txt"},
       .status = 12,
       .err_has = {"CANNOT WRITE THE BUDGET CSV TO STANDARD OUTPUT: No space left on device"},
       .files = {{"r.txt", unchanged}}},
      {.name = "a failed output keeps the finished ones as they were",
       .command = "-q -o r.txt --csv=c.csv --html=/dev/full zones.txt budget0.bin",
       .existing = {"r.txt", "c.csv"},
       .status = 12,
       .err_has = {"CANNOT WRITE THE HTML PAGE /dev/full: No space left on device"},
       .files = {{"r.txt", unchanged}, {"c.csv", unchanged}}},
      {.name = "every output replaced when all are complete",
       .command = "-q -o r.txt --csv=c.csv zones.txt budget0.bin",
       .existing = {"r.txt", "c.csv"},
       .files = {{"r.txt", report}, {"c.csv", csv}},
       .replaced = {"r.txt", "c.csv"}},
      {.name = "output name of 255 bytes still replaced through a temporary file",
       .command = "-q -o " + long_name + " zones.txt budget0.bin",
       .existing = {long_name},
       .files = {{long_name, report}},
       .replaced = {long_name}},
      {.name = "two outputs naming one file",
       .command = "-q -o r.txt --csv=./r.txt zones.txt budget0.bin",
       .existing = {"r.txt"},
       .status = 12,
       .err_has = {"THE REPORT FILE r.txt AND THE BUDGET CSV FILE ./r.txt ARE THE SAME FILE"},
       .files = {{"r.txt", unchanged}}},
      {.name = "two outputs naming one new file",
       .command = "-q --csv=n.csv --flows-csv=sub/../n.csv zones.txt budget0.bin",
       .status = 12,
       .err_has = {"THE BUDGET CSV FILE n.csv AND THE FLOWS CSV FILE sub/../n.csv ARE THE SAME"},
       .files = {{"n.csv", absent}},
       .prepare = [](const fs::path& d) { fs::create_directory(d / "sub"); }},
      {.name = "failed run makes no new output",
       .command = "-q -s 9:9 -o new.txt --csv=new.csv zones.txt budget0.bin",
       .status = 12,
       .files = {{"new.txt", absent}, {"new.csv", absent}}},
      {.name = "failed run through a dangling link makes no file",
       .command = "-q -s 9:9 -o dl.txt zones.txt budget0.bin",
       .status = 12,
       .files = {{"tgt.txt", absent}},
       .prepare = [](const fs::path& d) { fs::create_symlink("tgt.txt", d / "dl.txt"); },
       .check = [](const fs::path& d) { EXPECT_TRUE(fs::is_symlink(d / "dl.txt")); }},
      {.name = "a dangling link names the file the run makes",
       .command = "-q -o dl.txt zones.txt budget0.bin",
       .files = {{"tgt.txt", report}},
       .prepare = [](const fs::path& d) { fs::create_symlink("tgt.txt", d / "dl.txt"); },
       .check = [](const fs::path& d) { EXPECT_TRUE(fs::is_symlink(d / "dl.txt")); }},
      {.name = "report over the grid file found beside the budget file",
       .command = "-q -o model.grb zones.txt model.cbc",
       .by_connections = true,
       .status = 12,
       .err_has = {"THE REPORT FILE model.grb IS THE INPUT FILE model.grb (THE SAME FILE)"},
       .files = {{"model.grb", grid_as_copied}}},
      {.name = "csv over the grid file by another path",
       .command = "-q --csv=./sub/../model.grb zones.txt model.cbc",
       .by_connections = true,
       .status = 12,
       .err_has = {"THE BUDGET CSV FILE ./sub/../model.grb IS THE INPUT FILE model.grb"},
       .files = {{"model.grb", grid_as_copied}},
       .prepare = [](const fs::path& d) { fs::create_directory(d / "sub"); }},
      {.name = "flows csv over the grid file through a link",
       .command = "-q --flows-csv=link.txt zones.txt model.cbc",
       .by_connections = true,
       .status = 12,
       .err_has = {"THE FLOWS CSV FILE link.txt IS THE INPUT FILE model.grb"},
       .files = {{"model.grb", grid_as_copied}},
       .prepare = [](const fs::path& d) { fs::create_symlink("model.grb", d / "link.txt"); }},
      {.name = "page over the grid file given with --grid-file through a hard link",
       .command = "-q --grid-file=sub/g.grb --html=g.html zones.txt model.cbc",
       .by_connections = true,
       .status = 12,
       .err_has = {"THE HTML PAGE g.html IS THE INPUT FILE sub/g.grb"},
       .files = {{"sub/g.grb", grid_as_copied}},
       .prepare =
           [](const fs::path& d) {
             fs::create_directory(d / "sub");
             // Moved out of the budget file's folder, so the run can reach the grid only through
             // `--grid-file`. The hard link comes after the move because it is made from the new
             // path.
             fs::rename(d / "model.grb", d / "sub" / "g.grb");
             // A hard link shares the inode but no part of the path, so comparing names, or
             // resolving symbolic links, could not show that g.html is the input.
             fs::create_hard_link(d / "sub" / "g.grb", d / "g.html");
           }},
      {.name = "csv over the names file",
       .command = "-q --names=names.txt --csv=./names.txt zones.txt budget0.bin",
       .status = 12,
       .err_has = {"THE BUDGET CSV FILE ./names.txt IS THE INPUT FILE names.txt"},
       .prepare = [](const fs::path& d) { write_file(d / "names.txt", "1 North\n"); },
       .check = [](const fs::path& d) { EXPECT_EQ(read_file(d / "names.txt"), "1 North\n"); }},
      {.name = "output in a missing folder",
       .command = "-q -o nowhere/r.txt zones.txt budget0.bin",
       .status = 12,
       .err_has = {"CANNOT OPEN THE REPORT FILE nowhere/r.txt: No such file or directory"}},
  };
}

class OutputsMatrix : public ::testing::TestWithParam<Case> {};

// Builds the folder, runs the command through `/bin/sh -c` and then checks status, messages, file
// contents, inodes and leftovers in turn. The program's path is passed as the script's `$0` and
// quoted there, so a path with spaces still works. Most checks are EXPECT, so one run reports
// several mismatches; ASSERT stands where the later steps would have nothing valid to look at.
TEST_P(OutputsMatrix, Row) {
  const Case& c = GetParam();
  ScratchDir dir;
  const fs::path examples = fs::path(KEDUZA_SOURCE_DIR) / "examples";
  const fs::path example = c.by_connections ? examples / "by-connections" : examples;
  // The list covers both examples, so a name the chosen one lacks is skipped.
  for (const char* f : {"zones.txt", "budget0.bin", "model.cbc", "model.grb"}) {
    if (fs::exists(example / f)) fs::copy_file(example / f, dir.file(f));
  }
  // Taken from the top examples folder for every row; the rows by connections never compare a
  // report with it.
  fs::copy_file(examples / "expected-report.txt", dir.file("expected-report.txt"));
  std::map<std::string, ino_t> inode;
  for (const std::string& f : c.existing) {
    write_file(dir.file(f), old_text);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(f).c_str(), &st), 0);
    inode[f] = st.st_ino;
  }
  if (c.prepare) c.prepare(dir.path());
  ProcessOptions options;
  options.cwd = dir.path().string();
  // The dialogue's figures, so that a report compares with the example's.
  const ProcessResult r =
      run_process({"/bin/sh", "-c", (c.by_connections ? "\"$0\" " : "\"$0\" --legacy ") + c.command,
                   KEDUZA_BINARY},
                  "", options);
  // After a timeout the files would be in some halfway state, so none of the checks below would
  // mean anything.
  ASSERT_FALSE(r.timed_out);
  // This is the shell's own end. A program that dies by a signal under a waiting shell shows up as
  // status 128 plus the signal number, which the status check catches.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, c.status) << r.err;
  for (const std::string& s : c.err_has) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;

  const std::string expected = read_file(dir.file("expected-report.txt"));
  for (const auto& [name, after] : c.files) {
    SCOPED_TRACE(name);
    const fs::path f = dir.file(name);
    // Handled before the switch because there is no file to read. `exists` follows links, so a
    // dangling link counts as absent too.
    if (after.kind == After::Kind::absent) {
      EXPECT_FALSE(fs::exists(f));
      continue;
    }
    ASSERT_TRUE(fs::exists(f));
    const std::string text = read_file(f);
    switch (after.kind) {
      case After::Kind::unchanged:
        EXPECT_EQ(text, old_text);
        break;
      case After::Kind::report:
        EXPECT_EQ(text, expected);
        break;
      case After::Kind::appended_report:
        // An exact match: it fails if the run truncated the file, wrote from its start, or put the
        // report in a new file under the same name.
        EXPECT_EQ(text, old_text + expected);
        break;
      case After::Kind::page_appended:
        // `rfind` with position 0 can only match at the very start, so this is a prefix test that
        // the old text is directly followed by the page. Together with the ending below it shows a
        // whole page without comparing its body.
        EXPECT_EQ(text.rfind(old_text + "<!DOCTYPE html>", 0), 0u) << text.substr(0, 100);
        EXPECT_TRUE(text.ends_with("</html>\n"));
        break;
      case After::Kind::grid_as_copied:
        // Compared with the source example, not the scratch copy, which is the very file the run
        // might have damaged.
        EXPECT_EQ(text, read_file(example / "model.grb")) << "changed";
        break;
      case After::Kind::csv:
        EXPECT_NE(text, old_text);
        EXPECT_NE(text.find(",STORAGE,"), std::string::npos) << text.substr(0, 300);
        break;
      // Never reached, as the loop has already moved on; it keeps the switch naming every kind.
      case After::Kind::absent:
        break;
    }
  }
  for (const std::string& f : c.replaced) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(f).c_str(), &st), 0);
    // A file renamed over the old one existed beside it, so the two must have different inode
    // numbers. Truncating and rewriting the old file would keep its number.
    EXPECT_NE(st.st_ino, inode[f]) << f << " was rewritten in place";
  }
  // No temporary file left behind.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    // Looks for names that start with the prefix, at the top level of the folder only; subfolders
    // made by `prepare` are not entered.
    EXPECT_EQ(e.path().filename().string().rfind(".keduza-", 0), std::string::npos) << e.path();
  }
  if (c.check) c.check(dir.path());
}

// Row names hold spaces and slashes, which googletest does not accept in a test name, hence the
// pass through case_name.
std::string test_name(const ::testing::TestParamInfo<Case>& info) {
  return keduza::testing::case_name(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputsMatrix, ::testing::ValuesIn(cases()), test_name);

// A run killed while it writes (no handler can run) leaves no output it was
// to make: a missing file is made only when it is complete. Many steps, so the
// run is still at work when the first one's progress line is seen.
TEST(Outputs, KilledRunLeavesNoNewFile) {
  ScratchDir dir;
  constexpr int side = 40;
  std::string zones;
  // One zone for the whole 40 by 40 grid, a line per row: cell 39 is the last column of the first
  // row and ends it with a newline, and cell 40 starts the next.
  for (int c = 0; c < side * side; ++c) zones += c % side == side - 1 ? "1\n" : "1 ";
  write_file(dir.file("zones.txt"), zones);
  keduza::testing::BudgetFileWriter budget(keduza::input::Framing::plain);
  // 2000 steps of 1600 floats come to about 12.8 MB of values, which keeps the run busy well past
  // its first step.
  for (int step = 1; step <= 2000; ++step) {
    budget.add({.kstp = step,
                .kper = 1,
                .label = "         STORAGE",
                .ncol = side,
                .nrow = side,
                .nlay = 1,
                .values = std::vector<float>(side * side, 0.5f)});
  }
  budget.write(dir.file("budget.bin"));
  ProcessOptions options;
  options.cwd = dir.path().string();
  // The colon keeps step 10 or 100 from matching. The command leaves out `-q` so that progress is
  // printed, and joins standard error to standard output so that the line is seen on either
  // stream.
  options.stop_when_out_has = "period 1 step 1:";
  // The command starts with `exec`, so the program takes over the shell's process id and the
  // signal reaches it rather than a shell waiting for it.
  options.while_stopped = [](int pid) { ::kill(pid, SIGKILL); };
  const ProcessResult r = run_process({"/bin/sh", "-c",
                                       "exec \"$0\" -s all -o new.txt --csv=new.csv zones.txt "
                                       "budget.bin 2>&1",
                                       KEDUZA_BINARY},
                                      "", options);
  // Shows that the run was cut off by the kill. Had it ended by itself, the two checks below would
  // say nothing about an interrupted run.
  EXPECT_EQ(r.signal, SIGKILL) << r.out.substr(0, 400);
  EXPECT_FALSE(fs::exists(dir.file("new.txt")));
  EXPECT_FALSE(fs::exists(dir.file("new.csv")));
}

}  // namespace
