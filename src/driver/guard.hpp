// Process-wide safety for a run: the standard descriptors, and the files a
// signal must not leave behind.
//
// At start-up, before any file is opened:
//   const StandardDescriptors closed = open_standard_descriptors();
//   install_signal_cleanup();
// Then every file that must not outlive an interrupted run is registered for
// as long as it must go (a temporary file, a report the run created):
//   RemoveOnSignal guard(temp_path);   // ... guard.release() once it is kept
// and what must not be cut in two is done while the stop signals are held:
//   { const StopSignalsHeld held; ...the renames of every output... }
#pragma once

#include <string>

namespace keduza::driver {

// Which of descriptors 0, 1 and 2 were closed at start-up. They are open on
// /dev/null afterwards, so no file the run opens can take their place (and
// receive the console or the diagnostics).
struct StandardDescriptors {
  bool in_closed = false;
  bool out_closed = false;
  bool err_closed = false;
};
StandardDescriptors open_standard_descriptors();

// Installs the handlers (the program's only ones) that remove every
// registered file before the process ends by a signal, at once or, while a
// StopSignalsHeld lives, when it ends:
//   SIGINT, SIGTERM, SIGHUP, SIGQUIT: then ends as the signal asks (a signal
//     that was ignored when the program started stays ignored);
//   SIGPIPE, SIGXFSZ (a closed pipe, the file-size limit): then a message on
//     standard error and exit status 12, as for any other write error.
void install_signal_cleanup();

// While one lives, on any thread, the signals install_signal_cleanup() handles
// are held: the first that comes meanwhile, to whichever thread, is acted on
// as it says (registered files removed, then the end the signal asks for) only
// when the last hold ends. Nothing is blocked: the handlers take the signal
// and keep it, so the hold covers every thread of the run, whichever the
// system delivers the signal to.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
};

// A registration in the signal handlers' table of files to remove; released
// (the file is kept) when it is destroyed or release() is called. The table
// holds a few paths of at most 4095 bytes; a path that does not fit is not
// registered (registered() is false) and is removed only by the normal paths.
class RemoveOnSignal {
 public:
  RemoveOnSignal() = default;
  explicit RemoveOnSignal(const std::string& path);
  ~RemoveOnSignal() { release(); }
  RemoveOnSignal(RemoveOnSignal&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  RemoveOnSignal& operator=(RemoveOnSignal&& other) noexcept;
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

  void release();
  bool registered() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

}  // namespace keduza::driver
