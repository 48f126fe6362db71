#include "driver/reportfile.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace keduza::driver {
namespace {

// Signals that end the run are held off while a temporary file is made and
// registered, so none can come between the two and leave the file behind.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) ::sigaddset(&set, s);
    held_ = ::pthread_sigmask(SIG_BLOCK, &set, &old_) == 0;
  }
  ~SignalsHeld() {
    if (held_) ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_{};
  bool held_ = false;
};

// An exclusive advisory lock on the file while it is rewritten in place, so
// two runs writing the same report one after the other do not mix it.
class Locked {
 public:
  explicit Locked(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~Locked() { ::flock(fd_, LOCK_UN); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  int fd_;
};

}  // namespace

std::string OutputFile::describe(std::string_view action, int err) const {
  std::string text(action);
  text += " THE ";
  text += what_;
  text += ' ';
  text += path_;
  text += ": ";
  text += std::strerror(err);
  return text;
}

std::string OutputFile::write_error(int err) const {
  return describe("CANNOT WRITE", err);
}

void OutputFile::discard_temp() {
  if (temp_.empty()) return;
  if (stream_ != nullptr) {
    static_cast<void>(std::fclose(stream_));  // the temporary is removed anyway
    stream_ = nullptr;
  }
  ::unlink(temp_.c_str());
  remove_temp_.release();
  temp_.clear();
}

void OutputFile::close_target() {
  // Only reached with an output left incomplete: a failed close loses nothing.
  if (stream_ != nullptr) {
    static_cast<void>(std::fclose(stream_));  // a device stream owns fd_
    stream_ = nullptr;
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = -1;
}

void OutputFile::abandon() {
  discard_temp();
  if (created_ && !committed_) {
    // Removed only while the name still is the file this run created.
    struct stat now {};
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == dev_ && now.st_ino == ino_) {
      ::unlink(path_.c_str());
    }
    created_ = false;
  }
  remove_created_.release();
  close_target();
}

bool OutputFile::open(const std::string& path, std::string& error,
                      std::span<const std::string> inputs) {
  path_ = path;
  struct stat before {};
  const bool exists = ::stat(path.c_str(), &before) == 0;
  int fd = -1;
  if (!exists) {
    // Created here, so known to be this run's own: a failed run removes it again.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created_ = fd >= 0;
    if (created_) remove_created_ = RemoveOnSignal(path);
  }
  if (fd < 0 && (exists || errno == EEXIST)) {
    // Read and write, so the space reservation can fall back to writing blocks
    // itself; a pipe or device only for writing, as a reader of its own would
    // change what it does. A file that may only be written is written all the same.
    const bool regular = exists && S_ISREG(before.st_mode);
    fd = ::open(path.c_str(), (regular ? O_RDWR : O_WRONLY) | O_CLOEXEC);
    if (fd < 0 && regular && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  }
  if (fd < 0 && !exists && errno == ENOENT) {
    // A link to a missing file: the file it names is made.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  }
  if (fd < 0) {
    error = describe("CANNOT OPEN", errno);
    return false;
  }
  fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = describe("CANNOT OPEN", errno);
    abandon();
    return false;
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  mode_ = st.st_mode;
  regular_ = S_ISREG(st.st_mode);
  for (const std::string& input : inputs) {
    if (!check_input(input, error)) {
      abandon();
      return false;
    }
  }
  return true;
}

bool OutputFile::check_input(const std::string& input, std::string& error) const {
  // A device or pipe is no file an input could be lost in.
  struct stat st {};
  if (fd_ < 0 || !regular_ || ::stat(input.c_str(), &st) != 0) return true;
  if (st.st_dev != dev_ || st.st_ino != ino_) return true;
  error = "THE " + what_ + " " + path_ + " IS THE INPUT FILE " + input +
          " (THE SAME FILE): IT WOULD BE DESTROYED, NOTHING IS WRITTEN";
  return false;
}

std::FILE* OutputFile::stream(std::string& error) {
  error.clear();
  if (fd_ < 0 || stream_ != nullptr) {
    error = "THE " + what_ + " IS NOT OPEN";
    return nullptr;
  }
  if (!regular_) {
    stream_ = ::fdopen(fd_, "w");
    if (stream_ == nullptr) error = write_error(errno);
    return stream_;
  }
  // Resolve links so the rename replaces the file the name points to, not the link.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path_.c_str(), nullptr),
                                                             &std::free);
  if (resolved == nullptr) return nullptr;
  target_ = resolved.get();
  const std::size_t slash = target_.rfind('/');
  std::string temp = target_.substr(0, slash + 1) + "." + target_.substr(slash + 1) + ".XXXXXX";
  int tfd = -1;
  {
    const SignalsHeld held;
    tfd = ::mkstemp(temp.data());
    if (tfd < 0) return nullptr;  // folder not writable: the caller holds the output
    temp_ = temp;
    remove_temp_ = RemoveOnSignal(temp_);
  }
  // The old file's owner where the system allows it (root replacing a user's
  // report), then its permissions without the set-ID bits.
  struct stat now {};
  if (::fstat(fd_, &now) == 0) {
    static_cast<void>(::fchown(tfd, now.st_uid, now.st_gid) == 0);
  }
  if (::fchmod(tfd, mode_ & 0777) != 0 || (stream_ = ::fdopen(tfd, "w")) == nullptr) {
    error = write_error(errno);
    ::close(tfd);
    discard_temp();
    return nullptr;
  }
  return stream_;
}

bool OutputFile::write_all(std::string_view bytes, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = write_error(errno);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool OutputFile::write_in_place(std::string_view bytes, std::string& error) {
  const Locked lock(fd_);
  // Set-ID bits are not carried into new content.
  if ((mode_ & (S_ISUID | S_ISGID)) != 0) static_cast<void>(::fchmod(fd_, mode_ & 0777) == 0);
  // The space is reserved first, so a full disk is found before the old content
  // is touched. Where the file system cannot reserve, the content is written as is.
  const auto size = static_cast<off_t>(bytes.size());
  const int reserved = size > 0 ? ::posix_fallocate(fd_, 0, size) : 0;
  if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL && reserved != EBADF) {
    error = write_error(reserved);
    return false;
  }
  if (::lseek(fd_, 0, SEEK_SET) < 0 || !write_all(bytes, error) || ::ftruncate(fd_, size) != 0) {
    if (error.empty()) error = write_error(errno);
    return false;
  }
  committed_ = true;
  return true;
}

// The rename was refused: the finished temporary file is copied in place.
bool OutputFile::copy_temp_in_place(std::string& error) {
  std::string content;
  const int in = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  bool read_ok = in >= 0;
  for (char buffer[1 << 16]; read_ok;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      read_ok = n == 0;
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  const int read_errno = errno;
  if (in >= 0) ::close(in);
  if (!read_ok) {
    error = write_error(read_errno);
    discard_temp();
    return false;
  }
  const bool written = write_in_place(content, error);
  discard_temp();
  return written;
}

bool OutputFile::commit(std::string_view held, std::string& error) {
  error.clear();
  if (stream_ != nullptr) {
    // Streamed: everything has been handed to the stream; close it, then swap it in.
    std::FILE* s = stream_;
    stream_ = nullptr;
    const bool written = std::fclose(s) == 0;
    if (temp_.empty()) {
      fd_ = -1;  // closed with its stream
      if (!written) error = write_error(errno);
      committed_ = written;
      return written;
    }
    if (!written) {
      error = write_error(errno);
      discard_temp();
      return false;
    }
    // From here the file is kept: a signal must not remove what the rename completes.
    remove_created_.release();
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      const int err = errno;
      // A sticky folder (or an immutable name) refuses the rename of a file
      // that can still be written: it is rewritten in place instead.
      if (err == EPERM || err == EACCES) return copy_temp_in_place(error);
      error = describe("CANNOT REPLACE", err);
      discard_temp();
      return false;
    }
    committed_ = true;
    remove_temp_.release();
    temp_.clear();
    return true;
  }
  if (fd_ < 0) {
    error = "THE " + what_ + " IS NOT OPEN";
    return false;
  }
  if (!regular_) {
    committed_ = write_all(held, error);
    return committed_;
  }
  // No temporary file could be made: the content is replaced in place.
  remove_created_.release();
  return write_in_place(held, error);
}

}  // namespace keduza::driver
