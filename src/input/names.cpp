#include "input/names.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string_view>

#include "budget/tables.hpp"

namespace keduza::input {
namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

}  // namespace

bool read_names(const std::string& path, std::vector<std::string>& names, std::string& error) {
  names.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string_view text = line;
    text = trim(text.substr(0, text.find('#')));
    if (text.empty()) continue;
    const auto where = path + ":" + std::to_string(number) + ": ";
    int zone = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), zone);
    const std::string_view name = trim(text.substr(static_cast<std::size_t>(end - text.data())));
    const bool separated = end != text.data() + text.size() && (*end == ' ' || *end == '\t');
    if (ec != std::errc() || !separated || name.empty()) {
      error = where + "expected a zone number and a name";
      return false;
    }
    if (zone < 1 || zone > budget::max_regions) {
      error = where + "zone " + std::to_string(zone) + " is outside 1 to 250";
      return false;
    }
    const auto at = static_cast<std::size_t>(zone - 1);
    if (names.size() <= at) names.resize(at + 1);
    if (!names[at].empty()) {
      error = where + "zone " + std::to_string(zone) + " is named twice";
      return false;
    }
    names[at] = name;
  }
  if (in.bad()) {
    error = path + ": cannot be read";
    return false;
  }
  return true;
}

}  // namespace keduza::input
