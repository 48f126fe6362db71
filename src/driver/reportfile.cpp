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
#include <string>
#include <utility>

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
  // The output is committed or dropped by now: a failed close loses nothing.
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
  close_target();
}

namespace {

// A name's folder part ("." when it has none) and its last part.
std::pair<std::string, std::string> split_name(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {".", name};
  return {slash == 0 ? std::string("/") : name.substr(0, slash), name.substr(slash + 1)};
}

// The file a missing name will make: links followed to the name that does not
// exist, its folder resolved. Empty with `err` set when there is none.
std::string missing_target(const std::string& path, int& err) {
  std::string name = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        err = errno;
        return {};
      }
      break;
    }
    if (!S_ISLNK(st.st_mode) || hops == 40) {
      err = S_ISLNK(st.st_mode) ? ELOOP : EEXIST;  // a file appeared meanwhile
      return {};
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(name.c_str(), link.data(), link.size());
    if (n < 0) {
      err = errno;
      return {};
    }
    link.resize(static_cast<std::size_t>(n));
    if (link.empty() || link.front() != '/') {
      std::string folder = split_name(name).first;
      folder += '/';
      folder += link;
      link = std::move(folder);
    }
    name = std::move(link);
  }
  const auto [folder, leaf] = split_name(name);
  if (leaf.empty() || leaf == "." || leaf == "..") {
    err = EISDIR;
    return {};
  }
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr),
                                                             &std::free);
  if (resolved == nullptr) {
    err = errno;
    return {};
  }
  // The folder must take the file (and its temporary): checked now, as the
  // file itself is made only at the end.
  if (::faccessat(AT_FDCWD, resolved.get(), W_OK | X_OK, AT_EACCESS) != 0) {
    err = errno;
    return {};
  }
  std::string target = resolved.get();
  if (target.back() != '/') target += '/';
  return target + leaf;
}

mode_t new_file_mode() {
  // Read by setting it: the run's other threads make no files meanwhile.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

bool is_standard_name(const std::string& path, int fd) {
  const std::string n = std::to_string(fd);
  return path == (fd == 1 ? "/dev/stdout" : "/dev/stderr") || path == "/dev/fd/" + n ||
         path == "/proc/self/fd/" + n;
}

}  // namespace

Descriptor standard_descriptor(const std::string& path, bool out_open, bool err_open) {
  if (path == "-") return Descriptor::output;
  if (!out_open && is_standard_name(path, 1)) return Descriptor::output;
  if (!err_open && is_standard_name(path, 2)) return Descriptor::error;
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return Descriptor::none;
  const auto shared = [&](int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != named.st_dev || st.st_ino != named.st_ino) {
      return false;
    }
    return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  };
  if (out_open && shared(STDOUT_FILENO)) return Descriptor::output;
  if (err_open && shared(STDERR_FILENO)) return Descriptor::error;
  return Descriptor::none;
}

bool OutputFile::open(const std::string& path, std::string& error,
                      std::span<const std::string> inputs) {
  path_ = path;
  struct stat before {};
  exists_ = ::stat(path.c_str(), &before) == 0;
  if (!exists_) {
    int err = errno;
    if (err == ENOENT) target_ = missing_target(path, err);
    if (target_.empty()) {
      error = describe("CANNOT OPEN", err);
      return false;
    }
    regular_ = true;
    mode_ = new_file_mode();
    return true;
  }
  // Read and write, so the space reservation can fall back to writing blocks
  // itself; a pipe or device only for writing, as a reader of its own would
  // change what it does. A file that may only be written is written all the same.
  const bool regular = S_ISREG(before.st_mode);
  int fd = ::open(path.c_str(), (regular ? O_RDWR : O_WRONLY) | O_CLOEXEC);
  if (fd < 0 && regular && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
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
  if (regular_) {
    // Links resolved, so the rename replaces the file the name points to, not the link.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    if (resolved == nullptr) {
      error = describe("CANNOT OPEN", errno);
      abandon();
      return false;
    }
    target_ = resolved.get();
  }
  for (const std::string& input : inputs) {
    if (!check_input(input, error)) {
      abandon();
      return false;
    }
  }
  return true;
}

bool OutputFile::check_input(const std::string& input, std::string& error) const {
  // A device or pipe is no file an input could be lost in; nor is a file still to be made.
  struct stat st {};
  if (fd_ < 0 || !regular_ || ::stat(input.c_str(), &st) != 0) return true;
  if (st.st_dev != dev_ || st.st_ino != ino_) return true;
  error = "THE " + what_ + " " + path_ + " IS THE INPUT FILE " + input +
          " (THE SAME FILE): IT WOULD BE DESTROYED, NOTHING IS WRITTEN";
  return false;
}

bool OutputFile::same_file(const OutputFile& other) const {
  if (!regular_ || !other.regular_ || exists_ != other.exists_) return false;
  return exists_ ? dev_ == other.dev_ && ino_ == other.ino_ : target_ == other.target_;
}

std::FILE* OutputFile::stream(std::string& error) {
  error.clear();
  if ((exists_ && fd_ < 0) || stream_ != nullptr || completed_) {
    error = "THE " + what_ + " IS NOT OPEN";
    return nullptr;
  }
  if (!regular_) {
    stream_ = ::fdopen(fd_, "w");
    if (stream_ == nullptr) error = write_error(errno);
    return stream_;
  }
  // A short name of its own: it fits wherever the output's name fits.
  std::string temp = split_name(target_).first + "/.keduza-XXXXXX";
  int tfd = -1;
  {
    const SignalsHeld held;
    tfd = ::mkstemp(temp.data());
    if (tfd < 0) {
      const int err = errno;
      // An existing file in a folder that takes no new file: held and written in place.
      if (exists_ && (err == EACCES || err == EPERM || err == EROFS)) return nullptr;
      error = write_error(err);
      return nullptr;
    }
    temp_ = temp;
    remove_temp_ = RemoveOnSignal(temp_);
  }
  // The old file's owner where the system allows it (root replacing a user's
  // report), then its permissions without the set-ID bits.
  struct stat now {};
  if (exists_ && ::fstat(fd_, &now) == 0) {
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

bool OutputFile::complete(std::string_view held, std::string& error) {
  error.clear();
  if (stream_ != nullptr) {
    // Streamed: everything has been handed to the stream; closing it ends the writing.
    std::FILE* s = stream_;
    stream_ = nullptr;
    const bool written = std::fclose(s) == 0;
    const int err = errno;
    if (temp_.empty()) fd_ = -1;  // a device's descriptor closed with its stream
    if (!written) {
      error = write_error(err);
      discard_temp();
      return false;
    }
    completed_ = true;
    return true;
  }
  if (!temp_.empty() || !regular_ || fd_ < 0) {
    error = "THE " + what_ + " IS NOT OPEN";
    return false;
  }
  // Held for writing in place: the space is reserved now, without changing the
  // file, so a full disk is found before any output of the run is replaced.
  const auto size = static_cast<off_t>(held.size());
  if (size > 0 && ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno == ENOSPC) {
    error = write_error(errno);
    return false;
  }
  completed_ = true;
  return true;
}

bool OutputFile::commit(std::string_view held, std::string& error) {
  error.clear();
  if (!completed_) {
    error = "THE " + what_ + " IS NOT COMPLETE";
    return false;
  }
  if (temp_.empty()) {
    if (!regular_) {
      committed_ = true;  // a device: written as it was rendered
      return true;
    }
    return write_in_place(held, error);
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    // A sticky folder (or an immutable name) refuses the rename of a file
    // that can still be written: it is rewritten in place instead.
    if (exists_ && (err == EPERM || err == EACCES)) return copy_temp_in_place(error);
    error = describe("CANNOT REPLACE", err);
    discard_temp();
    return false;
  }
  committed_ = true;
  remove_temp_.release();
  temp_.clear();
  return true;
}

}  // namespace keduza::driver
