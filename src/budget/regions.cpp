#include "budget/regions.hpp"

#include <algorithm>
#include <cstddef>

namespace keduza::budget {

std::vector<std::int32_t> zones_present(std::span<const std::int32_t> zones) {
  std::vector<std::int32_t> present;
  std::int32_t highest = 0;
  for (const std::int32_t z : zones) highest = std::max(highest, z);
  // Marked in a table where the highest is within the grid's size, else
  // gathered where the zone changes and sorted.
  if (static_cast<std::size_t>(highest) <= std::max<std::size_t>(zones.size(), 1 << 16)) {
    std::vector<unsigned char> seen(static_cast<std::size_t>(highest) + 1);
    for (const std::int32_t z : zones) seen[static_cast<std::size_t>(std::max(z, 0))] = 1;
    for (std::int32_t z = 1; z <= highest; ++z) {
      if (seen[static_cast<std::size_t>(z)] != 0) present.push_back(z);
    }
    return present;
  }
  std::int32_t last = 0;
  for (const std::int32_t z : zones) {
    if (z > 0 && z != last) present.push_back(z);
    last = z;
  }
  std::sort(present.begin(), present.end());
  present.erase(std::unique(present.begin(), present.end()), present.end());
  return present;
}

std::vector<std::uint32_t> region_of_cells(std::span<const std::int32_t> zones,
                                           std::span<const std::int32_t> present) {
  std::vector<std::uint32_t> region(zones.size());
  std::int32_t last = 0;
  std::uint32_t r = 0;
  // Zones come in runs: looked up where the zone changes.
  for (std::size_t c = 0; c < zones.size(); ++c) {
    if (zones[c] != last) {
      last = zones[c];
      r = last > 0
              ? static_cast<std::uint32_t>(std::lower_bound(present.begin(), present.end(), last) -
                                           present.begin() + 1)
              : 0;
    }
    region[c] = r;
  }
  return region;
}

TermRow term_row(std::string_view name) {
  std::string label(16, ' ');
  const std::string_view cut = name.substr(0, std::min<std::size_t>(name.size(), 16));
  label.replace(16 - cut.size(), cut.size(), cut);
  return {std::move(label), name.empty() ? std::string("(blank)") : std::string(name), true};
}

}  // namespace keduza::budget
