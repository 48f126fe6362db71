/*
 * Decides whether a budget file needs a binary grid file, finds and reads that grid file, and
 * compares the two before the run goes further. settle_connections leads: it walks the record
 * headers, looks in the budget file's folder only when the plan names no grid file, derives the
 * zone counts and then checks the first step's record lengths. Mistakes in the options come back
 * as a UsageError, while trouble with the files ends the run through stop_run, which throws. Both
 * walks over the budget file build a reader with the same framing, precision and mode, and must
 * stay alike.
 */
#include "driver/connections.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "budget/terms.hpp"
#include "driver/checks.hpp"
#include "driver/stop.hpp"
#include "textio/printable.hpp"

namespace keduza::driver {
namespace {

// Compared with trimmed labels, so it carries no padding: 12 characters of a 16-character field.
constexpr std::string_view flow_ja_face = "FLOW-JA-FACE";

// The length is given outright because a full 16-character label has no terminating null. The
// result points into the caller's header, so it must not be kept once that record is overwritten
// by the next one.
std::string_view label_text(const char (&label)[16]) {
  return budget::trimmed(std::string_view(label, 16));
}

std::string counts_text(const budget::Grid& g) {
  return std::to_string(g.nlay) + "," + std::to_string(g.nrow) + "," + std::to_string(g.ncol);
}

// How the zone counts of each kind are made, for the messages.
std::string_view zone_counts_rule(input::GridKind kind) {
  switch (kind) {
    case input::GridKind::dis:
      return "NLAY,NROW,NCOL";
    case input::GridKind::disv:
      return "NLAY,1,NCPL";
    case input::GridKind::disu:
      break;
  }
  // Reached by disu, and by a value outside the enumerators, so that every path returns a text.
  return "1,1,NODES";
}

// Names of up to ten files, and how many more there are.
std::string listed(std::span<const std::string> files) {
  return first_ten(files, std::ssize(files), ", ", [](const std::string& f) { return f; });
}

}  // namespace

// Takes its own share of the file and moves it into the reader; a null pointer answers false.
bool holds_connections(std::shared_ptr<const input::OpenBudgetFile> file) {
  if (!file) return false;
  const auto reader =
      input::BudgetReader::over(std::move(file), input::Framing::plain, input::Precision::double_);
  reader->read_by_connections(true);
  input::RecordInfo rec;
  while (reader->next_record(rec)) {
    // A list decides by its method alone, whatever its label. An array of method 1 needs the label
    // too; with another label it settles nothing and the walk goes on.
    if (rec.method == input::method::named_list) return true;
    if (rec.method == input::method::cell_array_too && label_text(rec.header.label) == flow_ja_face)
      return true;
  }
  return false;
}

GridFilesBeside grid_files_beside(const std::string& budget_file) {
  namespace fs = std::filesystem;
  // For "run/model.cbc" this is "run". For "model.cbc" it is empty: "." is then listed, but the
  // names shown are joined to the empty path and stay "a.grb", not "./a.grb".
  const fs::path folder = fs::path(budget_file).parent_path();
  GridFilesBeside found;
  std::error_code error;
  fs::directory_iterator at(folder.empty() ? fs::path(".") : folder, error);
  // The error-code forms do not throw. A failure while stepping ends the loop but keeps the names
  // found so far, so files and unlisted can both be filled.
  for (; !error && at != fs::directory_iterator(); at.increment(error)) {
    const fs::path& name = at->path();
    // The comparison is case-sensitive: "MODEL.GRB" is passed over.
    if (!name.filename().string().ends_with(".grb")) continue;
    const std::string shown = (folder / name.filename()).string();
    std::error_code kind_error;
    // status() follows links, so a link to a regular file counts as one. It has its own error
    // code, so that one unreadable entry does not end the listing.
    const fs::file_status status = at->status(kind_error);
    if (fs::is_regular_file(status)) {
      found.files.push_back(shown);
    } else {
      std::error_code link_error;
      // is_symlink() looks at the link itself and status at its target: a link whose target is
      // gone is named as such, while a link to a folder falls through to "A FOLDER".
      const char* what = at->is_symlink(link_error) && !fs::exists(status) ? "A LINK TO NOTHING"
                         : fs::is_directory(status)                        ? "A FOLDER"
                         : fs::is_fifo(status)                             ? "A PIPE"
                                                                           : "NO REGULAR FILE";
      found.others.push_back(shown + " IS " + what);
    }
  }
  if (error) found.unlisted = error.message();
  // Directory order is unspecified; sorting keeps the messages the same from run to run.
  std::ranges::sort(found.files);
  std::ranges::sort(found.others);
  return found;
}

budget::Grid zone_grid(const input::Grid& grid) {
  const input::ZoneGridCounts counts = grid.zone_counts();
  // Filled by position in the order columns, rows, layers, the reverse of how counts are shown. A
  // DISV grid of 3 layers with 100 cells each becomes {100, 1, 3} and prints as 3,1,100.
  return budget::Grid{counts.ncol, counts.nrow, counts.nlay};
}

std::optional<UsageError> grid_disagreement(const budget::Grid& given, const input::Grid& grid,
                                            const std::string& grid_file) {
  const budget::Grid wanted = zone_grid(grid);
  // Each count must match, not just their product: 1,10,20 and 1,20,10 both make 200 cells but
  // disagree.
  if (given.ncol == wanted.ncol && given.nrow == wanted.nrow && given.nlay == wanted.nlay) {
    return std::nullopt;
  }
  return usage_error("--grid=" + counts_text(given) + " disagrees with the grid file " + grid_file +
                     ", whose zone counts are " + counts_text(wanted) + " (" +
                     input::grid_kind_name(grid.kind) + ": " +
                     std::string(zone_counts_rule(grid.kind)) + "); leave --grid out");
}

std::optional<std::string> record_length_fault(const input::RecordInfo& rec,
                                               const ConnectionGrid& grid,
                                               const std::string& budget_file) {
  if (!input::BudgetReader::is_cell_array(rec.method)) return std::nullopt;
  const std::string_view label = label_text(rec.header.label);
  if (label.starts_with("DATA-")) return std::nullopt;
  const std::int64_t held = input::BudgetReader::value_count(rec);
  const bool connections = label == flow_ja_face;
  // In a DIS grid of 1 layer, 2 rows and 2 columns, NCELLS is 4 and NJA is 12: each cell's own
  // entry plus its two neighbours. FLOW-JA-FACE must then hold 12 values, another label 4.
  const std::int64_t wanted = connections ? grid.grid.nja : grid.grid.ncells;
  if (held == wanted) return std::nullopt;
  std::string message = "THE GRID FILE " + grid.path + " HAS " + textio::grouped(wanted) +
                        (connections ? " CONNECTION ENTRIES (NJA)" : " CELLS (NCELLS)") +
                        "; THE RECORD ";
  message += textio::quoted(label);
  message += " AT BYTE " + std::to_string(rec.header_position) + " OF THE BUDGET FILE " +
             budget_file + " HOLDS " + textio::grouped(held) +
             " VALUES: IS IT THE GRID FILE OF THIS MODEL?";
  return message;
}

// Catches a wrong length in later steps too, which check_first_step_lengths does not reach.
void check_record_lengths(std::span<const input::RecordInfo> records, const ConnectionGrid& grid,
                          const std::string& budget_file, textio::LineWriter& console,
                          textio::Diagnostics& diag) {
  for (const input::RecordInfo& rec : records) {
    if (auto fault = record_length_fault(rec, grid, budget_file)) stop_run(console, diag, *fault);
  }
}

std::string grid_line(const ConnectionGrid& found) {
  const budget::Grid& g = found.zones;
  // This wording stands for DIS; the two tests below replace it for the other kinds.
  std::string_view shape = "layers x rows x columns";
  if (found.grid.kind == input::GridKind::disv) shape = "layers x 1 x cells per layer";
  if (found.grid.kind == input::GridKind::disu) shape = "1 x 1 x cells";
  std::string line = "grid " + g.counts_text() + " (";
  line += shape;
  line += ") from the grid file " + found.path + " (" + input::grid_kind_name(found.grid.kind) +
          ", " + std::to_string(found.grid.nja) + " connection entries)\n";
  return line;
}

ConnectionSetup settle_connections(const RunPlan& plan,
                                   const std::shared_ptr<const input::OpenBudgetFile>& file,
                                   textio::LineWriter& console, textio::Diagnostics& diag) {
  if (!file || file->size() == 0) return std::monostate{};
  if (!holds_connections(file)) {
    if (plan.grid_file.empty()) return std::monostate{};
    return usage_error(
        "--grid-file is given, but the budget file " + plan.budget_file +
        " is not written by connections (it holds no FLOW-JA-FACE record and no list "
        "named by package)");
  }

  ConnectionGrid found;
  found.path = plan.grid_file;
  // A path given with --grid-file is used as it stands, whatever its ending.
  if (found.path.empty()) {
    const GridFilesBeside found_beside = grid_files_beside(plan.budget_file);
    const std::vector<std::string>& beside = found_beside.files;
    const std::string folder = std::filesystem::path(plan.budget_file).parent_path().string();
    const std::string shown_folder = folder.empty() ? std::string(".") : folder;
    const std::string needs = "THE BUDGET FILE " + plan.budget_file +
                              " IS WRITTEN BY CONNECTIONS AND NEEDS ITS BINARY GRID FILE, BUT ";
    // This test comes before the two below: a folder not listed to its end cannot be said to hold
    // no such file.
    if (beside.empty() && !found_beside.unlisted.empty()) {
      stop_run(console, diag,
               needs + "ITS FOLDER " + shown_folder + " CANNOT BE LISTED (" +
                   found_beside.unlisted + "); GIVE THE GRID FILE WITH --grid-file=FILE");
    }
    if (beside.empty() && !found_beside.others.empty()) {
      stop_run(console, diag,
               needs + "ITS FOLDER " + shown_folder + " HOLDS NO REGULAR FILE ENDING IN .grb (" +
                   listed(found_beside.others) + "); GIVE IT WITH --grid-file=FILE");
    }
    if (beside.empty()) {
      stop_run(console, diag,
               needs + "ITS FOLDER " + shown_folder +
                   " HOLDS NO FILE ENDING IN .grb; GIVE IT WITH --grid-file=FILE");
    }
    if (beside.size() > 1) {
      stop_run(console, diag,
               needs + "ITS FOLDER " + shown_folder + " HOLDS " + std::to_string(beside.size()) +
                   " FILES ENDING IN .grb (" + listed(beside) +
                   "); GIVE THE ONE TO USE WITH --grid-file=FILE");
    }
    // Exactly one regular file is left, as the stops above throw. Entries in others do not count
    // against it.
    found.path = beside.front();
    found.looked_up = true;
  }

  input::GridFileRead read = input::read_grid_file(found.path);
  if (!read) stop_run(console, diag, read.failure);
  // Reached only when the read succeeded. The zone counts are taken from found.grid, as read.grid
  // has been moved from.
  found.grid = std::move(*read.grid);
  found.zones = zone_grid(found.grid);
  if (plan.grid) {
    if (auto disagreement = grid_disagreement(*plan.grid, found.grid, found.path)) {
      return *disagreement;
    }
  }
  // After the usage errors, which are one line.
  if (found.looked_up) {
    diag.note("THE GRID FILE " + found.path +
              " IS USED, THE ONE FILE ENDING IN .grb IN THE FOLDER OF THE BUDGET FILE "
              "(--grid-file=FILE GIVES ANOTHER)");
  }
  if (found.zones.nlay > budget::max_layers) {
    stop_run(console, diag,
             "THE GRID FILE " + found.path + " HAS " + std::to_string(found.zones.nlay) +
                 " LAYERS; KEDUZA TAKES 1 TO " + std::to_string(budget::max_layers));
  }
  // Comes last because it needs the settled grid and its path.
  check_first_step_lengths(file, found, plan.budget_file, console, diag);
  return found;
}

void check_first_step_lengths(const std::shared_ptr<const input::OpenBudgetFile>& file,
                              const ConnectionGrid& grid, const std::string& budget_file,
                              textio::LineWriter& console, textio::Diagnostics& diag) {
  const auto reader =
      input::BudgetReader::over(file, input::Framing::plain, input::Precision::double_);
  reader->read_by_connections(true);
  input::RecordInfo rec;
  // Empty until the first record sets it. With records of steps (1,1), (1,1), (1,2), two are
  // checked and the third ends the loop.
  for (std::optional<budget::TimeStep> first; reader->next_record(rec);) {
    if (first && !(rec.header.time_step() == *first)) break;
    first = rec.header.time_step();
    if (auto fault = record_length_fault(rec, grid, budget_file)) stop_run(console, diag, *fault);
  }
}

}  // namespace keduza::driver
