// Bad input of every kind, end to end. Each row runs the built program twice:
// once over an existing report file and once without one, and checks the exit
// status, the messages, what became of the report file, and that every other
// file is as it was and none is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "support/budget_writer.hpp"
#include "support/case_name.hpp"
#include "support/process.hpp"
#include "support/typical_model.hpp"

namespace fs = std::filesystem;
using keduza::input::Framing;
using keduza::testing::BudgetFileWriter;
using keduza::testing::BudgetRecord;
using keduza::testing::ProcessOptions;
using keduza::testing::ProcessResult;
using keduza::testing::run_process;
using keduza::testing::ScratchDir;
using keduza::testing::typical::lower_face;
using keduza::testing::typical::right_face;
using keduza::testing::typical::storage;
namespace typical = keduza::testing::typical;

namespace {

// Content of the report file that is already there before a run. A run that must leave the report
// alone is checked by comparing the file with this text byte for byte, so it must not begin like a
// real report.
const std::string previous = "previous\r\n";
// Counted on standard error against a row's expected number, and refused on standard output in all
// rows. It is matched as plain text, so a change of wording in the program has to be made here
// too.
const std::string corrective = "TAKEN TO (STANDARD) CORRECTIVE ACTION, EXECUTION CONTINUING.";
// First line of a report. A file that starts with it counts as a report the program wrote; nothing
// at the end of the file is compared, so rows that care about later lines name them in report_has.
const std::string report_head = " KEDUZA (SUBREGIONAL WATER BUDGET) RUN RECORD\r\n";
// The dialogue writes this to standard output when the budget file yields nothing to report. The
// reason goes to standard error, which is why rows about an unusable budget file check both
// streams.
const std::string no_match = " ERRORS ARE FOUND WHILE READING THE FILE \"BUDGET.DAT\"\n";

// Each item gets its own line end, the last one too, so an empty item becomes an empty line: that
// is how a row gives a blank reply. An item may hold line ends itself and then answers more than
// one prompt.
std::string lines(std::initializer_list<std::string_view> items) {
  std::string out;
  for (const std::string_view s : items) {
    out += s;
    out += '\n';
  }
  return out;
}

// Replies for the 2-layer, 1-row, 2-column grid with the given framing code.
std::string replies(std::string_view zone = "zones.txt", std::string_view budget = "budget.bin",
                    std::string_view report = "report.txt", std::string_view framing = "0") {
  // The order is the order of the prompts: zone file, budget file, report file, layers, rows,
  // columns, framing. A row that leaves a name blank appends the second answer after this text,
  // since the program asks for it again later.
  return lines({zone, budget, report, "2", "1", "2", framing});
}

// The counterpart of replies() for rows about the grid: file names are fixed and the counts vary.
// They are text, not numbers, so that rows can pass what no integer holds, such as 99999999999, x2
// or a lone slash.
std::string counts(std::string_view nlay, std::string_view nrow, std::string_view ncol,
                   std::string_view framing = "0") {
  return lines({"zones.txt", "budget.bin", "report.txt", nlay, nrow, ncol, framing});
}

// Two fields of 10 columns: stress period 1, time step 1. With its line end the line takes 21
// bytes, which counts in rows that expect a byte position within the zone file.
const std::string selection = "         1         1\n";

// A layer control line with `layout` in columns 21-40.
std::string control(std::string_view layout, std::string_view first = "         1") {
  // The field is padded or cut to exactly 20 characters, so what follows it stays in its columns
  // whatever the layout. A layout longer than 20 characters would lose its end without notice.
  std::string layout_field(layout);
  layout_field.resize(20, ' ');
  // Fields of 10, 10, 20 and 10 characters make 50, and the line end makes 51, provided that first
  // is 10 wide. After the 21 bytes of the selection line, the first zone row thus starts at byte
  // 73, and a NUL in its column 5 is byte 77, as one row expects.
  return std::string(first) + "         0" + layout_field + "         0\n";
}

// Returns the bytes and writes no file, so a row can cut or damage them before run_once puts them
// on disk. Records come out in the order given, and their counts are not compared with their
// values here, which lets rows build headers that lie.
std::string budget(Framing f, const std::vector<BudgetRecord>& records) {
  BudgetFileWriter w(f);
  for (const BudgetRecord& r : records) w.add(r);
  return w.bytes();
}

// The storage record whole, then `second` cut after its first `into` bytes.
std::string cut_second(Framing f, std::size_t into, const BudgetRecord& second = right_face()) {
  // The length of the storage record written alone is where the second record starts, whatever the
  // framing. Plain framing gives 36 bytes of header and 4 floats, 52 in all, so the second record
  // starts at byte 53, the position the messages quote.
  const std::size_t first = budget(f, {storage()}).size();
  // With into 0 the file ends cleanly between two records. For the marker framing, rows add up
  // 4-byte markers, the 36-byte header and the 16-byte body: 4 + 36 + 4 + 4 + 16 + 2 = 66 stops
  // two bytes into the closing marker. If into exceeds the second record, nothing is cut.
  return budget(f, {storage(), second}).substr(0, first + into);
}

// A compact wells record over the 2 x 1 x 2 grid by method `method`.
keduza::testing::CompactRecord compact_wells(std::int32_t method) {
  // The list entries and their counts are left at their defaults; a caller that wants a list sets
  // them afterwards. The label is padded on the left to the 16 characters a header holds.
  keduza::testing::CompactRecord wells;
  wells.label = "           WELLS";
  wells.ncol = 2;
  wells.nrow = 1;
  wells.nlay = 2;
  wells.method = method;
  return wells;
}

// The bytes depend on the seed and length alone, because the generator is fixed by the C++
// standard and no distribution is used. A failing row therefore fails again with the same file, on
// another machine too.
std::string random_bytes(unsigned seed, std::size_t n) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFFu);
  return out;
}

// One storage record of 1.0 per cell of the grid.
std::string grid_budget(std::int32_t ncol, std::int32_t nrow, std::int32_t nlay) {
  // The product is formed in 32 bits before it is converted, so the counts must be small and
  // positive. Callers pass grids such as 2 x 1 x 10, which gives 20 values.
  const auto cells = static_cast<std::size_t>(ncol * nrow * nlay);
  return budget(
      Framing::plain,
      {{.ncol = ncol, .nrow = nrow, .nlay = nlay, .values = std::vector<float>(cells, 1.0f)}});
}

// One row of 10 zones: `bad` fields of -99999999999 (out of range), then 1s.
std::string out_of_range_zones(int bad) {
  // Both strings are 12 characters wide to fill one I12 field each, so the row is 120 characters
  // for 10 columns. Changing the width of one of them would shift all later fields and alter which
  // zones are read.
  std::string row;
  for (int k = 0; k < 10; ++k) row += k < bad ? "-99999999999" : "           1";
  return selection + control("(10I12)") + row + "\n";
}

// 10 layers of one row of 2 zones; the first `bad` control lines have a broken layout.
std::string bad_layout_zones(int bad) {
  // A broken control line is still followed by its row line, so the later layers keep their places
  // and each bad layout is counted once. With bad at 9 the report is still written; with 10 the
  // run ends without one.
  std::string z = selection;
  for (int k = 0; k < 10; ++k) z += control(k < bad ? "(2Q3)" : "(2I3)") + "  1  2\n";
  return z;
}

// What becomes of the report file.
enum class Report {
  written,  // both runs write a report
  absent,   // the run fails (or it is not the report): an existing one unchanged, none made
  any,      // no crash or hang; a failed run (12) leaves an existing report unchanged
};

// One row of the matrix. The defaults describe a run that succeeds: valid replies, zone file and
// budget file, status 0 and a written report. A row therefore names just what it changes. Rows use
// designated initializers, which C++ takes only in the order of declaration, so moving a field
// here breaks rows that name it.
struct Case {
  // A sentence that is also turned into the test's name, so it must differ from the names of the
  // other rows, even after the conversion.
  std::string name;
  // The leading colons are needed: inside this struct the plain name means the member, not the
  // function. The replies are sent only when args and stdin_path are both empty.
  std::string replies = ::replies();
  std::optional<std::string> zones = typical::zone_file();  // nullopt: no zone file
  // Name under which the zone file is stored, separate from the name given in the replies. Rows
  // about names set one or both: a 100-character reply must open the file stored under its first
  // 80 characters, and a reply with leading blanks must not find zones.txt.
  std::string zone_name = "zones.txt";
  std::optional<std::string> budget = typical::budget();  // nullopt: no budget.bin
  // Rows use 0 for a run without complaint, 4 for warnings with a report, 8 for errors with or
  // without a report, 12 for a run that ends early, and 2 for wrong usage of the command line.
  // With -1 the test takes 0, 4, 8 or 12 but not 2.
  int status = 0;                                         // -1: any
  std::vector<std::string> out_has = {};
  std::vector<std::string> err_has = {};
  int continuing = -1;  // times the corrective-action line is written; -1: not checked
  Report report = Report::written;
  std::vector<std::string> report_has = {};
  std::vector<std::string> report_lacks = {};
  // Such a row is run once instead of twice, because the permission can be set only on a report
  // that exists. It is skipped for root, to whom the permission bits do not apply.
  bool readonly_report = false;  // only the run over an existing, read-only report
  // Used only when args is empty. It allows input without an end, such as /dev/zero, which could
  // not be passed as a string.
  std::string stdin_path = {};   // replies read from this file instead
  std::string skip = {};         // why a row showing a known fault is skipped
  // More files in the folder (links, pipes), made after the inputs.
  std::function<void(const fs::path& dir)> prepare = {};
  long long file_size = 0;    // RLIMIT_FSIZE of the run; 0: none
  bool close_stdout = false;  // the run starts with standard output closed
  bool close_stderr = false;  // the run starts with standard error closed
  // A command-line run instead of the dialogue: the arguments after the program's name.
  std::vector<std::string> args = {};
  // Texts that must be absent from standard error. Rows use it to keep a wrong explanation out,
  // for example that a file ends inside a record when it really goes on, or to prove that a long
  // list is cut at the stated place.
  std::vector<std::string> err_lacks = {};
  // Files the run writes besides the report, and texts they must hold or lack.
  std::vector<std::string> outputs = {};
  // Pairs of file name and text. The texts for CSV files include the line ends on both sides, so
  // that a whole line has to match and not a part of a longer one.
  std::vector<std::pair<std::string, std::string>> output_has = {};
  std::vector<std::pair<std::string, std::string>> output_lacks = {};
  long long peak_memory = 0;  // bytes the run's peak memory stays below; 0: not measured
};

// A command-line run writing report.txt.
std::vector<std::string> cli(std::initializer_list<std::string> operands) {
  // The quiet flag keeps progress lines off standard error. The operands follow in the order the
  // program takes them, zone file and then budget file; the row about swapped operands turns them
  // round on purpose.
  std::vector<std::string> args = {"-q", "-o", "report.txt"};
  args.insert(args.end(), operands);
  return args;
}

// The start of a binary head file: a header (steps, times, a label, counts) and values.
std::string head_file() {
  // The pieces are appended one by one, so there is no padding between them: 8 bytes of steps, 8
  // of times, 16 of label, 12 of counts and 8 of values make 52. The two times between the steps
  // and the label are what a budget header does not have, so none of the three framings fits.
  std::string bytes;
  auto put = [&](const void* p, std::size_t n) { bytes.append(static_cast<const char*>(p), n); };
  const std::int32_t steps[2] = {1, 1};
  const float times[2] = {1.0f, 1.0f};
  const std::int32_t counts[3] = {2, 1, 1};
  put(steps, sizeof steps);
  put(times, sizeof times);
  bytes += "            HEAD";
  put(counts, sizeof counts);
  const float heads[2] = {10.5f, 11.25f};
  put(heads, sizeof heads);
  return bytes;
}

// GoogleTest finds this by the type of its argument and prints a failing row as its name. Without
// it the whole struct would be dumped as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The three numbers are inflow, outflow and inflow less outflow. The line comes from the storage
// record alone, so it also shows that the first record was used when a later one is damaged or
// cut.
const std::string storage_line = "          STORAGE  1.5000000E+00  0.0000000E+00  1.5000000E+00";
// Region 1 in layer 1 sends 3 to region 2 through the right face.
const std::string right_face_line =
    "  HORIZ. EXCHANGE  0.0000000E+00  3.0000000E+00 -3.0000000E+00";

// A file cut inside its second record: one warning, the report from the first.
Case truncated(std::string name, Framing f, std::string bytes) {
  // The numeric value of the framing serves as the reply to the framing prompt, so the enumerators
  // must keep the codes 0, 1 and 2. The flow 3.0 belongs to the second record: its absence from
  // the report shows that no part of the cut record was used.
  return {.name = std::move(name),
          .replies =
              replies("zones.txt", "budget.bin", "report.txt", std::to_string(static_cast<int>(f))),
          .budget = std::move(bytes),
          .status = 4,
          .continuing = 1,
          .report = Report::written,
          .report_has = {storage_line},
          .report_lacks = {"3.0000000E+00"}};
}

// A record of the typical grid with a label of its own (cut or padded to 16 characters).
BudgetRecord labelled(std::string label, std::vector<float> values = {1, 2, 3, 4},
                      std::int32_t kstp = 1) {
  // Both arguments are moved on, so the typical grid of 4 cells needs 4 values here. The default
  // values 1, 2, 3 and 4 add up to 10, the total that the CSV rows expect for such a label.
  BudgetRecord r = typical::record(std::move(label), std::move(values));
  r.kstp = kstp;
  return r;
}

// Per step 1..steps: the storage record, then `per_step` labels no report row takes, all distinct.
std::string many_labels(int steps, int per_step) {
  // The counter n is not reset between steps, so no label appears in two steps. With 2 steps of
  // 10,000 labels, step 1 holds EXTRA 00001 to 10000 and step 2 holds EXTRA 10001 to 20000. Rows
  // rely on this when they expect the last step to lack the labels of the one before.
  BudgetFileWriter w(Framing::plain);
  int n = 0;
  for (int kstp = 1; kstp <= steps; ++kstp) {
    // Each step gets a storage record first, so that the report has a row to fill even though it
    // has none for the labels that follow.
    BudgetRecord first = storage();
    first.kstp = kstp;
    w.add(first);
    for (int i = 0; i < per_step; ++i) {
      const std::string number = std::to_string(++n);
      // The number is padded with zeros to 5 digits, which keeps the label at 11 of its 16
      // characters and makes labels sort as they count. More than 99,999 labels in all would make
      // the padding length wrap below zero.
      w.add(labelled("EXTRA " + std::string(5 - number.size(), '0') + number, {1, 2, 3, 4}, kstp));
    }
  }
  return w.bytes();
}

// "PERIOD:STEP,..." of period `kper`, steps first..last.
std::string step_list(int kper, int first, int last) {
  // For period 9 and steps 1 to 3 the result is 9:1,9:2,9:3. The comma goes before each item but
  // the first, so there is none at the end; if last is below first, the list is empty.
  std::string list;
  for (int s = first; s <= last; ++s) {
    list += (list.empty() ? "" : ",") + std::to_string(kper) + ":" + std::to_string(s);
  }
  return list;
}

// A valid single-precision plain file of 10 cells whose second record's label
// is NUL bytes; as a double-precision file its first record ends at its end.
std::string label_decides_precision() {
  // The numbers are chosen to fit twice. In single precision the records take 36 + 40 = 76 and 36
  // + 4 = 40 bytes, 116 in all; in double precision one record of 10 cells takes 36 + 80 = 116
  // bytes. Lengths alone cannot decide, so only the label at byte 77 can. Changing a count or
  // adding a record destroys the tie.
  return budget(Framing::plain,
                {{.label = "         STORAGE",
                  .ncol = 10,
                  .nrow = 1,
                  .nlay = 1,
                  .values = std::vector<float>(10, 1.0f)},
                 {.label = std::string(16, '\0'), .ncol = 1, .nrow = 1, .nlay = 1, .values = {2}}});
}

// The example model by connections (examples/by-connections), its budget
// file with `damage` done to its bytes.
std::string example_budget(const std::function<void(std::string&)>& damage) {
  // The bytes are read afresh for each call and damaged in memory, so the example in the source
  // tree stays as it is. The byte positions used by the damage functions belong to this very file:
  // if the example is made again, those positions and the expected messages have to be worked out
  // anew.
  std::string bytes =
      keduza::testing::read_file(fs::path(KEDUZA_SOURCE_DIR) / "examples/by-connections/model.cbc");
  damage(bytes);
  return bytes;
}

std::string example_zones() {
  return keduza::testing::read_file(fs::path(KEDUZA_SOURCE_DIR) /
                                    "examples/by-connections/zones.txt");
}

// The example's grid file beside budget.bin.
void example_grid(const fs::path& dir) {
  // Given to rows as their prepare step, so it runs after the zone and budget files are written
  // and before the folder's state is recorded. The arguments of those rows do not name the grid
  // file; it just has to lie in the same folder.
  fs::copy_file(fs::path(KEDUZA_SOURCE_DIR) / "examples/by-connections/model.grb",
                dir / "model.grb");
}

// The position counts from 1, as in the program's messages, so a row can use the same number in
// the damage and in the expected text. Four bytes are overwritten in the machine's own byte order
// and the length stays the same; all four must lie inside the string.
void put_int(std::string& bytes, std::size_t byte, std::int32_t v) {
  std::memcpy(bytes.data() + byte - 1, &v, sizeof v);
}

// The example's CHD record of step 2 (bytes 81273 to 82048: NDAT 1, 40
// entries) as a 32-bit file writes it, in the middle of the 64-bit file.
void chd_of_step_2_in_32_bits(std::string& bytes) {
  // The offsets count from 0 and the end is one past the record: 81272 to 82048 is 776 bytes. That
  // is 40 of header and method code, 24 of times, 64 of names, 8 of counts and 40 entries of 16.
  const std::size_t start = 81273 - 1;
  const std::size_t end = 82049 - 1;
  std::string single = bytes.substr(start, 40);  // the header and the method code
  auto put_float = [&](std::size_t at) {
    // The double is copied out by memcpy because its offset in the string need not be aligned for
    // one. It shrinks from 8 bytes to 4, while its value is only rounded to float, so the record
    // stays plausible except for its width.
    double v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    const auto f = static_cast<float>(v);
    single.append(reinterpret_cast<const char*>(&f), sizeof f);
  };
  // Three 8-byte times at offsets 40, 48 and 56 of the record become three 4-byte ones, after
  // which the copy goes on at offset 64.
  for (std::size_t k = 0; k < 3; ++k) put_float(start + 40 + 8 * k);  // the times
  std::size_t at = start + 64;
  single += bytes.substr(at, 64 + 4 + 4);  // the names, NDAT and NLIST
  at += 72;
  // Each entry keeps its first 8 bytes and has the double after them narrowed, so 16 bytes become
  // 12. The loop steps by the old size, and the 40 entries end exactly at end.
  for (; at < end; at += 16) {
    single += bytes.substr(at, 8);
    put_float(at + 8);
  }
  // The new record has 40 + 12 + 72 + 480 = 604 bytes instead of 776, so all that follows moves
  // 172 bytes towards the start. The next header is then at byte 81273 + 604 = 81877, the position
  // the expected message gives.
  bytes = bytes.substr(0, start) + single + bytes.substr(end);
}

// Builds all rows: first the damaged records and long texts that several rows share, then the rows
// that stand on their own, and last those that need a loop, a writer or a bound on memory. Records
// are turned into bytes as a row is built, so a later change to a record does not reach rows
// already made.
std::vector<Case> cases() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  BudgetRecord long_header = right_face();
  // Needed by the row that cuts after 1 byte: with a marker of one byte the cut would fall between
  // the marker and the header instead of inside the marker.
  long_header.header_L = 100;  // a two-byte length marker
  BudgetRecord zero_cols = right_face();
  zero_cols.ncol = 0;
  BudgetRecord negative_layers = right_face();
  // The record belongs to step 2 while the zone file selects step 1. The run has to end with 12
  // all the same: a count no grid can have is refused even in a step that is not reported.
  negative_layers.kstp = 2;
  negative_layers.nlay = -1;
  BudgetRecord zero_rows = right_face();
  zero_rows.nrow = 0;
  BudgetRecord overflowing = right_face();
  // 65536 x 65536 is 2 to the power 32, which becomes 0 in 32 bits. A reader that multiplied in
  // that width would take the body for empty and go on, so this row asks only for an orderly end.
  overflowing.ncol = overflowing.nrow = 65536;
  BudgetRecord past_end = right_face();
  // The header claims 1000 x 1000 x 1 values, 4,000,000 bytes in single precision, and 16 bytes
  // follow. Step 9 is not the selected one, so the report of step 1 can still be written, with a
  // warning.
  past_end.kstp = 9;
  past_end.ncol = past_end.nrow = 1000;
  past_end.nlay = 1;
  std::vector<BudgetRecord> other_grid = {storage(), right_face(), lower_face()};
  // 4 x 1 x 1 has as many cells as 2 x 1 x 2, so every body has the right length and the shape is
  // the only thing that differs. That leads to a warning, and the flows are still reported.
  for (BudgetRecord& r : other_grid) {
    r.ncol = 4;
    r.nlay = 1;
  }
  BudgetRecord other_step = storage();
  other_step.kstp = 2;
  BudgetRecord other_period = storage();
  other_period.kper = 2;
  BudgetRecord short_face = right_face();
  // One cell instead of four, with a matching body, so the record is well formed by itself and
  // just smaller than the grid. The row expects a warning and the storage line from the record
  // before it.
  short_face.ncol = short_face.nlay = 1;
  short_face.values = {3.0f};
  BudgetRecord nan_storage = storage();
  // One value of each kind that is not finite, beside a plain 1. The row ends with status 0: such
  // flows are reported as NaN and Inf, not treated as bad input.
  nan_storage.values = {nan, inf, -inf, 1.0f};
  BudgetRecord inf_face = right_face();
  inf_face.values = {inf, 99.0f, 4.0f, 7.0f};

  // The rows that expect this pick counts whose product looks harmless once it wraps. 64 x
  // 536838145 x 536903681 is 2 to the power 64 plus 64, which leaves 64 in 64 bits; 4 x 2147483647
  // x 2147483647 turns negative in signed 64 bits. A check made after the multiplication would
  // miss the first.
  const std::string too_many_cells =
      " THE GRID HAS TOO MANY CELLS: COLUMNS x ROWS x LAYERS MUST NOT EXCEED 2147483647\n";
  // Unit 2 is asked for both the zone file and the budget file, so this prompt alone does not tell
  // which name was blank. The row with several blank names expects the prompts joined in one
  // string, which fixes their order as well.
  const std::string prompt2 = "Please enter file name\n UNIT 2:";
  const std::string prompt33 = "Please enter file name\n UNIT 33:";
  // Exactly the number of characters a name may have. The row adds 20 more to the reply, 100 in
  // all, and stores the zone file under these 80.
  const std::string long_name(80, 'z');

  // A row that sets args runs the command line and ignores its replies; otherwise it runs the
  // dialogue. Many inputs appear in both forms because the two answer differently: a plain file
  // damaged by a NUL byte in a zone field, for instance, gives a warning in the dialogue and ends
  // the run on the command line.
  std::vector<Case> v = {
      // File-name replies.
      {.name = "blank zone name then a good one",
       .replies = replies("") + "zones.txt\n",
       .out_has = {prompt2},
       .continuing = 0},
      {.name = "blank report name then a good one",
       .replies = replies("zones.txt", "budget.bin", "") + "report.txt\n",
       .out_has = {prompt33}},
      {.name = "blank budget name then a good one",
       .replies = replies("zones.txt", "  ") + "budget.bin\n",
       .out_has = {prompt2}},
      {.name = "blank names asked again in the order the files are opened",
       .replies = replies("", "budget.bin", "") + "\n  \nzones.txt\nreport.txt\n",
       .out_has = {prompt2 + prompt2 + prompt2 + prompt33}},
      {.name = "blank zone name then end of input",
       .replies = replies(""),
       .status = 12,
       .out_has = {prompt2},
       .err_has = {"END OF INPUT"},
       .continuing = 0,
       .report = Report::absent},
      {.name = "blank report name then end of input",
       .replies = replies("zones.txt", "budget.bin", ""),
       .status = 12,
       .out_has = {prompt33},
       .continuing = 0,
       .report = Report::absent},
      // The budget file is opened after the report file.
      {.name = "blank budget name then end of input",
       .replies = replies("zones.txt", ""),
       .status = 12,
       .out_has = {prompt2},
       .continuing = 0,
       .report = Report::absent},
      {.name = "100-character name: the first 80 name the file",
       .replies = replies(long_name + "0123456789abcdefghij"),
       .zone_name = long_name},
      {.name = "trailing blanks up to column 80 are dropped",
       .replies = replies("zones.txt" + std::string(71, ' ') + "junk")},
      {.name = "leading blanks are part of the name",
       .replies = replies("  zones.txt"),
       .zone_name = "  zones.txt"},
      {.name = "leading blanks name another file",
       .replies = replies("  zones.txt"),
       .status = 12,
       .continuing = 0,
       .report = Report::absent},

      // Integer replies.
      {.name = "letter in an integer reads as 0",
       .replies = counts("2", "1", "x2"),
       .status = 4,
       .err_has = {"INVALID CHARACTER"},
       .continuing = 1},
      {.name = "empty lines before an integer",
       .replies = counts("\n\n2", "1", "2"),
       .continuing = 0},
      {.name = "text after the integer is ignored",
       .replies = counts("2 9", "1,", "2/7"),
       .continuing = 0},
      {.name = "overflowing count saturates and is refused",
       .replies = counts("2", "99999999999", "2"),
       .status = 12,
       .err_has = {"OUT OF RANGE"},
       .continuing = 1,
       .report = Report::absent},
      {.name = "overflowing negative count saturates and is refused",
       .replies = counts("2", "1", "-99999999999"),
       .status = 12,
       .err_has = {"OUT OF RANGE"},
       .continuing = 1,
       .report = Report::absent},
      {.name = "lone slash keeps 0 and is refused",
       .replies = counts("/", "1", "2"),
       .status = 12,
       .continuing = 0,
       .report = Report::absent},
      {.name = "negative layers",
       .replies = counts("-2", "1", "2"),
       .status = 12,
       .continuing = 0,
       .report = Report::absent},
      {.name = "negative rows",
       .replies = counts("2", "-1", "2"),
       .status = 12,
       .continuing = 0,
       .report = Report::absent},
      {.name = "minus zero columns",
       .replies = counts("2", "1", "-0"),
       .status = 12,
       .continuing = 0,
       .report = Report::absent},
      // A product of the counts beyond 64 bits must not wrap into a small grid.
      {.name = "cell count wraps to 64 in 64 bits",
       .replies = counts("64", "536838145", "536903681"),
       .status = 12,
       .out_has = {too_many_cells},
       .continuing = 0,
       .report = Report::absent},
      {.name = "cell count wraps negative in 64 bits",
       .replies = counts("4", "2147483647", "2147483647"),
       .status = 12,
       .out_has = {too_many_cells},
       .continuing = 0,
       .report = Report::absent},
      {.name = "largest counts",
       .replies = counts("80", "2147483647", "2147483647"),
       .status = 12,
       .out_has = {too_many_cells},
       .continuing = 0,
       .report = Report::absent},
      {.name = "negative framing",
       .replies = counts("2", "1", "2", "-1"),
       .status = 12,
       .continuing = 0,
       .report = Report::absent},

      // The zone file.
      {.name = "missing zone file",
       .zones = std::nullopt,
       .status = 12,
       .err_has = {"END OF INPUT"},
       .continuing = 0,
       .report = Report::absent},
      {.name = "empty zone file",
       .zones = "",
       .status = 12,
       .continuing = 0,
       .report = Report::absent},
      {.name = "zone file ends before a control line",
       .zones = selection + control("(2I3)") + "  1  2\n",
       .status = 12,
       .err_has = {"END OF INPUT (zones.txt, line 4): THE FILE ENDS BEFORE A LAYER CONTROL LINE "
                   "(LAYER 2 CONTROL LINE)"},
       .continuing = 0,
       .report = Report::absent},
      {.name = "zone file ends inside a row",
       .zones = selection + control("(2I3)") + "  1  2\n" + control("(I3)") + "  1\n",
       .status = 12,
       .err_has = {"END OF INPUT (zones.txt, line 6): A ROW OF 2 INTEGERS WAS EXPECTED; 1 WERE "
                   "READ (LAYER 2, ROW 1)"},
       .continuing = 0,
       .report = Report::absent},
      {.name = "zone file is a folder",
       .replies = replies("folder"),
       .status = 12,
       .err_has = {"END OF INPUT (folder): THE FILE CANNOT BE OPENED: IT IS A FOLDER"},
       .continuing = 0,
       .report = Report::absent},
      {.name = "letters in zone fields read as 0",
       .zones =
           selection + control("(2I3)", "        x1") + "  1 a2\n" + control("(2I3)") + "  1  1\n",
       .status = 4,
       .err_has = {"(zones.txt, line 2): CHARACTER \"x\" READ AS 0 (LAYER 1 CONTROL LINE)",
                   "(zones.txt, line 3): CHARACTER \"a\" READ AS 0 (LAYER 1, ROW 1)"},
       .continuing = 2,
       .report_has = {right_face_line}},
      {.name = "at most 5 invalid characters are shown",
       .zones =
           selection + control("(2I3)", "xxxxxxxxx1") + "  1  2\n" + control("(2I3)") + "  1  1\n",
       .status = 4,
       .continuing = 5,
       .report_has = {right_face_line}},
      {.name = "9 out-of-range zones: error, report written",
       .replies = counts("1", "1", "10"),
       .zones = out_of_range_zones(9),
       .budget = grid_budget(10, 1, 1),
       .status = 8,
       .err_has = {"OUT OF RANGE (zones.txt, line 3): VALUE SET TO -2147483648 (LAYER 1, ROW 1)"},
       .continuing = 5},
      {.name = "10 out-of-range zones end the run",
       .replies = counts("1", "1", "10"),
       .zones = out_of_range_zones(10),
       .budget = grid_budget(10, 1, 1),
       .status = 8,
       .err_has = {"OUT OF RANGE"},
       .continuing = 5,
       .report = Report::absent},
      {.name = "9 bad row layouts: error, report written",
       .replies = counts("10", "1", "2"),
       .zones = bad_layout_zones(9),
       .budget = grid_budget(2, 1, 10),
       .status = 8,
       .err_has = {"INVALID ROW LAYOUT (zones.txt, line 2): \"(2Q3)",
                   "SEPARATED BY BLANKS OR COMMAS (LAYER 1 CONTROL LINE)"},
       .continuing = 5},
      {.name = "10 bad row layouts end the run",
       .replies = counts("10", "1", "2"),
       .zones = bad_layout_zones(10),
       .budget = grid_budget(2, 1, 10),
       .status = 8,
       .continuing = 5,
       .report = Report::absent},
      {.name = "zone 250 is accepted",
       .zones = selection + control("(2I3)") + "  1250\n" + control("(2I3)") + "  1  1\n",
       .report_has = {" SUM OF REG.(250)"}},
      {.name = "zone 251 is refused",
       .zones = selection + control("(2I3)") + "  1251\n" + control("(2I3)") + "  1  1\n",
       .status = 12,
       .out_has = {"251"},
       .continuing = 0,
       .report = Report::absent},
      {.name = "zone file of random bytes",
       .zones = random_bytes(7, 3000),
       .status = -1,
       .report = Report::any},

      // The budget file.
      {.name = "missing budget file",
       .budget = std::nullopt,
       .status = 12,
       .out_has = {no_match},
       .err_has = {"THE BUDGET FILE \"budget.bin\" CANNOT BE READ: No such file or directory"},
       .continuing = 0,
       .report = Report::absent},
      {.name = "empty budget file",
       .budget = "",
       .status = 12,
       .out_has = {no_match},
       .err_has = {"HOLDS NO RECORD OF STRESS PERIOD 1, TIME STEP 1", "IT HOLDS 0 STEPS"},
       .continuing = 0,
       .report = Report::absent},
      {.name = "budget file is a folder",
       .replies = replies("zones.txt", "folder"),
       .status = 12,
       .out_has = {no_match},
       .err_has = {"THE BUDGET FILE \"folder\" CANNOT BE READ: IT IS A FOLDER"},
       .continuing = 0,
       .report = Report::absent},
      {.name = "no record of the selected step",
       .budget = budget(Framing::plain, {other_step, other_period}),
       .status = 12,
       .out_has = {no_match},
       .err_has = {"THE BUDGET FILE \"budget.bin\" HOLDS NO RECORD OF STRESS PERIOD 1, TIME STEP 1",
                   "IT HOLDS 2 STEPS: STRESS PERIOD 1, TIME STEP 2; STRESS PERIOD 2, TIME STEP 1"},
       .continuing = 0,
       .report = Report::absent},
      {.name = "plain file cut between records", .budget = cut_second(Framing::plain, 0)},
      truncated("plain file cut inside a header", Framing::plain, cut_second(Framing::plain, 20)),
      truncated("plain file cut inside a body", Framing::plain, cut_second(Framing::plain, 36 + 8)),
      truncated("marker file cut inside a marker", Framing::marker, cut_second(Framing::marker, 2)),
      truncated("marker file cut inside a header", Framing::marker,
                cut_second(Framing::marker, 4 + 20)),
      truncated("marker file cut inside a body", Framing::marker,
                cut_second(Framing::marker, 4 + 36 + 4 + 4 + 8)),
      truncated("marker file cut inside the last marker", Framing::marker,
                cut_second(Framing::marker, 4 + 36 + 4 + 4 + 16 + 2)),
      {.name = "segmented file cut between records",
       .replies = replies("zones.txt", "budget.bin", "report.txt", "2"),
       .budget = cut_second(Framing::segmented, 0)},
      truncated("segmented file cut inside a length marker", Framing::segmented,
                cut_second(Framing::segmented, 1, long_header)),
      truncated("segmented file cut inside a header", Framing::segmented,
                cut_second(Framing::segmented, 1 + 20)),
      truncated("segmented file cut inside a body", Framing::segmented,
                cut_second(Framing::segmented, 1 + 36 + 1 + 1 + 8)),
      truncated("segmented file cut before the last end marker", Framing::segmented,
                cut_second(Framing::segmented, 1 + 36 + 1 + 1 + 16)),
      truncated("header claims a body past the end", Framing::plain,
                budget(Framing::plain, {storage(), past_end})),
      {.name = "header with zero columns",
       .budget = budget(Framing::plain, {storage(), zero_cols}),
       .status = 12,
       .out_has = {"53"},
       .continuing = 0,
       .report = Report::absent},
      {.name = "marker header with negative layers",
       .replies = replies("zones.txt", "budget.bin", "report.txt", "1"),
       .budget = budget(Framing::marker, {negative_layers, storage()}),
       .status = 12,
       .continuing = 0,
       .report = Report::absent},
      {.name = "segmented header with zero rows",
       .replies = replies("zones.txt", "budget.bin", "report.txt", "2"),
       .budget = budget(Framing::segmented, {storage(), zero_rows}),
       .status = 12,
       .continuing = 0,
       .report = Report::absent},
      {.name = "header counts overflow 32 bits",
       .budget = budget(Framing::plain, {storage(), overflowing}),
       .status = -1,
       .report = Report::any},
      {.name = "header counts differ from the replies",
       .budget = budget(Framing::plain, other_grid),
       .status = 4,
       .err_has = {"GRID MISMATCH (budget.bin): THE RECORD AT BYTE 1 HOLDS 4 x 1 x 1 CELLS",
                   "THE GRID GIVEN IS 2 x 1 x 2: THE NUMBERS OF LAYERS, ROWS AND COLUMNS GIVEN "
                   "MAY BE WRONG"},
       .continuing = 1,
       .report_has = {right_face_line}},
      {.name = "budget file in another binary format",
       .replies = replies("zones.txt", "budget.bin", "report.txt", "1"),
       .status = -1,
       .err_has = {"KEDUZA NOTE: THE FILE LOOKS LIKE BINARY FORMAT 0"},
       .report = Report::any},
      {.name = "a label the report has no row for",
       .budget = budget(Framing::plain, {storage(),
                                         {.label = "            MNW1",
                                          .ncol = 2,
                                          .nrow = 1,
                                          .nlay = 2,
                                          .values = {1, 2, 3, 4}}}),
       .err_has = {"KEDUZA NOTE: THE BUDGET FILE HOLDS RECORDS LABELLED \"MNW1\" THAT NO ROW OF "
                   "THE REPORT TAKES"},
       .continuing = 0,
       .report_has = {storage_line}},
      {.name = "NaN and infinite flows",
       .budget = budget(Framing::plain, {nan_storage, inf_face}),
       .continuing = 0,
       .report_has = {"NaN", "Inf"}},

      // Line ends and stray bytes.
      {.name = "replies with CR LF line ends",
       .replies = "zones.txt\r\nbudget.bin\r\nreport.txt\r\n2\r\n1\r\n2\r\n0\r\n",
       .continuing = 0},
      {.name = "replies with CR line ends and a tab before a count",
       .replies = "zones.txt\rbudget.bin\rreport.txt\r\t2\r1\r2\r0\r",
       .continuing = 0},
      {.name = "zone file with CR line ends and no last line end",
       .zones = selection.substr(0, 20) + "\r" + control("(2I3)").substr(0, 50) + "\r  1  2\r" +
                control("(2I3)").substr(0, 50) + "\r\n  1  1",
       .continuing = 0,
       .report_has = {right_face_line}},
      {.name = "NUL byte in a zone field",
       .zones = selection + control("(2I3)") +
                std::string("  1 \0"
                            "2\n",
                            7) +
                control("(2I3)") + "  1  1\n",
       .status = 4,
       .err_has = {"INVALID CHARACTER"},
       .continuing = 1,
       .report_has = {right_face_line}},
      {.name = "zone file that never ends",
       .replies = replies("/dev/zero"),
       .status = 12,
       .err_has = {"TOO LONG"},
       .report = Report::absent},
      {.name = "console input that never ends",
       .status = 12,
       .err_has = {"TOO LONG"},
       .report = Report::absent,
       .stdin_path = "/dev/zero"},
      {.name = "budget file that never ends",
       .replies = replies("zones.txt", "/dev/zero"),
       .status = 12,
       .out_has = {no_match},
       .continuing = 0,
       .report = Report::absent},
      {.name = "plain file read with markers",
       .replies = replies("zones.txt", "budget.bin", "report.txt", "1"),
       .status = -1,
       .report = Report::any},
      {.name = "marker file read as segmented",
       .replies = replies("zones.txt", "budget.bin", "report.txt", "2"),
       .budget = typical::budget(Framing::marker),
       .status = -1,
       .report = Report::any},
      {.name = "segmented file read as plain",
       .budget = typical::budget(Framing::segmented),
       .status = -1,
       .report = Report::any},
      {.name = "last record shorter than the grid",
       .budget = budget(Framing::plain, {storage(), short_face}),
       .status = 4,
       .report_has = {storage_line}},

      // The report location.
      {.name = "report in a missing folder",
       .replies = replies("zones.txt", "budget.bin", "nowhere/report.txt"),
       .status = 12,
       .continuing = 0,
       .report = Report::absent},
      {.name = "report is a folder",
       .replies = replies("zones.txt", "budget.bin", "folder"),
       .status = 12,
       .continuing = 0,
       .report = Report::absent},
      {.name = "report to a full device",
       .replies = replies("zones.txt", "budget.bin", "/dev/full"),
       .status = 12,
       .out_has = {" CANNOT WRITE THE REPORT FILE /dev/full: No space left on device\n"},
       .continuing = 0,
       .report = Report::absent},
      // A report that is one of the inputs is refused before anything is written.
      {.name = "report named like the budget file",
       .replies = replies("zones.txt", "budget.bin", "budget.bin"),
       .status = 12,
       .out_has = {" THE REPORT FILE budget.bin IS THE INPUT FILE budget.bin (THE SAME FILE)"},
       .continuing = 0,
       .report = Report::absent},
      {.name = "report named like the zone file",
       .replies = replies("zones.txt", "budget.bin", "zones.txt"),
       .status = 12,
       .out_has = {" THE REPORT FILE zones.txt IS THE INPUT FILE zones.txt (THE SAME FILE)"},
       .continuing = 0,
       .report = Report::absent},
      {.name = "report names the budget file by another path",
       .replies = replies("zones.txt", "budget.bin", "folder/../budget.bin"),
       .status = 12,
       .out_has = {"IS THE INPUT FILE budget.bin"},
       .continuing = 0,
       .report = Report::absent},
      {.name = "report is a hard link to the budget file",
       .replies = replies("zones.txt", "budget.bin", "hard.bin"),
       .status = 12,
       .out_has = {" THE REPORT FILE hard.bin IS THE INPUT FILE budget.bin"},
       .continuing = 0,
       .report = Report::absent,
       .prepare =
           [](const fs::path& d) { fs::create_hard_link(d / "budget.bin", d / "hard.bin"); }},
      {.name = "report is a symbolic link to the zone file",
       .replies = replies("zones.txt", "budget.bin", "soft.txt"),
       .status = 12,
       .out_has = {" THE REPORT FILE soft.txt IS THE INPUT FILE zones.txt"},
       .continuing = 0,
       .report = Report::absent,
       .prepare = [](const fs::path& d) { fs::create_symlink("zones.txt", d / "soft.txt"); }},
      {.name = "report named like a missing budget file",
       .replies = replies("zones.txt", "budget.bin", "budget.bin"),
       .budget = std::nullopt,
       .status = 12,
       .continuing = 0,
       .report = Report::absent},
      // A budget file that can not be read by position is refused at once.
      {.name = "budget file is a pipe without a writer",
       .replies = replies("zones.txt", "pipe.bin"),
       .status = 12,
       .out_has = {no_match},
       .err_has = {"KEDUZA NOTE: THE BUDGET FILE \"pipe.bin\" CANNOT BE READ: IT IS A PIPE"},
       .continuing = 0,
       .report = Report::absent,
       .prepare =
           [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "pipe.bin").c_str(), 0600), 0); }},
      {.name = "budget file is a character device",
       .replies = replies("zones.txt", "/dev/null"),
       .status = 12,
       .out_has = {no_match},
       .err_has = {"CANNOT BE READ: IT IS A DEVICE THAT CANNOT BE READ BY POSITION"},
       .continuing = 0,
       .report = Report::absent},
      // Closed standard descriptors: no file the run opens takes their place.
      {.name = "standard error closed",
       .zones =
           selection + control("(2I3)", "        x1") + "  1  2\n" + control("(2I3)") + "  1  1\n",
       .status = 4,
       .report_has = {right_face_line},
       .report_lacks = {"INVALID", "CORRECTIVE"},
       .close_stderr = true},
      {.name = "standard output closed",
       .report_has = {right_face_line},
       .report_lacks = {"WRITING", "ENTER THE"},
       .close_stdout = true},
      // The file-size limit stops the write: a write error, the temporary file removed.
      {.name = "file-size limit while the report is written",
       .status = 12,
       .err_has = {"keduza: cannot write: File too large"},
       .report = Report::absent,
       .file_size = 1000},
      {.name = "read-only report file",
       .status = 12,
       .continuing = 0,
       .report = Report::absent,
       .readonly_report = true},

      // The command line: option values outside their range are usage errors.
      {.name = "command line framing 3",
       .status = 2,
       .err_has = {"keduza: invalid value '3' for --framing: expected auto, 0, 1 or 2"},
       .report = Report::absent,
       .args = {"--framing=3", "-o", "report.txt", "zones.txt", "budget.bin"}},
      {.name = "command line grid of 0 layers",
       .status = 2,
       .err_has = {"keduza: invalid value '0,1,2' for --grid: NLAY must be 1 to 80"},
       .report = Report::absent,
       .args = {"--grid=0,1,2", "-o", "report.txt", "zones.txt", "budget.bin"}},
      // The budget file: why it cannot be used, before anything is written.
      {.name = "command line missing budget file",
       .budget = std::nullopt,
       .status = 12,
       .err_has = {"THE BUDGET FILE budget.bin CANNOT BE READ: No such file or directory"},
       .report = Report::absent,
       .args = cli({"zones.txt", "budget.bin"})},
      {.name = "command line budget file is a folder",
       .status = 12,
       .err_has = {"THE BUDGET FILE folder CANNOT BE READ: IT IS A FOLDER"},
       .report = Report::absent,
       .args = cli({"zones.txt", "folder"})},
      {.name = "command line budget file is a pipe",
       .status = 12,
       .err_has = {"THE BUDGET FILE pipe.bin CANNOT BE READ: IT IS A PIPE"},
       .report = Report::absent,
       .prepare = [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "pipe.bin").c_str(), 0600), 0); },
       .args = cli({"zones.txt", "pipe.bin"})},
      {.name = "command line budget file is dev null",
       .status = 12,
       .err_has = {"THE BUDGET FILE /dev/null CANNOT BE READ: IT IS A DEVICE"},
       .report = Report::absent,
       .args = cli({"zones.txt", "/dev/null"})},
      {.name = "command line empty budget file",
       .budget = "",
       .status = 12,
       .err_has = {"THE BUDGET FILE budget.bin IS EMPTY"},
       .report = Report::absent,
       .args = cli({"zones.txt", "budget.bin"})},
      {.name = "command line zone file given as the budget file",
       .status = 12,
       .err_has = {"THE BUDGET FILE zones.txt IS A TEXT FILE, NOT A BINARY BUDGET FILE"},
       .report = Report::absent,
       .args = cli({"zones.txt", "zones.txt"})},
      {.name = "command line operands swapped",
       .status = 12,
       .err_has = {"THE OPERANDS LOOK SWAPPED: zones.txt IS TEXT AND budget.bin IS BINARY; THE "
                   "ZONE FILE COMES FIRST"},
       .report = Report::absent,
       .args = cli({"budget.bin", "zones.txt"})},
      {.name = "command line head file as the budget file",
       .budget = head_file(),
       .status = 12,
       .err_has = {"THE BUDGET FILE budget.bin FITS NONE OF THE BINARY FORMATS 0, 1 AND 2"},
       .report = Report::absent,
       .args = cli({"zones.txt", "budget.bin"})},
      {.name = "command line framing that does not fit",
       .status = 12,
       .err_has = {"THE BUDGET FILE budget.bin DOES NOT FIT BINARY FORMAT 1 (--framing); IT LOOKS "
                   "LIKE BINARY FORMAT 0"},
       .report = Report::absent,
       .args = {"-f", "1", "-o", "report.txt", "zones.txt", "budget.bin"}},
      {.name = "command line step not held",
       .status = 12,
       .err_has = {" THE BUDGET FILE budget.bin HOLDS NO RECORD OF STEP 9:9 (PERIOD:STEP)\n"
                   " IT HOLDS 1 STEP: 1:1; CHOOSE WITH --steps"},
       .report = Report::absent,
       .args = {"-s", "9:9", "-g", "2,1,2", "-o", "report.txt", "zones.txt", "budget.bin"}},
      {.name = "command line selection line step not held",
       .budget = budget(Framing::plain, {other_step, other_period}),
       .status = 12,
       .err_has = {"HOLDS NO RECORD OF STEP 1:1 (PERIOD:STEP, THE ZONE FILE'S SELECTION LINE)",
                   "IT HOLDS 2 STEPS: 1:2 2:1"},
       .report = Report::absent,
       .args = cli({"zones.txt", "budget.bin"})},
      // The zone file on the command line.
      {.name = "command line budget file given as the zone file",
       .status = 12,
       .err_has =
           {"THE ZONE FILE budget.bin IS NOT A ZONE FILE: BYTE 1 (LINE 1, COLUMN 1) IS BINARY"},
       .report = Report::absent,
       .args = cli({"budget.bin", "budget.bin"})},
      {.name = "command line NUL byte in a zone file",
       .zones = selection + control("(2I3)") +
                std::string("  1 \0"
                            "2\n",
                            7) +
                control("(2I3)") + "  1  1\n",
       .status = 12,
       .err_has =
           {"THE ZONE FILE zones.txt IS NOT A ZONE FILE: BYTE 77 (LINE 3, COLUMN 5) IS BINARY"},
       .report = Report::absent,
       .args = cli({"zones.txt", "budget.bin"})},
      {.name = "command line zone file line without an end",
       .status = 12,
       .err_has =
           {"END OF INPUT (folder/long.txt, line 1): A LINE IS TOO LONG (NO LINE END FOUND)"},
       .report = Report::absent,
       .prepare =
           [](const fs::path& d) {
             // 64 MiB and one byte without a line end. The file goes into the subfolder because
             // contents() does not look there; at the top level it would be read into memory
             // before and after each run and compared.
             keduza::testing::write_file(d / "folder" / "long.txt",
                                         std::string((std::size_t{64} << 20) + 1, '1'));
           },
       .args = cli({"folder/long.txt", "budget.bin"})},
      // Zone files as people write them (typical::zone_file() as other forms) and
      // zone files for another grid.
      {.name = "command line FREE layouts",
       .zones = selection + control("(FREE)") + "1,2\n" + control("  free") + "1\n1\n",
       .report_has = {right_face_line},
       .args = cli({"zones.txt", "budget.bin"})},
      {.name = "command line plain array in blanks",
       .zones = "# zones of 2 layers, 1 row, 2 columns\n1 2\n1 1\n",
       .report_has = {right_face_line},
       .args = cli({"zones.txt", "budget.bin"})},
      {.name = "command line plain array in commas",
       .zones = "1,2,1,1\n",
       .report_has = {right_face_line},
       .args = cli({"zones.txt", "budget.bin"})},
      {.name = "command line plain array in line ends",
       .zones = "1\r\n2\r\n1\r\n1  # the last cell\r\n",
       .report_has = {right_face_line},
       .args = cli({"zones.txt", "budget.bin"})},
      {.name = "command line plain array too short",
       .zones = "1 2\n1\n",
       .status = 12,
       .err_has = {"END OF INPUT (zones.txt, line 3): THE PLAIN ZONE ARRAY ENDS AFTER 3 VALUES; "
                   "THE GRID 2 x 1 x 2 (LAYERS x ROWS x COLUMNS) NEEDS 4"},
       .report = Report::absent,
       .args = cli({"zones.txt", "budget.bin"})},
      {.name = "command line plain array too long",
       .zones = "1 2\n1 1\n3 3\n",
       .status = 12,
       .err_has = {"NOTHING IS WRITTEN; MEND IT OR GIVE THE ZONE FILE OF THIS MODEL",
                   "GRID MISMATCH (zones.txt): THE PLAIN ZONE ARRAY HOLDS 6 VALUES; THE GRID 2 x 1 "
                   "x 2 (LAYERS x ROWS x COLUMNS) NEEDS 4: THE LAST 2 ARE NOT USED"},
       .report = Report::absent,
       .args = cli({"zones.txt", "budget.bin"})},
      {.name = "command line row wider than the grid",
       .zones = selection + control("(2I3)") + "  1  2  2  2\n" + control("(2I3)") + "  1  1\n",
       .status = 12,
       .err_has = {"NOTHING IS WRITTEN; MEND IT OR GIVE THE ZONE FILE OF THIS MODEL",
                   "GRID MISMATCH (zones.txt, line 3): ROW 1 OF LAYER 1 HOLDS 4 VALUES; THE GRID "
                   "HAS 2 COLUMNS"},
       .report = Report::absent,
       .args = cli({"zones.txt", "budget.bin"})},
      {.name = "command line FREE row wider than the grid",
       .zones = selection + control("FREE") + "1 2 2\n" + control("FREE") + "1 1\n",
       .status = 12,
       .err_has = {"NOTHING IS WRITTEN; MEND IT OR GIVE THE ZONE FILE OF THIS MODEL",
                   "ROW 1 OF LAYER 1 HOLDS 3 VALUES; THE GRID HAS 2 COLUMNS"},
       .report = Report::absent,
       .args = cli({"zones.txt", "budget.bin"})},
      {.name = "command line lines after the last layer",
       .zones = typical::zone_file() + "  1  1\n\n  2  2\n",
       .status = 12,
       .err_has = {"NOTHING IS WRITTEN; MEND IT OR GIVE THE ZONE FILE OF THIS MODEL",
                   "GRID MISMATCH (zones.txt, line 6): THE FILE GOES ON AFTER LAYER 2, THE "
                   "GRID'S LAST: 2 LINES ARE NOT READ"},
       .report = Report::absent,
       .args = cli({"zones.txt", "budget.bin"})},
      {.name = "command line layer that ends early",
       .replies = counts("2", "2", "2"),
       .zones = selection + control("(2I3)") + "  1  2\n" + control("(2I3)") + "  1  1\n  1  1\n",
       .budget = grid_budget(2, 2, 2),
       .status = 12,
       .err_has = {"GRID MISMATCH (zones.txt, line 4): THIS LINE LOOKS LIKE A LAYER CONTROL LINE, "
                   "NOT ROW 2 OF LAYER 1: THE LAYER ENDS EARLY; THE GRID HAS 2 ROWS"},
       .report = Report::absent,
       .args = cli({"zones.txt", "budget.bin"})},
      // The grid used, and where it came from.
      {.name = "command line grid line",
       .status = 0,
       .err_has = {"grid 2 x 1 x 2 (layers x rows x columns) from the budget file\n"
                   "period 1 step 1: 2 regions, 2 layers\n"},
       .report_has = {right_face_line},
       .args = {"-o", "report.txt", "zones.txt", "budget.bin"}},

      // The names file.
      {.name = "command line names file without a line end",
       .status = 2,
       .err_has = {"keduza: /dev/zero:1: the line is longer than 65536 bytes (no line end found)"},
       .report = Report::absent,
       .args = {"--names=/dev/zero", "-o", "report.txt", "zones.txt", "budget.bin"}},
      {.name = "command line name of a zone no cell holds",
       .err_has = {"KEDUZA NOTE: THE NAMES FILE names.txt NAMES ZONE 7 (Typo), WHICH NO CELL OF "
                   "THE ZONE FILE zones.txt HOLDS"},
       .report_has = {right_face_line},
       .prepare =
           [](const fs::path& d) {
             // Zone 1 exists in the typical zone file and zone 7 does not, so one line of the
             // names file is used and the other earns the note. The status stays 0, since a note
             // is not a warning.
             keduza::testing::write_file(d / "names.txt", "zone,name\n1,West\n7,Typo\n");
           },
       .args = {"-q", "--names=names.txt", "-o", "report.txt", "zones.txt", "budget.bin"}},
  };
  // Resources bounded by what is asked for (command line). An address-sanitized
  // program's peak also holds the sanitizer's shadow memory and quarantine
  // (about 3.5 times the release build's 30 MB for 20,000 labels, and it varies
  // with the machine), so there the bound is widened; the release build keeps it.
#if defined(__SANITIZE_ADDRESS__)
  const long long small_run = 300LL << 20;
#else
  // The shift gives 104,857,600 bytes, and the measured peak has to be strictly below it.
  const long long small_run = 100LL << 20;
#endif
  // Built with a writer of its own so that the row can quote exact numbers: the file holds steps 1
  // to 12 of period 1, the message lists the first 5 and counts 7 more.
  BudgetFileWriter twelve_steps(Framing::plain);
  for (int s = 1; s <= 12; ++s) {
    BudgetRecord r = storage();
    r.kstp = s;
    twelve_steps.add(r);
  }
  // Files by connections: a method code or a count the file cannot hold, told
  // as such. The example's CHD record of step 1 starts at byte 37649; its NDAT
  // stands at byte 37777.
  const std::vector<std::string> all_steps = {"-q",         "--steps",   "all",       "-o",
                                              "report.txt", "zones.txt", "budget.bin"};
  // The method code follows the 36-byte header of the record at byte 37649, so it stands at byte
  // 37685, the position the message gives. 7 is one above the highest code accepted in a file by
  // connections.
  v.push_back({.name = "command line method code 7 by connections",
               .zones = example_zones(),
               .budget = example_budget([](std::string& b) { put_int(b, 37649 + 36, 7); }),
               .status = 12,
               .err_has = {"INVALID METHOD CODE 7 (MUST BE 0 TO 6 IN A FILE BY CONNECTIONS) IN THE "
                           "BUDGET FILE AT BYTE 37685"},
               .report = Report::absent,
               .prepare = example_grid,
               .args = all_steps});
  // The largest 32-bit count cannot fit in the file, yet the next record header is still in its
  // place: 37649 + 776 = 38425. The message must use that to say the count is wrong, and err_lacks
  // keeps out the claim that the file was cut. The exit status is left open, but it must agree
  // with what became of the report.
  v.push_back({.name = "command line NDAT past the end of a file that goes on",
               .zones = example_zones(),
               .budget = example_budget([](std::string& b) { put_int(b, 37777, 2147483647); }),
               .status = -1,
               .err_has = {"THE COUNT NDAT 2147483647 AT BYTE 37777 OF THE BUDGET FILE RUNS PAST "
                           "ITS END: WHAT IT SIZES FROM BYTE 37781 ON NEEDS MORE THAN THE 93092 "
                           "BYTES LEFT, YET THE FILE GOES ON (A RECORD HEADER OF THE SAME OR THE "
                           "NEXT STEP AT BYTE 38425)"},
               .report = Report::any,
               .prepare = example_grid,
               .args = all_steps,
               .err_lacks = {"ENDS INSIDE"}});
  // NLIST is the 4-byte integer right after NDAT, hence 37777 + 4. With NDAT intact, the message
  // has to name this count and not the one before it.
  v.push_back({.name = "command line NLIST past the end of a file that goes on",
               .zones = example_zones(),
               .budget = example_budget([](std::string& b) { put_int(b, 37777 + 4, 2147483647); }),
               .status = -1,
               .err_has = {"THE COUNT NLIST 2147483647 AT BYTE 37781 OF THE BUDGET FILE RUNS PAST "
                           "ITS END"},
               .report = Report::any,
               .prepare = example_grid,
               .args = all_steps,
               .err_lacks = {"ENDS INSIDE"}});
  // No count is changed here. The 64-bit reader takes times, names and counts from the wrong
  // offsets of the narrowed record, so a count it reads runs past the end. The header at byte
  // 81877 shows that the file goes on, and the message has to offer the other precision as a
  // cause.
  v.push_back({.name = "command line 32-bit list in the middle of a 64-bit file",
               .zones = example_zones(),
               .budget = example_budget(chd_of_step_2_in_32_bits),
               .status = -1,
               .err_has = {"RUNS PAST ITS END",
                           "(A RECORD HEADER OF THE SAME OR THE NEXT STEP AT BYTE 81877): THE "
                           "COUNT IS WRONG, OR A RECORD IS NOT IN 64-BIT PRECISION, RATHER THAN "
                           "THE FILE CUT SHORT"},
               .report = Report::any,
               .prepare = example_grid,
               .args = all_steps,
               .err_lacks = {"ENDS INSIDE"}});
  // The same counts past the end of a file by faces, on both faces: the
  // dialogue keeps its words.
  BudgetRecord after_past_end = right_face();
  // The same step as the record with the false counts, so its header counts as one of the same or
  // the next step. It is what tells a file that goes on from a file that is cut.
  after_past_end.kstp = 9;
  // The expectations of a cut file are taken over unchanged and one message is added below: the
  // dialogue treats this input as a cut file even though a record follows. The row after it runs
  // the same bytes on the command line, where the count is blamed.
  Case dialogue_goes_on =
      truncated("header claims a body past the end, a record after", Framing::plain,
                budget(Framing::plain, {storage(), past_end, after_past_end}));
  dialogue_goes_on.err_has = {"THE FILE ENDS INSIDE THE RECORD THAT STARTS AT BYTE 53"};
  v.push_back(dialogue_goes_on);
  // The positions follow from records of 52 bytes: the false header starts at byte 53, its body at
  // byte 53 + 36 = 89, and the next record at byte 105. From byte 89 on there are 16 + 52 = 68
  // bytes, against the 4,000,000 that the counts call for.
  v.push_back({.name = "command line header claims a body past the end, a record after",
               .budget = budget(Framing::plain, {storage(), past_end, after_past_end}),
               .status = 4,
               .err_has = {"DAMAGED INPUT (budget.bin): THE COUNT NCOL x NROW x NLAY 1000 x 1000 x "
                           "1 AT BYTE 53 OF THE BUDGET FILE RUNS PAST ITS END: WHAT IT SIZES FROM "
                           "BYTE 89 ON NEEDS MORE THAN THE 68 BYTES LEFT, YET THE FILE GOES ON (A "
                           "RECORD HEADER OF THE SAME OR THE NEXT STEP AT BYTE 105): THE COUNT IS "
                           "WRONG, OR A RECORD IS NOT IN 32-BIT PRECISION"},
               .report_has = {storage_line},
               .args = cli({"zones.txt", "budget.bin"})});
  v.push_back(
      {.name = "command line method code 6 by faces",
       .budget =
           [] {
             // A function called on the spot, because budget() takes only whole-grid records while
             // this file mixes one with a compact record. The compact record starts at byte 53 and
             // its method code follows 36 bytes later, at byte 89.
             BudgetFileWriter w(Framing::plain);
             w.add(storage());
             w.add_compact(compact_wells(6));
             return w.bytes();
           }(),
       .status = 12,
       .err_has = {"INVALID METHOD CODE 6 (MUST BE 0 TO 5 IN A FILE BY FACES) IN THE BUDGET "
                   "FILE AT BYTE 89"},
       .report = Report::absent,
       .args = cli({"zones.txt", "budget.bin"})});
  // A list record's counts: each named for what it is.
  for (const auto& [what, count, per_entry, message] :
       {std::tuple{"list count -1", -1, 1,
                   "INVALID LIST COUNT -1 (MUST NOT BE NEGATIVE) IN THE BUDGET FILE AT BYTE "},
        std::tuple{"0 values per list entry", 1, 0,
                   "INVALID NUMBER OF VALUES PER LIST ENTRY 0 (MUST BE 1 OR MORE) IN THE BUDGET "
                   "FILE AT BYTE "}}) {
    // The record is sound but for one number in each round: first a count of -1 with 1 value per
    // entry, then a count of 1 with 0 values per entry. One real entry is stored either way, so
    // the error can come only from the count. The expected text stops before the byte number.
    BudgetFileWriter w(Framing::plain);
    w.add(storage());
    keduza::testing::CompactRecord wells = compact_wells(5);
    wells.entries = {{1, 1.0, {}}};
    wells.count = count;
    wells.per_entry = per_entry;
    w.add_compact(wells);
    v.push_back({.name = std::string("command line ") + what,
                 .budget = w.bytes(),
                 .status = 12,
                 .err_has = {message},
                 .report = Report::absent,
                 .args = {"-q", "-o", "report.txt", "zones.txt", "budget.bin"}});
  }
  // The list of labels is cut after 10, which leaves 9,990 of 10,000, and EXTRA 00011 must not
  // show up. The CSV file is not shortened: its first and last labels are both looked for, each
  // with the total 1 + 2 + 3 + 4 = 10. The memory bound guards against a cost that grows too fast
  // with the number of labels.
  v.push_back(
      {.name = "10,000 labels without a report row",
       .budget = many_labels(1, 10000),
       .err_has = {"LABELLED \"EXTRA 00010\"",
                   "KEDUZA NOTE: LABELS THAT NO ROW OF THE REPORT TAKES: ... AND 9,990 "
                   "MORE NOT SHOWN\n"},
       .args = {"-q", "--legacy", "-o", "report.txt", "--csv=b.csv", "zones.txt", "budget.bin"},
       .err_lacks = {"EXTRA 00011"},
       .outputs = {"b.csv"},
       .output_has = {{"b.csv", "\n1,1,,,,,EXTRA 00001,10,0,,,,\n"},
                      {"b.csv", "\n1,1,,2,,1,EXTRA 10000,2,0,,,,\n"},
                      {"b.csv", "\n1,1,,,,,EXTRA 10000,10,0,,,,\n"}},
       .peak_memory = small_run});
  // Two different counts are expected: 20,000 labels less 10 shown leaves 19,990 without a report
  // row, and the 10,000 labels of step 1 that step 2 lacks, less 10 shown, leave 9,990. The CSV
  // file must not carry a label of step 1 over into step 2.
  v.push_back({.name = "20,000 labels over two steps",
               .budget = many_labels(2, 10000),
               .status = 4,  // the last step lacks the labels of the one before
               .err_has = {"LABELS THAT NO ROW OF THE REPORT TAKES: ... AND 19,990 MORE NOT SHOWN",
                           "EXTRA 00009, EXTRA 00010 ... AND 9,990 MORE): THE FILE MAY BE CUT"},
               .args = {"-q", "--legacy", "-s", "all", "-o", "report.txt", "--csv=b.csv",
                        "zones.txt", "budget.bin"},
               .outputs = {"b.csv"},
               .output_has = {{"b.csv", "\n1,1,,,,,EXTRA 10000,10,0,,,,\n"},
                              {"b.csv", "\n1,2,,,,,EXTRA 20000,10,0,,,,\n"}},
               .output_lacks = {{"b.csv", "\n1,2,,,,,EXTRA 10000,"}},
               .peak_memory = small_run});
  // 10 of the 13,000 missing steps are named and 12,990 counted. The list is a single argument of
  // 92,893 characters; Linux commonly refuses one of 131,072 bytes or more, so a much longer list
  // would fail before the program starts.
  v.push_back(
      {.name = "13,000 steps asked for, none held",
       .budget = twelve_steps.bytes(),
       .status = 12,
       .err_has = {" THE BUDGET FILE budget.bin HOLDS NO RECORD OF STEP 9:1 9:2 9:3 9:4 9:5 9:6 "
                   "9:7 9:8 9:9 9:10 ... AND 12,990 MORE (PERIOD:STEP)\n",
                   " IT HOLDS 12 STEPS: 1:1 1:2 1:3 1:4 1:5 ... AND 7 MORE; CHOOSE WITH "
                   "--steps"},
       .continuing = 0,
       .report = Report::absent,
       .args = {"-q", "-o", "report.txt", "-s", step_list(9, 1, 13000), "zones.txt", "budget.bin"},
       .err_lacks = {"TIME STEP 11"}});
  // Of 13,001 steps asked for, the file holds 1:1. The other 13,000 give 5 warnings in full, hence
  // continuing at 5, and one line that counts the remaining 12,995. One step found is enough for a
  // report and status 4.
  v.push_back({.name = "13,000 steps asked for, one held",
               .status = 4,
               .err_has = {"KEDUZA WARNING: STEP NOT FOUND: ... AND 12,995 MORE NOT SHOWN\n"},
               .continuing = 5,
               .report_has = {storage_line},
               .args = {"-q", "-o", "report.txt", "-s", "1:1," + step_list(9, 1, 13000),
                        "zones.txt", "budget.bin"}});
  v.push_back({.name = "labels that trim alike are one term, a blank one is (blank)",
               .budget = budget(Framing::plain, {storage(), labelled("            MNW1"),
                                                 labelled("MNW1            ", {1, 1, 1, 1}),
                                                 labelled("", {0.5f, 0.5f, 0.5f, 0.5f})}),
               .args = {"-q", "-o", "report.txt", "--csv=b.csv", "zones.txt", "budget.bin"},
               .outputs = {"b.csv"},
               .output_has = {{"b.csv", "\n1,1,,,,,MNW1,14,0,,,,\n1,1,,,,,(blank),2,0,,,,\n"}}});
  // Both readings of this file end exactly at its last byte, so the choice rests on the label
  // alone and the program has to say so in a note. The zone row has 10 fields because the budget
  // record has 10 cells.
  v.push_back({.name = "precision told only by a label that is not text",
               .replies = counts("1", "1", "10"),
               .zones = selection + control("(10I3)") + "  1  1  1  1  1  2  2  2  2  2\n",
               .budget = label_decides_precision(),
               .err_has = {"KEDUZA NOTE: THE PRECISION OF THE BUDGET FILE \"budget.bin\" IS TOLD "
                           "ONLY BY A LABEL THAT IS NOT TEXT WHERE THE NEXT RECORD WOULD START IN "
                           "SINGLE PRECISION: READ AS DOUBLE PRECISION (64-BIT VALUES); "
                           "--precision=single READS IT THE OTHER WAY\n"},
               .args = {"-q", "-o", "report.txt", "zones.txt", "budget.bin"}});
  // Each framing gets its own seed, 11 to 13, so the three readers are fed different bytes. What
  // they make of them is left open; the run has to end by itself with a known status and leave the
  // report whole or untouched.
  for (int framing = 0; framing < 3; ++framing) {
    v.push_back(
        {.name = "budget file of random bytes, framing " + std::to_string(framing),
         .replies = replies("zones.txt", "budget.bin", "report.txt", std::to_string(framing)),
         .budget = random_bytes(static_cast<unsigned>(11 + framing), 5000),
         .status = -1,
         .report = Report::any});
  }
  return v;
}

using keduza::testing::read_file;

// The search resumes one character after each match, so overlapping matches would count
// separately. The one text it is used for cannot overlap itself, and the result is the number of
// corrective-action lines.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The regular files of a folder (not those in its subfolders) and their bytes.
std::map<std::string, std::string> contents(const fs::path& dir) {
  // The state of a folder as a map, so that two states can be compared with one equality test: a
  // changed byte, a lost file and a new file all make them differ. Sockets, devices and subfolders
  // are passed over.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    // The test for a regular file follows symbolic links, so a link to an input is listed under
    // its own name with the bytes of its target.
    if (e.is_regular_file()) files[e.path().filename().string()] = read_file(e.path());
    // A pipe is recorded by name alone. Opening one to read it would block for good, since nobody
    // writes to it.
    if (e.is_fifo()) files[e.path().filename().string()] = "(pipe)";
  }
  return files;
}

// Each row goes through run_once, which sets up a folder, records its state, runs the program and
// then checks in turn the exit, the messages, the other files and the report. The folder is new
// for each run, so rows and runs share nothing and may go in any order.
class BadInputMatrix : public ::testing::TestWithParam<Case> {
 protected:
  // One run in a fresh folder; `existing` places the previous report first.
  void run_once(const Case& c, bool existing) {
    SCOPED_TRACE(existing ? "over an existing report" : "without a report");
    ScratchDir dir;
    // Present in every run, since rows use it in several ways: as a zone file, budget file or
    // report that turns out to be a folder, inside the path folder/../budget.bin, and as the place
    // for a file too large to compare.
    fs::create_directory(dir.file("folder"));
    if (c.zones) keduza::testing::write_file(dir.file(c.zone_name), *c.zones);
    if (c.budget) keduza::testing::write_file(dir.file("budget.bin"), *c.budget);
    // Comes after the inputs because a hard link can be made only to a file that exists, and
    // before the state is recorded so that what it makes counts as part of the folder. A fatal
    // assertion inside it leaves the function it stands in, not this one.
    if (c.prepare) c.prepare(dir.path());
    const fs::path report = dir.file("report.txt");
    if (existing) keduza::testing::write_file(report, previous);
    // Replaces all permission bits by read for the owner. The report must exist by now, or this
    // call throws; the test body sees to that by running such rows only with existing set.
    if (c.readonly_report) fs::permissions(report, fs::perms::owner_read);
    // Taken when the setup is complete and before the program starts. A file placed later than
    // this would be reported as left behind by the program.
    const std::map<std::string, std::string> before = contents(dir.path());

    ProcessOptions options;
    // The names in replies and arguments are relative, so they are looked up in the scratch folder
    // and outputs land there too.
    options.cwd = dir.path().string();
    options.file_size = c.file_size;
    options.close_stdout = c.close_stdout;
    options.close_stderr = c.close_stderr;
    std::vector<std::string> command{KEDUZA_BINARY};
    command.insert(command.end(), c.args.begin(), c.args.end());
    // Three ways to start the program. With arguments, standard input is empty; without them the
    // replies are sent; with a path, a shell opens it as standard input. There $0 is the program
    // and $1 the path, and exec replaces the shell, so the status and signal are those of the
    // program itself.
    const ProcessResult r =
        !c.args.empty() ? run_process(command, "", options)
        : c.stdin_path.empty()
            ? run_process({KEDUZA_BINARY}, c.replies, options)
            : run_process({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", KEDUZA_BINARY, c.stdin_path},
                          "", options);
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);
    if (c.readonly_report) fs::permissions(report, fs::perms::owner_all, fs::perm_options::add);

    // Fatal on purpose: it leaves run_once here, as the messages and files of a run that had to be
    // stopped tell nothing useful.
    ASSERT_FALSE(r.timed_out);
    // Catches crashes, and also a run killed for writing past the file-size limit: the system
    // sends SIGXFSZ then, whose default is to end the process. The row about that limit expects
    // status 12 and a message instead, so the program has to survive the signal.
    ASSERT_EQ(r.signal, 0) << r.err;
    if (c.status >= 0) {
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
    } else {
      // Even random bytes must lead to one of the program's own statuses. Status 2 is not among
      // them, since it stands for wrong usage and no row with open status has a wrong command
      // line.
      EXPECT_TRUE(r.status == 0 || r.status == 4 || r.status == 8 || r.status == 12) << r.status;
    }
    for (const std::string& s : c.out_has) EXPECT_NE(r.out.find(s), std::string::npos) << r.out;
    for (const std::string& s : c.err_has) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
    for (const std::string& s : c.err_lacks) {
      // Only the first 4000 characters are printed on failure, because rows with this check can
      // produce very long messages.
      EXPECT_EQ(r.err.find(s), std::string::npos) << r.err.substr(0, 4000);
    }
    if (c.peak_memory > 0) {
      EXPECT_LT(r.peak_memory, c.peak_memory);
    }
    // Diagnostics belong on standard error, and a clean run has none (notes aside).
    EXPECT_EQ(r.out.find(corrective), std::string::npos) << r.out;
    // With status 0 each line on standard error must be a note. Rows with an open status are not
    // checked here even if they end with 0.
    if (c.status == 0) {
      std::istringstream err(r.err);
      // Read line by line, so a stray line between two notes is found as well; an empty line fails
      // too.
      for (std::string line; std::getline(err, line);) {
        // The command line's progress aside.
        if (!c.args.empty() && (line.starts_with("grid ") || line.starts_with("period "))) continue;
        // A search backwards from position 0 can match only at the start of the line, so this asks
        // whether the line begins with the prefix.
        EXPECT_EQ(line.rfind("KEDUZA NOTE: ", 0), 0u) << line;
      }
    }
    if (c.continuing >= 0) {
      // The count must match exactly, so a warning too many fails just as one too few. Rows that
      // expect 5 for a larger number of faults check in this way that the list of messages is cut
      // off.
      EXPECT_EQ(occurrences(r.err, corrective), static_cast<std::size_t>(c.continuing)) << r.err;
    }

    // Every other file as it was, and none left behind (a temporary file).
    std::map<std::string, std::string> after = contents(dir.path());
    // The report is judged on its own further down, so it is taken out of both states here. It is
    // in the earlier state only for the run over an existing report.
    after.erase("report.txt");
    for (const std::string& name : c.outputs) {
      // After other statuses an output may be missing without failing the test, and one that was
      // written is not taken for a leftover either.
      if (r.status == 0 || r.status == 4) {
        EXPECT_TRUE(after.contains(name)) << name;
      }
      after.erase(name);
    }
    for (const auto& [name, s] : c.output_has) {
      EXPECT_NE(read_file(dir.file(name)).find(s), std::string::npos) << name << ": " << s;
    }
    for (const auto& [name, s] : c.output_lacks) {
      EXPECT_EQ(read_file(dir.file(name)).find(s), std::string::npos) << name << ": " << s;
    }
    std::map<std::string, std::string> others = before;
    others.erase("report.txt");
    // Names and bytes both have to agree. This one comparison shows that inputs were not
    // overwritten, also where the report was given the name of an input or of a link to one, and
    // that no temporary file remains.
    EXPECT_EQ(after, others);

    const bool exists = fs::exists(report);
    // A missing report gives an empty text, which does not start with the report head and so
    // counts as not written below.
    const std::string text = exists ? read_file(report) : std::string();
    Report expected = c.report;
    if (expected == Report::any) {
      // Whatever the outcome, a report is either written whole or not touched.
      const bool whole = text.rfind(report_head, 0) == 0;
      // The conditional applies to the whole chain of statuses. Status 8 comes both with a report
      // and without one, so the text decides there. A partial report then counts as absent and
      // fails below: it is neither the earlier text nor a missing file.
      expected = r.status == 0 || r.status == 4 || (r.status == 8 && whole) ? Report::written
                                                                            : Report::absent;
    }
    switch (expected) {
      case Report::written:
        // Fatal, so that a missing report gives one clear failure and not one for every text
        // looked for in it.
        ASSERT_TRUE(exists);
        EXPECT_EQ(text.rfind(report_head, 0), 0u) << text.substr(0, 200);
        // This progress line belongs to the dialogue. It cannot be expected from the command line
        // or when standard output was closed before the start.
        if (!c.close_stdout && c.args.empty()) {
          EXPECT_NE(r.out.find(" WRITING FLOWS BETWEEN SUBREGIONS\n"), std::string::npos);
        }
        for (const std::string& s : c.report_has) EXPECT_NE(text.find(s), std::string::npos) << s;
        for (const std::string& s : c.report_lacks) EXPECT_EQ(text.find(s), std::string::npos) << s;
        break;
      case Report::absent:
        // Over an existing report the bytes must be the earlier ones, which rules out a file
        // emptied or half replaced by a run that failed. Without one, no file may have been made,
        // not even an empty one.
        if (existing) {
          EXPECT_EQ(text, previous);
        } else {
          EXPECT_FALSE(exists);
        }
        break;
      // Not reached, since this value was turned into one of the other two above. It is here so
      // that the switch names every enumerator.
      case Report::any:
        break;
    }
  }
};

TEST_P(BadInputMatrix, Row) {
  const Case& c = GetParam();
  if (!c.skip.empty()) GTEST_SKIP() << c.skip;
  // Root may write to a file whatever its permission bits say, so the failure this row expects
  // would not come about.
  if (c.readonly_report && ::geteuid() == 0) GTEST_SKIP() << "root can write a read-only file";
  // The run without a report comes first. A fatal failure in it ends only that call of run_once,
  // so the run over an existing report still takes place.
  if (!c.readonly_report) run_once(c, false);
  run_once(c, true);
}

// GoogleTest accepts only letters, digits and underscores in the name of a parameter and refuses
// duplicates, so the sentence that names a row is converted first.
std::string test_name(const ::testing::TestParamInfo<Case>& info) {
  return keduza::testing::case_name(info.param.name);
}

// GoogleTest calls cases() when it registers the tests, after the global strings of this file are
// built, so rows may use those strings. All rows are made then, with the example files read and
// the large inputs held in memory, even if a filter picks a single test.
INSTANTIATE_TEST_SUITE_P(BadInput, BadInputMatrix, ::testing::ValuesIn(cases()), test_name);

}  // namespace
