#include "textio/printable.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace keduza::textio {
namespace {

using namespace std::string_view_literals;

// Every byte outside 0x20..0x7E is one '?', so the text keeps its length.
TEST(Printable, EachByteThatIsNotPrintableIsOneQuestionMark) {
  const struct {
    std::string_view text;
    std::string_view shown;
  } cases[] = {
      {"", ""},
      {"         STORAGE", "         STORAGE"},
      {" !~azAZ09\"'", " !~azAZ09\"'"},
      {"DATA-\x1b]2;pwn\x07", "DATA-?]2;pwn?"},
      {"RCH\r\nX\t", "RCH??X?"},
      {"A\0B"sv, "A?B"},
      {"\x1f\x7f", "??"},
      {"\x80\xc3\xa9\xff", "????"},  // beyond ASCII, a UTF-8 sequence too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shown));
    EXPECT_EQ(printable(c.text), c.shown);
    EXPECT_EQ(quoted(c.text), "\"" + std::string(c.shown) + "\"");
  }
}

}  // namespace
}  // namespace keduza::textio
