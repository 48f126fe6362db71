// The typical model of the end-to-end tests: 2 layers of 1 row and 2 columns,
// zones 1 2 in layer 1 and 1 1 in layer 2, and a budget file of storage and
// the flows through the right and lower faces (period 1, step 1). Its report
// is tests/driver/golden/typical-report.txt.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/budget_writer.hpp"

namespace keduza::testing::typical {

// The zone file, in fixed-width rows of (2I3).
std::string zone_file();

// A record of the model's grid (2 columns, 1 row, 2 layers), period 1 step 1.
BudgetRecord record(std::string label, std::vector<float> values);

BudgetRecord storage();
// The last column's values (99, 7) face no cell: no region takes them.
BudgetRecord right_face();
// The last layer's values (88) face no cell: no region takes them.
BudgetRecord lower_face();

// The budget file of storage, the right face and the lower face.
std::string budget(input::Framing framing = input::Framing::plain);

// zones.txt and budget.bin (plain framing) in `dir`.
void write(const std::filesystem::path& dir);

// The dialogue's replies for the files write() makes, the report to report.txt.
inline constexpr char replies[] = "zones.txt\nbudget.bin\nreport.txt\n2\n1\n2\n0\n";

}  // namespace keduza::testing::typical
