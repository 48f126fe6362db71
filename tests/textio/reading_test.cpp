/*
 * Checks how text input becomes lines, integers, names and rows of numbers, from the line splitter
 * upwards. LineReader supplies lines from memory, a file or a stream; read_int_field turns columns
 * into a number; the reply functions take one answer per line; and read_row follows a layout
 * prepared by parse_layout. Diagnostics collects warnings and errors along the way, and RunStopped
 * is thrown when reading cannot go on. Tables hold the fixed cases. Two independent models,
 * by_the_rules for fields and RowWriter for rows, supply the expected results for random input.
 */
#include "textio/reading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace keduza::textio {
namespace {

// Reads to the end with next(), checking after each line that line_number() equals the count so
// far. It expects a reader from which nothing has been taken yet.
std::vector<std::string> all_lines(LineReader& in) {
  std::vector<std::string> lines;
  for (std::string line; in.next(line);) {
    lines.push_back(line);
    EXPECT_EQ(in.line_number(), static_cast<std::int64_t>(lines.size()));
  }
  return lines;
}

// A file in the test's temporary folder, removed at the end of the test.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    // The random number in the name keeps test processes running side by side from using the same
    // file.
    path_ = std::filesystem::temp_directory_path() /
            ("keduza_reading_" + std::to_string(std::random_device{}()) + ".txt");
    // Binary mode keeps CR and LF as given on every platform. The unnamed stream closes at the end
    // of the statement, so the content is written out before a reader opens the file.
    std::ofstream(path_, std::ios::binary) << content;
  }
  // Removal in the destructor also covers a test that leaves early through a failed ASSERT.
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// ---------------------------------------------------------------------------
// LineReader

struct LinesCase {
  std::string text;
  std::vector<std::string> lines;
};

// A terminator ends a line and does not separate two, so "a\nbc\n" holds two lines, "\n" holds one
// empty line and an empty text holds none. CR LF counts as one end, but LF followed by CR counts
// as two: "a\n\rb" has an empty line in the middle.
const std::vector<LinesCase> lines_cases = {
    {"", {}},
    {"a\nbc\n", {"a", "bc"}},
    {"a\rbc\r", {"a", "bc"}},
    {"a\r\nbc\r\n", {"a", "bc"}},
    {"a\nbc", {"a", "bc"}},  // last line without a terminator
    {"\n", {""}},
    {"\r\n\r\n", {"", ""}},
    {"a\r\r\nb", {"a", "", "b"}},  // CR, then CR LF
    {"a\n\rb\r\n\nc", {"a", "", "b", "", "c"}},
    {" x \t\n", {" x \t"}},  // blanks and tabs belong to the line
};

// Each text goes through the three kinds of source, which must agree on the lines whatever way the
// characters arrive.
TEST(LineReader, LineEndsFromMemoryFileAndStream) {
  for (const LinesCase& c : lines_cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    LineReader mem = LineReader::from_text(c.text, "mem");
    EXPECT_EQ(all_lines(mem), c.lines);

    TempFile file(c.text);
    auto opened = LineReader::open(file.path());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(all_lines(*opened), c.lines);
    EXPECT_EQ(opened->name(), file.path());

    std::FILE* stream = std::fopen(file.path().c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    {
      // The inner scope ends the reader before the stream is closed. The stream stays the test's
      // to close.
      LineReader console(stream, "console");
      EXPECT_EQ(all_lines(console), c.lines);
      std::string line;
      EXPECT_FALSE(console.next(line));  // stays at the end
    }
    std::fclose(stream);  // not closed by the reader
  }
}

// A file that cannot be opened is reported by a null pointer, so callers have to test the result
// before using it.
TEST(LineReader, MissingFileIsNull) {
  EXPECT_EQ(LineReader::open("/nonexistent/keduza/zones.txt"), nullptr);
}

TEST(LineReader, VeryLongLinesAndLineEndsAcrossBufferBoundaries) {
  // Lines longer than any read buffer, and a CR LF split by a buffer boundary.
  const std::string long_line(1'000'003, '7');
  // The b's and their CR LF take 65,535 bytes, one short of 64 KiB. The text closes with a second
  // long line that has no terminator.
  std::string text = long_line + "\r\n" + std::string(65535 - 2, 'b') + "\r\nend";
  text += "\r\n" + long_line;
  const std::vector<std::string> expected = {long_line, std::string(65533, 'b'), "end", long_line};

  LineReader mem = LineReader::from_text(text, "mem");
  EXPECT_EQ(all_lines(mem), expected);
  TempFile file(text);
  auto opened = LineReader::open(file.path());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(all_lines(*opened), expected);
}

TEST(LineReader, MovedReaderKeepsItsPlace) {
  LineReader a = LineReader::from_text("1\n2\n3\n", "mem");
  std::string line;
  ASSERT_TRUE(a.next(line));
  LineReader b = std::move(a);
  // Reading goes on with the second line, and the count of lines already read has moved along with
  // the position.
  ASSERT_TRUE(b.next(line));
  EXPECT_EQ(line, "2");
  EXPECT_EQ(b.line_number(), 2);
}

TEST(LineReader, MovedReaderKeepsItsCurrentLine) {
  // A short text: moving it copies the characters to another place.
  LineReader a = LineReader::from_text("1\n2\n", "mem");
  ASSERT_TRUE(a.advance());
  // Construction is checked here and assignment below, because they are separate operations and
  // each has to leave line() and current() pointing at the characters in their new place.
  LineReader b = std::move(a);
  EXPECT_EQ(b.line(), "1");
  EXPECT_EQ(b.current(), "1");
  ASSERT_TRUE(b.advance());
  LineReader c = LineReader::from_text("", "mem");
  c = std::move(b);
  EXPECT_EQ(c.line(), "2");
  EXPECT_EQ(c.current(), "2");
}

TEST(LineReader, ManyLinesWithMixedEndsOverManyBuffers) {
  // Long stretches without one kind of line end, short and long lines, and
  // every kind of end falling on buffer boundaries somewhere.
  std::mt19937 rng(777);
  const std::vector<std::string> ends = {"\n", "\r", "\r\n"};
  std::vector<std::string> expected;
  std::string text;
  std::size_t end_kind = 0;
  while (text.size() < 400'000) {
    // The kind of end is drawn anew for about one line in fifty and otherwise stays, which gives
    // the long stretches of a single kind.
    if (rng() % 50 == 0) end_kind = rng() % 3;  // runs of one kind of end
    // One line in twenty may have up to 69,999 characters, the others at most 119. Neither CR nor
    // LF is among the characters drawn below, so the line ends are exactly those appended.
    const std::size_t len = rng() % 20 == 0 ? rng() % 70'000 : rng() % 120;
    std::string line(len, ' ');
    for (char& ch : line) ch = "ab 12\t"[rng() % 6];
    // An empty line after a CR must not end in LF: the two would make one CR LF.
    const bool after_cr = !text.empty() && text.back() == '\r';
    // Kind 1 is a lone CR. After "a\r", an empty line ended by "\n" would read as "a\r\n", one
    // line instead of the two expected.
    const std::size_t kind = after_cr && line.empty() && end_kind == 0 ? 1 : end_kind;
    text += line + ends[kind];
    expected.push_back(line);
  }
  text += "last";
  expected.push_back("last");

  LineReader mem = LineReader::from_text(text, "mem");
  EXPECT_EQ(all_lines(mem), expected);
  TempFile file(text);
  auto opened = LineReader::open(file.path());
  ASSERT_NE(opened, nullptr);
  // Uses advance() with line() and current(), the other way of reading; all_lines covers next().
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(opened->advance());
    ASSERT_EQ(opened->line(), expected[i]) << "line " << i + 1;
    ASSERT_EQ(opened->current(), expected[i]) << "line " << i + 1;
  }
  EXPECT_FALSE(opened->advance());
  // After the end there is no current line, and current() gives an empty text instead of the last
  // one.
  EXPECT_EQ(opened->current(), "");
  std::FILE* stream = std::fopen(file.path().c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  {
    LineReader console(stream, "console");
    EXPECT_EQ(all_lines(console), expected);
  }
  std::fclose(stream);
}

TEST(LineReader, OverlongLineFromMemoryEndsTheInput) {
  // The second line has 67,108,865 characters, one more than 64 MiB. It is not handed out in part:
  // the input ends there, the line count stays at 1 and "next" is never reached.
  LineReader in = LineReader::from_text(
      "ok\n" + std::string((std::size_t{64} << 20) + 1, 'x') + "\nnext\n", "mem");
  ASSERT_TRUE(in.advance());
  EXPECT_FALSE(in.advance());
  EXPECT_TRUE(in.overlong());
  EXPECT_EQ(in.current(), "");
  EXPECT_FALSE(in.advance());  // and stays ended
  EXPECT_EQ(in.line_number(), 1);
}

// ---------------------------------------------------------------------------
// Integer fields

struct FieldCase {
  std::string field;
  // Whether blanks after the first non-zero digit count as zeros. Otherwise they are skipped.
  bool blank_zero;
  std::int32_t value;
  // How many characters were read as 0 because they are not valid where they stand. errors counts
  // values out of range.
  int warnings;
  int errors;
};

// An invalid character counts as the digit 0 and gives a warning, so "1e3" is 1, 0, 3 = 103. With
// blank_zero "1 2 " is 1020, and "21474836 4 " reaches 2147483604 before its last blank multiplies
// it by ten and makes it saturate. The smallest value is written as -2147483647 - 1 because
// 2147483648 by itself does not fit a 32-bit int.
const std::vector<FieldCase> field_cases = {
    {"", false, 0, 0, 0},
    {"          ", false, 0, 0, 0},
    {"1e3", false, 103, 1, 0},
    {"        -0", false, 0, 0, 0},
    {"   -   12", false, -12, 0, 0},
    {"12 -", false, 120, 1, 0},
    {"   1 2    ", false, 12, 0, 0},
    {"1x", false, 10, 1, 0},
    {"x5", false, 5, 1, 0},
    {"2.5", false, 205, 1, 0},
    {"+7", false, 7, 0, 0},
    {"+-0+07", false, -7, 0, 0},
    {"00012", false, 12, 0, 0},
    {"1\t2", false, 102, 1, 0},
    {"1,000", false, 10000, 1, 0},
    {"2147483647", false, 2147483647, 0, 0},
    {"-2147483648", false, -2147483647 - 1, 0, 0},
    {"2147483648", false, 2147483647, 0, 1},
    {"-2147483649", false, -2147483647 - 1, 0, 1},
    {"99999999999999999999999", false, 2147483647, 0, 1},
    {"3000000000x9y", false, 2147483647, 2, 1},  // read on for warnings after saturating
    {"1 2 ", true, 1020, 0, 0},
    {"  12", true, 12, 0, 0},  // leading blanks stay insignificant
    {"-1  ", true, -100, 0, 0},
    {"21474836 4 ", true, 2147483647, 0, 1},
    {"  12  ", false, 12, 0, 0},
    {"+ - 5", false, -5, 0, 0},
    {"-+-5", false, -5, 0, 0},
    {"5-", false, 50, 1, 0},
    {"5+", false, 50, 1, 0},
    {"-5 ", true, -50, 0, 0},
    {"  -  ", true, 0, 0, 0},
    {"000000002147483647", false, 2147483647, 0, 0},   // 18 columns
    {"0000000002147483647", false, 2147483647, 0, 0},  // 19
    {"0000000002147483648", false, 2147483647, 0, 1},
    {"-000000002147483648", false, -2147483647 - 1, 0, 0},
    {"       99999999", false, 99999999, 0, 0},
    {"1234567890123456789", false, 2147483647, 0, 1},
};

TEST(ReadIntField, Cases) {
  for (const FieldCase& c : field_cases) {
    SCOPED_TRACE("[" + c.field + "]" + (c.blank_zero ? " BZ" : ""));
    // A new Diagnostics for each case makes the counts its own and keeps errors from adding up to
    // the number that ends a run.
    Diagnostics diag;
    EXPECT_EQ(read_int_field(c.field, c.blank_zero, FieldPlace{"zones.txt", 3}, diag), c.value);
    EXPECT_EQ(diag.count(Kind::invalid_character), c.warnings);
    EXPECT_EQ(diag.count(Kind::out_of_range), c.errors);
  }
}

// The integer-field rules character by character: the oracle for the faster
// ways fields are read.
struct Expected {
  std::int32_t value = 0;
  int warnings = 0;
  int errors = 0;
};

// Trace of "3000000000x9y": nine digits give 300000000, the tenth passes the limit, so the value
// becomes 2147483647 with one error. The loop still goes on, x and y each add a warning, and the 9
// changes nothing.
Expected by_the_rules(std::string_view field, bool blank_zero) {
  Expected e;
  bool negative = false;
  bool started = false;  // a non-zero digit was seen
  bool saturated = false;
  std::int64_t v = 0;
  for (const char c : field) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c == ' ') {
      // Leading blanks are skipped in both modes. A later blank falls through as the digit 0 when
      // blank_zero is set.
      if (!started || !blank_zero) continue;
    } else if (!started && (c == '+' || c == '-')) {
      negative = negative || c == '-';
      continue;
    } else {
      ++e.warnings;
    }
    // Leading zeros, and invalid characters standing for zeros, do not start the number. In "x5"
    // the x gives a warning and the value is still 5.
    if (!started && digit == 0) continue;
    started = true;
    // Digits past the limit are dropped, but the loop goes on for the warnings and the field gets
    // no second error.
    if (saturated) continue;
    v = v * 10 + digit;
    // The sign is settled by now, since none is accepted once the number has started. The negative
    // side reaches one further. v never exceeds this limit before the next multiplication, so 64
    // bits are ample.
    const std::int64_t limit = negative ? std::int64_t{2147483648} : std::int64_t{2147483647};
    if (v > limit) {
      v = limit;
      saturated = true;
      ++e.errors;
    }
  }
  e.value = static_cast<std::int32_t>(negative ? -v : v);
  return e;
}

// Mostly blanks and digits, sometimes a sign, a letter, a point or a tab
// anywhere; sometimes a right-aligned number.
std::string random_field(std::mt19937& rng, std::size_t width) {
  std::string f(width, ' ');
  if (rng() % 3 == 0) {
    // Values run from -1,000,000,000 to 1,999,999,999, so an undisturbed one fits 32 bits. Half
    // are cut to at most three digits, which suits narrow fields.
    const auto v = static_cast<std::int64_t>(rng() % 3'000'000'000u) - 1'000'000'000;
    const std::string digits = std::to_string(rng() % 2 ? v : v % 1000);
    // A number too long for the field leaves it blank. Otherwise it ends in the last column: "42"
    // in width 8 is placed at offset 6.
    if (digits.size() <= width) f.replace(width - digits.size(), digits.size(), digits);
  } else {
    for (char& c : f) c = " 0123456789   "[rng() % 14];
  }
  const std::string odd = "+-x.\t";
  // About one field in four gets a single odd character, which may replace a digit, a blank or the
  // sign.
  if (width > 0 && rng() % 4 == 0) f[rng() % width] = odd[rng() % odd.size()];
  return f;
}

TEST(ReadIntField, AgreesWithTheRulesOnRandomFields) {
  std::mt19937 rng(31337);
  for (int i = 0; i < 20000; ++i) {
    // Widths run from 0 to 22, so empty fields and fields with more digits than 32 bits can hold
    // both occur.
    const std::string field = random_field(rng, rng() % 23);
    const bool blank_zero = rng() % 4 == 0;
    SCOPED_TRACE("[" + field + "]" + (blank_zero ? " BZ" : ""));
    const Expected e = by_the_rules(field, blank_zero);
    Diagnostics diag;
    ASSERT_EQ(read_int_field(field, blank_zero, FieldPlace{"zones.txt", 3}, diag), e.value);
    ASSERT_EQ(diag.count(Kind::invalid_character), e.warnings);
    ASSERT_EQ(diag.count(Kind::out_of_range), e.errors);
  }
}

TEST(ReadIntField, WarningNamesThePlace) {
  Diagnostics diag;
  // A tab cannot be shown legibly in a message, so it is named by its code, 9. A printable
  // character such as x is quoted instead.
  read_int_field("1\t", false, FieldPlace{"zones.txt", 7}, diag);
  EXPECT_NE(diag.text().find("(zones.txt, line 7): CHARACTER CODE 9 READ AS 0"), std::string::npos);
}

// The offset counts from zero. Columns beyond the end of the line come back as blanks, so the
// result always has the requested width: "abc" from offset 1 in width 5 gives "bc" and three
// blanks.
TEST(TextField, TakesColumnsAsTheyStand) {
  EXPECT_EQ(text_field("1234567890(10I8)   x", 10, 6), "(10I8)");
  EXPECT_EQ(text_field("abc", 1, 5), "bc   ");
  EXPECT_EQ(text_field("abc", 7, 3), "   ");
  EXPECT_EQ(text_field(" \t'x", 0, 4), " \t'x");
}

// ---------------------------------------------------------------------------
// Replies

struct IntReplyCase {
  std::string input;
  std::int32_t value;
  int warnings;
};

// The test passes -99 as the previous value. No case types that number, so finding it means the
// reply left the value alone. Brackets and quotes are invalid characters read as 0: "(3)" is 0, 3,
// 0 = 30 with two warnings. An asterisk is part of a repeat form only after a non-zero count, so
// "0*5" is a plain number with one bad character.
const std::vector<IntReplyCase> int_reply_cases = {
    {"12\n", 12, 0},
    {"+7\n", 7, 0},
    {"-3", -3, 0},
    {"\n\n  5\n", 5, 0},  // the third line after two empty ones
    {" \t \n\t42\n", 42, 0},
    {"5 7\n", 5, 0},
    {"5,\n", 5, 0},
    {"5/\n", 5, 0},
    {"5\t9\n", 5, 0},
    {"/\n", -99, 0},  // keeps the previous value
    {",\n", -99, 0},
    {"  / 5\n", -99, 0},
    {"1e3\n", 103, 1},
    {"3*5\n", 5, 0},   // repeat form: one item wanted, so the value
    {"3*\n", -99, 0},  // repeat form without a value: null
    {"3*,7\n", -99, 0},
    {"0*5\n", 5, 1},  // not a repeat count: the asterisk is an invalid character
    {"*5\n", 5, 1},
    {"'5'\n", 50, 2},
    {"\"12\"\n", 120, 2},
    {"(3)\n", 30, 2},
    {"99999999999\n", 2147483647, 0},
};

TEST(ReadIntReply, Cases) {
  for (const IntReplyCase& c : int_reply_cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    Diagnostics diag;
    LineReader console = LineReader::from_text(c.input, "console");
    EXPECT_EQ(read_int_reply(console, -99, diag), c.value);
    EXPECT_EQ(diag.count(Kind::invalid_character), c.warnings);
  }
}

TEST(ReadIntReply, RestOfTheLineIsIgnoredAndNextReplyStartsOnANewLine) {
  Diagnostics diag;
  // Four replies from five lines. The lone comma keeps the 8 passed in, and the empty line is
  // passed over on the way to -2. The empty diagnostics at the end show that "junk" was never
  // examined.
  LineReader console = LineReader::from_text("5 7 junk\n8\r\n,\n\n-2", "console");
  EXPECT_EQ(read_int_reply(console, 0, diag), 5);
  EXPECT_EQ(read_int_reply(console, 0, diag), 8);
  EXPECT_EQ(read_int_reply(console, 8, diag), 8);
  EXPECT_EQ(read_int_reply(console, 0, diag), -2);
  EXPECT_EQ(diag.text(), "");
}

TEST(ReadIntReply, OutOfRangeIsAnError) {
  Diagnostics diag;
  LineReader console = LineReader::from_text("-99999999999\n", "console");
  // The value is clamped to the smallest one and reading goes on. The error shows only in the
  // status, 8.
  EXPECT_EQ(read_int_reply(console, 0, diag), -2147483647 - 1);
  EXPECT_EQ(diag.status(), 8);
}

TEST(ReadIntReply, EndOfInputEndsTheRunWithTwelve) {
  // Blank lines are passed over in search of a reply, so input made up of nothing else ends just
  // like empty input.
  for (const std::string input : {"", "\n  \n\t\n"}) {
    Diagnostics diag;
    LineReader console = LineReader::from_text(input, "console");
    try {
      read_int_reply(console, 0, diag);
      // Reached only when nothing was thrown. FAIL returns from the test, so the checks below then
      // do not run.
      FAIL() << "end of input must end the run";
    } catch (const RunStopped& stopped) {
      EXPECT_EQ(stopped.status, 12);
    }
    EXPECT_EQ(diag.status(), 12);
    EXPECT_NE(diag.text().find("END OF INPUT (console"), std::string::npos);
  }
}

TEST(NameReply, IsEightyColumnsAndNamesWithoutTrailingBlanks) {
  // 100 characters, with the cut after column 80 falling behind the "abc" in the middle, so a cut
  // at another column would show.
  const std::string long_name = std::string(77, 'd') + "abcdefghij" + std::string(13, 'z');
  struct Case {
    std::string line;
    std::string name;
  };
  const std::vector<Case> cases = {
      {long_name, long_name.substr(0, 80)},
      {"  data.txt", "  data.txt"},
      {"data.txt   ", "data.txt"},
      {" 'a b'\t", " 'a b'\t"},  // nothing is interpreted
      {std::string(79, ' ') + "x" + "tail", std::string(79, ' ') + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Diagnostics diag;
    LineWriter out(LineEnd::lf);
    LineReader console = LineReader::from_text(c.line + "\n", "console");
    const std::string reply = read_name_reply(console, diag);
    // A reply always has 80 columns, padded with blanks or cut. The comparison below covers the
    // columns that were typed.
    ASSERT_EQ(reply.size(), 80U);
    EXPECT_EQ(reply.substr(0, std::min<std::size_t>(c.line.size(), 80)),
              c.line.substr(0, std::min<std::size_t>(c.line.size(), 80)));
    // Only trailing blanks are removed: leading blanks, quotes and a trailing tab stay in the
    // name. A name that is not blank is accepted without a prompt.
    EXPECT_EQ(file_name(reply, 2, console, out, diag), c.name);
    EXPECT_EQ(out.text(), "");
  }
}

TEST(NameReply, BlankNameIsAskedForAgain) {
  Diagnostics diag;
  LineWriter out(LineEnd::lf);
  // The first line is taken as the reply and the next two as replacements. The second of these is
  // blank again, so the prompt appears twice. It has no line end after "UNIT 33:", which is why
  // the second one continues on the same line.
  LineReader console = LineReader::from_text("\n   \n  report.txt  \nnext\n", "console");
  const std::string reply = read_name_reply(console, diag);
  EXPECT_EQ(reply, std::string(80, ' '));
  EXPECT_EQ(file_name(reply, 33, console, out, diag), "  report.txt");
  EXPECT_EQ(out.text(), "Please enter file name\n UNIT 33:Please enter file name\n UNIT 33:");
  std::string line;
  ASSERT_TRUE(console.next(line));
  EXPECT_EQ(line, "next");
}

TEST(NameReply, ReplacementNameIsCutAt255) {
  Diagnostics diag;
  LineWriter out(LineEnd::lf);
  // 259 characters, of which the last four are cut off. A replacement name may be longer than the
  // 80 columns of the first reply.
  const std::string typed = std::string(250, 'n') + "12345" + "6789";
  LineReader console = LineReader::from_text(typed, "console");
  EXPECT_EQ(file_name(std::string(80, ' '), 2, console, out, diag), typed.substr(0, 255));
  EXPECT_EQ(out.text(), "Please enter file name\n UNIT 2:");
}

TEST(NameReply, EndOfInputEndsTheRunWithTwelve) {
  // At the reply itself, and while a replacement name is awaited.
  for (const std::string input : {"", "  \n", "\n\n\n"}) {
    SCOPED_TRACE(testing::PrintToString(input));
    Diagnostics diag;
    LineWriter out(LineEnd::lf);
    LineReader console = LineReader::from_text(input, "console");
    try {
      file_name(read_name_reply(console, diag), 2, console, out, diag);
      FAIL() << "end of input must end the run";
    } catch (const RunStopped& stopped) {
      EXPECT_EQ(stopped.status, 12);
    }
    EXPECT_EQ(diag.status(), 12);
  }
}

// ---------------------------------------------------------------------------
// Layouts and rows

struct RowCase {
  std::string layout;
  // How many numbers the row takes. The layout is reused or left early to match.
  std::size_t ncol;
  std::string text;
  std::vector<std::int32_t> row;
  std::string next;  // the line the next read starts on
};

// Trace of "(I1,2(I2),I3)" with 7 numbers: the first line gives 1, 22, 33 and 444, then reading
// starts a new line at the group and takes 55, 66 and 777. Trace of "(T5,I2,TL4,I2,TR3,I1,X,I1)"
// on "44331175x6": columns 5-6 give 11, four back from column 7 is column 3 for 33, three on from
// column 5 is column 8 for 5, and X passes column 9 to reach the 6.
const std::vector<RowCase> row_cases = {
    // Ten per line: 25 numbers take three lines; the fourth starts the next row.
    {"(10I8)",
     25,
     "       1       2       3       4       5       6       7       8       9      10\n"
     "      11      12      13      14      15      16      17      18      19      20\n"
     "      21      22      23      24      25 ignored\n"
     "next\n",
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25},
     "next"},
    // Reversion to the beginning: the first number of every line in 3 columns.
    {"(I3,2I4)", 5, "  1   2   3\n 44   5   6\nnext", {1, 2, 3, 44, 5}, "next"},
    // Reversion to the last outermost group, with its repeat count.
    {"(I1,2(I2),I3)", 7, "12233444\n5566777\n8899\nnext", {1, 22, 33, 444, 55, 66, 777}, "8899"},
    {"(I1,2(I2,(I1)),I3)", 7, "1223444555\n667\nnext", {1, 22, 3, 44, 4, 555, 66}, "next"},
    {"(I1,2(I1),I1)", 8, "1234\n567\n89\nnext", {1, 2, 3, 4, 5, 6, 7, 8}, "next"},
    // Short lines read as blanks; text after the closing parenthesis is ignored.
    {"(3I4) any text", 3, "   7\nnext", {7, 0, 0}, "next"},
    {"  ( 2 I 3 , 1X , I2 )", 3, " 12 34x56\nnext", {12, 34, 56}, "next"},
    {"(3i2.1)", 3, " 1 2 3\nnext", {1, 2, 3}, "next"},
    // Positioning.
    {"(T5,I2,TL4,I2,TR3,I1,X,I1)", 4, "44331175x6\nnext", {11, 33, 5, 6}, "next"},
    {"(TL9,I2,T1,I2)", 2, "12\nnext", {12, 12}, "next"},
    {"(2X,I2,T99,I2)", 2, "xx12\nnext", {12, 0}, "next"},
    // Slashes: the read goes on to the next line; "//" passes over one line.
    {"(I2/I2//I2)", 3, " 1\n 2\nskipped\n 3\nnext", {1, 2, 3}, "next"},
    {"(I2,/,2/,I2)", 2, " 1\nx\ny\n 2\nnext", {1, 2}, "next"},
    {"(/I2)", 1, "skipped\n 5\nnext", {5}, "next"},
    // A final slash is still carried out when the last number is read ...
    {"(I2/)", 1, " 5\nmoved to\nnext", {5}, "next"},
    // ... and the read stops at the first field for which no number is left.
    {"(I2,I2/I2)", 2, " 1 2\nmoved to\nnext", {1, 2}, "next"},
    {"(I2/,I2)", 1, " 1\nmoved to\nnext", {1}, "next"},
    // Blank modes; a mode set before the layout starts over stays in force.
    {"(BZ,I4,BN,I4)", 2, "1 2 1 2 \nnext", {1020, 12}, "next"},
    {"(I2,BZ,I2)", 3, "1 1 \n1 \nnext", {1, 10, 10}, "next"},
    // Columns the line does not reach are not read as zeros, even under BZ.
    {"(BZ,I4)", 1, "12\nnext", {12}, "next"},
    // An empty row still starts on a new line.
    {"(I3)", 0, "skipped\nnext", {}, "next"},
};

TEST(ReadRow, Cases) {
  for (const RowCase& c : row_cases) {
    SCOPED_TRACE(c.layout + " | " + c.text);
    Diagnostics diag;
    const Layout layout = parse_layout(c.layout, FieldPlace{"zones.txt", 2}, diag);
    ASSERT_TRUE(layout.valid) << diag.text();
    LineReader in = LineReader::from_text(c.text, "zones.txt");
    // Filled with -1, which no case expects, so an element that was never written stands out.
    std::vector<std::int32_t> row(c.ncol, -1);
    read_row(in, layout, row, diag);
    EXPECT_EQ(row, c.row);
    std::string line;
    // The following line shows that the row used up exactly its own lines, including those passed
    // over by slashes.
    ASSERT_TRUE(in.next(line));
    EXPECT_EQ(line, c.next);
    EXPECT_EQ(diag.count(Kind::out_of_range), 0);
  }
}

TEST(ReadRow, FieldsInARowReadAsEachAlone) {
  // Fields of every width up to 12 at every offset, lines cut anywhere, junk
  // before the first field: a row holds what reading each field alone gives.
  std::mt19937 rng(4711);
  for (int i = 0; i < 6000; ++i) {
    const std::size_t w = 1 + rng() % 12;
    const std::size_t n = 1 + rng() % 12;
    const std::size_t skip = rng() % 10;
    const bool blank_zero = rng() % 4 == 0;
    std::string line(skip, ' ');
    // These columns are skipped by an X item in the layout. If any of them were read, the values
    // or the warnings would differ.
    for (char& c : line) c = "9-+x 0"[rng() % 6];
    for (std::size_t j = 0; j < n; ++j) line += random_field(rng, w);
    if (rng() % 3 == 0) line.resize(rng() % (line.size() + 1));

    std::vector<std::int32_t> expected;
    Expected total;
    for (std::size_t j = 0; j < n; ++j) {
      // Starting a substring beyond the end would throw, so the start is held at the end of the
      // line and such a field is empty, which reads as 0. A field the line reaches in part is cut
      // short, and its missing columns are not zeros even under BZ.
      const std::size_t at = std::min(skip + j * w, line.size());
      const Expected e = by_the_rules(std::string_view(line).substr(at, w), blank_zero);
      expected.push_back(e.value);
      total.warnings += e.warnings;
      total.errors += e.errors;
    }
    // That many errors would make read_row throw instead of finishing the row, so such lines are
    // left out.
    if (total.errors >= Diagnostics::errors_that_end_run) continue;

    // Builds, for example, "(BZ,3X,4I5)". The X item is left out when there is nothing to skip,
    // because "0X" is a syntax error.
    const std::string layout_text = std::string("(") + (blank_zero ? "BZ," : "") +
                                    (skip > 0 ? std::to_string(skip) + "X," : "") +
                                    std::to_string(n) + "I" + std::to_string(w) + ")";
    SCOPED_TRACE(layout_text + " [" + line + "]");
    Diagnostics diag;
    const Layout layout = parse_layout(layout_text, FieldPlace{"zones.txt", 1}, diag);
    ASSERT_TRUE(layout.valid);
    LineReader in = LineReader::from_text(line + "\nnext\n", "zones.txt");
    std::vector<std::int32_t> row(n);
    read_row(in, layout, row, diag);
    ASSERT_EQ(row, expected);
    ASSERT_EQ(diag.count(Kind::invalid_character), total.warnings);
    ASSERT_EQ(diag.count(Kind::out_of_range), total.errors);
    ASSERT_TRUE(in.advance());
    ASSERT_EQ(in.line(), "next");
  }
}

TEST(ReadRow, FieldDiagnosticsNameTheLineTheyStandOn) {
  Diagnostics diag;
  const Layout layout = parse_layout("(2I3)", FieldPlace{"zones.txt", 2}, diag);
  // The layout takes two fields per line, so four numbers need two lines. "4x" reads as 40, and
  // the warning has to name the second line, where the x stands.
  LineReader in = LineReader::from_text("  1  2\n  3 4x\n", "zones.txt");
  std::vector<std::int32_t> row(4);
  read_row(in, layout, row, diag);
  EXPECT_EQ(row, (std::vector<std::int32_t>{1, 2, 3, 40}));
  EXPECT_NE(diag.text().find("(zones.txt, line 2): CHARACTER \"x\" READ AS 0"), std::string::npos);
}

TEST(ReadRow, EndOfInputInsideARowEndsTheRunWithTwelve) {
  for (const std::string layout_text : {"(10I8)", "(I2/I2)", "junk"}) {
    SCOPED_TRACE(layout_text);
    Diagnostics diag;
    const Layout layout = parse_layout(layout_text, FieldPlace{"zones.txt", 2}, diag);
    LineReader in = LineReader::from_text("       1       2\n", "zones.txt");
    std::vector<std::int32_t> row(12);
    EXPECT_THROW(read_row(in, layout, row, diag), RunStopped);
    EXPECT_EQ(diag.status(), 12);
    EXPECT_NE(diag.text().find("END OF INPUT (zones.txt, line 2)"), std::string::npos);
  }
}

TEST(ReadRow, InputMayEndOnceTheRowIsComplete) {
  // The read stops before the field it has no number for; the line a final
  // slash moved to need not exist.
  for (const std::string layout_text : {"(I2/)", "(I2/I2)", "(I2,3/,I2)"}) {
    SCOPED_TRACE(layout_text);
    Diagnostics diag;
    const Layout layout = parse_layout(layout_text, FieldPlace{"zones.txt", 2}, diag);
    LineReader in = LineReader::from_text(" 5\n", "zones.txt");
    std::vector<std::int32_t> row(1);
    read_row(in, layout, row, diag);
    EXPECT_EQ(row, (std::vector<std::int32_t>{5}));
    EXPECT_EQ(diag.status(), 0);
  }
}

TEST(ParseLayout, SyntaxErrorsAreDiagnosedOnce) {
  // Besides plain syntax errors there are layouts that could never fill a row: "(2X)" has no field
  // at all, and in "(I5,2(/))" and "(I5,(2X))" the group that reading would return to has none.
  // Zero counts and widths are refused, and so are repeat counts before items that take none, such
  // as "2BZ".
  const std::vector<std::string> bad = {
      "",          "                    ",
      "10I5",      "x(10I5)",
      "(10I5",     "((I5)",
      "()",        "(I5,)",
      "(,I5)",     "(I5 I5)",
      "(I5,,I5)",  "(10I0)",
      "(I)",       "(0I5)",
      "(0(I5))",   "(2X)",
      "(I5,2(/))", "(I5,(2X))",
      "(10F5.0)",  "(A5)",
      "(I5,L2)",   "(I5.)",
      "(T0,I5)",   "(TL0,I5)",
      "(TR,I5)",   "(0X,I5)",
      "(3T5,I5)",  "(2BZ,I5)",
      "(BX,I5)",   "(I3000000000)",
      "(I5:I5)",   "(I5,'a')",
      "(\tI5)",    "(5)",
      "(I5,3)",
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    Diagnostics diag;
    const Layout layout = parse_layout(text, FieldPlace{"zones.txt", 4}, diag);
    EXPECT_FALSE(layout.valid);
    EXPECT_EQ(diag.count(Kind::bad_layout), 1);
    EXPECT_NE(diag.text().find("INVALID ROW LAYOUT (zones.txt, line 4): \"" + text + "\""),
              std::string::npos);
    EXPECT_EQ(diag.status(), 8);
  }
}

TEST(ParseLayout, TenthBadLayoutEndsTheRun) {
  Diagnostics diag;
  // Nine errors are tolerated, each with its own line number, and the tenth throws. The status
  // stays 8, against 12 when the input ends.
  for (int i = 0; i < 9; ++i) parse_layout("(F10.2)", FieldPlace{"zones.txt", i + 2}, diag);
  EXPECT_THROW(parse_layout("(F10.2)", FieldPlace{"zones.txt", 11}, diag), RunStopped);
  EXPECT_EQ(diag.status(), 8);
}

TEST(ReadRow, BadLayoutRowsAreReadFreeForm) {
  Diagnostics diag;
  const Layout layout = parse_layout("(10F8.2)", FieldPlace{"zones.txt", 2}, diag);
  ASSERT_FALSE(layout.valid);
  // Commas, blanks, tabs and line ends separate the numbers, and the double comma leaves no empty
  // item. The first row is full after the 5, so the rest of that line is dropped unread and its x
  // gives no warning. The second row starts on the line with the 9.
  LineReader in = LineReader::from_text("  1, 2\t-3\n\n 4,,5 x6 7 8\n9\nnext", "zones.txt");
  std::vector<std::int32_t> row(5);
  read_row(in, layout, row, diag);
  EXPECT_EQ(row, (std::vector<std::int32_t>{1, 2, -3, 4, 5}));
  std::vector<std::int32_t> second(2);
  read_row(in, layout, second, diag);
  EXPECT_EQ(second, (std::vector<std::int32_t>{9, 0}));  // "next": four invalid characters
  EXPECT_EQ(diag.count(Kind::invalid_character), 4);
}

TEST(ReadRow, OneLayoutServesManyRows) {
  Diagnostics diag;
  const Layout layout = parse_layout("(I1,2(I2),I3)", FieldPlace{"zones.txt", 2}, diag);
  ASSERT_TRUE(layout.valid);
  // Repeat counts left over from one row must not leak into the next.
  LineReader in = LineReader::from_text("12233\n4556677\n8\n", "zones.txt");
  std::vector<std::int32_t> row(3);
  read_row(in, layout, row, diag);
  EXPECT_EQ(row, (std::vector<std::int32_t>{1, 22, 33}));
  read_row(in, layout, row, diag);
  EXPECT_EQ(row, (std::vector<std::int32_t>{4, 55, 66}));
  row.resize(1);
  read_row(in, layout, row, diag);
  EXPECT_EQ(row, (std::vector<std::int32_t>{8}));

  // Every row starts with blanks ignored, whatever mode the last one ended in.
  const Layout bz = parse_layout("(I2,BZ,I2)", FieldPlace{"zones.txt", 2}, diag);
  LineReader in2 = LineReader::from_text("1 1 \n1 1 \n", "zones.txt");
  row.resize(2);
  // In both rows the first "1 " reads as 1 and the second as 10. Had BZ carried over, the second
  // row would begin with 10. Within one row it does carry over when the layout starts again.
  for (int j = 0; j < 2; ++j) {
    read_row(in2, bz, row, diag);
    EXPECT_EQ(row, (std::vector<std::int32_t>{1, 10}));
  }
}

// ---------------------------------------------------------------------------
// Property: rows written with a random layout read back as written.

struct Node {
  enum class Kind { field, x, tr, tl, t, slash, group, bn, bz } kind;
  int r = 1;  // repeat (field, slash, group)
  int n = 1;  // width, columns or column
  std::vector<Node> children;
};

// Writes the tree as layout text, going into groups by recursion. A count of 1 is left out, so a
// field with r = 2 and n = 3 becomes "2I3" and one with r = 1 becomes "I3".
std::string layout_text(const std::vector<Node>& items) {
  std::string s;
  for (const Node& node : items) {
    if (!s.empty()) s += ',';
    const std::string rep = node.r > 1 ? std::to_string(node.r) : "";
    switch (node.kind) {
      case Node::Kind::field:
        s += rep + "I" + std::to_string(node.n);
        break;
      case Node::Kind::x:
        s += std::to_string(node.n) + "X";
        break;
      case Node::Kind::tr:
        s += "TR" + std::to_string(node.n);
        break;
      case Node::Kind::tl:
        s += "TL" + std::to_string(node.n);
        break;
      case Node::Kind::t:
        s += "T" + std::to_string(node.n);
        break;
      case Node::Kind::slash:
        s += rep + "/";
        break;
      case Node::Kind::group:
        s += rep + "(" + layout_text(node.children) + ")";
        break;
      case Node::Kind::bn:
        s += "BN";
        break;
      case Node::Kind::bz:
        s += "BZ";
        break;
    }
  }
  return s;
}

// Draws random layouts that the parser must accept. It keeps a reference to the caller's
// generator, so the layouts and the values share one random sequence.
class LayoutGen {
 public:
  explicit LayoutGen(std::mt19937& rng) : rng_(rng) {}

  std::vector<Node> list(int depth) {
    std::vector<Node> items;
    const int count = pick(1, 3);
    bool field = false;
    for (int i = 0; i < count; ++i) {
      items.push_back(item(depth));
      field = field || has_field(items.back());
    }
    // Without a field or group among the items one is added, so every list can use up numbers.
    // Otherwise the layout would be invalid and RowWriter would loop for ever.
    if (!field) items.push_back(Node{Node::Kind::field, pick(1, 3), pick(1, 5), {}});
    return items;
  }

 private:
  static bool has_field(const Node& node) {
    // A group counts as well, because its children come from list() and therefore include a field
    // at some depth.
    return node.kind == Node::Kind::field || node.kind == Node::Kind::group;
  }

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  Node item(int depth) {
    // Groups are the highest choice and are no longer offered at depth 2, so they nest at most two
    // deep and the recursion ends.
    switch (pick(0, depth < 2 ? 9 : 8)) {
      case 0:
      case 1:
      case 2:
        return Node{Node::Kind::field, pick(0, 1) ? 1 : pick(2, 4), pick(1, 6), {}};
      case 3:
        return Node{Node::Kind::x, 1, pick(1, 4), {}};
      case 4:
        return Node{Node::Kind::tr, 1, pick(1, 3), {}};
      case 5:
        return Node{Node::Kind::tl, 1, pick(1, 3), {}};
      case 6:
        return Node{Node::Kind::t, 1, pick(1, 12), {}};
      case 7:
        return Node{Node::Kind::slash, pick(0, 2) ? 1 : 2, 1, {}};
      case 8:
        return Node{pick(0, 1) ? Node::Kind::bn : Node::Kind::bz, 1, 1, {}};
      default:
        return Node{Node::Kind::group, pick(1, 3), 1, list(depth + 1)};
    }
  }

  std::mt19937& rng_;
};

// Writes one row by walking the layout tree (independently of the reader's
// flat steps). Fails when two fields would share a column.
class RowWriter {
 public:
  RowWriter(const std::vector<Node>& items, const std::vector<std::int32_t>& values)
      : values_(values) {
    // The top-level item to return to when the layout runs out before the values: the last group,
    // or the first item when there is no group.
    std::size_t restart = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].kind == Node::Kind::group) restart = i;
    }
    walk(items, 0);
    // Each further pass begins a new line. With (I1,2(I2),I3) and five values, the first pass
    // writes four and the second writes the fifth inside the group, then stops at the next field.
    while (!stop_ && got_ < values_.size()) {
      ++pending_;
      column_ = 0;
      walk(items, restart);
    }
    catch_up();  // lines a final slash moved to belong to the row
  }

  bool overlap() const { return overlap_; }
  std::vector<std::string>& lines() { return lines_; }
  std::vector<std::vector<bool>>& used() { return used_; }

 private:
  // Opens the lines that have been moved to but not yet written on. Each one passed over by a
  // slash becomes an empty line, with a matching empty entry in used_.
  void catch_up() {
    for (; pending_ > 0; --pending_) {
      lines_.emplace_back();
      used_.emplace_back();
    }
  }

  void walk(const std::vector<Node>& items, std::size_t from) {
    for (std::size_t i = from; i < items.size() && !stop_; ++i) {
      const Node& node = items[i];
      switch (node.kind) {
        case Node::Kind::field:
          for (int k = 0; k < node.r && !stop_; ++k) field(node.n);
          break;
        case Node::Kind::x:
        case Node::Kind::tr:
          column_ += static_cast<std::size_t>(node.n);
          break;
        case Node::Kind::tl:
          // The column is unsigned, so at most its own value is taken away: TL9 from column 2 goes
          // to 0 and does not wrap around.
          column_ -= std::min(column_, static_cast<std::size_t>(node.n));
          break;
        case Node::Kind::t:
          // Layout columns count from one, column_ from zero.
          column_ = static_cast<std::size_t>(node.n - 1);
          break;
        case Node::Kind::slash:
          pending_ += node.r;
          column_ = 0;
          break;
        case Node::Kind::group:
          for (int k = 0; k < node.r && !stop_; ++k) walk(node.children, 0);
          break;
        // The blank modes make no difference here: numbers are right-aligned, so no blank follows
        // a digit.
        case Node::Kind::bn:
        case Node::Kind::bz:
          break;
      }
    }
  }

  void field(int w) {
    // The end is noticed only when a field asks for a value that is not there. Slashes before that
    // field have been carried out by then, as the reader does it.
    if (got_ == values_.size()) {
      stop_ = true;
      return;
    }
    catch_up();
    std::string& line = lines_.back();
    std::vector<bool>& used = used_.back();
    const std::size_t end = column_ + static_cast<std::size_t>(w);
    if (line.size() < end) {
      line.resize(end, ' ');
      used.resize(end, false);
    }
    std::string text = std::to_string(values_[got_++]);
    // The number must not be longer than the field, or the unsigned difference would wrap. The
    // caller ensures this by drawing values that fit the narrowest field.
    text.insert(0, static_cast<std::size_t>(w) - text.size(), ' ');
    for (std::size_t c = column_; c < end; ++c) {
      // T and TL can lead back over columns already written. The later number replaces the earlier
      // one, which could no longer be read back, so the flag tells the caller to discard the case.
      if (used[c]) overlap_ = true;
      used[c] = true;
      line[c] = text[c - column_];
    }
    column_ = end;
  }

  // Refers to the caller's values, which must stay alive while the constructor writes the row.
  const std::vector<std::int32_t>& values_;
  std::vector<std::string> lines_;
  std::vector<std::vector<bool>> used_;
  std::size_t got_ = 0;
  std::size_t column_ = 0;
  // Starts at 1 because a row begins on a new line, even when its first item is a slash.
  std::int64_t pending_ = 1;
  bool stop_ = false;
  bool overlap_ = false;
};

// Widths the tree uses: every value must fit its field whatever field it lands in.
int narrowest(const std::vector<Node>& items) {
  // Larger than any width the generator draws, so the first field found replaces it.
  int w = 99;
  for (const Node& node : items) {
    if (node.kind == Node::Kind::field) w = std::min(w, node.n);
    if (node.kind == Node::Kind::group) w = std::min(w, narrowest(node.children));
  }
  return w;
}

TEST(ReadRow, RandomLayoutsReadBackWhatWasWritten) {
  std::mt19937 rng(20240611);
  LayoutGen gen(rng);
  const std::string junk = "abcXYZ.,*-+";
  const std::vector<std::string> ends = {"\n", "\r\n", "\r"};
  int checked = 0;
  for (int attempt = 0; attempt < 6000 && checked < 1500; ++attempt) {
    const std::vector<Node> items = gen.list(0);
    std::string text = "(" + layout_text(items) + ")";
    // Longer layouts are passed over, and shorter ones are padded to 20 columns, which also has
    // the parser accept trailing blanks.
    if (text.size() > 20) continue;
    text.resize(20, ' ');

    const int w = narrowest(items);
    // The largest value keeps one column free for a minus sign. With a narrowest width of 3 the
    // loop runs once and values go from -99 to 99; with width 2 it does not run, giving -9 to 9;
    // with width 1 they are 0 to 9.
    std::int32_t top = 9;  // one column: no room for a sign
    for (int k = 2; k < w; ++k) top = top * 10 + 9;
    const std::int32_t bottom = w == 1 ? 0 : -top;
    const int nrow = std::uniform_int_distribution<int>(1, 3)(rng);
    const std::size_t ncol = std::uniform_int_distribution<std::size_t>(1, 12)(rng);

    std::vector<std::vector<std::int32_t>> rows;
    std::string input;
    bool overlap = false;
    for (int j = 0; j < nrow; ++j) {
      // The reference is used only within this pass, since adding the next row may move the
      // earlier ones.
      std::vector<std::int32_t>& values = rows.emplace_back(ncol);
      for (auto& v : values) v = std::uniform_int_distribution<std::int32_t>(bottom, top)(rng);
      RowWriter writer(items, values);
      overlap = overlap || writer.overlap();
      for (std::size_t l = 0; l < writer.lines().size(); ++l) {
        std::string& line = writer.lines()[l];
        // Columns no field uses hold junk the read must never look at.
        const std::size_t tail = std::uniform_int_distribution<std::size_t>(0, 4)(rng);
        line.resize(line.size() + tail, ' ');
        for (std::size_t c = 0; c < line.size(); ++c) {
          // The added tail reaches past the columns recorded in used(), so both sizes are checked
          // before the flag is looked up.
          const bool used =
              l < writer.used().size() && c < writer.used()[l].size() && writer.used()[l][c];
          if (!used) line[c] = junk[std::uniform_int_distribution<std::size_t>(0, 10)(rng)];
        }
        // An empty line after a CR must not end in LF: the two would make one CR LF.
        const bool after_cr = !input.empty() && input.back() == '\r';
        // Starting at 1 leaves "\n" out of the choice and draws from "\r\n" and "\r".
        const std::size_t first = after_cr && line.empty() ? 1 : 0;
        input += line + ends[std::uniform_int_distribution<std::size_t>(first, 2)(rng)];
      }
    }
    if (overlap) continue;
    input += "END";

    SCOPED_TRACE("layout [" + text + "]\n" + input);
    Diagnostics diag;
    const Layout layout = parse_layout(text, FieldPlace{"zones.txt", 1}, diag);
    ASSERT_TRUE(layout.valid) << diag.text();
    LineReader in = LineReader::from_text(input, "zones.txt");
    for (const auto& expected : rows) {
      std::vector<std::int32_t> row(ncol);
      read_row(in, layout, row, diag);
      ASSERT_EQ(row, expected);
    }
    std::string line;
    // Reaching END shows that the rows took exactly the lines written for them. The empty
    // diagnostics show that no junk was read as part of a field, since letters and points there
    // would have given warnings.
    ASSERT_TRUE(in.next(line));
    ASSERT_EQ(line, "END");
    ASSERT_EQ(diag.text(), "");
    ++checked;
  }
  // Many attempts are discarded as too long or overlapping. Without this lower bound the test
  // could pass with hardly any layout checked.
  EXPECT_GE(checked, 500);
}

}  // namespace
}  // namespace keduza::textio
