// Sums that 32-bit running sums or plain double sums get wrong, each against a
// value worked out by hand or by an exact fixed-point sum.
#include "budget/exact_sum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "budget/fixed_point_sum.hpp"

namespace keduza::budget {
namespace {

using testing::FixedPointSum;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr float float_inf = std::numeric_limits<float>::infinity();
const double nan_value = std::nan("");
constexpr float float_max = std::numeric_limits<float>::max();

double two_to(int e) {
  return std::ldexp(1.0, e);
}

// Equal floats, NaN equal to NaN (the sign of a NaN is not a figure).
::testing::AssertionResult same_float(float expected, float actual) {
  if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
  if (std::bit_cast<std::uint32_t>(expected) == std::bit_cast<std::uint32_t>(actual)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "expected " << expected << " (" << std::hexfloat
                                       << expected << "), got " << actual << std::defaultfloat;
}

struct SumCase {
  std::string name;
  std::vector<double> values;
  bool by_hand = false;
  float expected = 0.0f;  // when by hand
};

std::vector<double> repeated(double v, std::size_t n) {
  return std::vector<double>(n, v);
}

std::vector<double> joined(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

SumCase hand(std::string name, std::vector<double> values, float expected) {
  return {std::move(name), std::move(values), true, expected};
}
SumCase exact(std::string name, std::vector<double> values) {
  return {std::move(name), std::move(values), false, 0.0f};
}

std::vector<SumCase> sum_cases() {
  const double one_up = 1.0 + two_to(-23);  // the float after 1
  return {
      hand("JustAboveHalfway", {1.0, two_to(-24), two_to(-80)}, static_cast<float>(one_up)),
      hand("JustBelowHalfway", {1.0, two_to(-24), -two_to(-80)}, 1.0f),
      hand("HalfwayTiesToEven", {1.0, two_to(-24)}, 1.0f),
      hand("HalfwayTiesUpToEven", {one_up, two_to(-24)}, static_cast<float>(1.0 + two_to(-22))),
      hand("LowPartInLastValue", {two_to(-80), two_to(-24), 1.0}, static_cast<float>(one_up)),
      hand("CancelledLargeValues", {two_to(60), 1.0, -two_to(60)}, 1.0f),
      hand("BothSigns", {1e20, 3.0, -1e20, 1.0}, 4.0f),
      hand("Empty", {}, 0.0f),
      hand("NaNStaysNaN", {1.0, nan_value, 2.0}, std::nanf("")),
      hand("InfinityStaysInfinite", {1.0, inf, -1e300}, float_inf),
      hand("NegativeInfinity", {-inf, 5.0}, -float_inf),
      hand("InfinityMinusInfinity", {inf, 1.0, -inf}, std::nanf("")),
      hand("BeyondFloatRange", {3e38, 3e38}, float_inf),
      hand("LargestFloatPlusHalfUlpTiesToInfinity", {float_max, two_to(103)}, float_inf),
      hand("LargestFloatPlusJustUnderHalfUlp", {float_max, two_to(103), -two_to(40)}, float_max),
      hand("NegativeBeyondRange", {-float_max, -two_to(103), -two_to(20)}, -float_inf),
      hand("SubnormalHalfwayToZero", {two_to(-150)}, 0.0f),
      hand("SubnormalJustAboveHalfway", {two_to(-150), two_to(-200)},
           std::numeric_limits<float>::denorm_min()),
      exact("MillionEqualSmallValues", repeated(static_cast<double>(0.1f), 1'000'000)),
      exact("MillionSmallAfterLarge",
            joined({1e8}, repeated(static_cast<double>(1e-3f), 1'000'000))),
      exact("DoublesThatAreNotFloats", {0.1, 0.2, 0.3, 1e-17, -0.6}),
      exact("DoublesWideApart", {1e300, 1.0, 1e-300, -1e300, two_to(-60)}),
  };
}

class ExactSumCases : public ::testing::TestWithParam<SumCase> {};

TEST_P(ExactSumCases, RoundsTheRealSumOnce) {
  const SumCase& c = GetParam();
  ExactSum sum;
  FixedPointSum reference;
  for (const double v : c.values) {
    sum.add(v);
    reference.add(v);
  }
  if (c.by_hand) {
    // The reference must agree with the hand too, or it proves nothing below.
    EXPECT_TRUE(same_float(c.expected, reference.rounded()));
    EXPECT_TRUE(same_float(c.expected, sum.rounded()));
  } else {
    EXPECT_TRUE(same_float(reference.rounded(), sum.rounded()));
  }
  // Any order, and sums of parts added together, give the same float.
  std::vector<double> reversed(c.values.rbegin(), c.values.rend());
  ExactSum backwards;
  ExactSum odd;
  ExactSum even;
  for (std::size_t i = 0; i < reversed.size(); ++i) {
    backwards.add(reversed[i]);
    (i % 2 == 0 ? even : odd).add(reversed[i]);
  }
  EXPECT_TRUE(same_float(sum.rounded(), backwards.rounded()));
  EXPECT_TRUE(same_float(sum.rounded(), (even + odd).rounded()));
}

INSTANTIATE_TEST_SUITE_P(Sums, ExactSumCases, ::testing::ValuesIn(sum_cases()),
                         [](const auto& row) { return row.param.name; });

// The cases above on which the cheap sums go wrong, so that they test something.
TEST(CheapSums, MissTheCasesAbove) {
  double plain = 0.0;
  for (const double v : {1.0, two_to(-24), two_to(-80)}) plain += v;
  EXPECT_EQ(static_cast<float>(plain), 1.0f);
  float running = 0.0f;
  for (int i = 0; i < 1'000'000; ++i) running += 0.1f;
  FixedPointSum reference;
  for (int i = 0; i < 1'000'000; ++i) reference.add(static_cast<double>(0.1f));
  EXPECT_NE(running, reference.rounded());
}

// Random values of both signs over a wide range of exponents, in any order.
TEST(ExactSum, RandomValuesMatchTheFixedPointSum) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> exponent(-60, 60);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> values(1000);
    for (double& v : values) v = std::ldexp(mantissa(rng), exponent(rng));
    FixedPointSum reference;
    for (const double v : values) reference.add(v);
    for (int order = 0; order < 2; ++order) {
      ExactSum sum;
      for (const double v : values) sum.add(v);
      ASSERT_TRUE(same_float(reference.rounded(), sum.rounded())) << "trial " << trial;
      std::shuffle(values.begin(), values.end(), rng);
    }
  }
}

ExactSum sum_of(std::initializer_list<double> values) {
  ExactSum s;
  for (const double v : values) s.add(v);
  return s;
}

struct FigureCase {
  std::string name;
  ExactSum in;
  ExactSum out;
  Figure expected;
  float discrepancy;
};

// IN - OUT and the discrepancy come from the exact sums, not from the rounded IN and OUT.
std::vector<FigureCase> figure_cases() {
  const float tiny = static_cast<float>(two_to(-60));
  return {
      {"Balanced", sum_of({3.0}), sum_of({3.0}), {3.0f, 3.0f, 0.0f}, 0.0f},
      {"ThreeInOneOut", sum_of({1.0, 2.0}), sum_of({1.0}), {3.0f, 1.0f, 2.0f}, 100.0f},
      {"OnlyIn", sum_of({5.0}), sum_of({}), {5.0f, 0.0f, 5.0f}, 200.0f},
      {"Nothing", sum_of({}), sum_of({}), {0.0f, 0.0f, 0.0f}, 0.0f},
      // IN and OUT round to 1; the net and the discrepancy keep the 2^-60 between them.
      {"DifferenceBelowFloatPrecision",
       sum_of({1.0, two_to(-60)}),
       sum_of({1.0}),
       {1.0f, 1.0f, tiny},
       static_cast<float>(25.0 * two_to(-58))},
      {"InfiniteIn", sum_of({inf}), sum_of({1.0}), {float_inf, 1.0f, float_inf}, std::nanf("")},
      {"InfiniteBoth",
       sum_of({inf}),
       sum_of({inf}),
       {float_inf, float_inf, std::nanf("")},
       std::nanf("")},
      {"NaNIn",
       sum_of({nan_value}),
       sum_of({1.0}),
       {std::nanf(""), 1.0f, std::nanf("")},
       std::nanf("")},
  };
}

class FigureCases : public ::testing::TestWithParam<FigureCase> {};

TEST_P(FigureCases, DerivedFromTheExactSums) {
  const FigureCase& c = GetParam();
  const Figure f = figure_of(c.in, c.out);
  EXPECT_TRUE(same_float(c.expected.in, f.in));
  EXPECT_TRUE(same_float(c.expected.out, f.out));
  EXPECT_TRUE(same_float(c.expected.net, f.net));
  EXPECT_TRUE(same_float(c.discrepancy, discrepancy_of(c.in, c.out)));
}

INSTANTIATE_TEST_SUITE_P(Figures, FigureCases, ::testing::ValuesIn(figure_cases()),
                         [](const auto& row) { return row.param.name; });

// Discrepancies on or near a halfway point between two floats: the quotient
// in two doubles is not exact, so its side of the point must be decided exactly.
TEST(Discrepancy, RoundsTheQuotientOnce) {
  // IN - OUT = x + 2^-70, IN + OUT = 200 + 2^-70: just above x = 1 + 2^-24, a halfway point.
  const double x = 1.0 + two_to(-24);
  EXPECT_EQ(discrepancy_of(sum_of({100.0, x / 2, two_to(-70)}), sum_of({100.0, -x / 2})),
            static_cast<float>(1.0 + two_to(-23)));
  // IN - OUT = m (y + z), IN + OUT = 200 (y + z) with m halfway between two floats: the
  // discrepancy is exactly m and ties to even (the quotient alone comes out above m).
  const double m = 0x1.acc54dp-5;
  const double y = 0x1.30f2p+7;
  const double z = 0x1.3e68p-62;
  const ExactSum in = sum_of({(200 * y + m * y) / 2, (200 * z + m * z) / 2});
  const ExactSum out = sum_of({(200 * y - m * y) / 2, (200 * z - m * z) / 2});
  EXPECT_EQ(discrepancy_of(in, out), static_cast<float>(0x1.acc54cp-5));
}

}  // namespace
}  // namespace keduza::budget
