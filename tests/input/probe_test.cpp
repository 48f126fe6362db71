// What one look at a budget file tells: its framing, precision and grid, or
// why it cannot be used.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/budgetfile.hpp"
#include "input/format.hpp"
#include "support/budget_writer.hpp"

namespace {

using keduza::input::BudgetProbe;
using keduza::input::Framing;
using keduza::input::Precision;
using keduza::input::probe_budget_file;
using keduza::testing::BudgetFileWriter;
using keduza::testing::BudgetRecord;
using keduza::testing::CompactRecord;
using keduza::testing::ScratchDir;

// The enumerators stand in the same order as the framing names in fits_text() and cases(), which
// are indexed by the enumerator's integer value.
constexpr Framing all_framings[] = {Framing::plain, Framing::marker, Framing::segmented};
constexpr Precision both_precisions[] = {Precision::single, Precision::double_};

// The fits as "FRAMING/PRECISION" ("?" after a precision assumed), most telling first.
std::string fits_text(const BudgetProbe& probe) {
  // Indexed by the integer value of the framing, so the names must follow the order of the
  // enumerators. A further framing needs an entry here and in cases(), or the lookup reads past
  // the end.
  static const char* const framings[] = {"plain", "marker", "segmented"};
  std::string text;
  for (const auto& fit : probe.fits) {
    text += text.empty() ? "" : " ";
    text += framings[static_cast<int>(fit.framing)];
    text += fit.precision == Precision::double_ ? "/double" : "/single";
    if (!fit.precision_known) text += "?";
  }
  return text;
}

// The grid of the first record as the first fit reads it: "NLAY x NROW x NCOL".
std::string grid_text(const BudgetProbe& probe) {
  // front() on an empty vector is undefined, so a probe without fits ends here. That is also why
  // cases without fits expect an empty grid.
  if (probe.fits.empty()) return "";
  const auto h = probe.first_header(probe.fits.front().framing, probe.fits.front().precision);
  // Differs from the empty text above, so a fit whose first header cannot be read fails the
  // comparison instead of passing as "no fit".
  if (!h) return "unread";
  return std::to_string(h->nlay) + " x " + std::to_string(h->nrow) + " x " +
         std::to_string(h->ncol);
}

// A full record: one value for each cell of the 3 x 2 x 1 grid, so a change of the grid needs a
// change of the six values.
BudgetRecord storage(std::int32_t kstp) {
  BudgetRecord r;
  r.kstp = kstp;
  r.ncol = 3;
  r.nrow = 2;
  r.nlay = 1;
  r.values = {1, 2, 3, 4, 5, 6};
  return r;
}

// The compact counterpart of storage(), with entries for two cells only. It keeps the same grid,
// so the full and compact cases can share one expected grid text.
CompactRecord wells(std::int32_t kstp) {
  CompactRecord r;
  r.kstp = kstp;
  r.label = "           WELLS";
  r.ncol = 3;
  r.nrow = 2;
  r.nlay = 1;
  r.method = 2;
  r.entries = {{2, -0.5, {}}, {5, 1.25, {}}};
  return r;
}

// Two records that differ only in their step number, all full or all compact, so that a second
// record follows the first.
std::string two_records(Framing f, Precision p, bool compact) {
  BudgetFileWriter w(f, p);
  for (const std::int32_t kstp : {1, 2}) {
    if (compact) {
      w.add_compact(wells(kstp));
    } else {
      w.add(storage(kstp));
    }
  }
  return w.bytes();
}

// An empty `why` does not promise a fit: a file can open and still match no framing. Without fits
// the grid must be empty too, as grid_text() then returns nothing.
struct ProbeCase {
  std::string name;
  // Makes the file (or not) in the scratch folder and returns its path.
  std::function<std::string(const ScratchDir&)> make;
  std::string why;   // empty: it opens
  std::string fits;  // as fits_text
  std::string grid;  // as grid_text
};

std::string example(const std::string& name) {
  return std::string(KEDUZA_SOURCE_DIR) + "/examples/" + name;
}

std::vector<ProbeCase> cases() {
  // Each example expects exactly one fit and no "?", so its precision must be told from the file
  // and not assumed.
  std::vector<ProbeCase> out = {
      {"example plain", [](const auto&) { return example("budget0.bin"); }, "", "plain/single",
       "3 x 10 x 12"},
      {"example marker", [](const auto&) { return example("budget1.bin"); }, "", "marker/single",
       "3 x 10 x 12"},
      {"example segmented", [](const auto&) { return example("budget2.bin"); }, "",
       "segmented/single", "3 x 10 x 12"},
      {"example compact double", [](const auto&) { return example("budget1cd.bin"); }, "",
       "marker/double", "3 x 10 x 12"},
  };
  static const char* const framings[] = {"plain", "marker", "segmented"};
  for (const Framing f : all_framings) {
    for (const Precision p : both_precisions) {
      // Three framings, two precisions and two record kinds give twelve written files. Full and
      // compact files expect the same fit.
      for (const bool compact : {false, true}) {
        const std::string fit = std::string(framings[static_cast<int>(f)]) +
                                (p == Precision::double_ ? "/double" : "/single");
        // The lambda copies f, p and compact because it runs in the test body, after these loop
        // variables are gone.
        out.push_back({fit + (compact ? " compact" : " full"),
                       [=](const ScratchDir& dir) {
                         const auto path = dir.file("written.bin");
                         keduza::testing::write_file(path, two_records(f, p, compact));
                         return path.string();
                       },
                       "", fit, "1 x 2 x 3"});
      }
    }
  }
  // Takes the bytes by value and keeps a copy in the returned lambda, so a temporary such as the
  // cut text below can be passed.
  const auto written = [](std::string bytes) {
    return [bytes](const ScratchDir& dir) {
      const auto path = dir.file("written.bin");
      keduza::testing::write_file(path, bytes);
      return path.string();
    };
  };
  // No file is written at this path. The expected text is the system's own wording for ENOENT,
  // compared letter by letter.
  out.push_back({"missing", [](const ScratchDir& dir) { return dir.file("none.bin").string(); },
                 "No such file or directory", "", ""});
  out.push_back({"folder", [](const ScratchDir& dir) { return dir.path().string(); },
                 "IT IS A FOLDER", "", ""});
  // Nothing opens the writing end, so a plain blocking open for reading would hang the test here
  // instead of failing it.
  out.push_back({"pipe",
                 [](const ScratchDir& dir) {
                   const auto path = dir.file("pipe");
                   // EXPECT and not ASSERT: a fatal assertion returns without a value, which a
                   // lambda returning a string cannot do.
                   EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                   return path.string();
                 },
                 "IT IS A PIPE, NOT A FILE THAT CAN BE READ BY POSITION", "", ""});
  // An empty file and the two after it are not errors: they open, `why` stays empty, and only the
  // list of fits is empty.
  out.push_back({"empty", written(""), "", "", ""});
  out.push_back({"text", written("1 1 1 2\n1 1 2 2\n"), "", "", ""});
  out.push_back({"cut header",
                 written(two_records(Framing::marker, Precision::single, false).substr(0, 4 + 20)),
                 "", "", ""});
  return out;
}

TEST(BudgetProbe, Cases) {
  for (const ProbeCase& c : cases()) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, since several of them write the same name, "written.bin". It
    // is declared before the path and the probe that depend on it.
    const ScratchDir dir;
    const std::string path = c.make(dir);
    const BudgetProbe probe = probe_budget_file(path);
    // Checks both directions: a file handle comes without a reason, and a reason comes without a
    // handle.
    EXPECT_EQ(probe.file != nullptr, c.why.empty());
    EXPECT_EQ(probe.why, c.why);
    EXPECT_EQ(fits_text(probe), c.fits);
    EXPECT_EQ(grid_text(probe), c.grid);
    // There are no bytes to compare for a missing file or a folder, and reading the pipe without a
    // writer would block.
    if (!probe.file) continue;
    // What it saw: the size and the first bytes as they stand in the file.
    const std::string bytes = keduza::testing::read_file(path);
    EXPECT_EQ(probe.size, static_cast<std::int64_t>(bytes.size()));
    // substr() stops at the end of the text, so a file shorter than start_bytes must be given
    // whole, and an empty one as an empty start.
    EXPECT_EQ(probe.start, bytes.substr(0, BudgetProbe::start_bytes));
    // Reached by the empty, text and cut header cases with 0, 16 and 4 + 20 = 24 bytes. Under 36
    // bytes no combination of framing and precision may yield a header.
    if (c.fits.empty() && bytes.size() < 36) {
      for (const Framing f : all_framings) {
        for (const Precision p : both_precisions) EXPECT_FALSE(probe.first_header(f, p));
      }
    }
  }
}

// A run's reader walks the file the probe opened: the same records as a reader
// that opens it itself.
TEST(BudgetProbe, ReaderOverTheProbedFile) {
  const BudgetProbe probe = probe_budget_file(example("budget1.bin"));
  ASSERT_TRUE(probe.file);
  // Framing and precision are passed by hand here, while the reader below gets only the framing
  // and has to settle the precision itself.
  const auto over =
      keduza::input::BudgetReader::over(probe.file, Framing::marker, Precision::single);
  const auto own = keduza::input::BudgetReader::open(example("budget1.bin"), Framing::marker);
  ASSERT_TRUE(own);
  keduza::input::RecordInfo a;
  keduza::input::RecordInfo b;
  int n = 0;
  // The probe has already looked into this file, so equal body positions also show that the reader
  // starts at the first record and not where the probing stopped.
  while (over->next_record(a)) {
    ASSERT_TRUE(own->next_record(b));
    EXPECT_EQ(a.body_position, b.body_position);
    EXPECT_EQ(a.term, b.term);
    ++n;
  }
  // The loop ends with the first reader; this makes sure that the second has no record left over.
  EXPECT_FALSE(own->next_record(b));
  // Without it, two readers that find no record at all would pass.
  EXPECT_GT(n, 0);
}

}  // namespace
