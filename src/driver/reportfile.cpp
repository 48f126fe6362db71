#include "driver/reportfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace keduza::driver {
namespace {

std::string describe(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

ReportFile::ReportFile(ReportFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), regular_(other.regular_) {}

ReportFile& ReportFile::operator=(ReportFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    regular_ = other.regular_;
  }
  return *this;
}

ReportFile::~ReportFile() {
  if (fd_ >= 0) ::close(fd_);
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
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = path;
  regular_ = S_ISREG(st.st_mode);
  return true;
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

bool ReportFile::replace_regular(std::string_view bytes, std::string& error) {
  // Resolve links so the rename replaces the file the name points to, not the link.
  char resolved[PATH_MAX];
  if (::realpath(path_.c_str(), resolved) == nullptr) return false;
  const std::string target = resolved;
  const std::size_t slash = target.rfind('/');
  std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
  const int tfd = ::mkstemp(temp.data());
  if (tfd < 0) return false;  // folder not writable: fall back to writing in place

  struct stat st {};
  bool ok = ::fstat(fd_, &st) == 0 && ::fchmod(tfd, st.st_mode & 07777) == 0;
  if (!ok) error = describe("CANNOT WRITE THE REPORT FILE", path_);
  ok = ok && write_all(tfd, bytes, error);
  if (::close(tfd) != 0 && ok) {
    error = describe("CANNOT WRITE THE REPORT FILE", path_);
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    error = describe("CANNOT REPLACE THE REPORT FILE", path_);
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    if (error.empty()) error = "CANNOT WRITE THE REPORT FILE " + path_;
  }
  return ok;
}

bool ReportFile::commit(std::string_view bytes, std::string& error) {
  if (fd_ < 0) {
    error = "THE REPORT FILE IS NOT OPEN";
    return false;
  }
  error.clear();
  bool ok = false;
  if (regular_) {
    ok = replace_regular(bytes, error);
    if (!ok && !error.empty()) return false;
    if (!ok) {
      // No temporary file possible: replace the content in place.
      if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) {
        error = describe("CANNOT WRITE THE REPORT FILE", path_);
        return false;
      }
      ok = write_all(fd_, bytes, error);
    }
  } else {
    ok = write_all(fd_, bytes, error);
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && ok) {
    error = describe("CANNOT WRITE THE REPORT FILE", path_);
    ok = false;
  }
  return ok;
}

}  // namespace keduza::driver
