// The command line's exact figures, end to end: every flow in every output,
// regions as the zone file numbers them, the outside as zone 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/budget_writer.hpp"
#include "support/keduza.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using keduza::input::Framing;
using keduza::testing::BudgetFileWriter;
using keduza::testing::BudgetRecord;
using keduza::testing::ProcessResult;
using keduza::testing::read_file;
using keduza::testing::run_process;
using keduza::testing::ScratchDir;
using keduza::testing::write_file;

namespace {

// Each test gets its own fixture object, so its own scratch folder. run() starts the program on
// that folder and file() reads from it, so the bare file names in the arguments and in the checks
// mean the same files.
class ExactRun : public ::testing::Test {
 protected:
  ProcessResult run(std::vector<std::string> args) {
    return keduza::testing::run_keduza(dir_.path(), std::move(args));
  }
  std::string file(const char* name) const { return read_file(dir_.file(name)); }
  ScratchDir dir_;
};

// One row of three cells: zone 10, zone 20, and an outside cell. Zone 10 loses
// to MNW2 and zone 20; zone 20 gains from the outside cell; the model closes
// once MNW2 counts, and the records that are not flows must not.
void write_three_cells(const ScratchDir& dir, const std::string& zones) {
  // The format 3I4 takes four characters per zone with no separator: "  10  20   0" is read as 10,
  // 20, 0. The caller's string must therefore be exactly twelve characters wide.
  write_file(
      dir.file("z.txt"),
      "         1         1\n         1         0(3I4)                        0\n" + zones + "\n");
  // The padding is part of the label: a record's label is 16 bytes, whether its text stands at the
  // right or at the left. The three values belong to columns 1 to 3.
  auto rec = [](const char* label, std::vector<float> v) {
    return BudgetRecord{.label = label, .ncol = 3, .nrow = 1, .nlay = 1, .values = std::move(v)};
  };
  // Zone 10 takes 1 from storage and gives 0.25 to zone 20 and 0.75 to MNW2. Zone 20 gets that
  // 0.25 and 1.75 through column 2's right face, where the minus sign means flow from column 3
  // back into column 2, and puts 2 into storage. The outside cell's storage supplies the 1.75.
  // Changing one value breaks the balance that the 0.00 discrepancies rest on.
  BudgetFileWriter(Framing::plain)
      .add(rec("         STORAGE", {1.0f, -2.0f, 1.75f}))
      .add(rec("FLOW RIGHT FACE ", {0.25f, -1.75f, 0.0f}))
      .add(rec("            MNW2", {-0.75f, 0.0f, 0.0f}))
      .add(rec("STREAM FLOW OUT ", {5.0f, 5.0f, 5.0f}))
      .add(rec("DATA-SPDIS      ", {9.0f, 9.0f, 9.0f}))
      .write(dir.file("b.bin"));
}

// Returns whole lines in file order, so a caller can count them or look for something else on the
// same line. The result is empty when nothing matches.
std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

TEST_F(ExactRun, EveryFlowInEveryOutputAndTheModelCloses) {
  write_three_cells(dir_, "  10  20   0");
  const ProcessResult r = run(
      {"-q", "-o", "r.txt", "--csv=c.csv", "--flows-csv=f.csv", "--html=p.html", "z.txt", "b.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Notes name what is left out, and only that.
  EXPECT_NE(r.err.find("\"STREAM FLOW OUT\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"DATA-SPDIS\""), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("MNW2"), std::string::npos) << r.err;

  const std::string report = file("r.txt");
  EXPECT_NE(report.find("REGION 10  IN LAYER   1"), std::string::npos) << report;
  EXPECT_NE(report.find("REGION 20  IN LAYER   1"), std::string::npos) << report;
  // Region numbers are right-aligned in three characters, so a region 1 would read "REGION  1"
  // with two blanks. Finding none shows that zone 10 was not renumbered by its position.
  EXPECT_EQ(report.find("REGION  1"), std::string::npos) << report;
  // A row of its own, right-aligned, in every block: 2 layer blocks, 2 regions, the model.
  EXPECT_EQ(lines_with(report, "             MNW2").size(), 5u) << report;
  EXPECT_EQ(report.find("STREAM FLOW"), std::string::npos);
  EXPECT_EQ(report.find("DATA-"), std::string::npos);
  for (const std::string& line : lines_with(report, "DISCREPANCY")) {
    // The two blanks matter: "10.00" and "-0.00" both contain "0.00" but not "  0.00".
    EXPECT_NE(line.find("  0.00"), std::string::npos) << line;
  }

  const std::string csv = file("c.csv");
  // The fields run period, step, time, region, name, layer, term, in, out, then four more that are
  // empty here. This row is zone 10 in layer 1; the next has no layer and is zone 20 over all
  // layers; the third has no region either and is the whole model.
  EXPECT_NE(csv.find("1,1,,10,,1,MNW2,0,0.75,,,,\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("1,1,,20,,,STORAGE,0,2,,,,\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("1,1,,,,,MNW2,0,0.75,,,,\n"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("STREAM FLOW"), std::string::npos);

  // The pairs that share a face, both ways, and the outside as zone 0.
  EXPECT_EQ(file("f.csv"),
            "period,step,time,from,to,flow,volume,total\n"
            "1,1,,0,20,1.75,,\n"
            "1,1,,10,20,0.25,,\n"
            "1,1,,20,0,0,,\n"
            "1,1,,20,10,0,,\n");
  EXPECT_NE(file("p.html").find("MNW2"), std::string::npos);
}

TEST_F(ExactRun, LegacyKeepsTheDialoguesRowsAndRegions) {
  // The flows are those of the test above, where MNW2 has rows of its own. Under --legacy the run
  // still succeeds, but the term moves from the report to the notes.
  write_three_cells(dir_, "   1   2   0");
  const ProcessResult r = run({"-q", "--legacy", "-o", "r.txt", "z.txt", "b.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string report = file("r.txt");
  EXPECT_EQ(report.find("MNW2"), std::string::npos) << report;
  EXPECT_NE(r.err.find("\"MNW2\""), std::string::npos) << r.err;  // the note that it is left out
}

TEST_F(ExactRun, ZoneNumbersAboveTheReportsField) {
  // Read four characters at a time this is 10, 1000, 0: the 1000 fills its field and touches the
  // 10 before it.
  write_three_cells(dir_, "  101000   0");
  // A report already in place shows whether a refused run touches its output file: the text must
  // still be there afterwards.
  write_file(dir_.file("r.txt"), "old report");
  const ProcessResult refused = run({"-q", "-o", "r.txt", "z.txt", "b.bin"});
  EXPECT_EQ(refused.status, 12);
  EXPECT_NE(refused.err.find("ZONE NUMBER 1000 AT LAYER 1 ROW 1 COLUMN 2 EXCEEDS 999"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(file("r.txt"), "old report");
  // The same zones pass once no report is asked for, since the limit of 999 belongs to the
  // report's number field and not to the CSV table.
  const ProcessResult csv = run({"-q", "--csv=c.csv", "z.txt", "b.bin"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_NE(file("c.csv").find("1,1,,1000,,1,STORAGE,0,2,,,,\n"), std::string::npos)
      << file("c.csv");
}

// A million-cell-per-layer model that closes when summed exactly: 32-bit
// running sums put its whole model 1 % out of balance.
TEST_F(ExactRun, LargeGeneratedModelCloses) {
  // The generator writes zones.txt and budget1.bin into the scratch folder. Four layers of 1000 by
  // 1000 make four million cells, enough for rounding in a 32-bit sum to pile up, as a float
  // carries only 24 significant bits.
  const ProcessResult gen =
      run_process({KEDUZA_GEN, dir_.path().string(), "--layers", "4", "--rows", "1000", "--cols",
                   "1000", "--regions", "20", "--periods", "1", "--steps", "1", "--framings", "1"},
                  "");
  ASSERT_EQ(gen.status, 0) << gen.err;
  const ProcessResult r = run({"-q", "-s", "all", "--csv=c.csv", "zones.txt", "budget1.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  double in = 0;
  double out = 0;
  std::istringstream rows(file("c.csv"));
  for (std::string line; std::getline(rows, line);) {
    // rfind with position 0 tests for a prefix. After period 1 and step 1 come empty time, region,
    // name and layer fields, so rows of single regions do not match and are not counted twice.
    if (line.rfind("1,1,,,,,", 0) != 0) continue;  // the whole model's rows
    // period,step,time,region,name,layer,term,in,out,...
    std::istringstream fields(line);
    std::string field;
    // Skips the seven fields up to and including the term, leaving the stream at "in". The split
    // knows nothing of quotes, so it holds only while none of these fields contains a comma.
    for (int i = 0; i < 7; ++i) std::getline(fields, field, ',');
    std::getline(fields, field, ',');
    in += std::strtod(field.c_str(), nullptr);
    std::getline(fields, field, ',');
    out += std::strtod(field.c_str(), nullptr);
  }
  // Had no row matched, both sums would be 0 and the division below would give NaN.
  ASSERT_GT(in, 0.0);
  // Percent of the mean of in and out: 101 in and 99 out would give 2 / 100 * 100 = 2.
  const double discrepancy = (in - out) / ((in + out) / 2) * 100;
  EXPECT_LT(std::fabs(discrepancy), 1e-5) << in << " " << out;
}

}  // namespace

namespace {

// Files by connections on the three kinds of grid, end to end.
TEST_F(ExactRun, BudgetFilesByConnections) {
  // Each kind gets a subfolder of its own, and the paths given to the program carry its name. The
  // dis folder is used again after the loop.
  for (const char* kind : {"dis", "disv", "disu"}) {
    SCOPED_TRACE(kind);
    const fs::path model = dir_.file(kind);
    const ProcessResult gen =
        run_process({KEDUZA_GEN, model.string(), "--connections", kind, "--example", "--layers",
                     "2", "--rows", "4", "--cols", "5", "--periods", "1", "--steps", "2"},
                    "");
    ASSERT_EQ(gen.status, 0) << gen.err;
    const std::string at = std::string(kind) + "/";
    const ProcessResult r =
        run({"-q", "--steps", "all", "-o", at + "r.txt", "--csv=" + at + "c.csv",
             "--flows-csv=" + at + "f.csv", at + "zones.txt", at + "model.cbc"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The command line names only the zone file and model.cbc; the program finds the grid file by
    // itself and says so.
    EXPECT_NE(r.err.find("THE GRID FILE " + at + "model.grb IS USED"), std::string::npos) << r.err;
    const std::string report = read_file(model / "r.txt");
    // The leading blanks bring each text to 17 characters, so a match also proves that the terms
    // are right-aligned. WEL and WEL-TO-MVR of the same package must stay separate rows.
    for (const char* row : {"           STO-SS", "        WEL WEL-1", " WEL-TO-MVR WEL-1",
                            "              GHB", "  HORIZ. EXCHANGE", " EXCHANGE (UPPER)"}) {
      EXPECT_NE(report.find(row), std::string::npos) << row;
    }
    EXPECT_EQ(report.find("DATA-"), std::string::npos);
    for (const std::string& line : lines_with(report, "DISCREPANCY")) {
      EXPECT_NE(line.find("  0.00"), std::string::npos) << line;
    }
    const std::string csv = read_file(model / "c.csv");
    EXPECT_NE(csv.find(",WEL-TO-MVR WEL-1,"), std::string::npos);
    EXPECT_EQ(csv.find("DATA-"), std::string::npos);
    // A result of 0 means the file starts with this text: the header, then at least one flow of
    // period 1, step 1. The figures themselves are left open.
    EXPECT_EQ(
        read_file(model / "f.csv").rfind("period,step,time,from,to,flow,volume,total\n1,1,", 0),
        0u);
  }
  // The dialogue's figures know only the older files, and such files have one form.
  struct Refused {
    const char* option;
    const char* says;
  };
  // These runs reuse the files the loop left in dis/, so they must come after it. Exit status 2
  // marks a usage error, unlike the 12 for a zone number the report cannot hold.
  for (const Refused& r : {Refused{"--legacy", "--legacy reads only budget files by faces"},
                           Refused{"--framing=1", "--framing does not apply to dis/model.cbc"},
                           Refused{"--precision=single", "--precision does not apply to"}}) {
    SCOPED_TRACE(r.option);
    const ProcessResult refused = run({"-q", r.option, "dis/zones.txt", "dis/model.cbc"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find(r.says), std::string::npos) << refused.err;
  }
}

}  // namespace

namespace {

// Every occurrence of each 16-byte label in `bytes`, rewritten as its text
// padded with NULs instead of blanks.
std::string nul_padded(std::string bytes, const std::vector<std::string>& labels) {
  for (const std::string& label : labels) {
    // Strips the blanks on both sides, then pads on the right: nine blanks and STORAGE become
    // STORAGE and nine NULs. A label needs at least one character that is not blank, or substr
    // would throw.
    const auto first = label.find_first_not_of(' ');
    std::string text = label.substr(first, label.find_last_not_of(' ') - first + 1);
    text.resize(16, '\0');
    // Text and label are both 16 bytes, so nothing after a replacement moves and the record layout
    // stays intact. The search resumes just past the bytes replaced.
    for (auto at = bytes.find(label); at != std::string::npos; at = bytes.find(label, at + 16)) {
      bytes.replace(at, 16, text);
    }
  }
  return bytes;
}

// Labels padded with NULs are the labels padded with blanks, in every kind of
// record (cell arrays, lists, faces, connections): the same figures.
TEST_F(ExactRun, LabelsPaddedWithNulsCountAsTheirText) {
  // The labels must match the generated file byte for byte, padding included: most are
  // right-aligned in the file by faces, all left-aligned in the one by connections.
  struct Model {
    const char* name;
    std::vector<std::string> gen_args;
    const char* budget;
    std::vector<std::string> labels;
  };
  const std::vector<Model> models = {
      {"faces",
       {"--example"},
       "budget1.bin",
       {"         STORAGE", "   CONSTANT HEAD", "FLOW RIGHT FACE ", "FLOW FRONT FACE ",
        "FLOW LOWER FACE ", "           WELLS", "          DRAINS", "        RECHARGE",
        "              ET", "   RIVER LEAKAGE", " HEAD DEP BOUNDS", " RESERV. LEAKAGE"}},
      {"connections",
       {"--connections", "dis", "--example"},
       "model.cbc",
       {"FLOW-JA-FACE    ", "STO-SS          ", "STO-SY          ", "WEL             ",
        "CHD             ", "GHB             ", "RCH             ", "WEL-TO-MVR      "}},
  };
  for (const Model& m : models) {
    SCOPED_TRACE(m.name);
    const fs::path model = dir_.file(m.name);
    std::vector<std::string> gen = {KEDUZA_GEN, model.string()};
    gen.insert(gen.end(), m.gen_args.begin(), m.gen_args.end());
    for (const char* a :
         {"--layers", "2", "--rows", "4", "--cols", "5", "--periods", "1", "--steps", "2"}) {
      gen.emplace_back(a);
    }
    const ProcessResult made = run_process(gen, "");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string budget = read_file(model / m.budget);
    const std::string padded = nul_padded(budget, m.labels);
    // If no label had been found, both runs would read the same bytes and the comparisons at the
    // end would prove nothing.
    ASSERT_NE(padded, budget);
    write_file(model / ("nul-" + std::string(m.budget)), padded);
    const std::string at = std::string(m.name) + "/";
    // The prefix goes on the budget file and on both outputs, so the second run reads
    // faces/nul-budget1.bin and writes faces/nul-c.csv without overwriting the first run's table.
    // Both share one zones.txt.
    for (const std::string prefix : {"", "nul-"}) {
      const ProcessResult r =
          run({"-q", "--steps", "all", "--csv=" + at + prefix + "c.csv",
               "--flows-csv=" + at + prefix + "f.csv", at + "zones.txt", at + prefix + m.budget});
      ASSERT_EQ(r.status, 0) << prefix << r.err;
    }
    // Whole files are compared, so a label that kept its NULs or lost its row would show as well
    // as a changed figure.
    EXPECT_EQ(read_file(model / "nul-c.csv"), read_file(model / "c.csv"));
    EXPECT_EQ(read_file(model / "nul-f.csv"), read_file(model / "f.csv"));
  }
}

}  // namespace
