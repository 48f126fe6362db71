// Scanning a large plain-framed budget file for its few picked records, beside
// reading the same file once in 1 MiB blocks (what a scan that read every body
// would at least cost).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "input/budgetfile.hpp"
#include "input/scan.hpp"
#include "textio/diagnostics.hpp"
#include "textio/lines.hpp"

namespace {

using keduza::budget::TimeStep;
using keduza::input::BudgetReader;
using keduza::input::Framing;
using keduza::input::RecordHeader;
using keduza::input::RecordInfo;
using keduza::input::StepChoice;

// A record is a 36-byte header and a body of 1,000,000 floats, 4,000,036 bytes in all, so the 100
// records make a file of about 400 MB.
constexpr std::int32_t ncol = 1000, nrow = 1000, nlay = 1;
// Widening the first factor makes the whole product a std::size_t, so it does not depend on the
// range of the 32-bit counts.
constexpr std::size_t cells = std::size_t{ncol} * nrow * nlay;
constexpr int records = 100;
constexpr TimeStep picked{.period = 1, .step = 7};

// Appends the value's four bytes in the machine's own byte order, with no separator or padding.
void put_int(std::string& out, std::int32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

// The file, written on first use and removed when the program ends.
class BenchFile {
 public:
  // Writes each record as a header built in memory followed by one shared body. The stream closes
  // when the constructor returns, so the file is complete before bytes() or a reader looks at it.
  BenchFile()
      : path_(std::filesystem::temp_directory_path() /
              ("keduza-bench-scan-" + std::to_string(::getpid()) + ".dat")) {
    std::vector<float> body(cells, 1.5f);
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    for (int r = 0; r < records; ++r) {
      // Time steps 1..50 of stress period 1, twice over: step 7 is picked twice.
      std::string header;
      // The step goes before the period. Step 7 falls on r = 6 and r = 56, as 6 % 50 + 1 = 7 and
      // 56 % 50 + 1 = 7.
      put_int(header, r % 50 + 1);
      put_int(header, 1);
      // Both names are padded to 16 characters; a different length would shift the grid sizes that
      // follow.
      header += r % 2 == 0 ? "         STORAGE" : "FLOW RIGHT FACE ";
      put_int(header, ncol);
      put_int(header, nrow);
      put_int(header, nlay);
      out.write(header.data(), static_cast<std::streamsize>(header.size()));
      out.write(reinterpret_cast<const char*>(body.data()),
                static_cast<std::streamsize>(body.size() * sizeof(float)));
    }
  }
  // The error_code overload reports a failed removal without throwing, which would end the program
  // from inside a destructor.
  ~BenchFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  // A copy would hold the same path, and its destructor would delete the file while the original
  // still needs it.
  BenchFile(const BenchFile&) = delete;
  BenchFile& operator=(const BenchFile&) = delete;

  std::string path() const { return path_.string(); }
  std::int64_t bytes() const {
    return static_cast<std::int64_t>(std::filesystem::file_size(path_));
  }

 private:
  std::filesystem::path path_;
};

// The static object is built by the first caller and then shared. Both benchmarks call this before
// their timed loop, so writing the file is not measured.
const BenchFile& bench_file() {
  static const BenchFile file;
  return file;
}

void BM_ScanPicked(benchmark::State& state) {
  const BenchFile& file = bench_file();
  std::vector<float> values(cells);
  for (auto _ : state) {
    // Reopening in each iteration starts the scan at the first record again; the cost of opening
    // is therefore part of the time.
    auto reader = BudgetReader::open(file.path(), Framing::plain);
    const auto of_step = [](const RecordHeader& h) { return h.time_step() == picked; };
    RecordInfo rec;
    int found = 0;
    // next_matching must come first, because it fills the rec that read_body takes. A false result
    // from either ends the loop, and only records whose body was read are counted.
    while (reader->next_matching(of_step, static_cast<std::int64_t>(cells * 4), rec) &&
           reader->read_body(rec, std::span(values))) {
      ++found;
    }
    if (found != 2) state.SkipWithError("expected 2 picked records");
    benchmark::DoNotOptimize(values.data());
  }
  // The rate counts the whole file, though only two bodies of 4 MB are asked for, so it compares
  // directly with the block-reading benchmark.
  state.SetBytesProcessed(state.iterations() * file.bytes());
  state.counters["file_MB"] = static_cast<double>(file.bytes()) / 1e6;
}
BENCHMARK(BM_ScanPicked)->Unit(benchmark::kMillisecond);

void BM_ReadWholeFileInBlocks(benchmark::State& state) {
  const BenchFile& file = bench_file();
  std::vector<char> block(std::size_t{1} << 20);
  for (auto _ : state) {
    const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
    std::int64_t total = 0;
    // End of file gives 0 and an error gives -1, and both end the loop. The comparison of the
    // total with the file size tells them apart.
    for (ssize_t got; (got = ::read(fd, block.data(), block.size())) > 0;) total += got;
    ::close(fd);
    if (total != file.bytes()) state.SkipWithError("short read");
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(state.iterations() * file.bytes());
}
BENCHMARK(BM_ReadWholeFileInBlocks)->Unit(benchmark::kMillisecond);

// A one-cell file of many steps, one record each: find_steps keeps the last
// (every step is still noted for the messages).
class ManyStepsFile {
 public:
  static constexpr std::int32_t steps = 1'000'000;
  ManyStepsFile()
      : path_(std::filesystem::temp_directory_path() /
              ("keduza-bench-steps-" + std::to_string(::getpid()) + ".dat")) {
    std::string bytes;
    // 40 bytes is the exact record size: 36 of header and one 4-byte float, so the text of 40 MB
    // grows without reallocating.
    bytes.reserve(std::size_t{steps} * 40);
    const float value = 1.5f;
    for (std::int32_t s = 1; s <= steps; ++s) {
      put_int(bytes, s);
      put_int(bytes, 1);
      bytes += "         STORAGE";
      for (int n = 0; n < 3; ++n) put_int(bytes, 1);
      bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the constructor returns.
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~ManyStepsFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  ManyStepsFile(const ManyStepsFile&) = delete;
  ManyStepsFile& operator=(const ManyStepsFile&) = delete;
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

void BM_FindStepsOfAMillionSteps(benchmark::State& state) {
  // One file serves both arguments and is written before the timed loop starts.
  static const ManyStepsFile file;
  const keduza::budget::Grid grid{1, 1, 1};
  // Argument 0 asks for the last step, argument 1 for the listed ones.
  const auto kind = state.range(0) == 0 ? StepChoice::Kind::last : StepChoice::Kind::listed;
  // Listed: the last step and one the file does not hold.
  const StepChoice choice{kind, {{1, ManyStepsFile::steps}, {2, 1}}};
  for (auto _ : state) {
    keduza::textio::Diagnostics diag;
    const auto found = find_steps(file.path(), Framing::plain, keduza::input::Precision::single,
                                  choice, grid, diag);
    // Both kinds must yield one step: the last is step 1,000,000, and of the two listed only that
    // one is in the file. held_count still covers all the steps.
    if (found.steps.size() != 1 || found.held_count != ManyStepsFile::steps) {
      state.SkipWithError("expected the last of a million steps");
    }
  }
  state.counters["steps"] = ManyStepsFile::steps;
}
BENCHMARK(BM_FindStepsOfAMillionSteps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
