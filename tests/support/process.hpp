// Runs a program as a child process with given standard input, in a given
// working folder; collects its output and exit status. The time limit is only
// a net against a hang, far beyond what any test takes on a busy machine; a
// child killed by it says so in `err`.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace keduza::testing {

struct ProcessResult {
  int status = -1;         // exit status; -1 when killed by a signal or timed out
  int signal = 0;          // the signal that ended it, if any
  bool timed_out = false;  // killed after the time limit (and `err` ends saying so)
  bool stopped = false;    // it was stopped when stop_when_out_has appeared
  // Its peak resident memory in bytes (getrusage of the child). Linux counts
  // the resident memory of this process at the fork too: the larger of the two.
  long long peak_memory = 0;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string cwd;              // empty: the current folder
  double seconds = 20 * 60.0;   // time limit: a net against a hang, not a measure
  long long address_space = 0;  // bytes for RLIMIT_AS; 0: unlimited
  long long file_size = 0;      // bytes for RLIMIT_FSIZE; 0: unlimited
  bool close_stdin = false;     // start with standard input closed
  bool close_stdout = false;    // start with standard output closed
  bool close_stderr = false;    // start with standard error closed
  int user = -1;                // run under this user and group id (from root); -1: as is
  // When standard output first holds this text, the child is stopped (SIGSTOP),
  // `while_stopped` is called with its pid, and it is continued (SIGCONT);
  // with `close_stdout_when_stopped` its standard output is closed first (the
  // next write meets a closed pipe).
  std::string stop_when_out_has;
  std::function<void(int pid)> while_stopped;
  bool close_stdout_when_stopped = false;
};

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const ProcessOptions& options = {});

}  // namespace keduza::testing
