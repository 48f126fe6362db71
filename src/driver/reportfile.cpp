#include "driver/reportfile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace keduza::driver {
namespace {

// Waits for an exclusive advisory lock on a file rewritten in place, so two
// runs writing the same output one after the other do not mix it. Released
// when the file is closed.
void lock(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Makes a file of a name of its own in `folder` (".keduza-" and six letters
// or digits, short so it fits wherever the output's name fits) with `mode` as
// a new file gets it: the system applies the umask, or the folder's default
// ACL. Its descriptor, or -1 with errno set.
int make_temporary(const std::string& folder, mode_t mode, std::string& name) {
  constexpr std::string_view letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (std::uint64_t attempt = 1; attempt <= 100; ++attempt) {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
      bits =
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          (static_cast<std::uint64_t>(::getpid()) << 32) ^ (attempt * 0x9E3779B97F4A7C15U);
    }
    name = folder + "/.keduza-";
    for (int i = 0; i < 6; ++i, bits /= letters.size()) name += letters[bits % letters.size()];
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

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

void OutputFile::discard_temp(std::string& note) {
  if (temp_.empty()) return;
  if (stream_ != nullptr) {
    static_cast<void>(std::fclose(stream_));  // the temporary is removed anyway
    stream_ = nullptr;
  }
  if (::unlink(temp_.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    // What cannot be removed (its folder made read-only) at least keeps no space.
    static_cast<void>(::ftruncate(temp_fd_, 0));
    if (!note.empty()) note += "; ";
    note += "THE TEMPORARY FILE " + temp_ + " CANNOT BE REMOVED (" + std::strerror(err) +
            "): IT IS LEFT EMPTY, REMOVE IT";
  }
  ::close(temp_fd_);
  temp_fd_ = -1;
  remove_temp_.release();
  temp_.clear();
}

void OutputFile::give_back() {
  if (reserved_ == 0) return;
  // The blocks reserved beyond the old end: some file systems let a hole be
  // punched there (tmpfs), others drop them when the file is cut at its end
  // (ext4, XFS). Neither changes the file's content.
  static_cast<void>(
      ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, old_size_, reserved_) == 0);
  static_cast<void>(::ftruncate(fd_, old_size_) == 0);
  reserved_ = 0;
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

std::string OutputFile::drop() {
  std::string note;
  discard_temp(note);
  if (fd_ >= 0) give_back();
  close_target();
  return note;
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
    return true;
  }
  // Only for writing: a pipe or device would change what it does for a reader
  // of its own, and a file that may only be written is written all the same.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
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
  std::string temp;
  int tfd = -1;
  {
    // Made and registered as one, so no signal can leave it behind.
    const StopSignalsHeld held;
    // A new file gets the mode the system gives it; a replaced one is private until it has the old
    // one's.
    tfd = make_temporary(split_name(target_).first, exists_ ? 0600 : 0666, temp);
    if (tfd < 0) {
      const int err = errno;
      // An existing file in a folder that takes no new file: held and written in place.
      if (exists_ && (err == EACCES || err == EPERM || err == EROFS)) return nullptr;
      error = write_error(err);
      return nullptr;
    }
    temp_ = temp;
    temp_fd_ = tfd;
    remove_temp_ = RemoveOnSignal(temp_);
  }
  if (exists_) {
    // The old file's owner where the system allows it (root replacing a user's
    // report), then its permissions without the set-ID bits.
    struct stat now {};
    if (::fstat(fd_, &now) == 0) static_cast<void>(::fchown(tfd, now.st_uid, now.st_gid) == 0);
    if (::fchmod(tfd, mode_ & 0777) != 0) {
      error = write_error(errno);
      discard_temp(error);
      return nullptr;
    }
  }
  // The stream has a descriptor of its own: the temporary stays open after it
  // is closed, to be read or emptied.
  const int sfd = ::fcntl(tfd, F_DUPFD_CLOEXEC, 0);
  if (sfd < 0 || (stream_ = ::fdopen(sfd, "w")) == nullptr) {
    error = write_error(errno);
    if (sfd >= 0) ::close(sfd);
    discard_temp(error);
    return nullptr;
  }
  return stream_;
}

bool OutputFile::write_all(std::string_view bytes, off_t at, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = write_error(errno);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  return true;
}

bool OutputFile::reserve(std::size_t size, std::string& error) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    error = write_error(errno);
    return false;
  }
  old_size_ = st.st_size;
  // More than the file-size limit allows fails now, not halfway.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size > limit.rlim_cur) {
    error = write_error(EFBIG);
    return false;
  }
  const auto wanted = static_cast<off_t>(size);
  if (wanted <= old_size_) return true;
  // Beyond the old end only, without changing the file; given back when the
  // run fails. Where the file system cannot reserve, the writing finds out.
  reserved_ = wanted - old_size_;
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, old_size_, reserved_) != 0) {
    const int err = errno;
    give_back();
    if (err == ENOSPC || err == EFBIG || err == EDQUOT || err == EIO) {
      error = write_error(err);
      return false;
    }
  }
  return true;
}

bool OutputFile::write_in_place(std::string_view bytes, std::string& error) {
  // The whole rewrite at once: a signal meanwhile is acted on after it.
  const StopSignalsHeld held;
  const auto old = static_cast<std::size_t>(old_size_);
  // What lies beyond the old end first: a full disk (where nothing could be
  // reserved) or a failing device then leaves the old content as it was.
  if (bytes.size() > old && !write_all(bytes.substr(old), old_size_, error)) {
    static_cast<void>(::ftruncate(fd_, old_size_));
    give_back();
    return false;
  }
  reserved_ = 0;  // in use now
  // Set-ID bits are not carried into new content.
  if ((mode_ & (S_ISUID | S_ISGID)) != 0) static_cast<void>(::fchmod(fd_, mode_ & 0777) == 0);
  // Then the old content overwritten and its rest cut off: only a crash (or
  // SIGKILL) from here to the end leaves the file part new, part old.
  if (!write_all(bytes.substr(0, std::min(bytes.size(), old)), 0, error) ||
      (bytes.size() < old && ::ftruncate(fd_, static_cast<off_t>(bytes.size())) != 0)) {
    if (error.empty()) error = write_error(errno);
    error += " (IT NOW HOLDS PART OF THE NEW CONTENT AND PART OF THE OLD: RUN AGAIN)";
    return false;
  }
  committed_ = true;
  return true;
}

// The rename was refused: the finished temporary file is copied in place.
bool OutputFile::copy_temp_in_place(std::string& error) {
  std::string content;
  bool read_ok = true;
  for (char buffer[1 << 16]; read_ok;) {
    const ssize_t n = ::pread(temp_fd_, buffer, sizeof buffer, static_cast<off_t>(content.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      read_ok = n == 0;
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (!read_ok) {
    error = write_error(errno);
    discard_temp(error);
    return false;
  }
  discard_temp(error);
  if (!error.empty()) return false;  // a temporary left behind fails the run, see discard_temp
  lock(fd_);
  return reserve(content.size(), error) && write_in_place(content, error);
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
      discard_temp(error);
      return false;
    }
    // The rename needs its folder writable still: looked at now, so that no
    // output is replaced when another one cannot be.
    if (!temp_.empty() &&
        ::faccessat(AT_FDCWD, split_name(temp_).first.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      error = describe("CANNOT REPLACE", errno);
      discard_temp(error);
      return false;
    }
    completed_ = true;
    return true;
  }
  if (!temp_.empty() || !regular_ || fd_ < 0) {
    error = "THE " + what_ + " IS NOT OPEN";
    return false;
  }
  // Held for writing in place: locked (waiting for another run that writes it)
  // and its space reserved now, without changing the file, so a full disk is
  // found before any output of the run is replaced.
  lock(fd_);
  if (!reserve(held.size(), error)) return false;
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
  const StopSignalsHeld hold;  // renamed and released as one
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    // A sticky folder refuses the rename over a file that can still be
    // written: it is rewritten in place instead.
    if (exists_ && err == EPERM) return copy_temp_in_place(error);
    error = describe("CANNOT REPLACE", err);
    discard_temp(error);
    return false;
  }
  committed_ = true;
  remove_temp_.release();
  temp_.clear();
  ::close(temp_fd_);
  temp_fd_ = -1;
  return true;
}

}  // namespace keduza::driver
