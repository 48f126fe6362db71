// The zone map: each layer in plan view, rows down and columns across (to
// scale where the grid file gives the widths) or the cells' own polygons,
// every region one shape of its own colour, cells in no region left blank.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "report/page_parts.hpp"

namespace keduza::report::page {

// Literals appended as views: their length known when compiled, not counted at run time.
using namespace std::string_view_literals;
namespace {

// A rectangle of cells of one zone: columns c0..c1-1, rows r0..r1-1.
struct Block {
  std::int32_t c0, c1, r0, r1;
  std::size_t region;
};

// The blocks of one layer: the runs of equal zone along each row, each run
// carried down while the rows below have the same run.
std::vector<Block> blocks_of(const PageInput& page, std::span<const std::int32_t> layer, int nrow,
                             int ncol) {
  std::vector<Block> done, open, next;
  for (int r = 0; r < nrow; ++r) {
    next.clear();
    std::size_t o = 0;  // into open, sorted by c0
    for (int c = 0; c < ncol;) {
      const auto at = [&](int column) {
        return layer[static_cast<std::size_t>(r) * static_cast<std::size_t>(ncol) +
                     static_cast<std::size_t>(column)];
      };
      const std::int32_t zone = at(c);
      int e = c + 1;
      while (e < ncol && at(e) == zone) ++e;
      const std::size_t slot = zone > 0 ? page.slot_of(zone) : std::string_view::npos;
      if (slot != std::string_view::npos && slot != 0) {
        while (o < open.size() && open[o].c0 < c) done.push_back(open[o++]);
        if (o < open.size() && open[o].c0 == c && open[o].c1 == e && open[o].region == slot - 1) {
          Block b = open[o++];
          b.r1 = r + 1;
          next.push_back(b);
        } else {
          next.push_back({c, e, r, r + 1, slot - 1});
        }
      }
      c = e;
    }
    while (o < open.size()) done.push_back(open[o++]);
    open.swap(next);
  }
  done.insert(done.end(), open.begin(), open.end());
  return done;
}

// A colour per region that its neighbours in number do not share: hues a
// golden angle apart (in whole degrees), in three lightnesses. Past
// zone_colours regions the colours repeat, one rule each for many zones.
constexpr std::size_t zone_colours = std::size_t{360} * 3;

std::size_t zone_colour(std::size_t region) {
  return region % zone_colours;
}

void zone_class(std::string& out, std::size_t region) {
  out += 'z';
  integer(out, static_cast<std::int64_t>(zone_colour(region)));
}

void zone_styles(const PageInput& page, std::string& out) {
  out += "<style>"sv;
  for (std::size_t i = 0; i < std::min(page.region_count(), zone_colours); ++i) {
    out += '.';
    zone_class(out, i);
    std::string hsl = "hsl(";
    integer(hsl, static_cast<std::int64_t>(std::fmod(static_cast<double>(i) * 137.508, 360.0)));
    hsl += ",60%,"sv;
    integer(hsl, static_cast<std::int64_t>(52 + 12 * (i % 3)));
    hsl += "%)"sv;
    out += "{fill:"sv;
    out += hsl;
    out += ";background:"sv;
    out += hsl;
    out += '}';
  }
  out += "</style>\n"sv;
}

// The map's size on the page: 540 px across, at most 900 px down.
struct Frame {
  double scale = 1.0;  // px per unit of the model's lengths
  double width = 0.0, height = 0.0;
};
Frame frame_of(double across, double down) {
  Frame f;
  f.scale = 540.0 / std::max(across, 1e-300);
  if (down * f.scale > 900.0) f.scale = 900.0 / std::max(down, 1e-300);
  f.width = across * f.scale;
  f.height = down * f.scale;
  return f;
}

// A side of a cell, from vertex a to vertex b (0-based), of a region.
struct Side {
  std::uint32_t region, a, b;
};

// The vertices of a layer's cells in plan view, in px, and each region's
// outline: the sides of its cells that no cell of the region shares, joined
// into closed rings (the cells turned one way, so holes come out as holes).
class Polygons {
 public:
  explicit Polygons(const ZoneMap& map) : map_(map) {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    for (std::size_t k = 0; k + 1 < map.vertices.size(); k += 2) {
      const double x = map.vertices[k], y = map.vertices[k + 1];
      if (k == 0 || x < x0) x0 = x;
      if (k == 0 || x > x1) x1 = x;
      if (k == 0 || y < y0) y0 = y;
      if (k == 0 || y > y1) y1 = y;
    }
    frame = frame_of(x1 - x0, y1 - y0);
    x0_ = x0;
    y1_ = y1;
  }
  std::size_t cells() const { return map_.iavert.empty() ? 0 : map_.iavert.size() - 1; }
  double x(std::uint32_t v) const {
    return (map_.vertices[2 * std::size_t{v}] - x0_) * frame.scale;
  }
  double y(std::uint32_t v) const {
    return (y1_ - map_.vertices[2 * std::size_t{v} + 1]) * frame.scale;  // y grows up in the model
  }
  // Cell c's vertices (0-based), the closing repeat of the first left out.
  std::span<const std::int32_t> ring(std::size_t c) const {
    const auto first = static_cast<std::size_t>(map_.iavert[c] - 1);
    auto last = static_cast<std::size_t>(map_.iavert[c + 1] - 1);
    if (last - first > 1 && map_.javert[last - 1] == map_.javert[first]) --last;
    return std::span<const std::int32_t>(map_.javert).subspan(first, last - first);
  }
  // Twice the signed area of cell c, in px^2 (positive: clockwise on the page).
  double area2(std::size_t c) const {
    const std::span<const std::int32_t> r = ring(c);
    double a = 0.0;
    for (std::size_t k = 0; k < r.size(); ++k) {
      const auto p = static_cast<std::uint32_t>(r[k] - 1);
      const auto q = static_cast<std::uint32_t>(r[(k + 1) % r.size()] - 1);
      a += x(p) * y(q) - x(q) * y(p);
    }
    return a;
  }
  // The outline sides of each region, by region and then by first vertex.
  std::vector<Side> outline(std::span<const std::int32_t> zones, const PageInput& page) const {
    std::vector<Side> sides;
    for (std::size_t c = 0; c < cells() && c < zones.size(); ++c) {
      const std::int32_t zone = zones[c];
      const std::size_t slot = zone > 0 ? page.slot_of(zone) : std::string_view::npos;
      if (slot == std::string_view::npos || slot == 0) continue;
      const std::span<const std::int32_t> r = ring(c);
      if (r.size() < 3) continue;
      const bool turn = area2(c) < 0.0;
      for (std::size_t k = 0; k < r.size(); ++k) {
        auto a = static_cast<std::uint32_t>(r[k] - 1);
        auto b = static_cast<std::uint32_t>(r[(k + 1) % r.size()] - 1);
        if (turn) std::swap(a, b);
        if (a != b) sides.push_back({static_cast<std::uint32_t>(slot - 1), a, b});
      }
    }
    // A side two cells of a region share (once each way) is inside it.
    const auto undirected = [](const Side& s) {
      return std::tuple(s.region, std::min(s.a, s.b), std::max(s.a, s.b));
    };
    std::sort(sides.begin(), sides.end(), [&](const Side& p, const Side& q) {
      return std::tuple(undirected(p), p.a) < std::tuple(undirected(q), q.a);
    });
    std::vector<Side> kept;
    kept.reserve(sides.size() / 2);
    for (std::size_t k = 0; k < sides.size();) {
      std::size_t e = k + 1;
      while (e < sides.size() && undirected(sides[e]) == undirected(sides[k])) ++e;
      // Ways a to b less ways b to a: what stays of the side on the outline.
      const std::uint32_t lo = std::get<1>(undirected(sides[k]));
      std::ptrdiff_t forth = 0;
      for (std::size_t m = k; m < e; ++m) forth += sides[m].a == lo ? 1 : -1;
      for (; forth > 0; --forth)
        kept.push_back(sides[k].a == lo ? sides[k] : Side{sides[k].region, sides[k].b, sides[k].a});
      for (; forth < 0; ++forth)
        kept.push_back(sides[k].a != lo ? sides[k] : Side{sides[k].region, sides[k].b, sides[k].a});
      k = e;
    }
    std::sort(kept.begin(), kept.end(), [](const Side& p, const Side& q) {
      return std::tie(p.region, p.a, p.b) < std::tie(q.region, q.a, q.b);
    });
    return kept;
  }
  // A region's outline (its sides kept[first, last)) as path data of closed rings.
  void rings(std::span<const Side> sides, std::string& out) const {
    std::vector<bool> used(sides.size(), false);
    const auto from = [&](std::uint32_t v) -> std::size_t {
      auto at = std::lower_bound(sides.begin(), sides.end(), v,
                                 [](const Side& s, std::uint32_t w) { return s.a < w; });
      for (; at != sides.end() && at->a == v; ++at) {
        const auto k = static_cast<std::size_t>(at - sides.begin());
        if (!used[k]) return k;
      }
      return sides.size();
    };
    std::vector<std::pair<double, double>> ring;
    for (std::size_t k = 0; k < sides.size(); ++k) {
      if (used[k]) continue;
      used[k] = true;
      ring.clear();
      ring.emplace_back(x(sides[k].a), y(sides[k].a));
      std::uint32_t at = sides[k].b;
      while (at != sides[k].a) {
        ring.emplace_back(x(at), y(at));
        const std::size_t next = from(at);
        if (next == sides.size()) break;  // not closed: the file's cells do not tile
        used[next] = true;
        at = sides[next].b;
      }
      write_ring(ring, out);
    }
  }
  Frame frame;

 private:
  // A ring as path data, without the points that lie within a third of a
  // pixel of the line through their neighbours: a straight side of many cells
  // is written as one, and the notches of small cells are not written at all.
  static void write_ring(const std::vector<std::pair<double, double>>& ring, std::string& out) {
    constexpr double tolerance = 0.3;
    std::pair<double, double> last = ring.front();
    out += 'M';
    coord(out, last.first);
    out += ' ';
    coord(out, last.second);
    for (std::size_t k = 1; k < ring.size(); ++k) {
      const auto [bx, by] = ring[k];
      const auto [cx, cy] = ring[(k + 1) % ring.size()];
      const double dx = cx - last.first, dy = cy - last.second;
      const double length = std::hypot(dx, dy);
      const double off = length > 0.0
                             ? std::fabs(dx * (by - last.second) - dy * (bx - last.first)) / length
                             : std::hypot(bx - last.first, by - last.second);
      if (off < tolerance) continue;
      last = ring[k];
      out += ' ';
      coord(out, bx);
      out += ' ';
      coord(out, by);
    }
    out += 'z';
  }
  const ZoneMap& map_;
  double x0_ = 0.0, y1_ = 0.0;
};

// The title of a region's shape: who it is and its net over the run.
void shape_title(const PageInput& page, std::size_t i, double net, std::string& out) {
  out += "\"><title>"sv;
  subject(out, page, static_cast<int>(i));
  if (!name_of(page, static_cast<int>(i)).empty()) {
    out += " ("sv;
    text(out, name_of(page, static_cast<int>(i)));
    out += ')';
  }
  out += "\nnet over the run = "sv;
  figure(out, net);
  out += "</title></path>"sv;
}

void svg_open(int layer, const Frame& f, double vw, double vh, std::string& out) {
  out += "<figure class=\"zm\"><figcaption>Layer "sv;
  integer(out, layer);
  out += "</figcaption><svg xmlns=\"http://www.w3.org/2000/svg\" width=\""sv;
  coord(out, f.width);
  out += "\" height=\""sv;
  coord(out, f.height);
  out += "\" viewBox=\"0 0 "sv;
  coord(out, vw);
  out += ' ';
  coord(out, vh);
  out += "\" role=\"img\" aria-label=\"zones of layer "sv;
  integer(out, layer);
  out += "\"><rect class=\"zb\" x=\"0\" y=\"0\" width=\""sv;
  coord(out, vw);
  out += "\" height=\""sv;
  coord(out, vh);
  out += "\"/>"sv;
}

// A layered grid's cells as their polygons, each region's merged into one shape.
void polygon_layers(const PageInput& page, const std::vector<double>& net, std::string& out) {
  const Polygons poly(page.map);
  const std::size_t ncpl = poly.cells();
  const int nlay = page.grid.nlay;
  for (int k = 0; k < nlay; ++k) {
    const std::span<const std::int32_t> layer(
        page.map.zones.data() + ncpl * static_cast<std::size_t>(k), ncpl);
    const std::vector<Side> sides = poly.outline(layer, page);
    svg_open(k + 1, poly.frame, poly.frame.width, poly.frame.height, out);
    for (std::size_t s = 0; s < sides.size();) {
      std::size_t e = s;
      while (e < sides.size() && sides[e].region == sides[s].region) ++e;
      const std::size_t i = sides[s].region;
      out += "<path class=\""sv;
      zone_class(out, i);
      out += "\" d=\""sv;
      poly.rings(std::span<const Side>(sides).subspan(s, e - s), out);
      shape_title(page, i, net[i], out);
      s = e;
    }
    // Each region's number on its cell nearest the middle of its cells, when
    // the region is large enough to read it.
    std::vector<double> sx(page.region_count(), 0.0), sy(sx.size(), 0.0), area(sx.size(), 0.0);
    std::vector<std::size_t> count(sx.size(), 0), best(sx.size(), ncpl);
    std::vector<double> best_d(sx.size(), 0.0);
    const auto centre = [&](std::size_t c) {
      const std::span<const std::int32_t> r = poly.ring(c);
      double cx = 0.0, cy = 0.0;
      for (const std::int32_t v : r) {
        cx += poly.x(static_cast<std::uint32_t>(v - 1));
        cy += poly.y(static_cast<std::uint32_t>(v - 1));
      }
      const double n = std::max<double>(1.0, static_cast<double>(r.size()));
      return std::pair(cx / n, cy / n);
    };
    const auto region_of = [&](std::size_t c) {
      const std::int32_t zone = layer[c];
      const std::size_t slot = zone > 0 ? page.slot_of(zone) : std::string_view::npos;
      return slot == std::string_view::npos || slot == 0 ? sx.size() : slot - 1;
    };
    for (std::size_t c = 0; c < ncpl; ++c) {
      const std::size_t i = region_of(c);
      if (i == sx.size() || poly.ring(c).size() < 3) continue;
      const auto [cx, cy] = centre(c);
      sx[i] += cx;
      sy[i] += cy;
      area[i] += std::fabs(poly.area2(c)) / 2.0;
      ++count[i];
    }
    for (std::size_t c = 0; c < ncpl; ++c) {
      const std::size_t i = region_of(c);
      if (i == sx.size() || count[i] == 0 || poly.ring(c).size() < 3) continue;
      const auto [cx, cy] = centre(c);
      const double n = static_cast<double>(count[i]);
      const double dx = cx - sx[i] / n, dy = cy - sy[i] / n;
      if (best[i] == ncpl || dx * dx + dy * dy < best_d[i]) {
        best[i] = c;
        best_d[i] = dx * dx + dy * dy;
      }
    }
    for (std::size_t i = 0; i < sx.size(); ++i) {
      if (best[i] == ncpl || area[i] < 300.0) continue;
      const auto [cx, cy] = centre(best[i]);
      out += "<text class=\"zl\" x=\""sv;
      coord(out, cx);
      out += "\" y=\""sv;
      coord(out, cy);
      out += "\">"sv;
      integer(out, page.zones[i]);
      out += "</text>"sv;
    }
    out += "</svg></figure>\n"sv;
  }
}

}  // namespace

void write_zone_map(const PageInput& page, std::string& out) {
  out += "<section id=\"zones\">\n<h2>Zones</h2>\n"sv;
  const budget::Grid& g = page.grid;
  const auto per_layer = static_cast<std::size_t>(g.nrow) * static_cast<std::size_t>(g.ncol);
  if (page.map.zones.empty() || per_layer == 0 ||
      page.map.zones.size() < per_layer * static_cast<std::size_t>(g.nlay)) {
    out += "<p>No map of the zones: the run kept no zone array.</p>\n</section>\n"sv;
    return;
  }
  if (!page.map.no_plan.empty()) {
    out += "<p>No map of the zones: "sv;
    text(out, page.map.no_plan);
    out += ".</p>\n</section>\n"sv;
    return;
  }
  // The net of each region over the run, for the hover.
  std::vector<double> net(page.region_count(), 0.0);
  for (const PageStep& s : page.steps) {
    for (std::size_t i = 0; i < net.size() && i < s.regions; ++i) {
      const StepSums r = page.region_sums(s, i);
      net[i] += double{r.in} - double{r.out};
    }
  }
  const ZoneMap& map = page.map;
  const bool polygons = !map.vertices.empty() && map.iavert.size() == per_layer + 1;
  const bool scaled = !polygons && map.delr.size() == static_cast<std::size_t>(g.ncol) &&
                      map.delc.size() == static_cast<std::size_t>(g.nrow);
  out += "<p class=\"note\">The zone file in plan view, layer by layer: "sv;
  if (polygons) {
    out += "each cell as the polygon of its vertices in the grid file, north up"sv;
  } else if (scaled) {
    out += "rows down, columns across, to scale with the grid file's widths (DELR, DELC)"sv;
  } else {
    out +=
        "rows down, columns across, each cell the same size (the budget file gives no cell "
        "widths)"sv;
  }
  out +=
      ". Each region has its colour and its zone number where it is largest; cells in no region "
      "are blank. Hover a region for its net (IN minus OUT) summed over the steps.</p>\n"sv;
  zone_styles(page, out);
  // The legend, once for all layers.
  out += "<p class=\"legend\">"sv;
  for (std::size_t i = 0; i < page.region_count(); ++i) {
    out += "<span class=\"key\"><span class=\"sw "sv;
    zone_class(out, i);
    out += "\"></span><a href=\"#r"sv;
    integer(out, page.zones[i]);
    out += "\">"sv;
    integer(out, page.zones[i]);
    out += "</a>"sv;
    if (!name_of(page, static_cast<int>(i)).empty()) {
      out += ' ';
      text(out, name_of(page, static_cast<int>(i)));
    }
    out += "</span> "sv;
    if (i + 1 == 60 && page.region_count() > 60) {
      out += "\xE2\x80\xA6"sv;
      break;
    }
  }
  out += "</p>\n<div class=\"maps\">\n"sv;
  if (polygons) {
    polygon_layers(page, net, out);
    out += "</div>\n</section>\n"sv;
    return;
  }
  // The edges of the columns and rows: in cells, or in px to scale.
  std::vector<double> xs(static_cast<std::size_t>(g.ncol) + 1, 0.0);
  std::vector<double> ys(static_cast<std::size_t>(g.nrow) + 1, 0.0);
  for (std::size_t c = 0; c + 1 < xs.size(); ++c) xs[c + 1] = xs[c] + (scaled ? map.delr[c] : 1.0);
  for (std::size_t r = 0; r + 1 < ys.size(); ++r) ys[r + 1] = ys[r] + (scaled ? map.delc[r] : 1.0);
  Frame f;
  if (scaled) {
    f = frame_of(xs.back(), ys.back());
    for (double& x : xs) x *= f.scale;
    for (double& y : ys) y *= f.scale;
  } else {
    f.scale = std::max(0.05, 540.0 / g.ncol);
    f.width = 540.0;
    f.height = f.scale * g.nrow;
  }
  const double cell = scaled ? 1.0 : f.scale;  // px per unit of the view box
  const double vw = xs.back(), vh = ys.back();
  std::vector<std::vector<const Block*>> by_region(page.region_count());
  for (int k = 0; k < g.nlay; ++k) {
    const std::span<const std::int32_t> layer(
        page.map.zones.data() + per_layer * static_cast<std::size_t>(k), per_layer);
    const std::vector<Block> blocks = blocks_of(page, layer, g.nrow, g.ncol);
    for (auto& v : by_region) v.clear();
    for (const Block& b : blocks) by_region[b.region].push_back(&b);
    svg_open(k + 1, f, vw, vh, out);
    for (std::size_t i = 0; i < by_region.size(); ++i) {
      if (by_region[i].empty()) continue;
      // One shape per region: its blocks as one path, in cell units.
      out += "<path class=\""sv;
      zone_class(out, i);
      out += "\" d=\""sv;
      for (const Block* b : by_region[i]) {
        if (!scaled) {
          out += 'M';
          integer(out, b->c0);
          out += ' ';
          integer(out, b->r0);
          out += 'h';
          integer(out, b->c1 - b->c0);
          out += 'v';
          integer(out, b->r1 - b->r0);
          out += 'h';
          integer(out, b->c0 - b->c1);
          out += 'z';
          continue;
        }
        out += 'M';
        coord(out, xs[static_cast<std::size_t>(b->c0)]);
        out += ' ';
        coord(out, ys[static_cast<std::size_t>(b->r0)]);
        out += 'H';
        coord(out, xs[static_cast<std::size_t>(b->c1)]);
        out += 'V';
        coord(out, ys[static_cast<std::size_t>(b->r1)]);
        out += 'H';
        coord(out, xs[static_cast<std::size_t>(b->c0)]);
        out += 'z';
      }
      shape_title(page, i, net[i], out);
    }
    // Each region's number on its largest block, where the block is big enough to read.
    for (std::size_t i = 0; i < by_region.size(); ++i) {
      const Block* best = nullptr;
      double area = 0.0;
      const auto across = [&](const Block* b) {
        return xs[static_cast<std::size_t>(b->c1)] - xs[static_cast<std::size_t>(b->c0)];
      };
      const auto down = [&](const Block* b) {
        return ys[static_cast<std::size_t>(b->r1)] - ys[static_cast<std::size_t>(b->r0)];
      };
      for (const Block* b : by_region[i]) {
        const double a = across(b) * down(b);
        if (a > area) {
          area = a;
          best = b;
        }
      }
      if (best == nullptr || across(best) * cell < 16 || down(best) * cell < 11) continue;
      out += "<text class=\"zl\" x=\""sv;
      coord(out, (xs[static_cast<std::size_t>(best->c0)] + xs[static_cast<std::size_t>(best->c1)]) /
                     2.0);
      out += "\" y=\""sv;
      coord(out, (ys[static_cast<std::size_t>(best->r0)] + ys[static_cast<std::size_t>(best->r1)]) /
                     2.0);
      out += "\" style=\"font-size:"sv;
      out += std::to_string(11.0 / cell);
      out += "px;stroke-width:"sv;
      out += std::to_string(3.0 / cell);
      out += "px\">"sv;
      integer(out, page.zones[i]);
      out += "</text>"sv;
    }
    out += "</svg></figure>\n"sv;
  }
  out += "</div>\n</section>\n"sv;
}

}  // namespace keduza::report::page
