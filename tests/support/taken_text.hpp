// The text a LineWriter collected, taken out of it (the writer keeps its memory).
#pragma once

#include <string>

#include "textio/lines.hpp"

namespace keduza::testing {

inline std::string taken(textio::LineWriter& out) {
  std::string text(out.text());
  out.clear();
  return text;
}

}  // namespace keduza::testing
