// Walks over the records of one time step, each read whole, for tests that
// look at the reader record by record. The run itself collects a step's
// records with find_steps and reads their bodies as it accounts them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "budget/time_step.hpp"
#include "input/budgetfile.hpp"

namespace keduza::testing {

// Why a walk ended, coarsely.
enum class ScanEnd {
  end_of_file,  // at a record boundary: the normal end
  truncated,    // inside a record (partial header, body, length or end marker)
  bad_counts,   // a record that cannot be stepped over or read (counts, method, list)
};
ScanEnd scan_end(const input::WalkStop& stop);

// The records of `step` in file order, each body read into the values given
// to next(). A body that cannot be read ends the walk there (stop() names it);
// a walk that ended stays ended.
class StepWalk {
 public:
  StepWalk(input::BudgetReader& reader, budget::TimeStep step) : reader_(reader), step_(step) {}

  // The next record of the step with values.size() values of it; false when
  // the walk has ended.
  bool next(std::span<float> values, input::RecordInfo& rec);

  // The reader's stop, or where a body could not be read.
  const input::WalkStop& stop() const { return unread_ ? *unread_ : reader_.stop(); }
  ScanEnd end() const { return scan_end(stop()); }
  std::int64_t position() const { return stop().position; }

 private:
  input::BudgetReader& reader_;
  budget::TimeStep step_;
  std::optional<input::WalkStop> unread_;  // where a body could not be read
};

}  // namespace keduza::testing
