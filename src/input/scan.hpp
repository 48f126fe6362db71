// Scanning the budget file: the records of the chosen time steps found in one
// walk over the headers, then each step's records accounted into the tables.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "budget/exact_tables.hpp"
#include "budget/extra_terms.hpp"
#include "budget/tables.hpp"
#include "budget/workers.hpp"
#include "input/budgetfile.hpp"
#include "input/zonefile.hpp"
#include "textio/diagnostics.hpp"
#include "textio/lines.hpp"

namespace keduza::input {

// The time steps a run reports.
struct StepChoice {
  enum class Kind { listed, all, last };
  Kind kind = Kind::listed;
  std::vector<budget::TimeStep> listed;  // Kind::listed: in any order, each reported once
};

// One reported step: its picked records in file order.
struct StepRecords {
  budget::TimedStep when;
  std::vector<RecordInfo> records;
  std::optional<double> step_length;  // DELT, where the file records it (compact records)
  bool chosen = true;  // false: a step walked only for the running totals (find_steps' every_step)
};

// The outcome of the walk over the headers.
struct FoundSteps {
  std::unique_ptr<BudgetReader> reader;   // null: the file could not be opened
  std::string why;                        // ... and why not
  std::vector<StepRecords> steps;         // in the order the steps first come in the file
  bool every_step = false;                // `steps` holds every step of the walk, chosen or not
  std::vector<budget::TimeStep> held;     // the first few steps the file holds (of any choice)
  std::int64_t held_count = 0;            // how many distinct steps it holds
  std::vector<budget::TimeStep> missing;  // listed steps the file does not hold
  // Why the walk ended is reader->stop(); besides it, for the messages:
  std::optional<RecordInfo> differing;  // the first picked record whose counts differ
  std::string hint;                     // which framing the file fits, when not the chosen
  // With complete steps only: the step the walk was in when the file ended
  // inside a record, left out of `steps` (`cut_inside`: the cut record's header
  // was read, so the step is certainly incomplete; else the file may end
  // right after the step's last record).
  bool complete_steps = false;  // as find_steps was asked
  std::optional<budget::TimeStep> cut_step;
  bool cut_inside = false;
  // ... or, the file ending inside a header, the step before it, kept whole.
  std::optional<budget::TimeStep> whole_before_cut;
  // The file's last step, when it is in `steps` and lacks kinds of records
  // (labels) the step before it had: a file cut at a record's end looks whole otherwise.
  struct Lacking {
    budget::TimeStep step;
    budget::TimeStep before;
    std::vector<std::string> labels;
  };
  std::optional<Lacking> lacking;

  bool any_chosen() const {
    for (const StepRecords& s : steps) {
      if (s.chosen) return true;
    }
    return false;
  }
};

// A record whose body could not be read after all: its header's byte and why
// (a list naming a cell outside the grid, or a file cut or changed since the walk).
struct Unread {
  std::int64_t header_position = 0;
  BodyResult why;
};

// How a record's label is matched with a report row: all 16 characters (the
// dialogue's and --legacy's rule) or without the blanks on either side (the
// command line's, which also leaves out the labels of cell data).
enum class LabelRule { exact, trimmed };

// Walks the file once and collects the records of the chosen steps; records of
// other steps are stepped over unread. It tells nothing of how the walk ended:
// the reader's stop(), `differing` and `hint` say it, for the caller to tell.
// Each kept record's `term` follows `labels`; a label that no flow takes (no
// row under the exact rule, or not a flow under the trimmed rule) draws one note.
// `file` is the budget file as the run opened it (null when it could not be,
// with the reason in `why`): what was probed is what is walked.
// With `complete_steps` (the command line) a step the file ends inside is
// left out (`cut_step`) and steps lacking records are found (`lacking`).
// With `every_step` (running totals of volumes) a file whose first record
// records the step's length keeps the records of every step, those of the
// steps not chosen marked so (StepRecords::chosen); other files as without it.
FoundSteps find_steps(std::shared_ptr<const OpenBudgetFile> file, std::string why, Framing framing,
                      Precision precision, const StepChoice& choice, const budget::Grid& grid,
                      textio::Diagnostics& diag, LabelRule labels = LabelRule::exact,
                      bool by_connections = false, bool complete_steps = false,
                      bool every_step = false);
// The same, opening `path`.
FoundSteps find_steps(const std::string& path, Framing framing, Precision precision,
                      const StepChoice& choice, const budget::Grid& grid, textio::Diagnostics& diag,
                      LabelRule labels = LabelRule::exact, bool by_connections = false);

// Accounts the records of one step into `acc` (which the caller has cleared).
// With two lanes (`workers.two_lanes()`) the records are accounted by the
// calling thread and by a job of the pool (into `workers.spare`), shared out
// by term: the terms of one lane add into other slots than those of the
// other, and each term keeps the file's order, so the tables come out the
// same. Returns the record that could not be read after all, if any (the
// tables then hold the records before it); nothing is told here.
// With `extra`, the records of labels without a report row are accounted
// into it afterwards, for the CSV table (on the calling thread).
std::optional<Unread> account_step(const BudgetReader& reader, const StepRecords& step,
                                   const budget::Grid& grid, std::span<const std::int32_t> zones,
                                   std::span<float> values, const budget::Workers& workers,
                                   budget::Accumulators& acc, budget::ExtraTerms* extra);

// The record buffers of an exact accounting: one value per cell, as the file
// holds them (32-bit values as floats, 64-bit as doubles; the other stays
// empty), and for a file by connections one value per connection.
struct ValueBuffers {
  std::span<float> single;
  std::span<double> double_;
  // A second buffer of the same kind lets two lanes account a step (the
  // run's thread and a job of the pool); empty: one lane.
  std::span<float> spare_single;
  std::span<double> spare_double;
  std::span<double> connections;
};

// The name of a term by connections: the label, and the package's name after
// a blank unless it is blank or the label itself ("WEL WEL-1", "GHB").
std::string connection_term_name(const RecordInfo& rec);

// Accounts the records of one step into exact sums (`tables`, which the caller
// has cleared): every record whose `term` is not budget::unaccounted_term (nor
// cell data). Over faces a label without a report row is a term of its own, a
// list's entries count as they stand (a cell named twice counts once, with the
// exact sum of its entries); by connections FLOW-JA-FACE gives the exchange
// terms, every other record is a cell term by its name, and a package's list
// counts each entry on its own. With a worker in the pool the records are
// accounted in two lanes: the connections' records (faces, FLOW-JA-FACE) in a
// job of it, the other terms shared out when a spare buffer lets them.
// Returns the record that could not be read after all, if any.
std::optional<Unread> account_exact_step(const BudgetReader& reader, const StepRecords& step,
                                         ValueBuffers values, const budget::Workers& workers,
                                         budget::ExactTables& tables);

}  // namespace keduza::input
