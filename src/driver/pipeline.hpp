// What the dialogue and the command line share: how a run talks, and the
// pipeline itself (driver/run.cpp).
#pragma once

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "driver/guard.hpp"
#include "driver/plan.hpp"
#include "input/groups.hpp"
#include "input/names.hpp"
#include "textio/diagnostics.hpp"
#include "textio/lines.hpp"
#include "textio/reading.hpp"

namespace keduza::driver {

using textio::Diagnostics;
using textio::LineReader;
using textio::LineWriter;

// What a run talks through: the console (standard output in the dialogue,
// standard error on the command line), the diagnostics, and in the dialogue
// the replies, from which a blank file name is asked for again.
struct Io {
  LineWriter& console;
  Diagnostics& diag;
  LineReader* replies = nullptr;
  StandardDescriptors standard;  // which of them were open when the program started
};

// The file name of a reply: in the dialogue a blank one is asked for again.
inline std::string resolve_name(const std::string& reply, int unit, Io& io) {
  if (io.replies == nullptr) return reply;
  return textio::file_name(reply, unit, *io.replies, io.console, io.diag);
}

// The pipeline: resolve, zones, outputs, steps; per step the accounting and
// the outputs' parts; then every output put in place at once. The zones are
// regrouped by `groups` before any accounting.
void execute(RunPlan request, const input::ZoneNames& zone_names, const input::Groups& groups,
             Io& io);

// Runs `body` with the program's failures turned into exit statuses.
template <class Body>
int guarded(LineWriter& console, Body&& body) {
  try {
    return body();
  } catch (const textio::RunStopped& stopped) {
    return stopped.status;
  } catch (const std::bad_alloc&) {
    console.free_form_line({"Errors occur while allocating memory."});
    console.free_form_line({"Error number:", 912});
    return textio::stopped_status;
  } catch (const std::exception& e) {
    console.free_form_line({"KEDUZA STOPPED:", std::string_view(e.what())});
    return textio::stopped_status;
  }
}

}  // namespace keduza::driver
