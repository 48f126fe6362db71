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

FaceRegions::FaceRegions(std::span<const std::int32_t> zones, const Grid& grid, exec::Pool*)
    : Regions(zones, static_cast<size_t>(grid.cells()), plane_of(grid)), grid_(grid) {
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
      for (size_t j = 0; j + 1 < ncol; ++j) crossing[0] += crosses(row + j, 1) ? 1 : 0;
      if (i + 1 < nrow) {
        for (size_t j = 0; j < ncol; ++j) crossing[1] += crosses(row + j, ncol) ? 1 : 0;
      }
    }
    if (k + 1 < nlay) {
      for (size_t c = k * plane; c < (k + 1) * plane; ++c) crossing[2] += crosses(c, plane) ? 1 : 0;
    }
  }
  column_faces_.reserve(crossing[0]);
  row_faces_.reserve(crossing[1]);
  layer_faces_.reserve(crossing[2]);
  std::vector<std::uint64_t> pair_keys;
  pair_keys.reserve(crossing[0] + crossing[1] + crossing[2]);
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
    const std::uint64_t key = RegionPairs::key(a, b);
    if (pair_keys.empty() || pair_keys.back() != key) pair_keys.push_back(key);
  };
  for (size_t k = 0; k < nlay; ++k) {
    for (size_t i = 0; i < nrow; ++i) {
      const size_t row = k * plane + i * ncol;
      for (size_t j = 0; j + 1 < ncol; ++j) add_face(column_faces_, row + j, 1);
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
  if (with_outside <= 2048) {
    // shared[a * n + b]: 1 + the pair's index, for a < b.
    std::vector<uint32_t> shared(with_outside * with_outside);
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
    pairs_ = RegionPairs(std::move(pair_keys));
    for (auto* faces : {&column_faces_, &row_faces_, &layer_faces_}) {
      for (FaceRun& f : *faces) {
        const uint32_t a = slots.slot_region(f.from);
        const uint32_t b = slots.slot_region(f.to);
        const uint32_t pair = shared[std::min(a, b) * with_outside + std::max(a, b)] - 1;
        f.flow = 2 * pair + (a < b ? 0 : 1);
      }
    }
  } else {
    pairs_ = RegionPairs(std::move(pair_keys));
    for (auto* faces : {&column_faces_, &row_faces_, &layer_faces_}) {
      for (FaceRun& f : *faces) {
        f.flow = static_cast<uint32_t>(
            pairs_.flow_index(slots.slot_region(f.from), slots.slot_region(f.to)));
      }
    }
  }
}

}  // namespace keduza::budget
