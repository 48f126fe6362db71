// The HTML page: well-formed and self-contained for every shape of run, and
// every number on it reads back to the report's float bit for bit.
#include "report/page.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "budget/tables.hpp"
#include "budget/terms.hpp"
#include "report/values.hpp"
#include "support/budget_writer.hpp"
#include "support/page_support.hpp"
#include "support/process.hpp"

namespace keduza::report {
namespace {

using keduza::testing::run_process;
using keduza::testing::ScratchDir;

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

struct Shown {
  std::string value;
  std::string cls;
};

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
  keduza::testing::ProcessOptions options;
  options.seconds = 120;
  const auto r =
      run_process({python, std::string(KEDUZA_SOURCE_DIR) + "/tests/report/page_check.py",
                   dir.file("page.html").string()},
                  "", options);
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
  float next() {
    state_ = state_ * 1664525u + 1013904223u;
    const auto mantissa = static_cast<float>(state_ >> 8) / static_cast<float>(1u << 24);
    const int exponent = static_cast<int>((state_ >> 3) % 16) - 6;
    return std::ldexp(1.0f + mantissa, exponent * 3);
  }

 private:
  std::uint32_t state_;
};

struct Case {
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
  Values v(static_cast<std::uint32_t>(step * 7919 + c.nreg));
  for (int r = 1; r <= c.nreg; ++r) {
    for (int k = 1; k <= 2; ++k) {
      for (int t = 1; t <= budget::term_slots; ++t) {
        if ((r + t + k) % 3 == 0) continue;  // some slots stay zero
        acc.BUDIN(k, t, r) = v.next();
        acc.BUDOUT(k, t, r) = v.next();
      }
    }
    for (int j = 1; j <= c.nreg; ++j) {
      if (j == r) continue;
      if (c.dense_flows || j == r + 1 || j == r - 1 || j == r + 10) acc.FLOWMAT(r, j) = v.next();
    }
  }
  for (int t = 1; t <= budget::term_slots; ++t) {
    acc.TOTIN(t) = v.next();
    acc.TOTOUT(t) = v.next();
  }
  acc.TOTIN(9) = 0.0f;  // a row of zeros
  acc.TOTOUT(9) = 0.0f;
  acc.TOTOUT(7) = -0.0f;
  acc.TOTIN(12) = 1e-45f;  // the smallest subnormal
  if (c.non_finite && c.nreg >= 3) {
    acc.BUDIN(1, 1, 1) = nan_f;
    acc.BUDOUT(1, 7, 2) = inf_f;
    acc.BUDIN(2, 9, 3) = -inf_f;
    acc.FLOWMAT(1, 2) = nan_f;
    acc.FLOWMAT(2, 3) = inf_f;
    acc.TOTIN(8) = inf_f;
    acc.TOTOUT(10) = nan_f;
  }
}

PageInput build(const Case& c) {
  PageInput page;
  page.zone_file = "zones <&>.txt";
  page.budget_file = "budget \"0\".bin";
  page.grid = budget::Grid{12, 10, 2};
  page.nreg = c.nreg;
  page.names = c.names;
  page.warnings = c.warnings;
  auto acc = std::make_unique<budget::Accumulators>();
  for (int s = 1; s <= c.steps; ++s) {
    acc->clear();
    fill(*acc, c, s);
    const std::optional<double> time =
        c.times ? std::optional<double>(86400.0 * s / 3) : std::nullopt;
    page.steps.push_back(page_step(*acc, 2, c.nreg, 1 + (s - 1) / 10, 1 + (s - 1) % 10, time));
  }
  return page;
}

std::string step_key(std::string_view subject, const PageStep& s) {
  return std::string(subject) + ", period " + std::to_string(s.kper) + " step " +
         std::to_string(s.kstp) + ": ";
}

// Every value the page must show, by key.
std::map<std::string, float> expected_values(const PageInput& page) {
  std::map<std::string, float> e;
  for (const auto& s : page.steps) {
    const std::string m = step_key("Whole model", s);
    for (const auto& row : s.model.rows) {
      const std::string t(trimmed(row.label));
      e[m + t + " IN"] = row.in;
      e[m + t + " OUT"] = row.out;
      e[m + t + " IN-OUT"] = row.net;
    }
    e[m + "SUM IN"] = s.model.in();
    e[m + "SUM OUT"] = s.model.out();
    e[m + "SUM IN-OUT"] = s.model.net();
    e[m + "DISCREPANCY [%]"] = s.model.discrepancy();
    if (page.steps.size() > 1) {
      e[m + "STORAGE IN-OUT"] = s.model.rows[0].net;
      for (int r = 1; r <= page.nreg; ++r) {
        const auto& v = s.regions[static_cast<std::size_t>(r - 1)];
        const std::string k = step_key("Region " + std::to_string(r), s);
        e[k + "STORAGE IN-OUT"] = v.rows[0].net;
        e[k + "SUM IN-OUT"] = v.net();
      }
    }
  }
  if (page.steps.empty()) return e;
  const PageStep& last = page.steps.back();
  for (int r = 1; r <= page.nreg; ++r) {
    const auto& v = last.regions[static_cast<std::size_t>(r - 1)];
    const std::string k = step_key("Region " + std::to_string(r), last);
    for (const auto& row : v.rows) e[k + std::string(trimmed(row.label)) + " IN-OUT"] = row.net;
    e[k + "SUM IN"] = v.in();
    e[k + "SUM OUT"] = v.out();
    e[k + "DISCREPANCY [%]"] = v.discrepancy();
  }
  if (page.nreg >= 2) {
    const auto n = static_cast<std::size_t>(page.nreg);
    for (std::size_t to = 0; to < n; ++to) {
      for (std::size_t from = 0; from < n; ++from) {
        const float f = last.flows[from + n * to];
        if (f != 0.0f) {
          e["from " + std::to_string(from + 1) + " to " + std::to_string(to + 1)] = f;
        }
      }
    }
  }
  return e;
}

bool same_bits(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

std::string flow_key(int from, int to) {
  return "from " + std::to_string(from) + " to " + std::to_string(to);
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = [] {
    std::vector<Case> c;
    c.push_back({.name = "NoRegions", .nreg = 0});
    c.push_back({.name = "NoRegionsManySteps", .nreg = 0, .steps = 3});
    c.push_back(
        {.name = "OneRegion", .nreg = 1, .warnings = {"line 3: invalid character <x> & more"}});
    c.push_back({.name = "TwoRegionsManySteps", .nreg = 2, .steps = 6, .times = true});
    c.push_back({.name = "TwelveRegionsEscapedNames",
                 .nreg = 12,
                 .names = {"<b>bold</b>", "A & B", "\"quoted\"", "it's", "]]>", "\x01\x7f",
                           "bad \xff\xfe utf-8", "\xe2\x82", "caf\xc3\xa9", "", "tab\there"}});
    c.push_back({.name = "TwelveRegionsNonFinite", .nreg = 12, .steps = 3, .non_finite = true});
    c.push_back({.name = "DenseFlows", .nreg = 30, .steps = 2, .dense_flows = true});
    c.push_back({.name = "ManyRegionsManySteps", .nreg = 250, .steps = 31, .times = true});
    return c;
  }();
  return all;
}

class PageCases : public ::testing::TestWithParam<Case> {};

TEST_P(PageCases, WellFormedAndEveryValueReadsBack) {
  const Case& c = GetParam();
  const PageInput input = build(c);
  std::string page;
  write_page(input, page);
  const Checked checked = check(page);
  ASSERT_TRUE(checked.ok) << checked.error;

  const auto expected = expected_values(input);
  for (const auto& [key, shown] : checked.values) {
    const auto it = expected.find(key);
    ASSERT_NE(it, expected.end()) << "unexpected value on the page: " << key;
    float v = 0.0f;
    const auto r = std::from_chars(shown.value.data(), shown.value.data() + shown.value.size(), v);
    ASSERT_TRUE(r.ec == std::errc{} && r.ptr == shown.value.data() + shown.value.size())
        << key << " = " << shown.value;
    EXPECT_TRUE(same_bits(v, it->second)) << key << " = " << shown.value;
  }
  for (const auto& [key, v] : expected) {
    EXPECT_GT(checked.values.count(key), 0u) << "missing from the page: " << key;
  }
  EXPECT_LT(page.size(), std::size_t{4} << 20) << "bytes";
}

INSTANTIATE_TEST_SUITE_P(Page, PageCases, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// The shortest decimal that reads back to the float, the non-finite ones by name.
TEST(PageNumbers, ShortestRoundTrip) {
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

TEST(PageFlows, LogScaleFromSmallestToLargestAndNonFiniteOutsideIt) {
  auto acc = std::make_unique<budget::Accumulators>();
  acc->FLOWMAT(1, 2) = 1.0f;
  acc->FLOWMAT(2, 1) = 1000.0f;
  acc->FLOWMAT(1, 3) = 31.0f;  // log10 1.49: the middle of the scale
  acc->FLOWMAT(3, 1) = nan_f;
  acc->FLOWMAT(2, 3) = inf_f;
  acc->FLOWMAT(3, 2) = -5.0f;
  PageInput input;
  input.nreg = 3;
  input.steps.push_back(page_step(*acc, 1, 3, 1, 1, std::nullopt));
  std::string page;
  write_page(input, page);
  const Checked checked = check(page);
  ASSERT_TRUE(checked.ok) << checked.error;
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
  const std::string_view svg =
      std::string_view(page).substr(legend, page.find("</svg>", legend) - legend);
  EXPECT_NE(svg.find(">1</text>"), std::string_view::npos);
  EXPECT_NE(svg.find(">1e+03</text>"), std::string_view::npos);
  EXPECT_EQ(svg.find("nan"), std::string_view::npos);
  EXPECT_EQ(svg.find("inf"), std::string_view::npos);
}

// Region discrepancies: a row for each region, ordered by magnitude (non-finite
// first) in the sorted view, and marked from 1 % on.
TEST(PageRegions, DiscrepancyOrderAndMarks) {
  auto acc = std::make_unique<budget::Accumulators>();
  const float in_out[][2] = {
      {100.5f, 100.0f}, {97.0f, 100.0f}, {nan_f, 1.0f}, {101.5f, 100.0f}, {0.0f, 0.0f}};
  for (int r = 1; r <= 5; ++r) {
    acc->BUDIN(1, 9, r) = in_out[r - 1][0];
    acc->BUDOUT(1, 9, r) = in_out[r - 1][1];
  }
  PageInput input;
  input.nreg = 5;
  input.steps.push_back(page_step(*acc, 1, 5, 1, 1, std::nullopt));
  std::string page;
  write_page(input, page);
  const Checked checked = check(page);
  ASSERT_TRUE(checked.ok) << checked.error;
  // discrepancies: 0.4988, -3.0457, nan, 1.4888, 0
  const bool marked[] = {false, true, true, true, false};
  const int disc_rank[] = {3, 1, 0, 2, 4};
  for (int r = 1; r <= 5; ++r) {
    const auto it =
        checked.values.find("Region " + std::to_string(r) + ", period 1 step 1: DISCREPANCY [%]");
    ASSERT_NE(it, checked.values.end());
    EXPECT_EQ(it->second.cls.find("bad") != std::string::npos, marked[r - 1]) << "region " << r;
    const std::string row = "--d:" + std::to_string(disc_rank[r - 1]) +
                            "\"><span class=\"c1\" role=\"cell\">" + std::to_string(r) + "</span>";
    EXPECT_NE(page.find(row), std::string::npos) << row;
  }
}

TEST(PageText, NamesAndFileNamesAreEscapedNotInterpreted) {
  const PageInput input = build(cases()[4]);
  std::string page;
  write_page(input, page);
  EXPECT_NE(page.find("&lt;b&gt;bold&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page.find("A &amp; B"), std::string::npos);
  EXPECT_NE(page.find("&quot;quoted&quot;"), std::string::npos);
  EXPECT_NE(page.find("it&#39;s"), std::string::npos);
  EXPECT_NE(page.find("]]&gt;"), std::string::npos);
  EXPECT_NE(page.find("bad \xEF\xBF\xBD\xEF\xBF\xBD utf-8"), std::string::npos);
  EXPECT_NE(page.find("caf\xc3\xa9"), std::string::npos);
  EXPECT_NE(page.find("zones &lt;&amp;&gt;.txt"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
}

TEST(PageSeries, AcrossIsTimeOnlyWhenEveryStepHasAnIncreasingOne) {
  Case c{.name = "t", .nreg = 2, .steps = 3, .times = true};
  PageInput input = build(c);
  std::string page;
  write_page(input, page);
  EXPECT_NE(page.find("Across: total simulation time."), std::string::npos);
  input.steps[1].time.reset();
  page.clear();
  write_page(input, page);
  EXPECT_NE(page.find("Across: the steps in file order"), std::string::npos);
  input = build(c);
  input.steps[2].time = input.steps[1].time;
  page.clear();
  write_page(input, page);
  EXPECT_NE(page.find("Across: the steps in file order"), std::string::npos);
}

// page_step takes the report's numbers and FLOWMAT as (from, to).
TEST(PageStep, TakesTheReportValuesAndTheMatrixByFromAndTo) {
  auto acc = std::make_unique<budget::Accumulators>();
  Case c{.name = "s", .nreg = 3};
  fill(*acc, c, 1);
  const PageStep s = page_step(*acc, 2, 3, 4, 5, 12.5);
  EXPECT_EQ(s.kper, 4);
  EXPECT_EQ(s.kstp, 5);
  EXPECT_EQ(s.time, 12.5);
  ASSERT_EQ(s.regions.size(), 3u);
  ASSERT_EQ(s.flows.size(), 9u);
  for (int r = 1; r <= 3; ++r) {
    const RegionValues v = region_values(acc->BUDIN, acc->BUDOUT, 2, r);
    for (std::size_t k = 0; k < v.rows.size(); ++k) {
      EXPECT_TRUE(same_bits(s.regions[static_cast<std::size_t>(r - 1)].rows[k].net, v.rows[k].net));
    }
    EXPECT_TRUE(same_bits(s.regions[static_cast<std::size_t>(r - 1)].in(), v.in()));
  }
  EXPECT_EQ(s.flows[(2 - 1) + 3 * (1 - 1)], acc->FLOWMAT(2, 1));
  EXPECT_EQ(s.flows[(1 - 1) + 3 * (2 - 1)], acc->FLOWMAT(1, 2));
  EXPECT_NE(acc->FLOWMAT(2, 1), acc->FLOWMAT(1, 2));
  EXPECT_TRUE(same_bits(s.model.in(), model_values(acc->TOTIN, acc->TOTOUT).in()));
}

}  // namespace
}  // namespace keduza::report
