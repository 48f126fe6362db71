// Recognising a budget file's framing and precision from its first record.
#pragma once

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

// How the first record of `path` fits `framing`, or nullopt when it does not:
// a header whose label is not text or whose counts are impossible, markers
// that do not enclose the header and the piece after it (marker and segmented
// framings), or a record running past the end of the file. In the plain
// framing the record must end at the end of the file or where a plausible
// header starts, which is also how its precision is told there; the markers
// tell it in the other two.
std::optional<FormatFit> fit_in(const std::string& path, Framing framing);

// Every framing the first record of `path` fits, the most telling first:
// marker, segmented, plain. Empty when it fits none or cannot be read.
std::vector<FormatFit> fitting_framings(const std::string& path);

// The precision to read `path` with in `framing`: the one the file shows, or
// single (not known) when it does not fit or cannot be told.
FormatFit precision_in(const std::string& path, Framing framing);

}  // namespace keduza::input
