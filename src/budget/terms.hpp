// The flow-term table: budget-file labels, their term indices, and the rows of
// the report sections. The scanner and the report both read it from here.
#pragma once

#include <array>
#include <string_view>

namespace keduza::budget {

struct LabelTerm {
  std::string_view label;  // exactly 16 characters, blanks included
  int term;
};

// Labels in the order they are compared; term 14 is read and not accounted.
inline constexpr std::array<LabelTerm, 15> label_table{{
    {"         STORAGE", 1},
    {"   CONSTANT HEAD", 2},
    {"FLOW RIGHT FACE ", 3},
    {"FLOW FRONT FACE ", 4},
    {"FLOW LOWER FACE ", 5},
    {"           WELLS", 7},
    {"          DRAINS", 8},
    {"        RECHARGE", 9},
    {"              ET", 10},
    {"   RIVER LEAKAGE", 11},
    {" HEAD DEP BOUNDS", 12},
    {"  STREAM LEAKAGE", 13},
    {"STREAM FLOW OUT ", 14},
    {"INTERBED STORAGE", 17},
    {" RESERV. LEAKAGE", 18},
}};

// "STREAM FLOW OUT ": read, never accounted.
inline constexpr int unaccounted_term = 14;

// Term index of a 16-byte record label; 0 when it matches no row.
constexpr int term_index(std::string_view label) {
  for (const auto& row : label_table) {
    if (row.label == label) return row.term;
  }
  return 0;
}

constexpr bool labels_are_16_wide() {
  for (const auto& row : label_table) {
    if (row.label.size() != 16) return false;
  }
  return true;
}
static_assert(labels_are_16_wide());

// A report row: its label and the slots it shows. `second` is 0 for a single slot;
// " HORIZ. EXCHANGE" shows two slots added together, first + second (4 + 3), in both the
// layer and the region section.
struct ReportRow {
  std::string_view label;
  int first;   // layer section slot
  int second;  // layer section second slot (0: none)
  int region;  // region section slot (15/16 replace 5/6)
};

inline constexpr std::array<ReportRow, 14> budget_rows{{
    {"         STORAGE", 1, 0, 1},
    {"   CONSTANT HEAD", 2, 0, 2},
    {" HORIZ. EXCHANGE", 4, 3, 4},
    {"EXCHANGE (UPPER)", 5, 0, 15},
    {"EXCHANGE (LOWER)", 6, 0, 16},
    {"           WELLS", 7, 0, 7},
    {"          DRAINS", 8, 0, 8},
    {"        RECHARGE", 9, 0, 9},
    {"              ET", 10, 0, 10},
    {"   RIVER LEAKAGE", 11, 0, 11},
    {" HEAD DEP BOUNDS", 12, 0, 12},
    {"  STREAM LEAKAGE", 13, 0, 13},
    {"INTERBED STORAGE", 17, 0, 17},
    {" RESERV. LEAKAGE", 18, 0, 18},
}};

// Slots summed in each section, in the order they are added.
inline constexpr std::array<int, 15> layer_sum_slots{1, 2,  3,  4,  5,  6,  7, 8,
                                                     9, 10, 11, 12, 13, 17, 18};
inline constexpr std::array<int, 15> region_sum_slots{1,  2,  3,  4,  7,  8,  9, 10,
                                                      11, 12, 13, 15, 16, 17, 18};
// Whole model: starts from slot 2, then 1, 7 ... 18.
inline constexpr std::array<int, 11> model_sum_slots{2, 1, 7, 8, 9, 10, 11, 12, 13, 17, 18};
// Whole-model rows, in the order written.
inline constexpr std::array<int, 11> model_row_slots{1, 2, 7, 8, 9, 10, 11, 12, 13, 17, 18};

}  // namespace keduza::budget
