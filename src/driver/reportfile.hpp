// An output file of a run (the report; equally a table or a page): complete
// or not at all, never one of the run's inputs, and an existing file kept as
// it was when the run fails.
//
//   OutputFile out("REPORT FILE");
//   if (!out.open(name, error, inputs)) ...      // before the input is read
//   std::FILE* s = out.stream(error);           // write the whole output to s
//   if (!out.complete(held, error)) ...          // every output of the run, then
//   if (!out.commit(held, error)) ...            // every output: it replaces the old file
//   // leaving scope without commit() undoes the output (see drop())
//
// A regular file is written into a temporary file in its folder (a short
// name of its own, so it fits wherever the output's name fits; made as the
// system makes a new file, or with the old file's permissions and owner where
// the system allows, set-user-ID and set-group-ID bits dropped) and renamed
// over it by commit(); links are followed to their target. A file that does
// not exist yet is made only by that rename, so a run that fails or is killed
// leaves none behind; open() checks that its folder can be written instead,
// complete() that it still can. Where no temporary file can be made (a
// read-only folder) or the rename is refused (a sticky folder owned by
// someone else), an existing file is rewritten in place, under an exclusive
// advisory lock (flock), its space beyond the old end reserved first (and
// given back when the run fails), so a full disk is found before the old
// content is touched. A device or pipe is written directly. Signals that end
// the process remove the temporary file and wait while a temporary is made,
// renamed, or a file rewritten in place, see driver/guard.hpp.
// Messages name the file as "<what> <path>" and give the system's reason.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "driver/guard.hpp"

namespace keduza::driver {

// The standard descriptor an output is written through instead of a file of its own.
enum class Descriptor { none, output, error };

// Which standard descriptor `path` names: "-" is standard output; otherwise the same file (device
// and inode) as standard output or error, where that is a regular file, a pipe or a socket, so
// writing it through the descriptor keeps what the shell set up (appending, the other end of a
// pipe) instead of renaming over it. A terminal or other device is written by its name like any
// device. `out_open`/`err_open` say whether the descriptor was open when the program started; a
// closed one is named only by /dev/stdout, /dev/fd/1 and the like.
Descriptor standard_descriptor(const std::string& path, bool out_open, bool err_open);

class OutputFile {
 public:
  // `what` names the kind of file in messages ("CANNOT OPEN THE <what> <path>").
  explicit OutputFile(std::string what = "REPORT FILE") : what_(std::move(what)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { abandon(); }

  // Opens `path` for writing without changing it; a missing file is not made
  // (a dangling link names the file that will be), but its folder must be
  // writable. Refused, before anything is written, when the path is the same
  // file (device and inode, whatever the name or link) as one of `inputs`.
  // False with `error` set on failure.
  bool open(const std::string& path, std::string& error, std::span<const std::string> inputs = {});

  // For an input whose name is known only after open(): false with `error`
  // set when `input` is the same file as this output (nothing is written).
  bool check_input(const std::string& input, std::string& error) const;

  // True when both outputs name one regular file, existing or to be made.
  bool same_file(const OutputFile& other) const;

  // Where the output is written as it is rendered: a temporary file beside a
  // regular file (renamed over it by commit), or the device or pipe itself.
  // Null with an empty `error` when an existing file's folder cannot take a
  // temporary file: the output must then be held in memory and given to
  // complete() and commit(). Null with `error` set on failure.
  std::FILE* stream(std::string& error);

  // Finishes writing: the stream closed (a device's output is then done) and
  // the folder found still writable, or, for `held`, the file locked (this
  // waits while another run writes it in place) and its space reserved. After
  // it only the rename (or the in-place write) is left, so a run completes
  // every output before it replaces any. False with `error` on failure.
  bool complete(std::string_view held, std::string& error);

  // Puts the completed output in place: renames the temporary file, or writes
  // `held` in place, as one with the stop signals held (a rename that is
  // refused removes the temporary file). False with `error` on failure.
  bool commit(std::string_view held, std::string& error);

  // Drops an output that was not committed: the temporary file is removed, an
  // existing file stays as it was and the space reserved for it is given back.
  // Empty, or the message for a temporary file that could not be removed (it
  // is emptied instead).
  std::string drop();
  // The same without the message; called by the destructor, so a run that
  // fails needs nothing more.
  void abandon() { static_cast<void>(drop()); }

  // The message for a failed write of the output with the system's error `err`.
  std::string write_error(int err) const;

  const std::string& path() const { return path_; }
  const std::string& what() const { return what_; }

 private:
  std::string describe(std::string_view action, int err) const;
  bool write_all(std::string_view bytes, off_t at, std::string& error);
  bool reserve(std::size_t size, std::string& error);
  void give_back();
  bool write_in_place(std::string_view bytes, std::string& error);
  bool copy_temp_in_place(std::string& error);
  // Removes the temporary file; adds to `note` why it could not be removed.
  void discard_temp(std::string& note);
  void close_target();

  std::string what_;
  std::string path_;
  std::string target_;  // the file a temporary replaces or becomes (links resolved)
  std::string temp_;
  int temp_fd_ = -1;  // the temporary file, open until it is renamed or removed
  int fd_ = -1;       // an existing file or device; -1 for a file still to be made
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  mode_t mode_ = 0;
  off_t old_size_ = 0;  // of a file written in place, when its space was reserved
  off_t reserved_ = 0;  // bytes reserved beyond old_size_, to give back if not used
  bool regular_ = false;
  bool exists_ = false;
  bool completed_ = false;
  bool committed_ = false;
  std::FILE* stream_ = nullptr;
  RemoveOnSignal remove_temp_;
};

}  // namespace keduza::driver
