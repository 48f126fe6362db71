// The binary grid file that goes with a budget file written by connections:
// four text lines (GRID kind, VERSION, NTXT, LENTXT), NTXT definition lines
// of LENTXT bytes ("NAME TYPE NDIM d dim1 ..."), then the data of every
// defined item back to back. The counts and the connection lists (IA, JA)
// are kept, and what the page draws the cells with (DELR, DELC; VERTICES,
// IAVERT, JAVERT) when present; every other item is stepped over by its size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace keduza::input {

enum class GridKind { dis, disv, disu };

// The counts a zone file is read with for a grid: layers, rows, columns.
struct ZoneGridCounts {
  std::int32_t nlay = 1;
  std::int32_t nrow = 1;
  std::int32_t ncol = 1;
};

// The cells in plan view, where the grid file holds it: a DIS grid's widths
// along a row (DELR, NCOL values) and along a column (DELC, NROW values); a
// DISV grid's vertices (x, y pairs) and each cell's list of them (1-based, the
// vertices of cell n are JAVERT(IAVERT(n)) ... JAVERT(IAVERT(n+1)-1)).
struct PlanGeometry {
  std::vector<double> delr, delc;
  std::vector<double> vertices;
  std::vector<std::int32_t> iavert, javert;
  std::string why;  // why a DISV grid has none, when it has none
};

// The grid as the file gives it. Cells and connections are 1-based as stored:
// the entries of cell n are ja[ia[n-1]-1] ... ja[ia[n]-2]; the first is n
// itself, the others the cells joined to n, and each connection stands in the
// rows of both its cells.
struct Grid {
  GridKind kind = GridKind::dis;
  std::int32_t nlay = 1;  // 1 on an unstructured grid
  std::int32_t nrow = 1;  // structured grids only
  std::int32_t ncol = 1;  // structured grids only
  std::int32_t ncpl = 0;  // cells per layer: NROW x NCOL, NCPL, or NODES
  std::int32_t ncells = 0;
  std::int32_t nja = 0;
  std::vector<std::int32_t> ia;  // ncells + 1 entries, ia[0] = 1, ia[ncells] = nja + 1
  std::vector<std::int32_t> ja;  // nja entries, each in 1..ncells
  PlanGeometry plan;

  // The 1-based layer of the 1-based cell n.
  std::int32_t layer_of(std::int32_t n) const { return (n - 1) / ncpl + 1; }
  ZoneGridCounts zone_counts() const;
  // The entries of the row of the 1-based cell n (n itself first, when any).
  std::span<const std::int32_t> row(std::int32_t n) const {
    const auto first = static_cast<std::size_t>(ia[static_cast<std::size_t>(n - 1)] - 1);
    const auto last = static_cast<std::size_t>(ia[static_cast<std::size_t>(n)] - 1);
    return std::span<const std::int32_t>(ja).subspan(first, last - first);
  }
};

// "DIS", "DISV" or "DISU".
const char* grid_kind_name(GridKind kind);

// A grid, or why the file cannot give one: a message naming the file, the item
// and what is wrong, for the caller to tell.
struct GridFileRead {
  std::optional<Grid> grid;
  std::string failure;
  explicit operator bool() const { return grid.has_value(); }
};

// Reads the grid file at `path`. Never throws, never prints. Memory is taken
// only for what the file is long enough to hold.
GridFileRead read_grid_file(const std::string& path);

}  // namespace keduza::input
