// A whole run from one input: the first bytes choose the grid and framing, the
// rest is split at the first "\n===\n" into a zone file and a budget file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "driver/run.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The four leading bytes are read below, and size - 4 would wrap around for a shorter input.
  if (size < 4) return 0;
  // Made once per process; the process id keeps parallel fuzzers from overwriting each other's
  // files.
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("keduza-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  // The remainders keep the grid within 4 layers, 6 rows and 8 columns: bytes 5, 7 and 9 give 2, 2
  // and 2.
  const int nlay = 1 + data[0] % 4, nrow = 1 + data[1] % 6, ncol = 1 + data[2] % 8;
  const int framing = data[3] % 3;
  const std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);
  const std::size_t cut = rest.find("\n===\n");
  // Without a separator cut is npos, so the zone file gets all of the rest and the budget file is
  // empty.
  const std::string_view zones = rest.substr(0, cut);
  const std::string_view budget =
      cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 5);
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // the run opens them.
  std::ofstream(dir / "zones.txt", std::ios::binary) << zones;
  std::ofstream(dir / "budget.bin", std::ios::binary) << budget;

  const std::string replies = (dir / "zones.txt").string() + "\n" + (dir / "budget.bin").string() +
                              "\n" + (dir / "report.txt").string() + "\n" + std::to_string(nlay) +
                              "\n" + std::to_string(nrow) + "\n" + std::to_string(ncol) + "\n" +
                              std::to_string(framing) + "\n";
  // The stream reads straight from the buffer of replies, which must outlive it; mode "r" never
  // writes there, which allows the const_cast.
  std::FILE* in = ::fmemopen(const_cast<char*>(replies.data()), replies.size(), "r");
  std::FILE* out = std::fopen("/dev/null", "w");
  keduza::driver::run_dialogue(in, out, out);
  std::fclose(out);
  std::fclose(in);
  return 0;
}
