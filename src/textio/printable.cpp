/*
 * Masks a copy of the text byte for byte; quoting wraps that masked copy.
 */
#include "textio/printable.hpp"

#include <algorithm>

namespace keduza::textio {

std::string printable(std::string_view text) {
  std::string shown(text);
  std::ranges::replace_if(
      shown, [](char c) { return !is_printable(c); }, '?');
  return shown;
}

std::string quoted(std::string_view text) {
  std::string shown = "\"";
  shown += printable(text);
  shown += '"';
  return shown;
}

}  // namespace keduza::textio
