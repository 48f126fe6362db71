// The command line: the operands and options parsed, the outputs on standard
// descriptors checked, the names and groups files read, then one run of the
// pipeline.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

#include "budget/tables.hpp"
#include "driver/cli.hpp"
#include "driver/outputs.hpp"
#include "driver/pipeline.hpp"
#include "driver/run.hpp"
#include "input/groups.hpp"
#include "input/names.hpp"

namespace keduza::driver {
namespace {

// The runs' names of --runs, one per line that is not blank (read as a names
// file is), one per budget file; or why not.
std::string read_run_names(RunPlan& plan) {
  std::string error;
  const bool read = input::read_short_lines(
      plan.runs, "runs file", "a run's name per line",
      [&](std::string_view line, int, std::string&) {
        const std::string_view name = input::trim_blanks(line);
        if (!name.empty()) plan.run_names.emplace_back(name);
        return true;
      },
      error);
  if (!read) return error;
  if (plan.run_names.size() != plan.budget_files.size()) {
    return plan.runs + " names " + std::to_string(plan.run_names.size()) + " runs, but " +
           std::to_string(plan.budget_files.size()) +
           " budget files are given: one name per budget file, in their order";
  }
  return {};
}

int run_command_line(RunPlan plan, const StandardDescriptors& standard, std::FILE* err) {
  if (const int status = check_standard_outputs(plan, standard, err); status != 0) return status;
  if (!plan.runs.empty()) {
    if (const std::string error = read_run_names(plan); !error.empty()) {
      static_cast<void>(std::fprintf(err, "keduza: %s\n", error.c_str()));
      return textio::usage_status;
    }
  }
  // A names file that cannot be used is a mistake in what was asked for, like a bad option.
  input::ZoneNames names;
  if (!plan.names.empty()) {
    std::string error;
    const std::int32_t highest =
        plan.exact() ? std::numeric_limits<std::int32_t>::max() : std::int32_t{budget::max_regions};
    if (!input::read_names(plan.names, names, error, highest)) {
      static_cast<void>(std::fprintf(err, "keduza: %s\n", error.c_str()));
      return textio::usage_status;
    }
  }
  // So is a groups file; a group number must fit where a zone number must.
  input::Groups groups;
  if (!plan.groups.empty()) {
    std::string error;
    std::int32_t highest = std::numeric_limits<std::int32_t>::max();
    std::string_view why;
    if (!plan.exact()) {
      highest = budget::max_regions;
      why = "--legacy holds the dialogue's 250 regions";
    } else if (!plan.report.empty()) {
      highest = 999;
      why = "the highest a report can number; ask for --csv or --html without a report";
    }
    if (!input::read_groups(plan.groups, groups, error, highest, why)) {
      static_cast<void>(std::fprintf(err, "keduza: %s\n", error.c_str()));
      return textio::usage_status;
    }
  }
  LineWriter console(textio::LineEnd::lf, err);
  Diagnostics diag(err, textio::Shown::capped);
  return guarded(console, [&] {
    Io io{console, diag, nullptr, standard};
    execute(plan, names, groups, io);
    diag.finish();
    return diag.status();
  });
}

// Text for standard output, or a message on standard error and status 12 when
// it cannot be written (a full device, a closed output).
int print_or_fail(const std::string& text, bool out_closed) {
  int failed = out_closed ? EBADF : 0;
  if (failed == 0 && (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)) {
    failed = errno;
  }
  if (failed == 0) return 0;
  static_cast<void>(
      std::fprintf(stderr, "keduza: cannot write to standard output: %s\n", std::strerror(failed)));
  return textio::stopped_status;
}

}  // namespace

int main_entry(int argc, char** argv) {
  // Descriptors 0-2 open before any file is, so no file takes their place; and
  // signals that end the run remove its temporary files.
  const StandardDescriptors closed = open_standard_descriptors();
  install_signal_cleanup();
  if (argc <= 1) return run_dialogue(stdin, stdout, stderr, closed);
  const CommandLine line = parse_command_line(argc, argv);
  if (const auto* e = std::get_if<UsageError>(&line)) {
    static_cast<void>(std::fprintf(stderr, "%s\n", e->message.c_str()));
    return textio::usage_status;
  }
  if (std::holds_alternative<ShowHelp>(line)) return print_or_fail(usage_text, closed.out_closed);
  if (std::holds_alternative<ShowVersion>(line)) {
    return print_or_fail(std::string("keduza ") + KEDUZA_VERSION + "\n", closed.out_closed);
  }
  return run_command_line(std::get<RunPlan>(line), closed, stderr);
}

}  // namespace keduza::driver
