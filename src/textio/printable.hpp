// Text read from a binary input (a budget file's labels and package names, a
// grid file's item names) as the report and the messages show it. Such text
// is meant to be ASCII; any other byte, a control character above all, would
// split a report line or reach the terminal as a command. Every byte outside
// 0x20..0x7E becomes one '?', so fixed columns keep their widths.
#pragma once

#include <string>
#include <string_view>

namespace keduza::textio {

constexpr bool is_printable(char c) {
  return c >= 0x20 && c <= 0x7e;
}

// `text` with every byte that is not printable shown as '?' ("A\x1b]B" -> "A?]B").
std::string printable(std::string_view text);

// The same in double quotes, as a message names such text ("\"A?]B\"").
std::string quoted(std::string_view text);

}  // namespace keduza::textio
