/*
 * Marks, in one pass over the zones, which regions occur in which layer, as one row of nreg flags
 * per layer. The class limits the counts to the table capacities before it calls the function.
 */
#include "budget/presence.hpp"

#include <algorithm>

#include "budget/tables.hpp"

namespace keduza::budget {

std::vector<unsigned char> presence(std::span<const std::int32_t> zones, int ncol, int nrow,
                                    int nlay, int nreg) {
  const auto regions = static_cast<std::size_t>(nreg);
  std::vector<unsigned char> present(static_cast<std::size_t>(nlay) * regions, 0);
  if (ncol <= 0 || nrow <= 0) return present;
  const std::size_t per_layer = static_cast<std::size_t>(ncol) * static_cast<std::size_t>(nrow);
  for (std::size_t k = 0; k < static_cast<std::size_t>(nlay); ++k) {
    const std::size_t begin = k * per_layer;
    // A zone array that ends early leaves the remaining layers without any region.
    if (begin >= zones.size()) break;
    unsigned char* row = present.data() + k * regions;
    for (const std::int32_t zone :
         zones.subspan(begin, std::min(per_layer, zones.size() - begin))) {
      // Zones outside 1..nreg have no flag and are skipped.
      if (zone >= 1 && zone <= nreg) row[zone - 1] = 1;
    }
  }
  return present;
}

Presence::Presence(std::span<const std::int32_t> zones, int ncol, int nrow, int nlay, int nreg)
    : nlay_(std::clamp(nlay, 0, max_layers)), nreg_(std::clamp(nreg, 0, max_regions)) {
  if (nreg_ > 0) flags_ = presence(zones, ncol, nrow, nlay_, nreg_);
}

}  // namespace keduza::budget
