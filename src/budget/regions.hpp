// The regions a run's zones make, as the exact sums number them: the
// positive zone numbers present, ascending; region n + 1 is zones_present()[n],
// and region 0 is every cell of zone 0 or below (the outside).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "budget/figures.hpp"

namespace keduza::budget {

std::vector<std::int32_t> zones_present(std::span<const std::int32_t> zones);

// The region of every cell of `zones` (0: the outside), `present` as zones_present gives it.
std::vector<std::uint32_t> region_of_cells(std::span<const std::int32_t> zones,
                                           std::span<const std::int32_t> present);

// The row of a term the file names: the report's label is the name
// right-aligned in 16 columns (cut to 16); a blank name is "(blank)".
TermRow term_row(std::string_view name);

}  // namespace keduza::budget
