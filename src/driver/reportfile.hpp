// An output file of a run (the report; equally a table or a page): complete
// or not at all, never one of the run's inputs, and an existing file kept as
// it was when the run fails.
//
//   OutputFile out("REPORT FILE");
//   if (!out.open(name, error, inputs)) ...      // before the input is read
//   std::FILE* s = out.stream(error);           // write the whole output to s
//   if (!out.commit(held, error)) ...            // now it replaces the old file
//   // leaving scope without commit() undoes the output (see abandon())
//
// A regular file is written into a temporary file beside it (its permissions
// and owner kept where the system allows, set-user-ID and set-group-ID bits
// dropped) and renamed over it by commit(); links are followed to their target.
// Where no temporary file can be made there (a read-only folder) or the rename
// is refused (a sticky folder owned by someone else), the file is rewritten in
// place, under an exclusive advisory lock (flock), with its space reserved
// first so a full disk is found before the old content is touched. A device
// or pipe is written directly. Signals that end the process remove the
// temporary file (and a file the run created), see driver/guard.hpp.
// Messages name the file as "<what> <path>" and give the system's reason.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "driver/guard.hpp"

namespace keduza::driver {

class OutputFile {
 public:
  // `what` names the kind of file in messages ("CANNOT OPEN THE <what> <path>").
  explicit OutputFile(std::string what = "REPORT FILE") : what_(std::move(what)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { abandon(); }

  // Opens `path` for writing without changing it; a missing file is created
  // empty (and removed again unless committed). Refused, before anything is
  // written, when the path is the same file (device and inode, whatever the
  // name or link) as one of `inputs`. False with `error` set on failure.
  bool open(const std::string& path, std::string& error, std::span<const std::string> inputs = {});

  // For an input whose name is known only after open(): false with `error`
  // set when `input` is the same file as this output (nothing is written).
  bool check_input(const std::string& input, std::string& error) const;

  // Where the output is written as it is rendered: a temporary file beside a
  // regular file (renamed over it by commit), or the device or pipe itself.
  // Null with an empty `error` when no temporary file can be made there: the
  // output must then be held in memory and given to commit(). Null with
  // `error` set on failure.
  std::FILE* stream(std::string& error);

  // Completes the output: closes and renames the temporary file, or writes
  // `held` (the output held in memory) in place. False with `error` on failure.
  bool commit(std::string_view held, std::string& error);

  // Drops an output that was not committed: the temporary file is removed, a
  // file that open() created is removed again, an existing file stays as it
  // was. Called by the destructor, so a run that fails needs nothing more.
  void abandon();

  // The message for a failed write of the output with the system's error `err`.
  std::string write_error(int err) const;

  const std::string& path() const { return path_; }

 private:
  std::string describe(std::string_view action, int err) const;
  bool write_all(std::string_view bytes, std::string& error);
  bool write_in_place(std::string_view bytes, std::string& error);
  bool copy_temp_in_place(std::string& error);
  void discard_temp();
  void close_target();

  std::string what_;
  std::string path_;
  std::string target_;  // the file a temporary replaces (links resolved)
  std::string temp_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  mode_t mode_ = 0;
  bool regular_ = false;
  bool created_ = false;  // open() created the file: removed again unless committed
  bool committed_ = false;
  std::FILE* stream_ = nullptr;
  RemoveOnSignal remove_temp_;
  RemoveOnSignal remove_created_;
};

// The report is the first output of a run; the name the driver knows it by.
using ReportFile = OutputFile;

}  // namespace keduza::driver
