// The one way a run stops on a fault it found in its inputs or outputs: the
// message as one console line, then the program's failure status (12).
#pragma once

#include <initializer_list>
#include <string_view>

#include "textio/diagnostics.hpp"
#include "textio/lines.hpp"

namespace keduza::driver {

[[noreturn]] inline void stop_run(textio::LineWriter& console, textio::Diagnostics& diag,
                                  std::initializer_list<textio::FreeItem> message) {
  console.free_form_line(message);
  diag.stop(textio::stopped_status);
}

[[noreturn]] inline void stop_run(textio::LineWriter& console, textio::Diagnostics& diag,
                                  std::string_view message) {
  console.free_form_line({textio::FreeItem(message)});
  diag.stop(textio::stopped_status);
}

}  // namespace keduza::driver
