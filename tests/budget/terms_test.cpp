/*
 * Checks that term_index matches labels exactly, blanks and case included, and yields 0 for
 * anything else.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "budget/terms.hpp"

namespace keduza::budget {
namespace {

// Labels are compared at their full 16 characters: dropping the last blank of a valid label must
// give 0.
TEST(TermIndex, LabelsMatchByteForByte) {
  struct Case {
    std::string_view label;
    int term;
  };
  static constexpr Case cases[] = {
      {"         STORAGE", 1},  {"FLOW LOWER FACE ", 5},
      {"           WELLS", 7},  {"STREAM FLOW OUT ", 14},
      {"INTERBED STORAGE", 17}, {" RESERV. LEAKAGE", 18},
      {" HEAD DEP BOUNDS", 12}, {"HEAD DEP BOUNDS ", 0},  // blank moved to the end
      {"        STORAGE ", 0},  {"flow right face ", 0},
      {"FLOW RIGHT FACE", 0},   {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(term_index(c.label), c.term) << '"' << c.label << '"';
}

// Terms 6, 15 and 16 must stay out of label_table, or a labelled record would be added into them
// directly.
TEST(TermIndex, NoLabelGivesTheDerivedSlots) {
  for (const auto& row : label_table) {
    EXPECT_NE(row.term, 6);
    EXPECT_NE(row.term, 15);
    EXPECT_NE(row.term, 16);
  }
}

}  // namespace
}  // namespace keduza::budget
