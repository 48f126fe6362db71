// Files read by connections: lists that name their package (method 6) and
// records of one value per connection, walked and read by the budget reader.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/budgetfile.hpp"
#include "support/budget_writer.hpp"
#include "support/step_walk.hpp"

namespace {

using keduza::input::BodyStatus;
using keduza::input::BudgetReader;
using keduza::input::Framing;
using keduza::input::Precision;
using keduza::input::RecordInfo;
using keduza::input::WalkEnd;
using keduza::input::method::named_list;
using keduza::testing::BudgetFileWriter;
using keduza::testing::CompactRecord;
using keduza::testing::int_bytes;
using keduza::testing::scan_end;
using keduza::testing::ScanEnd;
using keduza::testing::ScratchDir;

// Six cells (3 x 2 x 1) with ten connection entries.
constexpr std::int32_t cells = 6;
// Differs from the number of cells, so the count expected of the flow record cannot come from the
// grid's size.
constexpr std::int32_t nja = 10;

// Names take 16 bytes in the file, filled up with blanks; a longer one would be cut. Labels read
// back are compared in this form, blanks and all.
std::string name16(std::string s) {
  s.resize(16, ' ');
  return s;
}

// The eight bytes as they lie in memory, so the value is written without rounding.
std::string double_bytes(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}

// One line of a list. The file also has a second number per entry, which the body writers below
// fill with the entry's place counted from 1.
struct Entry {
  // The cell counted from 1, as the file has it; the reader hands it back counted from 0.
  std::int32_t id1;
  // The first is the flow and the rest belong to the auxiliary names in order. The length is not
  // checked against NDAT.
  std::vector<double> values;  // NDAT reals
};

// What follows the second header of a method 6 record; NDAT and NLIST as
// given, or counted.
std::string named_list_body(const std::string& package, const std::vector<std::string>& aux,
                            const std::vector<Entry>& entries,
                            std::optional<std::int32_t> ndat = {},
                            std::optional<std::int32_t> nlist = {}) {
  // Four names of 16 bytes, the package last, so NDAT starts 64 bytes into the body. With one
  // auxiliary name NLIST is at 64 + 4 + 16 = 84 and the first entry at 88.
  std::string out = name16("MODEL") + name16("MODEL") + name16("MODEL") + name16(package);
  // NDAT counts the flow as well as the auxiliary values, hence one more than the names. A count
  // given by the caller changes nothing else in the body, so it can contradict what follows.
  out += int_bytes(ndat.value_or(static_cast<std::int32_t>(aux.size()) + 1));
  for (const std::string& a : aux) out += name16(a);
  out += int_bytes(nlist.value_or(static_cast<std::int32_t>(entries.size())));
  for (std::size_t e = 0; e < entries.size(); ++e) {
    // With two values an entry takes 4 + 4 + 2 x 8 = 24 bytes.
    out += int_bytes(entries[e].id1) + int_bytes(static_cast<std::int32_t>(e + 1));
    for (const double v : entries[e].values) out += double_bytes(v);
  }
  return out;
}

CompactRecord head(const char* label, std::int32_t ncol, std::int32_t nrow, std::int32_t nlay,
                   std::int32_t method, std::int32_t kstp = 1) {
  // Fills in the header and leaves the values empty. For a list the caller adds the body with
  // raw() straight after add_compact(), since nothing else ties the two together.
  CompactRecord r;
  r.kstp = kstp;
  r.label = label;
  r.ncol = ncol;
  r.nrow = nrow;
  r.nlay = nlay;
  r.method = method;
  // Grows with the step, 2.5 and then 5, so the time read back can be worked out from the step
  // number.
  r.total_time = 2.5 * kstp;
  return r;
}

// Storage, the flows per connection, cell data and a well list, in two steps.
BudgetFileWriter connection_file() {
  BudgetFileWriter w(Framing::plain, Precision::double_);
  for (std::int32_t kstp = 1; kstp <= 2; ++kstp) {
    CompactRecord sto = head("STO-SS", 3, 2, 1, 1, kstp);
    sto.values = {0.1, -0.2, 0.3, 0, 0, 0.1};
    w.add_compact(sto);
    // One value per connection is written as a grid of NJA columns, one row and one layer, so the
    // count of values comes from the record's own header.
    CompactRecord flows = head("FLOW-JA-FACE", nja, 1, 1, 1, kstp);
    flows.values.assign(nja, 0.25);
    w.add_compact(flows);
    w.add_compact(head("DATA-SPDIS", 3, 2, 1, named_list, kstp));
    // Three auxiliary names make NDAT 4, and each entry has four values.
    w.raw(named_list_body("MODEL", {"QX", "QY", "QZ"}, {{1, {1, 2, 3, 4}}, {6, {5, 6, 7, 8}}}));
    w.add_compact(head("WEL", 3, 2, 1, named_list, kstp));
    // Cell 2 comes twice, which tells a list of entries from a body that adds them up. The value
    // -1e-300 is too small for a 32-bit real and would turn into zero on the way through one.
    w.raw(named_list_body("WEL-1", {"CONC"}, {{2, {0.1, 9}}, {6, {-1e-300, 9}}, {2, {0.2, 9}}}));
  }
  return w;
}

// Sets the mode before the first record is read; a list met without it stops the walk. The result
// is null when the file cannot be opened as asked.
std::unique_ptr<BudgetReader> open_by_connections(const std::string& path) {
  auto reader = BudgetReader::open(path, Framing::plain, Precision::double_);
  if (reader) reader->read_by_connections(true);
  return reader;
}

class NamedListTest : public ::testing::Test {
 protected:
  // One path per test: writing again replaces the file before.
  std::string write(const BudgetFileWriter& w) {
    const auto path = dir.file("model.cbc");
    w.write(path);
    return path.string();
  }
  ScratchDir dir;
};

TEST_F(NamedListTest, WalksEveryRecordOfAFileByConnections) {
  const auto reader = open_by_connections(write(connection_file()));
  ASSERT_TRUE(reader);
  struct Seen {
    std::string label;
    int method;
    std::int64_t entries;
    std::int32_t per_entry;
    std::string package;
  };
  std::vector<Seen> seen;
  RecordInfo rec;
  while (reader->next_record(rec)) {
    // The label and the package are taken by length, so their trailing blanks stay. The package is
    // asked for in lists only, and is left empty for the other records.
    seen.push_back({std::string(rec.header.label, 16), rec.method, rec.entries, rec.per_entry,
                    rec.method == named_list ? std::string(rec.package, 16) : ""});
    if (std::string(rec.header.label, 12) == "FLOW-JA-FACE") {
      EXPECT_EQ(BudgetReader::value_count(rec), nja);
    }
    ASSERT_TRUE(rec.times);
    // Ends the check of a record that came with times; the line before makes sure there are some
    // to look at.
    EXPECT_EQ(rec.times->total_time, 2.5 * rec.header.step);
  }
  EXPECT_EQ(reader->stop().why, WalkEnd::end_of_file);
  ASSERT_EQ(seen.size(), 8u);
  for (std::size_t step = 0; step < 2; ++step) {
    // Four records per step in the order connection_file() writes them, so step 2 starts at index
    // 4.
    const Seen* s = &seen[4 * step];
    EXPECT_EQ(s[0].method, 1);
    EXPECT_EQ(s[1].method, 1);
    EXPECT_EQ(s[2].label, name16("DATA-SPDIS"));
    EXPECT_EQ(s[2].per_entry, 4);
    EXPECT_EQ(s[2].entries, 2);
    EXPECT_EQ(s[3].method, named_list);
    EXPECT_EQ(s[3].package, name16("WEL-1"));
    EXPECT_EQ(s[3].per_entry, 2);
    EXPECT_EQ(s[3].entries, 3);
  }
}

TEST_F(NamedListTest, ReadsEntriesAsCellAndFirstValueWithAllTheirBits) {
  const auto reader = open_by_connections(write(connection_file()));
  ASSERT_TRUE(reader);
  RecordInfo rec;
  // Stops at the well list of the first step. The lists of cell data before it have the same
  // method, so the label has to decide.
  while (reader->next_record(rec) && std::string(rec.header.label, 3) != "WEL") {
  }
  ASSERT_EQ(rec.method, named_list);
  std::vector<keduza::budget::CellValue> read_entries;
  const auto read = reader->read_list(rec, cells, read_entries);
  ASSERT_TRUE(read);
  std::vector<std::pair<std::int64_t, double>> entries;
  for (const auto& e : read_entries) entries.emplace_back(e.cell, e.value);
  // ID1 of 2, 6 and 2 become 1, 5 and 1. The order of the file is kept, the repeated cell is not
  // merged, and the auxiliary 9 is left out. The values are compared exactly, and 0.1 would not
  // come through a 32-bit real unchanged.
  const std::vector<std::pair<std::int64_t, double>> want = {{1, 0.1}, {5, -1e-300}, {1, 0.2}};
  EXPECT_EQ(entries, want);
  // As a body: entries of one cell added, other cells zero.
  std::vector<double> body(cells, 7.0);
  // The body was filled with 7, so the zeros expected next must have been written by the reader.
  ASSERT_TRUE(reader->read_body(rec, body));
  EXPECT_EQ(body, (std::vector<double>{0, 0.1 + 0.2, 0, 0, 0, -1e-300}));
  // A cell beyond the grid is named with its byte: the second entry's ID1.
  const std::int64_t entries_start = rec.body_position + 64 + 4 + 16 + 4;
  // The same record read against five cells: the first entry, cell 2, still fits, and the second,
  // cell 6, does not. The value reported is 6 as in the file, not the 5 it would be counted from
  // 0.
  const auto outside = reader->read_list(rec, 5, read_entries);
  EXPECT_EQ(outside.status, BodyStatus::bad_cell);
  EXPECT_EQ(outside.value, 6);
  EXPECT_EQ(outside.position, entries_start + (8 + 16));
}

TEST_F(NamedListTest, ARecordOfOneValuePerConnectionIsFoundWhateverItsCount) {
  // Fewer connections than cells, the record last in the file: a body of a
  // cell count would run past the end.
  BudgetFileWriter w(Framing::plain, Precision::double_);
  // Two values of 8 bytes, 16 in all, and nothing after them.
  CompactRecord flows = head("FLOW-JA-FACE", 2, 1, 1, 1);
  flows.values = {0.5, -0.5};
  w.add_compact(flows);
  const std::string path = write(w);
  // The body size asked for is 6 x 4 = 24 bytes, more than the 16 the file still holds after the
  // header.
  const auto bytes = static_cast<std::int64_t>(cells * sizeof(float));
  const auto any = [](const keduza::input::RecordHeader&) { return true; };
  RecordInfo rec;
  const auto by_connections = open_by_connections(path);
  ASSERT_TRUE(by_connections->next_matching(any, bytes, rec));
  EXPECT_EQ(BudgetReader::value_count(rec), 2);
  std::vector<double> values(2);
  ASSERT_TRUE(by_connections->read_body(rec, values));
  EXPECT_EQ(values, (std::vector<double>{0.5, -0.5}));
  // The older files keep their check.
  const auto older = BudgetReader::open(path, Framing::plain, Precision::double_);
  // Same file and same arguments, but without reading by connections the 24 bytes are demanded and
  // the walk stops.
  EXPECT_FALSE(older->next_matching(any, bytes, rec));
  EXPECT_EQ(older->stop().why, WalkEnd::truncated);
}

TEST_F(NamedListTest, MethodSixIsRefusedUnlessReadByConnections) {
  const std::string path = write(connection_file());
  const auto reader = BudgetReader::open(path, Framing::plain, Precision::double_);
  RecordInfo rec;
  // Goes past the storage and flow records of the first step and stops at the first list.
  while (reader->next_record(rec)) {
  }
  EXPECT_EQ(reader->stop().why, WalkEnd::bad_method);
  EXPECT_EQ(reader->stop().value, named_list);
}

TEST_F(NamedListTest, RefusesDamagedLists) {
  // One well record after storage; `at` is where its body starts (1-based).
  BudgetFileWriter base(Framing::plain, Precision::double_);
  CompactRecord sto = head("STO-SS", 3, 2, 1, 1);
  sto.values.assign(cells, 0.0);
  base.add_compact(sto);
  // Where the header of the well record starts. Taken before the record is added, and plus 1
  // because positions count from 1.
  const auto record = static_cast<std::int64_t>(base.size()) + 1;
  base.add_compact(head("WEL", 3, 2, 1, named_list));
  const auto at = static_cast<std::int64_t>(base.size()) + 1;
  // The offsets follow named_list_body(): 64 bytes of names, 4 of NDAT, 16 for the one auxiliary
  // name, 4 of NLIST, and then entries of 24 bytes.
  const std::int64_t ndat_at = at + 64;
  const std::int64_t nlist_at = ndat_at + 4 + 16;  // one auxiliary name
  const std::int64_t first_entry = nlist_at + 4;
  const std::int64_t entry = 8 + 2 * 8;
  const std::vector<Entry> wells = {{1, {-0.5, 1}}, {2, {-0.25, 1}}, {3, {-0.125, 1}}};
  const std::string body = named_list_body("WEL-1", {"CONC"}, wells);

  struct Case {
    const char* name;
    std::string body;
    WalkEnd why;
    // Depends on why the walk stopped: the place of the count itself for a bad count, the start of
    // the entry for a cut one, and the start of the record when it ends before the entries do.
    std::int64_t position;
    // The bad count as read, or the number of the cut entry from 1, or 0 for a truncated record.
    std::int64_t value;
  };
  // Keeps the bytes before file position `end`. For ndat_at + 2 that is 64 + 2 = 66 bytes, so half
  // of NDAT is left.
  auto cut = [&](std::int64_t end) { return body.substr(0, static_cast<std::size_t>(end - at)); };
  const Case cases[] = {
      {"ndat zero", named_list_body("WEL-1", {}, wells, 0), WalkEnd::bad_data_count, ndat_at, 0},
      {"ndat negative", named_list_body("WEL-1", {}, wells, -3), WalkEnd::bad_data_count, ndat_at,
       -3},
      {"nlist negative", named_list_body("WEL-1", {"CONC"}, {}, {}, -1), WalkEnd::bad_entry_count,
       nlist_at, -1},
      {"cut in the first entry's ids", cut(first_entry + 5), WalkEnd::cut_entry, first_entry, 1},
      {"cut in the second entry's values", cut(first_entry + entry + 12), WalkEnd::cut_entry,
       first_entry + entry, 2},
      {"last entry one byte short", cut(first_entry + 3 * entry - 1), WalkEnd::cut_entry,
       first_entry + 2 * entry, 3},
      {"more entries than written", named_list_body("WEL-1", {"CONC"}, wells, {}, 4),
       WalkEnd::cut_entry, first_entry + 3 * entry, 4},
      {"cut in the names", cut(at + 40), WalkEnd::truncated, record, 0},
      {"cut in ndat", cut(ndat_at + 2), WalkEnd::truncated, record, 0},
      {"cut in the auxiliary names", cut(ndat_at + 4 + 8), WalkEnd::truncated, record, 0},
      {"cut in nlist", cut(nlist_at + 1), WalkEnd::truncated, record, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so each case has its own body after the same storage record and header.
    BudgetFileWriter w = base;
    w.raw(c.body);
    const auto reader = open_by_connections(write(w));
    RecordInfo rec;
    ASSERT_TRUE(reader->next_record(rec));  // storage
    EXPECT_FALSE(reader->next_record(rec));
    EXPECT_EQ(reader->stop().why, c.why);
    EXPECT_EQ(reader->stop().position, c.position);
    EXPECT_EQ(reader->stop().value, c.value);
    // None of these may pass for a normal end, even where the file stops right between two
    // entries.
    EXPECT_NE(scan_end(reader->stop()), ScanEnd::end_of_file);
  }
}

// The body of a method 6 record as a 32-bit file writes it.
std::string single_named_list_body(const std::vector<Entry>& entries) {
  // The names and counts are as wide as in a 64-bit file; what differs is the values. An entry
  // with two of them takes 8 + 2 x 4 = 16 bytes, not 24.
  std::string out = name16("MODEL") + name16("MODEL") + name16("MODEL") + name16("WEL-1");
  out += int_bytes(2) + name16("CONC") + int_bytes(static_cast<std::int32_t>(entries.size()));
  for (std::size_t e = 0; e < entries.size(); ++e) {
    out += int_bytes(entries[e].id1) + int_bytes(static_cast<std::int32_t>(e + 1));
    for (const double v : entries[e].values) {
      const auto f = static_cast<float>(v);
      out.append(reinterpret_cast<const char*>(&f), sizeof f);
    }
  }
  return out;
}

TEST_F(NamedListTest, ACountPastTheEndOfAFileThatGoesOnIsToldFromACutFile) {
  BudgetFileWriter base(Framing::plain, Precision::double_);
  CompactRecord sto = head("STO-SS", 3, 2, 1, 1);
  sto.values.assign(cells, 0.0);
  base.add_compact(sto);
  const auto record = static_cast<std::int64_t>(base.size()) + 1;
  const CompactRecord wel = head("WEL", 3, 2, 1, named_list);
  // The header goes into a copy, as base must go on holding just the storage record: its size
  // marks the record's start and each case is built on it.
  BudgetFileWriter with_head = base;
  with_head.add_compact(wel);
  const auto at = static_cast<std::int64_t>(with_head.size()) + 1;
  const std::int64_t ndat_at = at + 64;
  const std::int64_t nlist_at = ndat_at + 4 + 16;
  const std::vector<Entry> wells = {{1, {-0.5, 1}}, {2, {-0.25, 1}}, {3, {-0.125, 1}}};
  // The largest count that a 32-bit integer holds, far more than these small files could have room
  // for.
  constexpr std::int32_t most = 2147483647;
  // The record that may follow: storage of the next step, or of a step far off.
  auto storage_of = [&](std::int32_t kstp) {
    CompactRecord r = head("STO-SS", 3, 2, 1, 1, kstp);
    r.values.assign(cells, 0.0);
    return r;
  };
  // A 32-bit list record in place of the 64-bit one.
  BudgetFileWriter single(Framing::plain, Precision::single);
  single.add_compact(wel);
  single.raw(single_named_list_body(wells));

  struct Case {
    const char* name;
    // Header and body together, since one case brings a header of the other precision too.
    std::string list;  // the list record whole
    // The step of a storage record written after the list, or none for a file that ends with it.
    std::optional<std::int32_t> next_step;
    WalkEnd why;
    const char* count;  // empty: the file is cut short
    // 0 where the positions are not checked.
    std::int64_t count_at;
    // Where the things counted begin, right after the 4 bytes of the count.
    std::int64_t piece;
  };
  // Just the header of the list record: what with_head holds beyond base.
  const std::string head_bytes = with_head.bytes().substr(base.size());
  const Case cases[] = {
      {"ndat past the end, the next step after",
       head_bytes + named_list_body("WEL-1", {"CONC"}, wells, most), 2, WalkEnd::truncated,
       "NDAT 2147483647", ndat_at, ndat_at + 4},
      {"nlist past the end, the same step after",
       head_bytes + named_list_body("WEL-1", {"CONC"}, wells, {}, most), 1, WalkEnd::cut_entry,
       "NDAT 2 AND NLIST 2147483647", nlist_at, nlist_at + 4},
      // NDAT read from the blanks of the package name, 12 bytes early.
      {"a 32-bit list in a 64-bit file, the next step after", single.bytes(), 2, WalkEnd::truncated,
       "NDAT 538976288", 0, 0},
      {"ndat past the end, nothing after",
       head_bytes + named_list_body("WEL-1", {"CONC"}, wells, most), std::nullopt,
       WalkEnd::truncated, "", 0, 0},
      {"nlist past the end, a step far off after",
       head_bytes + named_list_body("WEL-1", {"CONC"}, wells, {}, most), 9, WalkEnd::cut_entry, "",
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BudgetFileWriter w = base;
    w.raw(c.list);
    // Measured before the next record is added, so it is the position that record's header will
    // have.
    const auto next_header = static_cast<std::int64_t>(w.size()) + 1;
    if (c.next_step) w.add_compact(storage_of(*c.next_step));
    const auto reader = open_by_connections(write(w));
    RecordInfo rec;
    ASSERT_TRUE(reader->next_record(rec));  // storage
    EXPECT_FALSE(reader->next_record(rec));
    const auto& stop = reader->stop();
    EXPECT_EQ(stop.why, c.why);
    // A cut entry is reported at the entry instead, so the record's start is asked for in this
    // case alone.
    if (c.why == WalkEnd::truncated) {
      EXPECT_EQ(stop.position, record);
    }
    // Expected in the cut files as well: the count is past the end in all the cases, and what sets
    // them apart is whether a record is found further on.
    ASSERT_TRUE(stop.past_end);
    if (std::string(c.count).empty()) {
      // No record to go on with is told by 0, which cannot be a position counted from 1. A storage
      // record of step 9 after step 1 is not taken for the next one.
      EXPECT_EQ(reader->goes_on_at(), 0);
      continue;
    }
    EXPECT_TRUE(stop.past_end->count.starts_with(c.count)) << stop.past_end->count;
    EXPECT_EQ(reader->goes_on_at(), next_header);
    if (c.count_at == 0) continue;
    EXPECT_EQ(stop.past_end->position, c.count_at);
    EXPECT_EQ(stop.past_end->piece, c.piece);
    // The bytes from `piece` to the end, with the byte at `piece` counted: in a file of 150 bytes
    // a piece at 101 leaves 50.
    EXPECT_EQ(stop.past_end->left, std::int64_t(w.size()) - c.piece + 1);
  }
}

TEST_F(NamedListTest, AMethodBeyondSixIsRefusedByConnectionsToo) {
  BudgetFileWriter w(Framing::plain, Precision::double_);
  // The header alone is enough, as the method is refused before a body is looked for.
  w.add_compact(head("WEL", 3, 2, 1, 7));
  const auto reader = open_by_connections(write(w));
  RecordInfo rec;
  EXPECT_FALSE(reader->next_record(rec));
  EXPECT_EQ(reader->stop().why, WalkEnd::bad_method);
  EXPECT_EQ(reader->stop().value, 7);
}

}  // namespace
