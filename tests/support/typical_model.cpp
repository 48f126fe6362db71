/*
 * Builds the zone text and the three budget records by hand, so that expected flows can be worked
 * out on paper, and writes both files under the names that `replies` gives.
 */
#include "support/typical_model.hpp"

#include <utility>

namespace keduza::testing::typical {

std::string zone_file() {
  return "         1         1\n"
         "         1         0(2I3)                        0\n"
         "  1  2\n"
         "         1         0(2I3)                        0\n"
         "  1  1\n";
}

// The grid has 2 x 1 x 2 = 4 cells, so `values` holds four numbers: both columns of layer 1, then
// both of layer 2.
BudgetRecord record(std::string label, std::vector<float> values) {
  return {.label = std::move(label), .ncol = 2, .nrow = 1, .nlay = 2, .values = std::move(values)};
}

BudgetRecord storage() {
  return record("         STORAGE", {1.5f, -0.5f, 2.0f, -1.0f});
}

BudgetRecord right_face() {
  return record("FLOW RIGHT FACE ", {3.0f, 99.0f, 4.0f, 7.0f});
}

BudgetRecord lower_face() {
  return record("FLOW LOWER FACE ", {0.25f, -0.75f, 88.0f, 88.0f});
}

std::string budget(input::Framing framing) {
  return BudgetFileWriter(framing).add(storage()).add(right_face()).add(lower_face()).bytes();
}

void write(const std::filesystem::path& dir) {
  write_file(dir / "zones.txt", zone_file());
  write_file(dir / "budget.bin", budget());
}

}  // namespace keduza::testing::typical
