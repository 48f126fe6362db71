#include "driver/guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "textio/diagnostics.hpp"

namespace keduza::driver {
namespace {

// The one piece of global state: what a signal handler must remove, and the
// holds. A slot is free (0), being filled (1) or armed (2); the handler only
// reads armed ones.
constexpr std::size_t path_room = 4096;
struct Slot {
  std::atomic<int> state{0};
  std::array<char, path_room> path{};
};
constexpr std::size_t slot_count = 16;
std::array<Slot, slot_count> slots;  // NOLINT: the handlers' table, see above
std::atomic<int> holds{0};           // NOLINT: the StopSignalsHeld alive now
std::atomic<int> held_signal{0};     // NOLINT: the first signal that came during a hold
static_assert(std::atomic<int>::is_always_lock_free);

void remove_registered() {
  for (Slot& s : slots) {
    if (s.state.load() == 2) ::unlink(s.path.data());
  }
}

void tell(const char* text) {
  // Nothing can be done about a failed write while the process ends.
  static_cast<void>(::write(STDERR_FILENO, text, std::strlen(text)));
}

// What a signal does, in its handler or when the hold it came in ends.
void act_on(int sig) {
  remove_registered();
  if (sig == SIGPIPE || sig == SIGXFSZ) {
    tell(sig == SIGPIPE ? "keduza: cannot write: Broken pipe (the reading end is closed)\n"
                        : "keduza: cannot write: File too large (the file-size limit)\n");
    ::_exit(textio::stopped_status);
  }
  // Ends as the signal asks: delivered again with its default action (in a
  // handler, once it returns, as the handler blocks it).
  static_cast<void>(std::signal(sig, SIG_DFL));
  static_cast<void>(::raise(sig));
}

extern "C" void on_signal(int sig) {
  const int saved = errno;
  if (holds.load() == 0) {
    act_on(sig);
  } else {
    int none = 0;
    held_signal.compare_exchange_strong(none, sig);
    // The last hold may have ended since it was looked at: whoever takes the
    // signal back (this handler or the hold's end) acts on it.
    if (holds.load() == 0) {
      if (const int taken = held_signal.exchange(0); taken != 0) act_on(taken);
    }
  }
  errno = saved;
}

void install(int sig, void (*handler)(int), bool keep_ignored) {
  struct sigaction old {};
  if (keep_ignored && ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  ::sigemptyset(&sa.sa_mask);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
    ::sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  static_cast<void>(::sigaction(sig, &sa, nullptr));
}

}  // namespace

StandardDescriptors open_standard_descriptors() {
  StandardDescriptors closed;
  bool* flags[] = {&closed.in_closed, &closed.out_closed, &closed.err_closed};
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    *flags[fd] = true;
    // The lowest free descriptor: this one, as those below it are open.
    const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      static_cast<void>(::dup2(got, fd));
      ::close(got);
    }
  }
  return closed;
}

void install_signal_cleanup() {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) install(sig, on_signal, true);
  for (const int sig : {SIGPIPE, SIGXFSZ}) install(sig, on_signal, false);
}

StopSignalsHeld::StopSignalsHeld() {
  holds.fetch_add(1);
}

StopSignalsHeld::~StopSignalsHeld() {
  if (holds.fetch_sub(1) != 1) return;
  if (const int sig = held_signal.exchange(0); sig != 0) act_on(sig);
}

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
  if (path.empty() || path.size() >= path_room) return;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    int expected = 0;
    if (!slots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slots[i].path.data(), path.c_str(), path.size() + 1);
    slots[i].state.store(2);
    slot_ = static_cast<int>(i);
    return;
  }
}

RemoveOnSignal& RemoveOnSignal::operator=(RemoveOnSignal&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void RemoveOnSignal::release() {
  if (slot_ < 0) return;
  slots[static_cast<std::size_t>(slot_)].state.store(0);
  slot_ = -1;
}

}  // namespace keduza::driver
