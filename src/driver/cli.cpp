/*
 * Turns the arguments into a RunPlan, a request for help or the version, or a UsageError, without
 * opening a file. parse_command_line goes through argv once: it looks each option up in the
 * `options` table, finds its value and hands both to apply(), which writes into the one plan or
 * changes the result. The first bad argument ends the parsing. Operands are gathered on the way
 * and checked after the loop, together with rules that concern several options, such as the
 * default output.
 */
#include "driver/cli.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

namespace keduza::driver {

// Printed as it stands, blanks and line ends included. Names, defaults and limits are repeated
// here by hand, so a change to the `options` table or to the checks in apply() needs one here too.
const char* const usage_text =
    R"(Usage: keduza
       keduza [OPTION]... ZONEFILE BUDGETFILE...
       keduza --help | --version

KEDUZA computes subregional water budgets of a layered groundwater-flow model.

Without arguments it asks on the console (or reads from standard input, one
reply per line, e.g. `keduza < replies.txt`) for
  1. the subregion specification file (selection line, then per layer a
     control line with the row layout in columns 21-40 and the zone rows),
  2. the budget file (binary cell-by-cell budget records),
  3. the report file to write (created or replaced),
  4. the number of layers (1-80), 5. rows, 6. columns,
  7. the binary format: 0 plain, 1 marker (record markers), 2 segmented.

With ZONEFILE and BUDGETFILE it runs from the command line; messages, the
grid used and a progress line per step go to standard error, standard output
carries only what is asked for.
  -o, --report=FILE      the fixed-column report (- is standard output; the
                         default when no other output is asked for)
      --csv=FILE         the budgets as a CSV table (- is standard output)
      --flows-csv=FILE   the flows between regions as a CSV table
      --html=FILE        a self-contained HTML page with charts
  -s, --steps=LIST       all, last, or PERIOD:STEP[,PERIOD:STEP...] (default:
                         the zone file's selection line; all for a plain array)
  -g, --grid=NLAY,NROW,NCOL  the grid, 1-80 layers (default: the budget
                         file's first record, or the grid file's counts)
      --grid-file=FILE   the binary grid file of a budget file written by
                         connections (FLOW-JA-FACE; default: the one file
                         ending in .grb in the budget file's folder)
  -f, --framing=F        the binary format: auto (default), 0, 1 or 2
      --precision=P      auto (default), single or double
      --names=FILE       region names: lines "ZONE NAME" or "ZONE,NAME"
      --runs=FILE        the runs' names, one per line and budget file, for the
                         run column (default: the budget files' names)
      --groups=FILE      groups of zones, each one region: lines
                         "NUMBER[,NAME]: ZONES" ("1,North: 1 2 5-9")
      --legacy           the console dialogue's figures: 32-bit running sums,
                         the report's fixed rows, regions 1 to the highest zone
  -q, --quiet            no grid and progress lines
  -h, --help             this text
  -V, --version          the version

ZONEFILE is a zone file (a selection line, then per layer a control line with
a row layout or FREE in columns 21-40 and the rows), or a plain zone array:
NLAY x NROW x NCOL integers in cell order, separated by blanks, commas or line
ends (# starts a comment). BUDGETFILE is the binary cell-by-cell budget file;
several of one grid are several runs in one table (a first column "run").

Every figure is the exact sum of the file's values, rounded once to a 32-bit
float; so a discrepancy is the file's, not rounding. The regions are the
positive zone numbers the zone file holds (up to 999 with a report, up to
2147483647 otherwise); cells of zone 0 or below are the outside, zone 0 in
the flows table. With --legacy: zones 1 to 250, as the dialogue. Output files
are replaced only when the run completes; a failed run leaves them as they were.

Exit status: 0 clean run; 2 usage error; 4 a warning was issued; 8 an error
was issued (or the 10th error of a kind ended the run); 12 the run failed.
)";

namespace {

// The switch in apply() has a case for each of these and no default, so a compiler that checks
// switches over enums can point out a new value left without one.
enum class Opt {
  report,
  csv,
  flows_csv,
  html,
  steps,
  grid,
  grid_file,
  framing,
  precision,
  names,
  runs,
  groups,
  legacy,
  quiet,
  help,
  version
};

// `name` is without its dashes. takes_value decides whether the parser may use up the next
// argument, so a wrong value here would shift the arguments that follow.
struct OptionInfo {
  std::string_view name;
  char short_name;  // 0: none
  bool takes_value;
  Opt opt;
};

// The order does not matter for matching, but names do: a new one can make an abbreviation
// ambiguous that was not. As it stands --pre finds precision, while --r fits both report and runs
// and is refused.
constexpr std::array<OptionInfo, 16> options{{
    {"report", 'o', true, Opt::report},
    {"csv", 0, true, Opt::csv},
    {"flows-csv", 0, true, Opt::flows_csv},
    {"html", 0, true, Opt::html},
    {"steps", 's', true, Opt::steps},
    {"grid", 'g', true, Opt::grid},
    {"grid-file", 0, true, Opt::grid_file},
    {"framing", 'f', true, Opt::framing},
    {"precision", 0, true, Opt::precision},
    {"names", 0, true, Opt::names},
    {"runs", 0, true, Opt::runs},
    {"groups", 0, true, Opt::groups},
    {"legacy", 0, false, Opt::legacy},
    {"quiet", 'q', false, Opt::quiet},
    {"help", 'h', false, Opt::help},
    {"version", 'V', false, Opt::version},
}};

// The whole text must be one number in range: "12x", " 5", "" and 2147483648 all fail. `value` may
// have been written even when the result is false, as 12 is for "12x", so callers must not use it
// then.
bool parse_int(std::string_view text, std::int32_t& value) {
  // from_chars takes a minus sign but no plus sign, so a leading one is removed by hand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Empty parts are kept: "1,,3" gives three parts and "" gives one, so a stray comma reaches the
// caller's checks and is refused there. The parts are views into `text` and live no longer than
// it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Built by appending: g++ 12 warns falsely on "text" + std::string (its bug 105651).
std::string quoted(std::string_view s) {
  std::string q(1, '\'');
  q.append(s);
  q.push_back('\'');
  return q;
}

std::string dash(char c) {
  // The parentheses matter: with braces this would be a list of two characters, the first with
  // code 2, instead of two dashes.
  std::string s(2, '-');
  s[1] = c;
  return s;
}

// Applies one option; an error message, or empty.
std::string apply(const OptionInfo& o, std::string_view shown, std::string_view value,
                  RunPlan& plan, CommandLine& result) {
  // `shown` is the option's full name even if it was abbreviated: --fra=9 gives "invalid value '9'
  // for --framing: expected auto, 0, 1 or 2".
  auto bad = [&](std::string_view what) {
    return "invalid value " + quoted(value) + " for " + std::string(shown) + ": " +
           std::string(what);
  };
  // An empty name in the plan means that the output or file was not asked for. Without this check
  // --report= would pass and then count as not given.
  const bool file = o.opt == Opt::report || o.opt == Opt::csv || o.opt == Opt::flows_csv ||
                    o.opt == Opt::html || o.opt == Opt::names || o.opt == Opt::groups ||
                    o.opt == Opt::runs || o.opt == Opt::grid_file;
  if (file && value.empty()) return bad("expected a file name");
  switch (o.opt) {
    case Opt::report:
      plan.report = value;
      break;
    case Opt::csv:
      plan.csv = value;
      break;
    case Opt::flows_csv:
      plan.flows_csv = value;
      break;
    case Opt::html:
      plan.html = value;
      break;
    case Opt::names:
      plan.names = value;
      break;
    case Opt::runs:
      plan.runs = value;
      break;
    case Opt::groups:
      plan.groups = value;
      break;
    case Opt::grid_file:
      plan.grid_file = value;
      break;
    case Opt::steps: {
      input::StepChoice steps;
      // Parsed into a local choice, so the plan is changed only by a list that is right
      // throughout. A later --steps replaces an earlier one rather than adding to it.
      if (!parse_steps(value, steps)) return bad("expected all, last or PERIOD:STEP[,...]");
      plan.steps = steps;
      break;
    }
    case Opt::grid: {
      const auto parts = split(value, ',');
      budget::Grid g;
      // The count of parts is tested first, which keeps the indexing after it within bounds.
      if (parts.size() != 3 || !parse_int(parts[0], g.nlay) || !parse_int(parts[1], g.nrow) ||
          !parse_int(parts[2], g.ncol)) {
        return bad("expected NLAY,NROW,NCOL");
      }
      // Each count is checked by itself before the product, since two negative ones would multiply
      // to a positive number: 1,-10,-10 has a product of 100.
      if (g.nlay < 1 || g.nlay > budget::max_layers) return bad("NLAY must be 1 to 80");
      if (g.nrow < 1) return bad("NROW must be 1 or more");
      if (g.ncol < 1) return bad("NCOL must be 1 or more");
      if (g.cells() > budget::max_cells) {
        return bad("NLAY x NROW x NCOL must be at most 2147483647 cells");
      }
      plan.grid = g;
      break;
    }
    case Opt::framing: {
      std::int32_t f = 0;
      if (value == "auto") {
        // Clears what an earlier --framing set, so the last one counts. An empty framing is what
        // makes settle_budget_file take it from the budget file; precision works the same way.
        plan.framing.reset();
      } else if (parse_int(value, f) && f >= 0 && f <= 2) {
        plan.framing = static_cast<input::Framing>(f);
      } else {
        return bad("expected auto, 0, 1 or 2");
      }
      break;
    }
    case Opt::precision:
      if (value == "auto") {
        plan.precision.reset();
      } else if (value == "single") {
        plan.precision = input::Precision::single;
      } else if (value == "double") {
        plan.precision = input::Precision::double_;
      } else {
        return bad("expected auto, single or double");
      }
      break;
    case Opt::legacy:
      plan.legacy = true;
      break;
    case Opt::quiet:
      plan.quiet = true;
      break;
    case Opt::help:
      result = ShowHelp{};
      break;
    case Opt::version:
      // Help wins over the version in either order: -V -h replaces the version, and -h -V leaves
      // help in place. Parsing goes on after both, so a bad option later in the line is still a
      // usage error.
      if (!std::holds_alternative<ShowHelp>(result)) result = ShowVersion{};
      break;
  }
  return {};
}

}  // namespace

bool parse_steps(std::string_view text, input::StepChoice& steps) {
  // Drops what the caller had in it. A list of pairs leaves the kind at its default, and only
  // "all" and "last" set it.
  steps = {};
  if (text == "all") {
    steps.kind = input::StepChoice::Kind::all;
    return true;
  }
  if (text == "last") {
    steps.kind = input::StepChoice::Kind::last;
    return true;
  }
  // Pairs are kept in the order given. For "1:2,3:x" the result is false with 1:2 already in the
  // list, so a caller must drop the choice on failure. Empty text is one part without a colon and
  // fails as well.
  for (const std::string_view pair : split(text, ',')) {
    const auto colon = pair.find(':');
    budget::TimeStep id;
    // Splits at the first colon, so "1:2:3" leaves "2:3" for the step, which is not a number.
    if (colon == std::string_view::npos || !parse_int(pair.substr(0, colon), id.period) ||
        !parse_int(pair.substr(colon + 1), id.step)) {
      return false;
    }
    steps.listed.push_back(id);
  }
  return true;
}

UsageError usage_error(const std::string& what) {
  return UsageError{"keduza: " + what + " (see keduza --help)"};
}

CommandLine parse_command_line(int argc, const char* const* argv) {
  RunPlan plan;
  // Only marks that a run is wanted so far. Options change `plan`, not this copy, and it is `plan`
  // that is returned at the end.
  CommandLine result = plan;
  std::vector<std::string_view> operands;
  auto fail = [](const std::string& message) { return usage_error(message); };
  bool options_end = false;
  for (int n = 1; n < argc; ++n) {
    const std::string_view arg = argv[n];
    // A lone "-" is too short to be an option and becomes an operand. Options may stand before,
    // between or after operands until "--" ends them.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg.starts_with("--")) {
      const std::string_view body = arg.substr(2);
      // The first equals sign splits, so --csv=a=b names the file "a=b". Without one, find gives
      // npos and the name is the whole body.
      const auto eq = body.find('=');
      const std::string_view name = body.substr(0, eq);
      const OptionInfo* found = nullptr;
      int matches = 0;
      for (const OptionInfo& o : options) {
        // An exact name ends the search with one match, whatever prefixes were counted before.
        // That lets --grid mean itself although grid-file begins with it too, while --gri stays
        // ambiguous.
        if (o.name == name) {
          found = &o;
          matches = 1;
          break;
        }
        if (o.name.starts_with(name)) {
          found = &o;
          ++matches;
        }
      }
      if (matches == 0) return fail("unknown option " + quoted(arg));
      if (matches > 1) return fail("ambiguous option " + quoted(arg));
      const std::string shown = "--" + std::string(found->name);
      std::string_view value;
      if (!found->takes_value) {
        if (eq != std::string_view::npos) return fail(shown + " takes no value");
      } else if (eq != std::string_view::npos) {
        value = body.substr(eq + 1);
      } else if (n + 1 < argc) {
        // The next argument is taken whatever it looks like: "--csv -" means standard output, and
        // "--csv --html" would name a file "--html".
        value = argv[++n];
      } else {
        return fail(shown + " needs a value");
      }
      if (auto e = apply(*found, shown, value, plan, result); !e.empty()) return fail(e);
      continue;
    }
    // A group of short options; one that takes a value takes the rest of the group or the next
    // argument.
    for (std::size_t c = 1; c < arg.size(); ++c) {
      const OptionInfo* found = nullptr;
      for (const OptionInfo& o : options) {
        if (o.short_name != 0 && o.short_name == arg[c]) found = &o;
      }
      if (found == nullptr) return fail("unknown option " + quoted(dash(arg[c])));
      const std::string shown = dash(arg[c]);
      std::string_view value;
      if (found->takes_value) {
        // In -qo out.txt the q is applied, then o takes the next argument; in -qsall the s takes
        // "all". An equals sign is not skipped here, so -o=x names the file "=x".
        if (c + 1 < arg.size()) {
          value = arg.substr(c + 1);
        } else if (n + 1 < argc) {
          value = argv[++n];
        } else {
          return fail(shown + " needs a value");
        }
        // Ends the loop over the group after this round, as the rest of it was the value; the
        // option itself is still applied below.
        c = arg.size();
      }
      if (auto e = apply(*found, shown, value, plan, result); !e.empty()) return fail(e);
    }
  }
  // Comes before the operands are counted, so --help and --version work without files.
  if (!std::holds_alternative<RunPlan>(result)) return result;
  if (operands.size() < 2) {
    return fail(operands.empty() ? std::string("missing operands ZONEFILE BUDGETFILE")
                                 : "missing operand BUDGETFILE after " + quoted(operands[0]) +
                                       " (without arguments KEDUZA asks on the console)");
  }
  plan.zone_file = operands[0];
  plan.budget_file = operands[1];
  // Holds all budget files, the first included: the operands z b c give budget_file b and
  // budget_files b, c.
  plan.budget_files.assign(operands.begin() + 1, operands.end());

  // Must come before the outputs on standard output are counted, so that the default report is
  // counted with them.
  if (plan.report.empty() && plan.csv.empty() && plan.flows_csv.empty() && plan.html.empty()) {
    plan.report = "-";
  }
  int on_stdout = 0;
  // --csv=- alone passes, as the report then stays empty and is not counted. --csv=- with --html=-
  // makes two and is refused, since their texts would mix in one stream.
  for (const std::string* out : {&plan.report, &plan.csv, &plan.flows_csv, &plan.html}) {
    if (*out == "-") ++on_stdout;
  }
  if (on_stdout > 1) return fail("only one output can go to standard output");
  return plan;
}

}  // namespace keduza::driver
