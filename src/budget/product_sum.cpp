#include "budget/product_sum.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace keduza::budget {

namespace {

using std::int64_t;
using std::size_t;
using std::uint32_t;
using std::uint64_t;

constexpr int least_double_bit = -1074;

// A finite double as mantissa * 2^unit.
struct Split {
  uint64_t mantissa;
  int unit;
};

Split split(double v) {
  const auto bits = std::bit_cast<uint64_t>(v);
  const auto e = static_cast<int>((bits >> 52) & 0x7ffu);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  return {fraction | (e != 0 ? uint64_t{1} << 52 : 0), std::max(e, 1) - 1075};
}

// The exponent of a nonzero finite double's lowest set bit.
int lowest_bit(double v) {
  const Split s = split(v);
  return s.unit + std::countr_zero(s.mantissa);
}

}  // namespace

class ProductSum::Wide {
 public:
  // Digit i counts 2^(32 i - 2162); FixedSum's digit i is digit i + fixed_offset.
  static constexpr int unit_bias = 2162;
  static constexpr size_t fixed_offset = 34;
  // Products reach below 2^2048; 2^64 of them stay below 2^2112, digit 133.
  static constexpr size_t count = 136;
  // A product puts less than 2^35 into a digit: 2^26 of them fit an int64 with room.
  static constexpr uint32_t carry_every = uint32_t{1} << 26;
  using Digits = std::array<int64_t, count>;

  void add_product(double a, double b) {
    const Split x = split(a);
    const Split y = split(b);
    const bool negative = std::signbit(a) != std::signbit(b);
    const int bit = x.unit + y.unit + unit_bias;  // at least 14
    const uint64_t x0 = x.mantissa & 0xffffffffu;
    const uint64_t x1 = x.mantissa >> 32;
    const uint64_t y0 = y.mantissa & 0xffffffffu;
    const uint64_t y1 = y.mantissa >> 32;
    add_bits(x0 * y0, bit, negative);
    add_bits(x0 * y1, bit + 32, negative);
    add_bits(x1 * y0, bit + 32, negative);
    add_bits(x1 * y1, bit + 64, negative);
    if (++adds_ >= carry_every) carry();
  }
  void add(const Wide& other) {
    if (uint64_t{adds_} + other.adds_ + 1 >= carry_every) {
      carry();
      Wide carried(other);
      carried.carry();
      for (size_t i = 0; i < count; ++i) digits_[i] += carried.digits_[i];
      adds_ = 1;
      return;
    }
    for (size_t i = 0; i < count; ++i) digits_[i] += other.digits_[i];
    adds_ += other.adds_ + 1;
  }
  // These digits carried, with a FixedSum's carried digits added in place.
  Digits with(const FixedSum::Digits& fixed) const {
    Digits d = digits_;
    for (size_t i = 0; i < fixed.size(); ++i) d[i + fixed_offset] += fixed[i];
    carry_digits(d);
    return d;
  }

 private:
  // v * 2^(bit - 2162), v below 2^64.
  void add_bits(uint64_t v, int bit, bool negative) {
    const auto at = static_cast<size_t>(bit >> 5);
    const int off = bit & 31;
    const uint64_t low = (v & 0xffffffffu) << off;
    const uint64_t high = (v >> 32) << off;
    const int64_t parts[3] = {
        static_cast<int64_t>(low & 0xffffffffu),
        static_cast<int64_t>(low >> 32) + static_cast<int64_t>(high & 0xffffffffu),
        static_cast<int64_t>(high >> 32)};
    for (size_t k = 0; k < 3; ++k) digits_[at + k] += negative ? -parts[k] : parts[k];
  }
  void carry() {
    carry_digits(digits_);
    adds_ = 0;
  }

  Digits digits_{};
  uint32_t adds_ = 0;
};

namespace {

// Carried digits rounded once to the nearest float (ties to even).
float round_digits(ProductSum::Wide::Digits d) {
  using Wide = ProductSum::Wide;
  const bool negative = carry_to_magnitude(d);
  size_t h = d.size();
  while (h > 0 && d[h - 1] == 0) --h;
  if (h == 0) return 0.0f;
  --h;
  // The leading bits (up to 64 of them, the lowest at absolute bit `low`) and
  // whether any bit below them is set.
  const auto high = static_cast<uint64_t>(d[h]);  // below 2^63 once carried
  uint64_t bits = high;
  int count = static_cast<int>(std::bit_width(high));
  bool sticky = false;
  size_t i = h;
  while (i > 0 && count < 64) {
    const auto v = static_cast<uint64_t>(d[--i]);
    const int take = std::min(32, 64 - count);
    bits = (bits << take) | (v >> (32 - take));
    count += take;
    if (take < 32 && (v & ((uint64_t{1} << (32 - take)) - 1)) != 0) sticky = true;
  }
  while (i > 0 && !sticky) sticky = d[--i] != 0;
  const int low = 32 * static_cast<int>(h) + static_cast<int>(std::bit_width(high)) - count;
  // Keep 24 bits, none below the least float (2^-149).
  const int top = low + count - 1;
  const int unit = std::max(top - 23, -149 + Wide::unit_bias);
  const int shift = unit - low;
  uint64_t kept = bits;
  if (shift > 0) {
    kept = shift >= 64 ? 0 : bits >> shift;
    const bool half = shift <= 64 && ((bits >> (shift - 1)) & 1u) != 0;
    const bool below =
        sticky ||
        (shift > 1 && (bits & (shift > 64 ? ~uint64_t{0} : (uint64_t{1} << (shift - 1)) - 1)) != 0);
    if (half && (below || (kept & 1u) != 0)) ++kept;
  }
  const int exponent = (shift > 0 ? unit : low) - Wide::unit_bias;
  const double magnitude = std::ldexp(static_cast<double>(kept), exponent);
  const float f =
      magnitude >= 0x1p128 ? std::numeric_limits<float>::infinity() : static_cast<float>(magnitude);
  return negative ? -f : f;
}

}  // namespace

ProductSum::ProductSum(const ProductSum& other) : pairs_(other.pairs_) {
  copy_held(wide_, other.wide_);
}

ProductSum& ProductSum::operator=(const ProductSum& other) {
  if (this == &other) return *this;
  pairs_ = other.pairs_;
  copy_held(wide_, other.wide_);
  return *this;
}

ProductSum::ProductSum() = default;
ProductSum::ProductSum(ProductSum&&) noexcept = default;
ProductSum& ProductSum::operator=(ProductSum&&) noexcept = default;
ProductSum::~ProductSum() = default;

ProductSum::Wide& ProductSum::wide() {
  if (!wide_) wide_ = std::make_unique<Wide>();
  return *wide_;
}

void ProductSum::add_product(double a, double b) {
  const double p = a * b;
  if (!std::isfinite(a) || !std::isfinite(b)) {
    pairs_.add(p);  // an infinity, or NaN (an infinity times 0 too)
    return;
  }
  if (a == 0.0 || b == 0.0) return;
  if (std::isfinite(p) && lowest_bit(a) + lowest_bit(b) >= least_double_bit) {
    // Every bit of the product is a whole unit of the least double: P + E holds it.
    pairs_.add(p);
    const double e = std::fma(a, b, -p);
    if (e != 0.0) pairs_.add(e);
    return;
  }
  wide().add_product(a, b);
}

void ProductSum::add_product(const ExactSum& rate, double length) {
  if (!rate.finite()) {
    add_product(static_cast<double>(rate.rounded()), length);
    return;
  }
  if (rate.paired()) {
    add_product(rate.hi(), length);
    add_product(rate.lo(), length);
    return;
  }
  for (const double part : rate.parts()) add_product(part, length);
}

void ProductSum::add(const ProductSum& other) {
  pairs_.add(other.pairs_);
  if (other.wide_) wide().add(*other.wide_);
}

float ProductSum::rounded() const {
  if (!wide_ || !pairs_.finite()) return pairs_.rounded();
  return round_digits(wide_->with(pairs_.fixed().digits()));
}

void ProductSum::clear() {
  pairs_.clear();
  wide_.reset();
}

}  // namespace keduza::budget
