// Runs that end abnormally or meet a hostile environment, end to end: signals
// while the report is written and while the outputs are put in place, folders
// where the report cannot be replaced by a rename, a full disk, the
// permissions a new report gets, and output that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/budget_writer.hpp"
#include "support/case_name.hpp"
#include "support/process.hpp"
#include "support/typical_model.hpp"

namespace fs = std::filesystem;
using keduza::testing::BudgetFileWriter;
using keduza::testing::BudgetRecord;
using keduza::testing::ProcessOptions;
using keduza::testing::ProcessResult;
using keduza::testing::read_file;
using keduza::testing::run_process;
using keduza::testing::ScratchDir;
using keduza::testing::write_file;
namespace typical = keduza::testing::typical;

namespace {

constexpr int nobody = 65534;
const std::string previous = "previous\r\n";
const std::string first_section = " WRITING WATER BUDGET OF EACH REGION WITHIN EACH LAYER\n";

// 250 regions in each of 80 layers (one row of 250 columns): a report of
// about 20 MB, long enough in the writing to be stopped in the middle.
void large_model(const fs::path& dir) {
  constexpr int ncol = 250, nlay = 80;
  std::string zones = "         1         1\n";
  std::string row;
  for (int z = 1; z <= ncol; ++z) {
    const std::string n = std::to_string(z);
    row += std::string(4 - n.size(), ' ') + n;
  }
  for (int k = 0; k < nlay; ++k)
    zones += "         1         0(250I4)                      0\n" + row + "\n";
  write_file(dir / "zones.txt", zones);
  std::vector<float> values(std::size_t{ncol} * nlay);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 7) - 3.0f;
  BudgetFileWriter(keduza::input::Framing::plain)
      .add(BudgetRecord{
          .label = "         STORAGE", .ncol = ncol, .nrow = 1, .nlay = nlay, .values = values})
      .add(BudgetRecord{
          .label = "FLOW RIGHT FACE ", .ncol = ncol, .nrow = 1, .nlay = nlay, .values = values})
      .write(dir / "budget.bin");
}
const std::string large_replies = "zones.txt\nbudget.bin\nreport.txt\n80\n1\n250\n0\n";

// The typical model's zones and grid, with flows through the right face only.
void small_model(const fs::path& dir) {
  write_file(dir / "zones.txt", typical::zone_file());
  BudgetFileWriter(keduza::input::Framing::plain)
      .add(typical::record("FLOW RIGHT FACE ", {3, 0, 4, 0}))
      .write(dir / "budget.bin");
}

// Names in the folder that are neither inputs nor the report.
std::vector<std::string> strays(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n != "zones.txt" && n != "budget.bin" && n != "report.txt") names.push_back(n);
  }
  return names;
}

// The report of the small model as a run without trouble writes it.
std::string reference_report() {
  ScratchDir dir;
  small_model(dir.path());
  ProcessOptions o;
  o.cwd = dir.path().string();
  const ProcessResult r = run_process({KEDUZA_BINARY}, typical::replies, o);
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(dir.file("report.txt"));
}

struct Interruption {
  const char* name;
  int signal;
  bool close_console;  // the console pipe is closed instead: SIGPIPE at the next line
};

// Stopped while the report is written (its temporary file exists), then ended
// by a signal: the temporary file is gone, and so is a report the run created;
// an existing report is as it was.
TEST(Safety, SignalWhileTheReportIsWrittenRemovesTheTemporaryFile) {
  const Interruption cases[] = {{"SIGINT", SIGINT, false},
                                {"SIGTERM", SIGTERM, false},
                                {"SIGHUP", SIGHUP, false},
                                {"SIGQUIT", SIGQUIT, false},
                                {"closed console", 0, true}};
  for (const Interruption& c : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? " over an existing report" : ""));
      ScratchDir dir;
      large_model(dir.path());
      if (existing) write_file(dir.file("report.txt"), previous);
      std::vector<std::string> during;
      ProcessOptions o;
      o.cwd = dir.path().string();
      o.stop_when_out_has = first_section;
      o.close_stdout_when_stopped = c.close_console;
      o.while_stopped = [&](int pid) {
        during = strays(dir.path());
        if (c.signal != 0) ::kill(pid, c.signal);
      };
      const ProcessResult r = run_process({KEDUZA_BINARY}, large_replies, o);
      ASSERT_FALSE(r.timed_out);
      ASSERT_TRUE(r.stopped);
      if (during.size() != 1) {
        GTEST_SKIP() << "the run was stopped outside the writing of its report";
      }
      if (c.close_console) {
        EXPECT_EQ(r.status, 12);
        EXPECT_NE(r.err.find("Broken pipe"), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.signal, c.signal);
      }
      EXPECT_EQ(strays(dir.path()), std::vector<std::string>{});
      if (existing) {
        EXPECT_EQ(read_file(dir.file("report.txt")), previous);
      } else {
        EXPECT_FALSE(fs::exists(dir.file("report.txt")));
      }
    }
  }
}

// Why the program cannot be run as another user here; empty when it can. A
// clone in a private folder (root's home, mode 0700) is out of that user's reach.
std::string why_not_as_nobody() {
  if (::geteuid() != 0) return "needs root to run the program as another user";
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  ProcessOptions o;
  o.cwd = dir.path().string();
  o.user = nobody;
  const ProcessResult r = run_process({KEDUZA_BINARY, "--version"}, "", o);
  if (r.status == 125) return "switching to user 65534 is not allowed here";
  if (r.status != 0) {
    return std::string("user 65534 cannot reach the program ") + KEDUZA_BINARY +
           " (a folder on its path, or the temporary folder, is closed to it)";
  }
  return {};
}

// Folders where the report cannot be replaced by a rename, for an ordinary
// user: it is rewritten in place, whole.
TEST(Safety, ReportRewrittenInPlaceWhereNoRenameIsPossible) {
  if (const std::string why = why_not_as_nobody(); !why.empty()) GTEST_SKIP() << why;
  const std::string expected = reference_report();
  struct Folder {
    const char* name;
    fs::perms mode;
  } folders[] = {{"read-only folder", fs::perms(0755)},
                 {"sticky folder of another user", fs::perms(01777)}};
  for (const Folder& f : folders) {
    SCOPED_TRACE(f.name);
    ScratchDir dir;
    small_model(dir.path());
    write_file(dir.file("report.txt"), std::string(100000, 'x'));
    fs::permissions(dir.file("report.txt"), fs::perms(0666));
    fs::permissions(dir.path(), f.mode);
    ProcessOptions o;
    o.cwd = dir.path().string();
    o.user = nobody;
    const ProcessResult r = run_process({KEDUZA_BINARY}, typical::replies, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dir.file("report.txt")), expected);
    EXPECT_EQ(strays(dir.path()), std::vector<std::string>{});
  }
}

// In place, the report is written under an exclusive lock: a run waits while
// another holds it, and touches nothing meanwhile.
TEST(Safety, InPlaceWritingWaitsForTheLock) {
  if (const std::string why = why_not_as_nobody(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  small_model(dir.path());
  write_file(dir.file("report.txt"), previous);
  fs::permissions(dir.file("report.txt"), fs::perms(0666));
  fs::permissions(dir.path(), fs::perms(0755));
  const int fd = ::open(dir.file("report.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ProcessOptions o;
  o.cwd = dir.path().string();
  o.user = nobody;
  o.seconds = 1.5;
  const ProcessResult held = run_process({KEDUZA_BINARY}, typical::replies, o);
  EXPECT_TRUE(held.timed_out);
  EXPECT_NE(held.err.find("TIMED OUT"), std::string::npos) << held.err;
  EXPECT_EQ(read_file(dir.file("report.txt")), previous);
  ::close(fd);
  o.seconds = ProcessOptions{}.seconds;
  const ProcessResult free = run_process({KEDUZA_BINARY}, typical::replies, o);
  EXPECT_EQ(free.status, 0) << free.err;
  EXPECT_EQ(read_file(dir.file("report.txt")), reference_report());
}

// The new report keeps the old one's permissions, without the set-ID bits.
TEST(Safety, NewReportKeepsPermissionsButNoSetIdBits) {
  const struct {
    fs::perms old_mode;
    fs::perms new_mode;
  } cases[] = {{fs::perms(0640), fs::perms(0640)},
               {fs::perms(06755), fs::perms(0755)},
               {fs::perms(02664), fs::perms(0664)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.old_mode));
    ScratchDir dir;
    small_model(dir.path());
    write_file(dir.file("report.txt"), previous);
    fs::permissions(dir.file("report.txt"), c.old_mode);
    ProcessOptions o;
    o.cwd = dir.path().string();
    const ProcessResult r = run_process({KEDUZA_BINARY}, typical::replies, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("report.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(c.new_mode));
  }
}

// A new report gets the mode the system gives a new file: the umask applied.
TEST(Safety, NewReportTakesTheUmask) {
  const struct {
    const char* umask;
    fs::perms mode;
  } cases[] = {{"022", fs::perms(0644)}, {"077", fs::perms(0600)}, {"002", fs::perms(0664)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    ScratchDir dir;
    small_model(dir.path());
    ProcessOptions o;
    o.cwd = dir.path().string();
    const ProcessResult r = run_process(
        {"/bin/sh", "-c", std::string("umask ") + c.umask + "; exec \"$0\"", KEDUZA_BINARY},
        typical::replies, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(fs::status(dir.file("report.txt")).permissions(), c.mode);
  }
}

// --help and --version that cannot be written end with a message and status 12.
TEST(Safety, HelpAndVersionOnOutputThatCannotBeWritten) {
  for (const char* arg : {"--help", "--version"}) {
    SCOPED_TRACE(arg);
    const ProcessResult full =
        run_process({"/bin/sh", "-c", "exec \"$0\" \"$1\" > /dev/full", KEDUZA_BINARY, arg}, "");
    EXPECT_EQ(full.status, 12);
    EXPECT_NE(full.err.find("cannot write to standard output: No space left on device"),
              std::string::npos)
        << full.err;
    ProcessOptions closed;
    closed.close_stdout = true;
    const ProcessResult shut = run_process({KEDUZA_BINARY, arg}, "", closed);
    EXPECT_EQ(shut.status, 12);
    EXPECT_NE(shut.err.find("cannot write to standard output: Bad file descriptor"),
              std::string::npos)
        << shut.err;
  }
}

// Why strace cannot be used here to slow or fail the program's system calls;
// empty when it can (as user 65534 too, for the runs in place).
std::string why_no_strace() {
  const ProcessResult r = run_process(
      {"/bin/sh", "-c", "command -v strace >/dev/null && exec strace -f -qq -o /dev/null true"},
      "");
  return r.status == 0 ? std::string() : "strace is not installed or cannot trace here";
}

// The process whose parent is `parent` (the program strace runs); -1 when none.
int child_of(int parent) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // "pid (name) state ppid ...": the name may hold anything, up to the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = -1;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
      return std::stoi(e.path().filename().string());
    }
  }
  return -1;
}

const std::vector<std::string> commit_outputs{"r.txt", "c.csv", "f.csv", "p.html"};
const std::string commit_command =
    "--legacy -q -o r.txt --csv=c.csv --flows-csv=f.csv --html=p.html zones.txt budget0.bin";

// A folder with the example's inputs.
void example_inputs(const fs::path& dir) {
  for (const char* f : {"zones.txt", "budget0.bin"}) {
    fs::copy_file(fs::path(KEDUZA_SOURCE_DIR) / "examples" / f, dir / f);
  }
}

// The four outputs as a run without trouble writes them.
const std::vector<std::string>& reference_outputs() {
  static const std::vector<std::string> outputs = [] {
    ScratchDir dir;
    example_inputs(dir.path());
    ProcessOptions o;
    o.cwd = dir.path().string();
    const ProcessResult r =
        run_process({"/bin/sh", "-c", "exec \"$0\" " + commit_command, KEDUZA_BINARY}, "", o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> texts;
    for (const std::string& f : commit_outputs) texts.push_back(read_file(dir.file(f)));
    return texts;
  }();
  return outputs;
}

// The putting in place of four outputs, slowed or failed by strace at one
// system call: a signal then waits for the last output, a failure keeps what
// it can and gives back what it took.
struct CommitCase {
  const char* name;
  std::string trace = {};    // strace's options: which calls it traces and what it does to them
  std::string stop_at = {};  // the trace's text at which the run is stopped and signalled; "": none
  int signal = 0;            // sent to the program then
  // As user 65534 in a folder it cannot write: every output rewritten in place.
  bool in_place = false;
  std::size_t old_size = 20;                  // each output's old content: that many bytes
  int status = -1;                            // the exit status; -1: ended by `signal`
  std::vector<std::string> out_has = {};      // the program's messages and the trace
  std::vector<std::string> new_outputs = {};  // those that are new, whole; the others as they were
  std::function<void(const fs::path&)> check = {};
};

void PrintTo(const CommitCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string renames =
    "-e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2";

std::vector<CommitCase> commit_cases() {
  return {
      {.name = "SIGTERM after the first rename",
       .trace = renames + ":delay_exit=500000:when=1",
       .stop_at = "rename",
       .signal = SIGTERM,
       .new_outputs = commit_outputs},
      {.name = "SIGINT after the first rename",
       .trace = renames + ":delay_exit=500000:when=1",
       .stop_at = "rename",
       .signal = SIGINT,
       .new_outputs = commit_outputs},
      {.name = "SIGPIPE after the first rename",
       .trace = renames + ":delay_exit=500000:when=1",
       .stop_at = "rename",
       .signal = SIGPIPE,
       .status = 12,
       .out_has = {"keduza: cannot write: Broken pipe"},
       .new_outputs = commit_outputs},
      {.name = "SIGTERM before an in-place rewrite is cut to its length",
       .trace = "-e trace=ftruncate -e inject=ftruncate:delay_enter=500000:when=1",
       .stop_at = "ftruncate(",
       .signal = SIGTERM,
       .in_place = true,
       .old_size = 200000,
       .new_outputs = commit_outputs},
      {.name = "a rename that fails keeps the outputs after it",
       .trace = renames + ":error=EIO:when=2",
       .status = 12,
       .out_has = {"CANNOT REPLACE THE BUDGET CSV FILE c.csv: Input/output error"},
       .new_outputs = {"r.txt"}},
      {.name = "a full disk gives back the space reserved for the other outputs",
       .trace = "-e trace=fallocate -e inject=fallocate:error=ENOSPC:when=2",
       .in_place = true,
       .old_size = 10,
       .status = 12,
       .out_has = {"CANNOT WRITE THE BUDGET CSV FILE c.csv: No space left on device"},
       .check =
           [](const fs::path& d) {
             // The report's reservation came first: it holds no more blocks than a file of its
             // size.
             write_file(d / "fresh.txt", std::string(10, 'o'));
             struct stat report {
             }, fresh{};
             ASSERT_EQ(::stat((d / "r.txt").c_str(), &report), 0);
             ASSERT_EQ(::stat((d / "fresh.txt").c_str(), &fresh), 0);
             EXPECT_LE(report.st_blocks, fresh.st_blocks);
           }},
  };
}

class CommitMatrix : public ::testing::TestWithParam<CommitCase> {};

TEST_P(CommitMatrix, Row) {
  const CommitCase& c = GetParam();
  if (const std::string why = why_no_strace(); !why.empty()) GTEST_SKIP() << why;
  if (c.in_place) {
    if (const std::string why = why_not_as_nobody(); !why.empty()) GTEST_SKIP() << why;
  }
  const std::vector<std::string>& reference = reference_outputs();
  ScratchDir dir;
  example_inputs(dir.path());
  const std::string old(c.old_size, 'x');
  for (const std::string& f : commit_outputs) {
    write_file(dir.file(f), old);
    fs::permissions(dir.file(f), fs::perms(0666));
  }
  ProcessOptions o;
  o.cwd = dir.path().string();
  if (c.in_place) {
    fs::permissions(dir.path(), fs::perms(0755));
    o.user = nobody;
  }
  int program = -1;
  if (!c.stop_at.empty()) {
    o.stop_when_out_has = c.stop_at;
    o.while_stopped = [&](int strace) {
      program = child_of(strace);
      if (program > 0) ::kill(program, c.signal);
    };
  }
  // The trace and the program's messages both on standard output, in order.
  // (The leak checker of a sanitizer build cannot run under strace.)
  const ProcessResult r = run_process(
      {"/bin/sh", "-c",
       "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" exec strace -f -qq " +
           c.trace + " \"$0\" " + commit_command + " 2>&1",
       KEDUZA_BINARY},
      "", o);
  ASSERT_FALSE(r.timed_out);
  if (!c.stop_at.empty()) {
    ASSERT_TRUE(r.stopped) << r.out;
    ASSERT_GT(program, 0) << "no program under strace";
  }
  if (c.status < 0) {
    EXPECT_EQ(r.signal, c.signal) << r.out;
  } else {
    EXPECT_EQ(r.status, c.status) << r.out;
  }
  for (const std::string& s : c.out_has) EXPECT_NE(r.out.find(s), std::string::npos) << r.out;
  for (std::size_t i = 0; i < commit_outputs.size(); ++i) {
    const std::string& f = commit_outputs[i];
    const bool renewed =
        std::find(c.new_outputs.begin(), c.new_outputs.end(), f) != c.new_outputs.end();
    EXPECT_EQ(read_file(dir.file(f)), renewed ? reference[i] : old)
        << f << (renewed ? " is not new" : " is not as it was");
  }
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().rfind(".keduza-", 0), std::string::npos) << e.path();
  }
  if (c.check) c.check(dir.path());
}

std::string commit_case_name(const ::testing::TestParamInfo<CommitCase>& info) {
  return keduza::testing::case_name(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Safety, CommitMatrix, ::testing::ValuesIn(commit_cases()),
                         commit_case_name);

// A folder made read-only while the run writes: the outputs cannot be renamed
// into place nor their temporaries removed. Found before any output is
// replaced: the run fails and names each temporary it leaves, emptied.
TEST(Safety, FolderMadeReadOnlyDuringTheRun) {
  if (const std::string why = why_not_as_nobody(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  constexpr int side = 20;
  std::string zones;
  for (int c = 0; c < side * side; ++c) zones += c % side == side - 1 ? "1\n" : "2 ";
  write_file(dir.file("zones.txt"), zones);
  // Many steps, so the run is still at work when the second one begins.
  BudgetFileWriter budget(keduza::input::Framing::plain);
  for (int step = 1; step <= 2000; ++step) {
    budget.add({.kstp = step,
                .kper = 1,
                .label = "FLOW RIGHT FACE ",
                .ncol = side,
                .nrow = side,
                .nlay = 1,
                .values = std::vector<float>(side * side, 0.5f)});
  }
  budget.write(dir.file("budget.bin"));
  const std::vector<std::string> outputs{"r.txt", "c.csv", "f.csv"};
  for (const std::string& f : outputs) {
    write_file(dir.file(f), previous);
    fs::permissions(dir.file(f), fs::perms(0666));
  }
  fs::permissions(dir.path(), fs::perms(0777));
  std::vector<fs::path> temporaries;
  ProcessOptions o;
  o.cwd = dir.path().string();
  o.user = nobody;
  o.stop_when_out_has = "period 1 step 2:";
  o.while_stopped = [&](int) {
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with(".keduza-")) {
        temporaries.push_back(fs::canonical(dir.path()) / e.path().filename());
      }
    }
    fs::permissions(dir.path(), fs::perms(0755));
  };
  const ProcessResult r = run_process({"/bin/sh", "-c",
                                       "exec \"$0\" -s all -o r.txt --csv=c.csv --flows-csv=f.csv "
                                       "zones.txt budget.bin 2>&1",
                                       KEDUZA_BINARY},
                                      "", o);
  fs::permissions(dir.path(), fs::perms(0700));
  ASSERT_TRUE(r.stopped) << r.out.substr(0, 400);
  if (temporaries.size() != outputs.size())
    GTEST_SKIP() << "the run was stopped outside the writing";
  EXPECT_EQ(r.status, 12) << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 800));
  EXPECT_NE(r.out.find("CANNOT REPLACE THE REPORT FILE r.txt: Permission denied"),
            std::string::npos);
  for (const fs::path& t : temporaries) {
    SCOPED_TRACE(t.string());
    EXPECT_NE(r.out.find("THE TEMPORARY FILE " + t.string() +
                         " CANNOT BE REMOVED (Permission denied): IT IS LEFT EMPTY"),
              std::string::npos);
    ASSERT_TRUE(fs::exists(t));
    EXPECT_EQ(fs::file_size(t), 0u);
  }
  for (const std::string& f : outputs) EXPECT_EQ(read_file(dir.file(f)), previous) << f;
}

}  // namespace
