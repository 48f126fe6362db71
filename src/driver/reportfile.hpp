// The budget report file: opened (created when missing) before the scan, so an
// unwritable location fails early; replaced only once the whole report exists,
// so a failed run never damages the previous report.
#pragma once

#include <string>
#include <string_view>

namespace keduza::driver {

class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ReportFile(ReportFile&& other) noexcept;
  ReportFile& operator=(ReportFile&& other) noexcept;
  ~ReportFile();

  // Opens `path` for writing without truncating it; a missing file is created
  // empty. False with `error` set when it cannot be opened.
  bool open(const std::string& path, std::string& error);

  // Writes `bytes` as the whole content. A regular file is replaced through a
  // temporary file in its folder (in place when no temporary can be made);
  // a device or pipe is written directly. False with `error` on any failure.
  bool commit(std::string_view bytes, std::string& error);

 private:
  bool write_all(int fd, std::string_view bytes, std::string& error);
  bool replace_regular(std::string_view bytes, std::string& error);

  std::string path_;
  int fd_ = -1;
  bool regular_ = false;
};

}  // namespace keduza::driver
