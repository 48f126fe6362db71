#include "driver/inputs.hpp"

#include <limits>
#include <utility>

#include "driver/stop.hpp"
#include "input/format.hpp"
#include "input/zonefile.hpp"

namespace keduza::driver {
namespace {

using budget::Grid;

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

}  // namespace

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

// Settles the budget file's framing, precision and grid (the command line
// looks at the file; the dialogue has its replies) and checks the grid fits
// the tables; or tells why not and stops.
Run resolve_run(RunPlan plan, ZoneInput& zone_input, Io& io) {
  std::optional<ConnectionGrid> connections;
  BudgetOpen budget;
  const std::optional<input::Framing> asked_framing = plan.framing;
  const std::optional<input::Precision> asked_precision = plan.precision;
  const bool grid_given = plan.grid.has_value();
  if (!plan.dialogue) {
    budget.file = input::OpenBudgetFile::open(plan.budget_file, budget.why);
    ConnectionSetup setup = settle_connections(plan, budget.file, io.console, io.diag);
    if (std::holds_alternative<ConnectionGrid>(setup)) {
      if (plan.legacy) {
        setup = usage_error("--legacy reads only budget files by faces; " + plan.budget_file +
                            " is by connections");
      } else if (plan.framing || plan.precision) {
        // Such files have one form; an option that says otherwise is a mistake.
        setup = usage_error(std::string(plan.framing ? "--framing" : "--precision") +
                            " does not apply to " + plan.budget_file +
                            ", a budget file by connections (always binary format 0 with "
                            "64-bit values); leave it out");
      }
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
             .budget = std::move(budget),
             .asked_framing = asked_framing,
             .asked_precision = asked_precision,
             .grid_given = grid_given};
}

BudgetSource first_source(const Run& run) {
  return BudgetSource{.path = run.plan.budget_file,
                      .file = run.budget,
                      .framing = *run.plan.framing,
                      .precision = run.plan.precision};
}

BudgetSource settle_more_budget_file(const Run& run, const std::string& path, BudgetOpen opened,
                                     Io& io) {
  BudgetSource s{
      .path = path, .file = std::move(opened), .framing = input::Framing::plain, .precision = {}};
  if (!s.file.file && s.file.why.empty()) {
    s.file.file = input::OpenBudgetFile::open(path, s.file.why);
  }
  if (!s.file.file) {
    stop_run(io.console, io.diag, "THE BUDGET FILE " + path + " CANNOT BE READ: " + s.file.why);
  }
  const std::string first = run.plan.budget_file;
  const bool by_connections = holds_connections(s.file.file);
  if (run.connections) {
    if (!by_connections) {
      stop_run(io.console, io.diag,
               "THE BUDGET FILE " + path + " IS NOT WRITTEN BY CONNECTIONS, AS " + first +
                   " IS: THE RUNS OF ONE COMMAND ARE OF ONE MODEL");
    }
    check_first_step_lengths(s.file.file, *run.connections, path, io.console, io.diag);
    s.precision = input::Precision::double_;
    return s;
  }
  if (by_connections) {
    stop_run(io.console, io.diag,
             "THE BUDGET FILE " + path + " IS WRITTEN BY CONNECTIONS, " + first +
                 " BY FACES: THE RUNS OF ONE COMMAND ARE OF ONE MODEL");
  }
  RunPlan p = run.plan;
  p.budget_file = path;
  p.framing = run.asked_framing;
  p.precision = run.asked_precision;
  p.quiet = true;
  settle_budget_file(
      p, s.file, [] { return std::string_view(); }, io.console, io.diag);
  s.framing = *p.framing;
  s.precision = p.precision;
  const auto h = run.grid_given
                     ? std::nullopt
                     : input::probe_budget_file(s.file.file).first_header(s.framing, *s.precision);
  if (h) {
    const Grid held{h->ncol, h->nrow, h->nlay};
    if (!(held == run.grid)) {
      stop_run(io.console, io.diag,
               "THE FIRST RECORD OF THE BUDGET FILE " + path + " GIVES THE GRID " +
                   held.counts_text() + " (LAYERS x ROWS x COLUMNS), " + first + " THE GRID " +
                   run.grid.counts_text() + ": THE RUNS OF ONE COMMAND ARE OF ONE MODEL");
    }
  }
  return s;
}

Zones read_zones(const Run& run, ZoneInput& zone_input, std::span<std::int32_t> zones,
                 const budget::Workers& workers, const input::ZoneNames& zone_names,
                 const input::Groups& groups, bool report, Io& io) {
  LineWriter& console = io.console;
  Diagnostics& diag = io.diag;
  const RunPlan& plan = run.plan;
  const Grid& grid = run.grid;
  Zones z;
  z.file = resolve_name(plan.zone_file, 2, io);
  if (plan.dialogue) zone_input.path = z.file;
  input::TextInput* const zone_file = zone_input.try_open();
  if (zone_file == nullptr) input::tell_zone_file_unopened(z.file, zone_input.error, diag);
  if (!plan.dialogue) check_zone_text(*zone_file, console, diag);
  const input::ZoneForms forms{.more_forms = !plan.dialogue, .fit_checks = !plan.dialogue};
  const int told_before = zone_faults(diag);
  z.selection = input::read_zone_file(*zone_file, grid, zones, diag, workers, forms);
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
  // Groups are regions like any zone: every check of regions comes after.
  const input::Regrouped regrouped = input::regroup_zones(groups, zones, z.file);
  if (!regrouped.left_alone.empty()) {
    console.lines("keduza: " + regrouped.left_alone + "\n");
    diag.stop(textio::usage_status);
  }
  for (const input::Group& g : regrouped.unheld) {
    std::string note = "THE GROUPS FILE " + groups.file;
    note += " LISTS AT LINE " + std::to_string(g.line) + " GROUP " + std::to_string(g.number);
    note += ", NONE OF WHOSE ZONES A CELL OF THE ZONE FILE " + z.file + " HOLDS";
    diag.note(note);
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
  if (!zone_names.empty()) {
    // A name for a zone merged into a group names no region.
    const std::string held_by =
        groups.empty() ? z.file : z.file + " (ITS ZONES GROUPED BY " + groups.file + ")";
    tell_unheld_names(zone_names, zones, plan.names, held_by, diag);
  }
  if (run.connections) {
    const input::Grid& g = run.connections->grid;
    const budget::Connections links{.nlay = g.kind == input::GridKind::disu ? 1 : g.nlay,
                                    .cells_per_layer = g.ncpl,
                                    .ia = g.ia,
                                    .ja = g.ja};
    z.regions = std::make_unique<budget::ConnectionRegions>(zones, links);
  } else if (run.exact) {
    z.regions = std::make_unique<budget::FaceRegions>(zones, grid);
  } else {
    // The zones are the same for every step: which region is in which layer is found once.
    const std::int32_t highest = input::highest_zone(zones);
    z.presence.emplace(zones, grid.ncol, grid.nrow, grid.nlay, highest);
    for (int r = 1; r <= z.presence->nreg(); ++r) z.region_zones.push_back(r);
  }
  if (z.regions) {
    const auto found = z.regions->zones();
    z.region_zones.assign(found.begin(), found.end());
  }
  return z;
}

// The dialogue's precision (the command line has settled it already): as the
// file's first record shows it; single, with a note, when it cannot be told.
input::Precision dialogue_precision(const BudgetSource& source, const std::string& budget,
                                    Diagnostics& diag) {
  if (source.precision) return *source.precision;
  const std::optional<input::FormatFit> fit =
      input::probe_budget_file(source.file.file).fit_in(source.framing);
  if (fit && !fit->precision_known) {
    diag.note("THE PRECISION OF THE BUDGET FILE \"" + budget +
              "\" CANNOT BE TOLD FROM IT: READ AS SINGLE PRECISION (32-BIT VALUES)");
  }
  return fit ? fit->precision : input::Precision::single;
}

// The steps of a run found in the budget file, or the stop that says why none.
input::FoundSteps find_run_steps(const Run& run, const Zones& zones, const BudgetSource& source,
                                 const std::string& budget, input::Precision precision, Io& io) {
  const BudgetOpen& file = source.file;
  const RunPlan& plan = run.plan;
  // A plain zone array has no selection line: every step, unless --steps says otherwise.
  const input::StepChoice choice =
      plan.steps        ? *plan.steps
      : zones.selection ? input::StepChoice{input::StepChoice::Kind::listed, {*zones.selection}}
                        : input::StepChoice{input::StepChoice::Kind::all, {}};
  const auto labels = run.exact ? input::LabelRule::trimmed : input::LabelRule::exact;
  // The running totals of volumes in the CSV tables and the page need the steps left out too.
  const bool every_step =
      !plan.dialogue && (!plan.csv.empty() || !plan.flows_csv.empty() || !plan.html.empty());
  input::FoundSteps found =
      input::find_steps(file.file, file.why, source.framing, precision, choice, run.grid, io.diag,
                        labels, run.connections.has_value(), !plan.dialogue, every_step);
  tell_walk_end(budget, found, run.grid, io.console, io.diag);
  if (!found.any_chosen()) {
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

}  // namespace keduza::driver
