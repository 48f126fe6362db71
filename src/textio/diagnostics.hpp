// Diagnostics of a run: levels, per-kind counts and limits, and the exit status.
//
// One Diagnostics object per run owns the highest level reached; the process
// exits with it. A diagnostic that ends the run throws RunStopped, which the
// run driver catches (it never escapes main).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace keduza::textio {

enum class Level : int { none = 0, warning = 4, error = 8, serious = 12 };

enum class Kind {
  end_of_input,       // serious: ends the run at once
  invalid_character,  // warning: the character reads as the digit 0
  out_of_range,       // error: the value saturates; the 10th ends the run
  bad_layout,         // error: a row layout breaks the syntax; the 10th ends the run
  damaged_input,      // warning: a budget file that ends inside a record
  grid_mismatch,      // warning: a record's counts differ from the grid the user gave
  missing_step,       // warning: a step asked for is not in the budget file
};
inline constexpr int kind_count = 7;

// Thrown to end the run early; `status` is the process exit status.
struct RunStopped {
  int status;
};

class Diagnostics {
 public:
  static constexpr int shown_per_kind = 5;
  static constexpr int errors_that_end_run = 10;

  // Diagnostics are written to `sink` (standard error in the program); a null
  // sink collects them in text() instead, for tests.
  explicit Diagnostics(std::FILE* sink = nullptr) : sink_(sink) {}

  // Reports one diagnostic of `kind` about `where` (a file name or "console")
  // at line `line` (0: no line). Throws RunStopped when the run must end.
  void report(Kind kind, std::string_view where, std::int64_t line, std::string_view detail);

  // The serious end-of-input diagnostic: always ends the run (status 12).
  [[noreturn]] void end_of_input(std::string_view where, std::int64_t line,
                                 std::string_view detail);

  // A line of information that changes no exit status ("KEDUZA NOTE: ...").
  void note(std::string_view text);

  // Raises the exit status to at least `level` without a message.
  void raise(Level level);

  // Ends the run now with `status` (12 for the program's own failures).
  [[noreturn]] void stop(int status);

  int status() const { return static_cast<int>(highest_); }
  // Occurrences of `kind` so far (shown or not); saturates rather than wraps.
  int count(Kind kind) const { return counts_[static_cast<int>(kind)]; }
  const std::string& text() const { return text_; }
  // Every diagnostic and note told so far, one line each (without the corrective-action lines).
  const std::vector<std::string>& told() const { return told_; }

 private:
  void emit(std::string_view line);

  std::FILE* sink_;
  std::string text_;
  std::vector<std::string> told_;
  Level highest_ = Level::none;
  int counts_[kind_count] = {};
};

inline constexpr std::string_view corrective_action =
    "TAKEN TO (STANDARD) CORRECTIVE ACTION, EXECUTION CONTINUING.";

}  // namespace keduza::textio
