/*
 * Carries a run's four outputs from a name to a finished file or a standard stream. Opening checks
 * each name against the run's inputs and the outputs opened before it; text then goes through a
 * writer made on first request. At the end every output is completed before one is committed, and
 * the first error leads to all being dropped and the run stopped. An output sent to a standard
 * descriptor skips the file steps, since what is written there cannot be taken back.
 */
#include "driver/outputs.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/guard.hpp"
#include "driver/stop.hpp"

namespace keduza::driver {
namespace {

// "BUDGET CSV FILE" as what goes to a descriptor: "BUDGET CSV".
std::string without_file(const std::string& what) {
  constexpr std::string_view file = " FILE";
  // A text without the suffix comes back unchanged.
  return what.ends_with(file) ? what.substr(0, what.size() - file.size()) : what;
}

}  // namespace

void Output::open(const std::string& name, std::span<const std::string> inputs,
                  std::span<const Output* const> before, const Io& io) {
  // The name is kept before anything can fail because the clash message of a later output quotes
  // it.
  name_ = name;
  through_ = standard_descriptor(name_, !io.standard.out_closed, !io.standard.err_closed);
  if (through_ != Descriptor::none) return;
  std::string error;
  if (!file_.open(name_, error, inputs)) stop_run(io.console, io.diag, {error});
  // Only outputs that are wanted and have a file of their own can clash; one bound to a descriptor
  // never opened `file_`, so it is passed over.
  for (const Output* other : before) {
    if (other->wanted() && other->through_ == Descriptor::none && file_.same_file(other->file_)) {
      stop_run(io.console, io.diag,
               {std::string_view("THE " + other->file_.what() + " " + other->name_ + " AND THE " +
                                 file_.what() + " " + name_ +
                                 " ARE THE SAME FILE: NOTHING IS WRITTEN")});
    }
  }
}

// For an input whose name is learnt after the outputs were opened, as the dialogue's budget file
// is; it does nothing for an output that is unwanted or goes to a descriptor.
void Output::check_input(const std::string& input, LineWriter& console, Diagnostics& diag) const {
  std::string error;
  if (wanted() && through_ == Descriptor::none && !file_.check_input(input, error)) {
    stop_run(console, diag, {error});
  }
}

// The first call makes the writer and later calls return the same one, whatever `held_size` they
// pass. An output never asked for its writer has none, and complete() and commit() then pass it
// by.
LineWriter& Output::writer(LineWriter& console, Diagnostics& diag, std::size_t held_size) {
  if (writer_) return *writer_;
  if (through_ != Descriptor::none) {
    std::FILE* stream = through_ == Descriptor::output ? stdout : stderr;
    writer_ = std::make_unique<LineWriter>(end_, stream, std::size_t{1} << 20);
    return *writer_;
  }
  std::string error;
  std::FILE* stream = file_.stream(error);
  // A null stream with an empty error is no failure: the text then stays in the writer's memory,
  // which is why room for `held_size` is reserved below, and is handed to `file_` as text() at the
  // end.
  if (stream == nullptr && !error.empty()) stop_run(console, diag, {error});
  writer_ = std::make_unique<LineWriter>(end_, stream, std::size_t{1} << 20);
  if (stream == nullptr) writer_->reserve(held_size);
  return *writer_;
}

// Returns an empty string on success, or else the message to stop with.
std::string Output::complete() {
  if (!writer_) return {};
  if (through_ != Descriptor::none) {
    std::FILE* stream = through_ == Descriptor::output ? stdout : stderr;
    // Two buffers lie in the way, the writer's and the stream's, so both are flushed. A failed
    // writer's own error is kept, and errno is read only straight after the fflush that set it.
    int err = writer_->flush() ? 0 : writer_->error();
    if (err == 0 && std::fflush(stream) != 0) err = errno;
    if (err == 0) return {};
    return "CANNOT WRITE THE " + without_file(file_.what()) + " TO " +
           (through_ == Descriptor::output ? "STANDARD OUTPUT: " : "STANDARD ERROR: ") +
           std::strerror(err);
  }
  if (!writer_->flush()) return file_.write_error(writer_->error());
  std::string error;
  file_.complete(writer_->text(), error);
  return error;
}

// Must follow a successful complete() of every output: finish() relies on no file being committed
// while another could still fail to be written.
std::string Output::commit() {
  std::string error;
  if (writer_ && through_ == Descriptor::none) file_.commit(writer_->text(), error);
  return error;
}

// Adds to `error` instead of replacing it, so the first failure stays in front and each file's
// trouble follows after a semicolon.
void Output::drop(std::string& error) {
  if (through_ != Descriptor::none) return;
  const std::string left = file_.drop();
  if (!left.empty()) error += "; " + left;
}

void Outputs::open(const RunPlan& plan, const std::string& zone_file, const std::string& grid_file,
                   Io& io) {
  std::vector<std::string> taken{zone_file};
  // In the dialogue the budget file is not among these names; check_input() tests it later.
  if (!plan.dialogue) taken.push_back(plan.budget_file);
  // Starts at 1 because the first budget file is `plan.budget_file`, added above.
  for (std::size_t r = 1; r < plan.budget_files.size(); ++r) taken.push_back(plan.budget_files[r]);
  if (!plan.runs.empty()) taken.push_back(plan.runs);
  if (!plan.names.empty()) taken.push_back(plan.names);
  if (!plan.groups.empty()) taken.push_back(plan.groups);
  if (!grid_file.empty()) taken.push_back(grid_file);
  // Must keep the order of the loop below, which takes the outputs before the current one as a
  // prefix of this array.
  const std::array<const Output*, 4> outputs{&report, &csv, &flows, &html};
  std::size_t opened = 0;
  for (auto [out, name] : {std::pair{&report, plan.report}, std::pair{&csv, plan.csv},
                           std::pair{&flows, plan.flows_csv}, std::pair{&html, plan.html}}) {
    // Counted even for an output without a name, so the prefix stays in step: at the flows CSV
    // `opened` is 3 and first(2) gives the report and the budget CSV, named or not.
    ++opened;
    if (name.empty()) continue;
    if (out == &report) name = resolve_name(name, 33, io);
    out->open(name, taken, std::span(outputs).first(opened - 1), io);
  }
}

void Outputs::check_input(const std::string& budget_file, Io& io) const {
  for (const Output* out : {&report, &csv, &flows, &html}) {
    out->check_input(budget_file, io.console, io.diag);
  }
}

void Outputs::finish(Io& io) {
  std::string error;
  for (Output* out : all()) {
    if (error.empty()) error = out->complete();
  }
  // Taken only after the slow writing, so a stop signal can still end that at once; from here one
  // that comes waits, and cannot leave some outputs committed and others not.
  const StopSignalsHeld held;
  for (Output* out : all()) {
    if (error.empty()) error = out->commit();
  }
  if (error.empty()) return;
  for (Output* out : all()) out->drop(error);
  stop_run(io.console, io.diag, {error});
}

int check_standard_outputs(const RunPlan& plan, const StandardDescriptors& standard,
                           std::FILE* err) {
  const std::array<std::pair<const std::string*, std::string_view>, 4> outputs{
      {{&plan.report, "the report"},
       {&plan.csv, "the budget CSV"},
       {&plan.flows_csv, "the flows CSV"},
       {&plan.html, "the page"}}};
  // Indexed by descriptor number, so entry 0 stays empty. With the report and the page both on
  // standard output, the report fills entry 1 and the page then finds it taken.
  std::array<std::string_view, 3> user{};  // the output each descriptor carries
  for (const auto& [name, what] : outputs) {
    if (name->empty()) continue;
    const Descriptor d = standard_descriptor(*name, !standard.out_closed, !standard.err_closed);
    if (d == Descriptor::none) continue;
    const bool out = d == Descriptor::output;
    const char* const where = out ? "standard output" : "standard error";
    if (out ? standard.out_closed : standard.err_closed) {
      static_cast<void>(std::fprintf(err, "keduza: cannot write %.*s to %s: it is closed\n",
                                     static_cast<int>(what.size()), what.data(), where));
      return textio::stopped_status;
    }
    std::string_view& taken = user[out ? 1 : 2];
    if (!taken.empty()) {
      static_cast<void>(std::fprintf(
          err, "keduza: %.*s and %.*s both go to %s; give one of them a file of its own\n",
          static_cast<int>(taken.size()), taken.data(), static_cast<int>(what.size()), what.data(),
          where));
      return textio::usage_status;
    }
    taken = what;
  }
  return 0;
}

}  // namespace keduza::driver
