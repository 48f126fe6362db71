// Runs that end abnormally or meet a hostile environment, end to end: signals
// while the report is written, folders where the report cannot be replaced by
// a rename, the permissions a new report gets, and output that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/budget_writer.hpp"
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

}  // namespace
