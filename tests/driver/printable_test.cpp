// Text from a budget file (labels, package names) reaches the report and the
// terminal as printable text: a control character or a byte beyond ASCII is
// one '?'. Each case runs twice, once with the hostile text and once with its
// twin written with '?' in those places; the report and the messages of the
// two must be the same bytes, so no line is split and every column keeps its
// width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/budget_writer.hpp"
#include "support/process.hpp"
#include "support/typical_model.hpp"

namespace fs = std::filesystem;
using keduza::input::Framing;
using keduza::testing::BudgetFileWriter;
using keduza::testing::ProcessOptions;
using keduza::testing::ProcessResult;
using keduza::testing::read_file;
using keduza::testing::run_process;
using keduza::testing::ScratchDir;
using keduza::testing::write_file;
namespace typical = keduza::testing::typical;

namespace {

// `text` with every byte outside 0x20..0x7E as '?', written here on its own
// so the test does not take the rule from the code it checks.
std::string twin(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7e) c = '?';
  }
  return out;
}

// The first byte that a terminal would take as more than a character: any
// outside 0x20..0x7E but the line ends (LF, or CR LF in the report).
std::string::size_type control_byte(std::string_view text) {
  for (std::string::size_type k = 0; k < text.size(); ++k) {
    const auto b = static_cast<unsigned char>(text[k]);
    if (b == '\n') continue;
    if (b == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
    if (b < 0x20 || b > 0x7e) return k;
  }
  return std::string::npos;
}

// The typical model's budget file with one more record labelled `label`.
std::string with_label(const std::string& label) {
  return BudgetFileWriter(Framing::plain)
      .add(typical::storage())
      .add(typical::right_face())
      .add(typical::lower_face())
      .add(typical::record(label, {0.5f, -0.25f, 1.0f, -2.0f}))
      .bytes();
}

// Where two outputs first differ, line by line ("" when they are the same),
// so a failure shows the line and not two whole reports.
std::string first_difference(std::string_view a, std::string_view b) {
  std::size_t line = 1;
  std::size_t start = 0;
  while (true) {
    const std::size_t end_a = std::min(a.find('\n', start), a.size());
    const std::size_t end_b = std::min(b.find('\n', start), b.size());
    const std::string_view la =
        a.substr(std::min(start, a.size()), end_a - std::min(start, a.size()));
    const std::string_view lb =
        b.substr(std::min(start, b.size()), end_b - std::min(start, b.size()));
    if (la != lb) {
      return "line " + std::to_string(line) + ": \"" + std::string(la) + "\" against \"" +
             std::string(lb) + "\"";
    }
    if (end_a >= a.size() || end_b >= b.size()) {
      return a.size() == b.size() ? "" : "line " + std::to_string(line) + ": one output ends";
    }
    start = end_a + 1;
    ++line;
  }
}

struct Case {
  std::string name;
  std::string hostile;                                            // the text as the file holds it
  std::function<void(const fs::path&, const std::string&)> make;  // the inputs, with that text
  std::vector<std::string> args;  // the command line; empty: the dialogue
  std::string shown;              // the text, made printable, as the report or a message shows it
  bool in_report = false;         // `shown` in the report, else in the messages
};

struct Outcome {
  ProcessResult run;
  std::string report;
};

Outcome run_case(const Case& c, const std::string& text) {
  ScratchDir dir;
  c.make(dir.path(), text);
  ProcessOptions options;
  options.cwd = dir.path().string();
  std::vector<std::string> argv{KEDUZA_BINARY};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  Outcome o{run_process(argv, c.args.empty() ? typical::replies : "", options), {}};
  o.report = read_file(dir.file("report.txt"));
  return o;
}

void faces_model(const fs::path& dir, const std::string& label) {
  write_file(dir / "zones.txt", typical::zone_file());
  write_file(dir / "budget.bin", with_label(label));
}

// keduza_gen's small model by connections with the package name RCH-1 in its
// budget file replaced by `package` (as long).
void connections_model(const fs::path& dir, const std::string& package) {
  const ProcessResult gen =
      run_process({KEDUZA_GEN, dir.string(), "--connections", "dis", "--example", "--layers", "2",
                   "--rows", "4", "--cols", "5", "--periods", "1", "--steps", "2"},
                  "");
  ASSERT_EQ(gen.status, 0) << gen.err;
  std::string cbc = read_file(dir / "model.cbc");
  const std::string name = "RCH-1";
  ASSERT_EQ(package.size(), name.size());
  int replaced = 0;
  for (auto at = cbc.find(name); at != std::string::npos; at = cbc.find(name, at + 1)) {
    cbc.replace(at, name.size(), package);
    ++replaced;
  }
  ASSERT_GT(replaced, 0);
  write_file(dir / "model.cbc", cbc);
}

TEST(PrintableText, ReportAndMessagesShowBudgetFileTextAsItsPrintableTwin) {
  const std::vector<std::string> cli = {"-o", "report.txt", "zones.txt", "budget.bin"};
  const std::vector<Case> cases = {
      {"a label of a row of its own", "MNW\x1b[2J\r\n", faces_model, cli,
       "      MNW?[2J??  5.0000000E-01", true},
      {"a cell-data label in a note", "DATA-\x1b]2;pwn\x07", faces_model, cli,
       "KEDUZA NOTE: THE BUDGET FILE HOLDS RECORDS LABELLED \"DATA-?]2;pwn?\": CELL DATA"},
      {"bytes beyond ASCII in a label", "MNW\x80\xff\x7f", faces_model, cli, "          MNW???",
       true},
      {"a label no row takes, in the dialogue",
       "\x1b]2;pwn\x07 MNW",
       faces_model,
       {},
       "LABELLED \"?]2;pwn? MNW\" THAT NO ROW OF THE REPORT TAKES"},
      {"a package name by connections",
       "R\x1b\r\n1",
       connections_model,
       {"-o", "report.txt", "zones.txt", "model.cbc"},
       "       RCH R???1",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome hostile = run_case(c, c.hostile);
    const Outcome plain = run_case(c, twin(c.hostile));
    ASSERT_EQ(hostile.run.status, plain.run.status) << hostile.run.err;
    ASSERT_FALSE(plain.report.empty()) << plain.run.err;
    EXPECT_EQ(first_difference(hostile.report, plain.report), "");
    EXPECT_EQ(first_difference(hostile.run.err, plain.run.err), "");
    EXPECT_EQ(first_difference(hostile.run.out, plain.run.out), "");
    EXPECT_EQ(control_byte(hostile.report), std::string::npos);
    EXPECT_EQ(control_byte(hostile.run.err), std::string::npos) << hostile.run.err;
    EXPECT_EQ(control_byte(hostile.run.out), std::string::npos) << hostile.run.out;
    const std::string& where = c.in_report ? hostile.report : hostile.run.err + hostile.run.out;
    EXPECT_NE(where.find(c.shown), std::string::npos) << c.shown;
  }
}

}  // namespace
