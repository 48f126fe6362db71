// The outputs of a run (report, CSV tables, page), each complete or not at
// all: checked when the run starts, written while it goes, and put in place
// together at its end (driver/reportfile makes and commits each file).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "driver/pipeline.hpp"
#include "driver/plan.hpp"
#include "driver/reportfile.hpp"
#include "textio/lines.hpp"

namespace keduza::driver {

// One output of the run: complete or not at all. A file is written through a
// temporary beside it, or held and written in place where no temporary can be
// made; "-" (or the file behind it) goes through standard output, the file
// behind standard error through that.
class Output {
 public:
  Output(std::string what, textio::LineEnd end) : end_(end), file_(std::move(what)) {}
  bool wanted() const { return !name_.empty(); }

  // Checks the file can be written, without making or changing it; refused
  // when it is one of `inputs` or the same file as an output opened before.
  void open(const std::string& name, std::span<const std::string> inputs,
            std::span<const Output* const> before, const Io& io);

  // An input whose name is known only now must not be this output.
  void check_input(const std::string& input, LineWriter& console, Diagnostics& diag) const;

  // The writer, from the first use on; `held_size` reserves memory for a held text.
  LineWriter& writer(LineWriter& console, Diagnostics& diag, std::size_t held_size);

  // Everything written: the first of the two steps that end the run's outputs.
  // Empty, or the message why not.
  std::string complete();

  // Puts the completed output in place (renames it over the old file). Empty,
  // or the message why not.
  std::string commit();

  // Drops an output not committed; adds to `error` a temporary file it leaves.
  void drop(std::string& error);

 private:
  std::string name_;
  textio::LineEnd end_;
  Descriptor through_ = Descriptor::none;
  OutputFile file_;
  std::unique_ptr<LineWriter> writer_;
};

// The outputs of a run, each complete or not at all.
struct Outputs {
  Output report{"REPORT FILE", textio::LineEnd::crlf};
  Output csv{"BUDGET CSV FILE", textio::LineEnd::lf};
  Output flows{"FLOWS CSV FILE", textio::LineEnd::lf};
  Output html{"HTML PAGE", textio::LineEnd::lf};

  std::array<Output*, 4> all() { return {&report, &csv, &flows, &html}; }

  // Checks each can be written without making or changing it; none may be an
  // input or another output.
  void open(const RunPlan& plan, const std::string& zone_file, const std::string& grid_file,
            Io& io);
  // The dialogue knows the budget file's name only once the report is open.
  void check_input(const std::string& budget_file, Io& io) const;
  // Every output complete before any replaces its file: a failure up to here
  // leaves them all as they were. From the first rename to the last a signal
  // waits, so it cannot leave some outputs new and others old.
  void finish(Io& io);
};

// Outputs on standard output or error: each descriptor takes one output, and
// one that was closed when the program started takes none. Status 0 when they
// fit, else the message is told and the status returned, before anything is read.
int check_standard_outputs(const RunPlan& plan, const StandardDescriptors& standard,
                           std::FILE* err);

}  // namespace keduza::driver
