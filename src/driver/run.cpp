#include "driver/pipeline.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "budget/accounting.hpp"
#include "budget/exact_tables.hpp"
#include "budget/figures.hpp"
#include "budget/legacy_figures.hpp"
#include "budget/tables.hpp"
#include "budget/volumes.hpp"
#include "budget/workers.hpp"
#include "driver/inputs.hpp"
#include "driver/outputs.hpp"
#include "driver/stop.hpp"
#include "driver/volumes.hpp"
#include "exec/pool.hpp"
#include "input/budgetfile.hpp"
#include "input/groups.hpp"
#include "input/names.hpp"
#include "input/scan.hpp"
#include "report/csv.hpp"
#include "report/page.hpp"
#include "report/report.hpp"
#include "textio/diagnostics.hpp"
#include "textio/lines.hpp"
#include "textio/printable.hpp"

namespace keduza::driver {
namespace {

using budget::Accumulators;
using budget::Grid;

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

constexpr std::array<std::string_view, 4> sections{
    "WRITING WATER BUDGET OF EACH REGION WITHIN EACH LAYER", "WRITING WATER BUDGET OF EACH REGION",
    "WRITING WATER BUDGET OF THE ENTIRE MODEL", "WRITING FLOWS BETWEEN SUBREGIONS"};

// The tables of one step and the figures read from them: the dialogue's
// running sums (and the labels without a report row, for the CSV table), or
// the exact sums.
class StepTables {
 public:
  explicit StepTables(const Zones& zones) {
    if (zones.regions) {
      exact_ = std::make_unique<budget::ExactTables>(*zones.regions);
    } else {
      sums_ = new_tables();
      presence_ = &*zones.presence;
    }
  }
  void clear() {
    if (exact_) exact_->clear();
    if (sums_) sums_.get()->clear();
    extra_.clear();
  }
  // The figures of the step just accounted (the dialogue's take the labels
  // met in it as they are now).
  const budget::StepFigures& figures() {
    if (exact_) return *exact_;
    legacy_ = std::make_unique<budget::LegacyFigures>(*sums_.get(), *presence_, &extra_);
    return *legacy_;
  }
  budget::ExactTables& exact() { return *exact_; }
  Accumulators& sums() { return *sums_.get(); }
  budget::ExtraTerms& extra() { return extra_; }

 private:
  std::unique_ptr<budget::ExactTables> exact_;
  CellArray<Accumulators> sums_;
  budget::ExtraTerms extra_;
  const budget::Presence* presence_ = nullptr;
  std::unique_ptr<budget::LegacyFigures> legacy_;
};

}  // namespace

void execute(RunPlan request, const input::ZoneNames& zone_names, const input::Groups& groups,
             Io& io) {
  LineWriter& console = io.console;
  Diagnostics& diag = io.diag;
  ZoneInput zone_input{.path = request.zone_file, .file = nullptr};
  const std::size_t files = request.budget_files.size();
  // With several budget files, each one's part of the run has diagnostics of
  // its own: a file that stops is named and left out (false) while the others
  // go on.
  const auto as_part = [&](const std::string& path, const auto& body) {
    Diagnostics part = diag.part();
    Io part_io{console, part, nullptr, io.standard};
    try {
      body(part_io);
      diag.absorb(part, textio::Level::serious);
      return true;
    } catch (const textio::RunStopped& stopped) {
      if (stopped.status == textio::usage_status) throw;  // a mistake in the command
      diag.absorb(part, textio::Level::warning);
      diag.report(textio::Kind::run_left_out, path, 0,
                  "THIS BUDGET FILE IS LEFT OUT (SEE ABOVE WHY); THE OTHER RUNS ARE REPORTED");
      return false;
    }
  };
  const auto none_read = [&] {
    stop_run(
        console, diag,
        "NONE OF THE " + std::to_string(files) + " BUDGET FILES CAN BE READ: NOTHING IS WRITTEN");
  };
  // The first budget file that can be settled settles the run.
  const Run run = [&] {
    if (files < 2) return resolve_run(std::move(request), zone_input, io);
    std::optional<Run> resolved;
    for (std::size_t r = 0; r < files && !resolved; ++r) {
      as_part(request.budget_files[r], [&](Io& at) {
        RunPlan attempt = request;
        attempt.budget_file = request.budget_files[r];
        resolved = resolve_run(std::move(attempt), zone_input, at);
        resolved->budget_index = r;
      });
    }
    if (!resolved) none_read();
    return std::move(resolved.value());  // none_read() stopped the run otherwise
  }();
  const RunPlan& plan = run.plan;
  const Grid& grid = run.grid;
  // The run's threads: whatever runs beside this thread is a job of this pool.
  exec::Pool pool(exec::Pool::machine_workers());
  Cells cells = allocate(grid, pool, console, diag);
  const auto ncells = static_cast<std::size_t>(grid.cells());
  const std::span<const std::int32_t> zone_of(cells.zones.get(), ncells);
  const std::span<float> values(cells.values.get(), ncells);

  const Zones zones =
      read_zones(run, zone_input, std::span<std::int32_t>(cells.zones.get(), ncells), cells.workers,
                 zone_names, groups, !plan.report.empty(), io);
  const int nlay = grid.nlay;
  const auto nreg = static_cast<int>(zones.region_zones.size());
  const std::vector<std::string> names =
      input::region_names(zone_names, groups, zones.region_zones);

  Outputs out;
  out.open(plan, zones.file, run.connections ? run.connections->path : std::string(), io);
  // Several runs, or one named for a table of runs made by several processes.
  const bool several = plan.budget_files.size() > 1 || !plan.run_names.empty();

  // Exact sums of a 64-bit file read its values with all their bits (in two
  // buffers when two lanes account a step); made when a file needs them.
  input::ValueBuffers exact_values{.single = values,
                                   .double_ = {},
                                   .spare_single = cells.workers.spare,
                                   .spare_double = {},
                                   .connections = {}};
  // By connections the second lane reads FLOW-JA-FACE into a buffer of its own.
  const bool spare_wide = cells.workers.two_lanes() && !run.connections;
  const auto wide_buffers = [&] {
    if (cells.wide_values) return;
    cells.wide_values = allocate_cells<double>(ncells * (spare_wide ? 2 : 1));
    if (!cells.wide_values) throw std::bad_alloc();
    exact_values.double_ = std::span<double>(cells.wide_values.get(), ncells);
    if (spare_wide) {
      exact_values.spare_double = std::span<double>(cells.wide_values.get() + ncells, ncells);
    }
  };
  // A file by connections: 64-bit values per cell, and per connection for FLOW-JA-FACE.
  CellArray<double> connection_values;
  if (run.connections) {
    wide_buffers();
    const auto nja = static_cast<std::size_t>(run.connections->grid.nja);
    connection_values = allocate_cells<double>(nja);
    if (!connection_values) throw std::bad_alloc();
    exact_values.connections = std::span<double>(connection_values.get(), nja);
  }
  const std::string_view run_column = several ? "run," : "";
  if (out.csv.wanted()) {
    out.csv.writer(console, diag, 0)
        .lines(std::string(run_column) + std::string(report::budget_csv_header));
  }
  if (out.flows.wanted()) {
    out.flows.writer(console, diag, 0)
        .lines(std::string(run_column) + std::string(report::flows_csv_header));
  }

  // The tables of the step before stay whole while its CSV rows are written in
  // a job of the pool and the next step is accounted into the other set.
  std::array<std::unique_ptr<StepTables>, 2> tables;
  exec::Job<void> csv_rows;  // of the step before; rethrows at wait() what writing them threw
  report::PageInput page;    // per step only what the page draws; in full only the last step
  std::size_t n = 0;

  // One budget file's steps, accounted and written.
  const auto account_run = [&](const BudgetSource& source, const std::string& run_name, Io& at) {
    Diagnostics& run_diag = at.diag;
    const std::string budget_name = resolve_name(source.path, 2, at);
    out.check_input(budget_name, at);
    BudgetSource walked = source;
    if (plan.dialogue) walked.file.file = input::OpenBudgetFile::open(budget_name, walked.file.why);
    const input::Precision precision = dialogue_precision(walked, budget_name, run_diag);
    if (run.exact && precision == input::Precision::double_) wide_buffers();
    const input::FoundSteps found = find_run_steps(run, zones, walked, budget_name, precision, at);
    // Each run's volumes and their totals are its own. The CSV rows of its
    // last step are written before they go (also when the run stops).
    const bool csv_volumes = !plan.dialogue && (out.csv.wanted() || out.flows.wanted());
    Volumes volumes(csv_volumes || out.html.wanted(), csv_volumes, found.every_step);
    struct RowsWritten {
      exec::Job<void>& job;
      ~RowsWritten() { exec::Job<void> done = std::move(job); }
    } rows_written{csv_rows};
    std::span<const input::StepRecords> steps(found.steps);
    while (!steps.empty() && !steps.back().chosen) steps = steps.first(steps.size() - 1);
    // The run's name as a CSV field, first in every row; none with one run.
    std::string run_field;
    if (several) {
      report::put_csv_field(run_field, run_name);
      run_field += ',';
    }
    if (out.html.wanted()) report::begin_page_run(page, run_name, budget_name);
    bool first_step = true;
    for (const input::StepRecords& step : steps) {
      const std::size_t now = n++ % 2;
      if (!tables[now]) tables[now] = std::make_unique<StepTables>(zones);
      StepTables& t = *tables[now];
      if (step.chosen && !plan.dialogue && !plan.quiet) {
        console.lines((several ? "run " + textio::printable(run_name) + " " : std::string()) +
                      "period " + std::to_string(step.when.step.period) + " step " +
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
        check_record_lengths(step.records, *run.connections, budget_name, console, run_diag);
      }
      if (run.exact) {
        unread =
            input::account_exact_step(*found.reader, step, exact_values, cells.workers, t.exact());
      } else {
        unread = input::account_step(*found.reader, step, grid, zone_of, values, cells.workers,
                                     t.sums(), out.csv.wanted() ? &t.extra() : nullptr);
      }
      if (unread && step.chosen) tell_unread(budget_name, *unread, console, run_diag);
      const bool whole = !unread;
      const budget::StepFigures& figures = t.figures();
      const budget::StepVolumes* step_volumes =
          volumes.add(figures, step, whole, now, cells.workers, run_diag);
      if (!step.chosen) continue;  // accounted for the running totals only
      if (out.report.wanted()) {
        LineWriter& text = out.report.writer(console, run_diag, report::report_bytes(figures));
        if (several && first_step) {
          text.free_form_line({std::string_view("RUN " + textio::printable(run_name))});
        }
        const report::ReportParts parts(figures, step.when.step);
        report::write_parts(
            parts, text,
            [&](int section) {
              if (plan.dialogue)
                console.free_form_line({sections[static_cast<std::size_t>(section - 1)]});
            },
            cells.workers);
      }
      first_step = false;
      if (out.csv.wanted() || out.flows.wanted()) {
        csv_rows.wait();  // the tables are written in step order
        LineWriter* csv_out = out.csv.wanted() ? &out.csv.writer(console, run_diag, 0) : nullptr;
        LineWriter* flows_out =
            out.flows.wanted() ? &out.flows.writer(console, run_diag, 0) : nullptr;
        auto write_rows = [&, when = step.when, csv_out, flows_out, figures_now = &figures,
                           run_field, step_volumes, background = cells.workers.without_scratch()] {
          if (csv_out != nullptr) {
            report::budget_csv_rows(when, *figures_now, names, *csv_out, background, step_volumes,
                                    run_field);
          }
          if (flows_out != nullptr) {
            report::flows_csv_rows(when, *figures_now, *flows_out, step_volumes, run_field);
          }
        };
        // In a job of the pool, the next step is often accounted meanwhile; a
        // small grid's rows are written here, as a job would cost more than they do.
        if (ncells < budget::Workers::two_thread_cells) {
          write_rows();
        } else {
          csv_rows = pool.submit(std::move(write_rows));
        }
      }
      if (out.html.wanted()) {
        report::add_page_step(page, figures, step.when, step_volumes, cells.workers);
      }
      if (!whole) break;  // the file changed under the run: the later steps cannot be trusted
    }
    csv_rows.wait();  // what writing the rows threw, told here
  };

  if (!several) {
    account_run(first_source(run), plan.budget_file, io);
  } else {
    // Each budget file a run of its own: one that cannot be read or stops is
    // named and left out, and the others go on.
    const std::vector<std::string>& run_names =
        plan.run_names.empty() ? plan.budget_files : plan.run_names;
    std::size_t left_out = run.budget_index;
    BudgetOpen next;  // the next run's file, opened and read ahead while this one is accounted
    for (std::size_t r = run.budget_index; r < plan.budget_files.size(); ++r) {
      const std::string& path = plan.budget_files[r];
      BudgetOpen opened = std::move(next);
      next = {};
      if (r + 1 < plan.budget_files.size()) {
        next.file = input::OpenBudgetFile::open(plan.budget_files[r + 1], next.why);
        if (next.file) next.file->read_ahead(std::int64_t{256} << 20);
      }
      const bool accounted = as_part(path, [&](Io& at) {
        const BudgetSource source = r == run.budget_index
                                        ? first_source(run)
                                        : settle_more_budget_file(run, path, std::move(opened), at);
        account_run(source, run_names[r], at);
      });
      if (!accounted) ++left_out;
    }
    if (left_out == plan.budget_files.size()) none_read();
  }
  csv_rows.wait();
  if (out.html.wanted()) {
    page.zone_file = zones.file;
    page.budget_file = page.runs.empty() ? std::string() : page.runs.front().file;
    page.grid = grid;
    page.names = names;
    page.map.zones.assign(zone_of.begin(), zone_of.end());
    if (run.connections) {
      const input::Grid& cg = run.connections->grid;
      if (cg.kind == input::GridKind::disu) {
        page.map.no_plan =
            "the cells of a DISU grid have no rows and columns, and its grid file gives no "
            "plan of them";
      } else if (cg.kind == input::GridKind::disv && cg.plan.vertices.empty()) {
        page.map.no_plan = cg.plan.why;
      }
      page.map.delr = cg.plan.delr;
      page.map.delc = cg.plan.delc;
      page.map.vertices = cg.plan.vertices;
      page.map.iavert = cg.plan.iavert;
      page.map.javert = cg.plan.javert;
    }
    diag.finish();  // the counts of what the capped notes left out, on the page too
    page.warnings = diag.told();
    // In parts: the page of many regions is larger than the run's figures; its
    // regions rendered ahead by the run's threads.
    textio::LineWriter& html = out.html.writer(console, diag, 0);
    report::write_page(
        page, [&html](std::string_view text) { html.lines(text); }, cells.workers);
  }
  out.finish(io);
}

}  // namespace keduza::driver
