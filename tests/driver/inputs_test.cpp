// Each input of a run read once: the opens counted (where strace is present)
// and a zone file through a pipe read as the same file is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "budget/time_step.hpp"
#include "input/budgetfile.hpp"
#include "support/budget_writer.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using keduza::testing::ProcessOptions;
using keduza::testing::ProcessResult;
using keduza::testing::read_file;
using keduza::testing::run_process;
using keduza::testing::ScratchDir;
using keduza::testing::write_file;

namespace {

const fs::path examples = fs::path(KEDUZA_SOURCE_DIR) / "examples";

class Inputs : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(examples, dir_.path(), fs::copy_options::recursive);
    write_file(dir_.file("names.txt"), "1 North\n2 South\n");
    write_file(dir_.file("groups.txt"), "1,West: 1 3\n");
  }
  ProcessResult run(const std::vector<std::string>& argv, const std::string& input = "") {
    ProcessOptions o;
    o.cwd = dir_.path().string();
    return run_process(argv, input, o);
  }
  ScratchDir dir_;
};

bool have_strace() {
  return ::access("/usr/bin/strace", X_OK) == 0;
}

// How often each of `names` was opened, from an strace log of open and openat calls.
std::map<std::string, int> opens_of(const std::string& log, const std::vector<std::string>& names) {
  std::map<std::string, int> count;
  for (const std::string& name : names) count[name] = 0;
  std::size_t at = 0;
  while ((at = log.find("open", at)) != std::string::npos) {
    const std::size_t quote = log.find('"', at);
    const std::size_t end = quote == std::string::npos ? quote : log.find('"', quote + 1);
    if (end == std::string::npos) break;
    const std::string path = log.substr(quote + 1, end - quote - 1);
    if (count.contains(path)) ++count[path];
    at = end;
  }
  return count;
}

TEST_F(Inputs, EachIsOpenedOnce) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string replies;
    std::vector<std::string> inputs;
  };
  const std::vector<Case> cases{
      {"by faces, every output",
       {"-q", "--names=names.txt", "--groups=groups.txt", "--csv=t.csv", "--flows-csv=f.csv",
        "--html=p.html", "-o", "r.txt", "zones.txt", "budget1.bin"},
       "",
       {"zones.txt", "budget1.bin", "names.txt", "groups.txt"}},
      {"by connections",
       {"-q", "--csv=t.csv", "by-connections/zones.txt", "by-connections/model.cbc"},
       "",
       {"by-connections/zones.txt", "by-connections/model.cbc", "by-connections/model.grb"}},
      {"the dialogue", {}, read_file(dir_.file("replies1.txt")), {"zones.txt", "budget1.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A leak check cannot run under ptrace: off for the traced run of a sanitizer build.
    std::vector<std::string> argv{"/usr/bin/env",
                                  "ASAN_OPTIONS=detect_leaks=0",
                                  "/usr/bin/strace",
                                  "-f",
                                  "-qq",
                                  "-e",
                                  "trace=open,openat",
                                  "-o",
                                  "opens.log",
                                  KEDUZA_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult r = run(argv, c.replies);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [path, n] : opens_of(read_file(dir_.file("opens.log")), c.inputs)) {
      EXPECT_EQ(n, 1) << path;
    }
  }
}

// The example zone file's rows, in the layouts a command line reads.
std::string free_form(std::string zones) {
  for (std::size_t at = 0; (at = zones.find("(12I4)", at)) != std::string::npos;) {
    zones.replace(at, 6, "FREE  ");
  }
  return zones;
}

std::string plain_array(const std::string& zones) {
  std::string plain = "# the example's zones, cell by cell\n";
  std::size_t line_start = zones.find('\n') + 1;  // past the selection line
  while (line_start < zones.size()) {
    const std::size_t end = zones.find('\n', line_start);
    const std::string line = zones.substr(line_start, end - line_start);
    if (line.find('(') == std::string::npos) plain += line + "\n";
    line_start = end == std::string::npos ? zones.size() : end + 1;
  }
  return plain;
}

TEST_F(Inputs, ZoneFileThroughAPipeInEveryForm) {
  const std::string layout = read_file(dir_.file("zones.txt"));
  struct Case {
    const char* name;
    std::string text;
  };
  for (const Case& c : {Case{"row layouts", layout}, Case{"FREE", free_form(layout)},
                        Case{"a plain zone array", plain_array(layout)}}) {
    SCOPED_TRACE(c.name);
    write_file(dir_.file("form.txt"), c.text);
    const ProcessResult file =
        run({KEDUZA_BINARY, "-q", "--steps=1:2", "--csv=-", "form.txt", "budget1.bin"});
    ASSERT_EQ(file.status, 0) << file.err;
    const ProcessResult piped =
        run({"/bin/sh", "-c", "cat form.txt | \"$0\" -q --steps=1:2 --csv=- /dev/stdin budget1.bin",
             KEDUZA_BINARY});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, file.out);
    EXPECT_NE(file.out.find("\n1,2,"), std::string::npos) << file.out;
  }
}

}  // namespace

// ---- a budget file cut short ----

struct Record {
  std::int64_t start = 0;  // 0-based first byte
  std::int64_t end = 0;    // one past its last byte
  keduza::budget::TimeStep step;
};

std::vector<Record> records_of(const std::string& path) {
  std::string why;
  const auto reader = keduza::input::BudgetReader::open(path, keduza::input::Framing::plain,
                                                        keduza::input::Precision::double_, &why);
  EXPECT_TRUE(reader) << why;
  std::vector<Record> records;
  if (!reader) return records;
  reader->read_by_connections(true);
  for (keduza::input::RecordInfo rec; reader->next_record(rec);) {
    records.push_back({rec.record_position - 1, rec.end_position - 1, rec.header.time_step()});
  }
  return records;
}

// The distinct (period, step) of a budget CSV's rows, in order.
std::vector<std::string> csv_steps(const std::string& csv) {
  std::vector<std::string> steps;
  std::size_t at = csv.find('\n');
  while (at != std::string::npos && at + 1 < csv.size()) {
    const std::size_t second_comma = csv.find(',', csv.find(',', at + 1) + 1);
    const std::string step = csv.substr(at + 1, second_comma - at - 1);
    if (steps.empty() || steps.back() != step) steps.push_back(step);
    at = csv.find('\n', at + 1);
  }
  return steps;
}

std::string step_key(const keduza::budget::TimeStep& s) {
  return std::to_string(s.period) + "," + std::to_string(s.step);
}

TEST_F(Inputs, FileByConnectionsCutShortKeepsItsCompleteSteps) {
  const fs::path model = dir_.path() / "by-connections";
  const std::string whole = read_file(model / "model.cbc");
  const std::vector<Record> records = records_of((model / "model.cbc").string());
  ASSERT_GT(records.size(), 10u);
  ASSERT_EQ(records.back().end, static_cast<std::int64_t>(whole.size()));
  struct Cut {
    std::int64_t bytes;
    std::size_t record;  // the record the file ends inside, or after
    bool inside;
  };
  std::vector<Cut> cuts;
  for (std::size_t r = 0; r + 1 < records.size(); ++r) {
    const Record& rec = records[r];
    cuts.push_back({rec.end, r, false});
    cuts.push_back({rec.start + 12, r, true});  // inside the header, past its step and period
    cuts.push_back({(rec.start + rec.end) / 2, r, true});
  }
  for (const Cut& cut : cuts) {
    SCOPED_TRACE("cut after " + std::to_string(cut.bytes) + " bytes");
    write_file(model / "cut.cbc", whole.substr(0, static_cast<std::size_t>(cut.bytes)));
    fs::remove(dir_.file("c.csv"));
    const ProcessResult r = run({KEDUZA_BINARY, "-q", "--steps=all", "--csv=c.csv",
                                 "by-connections/zones.txt", "by-connections/cut.cbc"});
    // The steps of the whole records before the cut, but for the step of a
    // record cut inside: at a record's end that step is kept (and told as
    // lacking records).
    std::vector<std::string> expected;
    for (std::size_t n = 0; n <= cut.record; ++n) {
      if (cut.inside && records[n].step == records[cut.record].step) break;
      const std::string key = step_key(records[n].step);
      if (expected.empty() || expected.back() != key) expected.push_back(key);
    }
    // At a record's end a step looks whole unless a step before it shows what it lacks.
    const bool step_ends_here =
        !cut.inside && (!(records[cut.record + 1].step == records[cut.record].step) ||
                        records[cut.record].step == records.front().step);
    if (expected.empty()) {
      EXPECT_EQ(r.status, 12) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, step_ends_here ? 0 : 4) << r.err;
    EXPECT_EQ(csv_steps(read_file(dir_.file("c.csv"))), expected);
    if (cut.inside) {
      EXPECT_NE(r.err.find("DAMAGED INPUT (by-connections/cut.cbc): THE FILE ENDS INSIDE"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("WAIT FOR IT TO END, OR RUN IT AGAIN"), std::string::npos) << r.err;
    } else if (!step_ends_here) {
      EXPECT_NE(r.err.find("LACKS RECORDS THAT STEP"), std::string::npos) << r.err;
    }
  }
}

TEST_F(Inputs, BudgetFileReplacedAfterItsProbeIsWalkedAsProbed) {
  const ProcessResult before =
      run({KEDUZA_BINARY, "-q", "--steps=all", "--csv=-", "zones.txt", "budget1.bin"});
  ASSERT_EQ(before.status, 0) << before.err;
  // The zone file is a pipe the run opens after it has looked at the budget
  // file: the budget file is replaced (by one in another framing) in between.
  const fs::path fifo = dir_.file("zones.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zones = read_file(dir_.file("zones.txt"));
  std::thread writer([&] {
    std::FILE* out = std::fopen(fifo.c_str(), "wb");  // returns once the run opens it
    ASSERT_NE(out, nullptr);
    fs::rename(dir_.file("budget2.bin"), dir_.file("budget1.bin"));
    std::fwrite(zones.data(), 1, zones.size(), out);
    std::fclose(out);
  });
  const ProcessResult after =
      run({KEDUZA_BINARY, "-q", "--steps=all", "--csv=-", "zones.fifo", "budget1.bin"});
  writer.join();
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
}
