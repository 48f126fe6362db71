// How the CSV tables and the page write a float and a time.
#pragma once

#include <string>
#include <string_view>

#include "budget/terms.hpp"

namespace keduza::report {

// A printed float as the tables and the page write it: the shortest decimal
// that reads back to the same float; nan, inf and -inf for the others
// (1.5f -> "1.5", 0.1f -> "0.1", -0.0f -> "-0").
void append_number(std::string& out, float v);

// A total simulation time as the tables and the page write it: a time read
// as a 32-bit value as that float, any other as the shortest decimal of the
// double (0.1f -> "0.1", not "0.10000000149011612").
void append_time(std::string& out, double t);

// The row label without its padding ("HORIZ. EXCHANGE").
using budget::trimmed;

}  // namespace keduza::report
