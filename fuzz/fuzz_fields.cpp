// Integer fields and free-form integer replies on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textio/diagnostics.hpp"
#include "textio/reading.hpp"

using namespace keduza::textio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Diagnostics diag;
  try {
    // The parity of the input size sets the flag, so the fuzzer reaches both settings without
    // spending a byte on it.
    read_int_field(text.substr(0, 40), size % 2 == 0, FieldPlace{"fuzz", 1}, diag);
  } catch (const RunStopped&) {
  }
  Diagnostics replies;
  try {
    LineReader console = LineReader::from_text(std::string(text), "console");
    std::int32_t v = 0;
    // Each result is passed back in as the next call's value, starting from 0. RunStopped is an
    // accepted outcome; other exceptions escape to the fuzzer.
    for (int i = 0; i < 4; ++i) v = read_int_reply(console, v, replies);
    (void)read_name_reply(console, replies);
  } catch (const RunStopped&) {
  }
  return 0;
}
