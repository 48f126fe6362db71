// The report in parts, and parts rendered in jobs of a pool and written in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "exec/pool.hpp"
#include "report/report.hpp"
#include "report/report_text.hpp"
#include "support/taken_text.hpp"

namespace keduza::report {
namespace {

using keduza::testing::taken;

using namespace keduza::report::testing;
using textio::LineEnd;
using textio::LineWriter;

// Zone numbers may outnumber the cells: 3 layers of 2 by 4 give 24 cells for 30 regions, so at
// least six regions then lie in no layer at all.
struct Model {
  int nlay;
  int nrow;
  int ncol;
  int nreg;  // the highest zone
};

// Random tables (with zeros) and zones 0..nreg, some regions absent from some layers.
struct Filled {
  std::unique_ptr<budget::Accumulators> acc = tables();
  std::vector<std::int32_t> zones;
};

Filled fill(const Model& m, unsigned seed) {
  Filled f;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-1e6f, 1e6f);
  auto random_table = [&](std::span<float> t) {
    // About a third of the entries become exact zeros. Everything raw() spans is filled, whatever
    // the size of the model.
    for (float& v : t) v = rng() % 3 == 0 ? 0.0f : value(rng);
  };
  random_table(f.acc->budget_in.raw());
  random_table(f.acc->budget_out.raw());
  random_table(f.acc->total_in.raw());
  random_table(f.acc->total_out.raw());
  random_table(f.acc->flows.raw());
  f.zones.resize(static_cast<std::size_t>(m.nlay) * static_cast<std::size_t>(m.nrow * m.ncol));
  for (auto& z : f.zones) z = static_cast<std::int32_t>(rng() % static_cast<unsigned>(m.nreg + 1));
  // Random draws may miss the highest number, so the last cell is set to it; nreg is then a zone
  // that really occurs.
  if (m.nreg > 0) f.zones.back() = m.nreg;
  return f;
}

// Presence takes columns before rows, the reverse of the order in Model.
Figures figures_of(const Model& m, const Filled& f) {
  return Figures(*f.acc, budget::Presence(f.zones, m.ncol, m.nrow, m.nlay, m.nreg));
}

// The five routines one after the other, as the serial program writes them.
std::vector<std::string> by_routine(const Model& m, const Filled& f) {
  // Four entries for five routines: the preamble shares the first one with the layer budgets. One
  // writer goes through all of them, so each call of taken must hand over only what was written
  // since the call before.
  std::vector<std::string> sections(4);
  const Figures figures = figures_of(m, f);
  LineWriter out(LineEnd::crlf);
  write_preamble(out, {3, 7});
  write_layer_budgets(figures, whole, out);
  sections[0] = taken(out);
  write_region_budgets(figures, whole, out);
  sections[1] = taken(out);
  write_model_budget(figures, out);
  sections[2] = taken(out);
  write_flow_matrix(figures, whole, out);
  sections[3] = taken(out);
  return sections;
}

const Model models[] = {
    {1, 1, 1, 0}, {1, 2, 1, 1}, {2, 1, 3, 2}, {3, 2, 4, 12}, {5, 3, 3, 30}, {80, 2, 3, 250},
};

TEST(ReportParts, RenderedInOrderGiveTheSectionsOfTheRoutines) {
  for (const Model& m : models) {
    SCOPED_TRACE(::testing::Message() << m.nlay << " layers, " << m.nreg << " regions");
    const Filled f = fill(m, static_cast<unsigned>(m.nreg + m.nlay));
    const Figures figures = figures_of(m, f);
    const ReportParts parts(figures, {3, 7});
    std::vector<std::string> sections(4);
    int last = 1;
    for (int n = 0; n < parts.count(); ++n) {
      const int s = parts.section(n);
      // Sections may repeat or be skipped but not go back; the two bounds also keep the index s -
      // 1 within 0 to 3.
      ASSERT_GE(s, last);
      ASSERT_LE(s, 4);
      last = s;
      LineWriter out(LineEnd::crlf);
      parts.render(n, out);
      sections[static_cast<std::size_t>(s - 1)] += out.text();
    }
    // Comparing by section also catches a part that reports the wrong section while the joined
    // text is still right.
    EXPECT_EQ(sections, by_routine(m, f));
  }
}

// A section cut anywhere into ranges, written in order, is the whole section; a range
// outside it writes nothing.
TEST(SectionRanges, CutAnywhereGiveTheWholeSection) {
  const Model m{3, 2, 4, 30};
  const Filled f = fill(m, 5);
  const Figures figures = figures_of(m, f);
  const budget::Accumulators& acc = *f.acc;
  std::vector<std::int32_t> numbers(45);
  for (std::size_t n = 0; n < numbers.size(); ++n) numbers[n] = static_cast<std::int32_t>(n + 1);
  // The table passes indexes from 0 while flows counts from 1. Columns 31 to 45 lie past the
  // model's 30 regions and still hold random values, as fill does not stop at nreg.
  const auto value = [&](std::size_t c, std::size_t r) {
    return acc.flows(static_cast<int>(c) + 1, static_cast<int>(r) + 1);
  };
  struct Case {
    const char* name;
    std::function<void(Range, LineWriter&)> write;
    int count;  // of regions or strips
  };
  const Case cases[] = {
      {"layer budgets", [&](Range r, LineWriter& out) { write_layer_budgets(figures, r, out); },
       m.nreg},
      {"region budgets", [&](Range r, LineWriter& out) { write_region_budgets(figures, r, out); },
       m.nreg},
      {"flow matrix", [&](Range r, LineWriter& out) { write_flow_matrix(figures, r, out); },
       flow_matrix_strips(static_cast<std::size_t>(m.nreg))},
      {"table of 45 columns and 3 rows",
       [&](Range r, LineWriter& out) {
         write_table_strips(numbers, std::span(numbers).first(3), value, r, out);
       },
       5},
  };
  const auto text = [](const Case& c, std::initializer_list<Range> ranges) {
    LineWriter out(LineEnd::crlf);
    for (const Range r : ranges) c.write(r, out);
    return taken(out);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string all = text(c, {whole});
    // Without this the comparisons below could pass with nothing written at all.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(text(c, {{1, c.count}}), all);
    // The ends of the loop give an empty half: with a count of 5, cut 0 writes 1..0 and 1..5, and
    // cut 5 writes 1..5 and 6..5.
    for (int cut = 0; cut <= c.count; ++cut) {
      EXPECT_EQ(text(c, {{1, cut}, {cut + 1, c.count}}), all) << "cut after " << cut;
    }
    // Ranges that stick out are cut to the section: with a count of 5 these are -5..1, 2..4 and
    // 5..12, which must still write 1 to 5 once each.
    EXPECT_EQ(text(c, {{-5, 1}, {2, c.count - 1}, {c.count, c.count + 7}}), all);
    for (const Range outside : {Range{0, 0}, Range{c.count + 1, c.count + 9}, Range{3, 2}}) {
      EXPECT_EQ(text(c, {outside}), "") << outside.first << ".." << outside.last;
    }
  }
}

// Parts of random sizes whose text tells where they belong; some sections have none.
class NumberedParts final : public Parts {
 public:
  // Seeding with the count gives the same sizes, 0 to 1999 lines, each time a count is used. The
  // default -1 matches no part number, so nothing is thrown.
  NumberedParts(int count, int throw_at = -1) : throw_at_(throw_at) {
    std::mt19937 rng(static_cast<unsigned>(count));
    for (int n = 0; n < count; ++n) sizes_.push_back(static_cast<int>(rng() % 2000));
  }
  int count() const override { return static_cast<int>(sizes_.size()); }
  // With 300 parts, 0 to 99 are in section 1, 100 to 149 in section 3 and the rest in section 4. A
  // single part falls in section 4, as 1 / 3 and 1 / 2 are both 0.
  int section(int n) const override { return n < count() / 3 ? 1 : n < count() / 2 ? 3 : 4; }
  void render(int n, LineWriter& out) const override {
    if (n == throw_at_) throw std::runtime_error("part " + std::to_string(n));
    for (int i = 0; i < sizes_[static_cast<std::size_t>(n)]; ++i)
      out.free_form_line({"PART", n, i});
  }

 private:
  std::vector<int> sizes_;
  int throw_at_;
};

struct Written {
  std::string text;
  std::vector<std::pair<int, std::size_t>> announced;  // section, bytes written before
};

Written write_with(const Parts& parts, unsigned helpers, std::span<char> scratch = {}) {
  Written w;
  LineWriter out(LineEnd::crlf);
  exec::Pool pool(helpers);
  write_parts(parts, out, [&](int s) { w.announced.emplace_back(s, out.text().size()); },
              {.pool = &pool, .scratch = scratch});
  w.text = out.text();
  return w;
}

TEST(WriteParts, SameBytesAndAnnouncementsWithAnyNumberOfThreads) {
  const Model m{80, 2, 3, 250};
  const Filled f = fill(m, 1);
  const Figures figures = figures_of(m, f);
  const ReportParts report(figures, {3, 7});
  const NumberedParts numbered(300);
  const NumberedParts one(1);
  const NumberedParts none(0);
  for (const Parts* parts :
       {static_cast<const Parts*>(&report), static_cast<const Parts*>(&numbered),
        static_cast<const Parts*>(&one), static_cast<const Parts*>(&none)}) {
    // Serially, section by section, is the reference.
    Written expected;
    int announced = 0;
    for (int n = 0; n < parts->count(); ++n) {
      // A section without parts is announced at the same offset as the next one that has some: of
      // 300 numbered parts, part 100 brings both 2 and 3. With no parts, the loop after this one
      // announces all four at 0.
      while (announced < parts->section(n)) {
        expected.announced.emplace_back(++announced, expected.text.size());
      }
      LineWriter out(LineEnd::crlf);
      parts->render(n, out);
      expected.text += out.text();
    }
    while (announced < 4) expected.announced.emplace_back(++announced, expected.text.size());

    // Scratch too small for any part, enough for some, enough for all.
    for (const std::size_t scratch_size :
         {std::size_t{0}, std::size_t{70000}, std::size_t{4} << 20}) {
      // The filler would show up as a mismatch if scratch bytes that no part wrote reached the
      // text.
      std::vector<char> scratch(scratch_size, '#');
      for (const unsigned helpers : {0U, 1U, 2U, 3U, 7U}) {
        SCOPED_TRACE(::testing::Message() << parts->count() << " parts, " << helpers
                                          << " helpers, scratch " << scratch_size);
        const Written got = write_with(*parts, helpers, scratch);
        EXPECT_EQ(got.text.size(), expected.text.size());
        EXPECT_TRUE(got.text == expected.text);
        EXPECT_EQ(got.announced, expected.announced);
      }
    }
  }
}

TEST(WriteParts, AFailedPartReachesTheCaller) {
  for (const int throw_at : {0, 1, 2, 5, 40, 99}) {
    for (const unsigned helpers : {0U, 1U, 3U}) {
      SCOPED_TRACE(::testing::Message() << "part " << throw_at << ", " << helpers << " helpers");
      const NumberedParts parts(100, throw_at);
      LineWriter out(LineEnd::crlf);
      // Declared last and so destroyed first, while the parts and the writer are still there for
      // its jobs.
      exec::Pool pool(helpers);
      EXPECT_THROW(write_parts(parts, out, [](int) {}, {.pool = &pool}), std::runtime_error);
    }
  }
}

TEST(WriteParts, StreamedToAFile) {
  const Model m{80, 2, 3, 250};
  const Filled f = fill(m, 2);
  const Figures figures = figures_of(m, f);
  const ReportParts parts(figures, {3, 7});
  const Written expected = write_with(parts, 0);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    // The block ends the life of the writer and the pool before the file is read back; the flush
    // inside it tells whether the writing succeeded.
    LineWriter out(LineEnd::crlf, file, std::size_t{1} << 20);
    exec::Pool pool(1);
    write_parts(parts, out, [](int) {}, {.pool = &pool});
    EXPECT_TRUE(out.flush());
  }
  // One byte more than expected lets a file that is too long show: for 10 expected bytes, a file
  // of 12 reads as 11.
  std::string text(expected.text.size() + 1, '\0');
  std::rewind(file);
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);
  EXPECT_TRUE(text == expected.text);
  EXPECT_EQ(text.size(), expected.text.size());
}

}  // namespace
}  // namespace keduza::report
