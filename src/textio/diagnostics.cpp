#include "textio/diagnostics.hpp"

#include <algorithm>

namespace keduza::textio {
namespace {

struct KindInfo {
  Level level;
  std::string_view name;
};

KindInfo info(Kind kind) {
  switch (kind) {
    case Kind::end_of_input: return {Level::serious, "END OF INPUT"};
    case Kind::invalid_character: return {Level::warning, "INVALID CHARACTER IN INTEGER FIELD"};
    case Kind::out_of_range: return {Level::error, "INTEGER OUT OF RANGE"};
    case Kind::bad_layout: return {Level::error, "INVALID ROW LAYOUT"};
    case Kind::damaged_input: return {Level::warning, "DAMAGED INPUT"};
  }
  return {Level::serious, "UNKNOWN"};
}

const char* level_name(Level level) {
  switch (level) {
    case Level::warning: return "WARNING";
    case Level::error: return "ERROR";
    default: return "SERIOUS ERROR";
  }
}

}  // namespace

void Diagnostics::report(Kind kind, std::string_view where, std::int64_t line,
                         std::string_view detail) {
  const KindInfo k = info(kind);
  const int n = ++counts_[static_cast<int>(kind)];
  raise(k.level);
  const bool ends_run =
      k.level == Level::serious || (k.level == Level::error && n >= errors_that_end_run);
  // The serious kinds are shown once; they end the run on their first occurrence.
  if (n <= shown_per_kind || ends_run) {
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
    emit(msg);
    if (!ends_run) emit(corrective_action);
  }
  if (ends_run) {
    if (k.level == Level::error) emit("KEDUZA: TOO MANY ERRORS OF THIS KIND; RUN ENDED.");
    stop(k.level == Level::serious ? 12 : static_cast<int>(k.level));
  }
}

void Diagnostics::raise(Level level) { highest_ = std::max(highest_, level); }

void Diagnostics::stop(int status) {
  raise(static_cast<Level>(status));
  throw RunStopped{status};
}

void Diagnostics::emit(std::string_view line) {
  if (sink_ != nullptr) {
    std::fwrite(line.data(), 1, line.size(), sink_);
    std::fputc('\n', sink_);
    std::fflush(sink_);
  } else {
    text_ += line;
    text_ += '\n';
  }
}

}  // namespace keduza::textio
