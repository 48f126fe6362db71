// The name a table row's test runs under: its description with every run of
// characters other than letters and digits made one underscore.
#pragma once

#include <string>
#include <string_view>

namespace keduza::testing {

inline std::string case_name(std::string_view description) {
  std::string out;
  for (const char ch : description) {
    const bool alnum =
        (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (alnum) {
      out += ch;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

}  // namespace keduza::testing
