// The grid-file reader on arbitrary bytes: the lines, the definitions, the
// counts and the connection lists, and the rows of a grid it accepts.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "input/gridfile.hpp"

using namespace keduza;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("grid", 0);
  if (fd < 0) return 0;
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  const input::GridFileRead read = input::read_grid_file("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  if (!read) {
    if (read.failure.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  // What the accounting takes from an accepted grid: every row and every layer.
  const input::Grid& grid = *read.grid;
  std::int64_t entries = 0;
  for (std::int32_t n = 1; n <= grid.ncells; ++n) {
    for (const std::int32_t m : grid.row(n)) {
      if (m < 1 || m > grid.ncells) __builtin_trap();
      ++entries;
    }
    if (grid.layer_of(n) < 1 || grid.layer_of(n) > grid.nlay) __builtin_trap();
  }
  if (entries != grid.nja) __builtin_trap();
  (void)grid.zone_counts();
  return 0;
}
