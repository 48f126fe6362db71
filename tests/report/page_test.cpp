// The HTML page: well-formed and self-contained for every shape of run, and
// every number on it reads back to the report's float bit for bit.
#include "report/page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "budget/figures.hpp"
#include "budget/legacy_figures.hpp"
#include "budget/presence.hpp"
#include "budget/tables.hpp"
#include "budget/terms.hpp"
#include "budget/volumes.hpp"
#include "budget/workers.hpp"
#include "exec/pool.hpp"
#include "report/page_parts.hpp"
#include "report/values.hpp"
#include "support/block_values.hpp"
#include "support/budget_writer.hpp"
#include "support/page_support.hpp"
#include "support/process.hpp"

namespace keduza::report {
namespace {

using keduza::testing::model_values;
using keduza::testing::ModelValues;
using keduza::testing::region_values;
using keduza::testing::RegionValues;
using keduza::testing::run_process;
using keduza::testing::ScratchDir;

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

// One figure as the checker lists it: the printed text, kept unparsed so that a test can read it
// as float or double, and the class, empty when the line has no third field.
struct Shown {
  std::string value;
  std::string cls;
};

// Result of one checker run. The values are a multimap because the page may print the same figure
// in several places, and each occurrence has to be checked. Look at ok first: error explains a
// false one.
struct Checked {
  bool ok = false;
  std::string error;
  std::multimap<std::string, Shown> values;  // key -> value as printed, class
  int svgs = 0;
};

// Runs the checker on the page; it parses it as XML and lists its values.
Checked check(const std::string& page) {
  Checked c;
  const std::string python = keduza::testing::find_program("python3");
  if (python.empty()) {
    c.error = "python3 not found";
    return c;
  }
  ScratchDir dir;
  keduza::testing::write_file(dir.file("page.html"), page);
  const auto r =
      run_process({python, std::string(KEDUZA_SOURCE_DIR) + "/tests/report/page_check.py",
                   dir.file("page.html").string()},
                  "");
  c.ok = r.status == 0;
  c.error = r.err;
  std::string_view out = r.out;
  while (!out.empty()) {
    const auto end = out.find('\n');
    const std::string_view line = out.substr(0, end);
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
    const auto t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    const auto t2 = line.find('\t', t1 + 1);
    const std::string key(line.substr(0, t1));
    const std::string value(line.substr(t1 + 1, t2 == std::string_view::npos ? t2 : t2 - t1 - 1));
    if (key == "svg") {
      c.svgs = std::stoi(value);
      continue;
    }
    c.values.emplace(key,
                     Shown{value, t2 == std::string_view::npos ? std::string()
                                                               : std::string(line.substr(t2 + 1))});
  }
  return c;
}

// Deterministic values over many magnitudes, most needing all nine digits.
class Values {
 public:
  explicit Values(std::uint32_t seed) : state_(seed) {}
  // Returns a positive number between 2^-18 and 2^28, so a zero in the filled tables comes from a
  // slot left out or set on purpose, not from chance.
  float next() {
    // Unsigned arithmetic wraps modulo 2^32, which is well defined, so a seed gives the same
    // sequence on every platform.
    state_ = state_ * 1664525u + 1013904223u;
    // The upper 24 bits fit a float's significand exactly, so this is a multiple of 2^-24 in the
    // range from 0 up to but not including 1.
    const auto mantissa = static_cast<float>(state_ >> 8) / static_cast<float>(1u << 24);
    // Gives -6 to 9; tripled in the next step, the powers of two run from -18 to 27.
    const int exponent = static_cast<int>((state_ >> 3) % 16) - 6;
    return std::ldexp(1.0f + mantissa, exponent * 3);
  }

 private:
  std::uint32_t state_;
};

// Describes one synthetic run. The defaults let a designated initialiser name just the fields that
// matter, in the order they are declared here.
struct Case {
  // Becomes the suffix of the parameterised test's name, so the entries of cases() need unique
  // names made of letters, digits and underscores.
  std::string name;
  int nreg = 0;
  int steps = 1;
  bool times = false;                   // steps carry a total time
  bool non_finite = false;              // NaN and infinities in the tables
  bool dense_flows = false;             // every pair of regions exchanges water
  std::vector<std::string> names{};     // region names
  std::vector<std::string> warnings{};  // the run's warnings
};

// Fills the tables of one step: every region in two layers, flows between neighbours.
void fill(budget::Accumulators& acc, const Case& c, int step) {
  // The seed depends on step and region count, so steps differ from each other but a rerun builds
  // the same tables.
  Values v(static_cast<std::uint32_t>(step * 7919 + c.nreg));
  for (int r = 1; r <= c.nreg; ++r) {
    for (int k = 1; k <= 2; ++k) {
      for (int t = 1; t <= budget::term_slots; ++t) {
        // Layers 1 and 2 give consecutive sums, which cannot both be multiples of 3, so a slot
        // empty in one layer is filled in the other. For region 1, term 1, layer 1 is skipped (sum
        // 3) and layer 2 is filled (sum 4).
        if ((r + t + k) % 3 == 0) continue;  // some slots stay zero
        acc.budget_in(k, t, r) = v.next();
        acc.budget_out(k, t, r) = v.next();
      }
    }
    for (int j = 1; j <= c.nreg; ++j) {
      if (j == r) continue;
      // Besides the neighbours, each region feeds the one ten further on, if there is one, which
      // puts cells away from the diagonal. The diagonal itself stays zero.
      if (c.dense_flows || j == r + 1 || j == r - 1 || j == r + 10) acc.flows(r, j) = v.next();
    }
  }
  for (int t = 1; t <= budget::term_slots; ++t) {
    acc.total_in(t) = v.next();
    acc.total_out(t) = v.next();
  }
  // These fixed values must come after the loop above, which writes every slot of the totals.
  acc.total_in(9) = 0.0f;  // a row of zeros
  acc.total_out(9) = 0.0f;
  // Negative zero equals zero under ==, so just the bitwise comparison can tell whether the sign
  // survived.
  acc.total_out(7) = -0.0f;
  acc.total_in(12) = 1e-45f;  // the smallest subnormal
  // The slots below belong to regions 1 to 3, so a smaller run stays finite.
  if (c.non_finite && c.nreg >= 3) {
    acc.budget_in(1, 1, 1) = nan_f;
    acc.budget_out(1, 7, 2) = inf_f;
    acc.budget_in(2, 9, 3) = -inf_f;
    acc.flows(1, 2) = nan_f;
    acc.flows(2, 3) = inf_f;
    acc.total_in(8) = inf_f;
    acc.total_out(10) = nan_f;
  }
}

// Adds the tables of a step as the dialogue's figures of regions 1..nreg, each
// present in every layer.
void add_tables(PageInput& page, const budget::Accumulators& acc, int nlay, int nreg,
                std::int32_t kper, std::int32_t kstp, std::optional<double> time) {
  // Lays out one row of nreg cells per layer, each region once: two layers of three regions give 1
  // 2 3 1 2 3. That is how every region gets to be present in each layer.
  std::vector<std::int32_t> zones;
  for (int k = 1; k <= nlay; ++k) {
    for (int r = 1; r <= nreg; ++r) zones.push_back(r);
  }
  // With no regions the zone list is empty, but the row length passed on is kept at 1 or more.
  const budget::Presence present(zones, std::max(nreg, 1), 1, nlay, nreg);
  add_page_step(page, budget::LegacyFigures(acc, present), {{kper, kstp}, time});
}

// The page's input, and what a run would have seen: every step's blocks and flows.
struct Built {
  PageInput page;
  std::vector<ModelValues> model;                  // per step
  std::vector<std::vector<RegionValues>> regions;  // per step
  std::vector<std::vector<float>> flows;           // per step, (from-1) + nreg*(to-1)
};

// Steps count from 1 and lie 28800 apart: step 1 ends at 28800, step 3 at 86400. The expected
// volumes call this again, so the page and the reference see identical doubles.
std::optional<double> time_of(const Case& c, int s) {
  return c.times ? std::optional<double>(86400.0 * s / 3) : std::nullopt;
}

Built build(const Case& c) {
  Built b;
  PageInput& page = b.page;
  // Both file names contain characters that are special in markup, so every page built here also
  // exercises escaping outside the region names.
  page.zone_file = "zones <&>.txt";
  page.budget_file = "budget \"0\".bin";
  page.grid = budget::Grid{12, 10, 2};
  page.names = c.names;
  page.warnings = c.warnings;
  auto acc = std::make_unique<budget::Accumulators>();
  for (int s = 1; s <= c.steps; ++s) {
    // The tables are reused from step to step. Without clearing, the slots that fill skips would
    // keep the previous step's values.
    acc->clear();
    fill(*acc, c, s);
    // Ten steps make a period: step 10 is period 1 step 10, step 11 is period 2 step 1, and step
    // 450 is period 45 step 10.
    add_tables(page, *acc, 2, c.nreg, 1 + (s - 1) / 10, 1 + (s - 1) % 10, time_of(c, s));
    b.model.push_back(model_values(acc->total_in, acc->total_out));
    b.regions.emplace_back();
    for (int r = 1; r <= c.nreg; ++r)
      b.regions.back().push_back(region_values(acc->budget_in, acc->budget_out, 2, r));
    b.flows.emplace_back();
    // The receiving region is the outer loop, which gives the index (from-1) + nreg*(to-1). With
    // three regions, the flow from 2 to 1 is element 1.
    for (int to = 1; to <= c.nreg; ++to) {
      for (int from = 1; from <= c.nreg; ++from) b.flows.back().push_back(acc->flows(from, to));
    }
  }
  return b;
}

// Builds the prefix of a figure's key, such as "Whole model, period 1 step 2: ". It has to agree
// character for character with the keys that the checker reads off the page.
std::string step_key(std::string_view subject, const PageStep& s) {
  return std::string(subject) + ", period " + std::to_string(s.when.step.period) + " step " +
         std::to_string(s.when.step.step) + ": ";
}

template <class Block>
void block_values(std::map<std::string, float>& e, const std::string& k, const Block& v) {
  for (const auto& row : v.rows) {
    const std::string t(trimmed(row.label));
    e[k + t + " IN"] = row.in;
    e[k + t + " OUT"] = row.out;
    e[k + t + " IN-OUT"] = row.net;
  }
  e[k + "SUM IN"] = v.in();
  e[k + "SUM OUT"] = v.out();
  e[k + "SUM IN-OUT"] = v.net();
  e[k + "DISCREPANCY [%]"] = v.discrepancy();
}

// Separates what may appear from what must. A figure outside values is an error if the page shows
// it; one in values but not in required may be absent.
struct Expected {
  std::map<std::string, float> values;  // every value the page may show, by key
  std::vector<std::string> required;    // the keys it must show
};

// Each key's value, from the report's blocks of every step.
Expected expected_values(const Built& b) {
  Expected x;
  auto& e = x.values;
  const PageInput& page = b.page;
  const bool several = page.steps.size() > 1;
  for (std::size_t n = 0; n < page.steps.size(); ++n) {
    const PageStep& s = page.steps[n];
    const std::string m = step_key("Whole model", s);
    block_values(e, m, b.model[n]);
    // The whole model's sums are demanded for every step, however many there are, while a region's
    // are demanded under the condition below.
    for (const char* w : {"SUM IN", "SUM OUT", "DISCREPANCY [%]"}) x.required.push_back(m + w);
    const int nreg = static_cast<int>(page.region_count());
    for (int r = 1; r <= nreg; ++r) {
      const std::string k = step_key("Region " + std::to_string(r), s);
      block_values(e, k, b.regions[n][static_cast<std::size_t>(r - 1)]);
      const std::size_t points = page.steps.size() * (page.region_count() + 1);
      // The last step is shown in full. Earlier steps of a region are demanded just when the
      // charts are not thinned and the total number of points, steps times regions plus one for
      // the whole model, stays within the limit for hover texts.
      const bool shown =
          n + 1 == page.steps.size() ||
          (several && page.steps.size() <= page::most_points && points <= page::hover_points);
      if (!shown) continue;
      for (const char* w : {"SUM IN", "SUM OUT", "DISCREPANCY [%]"}) x.required.push_back(k + w);
    }
  }
  if (page.steps.empty()) return x;
  const PageStep& last = page.steps.back();
  // Flows need a pair of regions, and the page's matrix belongs to the last step, hence
  // flows.back().
  if (page.region_count() >= 2) {
    const std::size_t n = page.region_count();
    for (std::size_t to = 0; to < n; ++to) {
      for (std::size_t from = 0; from < n; ++from) {
        const float f = b.flows.back()[from + n * to];
        const std::string k = "from " + std::to_string(from + 1) + " to " + std::to_string(to + 1);
        // A zero flow gets no key at all, so a cell drawn for it would fail as unexpected. NaN
        // compares unequal to zero and is therefore kept.
        if (f != 0.0f) {
          e[k] = f;
          x.required.push_back(k);
        }
      }
    }
  }
  (void)last;
  return x;
}

// "Region 3, period 1 step 2 to period 1 step 9, greatest of 8 steps: SUM IN" -> the
// subject, the span's step numbers (1-based) and what.
struct SpanKey {
  std::string subject, what;
  bool high = false;
  bool ok = false;
};

SpanKey span_key(const std::string& key) {
  SpanKey k;
  const auto comma = key.find(", period ");
  const auto to = key.find(" to period ");
  const auto colon = key.find(": ");
  // A single step's key lacks " to period " and a flow's key lacks the period altogether. Both
  // return with ok false, which tells the caller to look the key up exactly.
  if (comma == std::string::npos || to == std::string::npos || colon == std::string::npos) return k;
  k.subject = key.substr(0, comma);
  k.what = key.substr(colon + 2);
  k.high = key.find(", greatest of ") != std::string::npos;
  k.ok = true;
  return k;
}

bool same_bits(float a, float b) {
  // Two NaNs count as the same whatever their sign or payload, as the printed "nan" carries
  // neither. For everything else the bits decide, so 0 and -0 differ.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

std::string flow_key(int from, int to) {
  return "from " + std::to_string(from) + " to " + std::to_string(to);
}

// The flows of the run pair by pair: total volume with times, mean rate without.
std::map<std::string, double> flow_totals(const Built& b, const Case& c) {
  std::map<std::string, double> t;
  const auto n = static_cast<std::size_t>(c.nreg);
  for (std::size_t k = 0; k < n * n; ++k) {
    // The clock starts at 0, so the first step's rate counts for the whole time up to its end.
    // With ends at 28800 and 57600, each rate is multiplied by 28800.
    double sum = 0.0, before = 0.0;
    for (std::size_t s = 0; s < b.flows.size(); ++s) {
      // Widening before the arithmetic matters: the totals are compared bit for bit, so the type
      // and the order of the operations are part of the expectation.
      const double f = double{b.flows[s][k]};
      if (c.times) {
        const double now = *time_of(c, static_cast<int>(s + 1));
        sum += f * (now - before);
        before = now;
      } else {
        sum += f;
      }
    }
    if (!c.times) sum /= static_cast<double>(b.flows.size());
    // Undoes the layout of Built::flows: the remainder is the giving region, the quotient the
    // receiving one. With three regions, element 1 becomes "from 2 to 1".
    t[flow_key(static_cast<int>(k % n) + 1, static_cast<int>(k / n) + 1) +
      (c.times ? ", total volume" : ", mean rate")] = sum;
  }
  return t;
}

// Built once, on first use. The order matters: the escaping test picks the entry at index 4, so
// add new cases at the end.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = [] {
    std::vector<Case> c;
    c.push_back({.name = "NoRegions", .nreg = 0});
    c.push_back({.name = "NoRegionsManySteps", .nreg = 0, .steps = 3});
    c.push_back(
        {.name = "OneRegion", .nreg = 1, .warnings = {"line 3: invalid character <x> & more"}});
    c.push_back({.name = "TwoRegionsManySteps", .nreg = 2, .steps = 6, .times = true});
    // Eleven names for twelve regions, so the last one has no entry at all. Among them are markup,
    // control characters, bytes that are not UTF-8, a three-byte sequence cut short, an empty name
    // and a tab.
    c.push_back({.name = "TwelveRegionsEscapedNames",
                 .nreg = 12,
                 .names = {"<b>bold</b>", "A & B", "\"quoted\"", "it's", "]]>", "\x01\x7f",
                           "bad \xff\xfe utf-8", "\xe2\x82", "caf\xc3\xa9", "", "tab\there"}});
    c.push_back({.name = "TwelveRegionsNonFinite", .nreg = 12, .steps = 3, .non_finite = true});
    // All 30 * 29 = 870 ordered pairs carry water. Two steps without times make the run's flows
    // mean rates instead of volumes.
    c.push_back({.name = "DenseFlows", .nreg = 30, .steps = 2, .dense_flows = true});
    c.push_back({.name = "ManyRegionsManySteps", .nreg = 250, .steps = 31, .times = true});
    // Enough steps to thin the charts, with NaN and infinities among the values from which each
    // span's least and greatest are chosen.
    c.push_back({.name = "ThinnedSteps", .nreg = 3, .steps = 450, .non_finite = true});
    return c;
  }();
  return all;
}

class PageCases : public ::testing::TestWithParam<Case> {};

TEST_P(PageCases, WellFormedAndEveryValueReadsBack) {
  const Case& c = GetParam();
  const Built b = build(c);
  std::string page;
  write_page(b.page, page);
  const Checked checked = check(page);
  ASSERT_TRUE(checked.ok) << checked.error;

  const Expected expected = expected_values(b);
  // A thinned point shows the least or greatest of its span: one of the steps' values.
  std::map<std::string, std::vector<float>> by_what;
  // Drops the step from each key, so that all steps' values of one figure end up together: "Region
  // 3|SUM IN" collects one float per step. Flow keys have no period and are left out.
  for (const auto& [key, v] : expected.values) {
    const auto comma = key.find(", period ");
    const auto colon = key.find(": ");
    if (comma == std::string::npos || colon == std::string::npos) continue;
    by_what[key.substr(0, comma) + "|" + key.substr(colon + 2)].push_back(v);
  }
  // Totals are expected from two steps and two regions on. In a smaller run the map is empty, and
  // a total on the page would fail as an unexpected key.
  const auto totals = b.page.region_count() >= 2 && c.steps > 1 ? flow_totals(b, c)
                                                                : std::map<std::string, double>{};
  for (const auto& [key, shown] : checked.values) {
    const char* end = shown.value.data() + shown.value.size();
    // Totals are sums in double and are printed as such. Reading them back as float would lose
    // digits, so they are handled before the float comparison.
    if (const auto t = totals.find(key); t != totals.end()) {
      double d = 0.0;
      const auto r = std::from_chars(shown.value.data(), end, d);
      // Parsing must consume the whole text; a trailing unit or separator would otherwise go
      // unnoticed.
      ASSERT_TRUE(r.ec == std::errc{} && r.ptr == end) << key << " = " << shown.value;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(d), std::bit_cast<std::uint64_t>(t->second))
          << key << " = " << shown.value;
      continue;
    }
    float v = 0.0f;
    const auto r = std::from_chars(shown.value.data(), end, v);
    ASSERT_TRUE(r.ec == std::errc{} && r.ptr == end) << key << " = " << shown.value;
    if (const SpanKey span = span_key(key); span.ok) {
      // The value may come from any step of the run, not just from the named span. An unknown
      // subject creates an empty list here, and any_of over nothing is false, so it still fails.
      const auto& all = by_what[span.subject + "|" + span.what];
      EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](float x) { return same_bits(x, v); }))
          << key << " = " << shown.value;
      continue;
    }
    const auto it = expected.values.find(key);
    // An assertion, because the iterator is dereferenced right after it.
    ASSERT_NE(it, expected.values.end()) << "unexpected value on the page: " << key;
    EXPECT_TRUE(same_bits(v, it->second)) << key << " = " << shown.value;
  }
  // The loop above covers what the page shows; this one covers what it leaves out. Without it a
  // page with no figures would pass.
  for (const auto& key : expected.required) {
    EXPECT_GT(checked.values.count(key), 0u) << "missing from the page: " << key;
  }
  // The limit is 10 * 2^20 = 10,485,760 bytes, and it applies to every case.
  EXPECT_LT(page.size(), std::size_t{10} << 20) << "bytes";
}

INSTANTIATE_TEST_SUITE_P(Page, PageCases, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// The shortest decimal that reads back to the float, the non-finite ones by name.
TEST(PageNumbers, ShortestRoundTrip) {
  // 16777217 is 2^24 + 1, which a float cannot hold; the literal itself becomes 16777216, and that
  // is what must be printed. The sign of zero is kept, while the sign of NaN is dropped.
  const std::pair<float, std::string_view> cases[] = {{0.0f, "0"},
                                                      {-0.0f, "-0"},
                                                      {1.0f, "1"},
                                                      {0.1f, "0.1"},
                                                      {1e-45f, "1e-45"},
                                                      {16777217.0f, "16777216"},
                                                      {3.4028235e38f, "3.4028235e+38"},
                                                      {nan_f, "nan"},
                                                      {-nan_f, "nan"},
                                                      {inf_f, "inf"},
                                                      {-inf_f, "-inf"},
                                                      {1.0f / 3.0f, "0.33333334"}};
  for (const auto& [v, text] : cases) {
    std::string out;
    append_number(out, v);
    EXPECT_EQ(out, text);
  }
}

// Figures for reading: 4 significant digits, separators from 10,000, exponents at the ends.
TEST(PageNumbers, FiguresForReading) {
  const std::pair<double, std::string_view> figures[] = {{0.0, "0"},
                                                         {-0.0, "0"},
                                                         {19.2, "19.2"},
                                                         {0.71999997, "0.72"},
                                                         {0.13200001, "0.132"},
                                                         {1234.5678, "1235"},
                                                         {12345.678, "12,350"},
                                                         {-1234567.0, "-1,235,000"},
                                                         {999999999.0, "1e+09"},
                                                         {9999.6, "10,000"},
                                                         {0.00012345, "0.0001234"},
                                                         {1.5041922e-05, "1.504e-05"},
                                                         {1.5e-05, "1.5e-05"},
                                                         {3.4028235e38, "3.403e+38"},
                                                         {1e-45, "1e-45"},
                                                         {-3.04e-06, "-3.04e-06"},
                                                         {nan_f, "nan"},
                                                         {-inf_f, "-inf"}};
  for (const auto& [v, text] : figures) {
    std::string out;
    page::figure(out, v);
    EXPECT_EQ(out, text) << v;
  }
  // Floats take a shortcut through their shortest decimal: it must round as the
  // value does, ties of the shortest decimal (1.2345f) and carries (9.9996f) included.
  const auto by_rounding = [](double v) {
    // The value rounded once to 4 significant digits, then laid out.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 3);
    const std::string sci(buf, r.ptr);
    const int exponent = std::stoi(sci.substr(sci.find('e') + 1));
    if (exponent < -4 || exponent >= 9) {
      std::string mant = sci.substr(0, sci.find('e'));
      while (mant.back() == '0') mant.pop_back();
      if (mant.back() == '.') mant.pop_back();
      return mant + sci.substr(sci.find('e'));
    }
    std::string s;
    if (exponent >= 3) {
      for (const char c : sci.substr(0, sci.find('e'))) {
        if (c != '.') s += c;
      }
      s.append(static_cast<std::size_t>(exponent - 3), '0');
    } else {
      r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3 - exponent);
      s.assign(buf, r.ptr);
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    const std::size_t sign = s.front() == '-' ? 1 : 0;
    const std::size_t whole = std::min(s.find('.'), s.size()) - sign;
    for (std::size_t i = whole; whole >= 5 && i > 3; i -= 3) s.insert(sign + i - 3, ",");
    return s;
  };
  std::vector<double> values{1.2345f,  1.2355f,   9.9996f,   99995.0f, 0.00012345f,
                             -1.2345f, 999.95f,   123450.0f, 1.0005f,  8.7654321e8f,
                             1e-38f,   1.17e-38f, 3e38f,     1e-45f,   0.1 + 0.2};
  Values more(17);
  for (int k = 0; k < 200000; ++k) {
    const float f = more.next();
    values.push_back(k % 2 == 0 ? f : -f);
    // Short decimals, many of them ties at the fifth digit.
    values.push_back(static_cast<float>(k) * 0.05f + 0.00005f);
  }
  for (const double v : values) {
    std::string out;
    page::figure(out, v);
    ASSERT_EQ(out, by_rounding(v)) << v;
  }
  const std::pair<float, std::string_view> percents[] = {
      {1.5041922e-05f, "0.00"}, {-1.5e-05f, "0.00"}, {-3.0457f, "-3.05"},
      {12.0f, "12.00"},         {nan_f, "nan"},      {inf_f, "inf"}};
  for (const auto& [v, text] : percents) {
    std::string out;
    page::percent(out, v);
    EXPECT_EQ(out, text) << v;
  }
}

// Axis ticks: multiples of one round step (1, 2 or 5 times a power of ten) that cover the data.
TEST(PageAxes, TicksAreRoundAndCoverTheData) {
  // Each entry gives the data's range, the wished number of ticks and the smallest step allowed.
  // For 1 to 3 with six ticks an even division would fall below 1, which the least of 1 forbids.
  // Ranges of zero width are included and must still yield two ticks.
  const struct {
    double lo, hi;
    int count;
    double least;
  } ranges[] = {{0, 8.32, 5, 0},       {-3.04e-06, 8.32, 5, 0},
                {-104.2, 102.5, 5, 0}, {1, 24, 6, 1},
                {1, 3, 6, 1},          {0, 1e-05, 4, 0},
                {86400, 8.64e6, 6, 0}, {-7.3e-06, 0, 4, 0},
                {5, 5, 5, 0},          {0, 0, 5, 0},
                {-2.5e30, 3e31, 5, 0}, {0.001, 0.0013, 5, 0}};
  for (const auto& r : ranges) {
    const std::vector<double> t = page::round_ticks(r.lo, r.hi, r.count, r.least);
    // An assertion, since t[1] is read below to get the step.
    ASSERT_GE(t.size(), 2u) << r.lo << ".." << r.hi;
    EXPECT_LE(t.front(), r.lo) << r.lo << ".." << r.hi;
    EXPECT_GE(t.back(), r.hi) << r.lo << ".." << r.hi;
    // The count is a wish and not a promise: rounding the step to 1, 2 or 5 may add ticks, and
    // covering both ends may too. For a count of 5 up to 12 are accepted.
    EXPECT_LE(t.size(), static_cast<std::size_t>(2 * r.count + 2)) << r.lo << ".." << r.hi;
    const double step = t[1] - t[0];
    EXPECT_GE(step, r.least);
    // Splits the step into a power of ten and a factor: 0.2 has magnitude 0.1 and factor 2. The
    // small addition keeps a logarithm that lands just under a whole number from being floored one
    // decade too low, which would turn a factor of 1 into 10.
    const double mag = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double m = step / mag;
    EXPECT_TRUE(std::fabs(m - 1) < 1e-9 || std::fabs(m - 2) < 1e-9 || std::fabs(m - 5) < 1e-9)
        << "step " << step;
    for (const double x : t) {
      // Even spacing is not enough; each tick must itself be a multiple of the step. The tolerance
      // is a fraction of the step, so it suits tiny and huge ranges alike.
      EXPECT_NEAR(x / step, std::round(x / step), 1e-6) << x << " not a multiple of " << step;
    }
  }
}

TEST(PageFlows, LogScaleFromSmallestToLargestAndNonFiniteOutsideIt) {
  auto acc = std::make_unique<budget::Accumulators>();
  // These two set the ends of the scale, 0 and 3 in log10. The value 31 lies at 1.491 / 3 = 0.497,
  // just below the middle, and so in q3, the fourth of the eight classes. The negative flow has no
  // logarithm and shares qx with NaN and infinity.
  acc->flows(1, 2) = 1.0f;
  acc->flows(2, 1) = 1000.0f;
  acc->flows(1, 3) = 31.0f;  // log10 1.49: the middle of the scale
  acc->flows(3, 1) = nan_f;
  acc->flows(2, 3) = inf_f;
  acc->flows(3, 2) = -5.0f;
  PageInput input;
  add_tables(input, *acc, 1, 3, 1, 1, std::nullopt);
  std::string page;
  write_page(input, page);
  const Checked checked = check(page);
  ASSERT_TRUE(checked.ok) << checked.error;
  // Returns the class of the first cell listed for the pair, or a marker that no cell exists,
  // which is what the diagonal check relies on.
  const auto cls = [&](int from, int to) {
    const auto it = checked.values.find(flow_key(from, to));
    return it == checked.values.end() ? std::string("(none)") : it->second.cls;
  };
  EXPECT_EQ(cls(1, 2), "q0");
  EXPECT_EQ(cls(2, 1), "q7");
  EXPECT_EQ(cls(1, 3), "q3");
  EXPECT_EQ(cls(3, 1), "qx");
  EXPECT_EQ(cls(2, 3), "qx");
  EXPECT_EQ(cls(3, 2), "qx");
  EXPECT_EQ(cls(1, 1), "(none)");  // no flow: no cell
  // The legend runs from 1 to 1000, untouched by the values outside the scale.
  const auto legend = page.find("aria-label=\"colour scale\"");
  ASSERT_NE(legend, std::string::npos);
  // Cuts out the legend's drawing alone, because "nan" and "inf" do occur elsewhere on this page
  // as values of its cells.
  const std::string_view svg =
      std::string_view(page).substr(legend, page.find("</svg>", legend) - legend);
  EXPECT_NE(svg.find(">1</text>"), std::string_view::npos);
  EXPECT_NE(svg.find(">1000</text>"), std::string_view::npos);
  EXPECT_EQ(svg.find("nan"), std::string_view::npos);
  EXPECT_EQ(svg.find("inf"), std::string_view::npos);
}

// The map names its regions on both axes and in its tooltips, and says what its diagonal is.
TEST(PageFlows, NamesOnTheMapAndTheDiagonalExplained) {
  // The second region's empty name makes its label the bare number, while the first one's markup
  // has to come out escaped in labels, tooltips and table.
  const Case c{.name = "n", .nreg = 4, .steps = 2, .names = {"North <1>", "", "South", "East"}};
  const Built b = build(c);
  std::string page;
  write_page(b.page, page);
  const auto map = page.find("aria-label=\"flows between regions\"");
  // The search result must be checked before it is used, as substr throws when its start lies past
  // the end.
  ASSERT_NE(map, std::string::npos);
  const std::string_view svg = std::string_view(page).substr(map, page.find("</svg>", map) - map);
  for (const std::string_view label :
       {">1 North &lt;1&gt;</text>", ">2</text>", ">3 South</text>"}) {
    // once across the top, once down the side
    const auto first = svg.find(label);
    ASSERT_NE(first, std::string_view::npos) << label;
    EXPECT_NE(svg.find(label, first + 1), std::string_view::npos) << label;
  }
  EXPECT_NE(svg.find("from 1 (North &lt;1&gt;) into 2"), std::string_view::npos);
  EXPECT_NE(svg.find("Region 3 (South) and itself: not a flow"), std::string_view::npos);
  EXPECT_NE(page.find("the grey diagonal is a region and itself, not a flow"), std::string::npos);
  // The largest flows of the run beside it, named.
  EXPECT_NE(page.find("Largest flows of the run"), std::string::npos);
  EXPECT_NE(page.find("<td>1 (North &lt;1&gt;)</td>"), std::string::npos);
}

// Region discrepancies: a row for each region, ordered by magnitude (non-finite
// first) in the sorted view, and marked from 1 % on.
TEST(PageRegions, DiscrepancyOrderAndMarks) {
  auto acc = std::make_unique<budget::Accumulators>();
  const float in_out[][2] = {
      {100.5f, 100.0f}, {97.0f, 100.0f}, {nan_f, 1.0f}, {101.5f, 100.0f}, {0.0f, 0.0f}};
  for (int r = 1; r <= 5; ++r) {
    acc->budget_in(1, 9, r) = in_out[r - 1][0];
    acc->budget_out(1, 9, r) = in_out[r - 1][1];
  }
  PageInput input;
  add_tables(input, *acc, 1, 5, 1, 1, std::nullopt);
  std::string page;
  write_page(input, page);
  const Checked checked = check(page);
  ASSERT_TRUE(checked.ok) << checked.error;
  // discrepancies: 0.4988, -3.0457, nan, 1.4888, 0
  const bool marked[] = {false, true, true, true, false};
  const int disc_rank[] = {3, 1, 0, 2, 4};
  const std::string_view shown[] = {"0.50", "-3.05", "nan", "1.49", "0.00"};
  for (int r = 1; r <= 5; ++r) {
    const auto range = checked.values.equal_range("Region " + std::to_string(r) +
                                                  ", period 1 step 1: DISCREPANCY [%]");
    ASSERT_NE(range.first, range.second);
    std::size_t in_rows = 0;
    for (auto it = range.first; it != range.second; ++it) {
      // The regions table's row carries the tooltip and its cell the mark (below).
      if (it->second.cls == "tr") {
        ++in_rows;
        continue;
      }
      EXPECT_EQ(it->second.cls.find("bad") != std::string::npos, marked[r - 1]) << "region " << r;
    }
    EXPECT_EQ(in_rows, 1u) << "region " << r;
    const std::string start = "--d:" + std::to_string(disc_rank[r - 1]) +
                              "\"><span class=\"c1\" role=\"cell\"><a href=\"#r" +
                              std::to_string(r) + "\">";
    const auto at = page.find(start);
    ASSERT_NE(at, std::string::npos) << start;
    const std::string row = page.substr(at, page.find("</div>", at) - at);
    const std::string cell = std::string(marked[r - 1] ? "<span class=\"c6 bad\" role=\"cell\">"
                                                       : "<span class=\"c6\" role=\"cell\">") +
                             std::string(shown[r - 1]) + "</span>";
    EXPECT_NE(row.find(cell), std::string::npos) << cell << "\n" << row;
  }
}

// The headline answers "is it closed?": the worst discrepancies over every step,
// linked, and the counts within 1 %; a closed model's discrepancy axis keeps
// its least span, and a term of rounding size reads 0 with its exact value kept.
TEST(PageHeadline, WorstDiscrepanciesCountsLeastSpanAndTinyFigures) {
  auto acc = std::make_unique<budget::Accumulators>();
  PageInput input;
  for (int step = 1; step <= 3; ++step) {
    acc->clear();
    for (int r = 1; r <= 3; ++r) {
      acc->budget_in(1, 1, r) = 100.0f;
      acc->budget_out(1, 1, r) = r == 2 && step == 2 ? 90.0f : r == 3 && step == 3 ? 98.5f : 100.0f;
    }
    acc->total_in(1) = 300.0f;
    acc->total_out(1) = 300.0f;
    acc->total_in(2) = 1e-7f;  // below 1e-6 % of 300
    acc->total_out(2) = 1e-7f;
    add_tables(input, *acc, 1, 3, 1, step, 10.0 * step);
  }
  std::string page;
  write_page(input, page);
  const Checked checked = check(page);
  ASSERT_TRUE(checked.ok) << checked.error;
  const auto head = page.find("<div class=\"headline\"");
  ASSERT_NE(head, std::string::npos);
  EXPECT_LT(head, page.find("<dl class=\"meta\">")) << "the headline comes first";
  const std::string headline = page.substr(head, page.find("</div>", head) - head);
  for (const std::string_view s :
       {"3 regions of a grid of", "over 3 steps", "Worst discrepancy of a region: <strong",
        "<a href=\"#r2\">Region 2</a>, period 1 step 2", "Within 1 %: 3 of 3 steps",
        "1 of 3 regions in every step"}) {
    EXPECT_NE(headline.find(s), std::string::npos) << s << "\n" << headline;
  }
  // The region's worst figure is the one of its table, bit for bit.
  const auto worst = checked.values.equal_range("Region 2, period 1 step 2: DISCREPANCY [%]");
  ASSERT_NE(worst.first, worst.second);
  EXPECT_NE(headline.find("DISCREPANCY [%] = " + worst.first->second.value + "\">10.53 %"),
            std::string::npos)
      << headline;
  EXPECT_NE(headline.find("class=\"bad\""), std::string::npos) << "10 % is marked";

  // The whole model closes exactly: its discrepancy chart spans -0.1 % to 0.1 %.
  const auto model = page.find("<section id=\"model\">");
  const auto chart = page.find("aria-label=\"discrepancy over time\"", model);
  ASSERT_NE(chart, std::string::npos);
  const std::string svg = page.substr(chart, page.find("</svg>", chart) - chart);
  EXPECT_NE(svg.find(">-0.1</text>"), std::string::npos) << svg.substr(0, 800);
  EXPECT_NE(svg.find(">0.1</text>"), std::string::npos);

  // CONSTANT HEAD's 1e-07 shows as 0; its tooltip keeps the float.
  const auto row = page.find("CONSTANT HEAD&#10;IN = 1e-07", model);
  ASSERT_NE(row, std::string::npos);
  const std::string tr = page.substr(row, page.find("</tr>", row) - row);
  EXPECT_NE(tr.find("<td>0</td><td>0</td>"), std::string::npos) << tr;
}

// The headline's worst whole-model discrepancy is the report's figure of that
// step, bit for bit: the model block's PERCENT DISCREPANCY of the same step
// figures (the float the report prints and the CSV's sums make), and the step
// is the one whose figure is largest in size, a negative one included.
TEST(PageHeadline, WorstWholeModelDiscrepancyIsTheReportsOfThatStep) {
  auto acc = std::make_unique<budget::Accumulators>();
  const std::vector<std::int32_t> zones{1, 2};
  const budget::Presence present(zones, 2, 1, 1, 2);
  PageInput input;
  float want = 0.0f;
  std::int32_t want_step = 0;
  const float outs[] = {300.0f, 301.5f, 303.75f, 299.0f};  // step 3 is the worst, IN < OUT
  for (std::int32_t step = 1; step <= 4; ++step) {
    acc->clear();
    for (int r = 1; r <= 2; ++r) {
      acc->budget_in(1, 1, r) = 150.0f;
      acc->budget_out(1, 1, r) = 150.0f;
    }
    acc->total_in(1) = 300.0f;
    acc->total_out(1) = outs[step - 1];
    const budget::LegacyFigures figures(*acc, present);
    std::vector<budget::Figure> rows(budget::term_slots + 1);
    const float d = figures.model_block(rows).discrepancy;
    if (std::fabs(d) > std::fabs(want)) {
      want = d;
      want_step = step;
    }
    add_page_step(input, figures, {{1, step}, 10.0 * step});
  }
  ASSERT_EQ(want_step, 3);
  ASSERT_LT(want, -1.0f);
  std::string page;
  write_page(input, page);
  const auto head = page.find("<div class=\"headline\"");
  ASSERT_NE(head, std::string::npos);
  const std::string headline = page.substr(head, page.find("</div>", head) - head);
  std::string exact;
  append_number(exact, want);
  const std::string line = "Whole model, period 1 step 3: DISCREPANCY [%] = " + exact + "\">";
  const auto at = headline.find(line);
  ASSERT_NE(at, std::string::npos) << line << "\n" << headline;
  EXPECT_NE(headline.find("(<a href=\"#model\">whole model</a>)", at), std::string::npos)
      << headline;
  // The model's own table of that step shows the same float.
  EXPECT_NE(page.find(line, page.find("<section id=\"model\">")), std::string::npos);
}

// sRGB "#rrggbb" to OKLab.
std::array<double, 3> oklab(std::string_view hex) {
  std::array<double, 3> c{};
  for (int k = 0; k < 3; ++k) {
    int v = 0;
    std::from_chars(hex.data() + 1 + 2 * k, hex.data() + 3 + 2 * k, v, 16);
    const double x = v / 255.0;
    c[static_cast<std::size_t>(k)] = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  }
  const double l = std::cbrt(0.4122214708 * c[0] + 0.5363325363 * c[1] + 0.0514459929 * c[2]);
  const double m = std::cbrt(0.2119034982 * c[0] + 0.6806995451 * c[1] + 0.1073969566 * c[2]);
  const double s = std::cbrt(0.0883024619 * c[0] + 0.2817188376 * c[1] + 0.6299787005 * c[2]);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Every term keeps one colour on the whole page, and the colours of a run's
// terms (14 here, the dialogue's rows) lie pairwise apart, "others" included.
TEST(PageColours, OneColourPerTermPairwiseApart) {
  const Built b = build({.name = "colours", .nreg = 12, .steps = 4});
  std::string page;
  write_page(b.page, page);
  std::map<std::string, std::string> fill;  // class -> colour
  for (std::size_t at = page.find("{fill:#"); at != std::string::npos;
       at = page.find("{fill:#", at + 1)) {
    const auto dot = page.rfind('.', at);
    fill[page.substr(dot + 1, at - dot - 1)] = page.substr(at + 6, 7);
  }
  std::map<std::string, std::string> class_of;  // term -> class, from every swatch
  std::size_t swatches = 0;
  for (std::size_t at = page.find("<span class=\"sw "); at != std::string::npos;
       at = page.find("<span class=\"sw ", at + 1)) {
    const auto start = at + 16;
    const std::string cls = page.substr(start, page.find('"', start) - start);
    const auto name_at = page.find("</span>", start) + 7;
    const auto end = page.find_first_of("<&", name_at);
    std::string term = page.substr(name_at, end - name_at);
    if (const auto blank = term.find(" 0"); blank != std::string::npos) term.resize(blank);
    if (const auto digit = term.find_last_not_of("0123456789.,e-+ "); digit != std::string::npos)
      term.resize(digit + 1);
    const auto [it, added] = class_of.try_emplace(term, cls);
    EXPECT_EQ(it->second, cls) << term << " has two colours";
    ++swatches;
  }
  EXPECT_GT(swatches, 12u);
  std::vector<std::string> used;
  for (const auto& [term, cls] : class_of) used.push_back(fill.at(cls));
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  EXPECT_GE(used.size(), 12u);
  for (std::size_t i = 0; i < used.size(); ++i) {
    for (std::size_t j = i + 1; j < used.size(); ++j) {
      const auto a = oklab(used[i]), c = oklab(used[j]);
      const double d = std::hypot(a[0] - c[0], a[1] - c[1], a[2] - c[2]);
      EXPECT_GE(d, page::min_colour_distance) << used[i] << " and " << used[j];
    }
  }
}

// How much flows from A to B over time: each region's net exchange with its
// neighbours at the selected step in the text, over time as lines (the largest
// five named, the rest as "others"), and the run's largest flows over time.
TEST(PageFlows, EachRegionsExchangeWithItsNeighbours) {
  const Built b = build({.name = "neighbours", .nreg = 14, .steps = 3, .dense_flows = true});
  std::string page;
  write_page(b.page, page);
  ASSERT_TRUE(check(page).ok);
  const auto section = page.find("<section class=\"region\" id=\"r3\">");
  ASSERT_NE(section, std::string::npos);
  const std::string r3 = page.substr(section, page.find("</section>", section) - section);
  // Region 3 exchanges water with all 13 others: each a row, In from it and Out to it.
  const std::vector<float>& last = b.flows.back();  // (from-1) + nreg*(to-1)
  const auto at = [&](int from, int to) {
    return last[static_cast<std::size_t>(from - 1 + 14 * (to - 1))];
  };
  for (int other = 1; other <= 14; ++other) {
    if (other == 3) continue;
    std::string row = "<a href=\"#r" + std::to_string(other) + "\">";
    EXPECT_NE(r3.find(row), std::string::npos) << other;
    std::string net;
    page::figure(net, double{at(other, 3)} - double{at(3, other)});
    std::string in;
    page::figure(in, double{at(other, 3)});
    const std::string cells = ">" + in + "</td>";
    EXPECT_NE(r3.find(cells), std::string::npos) << other << ": " << cells;
    EXPECT_NE(r3.find("<td>" + net + "</td></tr>"), std::string::npos) << other << ": net " << net;
  }
  const auto chart = r3.find("aria-label=\"net exchange with each neighbour over time\"");
  ASSERT_NE(chart, std::string::npos);
  const std::string svg = r3.substr(chart, r3.find("</figure>", chart) - chart);
  std::size_t lines = 0;
  for (auto p = svg.find("<polyline"); p != std::string::npos; p = svg.find("<polyline", p + 1))
    ++lines;
  EXPECT_EQ(lines, 6u) << "five neighbours named, the other eight as one";
  EXPECT_NE(svg.find("others (8)"), std::string::npos);
  EXPECT_NE(page.find("aria-label=\"the largest flows over time\""), std::string::npos);
}

// Hands take(zone, path) the outline of every region in the zone map of
// `layer` (zone: its zone number, from the path's class); false when the page
// has no map of that layer.
bool each_zone_path(const std::string& page, int layer, std::span<const std::int32_t> zones,
                    const std::function<void(int, const std::string&)>& take) {
  const auto at = page.find("aria-label=\"zones of layer " + std::to_string(layer) + "\"");
  if (at == std::string::npos) return false;
  const std::string svg = page.substr(at, page.find("</svg>", at) - at);
  for (auto p = svg.find("<path class=\"z"); p != std::string::npos;
       p = svg.find("<path class=\"z", p + 1)) {
    const int zone = zones[static_cast<std::size_t>(std::stoi(svg.substr(p + 14)))];
    const auto d = svg.find("d=\"", p) + 3;
    take(zone, svg.substr(d, svg.find('"', d) - d));
  }
  return true;
}

// The zone map counts, per region and layer, the zone file's cells: read back
// from the shapes' paths; cells of zone 0 and of zones that are no region stay blank.
TEST(PageZoneMap, CellsPerZoneMatchTheZoneFile) {
  auto acc = std::make_unique<budget::Accumulators>();
  PageInput input;
  add_tables(input, *acc, 2, 3, 1, 1, std::nullopt);
  input.grid = budget::Grid{7, 6, 2};
  // Zones 1..3 in a pattern with holes, zone 0 and a zone 9 that is no region.
  for (int k = 0; k < 2; ++k) {
    for (int r = 0; r < 6; ++r) {
      for (int c = 0; c < 7; ++c) {
        const int z = (c + r * 3 + k) % 11 == 0 ? 0
                      : c == 6 && r == 2        ? 9
                                                : 1 + (c / 3 + r / 2 + k) % 3;
        input.map.zones.push_back(z);
      }
    }
  }
  std::string page;
  write_page(input, page);
  ASSERT_TRUE(check(page).ok);
  for (int k = 0; k < 2; ++k) {
    std::map<int, int> want, got;
    for (int i = 0; i < 42; ++i) {
      const int z = input.map.zones[static_cast<std::size_t>(k * 42 + i)];
      if (z >= 1 && z <= 3) ++want[z];
    }
    ASSERT_TRUE(each_zone_path(page, k + 1, input.zones, [&](int zone, const std::string& path) {
      // Each piece "Mx yhWvHh-Wz": a block of W x H cells.
      for (std::size_t m = path.find('M'); m != std::string::npos; m = path.find('M', m + 1)) {
        const auto h = path.find('h', m), v = path.find('v', m);
        got[zone] += std::stoi(path.substr(h + 1)) * std::stoi(path.substr(v + 1));
      }
    }));
    EXPECT_EQ(got, want) << "layer " << k + 1;
  }
  // To scale with the cells' widths: each zone's area in px^2 is that of its cells.
  input.map.delr = {1, 2, 3, 1, 1, 4, 2};
  input.map.delc = {2, 1, 1, 3, 1, 1};
  page.clear();
  write_page(input, page);
  ASSERT_TRUE(check(page).ok);
  const double scale = 540.0 / 14.0;  // px per unit: the rows' 9 units stay under 900 px
  for (int k = 0; k < 2; ++k) {
    std::map<int, double> want, got;
    for (int i = 0; i < 42; ++i) {
      const int z = input.map.zones[static_cast<std::size_t>(k * 42 + i)];
      if (z >= 1 && z <= 3) {
        want[z] += input.map.delr[static_cast<std::size_t>(i % 7)] *
                   input.map.delc[static_cast<std::size_t>(i / 7)] * scale * scale;
      }
    }
    ASSERT_TRUE(each_zone_path(page, k + 1, input.zones, [&](int zone, const std::string& path) {
      // Each piece "Mx0 y0Hx1Vy1Hx0z".
      for (std::size_t m = path.find('M'); m != std::string::npos; m = path.find('M', m + 1)) {
        const double x0 = std::stod(path.substr(m + 1));
        const double y0 = std::stod(path.substr(path.find(' ', m) + 1));
        const double x1 = std::stod(path.substr(path.find('H', m) + 1));
        const double y1 = std::stod(path.substr(path.find('V', m) + 1));
        got[zone] += (x1 - x0) * (y1 - y0);
      }
    }));
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [zone, area] : want) {
      EXPECT_NEAR(got[zone], area, area * 0.01) << "layer " << k + 1 << " zone " << zone;
    }
  }
  // Without a plan the map says why.
  input.map.no_plan = "no rows and columns";
  page.clear();
  write_page(input, page);
  EXPECT_NE(page.find("No map of the zones: no rows and columns."), std::string::npos);
}

// Several runs: the first drawn in full, every run's whole-model discrepancy
// (each step's while few) and each region's nets by run, bit for bit.
TEST(PageRuns, DiscrepanciesAndNetsOfEveryRun) {
  struct Run {
    std::string name;
    int steps;
    int seed;  // varies the values from run to run
  };
  const std::vector<Run> runs{
      {"base", 2, 0}, {"left out", 0, 0}, {"wet <year>", 3, 5}, {"long", listed_run_steps + 2, 9}};
  const int nreg = 3;
  std::vector<std::int32_t> cells;
  for (int k = 1; k <= 2; ++k) {
    for (int r = 1; r <= nreg; ++r) cells.push_back(r);
  }
  const budget::Presence present(cells, nreg, 1, 2, nreg);
  auto acc = std::make_unique<budget::Accumulators>();
  PageInput input;
  input.grid = budget::Grid{3, 1, 2};
  struct Want {
    std::string worst, region2_storage;
  };
  std::vector<Want> want;
  std::vector<budget::Figure> rows(budget::term_slots + 8);
  for (const Run& run : runs) {
    begin_page_run(input, run.name, run.name + ".bin");
    if (run.steps == 0) continue;
    float worst = 0.0f;
    Want w;
    for (int s = 1; s <= run.steps; ++s) {
      acc->clear();
      fill(*acc, Case{.name = "", .nreg = nreg + run.seed}, s);
      const budget::LegacyFigures figures(*acc, present);
      add_page_step(input, figures, {{1, s}, std::nullopt});
      const float d = figures.model_block(rows).discrepancy;
      if (s == 1 || std::fabs(d) > std::fabs(worst)) worst = d;
      const budget::Block b = figures.region_block(1, rows);
      w.region2_storage.clear();
      append_number(w.region2_storage, b.rows[0].net);
    }
    append_number(w.worst, worst);
    want.push_back(w);
  }
  ASSERT_EQ(input.runs.size(), 3u) << "a run without steps is dropped";
  EXPECT_EQ(input.steps.size(), 2u) << "only the first run's steps are kept in full";
  EXPECT_EQ(input.budget_file, "");
  std::string page;
  write_page(input, page);
  const Checked c = check(page);
  ASSERT_TRUE(c.ok) << c.error;
  const std::vector<std::string> names{"base", "wet <year>", "long"};
  const std::vector<std::string> shown{"base", "wet &lt;year&gt;", "long"};
  for (std::size_t r = 0; r < names.size(); ++r) {
    const std::string steps = std::to_string(runs[r == 0 ? 0 : r + 1].steps);
    // The worst discrepancy in the runs table, of the run's steps.
    EXPECT_NE(page.find("<tr><td>" + shown[r] + "</td><td class=\"num\">" + steps + "</td>"),
              std::string::npos)
        << names[r];
    EXPECT_NE(page.find(": DISCREPANCY [%] = " + want[r].worst + "\">"), std::string::npos)
        << names[r];
    // Region 2's STORAGE net of the run's last step, beside the other runs'.
    EXPECT_NE(page.find("title=\"Region 2, " + shown[r] + ", period 1 step " + steps +
                        ": STORAGE IN-OUT = " + want[r].region2_storage + "\""),
              std::string::npos)
        << names[r];
  }
  // Each step listed while a run has few, none past listed_run_steps: the
  // runs table names a run's step once for its worst and once per step listed.
  const auto at = page.find("<section id=\"runs\">");
  ASSERT_NE(at, std::string::npos);
  const std::string table = page.substr(at, page.find("</section>", at) - at);
  const auto listed = [&](const std::string& run) {
    std::size_t n = 0;
    for (auto p = table.find("title=\"" + run + ", period"); p != std::string::npos;
         p = table.find("title=\"" + run + ", period", p + 1)) {
      ++n;
    }
    return n - 1;
  };
  EXPECT_EQ(listed("base"), 2u);
  EXPECT_EQ(listed("wet &lt;year&gt;"), 3u);
  EXPECT_EQ(listed("long"), 0u);
  EXPECT_NE(page.find("3 runs, compared in"), std::string::npos);

  // One run: the page of one run, no comparison.
  PageInput one;
  begin_page_run(one, "base", "base.bin");
  acc->clear();
  fill(*acc, Case{.name = "", .nreg = nreg}, 1);
  add_page_step(one, budget::LegacyFigures(*acc, present), {{1, 1}, std::nullopt});
  std::string single;
  write_page(one, single);
  EXPECT_EQ(single.find("id=\"runs\""), std::string::npos);
  EXPECT_EQ(single.find("byrun\">"), std::string::npos);
}

TEST(PageText, NamesAndFileNamesAreEscapedNotInterpreted) {
  // Index 4 is the case with the escaped names; the texts searched for below come from its list
  // and from the file names that build sets.
  const Built b = build(cases()[4]);
  std::string page;
  write_page(b.page, page);
  EXPECT_NE(page.find("&lt;b&gt;bold&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page.find("A &amp; B"), std::string::npos);
  EXPECT_NE(page.find("&quot;quoted&quot;"), std::string::npos);
  EXPECT_NE(page.find("it&#39;s"), std::string::npos);
  EXPECT_NE(page.find("]]&gt;"), std::string::npos);
  // Each invalid byte is replaced by its own U+FFFD, so two bytes give two replacement characters.
  EXPECT_NE(page.find("bad \xEF\xBF\xBD\xEF\xBF\xBD utf-8"), std::string::npos);
  EXPECT_NE(page.find("caf\xc3\xa9"), std::string::npos);
  EXPECT_NE(page.find("zones &lt;&amp;&gt;.txt"), std::string::npos);
  // Holds for the whole page, so the page's own markup cannot use this tag either.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
}

// Across is the time only when every step has one, they increase and their span can be drawn;
// otherwise the step number, and the axis says why.
TEST(PageSeries, AcrossIsTimeOnlyWhenItHelps) {
  const Case c{.name = "t", .nreg = 2, .steps = 3, .times = true};
  // Equal times count as not increasing, and an infinite time counts as none. In the fifth row
  // each time is finite, but their difference of 3.4e308 exceeds the largest double, so no scale
  // could be computed.
  const struct {
    std::optional<double> t1, t2, t3;
    std::string_view title;
  } rows[] = {
      {1.0, 2.0, 3.0, "total simulation time (T)"},
      {1.0, std::nullopt, 3.0, "step number (the budget file records no times)"},
      {1.0, 2.0, 2.0, "step number (the times do not increase from step to step)"},
      {3.0, 2.0, 1.0, "step number (the times do not increase from step to step)"},
      {-1.7e308, 0.0, 1.7e308, "step number (the times span more than can be drawn)"},
      {1.0, std::numeric_limits<double>::infinity(), 3.0,
       "step number (the budget file records no times)"},
  };
  for (const auto& row : rows) {
    Built b = build(c);
    // The times are replaced after the steps were added, so just the choice of axis sees them; the
    // run's totals were summed with the original times.
    b.page.steps[0].when.time = row.t1;
    b.page.steps[1].when.time = row.t2;
    b.page.steps[2].when.time = row.t3;
    const page::Across a = page::across(b.page.steps);
    EXPECT_EQ(a.title, row.title);
    EXPECT_EQ(a.by_time, row.title.starts_with("total"));
    if (!a.by_time) {
      // The fallback positions are the step numbers counted from 1 over the whole run.
      EXPECT_EQ(a.x, (std::vector<double>{1, 2, 3}));
    }
    std::string html;
    write_page(b.page, html);
    EXPECT_NE(html.find(std::string(row.title) + "</text>"), std::string::npos) << row.title;
  }
}

// Past 200 steps a chart shows at most 200 points, the least and greatest of each span, and
// says so; the whole model's table stays whole up to 500 steps.
TEST(PageSeries, ManyStepsAreThinnedAndSaySo) {
  const Case c{.name = "t", .nreg = 2, .steps = 450, .times = true};
  const Built b = build(c);
  std::string page;
  write_page(b.page, page);
  std::size_t charts = 0, at = 0;
  // Visits each chart by its label. Moving on to the end of its drawing guarantees progress and
  // keeps one chart's hover marks from being counted for the next.
  while ((at = page.find("aria-label=\"IN and OUT by term over time\"", at)) != std::string::npos) {
    const auto end = page.find("</svg>", at);
    const std::string_view svg = std::string_view(page).substr(at, end - at);
    std::size_t hovers = 0, h = 0;
    while ((h = svg.find("class=\"h\"", h)) != std::string_view::npos) {
      ++hovers;
      ++h;
    }
    // A lower bound as well, since a chart thinned to a handful of points, or with no hover marks,
    // would satisfy the upper one.
    EXPECT_GT(hovers, 50u);
    EXPECT_LE(hovers, page::most_points);
    EXPECT_NE(svg.find("thinned: each span of steps as its least and greatest"),
              std::string_view::npos);
    ++charts;
    at = end;
  }
  EXPECT_EQ(charts, 3u);  // two regions and the whole model
  // Period 45 step 10 is step 450, the last one. Its sum must be on the page in the labelled form.
  EXPECT_NE(page.find("Whole model, period 45 step 10: SUM IN = "), std::string::npos);
}

// The volumes to date: charted while every step has them, each band's last
// value the run's total as the CSV tables print it; else a sentence says why.
TEST(PageSeries, VolumesToDateWhileEveryStepHasThem) {
  const struct {
    std::string_view name;
    std::vector<std::optional<double>> lengths;  // per step; an absent entry: no volumes at all
    bool volumes = true;
    std::string_view why;  // empty: charted
  } cases[] = {
      {"lengths", {2.0, 0.5, 4.0}, true, ""},
      {"none",
       {std::nullopt, std::nullopt, std::nullopt},
       true,
       "the budget file records no step lengths"},
      {"no volumes given", {2.0, 0.5, 4.0}, false, "the budget file records no step lengths"},
      {"lost midway",
       {2.0, std::nullopt, 4.0},
       true,
       "period 1 step 2 has no step length in the budget file"},
  };
  const Case c{.name = "v", .nreg = 3, .steps = 3};
  for (const auto& v : cases) {
    SCOPED_TRACE(v.name);
    PageInput page;
    budget::RunVolumes run;
    budget::StepVolumes step;
    auto acc = std::make_unique<budget::Accumulators>();
    std::vector<std::int32_t> zones;
    for (int k = 1; k <= 2; ++k) {
      for (int r = 1; r <= c.nreg; ++r) zones.push_back(r);
    }
    const budget::Presence present(zones, c.nreg, 1, 2, c.nreg);
    for (int s = 1; s <= c.steps; ++s) {
      acc->clear();
      fill(*acc, c, s);
      const budget::LegacyFigures figures(*acc, present);
      run.add_step(figures, v.lengths[static_cast<std::size_t>(s - 1)], step);
      add_page_step(page, figures, {{1, s}, std::nullopt}, v.volumes ? &step : nullptr);
    }
    std::string html;
    write_page(page, html);
    const Checked checked = check(html);
    ASSERT_TRUE(checked.ok) << checked.error;
    std::size_t drawn = 0;
    for (std::size_t at = 0; (at = html.find("<figure class=\"tc vc\">", at)) != std::string::npos;
         ++at) {
      ++drawn;
    }
    if (!v.why.empty()) {
      EXPECT_EQ(drawn, 0u);
      EXPECT_NE(html.find("No chart of the volumes to date: " + std::string(v.why)),
                std::string::npos);
      EXPECT_EQ(html.find("volumes to date, period"), std::string::npos);
      for (const auto& [key, shown] : checked.values) {
        EXPECT_FALSE(key.ends_with(", total volume")) << key << " without volumes to date";
      }
      continue;
    }
    EXPECT_EQ(drawn, 3u);  // each region's
    EXPECT_EQ(html.find("No chart of the volumes to date"), std::string::npos);
    // The last step's totals, term by term, as the CSV tables print them.
    std::size_t compared = 0;
    const std::span<const budget::TermRow> terms =
        budget::LegacyFigures(*acc, present).region_terms();
    for (std::size_t r = 0; r < 3; ++r) {
      const std::span<const budget::RowVolumes> totals = step.region(r);
      ASSERT_EQ(totals.size(), terms.size());
      for (std::size_t j = 0; j < terms.size(); ++j) {
        if (!terms[j].reported) continue;
        for (const bool in : {true, false}) {
          const float want = in ? totals[j].total_in : totals[j].total_out;
          const std::string key = "Region " + std::to_string(r + 1) +
                                  ", volumes to date, period 1 step 3: " + terms[j].name +
                                  (in ? " IN" : " OUT");
          const auto it = checked.values.find(key);
          if (want == 0.0f) {
            EXPECT_EQ(it, checked.values.end()) << key;
            continue;
          }
          ASSERT_NE(it, checked.values.end()) << key;
          std::string printed;
          append_number(printed, want);
          EXPECT_EQ(it->second.value, printed) << key;
          ++compared;
        }
      }
    }
    EXPECT_GT(compared, 20u);
    // The largest flows of the run: their volumes to date as the flows table totals them.
    std::vector<budget::FlowPair> pairs;
    budget::LegacyFigures(*acc, present).flow_pairs(pairs);
    ASSERT_EQ(step.flows().size(), pairs.size());
    std::map<std::string, std::string> to_date;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      std::string printed;
      append_number(printed, step.flows()[i].total);
      to_date[flow_key(pairs[i].from, pairs[i].to) + ", total volume"] = printed;
    }
    std::size_t flows = 0;
    for (const auto& [key, shown] : checked.values) {
      if (!key.ends_with(", total volume")) continue;
      ASSERT_TRUE(to_date.contains(key)) << key;
      EXPECT_EQ(shown.value, to_date[key]) << key;
      ++flows;
    }
    EXPECT_GT(flows, 2u);
  }
}

// A page with 250 regions over 100 steps stays under 10 MB.
TEST(PageSize, ManyRegionsOverAHundredStepsWholeOrInParts) {
  const Case c{.name = "big", .nreg = 250, .steps = 100, .times = true};
  const Built b = build(c);
  std::string page;
  write_page(b.page, page);
  EXPECT_LT(page.size(), std::size_t{10} << 20);
  const Checked checked = check(page);
  EXPECT_TRUE(checked.ok) << checked.error;

  // Written in parts (as a run writes it), the page is the same, byte for byte.
  std::string joined;
  std::size_t parts = 0;
  write_page(b.page, [&](std::string_view part) {
    ++parts;
    joined += part;
  });
  EXPECT_GT(parts, 1u);
  EXPECT_EQ(joined, page);

  // Its regions rendered ahead by a run's threads, in batches: still the same.
  for (const unsigned threads : {0u, 1u, 3u}) {
    exec::Pool pool(threads);
    budget::Workers workers;
    workers.pool = &pool;
    joined.clear();
    write_page(
        b.page, [&](std::string_view part) { joined += part; }, workers);
    EXPECT_EQ(joined, page) << threads << " threads";
  }
}

// add_page_step keeps the report's numbers of every step, the blocks and the
// matrix (from, to) of the last step only, and the flows' totals of the run.
TEST(PageStep, KeepsEveryStepsFiguresAndTheLastStepsBlocksAndMatrix) {
  auto acc = std::make_unique<budget::Accumulators>();
  const Case c{.name = "s", .nreg = 3};
  PageInput page;
  fill(*acc, c, 1);
  add_tables(page, *acc, 2, 3, 4, 5, 12.5);
  const float first_flow = acc->flows(2, 1);
  acc->clear();
  fill(*acc, c, 2);
  add_tables(page, *acc, 2, 3, 4, 6, 20.0);
  ASSERT_EQ(page.steps.size(), 2u);
  const PageStep& s = page.steps[1];
  EXPECT_EQ(s.when.step.period, 4);
  EXPECT_EQ(s.when.step.step, 6);
  EXPECT_EQ(s.when.time, 20.0);
  ASSERT_EQ(s.regions, 3u);
  ASSERT_EQ(page.regions.size(), 3u);
  ASSERT_EQ(page.zones, (std::vector<std::int32_t>{1, 2, 3}));
  ASSERT_EQ(page.region_terms.size(), budget::budget_rows.size());
  for (int r = 1; r <= 3; ++r) {
    const auto u = static_cast<std::size_t>(r - 1);
    const RegionValues v = region_values(acc->budget_in, acc->budget_out, 2, r);
    for (std::size_t k = 0; k < v.rows.size(); ++k) {
      const auto term = static_cast<std::uint32_t>(k);
      EXPECT_EQ(page.region_terms[k], trimmed(v.rows[k].label));
      EXPECT_TRUE(same_bits(page.term(s, u, term, true), v.rows[k].in));
      EXPECT_TRUE(same_bits(page.term(s, u, term, false), v.rows[k].out));
      EXPECT_TRUE(same_bits(page.regions[u].row(term).net, v.rows[k].net));
    }
    EXPECT_TRUE(same_bits(page.region_sums(s, u).in, v.in()));
    EXPECT_TRUE(same_bits(page.region_sums(s, u).discrepancy, v.discrepancy()));
  }
  EXPECT_EQ(page.selected_flow(2, 1), acc->flows(2, 1));
  EXPECT_EQ(page.selected_flow(1, 2), acc->flows(1, 2));
  EXPECT_NE(acc->flows(2, 1), acc->flows(1, 2));
  EXPECT_FALSE(page.outside);  // the dialogue's figures have no flows with the outside
  // The whole model's block as the report prints it, bit for bit.
  const PageBlock kept = page.model(s);
  const ModelValues made = model_values(acc->total_in, acc->total_out);
  ASSERT_EQ(kept.rows.size(), made.rows.size());
  for (std::size_t k = 0; k < made.rows.size(); ++k) {
    EXPECT_EQ(page.model_terms[kept.terms[k]], trimmed(made.rows[k].label));
    EXPECT_TRUE(same_bits(kept.rows[k].in, made.rows[k].in));
    EXPECT_TRUE(same_bits(kept.rows[k].out, made.rows[k].out));
    EXPECT_TRUE(same_bits(kept.rows[k].net, made.rows[k].net));
  }
  EXPECT_TRUE(same_bits(kept.sum.in, made.in()));
  EXPECT_TRUE(same_bits(kept.discrepancy, made.discrepancy()));
  // Totals: rate times the time since the step before, the first since 0.
  const std::size_t k = page.flow_index(2, 1);
  EXPECT_TRUE(page.totals.by_volume);
  EXPECT_EQ(page.totals.volume[k],
            double{first_flow} * 12.5 + double{acc->flows(2, 1)} * (20.0 - 12.5));
  EXPECT_EQ(page.totals.rate_sum[k], double{first_flow} + double{acc->flows(2, 1)});
  // A step without a time, or one that goes back: no volumes.
  add_tables(page, *acc, 2, 3, 4, 7, 19.0);
  EXPECT_FALSE(page.totals.by_volume);
}

// Figures written out by hand, as the command line's exact sums give them:
// regions by their zone numbers, terms that vary from step to step (a row
// only the CSV tables show among them), flows with the outside (zone 0).
class HandFigures final : public budget::StepFigures {
 public:
  std::vector<std::int32_t> zones;
  std::vector<budget::TermRow> terms;                    // the regions' and the whole model's
  std::vector<std::vector<budget::Figure>> region_rows;  // by region, then term
  std::vector<budget::Figure> model_rows;
  std::vector<budget::FlowPair> pairs;

  std::span<const std::int32_t> regions() const override { return zones; }
  int layers() const override { return 1; }
  bool present(int, std::size_t) const override { return true; }
  std::span<const budget::TermRow> region_terms() const override { return terms; }
  std::span<const budget::TermRow> model_terms() const override { return terms; }
  // There is a single layer, so a region's block in it is the block of the whole region.
  budget::Block layer_block(int, std::size_t n, std::span<budget::Figure> rows) const override {
    return region_block(n, rows);
  }
  budget::Block region_block(std::size_t n, std::span<budget::Figure> rows) const override {
    return block(region_rows[n], rows);
  }
  budget::Block model_block(std::span<budget::Figure> rows) const override {
    return block(model_rows, rows);
  }
  // Takes positions in zones, while the pairs hold zone numbers. A pair not listed has no flow.
  // Zone 0 is not among the regions, so flows with the outside are reachable through flow_pairs
  // alone.
  float flow(std::size_t from, std::size_t to) const override {
    for (const auto& p : pairs) {
      if (p.from == zones[from] && p.to == zones[to]) return p.flow;
    }
    return 0.0f;
  }
  void flow_pairs(std::vector<budget::FlowPair>& out) const override { out = pairs; }

 private:
  // Writes into the caller's buffer, which needs room for every term and must outlive the returned
  // block, because its rows are a view of that buffer.
  budget::Block block(const std::vector<budget::Figure>& from,
                      std::span<budget::Figure> rows) const {
    budget::Block b;
    double in = 0.0, out = 0.0;
    for (std::size_t j = 0; j < terms.size(); ++j) {
      rows[j] = from[j];
      // The row is already copied at this point; skipping it here merely keeps an unreported term
      // out of the sums.
      if (!terms[j].reported) continue;
      in += double{from[j].in};
      out += double{from[j].out};
    }
    b.rows = rows.first(terms.size());
    // The sums run in double and are rounded to float once, at the end, so the net is not the
    // difference of two rounded sums.
    b.sum = {static_cast<float>(in), static_cast<float>(out), static_cast<float>(in - out)};
    b.discrepancy =
        in + out == 0.0 ? 0.0f : static_cast<float>((in - out) / ((in + out) / 2) * 100);
    return b;
  }
};

budget::TermRow term_row(std::string_view name, bool reported = true) {
  std::string label(name);
  // Pads the label on the left to 16 characters, so "MNW2" gets 12 spaces. The min keeps the
  // subtraction from wrapping around for a longer name, which then gets none.
  label.insert(0, 16 - std::min<std::size_t>(16, label.size()), ' ');
  return {label, std::string(name), reported};
}

// Zones 10, 20 and 999. Step 1: STORAGE, RECHARGE and a row the page must not
// show; step 2: STORAGE and MNW2 (a term without a report row) and that row,
// and flows with the outside.
void hand_step(HandFigures& f, int step) {
  // Rows are appended below, so each call needs a fresh object; a second call on the same one
  // would leave the first step's rows in front.
  f.zones = {10, 20, 999};
  if (step == 1) {
    f.terms = {term_row("STORAGE"), term_row("RECHARGE"), term_row("HIDDEN", false)};
  } else {
    // The hidden row moves from the third place to the second and a new term takes its old place.
    // Matching terms across steps by position instead of name would therefore mix up their
    // figures.
    f.terms = {term_row("STORAGE"), term_row("HIDDEN", false), term_row("MNW2")};
  }
  const auto figure = [](float in, float out) {
    return budget::Figure{in, out, static_cast<float>(double{in} - double{out})};
  };
  for (std::size_t n = 0; n < f.zones.size(); ++n) {
    f.region_rows.emplace_back();
    for (std::size_t j = 0; j < f.terms.size(); ++j) {
      // Gives each combination of region, term and step its own number, so a mix-up shows. Zone 20
      // with the third term in step 2 gets 20 + 2 + 0.5 = 22.5.
      const auto v = static_cast<float>(10 * (n + 1) + j) + 0.25f * static_cast<float>(step);
      f.region_rows.back().push_back(figure(v, j == 0 ? v / 3.0f : 0.0f));
    }
  }
  for (std::size_t j = 0; j < f.terms.size(); ++j) {
    const auto v = 100.0f + static_cast<float>(j) + 0.5f * static_cast<float>(step);
    f.model_rows.push_back(figure(v, v / 7.0f));
  }
  // Both directions of a pair are listed even when one is zero. The outside joins in step 2 only,
  // so the page has to cope with a partner that the first step did not have.
  f.pairs = {{10, 20, 4.5f}, {20, 10, 0.0f}, {20, 999, 2.0f}, {999, 20, 0.5f}};
  if (step == 2) {
    f.pairs.insert(f.pairs.end(), {{0, 10, 7.25f}, {10, 0, 0.0f}, {999, 0, 3.5f}, {0, 999, 0.0f}});
  }
}

TEST(PageFigures, SparseZonesVaryingTermsAndTheOutside) {
  PageInput input;
  input.names = {"North", "", "Far"};
  HandFigures steps[2];
  hand_step(steps[0], 1);
  hand_step(steps[1], 2);
  add_page_step(input, steps[0], {{1, 1}, 10.0});
  add_page_step(input, steps[1], {{1, 2}, 20.0});
  std::string page;
  write_page(input, page);
  const Checked checked = check(page);
  ASSERT_TRUE(checked.ok) << checked.error;

  // Every value a key may carry: each step's blocks (only their shown rows), the
  // selected step's flows and the run's volumes.
  std::map<std::string, float> expected;
  std::vector<std::string> required;
  for (std::size_t s = 0; s < 2; ++s) {
    const HandFigures& f = steps[s];
    const std::string step = ", period 1 step " + std::to_string(s + 1) + ": ";
    for (std::size_t n = 0; n <= f.zones.size(); ++n) {
      const bool model = n == f.zones.size();
      const std::string key =
          (model ? std::string("Whole model") : "Region " + std::to_string(f.zones[n])) + step;
      std::vector<budget::Figure> rows(f.terms.size());
      const budget::Block b = model ? f.model_block(rows) : f.region_block(n, rows);
      for (std::size_t j = 0; j < f.terms.size(); ++j) {
        if (!f.terms[j].reported) continue;
        expected[key + f.terms[j].name + " IN"] = b.rows[j].in;
        expected[key + f.terms[j].name + " OUT"] = b.rows[j].out;
        expected[key + f.terms[j].name + " IN-OUT"] = b.rows[j].net;
      }
      expected[key + "SUM IN"] = b.sum.in;
      expected[key + "SUM OUT"] = b.sum.out;
      expected[key + "SUM IN-OUT"] = b.sum.net;
      expected[key + "DISCREPANCY [%]"] = b.discrepancy;
      required.push_back(key + "SUM IN");
      required.push_back(key + "DISCREPANCY [%]");
    }
  }
  required.push_back("Region 20, period 1 step 2: MNW2 IN");
  required.push_back("Region 20, period 1 step 1: RECHARGE IN");
  for (const auto& p : steps[1].pairs) {
    if (p.flow == 0.0f) continue;
    const auto end = [](std::int32_t z) { return z == 0 ? "outside" : std::to_string(z); };
    const std::string key = "from " + end(p.from) + " to " + end(p.to);
    expected[key] = p.flow;
    required.push_back(key);
  }
  for (const auto& [key, shown] : checked.values) {
    if (key.ends_with(", total volume")) continue;
    const auto it = expected.find(key);
    ASSERT_NE(it, expected.end()) << "unexpected value on the page: " << key;
    float v = 0.0f;
    std::from_chars(shown.value.data(), shown.value.data() + shown.value.size(), v);
    EXPECT_TRUE(same_bits(v, it->second)) << key << " = " << shown.value;
  }
  for (const auto& key : required) {
    EXPECT_GT(checked.values.count(key), 0u) << "missing from the page: " << key;
  }

  // The run's volumes: from the outside to 10 is 0 in step 1, 7.25 over the 10 T of step 2.
  const auto volume = checked.values.find("from outside to 10, total volume");
  ASSERT_NE(volume, checked.values.end());
  EXPECT_EQ(volume->second.value, "72.5");
  EXPECT_EQ(page.find("HIDDEN"), std::string::npos);
  EXPECT_EQ(page.find("Region 1,"), std::string::npos);
  for (const std::string_view s :
       {"<h3>Region 999 \xE2\x80\x94 Far", "id=\"r999\"", "href=\"#r20\"", "<td>outside</td>",
        "The outside and itself: not a flow", "\"></span>MNW2"}) {
    EXPECT_NE(page.find(s), std::string::npos) << s;
  }
  // The outside heads a row and a column of the map.
  const auto map = page.find("aria-label=\"flows between regions\"");
  ASSERT_NE(map, std::string::npos);
  const std::string_view svg = std::string_view(page).substr(map, page.find("</svg>", map) - map);
  const auto first = svg.find(">outside</text>");
  ASSERT_NE(first, std::string_view::npos);
  EXPECT_NE(svg.find(">outside</text>", first + 1), std::string_view::npos);
  EXPECT_NE(svg.find(">999 Far</text>"), std::string_view::npos);
}

// One region with flows to the outside still has a map: two rows and columns.
TEST(PageFigures, OneRegionAndTheOutsideMakeAMap) {
  HandFigures f;
  f.zones = {7};
  f.terms = {term_row("STORAGE")};
  // Region and model share the same single balanced row, because this test is about the flows and
  // not the blocks.
  f.region_rows = {{{1.0f, 1.0f, 0.0f}}};
  f.model_rows = {{1.0f, 1.0f, 0.0f}};
  f.pairs = {{0, 7, 1.5f}, {7, 0, 1.0f}};
  PageInput input;
  add_page_step(input, f, {{1, 1}, std::nullopt});
  std::string page;
  write_page(input, page);
  const Checked checked = check(page);
  ASSERT_TRUE(checked.ok) << checked.error;
  // The message for runs without a map must be absent: the outside counts as the second partner
  // although there is just one region.
  EXPECT_EQ(page.find("fewer than two regions"), std::string::npos);
  const auto value = [&](const std::string& key) {
    const auto it = checked.values.find(key);
    return it == checked.values.end() ? std::string("(none)") : it->second.value;
  };
  EXPECT_EQ(value("from outside to 7"), "1.5");
  EXPECT_EQ(value("from 7 to outside"), "1");
}

// The regions table sorts by each column as its heading says: names first by
// name, figures larger first with NaN last, discrepancies the non-finite first
// and then the largest in size; equal keys keep the regions' order.
TEST(PageRegions, SortOrdersOfEveryColumn) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::pair<float, float>> sums{// IN, OUT of each region's one term
                                                  {5.0f, 3.0f},   {nan_f, 1.0f}, {5.0f, 7.0f},
                                                  {inf, 2.0f},    {-1.0f, 0.0f}, {0.0f, 0.0f},
                                                  {1e-30f, 5.0f}, {3.0f, 5.0f},  {-inf, 1.0f}};
  HandFigures f;
  f.terms = {term_row("STORAGE")};
  for (std::size_t n = 0; n < sums.size(); ++n) {
    f.zones.push_back(static_cast<std::int32_t>(10 * (n + 1)));
    const auto [in, out] = sums[n];
    f.region_rows.push_back({{in, out, static_cast<float>(double{in} - double{out})}});
  }
  f.model_rows = {{1.0f, 1.0f, 0.0f}};
  PageInput input;
  input.names = {"b", "", "a", "b", "", "c", "", "a b"};
  add_page_step(input, f, {{1, 1}, std::nullopt});
  std::string page;
  write_page(input, page);

  const std::size_t n = sums.size();
  const auto rank_by = [&](auto before) {
    std::vector<int> order(n), rank(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), before);
    for (std::size_t k = 0; k < n; ++k)
      rank[static_cast<std::size_t>(order[k])] = static_cast<int>(k);
    return rank;
  };
  const auto block = [&](int i) {
    std::vector<budget::Figure> rows(1);
    return f.region_block(static_cast<std::size_t>(i), rows);
  };
  const auto larger = [](float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
    return a > b;
  };
  const auto name = [&](int i) {
    const auto u = static_cast<std::size_t>(i);
    return u < input.names.size() ? input.names[u] : std::string();
  };
  const std::map<std::string, std::vector<int>> want{
      {"n", rank_by([&](int a, int b) {
         if (name(a).empty() != name(b).empty()) return name(b).empty();
         return name(a) < name(b);
       })},
      {"i", rank_by([&](int a, int b) { return larger(block(a).sum.in, block(b).sum.in); })},
      {"o", rank_by([&](int a, int b) { return larger(block(a).sum.out, block(b).sum.out); })},
      {"t", rank_by([&](int a, int b) { return larger(block(a).sum.net, block(b).sum.net); })},
      {"d", rank_by([&](int a, int b) {
         const float da = block(a).discrepancy, db = block(b).discrepancy;
         if (std::isfinite(da) != std::isfinite(db)) return !std::isfinite(da);
         return std::isfinite(da) && std::fabs(da) > std::fabs(db);
       })}};
  for (std::size_t r = 0; r < n; ++r) {
    const std::string link = "<a href=\"#r" + std::to_string(f.zones[r]) + "\">";
    const auto cell = page.find("role=\"cell\">" + link);
    ASSERT_NE(cell, std::string::npos) << link;
    const auto style = page.rfind("style=\"", cell) + 7;
    const std::string row = page.substr(style, page.find('"', style) - style);
    for (const auto& [column, ranks] : want) {
      const std::string var = "--" + column + ":" + std::to_string(ranks[r]) + ";";
      EXPECT_NE((row + ";").find(var), std::string::npos)
          << "region " << f.zones[r] << " by " << column << ": " << row;
    }
  }
}

// A step of many regions, its blocks made by a run's threads: the page keeps
// what one thread keeps, region by region.
TEST(PageStep, ManyRegionsAddedByThreadsAsByOne) {
  HandFigures f;
  f.terms = {term_row("STORAGE"), term_row("HIDDEN", false), term_row("RECHARGE")};
  Values v(5);
  for (std::int32_t z = 1; z <= 3000; ++z) {
    f.zones.push_back(z);
    f.region_rows.emplace_back();
    for (std::size_t j = 0; j < f.terms.size(); ++j) {
      const float in = v.next(), out = v.next();
      f.region_rows.back().push_back({in, out, static_cast<float>(double{in} - double{out})});
    }
  }
  f.model_rows = f.region_rows.front();
  f.pairs = {{1, 2, 1.5f}, {2999, 3000, 2.5f}};
  PageInput one, many;
  add_page_step(one, f, {{1, 1}, std::nullopt});
  exec::Pool pool(3);
  budget::Workers workers;
  workers.pool = &pool;
  add_page_step(many, f, {{1, 1}, std::nullopt}, nullptr, workers);
  ASSERT_EQ(many.steps.size(), 1u);
  EXPECT_EQ(many.steps[0].figures, one.steps[0].figures);
  ASSERT_EQ(many.regions.size(), one.regions.size());
  for (std::size_t i = 0; i < one.regions.size(); ++i) {
    EXPECT_EQ(many.regions[i].terms, one.regions[i].terms) << i;
    ASSERT_EQ(many.regions[i].rows.size(), 2u) << i;
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_TRUE(same_bits(many.regions[i].rows[k].in, one.regions[i].rows[k].in)) << i;
      EXPECT_TRUE(same_bits(many.regions[i].rows[k].net, one.regions[i].rows[k].net)) << i;
    }
    EXPECT_TRUE(same_bits(many.regions[i].discrepancy, one.regions[i].discrepancy)) << i;
  }
  std::string a, b;
  write_page(one, a);
  write_page(many, b);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace keduza::report
