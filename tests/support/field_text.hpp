// Fields and free-form lines appended to a string, for tests that compare
// rendered text; the program renders them in place into its line buffers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "textio/fields.hpp"
#include "textio/lines.hpp"

namespace keduza::testing {

// Each appends exactly `w` characters (none for w <= 0).
void put_integer(std::string& out, int w, std::int32_t value);  // Iw
void put_fixed(std::string& out, int w, int d, float value);    // Fw.d
void put_scaled(std::string& out, int w, int d, float value);   // ESw.d
void put_general(std::string& out, int w, int d, float value);  // Gw.d
void put_text(std::string& out, int w, std::string_view text);  // Aw

// The columns of a free-form line, without its line end.
void put_free_form(std::string& out, std::initializer_list<textio::FreeItem> items);

}  // namespace keduza::testing
