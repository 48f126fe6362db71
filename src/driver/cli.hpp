// The command line: GNU-style options and two operands, ZONEFILE BUDGETFILE.
#pragma once

#include <string>
#include <variant>

#include "driver/plan.hpp"

namespace keduza::driver {

struct ShowHelp {};
struct ShowVersion {};
// A bad option, a missing operand or a malformed value: one line for standard error.
struct UsageError {
  std::string message;
};

// "keduza: WHAT (see keduza --help)": every usage error says it so.
UsageError usage_error(const std::string& what);

using CommandLine = std::variant<RunPlan, ShowHelp, ShowVersion, UsageError>;

// Reads argv[1..argc-1]. Long options take their value after "=" or as the
// next argument and may be shortened to any unambiguous prefix; short options
// may be grouped ("-qo FILE", "-oFILE"); "--" ends the options.
CommandLine parse_command_line(int argc, const char* const* argv);

// Parses "all", "last" or "P:S[,P:S...]"; false when malformed.
bool parse_steps(std::string_view text, input::StepChoice& steps);

extern const char* const usage_text;

}  // namespace keduza::driver
