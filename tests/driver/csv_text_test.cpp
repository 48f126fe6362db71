// Region names and labels in the CSV table as a spreadsheet or pandas takes
// them: valid UTF-8, no control characters, no field that starts a formula.
// Read back with Python's csv module where python3 is at hand (strict UTF-8),
// and always with a reader of the tests' own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/budget_writer.hpp"
#include "support/page_support.hpp"
#include "support/process.hpp"

namespace {

using keduza::input::Framing;
using keduza::testing::BudgetFileWriter;
using keduza::testing::BudgetRecord;
using keduza::testing::ProcessOptions;
using keduza::testing::ProcessResult;
using keduza::testing::read_file;
using keduza::testing::run_process;
using keduza::testing::ScratchDir;
using keduza::testing::write_file;

// An expected field holds one of these per replacement, so their number is checked as well as
// their place: C0 AF gives two, a cut-off E2 82 gives one, and the two-byte control character C2
// 85 gives one.
const std::string fffd = "\xEF\xBF\xBD";  // U+FFFD

// The position in a list matters: names[n] belongs to zone n + 1, and labels are expected back as
// terms in list order.
struct Text {
  std::string given;     // bytes in the names file or the budget file
  std::string expected;  // the field read back
};

// Region names, one per zone of a one-row grid.
const std::vector<Text> names = {
    {"=SUM(A1:A9)", "'=SUM(A1:A9)"},
    {"+1", "'+1"},
    {"-North", "'-North"},
    {"@cmd", "'@cmd"},
    {"a=b", "a=b"},
    {"North, \"upper\"", "North, \"upper\""},
    {"Caf\xC3\xA9 \xF0\x9F\x92\xA7", "Caf\xC3\xA9 \xF0\x9F\x92\xA7"},
    {"bad\xFF"
     "byte",
     "bad" + fffd + "byte"},
    {"cut\xE2\x82", "cut" + fffd},
    {"over\xC0\xAFlong", "over" + fffd + fffd + "long"},
    {"sur\xED\xA0\x80", "sur" + fffd + fffd + fffd},
    {"tab\there", "tab" + fffd + "here"},
    {"esc\x1B[31m", "esc" + fffd + "[31m"},
    {"nel\xC2\x85x", "nel" + fffd + "x"},
    {std::string("nul\0x", 5), "nul" + fffd + "x"},
    {"del\x7F", "del" + fffd},
};

// Labels no report row takes (16 bytes each).
const std::vector<Text> labels = {
    {"=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"},
    {"-EXTRA", "'-EXTRA"},
    {"@LABEL", "'@LABEL"},
    // NULs pad a label as blanks do.
    {std::string("NUL\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), "NUL"},
    {"\xFF\xFE LABEL", fffd + fffd + " LABEL"},
    {"ESC\x1B[0m", "ESC" + fffd + "[0m"},
};

// A CSV text split into records of fields (RFC 4180, LF line ends).
std::vector<std::vector<std::string>> parse_csv(std::string_view text) {
  // A row is handed over only when its line feed is met, so text after the last line feed is not
  // returned. A carriage return is kept as part of the field, where a comparison would show it.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Two quotes inside a quoted field stand for one: "North, ""upper""" reads back as North,
      // "upper". The length test comes first so that text[i + 1] stays inside the text.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is cleared before it takes the next
      // field.
      field.clear();
    } else if (c == '\n') {
      // The last field of a row has no comma after it and is stored here.
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
    } else {
      field += c;
    }
  }
  return rows;
}

// "region<TAB>name" per region, "--", then every term once in the order first met.
std::string summary(const std::vector<std::vector<std::string>>& rows) {
  std::map<int, std::string> region_names;
  std::vector<std::string> terms;
  for (std::size_t n = 1; n < rows.size(); ++n) {
    const auto& r = rows[n];
    if (r.size() != 13) return "row " + std::to_string(n) + " has " + std::to_string(r.size());
    if (!r[3].empty()) region_names[std::stoi(r[3])] = r[4];
    if (std::find(terms.begin(), terms.end(), r[6]) == terms.end()) terms.push_back(r[6]);
  }
  std::string out;
  for (const auto& [region, name] : region_names) {
    out += std::to_string(region) + "\t" + name + "\n";
  }
  out += "--\n";
  for (const std::string& t : terms) out += t + "\n";
  return out;
}

// The same summary from Python's csv module, the file decoded as strict UTF-8.
constexpr std::string_view python_summary = R"(
import csv, sys
with open(sys.argv[1], encoding='utf-8', errors='strict', newline='') as f:
    rows = list(csv.reader(f))
names, terms = {}, []
for r in rows[1:]:
    if r[3]:
        names[int(r[3])] = r[4]
    if r[6] not in terms:
        terms.append(r[6])
out = ''.join(f'{k}\t{v}\n' for k, v in sorted(names.items())) + '--\n'
out += ''.join(t + '\n' for t in terms)
sys.stdout.buffer.write(out.encode('utf-8'))
)";

TEST(CsvText, NamesAndLabelsReadBackSafely) {
  ScratchDir dir;
  const auto regions = static_cast<std::int32_t>(names.size());
  // The format asks for one I3 field per name, (16I3) for 16 names.
  std::string zones = "         1         1\n         1         0(" + std::to_string(regions) +
                      "I3)" + std::string(16, ' ') + "0\n";
  std::string names_file;
  for (std::int32_t r = 1; r <= regions; ++r) {
    const std::string number = std::to_string(r);
    // Right-aligns the number in its three columns; a number of more than three digits would make
    // the unsigned subtraction wrap.
    zones += std::string(3 - number.size(), ' ') + number;
    names_file += std::to_string(r) + " " + names[static_cast<std::size_t>(r - 1)].given + "\n";
  }
  zones += "\n";
  write_file(dir.file("zones.txt"), zones);
  write_file(dir.file("names.txt"), names_file);
  BudgetFileWriter w(Framing::plain);
  const std::vector<float> ones(names.size(), 1.0f);
  w.add({.ncol = regions, .nrow = 1, .nlay = 1, .values = ones});
  for (const Text& label : labels) {
    w.add({.label = label.given, .ncol = regions, .nrow = 1, .nlay = 1, .values = ones});
  }
  w.write(dir.file("budget.bin"));

  ProcessOptions options;
  // The command names its files without a folder, so it has to run in the scratch folder.
  options.cwd = dir.path().string();
  const ProcessResult r = run_process(
      {KEDUZA_BINARY, "-q", "--names=names.txt", "--csv=b.csv", "zones.txt", "budget.bin"}, "",
      options);
  ASSERT_EQ(r.status, 0) << r.err;

  std::string expected;
  for (std::size_t n = 0; n < names.size(); ++n) {
    expected += std::to_string(n + 1) + "\t" + names[n].expected + "\n";
  }
  // The fixed terms come before the labels, because summary() keeps the order in which terms are
  // first met.
  expected +=
      "--\nSTORAGE\nCONSTANT HEAD\nHORIZ. EXCHANGE\nEXCHANGE (UPPER)\nEXCHANGE (LOWER)\n"
      "WELLS\nDRAINS\nRECHARGE\nET\nRIVER LEAKAGE\nHEAD DEP BOUNDS\nSTREAM LEAKAGE\n"
      "INTERBED STORAGE\nRESERV. LEAKAGE\n";
  for (const Text& label : labels) expected += label.expected + "\n";

  const std::string csv = read_file(dir.file("b.csv"));
  // Checked before python3 is looked for, so that a skip still leaves the table tested by
  // parse_csv().
  EXPECT_EQ(summary(parse_csv(csv)), expected);

  const std::string python = keduza::testing::find_program("python3");
  if (python.empty()) GTEST_SKIP() << "python3 not found: read back with the tests' reader only";
  const ProcessResult py =
      run_process({python, "-c", std::string(python_summary), dir.file("b.csv").string()}, "");
  // Strict decoding raises an error on invalid UTF-8, and the script then ends with a nonzero
  // status.
  ASSERT_EQ(py.status, 0) << py.err;
  EXPECT_EQ(py.out, expected);
}

}  // namespace
