// The program under test (KEDUZA_BINARY, which every test program defines)
// run as a child process in a folder.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/process.hpp"

namespace keduza::testing {

// keduza with `args` in `folder`, `input` on its standard input.
inline ProcessResult run_keduza(const std::filesystem::path& folder, std::vector<std::string> args,
                                const std::string& input = "") {
  args.insert(args.begin(), KEDUZA_BINARY);
  ProcessOptions o;
  o.cwd = folder.string();
  return run_process(args, input, o);
}

}  // namespace keduza::testing
