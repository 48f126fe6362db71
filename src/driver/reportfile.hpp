// The budget report file: opened (created when missing) before the scan, so an
// unwritable location fails early; replaced only once the whole report exists,
// so a failed run never damages the previous report.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace keduza::driver {

class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile();

  // Opens `path` for writing without truncating it; a missing file is created
  // empty. False with `error` set when it cannot be opened.
  bool open(const std::string& path, std::string& error);

  // Where the report is written as it is rendered: a temporary file beside a
  // regular report (renamed over it by commit), or the device or pipe itself.
  // Null with an empty `error` when no temporary file can be made there: the
  // report must then be held in memory and given to commit(). Null with
  // `error` set on failure.
  std::FILE* stream(std::string& error);

  // Completes the report: closes and renames the temporary file, or writes
  // `held` (the report held in memory) in place. False with `error` on failure.
  bool commit(std::string_view held, std::string& error);

 private:
  bool write_all(int fd, std::string_view bytes, std::string& error);
  void discard_temp();

  std::string path_;
  std::string target_;  // the file a temporary replaces (links resolved)
  std::string temp_;
  int fd_ = -1;
  bool regular_ = false;
  std::FILE* stream_ = nullptr;
};

}  // namespace keduza::driver
