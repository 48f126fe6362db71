// An exact sum of doubles for the tests: a two's complement integer of 2304
// bits counting units of 2^-1130, which holds every finite double and any sum
// of a few million of them without rounding. Rounding it to a float follows
// IEEE by hand (24 bits, ties to even, subnormals, overflow to infinity).
// ProductPointSum is the same, wide enough for sums of products of two doubles.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace keduza::budget::testing {

template <int Lowest, std::size_t Count>
class BasicFixedPointSum {
 public:
  void add(double x) {
    if (std::isnan(x)) {
      nan_ = true;
      return;
    }
    if (std::isinf(x)) {
      (x > 0 ? positive_inf_ : negative_inf_) = true;
      return;
    }
    if (x == 0.0) return;
    int e = 0;
    const double m = std::frexp(std::fabs(x), &e);  // |x| = m 2^e, m in [0.5, 1)
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(m, 53));
    const int at = e - 53 - lowest;  // bit of the mantissa's unit
    Words term{};
    const int word = at / 64;
    const int bit = at % 64;
    term[static_cast<std::size_t>(word)] = mantissa << bit;
    if (bit != 0) term[static_cast<std::size_t>(word + 1)] = mantissa >> (64 - bit);
    if (x < 0) negate(term);
    add_words(term);
  }
  // a * b, exactly (finite factors).
  void add_product(double a, double b) {
    if (a == 0.0 || b == 0.0) return;
    int ea = 0;
    int eb = 0;
    const auto ma = static_cast<std::uint64_t>(std::ldexp(std::frexp(std::fabs(a), &ea), 53));
    const auto mb = static_cast<std::uint64_t>(std::ldexp(std::frexp(std::fabs(b), &eb), 53));
    __extension__ using Wide = unsigned __int128;
    const Wide m = static_cast<Wide>(ma) * mb;
    const bool negative = (a < 0) != (b < 0);
    add_integer(static_cast<std::uint64_t>(m), ea + eb - 106, negative);
    add_integer(static_cast<std::uint64_t>(m >> 64), ea + eb - 42, negative);
  }
  void add(const BasicFixedPointSum& other) {
    add_words(other.words_);
    nan_ = nan_ || other.nan_;
    positive_inf_ = positive_inf_ || other.positive_inf_;
    negative_inf_ = negative_inf_ || other.negative_inf_;
  }
  void subtract(const BasicFixedPointSum& other) {
    Words w = other.words_;
    negate(w);
    add_words(w);
    nan_ = nan_ || other.nan_;
    positive_inf_ = positive_inf_ || other.negative_inf_;
    negative_inf_ = negative_inf_ || other.positive_inf_;
  }

  // The same sum, bit for bit.
  bool operator==(const BasicFixedPointSum&) const = default;
  // No NaN or infinity added: the words are the sum.
  bool finite() const { return !nan_ && !positive_inf_ && !negative_inf_; }

  float rounded() const {
    if (nan_ || (positive_inf_ && negative_inf_)) return std::numeric_limits<float>::quiet_NaN();
    if (positive_inf_) return std::numeric_limits<float>::infinity();
    if (negative_inf_) return -std::numeric_limits<float>::infinity();
    Words w = words_;
    const bool negative = (w.back() >> 63) != 0;
    if (negative) negate(w);
    int top = -1;
    for (int i = bits - 1; i >= 0; --i) {
      if (get(w, i)) {
        top = i;
        break;
      }
    }
    if (top < 0) return 0.0f;
    // Keep 24 bits, or fewer where the float is subnormal (its last bit is 2^-149).
    const int cut = std::max(top - 23, -149 - lowest);
    std::uint64_t kept = 0;
    for (int i = top; i >= cut; --i) kept = (kept << 1) | (get(w, i) ? 1u : 0u);
    const bool half = cut > 0 && get(w, cut - 1);
    bool below = false;
    for (int i = cut - 2; i >= 0 && !below; --i) below = get(w, i);
    if (half && (below || (kept & 1u) != 0)) ++kept;
    const double magnitude = std::ldexp(static_cast<double>(kept), cut + lowest);
    const float f = magnitude > std::numeric_limits<float>::max()
                        ? std::numeric_limits<float>::infinity()
                        : static_cast<float>(magnitude);
    return negative ? -f : f;
  }

 private:
  static constexpr int lowest = Lowest;
  static constexpr std::size_t count = Count;
  static constexpr int bits = 64 * static_cast<int>(count);
  using Words = std::array<std::uint64_t, count>;

  static bool get(const Words& w, int i) {
    return ((w[static_cast<std::size_t>(i / 64)] >> (i % 64)) & 1u) != 0;
  }
  static void negate(Words& w) {
    std::uint64_t carry = 1;
    for (auto& x : w) {
      x = ~x + carry;
      carry = (carry != 0 && x == 0) ? 1 : 0;
    }
  }
  void add_words(const Words& term) {
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t a = words_[i];
      const std::uint64_t s = a + term[i];
      const std::uint64_t c1 = s < a ? 1 : 0;
      words_[i] = s + carry;
      carry = c1 + (words_[i] < s ? 1 : 0);
    }
  }

  // v * 2^exponent.
  void add_integer(std::uint64_t v, int exponent, bool negative) {
    if (v == 0) return;
    const int at = exponent - lowest;
    Words term{};
    const int word = at / 64;
    const int bit = at % 64;
    term[static_cast<std::size_t>(word)] = v << bit;
    if (bit != 0) term[static_cast<std::size_t>(word + 1)] = v >> (64 - bit);
    if (negative) negate(term);
    add_words(term);
  }

  Words words_{};
  bool nan_ = false;
  bool positive_inf_ = false;
  bool negative_inf_ = false;
};

// Every finite double with room for the 53 bits of a subnormal one.
using FixedPointSum = BasicFixedPointSum<-1130, 36>;
// Every product of two finite doubles (from 2^-2148 to below 2^2048) and sums of many.
using ProductPointSum = BasicFixedPointSum<-2300, 72>;

}  // namespace keduza::budget::testing
