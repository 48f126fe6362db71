// Probing a budget file: one open that tells its framing, its precision, the
// grid of its first record, and what it saw when the file cannot be used.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/budgetfile.hpp"

namespace keduza::input {

// How a file's first record fits one framing.
struct FormatFit {
  Framing framing = Framing::plain;
  Precision precision = Precision::single;  // single when it cannot be told
  bool precision_known = false;             // false: "unknown, assumed single"
  // Known only because in the other precision the first record would be
  // followed by a header whose label is not text (plain framing).
  bool told_by_label = false;
};

// What one look at a budget file found.
//
// A first record fits a framing when its header's label is text and its
// counts are possible, the markers enclose the header and the piece after it
// (marker and segmented framings), and it does not run past the end of the
// file. In the plain framing the record must end at the end of the file or
// where a plausible header starts, which is also how its precision is told
// there; the markers tell it in the other two.
//
// Example: a run without --framing reads with `fits.front()`; one with
// --framing=2 asks `fit_in(Framing::segmented)` and, when that is empty while
// `fits` is not, names `fits.front().framing` in its message.
struct BudgetProbe {
  // The open file, for a reader to walk (BudgetReader::over) without opening
  // it again; its descriptor stays open while the probe or such a reader
  // lives. Null when it cannot be opened, with the reason in `why` (the
  // system's, or that it is a folder, a pipe, a socket or another device).
  std::shared_ptr<const OpenBudgetFile> file;
  std::string why;
  std::int64_t size = 0;  // bytes
  // The file's first bytes (up to start_bytes), to tell text from binary.
  std::string start;
  static constexpr std::size_t start_bytes = 4096;
  // Every framing the first record fits, the most telling first: marker,
  // segmented, plain. Empty when it fits none or the file cannot be read.
  std::vector<FormatFit> fits;
  // The first record's header (as the walk gives it: a compact record's layer
  // count made positive) in each framing and precision, when it reads whole.
  std::array<std::optional<RecordHeader>, 6> first_headers;

  // How the first record fits `framing`, or nullopt when it does not.
  std::optional<FormatFit> fit_in(Framing framing) const;
  // The first record's header read in `framing` and `precision`, or nullopt
  // when the file cannot be opened or that record does not read whole.
  std::optional<RecordHeader> first_header(Framing framing, Precision precision) const;
};

// Opens `path` once and looks at its start. Never waits (a pipe is refused),
// never fails: what could not be seen is empty in the result.
BudgetProbe probe_budget_file(const std::string& path);

// The same look at a file already open (the reader's, for its messages).
BudgetProbe probe_budget_file(std::shared_ptr<const OpenBudgetFile> file);

}  // namespace keduza::input
