// Sums of products of two doubles against an exact fixed-point reference wide
// enough for every product (tests/budget/fixed_point_sum.hpp).
#include "budget/product_sum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "budget/fixed_point_sum.hpp"

namespace keduza::budget {
namespace {

using testing::ProductPointSum;
using Products = std::vector<std::pair<double, double>>;

::testing::AssertionResult same_float(float expected, float actual) {
  if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
  if (std::bit_cast<std::uint32_t>(expected) == std::bit_cast<std::uint32_t>(actual)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "expected " << std::hexfloat << expected << ", got " << actual << std::defaultfloat;
}

float product_sum(const Products& products) {
  ProductSum sum;
  for (const auto& [a, b] : products) sum.add_product(a, b);
  return sum.rounded();
}

float reference_sum(const Products& products) {
  ProductPointSum reference;
  for (const auto& [a, b] : products) reference.add_product(a, b);
  return reference.rounded();
}

struct ProductCase {
  std::string name;
  Products products;
  float expected;
};

void PrintTo(const ProductCase& c, std::ostream* os) {
  *os << c.name;
}

// Where a product is no pair P + E: bits below the least double, or P beyond the largest.
std::vector<ProductCase> product_cases() {
  const double tie_up = 1.0 + 0x1p-24;  // halfway between 1 and the next float
  const double tie_odd = 1.0 + 3 * 0x1p-24;
  const double tiny = 0x1p-540;  // tiny * tiny = 2^-1080: P and E are 0
  const double big = 0x1p1000;
  return {
      {"a plain product", {{0.1, 3.0}}, static_cast<float>(0.1 * 3.0)},
      {"a rate in two doubles times a step", {{1.0, 86400.0}, {0x1p-60, 86400.0}}, 86400.0f},
      {"a tie broken upward by a product below the least double",
       {{tie_up, 1.0}, {tiny, tiny}},
       1.0f + 0x1p-23f},
      {"a tie to the odd side broken downward", {{tie_odd, 1.0}, {-tiny, tiny}}, 1.0f + 0x1p-23f},
      {"the same tie unbroken goes to even", {{tie_odd, 1.0}}, 1.0f + 0x1p-22f},
      {"a low bit below the least double",
       {{tie_up, 1.0}, {0x1p-1000, 0x1p-80 + 0x1p-132}},
       1.0f + 0x1p-23f},
      {"products beyond the largest double cancel",
       {{big, 0x1p100}, {1.5, 1.0}, {-big, 0x1p100}},
       1.5f},
      {"a product beyond the largest double",
       {{big, 0x1p100}},
       std::numeric_limits<float>::infinity()},
      {"a sum below half the least float", {{tiny, tiny}}, 0.0f},
      {"below it, negative", {{-tiny, tiny}}, -0.0f},
      {"an infinity times zero",
       {{std::numeric_limits<double>::infinity(), 0.0}},
       std::numeric_limits<float>::quiet_NaN()},
  };
}

class ProductCases : public ::testing::TestWithParam<ProductCase> {};

TEST_P(ProductCases, RoundsTheExactSumOnce) {
  const ProductCase& c = GetParam();
  EXPECT_TRUE(same_float(c.expected, product_sum(c.products)));
  if (!std::isnan(c.expected)) {
    EXPECT_TRUE(same_float(c.expected, reference_sum(c.products)));
  }
}

INSTANTIATE_TEST_SUITE_P(Products, ProductCases, ::testing::ValuesIn(product_cases()),
                         [](const auto& param) {
                           std::string name = param.param.name;
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !std::isalnum(c); },
                               '_');
                           return name;
                         });

double random_double(std::mt19937_64& rng, int low, int high) {
  std::uniform_int_distribution<int> exponent(low, high);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  std::bernoulli_distribution negative(0.5);
  const double v = std::ldexp(mantissa(rng), exponent(rng));
  const double finite = std::isinf(v) ? std::numeric_limits<double>::max() : v;
  return negative(rng) ? -finite : finite;
}

// Products over the whole range of doubles, most of them cancelled so that
// what is left lands anywhere, in any order and through sums of sums.
TEST(ProductSum, RandomProductsMatchTheReference) {
  std::mt19937_64 rng(41);
  for (int trial = 0; trial < 400; ++trial) {
    // Half the trials near the float range, half over every exponent.
    const int low = trial % 2 == 0 ? -90 : -1074;
    const int high = trial % 2 == 0 ? 90 : 1023;
    Products products;
    for (int i = 0; i < 12; ++i) {
      products.emplace_back(random_double(rng, low, high), random_double(rng, low, high));
    }
    for (int i = 0; i < 10; ++i) {
      const auto [a, b] = products[static_cast<std::size_t>(i)];
      products.emplace_back(-a, b);
    }
    const float expected = reference_sum(products);
    ASSERT_TRUE(same_float(expected, product_sum(products))) << "trial " << trial;
    std::shuffle(products.begin(), products.end(), rng);
    ProductSum halves[2];
    for (std::size_t i = 0; i < products.size(); ++i) {
      halves[i % 2].add_product(products[i].first, products[i].second);
    }
    ProductSum whole(halves[0]);
    whole.add(halves[1]);
    ASSERT_TRUE(same_float(expected, whole.rounded())) << "trial " << trial;
  }
}

// Many products whose bits lie below the least double, past the additions
// the digits take before they carry, then as many of the other sign and one
// more: their sum reaches the float range only through the tie it breaks.
TEST(ProductSum, ManySmallProductsCarry) {
  const double tie = 1.0 + 3 * 0x1p-24;  // halfway between 1 + 2^-23 and 1 + 2^-22
  const double a = 0x1p-600 * (1.0 + 0x1p-52);
  const double b = 0x1p-500;
  ProductSum up;
  ProductSum down;
  ProductPointSum up_reference;
  ProductPointSum down_reference;
  for (int k = 0; k < 1 << 12; ++k) {
    up.add_product(a, b);
    down.add_product(-a, b);
    up_reference.add_product(a, b);
    down_reference.add_product(-a, b);
  }
  ProductSum sum;
  ProductPointSum reference;
  sum.add_product(tie, 1.0);
  reference.add_product(tie, 1.0);
  for (int i = 0; i < 1 << 15; ++i) {
    sum.add(up);
    reference.add(up_reference);
  }
  EXPECT_TRUE(same_float(1.0f + 0x1p-22f, sum.rounded()));
  EXPECT_TRUE(same_float(1.0f + 0x1p-22f, reference.rounded()));
  for (int i = 0; i < 1 << 15; ++i) {
    sum.add(down);
    reference.add(down_reference);
  }
  sum.add_product(-a, b);
  reference.add_product(-a, b);
  EXPECT_TRUE(same_float(1.0f + 0x1p-23f, sum.rounded()));
  EXPECT_TRUE(same_float(1.0f + 0x1p-23f, reference.rounded()));
}

// A rate that two doubles cannot hold times a length: every part of the rate
// times the length, exactly.
TEST(ProductSum, ExactRateTimesALength) {
  const std::vector<float> values = {0x1p100f, 1.0f, 0x1p-24f, 0x1p-100f, -0x1p100f, 3.1f, 1e-30f};
  for (const double length : {1.0, 0.1, 86400.0, 1.0 / 3.0, 0x1p-1000, 0x1p900}) {
    ExactSum rate;
    ProductPointSum reference;
    for (const float v : values) {
      rate.add(v);
      reference.add_product(static_cast<double>(v), length);
    }
    ProductSum volume;
    volume.add_product(rate, length);
    EXPECT_TRUE(same_float(reference.rounded(), volume.rounded())) << length;
  }
}

}  // namespace
}  // namespace keduza::budget
