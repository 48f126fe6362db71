/*
 * Pins down what Diagnostics tells and when it ends a run. Messages are reported into a fresh
 * object, then its text, counts and status are compared with what is expected. The status goes
 * from 0 through 4 for warnings and 8 for errors to 12 at the end of input, and the ending of a
 * run shows as a RunStopped exception that carries the status. The later tests cover the counts of
 * untold messages and the grouping of digits.
 */
#include "textio/diagnostics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace keduza::textio {
namespace {

// The search resumes one character after the last hit, so overlapping matches would be counted
// too.
int occurrences(const std::string& text, std::string_view what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Six warnings of one kind are reported: the sixth is left out of the text but still counted, so
// count() gives 6 while five messages are shown.
TEST(Diagnostics, WarningsShowFiveEachFollowedByTheCorrectiveActionLine) {
  Diagnostics diag;
  for (int i = 1; i <= 6; ++i) diag.report(Kind::invalid_character, "zones.txt", i, "x");

  const std::string& text = diag.text();
  EXPECT_EQ(occurrences(text, "INVALID CHARACTER"), 5);
  EXPECT_EQ(occurrences(text, "TAKEN TO (STANDARD) CORRECTIVE ACTION, EXECUTION CONTINUING.\n"), 5);
  EXPECT_EQ(text.find("line 6"), std::string::npos);
  // Every message line is directly followed by the corrective-action line.
  std::size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    const auto msg_end = text.find('\n', at);
    ASSERT_NE(msg_end, std::string::npos);
    EXPECT_EQ(text.compare(msg_end + 1, corrective_action.size(), corrective_action), 0);
    // Skips the newline that ends the message, the corrective-action line and that line's own
    // newline, which puts `at` on the next message.
    at = msg_end + 1 + corrective_action.size() + 1;
  }
  // Nothing may follow the fifth pair of lines, not even a hint at the sixth warning.
  EXPECT_EQ(at, text.size());
  EXPECT_EQ(diag.count(Kind::invalid_character), 6);
  EXPECT_EQ(diag.status(), 4);
}

TEST(Diagnostics, MessageNamesKindPlaceAndLine) {
  Diagnostics diag;
  diag.report(Kind::out_of_range, "zones.txt", 12, "VALUE SET TO 2147483647");
  diag.report(Kind::invalid_character, "console", 0, "");
  EXPECT_NE(diag.text().find("INTEGER OUT OF RANGE (zones.txt, line 12): VALUE SET TO 2147483647"),
            std::string::npos);
  EXPECT_NE(diag.text().find("INVALID CHARACTER IN INTEGER FIELD (console)\n"), std::string::npos);
}

// Nine errors of a kind leave the run going with status 8, and the tenth throws. Five messages
// carry the corrective-action line. The tenth is shown without it, since the run does not
// continue, which keeps the count at 5.
TEST(Diagnostics, TenthErrorOfAKindEndsTheRunWithEight) {
  Diagnostics diag;
  for (int i = 1; i <= 9; ++i) diag.report(Kind::out_of_range, "zones.txt", i, "");
  EXPECT_EQ(diag.status(), 8);
  try {
    diag.report(Kind::out_of_range, "zones.txt", 10, "");
    FAIL() << "the 10th error must end the run";
  } catch (const RunStopped& stopped) {
    EXPECT_EQ(stopped.status, 8);
  }
  EXPECT_EQ(diag.status(), 8);
  const std::string& text = diag.text();
  EXPECT_EQ(occurrences(text, corrective_action), 5);
  // The ending is told although the kind is past its shown limit.
  EXPECT_NE(text.find("line 10"), std::string::npos);
  EXPECT_NE(text.find("RUN ENDED"), std::string::npos);
}

// Nine errors of each of two kinds make 18 without ending the run, and 100 warnings do not end it
// either. The tenth bad_layout does, because the limit is held against that kind's own count.
TEST(Diagnostics, ErrorLimitCountsEachKindOnItsOwn) {
  Diagnostics diag;
  for (int i = 0; i < 9; ++i) {
    diag.report(Kind::out_of_range, "f", 1, "");
    diag.report(Kind::bad_layout, "f", 1, "");
  }
  for (int i = 0; i < 100; ++i) diag.report(Kind::invalid_character, "f", 1, "");
  EXPECT_EQ(diag.status(), 8);
  EXPECT_THROW(diag.report(Kind::bad_layout, "f", 2, ""), RunStopped);
}

TEST(Diagnostics, EndOfInputEndsAtOnceWithTwelve) {
  Diagnostics diag;
  diag.report(Kind::invalid_character, "console", 1, "");
  try {
    diag.end_of_input("console", 4, "AN INTEGER WAS EXPECTED");
  } catch (const RunStopped& stopped) {
    EXPECT_EQ(stopped.status, 12);
  }
  EXPECT_EQ(diag.status(), 12);
  EXPECT_EQ(occurrences(diag.text(), "END OF INPUT (console, line 4)"), 1);
  // Only the warning's message continues the run.
  EXPECT_EQ(occurrences(diag.text(), corrective_action), 1);
}

// The status keeps the highest level seen: raising by Level::none after a warning leaves it at 4.
// stop() both records its status and throws.
TEST(Diagnostics, StopRaisesTheStatus) {
  Diagnostics diag;
  EXPECT_EQ(diag.status(), 0);
  diag.raise(Level::warning);
  EXPECT_EQ(diag.status(), 4);
  diag.raise(Level::none);
  EXPECT_EQ(diag.status(), 4);
  EXPECT_THROW(diag.stop(12), RunStopped);
  EXPECT_EQ(diag.status(), 12);
}

// With a sink the messages go to the file and text() stays empty. The inner block destroys the
// Diagnostics before the file is read back.
TEST(Diagnostics, WritesToItsSink) {
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  {
    Diagnostics diag(sink);
    diag.report(Kind::damaged_input, "budget.dat", 0, "THE FILE ENDS INSIDE A RECORD");
    EXPECT_TRUE(diag.text().empty());
  }
  std::rewind(sink);
  std::string written;
  for (int c; (c = std::fgetc(sink)) != EOF;) written.push_back(static_cast<char>(c));
  std::fclose(sink);
  EXPECT_EQ(written, "KEDUZA WARNING: DAMAGED INPUT (budget.dat): THE FILE ENDS INSIDE A RECORD\n" +
                         std::string(corrective_action) + "\n");
}

}  // namespace
}  // namespace keduza::textio

namespace keduza::textio {
namespace {

// The command line tells at most 10 notes of a kind, then the counts of what it did not tell;
// the dialogue tells every note and no count.
TEST(Diagnostics, CappedRunsCountWhatTheyDoNotTell) {
  // The first case sits exactly on both limits, so no count follows. In the second, 10,012 notes
  // less 10 told leave 10,002, and 7 warnings less 5 shown leave 2. The dialogue tells all 12
  // notes but still shows five of its 7 warnings.
  const struct {
    Shown shown;
    int notes;
    int warnings;
    int notes_told;
    const char* tail;  // the end of the text
  } cases[] = {
      {Shown::capped, 10, 5, 10, "CORRECTIVE ACTION, EXECUTION CONTINUING.\n"},
      {Shown::capped, 10012, 7, 10,
       "KEDUZA WARNING: STEP NOT FOUND: ... AND 2 MORE NOT SHOWN\n"
       "KEDUZA NOTE: LABELS THAT NO ROW OF THE REPORT TAKES: ... AND 10,002 MORE NOT SHOWN\n"},
      {Shown::dialogue, 12, 7, 12, "CORRECTIVE ACTION, EXECUTION CONTINUING.\n"},
  };
  for (const auto& c : cases) {
    Diagnostics diag(nullptr, c.shown);
    for (int i = 0; i < c.notes; ++i) diag.note(NoteKind::label_without_row, "LABEL");
    for (int i = 0; i < c.warnings; ++i) diag.report(Kind::missing_step, "b.bin", 0, "STEP");
    diag.finish();
    diag.finish();  // told once
    const std::string& text = diag.text();
    EXPECT_EQ(occurrences(text, "KEDUZA NOTE: LABEL\n"), c.notes_told) << c.notes;
    EXPECT_EQ(occurrences(text, "(b.bin): STEP\n"), std::min(c.warnings, 5)) << c.notes;
    EXPECT_EQ(text.substr(text.size() - std::string_view(c.tail).size()), c.tail) << c.notes;
    EXPECT_EQ(diag.status(), 4);
  }
}

// Of eight warnings five are shown, so the ending must mention 3 more, ahead of RUN ENDED. The
// kind that ends the run gets no such line, as its own message already gives the total of 10.
TEST(Diagnostics, CappedRunEndedByAnErrorCountsTheOtherKindsBeforeItsEnd) {
  Diagnostics diag(nullptr, Shown::capped);
  for (int i = 0; i < 8; ++i) diag.report(Kind::invalid_character, "z.txt", 1, "");
  EXPECT_THROW(for (int i = 0; i < 10; ++i) diag.report(Kind::out_of_range, "z.txt", 1, ""),
               RunStopped);
  const std::string& text = diag.text();
  EXPECT_NE(
      text.find("10 ERRORS OF THIS KIND\n"
                "KEDUZA WARNING: INVALID CHARACTER IN INTEGER FIELD: ... AND 3 MORE NOT SHOWN\n"
                "KEDUZA: RUN ENDED.\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("INTEGER OUT OF RANGE: ..."), std::string::npos) << text;
}

// The sign does not count as a digit: -4321 becomes -4,321, and 999 is the longest group that
// needs no comma.
TEST(Diagnostics, CountsAreGroupedInThousands) {
  const struct {
    std::int64_t n;
    const char* text;
  } cases[] = {{0, "0"},          {999, "999"},           {1000, "1,000"},
               {19690, "19,690"}, {1234567, "1,234,567"}, {-4321, "-4,321"}};
  for (const auto& c : cases) EXPECT_EQ(grouped(c.n), c.text);
}

}  // namespace
}  // namespace keduza::textio
