/*
 * Counts each diagnostic by kind, builds its text, and decides whether it is told and whether it
 * ends the run. report() counts first, since the new count settles both questions; text then goes
 * through emit(), and an ending through finish() and stop(), which throws RunStopped. Every notice
 * passes through emit(), so the list of told lines and the sink or text buffer stay in step. Work
 * split into parts runs part(), then reports on the copy, then absorb() before the next part is
 * taken, because the counts are handed over and back whole.
 */
#include "textio/diagnostics.hpp"

#include <algorithm>
#include <limits>

namespace keduza::textio {
namespace {

struct KindInfo {
  // Besides choosing the word in the message, the level decides in report() whether one occurrence
  // is enough to end the run.
  Level level;
  std::string_view name;
};

KindInfo info(Kind kind) {
  switch (kind) {
    case Kind::end_of_input:
      return {Level::serious, "END OF INPUT"};
    case Kind::invalid_character:
      return {Level::warning, "INVALID CHARACTER IN INTEGER FIELD"};
    case Kind::out_of_range:
      return {Level::error, "INTEGER OUT OF RANGE"};
    case Kind::bad_layout:
      return {Level::error, "INVALID ROW LAYOUT"};
    case Kind::damaged_input:
      return {Level::warning, "DAMAGED INPUT"};
    case Kind::grid_mismatch:
      return {Level::warning, "GRID MISMATCH"};
    case Kind::missing_step:
      return {Level::warning, "STEP NOT FOUND"};
    case Kind::run_left_out:
      return {Level::warning, "RUN LEFT OUT"};
  }
  return {Level::serious, "UNKNOWN"};
}

// Gives a std::string rather than a view so that finish() can join it with +.
std::string note_name(NoteKind kind) {
  switch (kind) {
    case NoteKind::label_without_row:
      return "LABELS THAT NO ROW OF THE REPORT TAKES";
    case NoteKind::label_left_out:
      return "LABELS LEFT OUT OF EVERY BUDGET";
    case NoteKind::volumes_left_empty:
      return "VOLUMES LEFT EMPTY";
  }
  return "NOTES";
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::warning:
      return "WARNING";
    case Level::error:
      return "ERROR";
    default:
      return "SERIOUS ERROR";
  }
}

// An empty `where` drops the whole parenthesis, line number included; finish() relies on this for
// its summary lines, which belong to no single place.
std::string message(const KindInfo& k, std::string_view where, std::int64_t line,
                    std::string_view detail) {
  std::string msg = "KEDUZA ";
  msg += level_name(k.level);
  msg += ": ";
  msg += k.name;
  if (!where.empty()) {
    msg += " (";
    msg += where;
    if (line > 0) {
      msg += ", line ";
      msg += std::to_string(line);
    }
    msg += ')';
  }
  if (!detail.empty()) {
    msg += ": ";
    msg += detail;
  }
  return msg;
}

}  // namespace

void Diagnostics::report(Kind kind, std::string_view where, std::int64_t line,
                         std::string_view detail) {
  const KindInfo k = info(kind);
  // The enumerator is the array index, so Kind must run from 0 without gaps and kind_count must
  // grow with it.
  int& n = counts_[static_cast<int>(kind)];
  // A file full of bad characters must not wrap the count around.
  if (n < std::numeric_limits<int>::max()) ++n;
  raise(k.level);
  // The test is >= because counts carry over between parts: after a part ended at 10, the next
  // error of that kind is the 11th and ends its part too.
  const bool ends_run =
      k.level == Level::serious || (k.level == Level::error && n >= errors_that_end_run);
  if (!ends_run) {
    if (n <= shown_per_kind) {
      emit(message(k, where, line, detail));
      emit(corrective_action);
    }
    return;
  }
  // The diagnostic that ends the run is always told, even past the shown limit:
  // otherwise the run would end without a word.
  if (k.level == Level::serious) {
    emit(message(k, where, line, detail));
  } else {
    std::string msg = message(k, where, line, {});
    msg += ": ";
    msg += std::to_string(n);
    msg += " ERRORS OF THIS KIND";
    emit(msg);
    ended_by_ = static_cast<int>(kind);
  }
  // Comes before the closing line so that the summaries stand above "RUN ENDED"; the finish()
  // inside stop() then adds nothing.
  finish();
  emit("KEDUZA: RUN ENDED.");
  stop(static_cast<int>(k.level));
}

void Diagnostics::end_of_input(std::string_view where, std::int64_t line, std::string_view detail) {
  report(Kind::end_of_input, where, line, detail);
  stop(static_cast<int>(Level::serious));  // not reached: report() has thrown
}

void Diagnostics::raise(Level level) {
  highest_ = std::max(highest_, level);
}

Diagnostics Diagnostics::part() const {
  Diagnostics p(sink_, shown_);
  std::copy(std::begin(counts_), std::end(counts_), std::begin(p.counts_));
  std::copy(std::begin(note_counts_), std::end(note_counts_), std::begin(p.note_counts_));
  p.finished_ = true;  // the run tells what was left untold
  return p;
}

void Diagnostics::absorb(const Diagnostics& part, Level most) {
  // With `most` at warning, a part that stopped at 12 raises the run only to 4.
  raise(std::min(part.highest_, most));
  // Copied, not added, since the part began with the run's counts: 3 before and 4 in the part
  // arrive here as 7. A second part taken before this call would overwrite these counts with its
  // own.
  std::copy(std::begin(part.counts_), std::end(part.counts_), std::begin(counts_));
  std::copy(std::begin(part.note_counts_), std::end(part.note_counts_), std::begin(note_counts_));
  told_.insert(told_.end(), part.told_.begin(), part.told_.end());
  if (sink_ == nullptr) text_ += part.text_;
}

void Diagnostics::stop(int status) {
  finish();
  raise(static_cast<Level>(status));
  throw RunStopped{status};
}

void Diagnostics::note(std::string_view text) {
  std::string line = "KEDUZA NOTE: ";
  line += text;
  emit(line);
}

void Diagnostics::note(NoteKind kind, std::string_view text) {
  int& n = note_counts_[static_cast<int>(kind)];
  if (n < std::numeric_limits<int>::max()) ++n;
  if (shown_ == Shown::dialogue || n <= notes_shown) note(text);
}

void Diagnostics::finish() {
  if (shown_ != Shown::capped || finished_) return;
  finished_ = true;
  for (int kind = 0; kind < kind_count; ++kind) {
    const int untold = counts_[kind] - shown_per_kind;
    // With 8 warnings of a kind, 5 were told and 3 are summed up here. The kind that ended the run
    // is passed over, its message having given the total.
    if (untold <= 0 || kind == ended_by_) continue;
    emit(message(info(static_cast<Kind>(kind)), {}, 0,
                 "... AND " + grouped(untold) + " MORE NOT SHOWN"));
  }
  for (int kind = 0; kind < note_kind_count; ++kind) {
    const int untold = note_counts_[kind] - notes_shown;
    if (untold <= 0) continue;
    note(note_name(static_cast<NoteKind>(kind)) + ": ... AND " + grouped(untold) +
         " MORE NOT SHOWN");
  }
}

std::string grouped(std::int64_t n) {
  const std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out = n < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: in 19690 at i = 2, with 690
    // to come. The i > 0 test keeps 123 from becoming ",123".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void Diagnostics::emit(std::string_view line) {
  // The lines told are few (a handful per kind): kept for the outputs that list them.
  if (line != corrective_action) told_.emplace_back(line);
  if (sink_ != nullptr) {
    // Nowhere left to report a failure to write a diagnostic.
    static_cast<void>(std::fwrite(line.data(), 1, line.size(), sink_));
    static_cast<void>(std::fputc('\n', sink_));
    static_cast<void>(std::fflush(sink_));
  } else {
    text_ += line;
    text_ += '\n';
  }
}

}  // namespace keduza::textio
