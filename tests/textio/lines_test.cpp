/*
 * Pins down, byte for byte, how text lines are built and delivered. Free-form items go through
 * put_free_form, while fixed-column lines are filled between begin() and end() and compared with
 * literals or with a reference string built by the put_ functions. The writer tests then follow
 * finished lines to where they go: kept in memory, sent to a stream at once, or held until a chunk
 * is full. Memory streams let a test see what has really left the writer, and /dev/full supplies
 * writes that fail.
 */
#include "textio/lines.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "support/field_text.hpp"
#include "support/taken_text.hpp"
#include "textio/fields.hpp"

namespace keduza::textio {
namespace {

using keduza::testing::taken;

using keduza::testing::put_fixed;
using keduza::testing::put_free_form;
using keduza::testing::put_general;
using keduza::testing::put_integer;
using keduza::testing::put_scaled;
using keduza::testing::put_text;

// The table fixes the spacing rule: one blank opens the line, a number is set off by a blank from
// whatever stands beside it, and neighbouring texts join directly. So {"A", "B ", "C"} gives " AB
// C", its inner blank coming from "B " itself, and {"", 0} gives two blanks before the 0.
TEST(FreeForm, Items) {
  struct Case {
    // This is a view that owns nothing. Brace-initialising the table keeps the items' arrays alive
    // as long as `cases`; assigning a braced list to it later would leave it dangling.
    std::initializer_list<FreeItem> items;
    const char* expected;
  };
  const Case cases[] = {
      {{}, " "},
      {{"REGION:", 3}, " REGION: 3"},
      {{"Error number:", 912}, " Error number: 912"},
      {{"===============================================", "=============="},
       " ============================================================="},
      {{"FLOW MATRIX: "}, " FLOW MATRIX: "},  // a final text keeps its blanks
      {{3}, " 3"},
      {{1, -2, 3}, " 1 -2 3"},  // separator after each, the last one dropped
      {{"LAYER", 2, "REGION", 7}, " LAYER 2 REGION 7"},
      {{4, "X"}, " 4 X"},
      {{"A", "B ", "C"}, " AB C"},
      {{"", 0}, "  0"},
  };
  for (const Case& c : cases) {
    std::string out;
    put_free_form(out, c.items);
    EXPECT_EQ(out, c.expected);
  }
  std::string out;
  put_free_form(out, {"===============================================", "=============="});
  // States the length as a number, since a wrong count of signs is hard to see in the table's
  // literal.
  EXPECT_EQ(out, " " + std::string(61, '='));
}

TEST(FixedLine, ElementsAndColumns) {
  LineWriter w(LineEnd::crlf);
  {
    auto line = w.begin();
    // Texts are right-aligned in their fields: the move and 7 blanks of padding put 8 blanks
    // before the 9 letters of FLOW TERM, and IN gets 13 before it.
    line.move(1).text(16, "FLOW TERM").text(15, "IN");
    EXPECT_EQ(line.columns(), "        FLOW TERM             IN");
    w.end(line);
  }
  {
    auto line = w.begin();  // a move alone is an empty line
    line.move(1);
    EXPECT_EQ(line.columns(), "");
    w.end(line);
  }
  {
    auto line = w.begin();  // a trailing move adds nothing
    // The four blanks at the end belong to the general field, which is "  12.5    " in its 10
    // columns, so they stay; only the blank of the last move is left out.
    line.literal("0").integer(3, 12).move(2).general(10, 3, 12.5f).move(1);
    EXPECT_EQ(line.columns(), "0 12    12.5    ");
    w.end(line);
  }
  {
    auto line = w.begin();
    // The value rounds to -0.01 at two decimals and fills its 6 columns as " -0.01".
    line.move(1).text(16, " DISCREPANCY [%]").fixed(6, 2, -0.006f);
    w.end(line);
  }
  {
    auto line = w.begin();
    // A text of width 0 writes nothing, so the move(3) before it stays without effect too and the
    // line ends at the number.
    line.move(1).text(16, "         STORAGE").scaled(15, 7, 123.456f).move(3).text(0, "X");
    w.end(line);
  }
  EXPECT_EQ(w.text(),
            "        FLOW TERM             IN\r\n"
            "\r\n"
            "0 12    12.5    \r\n"
            "  DISCREPANCY [%] -0.01\r\n"
            "          STORAGE  1.2345600E+02\r\n");
}

// A fixed-column line is written in place over a reused line buffer; whatever
// an earlier line (ended, dropped or long) left there must not show through.
// Reference: each element appended by the fields' own functions, moves as blanks.
TEST(FixedLine, InPlaceMatchesAppendedFields) {
  // The seed is fixed and values are reduced with %, so a failing line number names the same line
  // on the next run.
  std::mt19937 rng(7031);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // About a quarter are zeros, a quarter are whole numbers from -1000 to 999 times a power of two,
  // and half are raw bit patterns, which can be NaN, infinite or subnormal.
  const auto any_float = [&] {
    switch (pick(4)) {
      case 0:
        return 0.0f;
      case 1:
        return std::ldexp(static_cast<float>(pick(2000) - 1000), pick(60) - 30);
      default:
        return std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    }
  };
  const std::string_view words[] = {"",
                                    "IN",
                                    "FLOW TERM",
                                    " DISCREPANCY [%]",
                                    "REGION ",
                                    "SUM OF REG.(",
                                    "A RATHER LONG LABEL OF A TEXT FIELD"};

  LineWriter w(LineEnd::crlf);
  std::string expected;
  for (int n = 0; n < 3000; ++n) {
    auto line = w.begin();
    std::string ref;
    // The 1-based column where the next element starts. Moves advance it without touching `ref`,
    // so it can run ahead of the text.
    std::size_t column = 1;
    // Turns pending moves into blanks, and must run before the element is appended. With "ab" in
    // `ref` and a move of 3, `column` is 6 and 6 - 1 - 2 = 3 blanks are added. A width of zero or
    // less leaves the moves pending.
    const auto open = [&](int width) {
      if (width > 0 && ref.size() + 1 < column) ref.append(column - 1 - ref.size(), ' ');
    };
    // Now and then a line runs past the buffer it started with.
    const int elements = pick(40) == 0 ? 60 : pick(9);
    for (int e = 0; e < elements; ++e) {
      const int width = pick(20) - 2;  // zero and negative widths write nothing
      const int d = pick(9);
      switch (pick(8)) {
        case 0: {
          // Runs from -1 to 4; a move of zero or less must change nothing.
          const int by = pick(6) - 1;
          line.move(by);
          if (by > 0) column += static_cast<std::size_t>(by);
          continue;
        }
        case 1: {
          const auto v = static_cast<std::int32_t>(rng());
          line.integer(width, v);
          open(width);
          put_integer(ref, width, v);
          break;
        }
        case 2: {
          const float v = any_float();
          line.fixed(width, d, v);
          open(width);
          put_fixed(ref, width, d, v);
          break;
        }
        case 3: {
          const float v = any_float();
          line.scaled(15, 7, v);
          open(15);
          put_scaled(ref, 15, 7, v);
          // Advances by its own 15 columns, because `continue` skips the shared step below, which
          // uses the random width.
          column += 15;
          continue;
        }
        case 4: {
          const float v = any_float();
          line.scaled(width, d, v);
          open(width);
          put_scaled(ref, width, d, v);
          break;
        }
        case 5: {
          const float v = any_float();
          line.general(width, d, v);
          open(width);
          put_general(ref, width, d, v);
          break;
        }
        case 6: {
          const std::string_view t = words[pick(7)];
          line.text(width, t);
          open(width);
          put_text(ref, width, t);
          break;
        }
        default: {
          const std::string_view t = words[pick(7)];
          line.literal(t);
          // An empty literal counts as width 0, so it does not bring out the blanks of a pending
          // move.
          open(static_cast<int>(t.size()));
          ref.append(t);
          column += t.size();
          continue;
        }
      }
      if (width > 0) column += static_cast<std::size_t>(width);
    }
    ASSERT_EQ(line.columns(), ref) << "line " << n;
    if (pick(10) == 0) continue;  // dropped unended: nothing is written
    w.end(line);
    expected += ref + "\r\n";
  }
  EXPECT_EQ(w.text(), expected);
}

TEST(LineWriter, LineEndsAndBuffer) {
  LineWriter report(LineEnd::crlf);
  report.free_form_line({"REGION:", 3});
  report.free_form_line({});
  report.line("-----");
  // Raw text gets no line end, unlike the calls before it.
  report.raw("ab");
  EXPECT_EQ(report.text(), " REGION: 3\r\n \r\n-----\r\nab");
  EXPECT_EQ(taken(report), " REGION: 3\r\n \r\n-----\r\nab");
  EXPECT_EQ(report.text(), "");
  report.free_form_line({"X"});
  EXPECT_EQ(report.text(), " X\r\n");
  EXPECT_TRUE(report.ok());
}

TEST(LineWriter, ConsoleSendsEachLineAtOnce) {
  char* data = nullptr;
  std::size_t size = 0;
  // The stream updates `data` and `size` only on a flush or close, and may move the buffer. The
  // checks below therefore pass only if the writer flushes, and they read both variables afresh.
  std::FILE* sink = open_memstream(&data, &size);
  ASSERT_NE(sink, nullptr);
  {
    LineWriter console(LineEnd::lf, sink);
    console.raw(" UNIT 5:");
    EXPECT_EQ(std::string(data, size), " UNIT 5:");
    console.free_form_line({"REGION:", 3});
    EXPECT_EQ(std::string(data, size), " UNIT 5: REGION: 3\n");
    auto line = console.begin();
    line.move(1).integer(5, -7);
    console.end(line);
    EXPECT_EQ(std::string(data, size), " UNIT 5: REGION: 3\n    -7\n");
    EXPECT_EQ(console.text(), "");  // nothing is kept once sent
    EXPECT_TRUE(console.ok());
  }
  // The writer's scope has ended before its stream is closed, and the buffer may be freed only
  // after the close.
  std::fclose(sink);
  std::free(data);
}

// Whole lines rendered elsewhere: less than a chunk waits with the pending
// lines; a chunk's worth goes out behind them at once.
TEST(LineWriter, HandedOverLines) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* sink = open_memstream(&data, &size);
  ASSERT_NE(sink, nullptr);
  {
    // With a chunk of 12 bytes, "ab" and "c" with their line ends make 4 + 3 = 7 and wait; the
    // next 6 would make 13, so everything goes out in order.
    LineWriter report(LineEnd::crlf, sink, 12);
    report.line("ab");
    report.lines("c\r\n");
    EXPECT_EQ(size, 0u);
    // An unchanged `size` could also mean bytes waiting inside stdio, so this shows that the
    // writer itself still holds them.
    EXPECT_EQ(report.text(), "ab\r\nc\r\n");
    report.lines("0123\r\n");  // would overfill the chunk: out at once
    EXPECT_EQ(std::string(data, size), "ab\r\nc\r\n0123\r\n");
    const std::string large = std::string(4094, 'x') + "\r\n";
    report.line("d");
    report.lines(large);
    EXPECT_EQ(std::string(data, size), "ab\r\nc\r\n0123\r\nd\r\n" + large);
    EXPECT_EQ(report.text(), "");
    EXPECT_TRUE(report.ok());
  }
  std::fclose(sink);
  std::free(data);

  // Lent storage holds the text while it fits; beyond it the writer has its own.
  char lent[8];
  LineWriter small(LineEnd::crlf, std::span<char>(lent));
  small.line("abc");
  // Reads the array directly to show that the text was written in place. The next line brings the
  // total to 5 + 13 = 18 bytes, more than the 8 lent, and the earlier text must survive the change
  // of storage.
  EXPECT_EQ(std::string_view(lent, 5), "abc\r\n");
  small.free_form_line({"REGION:", 12});
  EXPECT_EQ(small.text(), "abc\r\n REGION: 12\r\n");
  small.clear();
  small.line("d");
  EXPECT_EQ(small.text(), "d\r\n");

  LineWriter held(LineEnd::crlf);
  held.lines("x\r\n");
  // Without a stream there is nowhere to send a large piece, so it is kept whatever its size.
  held.lines(std::string(100, 'y'));
  EXPECT_EQ(held.text(), "x\r\n" + std::string(100, 'y'));
  held.clear();
  EXPECT_EQ(held.text(), "");

  std::FILE* full = std::fopen("/dev/full", "w");
  // The skip returns from the test, so only checks placed above it run where the device is absent.
  if (!full) GTEST_SKIP() << "no /dev/full";
  LineWriter failing(LineEnd::crlf, full, 4);
  // Far more than the chunk of 4, so the write happens within this call and ok() can report its
  // failure straight away.
  failing.lines(std::string(5000, 'z'));
  EXPECT_FALSE(failing.ok());
  std::fclose(full);
}

TEST(LineWriter, FailedWriteStaysFailed) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (!full) GTEST_SKIP() << "no /dev/full";
  LineWriter console(LineEnd::lf, full);
  // Opening the device succeeds; only writing to it fails, so the writer starts out good.
  EXPECT_TRUE(console.ok());
  console.free_form_line({"REGION:", 3});
  EXPECT_FALSE(console.ok());
  // Further output after a failure must neither crash nor set ok() back to true.
  console.line("x");
  console.raw("y");
  EXPECT_FALSE(console.ok());
  std::fclose(full);
}

}  // namespace
}  // namespace keduza::textio
