// Console replies. Reads file names (one line each, the first 80 characters)
// and free-form integers (the first value on a line; empty lines are passed).
// Guarantees: a name reply is exactly 80 characters; a blank file name is
// asked for again until one is given; an integer reply without a value keeps
// the previous value.
// Problems: end of input is the serious end-of-input diagnostic, which ends
// the run; characters that are not digits are warnings from the field rules.
#include "textio/replies.hpp"

#include <algorithm>
#include <string_view>

#include "textio/int_fields.hpp"

namespace keduza::textio {

namespace {

constexpr std::size_t reply_width = 80;
constexpr std::size_t replacement_width = 255;

std::string_view without_trailing_blanks(std::string_view s) {
  const auto last = s.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

bool is_blank_or_tab(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::string read_name_reply(LineReader& console, Diagnostics& diag) {
  if (!console.advance()) {
    diag.end_of_input(console.name(), console.line_number() + 1,
                      console.end_detail("A FILE NAME WAS EXPECTED"));
  }
  std::string reply(console.line().substr(0, reply_width));
  reply.resize(reply_width, ' ');
  return reply;
}

std::string file_name(const std::string& reply, int unit, LineReader& console, LineWriter& out,
                      Diagnostics& diag) {
  std::string_view name = without_trailing_blanks(reply);
  if (!name.empty()) return std::string(name);
  const std::string prompt = " UNIT " + std::to_string(unit) + ":";
  for (;;) {
    out.line("Please enter file name");
    out.raw(prompt);
    if (!console.advance()) {
      diag.end_of_input(console.name(), console.line_number() + 1,
                        console.end_detail("A FILE NAME WAS EXPECTED"));
    }
    name = without_trailing_blanks(console.line().substr(0, replacement_width));
    if (!name.empty()) return std::string(name);
  }
}

std::int32_t read_int_reply(LineReader& console, std::int32_t previous, Diagnostics& diag) {
  for (;;) {
    if (!console.advance()) {
      diag.end_of_input(console.name(), console.line_number() + 1,
                        console.end_detail("AN INTEGER WAS EXPECTED"));
    }
    const std::string_view line = console.line();
    std::size_t i = 0;
    while (i < line.size() && is_blank_or_tab(line[i])) ++i;
    if (i == line.size()) continue;  // an empty line before the value
    if (line[i] == '/' || line[i] == ',') return previous;
    std::size_t j = i;
    while (j < line.size() && !is_blank_or_tab(line[j]) && line[j] != ',' && line[j] != '/') ++j;
    std::string_view run = line.substr(i, j - i);

    // Repeat form r*v: a single integer is wanted, so only v counts; "r*"
    // alone is a null value.
    const auto star = run.find('*');
    if (star != std::string_view::npos && star > 0) {
      const std::string_view count = run.substr(0, star);
      const bool digits =
          std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (digits && count.find_first_not_of('0') != std::string_view::npos) {
        run = run.substr(star + 1);
        if (run.empty()) return previous;
      }
    }
    return read_int_field(run, false, FieldPlace{console.name(), console.line_number()}, diag);
  }
}

}  // namespace keduza::textio
