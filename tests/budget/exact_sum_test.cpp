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
      // More than two doubles hold: 1 + 2^-24 + 2^-100 is above the halfway point.
      hand("SpanBeyondTwoDoubles", {two_to(100), 1.0, two_to(-24), two_to(-100), -two_to(100)},
           0x1.000002p+0f),
      hand("LargestAndLeastDouble",
           {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
            two_to(-140), -std::numeric_limits<double>::max()},
           static_cast<float>(two_to(-140))),
      exact("DoublesBeyondTheirRange",
            {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), -1e308}),
      exact("MillionTinyAgainstOneHuge",
            joined(joined({two_to(100)}, repeated(two_to(-60), 1'000'000)), {-two_to(100)})),
      exact("FloatExtremes", {static_cast<double>(float_max), static_cast<double>(float_max),
                              static_cast<double>(std::numeric_limits<float>::denorm_min()),
                              -static_cast<double>(float_max)}),
  };
}

class ExactSumCases : public ::testing::TestWithParam<SumCase> {};

TEST_P(ExactSumCases, RoundsTheRealSumOnce) {
  const SumCase& c = GetParam();
  ExactSum sum;
  FixedSum whole;  // the fixed point alone, not only where two doubles give out
  FixedPointSum reference;
  for (const double v : c.values) {
    sum.add(v);
    whole.add(v);
    reference.add(v);
  }
  EXPECT_TRUE(same_float(reference.rounded(), whole.rounded()));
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

// Two values of every pair of float binades, and their difference with the
// larger: the sum reaches every digit of the float range.
TEST(ExactSum, EveryPairOfFloatBinades) {
  for (int a = -149; a < 128; a += 3) {
    for (int b = -149; b < 128; ++b) {
      const auto x = static_cast<double>(std::ldexp(1.375f, a) * (a == 127 ? 0.5f : 1.0f));
      const auto y =
          static_cast<double>(-std::ldexp(1.0f + 0x1p-23f, b) * (b == 127 ? 0.5f : 1.0f));
      ExactSum sum;
      FixedPointSum reference;
      for (const double v : {x, y, -x, x}) {
        sum.add(static_cast<float>(v));
        reference.add(v);
      }
      ASSERT_TRUE(same_float(reference.rounded(), sum.rounded())) << a << " " << b;
    }
  }
}

// Random doubles over the whole range, subnormals to the largest, with cancellation.
TEST(ExactSum, RandomDoublesOfEveryExponent) {
  std::mt19937_64 rng(29);
  std::uniform_int_distribution<int> exponent(-1074, 1023);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<double> values;
    for (int i = 0; i < 20; ++i) {
      const double v = std::ldexp(mantissa(rng), exponent(rng));
      values.push_back(std::isinf(v) ? std::numeric_limits<double>::max() : v);
    }
    // Cancel all but a few, so the result lies anywhere in the range.
    for (int i = 0; i < 17; ++i) values.push_back(-values[static_cast<std::size_t>(i)]);
    FixedPointSum reference;
    ExactSum sum;
    for (const double v : values) {
      reference.add(v);
      sum.add(v);
    }
    ASSERT_TRUE(same_float(reference.rounded(), sum.rounded())) << "trial " << trial;
    std::shuffle(values.begin(), values.end(), rng);
    ExactSum again;
    for (const double v : values) again.add(v);
    ASSERT_TRUE(same_float(sum.rounded(), again.rounded())) << "trial " << trial;
  }
}

// Sums of sums, past the additions the digits take before they must carry.
TEST(ExactSum, SumsOfSumsCarry) {
  FixedSum sum;
  FixedPointSum reference;
  for (const double v : {1.5, -0x1p-149, 0x1.fffffep+20}) {
    sum.add(v);
    reference.add(v);
  }
  for (int i = 0; i < 40; ++i) {
    sum.add(FixedSum(sum));
    reference.add(FixedPointSum(reference));
    FixedSum less(sum);
    less.subtract(FixedSum(0x1p-149));
    FixedPointSum less_reference(reference);
    less_reference.add(-0x1p-149);
    ASSERT_TRUE(same_float(reference.rounded(), sum.rounded())) << i;
    ASSERT_TRUE(same_float(less_reference.rounded(), less.rounded())) << i;
  }
}

// The parts of a sum have its sign and add up to it exactly.
TEST(ExactSum, PartsOfOneSignMakeTheSum) {
  const std::vector<std::vector<double>> cases = {
      {1234567.25, 0.0625, 0.0625},
      {two_to(100), 1.0, -two_to(-100)},
      {-two_to(90), two_to(-90), -3.0},
      {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()},
      {0.5, -0.5},
  };
  for (const std::vector<double>& values : cases) {
    ExactSum sum;
    for (const double v : values) sum.add(v);
    const std::vector<double> parts = sum.parts();
    ExactSum again;
    for (const double p : parts) {
      EXPECT_EQ(std::signbit(p), sum.sign() < 0);
      again.add(p);
    }
    EXPECT_EQ(parts.empty(), sum.sign() == 0);
    EXPECT_EQ((sum - again).sign(), 0);
    EXPECT_TRUE(same_float(sum.rounded(), again.rounded()));
  }
  ExactSum one;
  for (const double v : cases[0]) one.add(v);
  EXPECT_EQ(one.parts(), std::vector<double>{1234567.375});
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

// Random floats of both signs over wide spans: the discrepancy is the float
// nearest to 200 (IN - OUT) / (IN + OUT), decided exactly. With float values
// the products 200 v and m v (m a midpoint of 25 bits) are exact doubles, so
// the sign of 200 (IN - OUT) - m (IN + OUT) comes from a fixed-point sum.
TEST(Discrepancy, NearestFloatToTheExactQuotient) {
  std::mt19937_64 rng(41);
  std::uniform_int_distribution<int> exponent(-40, 40);
  std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
  const auto side = [](const std::vector<float>& in, const std::vector<float>& out, double m) {
    FixedPointSum s;
    for (const float v : in) {
      s.add(200.0 * v);
      s.add(-m * v);
    }
    for (const float v : out) {
      s.add(-200.0 * v);
      s.add(-m * v);
    }
    const float r = s.rounded();
    return r > 0 ? 1 : r < 0 ? -1 : 0;
  };
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<float> in_values;
    std::vector<float> out_values;
    const int spread = trial % 4 == 0 ? 2 : 40;
    for (int i = 0; i < 6; ++i) {
      const float v = std::ldexp(mantissa(rng), exponent(rng) % spread);
      (i % 2 == 0 ? in_values : out_values).push_back(v);
    }
    if (trial % 3 == 0) out_values.push_back(in_values[0]);  // close to balanced
    ExactSum in;
    ExactSum out;
    for (const float v : in_values) in.add(v);
    for (const float v : out_values) out.add(v);
    const float d = discrepancy_of(in, out);
    ASSERT_TRUE(std::isfinite(d));
    const float up = std::nextafter(d, 1000.0f);
    const float down = std::nextafter(d, -1000.0f);
    const double above = (static_cast<double>(d) + up) / 2;
    const double below = (static_cast<double>(d) + down) / 2;
    const int at_above = side(in_values, out_values, above);
    const int at_below = side(in_values, out_values, below);
    // The quotient lies between the midpoints, on one only when d is even.
    const bool even = (std::bit_cast<std::uint32_t>(d) & 1u) == 0;
    EXPECT_TRUE(at_above < 0 || (at_above == 0 && even)) << trial;
    EXPECT_TRUE(at_below > 0 || (at_below == 0 && even)) << trial;
  }
}

}  // namespace
}  // namespace keduza::budget
