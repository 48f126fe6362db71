// The list records of budget files (methods 2, 5 and 6) on arbitrary bytes:
// a valid record header and second header in the framing and precision the
// first byte chooses, then the fuzz bytes as the list and whatever follows.
// Each record walked is read as a list and as a body, in floats and doubles,
// and a walk that ends at a count past the end looks for where the file goes on.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "input/budgetfile.hpp"

using namespace keduza;

namespace {

void append(std::string& out, const void* p, std::size_t n) {
  out.append(static_cast<const char*>(p), n);
}

// One piece in the framing: as it is, between 4-byte lengths, or after a
// one-byte length marker (every piece here is at most 62 bytes) and before a
// one-byte end marker.
void piece(std::string& out, input::Framing framing, const std::string& bytes) {
  const auto n = static_cast<std::int32_t>(bytes.size());
  switch (framing) {
    case input::Framing::plain:
      out += bytes;
      break;
    case input::Framing::marker:
      append(out, &n, 4);
      out += bytes;
      append(out, &n, 4);
      break;
    case input::Framing::segmented:
      out += static_cast<char>(n << 2);
      out += bytes;
      out += '\0';
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const auto framing = static_cast<input::Framing>(data[0] % 3);
  const auto precision =
      data[0] / 3 % 2 == 0 ? input::Precision::single : input::Precision::double_;
  const bool by_connections = data[0] / 6 % 2 == 1;
  static constexpr std::int32_t methods[] = {
      input::method::cell_list, input::method::cell_list_more, input::method::named_list};
  const std::int32_t method = methods[data[1] % 3];
  const std::int32_t ncol = 1 + data[2] % 8;
  const std::int32_t nrow = 1 + data[2] / 8 % 4;
  const std::int32_t nlay = 1 + data[2] / 32 % 4;
  const auto cells = static_cast<std::size_t>(ncol * nrow * nlay);

  std::string file;
  if (framing == input::Framing::segmented) file += '\0';  // the file's head byte
  std::string header;
  const std::int32_t counts[] = {1, 1};  // step, period
  append(header, counts, sizeof counts);
  header += "             WEL";
  const std::int32_t dims[] = {ncol, nrow, -nlay};
  append(header, dims, sizeof dims);
  piece(file, framing, header);
  std::string second;
  append(second, &method, 4);
  for (int k = 0; k < 3; ++k) {
    if (precision == input::Precision::double_) {
      const double t = 1;
      append(second, &t, sizeof t);
    } else {
      const float t = 1;
      append(second, &t, sizeof t);
    }
  }
  piece(file, framing, second);
  append(file, data + 3, size - 3);

  const int fd = ::memfd_create("list", 0);
  if (fd < 0) return 0;
  if (::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
    ::close(fd);
    return 0;
  }
  if (auto reader =
          input::BudgetReader::open("/proc/self/fd/" + std::to_string(fd), framing, precision)) {
    reader->read_by_connections(by_connections);
    std::vector<budget::CellValue> entries;
    std::vector<float> singles(cells);
    std::vector<double> doubles(cells);
    input::RecordInfo rec;
    for (int records = 0; records < 1000 && reader->next_record(rec); ++records) {
      if (input::BudgetReader::is_list(rec.method)) {
        (void)reader->read_list(rec, static_cast<std::int64_t>(cells), entries);
      }
      (void)reader->read_body(rec, std::span<float>(singles));
      (void)reader->read_body(rec, std::span<double>(doubles));
    }
    if (reader->stop().past_end) (void)reader->goes_on_at();
  }
  ::close(fd);
  return 0;
}
