// The budget file reader on arbitrary bytes, in each framing and precision:
// the walk over every record, reading each record's data, and recognising
// the format.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "input/budgetfile.hpp"
#include "input/format.hpp"

using namespace keduza;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int fd = ::memfd_create("budget", 0);
  if (fd < 0) return 0;
  if (::write(fd, data + 2, size - 2) != static_cast<ssize_t>(size - 2)) {
    ::close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const auto framing = static_cast<input::Framing>(data[0] % 3);
  const auto precision =
      data[0] / 3 % 2 == 0 ? input::Precision::single : input::Precision::double_;
  const budget::TimeStep sel{data[1] % 3, data[1] / 3 % 3};
  std::vector<float> values(1 + data[1] % 16);
  if (auto reader = input::BudgetReader::open(path, framing, precision)) {
    // The records of one step, each read whole, as the accounting reads them.
    const auto of_step = [&](const input::RecordHeader& h) { return h.time_step() == sel; };
    const auto bytes = static_cast<std::int64_t>(values.size() * sizeof(float));
    input::RecordInfo rec;
    int picked = 0;
    while (picked < 10000 && reader->next_matching(of_step, bytes, rec) &&
           reader->read_body(rec, std::span<float>(values))) {
      ++picked;
    }
  }
  if (auto reader = input::BudgetReader::open(path, framing, precision)) {
    input::RecordInfo rec;
    int records = 0;
    while (records < 10000 && reader->next_record(rec)) {
      ++records;
      (void)reader->read_body(rec, values);
    }
  }
  (void)input::probe_budget_file(path);
  ::close(fd);
  return 0;
}
