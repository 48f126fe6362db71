// The regions of a structured grid (layers, rows, columns) and its faces that
// join cells of different regions: a face is the connection of a regular grid
// between a cell and its neighbour along one axis, and one value of a face
// record is its flow both ways (out of the lower-index cell into the other).
// The faces across rows and layers come in runs of contiguous values with the
// same two slots, those across columns where a run of cells meets the next,
// so a face record costs only the faces that cross regions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "budget/regions.hpp"
#include "budget/tables.hpp"

namespace keduza::budget {

class FaceRegions : public Regions {
 public:
  // Cells run of zone 1, 2... (k-1)*nrow*ncol + (i-1)*ncol + (j-1); `zones` holds
  // at least grid.cells() values.
  FaceRegions(std::span<const std::int32_t> zones, const Grid& grid);

  // Faces start..start+length-1 (their values' indices) from cells of slot
  // `from` into cells of slot `to`; `flow` is the flows-table index of that
  // direction, flow ^ 1 the other.
  struct FaceRun {
    std::uint32_t start;
    std::uint32_t length;
    std::uint32_t from;
    std::uint32_t to;
    std::uint32_t flow;
  };

  // Whether the runs of layer k + 1 cover the same columns and rows as those of layer k.
  bool runs_line_up(int k) const { return line_up_[static_cast<std::size_t>(k - 1)] != 0; }

  // Per run of cells (runs()): the flows-table index of the column face after
  // its last cell into the next run, or no_face where the row ends there.
  static constexpr std::uint32_t no_face = 0xFFFFFFFFu;
  std::span<const std::uint32_t> column_flows() const { return column_flow_; }
  std::span<const FaceRun> row_faces() const { return row_faces_; }
  std::span<const FaceRun> layer_faces() const { return layer_faces_; }

 private:
  std::vector<unsigned char> line_up_;
  LargeVector<std::uint32_t> column_flow_;
  LargeVector<FaceRun> row_faces_;
  LargeVector<FaceRun> layer_faces_;
};

}  // namespace keduza::budget
