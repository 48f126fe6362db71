/*
 * Runs a program as a child with pipes on its three standard streams and returns what it wrote and
 * how it ended. After the fork the child sets up its streams, folder, limits and user, then
 * becomes the program, while the parent feeds the input and gathers both outputs in one poll loop.
 * The loop normally ends when both outputs are closed or the deadline passes. The child is reaped
 * after it, unless it ended while the loop was trying to stop it at a given output text.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace keduza::testing {

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const ProcessOptions& options) {
  ProcessResult result;
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The originals must go: with its own copy of in[1] open, the child would never see the end of
    // its input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    if (options.close_stdin) ::close(0);
    if (options.close_stdout) ::close(1);
    if (options.close_stderr) ::close(2);
    // The parent may ignore SIGPIPE; the program starts as from a shell.
    ::signal(SIGPIPE, SIG_DFL);
    // Exit codes 126, 125 and 127 tell a failed change of folder, change of user and start of the
    // program apart.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (options.address_space > 0) {
      const rlimit lim{static_cast<rlim_t>(options.address_space),
                       static_cast<rlim_t>(options.address_space)};
      ::setrlimit(RLIMIT_AS, &lim);
    }
    // No core file from a test that ends a run by SIGQUIT.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (options.file_size > 0) {
      const rlimit lim{static_cast<rlim_t>(options.file_size),
                       static_cast<rlim_t>(options.file_size)};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (options.user >= 0) {
      const auto id = static_cast<uid_t>(options.user);
      // Groups go before the user, since a process that has given up root may no longer change
      // them.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
          ::setresuid(id, id, id) != 0) {
        ::_exit(125);
      }
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);

  std::size_t written = 0;
  int in_fd = in[1];
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
  bool out_open = true, err_open = true;
  bool reaped = false;
  int status = 0;
  bool watching = !options.stop_when_out_has.empty();
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is cut to whole milliseconds, so 0.9 ms already counts as expired.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    // After EINTR the revents are still 0, so the loop below passes over them and the next round
    // polls again with the time left.
    if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0 && errno != EINTR)
      break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A failed write, as when the child has closed its input, only ends the feeding; the run
        // goes on.
        if (w < 0 || written == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        if (fds[i].fd == out[0])
          out_open = false;
        else
          err_open = false;
      } else {
        (fds[i].fd == out[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
        // Searches all output so far, so a text split over two reads is found too.
        if (watching && result.out.find(options.stop_when_out_has) != std::string::npos) {
          watching = false;
          ::kill(pid, SIGSTOP);
          int st = 0;
          rusage usage{};
          // WUNTRACED makes wait4 return for a stop as well as for an end, so while_stopped runs
          // only once the child has really halted.
          if (::wait4(pid, &st, WUNTRACED, &usage) == pid && WIFSTOPPED(st)) {
            result.stopped = true;
            if (options.close_stdout_when_stopped) {
              ::close(out[0]);
              // Marks the descriptor as closed, so that the code after the loop does not close it
              // again.
              out[0] = -1;
              out_open = false;
            }
            if (options.while_stopped) options.while_stopped(pid);
            ::kill(pid, SIGCONT);
          } else {
            reaped = true;  // it ended first
            status = st;
            result.peak_memory = usage.ru_maxrss * 1024LL;
          }
          break;  // the descriptors polled may have changed
        }
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  if (out[0] >= 0) ::close(out[0]);
  ::close(err[0]);
  if (!reaped) {
    rusage usage{};
    // ru_maxrss counts KiB on Linux; the factor turns it into bytes.
    if (::wait4(pid, &status, 0, &usage) == pid) result.peak_memory = usage.ru_maxrss * 1024LL;
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (result.timed_out) {
    // Every failure message that shows `err` then tells a hang from a failure.
    if (!result.err.empty() && result.err.back() != '\n') result.err += '\n';
    result.err += "run_process: TIMED OUT: " + argv.front() + " did not end within " +
                  std::to_string(static_cast<long long>(options.seconds)) +
                  " s and was killed (status -1)\n";
  }
  return result;
}

}  // namespace keduza::testing
