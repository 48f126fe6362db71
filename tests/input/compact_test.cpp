// Compact records, 64-bit reals and format recognition in the budget reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "budget/tables.hpp"
#include "input/budgetfile.hpp"
#include "input/format.hpp"
#include "input/scan.hpp"
#include "support/budget_writer.hpp"
#include "support/scan_once.hpp"
#include "support/step_walk.hpp"

namespace {

using keduza::input::BodyStatus;
using keduza::input::BudgetReader;
using keduza::input::Framing;
using keduza::input::Precision;
using keduza::input::probe_budget_file;
using keduza::input::RecordInfo;
using keduza::input::WalkEnd;
using keduza::input::method::full_grid;
using keduza::testing::BudgetFileWriter;
using keduza::testing::BudgetRecord;
using keduza::testing::compact_twin;
using keduza::testing::CompactRecord;
using keduza::testing::ListEntry;
using keduza::testing::ScratchDir;

// Most tests cross these two lists, so a case runs in six combinations of framing and precision. A
// value added to either enum is tested only once it is listed here as well.
constexpr Framing all_framings[] = {Framing::plain, Framing::marker, Framing::segmented};
constexpr Precision both_precisions[] = {Precision::single, Precision::double_};

// A compact record of the given counts and method code, to be filled in.
CompactRecord compact_record(std::int32_t ncol, std::int32_t nrow, std::int32_t nlay,
                             std::int32_t method) {
  CompactRecord r;
  // Sixteen characters with the padding, as for the labels in model(): the name stands in a field
  // of fixed width, so a shorter string would shift the counts behind it.
  r.label = "           WELLS";
  r.ncol = ncol;
  r.nrow = nrow;
  r.nlay = nlay;
  // Taken as given, without a range check, so that ListsAndLayerArrays can also write the codes 6
  // and -1.
  r.method = method;
  return r;
}

// Without values the record has a header and no body. FitsAndPrecision uses that both for a bare
// header and for a record with impossible counts.
BudgetRecord full(std::int32_t ncol, std::int32_t nrow, std::int32_t nlay,
                  std::vector<float> values = {}) {
  BudgetRecord r;
  r.ncol = ncol;
  r.nrow = nrow;
  r.nlay = nlay;
  r.values = std::move(values);
  return r;
}

// Serves as trace text and as part of the file names in write_model, so it has to differ for each
// combination. The framing appears as its enum number.
std::string name(Framing f, Precision p) {
  return "framing " + std::to_string(static_cast<int>(f)) +
         (p == Precision::double_ ? ", double" : ", single");
}

// A grid of 3 columns, 2 rows and 2 layers; every record of two time steps,
// each term with the method code of its compact twin.
constexpr std::int32_t ncol = 3, nrow = 2, nlay = 2;
// 3 * 2 * 2. Values run along the columns first, then the rows, then the layers, so indexes 0 to 5
// are layer 1 and 6 to 11 are layer 2.
constexpr std::size_t cells = 12;

// The values are kept once, as a full grid. The method code matters only when write_model asks for
// the compact form, and the values must be such that this method can express them.
struct ModelRecord {
  BudgetRecord full;
  std::int32_t method;
};

std::vector<ModelRecord> model() {
  auto rec = [](int kstp, const char* label, std::vector<float> v, std::int32_t method) {
    return ModelRecord{{.kstp = kstp,
                        .kper = 1,
                        .label = label,
                        .ncol = ncol,
                        .nrow = nrow,
                        .nlay = nlay,
                        .values = std::move(v)},
                       method};
  };
  std::vector<ModelRecord> out;
  for (int kstp = 1; kstp <= 2; ++kstp) {
    // Scales some of the values, so the two steps differ: the first storage value is 1.5 in step 1
    // and 3 in step 2. A reader that returned the body of the other step would be noticed there.
    const auto s = static_cast<float>(kstp);
    // Values such as 0.1f have no exact binary form, yet a float widened to 64 bits rounds back to
    // the same float. That is why the double files can be compared bit for bit.
    out.push_back(
        rec(kstp, "         STORAGE", {1.5f * s, -2, 3, 0, 5, -6e-7f, 7, 8, -9, 10, 11, 0.1f}, 1));
    // Method 0 keeps all twelve values even in a compact record, so compact and method have to be
    // reported separately.
    out.push_back(
        rec(kstp, "FLOW RIGHT FACE ", {0.25f, -0.5f, 0, 1e10f, 3, 0, -1, 2, 0, 4, 5, 0}, 0));
    // A list record stores cells by number, counted from 1. The non-zero values at indexes 2 and
    // 10 are therefore cells 3 and 11, and the reader has to supply the zeros between them.
    out.push_back(rec(kstp, "           WELLS", {0, 0, -3.5f * s, 0, 0, 0, 0, 0, 0, 0, -1, 0}, 2));
    // Method 4 holds the values of layer 1 alone, so the last six must stay zero here; a value in
    // layer 2 would be lost in the twin.
    out.push_back(
        rec(kstp, "        RECHARGE", {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0, 0, 0, 0, 0, 0}, 4));
    // Method 3 holds one value and one layer number for each column and row, so a position may be
    // non-zero in one layer at most. Position 0 has its 7 in layer 2, position 1 its 2 in layer 1,
    // and so on.
    out.push_back(rec(kstp, "   RIVER LEAKAGE", {0, 2, 0, -1, 0, 0, 7, 0, 0.5f, 0, 0, 3}, 3));
    // The other list method, with non-zero values in cells 5, 8 and 12, the last being the last
    // cell of the grid.
    out.push_back(rec(kstp, "          DRAINS", {0, 0, 0, 0, -0.125f, 0, 0, -2, 0, 0, 0, -1}, 5));
  }
  return out;
}

std::string write_model(const ScratchDir& dir, Framing f, Precision p, bool compact) {
  BudgetFileWriter w(f, p);
  // The order of model() is the order in the file, so the tests can match record i of a walk with
  // entry i of the model.
  for (const ModelRecord& r : model()) {
    if (compact) {
      w.add_compact(compact_twin(r.full, r.method));
    } else {
      w.add(r.full);
    }
  }
  // Full and compact files get different names, so the twins of one framing and precision can
  // exist side by side in the scratch directory.
  const std::string path = dir.file(name(f, p) + (compact ? " compact.bin" : " full.bin")).string();
  w.write(path);
  return path;
}

// The three vectors run in parallel: index i is the i-th record, its cell values and the status of
// reading them. The stop tells why the walk ended after the last of them.
struct Walked {
  std::vector<RecordInfo> records;
  std::vector<std::vector<float>> bodies;
  std::vector<BodyStatus> reads;
  keduza::input::WalkStop stop;
};

// Collects everything and judges nothing but the opening, so it also serves files that are meant
// to fail. The caller passes in n the number of cells of the file's grid, which is the size of
// each body buffer.
Walked walk_all(const std::string& path, Framing f, Precision p, std::size_t n = cells) {
  Walked w;
  const auto reader = BudgetReader::open(path, f, p);
  EXPECT_TRUE(reader) << path;
  if (!reader) return w;
  RecordInfo rec;
  while (reader->next_record(rec)) {
    // A value that no expected body contains: a cell the reader leaves unwritten, such as one not
    // named in a list, shows up as -99 instead of passing for zero.
    std::vector<float> values(n, -99.0f);
    // A failed body is only noted and the loop goes on, so one bad cell gives a bad status while
    // the walk itself may still reach the end of the file.
    w.reads.push_back(reader->read_body(rec, values).status);
    w.records.push_back(rec);
    w.bodies.push_back(values);
  }
  // Asked for only after next_record has returned false, when the reason for stopping is settled.
  w.stop = reader->stop();
  return w;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  // Comparing bytes is stricter than ==, as it tells 0 from -0. The sizes are compared first,
  // which keeps memcmp within both buffers.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The twin rule: full grid and compact, single and double, give the same
// cell values, bit for bit; the file tells its own framing and precision.
TEST(CompactRecords, TwinsReadTheSameValues) {
  ScratchDir dir;
  const Walked reference = walk_all(write_model(dir, Framing::plain, Precision::single, false),
                                    Framing::plain, Precision::single);
  const std::vector<ModelRecord> m = model();
  ASSERT_EQ(reference.records.size(), m.size());
  for (std::size_t i = 0; i < m.size(); ++i) {
    // Ties the reference to the model before anything is compared with it; otherwise all variants
    // could agree on the same wrong values.
    ASSERT_TRUE(same_bits(reference.bodies[i], m[i].full.values)) << i;
  }

  for (const Framing f : all_framings) {
    for (const Precision p : both_precisions) {
      for (const bool compact : {false, true}) {
        const std::string path = write_model(dir, f, p, compact);
        SCOPED_TRACE(name(f, p) + (compact ? ", compact" : ", full grid"));
        const Walked w = walk_all(path, f, p);
        EXPECT_EQ(w.stop.why, WalkEnd::end_of_file);
        // Positions count from 1, so the end of the file is one past its size: a file of 100 bytes
        // stops at 101.
        EXPECT_EQ(w.stop.position, static_cast<std::int64_t>(std::filesystem::file_size(path)) + 1);
        // Must hold before the loop, which indexes the walk by the model's count.
        ASSERT_EQ(w.records.size(), m.size());
        for (std::size_t i = 0; i < m.size(); ++i) {
          const RecordInfo& r = w.records[i];
          EXPECT_EQ(w.reads[i], BodyStatus::ok) << i;
          EXPECT_TRUE(same_bits(w.bodies[i], reference.bodies[i])) << i;
          EXPECT_EQ(r.compact, compact);
          EXPECT_EQ(r.header.nlay, nlay) << "a positive layer count";
          // A full-grid file carries no method code, so the reader reports full_grid for it
          // whatever the model says.
          EXPECT_EQ(r.method, compact ? m[i].method : full_grid);
          EXPECT_EQ(r.term, reference.records[i].term);
          // Only the compact form has a second header with times, and the check below may look
          // into the optional only then.
          EXPECT_EQ(r.times.has_value(), compact);
          if (compact) {
            // 110 for step 1 and 120 for step 2. The numbers differ by step, so times taken from
            // the wrong record would show.
            EXPECT_EQ(r.times->total_time, 100.0 + 10.0 * r.header.step);
          }
          if (i > 0) {
            // Records follow each other without a gap, whatever markers the framing puts between
            // them.
            EXPECT_EQ(r.record_position, w.records[i - 1].end_position);
          }
        }
        // The probe is told neither framing nor precision. A single fit means that no other
        // framing accepts the same bytes.
        const auto fits = probe_budget_file(path).fits;
        ASSERT_EQ(fits.size(), 1u);
        EXPECT_EQ(fits[0].framing, f);
        EXPECT_EQ(fits[0].precision, p);
        EXPECT_TRUE(fits[0].precision_known);
      }
    }
  }
}

// Through today's scan (single precision): the same tables from both twins.
TEST(CompactRecords, ScanAccountsTwinsAlike) {
  ScratchDir dir;
  const keduza::budget::Grid grid{ncol, nrow, nlay};
  // One zone for each of the twelve cells, in the same order as the values, with a zone 0 among
  // them.
  const std::vector<std::int32_t> zones{1, 1, 2, 2, 0, 1, 2, 2, 1, 1, 3, 3};
  for (const Framing f : all_framings) {
    std::vector<std::unique_ptr<keduza::budget::Accumulators>> tables;
    for (const bool compact : {false, true}) {
      const std::string path = write_model(dir, f, Precision::single, compact);
      tables.push_back(std::make_unique<keduza::budget::Accumulators>());
      keduza::textio::Diagnostics diag;
      keduza::textio::LineWriter console{keduza::textio::LineEnd::lf};
      std::vector<float> values(cells);
      EXPECT_TRUE(keduza::input::scan_budget_file(path, f, {.period = 1, .step = 2}, grid, zones,
                                                  values, *tables.back(), console, diag));
      EXPECT_EQ(diag.text(), "");
    }
    // Compares the two objects byte for byte, without naming a field. This works only while
    // Accumulators keeps its numbers inside itself and not behind pointers.
    EXPECT_EQ(std::memcmp(tables[0].get(), tables[1].get(), sizeof(keduza::budget::Accumulators)),
              0)
        << name(f, Precision::single);
  }
}

// Damaged and unusual compact records: each ends in a diagnosed way, with the
// offending value and where it stands.
TEST(CompactRecords, ListsAndLayerArrays) {
  // walk is the expected end of the walk and read the expected status of the body. value is the
  // offending number where either one fails, and values holds the cells expected where both
  // succeed.
  struct Case {
    const char* what;
    CompactRecord record;
    WalkEnd walk = WalkEnd::end_of_file;
    BodyStatus read = BodyStatus::ok;
    std::int64_t value = 0;
    std::vector<float> values = {};
  };
  // Two columns, one row and two layers: four cells, with cells 1 and 2 in layer 1 and cells 3 and
  // 4 in layer 2.
  auto rec = [](std::int32_t method) { return compact_record(2, 1, 2, method); };
  // Takes the record by value, so each case changes its own copy.
  auto with = [](CompactRecord r, auto change) {
    change(r);
    return r;
  };
  // Additions in the order written, each rounded to 32 bits: 1 is lost against 1e8.
  const std::vector<ListEntry> repeated = {{3, 1e8, {}}, {3, 1, {}}, {3, -1e8, {}}, {1, 2, {}}};
  // For the repeated cells, floats near 1e8 are 8 apart, so cell 3 goes 1e8, 1e8, 0. Summing in 64
  // bits and rounding once would leave 1 there, and the expected 0 tells the two apart.
  const Case cases[] = {
      {"repeated cells add in order",
       with(rec(2), [&](auto& r) { r.entries = repeated; }),
       WalkEnd::end_of_file,
       BodyStatus::ok,
       0,
       {2, 0, 0, 0}},
      {"method 5, repeated cells, auxiliary values ignored",
       with(rec(5),
            [&](auto& r) {
              r.aux_names = {"IFACE", "CONDFACT"};
              r.entries = repeated;
              // One auxiliary value for each of the two names. If the reader took one of them for
              // a flow or stepped over the wrong number of reals, the cells would not come out as
              // in the case before.
              for (auto& e : r.entries) e.aux = {1e30, -7};
            }),
       WalkEnd::end_of_file,
       BodyStatus::ok,
       0,
       {2, 0, 0, 0}},
      {"method 5 with m = 1",
       with(rec(5),
            [](auto& r) {
              r.entries = {{4, 0.5, {}}};
            }),
       WalkEnd::end_of_file,
       BodyStatus::ok,
       0,
       {0, 0, 0, 0.5f}},
      {"empty list", rec(2), WalkEnd::end_of_file, BodyStatus::ok, 0, {0, 0, 0, 0}},
      {"negative count", with(rec(2), [](auto& r) { r.count = -3; }), WalkEnd::bad_list,
       BodyStatus::ok, -3},
      {"method 5, negative count", with(rec(5), [](auto& r) { r.count = -1; }), WalkEnd::bad_list,
       BodyStatus::ok, -1},
      {"method 5, m = 0", with(rec(5), [](auto& r) { r.per_entry = 0; }), WalkEnd::bad_values,
       BodyStatus::ok, 0},
      {"cell 0",
       with(rec(2),
            [](auto& r) {
              // The good entry comes first, so the reported position has to be that of the second
              // entry and not simply the start of the list.
              r.entries = {{1, 1, {}}, {0, 1, {}}};
            }),
       WalkEnd::end_of_file, BodyStatus::bad_cell, 0},
      {"cell past the grid",
       with(rec(2),
            [](auto& r) {
              // The grid has four cells, so 5 is the first number outside it.
              r.entries = {{5, 1, {}}};
            }),
       WalkEnd::end_of_file, BodyStatus::bad_cell, 5},
      {"negative cell",
       with(rec(5),
            [](auto& r) {
              r.entries = {{-2, 1, {}}};
            }),
       WalkEnd::end_of_file, BodyStatus::bad_cell, -2},
      {"count larger than the list", with(rec(2), [](auto& r) { r.count = 1000000; }),
       WalkEnd::truncated, BodyStatus::ok, 0},
      {"layer array",
       with(rec(3),
            [](auto& r) {
              // Column 1 belongs to layer 2 and column 2 to layer 1: 1.5 lands at index (2 - 1) *
              // 2 + 0 = 2 and -2.5 at index 0 * 2 + 1 = 1.
              r.layers = {2, 1};
              r.values = {1.5, -2.5};
            }),
       WalkEnd::end_of_file,
       BodyStatus::ok,
       0,
       {0, -2.5f, 1.5f, 0}},
      {"layer 0",
       with(rec(3),
            [](auto& r) {
              r.layers = {1, 0};
              r.values = {1, 1};
            }),
       WalkEnd::end_of_file, BodyStatus::bad_layer, 0},
      {"layer past the grid",
       with(rec(3),
            [](auto& r) {
              r.layers = {3, 1};
              r.values = {1, 1};
            }),
       WalkEnd::end_of_file, BodyStatus::bad_layer, 3},
      {"one layer",
       with(rec(4),
            [](auto& r) {
              // Two values for a grid of four cells: they fill layer 1, and layer 2 must be set to
              // zero.
              r.values = {4, 5};
            }),
       WalkEnd::end_of_file,
       BodyStatus::ok,
       0,
       {4, 5, 0, 0}},
      {"method 1",
       with(rec(1),
            [](auto& r) {
              r.values = {1, 2, 3, 4};
            }),
       WalkEnd::end_of_file,
       BodyStatus::ok,
       0,
       {1, 2, 3, 4}},
      {"method code 6", rec(6), WalkEnd::bad_method, BodyStatus::ok, 6},
      {"method code -1", rec(-1), WalkEnd::bad_method, BodyStatus::ok, -1},
  };
  ScratchDir dir;
  for (const Framing f : all_framings) {
    for (const Precision p : both_precisions) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + name(f, p));
        BudgetFileWriter w(f, p);
        w.add_compact(c.record);
        const std::string path = dir.file("case.bin").string();
        w.write(path);
        const Walked got = walk_all(path, f, p, 4);
        EXPECT_EQ(got.stop.why, c.walk);
        if (c.walk != WalkEnd::end_of_file) {
          // Bad counts and method codes are found while next_record looks at the headers, so the
          // record is not handed out at all. Bad cells and layers come to light only when the body
          // is read.
          EXPECT_TRUE(got.records.empty());
          // A truncated record has no offending number to compare; only the reason for the stop is
          // checked.
          if (c.walk != WalkEnd::truncated) {
            EXPECT_EQ(got.stop.value, c.value);
          }
          continue;
        }
        ASSERT_EQ(got.records.size(), 1u);
        EXPECT_EQ(got.reads[0], c.read);
        if (c.read == BodyStatus::ok) {
          EXPECT_TRUE(same_bits(got.bodies[0], c.values));
          continue;
        }
        // The offending value is reported with the byte where it stands.
        const auto reader = BudgetReader::open(path, f, p);
        RecordInfo r;
        ASSERT_TRUE(reader->next_record(r));
        std::vector<float> values(4);
        const auto result = reader->read_body(r, values);
        EXPECT_EQ(result.value, c.value);
        const std::string bytes = keduza::testing::read_file(path);
        // Positions count from 1, so zero would make the offset below negative.
        ASSERT_GT(result.position, 0);
        std::int32_t stored = 0;
        // Takes one off to get from a position to an offset in the string. The position must count
        // the bytes of the file, framing included, or another number would be found here.
        std::memcpy(&stored, bytes.data() + result.position - 1, 4);
        EXPECT_EQ(stored, c.value);
      }
    }
  }
}

// A list that names cells outside the grid stops the step's walk with where and what.
TEST(CompactRecords, PickedBadCellEndsTheWalk) {
  ScratchDir dir;
  BudgetFileWriter w(Framing::marker);
  CompactRecord r = compact_record(2, 1, 1, 2);
  // The grid has only two cells, so 9 lies outside it.
  r.entries = {{9, 1, {}}};
  w.add_compact(r);
  w.write(dir.file("b.bin"));
  const auto reader = BudgetReader::open(dir.file("b.bin").string(), Framing::marker);
  std::vector<float> values(2);
  RecordInfo rec;
  // StepWalk reads the body as part of the step, so here the bad cell becomes the reason for the
  // stop, while walk_all keeps it as a status and goes on.
  keduza::testing::StepWalk step(*reader, {1, 1});
  EXPECT_FALSE(step.next(values, rec));
  EXPECT_EQ(step.stop().why, WalkEnd::bad_cell);
  EXPECT_EQ(step.stop().value, 9);
  EXPECT_EQ(step.end(), keduza::testing::ScanEnd::bad_counts) << "a stop, not a warning";
}

// A file cut anywhere (in a header, a second header, a list, a marker) ends
// the walk after the last whole record: at the end of the file on a record
// boundary, cut short otherwise; never a read out of bounds.
TEST(CompactRecords, CutAtEveryOffset) {
  ScratchDir dir;
  for (const Framing f : all_framings) {
    for (const Precision p : both_precisions) {
      SCOPED_TRACE(name(f, p));
      const std::string whole = keduza::testing::read_file(write_model(dir, f, p, true));
      // The uncut walk supplies the end of each record, from which the expected result of every
      // cut is worked out.
      const Walked full = walk_all(write_model(dir, f, p, true), f, p);
      const std::string cut_path = dir.file("cut.bin").string();
      for (std::size_t size = 0; size < whole.size(); ++size) {
        keduza::testing::write_file(cut_path, std::string_view(whole).substr(0, size));
        const Walked got = walk_all(cut_path, f, p);
        // end_position is the 1-based position after the record, so end_position - 1 is the number
        // of bytes needed for it. A record ending at 101 is whole from a size of 100 on.
        std::size_t whole_records = 0;
        while (whole_records < full.records.size() &&
               full.records[whole_records].end_position - 1 <= static_cast<std::int64_t>(size)) {
          ++whole_records;
        }
        ASSERT_EQ(got.records.size(), whole_records) << size;
        // With no whole record, only an empty file counts as a clean end; segmented framing also
        // allows a lone first byte. After that, the cut has to fall exactly on the end of the last
        // whole record.
        const bool boundary = whole_records == 0
                                  ? size <= (f == Framing::segmented ? 1u : 0u)
                                  : full.records[whole_records - 1].end_position - 1 ==
                                        static_cast<std::int64_t>(size);
        EXPECT_EQ(got.stop.why, boundary ? WalkEnd::end_of_file : WalkEnd::truncated) << size;
      }
    }
  }
}

// Reading a file with the other precision forced never passes for the file.
TEST(CompactRecords, ForcedWrongPrecisionIsNoticed) {
  ScratchDir dir;
  for (const Framing f : all_framings) {
    for (const Precision p : both_precisions) {
      for (const bool compact : {false, true}) {
        SCOPED_TRACE(name(f, p) + (compact ? ", compact" : ", full grid"));
        const Precision other = p == Precision::single ? Precision::double_ : Precision::single;
        const std::string path = write_model(dir, f, p, compact);
        // Having no fit in this framing is accepted too; only a fit with the wrong precision
        // fails. The first half also guards the access to the optional.
        EXPECT_FALSE(probe_budget_file(path).fit_in(f) &&
                     probe_budget_file(path).fit_in(f)->precision == other);
        const Walked got = walk_all(path, f, other);
        // Records may be handed out before the mismatch shows, so the test asks only that the walk
        // does not reach a regular end.
        EXPECT_NE(got.stop.why, WalkEnd::end_of_file);
      }
    }
  }
}

TEST(DoublePrecision, RoundsToNearestFloat) {
  const double max = std::numeric_limits<float>::max();
  const double inf = std::numeric_limits<double>::infinity();
  // Floats just below 2^128 are 2^104 apart. max + 2^102 is a quarter of a step up and rounds back
  // to max; max + 2^103 is exactly halfway, and the tie goes to the even side, which is infinity.
  // 1e-50 is less than half the smallest float and becomes 0.
  const std::vector<double> values = {0.1,           -1.0 / 3,      1e-50,  max,
                                      max + 0x1p102, max + 0x1p103, -1e300, inf};
  const std::vector<float> want = {0.1f,
                                   static_cast<float>(-1.0 / 3),
                                   0.0f,
                                   std::numeric_limits<float>::max(),
                                   std::numeric_limits<float>::max(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::infinity()};
  ScratchDir dir;
  for (const bool compact : {false, true}) {
    BudgetFileWriter w(Framing::marker, Precision::double_);
    if (compact) {
      // Method 1 stores a value for every cell, so the eight columns take the eight doubles as
      // they are.
      CompactRecord r = compact_record(8, 1, 1, 1);
      r.values = values;
      w.add_compact(r);
    } else {
      // The full-grid writer takes floats: write the doubles as a raw body.
      std::string body(values.size() * 8, '\0');
      std::memcpy(body.data(), values.data(), body.size());
      // The header's length: two integers, a label of 16 characters and three integers make 8 + 16
      // + 12 = 36 bytes. With marker framing the length stands before and after each block.
      w.raw(keduza::testing::int_bytes(36));
      w.raw(keduza::testing::int_bytes(1) + keduza::testing::int_bytes(1) + "         STORAGE" +
            keduza::testing::int_bytes(8) + keduza::testing::int_bytes(1) +
            keduza::testing::int_bytes(1));
      // Closes the header block, then writes the body between its own markers: 8 values of 8 bytes
      // make 64.
      w.raw(keduza::testing::int_bytes(36) + keduza::testing::int_bytes(64) + body +
            keduza::testing::int_bytes(64));
    }
    w.write(dir.file("d.bin"));
    const Walked got = walk_all(dir.file("d.bin").string(), Framing::marker, Precision::double_, 8);
    ASSERT_EQ(got.records.size(), 1u);
    EXPECT_TRUE(same_bits(got.bodies[0], want)) << compact;
  }
}

// The bundled compact double-precision example holds the values of the
// full-grid example, record for record.
TEST(CompactRecords, ExampleTwin) {
  const std::string dir = std::string(KEDUZA_SOURCE_DIR) + "/examples/";
  const auto fits = probe_budget_file(dir + "budget1cd.bin").fits;
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_EQ(fits[0].framing, Framing::marker);
  EXPECT_EQ(fits[0].precision, Precision::double_);
  // 360 cells. Both walks need this size in place of the default, which belongs to the small model
  // grid.
  const std::size_t example_cells = 3 * 10 * 12;
  const Walked full =
      walk_all(dir + "budget1.bin", Framing::marker, Precision::single, example_cells);
  const Walked twin =
      walk_all(dir + "budget1cd.bin", Framing::marker, Precision::double_, example_cells);
  EXPECT_EQ(twin.stop.why, WalkEnd::end_of_file);
  // Must hold before the loop, since both walks are indexed by the same i.
  ASSERT_EQ(twin.records.size(), full.records.size());
  for (std::size_t i = 0; i < full.records.size(); ++i) {
    EXPECT_TRUE(twin.records[i].compact);
    EXPECT_EQ(twin.reads[i], BodyStatus::ok);
    EXPECT_TRUE(same_bits(twin.bodies[i], full.bodies[i])) << i;
  }
}

// Which framings and precision a file's first record fits.
TEST(FormatRecognition, FitsAndPrecision) {
  ScratchDir dir;
  const BudgetRecord one = full(3, 1, 1, {1, 2, 3});
  // Gives each file its own name, so files written earlier are still there when they are probed
  // later.
  int n = 0;
  auto file = [&](auto fill) {
    const std::string path = dir.file("f" + std::to_string(n++)).string();
    keduza::testing::write_file(path, fill());
    return path;
  };
  auto written = [&](Framing f, Precision p) {
    return file([&] { return BudgetFileWriter(f, p).add(one).bytes(); });
  };
  for (const Framing f : all_framings) {
    for (const Precision p : both_precisions) {
      const auto fits = probe_budget_file(written(f, p)).fits;
      ASSERT_EQ(fits.size(), 1u) << name(f, p);
      EXPECT_EQ(fits[0].framing, f);
      EXPECT_EQ(fits[0].precision, p);
      EXPECT_TRUE(fits[0].precision_known);
    }
  }
  // Plain: a record whose body read as 64-bit covers exactly the bytes up to
  // the end, and read as 32-bit ends where a plausible header starts.
  const std::string header = BudgetFileWriter(Framing::plain).add(full(1, 1, 1)).bytes();
  const std::string twofold = file([&] {
    return BudgetFileWriter(Framing::plain)
        .add(full(1, 1, 9, std::vector<float>(9, 0.5f)))
        .raw(header)
        .bytes();
  });
  // Nine cells take 36 bytes as 32-bit and 72 as 64-bit reals. The 36 bytes between the two are
  // just the length of the appended header, so both readings fit.
  const auto plain = probe_budget_file(twofold).fit_in(Framing::plain);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->precision, Precision::single);
  EXPECT_FALSE(plain->precision_known) << "unknown, assumed single";

  const std::string none[] = {
      file([] { return std::string(); }),
      file([] { return std::string(200, '\x7f'); }),
      file([&] {  // impossible counts
        // Zero columns. The markers themselves are in order, so the counts are what has to rule
        // the file out.
        return BudgetFileWriter(Framing::marker).add(full(0, 1, 1)).bytes();
      }),
      file([&] {  // the first record runs past the end
        // The header and three values need 36 + 12 = 48 bytes even without framing, so 45 cannot
        // hold the record.
        return BudgetFileWriter(Framing::segmented).add(one).bytes().substr(0, 45);
      }),
      dir.file("missing").string(),
  };
  // A file that is missing or empty gives an empty list of fits, just like one with unknown
  // content.
  for (const std::string& path : none) EXPECT_TRUE(probe_budget_file(path).fits.empty()) << path;
  // A file of one framing does not fit the others.
  EXPECT_FALSE(
      probe_budget_file(written(Framing::marker, Precision::single)).fit_in(Framing::plain));
  EXPECT_FALSE(
      probe_budget_file(written(Framing::plain, Precision::double_)).fit_in(Framing::segmented));
}

}  // namespace
