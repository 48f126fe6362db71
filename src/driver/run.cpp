#include "driver/run.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "budget/accounting.hpp"
#include "budget/connection_tables.hpp"
#include "budget/exact_tables.hpp"
#include "budget/figures.hpp"
#include "budget/legacy_figures.hpp"
#include "budget/presence.hpp"
#include "budget/tables.hpp"
#include "budget/terms.hpp"
#include "budget/workers.hpp"
#include "driver/checks.hpp"
#include "driver/cli.hpp"
#include "driver/connections.hpp"
#include "driver/guard.hpp"
#include "driver/plan.hpp"
#include "driver/reportfile.hpp"
#include "driver/stop.hpp"
#include "exec/pool.hpp"
#include "input/budgetfile.hpp"
#include "input/format.hpp"
#include "input/names.hpp"
#include "input/scan.hpp"
#include "input/text_input.hpp"
#include "input/zonefile.hpp"
#include "report/csv.hpp"
#include "report/page.hpp"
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

// What a run talks through: the console (standard output in the dialogue,
// standard error on the command line), the diagnostics, and in the dialogue
// the replies, from which a blank file name is asked for again.
struct Io {
  LineWriter& console;
  Diagnostics& diag;
  LineReader* replies = nullptr;
  StandardDescriptors standard;  // which of them were open when the program started
};

RunPlan dialogue(LineReader& con, LineWriter& console, Diagnostics& diag) {
  RunPlan r;
  r.dialogue = true;
  console.free_form_line({});
  console.free_form_line({"KEDUZA"});
  console.free_form_line({});
  console.free_form_line({"ENTER THE NAME OF THE SUBREGION SPECIFICATION FILE: "});
  r.zone_file = textio::read_name_reply(con, diag);
  console.free_form_line({"ENTER THE NAME OF THE UNFORMATTED BUDGET FILE: "});
  r.budget_file = textio::read_name_reply(con, diag);
  console.free_form_line({"ENTER THE FILE NAME FOR SAVING THE BUDGET REPORT: "});
  r.report = textio::read_name_reply(con, diag);
  budget::Grid grid;
  console.free_form_line({"ENTER THE NUMBER OF LAYERS: "});
  grid.nlay = textio::read_int_reply(con, grid.nlay, diag);
  console.free_form_line({"ENTER THE NUMBER OF ROWS: "});
  grid.nrow = textio::read_int_reply(con, grid.nrow, diag);
  console.free_form_line({"ENTER THE NUMBER OF COLUMNS: "});
  grid.ncol = textio::read_int_reply(con, grid.ncol, diag);
  r.grid = grid;
  console.free_form_line({"ENTER THE BINARY FORMAT: "});
  console.free_form_line({"0=TRANSPARENT, 1=LF95 UNFORMATTED, 2=LF77 UNFORMATTED"});
  std::int32_t framing = 0;
  framing = textio::read_int_reply(con, framing, diag);
  r.framing = static_cast<input::Framing>(framing);
  return r;
}

// The tables have fixed capacities and the scan needs a known framing: replies
// outside them are refused before any file is touched.
void check_grid(const Grid& g, input::Framing framing, LineWriter& console, Diagnostics& diag) {
  auto refuse = [&](std::string_view what, std::int32_t value, std::string_view limit) {
    stop_run(console, diag, {what, value, limit});
  };
  if (g.nlay < 1 || g.nlay > budget::max_layers) {
    refuse("THE NUMBER OF LAYERS", g.nlay, "IS OUTSIDE THE LIMITS 1 TO 80.");
  }
  if (g.nrow < 1) refuse("THE NUMBER OF ROWS", g.nrow, "IS BELOW THE LIMIT 1.");
  if (g.ncol < 1) refuse("THE NUMBER OF COLUMNS", g.ncol, "IS BELOW THE LIMIT 1.");
  if (g.cells() > budget::max_cells) {
    stop_run(console, diag,
             {"THE GRID HAS TOO MANY CELLS: COLUMNS x ROWS x LAYERS MUST NOT EXCEED",
              static_cast<std::int32_t>(budget::max_cells)});
  }
  const auto code = static_cast<std::int32_t>(framing);
  if (code < 0 || code > 2) refuse("THE BINARY FORMAT", code, "IS NOT 0, 1 OR 2.");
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

std::string step_text(const budget::TimeStep& s) {
  return "STRESS PERIOD " + std::to_string(s.period) + ", TIME STEP " + std::to_string(s.step);
}

// Why the budget file gave no record: on standard error, beside the dialogue's
// block (its one selected step; the command line says it in its own words).
void tell_why_nothing(const std::string& path, const input::StepChoice& choice,
                      const input::FoundSteps& found, Diagnostics& diag) {
  if (!found.reader) {
    diag.note("THE BUDGET FILE \"" + path + "\" CANNOT BE READ: " + found.why);
    return;
  }
  std::string asked;
  if (choice.kind == input::StepChoice::Kind::listed) {
    for (const budget::TimeStep& s : choice.listed) {
      asked += asked.empty() ? "" : "; ";
      asked += step_text(s);
    }
  }
  std::string held;
  for (const budget::TimeStep& s : found.held) {
    held += held.empty() ? "" : "; ";
    held += step_text(s);
  }
  if (found.held_count > static_cast<std::int64_t>(found.held.size())) held += "; ...";
  diag.note("THE BUDGET FILE \"" + path + "\" HOLDS NO RECORD OF " +
            (asked.empty() ? std::string("ANY STEP") : asked));
  diag.note("IT HOLDS " + std::to_string(found.held_count) +
            (found.held_count == 1 ? " STEP" : " STEPS") + (held.empty() ? "" : ": " + held));
}

[[noreturn]] void no_match(LineWriter& console, Diagnostics& diag) {
  console.free_form_line({"ERRORS ARE FOUND WHILE READING THE FILE \"BUDGET.DAT\""});
  console.free_form_line({"THE ERRORS CAN BE CAUSED BY THE FOLLOWING REASONS:"});
  console.free_form_line({"1. BUDGET.DAT IS NOT AVAILABLE"});
  console.free_form_line({"2. DATA FOR THE SELECTED STRESS PERIOD OR TIME STEP"});
  stop_run(console, diag, {"   ARE NOT FOUND IN THE FILE \"BUDGET.DAT\""});
}

// "BUDGET CSV FILE" as what goes to a descriptor: "BUDGET CSV".
std::string without_file(const std::string& what) {
  constexpr std::string_view file = " FILE";
  return what.ends_with(file) ? what.substr(0, what.size() - file.size()) : what;
}

// One output of the run: complete or not at all. A file is written through a
// temporary beside it, or held and written in place where no temporary can be
// made; "-" (or the file behind it) goes through standard output, the file
// behind standard error through that.
class Output {
 public:
  Output(std::string what, textio::LineEnd end) : end_(end), file_(std::move(what)) {}
  bool wanted() const { return !name_.empty(); }

  // Checks the file can be written, without making or changing it; refused
  // when it is one of `inputs` or the same file as an output opened before.
  void open(const std::string& name, std::span<const std::string> inputs,
            std::span<const Output* const> before, const Io& io) {
    name_ = name;
    through_ = standard_descriptor(name_, !io.standard.out_closed, !io.standard.err_closed);
    if (through_ != Descriptor::none) return;
    std::string error;
    if (!file_.open(name_, error, inputs)) stop_run(io.console, io.diag, {error});
    for (const Output* other : before) {
      if (other->wanted() && other->through_ == Descriptor::none && file_.same_file(other->file_)) {
        stop_run(io.console, io.diag,
                 {std::string_view("THE " + other->file_.what() + " " + other->name_ + " AND THE " +
                                   file_.what() + " " + name_ +
                                   " ARE THE SAME FILE: NOTHING IS WRITTEN")});
      }
    }
  }

  // An input whose name is known only now must not be this output.
  void check_input(const std::string& input, LineWriter& console, Diagnostics& diag) const {
    std::string error;
    if (wanted() && through_ == Descriptor::none && !file_.check_input(input, error)) {
      stop_run(console, diag, {error});
    }
  }

  // The writer, from the first use on; `held_size` reserves memory for a held text.
  LineWriter& writer(LineWriter& console, Diagnostics& diag, std::size_t held_size) {
    if (writer_) return *writer_;
    if (through_ != Descriptor::none) {
      std::FILE* stream = through_ == Descriptor::output ? stdout : stderr;
      writer_ = std::make_unique<LineWriter>(end_, stream, std::size_t{1} << 20);
      return *writer_;
    }
    std::string error;
    std::FILE* stream = file_.stream(error);
    if (stream == nullptr && !error.empty()) stop_run(console, diag, {error});
    writer_ = std::make_unique<LineWriter>(end_, stream, std::size_t{1} << 20);
    if (stream == nullptr) writer_->reserve(held_size);
    return *writer_;
  }

  // Everything written: the first of the two steps that end the run's outputs.
  // Empty, or the message why not.
  std::string complete() {
    if (!writer_) return {};
    if (through_ != Descriptor::none) {
      std::FILE* stream = through_ == Descriptor::output ? stdout : stderr;
      int err = writer_->flush() ? 0 : writer_->error();
      if (err == 0 && std::fflush(stream) != 0) err = errno;
      if (err == 0) return {};
      return "CANNOT WRITE THE " + without_file(file_.what()) + " TO " +
             (through_ == Descriptor::output ? "STANDARD OUTPUT: " : "STANDARD ERROR: ") +
             std::strerror(err);
    }
    if (!writer_->flush()) return file_.write_error(writer_->error());
    std::string error;
    file_.complete(writer_->text(), error);
    return error;
  }

  // Puts the completed output in place (renames it over the old file). Empty,
  // or the message why not.
  std::string commit() {
    std::string error;
    if (writer_ && through_ == Descriptor::none) file_.commit(writer_->text(), error);
    return error;
  }

  // Drops an output not committed; adds to `error` a temporary file it leaves.
  void drop(std::string& error) {
    if (through_ != Descriptor::none) return;
    const std::string left = file_.drop();
    if (!left.empty()) error += "; " + left;
  }

 private:
  std::string name_;
  textio::LineEnd end_;
  Descriptor through_ = Descriptor::none;
  OutputFile file_;
  std::unique_ptr<LineWriter> writer_;
};

// A set of the five tables, cleared by construction; in huge pages too (about 3 MB).
CellArray<Accumulators> new_tables() {
  CellArray<Accumulators> memory = allocate_cells<Accumulators>(1);
  if (!memory) throw std::bad_alloc();
  new (memory.get()) Accumulators();
  return memory;
}

// What one run owns once its grid is known: the zones and the record buffers
// (32-bit values; 64-bit ones too when exact sums read a 64-bit file).
struct Cells {
  CellArray<std::int32_t> zones;
  CellArray<float> values;
  CellArray<float> spare;
  CellArray<double> wide_values;
  budget::Workers workers;
};

Cells allocate(const Grid& grid, exec::Pool& pool, LineWriter& console, Diagnostics& diag) {
  Cells c;
  const auto cells = static_cast<std::size_t>(grid.cells());
  auto out_of_memory = [&](std::string_view array) {
    console.free_form_line({"Errors occur while allocating memory for ", array, "."});
    stop_run(console, diag, {"Error number:", 912});
  };
  c.zones = allocate_cells<std::int32_t>(cells);
  if (!c.zones) out_of_memory("IA");
  c.values = allocate_cells<float>(cells);
  if (!c.values) out_of_memory("B");
  // A second record buffer lets records be accounted side by side (and the
  // zone file be read in two halves); without the memory, or for a small grid
  // or a pool without workers, one lane does it all.
  c.workers.pool = &pool;
  if (c.workers.wants_spare(cells)) {
    c.spare = allocate_cells<float>(cells);
    if (c.spare) c.workers.spare = std::span<float>(c.spare.get(), cells);
  }
  // The report is rendered into the record buffer the accounting leaves last.
  const std::span<float> done =
      c.workers.two_lanes() ? c.workers.spare : std::span<float>(c.values.get(), cells);
  c.workers.scratch = std::span<char>(reinterpret_cast<char*>(done.data()), done.size_bytes());
  return c;
}

// The file name of a reply: in the dialogue a blank one is asked for again.
std::string resolve(const std::string& reply, int unit, Io& io) {
  if (io.replies == nullptr) return reply;
  return textio::file_name(reply, unit, *io.replies, io.console, io.diag);
}

// The dialogue's precision (the command line has settled it already): as the
// file's first record shows it; single, with a note, when it cannot be told.
input::Precision dialogue_precision(const RunPlan& plan, const BudgetOpen& file,
                                    const std::string& budget, Diagnostics& diag) {
  if (plan.precision) return *plan.precision;
  const std::optional<input::FormatFit> fit =
      input::probe_budget_file(file.file).fit_in(*plan.framing);
  if (fit && !fit->precision_known) {
    diag.note("THE PRECISION OF THE BUDGET FILE \"" + budget +
              "\" CANNOT BE TOLD FROM IT: READ AS SINGLE PRECISION (32-BIT VALUES)");
  }
  return fit ? fit->precision : input::Precision::single;
}

constexpr std::array<std::string_view, 4> sections{
    "WRITING WATER BUDGET OF EACH REGION WITHIN EACH LAYER", "WRITING WATER BUDGET OF EACH REGION",
    "WRITING WATER BUDGET OF THE ENTIRE MODEL", "WRITING FLOWS BETWEEN SUBREGIONS"};

// A run resolved: every choice made that can be made before a file is read.
struct Run {
  RunPlan plan;  // as asked, the framing and grid settled
  Grid grid;
  bool exact = false;  // exact sums and terms from the file; else the dialogue's figures
  std::optional<ConnectionGrid> connections;  // a budget file by connections: its grid file
  BudgetOpen budget;  // the command line's budget file, opened once (the dialogue's comes later)
};

// The zone file, opened once when first needed (its first bytes may be looked
// at before the budget file is settled).
struct ZoneInput {
  std::string path;
  std::unique_ptr<input::TextInput> file;
  int error = -1;  // errno of the open; -1 before it is tried

  input::TextInput* try_open() {
    if (error < 0) file = input::TextInput::open(path, error);
    return file.get();
  }
  std::string_view start() {
    const input::TextInput* in = try_open();
    return in == nullptr ? std::string_view() : in->start();
  }
};

// Settles the budget file's framing, precision and grid (the command line
// looks at the file; the dialogue has its replies) and checks the grid fits
// the tables; or tells why not and stops.
Run resolve_run(RunPlan plan, ZoneInput& zone_input, Io& io) {
  std::optional<ConnectionGrid> connections;
  BudgetOpen budget;
  if (!plan.dialogue) {
    budget.file = input::OpenBudgetFile::open(plan.budget_file, budget.why);
    ConnectionSetup setup = settle_connections(plan, budget.file, io.console, io.diag);
    if (auto* found = std::get_if<ConnectionGrid>(&setup); found != nullptr && plan.legacy) {
      setup = usage_error("--legacy reads only budget files by faces; " + plan.budget_file +
                          " is by connections");
    }
    if (const auto* usage = std::get_if<UsageError>(&setup)) {
      io.console.lines(usage->message + "\n");
      io.diag.stop(textio::usage_status);
    }
    if (auto* found = std::get_if<ConnectionGrid>(&setup)) {
      // Such files are written in the plain framing with 64-bit reals.
      plan.grid = found->zones;
      plan.framing = input::Framing::plain;
      plan.precision = input::Precision::double_;
      if (!plan.quiet) io.console.lines(grid_line(*found));
      connections = std::move(*found);
    } else {
      settle_budget_file(
          plan, budget, [&] { return zone_input.start(); }, io.console, io.diag);
    }
  }
  check_grid(*plan.grid, *plan.framing, io.console, io.diag);
  const Grid grid = *plan.grid;
  const bool exact = plan.exact();
  return Run{.plan = std::move(plan),
             .grid = grid,
             .exact = exact,
             .connections = std::move(connections),
             .budget = std::move(budget)};
}

// The zones of a run and what they decide for every step: the regions, their
// presence in layers (the dialogue's figures) or the exact sums' map.
struct Zones {
  std::string file;
  std::optional<budget::TimeStep> selection;  // none: a plain zone array
  std::vector<std::int32_t> region_zones;     // the regions' zone numbers, in report order
  std::optional<budget::Presence> presence;
  std::optional<budget::RunRegions> regions;
  std::optional<budget::ConnectionRegions> connected;
};

// What reading a zone file can tell of it, counted so far.
int zone_faults(const Diagnostics& diag) {
  using textio::Kind;
  int n = 0;
  for (const Kind k :
       {Kind::invalid_character, Kind::out_of_range, Kind::bad_layout, Kind::grid_mismatch}) {
    n += diag.count(k);
  }
  return n;
}

Zones read_zones(const Run& run, ZoneInput& zone_input, Cells& cells,
                 const input::ZoneNames& zone_names, bool report, Io& io) {
  LineWriter& console = io.console;
  Diagnostics& diag = io.diag;
  const RunPlan& plan = run.plan;
  const Grid& grid = run.grid;
  const std::span<std::int32_t> zones(cells.zones.get(), static_cast<std::size_t>(grid.cells()));
  Zones z;
  z.file = resolve(plan.zone_file, 2, io);
  if (plan.dialogue) zone_input.path = z.file;
  input::TextInput* const zone_file = zone_input.try_open();
  if (zone_file == nullptr) input::tell_zone_file_unopened(z.file, zone_input.error, diag);
  if (!plan.dialogue) check_zone_text(*zone_file, console, diag);
  const input::ZoneForms forms{.more_forms = !plan.dialogue, .fit_checks = !plan.dialogue};
  const int told_before = zone_faults(diag);
  z.selection = input::read_zone_file(*zone_file, grid, zones, diag, cells.workers, forms);
  zone_input.file.reset();  // its text is no longer needed
  // Zones read past a fault land in other cells than meant: on the command
  // line no figure is given from them.
  if (!plan.dialogue && zone_faults(diag) != told_before) {
    stop_run(console, diag,
             {std::string_view("THE ZONE FILE " + z.file + " DOES NOT FIT THE GRID " +
                               grid.counts_text() + " (LAYERS x ROWS x COLUMNS)" +
                               " OR HOLDS FIELDS THAT CANNOT BE READ (THE LINES ABOVE SAY WHERE): "
                               "NOTHING IS WRITTEN; MEND IT OR GIVE THE ZONE FILE OF THIS MODEL")});
  }
  // The report numbers regions in a field of 3 digits; the dialogue's tables hold 250.
  const std::int32_t limit = run.exact ? (report ? 999 : std::numeric_limits<std::int32_t>::max())
                                       : std::int32_t{budget::max_regions};
  if (const auto cell = input::first_zone_above(zones, grid, limit)) {
    if (run.exact) {
      stop_run(console, diag,
               {"ZONE NUMBER", cell->zone, "AT LAYER", cell->layer, "ROW", cell->row, "COLUMN",
                cell->column,
                std::string_view("EXCEEDS 999, THE HIGHEST A REPORT CAN NUMBER: ASK FOR --csv OR "
                                 "--html WITHOUT A REPORT, OR NUMBER THE ZONES BELOW 1000")});
    }
    stop_run(console, diag,
             {"ZONE NUMBER", cell->zone, "AT LAYER", cell->layer, "ROW", cell->row, "COLUMN",
              cell->column, "EXCEEDS THE LIMIT OF", budget::max_regions, "SUBREGIONS."});
  }
  if (!zone_names.empty()) tell_unheld_names(zone_names, zones, plan.names, z.file, diag);
  if (run.connections) {
    const input::Grid& g = run.connections->grid;
    const budget::Connections links{.nlay = g.kind == input::GridKind::disu ? 1 : g.nlay,
                                    .cells_per_layer = g.ncpl,
                                    .ia = g.ia,
                                    .ja = g.ja};
    z.connected.emplace(zones, links, cells.workers.pool);
    const auto found = z.connected->zones();
    z.region_zones.assign(found.begin(), found.end());
  } else if (run.exact) {
    z.regions.emplace(zones, grid, cells.workers.pool);
    const auto found = z.regions->zones();
    z.region_zones.assign(found.begin(), found.end());
  } else {
    // The zones are the same for every step: which region is in which layer is found once.
    const std::int32_t highest = input::highest_zone(zones);
    z.presence.emplace(zones, grid.ncol, grid.nrow, grid.nlay, highest);
    for (int r = 1; r <= z.presence->nreg(); ++r) z.region_zones.push_back(r);
  }
  return z;
}

// The outputs of a run, each complete or not at all.
struct Outputs {
  Output report{"REPORT FILE", textio::LineEnd::crlf};
  Output csv{"BUDGET CSV FILE", textio::LineEnd::lf};
  Output flows{"FLOWS CSV FILE", textio::LineEnd::lf};
  Output html{"HTML PAGE", textio::LineEnd::lf};

  std::array<Output*, 4> all() { return {&report, &csv, &flows, &html}; }

  // Checks each can be written without making or changing it; none may be an
  // input or another output.
  void open(const RunPlan& plan, const std::string& zone_file, const std::string& grid_file,
            Io& io) {
    std::vector<std::string> taken{zone_file};
    if (!plan.dialogue) taken.push_back(plan.budget_file);
    if (!plan.names.empty()) taken.push_back(plan.names);
    if (!grid_file.empty()) taken.push_back(grid_file);
    const std::array<const Output*, 4> outputs{&report, &csv, &flows, &html};
    std::size_t opened = 0;
    for (auto [out, name] : {std::pair{&report, plan.report}, std::pair{&csv, plan.csv},
                             std::pair{&flows, plan.flows_csv}, std::pair{&html, plan.html}}) {
      ++opened;
      if (name.empty()) continue;
      if (out == &report) name = resolve(name, 33, io);
      out->open(name, taken, std::span(outputs).first(opened - 1), io);
    }
  }
  // The dialogue knows the budget file's name only once the report is open.
  void check_input(const std::string& budget_file, Io& io) const {
    for (const Output* out : {&report, &csv, &flows, &html}) {
      out->check_input(budget_file, io.console, io.diag);
    }
  }
  // Every output complete before any replaces its file: a failure up to here
  // leaves them all as they were. From the first rename to the last a signal
  // waits, so it cannot leave some outputs new and others old.
  void finish(Io& io) {
    std::string error;
    for (Output* out : all()) {
      if (error.empty()) error = out->complete();
    }
    const StopSignalsHeld held;
    for (Output* out : all()) {
      if (error.empty()) error = out->commit();
    }
    if (error.empty()) return;
    for (Output* out : all()) out->drop(error);
    stop_run(io.console, io.diag, {error});
  }
};

// The steps of a run found in the budget file, or the stop that says why none.
input::FoundSteps find_run_steps(const Run& run, const Zones& zones, const BudgetOpen& file,
                                 const std::string& budget, input::Precision precision, Io& io) {
  const RunPlan& plan = run.plan;
  // A plain zone array has no selection line: every step, unless --steps says otherwise.
  const input::StepChoice choice =
      plan.steps        ? *plan.steps
      : zones.selection ? input::StepChoice{input::StepChoice::Kind::listed, {*zones.selection}}
                        : input::StepChoice{input::StepChoice::Kind::all, {}};
  const auto labels = run.exact ? input::LabelRule::trimmed : input::LabelRule::exact;
  input::FoundSteps found =
      input::find_steps(file.file, file.why, *plan.framing, precision, choice, run.grid, io.diag,
                        labels, run.connections.has_value(), !plan.dialogue);
  tell_walk_end(budget, found, run.grid, io.console, io.diag);
  if (found.steps.empty()) {
    if (!plan.dialogue) no_step_found(budget, choice, !plan.steps, found, io.console, io.diag);
    tell_why_nothing(budget, choice, found, io.diag);
    no_match(io.console, io.diag);
  }
  for (const budget::TimeStep& s : found.missing) {
    io.diag.report(textio::Kind::missing_step, budget, 0,
                   "THE FILE HOLDS NO RECORD OF " + step_text(s));
  }
  return found;
}

// The tables of one step and the figures read from them: the dialogue's
// running sums (and the labels without a report row, for the CSV table), or
// the exact sums.
class StepTables {
 public:
  StepTables(const Zones& zones, bool exact) {
    if (zones.connected) {
      connected_ = std::make_unique<budget::ConnectionTables>(*zones.connected);
    } else if (exact) {
      exact_ = std::make_unique<budget::ExactTables>(*zones.regions);
    } else {
      sums_ = new_tables();
      presence_ = &*zones.presence;
    }
  }
  void clear() {
    if (connected_) connected_->clear();
    if (exact_) exact_->clear();
    if (sums_) sums_.get()->clear();
    extra_.clear();
  }
  // The figures of the step just accounted (the dialogue's take the labels
  // met in it as they are now).
  const budget::StepFigures& figures() {
    if (connected_) return *connected_;
    if (exact_) return *exact_;
    legacy_ = std::make_unique<budget::LegacyFigures>(*sums_.get(), *presence_, &extra_);
    return *legacy_;
  }
  budget::ExactTables* exact() { return exact_.get(); }
  budget::ConnectionTables* connected() { return connected_.get(); }
  Accumulators& sums() { return *sums_.get(); }
  budget::ExtraTerms& extra() { return extra_; }

 private:
  std::unique_ptr<budget::ConnectionTables> connected_;
  std::unique_ptr<budget::ExactTables> exact_;
  CellArray<Accumulators> sums_;
  budget::ExtraTerms extra_;
  const budget::Presence* presence_ = nullptr;
  std::unique_ptr<budget::LegacyFigures> legacy_;
};

// The pipeline: resolve, zones, outputs, steps; per step the accounting and
// the outputs' parts; then every output put in place at once.
void execute(RunPlan request, const input::ZoneNames& zone_names, Io& io) {
  LineWriter& console = io.console;
  Diagnostics& diag = io.diag;
  ZoneInput zone_input{.path = request.zone_file, .file = nullptr};
  const Run run = resolve_run(std::move(request), zone_input, io);
  const RunPlan& plan = run.plan;
  const Grid& grid = run.grid;
  // The run's threads: whatever runs beside this thread is a job of this pool.
  exec::Pool pool(exec::Pool::machine_workers());
  Cells cells = allocate(grid, pool, console, diag);
  const auto ncells = static_cast<std::size_t>(grid.cells());
  const std::span<const std::int32_t> zone_of(cells.zones.get(), ncells);
  const std::span<float> values(cells.values.get(), ncells);

  const Zones zones = read_zones(run, zone_input, cells, zone_names, !plan.report.empty(), io);
  const int nlay = grid.nlay;
  const auto nreg = static_cast<int>(zones.region_zones.size());
  const std::vector<std::string> names = input::names_of(zone_names, zones.region_zones);

  Outputs out;
  out.open(plan, zones.file, run.connections ? run.connections->path : std::string(), io);
  const std::string budget_name = resolve(plan.budget_file, 2, io);
  out.check_input(budget_name, io);
  BudgetOpen budget = run.budget;
  if (plan.dialogue) budget.file = input::OpenBudgetFile::open(budget_name, budget.why);
  const input::Precision precision = dialogue_precision(plan, budget, budget_name, diag);
  const input::FoundSteps found = find_run_steps(run, zones, budget, budget_name, precision, io);

  // Exact sums of a 64-bit file read its values with all their bits (in two
  // buffers when two lanes account a step).
  input::ValueBuffers exact_values{
      .single = values, .double_ = {}, .spare_single = cells.workers.spare, .spare_double = {}};
  if (run.exact && precision == input::Precision::double_) {
    cells.wide_values = allocate_cells<double>(ncells * (cells.workers.two_lanes() ? 2 : 1));
    if (!cells.wide_values) throw std::bad_alloc();
    exact_values.double_ = std::span<double>(cells.wide_values.get(), ncells);
    if (cells.workers.two_lanes()) {
      exact_values.spare_double = std::span<double>(cells.wide_values.get() + ncells, ncells);
    }
  }
  // A file by connections: a value per cell, and per connection for FLOW-JA-FACE.
  std::vector<double> cell_values;
  std::vector<double> connection_values;
  if (run.connections) {
    cell_values.resize(ncells);
    connection_values.resize(static_cast<std::size_t>(run.connections->grid.nja));
  }
  if (out.csv.wanted()) out.csv.writer(console, diag, 0).lines(report::budget_csv_header);
  if (out.flows.wanted()) out.flows.writer(console, diag, 0).lines(report::flows_csv_header);

  // The tables of the step before stay whole while its CSV rows are written in
  // a job of the pool and the next step is accounted into the other set.
  std::array<std::unique_ptr<StepTables>, 2> tables;
  exec::Job<void> csv_rows;  // of the step before; rethrows at wait() what writing them threw
  report::PageInput page;    // per step only what the page draws; in full only the last step
  std::size_t n = 0;
  for (const input::StepRecords& step : found.steps) {
    const std::size_t now = n++ % 2;
    if (!tables[now]) tables[now] = std::make_unique<StepTables>(zones, run.exact);
    StepTables& t = *tables[now];
    if (!plan.dialogue && !plan.quiet) {
      console.lines("period " + std::to_string(step.when.step.period) + " step " +
                    std::to_string(step.when.step.step) + ": " + std::to_string(nreg) +
                    (nreg == 1 ? " region, " : " regions, ") + std::to_string(nlay) +
                    (nlay == 1 ? " layer\n" : " layers\n"));
    }
    if (n > 2) {
      // The rows of two steps ago are written: this set of tables is free.
      csv_rows.wait();
      t.clear();
    }
    std::optional<input::Unread> unread;
    if (run.connections) {
      check_record_lengths(step.records, *run.connections, budget_name, console, diag);
      unread = input::account_connection_step(*found.reader, step, {cell_values, connection_values},
                                              cells.workers, *t.connected());
    } else if (run.exact) {
      unread =
          input::account_exact_step(*found.reader, step, exact_values, cells.workers, *t.exact());
    } else {
      unread = input::account_step(*found.reader, step, grid, zone_of, values, cells.workers,
                                   t.sums(), out.csv.wanted() ? &t.extra() : nullptr);
    }
    if (unread) tell_unread(budget_name, *unread, console, diag);
    const bool whole = !unread;
    const budget::StepFigures& figures = t.figures();
    if (out.report.wanted()) {
      LineWriter& text = out.report.writer(console, diag, report::report_bytes(figures));
      const report::ReportParts parts(figures, step.when.step);
      report::write_parts(
          parts, text,
          [&](int section) {
            if (plan.dialogue)
              console.free_form_line({sections[static_cast<std::size_t>(section - 1)]});
          },
          cells.workers);
    }
    if (out.csv.wanted() || out.flows.wanted()) {
      csv_rows.wait();  // the tables are written in step order
      LineWriter* csv_out = out.csv.wanted() ? &out.csv.writer(console, diag, 0) : nullptr;
      LineWriter* flows_out = out.flows.wanted() ? &out.flows.writer(console, diag, 0) : nullptr;
      csv_rows = pool.submit([&, when = step.when, csv_out, flows_out, figures_now = &figures,
                              background = cells.workers.without_scratch()] {
        // Rendered in jobs of the pool too: the next step is often accounted first.
        if (csv_out != nullptr) {
          report::budget_csv_rows(when, *figures_now, names, *csv_out, background);
        }
        if (flows_out != nullptr) report::flows_csv_rows(when, *figures_now, *flows_out);
      });
    }
    if (out.html.wanted()) {
      report::add_page_step(page, figures, step.when);
    }
    if (!whole) break;  // the file changed under the run: the later steps cannot be trusted
  }
  csv_rows.wait();
  if (out.html.wanted()) {
    page.zone_file = zones.file;
    page.budget_file = budget_name;
    page.grid = grid;
    page.names = names;
    diag.finish();  // the counts of what the capped notes left out, on the page too
    page.warnings = diag.told();
    std::string text;
    report::write_page(page, text);
    out.html.writer(console, diag, text.size()).lines(text);
  }
  out.finish(io);
}

int answer_dialogue(std::FILE* in, LineWriter& console, Diagnostics& diag,
                    const StandardDescriptors& standard) {
  LineReader con(in, "console");
  RunPlan plan = dialogue(con, console, diag);
  // Replies outside the limits are refused before any file is touched.
  check_grid(*plan.grid, *plan.framing, console, diag);
  Io io{console, diag, &con, standard};
  execute(std::move(plan), input::ZoneNames{}, io);
  return diag.status();
}

// Runs `body` with the program's failures turned into exit statuses.
template <class Body>
int guarded(LineWriter& console, Body&& body) {
  try {
    return body();
  } catch (const textio::RunStopped& stopped) {
    return stopped.status;
  } catch (const std::bad_alloc&) {
    console.free_form_line({"Errors occur while allocating memory."});
    console.free_form_line({"Error number:", 912});
    return textio::stopped_status;
  } catch (const std::exception& e) {
    console.free_form_line({"KEDUZA STOPPED:", std::string_view(e.what())});
    return textio::stopped_status;
  }
}

}  // namespace

int run_dialogue(std::FILE* in, std::FILE* out, std::FILE* err,
                 const StandardDescriptors& standard) {
  LineWriter console(textio::LineEnd::lf, out);
  Diagnostics diag(err);
  return guarded(console, [&] { return answer_dialogue(in, console, diag, standard); });
}

// Outputs on standard output or error: each descriptor takes one output, and
// one that was closed when the program started takes none. Status 0 when they
// fit, else the message is told and the status returned, before anything is read.
int check_standard_outputs(const RunPlan& plan, const StandardDescriptors& standard,
                           std::FILE* err) {
  const std::array<std::pair<const std::string*, std::string_view>, 4> outputs{
      {{&plan.report, "the report"},
       {&plan.csv, "the budget CSV"},
       {&plan.flows_csv, "the flows CSV"},
       {&plan.html, "the page"}}};
  std::array<std::string_view, 3> user{};  // the output each descriptor carries
  for (const auto& [name, what] : outputs) {
    if (name->empty()) continue;
    const Descriptor d = standard_descriptor(*name, !standard.out_closed, !standard.err_closed);
    if (d == Descriptor::none) continue;
    const bool out = d == Descriptor::output;
    const char* const where = out ? "standard output" : "standard error";
    if (out ? standard.out_closed : standard.err_closed) {
      static_cast<void>(std::fprintf(err, "keduza: cannot write %.*s to %s: it is closed\n",
                                     static_cast<int>(what.size()), what.data(), where));
      return textio::stopped_status;
    }
    std::string_view& taken = user[out ? 1 : 2];
    if (!taken.empty()) {
      static_cast<void>(std::fprintf(
          err, "keduza: %.*s and %.*s both go to %s; give one of them a file of its own\n",
          static_cast<int>(taken.size()), taken.data(), static_cast<int>(what.size()), what.data(),
          where));
      return textio::usage_status;
    }
    taken = what;
  }
  return 0;
}

int run_command_line(const RunPlan& plan, const StandardDescriptors& standard, std::FILE* err) {
  if (const int status = check_standard_outputs(plan, standard, err); status != 0) return status;
  // A names file that cannot be used is a mistake in what was asked for, like a bad option.
  input::ZoneNames names;
  if (!plan.names.empty()) {
    std::string error;
    const std::int32_t highest =
        plan.exact() ? std::numeric_limits<std::int32_t>::max() : std::int32_t{budget::max_regions};
    if (!input::read_names(plan.names, names, error, highest)) {
      static_cast<void>(std::fprintf(err, "keduza: %s\n", error.c_str()));
      return textio::usage_status;
    }
  }
  LineWriter console(textio::LineEnd::lf, err);
  Diagnostics diag(err, textio::Shown::capped);
  return guarded(console, [&] {
    Io io{console, diag, nullptr, standard};
    execute(plan, names, io);
    diag.finish();
    return diag.status();
  });
}

// Text for standard output, or a message on standard error and status 12 when
// it cannot be written (a full device, a closed output).
int print_or_fail(const std::string& text, bool out_closed) {
  int failed = out_closed ? EBADF : 0;
  if (failed == 0 && (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)) {
    failed = errno;
  }
  if (failed == 0) return 0;
  static_cast<void>(
      std::fprintf(stderr, "keduza: cannot write to standard output: %s\n", std::strerror(failed)));
  return textio::stopped_status;
}

int main_entry(int argc, char** argv) {
  // Descriptors 0-2 open before any file is, so no file takes their place; and
  // signals that end the run remove its temporary files.
  const StandardDescriptors closed = open_standard_descriptors();
  install_signal_cleanup();
  if (argc <= 1) return run_dialogue(stdin, stdout, stderr, closed);
  const CommandLine line = parse_command_line(argc, argv);
  if (const auto* e = std::get_if<UsageError>(&line)) {
    static_cast<void>(std::fprintf(stderr, "%s\n", e->message.c_str()));
    return textio::usage_status;
  }
  if (std::holds_alternative<ShowHelp>(line)) return print_or_fail(usage_text, closed.out_closed);
  if (std::holds_alternative<ShowVersion>(line)) {
    return print_or_fail(std::string("keduza ") + KEDUZA_VERSION + "\n", closed.out_closed);
  }
  return run_command_line(std::get<RunPlan>(line), closed, stderr);
}

}  // namespace keduza::driver
