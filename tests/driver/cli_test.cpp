// The command line: options as parsed, and whole runs of the built program
// compared with the console dialogue and with the tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "budget/legacy_figures.hpp"
#include "budget/tables.hpp"
#include "driver/cli.hpp"
#include "input/scan.hpp"
#include "input/zonefile.hpp"
#include "support/budget_writer.hpp"
#include "support/keduza.hpp"
#include "support/process.hpp"
#include "support/scan_once.hpp"
#include "textio/diagnostics.hpp"
#include "textio/lines.hpp"

namespace fs = std::filesystem;
using keduza::driver::CommandLine;
using keduza::driver::parse_command_line;
using keduza::driver::RunPlan;
using keduza::driver::UsageError;
using keduza::input::Framing;
using keduza::input::StepChoice;
using keduza::testing::BudgetFileWriter;
using keduza::testing::BudgetRecord;
using keduza::testing::ProcessOptions;
using keduza::testing::ProcessResult;
using keduza::testing::read_file;
using keduza::testing::run_process;
using keduza::testing::ScratchDir;
using keduza::testing::write_file;

namespace {

// Puts the program's name in front, since the parser takes its arguments in the shape of main's,
// where element 0 is not an option. The vector is a copy, so the caller's list stays as it was.
// There is no closing null pointer as in a real argv; the count alone marks the end.
CommandLine parse(std::vector<const char*> args) {
  args.insert(args.begin(), "keduza");
  return parse_command_line(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, OptionsAndOperands) {
  // The ways of giving a value are mixed on purpose: after an equals sign (--csv=b.csv), as the
  // next argument (--flows-csv f.csv), after a short option (-o r.txt) and joined to it (-f1). The
  // two operands come last, zone file before budget file.
  const CommandLine c = parse({"-o", "r.txt", "--csv=b.csv", "--flows-csv", "f.csv",
                               "--steps=1:2,3:4", "-g", "2,3,4", "-f1", "--names=n.txt", "-q",
                               "--html", "p.html", "--precision=double", "z.txt", "b.bin"});
  ASSERT_TRUE(std::holds_alternative<RunPlan>(c));
  const RunPlan& p = std::get<RunPlan>(c);
  EXPECT_FALSE(p.dialogue);
  EXPECT_EQ(p.zone_file, "z.txt");
  EXPECT_EQ(p.budget_file, "b.bin");
  EXPECT_EQ(p.report, "r.txt");
  EXPECT_EQ(p.csv, "b.csv");
  EXPECT_EQ(p.flows_csv, "f.csv");
  EXPECT_EQ(p.html, "p.html");
  EXPECT_EQ(p.names, "n.txt");
  EXPECT_EQ(p.precision, keduza::input::Precision::double_);
  EXPECT_TRUE(p.quiet);
  ASSERT_TRUE(p.grid.has_value());
  EXPECT_EQ(p.grid->nlay, 2);
  EXPECT_EQ(p.grid->nrow, 3);
  EXPECT_EQ(p.grid->ncol, 4);
  ASSERT_TRUE(p.framing.has_value());
  // This is the value of the joined form: -f1 has to be split into the option f and the text 1,
  // which stands for marker framing.
  EXPECT_EQ(*p.framing, Framing::marker);
  ASSERT_TRUE(p.steps.has_value());
  ASSERT_EQ(p.steps->listed.size(), 2u);
  EXPECT_EQ(p.steps->listed[1].period, 3);
  EXPECT_EQ(p.steps->listed[1].step, 4);
}

TEST(CommandLine, Defaults) {
  const CommandLine c = parse({"z.txt", "b.bin"});
  ASSERT_TRUE(std::holds_alternative<RunPlan>(c));
  const RunPlan& p = std::get<RunPlan>(c);
  EXPECT_EQ(p.report, "-");  // the report on standard output when nothing else is asked for
  EXPECT_FALSE(p.grid.has_value());
  EXPECT_FALSE(p.framing.has_value());
  EXPECT_FALSE(p.steps.has_value());
  EXPECT_FALSE(p.quiet);
  // Asking for another output turns the default report off. The report name is then empty, which
  // is different from "-", the name for standard output.
  const CommandLine csv_only = parse({"--csv=-", "z.txt", "b.bin"});
  EXPECT_EQ(std::get<RunPlan>(csv_only).report, "");
}

// Which arguments count as operands. After "--" nothing is an option any more, so in the second
// case --csv is the budget file's name. In "-qs all" two short options share one dash and the last
// of them takes the next argument, which leaves z and b as the operands.
TEST(CommandLine, OperandsThatLookLikeOptions) {
  const struct {
    std::vector<const char*> args;
    const char* zone;
    const char* budget;
  } cases[] = {
      {{"--", "-x", "b.bin"}, "-x", "b.bin"},
      {{"-q", "--", "z", "--csv"}, "z", "--csv"},
      {{"-", "b.bin"}, "-", "b.bin"},  // a lone dash is an operand
      {{"z", "-qs", "all", "b"}, "z", "b"},
      {{"--rep=r", "z", "b"}, "z", "b"},  // an unambiguous prefix
  };
  for (const auto& c : cases) {
    const CommandLine r = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<RunPlan>(r)) << c.args[0];
    EXPECT_EQ(std::get<RunPlan>(r).zone_file, c.zone);
    EXPECT_EQ(std::get<RunPlan>(r).budget_file, c.budget);
  }
}

// The step list's grammar: the words all and last in lower case, or PERIOD:STEP pairs with commas
// between them. A leading plus is accepted, as in +4:5, while an empty list, a comma at the end, a
// missing half or a third number is refused. 9999999999 is refused as well, being beyond a 32-bit
// integer.
TEST(CommandLine, StepLists) {
  const struct {
    const char* text;
    bool ok;
    StepChoice::Kind kind;
    std::size_t listed;
  } cases[] = {
      {"all", true, StepChoice::Kind::all, 0},
      {"last", true, StepChoice::Kind::last, 0},
      {"1:1", true, StepChoice::Kind::listed, 1},
      {"1:1,2:3,+4:5", true, StepChoice::Kind::listed, 3},
      {"", false, {}, 0},
      {"1", false, {}, 0},
      {"1:", false, {}, 0},
      {"1:1,", false, {}, 0},
      {"a:1", false, {}, 0},
      {"1:1:1", false, {}, 0},
      {"9999999999:1", false, {}, 0},
      {"ALL", false, {}, 0},
  };
  for (const auto& c : cases) {
    StepChoice steps;
    EXPECT_EQ(keduza::driver::parse_steps(c.text, steps), c.ok) << c.text;
    // For a refused text the table's kind and count are mere fillers, so nothing is asserted about
    // what the parser left in steps.
    if (!c.ok) continue;
    EXPECT_EQ(steps.kind, c.kind) << c.text;
    EXPECT_EQ(steps.listed.size(), c.listed) << c.text;
  }
}

// Each case pairs a command line with a fragment its message must contain. The fragments quote the
// option as the user typed it, so -g and --grid are expected under their own spelling. "--f" is
// ambiguous because --framing and --flows-csv both begin with it, and in "-f -1" the -1 is read as
// the value in spite of its dash. The last case has 80 x 2147483647 x 2 cells, a product that does
// not fit in 32 bits, so it needs checking before it is used.
TEST(CommandLine, UsageErrors) {
  const struct {
    std::vector<const char*> args;
    const char* says;
  } cases[] = {
      {{"z"}, "missing operand"},
      {{"--csv=x.csv"}, "missing operands"},
      {{"--bogus", "z", "b"}, "unknown option '--bogus'"},
      {{"-x", "z", "b"}, "unknown option '-x'"},
      {{"z", "b", "-o"}, "-o needs a value"},
      {{"z", "b", "--steps"}, "--steps needs a value"},
      {{"--steps=1-1", "z", "b"}, "invalid value '1-1' for --steps"},
      {{"--grid=1,2", "z", "b"}, "invalid value '1,2' for --grid"},
      {{"-g", "a,b,c", "z", "b"}, "for -g"},
      {{"--framing=lf95", "z", "b"}, "for --framing"},
      {{"--precision=half", "z", "b"}, "for --precision"},
      {{"--quiet=yes", "z", "b"}, "--quiet takes no value"},
      {{"--report=", "z", "b"}, "expected a file name"},
      {{"-o", "-", "--csv=-", "z", "b"}, "only one output"},
      {{"--f", "z", "b"}, "ambiguous option '--f'"},
      // Values outside their range, each naming the option and the range.
      {{"--framing=3", "z", "b"}, "invalid value '3' for --framing: expected auto, 0, 1 or 2"},
      {{"-f", "-1", "z", "b"}, "invalid value '-1' for -f"},
      {{"--grid=0,10,12", "z", "b"}, "for --grid: NLAY must be 1 to 80"},
      {{"-g", "81,1,1", "z", "b"}, "for -g: NLAY must be 1 to 80"},
      {{"--grid=3,0,12", "z", "b"}, "NROW must be 1 or more"},
      {{"--grid=3,10,-1", "z", "b"}, "NCOL must be 1 or more"},
      {{"--grid=80,2147483647,2", "z", "b"}, "at most 2147483647 cells"},
  };
  for (const auto& c : cases) {
    const CommandLine r = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(r)) << c.says;
    const std::string& m = std::get<UsageError>(r).message;
    EXPECT_NE(m.find(c.says), std::string::npos) << m;
    EXPECT_EQ(m.find('\n'), std::string::npos) << m;  // one line
    // With a start position of 0, rfind can match at the very beginning and nowhere else, which
    // makes it a prefix test. The other tests below use the same idiom.
    EXPECT_EQ(m.rfind("keduza: ", 0), 0u) << m;
  }
}

// The options a text lists, short and long ("-o", "--report"), from the lines
// `is_option_line` picks; `\\-` (the man page's dash) reads as "-".
std::set<std::string> listed_options(
    const std::string& text, const std::function<bool(const std::string&)>& is_option_line) {
  // Letters are compared by range instead of with isalpha, so neither the locale nor a negative
  // char value has a say in the result.
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::set<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Done before the line is judged, so that the predicates can look for a plain dash in all
    // three texts. Each pass removes one backslash, so the loop ends; "\-\-steps" becomes
    // "--steps" in two passes.
    for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
    if (!is_option_line(line)) continue;
    // Only the option column: up to the text that explains it.
    const std::string head = line.starts_with("|")
                                 ? line.substr(0, line.find(" | ", 2))
                                 : line.substr(0, line.find("  ", line.find_first_not_of(' ')));
    // Traced on "-o, --report": the dash at 0 gives "-o" and moves on to the comma, then the dash
    // at 4, after a space, gives "--report".
    for (std::size_t at = 0; at < head.size(); ++at) {
      // A dash opens an option at the start of the text or after a separator. The one inside
      // "--flows-csv" follows a letter and so does not start a second option "-csv".
      const bool starts =
          head[at] == '-' &&
          (at == 0 || std::string_view(" \"`(|,").find(head[at - 1]) != std::string::npos);
      if (!starts) continue;
      std::size_t end = at + (at + 1 < head.size() && head[at + 1] == '-' ? 2 : 1);
      // The dashes must be followed by a letter, which leaves out a bare "-", a bare "--" and a
      // negative number.
      if (end >= head.size() || !letter(head[end])) continue;
      while (end < head.size() && (letter(head[end]) || head[end] == '-')) ++end;
      found.insert(head.substr(at, end - at));
      // The loop's own increment then steps over the character at end. Nothing is lost by that,
      // because the scan stopped there on something that is neither a letter nor a dash.
      at = end;
    }
  }
  return found;
}

// One options table: --help, the man page and the README list the same options.
TEST(CommandLine, HelpManPageAndReadmeListTheSameOptions) {
  const std::string help = keduza::driver::usage_text;
  // Reading starts at the -o line, so options mentioned in the synopsis above it do not count. The
  // two prefixes are the two layouts of an option line: two spaces before a short name, six before
  // an option that has just a long one.
  const auto from_help = listed_options(help.substr(help.find("\n  -o")), [](const std::string& l) {
    return l.starts_with("  -") || l.starts_with("      --");
  });
  const std::string man = read_file(fs::path(KEDUZA_SOURCE_DIR) / "docs" / "keduza.1");
  // Cuts the OPTIONS section out of the man page. The search for the next heading starts at 3
  // because the section's own ".SH" stands at 0 and would otherwise end it at once.
  const std::string options = man.substr(man.find(".SH OPTIONS"));
  const auto from_man = listed_options(options.substr(0, options.find(".SH", 3)),
                                       [](const std::string& l) { return l.starts_with(".BR -"); });
  const std::string readme = read_file(fs::path(KEDUZA_SOURCE_DIR) / "README.md");
  const auto from_readme =
      listed_options(readme, [](const std::string& l) { return l.starts_with("| `-"); });
  EXPECT_EQ(from_help.size(), 23u);  // 16 options, 7 of them with a short name
  EXPECT_EQ(from_man, from_help);
  EXPECT_EQ(from_readme, from_help);
  // Each one is an option the command line takes.
  for (const std::string& o : from_help) {
    // The option is given without a value, so other usage errors are expected here: "-o z b" takes
    // z as the report's name and then lacks an operand. Just the "unknown option" message would
    // mean that the documents list something the parser does not know.
    const CommandLine c = parse({o.c_str(), "z", "b"});
    if (const auto* e = std::get_if<UsageError>(&c)) {
      EXPECT_EQ(e->message.find("unknown option"), std::string::npos) << o << ": " << e->message;
    }
  }
}

// A request for help or the version makes missing operands irrelevant, and help wins over the
// version even when -V comes first.
TEST(CommandLine, HelpAndVersionWinOverOperands) {
  EXPECT_TRUE(std::holds_alternative<keduza::driver::ShowHelp>(parse({"z", "--help"})));
  EXPECT_TRUE(std::holds_alternative<keduza::driver::ShowHelp>(parse({"-V", "-h"})));
  EXPECT_TRUE(std::holds_alternative<keduza::driver::ShowVersion>(parse({"-V"})));
}

// ---- whole runs ----

class CliRun : public ::testing::Test {
 protected:
  // The examples are copied into a scratch directory because the tests add files beside them and
  // one even names zones.txt as an output. GoogleTest builds a new fixture for each test, so a
  // test does not see what another one wrote.
  void SetUp() override {
    for (const char* f : {"zones.txt", "budget0.bin", "budget1.bin", "budget2.bin", "budget1cd.bin",
                          "expected-report.txt"}) {
      fs::copy_file(fs::path(KEDUZA_SOURCE_DIR) / "examples" / f, dir_.file(f));
    }
  }
  // Runs the built program with the scratch directory as its place of work, which is why the tests
  // can use bare file names. The input text is what the program reads on standard input.
  ProcessResult run(std::vector<std::string> args, const std::string& input = "") {
    return keduza::testing::run_keduza(dir_.path(), std::move(args), input);
  }
  // The dialogue's report for the example model with the zone file's selection line changed.
  std::string dialogue_report(int framing, int kper, int kstp) {
    std::string zones = read_file(dir_.file("zones.txt"));
    // Two fields of ten characters and the closing null. For period 1 and step 2 the text is nine
    // spaces, 1, nine spaces, 2, which covers exactly the 20 characters replaced below; the rest
    // of the zone file must stay as it is.
    char sel[21];
    std::snprintf(sel, sizeof sel, "%10d%10d", kper, kstp);
    zones.replace(0, 20, sel);
    write_file(dir_.file("zones-sel.txt"), zones);
    // One reply per line in the order the dialogue asks: zone file, budget file, report, then
    // layers, rows and columns, and the framing last. The framing digit also picks the example
    // file, so the reply and the file's format agree.
    const std::string replies = "zones-sel.txt\nbudget" + std::to_string(framing) +
                                ".bin\ndialogue.txt\n3\n10\n12\n" + std::to_string(framing) + "\n";
    // Without arguments the program holds the dialogue instead of reading options.
    const ProcessResult r = run({}, replies);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir_.file("dialogue.txt"));
  }
  ScratchDir dir_;
};

TEST_F(CliRun, OneStepGivesTheDialoguesBytes) {
  for (int framing = 0; framing <= 2; ++framing) {
    for (const auto& [kper, kstp] : {std::pair{1, 2}, std::pair{1, 1}, std::pair{2, 3}}) {
      SCOPED_TRACE(std::to_string(framing) + " " + std::to_string(kper) + ":" +
                   std::to_string(kstp));
      const std::string expected = dialogue_report(framing, kper, kstp);
      // Without this check, two empty reports would compare as equal and the test would pass on
      // nothing.
      ASSERT_FALSE(expected.empty());
      // The zone file given to the command line still selects step 1:2, so the runs for 1:1 and
      // 2:3 also show that --steps overrides that selection.
      const std::string steps = std::to_string(kper) + ":" + std::to_string(kstp);
      // Framing and grid from the file itself, the report on standard output.
      const ProcessResult r = run({"--legacy", "-q", "--steps", steps, "zones.txt",
                                   "budget" + std::to_string(framing) + ".bin"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, expected);
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(CliRun, CompactDoubleFileGivesTheSameReportAndCarriesTimes) {
  // The dialogue reads it without a new question.
  const ProcessResult dialogue = run({}, "zones.txt\nbudget1cd.bin\nr.txt\n3\n10\n12\n1\n");
  EXPECT_EQ(dialogue.status, 0) << dialogue.err;
  EXPECT_EQ(read_file(dir_.file("r.txt")), read_file(dir_.file("expected-report.txt")));
  // From the command line everything is recognised; forcing the wrong precision is diagnosed.
  const ProcessResult cli = run({"--legacy", "-q", "zones.txt", "budget1cd.bin"});
  EXPECT_EQ(cli.status, 0) << cli.err;
  EXPECT_EQ(cli.out, read_file(dir_.file("expected-report.txt")));
  const ProcessResult wrong =
      run({"--legacy", "-q", "--precision=single", "zones.txt", "budget1cd.bin"});
  EXPECT_NE(wrong.status, 0);
  EXPECT_NE(wrong.out, read_file(dir_.file("expected-report.txt")));
  // The total simulation time of the compact records fills the time column.
  const ProcessResult csv =
      run({"--legacy", "-q", "-s", "1:2", "--flows-csv=-", "zones.txt", "budget1cd.bin"});
  EXPECT_EQ(csv.status, 0);
  // The first line is the header, so the data starts after the first line end. "1,2," takes
  // characters 0 to 3, and character 4 begins the time column: another comma there would mean an
  // empty time.
  const auto second_line = csv.out.substr(csv.out.find('\n') + 1);
  EXPECT_EQ(second_line.rfind("1,2,", 0), 0u) << second_line;
  EXPECT_NE(second_line.substr(4, 1), ",") << "time present: " << second_line;
  // The counterpart with full-grid records, which carry no time: the row starts with "1,2,,".
  const ProcessResult full =
      run({"--legacy", "-q", "-s", "1:2", "--flows-csv=-", "zones.txt", "budget1.bin"});
  EXPECT_EQ(full.out.substr(full.out.find('\n') + 1).rfind("1,2,,", 0), 0u);
}

TEST_F(CliRun, ZoneFileThroughAPipe) {
  // Read once, from its first byte: nothing may look at a pipe's start before the reader.
  ProcessOptions o;
  o.cwd = dir_.path().string();
  // The argument after the shell's script becomes $0, which passes the program's path without
  // pasting it into the script; the quotes keep a path with spaces in one piece. A pipe cannot be
  // rewound, so a byte taken early to guess at the format would be missing from the zone file.
  const ProcessResult r = run_process(
      {"/bin/sh", "-c", "cat zones.txt | \"$0\" -q --legacy /dev/stdin budget0.bin", KEDUZA_BINARY},
      "", o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, read_file(dir_.file("expected-report.txt")));
}

TEST_F(CliRun, PageIsWrittenWholeOrNotAtAll) {
  // The name holds a less-than sign, an ampersand and quotes, so it would break the page's markup
  // if it were copied as it stands.
  write_file(dir_.file("names.txt"), "1 <North> & \"co\"\n");
  const ProcessResult r =
      run({"-q", "-s", "all", "--names=names.txt", "--html=p.html", "zones.txt", "budget1.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string page = read_file(dir_.file("p.html"));
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("&lt;North&gt; &amp; "), std::string::npos);
  EXPECT_EQ(page.find("<North>"), std::string::npos);
  // A failed run keeps the old page as it was.
  const ProcessResult failed =
      run({"-q", "-s", "77:1", "--html=p.html", "zones.txt", "budget1.bin"});
  EXPECT_EQ(failed.status, 12);
  EXPECT_EQ(read_file(dir_.file("p.html")), page);
  // The page may not replace an input.
  const std::string zones = read_file(dir_.file("zones.txt"));
  // The zone file is named both as the page and as the input. The run has to stop before it opens
  // the page for writing, or the input would be emptied; the copy read above proves that it is
  // unchanged.
  const ProcessResult input = run({"-q", "--html=zones.txt", "zones.txt", "budget1.bin"});
  EXPECT_EQ(input.status, 12);
  EXPECT_NE(input.err.find("zones.txt"), std::string::npos) << input.err;
  EXPECT_EQ(read_file(dir_.file("zones.txt")), zones);
}

// No --steps is given, so the step comes from the zone file's selection line, 1:2. The report goes
// to a file, which leaves standard output empty. The message says "from --grid" although the short
// form -g was used.
TEST_F(CliRun, DefaultStepIsTheZoneFilesAndProgressGoesToStandardError) {
  const ProcessResult r =
      run({"--legacy", "-o", "r.txt", "-f", "0", "-g", "3,10,12", "zones.txt", "budget0.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir_.file("r.txt")), read_file(dir_.file("expected-report.txt")));
  EXPECT_EQ(r.err,
            "grid 3 x 10 x 12 (layers x rows x columns) from --grid\n"
            "period 1 step 2: 4 regions, 3 layers\n");
}

// One progress line per step for every kind of output, the grid and where it came from; none with
// -q.
TEST_F(CliRun, ProgressNamesEachStepForEveryOutput) {
  const std::string lines =
      "grid 3 x 10 x 12 (layers x rows x columns) from the budget file\n"
      "period 1 step 1: 4 regions, 3 layers\n"
      "period 1 step 2: 4 regions, 3 layers\n";
  // The CSV tables' volumes need step lengths, which full-grid records lack.
  const std::string no_lengths =
      "KEDUZA NOTE: THE BUDGET FILE RECORDS NO STEP LENGTHS (ITS RECORDS ARE NOT COMPACT): THE CSV "
      "COLUMNS OF VOLUMES AND THEIR TOTALS ARE LEFT EMPTY\n";
  for (const char* output : {"-o", "--csv", "--flows-csv", "--html"}) {
    SCOPED_TRACE(output);
    // Matches both --csv and --flows-csv, the two outputs that have volume columns and therefore
    // cause the note.
    const bool csv = std::string_view(output).find("csv") != std::string_view::npos;
    const ProcessResult r = run({"-s", "1:1,1:2", output, "out.txt", "zones.txt", "budget1.bin"});
    EXPECT_EQ(r.status, 0);
    std::string expected = lines;
    // The note is expected after the first step's progress line and just before the second's, and
    // once, not again for the second step.
    if (csv) expected.insert(expected.find("period 1 step 2"), no_lengths);
    EXPECT_EQ(r.err, expected);
    const ProcessResult quiet =
        run({"-q", "-s", "1:1,1:2", output, "out.txt", "zones.txt", "budget1.bin"});
    EXPECT_EQ(quiet.status, 0);
    // -q silences the progress lines but not the note, since that tells the user about columns
    // left empty.
    EXPECT_EQ(quiet.err, csv ? no_lengths : "");
  }
}

// The steps the example file holds, in file order.
std::vector<std::pair<int, int>> held_steps(const std::string& csv) {
  std::vector<std::pair<int, int>> steps;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    int p = 0;
    int s = 0;
    if (std::sscanf(line.c_str(), "%d,%d", &p, &s) != 2) continue;
    if (steps.empty() || steps.back() != std::pair{p, s}) steps.emplace_back(p, s);
  }
  return steps;
}

TEST_F(CliRun, AllStepsAreTheSingleStepReportsInFileOrder) {
  const ProcessResult all =
      run({"-q", "-s", "all", "-o", "all.txt", "--flows-csv=f.csv", "zones.txt", "budget2.bin"});
  ASSERT_EQ(all.status, 0) << all.err;
  const auto steps = held_steps(read_file(dir_.file("f.csv")));
  // With a single step, the checks on order below would hold whatever the order was.
  ASSERT_GT(steps.size(), 1u);
  std::string joined;
  for (const auto& [p, s] : steps) {
    const ProcessResult one =
        run({"-q", "-s", std::to_string(p) + ":" + std::to_string(s), "zones.txt", "budget2.bin"});
    EXPECT_EQ(one.status, 0);
    joined += one.out;
  }
  EXPECT_EQ(read_file(dir_.file("all.txt")), joined);
  // "last" is the last of them; a list in another order still comes in file order.
  const auto [lp, ls] = steps.back();
  const ProcessResult last = run({"-q", "-s", "last", "zones.txt", "budget2.bin"});
  const ProcessResult one_last =
      run({"-q", "-s", std::to_string(lp) + ":" + std::to_string(ls), "zones.txt", "budget2.bin"});
  EXPECT_EQ(last.out, one_last.out);
  // The underscore keeps this name apart from the namespace alias fs.
  const auto [fp, fs_] = steps.front();
  // Asks for the last step before the first one. The expected output still has the first one in
  // front, because the budget file is read from start to end.
  const std::string backwards = std::to_string(lp) + ":" + std::to_string(ls) + "," +
                                std::to_string(fp) + ":" + std::to_string(fs_);
  const ProcessResult two = run({"-q", "-s", backwards, "zones.txt", "budget2.bin"});
  const ProcessResult first =
      run({"-q", "-s", std::to_string(fp) + ":" + std::to_string(fs_), "zones.txt", "budget2.bin"});
  EXPECT_EQ(two.out, first.out + one_last.out);
}

TEST_F(CliRun, MissingSteps) {
  // One of two missing: a warning naming it, status 4; the other is reported.
  const ProcessResult some = run({"--legacy", "-q", "-s", "1:2,77:5", "zones.txt", "budget0.bin"});
  // Status 4 means that the run finished with a warning, where 12 below means that it stopped
  // without a result.
  EXPECT_EQ(some.status, 4);
  EXPECT_EQ(some.out, read_file(dir_.file("expected-report.txt")));
  EXPECT_NE(some.err.find("STRESS PERIOD 77, TIME STEP 5"), std::string::npos) << some.err;
  // None found: the run stops naming the file, the step asked for and the steps it holds.
  const ProcessResult none =
      run({"--legacy", "-q", "-s", "77:5", "-o", "r.txt", "zones.txt", "budget0.bin"});
  EXPECT_EQ(none.status, 12);
  EXPECT_EQ(none.out, "");
  // Compared in full because the user chooses the next step from this text. Of the six steps held
  // five are listed, and the sixth appears as "AND 1 MORE".
  EXPECT_EQ(
      none.err,
      " THE BUDGET FILE budget0.bin HOLDS NO RECORD OF STEP 77:5 (PERIOD:STEP)\n"
      " IT HOLDS 6 STEPS: 1:1 1:2 1:3 2:1 2:2 ... AND 1 MORE; CHOOSE WITH --steps (all, last or "
      "PERIOD:STEP)\n");
  EXPECT_FALSE(fs::exists(dir_.file("r.txt")));
}

TEST_F(CliRun, FramingRecognisedOrRefused) {
  // Each example format is recognised by itself (the other options follow the file).
  for (int f = 0; f <= 2; ++f) {
    const ProcessResult r =
        run({"--legacy", "-q", "zones.txt", "budget" + std::to_string(f) + ".bin"});
    EXPECT_EQ(r.status, 0) << f << r.err;
    EXPECT_EQ(r.out, read_file(dir_.file("expected-report.txt"))) << f;
  }
  // A hundred equal bytes that make sense in none of the framings, so recognition has to give up
  // instead of settling for a best guess.
  write_file(dir_.file("junk.bin"), std::string(100, '\x7f'));
  const ProcessResult junk = run({"--legacy", "-o", "r.txt", "zones.txt", "junk.bin"});
  EXPECT_EQ(junk.status, 12);
  EXPECT_NE(junk.err.find("FITS NONE OF THE BINARY FORMATS"), std::string::npos) << junk.err;
  EXPECT_FALSE(fs::exists(dir_.file("r.txt")));
  // Values outside the limits are usage errors: one line, status 2, nothing written.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-g", "81,10,12"}, {"-f", "3"}, {"--steps=x"}}) {
    std::vector<std::string> full = args;
    full.insert(full.end(), {"-o", "r.txt", "zones.txt", "budget0.bin"});
    const ProcessResult usage = run(full);
    EXPECT_EQ(usage.status, 2) << args[0];
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(std::count(usage.err.begin(), usage.err.end(), '\n'), 1) << usage.err;
    EXPECT_FALSE(fs::exists(dir_.file("r.txt")));
  }
}

// One CSV row split at its commas (the example's fields hold no quotes).
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> f;
  std::string::size_type at = 0;
  for (;;) {
    const auto comma = line.find(',', at);
    f.push_back(line.substr(at, comma - at));
    if (comma == std::string::npos) return f;
    at = comma + 1;
  }
}

// Reads the text straight into a float. Going through double could round twice and miss the exact
// bits that same_bits asks for. The pointer check catches characters left over after the number.
float number(const std::string& text) {
  if (text == "nan") return std::nanf("");
  if (text == "inf") return INFINITY;
  if (text == "-inf") return -INFINITY;
  float v = 0.0f;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  EXPECT_EQ(r.ptr, text.data() + text.size()) << text;
  return v;
}

// Stricter than ==, and right for NaN: 0 and -0 count as different, while a NaN equals another one
// with the same bits.
bool same_bits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(CliRun, CsvReadsBackAsTheTables) {
  // Covers what a names file may hold: a comment line, a quoted name with a comma, a comment after
  // a name and a blank line. Regions above 2 stay without a name.
  write_file(dir_.file("names.txt"), "# regions\n1 North\n2  \"South\", lower  # comment\n\n");
  const ProcessResult r = run({"--legacy", "-q", "--csv=b.csv", "--flows-csv=f.csv",
                               "--names=names.txt", "zones.txt", "budget1.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  // The tables of the same step, straight from the library.
  const keduza::budget::Grid grid{12, 10, 3};
  std::vector<std::int32_t> zones(static_cast<std::size_t>(grid.cells()));
  std::vector<float> cell_values(zones.size());
  keduza::textio::Diagnostics diag;
  const auto sel =
      keduza::input::read_zone_file(dir_.file("zones.txt").string(), grid, zones, diag);
  auto acc = std::make_unique<keduza::budget::Accumulators>();
  keduza::textio::LineWriter console(keduza::textio::LineEnd::lf);
  ASSERT_TRUE(keduza::input::scan_budget_file(dir_.file("budget1.bin").string(), Framing::marker,
                                              *sel, grid, zones, cell_values, *acc, console, diag));
  const int nreg = keduza::input::highest_zone(zones);
  const keduza::budget::Presence present(zones, grid.ncol, grid.nrow, grid.nlay, nreg);
  const keduza::budget::LegacyFigures figures(*acc, present);

  std::istringstream in(read_file(dir_.file("b.csv")));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line,
            "period,step,time,region,name,layer,term,in,out,volume_in,volume_out,total_in,"
            "total_out");
  // The rows the table should have, in order: expected keeps region, name, layer and term as text,
  // and values keeps in and out, so row n has its numbers at 2n and 2n + 1. The one buffer rows is
  // handed to every block call, so add copies the figures out before the next call.
  std::vector<std::vector<std::string>> expected;
  std::vector<float> values;
  std::vector<keduza::budget::Figure> rows(figures.region_terms().size());
  auto add = [&](int region, int layer, std::span<const keduza::budget::TermRow> terms,
                 const keduza::budget::Block& block) {
    for (std::size_t t = 0; t < terms.size(); ++t) {
      // Region 2's name as CSV writes it: the whole field in quotes because of its comma, and each
      // quote inside it doubled.
      std::string name = region == 1 ? "North" : region == 2 ? "\"\"\"South\"\", lower\"" : "";
      expected.push_back({std::to_string(region), name, std::to_string(layer), terms[t].name});
      values.insert(values.end(), {block.rows[t].in, block.rows[t].out});
    }
  };
  // The table's order: the layers of each region, then each region over all layers, then the whole
  // model. Layers count from 1 but the region index n from 0. A layer in which a region has no
  // cells gets no rows. Region 0 and layer 0 stand for "all" and are empty fields in the file.
  for (int i = 1; i <= nreg; ++i) {
    const auto n = static_cast<std::size_t>(i - 1);
    for (int k = 1; k <= grid.nlay; ++k) {
      if (!figures.present(k, n)) continue;
      add(i, k, figures.region_terms(), figures.layer_block(k, n, rows));
    }
  }
  for (int i = 1; i <= nreg; ++i) {
    const auto n = static_cast<std::size_t>(i - 1);
    add(i, 0, figures.region_terms(), figures.region_block(n, rows));
  }
  add(0, 0, figures.model_terms(), figures.model_block(rows));

  std::size_t n = 0;
  while (std::getline(in, line)) {
    // Stops at a surplus row, since the indexing below would otherwise run past the end of
    // expected and values.
    ASSERT_LT(n, expected.size()) << line;
    // The quoted name holds a comma: take the fields around it from both ends.
    std::vector<std::string> f = fields(line);
    // The comma in region 2's name splits it in two, which makes 14 pieces of 13 columns. Joining
    // pieces 4 and 5 again puts the columns after the name back in place.
    if (f.size() == 14) {
      f[4] += "," + f[5];
      f.erase(f.begin() + 5);
    }
    ASSERT_EQ(f.size(), 13u) << line;
    EXPECT_EQ(f[0], std::to_string(sel->period));
    EXPECT_EQ(f[1], std::to_string(sel->step));
    EXPECT_EQ(f[2], "");  // full-grid records carry no time
    const auto& e = expected[n];
    EXPECT_EQ(f[3], e[0] == "0" ? "" : e[0]) << line;
    EXPECT_EQ(f[4], e[1]) << line;
    EXPECT_EQ(f[5], e[2] == "0" ? "" : e[2]) << line;
    EXPECT_EQ(f[6], e[3]) << line;
    EXPECT_TRUE(same_bits(number(f[7]), values[2 * n])) << line;
    EXPECT_TRUE(same_bits(number(f[8]), values[2 * n + 1])) << line;
    for (std::size_t i = 9; i < 13; ++i) EXPECT_EQ(f[i], "") << line;  // no step lengths
    ++n;
  }
  // The loop ends with the file, so a table that is too short would pass every check inside it;
  // this count catches that.
  EXPECT_EQ(n, expected.size());

  std::istringstream fin(read_file(dir_.file("f.csv")));
  std::getline(fin, line);
  EXPECT_EQ(line, "period,step,time,from,to,flow,volume,total");
  std::size_t pairs = 0;
  while (std::getline(fin, line)) {
    const auto f = fields(line);
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[6] + f[7], "") << line;
    const int from = std::stoi(f[3]);
    const int to = std::stoi(f[4]);
    EXPECT_NE(from, to);
    EXPECT_TRUE(same_bits(number(f[5]), acc->flows(from, to))) << line;
    ++pairs;
  }
  // One row for each ordered pair of different regions, flows of zero included: 4 regions would
  // give 4 x 3 = 12 rows.
  EXPECT_EQ(pairs, static_cast<std::size_t>(nreg * (nreg - 1)));
}

// What a names file may look like. A header line is accepted as the first entry and refused
// further down; a byte order mark and all three kinds of line end are read. A zone that no cell
// has, such as 251, gives a message and status 0, while a second name for a zone or a number out
// of range ends the run with status 2.
TEST_F(CliRun, NamesFiles) {
  const struct {
    std::string text;
    int status;
    const char* says;
    const char* row = "";  // a row of the budget table naming region 1
  } cases[] = {
      {"# only comments\n\n   # and blanks\n", 0, ""},
      {"1,North-west\n2 , East\n", 0, "", ",1,North-west,1,"},
      {"zone,name\n1,North-west\n", 0, "", ",1,North-west,1,"},
      {"Zone Name\n1 North\n", 0, "", ",1,North,1,"},
      {"\xEF\xBB\xBF# saved on Windows\r\n1,North\r\n2,South\r\n", 0, "", ",1,North,1,"},
      {"1 North\r2 South", 0, "", ",1,North,1,"},  // CR line ends, no last line end
      {"1 North\nzone,name\n", 2, "names.txt:2: expected a zone number and a name"},
      {"1,\n", 2, "names.txt:1: expected a zone number and a name"},
      {"1 North\n1 Again\n", 2, "names.txt:2: zone 1 is named twice"},
      {"North 1\n", 2, "names.txt:1: expected a zone number and a name"},
      {"3\n", 2, "names.txt:1: expected a zone number and a name"},
      {"251 Far\n", 0, "NAMES ZONE 251 (Far), WHICH NO CELL"},
      {"2147483648 Far\n", 2, "names.txt:1: expected a zone number and a name"},
      {"0 None\n", 2, "zone 0 is outside"},
  };
  for (const auto& c : cases) {
    write_file(dir_.file("names.txt"), c.text);
    const ProcessResult r =
        run({"-q", "--csv=b.csv", "--names=names.txt", "zones.txt", "budget0.bin"});
    EXPECT_EQ(r.status, c.status) << c.text << r.err;
    // An empty fragment is found in any text, so the cases that leave says or row empty check the
    // status alone.
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // b.csv is looked at after successful runs only, because the directory is shared by the cases
    // and a refused one may find the table of an earlier case still there.
    if (c.status == 0) {
      EXPECT_NE(read_file(dir_.file("b.csv")).find(c.row), std::string::npos) << c.text;
    }
  }
  const ProcessResult missing =
      run({"-q", "--csv=b.csv", "--names=nowhere.txt", "zones.txt", "budget0.bin"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("nowhere.txt"), std::string::npos);
}

TEST_F(CliRun, ExtraLabelsGoToTheCsvAfterTheReportsTerms) {
  // A 2 x 1 x 1 grid, zones 1 2; a label the report has no row for.
  write_file(dir_.file("z.txt"),
             "         1         1\n         1         0(2I3)                        0\n  1  2\n");
  // Builds a record for the two cells, the first in zone 1 and the second in zone 2. A positive
  // value is counted as in and a negative one as out, without its sign.
  auto rec = [](const char* label, std::vector<float> v) {
    return BudgetRecord{.label = label, .ncol = 2, .nrow = 1, .nlay = 1, .values = std::move(v)};
  };
  BudgetFileWriter(Framing::plain)
      .add(rec("         STORAGE", {1.0f, -2.0f}))
      .add(rec("            MNW1", {0.5f, -0.25f}))
      .add([&] {  // a second step without the label
        // Both storage values are positive here, so the whole model's row for step 1:2 reads 3 + 4
        // = 7 in and 0 out.
        BudgetRecord r = rec("         STORAGE", {3.0f, 4.0f});
        r.kstp = 2;
        return r;
      }())
      .write(dir_.file("b.bin"));
  const ProcessResult r = run({"--legacy", "-q", "-s", "all", "--csv=-", "z.txt", "b.bin"});
  // The last step lacking a label of the step before may be a file cut at a record's end.
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("STEP 1:2 (PERIOD:STEP), THE LAST, LACKS RECORDS THAT STEP 1:1 BEFORE IT "
                       "HAD (MNW1): THE FILE MAY BE CUT SHORT AFTER IT"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\"MNW1\""), std::string::npos) << r.err;  // the note on standard error
  // The added label comes directly after RESERV. LEAKAGE, the last of the report's own terms. The
  // empty fields are the time, the name and the four volume columns.
  EXPECT_NE(r.out.find("1,1,,1,,1,RESERV. LEAKAGE,0,0,,,,\n1,1,,1,,1,MNW1,0.5,0,,,,\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("1,1,,2,,,MNW1,0,0.25,,,,\n"), std::string::npos) << r.out;
  // Region and layer are both empty in a row for the whole model, which gathers 0.5 in from zone 1
  // and 0.25 out from zone 2.
  EXPECT_NE(r.out.find("1,1,,,,,MNW1,0.5,0.25,,,,\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1,2,,,,,STORAGE,7,0,,,,\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("1,2,,,,,MNW1"), std::string::npos) << "a label of another step: " << r.out;
}

}  // namespace
