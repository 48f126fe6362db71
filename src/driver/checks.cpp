/*
 * Turns what probing, walking and reading the budget file gave into messages, and fills the gaps
 * of a RunPlan from the start of that file. settle_budget_file settles the framing first, then the
 * precision, then the grid, because each later one is looked up with those before it. Damage a run
 * can live with becomes a damaged_input report and control goes back to the caller; input that
 * cannot be used ends in stop_run, or in the refuse lambda of tell_walk_end. Nothing is remembered
 * between calls: results pass on through the plan, the console writer and the diagnostics.
 */
#include "driver/checks.hpp"
#include "driver/stop.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "budget/tables.hpp"
#include "input/budgetfile.hpp"
#include "input/format.hpp"
#include "textio/printable.hpp"

namespace keduza::driver {
namespace {
// Columns come first here, to match the words COLUMNS x ROWS x LAYERS in the mismatch message.
// Grid::counts_text(), used by settle_budget_file, goes with LAYERS x ROWS x COLUMNS, so one
// cannot stand in for the other.
std::string counts_text(std::int32_t ncol, std::int32_t nrow, std::int32_t nlay) {
  return std::to_string(ncol) + " x " + std::to_string(nrow) + " x " + std::to_string(nlay);
}

// A list entry outside the grid, found by the walk or by reading the record.
std::string outside_grid(bool cell, std::int64_t value, std::int64_t position) {
  // With cell false, value 9 and position 400 this reads "LAYER 9 OUTSIDE THE GRID IN THE BUDGET
  // FILE AT BYTE 400".
  return std::string(cell ? "CELL NUMBER " : "LAYER ") + std::to_string(value) +
         " OUTSIDE THE GRID IN THE BUDGET FILE AT BYTE " + std::to_string(position);
}

// Period 2, step 5 gives "2:5", the form --steps takes, so a step can be copied from a message to
// the command line.
std::string step_text(const budget::TimeStep& s) {
  return std::to_string(s.period) + ":" + std::to_string(s.step);
}

// A count that sizes more than the rest of a file which goes on after it
// (a record header at `next_header`).
std::string past_end_text(const input::CountPastEnd& c, std::int64_t next_header,
                          input::Precision precision) {
  // Three places are told: the byte of the count, the byte from which the data it sizes runs, and
  // the byte of a later record header. The last is the evidence that the file goes on, so a caller
  // must have found one before it asks for this text.
  return "THE COUNT " + c.count + " AT BYTE " + std::to_string(c.position) +
         " OF THE BUDGET FILE RUNS PAST ITS END: WHAT IT SIZES FROM BYTE " +
         std::to_string(c.piece) + " ON NEEDS MORE THAN THE " + std::to_string(c.left) +
         " BYTES LEFT, YET THE FILE GOES ON (A RECORD HEADER OF THE SAME OR THE NEXT STEP AT "
         "BYTE " +
         std::to_string(next_header) + "): THE COUNT IS WRONG, OR A RECORD IS NOT IN " +
         (precision == input::Precision::double_ ? "64" : "32") +
         "-BIT PRECISION, RATHER THAN THE FILE CUT SHORT";
}

// Begins with a semicolon because it is added to a finished sentence. It goes only to messages
// that take the file for cut short, not to past_end_text, which says the opposite.
constexpr std::string_view cut_advice =
    "; A SIMULATION STILL RUNNING OR STOPPED LEAVES SUCH A FILE: WAIT FOR IT TO END, OR RUN IT "
    "AGAIN";

}  // namespace

// Tells things in a fixed order: counts that differ from the grid, records the last step lacks,
// then how the walk ended. The first two are reports after which the function goes on, so one call
// can give several messages. For a cut file found.complete_steps decides: with it a cut is a
// warning and the function returns; without it a cut record is still a warning, but a cut list
// entry stops the run.
void tell_walk_end(const std::string& path, const input::FoundSteps& found,
                   const budget::Grid& grid, textio::LineWriter& console,
                   textio::Diagnostics& diag) {
  using input::WalkEnd;
  using input::WalkStop;
  // Without a reader there was no walk to tell of; no_step_found gives the reason from found.why.
  if (!found.reader) return;
  const input::BudgetReader& reader = *found.reader;
  const std::optional<input::RecordInfo>& differing = found.differing;
  const std::string& format_hint = found.hint;
  // Comes before the stop is looked at, so that differing counts are named even when the walk then
  // ends in refuse.
  if (differing) {
    const input::RecordHeader& h = differing->header;
    diag.report(textio::Kind::grid_mismatch, path, 0,
                "THE RECORD AT BYTE " + std::to_string(differing->header_position) + " HOLDS " +
                    counts_text(h.ncol, h.nrow, h.nlay) +
                    " CELLS (COLUMNS x ROWS x LAYERS) BUT THE GRID GIVEN IS " +
                    counts_text(grid.ncol, grid.nrow, grid.nlay) +
                    ": THE NUMBERS OF LAYERS, ROWS AND COLUMNS GIVEN MAY BE WRONG");
  }
  const WalkStop& stop = reader.stop();
  const auto at = std::to_string(stop.position);
  // The hint has to go out before diag.stop, or a stopped run would end without it. The items may
  // view strings built inside the call: such temporaries live until the whole call expression
  // ends, so they must not be kept.
  auto refuse = [&](std::initializer_list<textio::FreeItem> first_line) {
    console.free_form_line(first_line);
    if (!format_hint.empty()) diag.note(format_hint);
    diag.stop(textio::stopped_status);
  };
  // The dialogue keeps its words; the command line tells a count that runs
  // past the end of a file that goes on from a file cut short.
  const std::int64_t goes_on = stop.past_end && found.complete_steps ? reader.goes_on_at() : 0;
  // A goes_on of 0 means that no later header is known or that none was asked for. A value other
  // than 0 implies that stop.past_end is set, which makes the dereference here valid.
  const std::optional<std::string> past_end =
      goes_on != 0 ? std::optional(past_end_text(*stop.past_end, goes_on, reader.precision()))
                   : std::nullopt;
  if (found.lacking) {
    const input::FoundSteps::Lacking& l = *found.lacking;
    // first_ten deduces its item type from a span and would not do so from another container,
    // hence the explicit span. With 12 labels the text shows ten and then "... AND 2 MORE".
    const std::string labels =
        first_ten(std::span<const std::string>(l.labels), std::ssize(l.labels), ", ",
                  [](const std::string& label) { return label; });
    diag.report(textio::Kind::damaged_input, path, 0,
                "STEP " + step_text(l.step) + " (PERIOD:STEP), THE LAST, LACKS RECORDS THAT STEP " +
                    step_text(l.before) + " BEFORE IT HAD (" + labels +
                    "): THE FILE MAY BE CUT SHORT AFTER IT" + std::string(cut_advice));
  }
  const bool cut = stop.why == WalkEnd::truncated || stop.why == WalkEnd::cut_entry;
  // With complete_steps even a cut list entry is only a warning. The return at the end of this
  // block keeps the switch from telling the same cut again and, for cut_entry, from stopping the
  // run.
  if (cut && found.complete_steps) {
    const std::string where =
        stop.why == WalkEnd::cut_entry
            ? "INSIDE LIST ENTRY " + std::to_string(stop.value) + ", WHICH STARTS AT BYTE " + at
            : "INSIDE THE RECORD THAT STARTS AT BYTE " + at;
    std::string steps;
    // The order of these tests matters. A step found whole before the cut is kept, so it is asked
    // for first; without a cut_step there is no step to name, and the two branches after that read
    // *found.cut_step. Those two differ in whether the cut lies inside a record of that step or
    // after one.
    if (found.whole_before_cut) {
      steps = "AFTER STEP " + step_text(*found.whole_before_cut) +
              " (PERIOD:STEP), WHICH HOLDS EVERY KIND OF RECORD THE STEP BEFORE IT HAD: THE "
              "STEPS UP TO IT ARE REPORTED";
    } else if (!found.cut_step) {
      steps = "BEFORE ANY WHOLE RECORD: NO STEP IS COMPLETE";
    } else if (found.cut_inside) {
      steps = "A RECORD OF STEP " + step_text(*found.cut_step) +
              " (PERIOD:STEP): THAT STEP IS LEFT OUT, THE STEPS BEFORE IT ARE REPORTED";
    } else {
      steps = "AFTER A RECORD OF STEP " + step_text(*found.cut_step) +
              " (PERIOD:STEP): THAT STEP IS LEFT OUT AS IT MAY BE INCOMPLETE";
    }
    // When a count runs past the end of a file that goes on, that explanation replaces both the
    // place of the cut and the advice to wait or run again. What is said about the steps is the
    // same either way.
    diag.report(textio::Kind::damaged_input, path, 0,
                past_end ? *past_end + "; " + steps
                         : "THE FILE ENDS " + where + ", " + steps + std::string(cut_advice));
    if (!format_hint.empty()) diag.note(format_hint);
    return;
  }
  // The two cut cases get here only without complete_steps. There is no default, so a compiler
  // that checks switches over enums can point out a WalkEnd value without a case.
  switch (stop.why) {
    case WalkEnd::end_of_file:
      break;
    case WalkEnd::truncated:
      diag.report(textio::Kind::damaged_input, path, 0,
                  past_end.value_or("THE FILE ENDS INSIDE THE RECORD THAT STARTS AT BYTE " + at));
      if (!format_hint.empty()) diag.note(format_hint);
      break;
    case WalkEnd::bad_counts: {
      const std::string where = "INVALID RECORD HEADER IN THE BUDGET FILE AT BYTE " + at;
      const input::RecordHeader& h = reader.bad_header();
      // refuse writes a single line, so the place goes out first by itself and the three counts
      // follow on a line of their own.
      console.free_form_line({std::string_view(where)});
      refuse({"COLUMNS, ROWS, LAYERS (MUST BE POSITIVE):", h.ncol, h.nrow, h.nlay});
      break;
    }
    case WalkEnd::bad_method:
      // A file by connections allows one code more, 6. The words BY FACES are added only with
      // complete_steps; without it the shorter text stays.
      refuse({std::string_view("INVALID METHOD CODE " + std::to_string(stop.value) + " (MUST BE " +
                               (reader.by_connections() ? "0 TO 6 IN A FILE BY CONNECTIONS"
                                : found.complete_steps  ? "0 TO 5 IN A FILE BY FACES"
                                                        : "0 TO 5") +
                               ") IN THE BUDGET FILE AT BYTE " + at)});
      break;
    case WalkEnd::bad_list:
      refuse({std::string_view("INVALID LIST COUNT " + std::to_string(stop.value) +
                               " (MUST NOT BE NEGATIVE) IN THE BUDGET FILE AT BYTE " + at)});
      break;
    case WalkEnd::bad_values:
      refuse({std::string_view("INVALID NUMBER OF VALUES PER LIST ENTRY " +
                               std::to_string(stop.value) +
                               " (MUST BE 1 OR MORE) IN THE BUDGET FILE AT BYTE " + at)});
      break;
    case WalkEnd::bad_data_count:
      refuse({std::string_view("INVALID NUMBER OF VALUES PER LIST ENTRY (NDAT) " +
                               std::to_string(stop.value) +
                               " (MUST BE 1 OR MORE) IN THE BUDGET FILE AT BYTE " + at)});
      break;
    case WalkEnd::bad_entry_count:
      refuse({std::string_view("INVALID LIST COUNT (NLIST) " + std::to_string(stop.value) +
                               " (MUST NOT BE NEGATIVE) IN THE BUDGET FILE AT BYTE " + at)});
      break;
    case WalkEnd::cut_entry:
      refuse({std::string_view(past_end ? *past_end
                                        : "THE BUDGET FILE ENDS INSIDE LIST ENTRY " +
                                              std::to_string(stop.value) +
                                              ", WHICH STARTS AT BYTE " + at)});
      break;
    case WalkEnd::bad_cell:
    case WalkEnd::bad_layer:
      refuse({std::string_view(
          outside_grid(stop.why == WalkEnd::bad_cell, stop.value, stop.position))});
      break;
  }
}

void tell_unread(const std::string& path, const input::Unread& unread, textio::LineWriter& console,
                 textio::Diagnostics& diag) {
  using input::BodyStatus;
  const input::BodyResult& failed = unread.why;
  // stop_run does not return, so the report below is reached only for the other states, where the
  // record ended too early and the run can go on.
  if (failed.status == BodyStatus::bad_cell || failed.status == BodyStatus::bad_layer) {
    stop_run(console, diag,
             outside_grid(failed.status == BodyStatus::bad_cell, failed.value, failed.position));
  }
  diag.report(textio::Kind::damaged_input, path, 0,
              "THE FILE ENDS INSIDE THE RECORD THAT STARTS AT BYTE " +
                  std::to_string(unread.header_position));
}

namespace {

std::string format_name(input::Framing f) {
  return std::to_string(static_cast<int>(f));
}

// Steps as PERIOD:STEP, the first ten of them and how many more of `total` there are.
std::string steps_text(std::span<const budget::TimeStep> steps, std::int64_t total) {
  // The total is passed apart because `steps` may hold fewer than there are: ten steps kept of 25
  // end in "... AND 15 MORE".
  return first_ten(steps, total, " ", step_text);
}

}  // namespace

// Positions count from 1 so that 0 is free to mean none: for the bytes 'a', 'b', NUL the result is
// 3. An empty view gives 0 too, so a zone file that could not be opened does not count as binary.
std::size_t first_binary_byte(std::string_view bytes) {
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    // Without the cast a byte of 0x80 or more would be negative where char is signed and fail the
    // test against 0x20. With it such bytes, as in accented letters, pass as text.
    const auto c = static_cast<unsigned char>(bytes[k]);
    const bool text = c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (!text || c == 0x7f) return k + 1;
  }
  return 0;
}

void settle_budget_file(RunPlan& plan, const BudgetOpen& budget,
                        const std::function<std::string_view()>& zone_start,
                        textio::LineWriter& console, textio::Diagnostics& diag) {
  const std::string& path = plan.budget_file;
  const std::string shown = "THE BUDGET FILE " + path;
  // Must come before the probe, which works on the opened file. An empty file is told next, before
  // the formats are tried, as it would otherwise pass for text.
  if (!budget.file) stop_run(console, diag, shown + " CANNOT BE READ: " + budget.why);
  const input::BudgetProbe probe = input::probe_budget_file(budget.file);
  if (probe.size == 0) stop_run(console, diag, shown + " IS EMPTY");

  const std::vector<input::FormatFit>& fits = probe.fits;
  std::optional<input::FormatFit> fit;
  // A given framing is checked against the file but not replaced. If it does not fit and another
  // does, the run stops and names the first of `fits`; if nothing fits, the text check below still
  // gets its turn, and a binary file then goes on in the framing given, with `fit` empty.
  if (plan.framing) {
    fit = probe.fit_in(*plan.framing);
    if (!fit && !fits.empty()) {
      const std::string looks = format_name(fits.front().framing);
      stop_run(console, diag,
               shown + " DOES NOT FIT BINARY FORMAT " + format_name(*plan.framing) +
                   " (--framing); IT LOOKS LIKE BINARY FORMAT " + looks +
                   ": GIVE --framing=" + looks + " OR LEAVE --framing OUT");
    }
  } else if (!fits.empty()) {
    fit = fits.front();
    plan.framing = fit->framing;
  }
  // Asked only when no format fits, so a budget file whose first bytes happen to look like text is
  // not refused for that. zone_start is called in this branch alone, which spares other runs the
  // look into the zone file.
  if (fits.empty() && first_binary_byte(probe.start) == 0) {
    if (first_binary_byte(zone_start()) != 0) {
      stop_run(console, diag,
               "THE OPERANDS LOOK SWAPPED: " + path + " IS TEXT AND " + plan.zone_file +
                   " IS BINARY; THE ZONE FILE COMES FIRST: keduza [OPTION]... ZONEFILE BUDGETFILE");
    }
    stop_run(console, diag,
             shown +
                 " IS A TEXT FILE, NOT A BINARY BUDGET FILE (IS IT THE ZONE FILE? THE ZONE FILE "
                 "COMES FIRST, THE BUDGET FILE SECOND)");
  }
  // Reached without a framing only when none was given, no format fits and the file is binary.
  // Past this point plan.framing holds a value, which the lookup of the first header relies on.
  if (!plan.framing) {
    stop_run(console, diag,
             shown +
                 " FITS NONE OF THE BINARY FORMATS 0, 1 AND 2: ITS FIRST RECORD IS NOT A "
                 "CELL-BY-CELL BUDGET RECORD (A HEAD OR DRAWDOWN FILE?)");
  }
  // A precision given by the user is taken as it is and draws no note.
  if (!plan.precision) {
    if (fit && !fit->precision_known) {
      diag.note("THE PRECISION OF THE BUDGET FILE \"" + path +
                "\" CANNOT BE TOLD FROM IT: READ AS SINGLE PRECISION (32-BIT VALUES)");
    }
    if (fit && fit->told_by_label) {
      // The label failed as text in the precision not chosen, so the note names the opposite one
      // both times: a file read as DOUBLE has its bad label in SINGLE, and --precision=single is
      // offered as the way back.
      const bool wide = fit->precision == input::Precision::double_;
      diag.note(
          "THE PRECISION OF THE BUDGET FILE \"" + path +
          "\" IS TOLD ONLY BY A LABEL THAT IS NOT TEXT WHERE THE NEXT RECORD WOULD START IN " +
          (wide ? "SINGLE" : "DOUBLE") + " PRECISION: READ AS " +
          (wide ? "DOUBLE PRECISION (64-BIT VALUES); --precision=single"
                : "SINGLE PRECISION (32-BIT VALUES); --precision=double") +
          " READS IT THE OTHER WAY");
    }
    plan.precision = fit ? fit->precision : input::Precision::single;
  }
  // Has to be read before plan.grid is filled in below; afterwards the line on the console could
  // no longer tell --grid from the budget file.
  const bool given = plan.grid.has_value();
  if (!given) {
    // The header is looked up with the framing and precision just settled, so this cannot move
    // above them.
    const auto h = probe.first_header(*plan.framing, *plan.precision);
    if (!h) {
      stop_run(console, diag,
               "THE FIRST RECORD OF " + shown + " CANNOT BE READ IN BINARY FORMAT " +
                   format_name(*plan.framing) + "; GIVE THE GRID WITH --grid=NLAY,NROW,NCOL");
    }
    const budget::Grid first{h->ncol, h->nrow, h->nlay};
    // Checked before the plan gets the grid, because these counts come straight from the file.
    // Counts given with --grid have their limits checked in apply() in cli.cpp.
    if (!budget::within_limits(first)) {
      stop_run(console, diag,
               "THE FIRST RECORD OF " + shown + " GIVES THE GRID " + first.counts_text() +
                   " (LAYERS x ROWS x COLUMNS), OUTSIDE 1-80 LAYERS AND 2147483647 CELLS; GIVE THE "
                   "GRID WITH --grid=NLAY,NROW,NCOL");
    }
    plan.grid = first;
  }
  if (!plan.quiet) {
    const budget::Grid& g = *plan.grid;
    console.lines("grid " + g.counts_text() + " (layers x rows x columns) from " +
                  (given ? std::string("--grid") : "the budget file") + "\n");
  }
}

void check_zone_text(const input::TextInput& zones, textio::LineWriter& console,
                     textio::Diagnostics& diag) {
  const std::string_view start = zones.start();
  const std::string& path = zones.name();
  const std::size_t at = first_binary_byte(start);
  if (at != 0) {
    // Holds the bytes in front of the binary one. Its line ends give the line, and the distance
    // from the last of them gives the column.
    const std::string_view before = start.substr(0, at - 1);
    const auto line = std::count(before.begin(), before.end(), '\n') + 1;
    const auto column = at - 1 - (before.rfind('\n') + 1) + 1;
    stop_run(console, diag,
             "THE ZONE FILE " + path + " IS NOT A ZONE FILE: BYTE " + std::to_string(at) +
                 " (LINE " + std::to_string(line) + ", COLUMN " + std::to_string(column) +
                 ") IS BINARY; A ZONE FILE IS TEXT (ZONE NUMBERS IN ROWS)");
  }
}

void tell_unheld_names(const input::ZoneNames& names, std::span<const std::int32_t> zones,
                       const std::string& names_file, const std::string& zone_file,
                       textio::Diagnostics& diag) {
  // Runs parallel to `names`: held[n] belongs to names[n]. One pass over the cells fills it and a
  // second pass over the names tells the gaps, so notes come in the order of the names.
  std::vector<bool> held(names.size());
  std::int32_t last = 0;  // zones come in runs: look each run up once
  for (const std::int32_t zone : zones) {
    // For the cells 3 3 3 5 5 only the first 3 and the first 5 are looked up. Starting `last` at 0
    // hides no zone, since 0 and below are skipped anyway.
    if (zone == last || zone <= 0) continue;
    last = zone;
    // A binary search, so `names` must be in ascending order of zone. lower_bound gives the first
    // entry not below `zone`, which may be a larger one or the end; hence both tests before the
    // mark is set.
    const auto at = std::ranges::lower_bound(names, zone, {}, &input::ZoneName::zone);
    if (at != names.end() && at->zone == zone)
      held[static_cast<std::size_t>(at - names.begin())] = true;
  }
  for (std::size_t n = 0; n < names.size(); ++n) {
    if (held[n]) continue;
    std::string note =
        "THE NAMES FILE " + names_file + " NAMES ZONE " + std::to_string(names[n].zone);
    note += " (";
    note += textio::printable(names[n].name);
    note += "), WHICH NO CELL OF THE ZONE FILE ";
    note += zone_file;
    note += " HOLDS";
    diag.note(note);
  }
}

void no_step_found(const std::string& path, const input::StepChoice& choice, bool from_zone_file,
                   const input::FoundSteps& found, textio::LineWriter& console,
                   textio::Diagnostics& diag) {
  // This has to come first: without a reader nothing is known about the steps held, and the text
  // below would claim that the file holds none.
  if (!found.reader)
    stop_run(console, diag, "THE BUDGET FILE " + path + " CANNOT BE READ: " + found.why);
  std::string asked = "ANY STEP";
  if (choice.kind == input::StepChoice::Kind::listed) {
    asked = "STEP " + steps_text(choice.listed, std::ssize(choice.listed)) + " (PERIOD:STEP" +
            (from_zone_file ? ", THE ZONE FILE'S SELECTION LINE)" : ")");
  }
  const std::string held = steps_text(found.held, found.held_count);
  // The first line says what was asked for; the second, given to stop_run, says what there is and
  // ends the run.
  console.free_form_line(
      {std::string_view("THE BUDGET FILE " + path + " HOLDS NO RECORD OF " + asked)});
  // One step 1:1 gives "IT HOLDS 1 STEP: 1:1; CHOOSE WITH --steps ...". With none held both the
  // list and the advice are left out, as there is nothing to choose from.
  stop_run(console, diag,
           "IT HOLDS " + std::to_string(found.held_count) +
               (found.held_count == 1 ? " STEP" : " STEPS") + (held.empty() ? "" : ": " + held) +
               (found.held_count > 0 ? "; CHOOSE WITH --steps (all, last or PERIOD:STEP)" : ""));
}

}  // namespace keduza::driver
