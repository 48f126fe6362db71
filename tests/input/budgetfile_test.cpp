/*
 * Writes small budget files in the three framings, reads them back and checks positions, values,
 * warnings and table totals against numbers worked out by hand. The reading goes two ways: walk()
 * steps through the records of one time step with BudgetReader, while Scan calls scan_budget_file,
 * which adds the values up in Accumulators. File positions count from 1, so a walk that reaches
 * the end of a file of n bytes stops at n + 1. Scans share one static set of tables for their
 * second run, so two of them must not overlap in time.
 */
#include "input/budgetfile.hpp"
#include "input/scan.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/budget_writer.hpp"
#include "support/scan_once.hpp"
#include "support/step_walk.hpp"

namespace {

using keduza::budget::Accumulators;
using keduza::budget::Grid;
using keduza::budget::TimeStep;
using keduza::input::BudgetReader;
using keduza::input::Framing;
using keduza::input::RecordInfo;
using keduza::testing::BudgetFileWriter;
using keduza::testing::BudgetRecord;
using keduza::testing::ScanEnd;
using keduza::testing::ScratchDir;
using keduza::testing::StepWalk;
using keduza::textio::Kind;

// RandomRecordSequences picks from this by file % 3, so a framing added here needs that index
// changed too.
constexpr Framing all_framings[] = {Framing::plain, Framing::marker, Framing::segmented};
// Four cells in one layer, with one zone number per cell below. The last cell is in zone 0, yet
// its value still counts in the whole-model totals: {1, -2, 3, 4} gives 1 + 3 + 4 = 8 in and 2
// out, while zone 1 alone has 1 in and 2 out.
const Grid grid221{2, 2, 1};
const std::vector<std::int32_t> zones221{1, 1, 2, 0};

// The time step comes before the stress period here, the reverse of TimeStep, which has the period
// first: a record made with (..., 2, 1) is picked by TimeStep {1, 2}. The counts match grid221;
// tests that need other counts overwrite them afterwards.
BudgetRecord record(std::string label, std::vector<float> values, std::int32_t kstp = 1,
                    std::int32_t kper = 1) {
  return {.kstp = kstp,
          .kper = kper,
          .label = std::move(label),
          .ncol = 2,
          .nrow = 2,
          .nlay = 1,
          .values = std::move(values)};
}

// The tables of a scan with face and cell records on two threads, kept for
// every scan of these tests (clearing is cheaper than allocating).
Accumulators& two_thread_tables() {
  // Built on the first call and handed out as it was left, so the caller has to clear it before a
  // scan.
  static const auto tables = std::make_unique<Accumulators>();
  return *tables;
}

// Stricter than comparing floats: 0 and -0 differ here, and so would sums rounded in another
// order. It works as long as the tables lie inside the object itself; with pointers in it,
// addresses would be compared. It also relies on a cleared object having the same bytes as a new
// one, since `own` is never cleared.
bool same_bits(const Accumulators& a, const Accumulators& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// One call of scan_budget_file with cleared tables and collecting writers.
// Every scan runs twice, on one thread and on two; the two must agree in
// every bit of the tables and every message.
struct Scan {
  // Has to stay declared before `acc`: members are initialised in the order of declaration, and
  // the first constructor takes `acc` from `own`. It stays null when the caller lends the tables.
  std::unique_ptr<Accumulators> own;
  Accumulators* acc;
  keduza::textio::Diagnostics diag;
  keduza::textio::LineWriter console{keduza::textio::LineEnd::lf};
  // True once a complete record of the chosen step has been read, even if its label is unknown and
  // nothing is added to the tables.
  bool found = false;
  // The status carried by RunStopped, or empty if the scan came back normally. A damaged file ends
  // normally with a warning, whereas counts of zero or less stop with 12.
  std::optional<int> stopped;

  Scan(const std::filesystem::path& path, Framing framing, TimeStep sel = {1, 1},
       const Grid& grid = grid221, const std::vector<std::int32_t>& zones = zones221)
      : own(std::make_unique<Accumulators>()), acc(own.get()) {
    run(path, framing, sel, grid, zones);
  }
  // Reuses `tables` (cleared first): many scans in a row stay fast under sanitizers.
  Scan(Accumulators& tables, const std::filesystem::path& path, Framing framing) : acc(&tables) {
    // The results stay in the lent tables, so they have to be read before the next Scan clears
    // them, and the tables must outlive this object.
    acc->clear();
    run(path, framing, {1, 1}, grid221, zones221);
  }

  void run(const std::filesystem::path& path, Framing framing, TimeStep sel, const Grid& grid,
           const std::vector<std::int32_t>& zones) {
    // Sized by the grid and not by the counts in the file, which is why a record with fewer or
    // more values than the grid is a case of its own below.
    std::vector<float> values(static_cast<std::size_t>(grid.cells()));
    try {
      found = keduza::input::scan_budget_file(path.string(), framing, sel, grid, zones, values,
                                              *acc, console, diag);
    } catch (const keduza::textio::RunStopped& e) {
      // Kept rather than passed on, so that the second scan still runs and its stop can be
      // compared with this one. An exception of another type fails the test.
      stopped = e.status;
    }

    Accumulators& two = two_thread_tables();
    two.clear();
    std::vector<float> spare_values(values.size());
    keduza::textio::Diagnostics diag2;
    keduza::textio::LineWriter console2{keduza::textio::LineEnd::lf};
    bool found2 = false;
    std::optional<int> stopped2;
    try {
      // The extra buffer at the end is what asks for the second thread. `values` is used again
      // because the first scan is over by now.
      found2 = keduza::input::scan_budget_file(path.string(), framing, sel, grid, zones, values,
                                               two, console2, diag2, spare_values);
    } catch (const keduza::textio::RunStopped& e) {
      stopped2 = e.status;
    }
    EXPECT_EQ(found2, found) << "two threads";
    EXPECT_EQ(stopped2, stopped) << "two threads";
    EXPECT_EQ(console2.text(), console.text()) << "two threads";
    EXPECT_EQ(diag2.text(), diag.text()) << "two threads";
    // Checked after a stop or a cut file as well, so both ways must leave the same partial sums
    // behind, not just the same result for good files.
    EXPECT_TRUE(same_bits(two, *acc)) << "two threads";
  }
  bool tables_zero() const {
    auto zero = [](auto span) {
      for (float v : span) {
        if (v != 0.0f) return false;
      }
      return true;
    };
    // Covers the per-zone tables, the totals and the flows between zones, so a value added in just
    // one of them is noticed. A -0 passes as zero.
    return zero(acc->budget_in.raw()) && zero(acc->budget_out.raw()) && zero(acc->total_in.raw()) &&
           zero(acc->total_out.raw()) && zero(acc->flows.raw());
  }
};

// Every picked record of a walk, and how it ended.
struct Walk {
  std::vector<RecordInfo> records;
  std::vector<std::vector<float>> bodies;
  ScanEnd end = ScanEnd::end_of_file;
  std::int64_t position = 0;
};

// `cells` is the number of values read from each picked body and has to fit the file's records: 4
// for the small ones, 10000 for the long segmented ones.
Walk walk(const std::filesystem::path& path, Framing framing, std::size_t cells = 4,
          TimeStep sel = {1, 1}) {
  Walk w;
  auto reader = BudgetReader::open(path.string(), framing);
  // An ASSERT would not compile in a function that returns a value, hence the plain return after
  // the failed check. The empty Walk then fails the caller's count of records.
  EXPECT_TRUE(reader);
  if (!reader) return w;
  std::vector<float> values(cells);
  StepWalk step(*reader, sel);
  RecordInfo rec;
  while (step.next(values, rec)) {
    w.records.push_back(rec);
    // Copied, since the next record is read into the same buffer.
    w.bodies.push_back(values);
  }
  w.end = step.end();
  // The start of the record at which the walk ended: one past the last byte at a proper end, or
  // the first byte of the cut record, its leading marker included.
  w.position = step.stop().position;
  EXPECT_FALSE(step.next(values, rec)) << "a walk that ended stays ended";
  return w;
}

// Three records of equal size, a property TruncatedAtEveryOffset divides by. STORAGE comes twice,
// so its sums must carry on across the WELLS between them: in 8 + 60 = 68, out 2 + 40 = 42. WELLS
// has 5 + 6 + 8 = 19 in. Changing a value here changes those expectations.
BudgetFileWriter three_records(Framing framing) {
  BudgetFileWriter w(framing);
  w.add(record("         STORAGE", {1, -2, 3, 4}));
  w.add(record("           WELLS", {5, 6, -7, 8}));
  w.add(record("         STORAGE", {10, 20, 30, -40}));
  return w;
}

TEST(EndMarkerSize, BoundsAre62And16381And4194300) {
  const std::pair<std::int64_t, int> cases[] = {
      {0, 1},     {36, 1},    {62, 1},      {63, 2},      {16381, 2},
      {16382, 3}, {40000, 3}, {4194300, 3}, {4194301, 4}, {1073741823, 4}};
  // The last size under each bound and the first above it are both in the list, such as 62 with 1
  // byte and 63 with 2, so a bound off by one fails.
  for (const auto& [L, size] : cases) EXPECT_EQ(keduza::input::end_marker_size(L), size) << L;
}

TEST(BudgetReader, PlainFramingPositions) {
  ScratchDir dir;
  three_records(Framing::plain).write(dir.file("b"));
  const Walk w = walk(dir.file("b"), Framing::plain);
  ASSERT_EQ(w.records.size(), 3u);
  // A header is 36 bytes (two numbers, a label of 16 characters and three counts) and four floats
  // are 16, so records are 52 bytes apart and a body starts 36 after its header. The end is 3 x 52
  // + 1 = 157.
  const std::int64_t headers[] = {1, 53, 105}, bodies[] = {37, 89, 141};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(w.records[i].header_position, headers[i]);
    EXPECT_EQ(w.records[i].body_position, bodies[i]);
  }
  EXPECT_EQ(w.end, ScanEnd::end_of_file);
  EXPECT_EQ(w.position, 157);
  EXPECT_EQ(w.bodies[2], (std::vector<float>{10, 20, 30, -40}));
  // The same number indexes the tables: WELLS is total_in(7) in the scans below.
  EXPECT_EQ(w.records[1].term, 7);
}

TEST(BudgetReader, MarkerFramingPositions) {
  ScratchDir dir;
  const auto file = three_records(Framing::marker);
  ASSERT_EQ(file.size(), 204u);
  file.write(dir.file("b"));
  const Walk w = walk(dir.file("b"), Framing::marker);
  ASSERT_EQ(w.records.size(), 3u);
  // Header and body each have 4 bytes before and after them: 4 + 36 + 4 + 4 + 16 + 4 = 68 per
  // record. The first header is at byte 5, and its body at 5 + 36 + 4 + 4 = 49.
  const std::int64_t headers[] = {5, 73, 141}, bodies[] = {49, 117, 185};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(w.records[i].header_position, headers[i]);
    EXPECT_EQ(w.records[i].body_position, bodies[i]);
  }
  EXPECT_EQ(w.bodies[1], (std::vector<float>{5, 6, -7, 8}));
  // The walk ends at the record start past the last byte (its header would be at 209).
  EXPECT_EQ(w.end, ScanEnd::end_of_file);
  EXPECT_EQ(w.position, 205);
}

TEST(BudgetReader, SegmentedFramingMarkers) {
  // A 10,000-cell body is 40,000 bytes: led by 2, 113, 2 and ended by 3 bytes.
  std::vector<float> big(10000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i);
  BudgetFileWriter w(Framing::segmented);
  w.add({.label = "         STORAGE", .ncol = 100, .nrow = 100, .nlay = 1, .values = big});
  w.add({.label = "           WELLS", .ncol = 100, .nrow = 100, .nlay = 1, .values = big});
  const std::string& b = w.bytes();
  EXPECT_EQ(static_cast<unsigned char>(b[1]), 144);  // header: L = 36, n = 0
  // The leading marker holds 4 x L + n, lowest byte first, with n the number of bytes that follow
  // its first one: 4 x 40000 + 2 = 160002, which is 2 + 113 x 256 + 2 x 65536. Offset 39 comes
  // after the file's first byte, the header's marker, its 36 bytes and its end marker.
  EXPECT_EQ(b.substr(39, 3), std::string("\x02\x71\x02", 3));
  ASSERT_EQ(b.size(), 2 * (1 + 36 + 1 + 3 + 40000 + 3) + 1u);

  ScratchDir dir;
  w.write(dir.file("b"));
  const Walk walked = walk(dir.file("b"), Framing::segmented, 10000);
  ASSERT_EQ(walked.records.size(), 2u);
  EXPECT_EQ(walked.records[0].header_position, 3);
  EXPECT_EQ(walked.records[0].body_position, 43);
  // One byte opens the file, the first record takes 1 + 36 + 1 + 3 + 40000 + 3 = 40044, and one
  // more byte leads the second header, which is therefore at 40047.
  EXPECT_EQ(walked.records[1].header_position, 2 + 40044 + 1);
  EXPECT_EQ(walked.bodies[1], big);
  EXPECT_EQ(walked.end, ScanEnd::end_of_file);
}

// The end marker after a header or body is sized by its L alone: a wrong
// size would put the next record's header in the wrong place.
TEST(BudgetReader, SegmentedEndMarkerSizedByL) {
  const std::int64_t Ls[] = {36, 62, 63, 16381, 16382, 4194300, 4194301};
  for (const std::int64_t L : Ls) {
    for (const bool on_header : {true, false}) {
      // The L written is false on purpose, as the header still has 36 bytes and the body 16. The
      // next record is found all the same, so the reader must take the lengths of the data from
      // elsewhere and use L just for the size of the markers.
      BudgetRecord first = record("         STORAGE", {1, 2, 3, 4});
      (on_header ? first.header_L : first.body_L) = L;
      BudgetFileWriter w(Framing::segmented);
      w.add(first).add(record("          DRAINS", {5, 6, 7, 8}));
      ScratchDir dir;
      w.write(dir.file("b"));
      const Walk walked = walk(dir.file("b"), Framing::segmented);
      ASSERT_EQ(walked.records.size(), 2u) << L << (on_header ? " header" : " body");
      EXPECT_EQ(walked.records[1].term, 8);
      EXPECT_EQ(walked.bodies[1], (std::vector<float>{5, 6, 7, 8}));
      EXPECT_EQ(walked.end, ScanEnd::end_of_file);
      EXPECT_EQ(walked.position, static_cast<std::int64_t>(w.size()) + 1);
    }
  }
}

// A file cut at any byte: no crash, no hang; the records before the cut are
// accounted; one warning exactly when the cut lies inside a record.
TEST(ScanBudgetFile, TruncatedAtEveryOffset) {
  for (const Framing framing : all_framings) {
    const BudgetFileWriter whole = three_records(framing);
    // The segmented framing has one byte ahead of the first record, which belongs to none of the
    // three.
    const std::size_t head = framing == Framing::segmented ? 1 : 0;
    const std::size_t record_size = (whole.size() - head) / 3;
    // The storage term's whole-model totals in and out after the first 0, 1, 2 or 3 records.
    const float storage_in[] = {0, 8, 8, 68}, storage_out[] = {0, 2, 2, 42};
    ScratchDir dir;
    auto tables = std::make_unique<Accumulators>();
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "framing " << static_cast<int>(framing) << " cut " << cut);
      keduza::testing::write_file(dir.file("b"), std::string_view(whole.bytes()).substr(0, cut));
      // The test for cut < head comes first because these are unsigned: 0 - 1 would wrap round to
      // a huge count. In the plain framing a cut at 120 gives 120 / 52 = 2 complete records.
      const std::size_t complete = cut < head ? 0 : (cut - head) / record_size;
      // A cut exactly between two records cannot be told from a shorter file, so it is a normal
      // end without a warning. The same holds for an empty file and for one with just the
      // segmented framing's first byte.
      const bool inside = cut > head && (cut - head) % record_size != 0;

      const Walk w = walk(dir.file("b"), framing);
      EXPECT_EQ(w.records.size(), complete);
      EXPECT_EQ(w.end, inside ? ScanEnd::truncated : ScanEnd::end_of_file);
      if (inside) {
        EXPECT_EQ(w.position, static_cast<std::int64_t>(head + complete * record_size + 1));
      }

      Scan s(*tables, dir.file("b"), framing);
      EXPECT_FALSE(s.stopped);
      EXPECT_EQ(s.found, complete > 0);
      EXPECT_EQ(s.diag.count(Kind::damaged_input), inside ? 1 : 0);
      EXPECT_EQ(s.diag.status(), inside ? 4 : 0);
      EXPECT_EQ(s.acc->total_in(1), storage_in[complete]);
      EXPECT_EQ(s.acc->total_out(1), storage_out[complete]);
      EXPECT_EQ(s.acc->total_in(7), complete >= 2 ? 19.0f : 0.0f);
    }
  }
}

TEST(ScanBudgetFile, TruncationWarningNamesRecordStart) {
  ScratchDir dir;
  auto w = three_records(Framing::plain);
  // The third record starts at byte 105 and its header runs to byte 140, so the cut falls inside
  // the header. The warning gives the record's start and not the place of the cut.
  keduza::testing::write_file(dir.file("b"), std::string_view(w.bytes()).substr(0, 120));
  Scan s(dir.file("b"), Framing::plain);
  EXPECT_NE(s.diag.text().find("BYTE 105"), std::string::npos) << s.diag.text();
}

// Counts whose body would run far past the end (or overflow 64 bits if
// multiplied blindly) end the walk as a cut record.
TEST(ScanBudgetFile, HugeCountsAreACutRecord) {
  const std::int32_t big = 2147483647;
  // The three cases fail in different ways if multiplied carelessly: the first product passes 64
  // bits, the second passes 32 bits once it is taken times 4 bytes, and in the third 65536 x 65536
  // is 2^32, which is 0 in 32 bits.
  const std::int32_t counts[][3] = {{big, big, big}, {big, 1, 1}, {65536, 65536, 65536}};
  for (const Framing framing : all_framings) {
    for (const auto& c : counts) {
      BudgetFileWriter w(framing);
      w.add(record("         STORAGE", {1, 2, 3, 4}));
      BudgetRecord huge = record("         STORAGE", {1, 2, 3, 4});
      // Only the counts change; the body written still has four values, so the file is far shorter
      // than the counts say.
      huge.ncol = c[0], huge.nrow = c[1], huge.nlay = c[2];
      w.add(huge);
      ScratchDir dir;
      w.write(dir.file("b"));
      Scan s(dir.file("b"), framing);
      EXPECT_TRUE(s.found);
      EXPECT_EQ(s.acc->total_in(1), 10.0f);
      EXPECT_EQ(s.diag.count(Kind::damaged_input), 1);
    }
  }
}

// The same counts with a record of the step after them: the file goes on, so
// the counts are wrong rather than the file cut short; in every framing.
TEST(BudgetReader, CountsPastTheEndOfAFileThatGoesOn) {
  const std::int32_t big = 2147483647;
  for (const Framing framing : all_framings) {
    for (const bool goes_on : {true, false}) {
      SCOPED_TRACE(std::to_string(int(framing)) + (goes_on ? " goes on" : " cut"));
      BudgetFileWriter w(framing);
      w.add(record("         STORAGE", {1, 2, 3, 4}));
      // Taken before the record is added, so it is the position of the record's first byte, marker
      // included. `after` does the same for the record that may follow.
      const auto huge_at = static_cast<std::int64_t>(w.size()) + 1;
      BudgetRecord huge = record("         STORAGE", {1, 2, 3, 4});
      huge.ncol = big;
      w.add(huge);
      const auto after = static_cast<std::int64_t>(w.size()) + 1;
      BudgetRecord next = record("           WELLS", {5, 6, 7, 8});
      next.kstp = 2;
      if (goes_on) w.add(next);
      ScratchDir dir;
      w.write(dir.file("b"));
      const auto reader = BudgetReader::open(dir.file("b").string(), framing);
      RecordInfo rec;
      // The header of the huge record can be read in full, so the second call fails on its counts
      // and not on missing header bytes.
      ASSERT_TRUE(reader->next_record(rec));
      EXPECT_FALSE(reader->next_record(rec));
      const auto& stop = reader->stop();
      EXPECT_EQ(stop.why, keduza::input::WalkEnd::truncated);
      EXPECT_EQ(stop.position, huge_at);
      ASSERT_TRUE(stop.past_end);
      if (!goes_on) {
        // With no record behind the bad one there is nothing to show that the file goes on, and 0
        // stands for that. Positions start at 1, so 0 cannot be mistaken for one.
        EXPECT_EQ(reader->goes_on_at(), 0);
        continue;
      }
      // The header's first byte: after a marker of 4 bytes or a length marker of 1.
      const std::int64_t lead = framing == Framing::marker ? 4 : framing == Framing::segmented;
      EXPECT_EQ(stop.past_end->count, "NCOL x NROW x NLAY 2147483647 x 2 x 1");
      EXPECT_EQ(stop.past_end->position, huge_at + lead);
      // The stop is given at the start of the record, but this position and that of the counts are
      // those of the header itself, past the marker. In the marker framing they lie 4 bytes
      // further on.
      EXPECT_EQ(reader->goes_on_at(), after + lead);
    }
  }
}

// A picked body shorter than the grid: the read into the cell values runs past the end.
TEST(ScanBudgetFile, BodyShorterThanGridAtEndIsCut) {
  ScratchDir dir;
  BudgetFileWriter w(Framing::plain);
  w.add(record("         STORAGE", {1, 2, 3, 4}));
  w.write(dir.file("b"));
  // The grid has six cells and so asks for 24 bytes, but 16 are left. The record's own counts are
  // met in full, so it is the size of the grid that makes it a cut record, and nothing of it may
  // reach the tables.
  const Grid grid{3, 2, 1};
  Scan s(dir.file("b"), Framing::plain, {1, 1}, grid, {1, 1, 1, 1, 1, 1});
  EXPECT_FALSE(s.found);
  EXPECT_EQ(s.diag.count(Kind::damaged_input), 1);
  EXPECT_TRUE(s.tables_zero());
}

TEST(ScanBudgetFile, ZeroOrNegativeCountsStop) {
  struct Case {
    std::int32_t ncol, nrow, nlay;
    std::int32_t kstp;  // 1: picked; 9: not picked
  };
  // Each count is tried at zero and below zero, in records that are picked and in records that are
  // not, since the counts are also needed to step over a body. The last one is the lowest 32-bit
  // value, which has no positive counterpart in 32 bits.
  const Case cases[] = {{0, 2, 1, 1},  {2, 0, 1, 9},  {2, 2, 0, 1},
                        {-2, 2, 1, 9}, {2, -1, 1, 1}, {2, 2, -2147483647 - 1, 9}};
  // Second record's header: plain at 53, marker at 73, segmented at 2 + 56 + 1.
  const std::pair<Framing, const char*> places[] = {{Framing::plain, "AT BYTE 53"},
                                                    {Framing::marker, "AT BYTE 73"},
                                                    {Framing::segmented, "AT BYTE 59"}};
  for (const auto& [framing, place] : places) {
    for (const Case& c : cases) {
      BudgetRecord bad = record("           WELLS", {1, 2, 3, 4}, c.kstp);
      bad.ncol = c.ncol, bad.nrow = c.nrow, bad.nlay = c.nlay;
      BudgetFileWriter w(framing);
      // A good record stands on either side: the first puts the bad header at a known place, and
      // the one behind shows that the scan stops instead of carrying on.
      w.add(record("         STORAGE", {1, 2, 3, 4})).add(bad);
      w.add(record("         STORAGE", {1, 2, 3, 4}));
      ScratchDir dir;
      w.write(dir.file("b"));
      Scan s(dir.file("b"), framing);
      ASSERT_TRUE(s.stopped);
      EXPECT_EQ(*s.stopped, 12);
      EXPECT_EQ(s.diag.status(), 12);
      EXPECT_NE(s.console.text().find(place), std::string::npos) << s.console.text();
    }
  }
}

TEST(ScanBudgetFile, LabelsAreComparedExactly) {
  struct Case {
    const char* label;
    int accounted_term;  // 0: found but nothing accounted
  };
  // The labels include their blanks, so the same words shifted by one place are another label: "
  // HEAD DEP BOUNDS" is term 12, and "HEAD DEP BOUNDS " is none.
  const Case cases[] = {
      {"         STORAGE", 1}, {" HEAD DEP BOUNDS", 12}, {" RESERV. LEAKAGE", 18},
      {"STREAM FLOW OUT ", 0}, {"HEAD DEP BOUNDS ", 0},  {"         storage", 0},
      {"STORAGE         ", 0}, {"  SOMETHING ELSE", 0},
  };
  for (const Case& c : cases) {
    for (const Framing framing : all_framings) {
      BudgetFileWriter w(framing);
      w.add(record(c.label, {1, -2, 3, 4}));
      ScratchDir dir;
      w.write(dir.file("b"));
      Scan s(dir.file("b"), framing);
      EXPECT_TRUE(s.found) << c.label;
      if (c.accounted_term == 0) {
        EXPECT_TRUE(s.tables_zero()) << c.label;
      } else {
        EXPECT_EQ(s.acc->total_in(c.accounted_term), 8.0f) << c.label;
        EXPECT_EQ(s.acc->total_out(c.accounted_term), 2.0f) << c.label;
        // The last index is the zone. Zone 1 has the first two cells, 1 and -2; the 3 and the 4
        // belong to zones 2 and 0 and show up in the totals alone.
        EXPECT_EQ(s.acc->budget_in(1, c.accounted_term, 1), 1.0f) << c.label;
        EXPECT_EQ(s.acc->budget_out(1, c.accounted_term, 1), 2.0f) << c.label;
      }
    }
  }
}

TEST(ScanBudgetFile, PicksBothTimeStepAndStressPeriod) {
  for (const Framing framing : all_framings) {
    BudgetFileWriter w(framing);
    // The values are powers of ten, so a wrong sum tells which record slipped in: matching the
    // step alone would give 1 + 100 + 2 = 103, the period alone 1 + 10 + 2 = 13.
    w.add(record("         STORAGE", {1, 0, 0, 0}, 2, 3));     // picked
    w.add(record("         STORAGE", {10, 0, 0, 0}, 1, 3));    // other time step
    w.add(record("         STORAGE", {100, 0, 0, 0}, 2, 1));   // other stress period
    w.add(record("         STORAGE", {1000, 0, 0, 0}, 3, 2));  // both swapped
    w.add(record("         STORAGE", {2, 0, 0, 0}, 2, 3));     // the same term again
    ScratchDir dir;
    w.write(dir.file("b"));
    Scan s(dir.file("b"), framing, TimeStep{.period = 3, .step = 2});
    EXPECT_TRUE(s.found);
    EXPECT_EQ(s.acc->total_in(1), 3.0f);

    Scan none(dir.file("b"), framing, TimeStep{.period = 0, .step = 0});
    EXPECT_FALSE(none.found);
    EXPECT_TRUE(none.tables_zero());
    EXPECT_EQ(none.diag.status(), 0);
  }
}

TEST(ScanBudgetFile, CountsThatDisagreeWarnOnce) {
  for (const Framing framing : all_framings) {
    BudgetFileWriter w(framing);
    // 4 x 1 x 1 against a 2 x 2 x 1 grid: same cell count, values still taken.
    for (int i = 0; i < 3; ++i) {
      w.add({.label = "         STORAGE", .ncol = 4, .nrow = 1, .nlay = 1, .values = {1, 2, 3, 4}});
    }
    // A body longer than the grid: the cell values take the first four, the step uses the counts.
    w.add({.label = "           WELLS",
           .ncol = 6,
           .nrow = 1,
           .nlay = 1,
           .values = {1, 1, 1, 1, 50, 50}});
    // Found in its place only if the six values before it were stepped over; going by the grid's
    // four would start this header 8 bytes too early. Its sum of 10 is the proof.
    w.add(record("          DRAINS", {1, 2, 3, 4}));
    ScratchDir dir;
    w.write(dir.file("b"));
    Scan s(dir.file("b"), framing);
    EXPECT_TRUE(s.found);
    // Four records disagree with the grid, three of STORAGE and one of WELLS, but the warning is
    // given once for the file.
    EXPECT_EQ(s.diag.count(Kind::grid_mismatch), 1);
    EXPECT_EQ(s.diag.status(), 4);
    EXPECT_EQ(s.acc->total_in(1), 30.0f);
    EXPECT_EQ(s.acc->total_in(7), 4.0f);
    EXPECT_EQ(s.acc->total_in(8), 10.0f);
  }
}

TEST(ScanBudgetFile, UnopenableFileIsNotFoundSilently) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("folder"));
  // A folder is a case apart from a missing file: on Linux it can be opened for reading, and it is
  // the read that fails.
  for (const char* name : {"missing.dat", "folder", ""}) {
    const auto path = dir.file(name);
    Scan s(path, Framing::plain);
    EXPECT_FALSE(s.found) << name;
    EXPECT_FALSE(s.stopped) << name;
    EXPECT_EQ(s.diag.status(), 0) << name;
    EXPECT_TRUE(s.diag.text().empty()) << name;
    EXPECT_TRUE(s.console.text().empty()) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.dat"))) << "never created";
}

TEST(ScanBudgetFile, UnreadableFileIsNotFound) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  ScratchDir dir;
  three_records(Framing::plain).write(dir.file("b"));
  std::filesystem::permissions(dir.file("b"), std::filesystem::perms::none);
  Scan s(dir.file("b"), Framing::plain);
  EXPECT_FALSE(s.found);
  EXPECT_EQ(s.diag.status(), 0);
}

TEST(ScanBudgetFile, UnknownFramingReadsNothing) {
  ScratchDir dir;
  three_records(Framing::plain).write(dir.file("b"));
  // The file itself is a good plain one with records of the chosen step, so the framing value
  // alone accounts for nothing being found.
  Scan s(dir.file("b"), static_cast<Framing>(3));
  EXPECT_FALSE(s.found);
}

TEST(ScanBudgetFile, FaceRecordsReachTheFaceAccounting) {
  // Zones 1 | 2 over one row: the right face of cell 1 carries 5 from zone 1 into zone 2.
  BudgetFileWriter w(Framing::marker);
  w.add({.label = "FLOW RIGHT FACE ", .ncol = 2, .nrow = 1, .nlay = 1, .values = {5, 0}});
  ScratchDir dir;
  w.write(dir.file("b"));
  Scan s(dir.file("b"), Framing::marker, {1, 1}, Grid{2, 1, 1}, {1, 2});
  EXPECT_TRUE(s.found);
  // One face value is booked three times: as the flow from zone 1 to zone 2, as zone 1's outflow
  // and as zone 2's inflow.
  EXPECT_EQ(s.acc->flows(1, 2), 5.0f);
  EXPECT_EQ(s.acc->budget_out(1, 3, 1), 5.0f);
  EXPECT_EQ(s.acc->budget_in(1, 3, 2), 5.0f);
}

// Many records of every kind, more than are located at a time, with the
// selected step among others: both ways of scanning give the same tables.
TEST(ScanBudgetFile, RandomRecordSequences) {
  const char* labels[] = {
      "         STORAGE", "   CONSTANT HEAD", "FLOW RIGHT FACE ", "FLOW FRONT FACE ",
      "FLOW LOWER FACE ", "           WELLS", "          DRAINS", "        RECHARGE",
      "              ET", "   RIVER LEAKAGE", " HEAD DEP BOUNDS", "  STREAM LEAKAGE",
      "STREAM FLOW OUT ", "INTERBED STORAGE", " RESERV. LEAKAGE", "  UNKNOWN LABEL "};
  const Grid grid{3, 2, 3};
  // The fixed seed gives the same sequence of draws on each run. One more or one fewer draw
  // anywhere below changes the rest of this file and the files after it.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  ScratchDir dir;
  for (int file = 0; file < 12; ++file) {
    const auto framing = all_framings[file % 3];
    SCOPED_TRACE(testing::Message() << "file " << file);
    std::vector<std::int32_t> zones(18);
    // Zone numbers run from -1 to 3. The cast comes before the subtraction because the draw is
    // unsigned, and 0 - 1 would wrap.
    for (auto& z : zones) z = static_cast<std::int32_t>(rng() % 5) - 1;
    BudgetFileWriter w(framing);
    const int records = file < 6 ? 30 : 200;
    for (int n = 0; n < records; ++n) {
      // About one record in three belongs to step 2 and has to be passed over.
      BudgetRecord r{.kstp = 1 + static_cast<std::int32_t>(rng() % 3 == 0),
                     .kper = 1,
                     .label = labels[rng() % std::size(labels)],
                     .ncol = 3,
                     .nrow = 2,
                     .nlay = 3,
                     .values = std::vector<float>(18)};
      for (float& v : r.values) v = rng() % 3 == 0 ? 0.0f : value(rng);
      w.add(r);
    }
    // Files 3, 7 and 11, which by file % 3 are one of each framing. Three stray bytes are too few
    // for a header, so these files end in a cut record.
    if (file % 4 == 3) w.raw("cut");
    w.write(dir.file("b"));
    // No sums are expected here: the check is the comparison of the two runs inside Scan.
    const Scan s(dir.file("b"), framing, {1, 1}, grid, zones);
    EXPECT_TRUE(s.found);
    EXPECT_FALSE(s.stopped);
  }
}

// Positions past 2 GiB: a sparse body that is stepped over, then a picked record.
TEST(BudgetReader, PositionsBeyondTwoGiB) {
  ScratchDir dir;
  const auto path = dir.file("big");
  const std::int32_t ncol = 1024, nrow = 1024, nlay = 600;  // 2,516,582,400 bytes
  // Starts from a 64-bit 4 so that the whole product is taken in 64 bits; in 32 bits the
  // 629,145,600 cells times 4 would overflow.
  const std::int64_t body = std::int64_t{4} * ncol * nrow * nlay;
  {
    BudgetFileWriter w(Framing::plain);
    w.add({.label = "         STORAGE", .ncol = ncol, .nrow = nrow, .nlay = nlay, .values = {}});
    w.write(path);
  }
  std::error_code ec;
  // Stretches the file from its bare header to the full body. The added bytes read as zeros and
  // take no disk space where the file system supports sparse files; where the call fails, the test
  // is skipped.
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(36 + body), ec);
  if (ec) GTEST_SKIP() << "no sparse file: " << ec.message();
  {
    BudgetFileWriter tail(Framing::plain);
    tail.add(record("           WELLS", {1, 2, 3, 4}, 2, 1));
    // Opened to append, as the default would empty the file first. The block ends before the walk
    // so that the stream is closed and its bytes are written.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(tail.bytes().data(), static_cast<std::streamsize>(tail.size()));
  }
  // Period 1, step 2: the huge record is of step 1, so its body is stepped over and never read
  // into the four values.
  const Walk w = walk(path, Framing::plain, 4, {1, 2});
  ASSERT_EQ(w.records.size(), 1u);
  EXPECT_EQ(w.records[0].header_position, 37 + body);
  EXPECT_EQ(w.bodies[0], (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(w.end, ScanEnd::end_of_file);
  EXPECT_EQ(w.position, 37 + body + 52);
}

}  // namespace
