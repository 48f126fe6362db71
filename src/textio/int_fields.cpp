// Integer fields. Reads one fixed-width field as a 32-bit integer, blanks
// ignored (BN) or, after the first non-zero digit, read as zeros (BZ).
// Guarantees: every field gives a value: an invalid character reads as the
// digit 0 and a value out of range is set to the nearest limit; the fast path
// gives the same value as the full rules for every field it accepts.
// Problems: each invalid character and each value out of range is a warning
// naming the source and line, and the layer and row when known.
#include "textio/int_fields.hpp"

#include "textio/reading_detail.hpp"

namespace keduza::textio {

std::int32_t read_int_field(std::string_view field, bool blank_zero, const FieldPlace& place,
                            Diagnostics& diag) {
  std::int32_t value = 0;
  const bool plain = blank_zero ? detail::plain_field<true>(field.data(), field.size(), value)
                                : detail::plain_field<false>(field.data(), field.size(), value);
  return plain ? value : detail::full_field(field, blank_zero, place, diag);
}

std::string place_context(std::int32_t layer, std::int32_t row) {
  if (layer <= 0) return {};
  std::string text = " (LAYER " + std::to_string(layer);
  text += row > 0 ? ", ROW " + std::to_string(row) : std::string(" CONTROL LINE");
  text += ')';
  return text;
}

std::string text_field(std::string_view line, std::size_t first, std::size_t width) {
  std::string text(first < line.size() ? line.substr(first, width) : std::string_view{});
  text.resize(width, ' ');
  return text;
}

}  // namespace keduza::textio
