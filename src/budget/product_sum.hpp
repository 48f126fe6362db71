// Exact sums of products of two doubles (a rate's exact sum times a step's
// length), rounded once when read.
//
// A product a * b is exactly P + E (P = a * b rounded, E = fma(a, b, -P))
// unless its lowest set bit lies below the least double (2^-1074) or P
// overflows. Those pairs go into an ExactSum (two doubles while they hold the
// sum, a FixedSum once they do not); the rare products that are no such pair
// go whole into a wider fixed-point integer counting units of 2^-2162, below
// the least product of two doubles (2^-2148) and on a 32-bit digit boundary
// of the FixedSum's units, so the two add up digit by digit.
//
//   2^-600 * (1 + 2^-52) * 2^-500 = 2^-1100 + 2^-1152: P = 0, E = 0 (both
//   below the least double), yet 2^30 such products sum to 2^-1070 + ...
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "budget/exact_sum.hpp"

namespace keduza::budget {

class ProductSum {
 public:
  ProductSum();
  ProductSum(const ProductSum& other);
  ProductSum& operator=(const ProductSum& other);
  ProductSum(ProductSum&&) noexcept;
  ProductSum& operator=(ProductSum&&) noexcept;
  ~ProductSum();

  // Adds a * b exactly (an infinity or NaN as the product's double).
  void add_product(double a, double b);
  // Adds rate * length exactly, rate an exact sum.
  void add_product(const ExactSum& rate, double length);
  void add(const ProductSum& other);

  // The sum rounded once to the nearest float (ties to even; beyond the float
  // range: infinity; NaN where a product was NaN or infinities of both signs met).
  float rounded() const;
  void clear();

  // Fixed-point digits of the products that are no exact pair (product_sum.cpp).
  class Wide;

 private:
  Wide& wide();

  ExactSum pairs_;              // the products held as P + E, and those not finite
  std::unique_ptr<Wide> wide_;  // the others, once one comes
};

}  // namespace keduza::budget
