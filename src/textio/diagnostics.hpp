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

// The exit statuses besides a run's highest level: a command line that asks
// for what cannot be done, and a run that cannot go on (the program's own
// failures, like the serious level).
inline constexpr int usage_status = 2;
inline constexpr int stopped_status = static_cast<int>(Level::serious);

enum class Kind {
  end_of_input,       // serious: ends the run at once
  invalid_character,  // warning: the character reads as the digit 0
  out_of_range,       // error: the value saturates; the 10th ends the run
  bad_layout,         // error: a row layout breaks the syntax; the 10th ends the run
  damaged_input,      // warning: a budget file that ends inside a record
  grid_mismatch,      // warning: a record's counts differ from the grid the user gave
  missing_step,       // warning: a step asked for is not in the budget file
  run_left_out,       // warning: one of several budget files cannot be used; the others are
};
inline constexpr int kind_count = 8;

// Notes that may come many times over, counted per kind like the diagnostics.
enum class NoteKind {
  label_without_row,   // once per label that no row of the report takes
  label_left_out,      // once per label whose records are not flows (the exact sums)
  volumes_left_empty,  // once per budget file (run) whose volumes cannot all be given
};
inline constexpr int note_kind_count = 3;

// How many of one kind are told. The dialogue tells warnings and errors as its
// reading rules say and every note; the command line also tells at most
// `notes_shown` notes of a kind, and at the end a line per kind with the count
// of those not told.
enum class Shown { dialogue, capped };

// Thrown to end the run early; `status` is the process exit status.
struct RunStopped {
  int status;
};

class Diagnostics {
 public:
  static constexpr int shown_per_kind = 5;
  static constexpr int errors_that_end_run = 10;
  static constexpr int notes_shown = 10;

  // Diagnostics are written to `sink` (standard error in the program); a null
  // sink collects them in text() instead, for tests.
  explicit Diagnostics(std::FILE* sink = nullptr, Shown shown = Shown::dialogue)
      : sink_(sink), shown_(shown) {}

  // Reports one diagnostic of `kind` about `where` (a file name or "console")
  // at line `line` (0: no line). Throws RunStopped when the run must end.
  void report(Kind kind, std::string_view where, std::int64_t line, std::string_view detail);

  // The serious end-of-input diagnostic: always ends the run (status 12).
  [[noreturn]] void end_of_input(std::string_view where, std::int64_t line,
                                 std::string_view detail);

  // A line of information that changes no exit status ("KEDUZA NOTE: ...").
  void note(std::string_view text);
  // The same, one of a kind that may come many times over.
  void note(NoteKind kind, std::string_view text);

  // Capped: tells how many of each kind were not told, once (a run ended
  // early has told it already).
  void finish();

  // Raises the exit status to at least `level` without a message.
  void raise(Level level);

  // Diagnostics of their own for one part of a run (one of several budget
  // files): the same sink and rules and their own level, so a part that stops
  // ends only itself; the counts of each kind go on from the run's (a note of
  // a kind is told at most so often over all parts) and the run tells what
  // was not told, once, at its end. absorb() takes the part's level (at most
  // `most`), its counts and what it told back into the run's.
  Diagnostics part() const;
  void absorb(const Diagnostics& part, Level most);

  // Ends the run now with `status` (stopped_status for the program's own failures).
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
  Shown shown_;
  bool finished_ = false;
  int ended_by_ = -1;  // the kind whose count ended the run, which its message told
  std::string text_;
  std::vector<std::string> told_;
  Level highest_ = Level::none;
  int counts_[kind_count] = {};
  int note_counts_[note_kind_count] = {};
};

// A count with its thousands grouped: 19690 -> "19,690".
std::string grouped(std::int64_t n);

inline constexpr std::string_view corrective_action =
    "TAKEN TO (STANDARD) CORRECTIVE ACTION, EXECUTION CONTINUING.";

}  // namespace keduza::textio
