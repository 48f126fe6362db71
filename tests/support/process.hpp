// Runs a program as a child process with given standard input, in a given
// working folder, under a time limit; collects its output and exit status.
#pragma once

#include <string>
#include <vector>

namespace keduza::testing {

struct ProcessResult {
  int status = -1;         // exit status; -1 when killed by a signal
  int signal = 0;          // the signal that ended it, if any
  bool timed_out = false;  // killed after the time limit
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string cwd;              // empty: the current folder
  double seconds = 30.0;        // time limit
  long long address_space = 0;  // bytes for RLIMIT_AS; 0: unlimited
  bool close_stdin = false;     // start with standard input closed
};

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const ProcessOptions& options = {});

}  // namespace keduza::testing
