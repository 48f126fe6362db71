// The kernels that sum a run of values by sign, against an exact fixed-point
// sum of the same values, bit for bit: runs on both sides of the bound that
// lets plain doubles sum them, the float and double ranges, zeros, NaN and
// infinities, and sums that already hold something.
#include "budget/sums_by_sign.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "budget/fixed_point_sum.hpp"

namespace keduza::budget {
namespace {

using testing::FixedPointSum;

constexpr double inf = std::numeric_limits<double>::infinity();

double two_to(int e) {
  return std::ldexp(1.0, e);
}

// The positive values and the magnitudes of the negative ones, exactly; NaN in both.
struct Reference {
  FixedPointSum pos;
  FixedPointSum neg;

  explicit Reference(const std::vector<double>& values) {
    for (const double v : values) {
      if (v > 0) pos.add(v);
      if (v < 0) neg.add(-v);
      if (std::isnan(v)) {
        pos.add(v);
        neg.add(v);
      }
    }
  }
};

// What an ExactSum holds, as the reference holds it.
FixedPointSum held(const ExactSum& s) {
  FixedPointSum f;
  if (!s.finite()) {
    f.add(static_cast<double>(s.rounded()));
  } else if (s.paired()) {
    f.add(s.hi());
    f.add(s.lo());
  } else {
    for (const double part : s.parts()) f.add(part);
  }
  return f;
}

::testing::AssertionResult holds(const FixedPointSum& expected, const ExactSum& actual) {
  const FixedPointSum got = held(actual);
  if (expected.finite() ? got == expected
                        : std::bit_cast<std::uint32_t>(expected.rounded()) ==
                                  std::bit_cast<std::uint32_t>(got.rounded()) ||
                              (std::isnan(expected.rounded()) && std::isnan(got.rounded()))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "expected about " << std::hexfloat << expected.rounded() << ", got " << got.rounded()
         << std::defaultfloat << " (not the same sum)";
}

struct RunCase {
  std::string name;
  std::vector<double> values;
  bool floats = true;  // summed as float32 (every value is one), else as float64
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

// n - 1 copies of the largest float of the binade 2^span and one odd float of
// binade 1: a sum of n 24-bit values across `span` binades, whose last bit a
// plain double keeps only while span + bit_width(n) <= 29 (n = 2^k - 1 is
// the tightest count of its bit width).
std::vector<double> across(int span, std::size_t n, double sign = 1.0) {
  std::vector<double> v(n - 1, sign * (2.0 - two_to(-23)) * two_to(span));
  v.push_back(sign * (1.0 + two_to(-23)));
  return v;
}

std::vector<RunCase> run_cases() {
  const double least_float = two_to(-149);
  const double least_double = std::numeric_limits<double>::denorm_min();
  const double max_double = std::numeric_limits<double>::max();
  std::vector<RunCase> cases = {
      {"AtThePlainBound", across(26, 7)},
      {"OneBinadeBeyond", across(27, 7)},
      {"CountAtTheBound", across(24, 31)},
      {"CountBeyond", across(25, 31)},
      {"NegativeBeyond", across(27, 7, -1.0)},
      {"BothSignsBeyond",
       {two_to(30), 1.0 + two_to(-23), -two_to(30), -(1.0 + two_to(-23)),
        (2.0 - two_to(-23)) * two_to(29), -two_to(-20)}},
      {"SubnormalFloats", {least_float, 3 * least_float, -least_float, two_to(-126), 1.5}},
      {"SubnormalsAlone", {least_float, 5 * least_float, -7 * least_float}},
      {"FloatRangeEnds",
       {static_cast<double>(std::numeric_limits<float>::max()), least_float,
        -static_cast<double>(std::numeric_limits<float>::max())}},
      {"Zeros", {0.0, -0.0, 0.0}},
      {"ZerosBetween", {0.0, 1.25, -0.0, -3.5, 0.0}},
      {"NaN", {1.0, std::nan(""), -2.0}},
      {"Infinity", {1.0, inf, -2.0}},
      {"InfinitiesOfBothSigns", {-inf, 1.0, inf}},
      {"OneValue", {-0.375}},
      {"Empty", {}},
      {"DoublesOfFloatBits", across(26, 7), false},
      {"DoublesOfFloatBitsBeyond", across(27, 7), false},
      // Bits beyond the 24th in a value after the first.
      {"DoubleOfMoreBitsLater", {1.0, 0.1, 3.0, -0.5, 2.0, 0.25, 8.0, -1.0}, false},
      {"DoublesOfFullWidth", {0.1, -0.2, 0.3, 1e-17, -0.6, 7.0, 1.0 / 3.0}, false},
      {"DoublesOfEveryRange",
       {max_double, least_double, -two_to(-1022), 1.0, -max_double, two_to(-600), 3 * least_double},
       false},
      {"DoublesBeyondTheirRange", {max_double, max_double, 1.0}, false},
      // Of 24 bits, so summed plainly unless the sum would leave the range.
      {"DoublesOfFloatBitsBeyondTheRange",
       {two_to(1023), 1.5 * two_to(1023), -two_to(1010), -two_to(1023), two_to(1022), two_to(1021),
        -two_to(1022), two_to(1023)},
       false},
      {"DoublesOfFloatBitsNearTheTop", {two_to(1020), 1.5 * two_to(1020), -two_to(1010)}, false},
      {"DoubleSubnormalsAlone", {least_double, -2 * least_double, 5 * least_double}, false},
      {"DoubleNaN", {0.1, std::nan(""), -0.3}, false},
  };
  // Runs of every short length and of both signs, of the exponents of budget
  // flows and a few far below them.
  std::mt19937_64 rng(11);
  std::normal_distribution<double> flow(0.0, 1.0);
  std::uniform_int_distribution<int> far(0, 9);
  for (std::size_t n = 1; n <= 40; ++n) {
    std::vector<double> f(n);
    std::vector<double> d(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double scale = far(rng) == 0 ? two_to(-30) : 1.0;
      d[i] = flow(rng) * scale;
      f[i] = static_cast<double>(static_cast<float>(d[i]));
    }
    cases.push_back({"RandomFloats" + std::to_string(n), f});
    cases.push_back({"RandomDoubles" + std::to_string(n), d, false});
  }
  return cases;
}

// The values of a case as the kernels take them.
template <class T>
std::vector<T> as(const std::vector<double>& values) {
  return std::vector<T>(values.begin(), values.end());
}

// Sums that already hold something: nothing, a value, and two doubles' worth.
std::vector<std::vector<double>> starts() {
  return {{}, {0.75}, {two_to(60), 1.0 + two_to(-40)}};
}

class RunCases : public ::testing::TestWithParam<RunCase> {
 protected:
  template <class T>
  void check() {
    const RunCase& c = GetParam();
    const std::vector<T> v = as<T>(c.values);
    const Reference run(c.values);
    {
      const SignSums s = sum_by_sign(v.data(), v.size());
      EXPECT_TRUE(holds(run.pos, s.pos)) << "sum_by_sign, positive";
      EXPECT_TRUE(holds(run.neg, s.neg)) << "sum_by_sign, negative";
    }
    for (const std::vector<double>& start : starts()) {
      ExactSum pos;
      ExactSum neg;
      Reference expected(start);
      for (const double x : start) {
        pos.add(x);
        neg.add(x);
        expected.neg.add(x);
      }
      expected.pos.add(run.pos);
      expected.neg.add(run.neg);
      add_by_sign(pos, neg, v.data(), v.size());
      EXPECT_TRUE(holds(expected.pos, pos)) << "add_by_sign, positive, start " << start.size();
      EXPECT_TRUE(holds(expected.neg, neg)) << "add_by_sign, negative, start " << start.size();
    }
  }
};

TEST_P(RunCases, SumEachSignExactly) {
  if (GetParam().floats) {
    check<float>();
  } else {
    check<double>();
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, RunCases, ::testing::ValuesIn(run_cases()),
                         [](const auto& row) { return row.param.name; });

// The cases beyond the bound are beyond it: plain doubles lose their last bit.
TEST(RunCases, BeyondTheBoundPlainDoublesRound) {
  for (const auto& [span, n] : {std::pair{27, std::size_t{7}}, std::pair{25, std::size_t{31}}}) {
    const std::vector<double> v = across(span, n);
    double plain = 0.0;
    for (const double x : v) plain += x;
    FixedPointSum exact;
    for (const double x : v) exact.add(x);
    FixedPointSum rounded;
    rounded.add(plain);
    EXPECT_FALSE(rounded == exact) << span << " " << n;
  }
}

// The sign of each value, one by one: positive in, negative out, NaN both, zero neither.
TEST(AddOneBySign, SplitsBySign) {
  const std::vector<double> values = {2.5, -0.5, 0.0, -0.0, two_to(-1074), -inf};
  for (const double v : values) {
    ExactSum pos;
    ExactSum neg;
    add_one_by_sign(pos, neg, v);
    add_one_by_sign(pos, neg, static_cast<float>(v));
    const Reference r({v, static_cast<double>(static_cast<float>(v))});
    EXPECT_TRUE(holds(r.pos, pos)) << v;
    EXPECT_TRUE(holds(r.neg, neg)) << v;
  }
  ExactSum pos;
  ExactSum neg;
  add_one_by_sign(pos, neg, std::nanf(""));
  EXPECT_TRUE(pos.is_nan());
  EXPECT_TRUE(neg.is_nan());
}

}  // namespace
}  // namespace keduza::budget
