// Layout texts and rows read with them: never a crash, a hang, or a value left unread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "textio/diagnostics.hpp"
#include "textio/reading.hpp"

using namespace keduza::textio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 21) return 0;
  const std::size_t ncol = 1 + data[0] % 64;
  const std::string layout_text(reinterpret_cast<const char*>(data + 1), 20);
  std::string rows(reinterpret_cast<const char*>(data + 21), size - 21);
  Diagnostics diag;
  try {
    const Layout layout = parse_layout(layout_text, FieldPlace{"fuzz", 1}, diag);
    LineReader in = LineReader::from_text(std::move(rows), "fuzz");
    std::vector<std::int32_t> row(ncol, -7);
    for (int r = 0; r < 3; ++r) read_row(in, layout, row, diag);
  } catch (const RunStopped&) {
  }
  return 0;
}
