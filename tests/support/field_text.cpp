/*
 * Appends a blank field to the string and has the program's own renderers write over it in place,
 * so tests compare the text those renderers produce. Free-form lines go through a temporary buffer
 * instead.
 */
#include "support/field_text.hpp"

namespace keduza::testing {

namespace {

// Appends w blanks and returns where they start.
char* open_field(std::string& out, int w) {
  // Kept as an offset because append may move the string's storage. Callers check w > 0 first,
  // since a negative width would become a huge size.
  const std::size_t at = out.size();
  out.append(static_cast<std::size_t>(w), ' ');
  return out.data() + at;
}

}  // namespace

void put_integer(std::string& out, int w, std::int32_t value) {
  if (w > 0) textio::onto_blanks::integer(open_field(out, w), w, value);
}

void put_fixed(std::string& out, int w, int d, float value) {
  if (w > 0) textio::onto_blanks::fixed(open_field(out, w), w, d, value);
}

void put_scaled(std::string& out, int w, int d, float value) {
  if (w > 0) textio::onto_blanks::scaled(open_field(out, w), w, d, value);
}

void put_general(std::string& out, int w, int d, float value) {
  if (w > 0) textio::onto_blanks::general(open_field(out, w), w, d, value);
}

void put_text(std::string& out, int w, std::string_view text) {
  if (w > 0) textio::onto_blanks::text(open_field(out, w), w, text);
}

void put_free_form(std::string& out, std::initializer_list<textio::FreeItem> items) {
  textio::TextBuffer buffer;
  textio::put_free_form(buffer, items);
  out.append(buffer.view());
}

}  // namespace keduza::testing
