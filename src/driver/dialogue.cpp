// The console dialogue: seven questions, then one run of the pipeline.
#include <cstdint>
#include <cstdio>
#include <utility>

#include "driver/inputs.hpp"
#include "driver/pipeline.hpp"
#include "driver/run.hpp"
#include "input/budgetfile.hpp"

namespace keduza::driver {
namespace {

// Replies are taken in the order of the questions, so a prepared file of replies on standard input
// depends on that order.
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
  // Asked as layers, rows, columns and stored by name, so the order of Grid's members does not
  // matter.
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
  // The cast takes the number as typed, even 7; answer_dialogue passes it to check_grid before the
  // run uses it.
  r.framing = static_cast<input::Framing>(framing);
  return r;
}

// Both optionals can be dereferenced below because dialogue() always sets the grid and the
// framing.
int answer_dialogue(std::FILE* in, LineWriter& console, Diagnostics& diag,
                    const StandardDescriptors& standard) {
  LineReader con(in, "console");
  RunPlan plan = dialogue(con, console, diag);
  // Replies outside the limits are refused before any file is touched.
  check_grid(*plan.grid, *plan.framing, console, diag);
  // The run gets the same reader that took the replies, by address, so con must outlive execute().
  Io io{console, diag, &con, standard};
  // The dialogue asks for no names or groups file, so both are passed empty.
  execute(std::move(plan), input::ZoneNames{}, input::Groups{}, io);
  return diag.status();
}

}  // namespace

// The guard covers the questions as well as the run, so a stop over a refused reply passes through
// it too.
int run_dialogue(std::FILE* in, std::FILE* out, std::FILE* err,
                 const StandardDescriptors& standard) {
  LineWriter console(textio::LineEnd::lf, out);
  Diagnostics diag(err);
  return guarded(console, [&] { return answer_dialogue(in, console, diag, standard); });
}

}  // namespace keduza::driver
