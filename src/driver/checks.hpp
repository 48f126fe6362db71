// What the command line checks and tells beyond the dialogue: the budget file
// before it is read (why it cannot be, which format it looks like), the zone
// file's kind, the grid used, names for zones that do not exist, and a step
// list the file does not match. The dialogue keeps its own messages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "driver/plan.hpp"
#include "input/budgetfile.hpp"
#include "input/names.hpp"
#include "input/scan.hpp"
#include "input/text_input.hpp"
#include "textio/diagnostics.hpp"
#include "textio/lines.hpp"

namespace keduza::driver {

// The budget file as a run opened it, once: null with the reason when it could not be.
struct BudgetOpen {
  std::shared_ptr<const input::OpenBudgetFile> file;
  std::string why;
};

// The first ten of `items`, each as text(item), joined by `sep`, then
// "... AND N MORE" for the rest of the `total` there are.
template <class T, class Text>
std::string first_ten(std::span<const T> items, std::int64_t total, std::string_view sep,
                      Text&& text) {
  constexpr std::size_t shown = 10;
  std::string joined;
  for (std::size_t n = 0; n < std::min(items.size(), shown); ++n) {
    if (n > 0) joined += sep;
    joined += text(items[n]);
  }
  const std::int64_t more = total - static_cast<std::int64_t>(std::min(items.size(), shown));
  if (more > 0) joined += " ... AND " + textio::grouped(more) + " MORE";
  return joined;
}

// The 1-based position of the first byte of `bytes` that text does not hold
// (NUL or a control character other than tab, form feed and line ends); 0 when none.
std::size_t first_binary_byte(std::string_view bytes);

// Settles the framing, the precision and the grid of a command-line run from
// the budget file where they were not given, and says on `console` which grid
// is used and where it came from (unless quiet). A budget file that cannot be
// used stops the run (status 12) with what is wrong with it: the system's
// reason, a text file, operands that look swapped, a --framing that does not
// fit and the format it looks like, or no format at all.
// `budget` is the budget file as the run opened it; `zone_start` gives the
// zone file's first bytes (empty when it cannot be opened), looked at only
// when the budget file is text.
void settle_budget_file(RunPlan& plan, const BudgetOpen& budget,
                        const std::function<std::string_view()>& zone_start,
                        textio::LineWriter& console, textio::Diagnostics& diag);

// A zone file whose first bytes are not text stops the run (status 12) before any output.
void check_zone_text(const input::TextInput& zones, textio::LineWriter& console,
                     textio::Diagnostics& diag);

// Tells how a walk over the budget file ended (the reader's stop, the first
// record whose counts differ from `grid`, a hint of the framing the file fits):
// a file cut inside a record draws a damaged-input warning, a record that cannot
// be stepped over or read stops the run (a console line, status 12).
void tell_walk_end(const std::string& path, const input::FoundSteps& found,
                   const budget::Grid& grid, textio::LineWriter& console,
                   textio::Diagnostics& diag);

// Tells a record that could not be read after all: a list naming a cell
// outside the grid stops the run (12); a file cut or changed since the walk
// draws a damaged-input warning.
void tell_unread(const std::string& path, const input::Unread& unread, textio::LineWriter& console,
                 textio::Diagnostics& diag);

// A note for each name of a zone no cell holds (a typo, or another model's names).
void tell_unheld_names(const input::ZoneNames& names, std::span<const std::int32_t> zones,
                       const std::string& names_file, const std::string& zone_file,
                       textio::Diagnostics& diag);

// None of the chosen steps is in the budget file: says which were asked for
// (`from_zone_file`: by the zone file's selection line) and which the file
// holds (PERIOD:STEP), then stops the run (status 12).
[[noreturn]] void no_step_found(const std::string& path, const input::StepChoice& choice,
                                bool from_zone_file, const input::FoundSteps& found,
                                textio::LineWriter& console, textio::Diagnostics& diag);

}  // namespace keduza::driver
