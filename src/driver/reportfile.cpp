#include "driver/reportfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace keduza::driver {
namespace {

std::string describe(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

ReportFile::~ReportFile() {
  discard_temp();
  // Only reached with a report left incomplete: a failed close loses nothing.
  if (stream_ != nullptr) {
    static_cast<void>(std::fclose(stream_));  // a device stream owns fd_
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
}

void ReportFile::discard_temp() {
  if (temp_.empty()) return;
  if (stream_ != nullptr) {
    static_cast<void>(std::fclose(stream_));  // the temporary is removed anyway
    stream_ = nullptr;
  }
  ::unlink(temp_.c_str());
  temp_.clear();
}

bool ReportFile::open(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = describe("CANNOT OPEN THE REPORT FILE", path);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = describe("CANNOT OPEN THE REPORT FILE", path);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  regular_ = S_ISREG(st.st_mode);
  return true;
}

std::FILE* ReportFile::stream(std::string& error) {
  error.clear();
  if (fd_ < 0 || stream_ != nullptr) {
    error = "THE REPORT FILE IS NOT OPEN";
    return nullptr;
  }
  if (!regular_) {
    stream_ = ::fdopen(fd_, "w");
    if (stream_ == nullptr) error = describe("CANNOT WRITE THE REPORT FILE", path_);
    return stream_;
  }
  // Resolve links so the rename replaces the file the name points to, not the link.
  char resolved[PATH_MAX];
  if (::realpath(path_.c_str(), resolved) == nullptr) return nullptr;
  target_ = resolved;
  const std::size_t slash = target_.rfind('/');
  std::string temp = target_.substr(0, slash + 1) + "." + target_.substr(slash + 1) + ".XXXXXX";
  const int tfd = ::mkstemp(temp.data());
  if (tfd < 0) return nullptr;  // folder not writable: the caller holds the report
  temp_ = temp;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || ::fchmod(tfd, st.st_mode & 07777) != 0 ||
      (stream_ = ::fdopen(tfd, "w")) == nullptr) {
    error = describe("CANNOT WRITE THE REPORT FILE", path_);
    ::close(tfd);
    ::unlink(temp_.c_str());
    temp_.clear();
    return nullptr;
  }
  return stream_;
}

bool ReportFile::write_all(int fd, std::string_view bytes, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = describe("CANNOT WRITE THE REPORT FILE", path_);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ReportFile::commit(std::string_view held, std::string& error) {
  error.clear();
  if (stream_ != nullptr) {
    // Streamed: everything has been handed to the stream; close it, then swap it in.
    std::FILE* s = stream_;
    stream_ = nullptr;
    const bool written = std::fclose(s) == 0;
    if (temp_.empty()) {
      fd_ = -1;  // closed with its stream
      if (!written) error = describe("CANNOT WRITE THE REPORT FILE", path_);
      return written;
    }
    if (!written) {
      error = describe("CANNOT WRITE THE REPORT FILE", path_);
      discard_temp();
      return false;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      error = describe("CANNOT REPLACE THE REPORT FILE", path_);
      discard_temp();
      return false;
    }
    temp_.clear();
    return true;
  }
  if (fd_ < 0) {
    error = "THE REPORT FILE IS NOT OPEN";
    return false;
  }
  if (!regular_) return write_all(fd_, held, error);
  // No temporary file could be made: replace the content in place. The space is
  // reserved first, so a full disk is found before the old report is touched.
  const auto size = static_cast<off_t>(held.size());
  const int reserved = size > 0 ? ::posix_fallocate(fd_, 0, size) : 0;
  if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
    errno = reserved;
    error = describe("CANNOT WRITE THE REPORT FILE", path_);
    return false;
  }
  if (::lseek(fd_, 0, SEEK_SET) < 0 || !write_all(fd_, held, error) ||
      ::ftruncate(fd_, size) != 0) {
    if (error.empty()) error = describe("CANNOT WRITE THE REPORT FILE", path_);
    return false;
  }
  return true;
}

}  // namespace keduza::driver
