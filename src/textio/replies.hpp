// Console replies: file names and free-form integers.
#pragma once

#include <cstdint>
#include <string>

#include "textio/diagnostics.hpp"
#include "textio/line_reader.hpp"
#include "textio/lines.hpp"

namespace keduza::textio {

// A file-name reply: the first 80 characters of the next console line, padded
// with blanks to 80. End of input is the serious end-of-input diagnostic.
std::string read_name_reply(LineReader& console, Diagnostics& diag);

// The name a reply stands for: trailing blanks removed, leading blanks kept.
// A blank reply is asked for again with "Please enter file name" and
// " UNIT <unit>:" until a non-blank line (up to 255 characters) is given.
std::string file_name(const std::string& reply, int unit, LineReader& console, LineWriter& out,
                      Diagnostics& diag);

// A free-form integer reply. `previous` is kept when the reply has no value
// (a lone slash or comma, or a repeat form without a value such as "3*").
// "r*v" (r a positive count) reads v; any other character (quote, apostrophe,
// parenthesis, asterisk) is an invalid character that reads as the digit 0.
std::int32_t read_int_reply(LineReader& console, std::int32_t previous, Diagnostics& diag);

}  // namespace keduza::textio
