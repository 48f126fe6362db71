// The flow-term table: budget-file labels, their term indices, and the rows of
// the report sections. The scanner and the report both read it from here.
#pragma once

#include <array>
#include <string_view>

#include "textio/printable.hpp"

namespace keduza::budget {

// Term indices: the slots of budget_in/budget_out (and of total_in/total_out for cell terms).
namespace term {
inline constexpr int none = 0;  // a label not in the table: read and ignored
inline constexpr int storage = 1;
inline constexpr int constant_head = 2;
inline constexpr int right_face = 3;  // horizontal exchange with other zones, column faces
inline constexpr int front_face = 4;  // the same across row faces
// The lower-face record fills the slots of all vertical flow of a layer's cells, upper
// face then lower face, whatever the neighbour's zone ...
inline constexpr int lower_face = 5;
inline constexpr int exchange_upper = lower_face;
inline constexpr int exchange_lower = 6;
inline constexpr int wells = 7;
inline constexpr int drains = 8;
inline constexpr int recharge = 9;
inline constexpr int et = 10;
inline constexpr int river_leakage = 11;
inline constexpr int head_dep_bounds = 12;
inline constexpr int stream_leakage = 13;
inline constexpr int stream_flow_out = 14;  // read, never accounted
// ... and the slots of the vertical flow to cells of other zones only.
inline constexpr int other_zones_upper = 15;
inline constexpr int other_zones_lower = 16;
inline constexpr int interbed_storage = 17;
inline constexpr int reservoir_leakage = 18;
}  // namespace term

// The face records: each value a face's flow, from a cell into its neighbour.
constexpr bool is_face_term(int term) {
  return term == term::right_face || term == term::front_face || term == term::lower_face;
}

struct LabelTerm {
  std::string_view label;  // exactly 16 characters, blanks included
  int term;
};

// Labels in the order they are compared.
inline constexpr std::array<LabelTerm, 15> label_table{{
    {"         STORAGE", term::storage},
    {"   CONSTANT HEAD", term::constant_head},
    {"FLOW RIGHT FACE ", term::right_face},
    {"FLOW FRONT FACE ", term::front_face},
    {"FLOW LOWER FACE ", term::lower_face},
    {"           WELLS", term::wells},
    {"          DRAINS", term::drains},
    {"        RECHARGE", term::recharge},
    {"              ET", term::et},
    {"   RIVER LEAKAGE", term::river_leakage},
    {" HEAD DEP BOUNDS", term::head_dep_bounds},
    {"  STREAM LEAKAGE", term::stream_leakage},
    {"STREAM FLOW OUT ", term::stream_flow_out},
    {"INTERBED STORAGE", term::interbed_storage},
    {" RESERV. LEAKAGE", term::reservoir_leakage},
}};

// The term the scanner and the driver know as read but not accounted.
inline constexpr int unaccounted_term = term::stream_flow_out;

// A label without its padding ("         STORAGE" -> "STORAGE"): blanks and
// NULs on either side, as writers pad with either. Every comparison of labels
// on the command line goes through this.
constexpr std::string_view trimmed(std::string_view label) {
  constexpr std::string_view padding(" \0", 2);
  const auto first = label.find_first_not_of(padding);
  if (first == std::string_view::npos) return {};
  return label.substr(first, label.find_last_not_of(padding) - first + 1);
}

// Whether a record's label is text: printable characters, padded with blanks
// or NULs on either side (not NULs alone).
constexpr bool is_label_text(std::string_view label) {
  const std::string_view text = trimmed(label);
  if (text.empty()) return label.find('\0') == std::string_view::npos;
  for (const char c : text) {
    if (!textio::is_printable(c)) return false;
  }
  return true;
}

// Term index of a 16-byte record label; term::none when it matches no row.
constexpr int term_index(std::string_view label) {
  for (const auto& row : label_table) {
    if (row.label == label) return row.term;
  }
  return term::none;
}

// Term index of a label compared without the blanks on either side, as the
// command line compares them ("STORAGE         " is storage); term::none
// when it matches no row.
constexpr int trimmed_term_index(std::string_view label) {
  const std::string_view text = trimmed(label);
  for (const auto& row : label_table) {
    if (trimmed(row.label) == text) return row.term;
  }
  return term::none;
}

// Records that carry cell data, not flows: left out of every budget.
constexpr bool is_cell_data(std::string_view label) {
  return trimmed(label).starts_with("DATA-");
}

constexpr bool labels_are_16_wide() {
  for (const auto& row : label_table) {
    if (row.label.size() != 16) return false;
  }
  return true;
}
static_assert(labels_are_16_wide());

// A report row: its label and the slots it shows. `second` is 0 for a single slot;
// " HORIZ. EXCHANGE" shows two slots added together, first + second (front + right faces),
// in both the layer and the region section.
struct ReportRow {
  std::string_view label;
  int first;   // layer section slot
  int second;  // layer section second slot (0: none)
  int region;  // region section slot: the exchange with other zones replaces all vertical flow
};

inline constexpr std::array<ReportRow, 14> budget_rows{{
    {"         STORAGE", term::storage, 0, term::storage},
    {"   CONSTANT HEAD", term::constant_head, 0, term::constant_head},
    {" HORIZ. EXCHANGE", term::front_face, term::right_face, term::front_face},
    {"EXCHANGE (UPPER)", term::exchange_upper, 0, term::other_zones_upper},
    {"EXCHANGE (LOWER)", term::exchange_lower, 0, term::other_zones_lower},
    {"           WELLS", term::wells, 0, term::wells},
    {"          DRAINS", term::drains, 0, term::drains},
    {"        RECHARGE", term::recharge, 0, term::recharge},
    {"              ET", term::et, 0, term::et},
    {"   RIVER LEAKAGE", term::river_leakage, 0, term::river_leakage},
    {" HEAD DEP BOUNDS", term::head_dep_bounds, 0, term::head_dep_bounds},
    {"  STREAM LEAKAGE", term::stream_leakage, 0, term::stream_leakage},
    {"INTERBED STORAGE", term::interbed_storage, 0, term::interbed_storage},
    {" RESERV. LEAKAGE", term::reservoir_leakage, 0, term::reservoir_leakage},
}};

// Slots summed in each section, in the order they are added.
inline constexpr std::array<int, 15> layer_sum_slots{term::storage,
                                                     term::constant_head,
                                                     term::right_face,
                                                     term::front_face,
                                                     term::exchange_upper,
                                                     term::exchange_lower,
                                                     term::wells,
                                                     term::drains,
                                                     term::recharge,
                                                     term::et,
                                                     term::river_leakage,
                                                     term::head_dep_bounds,
                                                     term::stream_leakage,
                                                     term::interbed_storage,
                                                     term::reservoir_leakage};
inline constexpr std::array<int, 15> region_sum_slots{term::storage,
                                                      term::constant_head,
                                                      term::right_face,
                                                      term::front_face,
                                                      term::wells,
                                                      term::drains,
                                                      term::recharge,
                                                      term::et,
                                                      term::river_leakage,
                                                      term::head_dep_bounds,
                                                      term::stream_leakage,
                                                      term::other_zones_upper,
                                                      term::other_zones_lower,
                                                      term::interbed_storage,
                                                      term::reservoir_leakage};
// Whole model: starts from constant head, then storage and the other cell terms.
inline constexpr std::array<int, 11> model_sum_slots{
    term::constant_head,    term::storage,          term::wells,
    term::drains,           term::recharge,         term::et,
    term::river_leakage,    term::head_dep_bounds,  term::stream_leakage,
    term::interbed_storage, term::reservoir_leakage};
// Whole-model rows, in the order written: the cell terms.
inline constexpr std::array<int, 11> model_row_slots{
    term::storage,          term::constant_head,    term::wells,
    term::drains,           term::recharge,         term::et,
    term::river_leakage,    term::head_dep_bounds,  term::stream_leakage,
    term::interbed_storage, term::reservoir_leakage};

}  // namespace keduza::budget
