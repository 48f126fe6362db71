#include "budget/face_regions.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

namespace keduza::budget {

namespace {

using std::size_t;
using std::uint32_t;

size_t plane_of(const Grid& grid) {
  return grid.cells() == 0 ? 0 : static_cast<size_t>(grid.ncol) * static_cast<size_t>(grid.nrow);
}

}  // namespace

FaceRegions::FaceRegions(std::span<const std::int32_t> zones, const Grid& grid)
    : Regions(zones, static_cast<size_t>(grid.cells()), plane_of(grid)) {
  assert(zones.size() >= static_cast<size_t>(grid.cells()));
  const size_t plane = this->plane();
  const auto nlay = static_cast<size_t>(layers());
  const LayerSlots& slots = layer_slots();
  const std::span<const uint32_t> cell_slot = cell_slots();

  line_up_.assign(nlay, 0);
  for (size_t k = 0; k + 1 < nlay; ++k) {
    const auto above = layer_runs(static_cast<int>(k + 1));
    const auto below = layer_runs(static_cast<int>(k + 2));
    line_up_[k] = std::equal(above.begin(), above.end(), below.begin(), below.end(),
                             [&](const SlotRun& a, const SlotRun& b) {
                               return a.start + plane == b.start && a.length == b.length;
                             });
  }

  // Faces between cells of different regions: the face of cell c towards c + step.
  const auto crosses = [&](size_t c, size_t step) {
    const std::int32_t za = zones[c];
    const std::int32_t zb = zones[c + step];
    return za != zb && (za > 0 || zb > 0);
  };
  const auto ncol = static_cast<size_t>(std::max(grid.ncol, 0));
  const auto nrow = static_cast<size_t>(std::max(grid.nrow, 0));
  // Counted first (a loop without branches), so that no table is grown as it
  // is filled: that would touch twice its memory.
  std::array<size_t, 3> crossing{};
  for (size_t k = 0; k < nlay; ++k) {
    for (size_t i = 0; i < nrow; ++i) {
      const size_t row = k * plane + i * ncol;
      if (i + 1 < nrow) {
        for (size_t j = 0; j < ncol; ++j) crossing[1] += crosses(row + j, ncol) ? 1 : 0;
      }
    }
    if (k + 1 < nlay) {
      for (size_t c = k * plane; c < (k + 1) * plane; ++c) crossing[2] += crosses(c, plane) ? 1 : 0;
    }
  }
  row_faces_.reserve(crossing[1]);
  layer_faces_.reserve(crossing[2]);
  std::vector<std::uint64_t> pair_keys;
  pair_keys.reserve(runs().size() + crossing[1] + crossing[2]);
  const auto add_pair = [&](uint32_t a, uint32_t b) {
    const std::uint64_t key = RegionPairs::key(a, b);
    if (pair_keys.empty() || pair_keys.back() != key) pair_keys.push_back(key);
  };
  // Column faces: a run of cells that ends inside a row meets the next run,
  // of another slot and so of another region, across the face after its last
  // cell (a column face between regions never joins the next one into a run).
  const std::span<const SlotRun> all_runs = runs();
  column_flow_.assign(all_runs.size(), no_face);
  for (size_t i = 0, row_end = ncol; i + 1 < all_runs.size(); ++i) {
    const size_t last = all_runs[i].start + all_runs[i].length - 1;
    while (row_end <= last) row_end += ncol;
    if (last + 1 == row_end) continue;  // the row's last cell
    column_flow_[i] = 0;                // its flow index is set once the pairs are known
    add_pair(slots.slot_region(all_runs[i].slot), slots.slot_region(all_runs[i + 1].slot));
  }
  const auto add_face = [&](LargeVector<FaceRun>& faces, size_t c, size_t step) {
    if (!crosses(c, step)) return;  // most faces: no lookup
    const uint32_t from = cell_slot[c];
    const uint32_t to = cell_slot[c + step];
    const uint32_t a = slots.slot_region(from);
    const uint32_t b = slots.slot_region(to);
    if (a == b) return;
    if (!faces.empty()) {
      FaceRun& last = faces.back();
      if (last.start + last.length == c && last.from == from && last.to == to) {
        ++last.length;
        return;
      }
    }
    faces.push_back({static_cast<uint32_t>(c), 1, from, to, 0});
    add_pair(a, b);
  };
  for (size_t k = 0; k < nlay; ++k) {
    for (size_t i = 0; i < nrow; ++i) {
      const size_t row = k * plane + i * ncol;
      if (i + 1 < nrow) {
        for (size_t j = 0; j < ncol; ++j) add_face(row_faces_, row + j, ncol);
      }
    }
    if (k + 1 < nlay) {
      for (size_t c = k * plane; c < (k + 1) * plane; ++c) add_face(layer_faces_, c, plane);
    }
  }
  // Pairs in order: by a table of every pair when the regions are few, else sorted.
  const size_t with_outside = this->zones().size() + 1;
  std::vector<uint32_t> shared;  // shared[a * n + b]: 1 + the pair's index, for a < b
  if (with_outside <= 2048) {
    shared.assign(with_outside * with_outside, 0);
    for (const std::uint64_t key : pair_keys) {
      shared[(key >> 32) * with_outside + (key & 0xffffffffu)] = 1;
    }
    pair_keys.clear();
    for (size_t a = 0; a < with_outside; ++a) {
      for (size_t b = a + 1; b < with_outside; ++b) {
        uint32_t& at = shared[a * with_outside + b];
        if (at == 0) continue;
        pair_keys.push_back((std::uint64_t{a} << 32) | b);
        at = static_cast<uint32_t>(pair_keys.size());
      }
    }
  }
  pairs_ = RegionPairs(std::move(pair_keys));
  const auto flow_of = [&](uint32_t from_slot, uint32_t to_slot) {
    const uint32_t a = slots.slot_region(from_slot);
    const uint32_t b = slots.slot_region(to_slot);
    if (shared.empty()) return static_cast<uint32_t>(pairs_.flow_index(a, b));
    const uint32_t pair = shared[std::min(a, b) * with_outside + std::max(a, b)] - 1;
    return 2 * pair + (a < b ? 0 : 1);
  };
  for (auto* faces : {&row_faces_, &layer_faces_}) {
    for (FaceRun& f : *faces) f.flow = flow_of(f.from, f.to);
  }
  for (size_t i = 0; i < column_flow_.size(); ++i) {
    if (column_flow_[i] != no_face)
      column_flow_[i] = flow_of(all_runs[i].slot, all_runs[i + 1].slot);
  }
}

}  // namespace keduza::budget
