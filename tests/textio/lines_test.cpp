#include "textio/lines.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace keduza::textio {
namespace {

TEST(FreeForm, Items) {
  struct Case {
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
  EXPECT_EQ(out, " " + std::string(61, '='));
}

TEST(FixedLine, ElementsAndColumns) {
  LineWriter w(LineEnd::crlf);
  {
    auto line = w.begin();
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
    line.literal("0").integer(3, 12).move(2).general(10, 3, 12.5f).move(1);
    EXPECT_EQ(line.columns(), "0 12    12.5    ");
    w.end(line);
  }
  {
    auto line = w.begin();
    line.move(1).text(16, " DISCREPANCY [%]").fixed(6, 2, -0.006f);
    w.end(line);
  }
  {
    auto line = w.begin();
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

TEST(LineWriter, LineEndsAndBuffer) {
  LineWriter report(LineEnd::crlf);
  report.free({"REGION:", 3});
  report.free({});
  report.line("-----");
  report.raw("ab");
  EXPECT_EQ(report.text(), " REGION: 3\r\n \r\n-----\r\nab");
  EXPECT_EQ(report.take(), " REGION: 3\r\n \r\n-----\r\nab");
  EXPECT_EQ(report.text(), "");
  report.free({"X"});
  EXPECT_EQ(report.text(), " X\r\n");
  EXPECT_TRUE(report.ok());
}

TEST(LineWriter, ConsoleSendsEachLineAtOnce) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* sink = open_memstream(&data, &size);
  ASSERT_NE(sink, nullptr);
  {
    LineWriter console(LineEnd::lf, sink);
    console.raw(" UNIT 5:");
    EXPECT_EQ(std::string(data, size), " UNIT 5:");
    console.free({"REGION:", 3});
    EXPECT_EQ(std::string(data, size), " UNIT 5: REGION: 3\n");
    auto line = console.begin();
    line.move(1).integer(5, -7);
    console.end(line);
    EXPECT_EQ(std::string(data, size), " UNIT 5: REGION: 3\n    -7\n");
    EXPECT_EQ(console.text(), "");  // nothing is kept once sent
    EXPECT_TRUE(console.ok());
  }
  std::fclose(sink);
  std::free(data);
}

TEST(LineWriter, FailedWriteStaysFailed) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (!full) GTEST_SKIP() << "no /dev/full";
  LineWriter console(LineEnd::lf, full);
  EXPECT_TRUE(console.ok());
  console.free({"REGION:", 3});
  EXPECT_FALSE(console.ok());
  console.line("x");
  console.raw("y");
  EXPECT_FALSE(console.ok());
  std::fclose(full);
}

}  // namespace
}  // namespace keduza::textio
