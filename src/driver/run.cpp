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
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "budget/accounting.hpp"
#include "budget/legacy_figures.hpp"
#include "budget/tables.hpp"
#include "budget/terms.hpp"
#include "budget/workers.hpp"
#include "driver/checks.hpp"
#include "driver/cli.hpp"
#include "driver/guard.hpp"
#include "driver/plan.hpp"
#include "driver/reportfile.hpp"
#include "exec/pool.hpp"
#include "input/budgetfile.hpp"
#include "input/format.hpp"
#include "input/names.hpp"
#include "input/scan.hpp"
#include "input/zonefile.hpp"
#include "report/csv.hpp"
#include "report/page.hpp"
#include "report/report.hpp"
#include "report/values.hpp"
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

// The program's own failures: one console line, then the stop with status 12.
[[noreturn]] void fail(LineWriter& console, Diagnostics& diag,
                       std::initializer_list<textio::FreeItem> message) {
  console.free(message);
  diag.stop(12);
}

RunPlan dialogue(LineReader& con, LineWriter& console, Diagnostics& diag) {
  RunPlan r;
  r.dialogue = true;
  console.free({});
  console.free({"KEDUZA"});
  console.free({});
  console.free({"ENTER THE NAME OF THE SUBREGION SPECIFICATION FILE: "});
  r.zone_file = textio::read_name_reply(con, diag);
  console.free({"ENTER THE NAME OF THE UNFORMATTED BUDGET FILE: "});
  r.budget_file = textio::read_name_reply(con, diag);
  console.free({"ENTER THE FILE NAME FOR SAVING THE BUDGET REPORT: "});
  r.report = textio::read_name_reply(con, diag);
  budget::Grid grid;
  console.free({"ENTER THE NUMBER OF LAYERS: "});
  grid.nlay = textio::read_int_reply(con, grid.nlay, diag);
  console.free({"ENTER THE NUMBER OF ROWS: "});
  grid.nrow = textio::read_int_reply(con, grid.nrow, diag);
  console.free({"ENTER THE NUMBER OF COLUMNS: "});
  grid.ncol = textio::read_int_reply(con, grid.ncol, diag);
  r.grid = grid;
  console.free({"ENTER THE BINARY FORMAT: "});
  console.free({"0=TRANSPARENT, 1=LF95 UNFORMATTED, 2=LF77 UNFORMATTED"});
  std::int32_t framing = 0;
  framing = textio::read_int_reply(con, framing, diag);
  r.framing = static_cast<input::Framing>(framing);
  return r;
}

// The tables have fixed capacities and the scan needs a known framing: replies
// outside them are refused before any file is touched.
void check_grid(const Grid& g, input::Framing framing, LineWriter& console, Diagnostics& diag) {
  auto refuse = [&](std::string_view what, std::int32_t value, std::string_view limit) {
    fail(console, diag, {what, value, limit});
  };
  if (g.nlay < 1 || g.nlay > budget::max_layers) {
    refuse("THE NUMBER OF LAYERS", g.nlay, "IS OUTSIDE THE LIMITS 1 TO 80.");
  }
  if (g.nrow < 1) refuse("THE NUMBER OF ROWS", g.nrow, "IS BELOW THE LIMIT 1.");
  if (g.ncol < 1) refuse("THE NUMBER OF COLUMNS", g.ncol, "IS BELOW THE LIMIT 1.");
  if (g.cells() > budget::max_cells) {
    fail(console, diag,
         {"THE GRID HAS TOO MANY CELLS: COLUMNS x ROWS x LAYERS MUST NOT EXCEED",
          static_cast<std::int32_t>(budget::max_cells)});
  }
  const auto code = static_cast<std::int32_t>(framing);
  if (code < 0 || code > 2) refuse("THE BINARY FORMAT", code, "IS NOT 0, 1 OR 2.");
}

// A generous estimate of one step's report, so it is built without regrowth.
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

std::string step_text(const input::StepId& s) {
  return "STRESS PERIOD " + std::to_string(s.kper) + ", TIME STEP " + std::to_string(s.kstp);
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
    for (const input::StepId& s : choice.listed) {
      asked += asked.empty() ? "" : "; ";
      asked += step_text(s);
    }
  }
  std::string held;
  for (const input::StepId& s : found.held) {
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
  console.free({"ERRORS ARE FOUND WHILE READING THE FILE \"BUDGET.DAT\""});
  console.free({"THE ERRORS CAN BE CAUSED BY THE FOLLOWING REASONS:"});
  console.free({"1. BUDGET.DAT IS NOT AVAILABLE"});
  console.free({"2. DATA FOR THE SELECTED STRESS PERIOD OR TIME STEP"});
  fail(console, diag, {"   ARE NOT FOUND IN THE FILE \"BUDGET.DAT\""});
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
    if (!file_.open(name_, error, inputs)) fail(io.console, io.diag, {error});
    for (const Output* other : before) {
      if (other->wanted() && other->through_ == Descriptor::none && file_.same_file(other->file_)) {
        fail(io.console, io.diag,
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
      fail(console, diag, {error});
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
    if (stream == nullptr && !error.empty()) fail(console, diag, {error});
    writer_ = std::make_unique<LineWriter>(end_, stream, std::size_t{1} << 20);
    if (stream == nullptr) writer_->reserve(held_size);
    return *writer_;
  }

  // Everything written: the first of the two steps that end the run's outputs.
  void complete(LineWriter& console, Diagnostics& diag) {
    if (!writer_) return;
    if (through_ != Descriptor::none) {
      std::FILE* stream = through_ == Descriptor::output ? stdout : stderr;
      int err = writer_->flush() ? 0 : writer_->error();
      if (err == 0 && std::fflush(stream) != 0) err = errno;
      if (err != 0) {
        fail(console, diag,
             {std::string_view(
                 "CANNOT WRITE THE " + without_file(file_.what()) + " TO " +
                 (through_ == Descriptor::output ? "STANDARD OUTPUT: " : "STANDARD ERROR: ") +
                 std::strerror(err))});
      }
      return;
    }
    if (!writer_->flush()) fail(console, diag, {file_.write_error(writer_->error())});
    std::string error;
    if (!file_.complete(writer_->text(), error)) fail(console, diag, {error});
  }

  // Puts the completed output in place (renames it over the old file).
  void commit(LineWriter& console, Diagnostics& diag) {
    if (!writer_ || through_ != Descriptor::none) return;
    std::string error;
    if (!file_.commit(writer_->text(), error)) fail(console, diag, {error});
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

// What one run owns once its grid is known.
struct Cells {
  CellArray<Accumulators> acc;
  CellArray<std::int32_t> IA;
  CellArray<float> B;
  CellArray<float> B2;
  budget::Workers workers;
};

Cells allocate(const Grid& grid, exec::Pool& pool, LineWriter& console, Diagnostics& diag) {
  Cells c;
  c.acc = new_tables();
  const auto cells = static_cast<std::size_t>(grid.cells());
  auto out_of_memory = [&](std::string_view array) {
    console.free({"Errors occur while allocating memory for ", array, "."});
    fail(console, diag, {"Error number:", 912});
  };
  c.IA = allocate_cells<std::int32_t>(cells);
  if (!c.IA) out_of_memory("IA");
  c.B = allocate_cells<float>(cells);
  if (!c.B) out_of_memory("B");
  // A second record buffer lets records be accounted side by side (and the
  // zone file be read in two halves); without the memory, or for a small grid
  // or a pool without workers, one lane does it all.
  c.workers.pool = &pool;
  if (c.workers.wants_spare(cells)) {
    c.B2 = allocate_cells<float>(cells);
    if (c.B2) c.workers.spare = std::span<float>(c.B2.get(), cells);
  }
  // The report is rendered into the record buffer the accounting leaves last.
  const std::span<float> done =
      c.workers.two_lanes() ? c.workers.spare : std::span<float>(c.B.get(), cells);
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
void settle_precision(RunPlan& plan, const std::string& budget, Diagnostics& diag) {
  if (plan.precision) return;
  const std::optional<input::FormatFit> fit =
      input::probe_budget_file(budget).fit_in(*plan.framing);
  if (fit && !fit->precision_known) {
    diag.note("THE PRECISION OF THE BUDGET FILE \"" + budget +
              "\" CANNOT BE TOLD FROM IT: READ AS SINGLE PRECISION (32-BIT VALUES)");
  }
  plan.precision = fit ? fit->precision : input::Precision::single;
}

constexpr std::array<std::string_view, 4> sections{
    "WRITING WATER BUDGET OF EACH REGION WITHIN EACH LAYER", "WRITING WATER BUDGET OF EACH REGION",
    "WRITING WATER BUDGET OF THE ENTIRE MODEL", "WRITING FLOWS BETWEEN SUBREGIONS"};

// The pipeline: zone file, budget file, then per step the accounting and the outputs.
void execute(RunPlan plan, std::span<const std::string> names, Io& io) {
  LineWriter& console = io.console;
  Diagnostics& diag = io.diag;
  if (!plan.dialogue) settle_budget_file(plan, console, diag);
  const Grid grid = *plan.grid;
  check_grid(grid, *plan.framing, console, diag);
  // The run's threads: whatever runs beside this thread is a job of this pool.
  exec::Pool pool(exec::Pool::machine_workers());
  Cells cells = allocate(grid, pool, console, diag);
  const auto ncells = static_cast<std::size_t>(grid.cells());
  const std::span<std::int32_t> IA(cells.IA.get(), ncells);
  const std::span<float> B(cells.B.get(), ncells);

  const std::string zone_name = resolve(plan.zone_file, 2, io);
  if (!plan.dialogue) check_zone_text(zone_name, console, diag);
  const input::ZoneForms forms{.more_forms = !plan.dialogue, .fit_checks = !plan.dialogue};
  const input::Selection sel =
      input::read_zone_file(zone_name, grid, IA, diag, cells.workers, forms);
  const std::int32_t NREG = input::highest_zone(IA);
  if (const auto cell = input::first_zone_above(IA, grid, budget::max_regions)) {
    fail(console, diag,
         {"ZONE NUMBER", cell->zone, "AT LAYER", cell->layer, "ROW", cell->row, "COLUMN",
          cell->column, "EXCEEDS THE LIMIT OF", budget::max_regions, "SUBREGIONS."});
  }
  if (!names.empty()) tell_unheld_names(names, IA, plan.names, zone_name, diag);

  // No output may be an input or another output; the dialogue knows the
  // budget file's name only once the report is open.
  std::vector<std::string> taken{zone_name};
  if (!plan.dialogue) taken.push_back(plan.budget_file);
  if (!plan.names.empty()) taken.push_back(plan.names);
  Output report("REPORT FILE", textio::LineEnd::crlf);
  Output csv("BUDGET CSV FILE", textio::LineEnd::lf);
  Output flows("FLOWS CSV FILE", textio::LineEnd::lf);
  Output html("HTML PAGE", textio::LineEnd::lf);
  const std::array<const Output*, 4> outputs{&report, &csv, &flows, &html};
  std::size_t opened = 0;
  for (auto [out, name] : {std::pair{&report, plan.report}, std::pair{&csv, plan.csv},
                           std::pair{&flows, plan.flows_csv}, std::pair{&html, plan.html}}) {
    ++opened;
    if (name.empty()) continue;
    if (out == &report) name = resolve(name, 33, io);
    out->open(name, taken, std::span(outputs).first(opened - 1), io);
  }

  // The tables are still as constructed (all zero): nothing adds to them before the scan.
  const std::string budget_name = resolve(plan.budget_file, 2, io);
  for (const Output* out : {&report, &csv, &flows, &html}) {
    out->check_input(budget_name, console, diag);
  }
  // A plain zone array has no selection line: every step, unless --steps says otherwise.
  const input::StepChoice choice =
      plan.steps   ? *plan.steps
      : !sel.given ? input::StepChoice{input::StepChoice::Kind::all, {}}
                   : input::StepChoice{input::StepChoice::Kind::listed, {{sel.kper, sel.kstp}}};
  settle_precision(plan, budget_name, diag);
  const input::FoundSteps found =
      input::find_steps(budget_name, *plan.framing, *plan.precision, choice, grid, console, diag);
  if (found.steps.empty()) {
    if (!plan.dialogue) no_step_found(budget_name, choice, !plan.steps, found, console, diag);
    tell_why_nothing(budget_name, choice, found, diag);
    no_match(console, diag);
  }
  for (const input::StepId& s : found.missing) {
    diag.report(textio::Kind::missing_step, budget_name, 0,
                "THE FILE HOLDS NO RECORD OF " + step_text(s));
  }

  // The zones are the same for every step: which region is in which layer is found once.
  const report::Presence present(IA, grid.ncol, grid.nrow, grid.nlay, NREG);
  const int nreg = present.nreg();
  if (csv.wanted()) csv.writer(console, diag, 0).lines(report::budget_csv_header);
  if (flows.wanted()) flows.writer(console, diag, 0).lines(report::flows_csv_header);

  // The tables of the step before stay whole while its CSV rows are written in
  // a job of the pool and the next step is accounted into the other set.
  std::array<CellArray<Accumulators>, 2> tables{std::move(cells.acc)};
  std::array<report::ExtraTerms, 2> extras;
  exec::Job<void> csv_rows;  // of the step before; rethrows at wait() what writing them threw
  report::PageInput page;    // per step only what the page draws; in full only the last step
  std::size_t n = 0;
  for (const input::StepRecords& step : found.steps) {
    const std::size_t now = n++ % 2;
    if (!tables[now]) tables[now] = new_tables();
    Accumulators& t = *tables[now].get();
    if (!plan.dialogue && !plan.quiet) {
      console.lines("period " + std::to_string(step.step.kper) + " step " +
                    std::to_string(step.step.kstp) + ": " + std::to_string(nreg) +
                    (nreg == 1 ? " region, " : " regions, ") + std::to_string(grid.nlay) +
                    (grid.nlay == 1 ? " layer\n" : " layers\n"));
    }
    report::ExtraTerms& extra = extras[now];
    if (n > 2) {
      // The rows of two steps ago are written: this set of tables is free.
      csv_rows.wait();
      t.clear();
      extra.clear();
    }
    const bool whole = input::account_step(budget_name, *found.reader, step, grid, IA, B,
                                           cells.workers, t, console, diag);
    if (csv.wanted()) {
      // Labels without a report row, accounted as cell terms for the table.
      for (const input::PickedRecord& rec : step.records) {
        if (rec.term != 0 && rec.term != budget::unaccounted_term) continue;
        if (!found.reader->read_body(rec, B)) break;
        extra.add(std::string_view(rec.header.label, 16), IA, B, grid);
      }
    }
    if (report.wanted()) {
      LineWriter& out = report.writer(console, diag, report_size(NREG, grid.nlay));
      const report::ReportParts parts(t, step.step.kstp, step.step.kper, grid.nlay, NREG, present);
      report::write_parts(
          parts, out,
          [&](int section) {
            if (plan.dialogue) console.free({sections[static_cast<std::size_t>(section - 1)]});
          },
          cells.workers);
    }
    if (csv.wanted() || flows.wanted()) {
      csv_rows.wait();  // the tables are written in step order
      LineWriter* csv_out = csv.wanted() ? &csv.writer(console, diag, 0) : nullptr;
      LineWriter* flows_out = flows.wanted() ? &flows.writer(console, diag, 0) : nullptr;
      const report::StepInfo info{step.step.kper, step.step.kstp, step.time};
      csv_rows = pool.submit([&, info, csv_out, flows_out, tables_now = &t, extra_now = &extra,
                              background = cells.workers.without_scratch()] {
        if (csv_out != nullptr) {
          // Rendered in jobs of the pool too: the next step is often accounted first.
          report::budget_csv_rows(info, *tables_now, *extra_now, present, names, *csv_out,
                                  background);
        }
        if (flows_out != nullptr) {
          report::flows_csv_rows(info, tables_now->FLOWMAT, nreg, *flows_out);
        }
      });
    }
    if (html.wanted()) {
      report::add_page_step(page, budget::LegacyFigures(t, present), step.step.kper,
                            step.step.kstp, step.time);
    }
    if (!whole) break;  // the file changed under the run: the later steps cannot be trusted
  }
  csv_rows.wait();
  if (html.wanted()) {
    page.zone_file = zone_name;
    page.budget_file = budget_name;
    page.grid = grid;
    page.nreg = nreg;
    page.names.assign(names.begin(), names.end());
    diag.finish();  // the counts of what the capped notes left out, on the page too
    page.warnings = diag.told();
    std::string text;
    report::write_page(page, text);
    html.writer(console, diag, text.size()).lines(text);
  }
  // Every output complete before any replaces its file: a failure up to here
  // leaves them all as they were.
  for (Output* out : {&report, &csv, &flows, &html}) out->complete(console, diag);
  for (Output* out : {&report, &csv, &flows, &html}) out->commit(console, diag);
}

int run_dialogue(std::FILE* in, LineWriter& console, Diagnostics& diag,
                 const StandardDescriptors& standard) {
  LineReader con(in, "console");
  RunPlan plan = dialogue(con, console, diag);
  // Replies outside the limits are refused before any file is touched.
  check_grid(*plan.grid, *plan.framing, console, diag);
  Io io{console, diag, &con, standard};
  execute(std::move(plan), {}, io);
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
    console.free({"Errors occur while allocating memory."});
    console.free({"Error number:", 912});
    return 12;
  } catch (const std::exception& e) {
    console.free({"KEDUZA STOPPED:", std::string_view(e.what())});
    return 12;
  }
}

}  // namespace

int MAIN(std::FILE* in, std::FILE* out, std::FILE* err, const StandardDescriptors& standard) {
  LineWriter console(textio::LineEnd::lf, out);
  Diagnostics diag(err);
  return guarded(console, [&] { return run_dialogue(in, console, diag, standard); });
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
      return 12;
    }
    std::string_view& taken = user[out ? 1 : 2];
    if (!taken.empty()) {
      static_cast<void>(std::fprintf(
          err, "keduza: %.*s and %.*s both go to %s; give one of them a file of its own\n",
          static_cast<int>(taken.size()), taken.data(), static_cast<int>(what.size()), what.data(),
          where));
      return 2;
    }
    taken = what;
  }
  return 0;
}

int run_command_line(const RunPlan& plan, const StandardDescriptors& standard, std::FILE* err) {
  if (const int status = check_standard_outputs(plan, standard, err); status != 0) return status;
  // A names file that cannot be used is a mistake in what was asked for, like a bad option.
  std::vector<std::string> names;
  if (!plan.names.empty()) {
    std::string error;
    if (!input::read_names(plan.names, names, error)) {
      static_cast<void>(std::fprintf(err, "keduza: %s\n", error.c_str()));
      return 2;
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
  return 12;
}

int main_entry(int argc, char** argv) {
  // Descriptors 0-2 open before any file is, so no file takes their place; and
  // signals that end the run remove its temporary files.
  const StandardDescriptors closed = open_standard_descriptors();
  install_signal_cleanup();
  if (argc <= 1) return MAIN(stdin, stdout, stderr, closed);
  const CommandLine line = parse_command_line(argc, argv);
  if (const auto* e = std::get_if<UsageError>(&line)) {
    static_cast<void>(std::fprintf(stderr, "%s\n", e->message.c_str()));
    return 2;
  }
  if (std::holds_alternative<ShowHelp>(line)) return print_or_fail(usage_text, closed.out_closed);
  if (std::holds_alternative<ShowVersion>(line)) {
    return print_or_fail(std::string("keduza ") + KEDUZA_VERSION + "\n", closed.out_closed);
  }
  return run_command_line(std::get<RunPlan>(line), closed, stderr);
}

}  // namespace keduza::driver
