#include "driver/run.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "budget/tables.hpp"
#include "driver/guard.hpp"
#include "driver/reportfile.hpp"
#include "input/budgetfile.hpp"
#include "input/scan.hpp"
#include "input/zonefile.hpp"
#include "report/report.hpp"
#include "textio/diagnostics.hpp"
#include "textio/lines.hpp"
#include "textio/reading.hpp"

namespace keduza::driver {
namespace {

using budget::Accumulators;
using budget::Grid;
using textio::Diagnostics;
using textio::LineReader;
using textio::LineWriter;

constexpr std::int64_t max_cells = 2147483647;
// Below this many cells a record is accounted in well under a millisecond:
// a second thread would not pay for itself.
constexpr std::size_t two_thread_cells = std::size_t{1} << 16;

struct Replies {
  std::string zone_file;
  std::string budget_file;
  std::string report_file;
  std::int32_t NLAY = 0;
  std::int32_t NROW = 0;
  std::int32_t NCOL = 0;
  std::int32_t framing = 0;
};

// Everything a run owns after the dialogue.
struct Run {
  LineReader& con;
  LineWriter& console;
  Diagnostics& diag;
  std::FILE* err;  // safety (issue 12): why a budget file cannot be read is told here
  const Replies& replies;
  Grid grid;
  Accumulators& acc;
  std::span<std::int32_t> IA;
  std::span<float> B;
  std::span<float> B2;  // empty: the zone file and the records are read on one thread
  int helpers;          // threads besides the calling one that render the report
};

Replies dialogue(LineReader& con, LineWriter& console, Diagnostics& diag) {
  Replies r;
  console.free({});
  console.free({"KEDUZA"});
  console.free({});
  console.free({"ENTER THE NAME OF THE SUBREGION SPECIFICATION FILE: "});
  r.zone_file = textio::read_name_reply(con, diag);
  console.free({"ENTER THE NAME OF THE UNFORMATTED BUDGET FILE: "});
  r.budget_file = textio::read_name_reply(con, diag);
  console.free({"ENTER THE FILE NAME FOR SAVING THE BUDGET REPORT: "});
  r.report_file = textio::read_name_reply(con, diag);
  console.free({"ENTER THE NUMBER OF LAYERS: "});
  r.NLAY = textio::read_int_reply(con, r.NLAY, diag);
  console.free({"ENTER THE NUMBER OF ROWS: "});
  r.NROW = textio::read_int_reply(con, r.NROW, diag);
  console.free({"ENTER THE NUMBER OF COLUMNS: "});
  r.NCOL = textio::read_int_reply(con, r.NCOL, diag);
  console.free({"ENTER THE BINARY FORMAT: "});
  console.free({"0=TRANSPARENT, 1=LF95 UNFORMATTED, 2=LF77 UNFORMATTED"});
  r.framing = textio::read_int_reply(con, r.framing, diag);
  return r;
}

// The program's own failures: one console line, then the stop with status 12.
[[noreturn]] void fail(LineWriter& console, Diagnostics& diag,
                       std::initializer_list<textio::FreeItem> message) {
  console.free(message);
  diag.stop(12);
}

// The tables have fixed capacities and the scan needs a known framing: replies
// outside them are refused before any file is touched.
void check_replies(const Replies& r, LineWriter& console, Diagnostics& diag) {
  auto refuse = [&](std::string_view what, std::int32_t value, std::string_view limit) {
    fail(console, diag, {what, value, limit});
  };
  if (r.NLAY < 1 || r.NLAY > budget::max_layers) {
    refuse("THE NUMBER OF LAYERS", r.NLAY, "IS OUTSIDE THE LIMITS 1 TO 80.");
  }
  if (r.NROW < 1) refuse("THE NUMBER OF ROWS", r.NROW, "IS BELOW THE LIMIT 1.");
  if (r.NCOL < 1) refuse("THE NUMBER OF COLUMNS", r.NCOL, "IS BELOW THE LIMIT 1.");
  const Grid grid{r.NCOL, r.NROW, r.NLAY};
  if (grid.cells() > max_cells) {
    fail(console, diag,
         {"THE GRID HAS TOO MANY CELLS: COLUMNS x ROWS x LAYERS MUST NOT EXCEED",
          static_cast<std::int32_t>(max_cells)});
  }
  if (r.framing < 0 || r.framing > 2) {
    refuse("THE BINARY FORMAT", r.framing, "IS NOT 0, 1 OR 2.");
  }
}

// A generous estimate of the report's size, so it is built without regrowth.
std::size_t report_size(std::int32_t NREG, std::int32_t NLAY) {
  const auto regions = static_cast<std::size_t>(NREG);
  const std::size_t strips = regions / 11 + 1;
  return 4096 + regions * (static_cast<std::size_t>(NLAY) * 1130 + 1300) +
         strips * (regions + 3) * 130;
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using CellArray = std::unique_ptr<T[], FreeDeleter>;

// A cell array, or null when memory is exhausted. Large arrays ask for huge
// pages: a million-cell grid then costs a few page faults instead of thousands.
template <class T>
CellArray<T> allocate_cells(std::size_t cells) {
  constexpr std::size_t huge = std::size_t{2} << 20;
  const std::size_t bytes = std::max<std::size_t>(cells * sizeof(T), sizeof(T));
  if (bytes < huge) return CellArray<T>(static_cast<T*>(std::malloc(bytes)));
  const std::size_t rounded = (bytes + huge - 1) / huge * huge;
  void* p = std::aligned_alloc(huge, rounded);
  if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
  return CellArray<T>(static_cast<T*>(p));
}

void no_match(LineWriter& console, Diagnostics& diag) {
  console.free({"ERRORS ARE FOUND WHILE READING THE FILE \"BUDGET.DAT\""});
  console.free({"THE ERRORS CAN BE CAUSED BY THE FOLLOWING REASONS:"});
  console.free({"1. BUDGET.DAT IS NOT AVAILABLE"});
  console.free({"2. DATA FOR THE SELECTED STRESS PERIOD OR TIME STEP"});
  fail(console, diag, {"   ARE NOT FOUND IN THE FILE \"BUDGET.DAT\""});
}

// Threads besides the calling one that render the report: one per further core, up to three.
int helper_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? static_cast<int>(std::min(cores - 1, 3u)) : 0;
}

void compute(Run& run) {
  LineWriter& console = run.console;
  Diagnostics& diag = run.diag;

  const std::string zone_name = textio::file_name(run.replies.zone_file, 2, run.con, console, diag);
  const input::Selection sel =
      input::read_zone_file(zone_name, run.grid, run.IA, diag, !run.B2.empty());
  const std::int32_t NREG = input::highest_zone(run.IA);
  if (const auto cell = input::first_zone_above(run.IA, run.grid, budget::max_regions)) {
    fail(console, diag,
         {"ZONE NUMBER", cell->zone, "AT LAYER", cell->layer, "ROW", cell->row, "COLUMN",
          cell->column, "EXCEEDS THE LIMIT OF", budget::max_regions, "SUBREGIONS."});
  }

  const std::string report_name =
      textio::file_name(run.replies.report_file, 33, run.con, console, diag);
  ReportFile report_file;
  std::string error;
  // Safety (issue 12): a report that is one of the inputs is refused before
  // anything is written; the budget file is checked once its name is known.
  const std::array<std::string, 1> inputs{zone_name};
  if (!report_file.open(report_name, error, inputs)) fail(console, diag, {error});

  // The tables are still as constructed (all zero): nothing adds to them before the scan.

  const std::string budget_name =
      textio::file_name(run.replies.budget_file, 2, run.con, console, diag);
  if (!report_file.check_input(budget_name, error)) fail(console, diag, {error});  // issue 12
  const auto framing = static_cast<input::Framing>(run.replies.framing);
  const bool found = input::scan_budget_file(budget_name, framing, sel, run.grid, run.IA, run.B,
                                             run.acc, console, diag, run.B2);
  if (!found) {
    // Safety (issue 12): why the file could not be read at all, on standard error.
    if (std::string why; !input::BudgetReader::open(budget_name, framing, &why)) {
      static_cast<void>(std::fprintf(run.err, "KEDUZA: THE BUDGET FILE %s CANNOT BE READ: %s\n",
                                     budget_name.c_str(), why.c_str()));
    }
    no_match(console, diag);
  }

  // The report goes straight to its destination in large chunks while it is
  // rendered; only where no temporary file can be made is it held whole.
  std::FILE* stream = report_file.stream(error);
  if (stream == nullptr && !error.empty()) fail(console, diag, {error});
  LineWriter report(textio::LineEnd::crlf, stream, std::size_t{1} << 20);
  if (stream == nullptr) report.reserve(report_size(NREG, run.grid.nlay));
  // The record buffers are done with: the report's parts are rendered into them.
  const std::span<float> done = run.B2.empty() ? run.B : run.B2;
  const std::span<char> scratch(reinterpret_cast<char*>(done.data()), done.size_bytes());
  const report::ReportParts parts(run.acc, sel.kstp, sel.kper, run.grid.nlay, NREG, run.IA,
                                  run.grid.ncol, run.grid.nrow);
  constexpr std::array<std::string_view, 4> sections{
      "WRITING WATER BUDGET OF EACH REGION WITHIN EACH LAYER",
      "WRITING WATER BUDGET OF EACH REGION", "WRITING WATER BUDGET OF THE ENTIRE MODEL",
      "WRITING FLOWS BETWEEN SUBREGIONS"};
  report::write_parts(
      parts, report,
      [&](int section) { console.free({sections[static_cast<std::size_t>(section - 1)]}); },
      run.helpers, scratch);

  // Safety (issue 12): the message names the file after a blank and gives the system's reason.
  if (!report.flush()) fail(console, diag, {report_file.write_error(errno)});
  if (!report_file.commit(report.text(), error)) fail(console, diag, {error});
}

int run_dialogue(std::FILE* in, LineWriter& console, Diagnostics& diag, std::FILE* err) {
  LineReader con(in, "console");
  const Replies replies = dialogue(con, console, diag);
  check_replies(replies, console, diag);

  // The tables (about 3 MB) live in huge pages too and are cleared by construction.
  CellArray<Accumulators> acc_memory = allocate_cells<Accumulators>(1);
  if (!acc_memory) throw std::bad_alloc();
  Accumulators* acc = new (acc_memory.get()) Accumulators();

  const Grid grid{replies.NCOL, replies.NROW, replies.NLAY};
  const auto cells = static_cast<std::size_t>(grid.cells());
  auto out_of_memory = [&](std::string_view array) {
    console.free({"Errors occur while allocating memory for ", array, "."});
    fail(console, diag, {"Error number:", 912});
  };
  const CellArray<std::int32_t> IA = allocate_cells<std::int32_t>(cells);
  if (!IA) out_of_memory("IA");
  const CellArray<float> B = allocate_cells<float>(cells);
  if (!B) out_of_memory("B");

  // A second record buffer lets records be accounted side by side (and the
  // zone file be read on two threads); without the memory, or for a small
  // grid, one thread does it all.
  const int helpers = helper_threads();
  CellArray<float> B2;
  if (cells >= two_thread_cells && helpers > 0) B2 = allocate_cells<float>(cells);

  Run run{con,
          console,
          diag,
          err,
          replies,
          grid,
          *acc,
          std::span<std::int32_t>(IA.get(), cells),
          std::span<float>(B.get(), cells),
          std::span<float>(B2.get(), B2 ? cells : 0),
          helpers};
  compute(run);
  return diag.status();
}

constexpr std::string_view usage_text =
    R"(Usage: keduza
       keduza --help | --version

KEDUZA computes subregional water budgets of a layered groundwater-flow model.
It takes no arguments: it asks on the console (or reads from standard input,
one reply per line, e.g. `keduza < replies.txt`) for
  1. the subregion specification file (selection line, then per layer a
     control line with the row layout in columns 21-40 and the zone rows),
  2. the budget file (binary cell-by-cell budget records),
  3. the report file to write (created or replaced),
  4. the number of layers (1-80), 5. rows, 6. columns,
  7. the binary format: 0 plain, 1 marker (record markers), 2 segmented.
Zone numbers above 250 are refused.

Exit status: 0 clean run; 4 a warning was issued; 8 an error was issued
(or the 10th error of a kind ended the run); 12 the run failed.
)";

}  // namespace

int MAIN(std::FILE* in, std::FILE* out, std::FILE* err) {
  LineWriter console(textio::LineEnd::lf, out);
  Diagnostics diag(err);
  try {
    return run_dialogue(in, console, diag, err);
  } catch (const textio::RunStopped& stopped) {
    return stopped.status;
  } catch (const std::bad_alloc&) {
    console.free({"Errors occur while allocating memory."});
    console.free({"Error number:", 912});
    return 12;
  } catch (const std::exception& e) {
    console.free({"KEDUZA STOPPED:", std::string_view(e.what())});
    return 12;
  }
}

// Safety (issue 12): text for standard output, or a message on standard error
// and status 12 when it cannot be written (a full device, a closed output).
int print_or_fail(const std::string& text, bool out_closed) {
  int failed = out_closed ? EBADF : 0;
  if (failed == 0 && (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)) {
    failed = errno;
  }
  if (failed == 0) return 0;
  static_cast<void>(
      std::fprintf(stderr, "keduza: cannot write to standard output: %s\n", std::strerror(failed)));
  return 12;
}

int main_entry(int argc, char** argv) {
  // Safety (issue 12): descriptors 0-2 open before any file is, and signals
  // that end the run remove its temporary files (see driver/guard.hpp).
  const StandardDescriptors closed = open_standard_descriptors();
  install_signal_cleanup();
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (arg == "--help" || arg == "-h") {
      return print_or_fail(std::string(usage_text), closed.out_closed);
    }
    if (arg == "--version") {
      return print_or_fail(std::string("keduza ") + KEDUZA_VERSION + "\n", closed.out_closed);
    }
    static_cast<void>(
        std::fprintf(stderr,
                     "keduza: unexpected argument '%s'; KEDUZA takes its input from the console "
                     "(see keduza --help)\n",
                     argv[1]));
    return 2;
  }
  return MAIN(stdin, stdout, stderr);
}

}  // namespace keduza::driver
